#include "streaming/SincResampler.h"
#include "platform/CpuFeatures.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using kt07::SincResampler;

struct Stereo
{
    std::vector<float> left, right;
};

/** Full-scale signals at the converter's input rate. */
Stereo fullScaleNoise (size_t n, uint32_t seed)
{
    kalvo::test::Noise l (seed), r (seed + 1);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = l.next();
        s.right[i] = r.next();
    }
    return s;
}

Stereo fullScaleSine (size_t n, double frequency, double rate)
{
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = static_cast<float> (std::sin (w * static_cast<double> (i)));
        s.right[i] = static_cast<float> (std::cos (w * static_cast<double> (i)));
    }
    return s;
}

struct Comparison
{
    double maxError = 0.0;
    int calls = 0;
};

/** Feeds the same input to the resampler and to two of the framework's
    interpolators in calls of the sizes blockSize hands out, checks that each call
    consumes the same input, and returns the largest output difference. */
Comparison compareWithFramework (double speed, const Stereo& in, int numOutputs, const std::function<int()>& blockSize)
{
    SincResampler ours;
    ours.prepare (speed);
    juce::WindowedSincInterpolator refLeft, refRight;

    std::vector<float> outL (4096), outR (4096), refL (4096), refR (4096);
    Comparison c;
    size_t read = 0;
    for (int produced = 0; produced < numOutputs; ++c.calls)
    {
        const int n = std::min (blockSize(), numOutputs - produced);
        const int used = ours.process (in.left.data() + read, in.right.data() + read, outL.data(), outR.data(), n);
        const int refUsed = refLeft.process (speed, in.left.data() + read, refL.data(), n);
        refRight.process (speed, in.right.data() + read, refR.data(), n);

        EXPECT_EQ (used, refUsed) << "call " << c.calls << ", " << n << " outputs";
        if (used != refUsed)
            return c;

        for (int i = 0; i < n; ++i)
            c.maxError = std::max ({ c.maxError, std::abs (static_cast<double> (outL[(size_t) i]) - refL[(size_t) i]), std::abs (static_cast<double> (outR[(size_t) i]) - refR[(size_t) i]) });

        read += static_cast<size_t> (used);
        produced += n;
    }
    return c;
}

//==============================================================================
TEST (SincResampler, MatchesTheFrameworksInterpolatorBlockByBlock)
{
    struct Conversion
    {
        std::string name;
        double speed, inputRate;
    };
    std::vector<Conversion> conversions;
    // 44056 Hz (a pulled-down video rate) has too many phases for a table, so its
    // weights are worked out per output sample.
    for (const double fs : { 22050.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0, 44056.0 })
    {
        // the same speed ratios as the round trip's conversions
        const double ratio = fs / 48000.0;
        conversions.push_back ({ std::to_string (fs) + " Hz to 48 kHz", ratio, fs });
        conversions.push_back ({ "48 kHz to " + std::to_string (fs) + " Hz", 1.0 / ratio, 48000.0 });
    }
    // Ratios a hair off 147/160 and 2/3 still get the table, but their positions
    // drift off its phases within a few thousand samples instead of hours: the
    // phases whose offset rounds to another float get their weights again (with
    // 3 phases, also while earlier outputs of the same call still use them).
    conversions.push_back ({ "a hair off 147/160", 0.91875 + 5.0e-12, 44100.0 });
    conversions.push_back ({ "a hair off 2/3", 2.0 / 3.0 + 3.0e-10, 32000.0 });

    constexpr int numOutputs = 9000;
    for (const auto& conversion : conversions)
    {
        const size_t inputLength = static_cast<size_t> (std::ceil (conversion.speed * numOutputs)) + 8;
        struct Signal
        {
            const char* name;
            Stereo samples;
        };
        const Signal signals[] = {
            { "noise", fullScaleNoise (inputLength, 17) },
            { "1 kHz sine", fullScaleSine (inputLength, 1000.0, conversion.inputRate) },
            { "sine near the top", fullScaleSine (inputLength, 0.45 * conversion.inputRate, conversion.inputRate) },
        };

        juce::Random rng (23);
        struct Pattern
        {
            const char* name;
            std::function<int()> blockSize;
        };
        const Pattern patterns[] = {
            { "single outputs", []
              { return 1; } },
            { "4096 at a time", []
              { return 4096; } },
            { "random sizes, short and long, 0 to 4096", [&rng]
              { return rng.nextBool() ? rng.nextInt (65) : rng.nextInt (4097); } },
        };

        for (const auto& s : signals)
            for (const auto& p : patterns)
            {
                const auto c = compareWithFramework (conversion.speed, s.samples, numOutputs, p.blockSize);
                EXPECT_LE (c.maxError, 1.0e-5) << conversion.name << ", " << s.name << ", " << p.name;
            }
    }
}

