// Kalvo's whole bounce against a chain of separate plug-ins that do its jobs
// one by one, in one run: the CPU time of every thread of the process per
// second of audio, for each, and the ratio of the two.
//   kalvo_peer_bench [--excerpt FILE] [--repeats N] [--check-on-worker] [--no-avx512]
//
// The peer chain is made of Debian's x42-plugins and lsp-plugins-lv2, run
// through our own minimal LV2 host (PeerChain.h) with the settings in the
// table below. Both sides run the same minute of audio in blocks of 512, and
// the two are measured in turn (Kalvo, chain, Kalvo, chain...), so that a
// machine whose speed moves during the run moves both; the table gives the
// medians. --no-avx512 keeps Kalvo to its AVX copies, as on a machine
// without AVX-512 (the output is the same to the bit either way).

#include "AudioFiles.h"
#include "PeerChain.h"
#include "platform/CpuFeatures.h"
#include "processor/PluginProcessor.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using kalvo::bench::PeerStage;

constexpr int block = 512;
constexpr double excerptSeconds = 60.0;
constexpr float finishSetting = 7.0f; // of 10, as the callback's benchmarks set it

// The peer chain, in order: every value that differs from the plug-in's
// default (ports by symbol, as `lv2info URI` lists them).
const std::vector<PeerStage> peerChain {
    // A true-peak limiter at the ceiling Kalvo holds for streaming.
    { "http://gareus.org/oss/lv2/dpl#stereo",
      "x42-plugins",
      {
          { "threshold", -1.0f }, // dB
          { "truepeak", 1.0f }, // held between the samples too
          { "release", 0.05f }, // s
      } },
    // A compressor for glue: 2:1 above -12 dB, RMS side chain, feed-forward.
    { "http://lsp-plug.in/plugins/lv2/compressor_stereo",
      "lsp-plugins-lv2",
      {
          { "al", 0.251189f }, // attack threshold, -12 dB
          { "cr", 2.0f }, // ratio
          { "at", 10.0f }, // attack, ms
          { "rt", 100.0f }, // release, ms
      } },
    // An eight-section EQ, every section on and doing a little (bandwidths as they come).
    { "http://gareus.org/oss/lv2/fil4#stereo",
      "x42-plugins",
      {
          // high-pass at 25 Hz, flat
          { "HighPass", 1.0f },
          { "HPfreq", 25.0f },
          { "HPQ", 0.7f },
          // low-pass at 18 kHz, flat
          { "LowPass", 1.0f },
          { "LPfreq", 18000.0f },
          { "LPQ", 0.7f },
          // low shelf +1.5 dB at 80 Hz
          { "LSsec", 1.0f },
          { "LSfreq", 80.0f },
          { "LSgain", 1.5f },
          // bell -1 dB at 250 Hz
          { "sec1", 1.0f },
          { "freq1", 250.0f },
          { "gain1", -1.0f },
          // bell -0.5 dB at 800 Hz
          { "sec2", 1.0f },
          { "freq2", 800.0f },
          { "gain2", -0.5f },
          // bell -1 dB at 3 kHz
          { "sec3", 1.0f },
          { "freq3", 3000.0f },
          { "gain3", -1.0f },
          // bell +0.8 dB at 6 kHz
          { "sec4", 1.0f },
          { "freq4", 6000.0f },
          { "gain4", 0.8f },
          // high shelf +1.5 dB at 10 kHz
          { "HSsec", 1.0f },
          { "HSfreq", 10000.0f },
          { "HSgain", 1.5f },
      } },
    // A loudness meter, integrating: it has no control ports, and integrates
    // only from a start in its window or, with "follow the host's transport"
    // saved in its state (the 0x100 bit beside the meter's own defaults,
    // 0x3E800008), while the transport rolls, which it does from the first
    // block on.
    { "http://gareus.org/oss/lv2/meters#EBUr128",
      "x42-plugins",
      {},
      {
          { "http://gareus.org/oss/lv2/meters#ebu_state", 0x3E800108 },
      } },
    // A true-peak meter and a third-octave analyser, as they come.
    { "http://gareus.org/oss/lv2/meters#dBTPstereo", "x42-plugins", {} },
    { "http://gareus.org/oss/lv2/meters#spectr30stereo", "x42-plugins", {} },
};

