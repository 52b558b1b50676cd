#include "audio/ClipOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <utility>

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

        const __m128 half = _mm_set1_ps (0.5f);
        __m128 previous = _mm_load_ps (delay);
        for (int i = 0; i < n; ++i)
        {
            const __m128 y = runSections<Sections, DelayedShort> (_mm_loadu_ps (in + 4 * i), a, s);
            const __m128 out = _mm_mul_ps (_mm_add_ps (previous, y), half);
            previous = _mm_movehl_ps (y, y);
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
    for (auto& history : thiranInput)
        history.fill (0.0f);
    thiranOutput.fill (0.0f);
}

float* ClipOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    auto& first = stages[0];
    upKernelFor (first.up.sections, first.up.delayedShort, true) (first.up.alpha.data(), first.up.state.data(), left, right, first.buffer.data(), n);
    if (numStages < 2)
        return first.buffer.data();

    auto& second = stages[1];
    upKernelFor (second.up.sections, second.up.delayedShort, false) (second.up.alpha.data(), second.up.state.data(), first.buffer.data(), nullptr, second.buffer.data(), 2 * n);
    return second.buffer.data();
}

void ClipOversampler::processDown (float* left, float* right, int n) noexcept
{
    auto& first = stages[0];
    if (numStages >= 2)
    {
        auto& second = stages[1];
        downKernelFor (second.down.sections, second.down.delayedShort, false) (second.down.alpha.data(), second.down.state.data(), second.downDelay.data(), second.buffer.data(), first.buffer.data(), nullptr, 2 * n);
    }
    downKernelFor (first.down.sections, first.down.delayedShort, true) (first.down.alpha.data(), first.down.state.data(), first.downDelay.data(), first.buffer.data(), left, right, n);

    if (! fractional)
        return;

    // The whole-sample latency's fractional delay, channel by channel:
    // y[n] = x[n − d − 1] + a·(x[n − d] − y[n − 1]), or x[n − d] when the fraction is 0.
    float* const channels[2] = { left, right };
    for (size_t ch = 0; ch < 2; ++ch)
    {
        float* const data = channels[ch];
        float x1 = thiranInput[ch][0], x2 = thiranInput[ch][1];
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
        thiranInput[ch] = { x1, x2 };
        thiranOutput[ch] = y;
    }
}

} // namespace kt07
