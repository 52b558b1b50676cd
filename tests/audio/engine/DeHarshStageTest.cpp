#include "audio/dsp/Cookbook.h"
#include "audio/dsp/OnePole.h"
#include "audio/engine/Macro.h"
#include "audio/engine/UpperStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using kt07::UpperStages;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int band3400 = 1;

/** A steady, rather dark mix: seeded noise low-passed twice at 400 Hz, plus
    a little white noise and two tones. Mono, so the chain sees it as mid. */
class SteadyMix
{
public:
    explicit SteadyMix (double sampleRate)
        : fs (sampleRate)
    {
        const double w0 = twoPi * 400.0 / fs, alpha = std::sin (w0) / (2.0 * 0.70710678), cw = std::cos (w0);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    float next()
    {
        const double white = uniform();
        double x = 0.3 * white;
        for (auto& s : lp)
        {
            const double y = b0 * x + s[0];
            s[0] = b1 * x - a1 * y + s[1];
            s[1] = b0 * x - a2 * y;
            x = y;
        }
        const double t = static_cast<double> (n++) / fs;
        return static_cast<float> (x + 0.002 * white + 0.1 * std::sin (twoPi * 220.0 * t) + 0.05 * std::sin (twoPi * 330.0 * t));
    }

private:
    double uniform() { return static_cast<double> (rng()) / 2147483648.0 - 1.0; }

    double fs;
    double b0 = 0, b1 = 0, a1 = 0, a2 = 0;
    double lp[2][2] {};
    std::mt19937 rng { 20240611u };
    int64_t n = 0;
};

struct Run
{
    float largestCut3400 = 0.0f;
    int spikeSteps = 0; // cadence steps at which the 3400 Hz band was 16 dB or more above its baseline
};

/** Drives the middle chain at finish 5 with the mix plus a 3400 Hz tone of the given amplitude. */
class Rig
{
public:
    explicit Rig (double sampleRate)
        : fs (sampleRate), mix (sampleRate)
    {
        upper.prepare (fs);
        macros = kt07::macroTargets (5.0f, 0.0f, false);
        upper.designMudBell (macros.mudDb);
        upper.designShineMid (macros.shineMidDb);
        upper.designShineSide (macros.shineSideDb);
    }

    Run run (double seconds, float whistleAmp = 0.0f, bool silent = false)
    {
        Run r;
        const auto& dh = upper.getDeHarsh();
        for (int i = 0; i < static_cast<int> (seconds * fs); ++i)
        {
            const float m = mix.next();
            const float w = whistleAmp * static_cast<float> (std::sin (twoPi * 3400.0 * static_cast<double> (now) / fs));
            float L, R, preL, preR, postL, postR;
            upper.processSample (silent ? w : m + w, 0.0f, macros, now, L, R, preL, preR, postL, postR);
            r.largestCut3400 = std::max (r.largestCut3400, dh.getCut (band3400));
            if (now % 16 == 0 && excessDb() >= 6.0f)
                ++r.spikeSteps;
            ++now;
        }
        return r;
    }

    /** The whistle amplitude at the chain input that puts the 3400 Hz band `aboveDb` over its baseline. */
    float whistleFor (float aboveDb) const
    {
        const auto& dh = upper.getDeHarsh();
        const double ref = dh.getReferencePower();
        const double r0 = std::pow (10.0, dh.getBaseline (band3400) / 10.0);
        const double r = r0 * std::pow (10.0, aboveDb / 10.0);
        const double power = ref * (r - r0) / (1.0 - r); // (B + W)/(ref + W) = r, with B = r0·ref
        const double glueGain = std::pow (10.0, -upper.getGlueCut() / 20.0);
        return static_cast<float> (std::sqrt (2.0 * power) / glueGain);
    }

    float excessDb() const
    {
        const auto& dh = upper.getDeHarsh();
        const float ratio = 10.0f * std::log10 ((dh.getBandPower (band3400) + 1.0e-12f) / (dh.getReferencePower() + 1.0e-12f));
        return 0.6f * (ratio - dh.getBaseline (band3400) - 6.0f);
    }

    double fs;
    SteadyMix mix;
    UpperStages upper;
    kt07::MacroValues macros;
    int64_t now = 0;
};
} // namespace

