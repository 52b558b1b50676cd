#pragma once

#include "Profile.h"

#include "audio/engine/ProgrammeLoudness.h"
#include "audio/engine/TruePeakMeter.h"

#include <optional>
#include <vector>

namespace kalvo::tool
{

/** What the tool measures of a bounce beside the processor's own report: the
    loudness of the file as it came in and of the finished output, and curves
    over time at 10 points a second (a 2-hour file keeps about 0.9 MB). */
struct Measurements
{
    static constexpr double pointsPerSecond = 10.0;

    LoudnessFigures input, output;
    std::vector<float> inputShortTerm; // LUFS every 100 ms, from the first full 3 s
    std::vector<float> outputShortTerm;
    std::vector<float> outputTruePeak; // dBTP of each 100 ms of the output, from its start

    /** The mix's profile, when it is compared with a reference: the input's on
        a check, the finished output's on a render. */
    std::optional<ProfileFigures> mixProfile;
};

/** Which signal of the bounce is profiled beside the loudness. */
enum class MixProfile
{
    none,
    input,
    output
};

/** The meters behind Measurements, fed block by block during the bounce: the
    input before the processor, the output as it is written. */
class BounceMeters
{
public:
    /** `expectedSeconds`: how long the bounce will be, when known (0 when not),
        so that the curves are kept in one piece of memory from the start.
        `profiled`: the signal measured for a comparison, if any (none costs
        nothing). */
    void prepare (double sampleRate, int numChannels, double expectedSeconds, MixProfile profiled = MixProfile::none);
    void addInput (const float* const* channels, int numSamples);
    void addOutput (const float* const* channels, int numSamples);

    /** The figures and curves of everything added. */
    Measurements finish();

private:
    kt07::ProgrammeLoudness inputLoudness, outputLoudness;
    kt07::TruePeakMeter peakMeter;
    int channels = 2;
    int windowLength = 4800;
    int windowFilled = 0;
    std::vector<float> peaks;
    std::optional<SignalProfile> profile;
    MixProfile profiled = MixProfile::none;
};

} // namespace kalvo::tool
