#pragma once

#include "AntiAliasFilter.h"
#include "AudioFiles.h"
#include "streaming/SincResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::standalone
{

/** A mix played from its file for the audio callback: the stand-alone
    application's transport.

    A read-ahead thread ("KT-07 file reader") reads the file block by block
    through the tool's reader, converts it to the device's rate where the two
    differ (the windowed-sinc resampler, on that thread, after a low-pass at the
    device's Nyquist frequency when the file's rate is higher, their delay taken
    out so that the position names what is heard and the kernel's 0.09 dB loss
    made up) and keeps about a second of it queued in a ring of slots that the audio
    thread empties without a lock; memory does not depend on the file's length.
    Each open, seek, close or prepare is a new generation: the reader drops what
    it was doing and starts again from the new position, and the audio thread
    passes over the slots of earlier generations, so that nothing from before
    the request is ever heard (silence instead, for the few milliseconds until
    the new audio arrives).

    Everything is called on the message thread except render() (the audio thread)
    and getPositionSeconds() (any thread). */
class FilePlayer
{
public:
    FilePlayer();

    /** Stops the read-ahead thread, which first finishes the block it is reading. */
    ~FilePlayer();

    /** "" once the file is open, paused at its start; else the reader's one line,
        and the file already open stays open, playing or not as it was. */
    std::string open (const juce::File& file);

    /** Closes the file (playback stops). */
    void close();

    bool hasFile() const noexcept { return input != nullptr; }
    juce::File getFile() const { return file; }

    /** The open file's rate and channels (1 or 2); 0 when none is open. */
    double getFileSampleRate() const noexcept { return fileRate; }
    int getFileChannels() const noexcept { return fileChannels; }

    /** The frames the reader expects, in seconds; once playback has met the
        file's true end (a header that claimed more), that end. */
    double getLengthSeconds() const noexcept;

    /** Starting again after playback stopped by itself starts from the beginning
        after the end, or where it stopped after an error. */
    void setPlaying (bool shouldPlay);
    bool isPlaying() const noexcept { return playing.load(); }

    /** At the end, playback goes on from the start without a gap. */
    void setLooping (bool shouldLoop);
    bool isLooping() const noexcept { return looping.load(); }

    /** Moves to a time in the file (held to 0 … the length). */
    void seek (double seconds);

    /** Where playback is in the file: the time of the next sample render() will
        play, moving with what it has played; right after a seek, the time sought.
        Any thread. */
    double getPositionSeconds() const noexcept;

    /** One line when reading stopped playback part-way (a damaged file), handed
        over once; else "". */
    std::string takeError();

    /** Called before the device starts its callbacks, never while render() runs:
        sizes the queue (about a second at the device's rate) and the conversion.
        A file open stays open at the same position. */
    void prepare (double deviceSampleRate, int maximumBlockSize);

    /** Audio thread: writes the next samples of the file to both channels (a mono
        file to each), or silence while paused, with nothing open, or while the
        read-ahead has not caught up. At the end, playback stops there, or, looping,
        goes on from the start. Never waits, never allocates. */
    void render (float* left, float* right, int numSamples) noexcept;

    /** True when the read-ahead has taken up the latest open, seek or prepare and
        holds all it will for now: its queue is full, or it reaches the end of the
        file (or the damage that stops it). After a seek the queue fills only as
        render() passes over the old slots (it does so while paused too). */
    bool hasCaughtUp() const noexcept;

    FilePlayer (const FilePlayer&) = delete;
    FilePlayer& operator= (const FilePlayer&) = delete;

private:
    /** A piece of the queue: up to slotFrames frames at the device's rate. */
    struct Slot
    {
        uint32_t generation = 0;
        int frames = 0;
        double first = 0.0; // the file time of the first frame, in seconds
        double step = 0.0; // seconds of the file per frame: 1 / the device's rate
        bool endOfPass = false; // the last slot before the file's end
        bool failed = false; // the reading stopped here (a damaged file)
        double end = 0.0; // with endOfPass: where playback stops, in seconds
    };

    enum class Step
    {
        again, // a slot was written: go on
        full, // the queue is full: look again soon
        idle // nothing to do until the next request
    };

    void request (juce::int64 frame);
    std::unique_lock<std::mutex> lockInput();
    void forgetError();
    void configure();
    void readAhead();
    Step readStep();
    void startPass (juce::int64 frame);
    void produceSlot();
    bool stageInput (int needed);
    void failPass (const std::string& message);
    int outputsBefore (double time) const noexcept;
    size_t queued() const noexcept;

    // Message thread.
    juce::File file;
    double fileRate = 0.0;
    int fileChannels = 0;

    // Playback, shared with the audio thread.
    std::atomic<bool> playing { false }, looping { false };
    std::atomic<bool> ranOut { false }; // the audio thread stopped at the end or at an error
    std::atomic<bool> errorReached { false }; // ... at an error, not yet taken
    std::atomic<uint32_t> generation { 0 };
    std::atomic<double> requestedSeconds { 0.0 };
    std::atomic<double> playedSeconds { 0.0 };
    std::atomic<uint32_t> playedGeneration { 0 };
    std::atomic<juce::int64> lengthFrames { 0 };

    // The queue: the reader writes slots, the audio thread reads them; each side
    // moves only its own counter.
    size_t numSlots = 0;
    int slotFrames = 512;
    std::vector<Slot> slots;
    std::vector<float> slotAudio; // per slot: slotFrames left, then slotFrames right
    std::atomic<uint64_t> written { 0 }, taken { 0 };
    int headPlayed = 0; // audio thread: frames of the first queued slot already played

    // What the reader publishes for hasCaughtUp().
    std::atomic<uint32_t> servedGeneration { 0 };
    std::atomic<uint64_t> freshSlots { 0 }; // slots written since it took up that generation
    std::atomic<bool> nothingToRead { true }, reachedEnd { false }, stoppedAtError { false };

    // Requests from the message thread: the generation and where it starts.
    std::mutex requestLock;
    uint32_t requestGeneration = 0;
    juce::int64 requestFrame = 0;

    // The reader's own state, guarded by inputLock (held while it writes a
    // slot; open, close and prepare wait for at most that one slot).
    std::mutex inputLock;
    std::atomic<int> inputWaiters { 0 };
    std::unique_ptr<tool::AudioInput> input;
    bool prepared = false;
    double deviceRate = 0.0;
    bool direct = true; // the file is at the device's rate: no conversion
    double speed = 1.0; // file frames per device frame
    kt07::SincResampler resampler;
    float conversionGain = 1.0f;
    bool filtered = false; // the file is above the device's rate: low-passed before the conversion
    AntiAliasFilter antiAlias;
    juce::AudioBuffer<float> staged; // file frames read but not yet converted
    int stagedStart = 0, stagedCount = 0;
    uint32_t passGeneration = 0;
    juce::int64 inFrame = 0; // the file frame staged next; below 0, silence before the start
    juce::int64 knownEnd = -1; // the file's true end, once reached (-1 until then)
    double outTime = 0.0; // the file time (in frames) of the next frame out
    double keepFrom = 0.0; // frames out before this time only prime the conversion
    int inPass = 0, outPass = 0; // passes over the file begun by the input and the output
    int paddedAfterPass = -1; // the input pass after which silence was staged (not looping)
    bool passDone = false, passFailed = false;

    std::mutex errorLock;
    std::string error; // guarded by errorLock

    std::atomic<bool> quitting { false };
    juce::WaitableEvent wake;
    std::thread reader;
};

} // namespace kalvo::standalone