TEST (DeHarshStage, WhistleIsCutToTheDepthAndCountedOncePerExcursion)
{
    struct Case
    {
        double seconds;
        double expectedCount;
        const char* what;
    };
    const Case cases[] = {
        { 0.1, 1.0, "100 ms whistle" },
        { 1.0, 1.0, "a long whistle is still one spike" },
        { 0.012, 0.0, "a short excursion is cut but not counted" },
    };

    for (const double fs : rates)
        for (const auto& c : cases)
        {
            Rig rig (fs);
            rig.run (4.0);
            ASSERT_TRUE (rig.upper.getDeHarsh().isBaselineReady());
            ASSERT_LT (rig.upper.getDeHarsh().getBaseline (band3400), -21.0f) << "the mix must leave room for the whistle";
            EXPECT_LT (rig.upper.getLargestHarshCut(), 1.0e-6f);
            EXPECT_EQ (rig.upper.getHarshCounts()[band3400], 0.0);

            const float amp = rig.whistleFor (20.0f);
            const auto during = rig.run (c.seconds, amp);
            const auto after = rig.run (1.0);

            const float depth = rig.macros.deharshDepth;
            const float largest = std::max (during.largestCut3400, after.largestCut3400);
            EXPECT_LE (largest, depth + 1.0e-5f) << c.what << " at " << fs;
            if (c.seconds >= 0.1)
                EXPECT_GT (largest, 0.98f * depth) << c.what << " at " << fs;
            else
                EXPECT_GT (largest, 0.5f) << c.what << " at " << fs;

            EXPECT_EQ (rig.upper.getHarshCounts()[band3400], c.expectedCount) << c.what << " at " << fs;

            const int steps = during.spikeSteps + after.spikeSteps;
            if (c.expectedCount == 0.0)
            {
                // It did reach the spike level, only for less than 80 ms.
                EXPECT_GT (steps, 0) << fs;
                EXPECT_LT (steps * 16, static_cast<int> (0.08 * fs)) << fs;
            }

            // The cut releases once the whistle is gone.
            rig.run (1.0);
            EXPECT_LT (rig.upper.getDeHarsh().getCut (band3400), 0.05f) << c.what << " at " << fs;
            EXPECT_EQ (rig.upper.getDeHarsh().getAppliedCut (band3400), 0.0f) << c.what << " at " << fs;
        }
}

TEST (DeHarshStage, WhatItTakesOutIsTheDifferenceAroundTheCut)
{
    Rig rig (48000.0);
    rig.run (4.0);
    const float amp = rig.whistleFor (20.0f);

    // Half-way through the whistle the pair after DE-HARSH is quieter than the pair before.
    double preEnergy = 0.0, postEnergy = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        const float w = amp * static_cast<float> (std::sin (twoPi * 3400.0 * static_cast<double> (rig.now) / 48000.0));
        float L, R, preL, preR, postL, postR;
        rig.upper.processSample (rig.mix.next() + w, 0.0f, rig.macros, rig.now++, L, R, preL, preR, postL, postR);
        if (i >= 2400)
        {
            preEnergy += static_cast<double> (preL) * preL;
            postEnergy += static_cast<double> (postL) * postL;
        }
    }
    EXPECT_LT (postEnergy, 0.9 * preEnergy);
}

TEST (DeHarshStage, SilenceAndNearSilenceCountNothing)
{
    for (const double fs : rates)
    {
        Rig rig (fs);

        // Pure silence: no baseline, no cut, no spike.
        rig.run (2.0, 0.0f, true);
        EXPECT_FALSE (rig.upper.getDeHarsh().isBaselineReady());

        // A tone far below the signal gate, alone: still nothing.
        rig.run (1.0, 2.0e-4f, true);
        EXPECT_FALSE (rig.upper.getDeHarsh().isBaselineReady());
        EXPECT_EQ (rig.upper.getLargestHarshCut(), 0.0f);

        // Music, then silence: the baselines are held while the envelopes have died away.
        rig.run (3.0);
        rig.run (3.0, 0.0f, true);
        float held[3];
        for (int k = 0; k < 3; ++k)
            held[k] = rig.upper.getDeHarsh().getBaseline (k);
        rig.run (1.0, 0.0f, true);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ (rig.upper.getDeHarsh().getBaseline (k), held[k]) << fs;
            EXPECT_EQ (rig.upper.getHarshCounts()[k], 0.0) << fs;
        }
        EXPECT_LT (rig.upper.getLargestHarshCut(), 1.0e-6f);
    }
}

TEST (DeHarshStage, ResetKeepsTheCountsAndTheReadinessResetClearsThem)
{
    Rig rig (44100.0);
    rig.run (4.0);
    rig.run (0.1, rig.whistleFor (20.0f));
    rig.run (0.2);
    ASSERT_EQ (rig.upper.getHarshCounts()[band3400], 1.0);
    ASSERT_GT (rig.upper.getLargestHarshCut(), 0.0f);

    rig.upper.reset();
    EXPECT_EQ (rig.upper.getHarshCounts()[band3400], 1.0);
    EXPECT_EQ (rig.upper.getLargestHarshCut(), 0.0f);
    EXPECT_FALSE (rig.upper.getDeHarsh().isBaselineReady());
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (rig.upper.getDeHarsh().getAppliedCut (k), 0.0f);

    rig.upper.resetHarshCounts();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (rig.upper.getHarshCounts()[k], 0.0);
}

