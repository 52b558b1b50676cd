#include "audio/engine/KWeighting.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using kt07::KWeighting;

std::uint64_t bitsOf (double v)
{
    std::uint64_t b = 0;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

std::uint32_t bitsOf (float v)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

/** The run's figures computed one channel and one sample at a time. */
struct OneByOne
{
    KWeighting left, right;
    double sum = 0.0;
    float peak = 0.0f;

    void run (const float* inL, const float* inR, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::max (std::abs (inL[i]), std::abs (inR[i])));
            const double yL = left.processSample (inL[i]);
            const double yR = right.processSample (inR[i]);
            sum += yL * yL + yR * yR;
        }
    }
};

void expectSameState (const kt07::dsp::BiquadF& a, const kt07::dsp::BiquadF& b, const char* what)
{
    EXPECT_EQ (bitsOf (a.z1), bitsOf (b.z1)) << what;
    EXPECT_EQ (bitsOf (a.z2), bitsOf (b.z2)) << what;
}
} // namespace

// Both channels share a register in addStereoEnergy(): every lane must do
// exactly what processSample() does, and the energy and the peak must add on
// in the same order, whatever the runs' lengths, for both designs at the
// rates the engine runs at. The last case ends in samples that are not
// finite: a NaN on the left hides that sample's right from the peak, as
// std::max does (a NaN on the right does not hide the left), and the NaN the
// sums turn into must be the same one.
TEST (KWeighting, TheStereoRunIsEachChannelsOwnArithmetic)
{
    struct Case
    {
        double fs;
        bool standard;
        bool nonFinite;
    };
    const Case cases[] = { { 44100.0, false, false }, { 48000.0, false, false }, { 96000.0, false, false }, { 44100.0, true, false }, { 48000.0, true, false }, { 96000.0, true, false }, { 44100.0, false, true } };
    const int runs[] = { 1, 3, 64, 500, 7, 4096 };

    for (const auto& c : cases)
    {
        const auto design = c.standard ? KWeighting::standard (c.fs) : KWeighting::cookbook (c.fs);
        KWeighting left, right;
        left.setDesign (design);
        right.setDesign (design);
        OneByOne reference;
        reference.left.setDesign (design);
        reference.right.setDesign (design);

        const int length = 20000;
        auto inL = kalvo::test::pinkNoise (length, 3u, 0.1f);
        auto inR = kalvo::test::pinkNoise (length, 4u, 0.15f);
        if (c.nonFinite)
        {
            // A left NaN beside the loudest right sample, then a right NaN beside the loudest left one.
            inL[length - 30] = std::numeric_limits<float>::quiet_NaN();
            inR[length - 30] = 4.0f;
            inR[length - 20] = std::numeric_limits<float>::quiet_NaN();
            inL[length - 20] = -3.0f;
        }

        double sum = 0.0;
        float peak = 0.0f;
        for (int start = 0, k = 0, n = 0; start < length; start += n, ++k)
        {
            n = std::min (runs[k % 6], length - start);
            sum = KWeighting::addStereoEnergy (left, right, inL.data() + start, inR.data() + start, n, sum, &peak);
            reference.run (inL.data() + start, inR.data() + start, n);
            ASSERT_EQ (bitsOf (sum), bitsOf (reference.sum)) << c.fs << " from " << start;
            ASSERT_EQ (bitsOf (peak), bitsOf (reference.peak)) << c.fs << " from " << start;
        }

        expectSameState (left.shelf, reference.left.shelf, "left shelf");
        expectSameState (left.highPass, reference.left.highPass, "left high-pass");
        expectSameState (right.shelf, reference.right.shelf, "right shelf");
        expectSameState (right.highPass, reference.right.highPass, "right high-pass");

        EXPECT_EQ (std::isnan (sum), c.nonFinite) << c.fs;
        EXPECT_EQ (peak, c.nonFinite ? 3.0f : reference.peak) << c.fs;
        EXPECT_LT (reference.peak, c.nonFinite ? 4.0f : 1.0f) << c.fs;

        // Without a peak asked for, the same sum.
        KWeighting left2, right2;
        left2.setDesign (design);
        right2.setDesign (design);
        const double again = KWeighting::addStereoEnergy (left2, right2, inL.data(), inR.data(), length, 0.0);
        EXPECT_EQ (bitsOf (again), bitsOf (sum)) << c.fs;
    }
}
