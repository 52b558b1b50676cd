#include "DeHarshStage.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define KT07_DEHARSH_SSE 1
#else
    #define KT07_DEHARSH_SSE 0
#endif

namespace kt07
{

void DeHarshStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    refHp.c = dsp::CookbookF::highPass (sampleRate, 150.0, 0.70710678);
    for (int k = 0; k < numBands; ++k)
    {
        bandPass[k].c = dsp::CookbookF::bandPass (sampleRate, bandHz[k], 2.0);
        bellL[k].c = bellR[k].c = dsp::CookbookF::peaking (sampleRate, bandHz[k], 1.2, 0.0);
    }

    coeffs[0] = dsp::onePoleCoeff (0.12, sampleRate);
    coeffs[1] = dsp::onePoleCoeff (0.025, sampleRate);
    cBase = dsp::onePoleStepCoeff (3.0, sampleRate, 16);
    cCutAttack = dsp::onePoleStepCoeff (0.01, sampleRate, 16);
    cCutRelease = dsp::onePoleStepCoeff (0.15, sampleRate, 16);
    spikeSamples = static_cast<int32_t> (0.08 * sampleRate);

    reset();
}

void DeHarshStage::reset() noexcept
{
    refHp.reset();
    ref = 0.0f;
    baseReady = false;
    for (int k = 0; k < numBands; ++k)
    {
        bandPass[k].reset();
        bellL[k].reset();
        bellR[k].reset();
        env[k] = base[k] = cut[k] = applied[k] = 0.0f;
        run[k] = 0;
    }
}

void DeHarshStage::resetCounts() noexcept
{
    std::fill (count, count + numBands, 0.0);
}

float DeHarshStage::getLargestCut() const noexcept
{
    return std::max ({ cut[0], cut[1], cut[2] });
}

void DeHarshStage::process (float* left, float* right, int numSamples, float depthDb, int64_t now) noexcept
{
    // Two passes over runs of up to maxRun samples: the detectors, then the control
    // steps and the cuts, which only read the detectors' envelopes.
    alignas (16) Levels levels[maxRun];

    for (int done = 0; done < numSamples; done += maxRun)
    {
        const int n = std::min (maxRun, numSamples - done);
        runDetectors (left + done, right + done, n, levels);
        applyCuts (left + done, right + done, n, depthDb, now + done, levels);

        ref = levels[n - 1][0];
        for (int k = 0; k < numBands; ++k)
            env[k] = levels[n - 1][k + 1];
    }
}

void DeHarshStage::runDetectors (const float* left, const float* right, int numSamples, Levels* levels) noexcept
{
#if KT07_DEHARSH_SSE
    // The reference high-pass (lane 0) and the three band-passes (lanes 1 to 3) run side
    // by side on the mid signal; each lane does exactly the arithmetic of one section and
    // of follow().
    const auto lanes = [this] (float dsp::BiquadCoeffs<float>::*k)
    { return _mm_setr_ps (refHp.c.*k, bandPass[0].c.*k, bandPass[1].c.*k, bandPass[2].c.*k); };
    const __m128 b0 = lanes (&dsp::BiquadCoeffs<float>::b0);
    const __m128 b1 = lanes (&dsp::BiquadCoeffs<float>::b1);
    const __m128 b2 = lanes (&dsp::BiquadCoeffs<float>::b2);
    const __m128 a1 = lanes (&dsp::BiquadCoeffs<float>::a1);
    const __m128 a2 = lanes (&dsp::BiquadCoeffs<float>::a2);
    __m128 z1 = _mm_setr_ps (refHp.z1, bandPass[0].z1, bandPass[1].z1, bandPass[2].z1);
    __m128 z2 = _mm_setr_ps (refHp.z2, bandPass[0].z2, bandPass[1].z2, bandPass[2].z2);
    __m128 power = _mm_setr_ps (ref, env[0], env[1], env[2]);
    const __m128 attack = _mm_set1_ps (coeffs[1]), release = _mm_set1_ps (coeffs[0]), one = _mm_set1_ps (1.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128 x = _mm_set1_ps ((left[i] + right[i]) * 0.5f);

        // y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
        z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
        z2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));

        // follow(): the attack coefficient where the new power is above the envelope
        const __m128 p = _mm_mul_ps (y, y);
        const __m128 rising = _mm_cmpgt_ps (p, power);
        const __m128 c = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
        power = _mm_add_ps (_mm_mul_ps (c, power), _mm_mul_ps (_mm_sub_ps (one, c), p));
        _mm_store_ps (levels[i], power);
    }

    alignas (16) float s1[4], s2[4];
    _mm_store_ps (s1, z1);
    _mm_store_ps (s2, z2);
    refHp.z1 = s1[0];
    refHp.z2 = s2[0];
    for (int k = 0; k < numBands; ++k)
    {
        bandPass[k].z1 = s1[k + 1];
        bandPass[k].z2 = s2[k + 1];
    }
