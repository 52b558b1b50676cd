#pragma once

#include "LoudnessMeter.h"
#include "LowEndMeter.h"
#include "ToneAnalysis.h"
#include "TruePeakMeter.h"

namespace kt07
{

/** The figures the ready panel judges, as the engine keeps them. The values in
    brackets are those after a reset. */
struct ReadinessFigures
{
    double seconds = 0; // [0] audio processed since the reset, s
    float truePeakDb = -120; // [−120] highest true peak of the output (4× interpolated, 2× from 96 kHz), dBTP
    float lowCorrelation = 1; // [1] left/right correlation below about 90 Hz
    float lowSideDb = -120; // [−120] side-to-mid energy below about 90 Hz, dB
    float harshPerMinute = 0; // [0] harsh spikes per minute of music
    float harshHz = 0; // [0] band with the most spikes (2500, 3400 or 4600 Hz), 0 for none
    float plrDb = 0; // [0] input peak minus integrated loudness, dB
    float inputPeakDb = -120; // [−120] highest sample peak of the trimmed input, dBFS
    double toneSeconds = 0; // [0] input that entered the tone average, s
    float toneLowDb = 0; // [0] 40–160 Hz against 500 Hz–2 kHz, dB
    float toneLowMidDb = 0; // [0] 200–400 Hz against the same
    float tonePresDb = 0; // [0] 2.5–5 kHz against the same
    float toneAirDb = 0; // [0] 6.3–12.7 kHz against the same, 0 when 10 kHz is beyond the bank
    float tonePeakDb = 0; // [0] largest narrow peak from 1.5 to 6.5 kHz, −100 when none
    float tonePeakHz = 0; // [0] that peak's centre frequency
};

/** The readiness measurements: true peak, input peak and loudness, the output's
    low end, harsh spikes and the tone of the input. All restart together at
    reset(); the engine calls the pieces at their places in the chain. */
class Readiness
{
public:
    /** Designs the filters, block lengths and tone bank for the rate, then resets. */
    void prepare (double sampleRate);

    /** Restarts every measurement. The guard's deepest reduction and the harsh
        spike counts belong to the chain, which clears them itself. */
    void reset() noexcept;

    /** The input pass over the trimmed input: sample peak, 400 ms loudness blocks,
        gating, integrated loudness and the peak-to-loudness ratio. */
    void measureInput (const float* left, const float* right, int numSamples) noexcept;

    /** Per sample of the trimmed input: the tone bank on the mid signal. */
    void toneSample (float xL, float xR) noexcept { measureTone (&xL, &xR, 1); }

    /** The tone bank over a run of the trimmed input. */
    void measureTone (const float* left, const float* right, int numSamples) noexcept
    {
        if (tone.process (left, right, numSamples))
            copyToneFigures();
    }

    /** The tone average decays only in realtime; during an offline render it does not. */
    void setRealtime (bool realtime) noexcept { tone.setRealtime (realtime); }

    /** Per sample of the engine's final pair (after the guard, in every listening mode). */
    void lowMeterSample (float l, float r) noexcept { lowEnd.processSample (l, r); }
    void measureLowEnd (const float* left, const float* right, int numSamples) noexcept { lowEnd.process (left, right, numSamples); }

    /** At the end of each engine call of numSamples: the seconds counters, the
        low-end figures and the harsh figures from the counts at 2500, 3400 and 4600 Hz. */
    void endOfCall (int numSamples, float shortTermLufs, const double* harshCounts) noexcept;

    /** On the final output of each block, after the clippers and the true-peak limiter. */
    void measureTruePeak (const float* left, const float* right, int numSamples) noexcept;

    const ReadinessFigures& getFigures() const noexcept { return figures; }
    float getIntegratedLoudness() const noexcept { return loudness.getIntegratedLoudness(); }

    /** Seconds during which the short-term loudness was above −60. */
    double getActiveSeconds() const noexcept { return activeSeconds; }
    const ToneAnalysis& getToneAnalysis() const noexcept { return tone; }
    const LoudnessMeter& getLoudnessMeter() const noexcept { return loudness; }

private:
    void copyToneFigures() noexcept;

    double sampleRate = 44100.0;
    TruePeakMeter truePeak;
    LoudnessMeter loudness;
    LowEndMeter lowEnd;
    ToneAnalysis tone;
    double activeSeconds = 0.0;
    ReadinessFigures figures;
};

} // namespace kt07
