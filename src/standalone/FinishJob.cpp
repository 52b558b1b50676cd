#include "FinishJob.h"

#include "AudioFiles.h"
#include "Options.h"

namespace kalvo::standalone
{

FinishJob::~FinishJob()
{
    cancelPendingUpdate();
    cancel();
    join(); // the output's own destructor removes a partial file
}

void FinishJob::join()
{
    if (thread.joinable())
        thread.join();
}

std::string FinishJob::start (const juce::File& mix, const juce::File& target, FinishFormat format, const juce::MemoryBlock& settings)
{
    if (running)
        return "a finish is under way already";
    join();

    processor = std::make_unique<KT07AudioProcessor>();
    tool::Renderer renderer (*processor);
    if (auto e = renderer.configure (settings, tool::Options {}); ! e.empty())
    {
        processor.reset();
        return e;
    }
    watch.cancel.store (false);
    watch.pass.store (0);
    watch.fraction.store (0.0f);
    result = {};
    running = true;
    thread = std::thread ([this, mix, target, format]
                          { work (mix, target, format); });
    return {};
}

void FinishJob::work (juce::File mix, juce::File target, FinishFormat format)
{
    tool::Options o;
    o.quiet = true;
    o.format = toOutputFormat (format);

    tool::AudioInput input;
    tool::AudioOutput output;
    if (auto e = input.open (mix); ! e.empty())
        result.error = e;
    else if (auto w = output.open (target, input.getSampleRate(), input.getNumChannels(), o.format); ! w.empty())
        result.error = w;
    else
    {
        tool::Renderer renderer (*processor);
        renderer.setWatch (&watch);
        const auto outcome = renderer.run (input, &output, o);
        if (outcome.interrupted || watch.cancel.load())
            result.cancelled = true;
        else if (! outcome.error.empty())
            result.error = outcome.error;
        else if (auto c = output.commit (false); ! c.empty())
            result.error = c;
        else
            result.written = target;
    }
    if (result.cancelled || ! result.error.empty())
        output.discard();
    triggerAsyncUpdate();
}

void FinishJob::handleAsyncUpdate()
{
    join();
    running = false;
    result.processor = std::move (processor);
    if (onFinished)
        onFinished (result);
    result.processor.reset();
}

float FinishJob::getProgress() const noexcept
{
    constexpr float learnShare = 0.05f;
    const float f = watch.fraction.load();
    return watch.pass.load() == 0 ? learnShare * f : learnShare + (1.0f - learnShare) * f;
}

} // namespace kalvo::standalone
