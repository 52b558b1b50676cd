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

#if KT07_SINC_RESAMPLER_AVX && KT07_HAVE_AVX512_PATHS
    #define KT07_SINC_RESAMPLER_AVX512 1
#else
    #define KT07_SINC_RESAMPLER_AVX512 0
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

    /** Whether a − b is exact: the rounding error of the difference (by
        Knuth's two-sum) is zero. */
    bool exactDifference (double a, double b) noexcept
    {
        const double d = a - b;
        const double bPart = a - d;
        const double aPart = d + bPart;
        return (a - aPart) + (bPart - b) == 0.0;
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

    /** N outputs of one phase: each step loads the phase's eight weights once for
        all N and each output's eight samples of either channel. */
    template <int N>
    KT07_TARGET_AVX void dotSharedAvx (const float* w, const float* const* xl, const float* const* xr, float* const* yl, float* const* yr) noexcept
    {
        __m256 l[N], r[N];
        for (int o = 0; o < N; ++o)
            l[o] = r[o] = _mm256_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            __m256 wj = _mm256_load_ps (w + j);
            KT07_IN_REGISTER (wj);
            for (int o = 0; o < N; ++o)
            {
                l[o] = _mm256_add_ps (l[o], _mm256_mul_ps (wj, _mm256_loadu_ps (xl[o] + j)));
                r[o] = _mm256_add_ps (r[o], _mm256_mul_ps (wj, _mm256_loadu_ps (xr[o] + j)));
            }
        }
        for (int o = 0; o < N; ++o)
            finishAvx (l[o], r[o], *yl[o], *yr[o]);
    }
#endif

    /** The outputs of a chunk by phase: for each phase met, its outputs whose
        weights are the phase's go to shared (order, n) in runs of at most
        maxRun, as even as they come, and the others one by one to lone (i, k),
        as does a phase's only output. Outputs numPhases apart read the same phase
        (the position moves on by a whole number of samples in between, give or
        take the rounding), so a phase's outputs are gathered from every
        numPhases-th; an output whose phase is k < 0 needs weights of its own and
        goes to neither. */
    template <int maxRun, typename Shared, typename Lone>
    KT07_ALWAYS_INLINE void forEachPhaseRun (const int32_t* phases, int count, int numPhases, int32_t* run, const Shared& shared, const Lone& lone) noexcept
    {
        const int period = numPhases > 0 ? std::min (numPhases, count) : 0;
        for (int r = 0; r < period; ++r)
        {
            int32_t k = -1;
            int n = 0;
            for (int i = r; i < count; i += numPhases)
            {
                const int32_t phase = phases[i];
                if (k < 0)
                    k = phase;
                if (phase >= 0 && phase == k)
                    run[n++] = i;
                else if (phase >= 0)
                    lone (i, phase);
            }
            if (n == 1)
                lone (run[0], k);
            if (n <= 1)
                continue;

            if (n <= maxRun)
            {
                shared (k, run, n);
                continue;
            }
            const int runs = (n + maxRun - 1) / maxRun;
            for (int j = 0, at = 0; j < runs; ++j)
            {
                const int size = n / runs + (j < n % runs ? 1 : 0);
                shared (k, run + at, size);
                at += size;
            }
        }
    }

    /** The sums of one chunk on a wide path: each phase's outputs together
        through shared (c, w, order, n) where they share its weights, runs of at
        most maxRun, the others through lone, those that need weights of their
        own (phase < 0) last, each with its weights worked out into ownWeights. */
    template <int maxRun, typename Lone, typename Outputs, typename Shared, typename Row>
    KT07_ALWAYS_INLINE void sumChunk (const Outputs& c, const int32_t* phases, const float* offsets, int count, int numPhases, int numOwn, int32_t* order, float* ownWeights, const Shared& shared, const Row& row) noexcept
    {
        Lone lone;
        forEachPhaseRun<maxRun> (
            phases, count, numPhases, order, [&] (int32_t k, const int32_t* run, int n)
            { shared (c, row (k), run, n); },
            [&] (int i, int32_t k)
            { lone.add (c, i, row (k)); });

        if (numOwn > 0)
        {
            for (int i = 0; i < count; ++i)
            {
                if (phases[i] < 0)
                {
                    float* const own = ownWeights + lone.n * numTaps;
                    SincResampler::kernelWeights (offsets[i], own);
                    lone.add (c, i, own);
                }
            }
        }
        lone.flush();
    }

