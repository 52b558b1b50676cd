#include "audio/engine/LowEndStages.h"

#include "audio/dsp/Cookbook.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace kt07
{
namespace
{
    constexpr double pi = 3.141592653589793;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    double toDb (double gain) { return 20.0 * std::log10 (gain); }

    /** Amplitude of the component at `hz`, by quadrature correlation over whole cycles. */
    double amplitudeAt (const std::vector<float>& x, double hz, double fs)
    {
        double s = 0.0, c = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            const double w = 2.0 * pi * hz * static_cast<double> (n) / fs;
            s += x[n] * std::sin (w);
            c += x[n] * std::cos (w);
        }
        return 2.0 * std::sqrt (s * s + c * c) / static_cast<double> (x.size());
    }

    /** The amounts at finish 5, balance 0. */
    MacroValues finishFive()
    {
        MacroValues m;
        m.tightenDepth = 2.5f;
        m.harmonicAmount = 0.1259f;
        m.sideCut = 1.0f;
        m.subsonic = 1.0f;
        m.weightDb = 2.0f;
        return m;
    }

    /** Drives the whole low end with a generator; records the mid output of the last `recordSeconds`. */
    struct Rig
    {
        explicit Rig (double sampleRate)
            : fs (sampleRate) { stages.prepare (fs); }

        void run (double seconds, const MacroValues& m, const std::function<void (int64_t, float&, float&)>& gen, std::vector<float>* midOut = nullptr, std::vector<float>* sideOut = nullptr)
        {
            const auto count = static_cast<int64_t> (seconds * fs);
            for (int64_t i = 0; i < count; ++i, ++now)
            {
                float l = 0.0f, r = 0.0f, mid = 0.0f, side = 0.0f;
                gen (now, l, r);
                stages.processSample (l, r, m, now, mid, side);
                if (midOut != nullptr)
                    midOut->push_back (mid);
                if (sideOut != nullptr)
                    sideOut->push_back (side);
            }
        }

        double fs;
        int64_t now = 0;
        LowEndStages stages;
    };

    std::function<void (int64_t, float&, float&)> monoSine (double hz, double amp, double fs)
    {
        return [=] (int64_t n, float& l, float& r)
        { l = r = static_cast<float> (amp * std::sin (2.0 * pi * hz * static_cast<double> (n) / fs)); };
    }
} // namespace

//==============================================================================
TEST (TightenKnee, SoftKneeFigures)
{
    struct Case
    {
        float d, cut;
    };
    const Case cases[] = {
        { -10.0f, 0.0f }, // far below the knee
        { -3.0f, 0.0f }, // the knee's lower edge
        { 0.0f, 0.5f }, // (2/3)·9/12
        { 1.0f, 0.8888888f }, // (2/3)·16/12
        { 3.0f, 2.0f }, // the knee's upper edge meets the 3:1 line
        { 6.0f, 4.0f }, // 3:1 above the knee
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Tighten::kneeCut (c.d), c.cut, 1e-5f) << "d = " << c.d;

    // Continuous through the knee.
    EXPECT_NEAR (Tighten::kneeCut (2.9999f), Tighten::kneeCut (3.0001f), 1e-3f);
    EXPECT_NEAR (Tighten::kneeCut (-2.9999f), 0.0f, 1e-6f);
}

