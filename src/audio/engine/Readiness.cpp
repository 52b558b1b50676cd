#include "Readiness.h"

namespace kt07
{

void Readiness::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    truePeak.prepare (sampleRate);
    lowEnd.prepare (sampleRate);
    loudness.prepare (sampleRate);
    tone.prepare (sampleRate);
    reset();
}

void Readiness::reset() noexcept
{
    truePeak.reset();
    loudness.reset();
    lowEnd.reset();
    tone.reset();
    activeSeconds = 0.0;
    figures = {};
}

void Readiness::measureInput (const float* left, const float* right, int numSamples) noexcept
{
    loudness.process (left, right, numSamples);
    figures.inputPeakDb = loudness.getInputPeakDb();
    figures.plrDb = loudness.getPlrDb();
}

void Readiness::measureTruePeak (const float* left, const float* right, int numSamples) noexcept
{
    truePeak.process (left, right, numSamples);
    figures.truePeakDb = truePeak.getPeakDb();
}

void Readiness::copyToneFigures() noexcept
{
    const auto& t = tone.getFigures();
    figures.toneSeconds = t.seconds;
    figures.toneLowDb = t.lowDb;
    figures.toneLowMidDb = t.lowMidDb;
    figures.tonePresDb = t.presDb;
    figures.toneAirDb = t.airDb;
    figures.tonePeakDb = t.peakDb;
    figures.tonePeakHz = t.peakHz;
}

void Readiness::endOfCall (int numSamples, float shortTermLufs, const double* harshCounts) noexcept
{
    if (numSamples > 0)
    {
        const double duration = numSamples / sampleRate;
        figures.seconds += duration;

        if (shortTermLufs > -60.0f)
            activeSeconds += duration;
    }

    lowEnd.updateFigures (figures.lowCorrelation, figures.lowSideDb);

    const double total = harshCounts[0] + harshCounts[1] + harshCounts[2];
    figures.harshPerMinute = activeSeconds > 1.0 ? static_cast<float> (total / (activeSeconds / 60.0)) : 0.0f;

    if (total > 0.0)
    {
        // A higher band takes over only with a strictly larger count.
        constexpr float bandHz[3] = { 2500.0f, 3400.0f, 4600.0f };
        int best = 0;

        for (int k = 1; k < 3; ++k)
            if (harshCounts[k] > harshCounts[best])
                best = k;

        figures.harshHz = bandHz[best];
    }
    else
    {
        figures.harshHz = 0.0f;
    }
}

} // namespace kt07