/** The CPU time of every thread of the process so far, in seconds. */
double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

struct Excerpt
{
    std::vector<float> left, right;
    double fileRate = 0.0; // a file's own rate (its samples run at each rate all the same)
};

/** Up to a minute of a file, from its start (a mono file on both sides); "" or one line. */
std::string readExcerpt (const juce::File& file, Excerpt& excerpt)
{
    kalvo::tool::AudioInput input;
    if (auto problem = input.open (file); ! problem.empty())
        return problem;
    excerpt.fileRate = input.getSampleRate();
    const auto wanted = static_cast<int> (excerptSeconds * excerpt.fileRate);
    juce::AudioBuffer<float> chunk (2, 65536);
    while (static_cast<int> (excerpt.left.size()) < wanted)
    {
        const int got = input.read (chunk, 0, std::min (chunk.getNumSamples(), wanted - static_cast<int> (excerpt.left.size())));
        if (got <= 0)
            break;
        const float* l = chunk.getReadPointer (0);
        const float* r = chunk.getReadPointer (input.getNumChannels() > 1 ? 1 : 0);
        excerpt.left.insert (excerpt.left.end(), l, l + got);
        excerpt.right.insert (excerpt.right.end(), r, r + got);
    }
    if (! input.getError().empty())
        return input.getError();
    if (excerpt.left.size() < static_cast<size_t> (block))
        return file.getFullPathName().toStdString() + ": too short to measure";
    return {};
}

/** Kalvo's whole bounce, as a host renders offline (the callback benchmark's
    offlineBounce): the processor prepared for blocks of 512, the
    non-realtime flag on, Finish at 7, the excerpt in blocks. The
    after-streaming check runs on the rendering thread then, block by block;
    with checkOnWorker, as the tool's and the stand-alone application's
    renders run it, on its own thread, and the clock stops only when it has
    measured the last block. Either way its thread, idle or not, is counted:
    the clock is the process's. Returns CPU seconds. */
double kalvoBounce (const Excerpt& excerpt, double rate, bool checkOnWorker, std::string& problem)
{
    std::vector<float> left = excerpt.left, right = excerpt.right;
    const int n = static_cast<int> (left.size());

    KT07AudioProcessor processor;
    processor.setOfflineCheckOnWorker (checkOnWorker);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    processor.setNonRealtime (true);
    if (auto* finish = processor.getState().getParameter ("finish"))
        finish->setValueNotifyingHost (finish->convertTo0to1 (finishSetting));

    // The processor warms the editor's fonts on a thread of their own when it
    // is made: that is no part of a bounce.
    kt07ui::waitForFontWarmUp();

    juce::MidiBuffer midi;
    const double start = processCpuSeconds();
    for (int offset = 0; offset < n; offset += block)
    {
        float* const channels[] = { left.data() + offset, right.data() + offset };
        juce::AudioBuffer<float> buffer (channels, 2, std::min (block, n - offset));
        processor.processBlock (buffer, midi);
    }
    processor.finishOfflineCheck();
    const double used = processCpuSeconds() - start;
    processor.setNonRealtime (false);

    // The check measures everything but its first 50 ms and the codec's delay.
    if (processor.report.streamedSeconds.load() < static_cast<float> (n / rate) - 1.0f)
        problem = "Kalvo's after-streaming check did not measure the bounce";
    return used;
}

/** The peer chain over the same excerpt; the instances are made before the
    clock starts and freed after it stops. Returns CPU seconds. */
