#include "audio/engine/LevelLearning.h"
#include "audio/dsp/Cookbook.h"
#include "audio/dsp/OnePole.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

double magnitudeAt (const kt07::dsp::BiquadCoeffs<float>& c, double freq, double fs)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * freq / fs);
    const auto z2 = z1 * z1;
    const auto num = static_cast<double> (c.b0) + static_cast<double> (c.b1) * z1 + static_cast<double> (c.b2) * z2;
    const auto den = 1.0 + static_cast<double> (c.a1) * z1 + static_cast<double> (c.a2) * z2;
    return std::abs (num / den);
}

/** The K-weighting's gain at a frequency, from the same two sections the learner designs. */
double weightingGain (double freq, double fs)
{
    return magnitudeAt (kt07::dsp::CookbookF::highShelf (fs, 1681.0, 1.0, 4.0), freq, fs)
           * magnitudeAt (kt07::dsp::CookbookF::highPass (fs, 38.0, 0.5), freq, fs);
}

/** The same sine on both channels, calibrated so that its K-weighted short-term loudness
    is a given figure. Frequencies with whole periods per 100 ms keep every block's mean
    square exact. The first 100 ms fades in smoothly so the onset adds no transient energy. */
struct CalibratedSine
{
    double fs, freq;
    double amplitude = 0.0;
    int64_t n = 0;

    CalibratedSine (double sampleRate, double frequency, double lufs)
        : fs (sampleRate), freq (frequency)
    {
        setLevel (lufs);
    }

    void setLevel (double lufs)
    {
        // Two equal channels: loudness = 10·log10(a²·|H|²) − 0.691.
        amplitude = std::pow (10.0, (lufs + 0.691) / 20.0) / weightingGain (freq, fs);
    }

    void fill (float* l, float* r, int count)
    {
        const auto fadeLength = static_cast<int64_t> (std::lround (0.1 * fs));
        for (int i = 0; i < count; ++i, ++n)
        {
            double v = amplitude * std::sin (2.0 * pi * freq * static_cast<double> (n) / fs);
            if (n < fadeLength)
                v *= 0.5 - 0.5 * std::cos (pi * static_cast<double> (n) / static_cast<double> (fadeLength));
            l[i] = r[i] = static_cast<float> (v);
        }
    }
};

/** Feeds whole 100 ms blocks the way the engine does: the learning pass over the call,
    then the chain's per-sample glide; onBlock runs after each block. */
void runBlocks (kt07::LevelLearning& ll, CalibratedSine& sine, int blocks, const std::function<void()>& onBlock = {})
{
    const int len = ll.getBlockLength();
    std::vector<float> l (static_cast<size_t> (len)), r (static_cast<size_t> (len));
    for (int b = 0; b < blocks; ++b)
    {
        sine.fill (l.data(), r.data(), len);
        ll.processLearning (l.data(), r.data(), len);
        for (int i = 0; i < len; ++i)
            ll.nextLearnedGain();
        if (onBlock)
            onBlock();
    }
}

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

class LevelLearningRates : public ::testing::TestWithParam<double>
{
};

