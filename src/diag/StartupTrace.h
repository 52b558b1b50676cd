#pragma once

#include "platform/ThreadSampler.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace z5mwdiag
{

/** The watchdog's clock: how often it looks, reports and raises alarms. The
    defaults are the product's; tests shorten them. */
struct WatchdogTimings
{
    int pollMs = 10; // longest wait between two passes
    double windowMs = 100.0; // one window line per window during start-up
    double quietAfterMs = 20000.0; // from then on, only slow windows and a heartbeat
    double heartbeatMs = 10000.0;
    double stallSpacingMs = 500.0; // at most one stall line per spacing
    int maxStallLines = 30;
    int snapshots = 4; // per thread and stall line
    int snapshotIntervalMs = 15;
};

/** The timed lines of the trace log, as pure functions. */
namespace lines
{
    /** The elapsed time, one decimal, right-aligned in 8 characters, then " ms  ". */
    juce::String timePrefix (double elapsedMs);

    /** "S " or "SLOW ", then the window's figures. maxMsgMs below 0 is shown as "-". */
    juce::String window (bool slowMark, float maxCallbackUs, int lateBlocks, float maxLateUs, double maxMsgMs, int blocks);

    juce::String stall (int number, bool audioStalled, double audioAgeMs, double msgWaitMs);
    juce::String stallOver (int number, bool audioStall);
    juce::String traceEnd (double stopMs);

    extern const char* const quietAnnouncement;
} // namespace lines

/** The plug-in's diagnostic log of start-up times and of stalls of the message
    and audio threads.

    Off by default: marks are dropped and the audio callback's statistics are
    not gathered. switchOn() attaches a log file (appending whole lines, so
    that several instances or processes can share one file) and starts the
    watchdog thread, which writes a line per 100 ms window during the first
    20 s and afterwards only slow windows and a heartbeat every 10 s, and
    which raises stall lines with stack snapshots of the stuck threads. */
class StartupTrace : public juce::Thread
{
public:
    /** The environment variable that switches the trace on: the path of the log file. */
    static constexpr const char* environmentVariable = "KALVO_TRACE_FILE";

    StartupTrace();

    /** Stops the watchdog (waiting at most 2 s) and records the last line, "trace end ...". */
    ~StartupTrace() override;

    /** A trace, switched on when the environment names a log file. */
    static std::unique_ptr<StartupTrace> createFromEnvironment();

    /** Appends to the file, records an opening line and starts the watchdog.
        False, and the trace stays off, when the file cannot be opened. */
    bool switchOn (const juce::File& logFile, WatchdogTimings timings = {});

    /** Attaches (or with nullptr detaches) the stream that lines go to. */
    void attachOutput (std::unique_ptr<juce::OutputStream> stream);
    bool hasOutput() const;

    /** Starts gathering the audio statistics and the watchdog thread. */
    void startWatchdog (WatchdogTimings timings = {});

    /** Gathers the audio callback's statistics without a watchdog (for a
        reader of its own). */
    void startCollecting() noexcept { collecting.store (true, std::memory_order_relaxed); }
    bool isCollecting() const noexcept { return collecting.load (std::memory_order_relaxed); }

    /** Records one timed line; nothing when no output is attached. Any thread. */
    void mark (const juce::String& text);

    /** Milliseconds since the trace was created. */
    double elapsedMs() const noexcept;

    /** The counter that every time of the trace is read from, in ms. */
    static double nowMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

    /** The watchdog. */
    void run() override;

    /** The audio callback's end-of-block bookkeeping (see TraceTimer). */
    void endCallback (double startMs, int numSamples, double sampleRate, double& previousStartMs) noexcept;

    // The audio statistics of the current window: written by the audio thread
    // without a lock, taken by the watchdog by exchange.
    std::atomic<float> maxCallbackUs { 0.0f };
    std::atomic<float> maxLateUs { 0.0f };
    std::atomic<int> lateBlocks { 0 };
    std::atomic<int> blocks { 0 };
    std::atomic<z5mwlinux::ThreadId> audioThread { 0 };
    std::atomic<z5mwlinux::ThreadId> messageThread { 0 };
    std::atomic<double> lastAudioMs { 0.0 };
    std::atomic<float> blockMs { 0.0f };

private:
    void writeLines (const juce::StringArray& text);

    mutable std::mutex traceLock;
    std::unique_ptr<juce::OutputStream> output;
    const double startMs;
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<bool> collecting { false };
    WatchdogTimings timings;

    // Private to the thread running the audio callback.
    pthread_t callbackThread {};
    int callbacksSinceThreadId = 0;

    JUCE_DECLARE_NON_COPYABLE (StartupTrace)
};

/** Scope object of the audio callback: created first thing in the callback,
    its destructor updates the trace's statistics when the callback returns,
    on every path. Costs a pointer test and one relaxed load while the trace
    is off. */
class TraceTimer
{
public:
    TraceTimer (StartupTrace* traceToFeed, int blockSamples, double rate, double& previousCallbackStartMs) noexcept
        : trace (traceToFeed != nullptr && traceToFeed->isCollecting() ? traceToFeed : nullptr)
        , numSamples (blockSamples)
        , sampleRate (rate)
        , previousStartMs (previousCallbackStartMs)
        , startMs (trace != nullptr ? StartupTrace::nowMs() : 0.0)
    {
    }

    ~TraceTimer()
    {
        if (trace != nullptr)
            trace->endCallback (startMs, numSamples, sampleRate, previousStartMs);
    }

    TraceTimer (const TraceTimer&) = delete;
    TraceTimer& operator= (const TraceTimer&) = delete;

private:
    StartupTrace* const trace;
    const int numSamples;
    const double sampleRate;
    double& previousStartMs;
    const double startMs;
};

} // namespace z5mwdiag