//==============================================================================
// A steady 60 Hz sine settles where its short and long levels agree: d = 1 dB, a cut of about
// 0.89 dB inside the knee (the 120 Hz ripple of the 25 ms power, smoothed with a faster attack
// than release, lifts it a few hundredths), a shelf near −0.09 dB and an added octave at 120 Hz.
// The settled gains do not depend on the sample rate.
TEST (LowEndStages, SteadySineSettlesInTheKneeAtEveryRate)
{
    double ref60 = 0.0, ref120 = 0.0;
    for (const double fs : rates)
    {
        SCOPED_TRACE (fs);
        Rig rig (fs);
        const auto m = finishFive();
        rig.stages.designWeightBell (m.weightDb);
        const auto sine = monoSine (60.0, 0.25, fs);

        rig.run (25.0, m, sine);
        std::vector<float> mid;
        rig.run (1.0, m, sine, &mid);

        const auto& t = rig.stages.getTighten();
        const float cut = rig.stages.getTightenCut();
        EXPECT_GT (cut, 0.86f);
        EXPECT_LT (cut, 0.97f);
        EXPECT_NEAR (t.getAverage(), cut, 0.02f);

        const float shelf = rig.stages.getTightenShelfDb();
        EXPECT_LT (shelf, -0.06f);
        EXPECT_GT (shelf, -0.12f);
        EXPECT_NEAR (shelf, -(cut - 0.9f * t.getAverage()), 0.021f); // within one redesign step

        const double a60 = amplitudeAt (mid, 60.0, fs), a120 = amplitudeAt (mid, 120.0, fs);
        const double octaveDb = toDb (a120 / a60);
        EXPECT_GT (octaveDb, -35.0);
        EXPECT_LT (octaveDb, -20.0);

        if (ref60 == 0.0)
        {
            ref60 = a60;
            ref120 = a120;
        }
        else
        {
            EXPECT_NEAR (toDb (a60 / ref60), 0.0, 0.05);
            EXPECT_NEAR (toDb (a120 / ref120), 0.0, 0.1);
        }
    }
}

TEST (LowEndStages, NoOctaveWithoutHarmonicAmount)
{
    const double fs = 48000.0;
    Rig rig (fs);
    auto m = finishFive();
    m.harmonicAmount = 0.0f;
    rig.stages.designWeightBell (m.weightDb);
    const auto sine = monoSine (60.0, 0.25, fs);
    rig.run (5.0, m, sine);
    std::vector<float> mid;
    rig.run (1.0, m, sine, &mid);
    EXPECT_LT (toDb (amplitudeAt (mid, 120.0, fs) / amplitudeAt (mid, 60.0, fs)), -80.0);
}

// With every amount at 0 the low end is an exact identity: no filter, no shelf, no harmonics, no bell.
TEST (LowEndStages, AllAmountsZeroIsExactIdentity)
{
    const double fs = 44100.0;
    Rig rig (fs);
    const MacroValues zero;
    rig.stages.designWeightBell (0.0f);
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);

    bool identical = true;
    for (int64_t n = 0; n < static_cast<int64_t> (2.0 * fs); ++n)
    {
        const float bass = 0.5f * static_cast<float> (std::sin (2.0 * pi * 50.0 * static_cast<double> (n) / fs));
        const float l = bass + noise (rng), r = 0.5f * bass + noise (rng);
        float mid = 0.0f, side = 0.0f;
        rig.stages.processSample (l, r, zero, n, mid, side);
        identical = identical && mid == 0.5f * (l + r) && side == 0.5f * (l - r);
    }
    EXPECT_TRUE (identical);
    EXPECT_EQ (rig.stages.getTightenCut(), 0.0f);
    EXPECT_EQ (rig.stages.getTightenShelfDb(), 0.0f);
}

//==============================================================================
// Once tightenDepth is 0 the cut fades with 300 ms and the harmonics are no longer scaled by it.
// The shelf never cuts while the depth is 0; it may give back up to 1.5 dB while the 2 s average
// of the old cut decays, and ends flat.
TEST (LowEndStages, DepthZeroFadesCutAndEndsFlat)
{
    const double fs = 48000.0;
    Rig rig (fs);
    auto m = finishFive();
    const auto sine = monoSine (60.0, 0.25, fs);
    rig.run (20.0, m, sine);
    const float cut0 = rig.stages.getTightenCut();
    ASSERT_GT (cut0, 0.8f);

    m.tightenDepth = 0.0f;
    rig.run (0.3, m, sine);
    EXPECT_NEAR (rig.stages.getTightenCut() / cut0, std::exp (-1.0f), 0.01f);

    float lowestShelf = 0.0f, highestShelf = 0.0f;
    const auto sineWatchingShelf = [&] (int64_t n, float& l, float& r)
    {
        sine (n, l, r);
        lowestShelf = std::min (lowestShelf, rig.stages.getTightenShelfDb());
        highestShelf = std::max (highestShelf, rig.stages.getTightenShelfDb());
    };
    rig.run (1.7, m, sineWatchingShelf);
    EXPECT_LT (rig.stages.getTightenCut(), 0.01f * cut0);
    EXPECT_GT (rig.stages.getTighten().getCutGain(), 0.999f);
    EXPECT_GE (lowestShelf, 0.0f);
    EXPECT_LE (highestShelf, 1.5f);

    rig.run (10.0, m, sine);
    EXPECT_EQ (rig.stages.getTightenShelfDb(), 0.0f);
}

