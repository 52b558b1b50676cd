#include "audio/engine/OutputStage.h"
#include "audio/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using kt07::CeilingPair;
using kt07::MacroValues;
using kt07::OutputStage;

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

/** Macro values with only the output stage's three set. */
MacroValues outputMacro (float density, float makeupMaxDb, float levelComp)
{
    MacroValues m;
    m.density = density;
    m.makeupMaxDb = makeupMaxDb;
    m.levelComp = levelComp;
    return m;
}

const MacroValues finishZero = outputMacro (0.0f, 0.0f, 1.0f);

/** Runs a mono signal through the stage on both channels, the input doubling
    as the trimmed input; returns the left output. */
std::vector<float> run (OutputStage& stage, const std::vector<float>& in, float og, const MacroValues& m, const CeilingPair& c)
{
    std::vector<float> out (in.size());
    for (size_t n = 0; n < in.size(); ++n)
    {
        float l = in[n], r = in[n];
        stage.processSample (l, r, og, in[n], in[n], m, c);
        out[n] = l;
    }
    return out;
}

std::vector<float> noise (size_t length, float peak, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-peak, peak);
    std::vector<float> v (length);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

std::vector<float> sine (size_t length, float amplitude, double sampleRate, double hz = 1000.0)
{
    std::vector<float> v (length);
    for (size_t n = 0; n < length; ++n)
        v[n] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * hz * static_cast<double> (n) / sampleRate));
    return v;
}

float peakOf (const std::vector<float>& v, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t n = from; n < to; ++n)
        p = std::max (p, std::abs (v[n]));
    return p;
}

double rmsOf (const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t n = from; n < to; ++n)
        s += static_cast<double> (v[n]) * static_cast<double> (v[n]);
    return std::sqrt (s / static_cast<double> (to - from));
}

TEST (OutputStage, LatencyIsOneMillisecondWithAFloorOfEight)
{
    const std::pair<double, int> cases[] = { { 44100.0, 44 }, { 48000.0, 48 }, { 96000.0, 96 }, { 22050.0, 22 }, { 8600.0, 9 }, { 8000.0, 8 }, { 4000.0, 8 } };
    OutputStage stage;
    for (const auto& [rate, v] : cases)
    {
        stage.prepare (rate);
        EXPECT_EQ (stage.getLatency(), v) << rate;

        // an impulse comes out exactly V samples later
        std::vector<float> in (64, 0.0f);
        in[3] = 0.5f;
        const auto out = run (stage, in, 1.0f, finishZero, kt07::ceilingFor (false));
        for (size_t n = 0; n < in.size(); ++n)
            EXPECT_EQ (out[n], n == 3u + static_cast<size_t> (v) ? 0.5f : 0.0f) << rate << " at " << n;
    }
}

TEST (OutputStage, FinishZeroIsAPureDelayBelowTheGuardThreshold)
{
    // Streaming stays below 0.861, Mastering below 0.9225; the output gain
    // exactly undoes a learned gain of 2
    const std::pair<bool, float> ceilings[] = { { false, 0.86f }, { true, 0.92f } };
    for (double rate : rates)
        for (const auto& [mastering, peak] : ceilings)
        {
            OutputStage stage;
            stage.prepare (rate);
            const size_t v = static_cast<size_t> (stage.getLatency());
            const auto x = noise (20000, peak, 7u);

            for (size_t n = 0; n < x.size(); ++n)
            {
                float l = 2.0f * x[n], r = -2.0f * x[n];
                stage.processSample (l, r, 0.5f, x[n], -x[n], finishZero, kt07::ceilingFor (mastering));
                const float expected = n >= v ? x[n - v] : 0.0f;
                ASSERT_EQ (l, expected) << rate << " at " << n;
                ASSERT_EQ (r, -expected) << rate << " at " << n;
            }
            EXPECT_EQ (stage.getGuardMaxDb(), 0.0f);
            EXPECT_EQ (stage.getMakeup(), 1.0f);
        }
}

