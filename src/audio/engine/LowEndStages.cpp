#include "LowEndStages.h"

#include <algorithm>

namespace kt07
{

void LowEndStages::prepare (double sampleRate)
{
    subsonic.prepare (sampleRate);
    tighten.prepare (sampleRate);
    sideCut.prepare (sampleRate);
    harmonics.prepare (sampleRate);
    bell.prepare (sampleRate);
    reset();
}

void LowEndStages::reset() noexcept
{
    subsonic.reset();
    tighten.reset();
    harmonics.reset();
    bell.reset();
    sideCut.reset();
}

void LowEndStages::process (float* left, float* right, int numSamples, const MacroValues& m, int64_t now, const dsp::StereoChainRun<4>* alongside) noexcept
{
    // Stage after stage over runs of up to 32 samples: each stage only reads what the
    // stages before it made of the same samples.
    constexpr int runLength = 32;
    float lowL[runLength], lowR[runLength], tightenGains[runLength];

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int n = std::min (runLength, numSamples - done);
        float* const l = left + done;
        float* const r = right + done;

        subsonic.process (l, r, n, m.subsonic);

        // TIGHTEN's detectors also provide the low band that the harmonics are made from. The
        // harmonics depend on neither the shelf nor its output, so they are added right after it.
        const bool harmonicsOn = m.harmonicAmount != 0.0f;
        tighten.process (l, r, n, m.tightenDepth, now + done, lowL, lowR, harmonicsOn ? tightenGains : nullptr);
        if (! harmonicsOn)
            std::fill (tightenGains, tightenGains + n, 1.0f);
        if (alongside != nullptr)
        {
            const auto other = alongside->from (done);
            harmonics.process (l, r, lowL, lowR, n, m.harmonicAmount, tightenGains, &other);
        }
        else
        {
            harmonics.process (l, r, lowL, lowR, n, m.harmonicAmount, tightenGains);
        }

        bell.process (l, r, n);
        sideCut.process (l, r, n, m.sideCut);
    }
}

} // namespace kt07
