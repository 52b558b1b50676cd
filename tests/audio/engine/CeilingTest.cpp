#include "audio/engine/Ceiling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using kt07::CeilingPair;
using kt07::SoftClip;

TEST (Ceiling, PairForEachDestination)
{
    const CeilingPair streaming = kt07::ceilingFor (false);
    const CeilingPair mastering = kt07::ceilingFor (true);
    EXPECT_NEAR (20.0f * std::log10 (streaming.c0), -1.1f, 1.0e-5f);
    EXPECT_NEAR (20.0f * std::log10 (streaming.c1), -2.6f, 1.0e-5f);
    EXPECT_NEAR (20.0f * std::log10 (mastering.c0), -0.5f, 1.0e-5f);
    EXPECT_NEAR (20.0f * std::log10 (mastering.c1), -0.7f, 1.0e-5f);
}

struct ShapeCase
{
    const char* name;
    SoftClip shape;
    float knee, limit;
};

std::vector<ShapeCase> shapeCases()
{
    const CeilingPair s = kt07::ceilingFor (false);
    const CeilingPair m = kt07::ceilingFor (true);
    return {
        { "streaming oversampled", SoftClip::oversampled (s), 0.7161f, 0.8511f },
        { "streaming base rate", SoftClip::baseRate (s), 0.8661f, 0.8810f },
        { "mastering oversampled", SoftClip::oversampled (m), 0.8912f, 0.9120f },
        { "mastering base rate", SoftClip::baseRate (m), 0.9280f, 0.9441f },
    };
}

TEST (SoftClip, KneeAndLimitForBothShapesAndDestinations)
{
    for (const auto& c : shapeCases())
    {
        EXPECT_NEAR (c.shape.threshold, c.knee, 5.0e-5f) << c.name;
        EXPECT_NEAR (c.shape.limit(), c.limit, 5.0e-5f) << c.name;
    }

    // the base-rate curve tends to the sample ceiling itself
    for (bool mastering : { false, true })
        EXPECT_FLOAT_EQ (SoftClip::baseRate (kt07::ceilingFor (mastering)).limit(), kt07::ceilingFor (mastering).c0);
}

TEST (SoftClip, LinearBelowTheKneeThenRisingSmoothlyTowardsTheLimit)
{
    for (const auto& c : shapeCases())
    {
        const float t = c.shape.threshold;
        const float r = c.shape.range;

        // untouched up to the knee, odd symmetric everywhere
        for (float x : { 0.0f, 1.0e-7f, 0.25f, 0.5f * t, t })
        {
            EXPECT_EQ (c.shape.processSample (x), x) << c.name;
            EXPECT_EQ (c.shape.processSample (-x), -x) << c.name;
        }

        // continuous with slope 1 at the knee
        const float d = 1.0e-3f;
        EXPECT_NEAR (c.shape.processSample (t + d), t + d, 1.0e-5f) << c.name;

        // rising, strictly under the limit while tanh has not saturated, never over it
        float previous = t;
        for (int i = 1; i <= 2000; ++i)
        {
            const float x = t + 0.002f * static_cast<float> (i) * r;
            const float y = c.shape.processSample (x);
            ASSERT_GE (y, previous) << c.name << " at " << x;
            ASSERT_LT (y, c.shape.limit()) << c.name << " at " << x;
            ASSERT_EQ (c.shape.processSample (-x), -y) << c.name;
            previous = y;
        }
        for (float x : { 2.0f, 10.0f, 1.0e6f })
            EXPECT_LE (c.shape.processSample (x), c.shape.limit()) << c.name;

        // the bend: one R above the knee gives T + R·tanh(1)
        EXPECT_NEAR (c.shape.processSample (t + r), t + r * std::tanh (1.0f), 1.0e-6f) << c.name;
    }
}

TEST (SoftClip, BufferMatchesPerSample)
{
    const SoftClip shape = SoftClip::oversampled (kt07::ceilingFor (false));
    std::vector<float> data;
    for (int i = -200; i <= 200; ++i)
        data.push_back (0.01f * static_cast<float> (i));
    std::vector<float> expected;
    for (float x : data)
        expected.push_back (shape.processSample (x));

    shape.process (data.data(), static_cast<int> (data.size()));
    EXPECT_EQ (data, expected);
}

} // namespace

// A run processes what processSample would, sample for sample: runs under the
// knee are skipped, runs with one sample past it (or not a number) are not.
TEST (Ceiling, ARunClipsExactlyAsSampleBySample)
{
    const SoftClip shape = SoftClip::oversampled (kt07::ceilingFor (false));
    std::vector<float> x (203);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * std::sin (0.05f * static_cast<float> (i)); // under the knee
    // one past the knee in some runs (at places in either half of a run of
    // eight), and in the tail; a value that is not a number, and an infinity
    for (const size_t past : { size_t { 3 }, size_t { 17 }, size_t { 40 }, size_t { 110 }, size_t { 173 }, size_t { 201 } })
        x[past] = past % 2 == 0 ? -1.7f : 0.8f;
    x[90] = std::nanf ("");
    x[159] = -HUGE_VALF;

    std::vector<float> expected (x);
    for (float& v : expected)
        v = shape.processSample (v);
    shape.process (x.data(), static_cast<int> (x.size()));

    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::isnan (expected[i]))
            EXPECT_TRUE (std::isnan (x[i])) << i;
        else
            EXPECT_EQ (x[i], expected[i]) << i;
    }
    EXPECT_LT (x[17], 0.8f); // bent, not skipped
}
