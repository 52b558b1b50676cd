#pragma once

#include "TruePeakInterpolator.h"

namespace kt07
{

/** The true peak of a stereo signal, measured as an ITU-R BS.1770 meter does:
    the largest magnitude of the signal up-sampled 4× (2× from 96 kHz up) by
    a polyphase FIR interpolator, and of its samples. */
class TruePeakMeter
{
public:
    /** Designs the interpolators for the rate, then reset(). */
    void prepare (double sampleRate) noexcept;

    /** Forgets the peak and the history. The first unmeasuredSamples samples
        that follow still shape the reconstruction of the signal after them,
        but are not measured themselves. */
    void reset (int unmeasuredSamples = 0) noexcept;

    /** Starts a new window of the peak: forgets the highest level but keeps
        the history, so the reconstruction runs on across the boundary as if
        nothing had happened (a curve of window peaks). */
    void restartPeak() noexcept
    {
        peak = 0.0f;
        peakDb = -120.0f;
    }

    /** Updates the highest level seen since the last reset. Any number of
        samples; no allocation. The reconstruction between samples lags the
        input by getDelay() samples; the samples themselves count at once. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Highest level in dBTP, −120 when nothing above 1e−6 was seen. */
    float getPeakDb() const noexcept { return peakDb; }

    /** Highest magnitude, linear. */
    float getPeak() const noexcept { return peak; }

    int getDelay() const noexcept { return left.getDelay(); }

private:
    TruePeakInterpolator left, right;
    float peak = 0.0f;
    float peakDb = -120.0f;
    int unmeasuredSamples = 0; // samples still to pass unmeasured
    int unmeasuredIntervals = 0; // the same for the intervals, which arrive D late
};

} // namespace kt07
