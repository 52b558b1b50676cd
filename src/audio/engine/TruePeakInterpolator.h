#pragma once

#include <array>

namespace kt07
{

/** Reconstructs one channel between its samples the way an ITU-R BS.1770
    true-peak meter does, and reports the largest magnitude on each sample
    interval.

    The signal is up-sampled by F = 4 below 96 kHz and by F = 2 from 96 kHz
    up, through a 49-point Hann-windowed sinc cut at the original Nyquist
    frequency, run as a polyphase FIR:

        h[j] = sinc((j − 24)/F) · ½(1 − cos(2πj/48)),   j = 0 … 48
        y_q[n] = Σ_i h[q + F·i] · x[n − i],              q = 0 … F − 1

    y_q[n] is the reconstructed value at n − D + q/F, with D = 24/F samples (6
    at 4×, 12 at 2×). Phase 0 is the sample x[n − D] itself, because the sinc
    is 0 at every other multiple of F; each other phase has 48/F taps.

    The filter is as long as the one such meters are specified with: a sharper
    one reads white noise and clipped content up to 1–2 dB higher than they do,
    and the readings should agree with the meters a mix is checked with.
*/
class TruePeakInterpolator
{
public:
    /** The largest number of samples handled in one inner pass. */
    static constexpr int chunk = 64;

    /** Designed for 48 kHz until prepared. */
    TruePeakInterpolator() noexcept { prepare (48000.0); }

    /** Chooses the factor for the rate and designs the phases; then reset(). */
    void prepare (double sampleRate) noexcept;

    /** History at zero: the signal is taken to be silent before the first sample. */
    void reset() noexcept;

    /** D: how many samples the reported intervals lag the input. */
    int getDelay() const noexcept { return taps / 2; }

    /** For each input sample x[n], peaks[n] = the largest of |x[n − D]| and the
        F − 1 reconstructed magnitudes after it, at n − D + q/F: the peak of the
        interval [n − D, n − D + 1). Any number of samples; no allocation. */
    void process (const float* input, float* peaks, int numSamples) noexcept;

private:
    static constexpr int maxTaps = 24; // per phase, at 2×
    static constexpr int maxPhases = 3; // phases besides phase 0, at 4×

    void processChunk (const float* input, float* peaks, int numSamples) noexcept;

    int factor = 4;
    int taps = 12; // per phase: 48 / factor

    // Phase q (1 … F − 1) in coeffs[q − 1], reversed: coeffs[q − 1][k] = h[q + F·(taps − 1 − k)],
    // so that y_q[n] = Σ_k coeffs[q − 1][k] · buffer[n + k].
    std::array<std::array<float, maxTaps>, maxPhases> coeffs {};

    // The last taps − 1 inputs, then the chunk being processed.
    std::array<float, maxTaps - 1 + chunk> buffer {};
};

} // namespace kt07