INSTANTIATE_TEST_SUITE_P (Rates, LevelLearningRates, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace

TEST_P (LevelLearningRates, WeightedSinesReadTheirCalibratedLevel)
{
    const double fs = GetParam();
    for (double freq : { 100.0, 1000.0, 5000.0 })
    {
        kt07::LevelLearning ll;
        ll.prepare (fs);
        EXPECT_EQ (ll.getBlockLength(), static_cast<int> (std::lround (0.1 * fs)));
        CalibratedSine sine (fs, freq, -23.0);
        runBlocks (ll, sine, 40);
        EXPECT_NEAR (ll.getShortTermLufs(), -23.0f, 0.002f) << freq << " Hz";
    }
}

TEST_P (LevelLearningRates, LoudMixFixesSongLevelAfterTenSecondsAndGlidesTheGain)
{
    const double fs = GetParam();
    kt07::LevelLearning ll;
    ll.prepare (fs);
    CalibratedSine sine (fs, 1000.0, -12.0);

    // The first second is ignored: loud blocks start at block 10, the 100th is block 109.
    runBlocks (ll, sine, 108);
    EXPECT_EQ (ll.getLearnState(), 1);
    EXPECT_EQ (ll.getLearnBlocks(), 99);
    EXPECT_FLOAT_EQ (ll.getSongLufs(), -18.0f); // not fixed yet, but the trim already follows
    EXPECT_NEAR (ll.getTrimDb(), -6.0f, 0.002f);
    EXPECT_LT (ll.getLearnedGain(), 0.6f);

    runBlocks (ll, sine, 1);
    EXPECT_EQ (ll.getLearnBlocks(), 100);
    EXPECT_NEAR (ll.getSongLufs(), -12.0f, 0.002f);
    EXPECT_FLOAT_EQ (ll.getTrimDb(), -18.0f - ll.getSongLufs());
    EXPECT_NEAR (ll.getGainTarget(), 0.501187f, 0.0002f);
    EXPECT_FLOAT_EQ (ll.getGainTarget(), dbToGain (ll.getTrimDb()));

    // The trim has followed the running percentile since the first loud block, so the gain
    // is already close; the glide restarted here lands exactly on the target after 2 s.
    // (The float glide's steps are tiny this close to the target and may drift by a few ulps
    // per step before the exact landing.)
    const float target = ll.getGainTarget();
    for (int block = 110; block <= 128; ++block)
    {
        EXPECT_TRUE (ll.isGliding()) << block;
        EXPECT_NEAR (ll.getLearnedGain(), target, 0.01f) << block;
        runBlocks (ll, sine, 1);
    }
    EXPECT_FALSE (ll.isGliding());
    EXPECT_EQ (ll.getLearnedGain(), target);
    EXPECT_NEAR (ll.getSongLufs(), -12.0f, 0.002f); // a steady mix never moves it again
}

TEST (LevelLearning, OnlyBlocksAboveMinus40AreLoud)
{
    struct Case
    {
        double lufs;
        int expectedState;
    };
    const double fs = 48000.0;
    for (const auto& c : { Case { -50.0, 0 }, Case { -40.0, 0 }, Case { -39.9, 1 } })
    {
        kt07::LevelLearning ll;
        ll.prepare (fs);
        CalibratedSine sine (fs, 1000.0, c.lufs);
        float loudest = -200.0f;
        runBlocks (ll, sine, 120, [&]
                   { loudest = std::max (loudest, ll.getShortTermLufs()); });

        EXPECT_EQ (ll.getLearnState(), c.expectedState) << c.lufs;
        if (c.expectedState == 0)
        {
            EXPECT_EQ (ll.getLearnedGain(), 1.0f);
            EXPECT_EQ (ll.getTrimDb(), 0.0f);
            EXPECT_EQ (ll.getHistorySize(), 0);
        }
        if (c.lufs == -40.0)
        {
            // The construction must really sit on the threshold, never above it.
            EXPECT_EQ (ll.getShortTermLufs(), -40.0f);
            EXPECT_LE (loudest, -40.0f);
        }
    }
}

TEST (LevelLearning, QuietIntroThenChorusRaisesSongLevelToTheRunMean)
{
    const double fs = 48000.0;
    kt07::LevelLearning ll;
    ll.prepare (fs);
    CalibratedSine sine (fs, 1000.0, -30.0);

    std::vector<float> st, song;
    const auto record = [&]
    {
        st.push_back (ll.getShortTermLufs());
        song.push_back (ll.getSongLufs());
    };

    runBlocks (ll, sine, 300, record);
    EXPECT_NEAR (song[108], -30.0f, 0.002f); // fixed by the 100th loud block
    EXPECT_FLOAT_EQ (song[107], -18.0f);
    EXPECT_NEAR (ll.getSongLufs(), -30.0f, 0.002f);
    EXPECT_FLOAT_EQ (ll.getTrimDb(), 12.0f); // −18 − (−30), at the upper limit

    sine.setLevel (-14.0);
    runBlocks (ll, sine, 100, record);
    EXPECT_EQ (ll.getLearnState(), 1);

    // The first change after the intro: the mean of 30 consecutive blocks above −28.5.
    size_t changed = 300;
    while (changed < song.size() && song[changed] == song[299])
        ++changed;
    ASSERT_LT (changed, song.size());
    ASSERT_GE (changed, 329u);
    const float threshold = song[299] + 1.5f;
    EXPECT_LE (st[changed - 30], threshold); // the run starts right after a block at or below it
    float sum = 0.0f;
    for (size_t k = changed - 29; k <= changed; ++k)
    {
        EXPECT_GT (st[k], threshold);
        sum += st[k];
    }
    EXPECT_NEAR (song[changed], sum / 30.0f, 1.0e-4f);
    EXPECT_LT (song[changed], -14.5f); // includes the 3 s window's rise
    EXPECT_GT (song[changed], -28.5f);
    EXPECT_FLOAT_EQ (song[changed - 1], song[299]);

    // The level can only rise; it ends on the chorus itself.
    for (size_t k = 300; k < song.size(); ++k)
        EXPECT_GE (song[k], song[k - 1]);
    EXPECT_NEAR (ll.getSongLufs(), -14.0f, 0.01f);
    EXPECT_FLOAT_EQ (ll.getTrimDb(), -18.0f - ll.getSongLufs());
}

TEST (LevelLearning, LouderFlagAfter200BlocksAndClearedOnFirstBlockNotLouder)
{
    const double fs = 48000.0;
    kt07::LevelLearning ll;
    ll.prepare (fs);
    ll.restore (-2.0f, -20.0f);
    CalibratedSine sine (fs, 1000.0, -15.0);

    std::vector<int> louder;
    std::vector<float> st;
    const auto record = [&]
    {
        louder.push_back (ll.getLouderBlocks());
        st.push_back (ll.getShortTermLufs());
    };
    runBlocks (ll, sine, 250, record);
    // Blocks 10 onwards (index 9) are loud and 5 above the learned level.
    EXPECT_EQ (louder[8], 0);
    EXPECT_EQ (louder[9], 1);
    EXPECT_EQ (louder[207], 199);
    EXPECT_EQ (louder[208], 200);
    EXPECT_EQ (ll.getLearnState(), 2);
    EXPECT_EQ (ll.getLearnBlocks(), 600);

    sine.setLevel (-20.0);
    runBlocks (ll, sine, 40, record);
    size_t firstQuieter = 250;
    while (firstQuieter < st.size() && st[firstQuieter] > -16.0f)
        ++firstQuieter;
    ASSERT_LT (firstQuieter, st.size());
    ASSERT_GT (firstQuieter, 250u); // the 3 s window keeps it louder for a while
    EXPECT_GE (louder[firstQuieter - 1], 200);
    EXPECT_EQ (louder[firstQuieter], 0);
    EXPECT_EQ (louder.back(), 0);

    // A restored level starts counting afresh.
    sine.setLevel (-15.0);
    runBlocks (ll, sine, 30);
    ASSERT_GT (ll.getLouderBlocks(), 0);
    ll.restore (-2.0f, -20.0f);
    EXPECT_EQ (ll.getLouderBlocks(), 0);
}

TEST (LevelLearning, FinishRequest)
{
    const double fs = 48000.0;
    kt07::LevelLearning ll;
    ll.prepare (fs);

    // Nothing collected: the request does nothing.
    EXPECT_FALSE (ll.finishLearning());
    EXPECT_EQ (ll.getLearnState(), 0);
    EXPECT_EQ (ll.getTrimDb(), 0.0f);
    EXPECT_EQ (ll.getSongLufs(), -18.0f);
    EXPECT_FALSE (ll.isGliding());

    // 26 loud blocks of a rising mix; the song level is their 90th percentile,
    // element 22 of the sorted values.
    CalibratedSine sine (fs, 1000.0, -20.0);
    std::vector<float> loud;
    const auto collect = [&]
    {
        if (ll.getLearnBlocks() > static_cast<int> (loud.size()))
            loud.push_back (ll.getShortTermLufs());
        sine.setLevel (-20.0 + 0.2 * static_cast<double> (sine.n) / fs * 10.0);
    };
    runBlocks (ll, sine, 35, collect);
    ASSERT_EQ (ll.getLearnState(), 1);
    ASSERT_EQ (ll.getHistorySize(), 26);
    ASSERT_EQ (loud.size(), 26u);
    std::sort (loud.begin(), loud.end());
    ASSERT_LT (loud[21], loud[22]);
    ASSERT_LT (loud[22], loud[23]);

    ASSERT_TRUE (ll.finishLearning());
    EXPECT_EQ (ll.getLearnState(), 2);
    EXPECT_EQ (ll.getSongLufs(), loud[22]);
    EXPECT_FLOAT_EQ (ll.getTrimDb(), -18.0f - ll.getSongLufs());
    EXPECT_FLOAT_EQ (ll.getGainTarget(), dbToGain (ll.getTrimDb()));

    // Locked: further loud blocks add nothing, and a second request does nothing.
    runBlocks (ll, sine, 20);
    EXPECT_EQ (ll.getHistorySize(), 26);
    EXPECT_FALSE (ll.finishLearning());
}

TEST (LevelLearning, FinishStartsALinearTwoSecondGlide)
{
    const double fs = 48000.0;
    kt07::LevelLearning ll;
    ll.prepare (fs);
    ll.restore (12.0f, -30.0f); // a high learned gain to glide away from
    ll.resetLearning();

    CalibratedSine sine (fs, 1000.0, -12.0);
    runBlocks (ll, sine, 10); // one loud block
    ASSERT_EQ (ll.getLearnState(), 1);
    const float g0 = ll.getLearnedGain();
    ASSERT_TRUE (ll.finishLearning());
    const float target = ll.getGainTarget();
    ASSERT_GT (g0 - target, 3.0f);

    const int steps = static_cast<int> (2.0 * fs);
    for (int i = 0; i < steps / 2; ++i)
        ll.nextLearnedGain();
    // Half-way after 1 s, within the float accumulation of 48000 steps of about 0.1 ulp each.
    EXPECT_NEAR (ll.getLearnedGain(), 0.5f * (g0 + target), 6.0e-3f);
    for (int i = steps / 2; i < steps - 1; ++i)
        ll.nextLearnedGain();
    EXPECT_TRUE (ll.isGliding());
    EXPECT_EQ (ll.nextLearnedGain(), target);
    EXPECT_FALSE (ll.isGliding());
}

TEST (LevelLearning, RestoreClampsTheTrimAndSetsTheGainWithoutGlide)
{
    struct Case
    {
        float trim, expected;
    };
    for (const auto& c : { Case { 20.0f, 12.0f }, Case { -30.0f, -24.0f }, Case { -6.0f, -6.0f }, Case { 0.0f, 0.0f } })
    {
        kt07::LevelLearning ll;
        ll.prepare (44100.0);
        CalibratedSine sine (44100.0, 1000.0, -12.0);
        runBlocks (ll, sine, 15); // learning, with a glide running
        ASSERT_TRUE (ll.isGliding());

        ll.restore (c.trim, -21.5f);
        EXPECT_EQ (ll.getLearnState(), 2);
        EXPECT_EQ (ll.getLearnBlocks(), 600);
        EXPECT_EQ (ll.getHistorySize(), 0);
        EXPECT_EQ (ll.getLouderBlocks(), 0);
        EXPECT_EQ (ll.getSongLufs(), -21.5f);
        EXPECT_EQ (ll.getTrimDb(), c.expected);
        EXPECT_FALSE (ll.isGliding());
        EXPECT_FLOAT_EQ (ll.getLearnedGain(), dbToGain (c.expected));
        EXPECT_EQ (ll.nextLearnedGain(), ll.getLearnedGain());
        EXPECT_FALSE (ll.finishLearning());
    }
}

TEST (LevelLearning, ResetReturnsToIdleKeepingTrimAndGain)
{
    const double fs = 48000.0;
    kt07::LevelLearning ll;
    ll.prepare (fs);
    CalibratedSine sine (fs, 1000.0, -12.0);
    runBlocks (ll, sine, 60);
    ASSERT_EQ (ll.getLearnState(), 1);
    const float trim = ll.getTrimDb(), gain = ll.getLearnedGain();

    ll.resetLearning();
    EXPECT_EQ (ll.getLearnState(), 0);
    EXPECT_EQ (ll.getLearnBlocks(), 0);
    EXPECT_EQ (ll.getHistorySize(), 0);
    EXPECT_EQ (ll.getTrimDb(), trim);
    EXPECT_EQ (ll.getLearnedGain(), gain);

    // The next loud block starts a new learning pass.
    runBlocks (ll, sine, 1);
    EXPECT_EQ (ll.getLearnState(), 1);
    EXPECT_EQ (ll.getLearnBlocks(), 1);
}

TEST (LevelLearning, PrepareKeepsLearnedStateAndCompletesRunningGlide)
{
    kt07::LevelLearning ll;
    ll.prepare (48000.0);
    CalibratedSine sine (48000.0, 1000.0, -12.0);
    runBlocks (ll, sine, 109 + 10); // level fixed, glide half-way
    ASSERT_TRUE (ll.isGliding());
    const float song = ll.getSongLufs(), trim = ll.getTrimDb(), target = ll.getGainTarget();
    const float shortTerm = ll.getShortTermLufs();
    const int blocks = ll.getLearnBlocks();

    ll.prepare (96000.0);
    EXPECT_FALSE (ll.isGliding());
    EXPECT_EQ (ll.getLearnedGain(), target);
    EXPECT_EQ (ll.nextLearnedGain(), target);
    EXPECT_EQ (ll.getLearnState(), 1);
    EXPECT_EQ (ll.getSongLufs(), song);
    EXPECT_EQ (ll.getTrimDb(), trim);
    EXPECT_EQ (ll.getLearnBlocks(), blocks);
    EXPECT_EQ (ll.getShortTermLufs(), shortTerm);
    EXPECT_EQ (ll.getBlockLength(), 9600);

    // The 3 s ring survived: the very first block at the new rate is already a loud block.
    CalibratedSine sine96 (96000.0, 1000.0, -12.0);
    sine96.n = 96000; // past the fade-in
    runBlocks (ll, sine96, 1);
    EXPECT_EQ (ll.getLearnBlocks(), blocks + 1);

    // A learned level survives preparation too.
    ll.restore (-4.0f, -14.0f);
    ll.prepare (44100.0);
    EXPECT_EQ (ll.getLearnState(), 2);
    EXPECT_EQ (ll.getTrimDb(), -4.0f);
    EXPECT_EQ (ll.getSongLufs(), -14.0f);
}

TEST (LevelLearning, LearningIsIndependentOfCallSizes)
{
    const double fs = 44100.0;
    const int total = static_cast<int> (15.0 * fs);
    std::mt19937 rng (1234);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> l (static_cast<size_t> (total)), r (static_cast<size_t> (total));
    for (int i = 0; i < total; ++i)
    {
        const float swell = 0.5f + 0.5f * static_cast<float> (std::sin (2.0 * pi * 0.3 * i / fs));
        l[static_cast<size_t> (i)] = swell * noise (rng);
        r[static_cast<size_t> (i)] = swell * noise (rng);
    }

    kt07::LevelLearning whole, pieces;
    whole.prepare (fs);
    pieces.prepare (fs);
    whole.processLearning (l.data(), r.data(), total);
    std::uniform_int_distribution<int> size (0, 3000);
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (size (rng), total - pos);
        pieces.processLearning (l.data() + pos, r.data() + pos, n);
        pos += n;
    }

    ASSERT_EQ (whole.getLearnState(), 1);
    EXPECT_EQ (whole.getLearnBlocks(), pieces.getLearnBlocks());
    EXPECT_EQ (whole.getShortTermLufs(), pieces.getShortTermLufs());
    EXPECT_EQ (whole.getSongLufs(), pieces.getSongLufs());
    EXPECT_EQ (whole.getTrimDb(), pieces.getTrimDb());
    EXPECT_EQ (whole.getGainTarget(), pieces.getGainTarget());
    EXPECT_EQ (whole.getHistorySize(), pieces.getHistorySize());
}

