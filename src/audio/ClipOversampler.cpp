#include "audio/ClipOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <utility>

#define KT07_FORCE_INLINE inline __attribute__ ((always_inline))

namespace kt07
{

namespace
{
    using UpKernel = void (*) (const float* alpha, float* state, const float* left, const float* right, float* out, int n) noexcept;
    using DownKernel = void (*) (const float* alpha, float* state, float* delay, const float* in, float* left, float* right, int n) noexcept;

    /** One sample through the sections of both paths of both channels:
            y = α·x + s;   s = x − α·y;   x = y
        with the multiplies and adds as separate steps, as the framework's
        filter does them. When the delayed path is one section short, its
        lanes keep x through the last section. */
    template <int Sections, bool DelayedShort>
    inline __attribute__ ((always_inline)) __m128 runSections (__m128 x, const __m128* a, __m128* s) noexcept
    {
#pragma GCC unroll 16
        for (int k = 0; k < Sections; ++k)
        {
            const __m128 y = _mm_add_ps (_mm_mul_ps (a[k], x), s[k]);
            s[k] = _mm_sub_ps (x, _mm_mul_ps (a[k], y));
            if (DelayedShort && k == Sections - 1)
            {
                const __m128 direct = _mm_castsi128_ps (_mm_set_epi32 (0, 0, -1, -1));
                x = _mm_or_ps (_mm_and_ps (direct, y), _mm_andnot_ps (direct, x));
            }
            else
            {
                x = y;
            }
        }
        return x;
    }

    /** One output of a half-band stage going down: both paths take the next
        input pair, and the output is the mean of the direct path's result and
        the delayed path's result of the pair before,
            out = ½ (y_direct[n] + y_delayed[n − 1]). */
    template <int Sections, bool DelayedShort>
    inline __attribute__ ((always_inline)) __m128 halveStep (__m128 x, const __m128* a, __m128* s, __m128& previous) noexcept
    {
        const __m128 y = runSections<Sections, DelayedShort> (x, a, s);
        const __m128 out = _mm_mul_ps (_mm_add_ps (previous, y), _mm_set1_ps (0.5f));
        previous = _mm_movehl_ps (y, y);
        return out;
    }

    /** The framework's denormal guard on filter states, after every block:
        a state within ±1e−8 (or not a number) becomes 0. */
    inline __m128 snapToZero (__m128 s) noexcept
    {
        const __m128 keep = _mm_or_ps (_mm_cmplt_ps (s, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (s, _mm_set1_ps (1.0e-8f)));
        return _mm_and_ps (s, keep);
    }

    /** Up-sampling by 2: every input frame x gives the direct path's output
        and then the delayed path's, y[2i] and y[2i + 1]. The input is two
        channels (Planar) or interleaved frames (right unused). */
    template <int Sections, bool DelayedShort, bool Planar>
    void upKernel (const float* alpha, float* state, const float* left, const float* right, float* out, int n) noexcept
    {
        __m128 a[Sections], s[Sections];
        for (int k = 0; k < Sections; ++k)
        {
            a[k] = _mm_load_ps (alpha + 4 * k);
            s[k] = _mm_load_ps (state + 4 * k);
        }

        for (int i = 0; i < n; ++i)
        {
            __m128 x;
            if constexpr (Planar)
            {
                const __m128 lr = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)); // L R 0 0
                x = _mm_movelh_ps (lr, lr);
            }
            else
            {
                const __m128 lr = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (left + 2 * i));
                x = _mm_movelh_ps (lr, lr);
            }
            _mm_storeu_ps (out + 4 * i, runSections<Sections, DelayedShort> (x, a, s));
        }

