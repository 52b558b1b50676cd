#pragma once

#include <cmath>
#include <emmintrin.h>

namespace kt07
{

/** The output ceiling as linear gains: c0 is the sample ceiling, c1 where the
    oversampled soft clipping starts to bend. */
struct CeilingPair
{
    float c0, c1;
};

/** Streaming: −1.1 / −2.6 dBFS; Mastering: −0.5 / −0.7 dBFS. */
inline CeilingPair ceilingFor (bool mastering) noexcept
{
    return mastering ? CeilingPair { 0.944060862f, 0.922571421f }
                     : CeilingPair { 0.881048858f, 0.741310239f };
}

/** Soft clip that is linear up to a knee T and bends smoothly towards T + R:
    y = x for |x| ≤ T, else sign(x)·(T + R·tanh((|x| − T)/R)).
*/
struct SoftClip
{
    float threshold = 1.0f; // T
    float range = 1.0f; // R

    /** The shape used on every sample of the up-sampled signal. */
    static SoftClip oversampled (const CeilingPair& c) noexcept
    {
        return { 0.966f * c.c1, 0.966f * (c.c0 - c.c1) };
    }

    /** The shape used on every sample after down-sampling. */
    static SoftClip baseRate (const CeilingPair& c) noexcept
    {
        const float t = 0.983f * c.c0;
        return { t, c.c0 - t };
    }

    /** The level the curve approaches for large inputs. */
    float limit() const noexcept { return threshold + range; }

    float processSample (float x) const noexcept
    {
        const float a = std::abs (x);
        if (a <= threshold)
            return x;
        return std::copysign (threshold + range * std::tanh ((a - threshold) / range), x);
    }

    void process (float* data, int numSamples) const noexcept
    {
        const SoftClip s = *this;

        // Most samples sit under the knee and pass unchanged: runs of eight are
        // checked at once and left alone when none of them reaches past it (a
        // value that is not a number counts as past it, as in processSample).
        constexpr int run = 8;
        const __m128 knee = _mm_set1_ps (s.threshold);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        int i = 0;
        for (; i + run <= numSamples; i += run)
        {
            // not (|x| <= T), lane by lane: true past the knee and for a value that is not a number
            const __m128 a = _mm_and_ps (_mm_loadu_ps (data + i), magnitude);
            const __m128 b = _mm_and_ps (_mm_loadu_ps (data + i + 4), magnitude);
            const bool past = _mm_movemask_ps (_mm_or_ps (_mm_cmpnle_ps (a, knee), _mm_cmpnle_ps (b, knee))) != 0;
            if (past)
            {
                for (int k = 0; k < run; ++k)
                    data[i + k] = s.processSample (data[i + k]);
            }
        }
        for (; i < numSamples; ++i)
            data[i] = s.processSample (data[i]);
    }
};

} // namespace kt07
