#include "ProgrammeLoudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

namespace kt07
{
namespace
{
    // The loudness of a block or window whose weighted channels have the mean
    // squares zc, every channel weighted 1:  L = −0.691 + 10·log10(Σc zc)
    constexpr double offsetLufs = -0.691;
    constexpr double absoluteGateLufs = -70.0;
    constexpr double integratedGateLu = -10.0;
    constexpr double rangeGateLu = -20.0;
    constexpr double rangeLowPercentile = 0.10, rangeHighPercentile = 0.95;

    double meanSquareOf (double lufs) { return std::pow (10.0, (lufs - offsetLufs) / 10.0); }
} // namespace

double ProgrammeLoudness::toLufs (double meanSquare) noexcept
{
    return meanSquare > 0.0 ? std::max (floorLufs, offsetLufs + 10.0 * std::log10 (meanSquare)) : floorLufs;
}

void ProgrammeLoudness::prepare (double sampleRate)
{
    const auto design = KWeighting::standard (sampleRate);
    weightL.setDesign (design);
    weightR.setDesign (design);
    hopLength = std::max (1, static_cast<int> (std::lround (0.1 * sampleRate)));
    reset();
}

void ProgrammeLoudness::reserveFor (double seconds)
{
    if (! (seconds > 0.0))
        return;
    const auto hops = static_cast<size_t> (std::ceil (seconds * 10.0)) + 1;
    blocks.reserve (hops);
    shortTerm.reserve (hops);
}

void ProgrammeLoudness::reset() noexcept
{
    weightL.reset();
    weightR.reset();
    hopSum = 0.0;
    hopFilled = 0;
    std::fill (std::begin (recentHops), std::end (recentHops), 0.0);
    newestHop = windowHops - 1;
    hopsDone = 0;
    blocks.clear();
    shortTerm.clear();
    maxMomentary = 0.0;
    maxShortTerm = 0.0;
}

void ProgrammeLoudness::process (const float* const* channels, int numChannels, int numSamples)
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const float* left = channels[0];
    const float* right = numChannels > 1 ? channels[1] : nullptr;

    for (int done = 0; done < numSamples;)
    {
        // Up to the end of the hop under way. The energy adds on from the
        // samples before in the same order however the calls split the signal:
        //   hopSum += Σc yc[i]²,  yc the weighted channel c
        const int n = std::min (numSamples - done, hopLength - hopFilled);
        const float* l = left + done;

        if (right != nullptr)
        {
            hopSum = KWeighting::addStereoEnergy (weightL, weightR, l, right + done, n, hopSum);
        }
        else
        {
            auto wL = weightL;
            double sum = hopSum;
            for (int i = 0; i < n; ++i)
            {
                const double y = wL.processSample (l[i]);
                sum += y * y;
            }
            weightL = wL;
            hopSum = sum;
        }

        hopFilled += n;
        done += n;

        if (hopFilled == hopLength)
            endHop();
    }
}

void ProgrammeLoudness::endHop()
{
    // A non-finite sample (a damaged float file) would leave the weighting
    // filters NaN for good: the hop counts as silence and the filters start
    // afresh, so the rest of the programme is measured.
    if (! std::isfinite (hopSum))
    {
        hopSum = 0.0;
        weightL.reset();
        weightR.reset();
    }

    newestHop = (newestHop + 1) % windowHops;
    recentHops[newestHop] = hopSum;
    hopSum = 0.0;
    hopFilled = 0;
    ++hopsDone;

    // The energy of the last `hops` hops, summed afresh each time so that no
    // running total drifts over hours.
    const auto lastHops = [this] (int hops)
    {
        double sum = 0.0;
        for (int k = 0; k < hops; ++k)
            sum += recentHops[(newestHop - k + windowHops) % windowHops];
        return sum;
    };

    if (hopsDone >= blockHops)
    {
        const double meanSquare = lastHops (blockHops) / (static_cast<double> (blockHops) * hopLength);
        blocks.push_back (meanSquare);
        maxMomentary = std::max (maxMomentary, meanSquare);
    }

    if (hopsDone >= windowHops)
    {
        const double meanSquare = lastHops (windowHops) / (static_cast<double> (windowHops) * hopLength);
        shortTerm.push_back (static_cast<float> (toLufs (meanSquare)));
        maxShortTerm = std::max (maxShortTerm, meanSquare);
    }
}

double ProgrammeLoudness::getIntegratedLufs() const
{
    // The gates compare mean squares: a block's loudness is above Γ exactly
    // when its mean square is above 10^((Γ + 0.691) / 10).
    const double absoluteGate = meanSquareOf (absoluteGateLufs);
    const auto above = [this] (double gate)
    {
        double sum = 0.0;
        std::size_t count = 0;
        for (double z : blocks)
            if (z > gate)
            {
                sum += z;
                ++count;
            }
        return std::pair { sum, count };
    };

    const auto [sum, count] = above (absoluteGate);
    if (count == 0)
        return floorLufs;
    const double relativeGate = std::max (absoluteGate, sum / static_cast<double> (count) * std::pow (10.0, integratedGateLu / 10.0));
    const auto [gatedSum, gatedCount] = above (relativeGate);
    return gatedCount > 0 ? toLufs (gatedSum / static_cast<double> (gatedCount)) : floorLufs;
}

double ProgrammeLoudness::getRangeLu() const
{
    std::vector<double> values;
    double sum = 0.0;
    for (float v : shortTerm)
    {
        if (v > absoluteGateLufs)
        {
            values.push_back (v);
            sum += meanSquareOf (v);
        }
    }
    if (values.empty())
        return 0.0;

    const double relativeGate = offsetLufs + 10.0 * std::log10 (sum / static_cast<double> (values.size())) + rangeGateLu;
    const auto passes = [relativeGate] (double v)
    { return v > relativeGate; };
    values.erase (std::partition (values.begin(), values.end(), passes), values.end());
    if (values.empty())
        return 0.0;

    // The percentiles are the values of nearest rank in the sorted list.
    std::sort (values.begin(), values.end());
    const auto at = [&values] (double p)
    {
        const double last = static_cast<double> (values.size() - 1);
        return values[static_cast<std::size_t> (std::lround (p * last))];
    };
    return at (rangeHighPercentile) - at (rangeLowPercentile);
}

} // namespace kt07