#else
    auto hp = refHp;
    dsp::BiquadF band[numBands];
    std::copy (bandPass, bandPass + numBands, band);
    float refPower = ref, bandPower[numBands];
    std::copy (env, env + numBands, bandPower);

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = (left[i] + right[i]) * 0.5f;
        const float h = hp.processSample (m);
        follow (refPower, h * h);
        levels[i][0] = refPower;
        for (int k = 0; k < numBands; ++k)
        {
            const float b = band[k].processSample (m);
            follow (bandPower[k], b * b);
            levels[i][k + 1] = bandPower[k];
        }
    }

    refHp = hp;
    std::copy (band, band + numBands, bandPass);
#endif
}

void DeHarshStage::applyCuts (float* left, float* right, int numSamples, float depthDb, int64_t now, const Levels* levels) noexcept
{
    // The bells in locals; their designs are read back after each control step.
    dsp::BiquadF bL[numBands], bR[numBands];
    std::copy (bellL, bellL + numBands, bL);
    std::copy (bellR, bellR + numBands, bR);

    // Which bells are on only changes at a control step, so the run goes in pieces from
    // one step to the next, each with a loop built for the bells that are on. A bell
    // that is off is held cleared, which once per piece does as well as once per sample.
    for (int i = 0; i < numSamples;)
    {
        if (now % 16 == 0)
        {
            ref = levels[i][0];
            for (int k = 0; k < numBands; ++k)
                env[k] = levels[i][k + 1];
            stepControl (depthDb);
            for (int k = 0; k < numBands; ++k)
            {
                bL[k].c = bellL[k].c;
                bR[k].c = bellR[k].c;
            }
        }

        const int64_t toStep = (16 - now % 16) % 16;
        const int n = static_cast<int> (std::min<int64_t> (numSamples - i, toStep == 0 ? 16 : toStep));

        int on = 0;
        for (int k = 0; k < numBands; ++k)
        {
            if (applied[k] > 0.0f)
            {
                on |= 1 << k;
            }
            else
            {
                bL[k].reset();
                bR[k].reset();
            }
        }

        float* const l = left + i;
        float* const r = right + i;
        switch (on)
        {
            case 1:
                runBells<true, false, false> (l, r, n, bL, bR);
                break;
            case 2:
                runBells<false, true, false> (l, r, n, bL, bR);
                break;
            case 3:
                runBells<true, true, false> (l, r, n, bL, bR);
                break;
            case 4:
                runBells<false, false, true> (l, r, n, bL, bR);
                break;
            case 5:
                runBells<true, false, true> (l, r, n, bL, bR);
                break;
            case 6:
                runBells<false, true, true> (l, r, n, bL, bR);
                break;
            case 7:
                runBells<true, true, true> (l, r, n, bL, bR);
                break;
            default:
                break; // all off: the pair passes
        }

        i += n;
        now += n;
    }

    std::copy (bL, bL + numBands, bellL);
    std::copy (bR, bR + numBands, bellR);
}

template <bool on0, bool on1, bool on2>
void DeHarshStage::runBells (float* left, float* right, int numSamples, dsp::BiquadF* bL, dsp::BiquadF* bR) noexcept
{
    auto l0 = bL[0], l1 = bL[1], l2 = bL[2], r0 = bR[0], r1 = bR[1], r2 = bR[2];
    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        if constexpr (on0)
        {
            l = l0.processSample (l);
            r = r0.processSample (r);
        }
        if constexpr (on1)
        {
            l = l1.processSample (l);
            r = r1.processSample (r);
        }
        if constexpr (on2)
        {
            l = l2.processSample (l);
            r = r2.processSample (r);
        }
        left[i] = l;
        right[i] = r;
    }
    bL[0] = l0;
    bL[1] = l1;
    bL[2] = l2;
    bR[0] = r0;
    bR[1] = r1;
    bR[2] = r2;
}

void DeHarshStage::stepControl (float depthDb) noexcept
{
    const bool signal = ref > 1.0e-7f;

    for (int k = 0; k < numBands; ++k)
    {
        // The band's power relative to everything above 150 Hz.
        constexpr float tenOverLn10 = 4.3429448190325175f; // 10·log10(x) = (10/ln 10)·ln(x)
        const float ratio = tenOverLn10 * std::log ((env[k] + 1.0e-12f) / (ref + 1.0e-12f));

        float excess = 0.0f;
        if (signal)
        {
            base[k] = baseReady ? ratio + (base[k] - ratio) * cBase : ratio;
            excess = 0.6f * (ratio - base[k] - 6.0f);
        }

        const float target = std::min (std::max (excess, 0.0f), depthDb);
        cut[k] = target + (cut[k] - target) * (target > cut[k] ? cCutAttack : cCutRelease);

        // A spike counts once, when the run first reaches 80 ms; the run is not
        // advanced past that point, so it can never overflow.
        if (excess >= 6.0f)
        {
            if (run[k] < spikeSamples)
            {
                run[k] += 16;
                if (run[k] >= spikeSamples)
                    count[k] += 1.0;
            }
        }
        else
        {
            run[k] = 0;
        }

        if (std::abs (cut[k] - applied[k]) > 0.05f || (cut[k] < 0.05f && applied[k] != 0.0f))
        {
            applied[k] = cut[k] < 0.05f ? 0.0f : cut[k];
            bellL[k].c = bellR[k].c = dsp::CookbookF::peaking (sampleRate, bandHz[k], 1.2, -applied[k]);
        }
    }

    if (signal)
        baseReady = true;
}

} // namespace kt07
