#pragma once

#include "Biquad.h"

#include <cstddef>

#if defined(__SSE__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define KT07_STEREO_BIQUAD_SSE 1
#else
    #define KT07_STEREO_BIQUAD_SSE 0
#endif

namespace kt07::dsp
{

/** Runs a chain of N sections on each channel of a stereo pair, sample by sample:
    the left input through left[0], …, left[N − 1] into outL, the right input through
    right[0], … into outR. With SSE both channels share one register per section;
    either way each channel gets exactly the arithmetic of BiquadF::processSample().
    The outputs may be the inputs. */
template <int N>
void processStereoChain (BiquadF* left, BiquadF* right, const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
#if KT07_STEREO_BIQUAD_SSE
    // Lane 0 is the left channel, lane 1 the right; lanes 2 and 3 carry zeros.
    __m128 b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    for (int k = 0; k < N; ++k)
    {
        b0[k] = _mm_setr_ps (left[k].c.b0, right[k].c.b0, 0.0f, 0.0f);
        b1[k] = _mm_setr_ps (left[k].c.b1, right[k].c.b1, 0.0f, 0.0f);
        b2[k] = _mm_setr_ps (left[k].c.b2, right[k].c.b2, 0.0f, 0.0f);
        a1[k] = _mm_setr_ps (left[k].c.a1, right[k].c.a1, 0.0f, 0.0f);
        a2[k] = _mm_setr_ps (left[k].c.a2, right[k].c.a2, 0.0f, 0.0f);
        z1[k] = _mm_setr_ps (left[k].z1, right[k].z1, 0.0f, 0.0f);
        z2[k] = _mm_setr_ps (left[k].z2, right[k].z2, 0.0f, 0.0f);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_unpacklo_ps (_mm_load_ss (inL + i), _mm_load_ss (inR + i));

        for (int k = 0; k < N; ++k)
        {
            // y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
            const __m128 y = _mm_add_ps (_mm_mul_ps (b0[k], x), z1[k]);
            z1[k] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[k], x), _mm_mul_ps (a1[k], y)), z2[k]);
            z2[k] = _mm_sub_ps (_mm_mul_ps (b2[k], x), _mm_mul_ps (a2[k], y));
            x = y;
        }

        _mm_store_ss (outL + i, x);
        _mm_store_ss (outR + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    for (int k = 0; k < N; ++k)
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, z1[k]);
        _mm_store_ps (s2, z2[k]);
        left[k].z1 = s1[0];
        right[k].z1 = s1[1];
        left[k].z2 = s2[0];
        right[k].z2 = s2[1];
    }
#else
    BiquadF l[N], r[N];
    for (int k = 0; k < N; ++k)
    {
        l[k] = left[k];
        r[k] = right[k];
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float xL = inL[i], xR = inR[i];
        for (int k = 0; k < N; ++k)
        {
            xL = l[k].processSample (xL);
            xR = r[k].processSample (xR);
        }
        outL[i] = xL;
        outR[i] = xR;
    }

    for (int k = 0; k < N; ++k)
    {
        left[k] = l[k];
        right[k] = r[k];
    }
#endif
}

/** Four independent chains of N sections, one per lane, sample by sample: lane j runs
    in[j] through sections[j][0], …, sections[j][N − 1] into out[j]. With SSE the four
    lanes share one register per section, so that their recursions overlap instead of
    following one another; either way each lane gets exactly the arithmetic of
    BiquadF::processSample(). A lane whose sections are null is idle (it reads and
    writes nothing). Each output may be its own lane's input. */
template <int N>
void processLaneChains (BiquadF* const (&sections)[4], const float* const (&in)[4], float* const (&out)[4], int numSamples) noexcept
{
#if KT07_STEREO_BIQUAD_SSE
    // An idle lane carries zeros through zero coefficients.
    alignas (16) float lane[7][N][4] {};
    for (int j = 0; j < 4; ++j)
    {
        if (sections[j] == nullptr)
            continue;
        for (int k = 0; k < N; ++k)
        {
            const BiquadF& s = sections[j][k];
            lane[0][k][j] = s.c.b0;
            lane[1][k][j] = s.c.b1;
            lane[2][k][j] = s.c.b2;
            lane[3][k][j] = s.c.a1;
            lane[4][k][j] = s.c.a2;
            lane[5][k][j] = s.z1;
            lane[6][k][j] = s.z2;
        }
    }

    __m128 b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    for (int k = 0; k < N; ++k)
    {
        b0[k] = _mm_load_ps (lane[0][k]);
        b1[k] = _mm_load_ps (lane[1][k]);
        b2[k] = _mm_load_ps (lane[2][k]);
        a1[k] = _mm_load_ps (lane[3][k]);
        a2[k] = _mm_load_ps (lane[4][k]);
        z1[k] = _mm_load_ps (lane[5][k]);
        z2[k] = _mm_load_ps (lane[6][k]);
    }

    // An idle lane reads a zero and writes to a sink, both standing still.
    const float zero = 0.0f;
    float sink = 0.0f;
    const float* src[4];
    float* dst[4];
    ptrdiff_t step[4];
    for (int j = 0; j < 4; ++j)
    {
        const bool on = sections[j] != nullptr;
        src[j] = on ? in[j] : &zero;
        dst[j] = on ? out[j] : &sink;
        step[j] = on ? 1 : 0;
    }

    alignas (16) float y[4];
    for (int i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_setr_ps (src[0][i * step[0]], src[1][i * step[1]], src[2][i * step[2]], src[3][i * step[3]]);

        for (int k = 0; k < N; ++k)
        {
            // y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
            const __m128 v = _mm_add_ps (_mm_mul_ps (b0[k], x), z1[k]);
            z1[k] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[k], x), _mm_mul_ps (a1[k], v)), z2[k]);
            z2[k] = _mm_sub_ps (_mm_mul_ps (b2[k], x), _mm_mul_ps (a2[k], v));
            x = v;
        }

        _mm_store_ps (y, x);
        for (int j = 0; j < 4; ++j)
            dst[j][i * step[j]] = y[j];
    }

    for (int k = 0; k < N; ++k)
    {
        _mm_store_ps (lane[5][k], z1[k]);
        _mm_store_ps (lane[6][k], z2[k]);
    }
    for (int j = 0; j < 4; ++j)
    {
        if (sections[j] == nullptr)
            continue;
        for (int k = 0; k < N; ++k)
        {
            sections[j][k].z1 = lane[5][k][j];
            sections[j][k].z2 = lane[6][k][j];
        }
    }
#else
    for (int j = 0; j < 4; ++j)
    {
        if (sections[j] == nullptr)
            continue;
        BiquadF s[N];
        for (int k = 0; k < N; ++k)
            s[k] = sections[j][k];
        for (int i = 0; i < numSamples; ++i)
        {
            float x = in[j][i];
            for (int k = 0; k < N; ++k)
                x = s[k].processSample (x);
            out[j][i] = x;
        }
        for (int k = 0; k < N; ++k)
            sections[j][k] = s[k];
    }
#endif
}

/** A stereo chain of N sections per channel and the buffers it runs over, for a stage
    that can run it beside its own filters (see processLaneChains()). */
template <int N>
struct StereoChainRun
{
    BiquadF* left = nullptr;
    BiquadF* right = nullptr;
    const float* inL = nullptr;
    const float* inR = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;

    /** The same chain from `offset` samples into the buffers on. */
    StereoChainRun from (int offset) const noexcept
    {
        return { left, right, inL + offset, inR + offset, outL + offset, outR + offset };
    }
};

} // namespace kt07::dsp
