#pragma once

#include "audio/dsp/Biquad.h"

#include <cstdint>
#include <vector>

namespace kt07
{

/** Learns the level of the incoming mix from its loud passages and turns it
    into a learned trim that the chain applies as a gliding gain; also smooths
    the input trim into the per-sample gain the chain reads back.

    The raw input is K-weighted (a +4 dB high shelf and a 38 Hz high-pass per
    channel) and measured in 100 ms blocks; the short-term loudness is the mean
    of the last 30 blocks (3 s). Blocks louder than −40 taken while learning
    build a history whose 90th percentile sets the trim that brings the mix to
    −18 on that scale. The level is fixed after 100 such blocks, may only rise
    afterwards, and locks after 600.
*/
class LevelLearning
{
public:
    LevelLearning();

    /** Designs the weighting, block length and smoothing coefficient for the rate,
        reserves the history, clears the weighting and the running block and
        completes a running glide at once. The learned state is kept. */
    void prepare (double sampleRate);

    /** First pass of every engine call, on the raw input before any trim. */
    void processLearning (const float* left, const float* right, int numSamples) noexcept;

    /** Second pass: smooths inputGain per sample (20 ms), writes each sample's gain
        to gainBuffer and multiplies both channels by it. */
    void applyInputGain (float* left, float* right, float* gainBuffer, int numSamples, float inputGain) noexcept;

    /** Advances the learned-gain glide by one sample and returns the gain. */
    float nextLearnedGain() noexcept
    {
        if (gainStepsLeft > 0)
        {
            learnedGain += gainStep;
            if (--gainStepsLeft == 0)
                learnedGain = gainTarget;
        }
        return learnedGain;
    }

    /** Advances the glide by `numSamples` samples, exactly as that many calls of
        nextLearnedGain() would. */
    void advanceGlide (int numSamples) noexcept
    {
        for (int i = 0; i < numSamples && gainStepsLeft > 0; ++i)
            nextLearnedGain();
    }

    /** A learned level restored from a session: locked, no glide. */
    void restore (float restoredTrimDb, float restoredSongLufs) noexcept;

    /** Back to idle; the trim and the learned gain stay until learning moves them. */
    void resetLearning() noexcept;

    /** Locks the level from what has been collected so far. Only acts while
        learning with a non-empty history; returns whether it acted. */
    bool finishLearning() noexcept;

    int getLearnState() const noexcept { return learnState; }
    float getSongLufs() const noexcept { return songLufs; }
    float getTrimDb() const noexcept { return trimDb; }
    float getLearnedGain() const noexcept { return learnedGain; }
    float getGainTarget() const noexcept { return gainTarget; }
    bool isGliding() const noexcept { return gainStepsLeft > 0; }
    int getLouderBlocks() const noexcept { return louderBlocks; }
    float getShortTermLufs() const noexcept { return shortTermLufs; }
    int getLearnBlocks() const noexcept { return learnBlocks; }
    int getBlockLength() const noexcept { return blockLength; }
    int getHistorySize() const noexcept { return static_cast<int> (learnHistory.size()); }
    float getSmoothedGain() const noexcept { return smoothedGain; }

    static constexpr int ringSize = 30;
    static constexpr int historyCapacity = 664;

private:
    void closeBlock() noexcept;
    void setTrimFromLevel (float level) noexcept;
    float historyPercentile90() noexcept;

    double sampleRate = 48000.0;

    // K-weighting, per channel: high shelf then high-pass.
    dsp::BiquadF shelfL, shelfR, hpL, hpR;

    double blockSum = 0.0;
    int32_t blockCount = 0;
    int32_t blockLength = 4800;

    float stRing[ringSize] = {};
    int32_t stIndex = 0, stFill = 0;
    float shortTermLufs = -120.0f;

    int32_t learnState = 0;
    int32_t learnBlocks = 0;
    std::vector<float> learnHistory, scratch;
    float songLufs = -18.0f;
    float trimDb = 0.0f;

    float learnedGain = 1.0f;
    float gainTarget = 1.0f, gainStep = 0.0f;
    int32_t gainStepsLeft = 0;

    int32_t riseBlocks = 0;
    float riseSum = 0.0f;
    int32_t louderBlocks = 0;

    float smoothedGain = 1.0f;
    float inputGainCoeff = 0.0f;
};

/** The input trim suggested for a raw input peak (linear) once the level locks:
    brings the peak to −2 dBFS, rounded to 0.1 dB (half away from zero), and
    limited to −12..0 dB. Only meaningful for peaks above 0.0001. */
float suggestedTrimForPeak (float peak) noexcept;

} // namespace kt07
