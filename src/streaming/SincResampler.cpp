#include "streaming/SincResampler.h"

#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KT07_SINC_RESAMPLER_SSE 1
#else
    #define KT07_SINC_RESAMPLER_SSE 0
#endif

#if KT07_SINC_RESAMPLER_SSE && KT07_HAVE_AVX_PATHS
    #include <immintrin.h>
    #define KT07_SINC_RESAMPLER_AVX 1
#else
    #define KT07_SINC_RESAMPLER_AVX 0
#endif

namespace kt07
{

namespace
{
    constexpr int numTaps = SincResampler::numTaps;

    /** One entry of the framework's kernel table (10001 entries, 0.01 apart over
        100 zero crossings): a sinc whose first zero falls at entry 99, under a Hann
        window that reaches zero at entry 9900.
            t[k] = sin(π k/99) / (π k/99) · ½ (1 + cos(π k/9900)),  0 from 9900 on */
    float tableEntry (int k) noexcept
    {
        if (k == 0)
            return 1.0f;
        if (k < 0 || k >= 9900)
            return 0.0f;

        constexpr double pi = 3.141592653589793238;
        const double x = pi * (static_cast<double> (k) / 99.0);
        const double window = 0.5 * (1.0 + std::cos (pi * static_cast<double> (k) / 9900.0));
        return static_cast<float> (std::sin (x) / x * window);
    }

    /** The kernel table rearranged so that the weights of one output are two
        contiguous runs. The kernel is read at entries r, r + 100, r + 200, … after
        the centre and at 9900 + r, 9800 + r, … before it, each entry followed by the
        step to the next one for the linear interpolation in between. */
    struct KernelTable
    {
        static constexpr int rows = 101;
        static constexpr int columns = 101;

        float afterValue[rows][columns]; // t[r + 100 k]
        float afterStep[rows][columns]; // t[r + 100 k + 1] − t[r + 100 k]
        float beforeValue[rows][columns]; // t[9900 + r − 100 m]
        float beforeStep[rows][columns]; // t[9900 + r − 100 m + 1] − t[9900 + r − 100 m]

        KernelTable() noexcept
        {
            for (int r = 0; r < rows; ++r)
            {
                for (int k = 0; k < columns; ++k)
                {
                    const int after = r + 100 * k;
                    afterValue[r][k] = tableEntry (after);
                    afterStep[r][k] = tableEntry (after + 1) - tableEntry (after);

                    const int before = 9900 + r - 100 * k;
                    beforeValue[r][k] = tableEntry (before);
                    beforeStep[r][k] = tableEntry (before + 1) - tableEntry (before);
                }
            }
        }
    };

    const KernelTable& kernelTable() noexcept
    {
        static const KernelTable table;
        return table;
    }

    /** Where four outputs' weights and histories start. */
    struct DotInputs
    {
        const float* w[4];
        const float* xl[4];
        const float* xr[4];
    };

    /** yl = Σ w[j] · xl[j], yr = Σ w[j] · xr[j] over the 200 taps, in eight
        interleaved partial sums per channel. */
    inline void dotStereo (const float* w, const float* xl, const float* xr, float& yl, float& yr) noexcept
    {
#if KT07_SINC_RESAMPLER_SSE
        __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps();
        __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            const __m128 w0 = _mm_loadu_ps (w + j);
            const __m128 w1 = _mm_loadu_ps (w + j + 4);
            l0 = _mm_add_ps (l0, _mm_mul_ps (w0, _mm_loadu_ps (xl + j)));
            l1 = _mm_add_ps (l1, _mm_mul_ps (w1, _mm_loadu_ps (xl + j + 4)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (w0, _mm_loadu_ps (xr + j)));
            r1 = _mm_add_ps (r1, _mm_mul_ps (w1, _mm_loadu_ps (xr + j + 4)));
        }

        // Lanes (0 + 2) + (1 + 3), left in the low half and right in the high half.
        const __m128 l = _mm_add_ps (l0, l1);
        const __m128 r = _mm_add_ps (r0, r1);
        const __m128 pairs = _mm_add_ps (_mm_movelh_ps (l, r), _mm_movehl_ps (r, l)); // l0+l2 l1+l3 r0+r2 r1+r3
        const __m128 sums = _mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1)));
        yl = _mm_cvtss_f32 (sums);
        yr = _mm_cvtss_f32 (_mm_movehl_ps (sums, sums));
