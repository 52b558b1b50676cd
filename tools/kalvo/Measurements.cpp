#include "Measurements.h"

#include <algorithm>
#include <cmath>

namespace kalvo::tool
{
namespace
{
    LoudnessFigures figuresOf (const kt07::ProgrammeLoudness& m)
    {
        return { m.getIntegratedLufs(), m.getRangeLu(), m.getMaxShortTermLufs(), m.getMaxMomentaryLufs() };
    }
} // namespace

void BounceMeters::prepare (double sampleRate, int numChannels)
{
    channels = std::clamp (numChannels, 1, 2);
    inputLoudness.prepare (sampleRate);
    outputLoudness.prepare (sampleRate);
    peakMeter.prepare (sampleRate);
    windowLength = std::max (1, static_cast<int> (std::lround (sampleRate / Measurements::pointsPerSecond)));
    windowFilled = 0;
    peaks.clear();
}

void BounceMeters::addInput (const float* const* in, int numSamples)
{
    inputLoudness.process (in, channels, numSamples);
}

void BounceMeters::addOutput (const float* const* out, int numSamples)
{
    outputLoudness.process (out, channels, numSamples);

    // The true peak of each 100 ms: the meter's history runs on across the
    // windows, only its highest level starts again.
    const float* left = out[0];
    const float* right = out[channels - 1];
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, windowLength - windowFilled);
        peakMeter.process (left + done, right + done, n);
        done += n;
        windowFilled += n;
        if (windowFilled == windowLength)
        {
            peaks.push_back (peakMeter.getPeakDb());
            peakMeter.restartPeak();
            windowFilled = 0;
        }
    }
}

Measurements BounceMeters::finish()
{
    if (windowFilled > 0)
    {
        peaks.push_back (peakMeter.getPeakDb());
        peakMeter.restartPeak();
        windowFilled = 0;
    }
    Measurements m;
    m.input = figuresOf (inputLoudness);
    m.output = figuresOf (outputLoudness);
    m.inputShortTerm = inputLoudness.getShortTermCurve();
    m.outputShortTerm = outputLoudness.getShortTermCurve();
    m.outputTruePeak = std::move (peaks);
    peaks = {};
    return m;
}

} // namespace kalvo::tool