#if KT07_SINC_RESAMPLER_AVX
    /** The most outputs of one phase whose sums the eight-lane path keeps side
        by side: two registers each, with the weights, fill the sixteen. */
    constexpr int maxSharedAvx = 6;

    /** Where a chunk's outputs read and write on the eight-lane path: output i
        reads the numTaps samples before its consumed count, from the line
        behind the history while they reach back into it, else from the input. */
    struct GroupedOutputs
    {
        const float* lineLeft;
        const float* lineRight;
        const float* inLeft;
        const float* inRight;
        const int32_t* consumed;
        float* left;
        float* right;

        const float* xl (int i) const noexcept { return consumed[i] < numTaps ? lineLeft + consumed[i] : inLeft + (consumed[i] - numTaps); }
        const float* xr (int i) const noexcept { return consumed[i] < numTaps ? lineRight + consumed[i] : inRight + (consumed[i] - numTaps); }
    };

    /** Outputs order[0 … n) of one phase, n from 2 to maxSharedAvx, with its weights w. */
    void dotSharedRunAvx (const GroupedOutputs& c, const float* w, const int32_t* order, int n) noexcept
    {
        const float* xl[maxSharedAvx];
        const float* xr[maxSharedAvx];
        float* yl[maxSharedAvx];
        float* yr[maxSharedAvx];
        for (int o = 0; o < n; ++o)
        {
            xl[o] = c.xl (order[o]);
            xr[o] = c.xr (order[o]);
            yl[o] = c.left + order[o];
            yr[o] = c.right + order[o];
        }
        switch (n)
        {
            case 2:
                dotSharedAvx<2> (w, xl, xr, yl, yr);
                break;
            case 3:
                dotSharedAvx<3> (w, xl, xr, yl, yr);
                break;
            case 4:
                dotSharedAvx<4> (w, xl, xr, yl, yr);
                break;
            case 5:
                dotSharedAvx<5> (w, xl, xr, yl, yr);
                break;
            default:
                dotSharedAvx<6> (w, xl, xr, yl, yr);
                break;
        }
    }

    /** Outputs that share their weights with no other output of the chunk, four
        at a time on the eight-lane path. */
    struct LoneOutputsAvx
    {
        DotInputs in {};
        float* yl[4];
        float* yr[4];
        int n = 0;

        void add (const GroupedOutputs& c, int i, const float* weights) noexcept
        {
            in.w[n] = weights;
            in.xl[n] = c.xl (i);
            in.xr[n] = c.xr (i);
            yl[n] = c.left + i;
            yr[n] = c.right + i;
            if (++n == 4)
            {
                dotStereoAvx4 (in, yl, yr);
                n = 0;
            }
        }

        /** Sums the ones pending, one by one. */
        void flush() noexcept
        {
            for (int o = 0; o < n; ++o)
                dotStereoAvx (in.w[o], in.xl[o], in.xr[o], *yl[o], *yr[o]);
            n = 0;
        }
    };
#endif

