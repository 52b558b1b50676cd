#pragma once

#include <csignal>
#include <cstdint>
#include <mutex>

namespace z5mwlinux
{

/** A thread of this process as the kernel knows it (its thread ID); 0 is none. */
using ThreadId = int32_t;

/** The calling thread's kernel thread ID (one system call; async-signal-safe). */
ThreadId currentThreadId() noexcept;

/** Takes a quick stack sample of another thread of this process.

    A real-time signal is sent to the target thread; its handler records the
    interrupted instruction and walks the frame-pointer chain within the memory
    mapping that holds the thread's stack, then returns at once, so the thread
    is held only for the few microseconds of the walk. The caller waits for
    the handler for a bounded time.

    While an instance exists it owns the process-wide sampling slot (other
    instances wait for it) and the handler is installed on a real-time signal
    that nobody else handles; the destructor discards any signal still pending
    and restores the signal's previous disposition. Nothing stays installed
    between samples, so a plug-in that is unloaded leaves no handler behind. */
class ThreadSampler
{
public:
    static constexpr int maxFrames = 48;
    static constexpr int defaultWaitMs = 100;

    ThreadSampler();
    ~ThreadSampler();

    /** False when no free real-time signal was found or sampling is broken. */
    bool isReady() const noexcept { return signalNumber != 0; }

    /** Samples a thread: addresses[0] is the interrupted instruction, the
        others are return addresses, innermost first. Returns how many were
        written, 0 when the thread could not be sampled (no thread, the calling
        thread itself, a thread that has exited, one that blocks the signal or
        did not run the handler within maxWaitMs). */
    int sample (ThreadId thread, uint64_t* addresses, int maxAddresses, int maxWaitMs = defaultWaitMs);

    ThreadSampler (const ThreadSampler&) = delete;
    ThreadSampler& operator= (const ThreadSampler&) = delete;

private:
    std::unique_lock<std::mutex> slot;
    int signalNumber = 0;
    struct sigaction previousAction
    {
    }; // the signal's disposition before ours
};

} // namespace z5mwlinux
