#pragma once

#include <array>

namespace kt07
{

/** Reconstructs one channel between its samples with the 48-coefficient
    interpolation filter that ITU-R BS.1770 (Annex 2) gives for true-peak
    meters, and reports the largest magnitude near each sample interval.

    The filter up-samples by 4 in four phases of 12 taps:

        y_q[n] = Σ_k h[4k + q] · x[n − k],   q = 0 … 3,  k = 0 … 11

    h is symmetric about 23.5, so y_q[n] is the value at n − 5.875 + q/4: the
    four values of phase q lie inside the interval [n − 6, n − 5).

    Its pass band reaches closer to the Nyquist frequency than a short windowed
    sinc does, so on clipped, bright material (much energy just under the
    Nyquist frequency) it reads the peaks between the samples up to half a dB
    higher. A limiter that has to hold a true-peak ceiling by any such meter
    looks at both.
*/
class ReferenceInterpolator
{
public:
    /** The largest number of samples handled in one inner pass. */
    static constexpr int chunk = 64;

    /** How many samples the reported intervals lag the input. */
    static constexpr int delay = 6;

    /** History at zero: the signal is taken to be silent before the first sample. */
    void reset() noexcept { buffer.fill (0.0f); }

    /** For each input sample x[n], peaks[n] = the largest of the four
        reconstructed magnitudes in [n − 6, n − 5). Any number of samples; no
        allocation. */
    void process (const float* input, float* peaks, int numSamples) noexcept;

    /** Taps per phase. */
    static constexpr int taps = 12;

private:
    void processChunk (const float* input, float* peaks, int numSamples) noexcept;

    // The last taps − 1 inputs, then the chunk being processed.
    std::array<float, taps - 1 + chunk> buffer {};
};

} // namespace kt07
