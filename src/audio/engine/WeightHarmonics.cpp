#include "WeightHarmonics.h"

#include "AddedShare.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"
#include "../dsp/StereoBiquad.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define KT07_HARMONICS_SSE 1
#else
    #define KT07_HARMONICS_SSE 0
#endif

namespace kt07
{

void WeightHarmonics::prepare (double sampleRate) noexcept
{
    const auto hp = dsp::CookbookF::highPass (sampleRate, 40.0, 0.70710678);
    const auto shelf = dsp::CookbookF::lowShelf (sampleRate, 80.0, 1.0, -6.0);
    const auto lp1 = dsp::CookbookF::lowPass (sampleRate, 190.0, 0.5411961);
    const auto lp2 = dsp::CookbookF::lowPass (sampleRate, 190.0, 1.3065630);

    for (auto* s : { &shaperL, &shaperR })
    {
        s->section[Shaper::hp].c = hp;
        s->section[Shaper::shelf].c = shelf;
        s->section[Shaper::lp1].c = lp1;
        s->section[Shaper::lp2].c = lp2;
    }

    cPower = dsp::onePoleCoeff (0.020, sampleRate);
    cPeakRelease = dsp::onePoleCoeff (0.030, sampleRate);
    cGainRise = dsp::onePoleCoeff (0.060, sampleRate);

    reset();
}

void WeightHarmonics::reset() noexcept
{
    shaperL.reset();
    shaperR.reset();
    harmonicPower = 0.0f;
    harmonicPeak = 0.0f;
    harmonicGain = 1.0f;
}

void WeightHarmonics::process (float* left,
                               float* right,
                               const float* lowL,
                               const float* lowR,
                               int numSamples,
                               float amount,
                               const float* tightenGains,
                               const dsp::StereoChainRun<4>* alongside) noexcept
{
    // Three passes over runs of up to 32 samples: the octave signal, its shaping
    // filters, then the limited addition.
    constexpr int runLength = 32;
    float hL[runLength], hR[runLength];

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int n = std::min (runLength, numSamples - done);

        // The low band's 20 ms power, then (four samples at a time) the octave signal.
        float power = harmonicPower, powers[runLength];
        for (int i = 0; i < n; ++i)
        {
            const float lowMid = 0.5f * (lowL[done + i] + lowR[done + i]);
            power = cPower * power + (1.0f - cPower) * (lowMid * lowMid);
            powers[i] = power;
        }
        harmonicPower = power;

        int first = 0; // the first sample the scalar loop makes
#if KT07_HARMONICS_SSE
        {
            // The scalar loop's arithmetic lane by lane: sqrtps and divps round as sqrtss and
            // divss do, and std::clamp (v, −1, 1) = min (1, max (−1, v)) with minps and maxps,
            // which return their second operand unless the first is smaller (larger).
            const __m128 two = _mm_set1_ps (2.0f), tiny = _mm_set1_ps (1e-6f), half = _mm_set1_ps (0.5f);
            const __m128 one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f), amt = _mm_set1_ps (amount);
            const auto octave = [&] (__m128 band, __m128 a, __m128 scale)
            {
                const __m128 u = _mm_min_ps (one, _mm_max_ps (minusOne, _mm_div_ps (band, a)));
                return _mm_mul_ps (scale, _mm_sub_ps (_mm_mul_ps (_mm_mul_ps (two, u), u), one));
            };
            for (; first + 4 <= n; first += 4)
            {
                const int i = first;
                const __m128 a = _mm_add_ps (_mm_sqrt_ps (_mm_mul_ps (two, _mm_loadu_ps (powers + i))), tiny);
                const __m128 scale = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (half, a), amt), _mm_loadu_ps (tightenGains + done + i));
                _mm_storeu_ps (hL + i, octave (_mm_loadu_ps (lowL + done + i), a, scale));
                _mm_storeu_ps (hR + i, octave (_mm_loadu_ps (lowR + done + i), a, scale));
            }
        }
#endif
        for (int i = first; i < n; ++i)
        {
            // The peak of a sine with that power.
            const float bandL = lowL[done + i], bandR = lowR[done + i];
            const float a = std::sqrt (2.0f * powers[i]) + 1e-6f;

            const float uL = std::clamp (bandL / a, -1.0f, 1.0f);
            const float uR = std::clamp (bandR / a, -1.0f, 1.0f);
            const float scale = 0.5f * a * amount * tightenGains[done + i];
            hL[i] = scale * (2.0f * uL * uL - 1.0f);
            hR[i] = scale * (2.0f * uR * uR - 1.0f);
        }

        if (alongside != nullptr)
        {
            const auto other = alongside->from (done);
            dsp::BiquadF* const sections[4] = { shaperL.section, shaperR.section, other.left, other.right };
            const float* const in[4] = { hL, hR, other.inL, other.inR };
            float* const out[4] = { hL, hR, other.outL, other.outR };
            dsp::processLaneChains<4> (sections, in, out, n);
        }
        else
        {
            dsp::processStereoChain<4> (shaperL.section, shaperR.section, hL, hR, hL, hR, n);
        }

        float peak = harmonicPeak, gain = harmonicGain;
        for (int i = 0; i < n; ++i)
        {
            // Peak envelope of the pair: instant up, 30 ms down.
            const float xL = left[done + i], xR = right[done + i];
            const float p = std::max (std::abs (xL), std::abs (xR));
            peak = p > peak ? p : p + (peak - p) * cPeakRelease;
            const float limit = 1.035f * peak;

            // The largest share of the harmonics that keeps each channel under the limit.
            const float k = addedShareUnderLimit (xL, hL[i], xR, hR[i], limit);

            gain = k < gain ? k : k + (gain - k) * cGainRise;
            left[done + i] = xL + hL[i] * gain;
            right[done + i] = xR + hR[i] * gain;
        }
        harmonicPeak = peak;
        harmonicGain = gain;
    }
}

} // namespace kt07
