// The slowest audio callbacks over a long run, and what was going on when they
// came. A host's audio thread calls the processor at block 64 while its
// automation sweeps `finish` and `balance` and switches `bounceFor` every few
// seconds; meanwhile a message thread loads sessions, changes programs, takes
// over another instance's bounce and starts bounces, as a host does.
//
//   kalvo_spike_bench                       10 minutes at 48 and 44.1 kHz, live then offline
//   kalvo_spike_bench --seconds 60 --rate 48000 --path live
//
// Options: --seconds S (audio per run, default 600), --rate HZ (repeatable;
// default 48000 and 44100), --path live|offline|both, --unpaced (live blocks
// back to back instead of at the pace of the audio), --events S (seconds
// between message-thread events, default 5), --switch S (seconds between
// destination switches, default 3), --bounce S (audio per bounce, default 2),
// --listen (live runs play the after-streaming listening mode, whose round
// trip runs on the audio thread), --control (live runs time a fixed piece of
// arithmetic in place of the processor, paced and prioritised alike, with no
// events: what the machine itself does to a callback that never changes),
// --top N (slowest blocks listed, default 12), --csv FILE (every block
// appended: path, rate, position, offline, bounce, wall ns, cpu ns, faults,
// finish, balance, destination switched, in flight).
//
// Live: one block every 64/fs seconds on a thread at realtime priority when
// the system grants it (the figures say whether it did), as a host's audio
// thread runs. Each bounce stops the live callbacks, renders a couple of
// seconds offline, flat out, and goes back to live playback: alternately as
// a VST3 host does it (reset, release, the non-realtime flag, prepare, and
// the same back) and as an LV2 host's freewheeling does it (the flag flipped
// on the audio thread, nothing prepared).
// Offline: one long offline render from its first block, flat out, with the
// same automation, session loads, program changes and hand-overs.
//
// Each callback is timed with the steady clock, from the host's parameter
// changes for the block to the end of processBlock. The thread's own CPU time
// and the page faults of the block are kept beside it: a block whose wall time
// is far above its CPU time waited for the core (preemption by another
// process), not for our work. On a virtual machine the time the host takes
// the core away can count as the thread's CPU time too; the control shows how
// often that happens. Percentiles are nearest-rank.

#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/Signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

int64_t nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
}

