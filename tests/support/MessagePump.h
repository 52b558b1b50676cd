#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own Linux message-loop step (its modal loops are switched
// off in the plug-in build, so runDispatchLoopUntil is not available).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kalvo::test
{

/** Delivers every message already waiting on this (the message) thread:
    asynchronous calls, timer callbacks that are due. */
inline void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Runs the message loop for about `ms` milliseconds. */
inline void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    do
    {
        drainMessages();
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

} // namespace kalvo::test
