#pragma once

#include "../dsp/Biquad.h"
#include "../dsp/Cookbook.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KT07_KWEIGHTING_SSE2 1
#else
    #define KT07_KWEIGHTING_SSE2 0
#endif

namespace kt07
{

/** The loudness weighting of one channel: a high shelf of about +4 dB above
    2 kHz, then a high-pass at about 38 Hz, two float sections in series.

    Two designs fill it:
     - standard(): the K-weighting of ITU-R BS.1770 at any rate.
     - cookbook(): the approximation LoudnessMeter's figures are read with,
       a +4 dB high shelf at 1681 Hz (S = 1) and a 38 Hz high-pass (Q = 0.5).
       Its shelf rises later than the standard's: against it, it reads
       0.06 dB low at 500 Hz, 0.26 dB at 1 kHz, 0.49 dB at 1.6 kHz (the
       worst), 0.17 dB at 3 kHz, and 0.04 dB low from 7 kHz up and 0.02 to
       0.04 dB low from 38 to 200 Hz (it lacks the standard high-pass's
       +0.043 dB pass-band gain), at 44.1, 48 and 96 kHz alike. A 1 kHz tone
       reads 0.26 LU low, pink noise about 0.12 LU, music 0.05 to 0.1 LU. */
struct KWeighting
{
    struct Design
    {
        dsp::BiquadCoeffs<float> shelf, highPass;
    };

    dsp::BiquadF shelf, highPass;

    void setDesign (const Design& d) noexcept
    {
        shelf.c = d.shelf;
        highPass.c = d.highPass;
    }

    void reset() noexcept
    {
        shelf.reset();
        highPass.reset();
    }

    float processSample (float x) noexcept { return highPass.processSample (shelf.processSample (x)); }

    /** Weighs a run of both channels and returns `sum` with the run's weighted
        energy added on sample by sample, in double:

            sum += yL² + yR²,  yL = left.processSample (xL), yR = right.processSample (xR)

        With SSE2 both channels share one register per section, so the run costs
        little more than one channel's recursion; each lane does exactly the
        arithmetic of processSample(). When `peak` is given, *peak becomes
        std::max (*peak, std::max (|xL|, |xR|)) taken sample by sample. */
    static double addStereoEnergy (KWeighting& left, KWeighting& right, const float* inL, const float* inR, int numSamples, double sum, float* peak = nullptr) noexcept
    {
        return addStereoEnergy (left.shelf, left.highPass, right.shelf, right.highPass, inL, inR, numSamples, sum, peak);
    }

    /** addStereoEnergy() on sections kept elsewhere: shelf then high-pass per channel. */
    static double addStereoEnergy (dsp::BiquadF& shelfL, dsp::BiquadF& highPassL, dsp::BiquadF& shelfR, dsp::BiquadF& highPassR, const float* inL, const float* inR, int numSamples, double sum, float* peak = nullptr) noexcept
    {
        if (peak != nullptr)
            return run<true> (shelfL, highPassL, shelfR, highPassR, inL, inR, numSamples, sum, peak);
        return run<false> (shelfL, highPassL, shelfR, highPassR, inL, inR, numSamples, sum, peak);
    }

    static Design cookbook (double sampleRate)
    {
        return { dsp::CookbookF::highShelf (sampleRate, 1681.0, 1.0, 4.0), dsp::CookbookF::highPass (sampleRate, 38.0, 0.5) };
    }