#if KT07_SINC_RESAMPLER_AVX512
    KT07_AVX512_BEGIN

    /** The sixteen-lane sums run over a window that holds both channels
        interleaved, sample by sample: lane 2k of a sum is lane k of dotStereo's
        left sum and lane 2k + 1 that of its right sum, each taking the same
        products in the same order. This ends them as finishAvx does:
            (l_k + l_k+4), then (L_0 + L_2), (L_1 + L_3), then their sum. */
    KT07_TARGET_AVX512 inline void finishInterleaved (__m512 s, float& yl, float& yr) noexcept
    {
        const __m256 high = _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (s), 1));
        const __m256 h = _mm256_add_ps (_mm512_castps512_ps256 (s), high); // L0 R0 L1 R1 L2 R2 L3 R3
        const __m128 q = _mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1)); // L0+L2 R0+R2 L1+L3 R1+R3
        const __m128 t = _mm_add_ps (q, _mm_movehl_ps (q, q));
        yl = _mm_cvtss_f32 (t);
        yr = _mm_cvtss_f32 (_mm_shuffle_ps (t, t, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** Eight weights, each twice: w0 w0 w1 w1 … w7 w7, one for each channel of a sample. */
    KT07_TARGET_AVX512 inline __m512 pairedWeights (const float* w) noexcept
    {
        const __m512i pairs = _mm512_set_epi32 (7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
        return _mm512_permutexvar_ps (pairs, _mm512_castps256_ps512 (_mm256_loadu_ps (w)));
    }

    /** N outputs of one phase: each step loads the window once per output
        (eight taps of both channels) and the phase's weights once for all N. */
    template <int N>
    KT07_TARGET_AVX512 void dotSharedAvx512 (const float* w, const float* const* x, float* const* yl, float* const* yr) noexcept
    {
        __m512 s[N];
        for (int o = 0; o < N; ++o)
            s[o] = _mm512_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            const __m512 wj = pairedWeights (w + j);
            for (int o = 0; o < N; ++o)
                s[o] = _mm512_add_ps (s[o], _mm512_mul_ps (wj, _mm512_loadu_ps (x[o] + 2 * j)));
        }
        for (int o = 0; o < N; ++o)
            finishInterleaved (s[o], *yl[o], *yr[o]);
    }

    /** Four outputs, each with weights of its own. */
    KT07_TARGET_AVX512 void dotEachAvx512 (const float* const* w, const float* const* x, float* const* yl, float* const* yr) noexcept
    {
        __m512 s[4];
        for (int o = 0; o < 4; ++o)
            s[o] = _mm512_setzero_ps();
        for (int j = 0; j < numTaps; j += 8)
        {
            for (int o = 0; o < 4; ++o)
                s[o] = _mm512_add_ps (s[o], _mm512_mul_ps (pairedWeights (w[o] + j), _mm512_loadu_ps (x[o] + 2 * j)));
        }
        for (int o = 0; o < 4; ++o)
            finishInterleaved (s[o], *yl[o], *yr[o]);
    }

    /** out[2t] = left[t], out[2t + 1] = right[t] for t < n. */
    KT07_TARGET_AVX512 void interleaveAvx512 (const float* left, const float* right, float* out, int n) noexcept
    {
        const __m512i zip = _mm512_set_epi32 (23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        int t = 0;
        for (; t + 8 <= n; t += 8)
        {
            const __m512 l = _mm512_castps256_ps512 (_mm256_loadu_ps (left + t));
            const __m512 r = _mm512_castps256_ps512 (_mm256_loadu_ps (right + t));
            _mm512_storeu_ps (out + 2 * t, _mm512_permutex2var_ps (l, zip, r));
        }
        for (; t < n; ++t)
        {
            out[2 * t] = left[t];
            out[2 * t + 1] = right[t];
        }
    }

    /** Where a chunk's outputs read and write. */
    struct ChunkOutputs
    {
        const float* window; // sample `from` of the history followed by the input, interleaved
        const int32_t* consumed;
        int from;
        float* left;
        float* right;

        const float* x (int i) const noexcept { return window + 2 * (consumed[i] - from); }
    };

    /** Outputs order[0 … n) of one phase, n from 2 to 6, with its weights w. */
    void dotShared (const ChunkOutputs& c, const float* w, const int32_t* order, int n) noexcept
    {
        const float* x[6];
        float* yl[6];
        float* yr[6];
        for (int o = 0; o < n; ++o)
        {
            x[o] = c.x (order[o]);
            yl[o] = c.left + order[o];
            yr[o] = c.right + order[o];
        }
        switch (n)
        {
            case 2:
                dotSharedAvx512<2> (w, x, yl, yr);
                break;
            case 3:
                dotSharedAvx512<3> (w, x, yl, yr);
                break;
            case 4:
                dotSharedAvx512<4> (w, x, yl, yr);
                break;
            case 5:
                dotSharedAvx512<5> (w, x, yl, yr);
                break;
            default:
                dotSharedAvx512<6> (w, x, yl, yr);
                break;
        }
    }

    /** Outputs that share their weights with no other output of the chunk, four at a time. */
    struct LoneOutputs
    {
        const float* w[4];
        const float* x[4];
        float* yl[4];
        float* yr[4];
        int n = 0;

        void add (const ChunkOutputs& c, int i, const float* weights) noexcept
        {
            w[n] = weights;
            x[n] = c.x (i);
            yl[n] = c.left + i;
            yr[n] = c.right + i;
            if (++n == 4)
                flush();
        }

        /** Sums the ones pending; fewer than four are padded with copies of the last one. */
        void flush() noexcept
        {
            if (n == 0)
                return;
            for (int o = n; o < 4; ++o)
            {
                w[o] = w[n - 1];
                x[o] = x[n - 1];
                yl[o] = yl[n - 1];
                yr[o] = yr[n - 1];
            }
            dotEachAvx512 (w, x, yl, yr);
            n = 0;
        }
    };

    KT07_AVX512_END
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
    phaseWeights.assign (phases, WeightRow {});
    for (size_t k = 0; k < phases; ++k)
    {
        const auto offset = static_cast<float> (static_cast<double> (k) / static_cast<double> (numPhases));
        phaseKeys[k] = 1.0f - offset;
        kernelWeights (offset, phaseWeights[k].w.data());
    }

    // The position steps of the chunked paths: speed − w and speed − (w + 1)
    // for w = ⌊speed⌋, where both differences are exact.
    const double low = std::floor (speed);
    exactSteps = false;
    if (low < 1048576.0)
    {
        wholeStep = static_cast<int32_t> (low);
        stepAfterLow = speed - low;
        stepAfterHigh = speed - (low + 1.0);
        exactSteps = exactDifference (speed, low) && exactDifference (speed, low + 1.0);
    }

    // A chunk spans at most about maxChunkSpan input samples, and its window
    // the kernel's on top: the outputs' consumed counts grow by the speed ratio
    // each, plus one for where the first falls.
    chunkOutputs = static_cast<int32_t> (std::clamp (std::floor (static_cast<double> (maxChunkSpan) / speed), 1.0, static_cast<double> (chunk)));
    const auto span = static_cast<size_t> (std::ceil (static_cast<double> (chunkOutputs - 1) * speed)) + 2;
    window.assign (2 * (span + static_cast<size_t> (numTaps)), 0.0f);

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

void SincResampler::keepHistory (const float* inLeft, const float* inRight, int used) noexcept
{
    // The last numTaps consumed samples become the history: the newest of the
    // old history, then the call's input.
    constexpr size_t historyBytes = sizeof (float) * static_cast<size_t> (numTaps);
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    if (used >= numTaps)
    {
        std::memcpy (lineL, inLeft + (used - numTaps), historyBytes);
        std::memcpy (lineR, inRight + (used - numTaps), historyBytes);
    }
    else if (used > 0)
    {
        const size_t kept = sizeof (float) * static_cast<size_t> (numTaps - used);
        const size_t taken = sizeof (float) * static_cast<size_t> (used);
        std::memmove (lineL, lineL + used, kept);
        std::memmove (lineR, lineR + used, kept);
        std::memcpy (lineL + (numTaps - used), inLeft, taken);
        std::memcpy (lineR + (numTaps - used), inRight, taken);
    }
}

int SincResampler::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept
{
#if KT07_SINC_RESAMPLER_AVX512
    if (chunkOutputs > 0 && cpu::widest())
        return processInterleaved (inLeft, inRight, outLeft, outRight, numOutputs);
#endif
#if KT07_SINC_RESAMPLER_AVX
    if (cpu::wide())
        return processGrouped (inLeft, inRight, outLeft, outRight, numOutputs);
#endif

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
                    weights[i] = phaseRow (phases[i]);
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
                    kernelWeights (offsets[i], phaseWeights[phases[i]].w.data());
                }
            }
        }
    }

    position = pos;
    keepHistory (inLeft, inRight, used);
    return used;
}

