#include "Measurements.h"

#include <algorithm>
#include <cmath>

namespace kalvo::tool
{
void BounceMeters::prepare (double sampleRate, int numChannels, double expectedSeconds, MixProfile profiledSignal)
{
    channels = std::clamp (numChannels, 1, 2);
    inputLoudness.prepare (sampleRate);
    outputLoudness.prepare (sampleRate);
    peakMeter.prepare (sampleRate);
    windowLength = std::max (1, static_cast<int> (std::lround (sampleRate / Measurements::pointsPerSecond)));
    windowFilled = 0;
    peaks.clear();
    profiled = profiledSignal;
    profile.reset();
    if (profiled != MixProfile::none)
        profile.emplace().prepare (sampleRate, channels);

    // A header can claim far more than a file holds (a WAV written to a pipe
    // claims 4 GiB): room is made for six hours at most, the rest grows.
    const double seconds = std::min (expectedSeconds, 6.0 * 3600.0);
    inputLoudness.reserveFor (seconds);
    outputLoudness.reserveFor (seconds);
    if (seconds > 0.0)
        peaks.reserve (static_cast<size_t> (std::ceil (seconds * Measurements::pointsPerSecond)) + 1);
}

void BounceMeters::addInput (const float* const* in, int numSamples)
{
    inputLoudness.process (in, channels, numSamples);
    if (profiled == MixProfile::input)
        profile->add (in, numSamples);
}

void BounceMeters::addOutput (const float* const* out, int numSamples)
{
    outputLoudness.process (out, channels, numSamples);
    if (profiled == MixProfile::output)
        profile->add (out, numSamples);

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
    m.input = loudnessFiguresOf (inputLoudness);
    m.output = loudnessFiguresOf (outputLoudness);
    m.inputShortTerm = inputLoudness.getShortTermCurve();
    m.outputShortTerm = outputLoudness.getShortTermCurve();
    m.outputTruePeak = std::move (peaks);
    peaks = {};
    if (profile)
        m.mixProfile = profile->figures();
    return m;
}

} // namespace kalvo::tool
