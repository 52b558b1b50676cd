#include "TruePeakInterpolator.h"

#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>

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