        for (int k = 0; k < Sections; ++k)
            _mm_store_ps (state + 4 * k, snapToZero (s[k]));
    }

    /** Down-sampling by 2: the even input frame goes through the direct path,
        the odd one through the delayed path, and
            y[i] = (delayed path's previous output + direct path's output) · ½
        to two channels (Planar) or interleaved frames (right unused). */
    template <int Sections, bool DelayedShort, bool Planar>
    void downKernel (const float* alpha, float* state, float* delay, const float* in, float* left, float* right, int n) noexcept
    {
        __m128 a[Sections], s[Sections];
        for (int k = 0; k < Sections; ++k)
        {
            a[k] = _mm_load_ps (alpha + 4 * k);
            s[k] = _mm_load_ps (state + 4 * k);
        }

        __m128 previous = _mm_load_ps (delay);
        for (int i = 0; i < n; ++i)
        {
            const __m128 out = halveStep<Sections, DelayedShort> (_mm_loadu_ps (in + 4 * i), a, s, previous);
            if constexpr (Planar)
            {
                _mm_store_ss (left + i, out);
                _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
            }
            else
            {
                _mm_storel_pi (reinterpret_cast<__m64*> (left + 2 * i), out);
            }
        }
        _mm_store_ps (delay, previous);

        for (int k = 0; k < Sections; ++k)
            _mm_store_ps (state + 4 * k, snapToZero (s[k]));
    }

    /** Both 2× stages of 4× up-sampling in one pass: each input frame goes
        through the first stage, and its two output frames, in turn, through
        the second. The stages' recursions are independent of each other, so
        the processor overlaps them; each filter sees the same samples in the
        same order as when the stages run one after the other. */
    template <int S1, bool D1, int S2, bool D2>
    void upKernelTwoStages (const float* alpha1, float* state1, const float* alpha2, float* state2, const float* left, const float* right, float* out, int n) noexcept
    {
        __m128 a1[S1], s1[S1], a2[S2], s2[S2];
        for (int k = 0; k < S1; ++k)
        {
            a1[k] = _mm_load_ps (alpha1 + 4 * k);
            s1[k] = _mm_load_ps (state1 + 4 * k);
        }
        for (int k = 0; k < S2; ++k)
        {
            a2[k] = _mm_load_ps (alpha2 + 4 * k);
            s2[k] = _mm_load_ps (state2 + 4 * k);
        }

        for (int i = 0; i < n; ++i)
        {
            const __m128 lr = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)); // L R 0 0
            const __m128 y = runSections<S1, D1> (_mm_movelh_ps (lr, lr), a1, s1); // frames 2i and 2i + 1
            _mm_storeu_ps (out + 8 * i, runSections<S2, D2> (_mm_movelh_ps (y, y), a2, s2));
            _mm_storeu_ps (out + 8 * i + 4, runSections<S2, D2> (_mm_movehl_ps (y, y), a2, s2));
        }

        for (int k = 0; k < S1; ++k)
            _mm_store_ps (state1 + 4 * k, snapToZero (s1[k]));
        for (int k = 0; k < S2; ++k)
            _mm_store_ps (state2 + 4 * k, snapToZero (s2[k]));
    }

    /** The Thiran fractional delay on the pair in lanes 0–1:
            y[n] = x[n − d − 1] + a·(x[n − d] − y[n − 1]),   or x[n − d] when the fraction is 0
        (Mode 0: none; 1: fraction 0; 2: the filter), d = Whole. */
    template <int Mode, int Whole>
    struct Thiran
    {
        __m128 x1, x2, y, a;

        KT07_FORCE_INLINE __m128 next (__m128 x) noexcept
        {
            if constexpr (Mode == 0)
                return x;
            const __m128 value1 = Whole == 0 ? x : x1;
            const __m128 value2 = Whole == 0 ? x1 : x2;
            if constexpr (Mode == 1)
                y = value1;
            else
                y = _mm_add_ps (value2, _mm_mul_ps (a, _mm_sub_ps (value1, y)));
            x2 = x1;
            x1 = x;
            return y;
        }
    };

    /** Down-sampling with the fractional delay after it, in one pass: for
        each output frame the second stage (when there are two) makes the
        first stage's two input frames, the first stage its output, and the
        Thiran filter delays that. Each filter sees the same samples in the
        same order as when the steps run one after the other. */
    template <bool TwoStages, int S2, bool D2, int S1, bool D1, int ThiranMode, int Whole>
    void downKernelFused (const float* alpha2, float* state2, float* delay2, const float* alpha1, float* state1, float* delay1, float* thiranIn, float* thiranOut, float thiranAlpha, const float* in, float* left, float* right, int n) noexcept
    {
        constexpr int S2n = TwoStages ? S2 : 1;
        __m128 a1[S1], s1[S1], a2[S2n], s2[S2n];
        for (int k = 0; k < S1; ++k)
        {
            a1[k] = _mm_load_ps (alpha1 + 4 * k);
            s1[k] = _mm_load_ps (state1 + 4 * k);
        }
        __m128 previous2 = _mm_setzero_ps();
        if constexpr (TwoStages)
        {
            for (int k = 0; k < S2; ++k)
            {
                a2[k] = _mm_load_ps (alpha2 + 4 * k);
                s2[k] = _mm_load_ps (state2 + 4 * k);
            }
            previous2 = _mm_load_ps (delay2);
        }
        __m128 previous1 = _mm_load_ps (delay1);

        // thiranIn: x[n − 1] of L and R, then x[n − 2]; thiranOut: y[n − 1] of L and R
        Thiran<ThiranMode, Whole> thiran { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (thiranIn))),
                                           _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (thiranIn + 2))),
                                           _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (thiranOut))),
                                           _mm_set1_ps (thiranAlpha) };

        for (int i = 0; i < n; ++i)
        {
            __m128 x;
            if constexpr (TwoStages)
            {
                const __m128 even = halveStep<S2, D2> (_mm_loadu_ps (in + 8 * i), a2, s2, previous2);
                const __m128 odd = halveStep<S2, D2> (_mm_loadu_ps (in + 8 * i + 4), a2, s2, previous2);
                x = _mm_movelh_ps (even, odd);
            }
            else
            {
                x = _mm_loadu_ps (in + 4 * i);
            }
            const __m128 out = thiran.next (halveStep<S1, D1> (x, a1, s1, previous1));
            _mm_store_ss (left + i, out);
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        _mm_store_ps (delay1, previous1);
        for (int k = 0; k < S1; ++k)
            _mm_store_ps (state1 + 4 * k, snapToZero (s1[k]));
        if constexpr (TwoStages)
        {
            _mm_store_ps (delay2, previous2);
            for (int k = 0; k < S2; ++k)
                _mm_store_ps (state2 + 4 * k, snapToZero (s2[k]));
        }
        if constexpr (ThiranMode != 0)
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (thiranIn), thiran.x1);
            _mm_storel_pi (reinterpret_cast<__m64*> (thiranIn + 2), thiran.x2);
            _mm_storel_pi (reinterpret_cast<__m64*> (thiranOut), thiran.y);
        }
    }

    template <bool DelayedShort, bool Planar, int... S>
    UpKernel pickUp (int sections, std::integer_sequence<int, S...>) noexcept
    {
        constexpr UpKernel table[] = { upKernel<S + 1, DelayedShort, Planar>... };
        return table[sections - 1];
    }

    template <bool DelayedShort, bool Planar, int... S>
    DownKernel pickDown (int sections, std::integer_sequence<int, S...>) noexcept
    {
        constexpr DownKernel table[] = { downKernel<S + 1, DelayedShort, Planar>... };
        return table[sections - 1];
    }

    constexpr int kernelSections = 12;

    UpKernel upKernelFor (int sections, bool delayedShort, bool planar) noexcept
    {
        const auto all = std::make_integer_sequence<int, kernelSections> {};
        if (delayedShort)
            return planar ? pickUp<true, true> (sections, all) : pickUp<true, false> (sections, all);
        return planar ? pickUp<false, true> (sections, all) : pickUp<false, false> (sections, all);
    }

    DownKernel downKernelFor (int sections, bool delayedShort, bool planar) noexcept
    {
        const auto all = std::make_integer_sequence<int, kernelSections> {};
        if (delayedShort)
            return planar ? pickDown<true, true> (sections, all) : pickDown<true, false> (sections, all);
        return planar ? pickDown<false, true> (sections, all) : pickDown<false, false> (sections, all);
    }

    // The designs' section counts: the first stage 4 up (delayed path one
    // short) and 3 down, the second 3 up (one short) and 2 down.
    constexpr int firstUp = 4, secondUp = 3, firstDown = 3, secondDown = 2;

    /** Runs fa(k) for k < lengthA and fb(k) for k < lengthB, the two side by side. */
    template <typename A, typename B>
    KT07_FORCE_INLINE void sideBySide (int lengthA, int lengthB, A&& fa, B&& fb) noexcept
    {
        const int both = std::min (lengthA, lengthB);
        for (int k = 0; k < both; ++k)
        {
            fa (k);
            fb (k);
        }
        for (int k = both; k < lengthA; ++k)
            fa (k);
        for (int k = both; k < lengthB; ++k)
            fb (k);
    }

    /** processUp, the soft clip and processDown in one pass over runs of 16
        samples. Each step takes run c up through a stage while it takes an
        earlier run down through the same stage: the first stage's filters
        (and the fractional delay) in one loop, run c up and run c − 2 down
        (c − 1 with one stage); the second stage's in another, run c up and
        run c − 1 down; then the clip goes over run c at the top. So the
        recursions of a stage's two filters overlap, and the clip's branches
        wait for nothing. Each filter still sees the same samples in the same
        order, and the clip bends every sample past its knee as before. */
    template <bool TwoStages, int ThiranMode, int Whole>
    void clippedKernel (const ClipOversampler::Path& path, SoftClip clip, float* left, float* right, int n) noexcept
    {
        constexpr int U1 = firstUp, D1 = firstDown, U2 = secondUp, D2 = secondDown;
        constexpr int run = 16;
        constexpr int frame = TwoStages ? 8 : 4; // floats per input sample at the top

        __m128 au1[U1], su1[U1], ad1[D1], sd1[D1], au2[U2], su2[U2], ad2[D2], sd2[D2];
        const auto load = [] (__m128* a, __m128* st, const float* alpha, const float* state, int sections)
        {
            for (int k = 0; k < sections; ++k)
            {
                a[k] = _mm_load_ps (alpha + 4 * k);
                st[k] = _mm_load_ps (state + 4 * k);
            }
        };
        load (au1, su1, path.upAlpha[0], path.upState[0], U1);
        load (ad1, sd1, path.downAlpha[0], path.downState[0], D1);
        __m128 previous1 = _mm_load_ps (path.downDelay[0]), previous2 = _mm_setzero_ps();
        if constexpr (TwoStages)
        {
            load (au2, su2, path.upAlpha[1], path.upState[1], U2);
            load (ad2, sd2, path.downAlpha[1], path.downState[1], D2);
            previous2 = _mm_load_ps (path.downDelay[1]);
        }
        Thiran<ThiranMode, Whole> thiran { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (path.thiranInput))),
                                           _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (path.thiranInput + 2))),
                                           _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (path.thiranOutput))),
                                           _mm_set1_ps (path.thiranAlpha) };

        // middle: the first stage's rate, two frames per input sample; top: the clip's rate
        float* const middle = path.buffer[0];
        float* const top = TwoStages ? path.buffer[1] : path.buffer[0];

        const auto up1 = [&] (int i)
        {
            const __m128 lr = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)); // L R 0 0
            _mm_storeu_ps (middle + 4 * i, runSections<U1, true> (_mm_movelh_ps (lr, lr), au1, su1));
        };
        const auto up2 = [&] (int i)
        {
            const __m128 x = _mm_loadu_ps (middle + 4 * i);
            _mm_storeu_ps (top + 8 * i, runSections<U2, true> (_mm_movelh_ps (x, x), au2, su2));
            _mm_storeu_ps (top + 8 * i + 4, runSections<U2, true> (_mm_movehl_ps (x, x), au2, su2));
        };
        const auto down2 = [&] (int i)
        {
            const __m128 even = halveStep<D2, false> (_mm_loadu_ps (top + 8 * i), ad2, sd2, previous2);
            const __m128 odd = halveStep<D2, false> (_mm_loadu_ps (top + 8 * i + 4), ad2, sd2, previous2);
            _mm_storeu_ps (middle + 4 * i, _mm_movelh_ps (even, odd));
        };
        const auto down1 = [&] (int i)
        {
            const __m128 out = thiran.next (halveStep<D1, false> (_mm_loadu_ps (middle + 4 * i), ad1, sd1, previous1));
            _mm_store_ss (left + i, out);
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        };

        // Run c is samples c·16 … on; a run before the first or past the last is empty.
        const int runs = (n + run - 1) / run;
        const auto length = [&] (int c)
        { return c < 0 || c >= runs ? 0 : std::min (run, n - c * run); };
        constexpr int downLag1 = TwoStages ? 2 : 1;
        for (int c = 0; c < runs + downLag1; ++c)
        {
            const int upStart = c * run, down1Start = (c - downLag1) * run;
            sideBySide (
                length (c), length (c - downLag1), [&] (int k)
                { up1 (upStart + k); },
                [&] (int k)
                { down1 (down1Start + k); });
            if constexpr (TwoStages)
            {
                const int down2Start = (c - 1) * run;
                sideBySide (
                    length (c), length (c - 1), [&] (int k)
                    { up2 (upStart + k); },
                    [&] (int k)
                    { down2 (down2Start + k); });
            }
            clip.process (top + frame * upStart, frame * length (c));
        }

        const auto store = [] (const __m128* st, float* state, int sections)
        {
            for (int k = 0; k < sections; ++k)
                _mm_store_ps (state + 4 * k, snapToZero (st[k]));
        };
        store (su1, path.upState[0], U1);
        store (sd1, path.downState[0], D1);
        _mm_store_ps (path.downDelay[0], previous1);
        if constexpr (TwoStages)
        {
            store (su2, path.upState[1], U2);
            store (sd2, path.downState[1], D2);
            _mm_store_ps (path.downDelay[1], previous2);
        }
        if constexpr (ThiranMode != 0)
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (path.thiranInput), thiran.x1);
            _mm_storel_pi (reinterpret_cast<__m64*> (path.thiranInput + 2), thiran.x2);
            _mm_storel_pi (reinterpret_cast<__m64*> (path.thiranOutput), thiran.y);
        }
    }

    template <bool TwoStages, int Mode>
    ClipOversampler::ClippedPass clippedPassFor (int whole) noexcept
    {
        return whole == 0 ? clippedKernel<TwoStages, Mode, 0> : clippedKernel<TwoStages, Mode, 1>;
    }

    template <bool TwoStages>
    ClipOversampler::ClippedPass clippedPassFor (int mode, int whole) noexcept
    {
        if (mode == 0)
            return clippedPassFor<TwoStages, 0> (whole);
        return mode == 1 ? clippedPassFor<TwoStages, 1> (whole) : clippedPassFor<TwoStages, 2> (whole);
    }

    template <bool TwoStages, int S2, int S1, int Mode>
    ClipOversampler::FusedDown fusedDownFor (int whole) noexcept
    {
        return whole == 0 ? downKernelFused<TwoStages, S2, false, S1, false, Mode, 0> : downKernelFused<TwoStages, S2, false, S1, false, Mode, 1>;
    }

    template <bool TwoStages, int S2, int S1>
    ClipOversampler::FusedDown fusedDownFor (int mode, int whole) noexcept
    {
        if (mode == 0)
            return fusedDownFor<TwoStages, S2, S1, 0> (whole);
        return mode == 1 ? fusedDownFor<TwoStages, S2, S1, 1> (whole) : fusedDownFor<TwoStages, S2, S1, 2> (whole);
    }

    struct StageDesign
    {
        float widthUp, stopUpDb, widthDown, stopDownDb;
    };

    // Normalised transition widths and stop bands, up then down.
    constexpr StageDesign firstStage { 0.05f, -90.0f, 0.06f, -75.0f };
    constexpr StageDesign secondStage { 0.1f, -80.0f, 0.12f, -65.0f };
} // namespace

