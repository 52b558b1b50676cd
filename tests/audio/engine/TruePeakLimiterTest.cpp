#include "audio/engine/TruePeakLimiter.h"
#include "audio/engine/Ceiling.h"
#include "audio/engine/ReferenceInterpolator.h"

#include "support/IndependentMeter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using kalvo::test::Noise;
using kt07::SoftClip;
using kt07::TruePeakLimiter;

constexpr double twoPi = 6.283185307179586;

struct Stereo
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

/** The limiter over the whole signal in one call per `piece` samples. */
Stereo limited (const Stereo& in, double fs, float ceiling, int piece = 512)
{
    TruePeakLimiter limiter;
    limiter.prepare (fs);
    Stereo out = in;
    const int n = static_cast<int> (in.size());
    for (int i = 0; i < n; i += piece)
        limiter.process (out.left.data() + i, out.right.data() + i, std::min (piece, n - i), ceiling);
    return out;
}

float samplePeak (const Stereo& s)
{
    float p = 0.0f;
    for (size_t i = 0; i < s.size(); ++i)
        p = std::max (p, std::max (std::abs (s.left[i]), std::abs (s.right[i])));
    return p;
}

/** Hot material through the base-rate clip: samples held under c0, the true peak not. */
Stereo clippedAtBaseRate (Stereo s, float c0)
{
    const auto clip = SoftClip::baseRate ({ c0, c0 });
    clip.process (s.left.data(), static_cast<int> (s.size()));
    clip.process (s.right.data(), static_cast<int> (s.size()));
    return s;
}

double toDb (double v) { return 20.0 * std::log10 (v); }
} // namespace

// Under the ceiling the limiter is only a delay of D + V samples (6 + 1 ms
// below 96 kHz, 12 + 1 ms above): the output is the input, bit for bit.
TEST (TruePeakLimiter, BelowTheCeilingOnlyADelay)
{
    struct Case
    {
        double fs;
        int latency;
    };
    for (const auto& c : { Case { 44100.0, 6 + 44 }, Case { 48000.0, 6 + 48 }, Case { 96000.0, 12 + 96 }, Case { 192000.0, 12 + 192 } })
    {
        Stereo in;
        kalvo::test::musicLike (in.left, in.right, c.fs, 1.0, 0.8f);
        ASSERT_LT (kalvo::test::independentTruePeakDb (in.left, in.right, c.fs), toDb (0.881048858));

        TruePeakLimiter limiter;
        limiter.prepare (c.fs);
        EXPECT_EQ (limiter.getLatency(), c.latency) << c.fs;

        const Stereo out = limited (in, c.fs, 0.881048858f);
        bool same = true;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const size_t from = i >= static_cast<size_t> (c.latency) ? i - static_cast<size_t> (c.latency) : in.size();
            const float l = from < in.size() ? in.left[from] : 0.0f;
            const float r = from < in.size() ? in.right[from] : 0.0f;
            same = same && out.left[i] == l && out.right[i] == r;
        }
        EXPECT_TRUE (same) << c.fs;
    }
}

// Signals whose samples stay under c0 but whose peaks between the samples do
// not come out with their true peak at or under c0, both by libebur128 and by
// the sharper reference filter of ITU-R BS.1770, no deeper than the stricter
// of the two asks for plus a little, and their samples never louder than they were.
TEST (TruePeakLimiter, HoldsTheTruePeakAtTheCeiling)
{
    struct Case
    {
        std::string name;
        std::function<Stereo (double, float)> make;
    };
    const std::vector<Case> cases = {
        { "fs/4 sine at 45 deg, samples at c0 (3 dB over between them)", [] (double fs, float c0)
          {
              Stereo s { std::vector<float> (static_cast<size_t> (fs)), {} };
              for (size_t i = 0; i < s.left.size(); ++i)
                  s.left[i] = (i / 2) % 2 == 0 ? c0 : -c0;
              s.right = s.left;
              return s;
          } },
        { "short bursts of the same on one side", [] (double fs, float c0)
          {
              Stereo s { std::vector<float> (static_cast<size_t> (fs), 0.0f), std::vector<float> (static_cast<size_t> (fs), 0.0f) };
              for (size_t i = 1000; i + 8 < s.size(); i += 2000)
                  for (size_t k = 0; k < 8; ++k)
                      s.right[i + k] = (k / 2) % 2 == 0 ? c0 : -c0;
              return s;
          } },
        { "white noise 12 dB over, clipped", [] (double fs, float c0)
          {
              Noise noise (17u);
              Stereo s { std::vector<float> (static_cast<size_t> (fs)), std::vector<float> (static_cast<size_t> (fs)) };
              for (size_t i = 0; i < s.size(); ++i)
              {
                  s.left[i] = 4.0f * c0 * noise.next();
                  s.right[i] = 4.0f * c0 * noise.next();
              }
              return clippedAtBaseRate (s, c0);
          } },
        { "bright mix at +6 dBFS, clipped", [] (double fs, float c0)
          {
              Stereo s;
              kalvo::test::syntheticMix (s.left, s.right, kalvo::test::MixStyle::bright, fs, 1.0, 2.0f);
              return clippedAtBaseRate (s, c0);
          } },
    };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool mastering : { false, true })
        {
            const float c0 = kt07::ceilingFor (mastering).c0;
            for (const auto& c : cases)
            {
                const Stereo in = c.make (fs, c0);
                ASSERT_GT (kalvo::test::independentTruePeakDb (in.left, in.right, fs), toDb (c0) + 0.1) << c.name << ": over between the samples";

                const Stereo out = limited (in, fs, c0);
                const double tp = kalvo::test::independentTruePeakDb (out.left, out.right, fs);
                const double reference = kalvo::test::referenceTruePeakDb (out.left, out.right);
                EXPECT_LE (tp, toDb (c0) + 0.001) << c.name << " at " << fs << (mastering ? ", mastering" : ", streaming");
                EXPECT_LE (reference, toDb (c0) + 0.01) << c.name << " at " << fs << (mastering ? ", mastering" : ", streaming");
                // No deeper than the stricter of the two meters asks for.
                EXPECT_GE (std::max (tp, reference), toDb (c0) - 0.1) << c.name << " at " << fs << (mastering ? ", mastering" : ", streaming");
                EXPECT_LE (samplePeak (out), samplePeak (in)) << c.name << " at " << fs;
            }
        }
    }
}

