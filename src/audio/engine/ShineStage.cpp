#include "ShineStage.h"

#include "AddedShare.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

void ShineStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    designMid (0.0f);
    designSide (0.0f);
    cPeakRelease = dsp::onePoleCoeff (0.15, sampleRate);
    cGainRise = dsp::onePoleCoeff (0.06, sampleRate);
    reset();
}

void ShineStage::reset() noexcept
{
    midShelf.reset();
    sideShelf.reset();
    peak = 0.0f;
    gain = 1.0f;
}

void ShineStage::designMid (float gainDb) noexcept
{
    midGainDb = gainDb;
    midShelf.c = dsp::CookbookF::highShelf (sampleRate, 7000.0, 0.6, gainDb);
}

void ShineStage::designSide (float gainDb) noexcept
{
    sideGainDb = gainDb;
    sideShelf.c = dsp::CookbookF::highShelf (sampleRate, 7000.0, 0.6, gainDb);
}

void ShineStage::process (float* left, float* right, int numSamples) noexcept
{
    dispatch<false> (left, right, numSamples, nullptr, nullptr);
}

void ShineStage::process (float* left, float* right, int numSamples, dsp::BiquadF& beforeL, dsp::BiquadF& beforeR) noexcept
{
    dispatch<true> (left, right, numSamples, &beforeL, &beforeR);
}

template <bool withBefore>
void ShineStage::dispatch (float* left, float* right, int numSamples, dsp::BiquadF* beforeL, dsp::BiquadF* beforeR) noexcept
{
    const bool midOn = midGainDb != 0.0f, sideOn = sideGainDb != 0.0f;

    // A flat shelf is bypassed with its state cleared.
    if (! midOn)
        midShelf.reset();
    if (! sideOn)
        sideShelf.reset();

    // The loop is built for each pair of shelf states, which hold through the call.
    if (midOn && sideOn)
        run<withBefore, true, true> (left, right, numSamples, beforeL, beforeR);
    else if (midOn)
        run<withBefore, true, false> (left, right, numSamples, beforeL, beforeR);
    else if (sideOn)
        run<withBefore, false, true> (left, right, numSamples, beforeL, beforeR);
    else
        run<withBefore, false, false> (left, right, numSamples, beforeL, beforeR);
}

template <bool withBefore, bool midOn, bool sideOn>
void ShineStage::run (float* left, float* right, int numSamples, dsp::BiquadF* beforeL, dsp::BiquadF* beforeR) noexcept
{
    auto midF = midShelf, sideF = sideShelf;
    dsp::BiquadF preL, preR;
    if constexpr (withBefore)
    {
        preL = *beforeL;
        preR = *beforeR;
    }
    float pk = peak, g = gain;

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        if constexpr (withBefore)
        {
            l = preL.processSample (l);
            r = preR.processSample (r);
        }
        float dL = 0.0f, dR = 0.0f;

        // Both flat: nothing to add, and no rounding residue from the M/S round trip.
        if constexpr (midOn || sideOn)
        {
            const float m = (l + r) * 0.5f;
            const float s = (l - r) * 0.5f;
            float mOut = m, sOut = s;
            if constexpr (midOn)
                mOut = midF.processSample (m);
            if constexpr (sideOn)
                sOut = sideF.processSample (s);
            dL = (mOut + sOut) - l;
            dR = (mOut - sOut) - r;
        }

        // Instant up, 150 ms down: the release value is below p exactly when p is a new peak,
        // so max() picks the same value a branch would.
        const float p = std::max (std::abs (l), std::abs (r));
        pk = std::max (p, p + (pk - p) * cPeakRelease);
        const float limit = 1.1f * pk;

        const float k = addedShareUnderLimit (l, dL, r, dR, limit);

        // Instantly down, 60 ms up (the same min() argument as for the peak).
        g = std::min (k, k + (g - k) * cGainRise);

        left[i] = l + dL * g;
        right[i] = r + dR * g;
    }

    midShelf = midF;
    sideShelf = sideF;
    if constexpr (withBefore)
    {
        *beforeL = preL;
        *beforeR = preR;
    }
    peak = pk;
    gain = g;
}

} // namespace kt07
