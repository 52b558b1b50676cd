#include "ParamUndo.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace z5mw
{

ParamUndo::Step::Step (ParamUndo& undoOwner, std::vector<Change> recorded)
    : owner (undoOwner)
    , changes (std::move (recorded))
{
}

bool ParamUndo::Step::perform()
{
    if (firstPerform)
    {
        firstPerform = false; // the user has just made these values
        return true;
    }
    apply (true);
    return true;
}

bool ParamUndo::Step::undo()
{
    apply (false);
    return true;
}

int ParamUndo::Step::getSizeInUnits()
{
    return 16 + static_cast<int> (sizeof (Change) * changes.size());
}

void ParamUndo::Step::apply (bool after)
{
    // The writes are complete host gestures, which the recorder itself ignores.
    const bool wasApplying = owner.applying;
    owner.applying = true;
    for (const auto& c : changes)
    {
        auto* p = owner.params[static_cast<size_t> (c.index)];
        p->beginChangeGesture();
        p->setValueNotifyingHost (after ? c.after : c.before);
        p->endChangeGesture();
    }
    owner.applying = wasApplying;
}

ParamUndo::ParamUndo (juce::AudioProcessor& processorToWatch)
    : processor (processorToWatch)
    , alive (std::make_shared<std::atomic<bool>> (true))
{
    auto* bypass = processor.getBypassParameter();
    for (auto* p : processor.getParameters())
        if (p != bypass)
            params.push_back (p);

    for (auto* p : params)
        p->addListener (this);
}

ParamUndo::~ParamUndo()
{
    alive->store (false); // a deferred commit still queued now does nothing
    for (auto* p : params)
        p->removeListener (this);
}

bool ParamUndo::onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

void ParamUndo::parameterGestureChanged (int, bool gestureIsStarting)
{
    if (applying || ! onMessageThread())
        return;

    if (gestureIsStarting)
    {
        // A gesture that begins while a commit is pending joins that action.
        if (openGestures++ == 0 && ! commitPending)
        {
            before.clear();
            for (auto* p : params)
                before.push_back (p->getValue());
        }
        return;
    }

    if (openGestures == 0)
        return;
    if (--openGestures > 0 || commitPending)
        return;

    commitPending = true;
    juce::MessageManager::callAsync ([this, stillAlive = alive]
                                     {
                                         if (stillAlive->load())
                                             commitNow(); });
}

void ParamUndo::commitNow()
{
    if (! commitPending || openGestures > 0)
        return;
    commitPending = false;

    if (historyStale.exchange (false))
    {
        before.clear();
        manager.clearUndoHistory();
        return;
    }

    std::vector<Change> changes;
    if (! params.empty() && before.size() == params.size())
    {
        for (size_t i = 0; i < params.size(); ++i)
        {
            const float now = params[i]->getValue();
            if (std::abs (now - before[i]) > 1.0e-6f)
                changes.push_back ({ static_cast<int32_t> (i), before[i], now });
        }
    }
    before.clear();

    if (! changes.empty())
    {
        manager.beginNewTransaction();
        manager.perform (new Step (*this, std::move (changes)));
    }
}

void ParamUndo::takeStaleHistory()
{
    if (! historyStale.exchange (false))
        return;
    openGestures = 0;
    commitPending = false;
    before.clear();
    manager.clearUndoHistory();
}

bool ParamUndo::undo()
{
    takeStaleHistory();
    commitNow();
    return manager.undo();
}

bool ParamUndo::redo()
{
    takeStaleHistory();
    commitNow();
    return manager.redo();
}

} // namespace z5mw
