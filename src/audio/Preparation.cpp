#include "processor/PluginProcessor.h"

namespace
{
using Oversampler = juce::dsp::Oversampling<float>;

/** The output clipper's oversampler: 4× at rates up to 60 kHz, else 2×. */
std::unique_ptr<Oversampler> makeOversampler (double sampleRate, int maxBlock)
{
    auto os = std::make_unique<Oversampler> (2);
    os->clearOversamplingStages();
    os->addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (sampleRate <= 60000.0)
        os->addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os->setUsingIntegerLatency (true);
    os->initProcessing (static_cast<size_t> (maxBlock));
    os->reset();
    return os;
}

float trimGain (float trimDb)
{
    if (! std::isfinite (trimDb))
        return 1.0f;
    return trimDb <= -100.0f ? 0.0f : std::pow (10.0f, trimDb / 20.0f);
}
} // namespace

void KT07AudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    maxBlock = maximumBlockSize < 33 ? 32 : maximumBlockSize;
    currentRate = sampleRate;

    // A new preparation ends a bounce: the next offline block starts another.
    inBounce = false;

    engine.prepare (sampleRate, maxBlock);

    oversampler = makeOversampler (sampleRate, maxBlock);
    truePeakLimiter.prepare (sampleRate);

    dryLatency = static_cast<int> (std::lround (oversampler->getLatencyInSamples())) + engine.getLatency() + truePeakLimiter.getLatency();
    if (dryLatency != getLatencySamples())
        setLatencySamples (dryLatency);

    dryDelay.prepare (dryLatency);
    work.setSize (2, maxBlock, false, false, false);

    listener.prepare (sampleRate, maxBlock);
    check.prepare (sampleRate);

    const int rampLength = static_cast<int> (std::floor (0.025 * sampleRate));
    dryGainRamp.setLength (rampLength);
    bypassRamp.setLength (rampLength);
    dryGainRamp.setCurrentAndTarget (trimGain (inTrimValue->load()));
    bypassRamp.setCurrentAndTarget (bypassValue->load() > 0.5f ? 1.0f : 0.0f);
}
