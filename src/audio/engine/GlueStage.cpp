#include "GlueStage.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define KT07_GLUE_SSE 1
#else
    #define KT07_GLUE_SSE 0
#endif

namespace kt07
{

void GlueStage::prepare (double sampleRate)
{
    detectorHp.c = dsp::CookbookF::highPass (sampleRate, 90.0, 0.70710678);
    cPower = dsp::onePoleCoeff (0.02, sampleRate);
    cFastAttack = dsp::onePoleCoeff (0.03, sampleRate);
    cFastRelease = dsp::onePoleCoeff (0.4, sampleRate);
    cSlowAttack = dsp::onePoleCoeff (0.09, sampleRate);
    cSlowRelease = dsp::onePoleCoeff (1.5, sampleRate);
    reset();
}

void GlueStage::reset() noexcept
{
    detectorHp.reset();
    power = fast = slow = 0.0f;
}

void GlueStage::process (float* mid, float* side, int numSamples, float glueAmount) noexcept
{
    // Three passes over runs of up to 32 samples: the detector, the gain computer's
    // target (the maths library call gets a loop of its own), then the envelopes
    // and the gain.
    constexpr int runLength = 32;
    float level[runLength], target[runLength];

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int n = std::min (runLength, numSamples - done);
        float* const m = mid + done;
        float* const s = side + done;

        auto hp = detectorHp;
        float p = power;
        for (int i = 0; i < n; ++i)
        {
            const float h = hp.processSample (m[i]);
            p = cPower * p + (1.0f - cPower) * (h * h + s[i] * s[i]);
            level[i] = p;
        }
        detectorHp = hp;
        power = p;

        const bool active = glueAmount > 0.01f;
        if (active)
        {
            for (int i = 0; i < n; ++i)
            {
                // Level above a threshold of −18.5 − 3·amount dB; 10·log10(x) taken as (10/ln 10)·ln(x),
                // which the maths library does several times faster.
                constexpr float tenOverLn10 = 4.3429448190325175f;
                const float d = tenOverLn10 * std::log (level[i] + 1.0e-12f) - (-20.0f - 3.0f * glueAmount) - 1.5f;

                // 2:1 with a 6 dB soft knee.
                float cut = 0.0f;
                if (2.0f * d >= 6.0f)
                    cut = 0.5f * d;
                else if (2.0f * d > -6.0f)
                    cut = 0.5f * (d + 3.0f) * (d + 3.0f) / 12.0f;

                target[i] = std::min (1.6f * glueAmount, cut);
            }
        }

#if KT07_GLUE_SSE
        // The coefficient is picked by a mask rather than by a branch: the detector is noisy.
        // Lane 0 is the fast envelope, lane 1 the slow one; each lane does exactly
        // y = t + (y − t)·c, with c the attack coefficient where t > y.
        const __m128 attack = _mm_setr_ps (cFastAttack, cSlowAttack, 0.0f, 0.0f);
        const __m128 release = _mm_setr_ps (cFastRelease, cSlowRelease, 0.0f, 0.0f);
        const __m128 fade = _mm_set1_ps (cFastRelease);
        __m128 envelopes = _mm_setr_ps (fast, slow, 0.0f, 0.0f);
        float gainCut = 0.0f, g = 1.0f; // the last applied cut and its gain
        for (int i = 0; i < n; ++i)
        {
            if (active)
            {
                const __m128 t = _mm_set1_ps (target[i]);
                const __m128 rising = _mm_cmpgt_ps (t, envelopes);
                const __m128 c = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
                envelopes = _mm_add_ps (t, _mm_mul_ps (_mm_sub_ps (envelopes, t), c));
            }
            else
            {
                envelopes = _mm_mul_ps (envelopes, fade);
            }

            // The gain is only recomputed when the cut moves. std::max (f, sl) is sl where f < sl,
            // as maxss (sl, f) picks it.
            constexpr float dbToExponent = 0.11512925464970229f; // ln(10)/20: 10^(−x/20) = exp(−x·ln10/20)
            const float applied = _mm_cvtss_f32 (_mm_max_ss (_mm_shuffle_ps (envelopes, envelopes, _MM_SHUFFLE (1, 1, 1, 1)), envelopes));
            if (applied != gainCut)
            {
                gainCut = applied;
                g = std::exp (-applied * dbToExponent);
            }
            const float x = m[i], y = s[i];
            m[i] = (x + y) * g;
            s[i] = (x - y) * g;
        }
        fast = _mm_cvtss_f32 (envelopes);
        slow = _mm_cvtss_f32 (_mm_shuffle_ps (envelopes, envelopes, _MM_SHUFFLE (1, 1, 1, 1)));
#else
        // The coefficient is picked by index rather than by a branch: the detector is noisy.
        const float fastCoeffs[2] = { cFastRelease, cFastAttack };
        const float slowCoeffs[2] = { cSlowRelease, cSlowAttack };
        float f = fast, sl = slow;
        float gainCut = 0.0f, g = 1.0f; // the last applied cut and its gain
        for (int i = 0; i < n; ++i)
        {
            if (active)
            {
                const float t = target[i];
                f = t + (f - t) * fastCoeffs[t > f];
                sl = t + (sl - t) * slowCoeffs[t > sl];
            }
            else
            {
                f *= cFastRelease;
                sl *= cFastRelease;
            }

            // The gain is only recomputed when the cut moves.
            constexpr float dbToExponent = 0.11512925464970229f; // ln(10)/20: 10^(−x/20) = exp(−x·ln10/20)
            const float applied = std::max (f, sl);
            if (applied != gainCut)
            {
                gainCut = applied;
                g = std::exp (-applied * dbToExponent);
            }
            const float x = m[i], y = s[i];
            m[i] = (x + y) * g;
            s[i] = (x - y) * g;
        }
        fast = f;
        slow = sl;
#endif
    }
}

} // namespace kt07
