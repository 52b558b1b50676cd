#include "Engine.h"

#include "../dsp/Cookbook.h"
#include "../dsp/StereoBiquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kt07
{
namespace
{
    constexpr int chunkLength = 32;
    constexpr float redesignStep = 0.005f;
    constexpr float modeOneGain = 3.981f; // +12 dB for what de-harsh takes out

    /** The macro glide over n samples: 1 − exp(−n/(20 ms·fs)). */
    float glideCoeff (int n, double sampleRate) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-static_cast<double> (n) / (0.02 * sampleRate)));
    }
} // namespace

void Engine::prepare (double newSampleRate, int newMaxBlock)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, newMaxBlock);
    gainBuffer.assign (static_cast<size_t> (maxBlock), 1.0f);

    learning.prepare (sampleRate);

    lowEnd.prepare (sampleRate);
    upper.prepare (sampleRate);
    const auto listen = dsp::CookbookF::lowPass (sampleRate, 100.0, 0.70710678);
    lowListenL.setCoeffs (listen);
    lowListenR.setCoeffs (listen);
    lowListenL.reset();
    lowListenR.reset();
    readiness.prepare (sampleRate);
    output.prepare (sampleRate);

    chunkGlide = glideCoeff (chunkLength, sampleRate);
    targetKnown = false;
    smoothed = MacroValues {};
    designedWeightDb = designedMudDb = designedShineMidDb = designedShineSideDb = 0.0f;
    firstChunk = true;
    sampleCounter = 0;
    activity.fill (0.0f);

    resetReady();

    // The ceiling clip and the true-peak measurement are the audio callback's:
    // the engine's output stage ends with the guard.
}

void Engine::resetReady() noexcept
{
    readiness.reset();
    output.resetGuardMax();
    upper.resetHarshCounts();
    lowListenL.reset();
    lowListenR.reset();
}

void Engine::measureTruePeak (const float* left, const float* right, int numSamples) noexcept
{
    readiness.measureTruePeak (left, right, numSamples);
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // The largest cuts seen at chunk ends during this call.
    StageCuts cuts;
    for (int offset = 0; offset < numSamples; offset += maxBlock)
        processPiece (left + offset, right + offset, std::min (maxBlock, numSamples - offset), cuts);

    const bool audible = learning.getShortTermLufs() > -60.0f;
    activity[0] = std::clamp (cuts.tighten / 4.0f, 0.0f, 1.0f);
    activity[1] = audible ? std::clamp (smoothed.harmonicAmount / 0.1778f, 0.0f, 1.0f) : 0.0f;
    activity[2] = std::clamp (cuts.glue / 2.5f, 0.0f, 1.0f);
    activity[3] = std::clamp (cuts.deharsh / 4.0f, 0.0f, 1.0f);
    activity[4] = audible ? std::clamp (smoothed.shineSideDb / 6.0f, 0.0f, 1.0f) : 0.0f;
}

void Engine::learnOnly (float* left, float* right, int numSamples) noexcept
{
    // Piece by piece as process() goes: a trim set while a piece is learned glides
    // from the gain the chain had reached at the piece's start.
    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - offset);
        learning.processLearning (left + offset, right + offset, n);
        learning.applyInputGain (left + offset, right + offset, gainBuffer.data(), n, inputGain);
        learning.advanceGlide (n);
    }
}

void Engine::updateMacro (int n) noexcept
{
    // The targets are a function of the three inputs alone: they are only worked out
    // again when one of them changes (bit for bit, so that -0 and NaN are handled as
    // any other value).
    const auto bits = [] (float v)
    {
        uint32_t b;
        std::memcpy (&b, &v, sizeof b);
        return b;
    };
    if (! targetKnown || bits (finish) != bits (targetFinish) || bits (balance) != bits (targetBalance) || saturateOn != targetSaturate)
    {
        target = macroTargets (finish, balance, saturateOn);
        targetFinish = finish;
        targetBalance = balance;
        targetSaturate = saturateOn;
        targetKnown = true;
    }

    if (firstChunk)
    {
        smoothed = target;
        redesign (true);
        firstChunk = false;
    }
    else
    {
        const float k = n == chunkLength ? chunkGlide : glideCoeff (n, sampleRate);
        glideMacro (smoothed, target, k);
        redesign (false);
    }

    ceiling = ceilingFor (mastering);
}

