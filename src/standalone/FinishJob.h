#pragma once

#include "FinishPlan.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kalvo::standalone
{

/** Finish…: the open mix rendered offline to a file by the tool's own renderer,
    in a processor of its own that starts from the window's current settings (so
    the learn pass and the one input trim per render behave as in `kalvo render
    --state`), on a thread of its own while the window goes on playing. The file
    is written beside its target and renamed into place only when whole; a
    cancel, or the job's end before it finished, leaves no file. */
class FinishJob : private juce::AsyncUpdater
{
public:
    struct Result
    {
        std::string error; // one line, "" on success
        bool cancelled = false;
        juce::File written; // the finished file, on success
        std::unique_ptr<KT07AudioProcessor> processor; // the processor that bounced it, with its report
    };

    FinishJob() = default;
    ~FinishJob() override;

    /** Message thread. Starts the render of `mix` to `target` with the processor
        state `settings`; "" when it started, else one line (nothing started). */
    std::string start (const juce::File& mix, const juce::File& target, FinishFormat format, const juce::MemoryBlock& settings);

    /** Asks the render to stop at its next block; the partial file is removed. */
    void cancel() noexcept { watch.cancel.store (true); }

    bool isRunning() const noexcept { return running; }

    /** 0 to 1 over the whole job (the learn pass is quick beside the bounce). */
    float getProgress() const noexcept;

    /** Called on the message thread when the job has ended, however it ended. */
    std::function<void (Result&)> onFinished;

private:
    void work (juce::File mix, juce::File target, FinishFormat format);
    void handleAsyncUpdate() override;
    void join();

    tool::RenderWatch watch;
    std::unique_ptr<KT07AudioProcessor> processor;
    std::thread thread;
    bool running = false;
    Result result; // written by the thread, read after it has ended
};

} // namespace kalvo::standalone