#if KT07_SINC_RESAMPLER_AVX
template <bool withPhases>
int SincResampler::chunkPositions (int count, double& chainPosition, int& consumedSoFar) noexcept
{
    // The same steps as in process, output by output. A phase index k is kept
    // as k when the phase's weights are for the output's offset, else as −1 − k.
    // (The phase index, pos · numPhases + 0.5 with pos in [0, 1), is at most
    // numPhases + 0.5: it converts to the same whole number as an int.)
    //
    // Before each output but the first after a reset, pos is an offset below 1
    // plus the speed, so it lies in [w, w + 2) for w = ⌊speed⌋ but for a
    // rounding up to w + 2 (then, and before the first output, the loop of
    // process runs). There the loop takes n = w or w + 1 samples, each of its
    // subtractions is exact, so the offset is pos − n, and the next position,
    // (pos − n) + speed, is the same sum rounded once as pos + (speed − n)
    // where speed − n is exact (checked in prepare). That leaves one add per
    // output on the chain from one position to the next, where the loop had
    // a subtraction or two before it.
    int numOwn = 0; // outputs that need weights of their own
    int32_t* const consumed = chunkConsumed.data();
    float* const offsets = chunkOffsets.data();
    int32_t* const phases = chunkPhases.data();
    const float* const keys = phaseKeys.data();
    const auto scale = static_cast<double> (numPhases);
    const int whole = wholeStep;
    const auto low = static_cast<double> (whole);
    const double high = low + 1.0;
    const double top = low + 2.0;
    const double lowStep = stepAfterLow;
    const double highStep = stepAfterHigh;
    const bool exact = exactSteps;
    double pos = chainPosition; // in locals: the stores to the arrays could alias them
    int used = consumedSoFar;
    for (int i = 0; i < count; ++i)
    {
        double offset64 = pos;
        if (exact && pos >= low && pos < top)
        {
            if (pos >= high)
            {
                used += whole + 1;
                offset64 = pos - high;
                pos += highStep;
            }
            else
            {
                used += whole;
                offset64 = pos - low;
                pos += lowStep;
            }
        }
        else
        {
            while (offset64 >= 1.0)
            {
                ++used;
                offset64 -= 1.0;
            }
            pos = offset64 + speed;
        }
        consumed[i] = used;
        const auto offset = static_cast<float> (offset64);
        offsets[i] = offset;
        if constexpr (withPhases)
        {
            const auto k = static_cast<int32_t> (offset64 * scale + 0.5);
            const bool own = keys[k] != 1.0f - offset;
            phases[i] = own ? -1 - k : k;
            numOwn += own ? 1 : 0;
        }
        else
        {
            phases[i] = -1;
            ++numOwn;
        }
    }
    chainPosition = pos;
    consumedSoFar = used;
    return numOwn;
}