//==============================================================================
// A kick: a 1–5 kHz click with a low onset right behind it. A bass swell that comes with a
// kick is not cut during the hold; after the hold the cut attacks with 40 ms. The same swell
// without a click is attacked at once, with 60 ms.
namespace
{
    struct KickRun
    {
        int64_t swellStart = 0;
        int64_t lastEvent = 0;
        int64_t holdSamples = 0;
        float cutAtEvent = 0.0f;
        bool frozenDuringHold = true;
        double attackSeconds = 0.0; // time constant measured from the log slope of (depth − cut)
    };

    /** Tighten alone at 48 kHz: a 40 Hz bass fades in and settles for 10 s, then swells by 18 dB
        over 20 ms; optionally with a 3 kHz click at the swell's start and with a decaying body. */
    KickRun runKick (bool withClick, bool decaying)
    {
        const double fs = 48000.0;
        const float depth = 2.0f;
        Tighten t;
        t.prepare (fs);

        KickRun out;
        out.swellStart = static_cast<int64_t> (10.0 * fs);
        const auto end = out.swellStart + static_cast<int64_t> (0.4 * fs);
        int64_t holdStart = -1, freeFrom = out.swellStart;
        bool wasHolding = false;
        std::vector<float> cuts;

        for (int64_t n = 0; n < end; ++n)
        {
            const double tIn = static_cast<double> (n) / fs;
            const double fadeIn = 0.5 - 0.5 * std::cos (pi * std::min (1.0, tIn / 0.5));
            const double sinceSwell = static_cast<double> (n - out.swellStart) / fs;
            const double ramp = 0.5 - 0.5 * std::cos (pi * std::clamp (sinceSwell / 0.02, 0.0, 1.0));
            double amp = (0.005 + 0.035 * ramp) * fadeIn;
            if (decaying && sinceSwell > 0.02)
                amp = 0.005 + 0.035 * std::exp (-(sinceSwell - 0.02) / 0.01);

            float x = static_cast<float> (amp * std::sin (2.0 * pi * 40.0 * tIn));
            if (withClick && sinceSwell >= 0.0 && sinceSwell < 0.02)
                x += 0.2f * static_cast<float> (std::sin (2.0 * pi * 3000.0 * sinceSwell));

            float l = x, r = x, lowL = 0.0f, lowR = 0.0f;
            const float before = t.getCut();
            t.processSample (l, r, depth, n, lowL, lowR);

            // A sample is frozen when the hold is running after it, or ended on it.
            if (t.isHolding() || wasHolding)
            {
                if (holdStart < 0)
                {
                    holdStart = n;
                    out.cutAtEvent = before;
                }
                out.frozenDuringHold = out.frozenDuringHold && t.getCut() == out.cutAtEvent;
                out.holdSamples = n - holdStart + 1;
                freeFrom = n + 1;
            }
            wasHolding = t.isHolding();
            cuts.push_back (t.getCut());
        }
        out.lastEvent = t.getLastEvent();

        // The attack's time constant from 30 ms of (depth − cut), starting 20 ms after the cut is free to move.
        const auto a = static_cast<size_t> (freeFrom + static_cast<int64_t> (0.02 * fs));
        const auto b = a + static_cast<size_t> (0.03 * fs);
        const double slope = (std::log (depth - cuts[b]) - std::log (depth - cuts[a])) / static_cast<double> (b - a);
        out.attackSeconds = -1.0 / (slope * fs);
        return out;
    }
} // namespace