TEST_P (LevelLearningRates, InputGainSmoothingReaches63PercentIn20ms)
{
    const double fs = GetParam();
    const int n = static_cast<int> (std::lround (0.02 * fs));
    const int len = 2 * n;

    kt07::LevelLearning a, b;
    a.prepare (fs);
    b.prepare (fs);
    std::vector<float> l (static_cast<size_t> (len), 1.0f), r (l), gains (l);
    a.applyInputGain (l.data(), r.data(), gains.data(), len, 0.5f);

    EXPECT_NEAR (gains[static_cast<size_t> (n - 1)], 1.0f - 0.5f * (1.0f - std::exp (-1.0f)), 1.0e-4f);
    for (int i = 0; i < len; ++i)
    {
        const auto k = static_cast<size_t> (i);
        ASSERT_EQ (l[k], gains[k]);
        ASSERT_EQ (r[k], gains[k]);
        if (i > 0)
        {
            ASSERT_LT (gains[k], gains[k - 1]);
        }
    }
    EXPECT_EQ (a.getSmoothedGain(), gains.back());

    // Split calls carry the smoother on.
    std::vector<float> l2 (static_cast<size_t> (len), 1.0f), r2 (l2), gains2 (l2);
    b.applyInputGain (l2.data(), r2.data(), gains2.data(), 7, 0.5f);
    b.applyInputGain (l2.data() + 7, r2.data() + 7, gains2.data() + 7, len - 7, 0.5f);
    EXPECT_EQ (gains, gains2);
}

