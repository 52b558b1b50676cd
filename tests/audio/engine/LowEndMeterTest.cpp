#include "audio/engine/LowEndMeter.h"
#include "audio/dsp/Cookbook.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace

namespace
{
/** The meter's figures as it defines them, one channel and one sample at a
    time: two 90 Hz Butterworth sections per channel, the sums in double. */
struct Reference
{
    kt07::dsp::BiquadCascade<float, 2> left, right;
    double ll = 0.0, rr = 0.0, lr = 0.0;

    explicit Reference (double fs)
    {
        left.setCoeffs (kt07::dsp::CookbookF::lowPass (fs, 90.0, 0.70710678));
        right.setCoeffs (kt07::dsp::CookbookF::lowPass (fs, 90.0, 0.70710678));
    }

    void add (float l, float r)
    {
        const double yl = left.processSample (l);
        const double yr = right.processSample (r);
        ll += yl * yl;
        rr += yr * yr;
        lr += yl * yr;
    }

    float correlation() const { return static_cast<float> (lr / std::sqrt (ll * rr)); }
    float sideDb() const
    {
        const double side = std::max (0.0, (ll + rr - 2.0 * lr) / 4.0) + 1.0e-15;
        const double mid = (ll + rr + 2.0 * lr) / 4.0 + 1.0e-15;
        return static_cast<float> (10.0 * std::log10 (side / mid));
    }
};
} // namespace

// Runs put both channels in one register and the sums ΣL², ΣR² in another;
// single pairs wait in a run of their own until it is full or the figures are
// asked for. After every run, both ways must give the figures of one channel
// and one sample at a time to the bit, at every rate and whatever the runs'
// lengths, on a pair that is partly correlated and on one that is inverted
// (correlation −1, where ΣL² + ΣR² + 2ΣLR cancels).
TEST (LowEndMeter, RunsAndSinglePairsGiveTheFiguresOfOneChannelAtATime)
{
    struct Case
    {
        double fs;
        bool inverted;
    };
    const Case cases[] = { { 44100.0, false }, { 48000.0, false }, { 96000.0, false }, { 44100.0, true } };
    const int runs[] = { 1, 5, 32, 33, 700, 2 };

    for (const auto& c : cases)
    {
        kt07::LowEndMeter inRuns, pairs;
        inRuns.prepare (c.fs);
        pairs.prepare (c.fs);
        Reference reference (c.fs);

        const int length = static_cast<int> (c.fs / 2);
        const auto common = kalvo::test::pinkNoise (length, 11u, 0.2f);
        const auto apart = kalvo::test::pinkNoise (length, 12u, 0.05f);
        std::vector<float> left (common), right (common);
        for (size_t i = 0; i < right.size(); ++i)
            right[i] = c.inverted ? -common[i] : common[i] + apart[i];

        float correlation[2] = { 2.0f, 2.0f }, sideDb[2] = { 1.0f, 1.0f };
        for (int start = 0, k = 0, n = 0; start < length; start += n, ++k)
        {
            n = std::min (runs[k % 6], length - start);
            inRuns.process (left.data() + start, right.data() + start, n);
            for (int i = start; i < start + n; ++i)
            {
                pairs.processSample (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)]);
                reference.add (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)]);
            }

            inRuns.updateFigures (correlation[0], sideDb[0]);
            pairs.updateFigures (correlation[1], sideDb[1]);
            if (! (reference.ll > 1.0e-9 && reference.rr > 1.0e-9))
                continue;
            for (int m = 0; m < 2; ++m)
            {
                ASSERT_EQ (bitsOf (correlation[m]), bitsOf (reference.correlation())) << c.fs << (m == 0 ? " runs" : " pairs") << " from " << start;
                ASSERT_EQ (bitsOf (sideDb[m]), bitsOf (reference.sideDb())) << c.fs << (m == 0 ? " runs" : " pairs") << " from " << start;
            }
        }

        if (c.inverted)
        {
            EXPECT_FLOAT_EQ (correlation[0], -1.0f);
        }
        else
        {
            EXPECT_GT (correlation[0], 0.5f);
            EXPECT_LT (correlation[0], 1.0f);
            EXPECT_LT (sideDb[0], -10.0f);
        }
    }
}

TEST (LowEndMeter, AResetDropsTheWaitingPairs)
{
    kt07::LowEndMeter interrupted, fresh;
    interrupted.prepare (48000.0);
    fresh.prepare (48000.0);
    for (int i = 0; i < 10; ++i)
        interrupted.processSample (0.5f, -0.5f);
    interrupted.reset();

    const auto signal = kalvo::test::pinkNoise (1000, 21u, 0.3f);
    for (float x : signal)
    {
        interrupted.processSample (x, 0.8f * x);
        fresh.processSample (x, 0.8f * x);
    }
    float correlation[2] = { 2.0f, 2.0f }, sideDb[2] = { 1.0f, 1.0f };
    interrupted.updateFigures (correlation[0], sideDb[0]);
    fresh.updateFigures (correlation[1], sideDb[1]);
    EXPECT_FLOAT_EQ (correlation[1], 1.0f);
    EXPECT_EQ (bitsOf (correlation[0]), bitsOf (correlation[1]));
    EXPECT_EQ (bitsOf (sideDb[0]), bitsOf (sideDb[1]));
}