TEST (OutputStage, SingleFullScaleSampleIsBroughtToTheThresholdWithARampBeforeIt)
{
    const CeilingPair streaming = kt07::ceilingFor (false);
    const float thr = streaming.c0 * 0.9772f; // 0.8610
    EXPECT_NEAR (thr, 0.8610f, 1.0e-4f);

    for (double rate : rates)
    {
        OutputStage stage;
        stage.prepare (rate);
        const size_t v = static_cast<size_t> (stage.getLatency());

        // a quiet bed with one full-scale sample at s; the input's own peak is full scale too
        const size_t s = 3000;
        std::vector<float> in (s + static_cast<size_t> (rate / 2), 0.05f);
        in[s] = 1.0f;
        const auto out = run (stage, in, 1.0f, finishZero, streaming);

        EXPECT_NEAR (out[s + v], thr, 1.0e-6f) << rate;

        // the gain glides down linearly over the V samples before the peak
        for (size_t k = 0; k < v; ++k)
        {
            const float gain = (static_cast<float> (k + 1) * thr + static_cast<float> (v - k - 1)) / static_cast<float> (v);
            EXPECT_NEAR (out[s + k], 0.05f * gain, 1.0e-6f) << rate << " at " << k;
        }
        EXPECT_EQ (out[s - 1], 0.05f);

        // and comes back afterwards
        EXPECT_LT (out[s + v + 1], 0.05f);
        EXPECT_NEAR (out.back(), 0.05f, 1.0e-4f);
        EXPECT_LE (peakOf (out, 0, out.size()), thr + 1.0e-6f);

        EXPECT_NEAR (stage.getGuardMaxDb(), -20.0f * std::log10 (thr), 1.0e-4f) << rate;
        stage.resetGuardMax();
        EXPECT_EQ (stage.getGuardMaxDb(), 0.0f);
    }
}

TEST (OutputStage, GuardHoldsPeaksRaisedAboveTheInputAndReportsItsDepth)
{
    // finish 10 at balance 0: the output gain lifts a 0.7 peak well above the ceiling
    const MacroValues m = outputMacro (0.3f, 3.0f, std::pow (10.0f, 5.05f / 20.0f));
    for (bool mastering : { false, true })
    {
        const CeilingPair c = kt07::ceilingFor (mastering);
        OutputStage stage;
        stage.prepare (48000.0);

        float previousDb = 0.0f;
        for (float amplitude : { 0.55f, 0.7f, 0.9f })
        {
            const auto in = sine (24000, amplitude, 48000.0, 997.0);
            const auto out = run (stage, in, m.levelComp, m, c);
            EXPECT_LE (peakOf (out, 0, out.size()), c.c0 * 0.9772f + 1.0e-6f) << amplitude;
            EXPECT_GT (stage.getGuardMaxDb(), previousDb + 0.5f) << amplitude;
            previousDb = stage.getGuardMaxDb();
        }
        EXPECT_LT (stage.getGuardGain(), 0.98f);
        EXPECT_GT (stage.getGuardBusy(), 0.9f);

        // a fresh measurement starts from 0 and grows again
        stage.resetGuardMax();
        EXPECT_EQ (stage.getGuardMaxDb(), 0.0f);
        run (stage, sine (4800, 0.7f, 48000.0, 997.0), m.levelComp, m, c);
        EXPECT_GT (stage.getGuardMaxDb(), 1.0f);
    }
}

TEST (OutputStage, GuardThresholdFollowsTheInputsOwnPeaksBetweenAFloorAndTheCeiling)
{
    // the chain raises a sine by `lift`; the guard lets it rise 1 dB above the
    // input's peak, but no lower than 6 dB under the ceiling less 0.2 dB
    struct Case
    {
        float peak, lift, thr;
    };
    const CeilingPair c = kt07::ceilingFor (false);
    const float top = c.c0 * 0.9772f;
    const Case cases[] = {
        { 0.5f, 1.5f, 0.5f * 1.122f }, // tracks the input
        { 0.1f, 6.0f, top * 0.5012f }, // held at the floor
        { 0.5f, 1.25f, 0.5f * 1.122f }, // just above the allowance
        { 0.8f, 1.5f, top }, // capped at the ceiling less 0.2 dB
        { 0.3f, 1.3f, 0.0f }, // under the floor: untouched
    };
    for (const auto& k : cases)
    {
        OutputStage stage;
        stage.prepare (48000.0);
        const auto x = sine (48000, k.peak, 48000.0);
        std::vector<float> out (x.size());
        for (size_t n = 0; n < x.size(); ++n)
        {
            float l = k.lift * x[n], r = -k.lift * x[n];
            stage.processSample (l, r, 1.0f, x[n], -x[n], finishZero, c);
            out[n] = l;
        }

        const float raised = k.peak * k.lift;
        const float expectedPeak = k.thr > 0.0f ? k.thr : raised;
        EXPECT_LE (peakOf (out, 0, out.size()), expectedPeak * 1.000001f) << k.peak << " x " << k.lift;
        EXPECT_GT (peakOf (out, 24000, out.size()), expectedPeak * 0.999f) << k.peak << " x " << k.lift;
        const float expectedDb = k.thr > 0.0f ? 20.0f * std::log10 (raised / k.thr) : 0.0f;
        EXPECT_NEAR (stage.getGuardMaxDb(), expectedDb, 0.01f) << k.peak << " x " << k.lift;
    }
}

