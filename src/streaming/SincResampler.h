#pragma once

#include <array>
#include <cstddef>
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

    Where the machine has AVX-512, a call goes in chunks of up to 1024 outputs:
    their positions first, then the input they span interleaved (left, right,
    left, …) so that one 16-lane load brings eight taps of both channels, and
    the outputs of one phase (numPhases apart) summed together, so that each
    load of the phase's weights serves up to six of them. Each lane still sums
    the same products in the same order, so the output is the same to the bit.
    Where it has AVX but not AVX-512, the chunks go the same way on eight
    lanes, each channel on its own: a phase's eight weights are loaded once
    for up to six outputs' sums of both channels.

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
    /** Outputs whose positions the sixteen-lane path works out before any of their sums. */
    static constexpr int chunk = 1024;
    /** The most input samples one such chunk may span beyond the kernel. */
    static constexpr int maxChunkSpan = 4096;

    /** One phase's weights, on a 32-byte boundary (eight lanes, never split between cache lines). */
    struct alignas (32) WeightRow
    {
        std::array<float, numTaps> w;
    };

    /** Makes the last numTaps of the `used` input samples consumed by a call the history. */
    void keepHistory (const float* inLeft, const float* inRight, int used) noexcept;
    int processGrouped (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept;
    int processInterleaved (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numOutputs) noexcept;
    /** The consumed counts, offsets and phases of a chunk's count outputs, from
        the position and the input consumed so far on (both moved on past
        them); returns how many need weights of their own. */
    int chunkPositions (int count, double& chainPosition, int& consumedSoFar) noexcept;
    template <bool withPhases>
    int chunkPositions (int count, double& chainPosition, int& consumedSoFar) noexcept;
    /** Gives the phases that a chunk's outputs met at a new offset its weights. */
    void takeNewWeights (int count) noexcept;
    const float* phaseRow (std::size_t k) const noexcept { return phaseWeights[k].w.data(); }

    double speed = 1.0;
    double position = 1.0; // the fractional read position; 1 = a sample is due before the next output
    int32_t numPhases = 0;
    // The chunked paths' position steps: whole samples w = ⌊speed⌋, and
    // speed − w and speed − (w + 1), when both are exact.
    bool exactSteps = false;
    int32_t wholeStep = 0;
    double stepAfterLow = 0.0;
    double stepAfterHigh = 0.0;
    std::vector<float> phaseKeys; // per phase k = 0 … numPhases: 1 − the offset its weights are for
    std::vector<WeightRow> phaseWeights; // numTaps weights per phase

    // The sixteen-lane path: a chunk's window of input, both channels interleaved
    // sample by sample; per output of the chunk, the input samples consumed
    // before it, its offset and its phase k (−1 − k when the phase's weights
    // are not for its offset, so that it takes weights of its own); the outputs
    // of the phase under way; the weights of up to four outputs of their own.
    int32_t chunkOutputs = 0; // 0 until prepared
    std::vector<float> window;
    std::array<int32_t, chunk> chunkConsumed {};
    std::array<int32_t, chunk> chunkPhases {};
    std::array<int32_t, chunk> chunkOrder {};
    std::array<float, chunk> chunkOffsets {};
    alignas (64) std::array<float, 4 * numTaps> ownWeights {};

    // The last numTaps input samples, oldest first, then room for the first
    // numTaps samples of a call while its outputs still reach into the history.
    alignas (16) std::array<float, 2 * numTaps> lineLeft {};
    alignas (16) std::array<float, 2 * numTaps> lineRight {};
    alignas (16) std::array<float, numTaps> scratchWeights {};
};

} // namespace kt07
