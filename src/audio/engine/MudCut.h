#pragma once

#include "../dsp/Biquad.h"

namespace kt07
{

/** The fixed-shape mud cut: a 320 Hz bell (Q 0.7) on both channels, bypassed
    with its state cleared while it is designed flat. */
class MudCut
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;

    /** 0 dB exactly means flat: the bell is then bypassed. */
    void design (float gainDb) noexcept;
    float getDesignGain() const noexcept { return gain; }

    void processSample (float& left, float& right) noexcept { process (&left, &right, 1); }

    /** Whether process() bypasses the bell. */
    bool isFlat() const noexcept { return gain == 0.0f; }
    /** The two sections, for a stage that runs them in its own loop (only while not flat). */
    dsp::BiquadF& getLeft() noexcept { return bellL; }
    dsp::BiquadF& getRight() noexcept { return bellR; }

    void process (float* left, float* right, int numSamples) noexcept
    {
        if (gain == 0.0f)
        {
            reset();
            return;
        }

        auto fL = bellL, fR = bellR;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = fL.processSample (left[i]);
            right[i] = fR.processSample (right[i]);
        }
        bellL = fL;
        bellR = fR;
    }

private:
    double sampleRate = 44100.0;
    dsp::BiquadF bellL, bellR; // mudBell
    float gain = 0.0f;
};

} // namespace kt07
