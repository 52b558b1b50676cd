#include "AudioFiles.h"

#include "Interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::tool
{
namespace
{
    std::string fail (const juce::File& f, const std::string& reason)
    {
        return f.getFullPathName().toStdString() + ": " + reason;
    }

    /** "43099 frames (0.98 s)": enough decimals to tell two lengths apart. */
    std::string framesAndSeconds (juce::int64 frames, double rate, int decimals)
    {
        char text[96];
        std::snprintf (text, sizeof text, "%lld frames (%.*f s)", static_cast<long long> (frames), decimals, static_cast<double> (frames) / rate);
        return text;
    }

    /** A new temporary file beside the target (same folder, so the rename is
        atomic), visible, and named after the target so that a stray one is
        recognised; "" with the reason when the folder takes no new file. */
    juce::File temporaryBeside (const juce::File& target, std::string& reason)
    {
        const auto path = createUnfinishedFile (target.getFullPathName().toStdString());
        if (path.empty())
            reason = std::strerror (errno);
        return path.empty() ? juce::File() : juce::File (path);
    }

    /** Flushes a folder's entries to the disk, so that a rename in it survives a crash. */
    void syncFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    /** Renames in one step, replacing the target (the framework's move deletes the
        target first, which leaves a moment with neither file). */
    std::string renameOver (const juce::File& temp, const juce::File& target, bool endsTheRun)
    {
        // A replaced file keeps its permissions.
        struct stat existing = {};
        if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0)
            ::chmod (temp.getFullPathName().toRawUTF8(), existing.st_mode & 07777);

        if (! renameUnfinishedFile (target.getFullPathName().toStdString(), endsTheRun))
        {
            const std::string reason = std::strerror (errno);
            removeUnfinishedFile();
            return fail (target, "cannot be written (" + reason + ")");
        }
        syncFolder (target.getParentDirectory());
        return {};
    }

    /** Lets the writer own a stream while this code keeps the file open, so that the
        file can be flushed to the disk after the writer has finished its header. */
    class BorrowedOutput : public juce::OutputStream
    {
    public:
        explicit BorrowedOutput (juce::OutputStream& s)
            : target (s) {}
        void flush() override {} // the owner flushes to the disk once, at the end
        bool setPosition (juce::int64 p) override { return target.setPosition (p); }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool write (const void* data, size_t n) override { return target.write (data, n); }

    private:
        juce::OutputStream& target;
    };

    constexpr double lowestRate = 22050.0, highestRate = 192000.0;

    /** Once this little of a FLAC file is left unread, frames are decoded one at a
        time so that the end of a truncated file is found to the frame. It covers the
        decoder's read-ahead and the largest frame one read can take. */
    constexpr juce::int64 flacTailBytes = 1 << 20;
} // namespace

/** The file's stream as the decoders see it, noting when one of them asked for
    bytes beyond the end of the file, and where the last seek went. */
class WatchedInput : public juce::InputStream
{
public:
    explicit WatchedInput (std::unique_ptr<juce::FileInputStream> s)
        : source (std::move (s)), length (source->getTotalLength()) {}

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override
    {
        const bool at = source->isExhausted();
        askedPastEnd = askedPastEnd || at;
        return at;
    }
    int read (void* dest, int n) override
    {
        const int got = source->read (dest, n);
        askedPastEnd = askedPastEnd || (n > 0 && got <= 0);
        return got;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 p) override
    {
        lastSeek = p;
        return source->setPosition (p);
    }

    juce::int64 remaining() { return length - source->getPosition(); }

    bool askedPastEnd = false;
    juce::int64 lastSeek = -1;

private:
    std::unique_ptr<juce::FileInputStream> source;
    juce::int64 length;
};

AudioInput::AudioInput() { formats.registerBasicFormats(); }

AudioInput::~AudioInput() = default;