void ClipOversampler::design (Filter& filter, float transitionWidth, float stopbandDb)
{
    // The framework's sections in its order: every section of the direct
    // path, then the delayed path's after its leading one-sample delay. The
    // first half (rounded up) runs on the even samples, the rest on the odd.
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    const auto alphaOf = [] (const juce::dsp::IIR::Coefficients<float>* section)
    {
        const float* const raw = section != nullptr ? section->coefficients.getRawDataPointer() : nullptr;
        return raw != nullptr && section->coefficients.size() > 0 ? raw[0] : 0.0f;
    };
    std::vector<float> coefficients;
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.push_back (alphaOf (structure.directPath.getObjectPointer (i)));
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.push_back (alphaOf (structure.delayedPath.getObjectPointer (i)));

    const int total = static_cast<int> (coefficients.size());
    const int delayed = total / 2;
    const int direct = total - delayed;
    jassert (direct >= 1 && direct <= std::min (maxSections, kernelSections));

    filter.sections = std::clamp (direct, 1, std::min (maxSections, kernelSections));
    filter.delayedShort = delayed < direct;
    filter.alpha.fill (0.0f);
    for (int k = 0; k < filter.sections; ++k)
    {
        const float d = coefficients[static_cast<size_t> (k)];
        const float e = k < delayed ? coefficients[static_cast<size_t> (direct + k)] : 0.0f;
        const size_t at = static_cast<size_t> (4 * k);
        filter.alpha[at] = d;
        filter.alpha[at + 1] = d;
        filter.alpha[at + 2] = e;
        filter.alpha[at + 3] = e;
    }
}