/** The resampler's output for the whole input, in calls of the sizes blockSize hands out. */
Stereo runInCalls (double speed, const Stereo& in, int numOutputs, const std::function<int()>& blockSize)
{
    SincResampler r;
    r.prepare (speed);
    Stereo out { std::vector<float> ((size_t) numOutputs), std::vector<float> ((size_t) numOutputs) };
    size_t read = 0;
    for (int produced = 0; produced < numOutputs;)
    {
        const int n = std::min (blockSize(), numOutputs - produced);
        read += (size_t) r.process (in.left.data() + read, in.right.data() + read, out.left.data() + produced, out.right.data() + produced, n);
        produced += n;
    }
    return out;
}

// The round trip's output must not depend on how the host cuts its blocks, so the
// conversion's must not either, to the bit: also while phases get new weights.
TEST (SincResampler, HowTheCallsAreCutDoesNotChangeTheOutput)
{
    const double speeds[] = { 0.91875, 1.0 / 0.91875, 2.0 / 3.0 + 3.0e-10, 44056.0 / 48000.0 };
    constexpr int numOutputs = 9000;
    for (const double speed : speeds)
    {
        const Stereo in = fullScaleNoise (static_cast<size_t> (std::ceil (speed * numOutputs)) + 8, 29);
        const Stereo whole = runInCalls (speed, in, numOutputs, []
                                         { return numOutputs; });

        juce::Random rng (31);
        const Stereo single = runInCalls (speed, in, numOutputs, []
                                          { return 1; });
        const Stereo random = runInCalls (speed, in, numOutputs, [&rng]
                                          { return rng.nextInt (100); });
        EXPECT_TRUE (single.left == whole.left && single.right == whole.right) << speed;
        EXPECT_TRUE (random.left == whole.left && random.right == whole.right) << speed;
    }
}

TEST (SincResampler, StandardRatesUseAPhaseTable)
{
    struct Case
    {
        double fs;
        int toCodec, fromCodec;
    };
    // the denominators of fs / 48000 and 48000 / fs
    const Case cases[] = {
        { 44100.0, 160, 147 },
        { 22050.0, 320, 147 },
        { 96000.0, 1, 2 },
        { 192000.0, 1, 4 },
        { 32000.0, 3, 2 },
        { 44056.0, 0, 0 },
        { 44100.0 * (1.0 + 5.0e-12 / 0.91875), 160, 147 }, // a hair off
    };
    for (const auto& c : cases)
    {
        const double ratio = c.fs / 48000.0;
        SincResampler to, from;
        to.prepare (ratio);
        from.prepare (1.0 / ratio);
        EXPECT_EQ (to.getNumPhases(), c.toCodec) << c.fs;
        EXPECT_EQ (from.getNumPhases(), c.fromCodec) << c.fs;
    }
}

/** The framework's weight for history sample `tap` (0 oldest) at this offset:
    its output for a history that holds a single 1 there. */
float frameworkWeight (double offset, int tap)
{
    constexpr int n = SincResampler::numTaps;
    std::vector<float> in (n + 1, 0.0f);
    in[(size_t) tap] = 1.0f;

    juce::WindowedSincInterpolator ref;
    float out = 0.0f;
    ref.process (n - 1.0, in.data(), &out, 1); // takes in[0] and moves n − 1 samples on
    ref.process (offset, in.data() + 1, &out, 1); // takes the other n − 1, then moves by the offset
    ref.process (offset, in.data() + n, &out, 1); // reads at the offset without taking any
    return out;
}

