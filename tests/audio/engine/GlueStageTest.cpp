#include "audio/engine/GlueStage.h"

#include "audio/dsp/Cookbook.h"
#include "audio/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace
{
using kt07::GlueStage;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr double twoPi = 6.283185307179586476925286766559;

float dbToPower (float db) { return std::pow (10.0f, db / 10.0f); }

// A constant side value gives a detector power of exactly side², whatever the mid filter does.
struct SettleResult
{
    float cut = 0.0f, largestCut = 0.0f;
};

SettleResult settleOnSidePower (GlueStage& glue, double fs, float amount, float detectorDb, double seconds)
{
    const float side = std::sqrt (dbToPower (detectorDb));
    SettleResult r;
    float L = 0.0f, R = 0.0f;
    for (int n = 0; n < static_cast<int> (seconds * fs); ++n)
    {
        glue.processSample (0.0f, side, amount, L, R);
        r.largestCut = std::max (r.largestCut, glue.getCut());
    }
    r.cut = glue.getCut();
    return r;
}
} // namespace

TEST (GlueStage, SoftKneeSettlesOnTheDesignFigures)
{
    struct Case
    {
        float amount, detectorDb, expectedCut;
    };
    // Threshold −18.5 − 3·amount; 2:1 above a 6 dB knee; at most 1.6·amount.
    const Case cases[] = {
        { 2.0f, -21.5f, 1.5f }, // d = 3, the upper edge of the knee
        { 2.0f, -24.5f, 0.375f }, // d = 0, the knee's middle
        { 2.0f, -27.5f, 0.0f }, // d = −3, the lower edge
        { 2.0f, -40.0f, 0.0f },
        { 2.0f, -10.0f, 3.2f }, // 7.25 dB wanted, limited to 1.6·2
        { 4.0f, -20.5f, 5.0f }, // d = 10
        { 4.0f, 0.0f, 6.4f },
        { 1.0f, -11.5f, 1.6f }, // d = 10, limited
    };

    for (const double fs : rates)
        for (const auto& c : cases)
        {
            GlueStage glue;
            glue.prepare (fs);
            const auto r = settleOnSidePower (glue, fs, c.amount, c.detectorDb, 4.0);
            EXPECT_NEAR (r.cut, c.expectedCut, 2.0e-3f) << "fs " << fs << " amount " << c.amount << " level " << c.detectorDb;
            EXPECT_LE (r.largestCut, c.expectedCut + 2.0e-3f) << "overshoot at fs " << fs;
        }
}

TEST (GlueStage, RebuildsThePairWithTheCutApplied)
{
    GlueStage glue;
    glue.prepare (48000.0);
    settleOnSidePower (glue, 48000.0, 2.0f, -21.5f, 3.0);

    // One more sample that barely moves the detector: both channels scaled by the same gain.
    const float mid = 0.01f, side = std::sqrt (dbToPower (-21.5f));
    float L = 0.0f, R = 0.0f;
    glue.processSample (mid, side, 2.0f, L, R);
    const float g = std::pow (10.0f, -glue.getCut() / 20.0f);
    EXPECT_NEAR (glue.getCut(), 1.5f, 2.0e-3f);
    EXPECT_NEAR (L, (mid + side) * g, 1.0e-6f);
    EXPECT_NEAR (R, (mid - side) * g, 1.0e-6f);
}

TEST (GlueStage, DetectorIgnoresTheLowMid)
{
    // The same mean square (−21.5 dB, a 1.5 dB cut at amount 2) as a mid sine at 1 kHz and at 30 Hz.
    const float amp = std::sqrt (2.0f * dbToPower (-21.5f));
    for (const double fs : rates)
    {
        float cuts[2] {};
        const double freqs[2] = { 1000.0, 30.0 };
        for (int i = 0; i < 2; ++i)
        {
            GlueStage glue;
            glue.prepare (fs);
            float L = 0.0f, R = 0.0f;
            for (int n = 0; n < static_cast<int> (3.0 * fs); ++n)
                glue.processSample (amp * static_cast<float> (std::sin (twoPi * freqs[i] * n / fs)), 0.0f, 2.0f, L, R);
            cuts[i] = glue.getCut();
        }
        EXPECT_NEAR (cuts[0], 1.5f, 0.05f) << fs;
        EXPECT_LT (cuts[1], 0.01f) << fs; // 19 dB down through the 90 Hz high-pass
    }
}