TEST (Tighten, KickHoldFreezesThenAttacksFaster)
{
    const auto kick = runKick (true, false);
    ASSERT_GE (kick.lastEvent, kick.swellStart);
    EXPECT_LE (kick.lastEvent, kick.swellStart + 48 * 20);
    EXPECT_TRUE (kick.frozenDuringHold);
    EXPECT_EQ (kick.holdSamples, static_cast<int64_t> (0.08 * 48000.0)); // a sustained body holds for the full 80 ms
    EXPECT_NEAR (kick.attackSeconds, 0.040, 0.002);

    const auto plain = runKick (false, false);
    EXPECT_LT (plain.lastEvent, 0); // no kick event at all
    EXPECT_EQ (plain.holdSamples, 0);
    EXPECT_NEAR (plain.attackSeconds, 0.060, 0.003);
}

TEST (Tighten, HoldEndsEarlyWhenTheThumpDecays)
{
    const auto kick = runKick (true, true);
    ASSERT_GE (kick.lastEvent, kick.swellStart);
    EXPECT_TRUE (kick.frozenDuringHold);
    EXPECT_GT (kick.holdSamples, static_cast<int64_t> (0.03 * 48000.0)); // never before 30 ms
    EXPECT_LT (kick.holdSamples, static_cast<int64_t> (0.08 * 48000.0));
}

//==============================================================================
// Full-scale bass with the largest amounts: the added harmonics never lift the pair above
// 1.035 times its peak envelope, the bell never above 1.1 times; both limits do engage.
namespace
{
    void fullScaleBass (double fs, int64_t n, std::mt19937& rng, float& l, float& r)
    {
        std::uniform_real_distribution<float> jitter (-0.05f, 0.05f);
        const double t = static_cast<double> (n) / fs;
        const double env = 0.6 + 0.4 * std::sin (2.0 * pi * 0.7 * t);
        l = static_cast<float> (env * (0.55 * std::sin (2.0 * pi * 45.0 * t) + 0.4 * std::sin (2.0 * pi * 73.0 * t))) + jitter (rng);
        r = static_cast<float> (env * (0.6 * std::sin (2.0 * pi * 45.0 * t + 0.3) + 0.35 * std::sin (2.0 * pi * 98.0 * t))) + jitter (rng);
    }
} // namespace

namespace
{
    std::function<void (int64_t, float&, float&)> bassGenerator (double fs, std::mt19937& rng)
    {
        return [fs, &rng] (int64_t n, float& l, float& r)
        { fullScaleBass (fs, n, rng, l, r); };
    }
} // namespace

TEST (WeightHarmonics, NeverLiftPeakAboveLimit)
{
    for (const double fs : rates)
    {
        SCOPED_TRACE (fs);
        Tighten t;
        WeightHarmonics h;
        t.prepare (fs);
        h.prepare (fs);
        std::mt19937 rng (11);

        float worst = 0.0f, lowestGain = 1.0f;
        for (int64_t n = 0; n < static_cast<int64_t> (3.0 * fs); ++n)
        {
            float l, r, lowL, lowR;
            fullScaleBass (fs, n, rng, l, r);
            t.processSample (l, r, 5.2f, n, lowL, lowR);
            h.processSample (l, r, lowL, lowR, 0.399f, t.getCutGain());
            worst = std::max (worst, std::max (std::abs (l), std::abs (r)) / (1.035f * h.getPeak()));
            lowestGain = std::min (lowestGain, h.getGain());
        }
        EXPECT_LE (worst, 1.0f + 1e-6f);
        EXPECT_LT (lowestGain, 0.9f);
    }
}

