#include "StartupTrace.h"

#include "StallSnapshots.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace z5mwdiag
{
namespace
{
    /** A log file opened for appending. Text is kept until flush() and then
        written with one system call, so that lines from several traces (other
        instances, other processes) sharing the file never cut into each other. */
    class AppendingFile final : public juce::OutputStream
    {
    public:
        static std::unique_ptr<AppendingFile> open (const juce::File& file)
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0)
                return {};
            return std::unique_ptr<AppendingFile> (new AppendingFile (fd));
        }

        ~AppendingFile() override
        {
            flush();
            ::close (fd);
        }

        void flush() override
        {
            const char* p = pending.data();
            size_t left = pending.size();
            while (left > 0)
            {
                const auto n = ::write (fd, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // a full disk or a closed file loses the line, nothing more
                p += n;
                left -= static_cast<size_t> (n);
            }
            position += static_cast<juce::int64> (pending.size());
            pending.clear();
        }

        bool write (const void* data, size_t numBytes) override
        {
            pending.append (static_cast<const char*> (data), numBytes);
            return true;
        }

        juce::int64 getPosition() override { return position + static_cast<juce::int64> (pending.size()); }
        bool setPosition (juce::int64) override { return false; }

    private:
        explicit AppendingFile (int fileDescriptor)
            : fd (fileDescriptor)
        {
        }

        const int fd;
        std::string pending;
        juce::int64 position = 0;
    };

    constexpr double msgLateMs = 20.0;
    constexpr double audioStallMarginMs = 20.0;
    constexpr double audioGoneMs = 2000.0;
    constexpr double audioBackMs = 40.0;
} // namespace

namespace lines
{
    const char* const quietAnnouncement = "from here on: a line only when something is slow, plus a heartbeat every 10 s";

    juce::String timePrefix (double elapsedMs) { return juce::String (elapsedMs, 1).paddedLeft (' ', 8) + " ms  "; }

    juce::String window (bool slowMark, float maxCallbackUs, int lateBlocks, float maxLateUs, double maxMsgMs, int blocks)
    {
        return juce::String (slowMark ? "SLOW " : "S ")
               + "audio_ms " + juce::String (maxCallbackUs / 1000.0f, 3)
               + " late " + juce::String (lateBlocks)
               + " gap_ms " + juce::String (maxLateUs / 1000.0f, 2)
               + " msg_ms " + (maxMsgMs < 0.0 ? juce::String ("-") : juce::String (maxMsgMs, 1))
               + " blocks " + juce::String (blocks);
    }

    juce::String stall (int number, bool audioStalled, double audioAgeMs, double msgWaitMs)
    {
        const auto audio = audioStalled ? "audio stopped " + juce::String (juce::roundToInt (audioAgeMs)) + " ms ago"
                                        : juce::String ("audio flowing");
        const auto message = msgWaitMs > msgLateMs ? "not answering for " + juce::String (juce::roundToInt (msgWaitMs)) + " ms"
                                                   : juce::String ("answering");
        return "STALL " + juce::String (number) + ": " + audio + ", message thread " + message + ". Snapshots:";
    }

    juce::String stallOver (int number, bool audioStall)
    {
        return "STALL " + juce::String (number) + " over (" + (audioStall ? "audio is back" : "message thread answering again") + ")";
    }

    juce::String traceEnd (double stopMs)
    {
        return "trace end (plug-in closed; trace thread took " + juce::String (stopMs, 1) + " ms to stop)";
    }
} // namespace lines

StartupTrace::StartupTrace()
    : juce::Thread ("KT-07 startup trace")
    , startMs (nowMs())
    , alive (std::make_shared<std::atomic<bool>> (true))
{
}

StartupTrace::~StartupTrace()
{
    alive->store (false);
    signalThreadShouldExit();
    notify();

    const double stopStart = nowMs();
    stopThread (2000);
    mark (lines::traceEnd (nowMs() - stopStart));

    attachOutput (nullptr);
}