TEST (OutputStage, InputPeakIsHeldFor30msThenReleased)
{
    // the chain holds 0.6 while the input falls from 0.6 to 0.1: the guard
    // stays open for the 30 ms hold and the first 17 ms of the 150 ms release
    // (until 0.6·e^(−t/0.15)·1.122 < 0.6), then starts to pull the level down
    const CeilingPair c = kt07::ceilingFor (false);
    for (double rate : rates)
    {
        OutputStage stage;
        stage.prepare (rate);
        const size_t v = static_cast<size_t> (stage.getLatency());
        const auto at = [rate] (double seconds)
        { return static_cast<size_t> (seconds * rate); };
        const size_t s = at (0.1);
        std::vector<float> out (at (0.3));
        for (size_t n = 0; n < out.size(); ++n)
        {
            const float x = n < s ? 0.6f : 0.1f;
            float l = 0.6f, r = 0.6f;
            stage.processSample (l, r, 1.0f, x, x, finishZero, c);
            out[n] = l;
        }

        for (size_t n = v; n < s + at (0.030 + 0.016); ++n)
            ASSERT_EQ (out[n], 0.6f) << rate << " at " << n;
        EXPECT_LT (out[s + at (0.030 + 0.019) + v], 0.6f) << rate;
        EXPECT_GT (stage.getGuardMaxDb(), 1.0f) << rate;
    }
}

TEST (OutputStage, MakeupFallsInOneSecondAndRisesInThree)
{
    const CeilingPair c = kt07::ceilingFor (false);
    OutputStage stage;
    stage.prepare (48000.0);
    const MacroValues m = outputMacro (0.0f, 2.0f, 1.0f);
    const float lift = std::pow (10.0f, 2.0f / 20.0f);

    // rising from 1 towards the 2 dB lift: 63 % after 3 s
    run (stage, sine (48000 * 3, 0.1f, 48000.0), 1.0f, m, c);
    EXPECT_NEAR ((stage.getMakeup() - 1.0f) / (lift - 1.0f), 1.0f - std::exp (-1.0f), 0.01f);
    run (stage, sine (48000 * 27, 0.1f, 48000.0), 1.0f, m, c);
    const float lifted = stage.getMakeup();

    // a loud passage leaves no room: back down to 1, 63 % of the way after 1 s
    run (stage, sine (48000, 0.8f, 48000.0), 1.0f, m, c);
    EXPECT_NEAR ((stage.getMakeup() - 1.0f) / (lifted - 1.0f), std::exp (-1.0f), 0.01f);
}

TEST (OutputStage, MakeupLiftsByItsLimitWhileThereIsRoomAndNeverCuts)
{
    // settles over 30 s of a 1 kHz sine whose samples hit the peak exactly; the
    // slow single-precision rise stops a few hundredths of a dB short
    struct Case
    {
        float peak, expected;
    };
    const CeilingPair c = kt07::ceilingFor (false);
    const float room = c.c0 * 0.9772f / 1.122f;
    const Case cases[] = {
        { 0.1f, std::pow (10.0f, 2.0f / 20.0f) }, // full 2 dB lift
        { 0.7f, room / 0.7f }, // up to the ceiling less 0.2 dB, minus 1 dB
        { 0.8f, 1.0f }, // no room: no lift and no cut
    };
    for (const auto& k : cases)
    {
        OutputStage stage;
        stage.prepare (48000.0);
        const auto in = sine (48000 * 30, k.peak, 48000.0);
        const auto out = run (stage, in, 1.0f, outputMacro (0.0f, 2.0f, 1.0f), c);
        EXPECT_LE (stage.getMakeup(), k.expected * 1.0001f) << k.peak;
        EXPECT_NEAR (20.0f * std::log10 (stage.getMakeup() / k.expected), 0.0f, 0.1f) << k.peak;
        EXPECT_GE (stage.getMakeup(), 1.0f);

        const size_t v = static_cast<size_t> (stage.getLatency());
        const size_t last = out.size() - 1;
        EXPECT_NEAR (out[last], in[last - v] * stage.getMakeup(), 1.0e-6f) << k.peak;
    }
}