void ClipOversampler::prepare (double sampleRate, int maxBlock)
{
    numStages = sampleRate <= 60000.0 ? 2 : 1;
    const StageDesign designs[maxStages] = { firstStage, secondStage };

    // The framework's own oversampler, built the same way, tells the latency of
    // its filters; whole-sample latency adds the same fractional delay.
    using Framework = juce::dsp::Oversampling<float>;
    Framework framework (2);
    framework.clearOversamplingStages();
    for (int s = 0; s < numStages; ++s)
    {
        const auto& d = designs[s];
        framework.addOversamplingStage (Framework::filterHalfBandPolyphaseIIR, d.widthUp, d.stopUpDb, d.widthDown, d.stopDownDb);
        design (stages[static_cast<size_t> (s)].up, d.widthUp, d.stopUpDb);
        design (stages[static_cast<size_t> (s)].down, d.widthDown, d.stopDownDb);

        const size_t frames = static_cast<size_t> (std::max (maxBlock, 1)) << (s + 1);
        stages[static_cast<size_t> (s)].buffer.assign (2 * frames, 0.0f);
    }
    framework.setUsingIntegerLatency (false);
    const float uncompensated = framework.getLatencyInSamples();

    // As the framework sets its delay line: the fraction that makes the total
    // whole, kept at 0.618 samples or more, then split for the Thiran filter.
    float fraction = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fraction == 1.0f)
        fraction = 0.0f;
    else if (fraction < 0.618f)
        fraction += 1.0f;
    fractional = fraction > 0.0f;
    latency = uncompensated + fraction;

    const float limited = std::clamp (fraction, 0.0f, 8.0f);
    thiranWhole = static_cast<int> (std::floor (limited));
    thiranFraction = limited - static_cast<float> (thiranWhole);
    if (thiranFraction < 0.618f && thiranWhole >= 1)
    {
        thiranFraction++;
        thiranWhole--;
    }
    thiranWhole = std::clamp (thiranWhole, 0, 1); // the fraction is below 1.618
    thiranAlpha = (1 - thiranFraction) / (1 + thiranFraction);

    const auto& up0 = stages[0].up;
    const auto& down0 = stages[0].down;
    const auto& up1 = stages[1].up;
    const auto& down1 = stages[1].down;
    const bool firstMatches = up0.sections == firstUp && up0.delayedShort && down0.sections == firstDown && ! down0.delayedShort;
    const bool secondMatches = up1.sections == secondUp && up1.delayedShort && down1.sections == secondDown && ! down1.delayedShort;
    const int thiranMode = ! fractional ? 0 : (thiranFraction == 0.0f ? 1 : 2);
    twoStageUp = nullptr;
    fusedDown = nullptr;
    clippedPass = nullptr;
    if (onePass && numStages == 2 && firstMatches && secondMatches)
    {
        twoStageUp = upKernelTwoStages<firstUp, true, secondUp, true>;
        fusedDown = fusedDownFor<true, secondDown, firstDown> (thiranMode, thiranWhole);
        clippedPass = clippedPassFor<true> (thiranMode, thiranWhole);
    }
    else if (onePass && numStages == 1 && firstMatches)
    {
        fusedDown = fusedDownFor<false, secondDown, firstDown> (thiranMode, thiranWhole);
        clippedPass = clippedPassFor<false> (thiranMode, thiranWhole);
    }

    reset();
}

void ClipOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.up.state.fill (0.0f);
        stage.down.state.fill (0.0f);
        stage.downDelay.fill (0.0f);
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
    }
    thiranInput.fill (0.0f);
    thiranOutput.fill (0.0f);
}

float* ClipOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    auto& first = stages[0];
    if (twoStageUp != nullptr)
    {
        auto& second = stages[1];
        twoStageUp (first.up.alpha.data(), first.up.state.data(), second.up.alpha.data(), second.up.state.data(), left, right, second.buffer.data(), n);
        return second.buffer.data();
    }

    upKernelFor (first.up.sections, first.up.delayedShort, true) (first.up.alpha.data(), first.up.state.data(), left, right, first.buffer.data(), n);
    if (numStages < 2)
        return first.buffer.data();

    auto& second = stages[1];
    upKernelFor (second.up.sections, second.up.delayedShort, false) (second.up.alpha.data(), second.up.state.data(), first.buffer.data(), nullptr, second.buffer.data(), 2 * n);
    return second.buffer.data();
}

void ClipOversampler::processClipped (float* left, float* right, int n, const SoftClip& clip) noexcept
{
    if (clippedPass == nullptr)
    {
        float* const up = processUp (left, right, n);
        clip.process (up, 2 * n * getFactor());
        processDown (left, right, n);
        return;
    }

    auto& first = stages[0];
    auto& second = stages[1];
    const Path path { { first.up.alpha.data(), second.up.alpha.data() },
                      { first.up.state.data(), second.up.state.data() },
                      { first.down.alpha.data(), second.down.alpha.data() },
                      { first.down.state.data(), second.down.state.data() },
                      { first.downDelay.data(), second.downDelay.data() },
                      { first.buffer.data(), second.buffer.data() },
                      thiranInput.data(),
                      thiranOutput.data(),
                      thiranAlpha };
    clippedPass (path, clip, left, right, n);
}

