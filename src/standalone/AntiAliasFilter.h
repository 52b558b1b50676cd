#pragma once

#include <vector>

namespace kalvo::standalone
{

/** The low-pass ahead of the player's rate conversion when the file's rate is
    above the device's. The windowed-sinc resampler keeps its cutoff at the
    file's own Nyquist frequency, so without it whatever a file holds between
    the device's Nyquist frequency and its own (a 30 kHz tone in a 96 kHz
    file) would fold back into the audible band (to 18 kHz on a 48 kHz device).

    A linear-phase FIR, a Kaiser-windowed sinc: flat to 0.45 of the device's
    rate, at least 90 dB down from half of it, its delay a whole number of
    file frames (getDelay) for the player to take out with the conversion's.

        h[k] = w[k] · 2·fc · sinc (2·fc · (k − D)),  k = 0 … N − 1,  D = (N − 1) / 2
        w[k] = I0 (β · √(1 − ((k − D) / D)²)) / I0 (β)

    with fc the cutoff as a fraction of the file's rate, halfway across the
    transition band, and the taps scaled so that they add up to 1 (no gain at
    DC). Being symmetric, the filter is a correlation with the taps:

        y[n] = Σ_k h[k] · x[n − N + 1 + k]

    prepare allocates; reset and process do not. */
class AntiAliasFilter
{
public:
    /** Designs the filter for a file at inputRate played at outputRate (below
        it) and clears the history. */
    void prepare (double inputRate, double outputRate);

    /** Clears the history: the input before the next frame is silence. */
    void reset() noexcept;

    /** Filters numFrames of each channel in place. */
    void process (float* left, float* right, int numFrames) noexcept;

    /** The filter's delay in file frames. */
    int getDelay() const noexcept { return (numTaps() - 1) / 2; }

    int numTaps() const noexcept { return static_cast<int> (taps.size()); }

    /** The filter's gain in dB at this frequency (Hz), from its taps. */
    double gainDb (double frequency) const;

private:
    /** Frames filtered per pass of the taps (the history is moved once per chunk). */
    static constexpr int chunk = 256;

    double rate = 0.0;
    std::vector<float> taps;
    // The last N − 1 input frames, oldest first, then room for a chunk.
    std::vector<float> lineLeft, lineRight;
    std::vector<float> outLeft, outRight;
};

} // namespace kalvo::standalone