TEST (DeHarshStage, DetectorsMatchPlainSectionsAndEnvelopes)
{
    // The reference high-pass and the three band-passes, with their envelopes, against plain
    // sections and one-pole followers built here: equal bit for bit after every run.
    for (double fs : rates)
    {
        SCOPED_TRACE (fs);
        kt07::DeHarshStage stage;
        stage.prepare (fs);

        kt07::dsp::BiquadF hp, band[3];
        hp.c = kt07::dsp::CookbookF::highPass (fs, 150.0, 0.70710678);
        for (int k = 0; k < 3; ++k)
            band[k].c = kt07::dsp::CookbookF::bandPass (fs, kt07::DeHarshStage::bandHz[k], 2.0);
        const float release = kt07::dsp::onePoleCoeff (0.12, fs), attack = kt07::dsp::onePoleCoeff (0.025, fs);
        const auto follow = [=] (float& y, float p)
        {
            const float c = p > y ? attack : release;
            y = c * y + (1.0f - c) * p;
        };
        float ref = 0.0f, env[3] {};

        SteadyMix mix (fs);
        std::mt19937 rng (3u);
        float l[40], r[40];
        int64_t now = 0;
        for (int block = 0; block < 2000; ++block)
        {
            const int n = 1 + static_cast<int> (rng() % 40u);
            for (int i = 0; i < n; ++i)
            {
                const double t = static_cast<double> (now + i) / fs;
                const float whistle = (block / 200) % 2 == 1 ? 0.2f * static_cast<float> (std::sin (twoPi * 4600.0 * t)) : 0.0f;
                l[i] = mix.next() + whistle;
                r[i] = 0.5f * l[i] - whistle;

                const float m = (l[i] + r[i]) * 0.5f;
                const float h = hp.processSample (m);
                follow (ref, h * h);
                for (int k = 0; k < 3; ++k)
                {
                    const float b = band[k].processSample (m);
                    follow (env[k], b * b);
                }
            }
            stage.process (l, r, n, 0.0f, now);
            now += n;

            ASSERT_EQ (stage.getReferencePower(), ref) << now;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ (stage.getBandPower (k), env[k]) << "band " << k << " at " << now;
        }
    }
}

TEST (DeHarshStage, CutsMatchPlainBellsWhateverTheRuns)
{
    // Whistles in each band switch the bells on and off. One stage runs sample by sample and
    // gives, after each sample, the cut each bell applies; plain bells designed for those cuts
    // (cleared while off) must give what a second stage makes of runs of random length.
    for (double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        kt07::DeHarshStage bySample, byRun;
        bySample.prepare (fs);
        byRun.prepare (fs);

        kt07::dsp::BiquadF bellL[3], bellR[3];
        float designed[3] = { 0.0f, 0.0f, 0.0f };
        bool everOn[3] = { false, false, false };

        SteadyMix mix (fs);
        std::mt19937 rng (5u);
        const int length = static_cast<int> (6.0 * fs);
        std::vector<float> l (static_cast<size_t> (length)), r (l.size()), refL (l.size()), refR (l.size());
        for (int i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / fs;
            // After 1.5 s of the mix alone, 250 ms bursts every 600 ms, band after band.
            const int burst = t < 1.5 ? -1 : static_cast<int> ((t - 1.5) / 0.6);
            const bool on = burst >= 0 && std::fmod (t - 1.5, 0.6) < 0.25;
            const int band = burst >= 0 ? burst % 3 : 0;
            const float whistle = on ? 0.3f * static_cast<float> (std::sin (twoPi * kt07::DeHarshStage::bandHz[band] * t)) : 0.0f;
            l[(size_t) i] = mix.next() + whistle;
            r[(size_t) i] = 0.7f * l[(size_t) i] - 0.5f * whistle;

            float sl = l[(size_t) i], sr = r[(size_t) i];
            bySample.processSample (sl, sr, 4.0f, 3 + i);

            float pl = l[(size_t) i], pr = r[(size_t) i];
            for (int k = 0; k < 3; ++k)
            {
                const float applied = bySample.getAppliedCut (k);
                if (applied != designed[k])
                {
                    designed[k] = applied;
                    bellL[k].c = bellR[k].c = kt07::dsp::CookbookF::peaking (fs, kt07::DeHarshStage::bandHz[k], 1.2, -applied);
                }
                if (applied > 0.0f)
                {
                    everOn[k] = true;
                    pl = bellL[k].processSample (pl);
                    pr = bellR[k].processSample (pr);
                }
                else
                {
                    bellL[k].reset();
                    bellR[k].reset();
                }
            }
            ASSERT_EQ (sl, pl) << "sample by sample at " << i;
            ASSERT_EQ (sr, pr) << "sample by sample at " << i;
            refL[(size_t) i] = pl;
            refR[(size_t) i] = pr;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE (everOn[k]) << "band " << k << " never cut";

        for (int start = 0, n = 0; start < length; start += n)
        {
            n = std::min (1 + static_cast<int> (rng() % 70u), length - start);
            byRun.process (l.data() + start, r.data() + start, n, 4.0f, 3 + start);
        }
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_EQ (l[i], refL[i]) << "runs at " << i;
            ASSERT_EQ (r[i], refR[i]) << "runs at " << i;
        }
    }
}
