#include "TruePeakMeter.h"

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
    /** max(highest, |a[i]|, |b[i]|) over from ≤ i < n, one value at a time. A NaN
        is never taken (std::max keeps the first when the second does not
        compare greater), so the result is the largest of the others. */
    float highestOf (const float* a, const float* b, int from, int n, float highest) noexcept
    {
        for (int i = from; i < n; ++i)
            highest = std::max (highest, std::max (std::abs (a[i]), std::abs (b[i])));
        return highest;
    }

#if KT07_HAVE_AVX512_PATHS
    KT07_AVX512_BEGIN

    /** highestOf on sixteen lanes, with max(v, m) = v > m ? v : m. Per sample,
        std::max (|a|, |b|) is max(|b|, |a|): |a| when either is a NaN. Every
        candidate is then a magnitude (+0 or more) or a NaN, which is never
        taken, so the largest comes out the same whatever order the lanes find
        it in. */
    KT07_TARGET_AVX512 float highestOfAvx512 (const float* a, const float* b, int from, int n, float highest) noexcept
    {
        __m512 m = _mm512_setzero_ps();
        for (int i = from; i < n; i += 16)
        {
            const __mmask16 lanes = cpu::firstLanes (n - i);
            const __m512 ai = _mm512_abs_ps (_mm512_maskz_loadu_ps (lanes, a + i));
            const __m512 bi = _mm512_abs_ps (_mm512_maskz_loadu_ps (lanes, b + i));
            m = _mm512_max_ps (_mm512_max_ps (bi, ai), m);
        }
        return std::max (highest, _mm512_reduce_max_ps (m));
    }

    KT07_AVX512_END
#endif
} // namespace

void TruePeakMeter::prepare (double sampleRate) noexcept
{
    left.prepare (sampleRate);
    right.prepare (sampleRate);
    reset();
}

void TruePeakMeter::reset (int unmeasured) noexcept
{
    left.reset();
    right.reset();
    peak = 0.0f;
    peakDb = -120.0f;
    unmeasuredSamples = std::max (0, unmeasured);
    // The first D intervals after a reset lie before the first sample; they are
    // skipped along with the unmeasured samples, else kept (a sample's ringing
    // before it is part of its true peak).
    unmeasuredIntervals = unmeasuredSamples > 0 ? unmeasuredSamples + getDelay() : 0;
}

void TruePeakMeter::process (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    constexpr int chunk = TruePeakInterpolator::chunk;
    float peaksL[chunk], peaksR[chunk];
    float highest = 0.0f;
#if KT07_HAVE_AVX512_PATHS
    const auto highestIn = cpu::widest() ? highestOfAvx512 : highestOf;
#else
    const auto highestIn = highestOf;
#endif

    for (int done = 0; done < numSamples; done += chunk)
    {
        const int n = std::min (chunk, numSamples - done);
        const float* const l = leftIn + done;
        const float* const r = rightIn + done;
        left.process (l, peaksL, n);
        right.process (r, peaksR, n);

        // The intervals' peaks are magnitudes already: |p| = p.
        const int firstInterval = std::min (unmeasuredIntervals, n);
        unmeasuredIntervals -= firstInterval;
        highest = highestIn (peaksL, peaksR, firstInterval, n, highest);

        const int firstSample = std::min (unmeasuredSamples, n);
        unmeasuredSamples -= firstSample;
        highest = highestIn (l, r, firstSample, n, highest);
    }

    // The level conversion is monotonic: only a new highest value needs it.
    if (highest > peak)
    {
        peak = highest;
        peakDb = peak > 1.0e-6f ? static_cast<float> (20.0 * std::log10 (static_cast<double> (peak))) : -120.0f;
    }
}

} // namespace kt07
