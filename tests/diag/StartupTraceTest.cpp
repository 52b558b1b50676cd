#include "diag/StartupTrace.h"
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/ParkedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

using namespace z5mwdiag;
using kalvo::test::pumpMessages;

/** Keeps the message thread away from its loop for `ms`, in a function that
    the snapshots can name. A snapshot's signal ends a sleep early, so it
    sleeps again until the time is up. */
extern "C" __attribute__ ((noinline)) void kalvoTestBlockMessageThread (int ms)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + ms;
    for (double now = juce::Time::getMillisecondCounterHiRes(); now < end; now = juce::Time::getMillisecondCounterHiRes())
        juce::Thread::sleep (juce::jmax (1, static_cast<int> (end - now)));
}

namespace
{
/** An output the test can read while the watchdog writes to it. */
struct Sink
{
    std::mutex lock;
    std::string text;

    juce::StringArray lines()
    {
        const std::lock_guard<std::mutex> l (lock);
        return juce::StringArray::fromLines (juce::String (text).trimEnd());
    }
};

class SinkStream final : public juce::OutputStream
{
public:
    explicit SinkStream (std::shared_ptr<Sink> s)
        : sink (std::move (s))
    {
    }
    void flush() override
    {
        const std::lock_guard<std::mutex> l (sink->lock);
        sink->text += pending;
        pending.clear();
    }
    bool write (const void* data, size_t n) override
    {
        pending.append (static_cast<const char*> (data), n);
        return true;
    }
    juce::int64 getPosition() override { return 0; }
    bool setPosition (juce::int64) override { return false; }

private:
    std::shared_ptr<Sink> sink;
    std::string pending;
};

std::shared_ptr<Sink> attachSink (StartupTrace& trace)
{
    auto sink = std::make_shared<Sink>();
    trace.attachOutput (std::make_unique<SinkStream> (sink));
    return sink;
}

/** A line's time and text: "    12.3 ms  text". */
struct Line
{
    double ms = -1.0;
    juce::String text;
};

Line parse (const juce::String& line)
{
    // The time is right-aligned in 8 characters (longer only when it needs more).
    static const std::regex form (R"(^( *)(\d+\.\d) ms  (.*)$)");
    std::smatch m;
    const auto s = line.toStdString();
    if (! std::regex_match (s, m, form))
        return {};
    const auto width = m[1].length() + m[2].length();
    if (width != 8 && ! (m[1].length() == 0 && width > 8))
        return {};
    return { std::stod (m[2].str()), juce::String (m[3].str()) };
}

std::vector<Line> parseAll (const juce::StringArray& lines)
{
    std::vector<Line> out;
    for (const auto& l : lines)
        out.push_back (parse (l));
    return out;
}

int indexOf (const std::vector<Line>& lines, const juce::String& start, int from = 0)
{
    for (int i = from; i < static_cast<int> (lines.size()); ++i)
        if (lines[static_cast<size_t> (i)].text.startsWith (start))
            return i;
    return -1;
}

int countStarting (const std::vector<Line>& lines, const juce::String& start)
{
    return static_cast<int> (std::count_if (lines.begin(), lines.end(), [&] (const Line& l)
                                            { return l.text.startsWith (start); }));
}
} // namespace

TEST (TraceLines, Formats)
{
    EXPECT_EQ (lines::timePrefix (12.0), "    12.0 ms  ");
    EXPECT_EQ (lines::timePrefix (0.04), "     0.0 ms  ");
    EXPECT_EQ (lines::timePrefix (1234.56), "  1234.6 ms  ");
    EXPECT_EQ (lines::timePrefix (123456789.0), "123456789.0 ms  ");

    EXPECT_EQ (lines::window (false, 1234.4f, 2, 2500.0f, -1.0, 47), "S audio_ms 1.234 late 2 gap_ms 2.50 msg_ms - blocks 47");
    EXPECT_EQ (lines::window (true, 0.0f, 0, 0.0f, 3.26, 0), "SLOW audio_ms 0.000 late 0 gap_ms 0.00 msg_ms 3.3 blocks 0");

    EXPECT_EQ (lines::stall (1, false, 0.0, 312.4), "STALL 1: audio flowing, message thread not answering for 312 ms. Snapshots:");
    EXPECT_EQ (lines::stall (3, true, 45.6, 20.0), "STALL 3: audio stopped 46 ms ago, message thread answering. Snapshots:");
    EXPECT_EQ (lines::stallOver (1, false), "STALL 1 over (message thread answering again)");
    EXPECT_EQ (lines::stallOver (2, true), "STALL 2 over (audio is back)");
    EXPECT_EQ (lines::traceEnd (3.14), "trace end (plug-in closed; trace thread took 3.1 ms to stop)");
}