double peerBounce (kalvo::bench::PeerChain& chain, const Excerpt& excerpt, double rate, std::string& problem)
{
    std::vector<float> left = excerpt.left, right = excerpt.right;
    problem = chain.prepare (peerChain, rate, block);
    if (! problem.empty())
        return 0.0;
    const double start = processCpuSeconds();
    chain.process (left.data(), right.data(), static_cast<int> (left.size()));
    const double used = processCpuSeconds() - start;
    chain.release();
    return used;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

/** Highest minus lowest, as a share of the median. */
double spread (const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element (v.begin(), v.end());
    return (*hi - *lo) / median (v);
}

int usage()
{
    std::fprintf (stderr, "usage: kalvo_peer_bench [--excerpt FILE] [--repeats N] [--check-on-worker] [--no-avx512]\n");
    return 2;
}

int fail (const std::string& line)
{
    std::fprintf (stderr, "kalvo_peer_bench: %s\n", line.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String excerptPath;
    int repeats = 5;
    bool checkOnWorker = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--excerpt" && i + 1 < argc)
            excerptPath = argv[++i];
        else if (arg == "--repeats" && i + 1 < argc)
            repeats = std::atoi (argv[++i]);
        else if (arg == "--check-on-worker")
            checkOnWorker = true;
        else if (arg == "--no-avx512")
            kt07::cpu::setWidest (false);
        else
            return usage();
    }
    if (repeats < 1 || repeats > 99)
        return usage();

    juce::ScopedJuceInitialiser_GUI framework;

    kalvo::bench::PeerChain chain;
    if (auto problem = chain.check (peerChain); ! problem.empty())
        return fail (problem);

    Excerpt fromFile;
    if (excerptPath.isNotEmpty())
        if (auto problem = readExcerpt (juce::File::getCurrentWorkingDirectory().getChildFile (excerptPath), fromFile); ! problem.empty())
            return fail (problem);

    const juce::String what = excerptPath.isEmpty()
                                  ? juce::String ("60 s of music-like stereo peaking at -0.2 dBFS")
                                  : "the first " + juce::String (static_cast<double> (fromFile.left.size()) / fromFile.fileRate, 1) + " s of " + excerptPath + " (its samples, at each rate)";
    std::printf ("%s, blocks of %d; CPU time of every thread of the process per second of audio,\n"
                 "median of %d runs each, Kalvo and the peer chain in turn%s; Kalvo's widest copies: %s.\n",
                 what.toRawUTF8(),
                 block,
                 repeats,
                 checkOnWorker ? "; Kalvo's after-streaming check on its own thread" : "",
                 kt07::cpu::widest() ? "AVX-512" : (kt07::cpu::wide() ? "AVX" : "SSE2"));
    std::fflush (stdout);

    for (const double rate : { 44100.0, 48000.0 })
    {
        Excerpt generated;
        if (excerptPath.isEmpty())
            kalvo::test::musicLike (generated.left, generated.right, rate, excerptSeconds, 0.977f);
        const Excerpt& excerpt = excerptPath.isEmpty() ? generated : fromFile;
        const double audioSeconds = static_cast<double> (excerpt.left.size()) / rate;

        std::vector<double> kalvo, peers;
        for (int r = 0; r < repeats; ++r)
        {
            std::string problem;
            kalvo.push_back (kalvoBounce (excerpt, rate, checkOnWorker, problem) / audioSeconds);
            if (! problem.empty())
                return fail (problem);
            peers.push_back (peerBounce (chain, excerpt, rate, problem) / audioSeconds);
            if (! problem.empty())
                return fail (problem);
        }

        const double k = median (kalvo), p = median (peers);
        std::printf ("%-8s  peer chain %5.1f ms/s  Kalvo %5.1f ms/s  ratio %.2f   (spread: chain %.0f %%, Kalvo %.0f %%)\n",
                     rate == 44100.0 ? "44.1 kHz" : "48 kHz",
                     1000.0 * p,
                     1000.0 * k,
                     p / k,
                     100.0 * spread (peers),
                     100.0 * spread (kalvo));
        std::fflush (stdout);
    }
    return 0;
}