int SincResampler::chunkPositions (int count, double& chainPosition, int& consumedSoFar) noexcept
{
    return numPhases > 0 ? chunkPositions<true> (count, chainPosition, consumedSoFar) : chunkPositions<false> (count, chainPosition, consumedSoFar);
}

void SincResampler::takeNewWeights (int count) noexcept
{
    // Phases met at a new offset take its weights, now that no output of the
    // chunk reads the old ones any more.
    if (numPhases <= 0)
        return;
    for (int i = 0; i < count; ++i)
    {
        const auto k = static_cast<size_t> (-1 - chunkPhases[(size_t) i]);
        const float key = 1.0f - chunkOffsets[(size_t) i];
        if (chunkPhases[(size_t) i] < 0 && phaseKeys[k] != key)
        {
            phaseKeys[k] = key;
            kernelWeights (chunkOffsets[(size_t) i], phaseWeights[k].w.data());
        }
    }
}

int SincResampler::processGrouped (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept
{
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    double pos = position;
    int used = 0; // input samples consumed so far
    int staged = 0; // of those, copied behind the history

    // The outputs go in chunks: first the position arithmetic of the whole chunk,
    // then its dot products phase by phase, so that the outputs of one phase
    // (every numPhases-th) share each load of its weights.
    for (int first = 0; first < numOutputs; first += chunk)
    {
        const int count = std::min (static_cast<int> (chunk), numOutputs - first);
        const int numOwn = chunkPositions (count, pos, used);

        // The kernel spans the last numTaps consumed samples: while they reach back
        // into the history, they are read from the line behind it, otherwise
        // straight from the input.
        if (const int needed = std::min (used, static_cast<int> (numTaps)); staged < needed)
        {
            const auto bytes = sizeof (float) * static_cast<size_t> (needed - staged);
            std::memcpy (lineL + numTaps + staged, inLeft + staged, bytes);
            std::memcpy (lineR + numTaps + staged, inRight + staged, bytes);
            staged = needed;
        }

        const GroupedOutputs c { lineL, lineR, inLeft, inRight, chunkConsumed.data(), outLeft + first, outRight + first };
        sumChunk<maxSharedAvx, LoneOutputsAvx> (c, chunkPhases.data(), chunkOffsets.data(), count, numPhases, numOwn, chunkOrder.data(), ownWeights.data(), dotSharedRunAvx, [this] (int32_t k)
                                                { return phaseRow ((size_t) k); });

        if (numOwn > 0)
            takeNewWeights (count);
    }

    position = pos;
    keepHistory (inLeft, inRight, used);
    return used;
}
#endif

#if KT07_SINC_RESAMPLER_AVX512
int SincResampler::processInterleaved (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept
{
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    double pos = position;
    int used = 0; // input samples consumed so far

    // The outputs go in chunks: first the position arithmetic of the whole chunk,
    // then its dot products phase by phase, so that the outputs of one phase
    // (every numPhases-th) share each load of its weights.
    for (int first = 0; first < numOutputs; first += chunkOutputs)
    {
        const int count = std::min (static_cast<int> (chunkOutputs), numOutputs - first);

        const int numOwn = chunkPositions (count, pos, used);

        // The window: samples from … to − 1 of the history followed by the input,
        // the last numTaps consumed before each output.
        const int from = chunkConsumed[0];
        const int to = chunkConsumed[(size_t) count - 1] + numTaps;
        const int split = std::clamp (static_cast<int> (numTaps), from, to);
        float* const x = window.data();
        if (split > from)
            interleaveAvx512 (lineL + from, lineR + from, x, split - from);
        if (to > split)
            interleaveAvx512 (inLeft + (split - numTaps), inRight + (split - numTaps), x + 2 * (split - from), to - split);

        const ChunkOutputs c { x, chunkConsumed.data(), from, outLeft + first, outRight + first };
        sumChunk<6, LoneOutputs> (c, chunkPhases.data(), chunkOffsets.data(), count, numPhases, numOwn, chunkOrder.data(), ownWeights.data(), dotShared, [this] (int32_t k)
                                  { return phaseRow ((size_t) k); });

        if (numOwn > 0)
            takeNewWeights (count);
    }

    position = pos;
    keepHistory (inLeft, inRight, used);
    return used;
}
#endif

} // namespace kt07
