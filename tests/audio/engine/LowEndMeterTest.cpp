#include "audio/engine/LowEndMeter.h"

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

// The runs put both channels in one register and the sums ΣL², ΣR² in another;
// sample by sample the meter works one channel at a time. After every run the
// two must report the same figures to the bit, at every rate and whatever the
// runs' lengths, on a pair that is partly correlated and on one that is
// inverted (correlation −1, where ΣL² + ΣR² + 2ΣLR cancels).
TEST (LowEndMeter, RunsGiveTheFiguresOfOneSampleAtATime)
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
        kt07::LowEndMeter inRuns, oneByOne;
        inRuns.prepare (c.fs);
        oneByOne.prepare (c.fs);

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
                oneByOne.processSample (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)]);

            inRuns.updateFigures (correlation[0], sideDb[0]);
            oneByOne.updateFigures (correlation[1], sideDb[1]);
            ASSERT_EQ (bitsOf (correlation[0]), bitsOf (correlation[1])) << c.fs << " from " << start;
            ASSERT_EQ (bitsOf (sideDb[0]), bitsOf (sideDb[1])) << c.fs << " from " << start;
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
