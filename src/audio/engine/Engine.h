#pragma once

#include "Ceiling.h"
#include "LevelLearning.h"
#include "LowEndStages.h"
#include "Macro.h"
#include "OutputStage.h"
#include "Readiness.h"
#include "UpperStages.h"

#include "../dsp/Biquad.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kt07
{

/** The finishing engine: every filter, envelope and measurement of the sound.
    The audio callback sets the inputs, then calls process() per sub-block. */
class Engine
{
public:
    // Inputs, written by the callback before each call.
    float finish = 5.0f;
    float balance = 0.0f;
    float inputGain = 1.0f; // the input trim as a linear gain
    bool saturateOn = false;
    bool mastering = false;
    int listenMode = 0; // 0 output, 1 what de-harsh takes out, 2 the low end alone
    bool realtime = true;

    /** Designs every filter for the rate and sizes every buffer for maxBlock
        samples per call. Keeps the learned level; restarts everything else. */
    void prepare (double sampleRate, int maxBlock);

    /** Runs the whole chain in place. Longer calls than maxBlock are split. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** The level learning alone, for a play-through that only learns the level:
        the learning pass and the input trim run as in process() (the samples come
        back trimmed), and the learned gain glides on as the chain would move it,
        so that the learning ends exactly where process() leaves it. Nothing else
        (the chain, the readiness measurements, the activity) moves. */
    void learnOnly (float* left, float* right, int numSamples) noexcept;

    /** The true peak of the final output (after the callback's clippers and true-peak limiter). */
    void measureTruePeak (const float* left, const float* right, int numSamples) noexcept;

    /** Restarts every readiness measurement. */
    void resetReady() noexcept;

    int getLatency() const noexcept { return output.getLatency(); }
    double getSampleRate() const noexcept { return sampleRate; }

    LevelLearning& getLearning() noexcept { return learning; }
    const LevelLearning& getLearning() const noexcept { return learning; }
    const ReadinessFigures& getFigures() const noexcept { return readiness.getFigures(); }
    float getGuardMaxDb() const noexcept { return output.getGuardMaxDb(); }

    /** How hard each stage works, 0 to 1: TIGHTEN, WEIGHT, GLUE, DE-HARSH, SHINE. */
    const std::array<float, 5>& getActivity() const noexcept { return activity; }

    const MacroValues& getSmoothedMacro() const noexcept { return smoothed; }

private:
    struct StageCuts
    {
        float tighten = 0.0f, glue = 0.0f, deharsh = 0.0f;
    };
    void processPiece (float* left, float* right, int numSamples, StageCuts& cuts) noexcept;
    void updateMacro (int chunkLength) noexcept;
    void redesign (bool force) noexcept;

    double sampleRate = 48000.0;
    int maxBlock = 32;

    LevelLearning learning;
    LowEndStages lowEnd;
    UpperStages upper;
    OutputStage output;
    Readiness readiness;

    // The low end alone, for listening mode 2: four 100 Hz low-pass sections per channel.
    dsp::BiquadCascade<float, 4> lowListenL, lowListenR;

    std::vector<float> gainBuffer;

    MacroValues smoothed;
    MacroValues target; // macroTargets() of the inputs below, while targetKnown
    float targetFinish = 0.0f, targetBalance = 0.0f;
    bool targetSaturate = false, targetKnown = false;
    float chunkGlide = 0.0f; // the macro glide over a whole chunk
    float designedWeightDb = 0.0f, designedMudDb = 0.0f, designedShineMidDb = 0.0f, designedShineSideDb = 0.0f;
    bool firstChunk = true;
    CeilingPair ceiling = ceilingFor (false);

    int64_t sampleCounter = 0;
    std::array<float, 5> activity {};
};

} // namespace kt07
