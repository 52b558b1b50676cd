#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

void TruePeakMeter::prepare (double sampleRate) noexcept
{
    left.prepare (sampleRate);
    right.prepare (sampleRate);
    reset();
}

void TruePeakMeter::reset (int unmeasured) noexcept
{
    left.reset();
    right.reset();
    peak = 0.0f;
    peakDb = -120.0f;
    unmeasuredSamples = std::max (0, unmeasured);
    // The first D intervals after a reset lie before the first sample; they are
    // skipped along with the unmeasured samples, else kept (a sample's ringing
    // before it is part of its true peak).
    unmeasuredIntervals = unmeasuredSamples > 0 ? unmeasuredSamples + getDelay() : 0;
}

void TruePeakMeter::process (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    constexpr int chunk = TruePeakInterpolator::chunk;
    float peaksL[chunk], peaksR[chunk];
    float highest = 0.0f;

    for (int done = 0; done < numSamples; done += chunk)
    {
        const int n = std::min (chunk, numSamples - done);
        const float* const l = leftIn + done;
        const float* const r = rightIn + done;
        left.process (l, peaksL, n);
        right.process (r, peaksR, n);

        const int firstInterval = std::min (unmeasuredIntervals, n);
        unmeasuredIntervals -= firstInterval;
        for (int i = firstInterval; i < n; ++i)
            highest = std::max (highest, std::max (peaksL[i], peaksR[i]));

        const int firstSample = std::min (unmeasuredSamples, n);
        unmeasuredSamples -= firstSample;
        for (int i = firstSample; i < n; ++i)
            highest = std::max (highest, std::max (std::abs (l[i]), std::abs (r[i])));
    }

    // The level conversion is monotonic: only a new highest value needs it.
    if (highest > peak)
    {
        peak = highest;
        peakDb = peak > 1.0e-6f ? static_cast<float> (20.0 * std::log10 (static_cast<double> (peak))) : -120.0f;
    }
}

} // namespace kt07