TEST (StartupTrace, MarksOnlyWithAnOutput)
{
    StartupTrace trace;
    trace.mark ("dropped");
    EXPECT_FALSE (trace.hasOutput());
    EXPECT_FALSE (trace.isThreadRunning());

    juce::Thread::sleep (12);
    auto sink = attachSink (trace);
    trace.mark ("hello");
    const double upper = trace.elapsedMs();

    const auto text = sink->lines();
    ASSERT_EQ (text.size(), 1);
    EXPECT_EQ (text[0].indexOf (" ms  "), 8);
    const auto line = parse (text[0]);
    EXPECT_EQ (line.text, "hello");
    EXPECT_GE (line.ms, 12.0);
    EXPECT_LE (line.ms, upper + 0.05); // the line rounds the time to a tenth of a millisecond
}

TEST (TraceTimer, GathersTheCallbackStatistics)
{
    StartupTrace trace;
    double previousStart = 0.0;

    // Off: nothing is gathered.
    {
        const TraceTimer timer (&trace, 480, 48000.0, previousStart);
    }
    EXPECT_EQ (trace.blocks.load(), 0);
    EXPECT_EQ (previousStart, 0.0);

    trace.startCollecting();
    for (const auto& [n, rate] : { std::pair<int, double> { 0, 48000.0 }, { 480, 0.0 } })
    {
        const TraceTimer timer (&trace, n, rate, previousStart);
    }
    {
        const TraceTimer timer (nullptr, 480, 48000.0, previousStart);
    }
    EXPECT_EQ (trace.blocks.load(), 0);

    // A block of 10 ms that takes 6: late (more than half its budget).
    {
        const TraceTimer timer (&trace, 480, 48000.0, previousStart);
        juce::Thread::sleep (6);
    }
    EXPECT_EQ (trace.blocks.load(), 1);
    EXPECT_EQ (trace.lateBlocks.load(), 1);
    EXPECT_GE (trace.maxCallbackUs.load(), 6000.0f);
    EXPECT_EQ (trace.maxLateUs.load(), 0.0f) << "no previous start yet";
    EXPECT_FLOAT_EQ (trace.blockMs.load(), 10.0f);
    EXPECT_EQ (trace.audioThread.load(), z5mwlinux::currentThreadId());
    EXPECT_GT (trace.lastAudioMs.load(), 0.0);
    const double firstStart = previousStart;
    EXPECT_GT (firstStart, 0.0);

    // A block of 1 s: far from late.
    {
        const TraceTimer timer (&trace, 48000, 48000.0, previousStart);
    }
    EXPECT_EQ (trace.blocks.load(), 2);
    EXPECT_EQ (trace.lateBlocks.load(), 1);
    EXPECT_EQ (trace.maxLateUs.load(), 0.0f) << "it started before its budget ran out";

    // A block of 1 ms that starts at least 5 ms after the previous one: at least 4 ms late.
    juce::Thread::sleep (5);
    {
        const TraceTimer timer (&trace, 48, 48000.0, previousStart);
    }
    EXPECT_GE (trace.maxLateUs.load(), 4000.0f);
    EXPECT_GT (previousStart, firstStart);
}

