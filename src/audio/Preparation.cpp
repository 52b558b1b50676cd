#include "processor/PluginProcessor.h"

namespace
{
/** The output clipper's oversampler: 4× at rates up to 60 kHz, else 2×. */
std::unique_ptr<kt07::ClipOversampler> makeOversampler (double sampleRate, int maxBlock)
{
    auto os = std::make_unique<kt07::ClipOversampler>();
    os->prepare (sampleRate, maxBlock);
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

    preparedAndUnused = true;
}