TEST (GlueStage, FadesOutWithTheFastReleaseWhenTheAmountGoes)
{
    for (const double fs : rates)
    {
        GlueStage glue;
        glue.prepare (fs);
        const auto settled = settleOnSidePower (glue, fs, 2.0f, -21.5f, 4.0);

        // Both envelopes decay with the 400 ms coefficient, the slow one included.
        const auto faded = settleOnSidePower (glue, fs, 0.0f, -21.5f, 0.4);
        EXPECT_NEAR (faded.cut / settled.cut, std::exp (-1.0f), 2.0e-3f) << fs;

        const float side = std::sqrt (dbToPower (-21.5f));
        float L = 0.0f, R = 0.0f;
        glue.processSample (0.0f, side, 0.0f, L, R);
        EXPECT_NEAR (L, side * std::pow (10.0f, -glue.getCut() / 20.0f), 1.0e-6f);
    }
}

TEST (GlueStage, MatchesPlainDetectorAndEnvelopes)
{
    // The detector, the 2:1 knee and the two envelopes against plain code built here, with the
    // envelopes' coefficients picked by index and the larger taken with std::max: equal bit for
    // bit after every run, while the amount comes and goes.
    for (double fs : rates)
    {
        SCOPED_TRACE (fs);
        GlueStage glue;
        glue.prepare (fs);

        kt07::dsp::BiquadF hp;
        hp.c = kt07::dsp::CookbookF::highPass (fs, 90.0, 0.70710678);
        const float cPower = kt07::dsp::onePoleCoeff (0.02, fs);
        const float fastCoeffs[2] = { kt07::dsp::onePoleCoeff (0.4, fs), kt07::dsp::onePoleCoeff (0.03, fs) };
        const float slowCoeffs[2] = { kt07::dsp::onePoleCoeff (1.5, fs), kt07::dsp::onePoleCoeff (0.09, fs) };
        float power = 0.0f, fast = 0.0f, slow = 0.0f;

        std::mt19937 rng (11u);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        float mid[40], side[40], refL[40], refR[40];
        int64_t now = 0;
        for (int block = 0; block < 3000; ++block)
        {
            const int n = 1 + static_cast<int> (rng() % 40u);
            const float amount = (block / 300) % 3 == 2 ? 0.0f : 0.5f + 0.4f * static_cast<float> ((block / 300) % 4);
            for (int i = 0; i < n; ++i)
            {
                const double t = static_cast<double> (now + i) / fs;
                const float swell = 0.5f + 0.45f * static_cast<float> (std::sin (twoPi * 0.7 * t));
                mid[i] = swell * (0.6f * static_cast<float> (std::sin (twoPi * 55.0 * t)) + 0.3f * noise (rng));
                side[i] = 0.2f * swell * noise (rng);

                const float h = hp.processSample (mid[i]);
                power = cPower * power + (1.0f - cPower) * (h * h + side[i] * side[i]);
                if (amount > 0.01f)
                {
                    const float d = 4.3429448190325175f * std::log (power + 1.0e-12f) - (-20.0f - 3.0f * amount) - 1.5f;
                    float cut = 0.0f;
                    if (2.0f * d >= 6.0f)
                        cut = 0.5f * d;
                    else if (2.0f * d > -6.0f)
                        cut = 0.5f * (d + 3.0f) * (d + 3.0f) / 12.0f;
                    const float target = std::min (1.6f * amount, cut);
                    fast = target + (fast - target) * fastCoeffs[target > fast];
                    slow = target + (slow - target) * slowCoeffs[target > slow];
                }
                else
                {
                    fast *= fastCoeffs[0];
                    slow *= fastCoeffs[0];
                }
                const float applied = std::max (fast, slow);
                const float g = applied != 0.0f ? std::exp (-applied * 0.11512925464970229f) : 1.0f;
                refL[i] = (mid[i] + side[i]) * g;
                refR[i] = (mid[i] - side[i]) * g;
            }
            glue.process (mid, side, n, amount);
            now += n;

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (mid[i], refL[i]) << "block " << block << " sample " << i;
                ASSERT_EQ (side[i], refR[i]) << "block " << block << " sample " << i;
            }
            ASSERT_EQ (glue.getCut(), std::max (fast, slow)) << now;
        }
    }
}
