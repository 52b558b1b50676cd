#pragma once

#include "audio/engine/TruePeakMeter.h"
#include "streaming/OpusRoundTrip.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace kt07
{

/** Measures the true peak of the finished mix after an Opus encode and decode.

    Live, the audio thread writes its output into a lock-free FIFO (pushLive) and
    the low-priority worker "KT-07 After streaming" round-trips and measures it in
    blocks of 1024 samples. Offline, the audio thread measures directly under
    checkLock (measureOffline). The results are streamedPeakDb (dBTP, -120 until
    something non-zero was measured) and streamedSeconds.
*/
class AfterStreamingCheck : public juce::Thread
{
public:
    static constexpr int blockSize = 1024;
    static constexpr float silenceDb = -120.0f;

    AfterStreamingCheck();

    /** A check whose round trip creates its codec through the given factory. */
    explicit AfterStreamingCheck (OpusRoundTrip::CodecFactory codecs);

    /** Stops the worker, waiting at most 3 s. */
    ~AfterStreamingCheck() override;

    /** Stops the worker, prepares the round trip, the FIFO (4 s) and the work
        buffer for a host rate, restarts the measurement and starts the worker
        again when the codec could be created. */
    void prepare (double newSampleRate);

    /** Starts a new measurement. The caller holds checkLock. */
    void resetStats() noexcept;

    /** Round-trips and measures the first min(numSamples, 1024) samples; the
        caller's audio is not changed. The caller holds checkLock. */
    void analyse (const float* left, const float* right, int numSamples) noexcept;

    /** Live path, audio thread: writes as much of the block into the FIFO as
        fits, without locking; the rest (the newest samples) is dropped. */
    void pushLive (const float* left, const float* right, int numSamples) noexcept;

    /** Offline path, audio thread: takes checkLock, honours a pending reset
        request (new measurement, FIFO emptied) and analyses the block in pieces
        of at most 1024 samples. */
    void measureOffline (const float* left, const float* right, int numSamples) noexcept;

    /** Asks the worker (or the next offline block) to start a new measurement. */
    void requestReset() noexcept;

    /** The same from the thread that measures offline, for its next
        measureOffline() or queueOffline(), which take the request themselves:
        the worker is not woken for it (waking it takes the event's lock). A
        worker that wakes on its own period may still take the request first,
        under the check's lock, which measureOffline() also takes, so the reset
        always comes before the first block measured. */
    void requestResetForOffline() noexcept { resetRequest.store (true); }

    /** For a tool that only renders offline, on a machine with a core to spare:
        the offline blocks are measured on the worker, alongside the rendering,
        instead of on the audio thread. Set before prepare(); from then on the
        live path is off. The measurement is the same to the last bit: the worker
        analyses the same pieces in the same order, and a reset requested before
        a block acts before it, as on the audio thread. */
    void setOfflineOnWorker (bool onWorker) noexcept { offlineOnWorker = onWorker; }
    bool isOfflineOnWorker() const noexcept { return offlineOnWorker; }

    /** Offline path with the measurement on the worker (audio thread): queues the
        block in pieces of at most 1024 samples, waiting while the queue is full.
        Nothing is allocated. */
    void queueOffline (const float* left, const float* right, int numSamples) noexcept;

    /** Waits until the worker has measured every queued piece: the results then
        cover everything queued. */
    void waitForQueuedOffline() noexcept;

    /** The round trip's delay: the samples at the start of a measurement that are
        never measured, on top of the first 50 ms. */
    int getRoundTripLatency() const noexcept { return roundTrip.getLatencySamples(); }

    double getSampleRate() const noexcept { return sampleRate; }

    /** The worker's body: wakes on notify() or every 40 ms and analyses every
        complete block of 1024 samples waiting in the FIFO. */
    void run() override;

    // The fields are declared in this order so that destruction, after the
    // worker has stopped, frees the buffers, then the FIFO, the round trip and
    // last the lock.

    std::atomic<float> streamedPeakDb { silenceDb };
    std::atomic<float> streamedSeconds { 0.0f };

    /** Guards the round trip, the measurement state and the FIFO's reading side. */
    std::mutex checkLock;

private:
    double sampleRate = 48000.0;

public:
    /** The round trip could be prepared; only then the worker runs and the audio
        thread feeds or measures. */
    bool enabled = false;

private:
    OpusRoundTrip roundTrip;

public:
    /** Single-reader single-writer index into fifoBuffer: the audio thread writes,
        the worker reads. */
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::AudioBuffer<float> fifoBuffer;

private:
    // Channel pointers taken once in prepare, so the live path touches no
    // buffer bookkeeping shared with the worker.
    std::array<float*, 2> fifoChannels { nullptr, nullptr };

    juce::AudioBuffer<float> workBuffer;
    TruePeakMeter meter; // of the round-tripped signal
    double measuredSeconds = 0.0;

public:
    std::atomic<bool> resetRequest { false };

private:
    void analyseBlocksFromFifo() noexcept;
    void emptyFifoFromReader() noexcept;
    void analyseQueued() noexcept;

    // The offline queue (only with offlineOnWorker): single writer (the audio
    // thread), single reader (the worker); pieces numbered from 0, piece k in
    // slot k mod queueSlots.
    static constexpr int queueSlots = 64;
    struct QueuedPiece
    {
        int numSamples = 0;
        bool resetFirst = false;
    };
    bool offlineOnWorker = false;
    std::array<QueuedPiece, queueSlots> queued {};
    juce::AudioBuffer<float> queueBuffer; // 2 × queueSlots × 1024
    std::atomic<int64_t> queuedPieces { 0 }, measuredPieces { 0 };
    juce::WaitableEvent pieceMeasured;

    JUCE_DECLARE_NON_COPYABLE (AfterStreamingCheck)
};

} // namespace kt07
