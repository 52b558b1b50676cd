#include "LevelLearning.h"

#include "KWeighting.h"
#include "audio/dsp/Cookbook.h"
#include "audio/dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kt07
{
namespace
{
    constexpr float loudThreshold = -40.0f; // short-term loudness a block must exceed to count
    constexpr float targetLevel = -18.0f; // where the learned trim puts the song
    constexpr float riseMargin = 1.5f; // a louder run must exceed the song level by this
    constexpr float louderMargin = 4.0f; // "louder than learned" margin
    constexpr int fixBlocks = 100; // loud blocks after which the song level is fixed
    constexpr int lockBlocks = 600; // loud blocks after which the learning locks
    constexpr int riseRunBlocks = 30; // 3 s of consecutively louder blocks
    constexpr int minFillForLoud = 9; // the window must already cover 1 s

    float clampTrim (float t) noexcept { return std::clamp (t, -24.0f, 12.0f); }
    float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
} // namespace

LevelLearning::LevelLearning()
{
    prepare (sampleRate);
}

void LevelLearning::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    shelfL.c = shelfR.c = dsp::CookbookF::highShelf (sampleRate, 1681.0, 1.0, 4.0);
    hpL.c = hpR.c = dsp::CookbookF::highPass (sampleRate, 38.0, 0.5);
    shelfL.reset();
    shelfR.reset();
    hpL.reset();
    hpR.reset();

    blockLength = std::max (1, static_cast<int32_t> (std::lround (0.1 * sampleRate)));
    inputGainCoeff = dsp::onePoleCoeff (0.02, sampleRate);

    if (learnHistory.capacity() < static_cast<size_t> (historyCapacity))
        learnHistory.reserve (historyCapacity);
    if (scratch.capacity() < static_cast<size_t> (historyCapacity))
        scratch.reserve (historyCapacity);

    blockSum = 0.0;
    blockCount = 0;

    if (gainStepsLeft > 0)
    {
        learnedGain = gainTarget;
        gainStepsLeft = 0;
    }
}

void LevelLearning::processLearning (const float* left, const float* right, int numSamples) noexcept
{
    // Each section: y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y,
    // and per sample blockSum += yL² + yR² in double, both channels side by side.
    for (int done = 0; done < numSamples;)
    {
        // Up to the end of the block under way.
        const int n = std::min (numSamples - done, blockLength - blockCount);
        blockSum = KWeighting::addStereoEnergy (shelfL, hpL, shelfR, hpR, left + done, right + done, n, blockSum);
        blockCount += n;
        done += n;

        if (blockCount >= blockLength)
            closeBlock();
    }
}

void LevelLearning::closeBlock() noexcept
{
    stRing[stIndex] = static_cast<float> (blockSum / blockCount);
    stIndex = (stIndex + 1) % ringSize;
    const int32_t oldFill = stFill;
    stFill = std::min (stFill, ringSize - 1) + 1;

    double ringSum = 0.0;
    for (int k = 0; k < stFill; ++k)
        ringSum += stRing[k];
    shortTermLufs = static_cast<float> (10.0 * std::log10 (ringSum / stFill + 1e-12) - 0.691);

    if (oldFill >= minFillForLoud && shortTermLufs > loudThreshold)
    {
        if (learnState == 0)
            learnState = 1;

        if (learnState == 1)
        {
            ++learnBlocks;
            learnHistory.push_back (shortTermLufs);

            if (learnBlocks < fixBlocks)
            {
                setTrimFromLevel (historyPercentile90());
            }
            else if (learnBlocks == fixBlocks)
            {
                songLufs = historyPercentile90();
                setTrimFromLevel (songLufs);
            }
            else if (shortTermLufs > songLufs + riseMargin)
            {
                ++riseBlocks;
                riseSum += shortTermLufs;

                if (riseBlocks >= riseRunBlocks)
                {
                    songLufs = riseSum / static_cast<float> (riseBlocks);
                    setTrimFromLevel (songLufs);
                    riseBlocks = 0;
                    riseSum = 0.0f;
                }
            }
            else
            {
                riseBlocks = 0;
                riseSum = 0.0f;
            }

            if (learnBlocks >= lockBlocks)
                learnState = 2;
        }
        else if (learnState == 2)
        {
            louderBlocks = shortTermLufs > songLufs + louderMargin ? std::min (louderBlocks, 99999) + 1 : 0;
        }
    }

    blockSum = 0.0;
    blockCount = 0;
}

float LevelLearning::historyPercentile90() noexcept
{
    if (learnHistory.empty())
        return -120.0f;

    scratch.assign (learnHistory.begin(), learnHistory.end());
    const auto m = scratch.size();
    const auto idx = static_cast<size_t> (0.9f * static_cast<float> (m - 1));
    std::nth_element (scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t> (idx), scratch.end());
    return scratch[idx];
}

void LevelLearning::setTrimFromLevel (float level) noexcept
{
    trimDb = clampTrim (targetLevel - level);
    gainTarget = dbToGain (trimDb);
    gainStepsLeft = std::max (1, static_cast<int32_t> (2.0 * sampleRate));
    gainStep = (gainTarget - learnedGain) / static_cast<float> (gainStepsLeft);
}

void LevelLearning::applyInputGain (float* left, float* right, float* gainBuffer, int numSamples, float inputGain) noexcept
{
    const float c = inputGainCoeff;
    float g = smoothedGain;

    // The smoother stands still short of the target once target + (g − target)·c
    // rounds back to g, up to about 1 / (2·(1 − c)) ulps away (some 900 at
    // 96 kHz): then the step gives g back to the bit, and so does every step
    // of the call.
    const float next = (g - inputGain) * c + inputGain;
    std::uint32_t gBits = 0, nextBits = 0;
    std::memcpy (&gBits, &g, sizeof g);
    std::memcpy (&nextBits, &next, sizeof next);
    if (gBits == nextBits)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            gainBuffer[i] = g;
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        g = (g - inputGain) * c + inputGain; // g = (g − target)·c + target
        gainBuffer[i] = g;
        left[i] *= g;
        right[i] *= g;
    }

    smoothedGain = g;
}

void LevelLearning::restore (float restoredTrimDb, float restoredSongLufs) noexcept
{
    learnState = 2;
    learnBlocks = lockBlocks;
    songLufs = restoredSongLufs;
    trimDb = clampTrim (restoredTrimDb);
    learnedGain = gainTarget = dbToGain (trimDb);
    gainStep = 0.0f;
    gainStepsLeft = 0;
    learnHistory.clear();
    louderBlocks = 0;
}

void LevelLearning::resetLearning() noexcept
{
    learnState = 0;
    learnHistory.clear();
    learnBlocks = 0;
    riseBlocks = 0;
    riseSum = 0.0f;
    louderBlocks = 0;
}

bool LevelLearning::finishLearning() noexcept
{
    if (learnState != 1 || learnHistory.empty())
        return false;

    songLufs = historyPercentile90();
    setTrimFromLevel (songLufs);
    learnState = 2;
    return true;
}

float suggestedTrimForPeak (float peak) noexcept
{
    const float d = std::max (20.0f * std::log10 (peak), -100.0f);
    const float s = std::round ((-2.0f - d) * 10.0f) / 10.0f;
    return std::clamp (s, -12.0f, 0.0f);
}

} // namespace kt07