TEST (WeightBell, NeverLiftsPeakAboveLimit)
{
    for (const double fs : rates)
    {
        SCOPED_TRACE (fs);
        WeightBell bell;
        bell.prepare (fs);
        bell.design (9.0f);
        std::mt19937 rng (13);

        float worst = 0.0f, lowestGain = 1.0f;
        for (int64_t n = 0; n < static_cast<int64_t> (3.0 * fs); ++n)
        {
            float l, r;
            fullScaleBass (fs, n, rng, l, r);
            bell.processSample (l, r);
            worst = std::max (worst, std::max (std::abs (l), std::abs (r)) / (1.1f * bell.getPeak()));
            lowestGain = std::min (lowestGain, bell.getGain());
        }
        EXPECT_LE (worst, 1.0f + 1e-6f);
        EXPECT_LT (lowestGain, 0.5f);
    }
}

TEST (WeightBell, QuietBroadbandGetsTheFullBoostAndZeroBypasses)
{
    const double fs = 48000.0;
    WeightBell bell;
    bell.prepare (fs);
    bell.design (6.0f);

    // A 100 Hz tone under a loud 3 kHz tone: the peak is set by the 3 kHz tone, so the bell's
    // full +6 dB at its centre fits under the limit.
    std::vector<float> out;
    for (int64_t n = 0; n < static_cast<int64_t> (2.0 * fs); ++n)
    {
        const double t = static_cast<double> (n) / fs;
        float l = static_cast<float> (0.05 * std::sin (2.0 * pi * 100.0 * t) + 0.5 * std::sin (2.0 * pi * 3000.0 * t));
        float r = l;
        bell.processSample (l, r);
        if (n >= static_cast<int64_t> (fs))
            out.push_back (l);
    }
    EXPECT_NEAR (toDb (amplitudeAt (out, 100.0, fs) / 0.05), 6.0, 0.05);
    EXPECT_FLOAT_EQ (bell.getGain(), 1.0f);

    bell.design (0.0f);
    float l = 0.3f, r = -0.2f;
    bell.processSample (l, r);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);
}

//==============================================================================
TEST (SideCut, MonoPassesAndSideLowsAreCut)
{
    for (const double fs : rates)
    {
        SCOPED_TRACE (fs);
        struct Case
        {
            double hz;
            float amount;
            bool antiPhase;
            double expectSideDb; // side gain; NAN when the side must stay exactly 0
            double tolerance;
        };
        const Case cases[] = {
            { 50.0, 1.0f, false, NAN, 0.0 }, // mono: no side at all
            { 50.0, 1.0f, true, -33.0, 1.0 }, // side lows: 4th order at 130 Hz, about −33 dB at 50 Hz
            { 1000.0, 1.0f, true, 0.0, 0.02 }, // side highs untouched
            { 50.0, 0.0f, true, 0.0, 1e-6 }, // blended out
            { 50.0, 0.5f, true, -6.0, 0.25 }, // half way: |1 + H|/2 with |H| ≈ 0.02
        };
        for (const auto& c : cases)
        {
            SideCut cut;
            cut.prepare (fs);
            std::vector<float> mids, sides;
            bool sideExactlyZero = true, midExact = true;
            for (int64_t n = 0; n < static_cast<int64_t> (2.0 * fs); ++n)
            {
                const float x = 0.5f * static_cast<float> (std::sin (2.0 * pi * c.hz * static_cast<double> (n) / fs));
                const float l = x, r = c.antiPhase ? -x : x;
                float mid = 0.0f, side = 0.0f;
                cut.processSample (l, r, c.amount, mid, side);
                sideExactlyZero = sideExactlyZero && side == 0.0f;
                midExact = midExact && mid == 0.5f * (l + r);
                if (n >= static_cast<int64_t> (fs))
                    sides.push_back (side);
            }
            EXPECT_TRUE (midExact);
            if (std::isnan (c.expectSideDb))
                EXPECT_TRUE (sideExactlyZero);
            else
                EXPECT_NEAR (toDb (amplitudeAt (sides, c.hz, fs) / 0.5), c.expectSideDb, c.tolerance) << c.hz << " Hz, amount " << c.amount;
        }
    }
}