#else
        float l[8] = {}, r[8] = {};
        for (int j = 0; j < numTaps; j += 8)
        {
            for (int k = 0; k < 8; ++k)
            {
                l[k] += w[j + k] * xl[j + k];
                r[k] += w[j + k] * xr[j + k];
            }
        }
        for (int k = 0; k < 4; ++k)
        {
            l[k] += l[k + 4];
            r[k] += r[k + 4];
        }
        yl = (l[0] + l[2]) + (l[1] + l[3]);
        yr = (r[0] + r[2]) + (r[1] + r[3]);
#endif
    }

#if KT07_SINC_RESAMPLER_AVX
    /** The end of dotStereo from eight-lane sums: lane k holds the partial sum
        that dotStereo keeps in lane k of its first (k < 4) or second register,
        so the same products are added in the same order and the sums agree
        bit for bit. */
    KT07_TARGET_AVX inline void finishAvx (__m256 l, __m256 r, float& yl, float& yr) noexcept
    {
        const __m128 lh = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
        const __m128 rh = _mm_add_ps (_mm256_castps256_ps128 (r), _mm256_extractf128_ps (r, 1));
        const __m128 pairs = _mm_add_ps (_mm_movelh_ps (lh, rh), _mm_movehl_ps (rh, lh));
        const __m128 sums = _mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1)));
        yl = _mm_cvtss_f32 (sums);
        yr = _mm_cvtss_f32 (_mm_movehl_ps (sums, sums));
    }

    /** dotStereo on eight-lane registers. */
    KT07_TARGET_AVX void dotStereoAvx (const float* w, const float* xl, const float* xr, float& yl, float& yr) noexcept
    {
        __m256 l = _mm256_setzero_ps();
        __m256 r = _mm256_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            const __m256 wj = _mm256_loadu_ps (w + j);
            l = _mm256_add_ps (l, _mm256_mul_ps (wj, _mm256_loadu_ps (xl + j)));
            r = _mm256_add_ps (r, _mm256_mul_ps (wj, _mm256_loadu_ps (xr + j)));
        }
        finishAvx (l, r, yl, yr);
    }

    /** Four outputs at once: each sum is a chain of 25 dependent adds, so four
        outputs' chains side by side keep the adder busy where one would wait. */
    KT07_TARGET_AVX void dotStereoAvx4 (const DotInputs& in, float* const* yl, float* const* yr) noexcept
    {
        __m256 l[4], r[4];
        for (int o = 0; o < 4; ++o)
            l[o] = r[o] = _mm256_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            for (int o = 0; o < 4; ++o)
            {
                const __m256 wj = _mm256_loadu_ps (in.w[o] + j);
                l[o] = _mm256_add_ps (l[o], _mm256_mul_ps (wj, _mm256_loadu_ps (in.xl[o] + j)));
                r[o] = _mm256_add_ps (r[o], _mm256_mul_ps (wj, _mm256_loadu_ps (in.xr[o] + j)));
            }
        }
        for (int o = 0; o < 4; ++o)
            finishAvx (l[o], r[o], *yl[o], *yr[o]);
    }
#endif

    void dotStereo4 (const DotInputs& in, float* const* yl, float* const* yr) noexcept
    {
        for (int o = 0; o < 4; ++o)
            dotStereo (in.w[o], in.xl[o], in.xr[o], *yl[o], *yr[o]);
    }

    using DotStereo = void (*) (const float*, const float*, const float*, float&, float&) noexcept;
    using DotStereo4 = void (*) (const DotInputs&, float* const*, float* const*) noexcept;

    DotStereo chooseDot() noexcept
    {
#if KT07_SINC_RESAMPLER_AVX
        if (cpu::wide())
            return dotStereoAvx;
#endif
        return dotStereo;
    }

    DotStereo4 chooseDot4() noexcept
    {
#if KT07_SINC_RESAMPLER_AVX
        if (cpu::wide())
            return dotStereoAvx4;
#endif
        return dotStereo4;
    }
} // namespace

