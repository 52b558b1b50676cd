#include "ReferenceInterpolator.h"

#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#if KT07_HAVE_AVX512_PATHS
    #include <immintrin.h>
#endif

namespace kt07
{

namespace
{
    // Phases 0 and 1 of the filter; phases 3 and 2 are the same reversed.
    constexpr float phase0[12] = { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f };
    constexpr float phase1[12] = { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f };

    /** Phase by phase, one tap at a time over the whole chunk:
        y_q[n] = Σ_k c_q[k]·x[n − k]; peaks[n] = max_q |y_q[n]|. x points at the
        chunk's first sample, with the taps − 1 before it in the history. */
    KT07_ALWAYS_INLINE void phasePeaks (const float* x, float* peaks, int numSamples) noexcept
    {
        constexpr int taps = ReferenceInterpolator::taps;
        const float* const phases[4] = { phase0, phase1, phase1, phase0 };
        float y[ReferenceInterpolator::chunk];
        for (int q = 0; q < 4; ++q)
        {
            const float* const c = phases[q];
            const bool reversed = q >= 2; // phases 2 and 3 are 1 and 0 reversed
            std::fill (y, y + numSamples, 0.0f);
            for (int k = 0; k < taps; ++k)
            {
                const float ck = reversed ? c[taps - 1 - k] : c[k];
                const float* const xk = x - k;
                for (int n = 0; n < numSamples; ++n)
                    y[n] += ck * xk[n];
            }
            if (q == 0)
            {
                for (int n = 0; n < numSamples; ++n)
                    peaks[n] = std::abs (y[n]);
            }
            else
            {
                for (int n = 0; n < numSamples; ++n)
                {
                    const float a = std::abs (y[n]);
                    peaks[n] = a > peaks[n] ? a : peaks[n];
                }
            }
        }
    }

    void phasePeaksBase (const float* x, float* peaks, int numSamples) noexcept
    {
        phasePeaks (x, peaks, numSamples);
    }

    // The same loops on eight lanes: each y[n] takes the same products in the same order.
    KT07_TARGET_AVX void phasePeaksAvx (const float* x, float* peaks, int numSamples) noexcept
    {
        phasePeaks (x, peaks, numSamples);
    }

#if KT07_HAVE_AVX512_PATHS
    KT07_AVX512_BEGIN

    /** A whole chunk as processChunk does it, on sixteen lanes, with the
        chunk's sums held in registers: four phases over four runs of sixteen
        samples, each sample loaded once for all four. Each y_q[n] still takes
        c_q[0]·x[n], c_q[1]·x[n − 1], … in turn from zero, and the phases are
        folded into the peaks in the same order, max(a, p) being a > p ? a : p.
        The sums past numSamples (the buffer holds a whole chunk) are dropped. */

    KT07_TARGET_AVX512 void chunkAvx512 (float* buffer, const float* input, float* peaks, int numSamples) noexcept
    {
        static_assert (ReferenceInterpolator::chunk == 64, "four runs of sixteen");
        constexpr int taps = ReferenceInterpolator::taps;
        constexpr int history = taps - 1;
        constexpr int runs = 4;
        float* const x = buffer + history;
        for (int b = 0; b < runs; ++b)
        {
            const __mmask16 lanes = cpu::firstLanes (numSamples - 16 * b);
            _mm512_mask_storeu_ps (x + 16 * b, lanes, _mm512_maskz_loadu_ps (lanes, input + 16 * b));
        }
        __m512 y[4][runs];
        for (int q = 0; q < 4; ++q)
            for (int b = 0; b < runs; ++b)
                y[q][b] = _mm512_setzero_ps();

        for (int k = 0; k < taps; ++k)
        {
            __m512 xk[runs];
            for (int b = 0; b < runs; ++b)
                xk[b] = _mm512_loadu_ps (x - k + 16 * b);
            for (auto& v : xk)
                KT07_IN_REGISTER (v);
            // phases 2 and 3 are 1 and 0 reversed
            const __m512 c[4] = { _mm512_set1_ps (phase0[k]), _mm512_set1_ps (phase1[k]), _mm512_set1_ps (phase1[taps - 1 - k]), _mm512_set1_ps (phase0[taps - 1 - k]) };
            for (int q = 0; q < 4; ++q)
                for (int b = 0; b < runs; ++b)
                    y[q][b] = _mm512_add_ps (y[q][b], _mm512_mul_ps (c[q], xk[b]));
        }

        for (int b = 0; b < runs && 16 * b < numSamples; ++b)
        {
            const __mmask16 lanes = cpu::firstLanes (numSamples - 16 * b);
            __m512 p = _mm512_abs_ps (y[0][b]);
            for (int q = 1; q < 4; ++q)
                p = _mm512_max_ps (_mm512_abs_ps (y[q][b]), p);
            _mm512_mask_storeu_ps (peaks + 16 * b, lanes, p);
        }

        // The last taps − 1 samples become the history (read before any is written).
        const __m512 last = _mm512_maskz_loadu_ps (cpu::firstLanes (history), buffer + numSamples);
        _mm512_mask_storeu_ps (buffer, cpu::firstLanes (history), last);
    }

    KT07_AVX512_END
#endif
} // namespace

void ReferenceInterpolator::process (const float* input, float* peaks, int numSamples) noexcept
{
#if KT07_HAVE_AVX512_PATHS
    if (cpu::widest())
    {
        for (int done = 0; done < numSamples; done += chunk)
            chunkAvx512 (buffer.data(), input + done, peaks + done, std::min (chunk, numSamples - done));
        return;
    }
#endif
    for (int done = 0; done < numSamples; done += chunk)
        processChunk (input + done, peaks + done, std::min (chunk, numSamples - done));
}

void ReferenceInterpolator::processChunk (const float* input, float* peaks, int numSamples) noexcept
{
    constexpr int history = taps - 1;
    float* const x = buffer.data();
    std::copy (input, input + numSamples, x + history);

    const auto peakAll = cpu::wide() ? phasePeaksAvx : phasePeaksBase;
    peakAll (x + history, peaks, numSamples);

    std::copy (x + numSamples, x + numSamples + history, x);
}

} // namespace kt07
