#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kt07
{

void LoudnessMeter::prepare (double sampleRate)
{
    const auto design = KWeighting::cookbook (sampleRate);
    weightL.setDesign (design);
    weightR.setDesign (design);

    blockLength = std::max (1, static_cast<int> (std::lround (0.4 * sampleRate)));
    reset();
}

void LoudnessMeter::reset() noexcept
{
    weightL.reset();
    weightR.reset();

    blockSum = 0.0;
    blockCount = 0;
    std::fill (std::begin (binSum), std::end (binSum), 0.0);
    std::fill (std::begin (binCount), std::end (binCount), 0);
    totalSum = 0.0;
    totalCount = 0;

    integrated = -120.0;
    inputPeakDb = -120.0f;
    plrDb = 0.0f;
}

void LoudnessMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    float highest = 0.0f;

    for (int done = 0; done < numSamples;)
    {
        // Up to the end of the block under way.
        const int n = std::min (numSamples - done, blockLength - blockCount);
        blockSum = KWeighting::addStereoEnergy (weightL, weightR, left + done, right + done, n, blockSum, &highest);
        blockCount += n;
        done += n;

        if (blockCount >= blockLength)
        {
            const double meanSquare = blockSum / blockCount;
            blockSum = 0.0;
            blockCount = 0;
            addBlock (meanSquare);
        }
    }

    // The level conversion is monotonic, so the call's largest sample gives the
    // same peak as converting every sample.
    const float level = highest > 1.0e-6 ? static_cast<float> (20.0 * std::log10 (static_cast<double> (highest))) : -120.0f;
    inputPeakDb = std::max (inputPeakDb, level);

    // Once set, the integrated loudness stays above −70 (every gated block is),
    // so updating the ratio here equals updating it after every sample.
    if (integrated > -70.0)
        plrDb = static_cast<float> (static_cast<double> (inputPeakDb) - integrated);
}

void LoudnessMeter::addBlock (double meanSquare) noexcept
{
    const double blockLoudness = 10.0 * std::log10 (meanSquare + 1.0e-12) - 0.691;

    if (! (blockLoudness > -70.0))
        return;

    // The min and the gate test are done in double: an infinite block loudness
    // (an overflowing input) must not be converted to int.
    const int bin = static_cast<int> (std::min ((blockLoudness + 70.0) * 10.0, static_cast<double> (numBins - 1)));
    binSum[bin] += meanSquare;
    binCount[bin] += 1;
    totalSum += meanSquare;
    totalCount += 1;

    // Relative gate 10 dB under the loudness of every block above the absolute gate,
    // resolved to the first whole bin at or above it.
    const double gate = 10.0 * std::log10 (totalSum / static_cast<double> (totalCount) + 1.0e-12) - 0.691 - 10.0;
    const double startBin = std::ceil ((gate + 70.0) * 10.0);

    if (! (startBin <= static_cast<double> (numBins - 1)))
        return;
    const int start = static_cast<int> (std::max (startBin, 0.0));

    double gatedSum = 0.0;
    std::int64_t gatedCount = 0;

    for (int b = std::max (start, 0); b < numBins; ++b)
    {
        gatedSum += binSum[b];
        gatedCount += binCount[b];
    }

    if (gatedCount >= 1)
        integrated = 10.0 * std::log10 (gatedSum / static_cast<double> (gatedCount) + 1.0e-12) - 0.691;
}

} // namespace kt07