// The table is rebuilt from the kernel's formula, so its entries are the
// framework's floats, apart from those at the sinc's zeros, where either table
// holds rounding residue below 1e-16. Any other difference in the arithmetic
// (the entry, the fraction, the interpolation, the boundaries) shows by far more.
TEST (SincResampler, KernelWeightsAreTheFrameworks)
{
    std::vector<double> offsets {
        0.0,
        1.0e-12, // rounds to 1 − offset = 1: the kernel's centre on a sample
        std::ldexp (1.0, -25), // half a step below 1
        std::ldexp (1.0, -24), // the first offset below which 1 − offset stays 1
        0.25,
        0.5,
        1.0 / 3.0,
        0.91875,
        static_cast<double> (std::nextafter (1.0f, 0.0f)), // the last float below 1
        1.0 - 1.0e-12, // rounds to an offset of exactly 1
    };
    juce::Random rng (5);
    for (int i = 0; i < 6; ++i)
        offsets.push_back (rng.nextDouble());

    std::vector<float> ours (SincResampler::numTaps);
    for (const double offset : offsets)
    {
        SincResampler::kernelWeights (static_cast<float> (offset), ours.data());
        for (int tap = 0; tap < SincResampler::numTaps; ++tap)
            ASSERT_NEAR (ours[(size_t) tap], frameworkWeight (offset, tap), 1.0e-15) << "offset " << offset << ", tap " << tap;
    }
}

} // namespace

// Where the machine has AVX the dot products run eight lanes wide, and where it
// has AVX-512 sixteen lanes wide over both channels at once, the outputs of a
// phase sharing its weights; either must give exactly the samples of the
// four-lane loop, whatever the ratio and the call sizes: calls of one output,
// calls that span several of the sixteen-lane path's chunks, and ratios whose
// positions drift off the phase table, so that outputs get weights of their own.
TEST (SincResampler, TheWideLoopsGiveExactlyTheSameSamples)
{
    if (! kt07::cpu::avxAvailable())
        GTEST_SKIP() << "no AVX on this machine";

    struct Path
    {
        const char* name;
        bool wide, widest;
    };
    const Path paths[] = { { "four lanes", false, false }, { "eight lanes", true, false }, { "sixteen lanes", true, true } };

    // Calls of fixed sizes put the chunks' edges and the phases' runs where the
    // random ones may not: 882 outputs at 160/147 are six of each of its 147
    // phases, 1029 seven of each (two runs) in a chunk of 1024 and five outputs
    // after it, each the only one of its phase.
    struct Calls
    {
        const char* name;
        float longest;
        int fixed;
    };
    const Calls callSizes[] = { { "up to 600 outputs", 300.0f, 0 }, { "up to 5000 outputs", 2500.0f, 0 }, { "882 at a time", 0.0f, 882 }, { "1029 at a time", 0.0f, 1029 } };

    const auto in = fullScaleNoise (45000, 41u);
    // 0.3 − 1 is not a double, so the chunked paths step the position as the
    // plain loop does; 2 starts below its whole step, 4 / 3 takes 1 or 2 samples.
    const double speeds[] = { 44100.0 / 48000.0, 48000.0 / 44100.0, 44056.0 / 48000.0, 2.0, 0.5, 1.5, 0.91875 + 5.0e-12, 2.0 / 3.0 + 3.0e-10, 0.3, 4.0 / 3.0 };
    for (const double speed : speeds)
    {
        for (const auto& calls : callSizes)
        {
            SCOPED_TRACE (std::to_string (speed) + ", " + calls.name);
            Stereo out[3];
            for (size_t p = 0; p < 3; ++p)
            {
                kt07::cpu::setWide (paths[p].wide);
                kt07::cpu::setWidest (paths[p].widest);
                SincResampler r;
                r.prepare (speed);
                auto& o = out[p];
                o.left.assign (20000, 0.0f);
                o.right.assign (20000, 0.0f);
                kalvo::test::Lcg sizes (3u);
                size_t consumed = 0;
                for (int done = 0; done < 20000;)
                {
                    const float u = sizes.uniform();
                    const int drawn = u < -0.8f ? 1 : 1 + static_cast<int> ((u + 1.0f) * calls.longest);
                    const int wanted = calls.fixed > 0 ? calls.fixed : drawn;
                    const int n = std::min (wanted, 20000 - done);
                    consumed += static_cast<size_t> (r.process (in.left.data() + consumed, in.right.data() + consumed, o.left.data() + done, o.right.data() + done, n));
                    done += n;
                }
            }
            kt07::cpu::setWide (true);
            kt07::cpu::setWidest (true);
            for (size_t p = 1; p < 3; ++p)
            {
                EXPECT_EQ (out[0].left, out[p].left) << paths[p].name;
                EXPECT_EQ (out[0].right, out[p].right) << paths[p].name;
            }
        }
    }
}