SincResampler::SincResampler() noexcept
{
    reset();
}

void SincResampler::prepare (double speedRatio)
{
    speed = speedRatio > 0.0 && std::isfinite (speedRatio) ? speedRatio : 1.0;

    // The read positions of a ratio p / q are the multiples of 1 / q.
    numPhases = 0;
    for (int q = 1; q <= maxPhases; ++q)
    {
        const double p = speed * static_cast<double> (q);
        if (std::abs (p - std::round (p)) < 1.0e-9)
        {
            numPhases = q;
            break;
        }
    }

    const size_t phases = numPhases > 0 ? static_cast<size_t> (numPhases) + 1 : 0;
    phaseKeys.assign (phases, 0.0f);
    phaseWeights.assign (phases * static_cast<size_t> (numTaps), 0.0f);
    for (size_t k = 0; k < phases; ++k)
    {
        const auto offset = static_cast<float> (static_cast<double> (k) / static_cast<double> (numPhases));
        phaseKeys[k] = 1.0f - offset;
        kernelWeights (offset, phaseWeights.data() + k * static_cast<size_t> (numTaps));
    }

    reset();
}

void SincResampler::reset() noexcept
{
    position = 1.0;
    lineLeft.fill (0.0f);
    lineRight.fill (0.0f);
    kernelTable(); // built here, never first on the audio thread
}

void SincResampler::kernelWeights (float offset, float* weights) noexcept
{
    const auto& table = kernelTable();

    // History sample j (0 oldest … 199 newest) sits at kernel position
    // s_j = (1 − offset) + (j − 100), and its weight is read from the table at
    // 100 |s_j|, interpolated linearly between entries. As in the framework, the
    // entry and the fraction are found once for the first sample and once for the
    // first sample at or after the centre, and step by 100 entries from there.
    const float a = 1.0f - offset;
    const float oldest = a + -100.0f;
    const float beforeIndex = -oldest * 100.0f;
    const float beforeFloor = std::floor (beforeIndex);
    const float beforeFrac = beforeIndex - beforeFloor;
    const int beforeRow = std::clamp (static_cast<int> (beforeFloor) - 9900, 0, KernelTable::rows - 1);

    const int centre = a + -1.0f >= 0.0f ? 99 : 100;
    const float atCentre = a + static_cast<float> (centre - 100);
    const float afterIndex = atCentre * 100.0f;
    const float afterFloor = std::floor (afterIndex);
    const float afterFrac = afterIndex - afterFloor;
    const int afterRow = std::clamp (static_cast<int> (afterFloor), 0, KernelTable::rows - 1);

    // w = t[i] + frac · (t[i + 1] − t[i])
    const float* const beforeValue = table.beforeValue[beforeRow];
    const float* const beforeStep = table.beforeStep[beforeRow];
    for (int j = 0; j < centre; ++j)
        weights[j] = beforeValue[j] + beforeFrac * beforeStep[j];

    const float* const afterValue = table.afterValue[afterRow];
    const float* const afterStep = table.afterStep[afterRow];
    float* const after = weights + centre;
    for (int k = 0; k < numTaps - centre; ++k)
        after[k] = afterValue[k] + afterFrac * afterStep[k];

    // The framework takes a sample exactly at the centre unweighted and leaves out
    // those whose kernel position reaches ±100: with t[0] = 1 and the table zero
    // from entry 9900 on, the readings above give those same weights.
}