std::string AudioInput::open (const juce::File& f)
{
    file = f;
    note.clear();
    bytesPerFrame = 0;
    if (file.isDirectory())
        return fail (file, "is a directory, not an audio file");
    if (! file.existsAsFile())
        return fail (file, "no such file");
    if (isSpecialFile (file))
        return fail (file, "is a pipe or a device, not a file (each pass reads the file from its start)");
    if (file.getSize() == 0)
        return fail (file, "is empty (0 bytes)");

    if (auto e = openReader(); ! e.empty())
        return e;

    channels = static_cast<int> (reader->numChannels);
    rate = reader->sampleRate;
    claimed = reader->lengthInSamples;
    flac = reader->getFormatName() == "FLAC file";

    if (channels < 1)
        return fail (file, "holds no audio channels");
    if (channels > 2)
        return fail (file, "has " + std::to_string (channels) + " channels; only mono and stereo are supported");
    if (rate < lowestRate || rate > highestRate)
        return fail (file, "has a sample rate of " + std::to_string (static_cast<long> (rate)) + " Hz; 22050 to 192000 Hz are supported");
    if (claimed <= 0)
        return fail (file, "holds no samples");

    expected = claimed;
    const auto format = reader->getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        // Uncompressed: where the samples start is where a read of the first frame
        // seeks to, and the file's size says how many whole frames follow.
        bytesPerFrame = channels * static_cast<int> (reader->bitsPerSample) / 8;
        juce::AudioBuffer<float> probe (channels, 1);
        watch->lastSeek = -1;
        reader->read (&probe, 0, 1, 0, true, true);
        if (bytesPerFrame > 0 && watch->lastSeek >= 0)
        {
            const auto held = std::max<juce::int64> (0, (watch->getTotalLength() - watch->lastSeek) / bytesPerFrame);
            if (held < claimed)
            {
                if (held == 0)
                    return fail (file, "holds no samples (its header promises " + std::to_string (claimed) + " frames, the file ends before the first)");
                endAt (held);
            }
        }
    }
    return rewind();
}

std::string AudioInput::openReader()
{
    reader.reset();
    watch = nullptr;
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return fail (file, "cannot be read (" + stream->getStatus().getErrorMessage().toStdString() + ")");

    auto watched = std::make_unique<WatchedInput> (std::move (stream));
    auto* w = watched.get();
    reader.reset (formats.createReaderFor (std::move (watched)));
    if (reader == nullptr)
        return fail (file, "not an audio file this tool can read (WAV, AIFF, FLAC or Ogg Vorbis)");
    watch = w;
    return {};
}

void AudioInput::endAt (juce::int64 frames)
{
    if (frames < claimed && note.empty())
    {
        // A WAV written to a pipe cannot know its length and says 0xFFFFFFFF bytes.
        const bool noLength = bytesPerFrame > 0 && reader->getFormatName() == "WAV file" && claimed == 0xffffffffLL / bytesPerFrame;
        const auto what = noLength ? std::string ("its header gives no length (a file written to a pipe?)")
                                   : "its header claims " + framesAndSeconds (claimed, rate, 1) + " but the file ends earlier";
        note = fail (file, what + "; read to its true end: " + framesAndSeconds (frames, rate, 2));
    }
    expected = frames;
}

std::string AudioInput::rewind()
{
    // A decoder that ran into the end of the file may not decode again: start afresh.
    if (flac && position > 0)
        if (auto e = openReader(); ! e.empty())
            return e;
    position = 0;
    ended = false;
    watch->askedPastEnd = false;
    return {};
}

int AudioInput::read (juce::AudioBuffer<float>& into, int start, int frames)
{
    if (ended)
        return 0;
    if (flac)
        return readFlac (into, start, frames);

    const int n = static_cast<int> (std::min<juce::int64> (frames, expected - position));
    if (n <= 0)
    {
        ended = true;
        return 0;
    }
    reader->read (&into, start, n, position, true, true);
    position += n;
    return n;
}

