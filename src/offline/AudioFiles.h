#pragma once

#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::tool
{

struct SndFile;

/** A mix read block by block through libsndfile: WAV, RF64, W64, AIFF, CAF,
    FLAC, Ogg Vorbis, Opus and MP3, in integer or 32/64-bit float samples, mono
    or stereo, 22050 to 192000 Hz.

    Reads stop at the last frame the file really holds: a header that claims more
    (a truncated file, or a WAV written to a pipe with no length in its header) is
    read to its true end and never padded with silence; getShortfallNote() then
    says so in one line. A compressed file whose decoder stops before the end of
    the file (a damaged frame) ends the reading with getError() set, since what
    follows could not be placed in time; so does one that holds all the stream
    its header counts (an Ogg file's last page, an MP3 encoder's tag) but
    decodes to fewer frames (its decoder skipped a damaged frame). Memory does
    not depend on the file's length. */
class AudioInput
{
public:
    AudioInput();
    ~AudioInput();

    /** "" when the file can be read, else one line naming the file and the reason. */
    std::string open (const juce::File& file);

    /** Starts again at the first frame (each pass reads the file from its start). */
    std::string rewind();

    /** Moves to `frame` (held to 0 … the frames expected), so that the next read
        starts there and getPosition() says so; "" or one line naming the file
        and the reason. A seek after damage, or after the end, decodes afresh. */
    std::string seek (juce::int64 frame);

    /** Reads up to `frames` frames into channels 0 (and 1) of `into` from sample
        `start`; returns how many the file held there, 0 at its end or once the
        file turned out damaged (see getError()). */
    int read (juce::AudioBuffer<float>& into, int start, int frames);

    const juce::File& getFile() const noexcept { return file; }
    int getNumChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return rate; }

    /** The frames expected: exact for uncompressed files once open; a compressed
        file's header may still turn out to claim more than the file holds, and an
        MP3 file's length is the decoder's estimate unless its encoder's tag
        counts the frames. */
    juce::int64 getExpectedFrames() const noexcept { return expected; }

    /** The frames read so far in this pass. */
    juce::int64 getPosition() const noexcept { return position; }

    /** One line when the file held fewer frames than its header claims, else "". */
    const std::string& getShortfallNote() const noexcept { return note; }

    /** One line naming the file and the position (m:ss) when its decoder stopped
        before the end of the file, else "". */
    const std::string& getError() const noexcept { return error; }

private:
    std::string openDecoder();
    void endAt (juce::int64 frames);

    juce::File file;
    std::unique_ptr<SndFile> source;
    std::vector<float> interleaved;
    int format = 0; // libsndfile's major format
    int bytesPerFrame = 0; // uncompressed formats only
    int channels = 0;
    double rate = 0.0;
    juce::int64 claimed = -1; // the header's length, -1 when it says none
    bool pipedLength = false; // the header's length is the 0xFFFFFFFF of a pipe
    bool lengthKnown = true; // false for an MP3 file without a tag that counts it (an estimate) and a cut Ogg file (none)
    bool wholeStream = false; // a compressed file holds all its header counts: frames short at its end were lost in the middle
    juce::int64 expected = 0; // what the file is known to hold
    juce::int64 position = 0;
    bool ended = false;
    std::string note, error;
};

/** A file written in full or not at all: the audio goes to a temporary file beside
    the target, which commit() flushes to the disk and renames over the target in
    one step (so no moment exists with neither the old nor the new file); if the
    object is destroyed without a commit the temporary file is removed. WAV output
    becomes RF64 when its audio passes 4 GiB. */
class AudioOutput
{
public:
    AudioOutput() = default;
    ~AudioOutput();

    /** "" when the temporary file is ready for writing, else one line. */
    std::string open (const juce::File& target, double sampleRate, int numChannels, OutputFormat format);

    /** Hands `frames` frames of `block` from sample `start` to the writing
        thread, which encodes and writes them in order while the caller goes on
        (waiting only while a few blocks are still queued); false when an earlier
        write was refused by the disk. */
    bool write (const juce::AudioBuffer<float>& block, int start, int frames);

    /** Writes what is still queued, finishes the file, flushes it to the disk
        and renames it over the target; a stop (Ctrl-C, SIGTERM) asked for before
        the rename removes the file instead and sets wasStopped(). When
        `endsTheRun` (the run's finished output), a second signal after the
        rename no longer stops the run: what is left of it completes. */
    std::string commit (bool endsTheRun = true);

    /** True when commit() removed the file because the run was asked to stop. */
    bool wasStopped() const noexcept { return stopped; }

    /** Drops what is queued and removes the temporary file (nothing when none
        is open). */
    void discard();

    const juce::File& getTarget() const noexcept { return target; }

private:
    void writeQueued();
    void stopWriting (bool drop);

    juce::File target, temp;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool stopped = false;

    // Blocks on their way to the disk: a ring of slots, filled by write() and
    // emptied in order by the writing thread.
    static constexpr size_t numSlots = 8;
    std::array<juce::AudioBuffer<float>, numSlots> slots;
    size_t first = 0, queued = 0; // guarded by queueLock
    bool closing = false, dropping = false; // guarded by queueLock
    bool refused = false; // guarded by queueLock: the disk refused a write
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::thread writing;
};

/** The same all-or-nothing write for other files (state, JSON). */
std::string writeBytes (const juce::File& target, const void* data, size_t size, bool force);

/** "" when the target may be written (its folder takes a new file), else the reason. */
std::string checkWritable (const juce::File& target, bool force);

/** A pipe, a device or a socket: there, but not a file (also through a link). */
bool isSpecialFile (const juce::File& f);

/** True when both name the same file, also through a link (or, for a file not
    there yet, through a linked folder). */
bool sameFile (const juce::File& a, const juce::File& b);

/** The file names of the audio formats this tool reads ("*.wav;*.flac;..."). */
juce::String audioFileWildcard();

/** Held by a thread that writes to standard error while another may be reading
    a file: an MP3 decoder's own notes are kept from standard error by pointing
    it at /dev/null while the decoder works, under the same lock, and a line
    written meanwhile would go there too. */
std::unique_lock<std::mutex> holdStandardError();

} // namespace kalvo::tool