// The whole low end with a mono input never produces any side signal.
TEST (LowEndStages, MonoInputLeavesNoSide)
{
    const double fs = 44100.0;
    Rig rig (fs);
    const auto m = finishFive();
    rig.stages.designWeightBell (m.weightDb);
    std::mt19937 rng (3);
    std::vector<float> sides;
    const auto monoBass = [&] (int64_t n, float& l, float& r)
    {
        fullScaleBass (fs, n, rng, l, r);
        r = l;
    };
    rig.run (1.0, m, monoBass, nullptr, &sides);
    EXPECT_EQ (std::count (sides.begin(), sides.end(), 0.0f), static_cast<std::ptrdiff_t> (sides.size()));
}

//==============================================================================
TEST (SubsonicFilter, BlendBetweenInputAndHighPass)
{
    for (const double fs : rates)
    {
        SCOPED_TRACE (fs);
        bool antisymmetric = true;
        const auto run = [fs, &antisymmetric] (double hz, float amount)
        {
            SubsonicFilter f;
            f.prepare (fs);
            std::vector<float> out;
            for (int64_t n = 0; n < static_cast<int64_t> (3.0 * fs); ++n)
            {
                float l = 0.5f * static_cast<float> (std::sin (2.0 * pi * hz * static_cast<double> (n) / fs));
                float r = -l;
                f.processSample (l, r, amount);
                antisymmetric = antisymmetric && l == -r;
                out.push_back (l);
            }
            return out;
        };

        const auto dry = run (10.0, 0.0f), wet = run (10.0, 1.0f), half = run (10.0, 0.5f);
        bool halfIsMean = true, dryIsInput = true;
        for (size_t i = 0; i < dry.size(); ++i)
        {
            halfIsMean = halfIsMean && std::abs (half[i] - 0.5f * (dry[i] + wet[i])) < 1e-6f;
            dryIsInput = dryIsInput && dry[i] == 0.5f * static_cast<float> (std::sin (2.0 * pi * 10.0 * static_cast<double> (i) / fs));
        }
        EXPECT_TRUE (halfIsMean);
        EXPECT_TRUE (dryIsInput);
        EXPECT_TRUE (antisymmetric);

        const auto steady = [fs] (const std::vector<float>& x)
        { return std::vector<float> (x.begin() + static_cast<long> (fs), x.end()); };
        EXPECT_NEAR (toDb (amplitudeAt (steady (wet), 10.0, fs) / 0.5), -16.0, 0.3); // 25 Hz 2nd order at 10 Hz
        EXPECT_NEAR (toDb (amplitudeAt (steady (run (100.0, 1.0f)), 100.0, fs) / 0.5), 0.0, 0.05);
    }
}

//==============================================================================
// reset() must bring every state back: afterwards the stages behave exactly like fresh ones.
TEST (LowEndStages, ResetMatchesAFreshInstance)
{
    const double fs = 48000.0;
    const auto m = finishFive();
    Rig used (fs), fresh (fs);
    used.stages.designWeightBell (m.weightDb);
    fresh.stages.designWeightBell (m.weightDb);

    std::mt19937 rngA (5);
    used.run (3.0, m, bassGenerator (fs, rngA));
    ASSERT_GT (used.stages.getTightenCut(), 0.0f);

    used.stages.reset();
    used.now = 0;
    EXPECT_EQ (used.stages.getTightenCut(), 0.0f);
    EXPECT_EQ (used.stages.getTightenShelfDb(), 0.0f);
    EXPECT_EQ (used.stages.getTighten().getLastEvent(), -1000000);
    EXPECT_EQ (used.stages.getHarmonics().getGain(), 1.0f);
    EXPECT_EQ (used.stages.getBell().getGain(), 1.0f);

    std::vector<float> a, b;
    std::mt19937 rngB (9), rngC (9);
    used.run (1.0, m, bassGenerator (fs, rngB), &a);
    fresh.run (1.0, m, bassGenerator (fs, rngC), &b);
    EXPECT_TRUE (a == b);
}

