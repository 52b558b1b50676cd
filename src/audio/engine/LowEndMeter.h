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
        ΣL² += yL², ΣR² += yR², ΣLR += yL·yR in double. */
    void processSample (float l, float r) noexcept
    {
        const double yl = lowL.processSample (l);
        const double yr = lowR.processSample (r);
        sumLL += yl * yl;
        sumRR += yr * yr;
        sumLR += yl * yr;
    }

    /** processSample() over a run; with SSE2 both channels share one register
        per section and the sums ΣL², ΣR² another, each lane with exactly
        processSample()'s arithmetic. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Writes the correlation and the side level when both channels carry low end
        (ΣL² and ΣR² above 1e−9); otherwise leaves both figures as they are. */
    void updateFigures (float& correlation, float& sideDb) const noexcept;

private:
    dsp::BiquadCascade<float, 2> lowL, lowR;
    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
};

} // namespace kt07