int SincResampler::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept
{
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();

    const DotStereo dot = chooseDot();
    const DotStereo4 dot4 = chooseDot4();
    double pos = position;
    int used = 0; // input samples consumed so far
    int staged = 0; // of those, copied behind the history

    // The outputs go in groups: first the position arithmetic of the whole group
    // (a chain of dependent steps), then its dot products, which need only the
    // results and so never wait for the chain.
    constexpr int group = 32;
    int consumed[group]; // input samples consumed before each output
    float offsets[group];
    size_t phases[group];
    const float* weights[group]; // null: worked out for this output alone

    for (int first = 0; first < numOutputs; first += group)
    {
        const int count = std::min (group, numOutputs - first);
        for (int i = 0; i < count; ++i)
        {
            while (pos >= 1.0)
            {
                ++used;
                pos -= 1.0;
            }
            consumed[i] = used;
            offsets[i] = static_cast<float> (pos);
            weights[i] = nullptr;

            // The position is k / numPhases give or take the rounding that builds
            // up in it, so the offset can round to a neighbouring float now and
            // then; the phase's weights are then worked out afresh. The weights
            // depend on the offset only through 1 − offset, the phase's key.
            if (numPhases > 0)
            {
                phases[i] = static_cast<size_t> (pos * static_cast<double> (numPhases) + 0.5);
                if (phaseKeys[phases[i]] == 1.0f - offsets[i])
                    weights[i] = phaseWeights.data() + phases[i] * static_cast<size_t> (numTaps);
            }
            pos += speed;
        }

        // The kernel spans the last numTaps consumed samples: while they reach back
        // into the history, they are read from the line behind it, otherwise
        // straight from the input.
        for (const int needed = std::min (used, numTaps); staged < needed; ++staged)
        {
            lineL[numTaps + staged] = inLeft[staged];
            lineR[numTaps + staged] = inRight[staged];
        }

        // An output whose weights are worked out afresh is summed at once (they
        // share one scratch row); the others four at a time.
        DotInputs batch {};
        float* batchLeft[4];
        float* batchRight[4];
        int batched = 0;
        for (int i = 0; i < count; ++i)
        {
            const int u = consumed[i];
            const float* const xl = u < numTaps ? lineL + u : inLeft + (u - numTaps);
            const float* const xr = u < numTaps ? lineR + u : inRight + (u - numTaps);
            if (weights[i] == nullptr)
            {
                kernelWeights (offsets[i], scratchWeights.data());
                dot (scratchWeights.data(), xl, xr, outLeft[first + i], outRight[first + i]);
                continue;
            }

            batch.w[batched] = weights[i];
            batch.xl[batched] = xl;
            batch.xr[batched] = xr;
            batchLeft[batched] = outLeft + first + i;
            batchRight[batched] = outRight + first + i;
            if (++batched == 4)
            {
                dot4 (batch, batchLeft, batchRight);
                batched = 0;
            }
        }
        for (int b = 0; b < batched; ++b)
            dot (batch.w[b], batch.xl[b], batch.xr[b], *batchLeft[b], *batchRight[b]);

        // Phases met at a new offset take its weights, now that no output of the
        // group reads the old ones any more.
        if (numPhases > 0)
        {
            for (int i = 0; i < count; ++i)
            {
                const float key = 1.0f - offsets[i];
                if (weights[i] == nullptr && phaseKeys[phases[i]] != key)
                {
                    phaseKeys[phases[i]] = key;
                    kernelWeights (offsets[i], phaseWeights.data() + phases[i] * static_cast<size_t> (numTaps));
                }
            }
        }
    }

    position = pos;

    // The last numTaps consumed samples become the history.
    constexpr size_t historyBytes = sizeof (float) * static_cast<size_t> (numTaps);
    if (used >= numTaps)
    {
        std::memcpy (lineL, inLeft + (used - numTaps), historyBytes);
        std::memcpy (lineR, inRight + (used - numTaps), historyBytes);
    }
    else if (used > 0)
    {
        for (; staged < used; ++staged)
        {
            lineL[numTaps + staged] = inLeft[staged];
            lineR[numTaps + staged] = inRight[staged];
        }
        std::memmove (lineL, lineL + used, historyBytes);
        std::memmove (lineR, lineR + used, historyBytes);
    }

    return used;
}

} // namespace kt07
