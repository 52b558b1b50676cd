// The reading path fed with arbitrary bytes: every input ends in a one-line
// error or in audio read to its end, never in a crash, a sanitizer report or a
// hang. Each input is handed to the reader as a file (an anonymous one in
// memory), read to its end twice, as the learn pass and the bounce do.
#include "AudioFiles.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int fd = memfd_create ("kalvo-read-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t> (n);
    }

    {
        kalvo::tool::AudioInput input;
        const juce::File file ("/proc/self/fd/" + juce::String (fd));
        const auto error = input.open (file);
        if (error.empty())
        {
            juce::AudioBuffer<float> block (input.getNumChannels(), 512);
            for (int pass = 0; pass < 2; ++pass)
            {
                if (! input.rewind().empty())
                    break;
                // A header may promise hours: a few seconds show what the decoder does.
                for (int blocks = 0; blocks < 2000; ++blocks)
                    if (input.read (block, 0, block.getNumSamples()) == 0)
                        break;
                if (input.getError().find ('\n') != std::string::npos)
                    std::abort(); // an error is one line
            }
        }
        else if (error.find ('\n') != std::string::npos)
            std::abort();
    }
    ::close (fd);
    return 0;
}
