#pragma once

#include "../dsp/Biquad.h"

namespace kt07
{

/** Correlation and side-to-mid ratio of the output's low end: both channels go
    through a 4th-order 90 Hz low-pass, and the energies ΣL², ΣR² and ΣLR add up
    in double precision from the last reset. */
class LowEndMeter
{
public:
    /** Designs the two 90 Hz low-pass sections per channel, then resets. */
    void prepare (double sampleRate);

    void reset() noexcept;

    /** One sample pair: y = both sections in turn per channel, then
        ΣL² += yL², ΣR² += yR², ΣLR += yL·yR in double. The pairs wait in a
        run of 32, which goes through the filters as process() takes it. */
    void processSample (float l, float r) noexcept
    {
        pendingL[numPending] = l;
        pendingR[numPending] = r;
        if (++numPending == runLength)
            runPending();
    }

    /** processSample() over a run; with SSE2 both channels share one register
        per section and the sums ΣL², ΣR² another, each lane with exactly the
        arithmetic of one channel at a time. */
    void process (const float* left, const float* right, int numSamples) noexcept
    {
        if (numPending > 0)
            runPending();
        run (left, right, numSamples);
    }

    /** Writes the correlation and the side level when both channels carry low end
        (ΣL² and ΣR² above 1e−9); otherwise leaves both figures as they are.
        Pairs still waiting in the run count. */
    void updateFigures (float& correlation, float& sideDb) const noexcept;

private:
    static constexpr int runLength = 32;

    void run (const float* left, const float* right, int numSamples) noexcept;
    void runPending() noexcept
    {
        run (pendingL, pendingR, numPending);
        numPending = 0;
    }

    dsp::BiquadCascade<float, 2> lowL, lowR;
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    float pendingL[runLength] {}, pendingR[runLength] {};
    int numPending = 0;
};

} // namespace kt07
