#pragma once

#include "../dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

/** SHINE: high shelves at 7 kHz on mid and side. What the shelves add is
    scaled down whenever it would lift a channel above 1.1 times the recent
    peak (instant up, 150 ms down) of the pair before the shelves. */
class ShineStage
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;

    /** Exactly 0 dB means flat: that shelf is then bypassed. */
    void designMid (float gainDb) noexcept;
    void designSide (float gainDb) noexcept;

    void processSample (float& left, float& right) noexcept { process (&left, &right, 1); }
    void process (float* left, float* right, int numSamples) noexcept;

    /** process() with each sample first run through the sections beforeL and beforeR
        (the stage just before), in the same loop so that their recursions overlap. */
    void process (float* left, float* right, int numSamples, dsp::BiquadF& beforeL, dsp::BiquadF& beforeR) noexcept;

    float getPeak() const noexcept { return peak; }
    float getGain() const noexcept { return gain; }

private:
    template <bool withBefore>
    void dispatch (float* left, float* right, int numSamples, dsp::BiquadF* beforeL, dsp::BiquadF* beforeR) noexcept;
    template <bool withBefore, bool midOn, bool sideOn>
    void run (float* left, float* right, int numSamples, dsp::BiquadF* beforeL, dsp::BiquadF* beforeR) noexcept;

    double sampleRate = 44100.0;
    dsp::BiquadF midShelf, sideShelf; // shineShelf, 7000 Hz, S 0.6
    float midGainDb = 0.0f, sideGainDb = 0.0f;
    float cPeakRelease = 0.0f, cGainRise = 0.0f; // 150 ms, 60 ms
    float peak = 0.0f, gain = 1.0f; // shinePeak, shineGain
};

} // namespace kt07
