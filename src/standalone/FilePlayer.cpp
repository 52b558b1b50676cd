#include "FilePlayer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kalvo::standalone
{
namespace
{
    /** The queue holds about this much audio at the device's rate. */
    constexpr double readAheadSeconds = 1.0;

    /** How often a reader with a full queue looks for room (the audio thread
        never wakes it: that would be a system call in the callback). */
    constexpr int refillPollMs = 10;

    /** The conversion's output lags its input by half its kernel. */
    constexpr int conversionLag = kt07::SincResampler::numTaps / 2;

    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
} // namespace

FilePlayer::FilePlayer()
{
    reader = std::thread ([this]
                          { readAhead(); });
}

FilePlayer::~FilePlayer()
{
    quitting.store (true);
    wake.signal();
    reader.join();
}

std::string FilePlayer::open (const juce::File& f)
{
    auto next = std::make_unique<tool::AudioInput>();
    if (auto e = next->open (f); ! e.empty())
        return e;

    {
        const auto hold = lockInput();
        std::swap (input, next);
        file = f;
        fileRate = input->getSampleRate();
        fileChannels = input->getNumChannels();
        lengthFrames.store (input->getExpectedFrames());
        knownEnd = -1;
        playing.store (false);
        forgetError();
        configure();
        request (0);
    }
    wake.signal();
    return {}; // the file open before is closed here, outside the lock
}

void FilePlayer::close()
{
    std::unique_ptr<tool::AudioInput> old;
    {
        const auto hold = lockInput();
        std::swap (input, old);
        file = juce::File();
        fileRate = 0.0;
        fileChannels = 0;
        lengthFrames.store (0);
        playing.store (false);
        forgetError();
        request (0);
    }
    wake.signal();
}

double FilePlayer::getLengthSeconds() const noexcept
{
    return fileRate > 0.0 ? static_cast<double> (lengthFrames.load()) / fileRate : 0.0;
}

void FilePlayer::setPlaying (bool shouldPlay)
{
    if (shouldPlay && ! hasFile())
        return;
    if (shouldPlay)
    {
        // After the end (or a seek there) playback starts from the beginning; after
        // an error, where it stopped: the reader has stopped and starts again.
        const auto at = getPositionSeconds();
        const bool atEnd = at >= getLengthSeconds();
        if (ranOut.exchange (false) || atEnd)
            seek (atEnd ? 0.0 : at);
    }
    playing.store (shouldPlay);
}

void FilePlayer::setLooping (bool shouldLoop)
{
    looping.store (shouldLoop);
    wake.signal(); // a reader that stopped at the end goes on
}

void FilePlayer::seek (double seconds)
{
    if (! hasFile())
        return;
    const auto frame = static_cast<juce::int64> (std::llround (std::clamp (seconds, 0.0, getLengthSeconds()) * fileRate));
    request (std::min (frame, lengthFrames.load()));
    wake.signal();
}

void FilePlayer::request (juce::int64 frame)
{
    const std::lock_guard<std::mutex> hold (requestLock);
    requestFrame = frame;
    requestedSeconds.store (fileRate > 0.0 ? static_cast<double> (frame) / fileRate : 0.0);
    generation.store (++requestGeneration, std::memory_order_release);
    ranOut.store (false);
}

double FilePlayer::getPositionSeconds() const noexcept
{
    // Until the audio thread has played something of the latest request, the
    // position is the one asked for.
    const auto current = generation.load (std::memory_order_acquire);
    if (playedGeneration.load (std::memory_order_acquire) == current)
        return playedSeconds.load();
    return requestedSeconds.load();
}

void FilePlayer::forgetError()
{
    errorReached.store (false);
    const std::lock_guard<std::mutex> hold (errorLock);
    error.clear();
}

std::string FilePlayer::takeError()
{
    if (! errorReached.exchange (false))
        return {};
    const std::lock_guard<std::mutex> hold (errorLock);
    return std::exchange (error, {});
}

void FilePlayer::prepare (double deviceSampleRate, int maximumBlockSize)
{
    const auto keep = getPositionSeconds();
    {
        const auto hold = lockInput();
        deviceRate = deviceSampleRate;
        const auto frames = std::max (deviceRate * readAheadSeconds, 4.0 * maximumBlockSize);
        numSlots = static_cast<size_t> (std::ceil (frames / slotFrames)) + 1;
        slots.assign (numSlots, Slot {});
        slotAudio.assign (numSlots * 2 * static_cast<size_t> (slotFrames), 0.0f);
        written.store (0);
        taken.store (0);
        headPlayed = 0;
        prepared = true;
        configure();
        request (input != nullptr ? static_cast<juce::int64> (std::llround (keep * fileRate)) : 0);
    }
    wake.signal();
}

std::unique_lock<std::mutex> FilePlayer::lockInput()
{
    // The reader takes the lock again at once after each slot: it stands aside
    // while someone waits (see readAhead).
    inputWaiters.fetch_add (1);
    std::unique_lock<std::mutex> hold (inputLock);
    inputWaiters.fetch_sub (1);
    return hold;
}

void FilePlayer::configure()
{
    if (! prepared || input == nullptr)
        return;
    direct = fileRate == deviceRate;
    speed = fileRate / deviceRate;
    filtered = fileRate > deviceRate;
    if (filtered)
        antiAlias.prepare (fileRate, deviceRate);
    if (! direct)
    {
        resampler.prepare (speed);
        // The kernel's first zero falls at 0.99 of a sample, so its weights add up
        // to 0.99 (-0.09 dB): that loss is made up here.
        std::array<float, kt07::SincResampler::numTaps> weights {};
        kt07::SincResampler::kernelWeights (0.0f, weights.data());
        conversionGain = 1.0f / std::accumulate (weights.begin(), weights.end(), 0.0f);
    }
    // A slot's frames out take at most speed × slotFrames + 1 frames in.
    staged.setSize (2, static_cast<int> (std::ceil (speed * slotFrames)) + 4);
    stagedStart = stagedCount = 0;
}

//==============================================================================
// The audio thread.

size_t FilePlayer::queued() const noexcept
{
    return static_cast<size_t> (written.load (std::memory_order_acquire) - taken.load (std::memory_order_acquire));
}

void FilePlayer::render (float* left, float* right, int numSamples) noexcept
{
    const auto current = generation.load (std::memory_order_acquire);
    const bool play = playing.load();
    int done = 0;
    double reached = -1.0; // the position after what was played, when something was

    // Slots of earlier generations are passed over, playing or not, so that the
    // reader has room for the new ones.
    while (queued() > 0)
    {
        const auto index = static_cast<size_t> (taken.load (std::memory_order_relaxed) % numSlots);
        const Slot& slot = slots[index];
        if (slot.generation != current)
        {
            headPlayed = 0;
            taken.fetch_add (1, std::memory_order_release);
            continue;
        }
        if (! play || done == numSamples)
            break;

        const int n = std::min (slot.frames - headPlayed, numSamples - done);
        const float* audio = slotAudio.data() + index * 2 * static_cast<size_t> (slotFrames);
        std::memcpy (left + done, audio + headPlayed, sizeof (float) * static_cast<size_t> (n));
        std::memcpy (right + done, audio + slotFrames + headPlayed, sizeof (float) * static_cast<size_t> (n));
        done += n;
        headPlayed += n;
        reached = slot.first + headPlayed * slot.step;
        if (headPlayed < slot.frames)
            break;

        const bool stop = slot.endOfPass && (slot.failed || ! looping.load());
        if (stop)
            reached = slot.end;
        headPlayed = 0;
        taken.fetch_add (1, std::memory_order_release);
        if (stop)
        {
            // ranOut first, so that a play pressed meanwhile starts afresh.
            ranOut.store (true);
            if (slot.failed)
                errorReached.store (true);
            playing.store (false);
            break;
        }
    }

    std::fill (left + done, left + numSamples, 0.0f);
    std::fill (right + done, right + numSamples, 0.0f);
    if (reached >= 0.0)
    {
        playedSeconds.store (reached);
        playedGeneration.store (current, std::memory_order_release);
    }
}

//==============================================================================
// The read-ahead thread.

bool FilePlayer::hasCaughtUp() const noexcept
{
    if (servedGeneration.load (std::memory_order_acquire) != generation.load (std::memory_order_acquire))
        return false;
    if (nothingToRead.load() || stoppedAtError.load() || (reachedEnd.load() && ! looping.load()))
        return true;
    // Full, and only of slots of this generation (the queue keeps the newest).
    const auto n = queued();
    return n >= numSlots && freshSlots.load() >= n;
}

void FilePlayer::readAhead()
{
    juce::Thread::setCurrentThreadName ("KT-07 file reader");
    while (! quitting.load())
    {
        Step step;
        {
            const std::lock_guard<std::mutex> hold (inputLock);
            step = readStep();
        }
        while (inputWaiters.load() > 0)
            std::this_thread::yield();
        if (step != Step::again)
            wake.wait (step == Step::full ? refillPollMs : -1);
    }
}

FilePlayer::Step FilePlayer::readStep()
{
    uint32_t latest;
    juce::int64 frame;
    {
        const std::lock_guard<std::mutex> hold (requestLock);
        latest = requestGeneration;
        frame = requestFrame;
    }
    if (latest != passGeneration)
    {
        passGeneration = latest;
        nothingToRead.store (! prepared || input == nullptr);
        freshSlots.store (0);
        if (! nothingToRead.load())
            startPass (frame);
        servedGeneration.store (latest, std::memory_order_release);
    }
    if (! prepared || input == nullptr)
        return Step::idle;

    // A pass that ended while looping was off goes round again once it is on
    // (playback may not have reached the end yet).
    if (passDone && ! passFailed && looping.load() && knownEnd > 0)
        startPass (0);
    if (passDone)
        return Step::idle;
    if (queued() >= numSlots)
        return Step::full;
    produceSlot();
    return Step::again;
}

void FilePlayer::startPass (juce::int64 frame)
{
    // The conversion starts from silence: it is fed from its lag (the
    // resampler's, and the low-pass's ahead of it) before the frame, and what it
    // puts out before the frame is dropped, so that the frames kept have their
    // full kernels of real input.
    const int lag = direct ? 0 : conversionLag + (filtered ? antiAlias.getDelay() : 0);
    if (! direct)
        resampler.reset();
    if (filtered)
        antiAlias.reset();
    stagedStart = stagedCount = 0;
    inFrame = frame - lag;
    outTime = static_cast<double> (frame - 2 * lag);
    keepFrom = static_cast<double> (frame);
    inPass = outPass = 0;
    paddedAfterPass = -1;
    passDone = passFailed = false;
    reachedEnd.store (false);
    stoppedAtError.store (false);
    if (auto e = input->seek (std::max<juce::int64> (0, inFrame)); ! e.empty())
        failPass (e);
}

void FilePlayer::failPass (const std::string& message)
{
    passFailed = true;
    const std::lock_guard<std::mutex> hold (errorLock);
    error = message;
}

int FilePlayer::outputsBefore (double time) const noexcept
{
    // The frames out at outTime + k × speed, k = 0, 1, …, that fall before `time`.
    if (time <= outTime)
        return 0;
    return static_cast<int> (std::min<double> (slotFrames, std::ceil ((time - outTime) / speed)));
}

void FilePlayer::produceSlot()
{
    const auto index = static_cast<size_t> (written.load (std::memory_order_relaxed) % numSlots);
    Slot& slot = slots[index];
    float* const left = slotAudio.data() + index * 2 * static_cast<size_t> (slotFrames);
    float* const right = left + slotFrames;
    slot = Slot {};
    slot.generation = passGeneration;
    slot.step = 1.0 / deviceRate;

    // As many frames as the slot takes, up to the file's end once it is known
    // (reading may find it, so it is worked out again after each read).
    int frames = 0;
    for (;;)
    {
        if (knownEnd >= 0)
            keepFrom = std::min (keepFrom, static_cast<double> (knownEnd));
        frames = outTime < keepFrom ? outputsBefore (keepFrom) : slotFrames;
        if (knownEnd >= 0)
            frames = std::min (frames, outputsBefore (static_cast<double> (knownEnd)));
        const int needed = direct ? frames : static_cast<int> (std::ceil (frames * speed)) + 2;
        if (passFailed || stagedCount >= needed || ! stageInput (needed))
            break;
    }
    const bool priming = outTime < keepFrom;

    if (passFailed)
    {
        // Playback stops after the last frame that could be read.
        slot.first = slot.end = std::max (outTime, keepFrom) / fileRate;
        slot.endOfPass = slot.failed = true;
        passDone = true;
        stoppedAtError.store (true);
    }
    else
    {
        const float* const inLeft = staged.getReadPointer (0) + stagedStart;
        const float* const inRight = staged.getReadPointer (1) + stagedStart;
        int used = frames;
        if (direct)
        {
            std::memcpy (left, inLeft, sizeof (float) * static_cast<size_t> (frames));
            std::memcpy (right, inRight, sizeof (float) * static_cast<size_t> (frames));
        }
        else
        {
            used = resampler.process (inLeft, inRight, left, right, frames);
            juce::FloatVectorOperations::multiply (left, conversionGain, frames);
            juce::FloatVectorOperations::multiply (right, conversionGain, frames);
        }
        stagedStart += used;
        stagedCount -= used;
        slot.first = outTime / fileRate;
        slot.frames = frames;
        outTime += frames * speed;
        if (priming)
            return; // dropped: the slot is not handed over

        slot.endOfPass = knownEnd >= 0 && outTime >= static_cast<double> (knownEnd);
        slot.end = static_cast<double> (knownEnd) / fileRate;
    }

    written.fetch_add (1, std::memory_order_release);
    freshSlots.fetch_add (1);
    if (! slot.endOfPass || slot.failed)
        return;

    if (! looping.load() || knownEnd <= 0)
    {
        passDone = true;
        reachedEnd.store (true);
    }
    else if (paddedAfterPass == outPass)
    {
        // The input went on with silence after this pass (looping was off then):
        // the next pass starts afresh from the file's start.
        startPass (0);
    }
    else
    {
        // The input has gone on from the file's start already: the conversion
        // runs across the join.
        outTime -= static_cast<double> (knownEnd);
        keepFrom -= static_cast<double> (knownEnd);
        ++outPass;
    }
}

bool FilePlayer::stageInput (int needed)
{
    if (stagedStart > 0)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* const s = staged.getWritePointer (ch);
            std::memmove (s, s + stagedStart, sizeof (float) * static_cast<size_t> (stagedCount));
        }
        stagedStart = 0;
    }

    while (stagedCount < needed)
    {
        const int room = needed - stagedCount;
        int n = 0;
        if (inFrame < 0)
        {
            // Silence before the file's start, for the conversion to start from.
            n = static_cast<int> (std::min<juce::int64> (room, -inFrame));
            staged.clear (stagedCount, n);
        }
        else if (knownEnd < 0 || inFrame < knownEnd)
        {
            const int asked = knownEnd < 0 ? room : static_cast<int> (std::min<juce::int64> (room, knownEnd - inFrame));
            n = input->read (staged, stagedCount, asked);
            if (! input->getError().empty())
            {
                failPass (input->getError());
                return false;
            }
            if (fileChannels == 1)
                staged.copyFrom (1, stagedCount, staged, 0, stagedCount, n);
            if (n < asked)
            {
                knownEnd = inFrame + n;
                lengthFrames.store (knownEnd);
            }
        }
        else if (looping.load() && knownEnd > 0 && paddedAfterPass != inPass)
        {
            // Looping: the file's start follows its end at once.
            if (auto e = input->seek (0); ! e.empty())
            {
                failPass (e);
                return false;
            }
            inFrame = 0;
            ++inPass;
            continue;
        }
        else
        {
            // Past the end: silence, for the conversion's last frames.
            paddedAfterPass = inPass;
            n = room;
            staged.clear (stagedCount, n);
        }
        if (filtered)
            antiAlias.process (staged.getWritePointer (0, stagedCount), staged.getWritePointer (1, stagedCount), n);
        inFrame += n;
        stagedCount += n;
    }
    return true;
}

} // namespace kalvo::standalone
