#include "AudioFiles.h"

#include "Interrupt.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::tool
{
std::unique_lock<std::mutex> holdStandardError()
{
    static std::mutex m;
    return std::unique_lock<std::mutex> (m);
}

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

    /** Frames read from the decoder at a time (interleaved, so twice as many samples). */
    constexpr int chunkFrames = 4096;

    /** The largest block a Vorbis stream may have, in frames. */
    constexpr juce::int64 oggSeekPreroll = 8192;

    constexpr const char* formatsRead = "WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus or MP3";

    /** The containers read here, told by their first bytes before the library is
        asked, so that its parsers for other formats never see an unknown file. */
    bool looksReadable (const unsigned char* b, size_t n)
    {
        const auto is = [&] (size_t at, const char* tag)
        { return n >= at + 4 && std::memcmp (b + at, tag, 4) == 0; };
        if ((is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
            return true;
        if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
            return true;
        if (is (0, "riff") || is (0, "caff") || is (0, "fLaC") || is (0, "OggS"))
            return true;
        // MP3: an ID3 tag, or an MPEG audio frame's sync word.
        return (n >= 3 && std::memcmp (b, "ID3", 3) == 0) || (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0);
    }

    bool isReadableFormat (int major)
    {
        switch (major)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_RF64:
            case SF_FORMAT_W64:
            case SF_FORMAT_AIFF:
            case SF_FORMAT_CAF:
            case SF_FORMAT_FLAC:
            case SF_FORMAT_OGG:
            case SF_FORMAT_MPEG:
                return true;
            default:
                return false;
        }
    }

    bool isCompressed (int major) { return major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG; }

    /** Bytes of one sample of an uncompressed encoding, 0 for the others. */
    int bytesPerSample (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
                return 1;
            case SF_FORMAT_PCM_16:
                return 2;
            case SF_FORMAT_PCM_24:
                return 3;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT:
                return 4;
            case SF_FORMAT_DOUBLE:
                return 8;
            default:
                return 0;
        }
    }

    /** What an MP3 file's Xing or Info tag (which its encoder writes in place
        of the first frame) says of the stream: how many frames it holds, and
        how many bytes from that frame to the end of the audio. With the tag the
        decoder's length is exact (those frames less the encoder's delay and
        padding); without it the length is an estimate. */
    struct Mp3Tag
    {
        juce::int64 frames = -1; // MPEG frames, -1 when the tag does not count them
        juce::int64 bytes = -1; // -1 when it does not say
        juce::int64 start = 0; // where the tag's frame starts in the file
        int samplesPerFrame = 0;
    };

    Mp3Tag mp3TagOf (int fd)
    {
        Mp3Tag tag;
        unsigned char b[4096];
        // ID3v2 tags come first (and can be large: cover art), each saying how long it is.
        juce::int64 at = 0;
        for (int tags = 0; tags < 16 && ::pread (fd, b, 10, at) == 10 && std::memcmp (b, "ID3", 3) == 0; ++tags)
        {
            const juce::int64 length = (static_cast<juce::int64> (b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
            at += 10 + length + ((b[5] & 0x10) != 0 ? 10 : 0);
        }
        const auto n = ::pread (fd, b, sizeof b, at);
        for (ssize_t i = 0; i + 4 <= n; ++i)
        {
            // The first Layer III frame header: sync, a known version, a bitrate and a rate.
            const int version = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3;
            if (b[i] != 0xff || (b[i + 1] & 0xe0) != 0xe0 || version == 1 || layer != 1 || (b[i + 2] >> 4) == 0 || (b[i + 2] >> 4) == 15 || ((b[i + 2] >> 2) & 3) == 3)
                continue;
            // The tag follows the header (and its CRC, when the frame has one) and the side information.
            const bool mono = (b[i + 3] >> 6) == 3, mpeg1 = version == 3;
            const auto sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
            const auto x = i + 4 + ((b[i + 1] & 1) == 0 ? 2 : 0) + sideInfo;
            if (x + 16 > n || (std::memcmp (b + x, "Xing", 4) != 0 && std::memcmp (b + x, "Info", 4) != 0))
                return tag; // the first frame is audio: no tag
            const auto word = [&b] (ssize_t from)
            { return (static_cast<juce::int64> (b[from]) << 24) | (b[from + 1] << 16) | (b[from + 2] << 8) | b[from + 3]; };
            const auto flags = word (x + 4);
            auto field = x + 8;
            if ((flags & 1) != 0)
            {
                tag.frames = word (field);
                field += 4;
            }
            if ((flags & 2) != 0)
                tag.bytes = word (field);
            tag.start = at + i;
            tag.samplesPerFrame = mpeg1 ? 1152 : 576;
            return tag;
        }
        return tag;
    }

    /** The first number after `label` at the start of a line of the library's
        log (its account of the header), or -1. */
    long long loggedNumber (const std::string& log, const char* label)
    {
        for (size_t at = log.find (label); at != std::string::npos; at = log.find (label, at + 1))
        {
            if (at > 0 && log[at - 1] != '\n' && log[at - 1] != ' ')
                continue;
            const auto colon = log.find (':', at);
            if (colon == std::string::npos || log.find ('\n', at) < colon)
                continue;
            char* end = nullptr;
            const auto v = std::strtoll (log.c_str() + colon + 1, &end, 10);
            if (end != log.c_str() + colon + 1)
                return v;
        }
        return -1;
    }

    /** The library's message as part of a line: "flac decoder lost sync". */
    std::string plainReason (const char* text)
    {
        std::string r = text != nullptr ? text : "";
        if (r.rfind ("Error : ", 0) == 0)
            r.erase (0, 8);
        for (auto& c : r)
            if (c == '\n' || c == '\r')
                c = ' ';
        while (! r.empty() && (r.back() == '.' || r.back() == ' '))
            r.pop_back();
        if (! r.empty())
            r[0] = static_cast<char> (std::tolower (static_cast<unsigned char> (r[0])));
        return r;
    }

    /** While it lives, the MP3 decoder's own notes ("Trying to resync...") do
        not reach standard error, where the tool says everything in one line:
        the process's standard error points at /dev/null meanwhile. */
    class QuietDecoder
    {
    public:
        explicit QuietDecoder (bool quiet)
        {
            if (! quiet)
                return;
            hold = holdStandardError();
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            if (saved >= 0 && null >= 0)
                ::dup2 (null, STDERR_FILENO);
            if (null >= 0)
                ::close (null);
        }
        ~QuietDecoder()
        {
            if (saved >= 0)
            {
                ::dup2 (saved, STDERR_FILENO);
                ::close (saved);
            }
        }
        QuietDecoder (const QuietDecoder&) = delete;
        QuietDecoder& operator= (const QuietDecoder&) = delete;

    private:
        std::unique_lock<std::mutex> hold;
        int saved = -1;
    };

    /** "2:03" */
    std::string minutesAndSeconds (double seconds)
    {
        const auto whole = static_cast<long long> (std::floor (std::max (0.0, seconds)));
        char text[48];
        std::snprintf (text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        return text;
    }
} // namespace

/** The open file as the decoder sees it: a descriptor read through the library's
    virtual I/O, which notes when the decoder has read up to the file's end (a
    decoder that stops there found a truncated file; one that stops before it
    found damage). */
struct SndFile
{
    ~SndFile()
    {
        if (sf != nullptr)
            sf_close (sf);
        if (fd >= 0)
            ::close (fd);
    }

    static sf_count_t length (void* self) { return static_cast<SndFile*> (self)->size; }

    static sf_count_t seek (sf_count_t offset, int whence, void* self)
    {
        auto& s = *static_cast<SndFile*> (self);
        const off_t at = ::lseek (s.fd, static_cast<off_t> (offset), whence);
        return at < 0 ? -1 : static_cast<sf_count_t> (at);
    }

    static sf_count_t read (void* into, sf_count_t count, void* self)
    {
        auto& s = *static_cast<SndFile*> (self);
        sf_count_t got = 0;
        while (got < count)
        {
            const auto n = ::read (s.fd, static_cast<char*> (into) + got, static_cast<size_t> (count - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got < count)
            s.reachedEnd = true;
        else if (const off_t at = ::lseek (s.fd, 0, SEEK_CUR); at >= s.size)
            s.reachedEnd = true;
        return got;
    }

    static sf_count_t tell (void* self) { return seek (0, SEEK_CUR, self); }

    int fd = -1;
    sf_count_t size = 0;
    bool reachedEnd = false;
    SNDFILE* sf = nullptr;
    SF_INFO info {};
};

AudioInput::AudioInput() = default;

AudioInput::~AudioInput() = default;

std::string AudioInput::open (const juce::File& f)
{
    file = f;
    note.clear();
    error.clear();
    source.reset();
    bytesPerFrame = 0;
    claimed = -1;
    pipedLength = false;
    wholeStream = false;
    if (file.isDirectory())
        return fail (file, "is a directory, not an audio file");
    if (! file.existsAsFile())
        return fail (file, "no such file");
    if (isSpecialFile (file))
        return fail (file, "is a pipe or a device, not a file (each pass reads the file from its start)");
    if (file.getSize() == 0)
        return fail (file, "is empty (0 bytes)");

    if (auto e = openDecoder(); ! e.empty())
        return e;

    const auto& info = source->info;
    format = info.format & SF_FORMAT_TYPEMASK;
    channels = info.channels;
    rate = info.samplerate;

    if (channels < 1)
        return fail (file, "holds no audio channels");
    if (channels > 2)
        return fail (file, "has " + std::to_string (channels) + " channels; only mono and stereo are supported");
    if (rate < lowestRate || rate > highestRate)
        return fail (file, "has a sample rate of " + std::to_string (static_cast<long> (rate)) + " Hz; 22050 to 192000 Hz are supported");

    // What the header claims. The library stops an uncompressed file's frames at
    // its true end, so the claim comes from its account of the header; a
    // compressed file's header claims the frames the library reports.
    expected = info.frames;
    if (const int bytes = bytesPerSample (info.format & SF_FORMAT_SUBMASK); bytes > 0 && ! isCompressed (format))
    {
        bytesPerFrame = bytes * channels;
        std::string log (4096, '\0');
        sf_command (source->sf, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()));
        log.resize (std::strlen (log.c_str()));

        long long claimedBytes = -1;
        if (format == SF_FORMAT_AIFF)
            claimed = loggedNumber (log, "Frames");
        else if (format == SF_FORMAT_RF64)
            claimedBytes = loggedNumber (log, "Data size");
        else if (format == SF_FORMAT_W64)
            claimedBytes = loggedNumber (log, "data") - 24; // its chunk size counts its 24-byte header
        else if (format == SF_FORMAT_WAV || format == SF_FORMAT_WAVEX)
            claimedBytes = loggedNumber (log, "data");
        if (claimedBytes >= 0)
        {
            // A WAV written to a pipe cannot know its length and says 0xFFFFFFFF bytes.
            pipedLength = claimedBytes == 0xffffffffLL;
            claimed = claimedBytes / bytesPerFrame;
        }
    }
    else if (format != SF_FORMAT_MPEG)
        claimed = info.frames;

    // An MP3 file's length is an estimate, unless its encoder's tag counts the
    // frames and the bytes: the decoder's length is then exact (the tag's
    // frames less the encoder's delay and padding, at most 4095 frames each),
    // and the file holds its whole stream when it has all those bytes.
    bool mp3Counted = false;
    if (format == SF_FORMAT_MPEG)
    {
        const auto tag = mp3TagOf (source->fd);
        const auto counted = tag.frames * tag.samplesPerFrame;
        mp3Counted = tag.frames > 0 && tag.bytes > 0 && counted >= info.frames && counted - info.frames <= 2 * 4095 + tag.samplesPerFrame;
        if (mp3Counted)
        {
            claimed = info.frames;
            wholeStream = source->size - tag.start >= tag.bytes;
        }
    }

    // An Ogg file cut short has no last page to give its length: it is read to
    // the end of what it holds, as an MP3 file without the tag is. One with its
    // last page holds its whole stream.
    lengthKnown = (format != SF_FORMAT_MPEG || mp3Counted) && info.frames < SF_COUNT_MAX / 2;
    if (format == SF_FORMAT_OGG)
        wholeStream = lengthKnown;
    if (format == SF_FORMAT_OGG && ! lengthKnown)
    {
        claimed = -1;
        expected = 0;
    }

    if (expected <= 0 && lengthKnown)
    {
        if (claimed > 0)
            return fail (file, "holds no samples (its header promises " + std::to_string (claimed) + " frames, the file ends before the first)");
        return fail (file, "holds no samples");
    }
    if (claimed > expected)
        endAt (expected);
    interleaved.assign (static_cast<size_t> (chunkFrames * channels), 0.0f);
    position = 0;
    ended = false;
    return {};
}

std::string AudioInput::openDecoder()
{
    source = std::make_unique<SndFile>();
    source->fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0)
        return fail (file, std::string ("cannot be read (") + std::strerror (errno) + ")");
    struct stat st = {};
    if (::fstat (source->fd, &st) != 0 || ! S_ISREG (st.st_mode))
        return fail (file, "is a pipe or a device, not a file (each pass reads the file from its start)");
    source->size = static_cast<sf_count_t> (st.st_size);

    unsigned char head[12] = {};
    const auto n = ::pread (source->fd, head, sizeof head, 0);
    if (n < 0)
        return fail (file, std::string ("cannot be read (") + std::strerror (errno) + ")");
    if (! looksReadable (head, static_cast<size_t> (n)))
        return fail (file, std::string ("not an audio file this tool can read (") + formatsRead + ")");

    SF_VIRTUAL_IO io { &SndFile::length, &SndFile::seek, &SndFile::read, nullptr, &SndFile::tell };
    {
        const QuietDecoder quiet (head[0] == 0xff || std::memcmp (head, "ID3", 3) == 0);
        source->sf = sf_open_virtual (&io, SFM_READ, &source->info, source.get());
    }
    if (source->sf == nullptr)
    {
        const int code = sf_error (nullptr);
        if (code == SF_ERR_UNRECOGNISED_FORMAT)
            return fail (file, std::string ("not an audio file this tool can read (") + formatsRead + ")");
        if (code == SF_ERR_SYSTEM)
            return fail (file, "is not a complete audio file (its header is cut short)");
        return fail (file, "is not a complete audio file (" + plainReason (sf_strerror (nullptr)) + ")");
    }
    // Opening may look at the end of the file (an MP3 file's closing tag, an
    // Ogg file's last page): only what the decoding reads counts from here.
    source->reachedEnd = false;
    if (! isReadableFormat (source->info.format & SF_FORMAT_TYPEMASK))
        return fail (file, std::string ("not an audio file this tool can read (") + formatsRead + ")");
    return {};
}

void AudioInput::endAt (juce::int64 frames)
{
    if (claimed > frames && note.empty())
    {
        const auto what = pipedLength ? std::string ("its header gives no length (a file written to a pipe?)")
                                      : "its header claims " + framesAndSeconds (claimed, rate, 1) + " but the file ends earlier";
        note = fail (file, what + "; read to its true end: " + framesAndSeconds (frames, rate, 2));
    }
    expected = frames;
}

std::string AudioInput::rewind()
{
    // A decoder that ran into the end of the file, or into damage, may not
    // decode again: each pass after the first starts afresh.
    if (position > 0 || ended)
        if (auto e = openDecoder(); ! e.empty())
            return e;
    position = 0;
    ended = false;
    error.clear();
    return {};
}

std::string AudioInput::seek (juce::int64 frame)
{
    if (source == nullptr || source->sf == nullptr)
        return fail (file, "is not open");
    frame = std::clamp<juce::int64> (frame, 0, expected);

    // As for rewind(): a decoder that ran into the end or into damage starts afresh.
    if (ended)
        if (auto e = openDecoder(); ! e.empty())
            return e;
    error.clear();

    // The end itself needs no decoder (a FLAC decoder refuses to go there, an
    // MP3 file's end is an estimate): nothing more is read from it.
    if (frame == expected)
    {
        position = expected;
        ended = true;
        return {};
    }

    // The library's Vorbis seek decodes the first block after it against the
    // wrong overlap (its first thousand or so frames differ from a read from
    // the start): an Ogg file is sought one largest Vorbis block early and
    // decoded from there up to the frame.
    auto at = format == SF_FORMAT_OGG ? std::max<juce::int64> (0, frame - oggSeekPreroll) : frame;
    bool moved = sf_seek (source->sf, static_cast<sf_count_t> (at), SEEK_SET) == static_cast<sf_count_t> (at);
    while (moved && at < frame)
    {
        const auto want = std::min<juce::int64> (chunkFrames, frame - at);
        moved = sf_readf_float (source->sf, interleaved.data(), want) == want;
        at += want;
    }
    if (! moved)
    {
        const auto reason = plainReason (sf_strerror (source->sf));
        ended = true;
        return fail (file, "cannot be read from " + minutesAndSeconds (static_cast<double> (frame) / rate) + " (" + (reason.empty() || reason == "no error" ? std::string ("its decoder cannot seek there") : reason) + ")");
    }
    // The decoder reads on from here: reaching the end of the file is noted afresh.
    source->reachedEnd = false;
    position = frame;
    ended = false;
    return {};
}

int AudioInput::read (juce::AudioBuffer<float>& into, int start, int frames)
{
    if (ended || source == nullptr || source->sf == nullptr)
        return 0;

    int done = 0;
    while (done < frames)
    {
        // A length that is an estimate, or unknown, does not stop the reading:
        // the decoder's end does.
        auto want = static_cast<juce::int64> (std::min (chunkFrames, frames - done));
        if (lengthKnown)
            want = std::min (want, expected - position);
        if (want <= 0)
        {
            ended = true;
            break;
        }
        int got = 0;
        {
            const QuietDecoder quiet (format == SF_FORMAT_MPEG);
            got = static_cast<int> (sf_readf_float (source->sf, interleaved.data(), want));
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = into.getWritePointer (ch, start + done);
            const float* in = interleaved.data() + ch;
            for (int i = 0; i < got; ++i)
                out[i] = in[i * channels];
        }
        done += std::max (0, got);
        position += std::max (0, got);
        if (got >= want)
            continue;

        // The decoder stopped early. Where it had not yet read to the end of
        // the file, a frame it could not decode lies in the middle: the audio
        // after it cannot be placed in time, so nothing more is read.
        ended = true;
        if (isCompressed (format) && ! source->reachedEnd)
        {
            const auto reason = plainReason (sf_strerror (source->sf));
            error = fail (file, "is damaged at " + minutesAndSeconds (static_cast<double> (position) / rate) + " (" + (reason.empty() || reason == "no error" ? std::string ("its decoder stopped before the end of the file") : reason) + "); the audio after it cannot be read in its place");
            return 0;
        }
        if (position == 0)
        {
            error = fail (file, "holds no samples (its decoder found none)");
            return 0;
        }
        if (wholeStream && lengthKnown && position < claimed)
        {
            // The file holds its whole stream and says how long it is (an Ogg
            // file's last page, an MP3 file's tag): the frames that did not
            // come were lost in the middle, and what followed moved. An MP3
            // decoder trims the encoder's padding by the tag's count, so how
            // many it gives short is not how many it skipped.
            const auto lost = format == SF_FORMAT_MPEG ? std::string ("part") : framesAndSeconds (claimed - position, rate, 2);
            error = fail (file, "is damaged: " + lost + " of it could not be decoded before " + minutesAndSeconds (static_cast<double> (claimed) / rate) + "; the audio after the gap cannot be read in its place");
            return 0;
        }
        if (! lengthKnown)
            expected = position;
        else
            endAt (position);
        break;
    }
    return done;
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
    return "*.wav;*.wave;*.bwf;*.rf64;*.w64;*.aif;*.aiff;*.aifc;*.caf;*.flac;*.ogg;*.oga;*.opus;*.mp3";
}

} // namespace kalvo::tool
