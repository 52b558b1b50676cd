#include "TruePeakInterpolator.h"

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
    /** The phases after phase 0, one tap at a time over the whole chunk,
        y_q[n] = Σ_k c_q[k]·x[n + k], each folded into peaks as its magnitude.
        Phase q's taps are at coeffs + (q − 1)·stride. */
    KT07_ALWAYS_INLINE void foldPhases (const float* x, const float* coeffs, int stride, int phases, int taps, float* peaks, int numSamples) noexcept
    {
        float y[TruePeakInterpolator::chunk];
        for (int q = 0; q < phases; ++q)
        {
            const float* const c = coeffs + q * stride;
            std::fill (y, y + numSamples, 0.0f);
            for (int k = 0; k < taps; ++k)
            {
                const float ck = c[k];
                const float* const xk = x + k;
                for (int n = 0; n < numSamples; ++n)
                    y[n] += ck * xk[n];
            }
            for (int n = 0; n < numSamples; ++n)
            {
                const float a = std::abs (y[n]);
                peaks[n] = a > peaks[n] ? a : peaks[n];
            }
        }
    }

    void foldPhasesBase (const float* x, const float* coeffs, int stride, int phases, int taps, float* peaks, int numSamples) noexcept
    {
        foldPhases (x, coeffs, stride, phases, taps, peaks, numSamples);
    }

    // The same loops on eight lanes: each y[n] takes the same products in the same order.
    KT07_TARGET_AVX void foldPhasesAvx (const float* x, const float* coeffs, int stride, int phases, int taps, float* peaks, int numSamples) noexcept
    {
        foldPhases (x, coeffs, stride, phases, taps, peaks, numSamples);
    }

#if KT07_HAVE_AVX512_PATHS
    KT07_AVX512_BEGIN

    /** processChunk on sixteen lanes, with the whole chunk's sums held in
        registers: P phases of T taps over four runs of sixteen samples, each
        sample of x loaded once for all the phases. Each y_q[n] still takes
        c_q[0]·x[n], c_q[1]·x[n + 1], … in turn from zero, and the peaks start
        from phase 0 and take the other phases in the same order, max(a, p)
        being a > p ? a : p. x is the buffer (T − 1 samples of history, then room
        for a chunk); the sums past numSamples are dropped. */
    template <int P, int T>
    KT07_TARGET_AVX512 void chunkAvx512 (float* x, const float* input, const float* coeffs, int stride, float* peaks, int numSamples) noexcept
    {
        static_assert (TruePeakInterpolator::chunk == 64, "four runs of sixteen");
        constexpr int runs = 4;
        constexpr int history = T - 1;
        constexpr int delay = T / 2;
        for (int b = 0; b < runs; ++b)
        {
            const __mmask16 lanes = cpu::firstLanes (numSamples - 16 * b);
            _mm512_mask_storeu_ps (x + history + 16 * b, lanes, _mm512_maskz_loadu_ps (lanes, input + 16 * b));
        }

        __m512 y[P][runs];
        for (int q = 0; q < P; ++q)
            for (int b = 0; b < runs; ++b)
                y[q][b] = _mm512_setzero_ps();

        for (int k = 0; k < T; ++k)
        {
            __m512 xk[runs];
            for (int b = 0; b < runs; ++b)
                xk[b] = _mm512_loadu_ps (x + k + 16 * b);
            for (auto& v : xk)
                KT07_IN_REGISTER (v);
            for (int q = 0; q < P; ++q)
            {
                const __m512 c = _mm512_set1_ps (coeffs[q * stride + k]);
                for (int b = 0; b < runs; ++b)
                    y[q][b] = _mm512_add_ps (y[q][b], _mm512_mul_ps (c, xk[b]));
            }
        }

        // Phase 0 is the samples themselves, D late.
        for (int b = 0; b < runs && 16 * b < numSamples; ++b)
        {
            __m512 p = _mm512_abs_ps (_mm512_loadu_ps (x + history - delay + 16 * b));
            for (int q = 0; q < P; ++q)
                p = _mm512_max_ps (_mm512_abs_ps (y[q][b]), p);
            _mm512_mask_storeu_ps (peaks + 16 * b, cpu::firstLanes (numSamples - 16 * b), p);
        }

        // The last T − 1 samples become the history (read before any is written).
        const __m512 low = _mm512_loadu_ps (x + numSamples);
        const __m512 high = _mm512_maskz_loadu_ps (cpu::firstLanes (history - 16), x + numSamples + 16);
        _mm512_mask_storeu_ps (x, cpu::firstLanes (history), low);
        _mm512_mask_storeu_ps (x + 16, cpu::firstLanes (history - 16), high);
    }

    KT07_AVX512_END
#endif
} // namespace

void TruePeakInterpolator::prepare (double sampleRate) noexcept
{
    factor = sampleRate < 96000.0 ? 4 : 2;
    taps = 48 / factor;

    constexpr double pi = 3.14159265358979323846;
    for (auto& phase : coeffs)
        phase.fill (0.0f);

    for (int q = 1; q < factor; ++q)
    {
        for (int k = 0; k < taps; ++k)
        {
            // h[j] = sinc((j − 24)/F) · ½(1 − cos(2πj/48)); j − 24 is never a multiple of F here
            const int j = q + factor * (taps - 1 - k);
            const double m = pi * static_cast<double> (j - 24) / static_cast<double> (factor);
            const double window = 0.5 * (1.0 - std::cos (2.0 * pi * static_cast<double> (j) / 48.0));
            coeffs[static_cast<size_t> (q - 1)][static_cast<size_t> (k)] = static_cast<float> (std::sin (m) / m * window);
        }
    }

    reset();
}

void TruePeakInterpolator::reset() noexcept
{
    buffer.fill (0.0f);
}

void TruePeakInterpolator::process (const float* input, float* peaks, int numSamples) noexcept
{
#if KT07_HAVE_AVX512_PATHS
    if (cpu::widest())
    {
        static_assert (sizeof (coeffs) == sizeof (float) * maxTaps * maxPhases, "the phases are read as one run");
        const auto run = factor == 4 ? chunkAvx512<3, 12> : chunkAvx512<1, 24>;
        for (int done = 0; done < numSamples; done += chunk)
            run (buffer.data(), input + done, coeffs[0].data(), maxTaps, peaks + done, std::min (chunk, numSamples - done));
        return;
    }
#endif
    for (int done = 0; done < numSamples; done += chunk)
        processChunk (input + done, peaks + done, std::min (chunk, numSamples - done));
}

void TruePeakInterpolator::processChunk (const float* input, float* peaks, int numSamples) noexcept
{
    const int history = taps - 1;
    float* const x = buffer.data();
    std::copy (input, input + numSamples, x + history);

    // Phase 0: the samples themselves, D late (x[n − D] = x[history + n − D]).
    const float* const delayed = x + history - getDelay();
    for (int n = 0; n < numSamples; ++n)
        peaks[n] = std::abs (delayed[n]);

    // The other phases: y_q[n] = Σ_k c_q[k]·x[n + k].
    static_assert (sizeof (coeffs) == sizeof (float) * maxTaps * maxPhases, "the phases are read as one run");
    const auto fold = cpu::wide() ? foldPhasesAvx : foldPhasesBase;
    fold (x, coeffs[0].data(), maxTaps, factor - 1, taps, peaks, numSamples);

    std::copy (x + numSamples, x + numSamples + history, x);
}

} // namespace kt07