int64_t threadCpuNs() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t> (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long threadFaults() noexcept
{
    rusage u {};
    getrusage (RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct Options
{
    double seconds = 600.0;
    std::vector<double> rates;
    bool live = true, offline = true, paced = true;
    bool listen = false; // live runs play the after-streaming listening mode
    bool control = false; // the same pacing and timing around a fixed piece of arithmetic instead of the processor
    double eventEvery = 5.0, switchEvery = 3.0, bounceSeconds = 2.0;
    int top = 12;
    std::string csv; // every block, appended, for a closer look
};

// What the message thread does at its marks.
enum class Event : uint8_t
{
    none,
    sessionLoad,
    programChange,
    handOver,
    bounceVst3,
    bounceLv2
};

const char* eventName (Event e)
{
    switch (e)
    {
        case Event::sessionLoad:
            return "session load";
        case Event::programChange:
            return "program change";
        case Event::handOver:
            return "bounce hand-over";
        case Event::bounceVst3:
            return "bounce (re-prepared)";
        case Event::bounceLv2:
            return "bounce (freewheel)";
        case Event::none:
            break;
    }
    return "none";
}

/** One timed callback. */
struct Block
{
    int64_t startNs = 0; // steady clock
    int64_t position = 0; // first sample of the block in its stream's audio time
    int32_t wallNs = 0, cpuNs = 0;
    uint16_t faults = 0;
    bool offline = false;
    bool destinationSwitch = false; // the host switched bounceFor for this block
    int16_t bounceIndex = -1; // which bounce the block belongs to, -1 for none
    float finish = 0.0f, balance = 0.0f;
};

/** One message-thread event: when it ran (steady clock). A bounce's span is
    from the stop of the live callbacks to their return. */
struct EventRecord
{
    Event kind = Event::none;
    int64_t startNs = 0, endNs = 0;
    int64_t position = 0; // the live position at which it was due
};

/** The host's automation: slow sweeps of both knobs, set before every block
    as the plug-in wrappers do (a changed value through setValueNotifyingHost). */
struct Automation
{
    juce::RangedAudioParameter* finish = nullptr;
    juce::RangedAudioParameter* balance = nullptr;
    juce::RangedAudioParameter* bounceFor = nullptr;
    double fs = 48000.0, switchEvery = 3.0;
    int64_t lastSwitchIndex = 0;

    static void set (juce::RangedAudioParameter& p, float normalised)
    {
        if (p.getValue() != normalised)
            p.setValueNotifyingHost (normalised);
    }

    /** Returns whether the destination switched for the block at `position`. */
    bool apply (int64_t position, float& finishValue, float& balanceValue)
    {
        const double t = static_cast<double> (position) / fs;
        constexpr double twoPi = 6.283185307179586;
        finishValue = static_cast<float> (5.0 + 5.0 * std::sin (twoPi * t / 37.0));
        balanceValue = static_cast<float> (5.0 * std::sin (twoPi * t / 53.0 + 1.0));
        set (*finish, finish->convertTo0to1 (finishValue));
        set (*balance, balance->convertTo0to1 (balanceValue));

        const auto switchIndex = static_cast<int64_t> (t / switchEvery);
        const bool switched = switchIndex != lastSwitchIndex;
        lastSwitchIndex = switchIndex;
        if (switched)
            set (*bounceFor, (switchIndex % 2) != 0 ? 1.0f : 0.0f);
        return switched;
    }
};

/** A saved session of another instance: other knob settings, a learned level and a bounce report. */
juce::MemoryBlock donorSession (KT07AudioProcessor& donor, float trimDb, float songLufs)
{
    juce::MemoryBlock block;
    donor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr)
        return block;
    xml->setAttribute ("calTrimDb", trimDb);
    xml->setAttribute ("calSongLufs", songLufs);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** Whether the calling thread now runs at realtime priority. */
bool tryRealtimePriority()
{
    sched_param sp {};
    sp.sched_priority = 70;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &sp) == 0;
}

/** The signal, looped: a minute of the seeded music-like mix. */
struct Source
{
    std::vector<float> left, right;
    int64_t pos = 0;

    explicit Source (double fs) { kalvo::test::musicLike (left, right, fs, 60.0, 0.9f); }

    void fill (juce::AudioBuffer<float>& b)
    {
        const auto n = static_cast<int64_t> (left.size());
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            b.setSample (0, i, left[static_cast<size_t> (pos)]);
            b.setSample (1, i, right[static_cast<size_t> (pos)]);
            pos = (pos + 1) % n;
        }
    }
};

/** One run: the processor, its host's two threads and what they recorded. */
class Run
{
public:
    Run (const Options& o, double rate, bool offlinePath)
        : options (o)
        , fs (rate)
        , offlineRun (offlinePath)
        , source (rate)
        , buffer (2, blockSize)
    {
        blockNs = 1.0e9 * blockSize / fs;

        // The other instance: renders a short bounce, so that its session and
        // its hand-over carry a report, and has other knob settings.
        donor.setRateAndBufferSizeDetails (fs, blockSize);
        donor.prepareToPlay (fs, blockSize);
        donor.setNonRealtime (true);
        {
            Source s (fs);
            juce::AudioBuffer<float> b (2, blockSize);
            juce::MidiBuffer m;
            for (int i = 0; i < static_cast<int> (fs / blockSize); ++i)
            {
                s.fill (b);
                donor.processBlock (b, m);
            }
        }
        donor.setNonRealtime (false);
        donor.learnState.store (2);
        donor.calTrimDb.store (-2.5f);
        donor.calSongLufs.store (-15.5f);
        auto& dp = donor.getState();
        dp.getParameter ("finish")->setValueNotifyingHost (0.8f);
        sessions[0] = donorSession (donor, -2.5f, -15.5f);
        dp.getParameter ("balance")->setValueNotifyingHost (0.2f);
        dp.getParameter ("bounceFor")->setValueNotifyingHost (1.0f);
        sessions[1] = donorSession (donor, -4.0f, -14.0f);

        automation.finish = p.getState().getParameter ("finish");
        automation.balance = p.getState().getParameter ("balance");
        automation.bounceFor = p.getState().getParameter ("bounceFor");
        automation.fs = fs;
        automation.switchEvery = o.switchEvery;

        totalBlocks = static_cast<int64_t> (o.seconds * fs) / blockSize;
        const auto bounceBlocks = static_cast<int64_t> (o.bounceSeconds * fs) / blockSize;
        const auto events = static_cast<int64_t> (o.seconds / o.eventEvery) + 2;
        blocks.reserve (static_cast<size_t> (totalBlocks + (offlinePath ? 0 : events * bounceBlocks) + 16));
        eventLog.resize (static_cast<size_t> (events + 4));
    }

    void go()
    {
        p.setRateAndBufferSizeDetails (fs, blockSize);
        if (offlineRun)
            p.setNonRealtime (true);
        p.prepareToPlay (fs, blockSize);
        p.hearMode.store (options.listen ? 3 : 0);

        std::thread audio ([this]
                           { audioThread(); });
        messageThread();
        audio.join();
    }

    void report() const;

private:
    static constexpr int blockSize = 64;
    const Options& options;
    const double fs;
    const bool offlineRun;
    double blockNs = 0.0;

    KT07AudioProcessor p, donor;
    Source source;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    Automation automation;
    juce::MemoryBlock sessions[2];
    int64_t totalBlocks = 0;

    std::vector<Block> blocks;
    int64_t unrecorded = 0; // blocks past the room reserved for the run
    std::vector<EventRecord> eventLog;
    int eventCount = 0; // written by the message thread; read after the run

    std::atomic<int64_t> livePosition { 0 }; // samples of the main stream done
    std::atomic<bool> audioDone { false };
    bool realtimePriority = false;

    // The bounce hand-shake: the message thread asks, the audio thread stops,
    // the message thread prepares, the audio thread renders, and back.
    enum class Bounce : int
    {
        idle,
        wanted,
        stopped,
        ready,
        rendered,
        resumed
    };
    std::atomic<int> bounceStep { static_cast<int> (Bounce::idle) };
    Event bounceKind = Event::none;
    int16_t bounceCount = 0;

    void setStep (Bounce s) { bounceStep.store (static_cast<int> (s)); }
    bool isStep (Bounce s) const { return bounceStep.load() == static_cast<int> (s); }
    void waitFor (Bounce s) const
    {
        while (! isStep (s))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    /** One host callback, timed: the automation for the block, then processBlock. */
    void callback (int64_t position, bool offline, int16_t bounceIndex)
    {
        source.fill (buffer);
        Block b;
        b.position = position;
        b.offline = offline;
        b.bounceIndex = bounceIndex;

        const long faults0 = threadFaults();
        const int64_t cpu0 = threadCpuNs();
        b.startNs = nowNs();
        if (options.control)
        {
            controlWork();
        }
        else
        {
            b.destinationSwitch = automation.apply (position, b.finish, b.balance);
            p.processBlock (buffer, midi);
        }
        const int64_t end = nowNs();
        b.cpuNs = static_cast<int32_t> (threadCpuNs() - cpu0);
        b.faults = static_cast<uint16_t> (std::min (65535L, threadFaults() - faults0));
        b.wallNs = static_cast<int32_t> (end - b.startNs);
        if (blocks.size() < blocks.capacity())
            blocks.push_back (b);
        else
            ++unrecorded; // never grown on the audio thread; said in the report
    }

    /** The control's block: about as much arithmetic as a typical callback,
        on registers only, the same every time. */
    void controlWork() noexcept
    {
        float x = buffer.getSample (0, 0), y = 0.0f;
        for (int i = 0; i < 12000; ++i)
            y = y * 0.999f + x * 1.0001f; // a dependent chain: 12000 multiply-adds
        buffer.setSample (1, 0, y);
    }

    void renderBounce()
    {
        const auto n = static_cast<int64_t> (options.bounceSeconds * fs) / blockSize;
        const int16_t index = bounceCount++;
        for (int64_t k = 0; k < n; ++k)
        {
            if (bounceKind == Event::bounceLv2 && k == 0)
                p.setNonRealtime (true); // the wrapper reads the freewheel port at the top of its run
            callback (k * blockSize, true, index);
        }
        if (bounceKind == Event::bounceLv2)
            p.setNonRealtime (false);
    }

    void audioThread()
    {
        realtimePriority = ! offlineRun && tryRealtimePriority();
        const bool paced = ! offlineRun && options.paced;
        auto deadline = Clock::now();
        const auto period = std::chrono::nanoseconds (static_cast<int64_t> (blockNs));

        for (int64_t k = 0; k < totalBlocks; ++k)
        {
            if (isStep (Bounce::wanted))
            {
                // The host stops its callbacks for the render and starts them again after it.
                if (bounceKind == Event::bounceVst3)
                {
                    setStep (Bounce::stopped);
                    waitFor (Bounce::ready);
                }
                renderBounce();
                if (bounceKind == Event::bounceVst3)
                {
                    setStep (Bounce::rendered);
                    waitFor (Bounce::resumed);
                }
                setStep (Bounce::idle);
                deadline = Clock::now();
            }

            if (paced)
            {
                deadline += period;
                std::this_thread::sleep_until (deadline);
            }
            callback (k * blockSize, offlineRun, -1);
            livePosition.store ((k + 1) * blockSize);
        }
        audioDone.store (true);
    }

    Event eventAt (int index) const
    {
        if (offlineRun)
        {
            constexpr Event cycle[] = { Event::sessionLoad, Event::programChange, Event::handOver };
            return cycle[index % 3];
        }
        constexpr Event cycle[] = { Event::sessionLoad, Event::programChange, Event::bounceVst3, Event::handOver, Event::sessionLoad, Event::programChange, Event::bounceLv2, Event::handOver };
        return cycle[index % 8];
    }

    void runEvent (Event kind, int index)
    {
        switch (kind)
        {
            case Event::sessionLoad:
            {
                const auto& s = sessions[index % 2];
                p.setStateInformation (s.getData(), static_cast<int> (s.getSize()));
                break;
            }
            case Event::programChange:
                p.setCurrentProgram (1 + index % (p.getNumPrograms() - 1));
                break;
            case Event::handOver:
                p.takeBounceFrom (donor);
                break;
            case Event::bounceVst3:
                bounceKind = kind;
                setStep (Bounce::wanted);
                waitFor (Bounce::stopped);
                p.reset();
                p.releaseResources();
                p.setNonRealtime (true);
                p.setRateAndBufferSizeDetails (fs, blockSize);
                p.prepareToPlay (fs, blockSize);
                setStep (Bounce::ready);
                waitFor (Bounce::rendered);
                p.reset();
                p.releaseResources();
                p.setNonRealtime (false);
                p.prepareToPlay (fs, blockSize);
                setStep (Bounce::resumed);
                waitFor (Bounce::idle);
                break;
            case Event::bounceLv2:
                bounceKind = kind;
                setStep (Bounce::wanted);
                while (! isStep (Bounce::idle))
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                break;
            case Event::none:
                break;
        }
    }

    void messageThread()
    {
        const auto eventSamples = static_cast<int64_t> (options.eventEvery * fs);
        int64_t nextMark = eventSamples;
        while (! audioDone.load())
        {
            kalvo::test::drainMessages(); // the timers: the processor's trim, the parameter tree's updates
            const int64_t position = livePosition.load();
            if (position >= nextMark && eventCount < static_cast<int> (eventLog.size()) && ! options.control)
            {
                auto& e = eventLog[static_cast<size_t> (eventCount)];
                e.kind = eventAt (eventCount);
                e.position = position;
                e.startNs = nowNs();
                runEvent (e.kind, eventCount);
                e.endNs = nowNs();
                ++eventCount;
                nextMark += eventSamples;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        kalvo::test::drainMessages();
    }

    struct Attribution
    {
        std::string category;
        double msAfter = 0.0; // since the event started
    };
    /** What was in flight during a block. firstAfter holds, for each event, the
        position of the first block of the main stream that started after it ended. */
    Attribution attribute (const Block& b, const std::vector<int64_t>& firstAfter) const;
};

Run::Attribution Run::attribute (const Block& b, const std::vector<int64_t>& firstAfter) const
{
    // The work an event leaves for the callback (a loaded level, the glide of
    // the knobs' designs) lands within a few blocks; the window is generous. It
    // is counted in audio, so that a render running faster than realtime is
    // judged like live playback.
    constexpr double windowMs = 250.0;
    const auto msOfAudio = [this] (int64_t samples)
    { return 1000.0 * static_cast<double> (samples) / fs; };

    if (b.bounceIndex >= 0)
        return { msOfAudio (b.position) < windowMs ? "bounce: first 250 ms" : "bounce: the rest", msOfAudio (b.position) };
    if (offlineRun && msOfAudio (b.position) < windowMs)
        return { "render: first 250 ms", msOfAudio (b.position) };

    int latest = -1;
    for (int i = 0; i < eventCount; ++i)
        if (eventLog[static_cast<size_t> (i)].startNs <= b.startNs + b.wallNs)
            latest = i;
    if (latest >= 0)
    {
        const auto& e = eventLog[static_cast<size_t> (latest)];
        const bool bounce = e.kind == Event::bounceVst3 || e.kind == Event::bounceLv2;
        if (b.startNs < e.endNs)
            return { std::string ("during ") + eventName (e.kind), 0.0 };
        const double msAfter = msOfAudio (b.position - firstAfter[static_cast<size_t> (latest)]);
        if (msAfter < windowMs)
            return { std::string (bounce ? "back live after " : "after ") + eventName (e.kind), msAfter };
    }
    if (b.destinationSwitch)
        return { "destination switch", 0.0 };
    return { "automation only", 0.0 };
}

struct Stats
{
    size_t count = 0;
    double maxUs = 0.0, p99Us = 0.0, p999Us = 0.0, maxCpuUs = 0.0, p999CpuUs = 0.0;
};

double percentile (std::vector<double>& v, double q)
{
    if (v.empty())
        return 0.0;
    const auto rank = static_cast<size_t> (std::ceil (q * static_cast<double> (v.size())));
    const size_t index = std::min (v.size() - 1, rank > 0 ? rank - 1 : 0);
    std::nth_element (v.begin(), v.begin() + static_cast<std::ptrdiff_t> (index), v.end());
    return v[index];
}

template <typename Pick>
Stats statsOf (const std::vector<Block>& blocks, Pick&& pick)
{
    std::vector<double> wall, cpu;
    Stats s;
    for (const auto& b : blocks)
        if (pick (b))
        {
            wall.push_back (b.wallNs / 1000.0);
            cpu.push_back (b.cpuNs / 1000.0);
        }
    s.count = wall.size();
    if (wall.empty())
        return s;
    s.maxUs = *std::max_element (wall.begin(), wall.end());
    s.maxCpuUs = *std::max_element (cpu.begin(), cpu.end());
    s.p99Us = percentile (wall, 0.99);
    s.p999Us = percentile (wall, 0.999);
    s.p999CpuUs = percentile (cpu, 0.999);
    return s;
}

void Run::report() const
{
    const double blockUs = blockNs / 1000.0;
    const auto pct = [blockUs] (double us)
    { return 100.0 * us / blockUs; };

    std::printf ("\n== %s, %.1f kHz, block %d (%.1f us of audio), %.0f s of audio%s ==\n",
                 offlineRun ? "offline render" : "live",
                 fs / 1000.0,
                 blockSize,
                 blockUs,
                 static_cast<double> (totalBlocks * blockSize) / fs,
                 offlineRun ? "" : (options.paced ? (realtimePriority ? ", paced, audio thread SCHED_FIFO" : ", paced, audio thread at normal priority (realtime refused)") : ", unpaced"));
    if (options.control)
        std::printf ("CONTROL: a fixed piece of arithmetic in place of the processor\n");
    if (! offlineRun && options.listen)
        std::printf ("listening mode: after streaming\n");
    std::printf ("%d message-thread events, %d bounces\n", eventCount, static_cast<int> (bounceCount));

    std::printf ("%-34s %9s %10s %8s %10s %8s %10s %8s %10s %10s\n", "blocks", "count", "max us", "max %", "p99.9 us", "p99.9 %", "p99 us", "p99 %", "max cpu us", "p99.9 cpu");
    const auto row = [&] (const std::string& name, const Stats& s)
    {
        std::printf ("%-34s %9zu %10.1f %8.2f %10.1f %8.2f %10.1f %8.2f %10.1f %10.1f\n",
                     name.c_str(),
                     s.count,
                     s.maxUs,
                     pct (s.maxUs),
                     s.p999Us,
                     pct (s.p999Us),
                     s.p99Us,
                     pct (s.p99Us),
                     s.maxCpuUs,
                     s.p999CpuUs);
    };

    const auto mainStats = statsOf (blocks, [] (const Block& b)
                                    { return b.bounceIndex < 0; });
    const auto bounceStats = statsOf (blocks, [] (const Block& b)
                                      { return b.bounceIndex >= 0; });
    row (offlineRun ? "all (offline render)" : "all live callbacks", mainStats);
    if (bounceStats.count > 0)
        row ("all bounce blocks (offline)", bounceStats);

    // By what was in flight.
    std::vector<int64_t> firstAfter (static_cast<size_t> (eventCount), 0);
    for (int i = 0; i < eventCount; ++i)
    {
        const auto end = eventLog[static_cast<size_t> (i)].endNs;
        const auto it = std::find_if (blocks.begin(), blocks.end(), [end] (const Block& b)
                                      { return b.bounceIndex < 0 && b.startNs >= end; });
        firstAfter[static_cast<size_t> (i)] = it != blocks.end() ? it->position : 0;
    }
    std::vector<Attribution> attributions;
    attributions.reserve (blocks.size());
    std::map<std::string, int> categories;
    for (const auto& b : blocks)
    {
        attributions.push_back (attribute (b, firstAfter));
        categories.emplace (attributions.back().category, 0);
    }
    for (const auto& [name, unused] : categories)
    {
        std::vector<Block> picked;
        for (size_t i = 0; i < blocks.size(); ++i)
            if (attributions[i].category == name)
                picked.push_back (blocks[i]);
        row ("  " + name, statsOf (picked, [] (const Block&)
                                   { return true; }));
    }

    if (! options.csv.empty())
    {
        if (auto* f = std::fopen (options.csv.c_str(), "a"))
        {
            for (size_t i = 0; i < blocks.size(); ++i)
            {
                const auto& b = blocks[i];
                std::fprintf (f, "%s,%.0f,%lld,%d,%d,%d,%d,%u,%.2f,%.2f,%d,%s\n", offlineRun ? "offline" : "live", fs, static_cast<long long> (b.position), b.offline ? 1 : 0, static_cast<int> (b.bounceIndex), b.wallNs, b.cpuNs, static_cast<unsigned> (b.faults), static_cast<double> (b.finish), static_cast<double> (b.balance), b.destinationSwitch ? 1 : 0, attributions[i].category.c_str());
            }
            std::fclose (f);
        }
    }

    // The slowest blocks.
    std::vector<size_t> order (blocks.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto topN = std::min (order.size(), static_cast<size_t> (options.top));
    std::partial_sort (order.begin(), order.begin() + static_cast<std::ptrdiff_t> (topN), order.end(), [this] (size_t a, size_t b)
                       { return blocks[a].wallNs > blocks[b].wallNs; });
    std::printf ("slowest blocks:\n%10s %8s %10s %7s %7s %6s %6s  %s\n", "wall us", "%", "cpu us", "faults", "t s", "finish", "bal", "in flight");
    for (size_t k = 0; k < topN; ++k)
    {
        const auto& b = blocks[order[k]];
        const auto& a = attributions[order[k]];
        char when[64] = "";
        if (a.msAfter > 0.0)
            std::snprintf (when, sizeof when, " (+%.1f ms of audio)", a.msAfter);
        std::printf ("%10.1f %8.2f %10.1f %7u %7.2f %6.1f %6.1f  %s%s%s\n",
                     b.wallNs / 1000.0,
                     pct (b.wallNs / 1000.0),
                     b.cpuNs / 1000.0,
                     static_cast<unsigned> (b.faults),
                     static_cast<double> (b.position) / fs,
                     static_cast<double> (b.finish),
                     static_cast<double> (b.balance),
                     a.category.c_str(),
                     when,
                     b.destinationSwitch ? ", destination switched" : "");
    }

    const auto verdict = [&] (const char* what, const Stats& s)
    {
        const bool pass = pct (s.maxUs) < 25.0 && pct (s.p999Us) < 10.0;
        std::printf ("%s: %s (max %.2f %% < 25 %%, p99.9 %.2f %% < 10 %%)\n", what, pass ? "PASS" : "FAIL", pct (s.maxUs), pct (s.p999Us));
    };
    if (unrecorded > 0)
        std::printf ("%lld blocks past the room reserved were not recorded: the figures leave them out\n", static_cast<long long> (unrecorded));
    verdict (offlineRun ? "offline render" : "live callbacks", mainStats);
    if (bounceStats.count > 0)
        verdict ("bounce blocks", bounceStats);
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto value = [&]
        { return i + 1 < argc ? std::atof (argv[++i]) : 0.0; };
        if (a == "--seconds")
            o.seconds = value();
        else if (a == "--rate")
            o.rates.push_back (value());
        else if (a == "--path" && i + 1 < argc)
        {
            const std::string path = argv[++i];
            o.live = path != "offline";
            o.offline = path != "live";
        }
        else if (a == "--control")
            o.control = true;
        else if (a == "--listen")
            o.listen = true;
        else if (a == "--unpaced")
            o.paced = false;
        else if (a == "--events")
            o.eventEvery = value();
        else if (a == "--switch")
            o.switchEvery = value();
        else if (a == "--bounce")
            o.bounceSeconds = value();
        else if (a == "--csv" && i + 1 < argc)
            o.csv = argv[++i];
        else if (a == "--top")
            o.top = static_cast<int> (value());
        else
        {
            std::fprintf (stderr, "unknown option %s (see the top of bench/SpikeBench.cpp)\n", a.c_str());
            std::exit (2);
        }
    }
    if (o.rates.empty())
        o.rates = { 48000.0, 44100.0 };
    o.seconds = std::max (o.seconds, 1.0);
    o.eventEvery = std::max (o.eventEvery, 0.5);
    o.switchEvery = std::max (o.switchEvery, 0.1);
    o.bounceSeconds = std::max (o.bounceSeconds, 0.1);
    return o;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;

    for (const double fs : options.rates)
        for (const bool offline : { false, true })
        {
            if ((offline && ! options.offline) || (! offline && ! options.live))
                continue;
            Run run (options, fs, offline);
            run.go();
            run.report();
            std::fflush (stdout);
        }
    return 0;
}
