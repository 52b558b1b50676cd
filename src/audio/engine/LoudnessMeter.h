#pragma once

#include "KWeighting.h"

#include <cstdint>

namespace kt07
{

/** Measures the trimmed input: its sample peak, its integrated loudness with
    absolute and relative gating over non-overlapping 400 ms blocks, and the
    peak-to-loudness ratio. The gated blocks are kept in a histogram of 0.1 dB
    bins from −70 upwards, so each block costs a bounded amount of work however
    long the song. */
class LoudnessMeter
{
public:
    static constexpr int numBins = 800;

    /** Designs the weighting and the block length, then resets. */
    void prepare (double sampleRate);

    void reset() noexcept;

    void process (const float* left, const float* right, int numSamples) noexcept;

    float getInputPeakDb() const noexcept { return inputPeakDb; }
    float getIntegratedLoudness() const noexcept { return static_cast<float> (integrated); }
    float getPlrDb() const noexcept { return plrDb; }
    int getBlockLength() const noexcept { return blockLength; }

private:
    void addBlock (double meanSquare) noexcept;

    // The loudness weighting, in the cookbook design (KWeighting::cookbook())
    // that this meter's figures have always been read with.
    KWeighting weightL, weightR;

    int blockLength = 1;
    double blockSum = 0.0;
    int blockCount = 0;

    double binSum[numBins] {};
    std::int32_t binCount[numBins] {};
    double totalSum = 0.0;
    std::int64_t totalCount = 0;

    double integrated = -120.0;
    float inputPeakDb = -120.0f;
    float plrDb = 0.0f;
};

} // namespace kt07
