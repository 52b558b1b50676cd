#include "WeightHarmonics.h"

#include "AddedShare.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"
#include "../dsp/StereoBiquad.h"

#include <algorithm>
#include <cmath>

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

        float power = harmonicPower;
        for (int i = 0; i < n; ++i)
        {
            // The peak of a sine with the low band's 20 ms power.
            const float bandL = lowL[done + i], bandR = lowR[done + i];
            const float lowMid = 0.5f * (bandL + bandR);
            power = cPower * power + (1.0f - cPower) * (lowMid * lowMid);
            const float a = std::sqrt (2.0f * power) + 1e-6f;

            const float uL = std::clamp (bandL / a, -1.0f, 1.0f);
            const float uR = std::clamp (bandR / a, -1.0f, 1.0f);
            const float scale = 0.5f * a * amount * tightenGains[done + i];
            hL[i] = scale * (2.0f * uL * uL - 1.0f);
            hR[i] = scale * (2.0f * uR * uR - 1.0f);
        }
        harmonicPower = power;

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
