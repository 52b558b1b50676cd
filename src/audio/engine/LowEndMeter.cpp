#include "LowEndMeter.h"

#include "../dsp/Cookbook.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KT07_LOW_END_SSE2 1
#else
    #define KT07_LOW_END_SSE2 0
#endif

namespace kt07
{

void LowEndMeter::prepare (double sampleRate)
{
    const auto lowPass = dsp::CookbookF::lowPass (sampleRate, 90.0, 0.70710678);
    lowL.setCoeffs (lowPass);
    lowR.setCoeffs (lowPass);
    reset();
}

void LowEndMeter::reset() noexcept
{
    lowL.reset();
    lowR.reset();
    sumLL = sumRR = sumLR = 0.0;
}

void LowEndMeter::process (const float* left, const float* right, int numSamples) noexcept
{
#if KT07_LOW_END_SSE2
    // Lane 0 is the left channel, lane 1 the right; lanes 2 and 3 carry zeros.
    constexpr int numSections = 2;
    __m128 b0[numSections], b1[numSections], b2[numSections], a1[numSections], a2[numSections], z1[numSections], z2[numSections];
    for (int k = 0; k < numSections; ++k)
    {
        const auto& l = lowL.stage[k];
        const auto& r = lowR.stage[k];
        b0[k] = _mm_setr_ps (l.c.b0, r.c.b0, 0.0f, 0.0f);
        b1[k] = _mm_setr_ps (l.c.b1, r.c.b1, 0.0f, 0.0f);
        b2[k] = _mm_setr_ps (l.c.b2, r.c.b2, 0.0f, 0.0f);
        a1[k] = _mm_setr_ps (l.c.a1, r.c.a1, 0.0f, 0.0f);
        a2[k] = _mm_setr_ps (l.c.a2, r.c.a2, 0.0f, 0.0f);
        z1[k] = _mm_setr_ps (l.z1, r.z1, 0.0f, 0.0f);
        z2[k] = _mm_setr_ps (l.z2, r.z2, 0.0f, 0.0f);
    }
    __m128d squares = _mm_setr_pd (sumLL, sumRR); // ΣL², ΣR²
    __m128d product = _mm_set_sd (sumLR);

    for (int i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));

        for (int k = 0; k < numSections; ++k)
        {
            // y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
            const __m128 y = _mm_add_ps (_mm_mul_ps (b0[k], x), z1[k]);
            z1[k] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[k], x), _mm_mul_ps (a1[k], y)), z2[k]);
            z2[k] = _mm_sub_ps (_mm_mul_ps (b2[k], x), _mm_mul_ps (a2[k], y));
            x = y;
        }

        const __m128d y = _mm_cvtps_pd (x); // yL, yR
        squares = _mm_add_pd (squares, _mm_mul_pd (y, y));
        product = _mm_add_sd (product, _mm_mul_sd (y, _mm_unpackhi_pd (y, y)));
    }

    for (int k = 0; k < numSections; ++k)
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, z1[k]);
        _mm_store_ps (s2, z2[k]);
        lowL.stage[k].z1 = s1[0];
        lowR.stage[k].z1 = s1[1];
        lowL.stage[k].z2 = s2[0];
        lowR.stage[k].z2 = s2[1];
    }
    sumLL = _mm_cvtsd_f64 (squares);
    sumRR = _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
    sumLR = _mm_cvtsd_f64 (product);
#else
    for (int i = 0; i < numSamples; ++i)
        processSample (left[i], right[i]);
#endif
}

void LowEndMeter::updateFigures (float& correlation, float& sideDb) const noexcept
{
    if (! (sumLL > 1.0e-9 && sumRR > 1.0e-9))
        return;

    correlation = static_cast<float> (sumLR / std::sqrt (sumLL * sumRR));

    const double side = std::max (0.0, (sumLL + sumRR - 2.0 * sumLR) / 4.0) + 1.0e-15;
    const double mid = (sumLL + sumRR + 2.0 * sumLR) / 4.0 + 1.0e-15;
    sideDb = static_cast<float> (10.0 * std::log10 (side / mid));
}

} // namespace kt07
