#include "ReferenceInterpolator.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

namespace
{
    // Phases 0 and 1 of the filter; phases 3 and 2 are the same reversed.
    constexpr float phase0[12] = { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f };
    constexpr float phase1[12] = { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f };
} // namespace

void ReferenceInterpolator::process (const float* input, float* peaks, int numSamples) noexcept
{
    for (int done = 0; done < numSamples; done += chunk)
        processChunk (input + done, peaks + done, std::min (chunk, numSamples - done));
}

void ReferenceInterpolator::processChunk (const float* input, float* peaks, int numSamples) noexcept
{
    constexpr int history = taps - 1;
    float* const x = buffer.data();
    std::copy (input, input + numSamples, x + history);

    // buffer[history + n − k] = x[n − k]; phase q reads coefficient k against it,
    // phase 3 − q the same coefficient against x[n − (11 − k)].
    for (int n = 0; n < numSamples; ++n)
    {
        const float* const newest = x + history + n; // x[n]; x[n − k] = newest[−k]
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
        for (int k = 0; k < taps; ++k)
        {
            const float xk = newest[-k];
            const float xr = newest[k - history];
            y0 += phase0[k] * xk;
            y1 += phase1[k] * xk;
            y2 += phase1[k] * xr;
            y3 += phase0[k] * xr;
        }
        peaks[n] = std::max (std::max (std::abs (y0), std::abs (y1)), std::max (std::abs (y2), std::abs (y3)));
    }

    std::copy (x + numSamples, x + numSamples + history, x);
}

} // namespace kt07