TEST_P (LevelLearningRates, ASettledInputGainGivesTheSmoothersOwnSamples)
{
    // Once the smoother stands still a call applies its gain without stepping
    // it; every gain and sample must be exactly what the step gives, towards
    // targets up and down, and after a new target starts it moving again.
    const double fs = GetParam();
    const float targets[] = { 0.5f, 1.0f, 3.7f, 0.5f };
    const float c = kt07::dsp::onePoleCoeff (0.02, fs);

    kt07::LevelLearning ll;
    ll.prepare (fs);
    float g = 1.0f;
    bool settled = false;
    kalvo::test::Lcg noise (5u);

    for (const float target : targets)
    {
        for (int call = 0; call < static_cast<int> (fs) / 64; ++call)
        {
            std::vector<float> l (64), r (64), gains (64);
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = noise.uniform();
                r[i] = noise.uniform();
            }
            const auto inL = l, inR = r;
            ll.applyInputGain (l.data(), r.data(), gains.data(), 64, target);

            for (size_t i = 0; i < l.size(); ++i)
            {
                const float before = g;
                g = (g - target) * c + target;
                settled = settled || g == before;
                ASSERT_EQ (gains[i], g) << target << " call " << call << " sample " << i;
                ASSERT_EQ (l[i], inL[i] * g);
                ASSERT_EQ (r[i], inR[i] * g);
            }
        }
        EXPECT_NEAR (g, target, 2.0e-4f * target);
    }
    EXPECT_TRUE (settled) << "the smoother never stood still";
    EXPECT_EQ (ll.getSmoothedGain(), g);
}

TEST (LevelLearning, SuggestedTrimForPeak)
{
    struct Case
    {
        float peakDb, expected;
    };
    for (const auto& c : { Case { -0.5f, -1.5f },
                           Case { -6.0f, 0.0f },
                           Case { 11.0f, -12.0f },
                           Case { 0.0f, -2.0f },
                           Case { -1.0f, -1.0f },
                           Case { -0.53f, -1.5f },
                           Case { -0.56f, -1.4f },
                           Case { 9.96f, -12.0f },
                           Case { -80.0f, 0.0f } })
    {
        EXPECT_FLOAT_EQ (kt07::suggestedTrimForPeak (dbToGain (c.peakDb)), c.expected) << c.peakDb;
    }
}