int AudioInput::readFlac (juce::AudioBuffer<float>& into, int start, int frames)
{
    const int n = static_cast<int> (std::min<juce::int64> (frames, expected - position));
    if (n <= 0)
    {
        ended = true;
        return 0;
    }

    if (watch->remaining() > flacTailBytes)
    {
        reader->read (&into, start, n, position, true, true);
        if (! watch->askedPastEnd)
        {
            position += n;
            return n;
        }
        // The decoder ran dry inside a large read (a frame bigger than the tail
        // allowance): what it could not decode was filled with zeros. Take them off.
        int held = n;
        const auto silent = [&] (int i)
        {
            for (int ch = 0; ch < channels; ++ch)
                if (into.getSample (ch, start + i) != 0.0f)
                    return false;
            return true;
        };
        while (held > 0 && silent (held - 1))
            --held;
        position += held;
        endAt (position);
        ended = true;
        return held;
    }

    // Near the end: one frame at a time. A frame the decoder cannot deliver makes it
    // ask past the end of the file; that frame is where the file really ends.
    juce::AudioBuffer<float> one (into.getArrayOfWritePointers(), channels, start, 1);
    for (int i = 0; i < n; ++i)
    {
        one.setDataToReferTo (into.getArrayOfWritePointers(), channels, start + i, 1);
        reader->read (&one, 0, 1, position, true, true);
        if (watch->askedPastEnd)
        {
            endAt (position);
            ended = true;
            return i;
        }
        ++position;
    }
    return n;
}

AudioOutput::~AudioOutput() { discard(); }

std::string AudioOutput::open (const juce::File& targetFile, double sampleRate, int numChannels, OutputFormat format)
{
    discard(); // a file still open is given up, its writing thread stopped first
    stopped = false;
    target = targetFile;
    if (format == OutputFormat::automatic)
        format = target.hasFileExtension ("flac") ? OutputFormat::flac : OutputFormat::wav24;

    std::unique_ptr<juce::AudioFormat> audioFormat;
    int bits = 24;
    if (format == OutputFormat::flac)
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else
    {
        audioFormat = std::make_unique<juce::WavAudioFormat>();
        bits = format == OutputFormat::wavFloat ? 32 : 24;
    }

    std::string reason;
    temp = temporaryBeside (target, reason);
    if (temp == juce::File())
        return fail (target, "cannot be written (" + reason + ")");
    stream = std::make_unique<juce::FileOutputStream> (temp);
    if (stream->failedToOpen())
    {
        reason = stream->getStatus().getErrorMessage().toStdString();
        discard();
        return fail (target, "cannot be written (" + reason + ")");
    }

    writer.reset (audioFormat->createWriterFor (new BorrowedOutput (*stream), sampleRate, static_cast<unsigned> (numChannels), bits, {}, 0));
    if (writer == nullptr)
    {
        discard();
        return fail (target, "cannot be written in this format at this sample rate");
    }

    first = queued = 0;
    closing = dropping = refused = false;
    writing = std::thread ([this]
                           { writeQueued(); });
    return {};
}

void AudioOutput::writeQueued()
{
    std::unique_lock<std::mutex> hold (queueLock);
    for (;;)
    {
        queueChanged.wait (hold, [this]
                           { return queued > 0 || closing || dropping; });
        if (dropping || queued == 0)
            return;

        // The slot stays counted as queued, so write() leaves it alone until it is written.
        auto& slot = slots[first];
        hold.unlock();
        const bool ok = writer->writeFromAudioSampleBuffer (slot, 0, slot.getNumSamples());
        hold.lock();
        refused = refused || ! ok;
        first = (first + 1) % numSlots;
        --queued;
        queueChanged.notify_all();
    }
}

void AudioOutput::stopWriting (bool drop)
{
    if (! writing.joinable())
        return;
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        closing = true;
        dropping = drop;
    }
    queueChanged.notify_all();
    writing.join();
}