TEST (TruePeakLimiter, AnySplitOfTheCallsGivesTheSameOutput)
{
    const double fs = 44100.0;
    Stereo in;
    kalvo::test::syntheticMix (in.left, in.right, kalvo::test::MixStyle::bright, fs, 0.5, 2.0f);
    in = clippedAtBaseRate (in, 0.881048858f);

    const Stereo whole = limited (in, fs, 0.881048858f, static_cast<int> (in.size()));
    for (const int piece : { 1, 31, 64, 100 })
    {
        const Stereo split = limited (in, fs, 0.881048858f, piece);
        EXPECT_TRUE (split.left == whole.left && split.right == whole.right) << piece;
    }
}

// After a loud passage the gain comes back: a later quiet passage passes at
// the gain it went in with, to within −90 dB.
TEST (TruePeakLimiter, ReleasesAfterALoudPassage)
{
    const double fs = 48000.0;
    const float c0 = 0.881048858f;
    const size_t n = static_cast<size_t> (2.0 * fs);
    Stereo in { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        const float quarter = (i / 2) % 2 == 0 ? c0 : -c0; // 3 dB over between the samples
        const float quiet = static_cast<float> (0.3 * std::sin (twoPi * 440.0 * static_cast<double> (i) / fs));
        in.left[i] = in.right[i] = i < n / 4 ? quarter : quiet;
    }

    TruePeakLimiter limiter;
    limiter.prepare (fs);
    Stereo out = in;
    limiter.process (out.left.data(), out.right.data(), static_cast<int> (n), c0);
    EXPECT_GT (limiter.getMaxDb(), 2.5f);

    const size_t latency = static_cast<size_t> (limiter.getLatency());
    float worst = 0.0f;
    for (size_t i = n / 2; i < n; ++i)
        worst = std::max (worst, std::abs (out.left[i] - in.left[i - latency]));
    EXPECT_LT (worst, 3.2e-5f);
}

// The limiter's second detector reads as the reference meter of ITU-R BS.1770
// does, in any split of the calls, and an impulse shows up in the intervals
// its delay says.
TEST (ReferenceInterpolator, ReadsAsTheReferenceMeter)
{
    std::vector<float> sine (4800), noise (4800);
    Noise random (23u);
    for (size_t i = 0; i < sine.size(); ++i)
    {
        sine[i] = static_cast<float> (0.5 * std::sin (twoPi * static_cast<double> (i) / 4.0 + 0.785398));
        noise[i] = std::tanh (3.0f * random.next());
    }

    for (const std::vector<float>& signal : { sine, noise })
    {
        kt07::ReferenceInterpolator interpolator;
        const size_t n = signal.size();
        std::vector<float> peaks (n);
        for (size_t i = 0; i < n; i += 37)
            interpolator.process (signal.data() + i, peaks.data() + i, static_cast<int> (std::min<size_t> (37, n - i)));
        float highest = 0.0f;
        for (const float v : peaks)
            highest = std::max (highest, v);
        EXPECT_NEAR (toDb (highest), kalvo::test::referenceTruePeakDb (signal, signal), 0.001);
    }

    std::vector<float> impulse (32, 0.0f), peaks (32);
    impulse[3] = 1.0f;
    kt07::ReferenceInterpolator interpolator;
    interpolator.process (impulse.data(), peaks.data(), 32);
    // The intervals just before and just after the sample hold it, an eighth of a sample away on either side.
    const int d = kt07::ReferenceInterpolator::delay;
    EXPECT_EQ (std::max_element (peaks.begin(), peaks.end()) - peaks.begin(), 3 + d - 1);
    EXPECT_EQ (peaks[static_cast<size_t> (3 + d)], peaks[static_cast<size_t> (3 + d - 1)]);
    EXPECT_NEAR (peaks[static_cast<size_t> (3 + d)], 0.97216797f, 1e-6f);
}