TEST (StartupTraceWatchdog, ABlockedMessageThreadGivesOneStallLineWithSnapshots)
{
    auto trace = std::make_unique<StartupTrace>();
    auto sink = attachSink (*trace);
    trace->startWatchdog();

    pumpMessages (250); // the pings are answered and the message thread is known
    const double blockStart = trace->elapsedMs();
    kalvoTestBlockMessageThread (300);
    const double blockEnd = trace->elapsedMs();
    pumpMessages (250);
    trace.reset();

    const auto text = sink->lines();
    const auto all = parseAll (text);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_GE (all[i].ms, 0.0) << "malformed line: " << text[static_cast<int> (i)];

    EXPECT_GT (countStarting (all, "S audio_ms "), 3);
    ASSERT_TRUE (all.back().text.startsWith ("trace end (plug-in closed; trace thread took "));

    // Exactly one stall line while the thread was blocked.
    std::vector<int> stalls;
    for (int i = 0; i < static_cast<int> (all.size()); ++i)
        if (all[static_cast<size_t> (i)].text.startsWith ("STALL ") && all[static_cast<size_t> (i)].text.contains (": ")
            && all[static_cast<size_t> (i)].ms >= blockStart && all[static_cast<size_t> (i)].ms <= blockEnd)
            stalls.push_back (i);
    ASSERT_EQ (stalls.size(), 1u) << text.joinIntoString ("\n");
    const int at = stalls[0];
    const auto& stall = all[static_cast<size_t> (at)].text;
    std::smatch m;
    const auto stallText = stall.toStdString();
    ASSERT_TRUE (std::regex_match (stallText, m, std::regex (R"(STALL (\d+): audio flowing, message thread not answering for (\d+) ms\. Snapshots:)"))) << stall;
    EXPECT_GE (std::stoi (m[2].str()), 20) << "more than 20 ms, rounded";
    const auto number = m[1].str();

    // The message thread's snapshots follow, naming the function it is stuck in.
    ASSERT_LT (at + 1, static_cast<int> (all.size()));
    const auto header = all[static_cast<size_t> (at + 1)].text.toStdString();
    EXPECT_TRUE (std::regex_match (header, std::regex (R"(main \(message\) thread: [0-4] snapshot\(s\), [0-4] different)"))) << header;
    if (kalvo::test::snapshotsWork)
    {
        EXPECT_TRUE (std::regex_match (header, std::regex (R"(main \(message\) thread: [1-4] snapshot\(s\), [1-4] different)"))) << header;
        EXPECT_TRUE (text.joinIntoString ("\n").contains ("  kalvoTestBlockMessageThread +"));
    }

    const int over = indexOf (all, "STALL " + juce::String (number) + " over (", at);
    ASSERT_GT (over, at);
    EXPECT_EQ (all[static_cast<size_t> (over)].text, "STALL " + juce::String (number) + " over (message thread answering again)");
    EXPECT_GE (all[static_cast<size_t> (over)].ms, blockEnd);
}

TEST (StartupTraceWatchdog, NoMoreThanThirtyStallLines)
{
    WatchdogTimings fast;
    fast.pollMs = 2;
    fast.stallSpacingMs = 0.0;
    fast.snapshots = 1;
    fast.snapshotIntervalMs = 0;

    auto trace = std::make_unique<StartupTrace>();
    auto sink = attachSink (*trace);
    trace->startWatchdog (fast);
    pumpMessages (50);
    kalvoTestBlockMessageThread (700);
    pumpMessages (50);
    trace.reset();

    const auto all = parseAll (sink->lines());
    std::vector<juce::String> stalls;
    for (const auto& l : all)
        if (l.text.startsWith ("STALL ") && ! l.text.contains (" over ("))
            stalls.push_back (l.text);
    ASSERT_EQ (stalls.size(), 30u);
    EXPECT_TRUE (stalls.front().startsWith ("STALL 1: "));
    EXPECT_TRUE (stalls.back().startsWith ("STALL 30: "));
    EXPECT_GE (indexOf (all, "STALL 30 over (message thread answering again)"), 0);
}

