#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using kalvo::test::getParam;

// A tool plays a song once to learn its level, then renders it. The learn-only
// block must leave the processor exactly where the whole callback leaves it, so
// that the render that follows is the same to the last bit. Each row plays the
// song both ways, in the tool's order (the 8 Hz timer served every 0.125 s of
// audio, a song shorter than the learning's lock finished by request, the
// automatic trim applied), then renders it as the tool does.
namespace
{
constexpr int blockSize = 512;

struct LearnCase
{
    const char* name;
    double fs;
    int channels;
    double seconds;
    float peak; // of the loud part
    double quietUntil; // the song plays 8 dB softer until here (seconds)
    double resetAt; // a learning reset asked for here (seconds), < 0 for none
    int learnStateAfter; // after the play-through
    float trimAfter; // inTrim after the play-through
};

void PrintTo (const LearnCase& c, std::ostream* os) { *os << c.name; }

juce::AudioBuffer<float> song (const LearnCase& c)
{
    std::vector<float> l, r;
    kalvo::test::musicLike (l, r, c.fs, c.seconds, c.peak);
    const auto quietEnd = static_cast<size_t> (c.quietUntil * c.fs);
    for (size_t i = 0; i < std::min (quietEnd, l.size()); ++i)
    {
        l[i] *= 0.398f;
        r[i] *= 0.398f;
    }
    juce::AudioBuffer<float> b (c.channels, static_cast<int> (l.size()));
    b.copyFrom (0, 0, l.data(), b.getNumSamples());
    if (c.channels == 2)
        b.copyFrom (1, 0, r.data(), b.getNumSamples());
    return b;
}

/** Everything a play-through leaves that the render or the saved state reads. */
struct Learned
{
    int learnState, engineLearnState, learnBlocks, historySize, louderBlocks;
    float calTrimDb, calSongLufs, songLufs, trimDb, learnedGain, gainTarget, shortTermLufs, smoothedGain;
    bool gliding, learnedInBounce;
    float inTrim, suggestedTrimDb, lastSuggestedTrimDb;

    explicit Learned (KT07AudioProcessor& p)
    {
        const auto& l = p.getEngine().getLearning();
        learnState = p.learnState.load();
        engineLearnState = l.getLearnState();
        learnBlocks = l.getLearnBlocks();
        historySize = l.getHistorySize();
        louderBlocks = l.getLouderBlocks();
        calTrimDb = p.calTrimDb.load();
        calSongLufs = p.calSongLufs.load();
        songLufs = l.getSongLufs();
        trimDb = l.getTrimDb();
        learnedGain = l.getLearnedGain();
        gainTarget = l.getGainTarget();
        shortTermLufs = l.getShortTermLufs();
        smoothedGain = l.getSmoothedGain();
        gliding = l.isGliding();
        learnedInBounce = p.learnedInBounce.load();
        inTrim = getParam (p, "inTrim");
        suggestedTrimDb = p.suggestedTrimDb.load();
        lastSuggestedTrimDb = p.lastSuggestedTrimDb.load();
    }
};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

void expectSame (const Learned& a, const Learned& b)
{
    EXPECT_EQ (a.learnState, b.learnState);
    EXPECT_EQ (a.engineLearnState, b.engineLearnState);
    EXPECT_EQ (a.learnBlocks, b.learnBlocks);
    EXPECT_EQ (a.historySize, b.historySize);
    EXPECT_EQ (a.louderBlocks, b.louderBlocks);
    EXPECT_EQ (a.gliding, b.gliding);
    EXPECT_EQ (a.learnedInBounce, b.learnedInBounce);
    const std::pair<const char*, std::pair<float, float>> floats[] = {
        { "calTrimDb", { a.calTrimDb, b.calTrimDb } },
        { "calSongLufs", { a.calSongLufs, b.calSongLufs } },
        { "songLufs", { a.songLufs, b.songLufs } },
        { "trimDb", { a.trimDb, b.trimDb } },
        { "learnedGain", { a.learnedGain, b.learnedGain } },
        { "gainTarget", { a.gainTarget, b.gainTarget } },
        { "shortTermLufs", { a.shortTermLufs, b.shortTermLufs } },
        { "smoothedGain", { a.smoothedGain, b.smoothedGain } },
        { "inTrim", { a.inTrim, b.inTrim } },
        { "suggestedTrimDb", { a.suggestedTrimDb, b.suggestedTrimDb } },
        { "lastSuggestedTrimDb", { a.lastSuggestedTrimDb, b.lastSuggestedTrimDb } },
    };
    for (const auto& [name, v] : floats)
        EXPECT_TRUE (sameBits (v.first, v.second)) << name << ": " << v.first << " vs " << v.second;
}

struct Played
{
    std::unique_ptr<KT07AudioProcessor> p = std::make_unique<KT07AudioProcessor>();
    juce::MidiBuffer midi;

