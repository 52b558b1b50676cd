#pragma once

#include "../dsp/Biquad.h"
#include "../dsp/StereoBiquad.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

/** WEIGHT harmonics: the octave of the bass, made from the 120 Hz low band with the
    Chebyshev polynomial T2(u) = 2u² − 1 normalised by the band's own peak level, shaped by
    a 40 Hz high-pass, an 80 Hz −6 dB shelf and a 190 Hz 4th-order low-pass, then added
    under a peak limit of 1.035 times the recent peak of the pair. */
class WeightHarmonics
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Adds the harmonics of (lowL, lowR) to (left, right) in place. `amount` is the
        smoothed harmonic amount, `tightenGain` the current TIGHTEN cut as a linear gain. */
    void processSample (float& left, float& right, float lowL, float lowR, float amount, float tightenGain) noexcept
    {
        process (&left, &right, &lowL, &lowR, 1, amount, &tightenGain);
    }

    /** processSample() over a run, with one TIGHTEN gain per sample. When `alongside` is
        not null, that chain of the caller's runs over the same samples in the spare lanes
        of the shaping filters; it neither reads nor changes anything of the harmonics. */
    void process (float* left,
                  float* right,
                  const float* lowL,
                  const float* lowR,
                  int numSamples,
                  float amount,
                  const float* tightenGains,
                  const dsp::StereoChainRun<4>* alongside = nullptr) noexcept;

    float getPeak() const noexcept { return harmonicPeak; }
    float getGain() const noexcept { return harmonicGain; }

private:
    /** The shaping filters in their order: high-pass, shelf, then the two low-pass sections. */
    struct Shaper
    {
        static constexpr int hp = 0, shelf = 1, lp1 = 2, lp2 = 3;
        dsp::BiquadF section[4];

        void reset() noexcept
        {
            for (auto& s : section)
                s.reset();
        }
    };

    Shaper shaperL, shaperR;
    float cPower = 0, cPeakRelease = 0, cGainRise = 0;
    float harmonicPower = 0, harmonicPeak = 0, harmonicGain = 1;
};

} // namespace kt07
