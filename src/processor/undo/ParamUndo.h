#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace z5mw
{

/** The plug-in's own undo and redo of parameter changes.

    It watches the change gestures of every parameter except bypass: when a
    user action begins (a knob drag, a switch click, a program change, the
    automatic trim) it takes a snapshot of all watched values, and once every
    gesture of the action has ended a deferred commit on the message thread
    stores the differences as one undo step. Gestures on other threads (host
    automation) are never recorded. Everything else runs on the message thread;
    only historyStale may be set from another thread (a session load). */
class ParamUndo : public juce::AudioProcessorParameter::Listener
{
public:
    /** One recorded difference: the index into the watched list and the
        normalised values before and after. */
    struct Change
    {
        int32_t index;
        float before;
        float after;
    };

    /** One undo step: the changes of one user action. */
    class Step : public juce::UndoableAction
    {
    public:
        Step (ParamUndo& owner, std::vector<Change> changes);
        ~Step() override = default;

        /** The first call does nothing (the values are already in place); every
            later call is a redo. */
        bool perform() override;
        bool undo() override;
        int getSizeInUnits() override;

    private:
        void apply (bool after);

        ParamUndo& owner;
        std::vector<Change> changes;
        bool firstPerform = true;
    };

    explicit ParamUndo (juce::AudioProcessor& processor);
    ~ParamUndo() override;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** Commits the pending action now, if one is pending and no gesture is open. */
    void commitNow();

    /** The editor's undo and redo keys. True when a step was undone or redone. */
    bool undo();
    bool redo();

    /** Set by a session load: the next commit or undo/redo request starts
        from an empty history. */
    std::atomic<bool> historyStale { false };

    const juce::UndoManager& getUndoManager() const noexcept { return manager; }
    bool isCommitPending() const noexcept { return commitPending; }
    int getNumWatched() const noexcept { return static_cast<int> (params.size()); }

    static constexpr int maxUnits = 30000;
    static constexpr int minTransactions = 200;

private:
    static bool onMessageThread();
    void takeStaleHistory();

    juce::AudioProcessor& processor;
    std::vector<juce::AudioProcessorParameter*> params;
    std::vector<float> before;
    int openGestures = 0;
    bool commitPending = false;
    bool applying = false;
    std::shared_ptr<std::atomic<bool>> alive;

    // Last, so that its steps (which refer back to this object) go first.
    juce::UndoManager manager { maxUnits, minTransactions };

    JUCE_DECLARE_NON_COPYABLE (ParamUndo)
};

} // namespace z5mw