TEST (OutputStage, DensityRoundsDenseMixesAtEqualLoudnessAndLeavesOthersAlone)
{
    const CeilingPair c = kt07::ceilingFor (true);
    const MacroValues dense = outputMacro (0.3f, 0.0f, 1.0f);
    for (double rate : rates)
    {
        const size_t length = static_cast<size_t> (rate * 12.0);

        // crest against the −18 dB reference: 0.3 is 7.5 dB (full), 0.8 is 16 dB (none)
        {
            OutputStage stage;
            stage.prepare (rate);
            const auto in = sine (length, 0.3f, rate, 100.0);
            const auto out = run (stage, in, 1.0f, dense, c);
            const size_t tail = length - static_cast<size_t> (rate);
            EXPECT_GT (stage.getCrestAmount(), 0.99f);
            EXPECT_NEAR (rmsOf (out, tail, length), rmsOf (in, tail, length), 0.005 * rmsOf (in, tail, length)) << rate;
            EXPECT_LT (peakOf (out, tail, length), 0.98f * 0.3f) << rate;
        }
        {
            OutputStage stage;
            stage.prepare (rate);
            const auto in = sine (length / 4, 0.8f, rate, 100.0);
            const auto out = run (stage, in, 1.0f, dense, c);
            const size_t v = static_cast<size_t> (stage.getLatency());
            EXPECT_LT (0.3f * stage.getCrestAmount(), 0.0005f);
            for (size_t n = v; n < out.size(); n += 97)
                ASSERT_EQ (out[n], in[n - v]) << rate << " at " << n;
        }
    }
}

TEST (OutputStage, SilenceAndTinySignalsStayFinite)
{
    const MacroValues m = outputMacro (0.3f, 3.0f, 1.789f);
    for (double rate : rates)
    {
        OutputStage stage;
        stage.prepare (rate);
        const CeilingPair c = kt07::ceilingFor (false);

        // loud, then silence, then a whisper, with and without an output gain
        std::vector<float> in = sine (static_cast<size_t> (rate), 0.5f, rate);
        in.resize (static_cast<size_t> (rate * 4.0), 0.0f);
        for (float og : { 1.789f, 0.0f })
        {
            const auto out = run (stage, in, og, m, c);
            for (float y : out)
                ASSERT_TRUE (std::isfinite (y));
            EXPECT_EQ (out.back(), 0.0f);
            const auto quiet = run (stage, std::vector<float> (4800, 1.0e-30f), og, m, c);
            for (float y : quiet)
                ASSERT_TRUE (std::isfinite (y));
            EXPECT_TRUE (std::isfinite (stage.getMakeup()));
            EXPECT_LE (stage.getMakeup(), std::pow (10.0f, 3.0f / 20.0f) + 1.0e-6f);
            EXPECT_LE (stage.getGuardGain(), 1.0f);
        }
    }
}

TEST (OutputStage, ResetReturnsToRest)
{
    OutputStage stage;
    stage.prepare (44100.0);
    const MacroValues m = outputMacro (0.3f, 3.0f, 1.789f);
    run (stage, noise (44100, 0.9f, 3u), 1.789f, m, kt07::ceilingFor (false));
    ASSERT_GT (stage.getGuardMaxDb(), 0.0f);

    stage.reset();
    EXPECT_EQ (stage.getMakeup(), 1.0f);
    EXPECT_EQ (stage.getGuardGain(), 1.0f);
    EXPECT_EQ (stage.getGuardMaxDb(), 0.0f);
    const auto out = run (stage, std::vector<float> (100, 0.25f), 1.0f, finishZero, kt07::ceilingFor (false));
    for (size_t n = 0; n < out.size(); ++n)
        EXPECT_EQ (out[n], n < 44u ? 0.0f : 0.25f) << n;
}

} // namespace

namespace
{

/** The guard as its steps read, with a full scan of the gain ring on every sample. */
struct ScanningGuard
{
    explicit ScanningGuard (double rate)
    {
        lookAhead = static_cast<int> (std::lround (0.001 * rate));
        if (lookAhead < 9)
            lookAhead = 8;
        gains.assign (static_cast<size_t> (lookAhead + 1), 1.0f);
        delayL.assign (gains.size(), 0.0f);
        delayR.assign (gains.size(), 0.0f);
        averages.assign (static_cast<size_t> (lookAhead), 1.0f);
        sum = lookAhead;
        fast = kt07::dsp::onePoleCoeff (0.015, rate);
        slow = kt07::dsp::onePoleCoeff (0.120, rate);
        busyCoeff = kt07::dsp::onePoleCoeff (0.200, rate);
    }