std::unique_ptr<StartupTrace> StartupTrace::createFromEnvironment()
{
    auto trace = std::make_unique<StartupTrace>();
    const auto path = juce::SystemStats::getEnvironmentVariable (environmentVariable, {}).trim();
    if (path.isNotEmpty())
        trace->switchOn (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    return trace;
}

bool StartupTrace::switchOn (const juce::File& logFile, WatchdogTimings watchdogTimings)
{
    (void) logFile.getParentDirectory().createDirectory();
    auto stream = AppendingFile::open (logFile);
    if (stream == nullptr)
        return false;

    attachOutput (std::move (stream));
    mark ("trace on (process " + juce::String (static_cast<int> (::getpid())) + ")");
    startWatchdog (watchdogTimings);
    return true;
}

void StartupTrace::attachOutput (std::unique_ptr<juce::OutputStream> stream)
{
    std::unique_ptr<juce::OutputStream> old;
    {
        const std::lock_guard<std::mutex> lock (traceLock);
        old = std::exchange (output, std::move (stream));
    }
}

bool StartupTrace::hasOutput() const
{
    const std::lock_guard<std::mutex> lock (traceLock);
    return output != nullptr;
}

void StartupTrace::startWatchdog (WatchdogTimings watchdogTimings)
{
    if (isThreadRunning())
        return;
    timings = watchdogTimings;
    startCollecting();
    startThread();
}

double StartupTrace::elapsedMs() const noexcept { return nowMs() - startMs; }

void StartupTrace::mark (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (traceLock);
    if (output == nullptr)
        return;
    const auto line = lines::timePrefix (elapsedMs()) + text + "\n";
    output->write (line.toRawUTF8(), line.getNumBytesAsUTF8());
    output->flush();
}

void StartupTrace::writeLines (const juce::StringArray& text)
{
    const std::lock_guard<std::mutex> lock (traceLock);
    if (output == nullptr)
        return;
    const auto prefix = lines::timePrefix (elapsedMs());
    for (const auto& l : text)
    {
        const auto line = prefix + l + "\n";
        output->write (line.toRawUTF8(), line.getNumBytesAsUTF8());
    }
    output->flush();
}

void StartupTrace::endCallback (double callbackStartMs, int numSamples, double sampleRate, double& previousStartMs) noexcept
{
    if (numSamples <= 0 || ! (sampleRate > 0.0))
        return;

    const double end = nowMs();
    const auto duration = static_cast<float> ((end - callbackStartMs) * 1000.0);
    const double budgetUs = numSamples * 1.0e6 / sampleRate;
    const auto lateness = previousStartMs > 0.0 ? static_cast<float> ((callbackStartMs - previousStartMs) * 1000.0 - budgetUs) : 0.0f;

    // Plain compare-and-store: a race with the watchdog's exchange only loses one sample of a maximum.
    if (duration > maxCallbackUs.load (std::memory_order_relaxed))
        maxCallbackUs.store (duration, std::memory_order_relaxed);
    if (lateness > maxLateUs.load (std::memory_order_relaxed))
        maxLateUs.store (lateness, std::memory_order_relaxed);
    if (duration > 0.5 * budgetUs)
        lateBlocks.fetch_add (1);
    blocks.fetch_add (1);

    // Asking the kernel for the thread's ID is a system call: ask again only
    // when another thread runs the callback, and now and then in case a new
    // thread took over an old one's handle.
    const auto self = ::pthread_self();
    if (! pthread_equal (self, callbackThread) || ++callbacksSinceThreadId >= 1000)
    {
        callbackThread = self;
        callbacksSinceThreadId = 0;
        audioThread.store (z5mwlinux::currentThreadId(), std::memory_order_relaxed);
    }
    lastAudioMs.store (end, std::memory_order_relaxed);
    blockMs.store (static_cast<float> (budgetUs / 1000.0), std::memory_order_relaxed);
    previousStartMs = callbackStartMs;
}

void StartupTrace::run()
{
    const WatchdogTimings tm = timings;
    const auto cancel = [this]
    { return threadShouldExit(); };

    // The outstanding ping: -2 before the first, -1 while unanswered, else
    // the counter time at which the message thread answered.
    auto ping = std::make_shared<std::atomic<double>> (-2.0);
    double pingSentMs = 0.0;

    bool quiet = false;
    double lastHeartbeatT = 0.0, lastWindowT = 0.0, lastStallLineT = -1.0e9;
    int stallCount = 0;
    bool inStall = false, stallWasAudio = false;
    double maxMsgMs = -1.0;
    bool msgLate = false;
    double seenAudioMs = 0.0;
    bool audioFlowing = false;

    while (! threadShouldExit())
    {
        const double now = nowMs();
        const double t = now - startMs;

        if (! quiet && t >= tm.quietAfterMs)
        {
            mark (lines::quietAnnouncement);
            quiet = true;
            lastHeartbeatT = t;
        }

        // The message thread: how long the outstanding ping waits, or post a new one.
        bool answered = false;
        if (const double p = ping->load(); p == -1.0)
        {
            const double wait = now - pingSentMs;
            maxMsgMs = std::max (maxMsgMs, wait);
            if (wait > msgLateMs)
                msgLate = true;
        }
        else
        {
            answered = true;
            if (p >= 0.0)
                maxMsgMs = std::max (maxMsgMs, p - pingSentMs);

            auto next = std::make_shared<std::atomic<double>> (-1.0);
            const bool posted = juce::MessageManager::callAsync ([this, next, stillAlive = alive]
                                                                 {
                                                                     if (! stillAlive->load())
                                                                         return;
                                                                     messageThread.store (z5mwlinux::currentThreadId());
                                                                     next->store (nowMs()); });
            // Without a message loop there is nothing to wait for.
            ping = posted ? next : std::make_shared<std::atomic<double>> (-2.0);
            pingSentMs = now;
        }

        // The audio thread: has it moved since the last pass, and how long ago did it last run?
        const double lastAudio = lastAudioMs.load();
        const bool advanced = lastAudio != seenAudioMs;
        seenAudioMs = lastAudio;
        const double audioAge = lastAudio > 0.0 ? now - lastAudio : 0.0;
        const bool audioStalled = (advanced || audioFlowing) && audioAge > blockMs.load() + audioStallMarginMs && audioAge < audioGoneMs;

        const double msgWait = ping->load() == -1.0 ? now - pingSentMs : 0.0;

        if ((msgWait > msgLateMs || audioStalled) && stallCount < tm.maxStallLines && t - lastStallLineT > tm.stallSpacingMs)
        {
            ++stallCount;
            mark (lines::stall (stallCount, audioStalled, audioAge, msgWait));

            juce::StringArray text;
            if (const auto m = messageThread.load(); m != 0)
                text.addArray (z5mwstall::describe (m, tm.snapshots, tm.snapshotIntervalMs, "main (message) thread", cancel));
            if (const auto a = audioThread.load(); audioStalled && a != 0)
                text.addArray (z5mwstall::describe (a, tm.snapshots, tm.snapshotIntervalMs, "audio thread (last to run the plug-in)", cancel));
            if (! threadShouldExit())
                writeLines (text);

            lastStallLineT = t;
            stallWasAudio = audioStalled;
            inStall = true;
        }

        if (inStall && (stallWasAudio ? audioAge < audioBackMs : answered))
        {
            mark (lines::stallOver (stallCount, stallWasAudio));
            inStall = false;
        }

        audioFlowing = audioAge < audioGoneMs && (advanced || audioFlowing);

        wait (tm.pollMs);

        const double windowT = nowMs() - startMs;
        if (windowT - lastWindowT >= tm.windowMs)
        {
            lastWindowT = windowT;
            const float callbackUs = maxCallbackUs.exchange (0.0f);
            const float lateUs = maxLateUs.exchange (0.0f);
            const int late = lateBlocks.exchange (0);
            const int count = blocks.exchange (0);

            const bool slow = late > 0 || lateUs / 1000.0f > 2.0f || maxMsgMs > msgLateMs || msgLate;
            if (! quiet || slow || t - lastHeartbeatT >= tm.heartbeatMs)
            {
                if (quiet && t - lastHeartbeatT >= tm.heartbeatMs)
                    lastHeartbeatT = t;
                mark (lines::window (quiet && slow, callbackUs, late, lateUs, maxMsgMs, count));
            }

            maxMsgMs = -1.0;
            msgLate = false;
        }
    }
}

} // namespace z5mwdiag