void ClipOversampler::processDown (float* left, float* right, int n) noexcept
{
    auto& first = stages[0];
    auto& second = stages[1];
    if (fusedDown != nullptr)
    {
        fusedDown (second.down.alpha.data(), second.down.state.data(), second.downDelay.data(), first.down.alpha.data(), first.down.state.data(), first.downDelay.data(), thiranInput.data(), thiranOutput.data(), thiranAlpha, stages[static_cast<size_t> (numStages - 1)].buffer.data(), left, right, n);
        return;
    }

    if (numStages >= 2)
        downKernelFor (second.down.sections, second.down.delayedShort, false) (second.down.alpha.data(), second.down.state.data(), second.downDelay.data(), second.buffer.data(), first.buffer.data(), nullptr, 2 * n);
    downKernelFor (first.down.sections, first.down.delayedShort, true) (first.down.alpha.data(), first.down.state.data(), first.downDelay.data(), first.buffer.data(), left, right, n);

    if (! fractional)
        return;

    // The whole-sample latency's fractional delay, channel by channel:
    // y[n] = x[n − d − 1] + a·(x[n − d] − y[n − 1]), or x[n − d] when the fraction is 0.
    float* const channels[2] = { left, right };
    for (size_t ch = 0; ch < 2; ++ch)
    {
        float* const data = channels[ch];
        float x1 = thiranInput[ch], x2 = thiranInput[2 + ch];
        float y = thiranOutput[ch];
        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            const float value1 = thiranWhole == 0 ? x : x1;
            const float value2 = thiranWhole == 0 ? x1 : x2;
            y = thiranFraction == 0.0f ? value1 : value2 + thiranAlpha * (value1 - y);
            data[i] = y;
            x2 = x1;
            x1 = x;
        }
        thiranInput[ch] = x1;
        thiranInput[2 + ch] = x2;
        thiranOutput[ch] = y;
    }
}

} // namespace kt07