    /** The standard gives both sections as coefficients at 48 kHz only. Each is
        the bilinear transform, prewarped at its own corner f0, of an analog
        section in p = s / (2π·f0):

            H(p) = (n2·p² + n1·p + n0) / (p² + p/Q + 1)

        so the design recovers K = tan(π·f0 / 48000), Q and the numerator from
        the published coefficients and transforms the same section at the
        wanted rate. At 48 kHz it gives back the published coefficients; from
        44.1 to 192 kHz the gain at 1 kHz stays within 0.006 dB of theirs, and
        the high-pass keeps its +0.043 dB pass-band gain. */
    static Design standard (double sampleRate)
    {
        // The pre-filter (the shelf) and the RLB high-pass at 48 kHz: b0, b1, b2, a1, a2.
        static constexpr double shelf48[5] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        static constexpr double highPass48[5] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        return { resample (shelf48, sampleRate), resample (highPass48, sampleRate) };
    }

private:
    template <bool withPeak>
    static double run (dsp::BiquadF& shelfL, dsp::BiquadF& highPassL, dsp::BiquadF& shelfR, dsp::BiquadF& highPassR, const float* inL, const float* inR, int numSamples, double sum, float* peak) noexcept
    {
#if KT07_KWEIGHTING_SSE2
        // Lane 0 is the left channel, lane 1 the right; lanes 2 and 3 carry zeros.
        const auto pair = [] (float l, float r)
        { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
        const __m128 sb0 = pair (shelfL.c.b0, shelfR.c.b0), sb1 = pair (shelfL.c.b1, shelfR.c.b1), sb2 = pair (shelfL.c.b2, shelfR.c.b2);
        const __m128 sa1 = pair (shelfL.c.a1, shelfR.c.a1), sa2 = pair (shelfL.c.a2, shelfR.c.a2);
        const __m128 hb0 = pair (highPassL.c.b0, highPassR.c.b0), hb1 = pair (highPassL.c.b1, highPassR.c.b1), hb2 = pair (highPassL.c.b2, highPassR.c.b2);
        const __m128 ha1 = pair (highPassL.c.a1, highPassR.c.a1), ha2 = pair (highPassL.c.a2, highPassR.c.a2);
        __m128 s1 = pair (shelfL.z1, shelfR.z1), s2 = pair (shelfL.z2, shelfR.z2);
        __m128 h1 = pair (highPassL.z1, highPassR.z1), h2 = pair (highPassL.z2, highPassR.z2);
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 highest = _mm_set_ss (withPeak ? *peak : 0.0f);
        __m128d total = _mm_set_sd (sum);

        for (int i = 0; i < numSamples; ++i)
        {
            const __m128 x = _mm_unpacklo_ps (_mm_load_ss (inL + i), _mm_load_ss (inR + i));

            if constexpr (withPeak)
            {
                // std::max (a, b) is (a < b ? b : a), which is maxss (b, a).
                const __m128 a = _mm_and_ps (x, absMask);
                const __m128 larger = _mm_max_ss (_mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 1, 1, 1)), a);
                highest = _mm_max_ss (larger, highest);
            }

            // y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
            const __m128 m = _mm_add_ps (_mm_mul_ps (sb0, x), s1);
            s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (sb1, x), _mm_mul_ps (sa1, m)), s2);
            s2 = _mm_sub_ps (_mm_mul_ps (sb2, x), _mm_mul_ps (sa2, m));
            const __m128 y = _mm_add_ps (_mm_mul_ps (hb0, m), h1);
            h1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (hb1, m), _mm_mul_ps (ha1, y)), h2);
            h2 = _mm_sub_ps (_mm_mul_ps (hb2, m), _mm_mul_ps (ha2, y));

            const __m128d d = _mm_cvtps_pd (y);
            const __m128d squares = _mm_mul_pd (d, d);
            total = _mm_add_sd (total, _mm_add_sd (squares, _mm_unpackhi_pd (squares, squares)));
        }

        alignas (16) float z[4][4];
        _mm_store_ps (z[0], s1);
        _mm_store_ps (z[1], s2);
        _mm_store_ps (z[2], h1);
        _mm_store_ps (z[3], h2);
        shelfL.z1 = z[0][0];
        shelfR.z1 = z[0][1];
        shelfL.z2 = z[1][0];
        shelfR.z2 = z[1][1];
        highPassL.z1 = z[2][0];
        highPassR.z1 = z[2][1];
        highPassL.z2 = z[3][0];
        highPassR.z2 = z[3][1];
        if constexpr (withPeak)
            *peak = _mm_cvtss_f32 (highest);
        return _mm_cvtsd_f64 (total);
#else
        auto sL = shelfL, hL = highPassL, sR = shelfR, hR = highPassR;
        float highest = withPeak ? *peak : 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const float xL = inL[i], xR = inR[i];
            if constexpr (withPeak)
                highest = std::max (highest, std::max (std::abs (xL), std::abs (xR)));
            const double yL = hL.processSample (sL.processSample (xL));
            const double yR = hR.processSample (sR.processSample (xR));
            sum += yL * yL + yR * yR;
        }
        shelfL = sL;
        highPassL = hL;
        shelfR = sR;
        highPassR = hR;
        if constexpr (withPeak)
            *peak = highest;
        return sum;
#endif
    }

    static dsp::BiquadCoeffs<float> resample (const double (&c)[5], double sampleRate)
    {
        const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

        // With a0' = 1 + K/Q + K², the transform gives
        //   a0'·(b0, b1, b2) = (n2 + n1·K + n0·K², 2·(n0·K² − n2), n2 − n1·K + n0·K²)
        //   a0'·(1, a1, a2)  = (1 + K/Q + K²,       2·(K² − 1),       1 − K/Q + K²)
        // and 1 − a1 + a2 = 4 / a0', which undoes it.
        const double d = 1.0 - a1 + a2;
        const double k48 = std::sqrt ((1.0 + a1 + a2) / d);
        const double q = k48 * d / (2.0 * (1.0 - a2));
        const double n2 = (b0 - b1 + b2) / d;
        const double n1 = 2.0 * (b0 - b2) / (d * k48);
        const double n0 = (b0 + b1 + b2) / (d * k48 * k48);

        const double k = std::tan (std::atan (k48) * 48000.0 / sampleRate);
        const double kk = k * k;
        const double a0 = 1.0 + k / q + kk;

        dsp::BiquadCoeffs<float> out;
        out.b0 = static_cast<float> ((n2 + n1 * k + n0 * kk) / a0);
        out.b1 = static_cast<float> (2.0 * (n0 * kk - n2) / a0);
        out.b2 = static_cast<float> ((n2 - n1 * k + n0 * kk) / a0);
        out.a1 = static_cast<float> (2.0 * (kk - 1.0) / a0);
        out.a2 = static_cast<float> ((1.0 - k / q + kk) / a0);
        return out;
    }
};

} // namespace kt07
