#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kt07
{

/** Stereo windowed-sinc rate conversion at a fixed speed ratio: the framework's
    WindowedSincInterpolator (200 points, 100 zero crossings each side, the kernel
    read from a 10001-entry table with linear interpolation between entries, 100
    input samples of delay), computed for both channels in one pass.

    It produces a requested number of output samples from its history plus the
    given input and reports how many input samples it consumed, with the same
    position arithmetic as the framework's, so that the consumed counts match it
    exactly. The kernel weights come from the same float arithmetic over the same
    table (rebuilt from its formula: equal entry for entry, apart from rounding
    residue below 1e-16 at the sinc's zeros); what differs is the order in which
    the 200 products are summed, which moves the output by about 1e-6 at most.

    For a ratio that is a fraction p/q with a small q, the weights of the q + 1
    kernel phases are worked out in prepare (and again for a phase whose offset
    the position's rounding has moved to another float, which is rare); otherwise
    they are worked out once per output sample. The history is kept as a linear
    buffer, so the inner loop runs over 200 contiguous samples without any wrap
    test.

    process allocates nothing; prepare sizes the phase table. */
class SincResampler
{
public:
    /** Input samples the kernel spans; the output lags the input by half of it. */
    static constexpr int numTaps = 200;
    /** The most kernel phases kept in a table; beyond that, weights are worked out per sample. */
    static constexpr int maxPhases = 1024;

    SincResampler() noexcept;

    /** Sets the speed ratio (input samples per output sample) and works out the
        weights of every phase it can reach when it is a fraction with a small
        denominator. Resets the history. */
    void prepare (double speedRatio);

    /** Clears the history: the next call starts as after construction. */
    void reset() noexcept;

    /** Writes numOutputs samples of each channel and returns the number of input
        samples consumed; the input must hold at least that many (speed ratio ×
        numOutputs, plus one). The outputs must not overlap the inputs. */
    int process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept;

    double getSpeedRatio() const noexcept { return speed; }

    /** Kernel phases held in the table, 0 when the weights are worked out per sample. */
    int getNumPhases() const noexcept { return numPhases; }

    /** The weights of the 200 history samples, oldest first, for an output at this
        fractional offset (0 to 1) past the centre of the history: the framework's
        arithmetic, weight by weight. */
    static void kernelWeights (float offset, float* weights) noexcept;

private:
    double speed = 1.0;
    double position = 1.0; // the fractional read position; 1 = a sample is due before the next output
    int32_t numPhases = 0;
    std::vector<float> phaseKeys; // per phase k = 0 … numPhases: 1 − the offset its weights are for
    std::vector<float> phaseWeights; // numTaps weights per phase

    // The last numTaps input samples, oldest first, then room for the first
    // numTaps samples of a call while its outputs still reach into the history.
    alignas (16) std::array<float, 2 * numTaps> lineLeft {};
    alignas (16) std::array<float, 2 * numTaps> lineRight {};
    alignas (16) std::array<float, numTaps> scratchWeights {};
};

} // namespace kt07