bool AudioOutput::write (const juce::AudioBuffer<float>& block, int start, int frames)
{
    if (writer == nullptr || ! writing.joinable())
        return false;

    std::unique_lock<std::mutex> hold (queueLock);
    queueChanged.wait (hold, [this]
                       { return queued < numSlots || refused; });
    if (refused)
        return false;

    auto& slot = slots[(first + queued) % numSlots];
    const int channels = block.getNumChannels();
    slot.setSize (channels, frames, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
        slot.copyFrom (ch, 0, block, ch, start, frames);
    ++queued;
    queueChanged.notify_all();
    return true;
}

std::string AudioOutput::commit (bool endsTheRun)
{
    // What is queued is written first; the writer finishes the header as it
    // goes; then the data reach the disk before the file takes the target's name.
    stopWriting (false);
    if (refused)
    {
        discard();
        return fail (target, "cannot be written (disk full?)");
    }
    writer.reset();
    stream->flush();
    const bool ok = stream->getStatus().wasOk();
    const auto reason = stream->getStatus().getErrorMessage().toStdString();
    stream.reset();
    if (! ok)
    {
        discard();
        return fail (target, "cannot be written (" + reason + ")");
    }
    // Flushing a long file can take seconds: a stop asked for until the rename
    // still leaves no file.
    if (interruptSignal() != 0)
    {
        discard();
        stopped = true;
        return {};
    }
    const auto written = temp;
    temp = juce::File();
    return renameOver (written, target, endsTheRun);
}

void AudioOutput::discard()
{
    stopWriting (true);
    writer.reset();
    stream.reset();
    if (temp != juce::File())
        removeUnfinishedFile();
    temp = juce::File();
}

bool isSpecialFile (const juce::File& f)
{
    struct stat st = {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode);
}

namespace
{
    /** The file's own path with every link resolved; for a file not there yet, its
        folder's resolved path and its name. */
    std::string resolvedPath (const juce::File& f)
    {
        const auto path = f.getFullPathName().toStdString();
        if (char* real = ::realpath (path.c_str(), nullptr))
        {
            std::string resolved (real);
            std::free (real);
            return resolved;
        }
        if (char* folder = ::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), nullptr))
        {
            std::string resolved = std::string (folder) + "/" + f.getFileName().toStdString();
            std::free (folder);
            return resolved;
        }
        return path;
    }
} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa = {}, sb = {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // One is not there yet: the same name through a linked folder is the same file.
    return resolvedPath (a) == resolvedPath (b);
}

std::string checkWritable (const juce::File& target, bool force)
{
    if (target.isDirectory())
        return fail (target, "is a directory");
    // The finished file is renamed over the target, which would replace a device
    // or a pipe (as root, even /dev/null) with a plain file.
    if (isSpecialFile (target))
        return fail (target, "is a pipe or a device, not a file; kalvo writes files");
    if (target.existsAsFile() && ! force)
        return fail (target, "already exists (use --force to replace it)");
    if (! target.getParentDirectory().isDirectory())
        return fail (target, "cannot be written: its folder does not exist");

    // The folder must take a new file (the temporary one): try it now, before
    // any work is done, rather than find out at the end.
    std::string reason;
    if (temporaryBeside (target, reason) != juce::File())
        removeUnfinishedFile();
    if (! reason.empty())
        return fail (target, "cannot be written (" + reason + ")");
    return {};
}

std::string writeBytes (const juce::File& target, const void* data, size_t size, bool force)
{
    if (auto e = checkWritable (target, force); ! e.empty())
        return e;

    std::string reason;
    const auto temp = temporaryBeside (target, reason);
    if (temp == juce::File())
        return fail (target, "cannot be written (" + reason + ")");
    {
        juce::FileOutputStream out (temp);
        const bool written = ! out.failedToOpen() && out.write (data, size);
        out.flush(); // to the disk, before the rename
        if (! written || ! out.getStatus().wasOk())
        {
            reason = out.getStatus().wasOk() ? std::string ("disk full?") : out.getStatus().getErrorMessage().toStdString();
            removeUnfinishedFile();
            return fail (target, "cannot be written (" + reason + ")");
        }
    }
    return renameOver (temp, target, false);
}

juce::String audioFileWildcard()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return formats.getWildcardForAllFormats();
}

} // namespace kalvo::tool