TEST (StartupTraceWatchdog, AnAudioStallAndItsEnd)
{
    auto trace = std::make_unique<StartupTrace>();
    auto sink = attachSink (*trace);
    trace->startWatchdog();

    std::atomic<int> phase { 0 }; // 0 run, 1 pause, 2 run, 3 stop
    std::thread audio ([&]
                       {
                           double previous = 0.0;
                           while (phase.load() != 3)
                           {
                               if (phase.load() != 1)
                               {
                                   const TraceTimer timer (trace.get(), 48, 48000.0, previous);
                               }
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           } });

    pumpMessages (300);
    phase.store (1);
    const double pauseStart = trace->elapsedMs();
    pumpMessages (200);
    phase.store (2);
    pumpMessages (200);
    phase.store (3);
    audio.join();
    trace.reset();

    const auto text = sink->lines();
    const auto all = parseAll (text);
    int at = -1;
    for (int i = 0; i < static_cast<int> (all.size()) && at < 0; ++i)
        if (all[static_cast<size_t> (i)].ms >= pauseStart && all[static_cast<size_t> (i)].text.contains (": audio stopped "))
            at = i;
    ASSERT_GE (at, 0) << text.joinIntoString ("\n");
    EXPECT_TRUE (std::regex_match (all[static_cast<size_t> (at)].text.toStdString(),
                                   std::regex (R"(STALL \d+: audio stopped \d+ ms ago, message thread .*\. Snapshots:)")));
    EXPECT_TRUE (text.joinIntoString ("\n").contains ("audio thread (last to run the plug-in): "));
    bool back = false;
    for (size_t i = static_cast<size_t> (at); i < all.size(); ++i)
        back = back || (all[i].text.startsWith ("STALL ") && all[i].text.endsWith (" over (audio is back)"));
    EXPECT_TRUE (back);

    // Windows while the audio ran counted its blocks.
    bool counted = false;
    for (const auto& l : all)
        counted = counted || (l.text.startsWith ("S audio_ms ") && ! l.text.endsWith (" blocks 0"));
    EXPECT_TRUE (counted);
}

TEST (StartupTraceWatchdog, AudioGoneForTwoSecondsRaisesNoMoreStallsUntilItResumes)
{
    WatchdogTimings oneSnapshot; // the product's timings, one snapshot per thread and line
    oneSnapshot.snapshots = 1;

    auto trace = std::make_unique<StartupTrace>();
    auto sink = attachSink (*trace);
    trace->startWatchdog (oneSnapshot);

    std::atomic<bool> running { true }, stop { false };
    std::thread audio ([&]
                       {
                           double previous = 0.0;
                           while (! stop.load())
                           {
                               if (running.load())
                               {
                                   const TraceTimer timer (trace.get(), 48, 48000.0, previous);
                               }
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           } });

    pumpMessages (300);
    running.store (false);
    const double pauseStart = trace->elapsedMs();
    pumpMessages (2600);
    running.store (true);
    const double resumed = trace->elapsedMs();
    pumpMessages (300);
    running.store (false);
    const double secondPause = trace->elapsedMs();
    pumpMessages (400);
    stop.store (true);
    audio.join();
    trace.reset();

    const auto text = sink->lines();
    const auto all = parseAll (text);
    const std::regex audioStall (R"(STALL \d+: audio stopped (\d+) ms ago, message thread .*\. Snapshots:)");

    std::vector<std::pair<double, int>> inPause; // time, reported gap
    bool back = false, raisedAgain = false;
    for (const auto& l : all)
    {
        std::smatch m;
        const auto s = l.text.toStdString();
        const bool stall = std::regex_match (s, m, audioStall);
        if (stall && l.ms >= pauseStart && l.ms < resumed)
            inPause.emplace_back (l.ms, std::stoi (m[1].str()));
        back = back || (l.ms >= resumed && l.text.endsWith (" over (audio is back)"));
        raisedAgain = raisedAgain || (stall && l.ms >= secondPause);
    }

    const auto joined = text.joinIntoString ("\n");
    ASSERT_GE (inPause.size(), 2u) << joined;
    for (size_t i = 0; i < inPause.size(); ++i)
    {
        EXPECT_LT (inPause[i].second, 2000) << "a gap of 2 s means no audio, not a stall\n"
                                            << joined;
        if (i > 0)
        {
            EXPECT_GE (inPause[i].first - inPause[i - 1].first, 499.0) << "at most one stall line per 500 ms";
        }
    }
    EXPECT_TRUE (back) << joined;
    EXPECT_TRUE (raisedAgain) << "audio that resumed counts as flowing again\n"
                              << joined;
}

