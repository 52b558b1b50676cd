#include "Profile.h"

#include "AudioFiles.h"
#include "Interrupt.h"
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvo::tool
{

LoudnessFigures loudnessFiguresOf (const kt07::ProgrammeLoudness& m)
{
    return { m.getIntegratedLufs(), m.getRangeLu(), m.getMaxShortTermLufs(), m.getMaxMomentaryLufs() };
}

void SignalProfile::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    channels = std::clamp (numChannels, 1, 2);
    seconds = 0.0;
    loudness.prepare (sampleRate);
    readiness.prepare (sampleRate);
    lowEnd.prepare (sampleRate);

    // Offline, every block of music counts alike in the tone average, as in a bounce.
    readiness.setRealtime (false);
}

void SignalProfile::add (const float* const* in, int numSamples)
{
    if (numSamples <= 0)
        return;

    // A mono signal is heard from both speakers: it is measured as the same
    // signal on both sides, by the loudness meters too.
    const float* left = in[0];
    const float* right = in[channels - 1];
    const float* const pair[] { left, right };
    loudness.process (pair, 2, numSamples);

    readiness.measureInput (left, right, numSamples);
    readiness.measureTone (left, right, numSamples);
    readiness.measureTruePeak (left, right, numSamples);
    lowEnd.process (left, right, numSamples);
    seconds += numSamples / rate;
}

ProfileFigures SignalProfile::figures() const
{
    ProfileFigures f;
    f.sampleRate = rate;
    f.channels = channels;
    f.seconds = seconds;
    f.loudness = loudnessFiguresOf (loudness);

    const auto& r = readiness.getFigures();
    f.truePeakDb = r.truePeakDb;
    f.samplePeakDb = r.inputPeakDb;
    f.plrDb = r.plrDb;
    f.plrMeasured = readiness.getIntegratedLoudness() > -70.0f;
    f.toneSeconds = r.toneSeconds;
    f.toneDb[0] = r.toneLowDb;
    f.toneDb[1] = r.toneLowMidDb;
    f.toneDb[2] = r.tonePresDb;
    f.toneDb[3] = r.toneAirDb;

    const auto& tone = readiness.getToneAnalysis();
    f.airMeasured = tone.isBandActive (25);

    // The meter leaves both figures alone until both channels carry low end.
    float correlation = std::numeric_limits<float>::quiet_NaN(), sideDb = correlation;
    lowEnd.updateFigures (correlation, sideDb);
    f.lowEndMeasured = ! std::isnan (correlation);
    if (f.lowEndMeasured)
    {
        f.lowCorrelation = correlation;
        f.lowSideDb = sideDb;
    }

    // The bank sums the energy of every sample of music since the start: divided
    // by their count it is each band's mean square.
    if (r.toneSeconds > 0.0)
    {
        const double samples = r.toneSeconds * rate;
        for (int band = 0; band < tone.getNumActiveBands(); ++band)
        {
            const double centre = tone.getCentreHz (band);
            const double tilt = 2.0 * std::log2 (centre / 1000.0);
            f.spectrum.push_back ({ centre, tone.getBandLevelDb (band) - tilt - 10.0 * std::log10 (samples) });
        }
    }
    return f;
}

FileProfile profileOfFile (const juce::File& file, const Options& o)
{
    FileProfile r;
    const auto failed = [&r] (std::string error)
    {
        r.error = std::move (error);
        return r;
    };

    AudioInput input;
    if (auto e = input.open (file); ! e.empty())
        return failed (e);

    SignalProfile profile;
    profile.prepare (input.getSampleRate(), input.getNumChannels());
    juce::AudioBuffer<float> block (input.getNumChannels(), 4096);
    Progress progress ("Reference", ! o.quiet, o.progressStays);
    for (;;)
    {
        if (interruptSignal() != 0)
        {
            r.interrupted = true;
            return r;
        }
        const int got = input.read (block, 0, block.getNumSamples());
        if (! input.getError().empty())
            return failed (input.getError()); // a damaged reference stops the run before the mix's work
        if (got == 0)
            break;
        profile.add (block.getArrayOfReadPointers(), got);
        if (input.getExpectedFrames() > 0)
            progress.update (static_cast<double> (input.getPosition()) / static_cast<double> (input.getExpectedFrames()));
    }
    r.note = input.getShortfallNote();
    r.figures = profile.figures();
    return r;
}

} // namespace kalvo::tool