    void processSample (float& l, float& r, float thr)
    {
        const float p = std::max (std::abs (l), std::abs (r));
        gains[w] = p > thr ? thr / p : 1.0f;
        delayL[w] = l;
        delayR[w] = r;

        float wmin = 1.0f;
        for (float g : gains)
            wmin = std::min (wmin, g);

        sum += static_cast<double> (wmin) - static_cast<double> (averages[a]);
        averages[a] = wmin;
        a = (a + 1) % averages.size();
        if (++recount > 4095)
        {
            recount = 0;
            sum = 0.0;
            for (float v : averages)
                sum += static_cast<double> (v);
        }
        const float avg = static_cast<float> (sum / static_cast<double> (lookAhead));

        busy = busyCoeff * busy + (1.0f - busyCoeff) * (avg < 0.98f ? 1.0f : 0.0f);
        if (gain > avg)
            gain = avg;
        else
            gain += (1.0f - (fast + (slow - fast) * busy)) * (avg - gain);

        w = (w + 1) % gains.size();
        l = delayL[w] * gain;
        r = delayR[w] * gain;
    }

    int lookAhead = 8;
    std::vector<float> gains, delayL, delayR, averages;
    size_t w = 0, a = 0;
    int recount = 0;
    double sum = 0.0;
    float fast = 0.0f, slow = 0.0f, busyCoeff = 0.0f, gain = 1.0f, busy = 0.0f;
};

} // namespace

TEST (GuardLimiter, MatchesAFullScanOfTheGainRing)
{
    // Bursts of peaks over a threshold that moves, fed in runs of 1 to 64 samples: the output,
    // gain and busy measure equal the full scan's at every sample, through many passes of the
    // write index and several recounts of the running sum.
    for (double rate : { 4000.0, 44100.0, 48000.0, 96000.0 })
    {
        kt07::GuardLimiter guard;
        guard.prepare (rate);
        ScanningGuard reference (rate);
        ASSERT_EQ (guard.getLookAhead(), reference.lookAhead);

        std::mt19937 rng (17u);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        int burst = 0, reduced = 0;
        float l[64], r[64], thr[64];

        for (int n = 0; n < 20000;)
        {
            const int run = 1 + static_cast<int> (rng() % 64u);
            for (int i = 0; i < run; ++i)
            {
                burst = burst > 0 ? burst - 1 : static_cast<int> (rng() % 400u);
                const float level = burst > 300 ? 1.6f : 0.5f;
                l[i] = level * dist (rng);
                r[i] = level * dist (rng);
                thr[i] = 0.6f + 0.2f * std::sin (0.001f * static_cast<float> (n + i));
            }

            float expectL[64], expectR[64];
            for (int i = 0; i < run; ++i)
            {
                expectL[i] = l[i];
                expectR[i] = r[i];
                reference.processSample (expectL[i], expectR[i], thr[i]);
            }
            guard.process (l, r, thr, run);

            for (int i = 0; i < run; ++i)
            {
                ASSERT_EQ (l[i], expectL[i]) << rate << " at " << n + i;
                ASSERT_EQ (r[i], expectR[i]) << rate << " at " << n + i;
            }
            ASSERT_EQ (guard.getGain(), reference.gain) << rate << " at " << n;
            ASSERT_EQ (guard.getBusy(), reference.busy) << rate << " at " << n;
            reduced += reference.gain < 0.9f ? 1 : 0;
            n += run;
        }
        EXPECT_GT (reduced, 20) << rate; // the guard did work
    }
}