TEST (StartupTraceWatchdog, QuietPhaseKeepsOnlyHeartbeatsAndSlowWindows)
{
    WatchdogTimings quick;
    quick.windowMs = 20.0;
    quick.quietAfterMs = 150.0;
    quick.heartbeatMs = 200.0;

    auto trace = std::make_unique<StartupTrace>();
    auto sink = attachSink (*trace);
    trace->startWatchdog (quick);
    pumpMessages (700);
    trace.reset();

    const auto all = parseAll (sink->lines());
    const int quiet = indexOf (all, lines::quietAnnouncement);
    ASSERT_GE (quiet, 0);
    EXPECT_EQ (countStarting (all, lines::quietAnnouncement), 1);

    int before = 0, heartbeats = 0;
    for (int i = 0; i < static_cast<int> (all.size()); ++i)
        if (all[static_cast<size_t> (i)].text.startsWith ("S audio_ms "))
            (i < quiet ? before : heartbeats)++;
    EXPECT_GE (before, 4);
    EXPECT_GE (heartbeats, 1);
    EXPECT_LE (heartbeats, 4) << "about one per 200 ms in the last 550 ms";
}

TEST (ProcessorTrace, SwitchedOnByTheEnvironment)
{
    {
        KT07AudioProcessor p;
        EXPECT_FALSE (p.getTrace()->hasOutput());
        EXPECT_FALSE (p.getTrace()->isThreadRunning());
    }

    const auto file = juce::File::createTempFile (".log");
    ::setenv (StartupTrace::environmentVariable, file.getFullPathName().toRawUTF8(), 1);
    {
        // Two instances share the file: every line stays whole.
        auto first = std::make_unique<KT07AudioProcessor>();
        KT07AudioProcessor second;
        ::unsetenv (StartupTrace::environmentVariable);
        EXPECT_TRUE (second.getTrace()->isThreadRunning());

        second.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i)
        {
            buffer.clear();
            second.processBlock (buffer, midi);
        }
        EXPECT_GT (second.getTrace()->lastAudioMs.load(), 0.0) << "the callback feeds the trace";
        EXPECT_EQ (second.getTrace()->audioThread.load(), z5mwlinux::currentThreadId());
        pumpMessages (150);
        first.reset();
    }

    const auto all = parseAll (juce::StringArray::fromLines (file.loadFileAsString().trimEnd()));
    (void) file.deleteFile();
    for (const auto& l : all)
        ASSERT_GE (l.ms, 0.0);

    EXPECT_EQ (countStarting (all, "trace on (process "), 2);
    EXPECT_EQ (countStarting (all, "processor: constructed"), 2);
    EXPECT_EQ (countStarting (all, "trace end (plug-in closed; trace thread took "), 2);

    // The second instance closes last: its closing marks end the file in order.
    const int n = static_cast<int> (all.size());
    ASSERT_GE (n, 3);
    EXPECT_TRUE (all[static_cast<size_t> (n - 1)].text.startsWith ("trace end ("));
    const int closing = indexOf (all, "closing: processor destructor starts", indexOf (all, "trace end (") + 1);
    ASSERT_GE (closing, 0);
    const int fontWait = indexOf (all, "closing: font warm-up wait ", closing);
    ASSERT_GT (fontWait, closing);
    EXPECT_TRUE (all[static_cast<size_t> (fontWait)].text.endsWith (" ms (the rest of closing follows; 'trace end' is the last line)"));
}