//==============================================================================
// Runs of any length, starting anywhere in the 16-sample cadence, give exactly what
// sample-by-sample processing gives, with and without the harmonics.
TEST (LowEndStages, RunsMatchSampleBySample)
{
    const int runs[] = { 1, 15, 16, 17, 32, 33, 100, 500, 3 };
    for (const double fs : rates)
    {
        std::vector<float> left, right;
        kalvo::test::musicLike (left, right, fs, 3.0, 0.9f);
        const int length = static_cast<int> (left.size());

        for (const bool harmonicsOn : { true, false })
        {
            SCOPED_TRACE (testing::Message() << fs << (harmonicsOn ? " with" : " without") << " harmonics");
            auto m = finishFive();
            m.tightenDepth = 3.0f;
            m.harmonicAmount = harmonicsOn ? 0.1585f : 0.0f;
            LowEndStages bySample, byRun;
            for (auto* s : { &bySample, &byRun })
            {
                s->prepare (fs);
                s->designWeightBell (4.5f);
            }

            const int64_t first = 5; // not on the cadence
            std::vector<float> mid (left.size()), side (left.size());
            for (int i = 0; i < length; ++i)
                bySample.processSample (left[(size_t) i], right[(size_t) i], m, first + i, mid[(size_t) i], side[(size_t) i]);

            auto l = left, r = right;
            for (int start = 0, k = 0, n = 0; start < length; start += n, ++k)
            {
                n = std::min (runs[k % 9], length - start);
                byRun.process (l.data() + start, r.data() + start, n, m, first + start);
            }

            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ (l[i], mid[i]) << i;
                ASSERT_EQ (r[i], side[i]) << i;
            }
            EXPECT_EQ (byRun.getTightenCut(), bySample.getTightenCut());
            EXPECT_EQ (byRun.getTightenShelfDb(), bySample.getTightenShelfDb());
            EXPECT_EQ (byRun.getHarmonics().getGain(), bySample.getHarmonics().getGain());
            EXPECT_EQ (byRun.getBell().getGain(), bySample.getBell().getGain());
            EXPECT_GT (bySample.getTighten().getLastEvent(), 0); // the kicks started holds
        }
    }
}

//==============================================================================
// A chain run alongside the harmonics' shaping filters comes out as it would alone,
// and the low end comes out as it does without it, over runs of any length.
TEST (LowEndStages, AChainAlongsideChangesNothing)
{
    const int runs[] = { 1, 3, 4, 5, 32, 33, 100, 7 };
    const double fs = 44100.0;
    std::vector<float> left, right;
    kalvo::test::musicLike (left, right, fs, 2.0, 0.9f);
    const int length = static_cast<int> (left.size());

    auto m = finishFive();
    m.harmonicAmount = 0.1585f;
    LowEndStages plain, shared;
    for (auto* s : { &plain, &shared })
    {
        s->prepare (fs);
        s->designWeightBell (4.5f);
    }

    // The companion: a 100 Hz low-pass pair on each channel, fed the reversed signal.
    dsp::BiquadCascade<float, 4> chainL, chainR, refL, refR;
    for (auto* c : { &chainL, &chainR, &refL, &refR })
        c->setCoeffs (dsp::CookbookF::lowPass (fs, 100.0, 0.70710678));
    std::vector<float> otherL (left.rbegin(), left.rend()), otherR (right.rbegin(), right.rend());
    std::vector<float> companionL (left.size()), companionR (left.size());

    auto pl = left, pr = right, sl = left, sr = right;
    for (int start = 0, k = 0, n = 0; start < length; start += n, ++k)
    {
        n = std::min (runs[k % 8], length - start);
        plain.process (pl.data() + start, pr.data() + start, n, m, start);
        const dsp::StereoChainRun<4> other { chainL.stage, chainR.stage, otherL.data() + start, otherR.data() + start, companionL.data() + start, companionR.data() + start };
        shared.process (sl.data() + start, sr.data() + start, n, m, start, &other);
    }

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (sl[i], pl[i]) << i;
        ASSERT_EQ (sr[i], pr[i]) << i;
        ASSERT_EQ (companionL[i], refL.processSample (otherL[i])) << i;
        ASSERT_EQ (companionR[i], refR.processSample (otherR[i])) << i;
    }
    EXPECT_EQ (shared.getHarmonics().getGain(), plain.getHarmonics().getGain());
}

} // namespace kt07