void Engine::redesign (bool force) noexcept
{
    const auto bellGain = [] (float v)
    { return std::abs (v) < redesignStep ? 0.0f : v; };

    if (force || std::abs (smoothed.weightDb - designedWeightDb) > redesignStep)
    {
        designedWeightDb = bellGain (smoothed.weightDb);
        lowEnd.designWeightBell (designedWeightDb);
    }
    if (force || std::abs (smoothed.mudDb - designedMudDb) > redesignStep)
    {
        designedMudDb = bellGain (smoothed.mudDb);
        upper.designMudBell (designedMudDb);
    }
    if (force || std::abs (smoothed.shineMidDb - designedShineMidDb) > redesignStep)
    {
        designedShineMidDb = smoothed.shineMidDb;
        upper.designShineMid (designedShineMidDb);
    }
    if (force || std::abs (smoothed.shineSideDb - designedShineSideDb) > redesignStep)
    {
        designedShineSideDb = smoothed.shineSideDb;
        upper.designShineSide (designedShineSideDb);
    }
}

void Engine::processPiece (float* left, float* right, int numSamples, StageCuts& cuts) noexcept
{
    // Learning on the raw input, then the input trim, then the input measurements.
    learning.processLearning (left, right, numSamples);
    learning.applyInputGain (left, right, gainBuffer.data(), numSamples, inputGain);
    readiness.measureInput (left, right, numSamples);
    readiness.setRealtime (realtime);
    readiness.measureTone (left, right, numSamples);

    // Each chunk runs stage after stage over its samples: no stage feeds back into an
    // earlier one, and the macro values and designs only change between chunks.
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int n = std::min (chunkLength, numSamples - start);
        updateMacro (n);

        float* const outL = left + start;
        float* const outR = right + start;
        const float* const trim = gainBuffer.data() + start;

        // The chain works on the raw input times the learned gain; the output
        // gain puts the trim back and takes the learned gain out.
        // The learned gain steps first, so that the divisions run four samples at a time.
        float chainL[chunkLength], chainR[chunkLength], outputGain[chunkLength], learned[chunkLength];
        for (int i = 0; i < n; ++i)
            learned[i] = learning.nextLearnedGain();
        const float levelComp = smoothed.levelComp;
        for (int i = 0; i < n; ++i)
        {
            const float g = trim[i];
            const float G = learned[i];
            const float toChain = G / g;
            chainL[i] = outL[i] * toChain;
            chainR[i] = outR[i] * toChain;
            outputGain[i] = levelComp * g / G;
        }

        // The low end alone runs in every mode, so that it is ready when mode 2 is chosen.
        // It is independent of the chain, so it runs beside the harmonics' shaping filters.
        float lowL[chunkLength], lowR[chunkLength];
        const dsp::StereoChainRun<4> lowListen { lowListenL.stage, lowListenR.stage, outL, outR, lowL, lowR };

        // What de-harsh takes out is only kept for listening mode 1.
        const int mode = listenMode;
        float harshL[chunkLength], harshR[chunkLength];
        const bool keepHarsh = mode == 1;

        lowEnd.process (chainL, chainR, n, smoothed, sampleCounter, &lowListen);
        upper.process (chainL, chainR, n, smoothed, sampleCounter, keepHarsh ? harshL : nullptr, keepHarsh ? harshR : nullptr);
        output.process (chainL, chainR, outputGain, outL, outR, n, smoothed, ceiling);
        readiness.measureLowEnd (chainL, chainR, n);

        for (int i = 0; i < n; ++i)
        {
            switch (mode)
            {
                case 1:
                    outL[i] = harshL[i] * outputGain[i] * modeOneGain;
                    outR[i] = harshR[i] * outputGain[i] * modeOneGain;
                    break;
                case 2:
                    outL[i] = lowL[i];
                    outR[i] = lowR[i];
                    break;
                default:
                    outL[i] = chainL[i];
                    outR[i] = chainR[i];
                    break;
            }
        }

        sampleCounter += n;

        cuts.tighten = std::max (cuts.tighten, lowEnd.getTightenCut());
        cuts.glue = std::max (cuts.glue, upper.getGlueCut());
        cuts.deharsh = std::max (cuts.deharsh, upper.getLargestHarshCut());
    }

    readiness.endOfCall (numSamples, learning.getShortTermLufs(), upper.getHarshCounts());
}

} // namespace kt07