TEST (GuardLimiter, SettlesAndRestsExactlyAsTheFullScan)
{
    // Short bursts over the threshold, each followed by seconds under it: the gain releases
    // until its step rounds away and then rests a little under 1 while the input passes.
    // Through the bursts, the release and the rests, fed in runs of 1 to 200 samples, the
    // output, gain, busy measure and deepest reduction equal the full scan's at every run.
    for (double rate : { 4000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        kt07::GuardLimiter guard;
        guard.prepare (rate);
        ScanningGuard reference (rate);

        std::mt19937 rng (29u);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        const int period = static_cast<int> (4.0 * rate);
        const int total = 3 * period;
        std::vector<float> l (200), r (200), thr (200, 0.6f);
        float restingGain = 0.0f;
        int restingRuns = 0;
        float deepest = 1.0f;

        for (int n = 0; n < total;)
        {
            const int run = std::min (1 + static_cast<int> (rng() % 200u), total - n);
            for (int i = 0; i < run; ++i)
            {
                const float level = (n + i) % period < 300 ? 1.5f : 0.3f;
                l[static_cast<size_t> (i)] = level * dist (rng);
                r[static_cast<size_t> (i)] = level * dist (rng);
            }

            std::vector<float> expectL (l.begin(), l.begin() + run), expectR (r.begin(), r.begin() + run);
            for (int i = 0; i < run; ++i)
            {
                reference.processSample (expectL[static_cast<size_t> (i)], expectR[static_cast<size_t> (i)], 0.6f);
                deepest = std::min (deepest, reference.gain);
            }
            guard.process (l.data(), r.data(), thr.data(), run);

            for (int i = 0; i < run; ++i)
            {
                ASSERT_EQ (l[static_cast<size_t> (i)], expectL[static_cast<size_t> (i)]) << " at " << n + i;
                ASSERT_EQ (r[static_cast<size_t> (i)], expectR[static_cast<size_t> (i)]) << " at " << n + i;
            }
            ASSERT_EQ (guard.getGain(), reference.gain) << " at " << n;
            ASSERT_EQ (guard.getBusy(), reference.busy) << " at " << n;
            ASSERT_EQ (guard.getMaxDb(), std::max (0.0f, -20.0f * std::log10 (deepest))) << " at " << n;

            // the last second of each rest: the gain no longer moves
            if ((n + run) % period > period - static_cast<int> (rate))
            {
                restingRuns += reference.gain == restingGain ? 1 : 0;
                restingGain = reference.gain;
            }
            n += run;
        }
        EXPECT_GT (restingRuns, 10); // the rests were reached
        EXPECT_LT (restingGain, 1.0f); // a little under 1
        EXPECT_LT (deepest, 0.5f); // the bursts were held
    }
}

TEST (OutputStage, RunsMatchSampleBySample)
{
    // Density (a dense first second), makeup and the guard (isolated peaks later) all working,
    // with an output gain that moves: runs of any length give exactly the sample-by-sample
    // output and state.
    const MacroValues m = outputMacro (0.3f, 3.0f, 1.789f);
    const int runs[] = { 1, 31, 32, 33, 5, 64, 2 };
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const size_t length = static_cast<size_t> (rate * 2.0);
        auto inL = sine (length, 0.4f, rate, 110.0), inR = noise (length, 0.1f, 8u);
        for (size_t n = length / 2; n < length; n += 4000)
            inL[n] = inR[n + 1] = 0.95f; // in the second second, peaks the guard has to catch
        std::vector<float> og (length);
        for (size_t n = 0; n < length; ++n)
            og[n] = 1.5f + 0.3f * static_cast<float> (std::sin (0.0003 * static_cast<double> (n)));

        OutputStage bySample, byRun;
        bySample.prepare (rate);
        byRun.prepare (rate);
        const CeilingPair c = kt07::ceilingFor (false);

        auto expectL = inL, expectR = inR;
        for (size_t n = 0; n < length; ++n)
            bySample.processSample (expectL[n], expectR[n], og[n], inL[n], inR[n], m, c);

        auto l = inL, r = inR;
        const int size = static_cast<int> (length);
        for (int start = 0, k = 0, n = 0; start < size; start += n, ++k)
        {
            n = std::min (runs[k % 7], size - start);
            byRun.process (l.data() + start, r.data() + start, og.data() + start, inL.data() + start, inR.data() + start, n, m, c);
        }

        for (size_t n = 0; n < length; ++n)
        {
            ASSERT_EQ (l[n], expectL[n]) << n;
            ASSERT_EQ (r[n], expectR[n]) << n;
        }
        EXPECT_EQ (byRun.getMakeup(), bySample.getMakeup());
        EXPECT_EQ (byRun.getCrestAmount(), bySample.getCrestAmount());
        EXPECT_EQ (byRun.getGuardMaxDb(), bySample.getGuardMaxDb());
        EXPECT_GT (bySample.getGuardMaxDb(), 0.5f);
        EXPECT_GT (bySample.getCrestAmount(), 0.0f);
    }
}
