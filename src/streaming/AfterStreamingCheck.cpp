#include "streaming/AfterStreamingCheck.h"

#include <cmath>
#include <cstring>

namespace kt07
{

namespace
{
    constexpr int stopTimeoutMs = 3000;
    constexpr int idleWaitMs = 40;
} // namespace

AfterStreamingCheck::AfterStreamingCheck()
    : AfterStreamingCheck (OpusRoundTrip::defaultCodecFactory())
{
}

AfterStreamingCheck::AfterStreamingCheck (OpusRoundTrip::CodecFactory codecs)
    : juce::Thread ("KT-07 After streaming")
    , roundTrip (codecs)
{
}

AfterStreamingCheck::~AfterStreamingCheck()
{
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

void AfterStreamingCheck::prepare (double newSampleRate)
{
    stopThread (stopTimeoutMs);

    const std::lock_guard<std::mutex> lock (checkLock);

    sampleRate = newSampleRate;
    enabled = roundTrip.prepare (sampleRate, blockSize);
    meter.prepare (sampleRate);

    const int fifoSize = std::max (2, static_cast<int> (sampleRate * 4.0));
    fifo = std::make_unique<juce::AbstractFifo> (fifoSize);
    fifoBuffer.setSize (2, fifoSize);
    fifoBuffer.clear();
    fifoChannels = { fifoBuffer.getWritePointer (0), fifoBuffer.getWritePointer (1) };
    workBuffer.setSize (2, blockSize);
    workBuffer.clear();

    queuedPieces.store (0);
    measuredPieces.store (0);
    if (offlineOnWorker)
    {
        queueBuffer.setSize (2, queueSlots * blockSize);
        queueBuffer.clear();
    }

    resetStats();

    if (enabled)
        startThread (juce::Thread::Priority::low);
}

void AfterStreamingCheck::resetStats() noexcept
{
    roundTrip.reset();
    measuredSeconds = 0.0;

    // Neither the first 50 ms nor the round trip's own delay (its priming silence
    // included) is measured.
    meter.reset (static_cast<int> (std::floor (sampleRate * 0.05)) + roundTrip.getLatencySamples());

    streamedPeakDb.store (silenceDb);
    streamedSeconds.store (0.0f);
}

void AfterStreamingCheck::analyse (const float* left, const float* right, int numSamples) noexcept
{
    if (! enabled || numSamples <= 0)
        return;

    const int m = std::min (numSamples, blockSize);
    float l[blockSize];
    float r[blockSize];
    std::memcpy (l, left, sizeof (float) * static_cast<size_t> (m));
    std::memcpy (r, right, sizeof (float) * static_cast<size_t> (m));
    roundTrip.process (l, r, m);

    meter.process (l, r, m);

    measuredSeconds += static_cast<double> (m) / sampleRate;
    streamedSeconds.store (static_cast<float> (measuredSeconds));

    if (meter.getPeak() > 0.0f)
        streamedPeakDb.store (std::max (meter.getPeakDb(), silenceDb));
}

void AfterStreamingCheck::pushLive (const float* left, const float* right, int numSamples) noexcept
{
    if (! enabled || offlineOnWorker || fifo == nullptr || numSamples <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo->prepareToWrite (numSamples, start1, size1, start2, size2);

    if (size1 > 0)
    {
        std::memcpy (fifoChannels[0] + start1, left, sizeof (float) * static_cast<size_t> (size1));
        std::memcpy (fifoChannels[1] + start1, right, sizeof (float) * static_cast<size_t> (size1));
    }
    if (size2 > 0)
    {
        std::memcpy (fifoChannels[0] + start2, left + size1, sizeof (float) * static_cast<size_t> (size2));
        std::memcpy (fifoChannels[1] + start2, right + size1, sizeof (float) * static_cast<size_t> (size2));
    }

    fifo->finishedWrite (size1 + size2);
}

void AfterStreamingCheck::measureOffline (const float* left, const float* right, int numSamples) noexcept
{
    if (! enabled || numSamples <= 0)
        return;

    const std::lock_guard<std::mutex> lock (checkLock);

    if (resetRequest.exchange (false))
    {
        resetStats();
        if (fifo != nullptr)
            fifo->reset();
    }

    for (int offset = 0; offset < numSamples; offset += blockSize)
        analyse (left + offset, right + offset, std::min (numSamples - offset, static_cast<int> (blockSize)));
}

void AfterStreamingCheck::queueOffline (const float* left, const float* right, int numSamples) noexcept
{
    if (! enabled || ! offlineOnWorker || numSamples <= 0)
        return;

    if (! isThreadRunning())
    {
        // No worker to hand the audio to: measure here, after anything still queued.
        analyseQueued();
        measureOffline (left, right, numSamples);
        return;
    }

    // Taken here, on the audio thread, so that it acts before this block's audio
    // and after everything queued before it.
    bool resetFirst = resetRequest.exchange (false);

    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int m = std::min (numSamples - offset, static_cast<int> (blockSize));
        const int64_t k = queuedPieces.load();
        while (k - measuredPieces.load() >= queueSlots && isThreadRunning())
        {
            notify();
            pieceMeasured.wait (5.0);
        }

        const auto slot = static_cast<size_t> (k % queueSlots);
        const auto at = static_cast<int> (slot) * blockSize;
        std::memcpy (queueBuffer.getWritePointer (0, at), left + offset, sizeof (float) * static_cast<size_t> (m));
        std::memcpy (queueBuffer.getWritePointer (1, at), right + offset, sizeof (float) * static_cast<size_t> (m));
        queued[slot] = { m, resetFirst };
        resetFirst = false;
        queuedPieces.store (k + 1);
    }
    notify();
}

void AfterStreamingCheck::waitForQueuedOffline() noexcept
{
    if (! enabled || ! offlineOnWorker)
        return;
    while (measuredPieces.load() < queuedPieces.load() && isThreadRunning())
    {
        notify();
        pieceMeasured.wait (5.0);
    }
    analyseQueued(); // what a worker that stopped left behind
}

void AfterStreamingCheck::analyseQueued() noexcept
{
    // The worker stops when asked to; the audio thread, measuring what a stopped
    // worker left, goes on to the end.
    const bool onWorker = getCurrentThread() == this;
    for (int64_t k = measuredPieces.load(); k < queuedPieces.load() && ! (onWorker && threadShouldExit()); ++k)
    {
        const auto slot = static_cast<size_t> (k % queueSlots);
        const auto at = static_cast<int> (slot) * blockSize;
        {
            const std::lock_guard<std::mutex> lock (checkLock);
            if (queued[slot].resetFirst)
                resetStats();
            analyse (queueBuffer.getReadPointer (0, at), queueBuffer.getReadPointer (1, at), queued[slot].numSamples);
        }
        measuredPieces.store (k + 1);
        pieceMeasured.signal();
    }
}

void AfterStreamingCheck::requestReset() noexcept
{
    resetRequest.store (true);
    notify();
}

void AfterStreamingCheck::run()
{
    while (! threadShouldExit())
    {
        wait (idleWaitMs);

        // Offline on the worker: the audio thread takes the reset requests itself,
        // in order with the audio it queues.
        if (offlineOnWorker)
        {
            analyseQueued();
            continue;
        }

        const std::lock_guard<std::mutex> lock (checkLock);

        if (resetRequest.exchange (false))
        {
            resetStats();
            emptyFifoFromReader();
        }

        analyseBlocksFromFifo();
    }
}

void AfterStreamingCheck::analyseBlocksFromFifo() noexcept
{
    float* const workL = workBuffer.getWritePointer (0);
    float* const workR = workBuffer.getWritePointer (1);

    while (fifo->getNumReady() >= blockSize && ! threadShouldExit())
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo->prepareToRead (blockSize, start1, size1, start2, size2);

        std::memcpy (workL, fifoChannels[0] + start1, sizeof (float) * static_cast<size_t> (size1));
        std::memcpy (workR, fifoChannels[1] + start1, sizeof (float) * static_cast<size_t> (size1));
        if (size2 > 0)
        {
            std::memcpy (workL + size1, fifoChannels[0] + start2, sizeof (float) * static_cast<size_t> (size2));
            std::memcpy (workR + size1, fifoChannels[1] + start2, sizeof (float) * static_cast<size_t> (size2));
        }
        fifo->finishedRead (size1 + size2);

        analyse (workL, workR, size1 + size2);
    }
}

void AfterStreamingCheck::emptyFifoFromReader() noexcept
{
    // Only the reading side moves, so a write that the audio thread has under way
    // stays intact: it simply lands after the discarded audio.
    fifo->finishedRead (fifo->getNumReady());
}

} // namespace kt07
