#pragma once

#include "Options.h"

#include "audio/engine/ProgrammeLoudness.h"
#include "audio/engine/Readiness.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kalvo::tool
{

/** The loudness figures of one signal (ITU-R BS.1770-4, EBU Tech 3342). */
struct LoudnessFigures
{
    double integratedLufs = -120.0; // -120 when nothing passed the gates
    double rangeLu = 0.0;
    double maxShortTermLufs = -120.0;
    double maxMomentaryLufs = -120.0;
};

/** The figures a programme loudness meter has measured so far. */
LoudnessFigures loudnessFiguresOf (const kt07::ProgrammeLoudness& meter);

/** What one signal sounds like, in the figures a mix is compared by: its
    loudness, peaks, tone and low end, each measured by the meter the panel or
    the loudness text reads. */
struct ProfileFigures
{
    double sampleRate = 0.0;
    int channels = 0;
    double seconds = 0.0;
    LoudnessFigures loudness;
    double truePeakDb = -120.0; // -120 when nothing above 1e-6 was seen
    double samplePeakDb = -120.0;
    double plrDb = 0.0; // sample peak minus the panel's integrated loudness
    bool plrMeasured = false; // that loudness passed the gates

    /** The tone bands against 500 Hz to 2 kHz, as the Tone row reads them:
        low, low-mid, presence and air. */
    static constexpr int numToneBands = 4;
    double toneSeconds = 0.0; // music (above about -50 dBFS) that entered the average
    double toneDb[numToneBands] {};
    bool airMeasured = false; // the rate reaches the air band's 10 kHz

    /** Below about 90 Hz, as the Low end row reads it; measured only when
        both channels carry low end. */
    bool lowEndMeasured = false;
    double lowCorrelation = 1.0;
    double lowSideDb = -120.0;

    /** The long-term third-octave spectrum of the mid signal: for each band
        under the rate's reach, its centre and its mean square in dB, without
        the tone analysis's +2 dB/octave tilt (pink noise reads flat). */
    struct Band
    {
        double centreHz;
        double levelDb;
    };
    std::vector<Band> spectrum;
};

/** Measures a signal for ProfileFigures, fed block by block: the programme
    loudness, a readiness meter run offline (the input's loudness and PLR, the
    tone and the true peak) and the low-end meter, all on the same samples. A
    mono signal is measured as the same signal on both sides. */
class SignalProfile
{
public:
    void prepare (double sampleRate, int numChannels);
    void add (const float* const* channels, int numSamples);
    ProfileFigures figures() const;

private:
    kt07::ProgrammeLoudness loudness;
    kt07::Readiness readiness;
    kt07::LowEndMeter lowEnd;
    double rate = 44100.0;
    int channels = 2;
    double seconds = 0.0;
};

/** A file measured whole for its profile (the reference), or why it could not be. */
struct FileProfile
{
    ProfileFigures figures;
    std::string error; // one line naming the file
    std::string note; // the file held less than its header claims
    bool interrupted = false;
};

/** Reads `file` from start to end, as it is, and measures it. */
FileProfile profileOfFile (const juce::File& file, const Options& o);

} // namespace kalvo::tool
