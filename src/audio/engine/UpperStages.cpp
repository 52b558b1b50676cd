#include "UpperStages.h"

#include <algorithm>

namespace kt07
{

void UpperStages::prepare (double sampleRate)
{
    glue.prepare (sampleRate);
    saturation.prepare (sampleRate);
    deHarsh.prepare (sampleRate);
    mud.prepare (sampleRate);
    shine.prepare (sampleRate);
    reset();
}

void UpperStages::reset() noexcept
{
    glue.reset();
    saturation.reset();
    deHarsh.reset();
    mud.reset();
    shine.reset();
}

void UpperStages::processSample (float mid,
                                 float side,
                                 const MacroValues& m,
                                 int64_t now,
                                 float& L,
                                 float& R,
                                 float& preL,
                                 float& preR,
                                 float& postL,
                                 float& postR) noexcept
{
    glue.processSample (mid, side, m.glueAmount, L, R);
    saturation.processSample (L, R, m.satAmount, m.satOn);

    preL = L;
    preR = R;
    deHarsh.processSample (L, R, m.deharshDepth, now);
    postL = L;
    postR = R;

    mud.processSample (L, R);
    shine.processSample (L, R);
}

void UpperStages::process (float* mid, float* side, int numSamples, const MacroValues& m, int64_t now, float* harshL, float* harshR) noexcept
{
    // Stage after stage over the run: each stage only reads what the stages before
    // it made of the same samples.
    glue.process (mid, side, numSamples, m.glueAmount);
    saturation.process (mid, side, numSamples, m.satAmount, m.satOn);

    const bool keepHarsh = harshL != nullptr && harshR != nullptr;
    if (keepHarsh)
    {
        std::copy (mid, mid + numSamples, harshL);
        std::copy (side, side + numSamples, harshR);
    }

    deHarsh.process (mid, side, numSamples, m.deharshDepth, now);

    if (keepHarsh)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            harshL[i] -= mid[i];
            harshR[i] -= side[i];
        }
    }

    // The mud cut runs inside SHINE's loop while it is not flat.
    if (mud.isFlat())
    {
        mud.process (mid, side, numSamples);
        shine.process (mid, side, numSamples);
    }
    else
    {
        shine.process (mid, side, numSamples, mud.getLeft(), mud.getRight());
    }
}

} // namespace kt07