    explicit Played (const LearnCase& c)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p->setBusesLayout (layout);
        p->setRateAndBufferSizeDetails (c.fs, blockSize);
        p->prepareToPlay (c.fs, blockSize);
    }

    /** The tool's play-through, through the learn-only block or the whole callback
        (in the listening mode that keeps the true peak and the check out of it). */
    void learn (const LearnCase& c, const juce::AudioBuffer<float>& in, bool learnOnly)
    {
        const auto play = [&] (juce::AudioBuffer<float>& b)
        {
            if (learnOnly)
                p->learnBlock (b);
            else
                p->processBlock (b, midi);
        };

        p->setNonRealtime (false);
        p->hearMode.store (learnOnly ? 0 : 1);
        const int n = in.getNumSamples();
        const auto resetAt = c.resetAt < 0.0 ? -1 : static_cast<int> (c.resetAt * c.fs);
        juce::AudioBuffer<float> block (c.channels, blockSize);
        double nextTick = 0.125;
        for (int at = 0; at < n; at += blockSize)
        {
            const int len = std::min (blockSize, n - at);
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom (ch, 0, in, ch, at, len);
            if (resetAt >= at && resetAt < at + len)
                p->resetLearningRequest.store (true);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), c.channels, len);
            play (view);
            for (const double heard = (at + len) / c.fs; heard >= nextTick; nextTick += 0.125)
                p->applySuggestedTrim();
        }
        p->hearMode.store (0);
        if (p->learnState.load() == 1)
        {
            p->finishLearningRequest.store (true);
            block.clear();
            play (block);
        }
        p->applySuggestedTrim();
    }

    /** The tool's render: prepared again, offline, the latency flushed out. */
    juce::AudioBuffer<float> render (const LearnCase& c, const juce::AudioBuffer<float>& in)
    {
        p->prepareToPlay (c.fs, blockSize);
        p->setNonRealtime (true);
        const int latency = p->getLatencySamples();
        juce::AudioBuffer<float> out (c.channels, in.getNumSamples() + latency);
        out.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            out.copyFrom (ch, 0, in, ch, 0, in.getNumSamples());
        for (int at = 0; at < out.getNumSamples(); at += blockSize)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), c.channels, at, std::min (blockSize, out.getNumSamples() - at));
            p->processBlock (view, midi);
        }
        return out;
    }
};

class LearnOnlyPass : public testing::TestWithParam<LearnCase>
{
};
} // namespace

TEST_P (LearnOnlyPass, EndsWhereTheWholeCallbackEndsAndTheRenderIsTheSame)
{
    const auto& c = GetParam();
    const auto in = song (c);

    Played whole (c), learnOnly (c);
    whole.learn (c, in, false);
    learnOnly.learn (c, in, true);

    const Learned a (*whole.p), b (*learnOnly.p);
    expectSame (a, b);
    EXPECT_EQ (b.learnState, c.learnStateAfter);
    EXPECT_NEAR (b.inTrim, c.trimAfter, 1e-4f) << "the automatic trim";

    // The render that follows: every sample, the report and the learned level.
    const auto outA = whole.render (c, in);
    const auto outB = learnOnly.render (c, in);
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_EQ (std::memcmp (outA.getReadPointer (ch), outB.getReadPointer (ch), sizeof (float) * static_cast<size_t> (outA.getNumSamples())), 0) << "channel " << ch;
    for (const auto& f : kt07::BounceReport::floatFields)
    {
        const float x = (whole.p->report.*f.member).load(), y = (learnOnly.p->report.*f.member).load();
        EXPECT_TRUE (sameBits (x, y)) << f.name << ": " << x << " vs " << y;
    }
    expectSame (Learned (*whole.p), Learned (*learnOnly.p));
}

namespace
{
// Peaks: 1.41 (+3 dBFS; the loud part peaks at +2.5, the trim moves to −4.5), 2.0 is +6 dBFS (−8), 0.5 is −6 dBFS (no move).
const LearnCase learnCases[] = {
    // Locks while playing (600 loud blocks), after the song got 8 dB louder; the
    // trim moves two seconds before the end, so the rest plays at the new trim.
    { "locksWhilePlaying44k", 44100.0, 2, 63.0, 1.41f, 20.0, -1.0, 2, -4.5f },
    { "shortHotFinishedByRequest48k", 48000.0, 2, 8.0, 2.0f, 0.0, -1.0, 2, -8.0f },
    { "shortMonoResetWhilePlaying44k", 44100.0, 1, 7.0, 0.5f, 0.0, 3.0, 2, 0.0f },
    { "tooQuietToLearn48k", 48000.0, 2, 4.0, 0.003f, 0.0, -1.0, 0, 0.0f },
};

std::string learnCaseName (const testing::TestParamInfo<LearnCase>& row) { return row.param.name; }
} // namespace

INSTANTIATE_TEST_SUITE_P (Callback, LearnOnlyPass, testing::ValuesIn (learnCases), learnCaseName);
