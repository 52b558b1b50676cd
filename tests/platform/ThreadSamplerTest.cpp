#include "platform/ThreadSampler.h"
#include "support/ParkedThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

using z5mwlinux::ThreadSampler;

namespace
{
std::vector<uint64_t> sampleOnce (z5mwlinux::ThreadId thread, int maxWaitMs = ThreadSampler::defaultWaitMs)
{
    std::array<uint64_t, ThreadSampler::maxFrames> raw {};
    ThreadSampler sampler;
    const int n = sampler.sample (thread, raw.data(), static_cast<int> (raw.size()), maxWaitMs);
    return { raw.begin(), raw.begin() + n };
}

bool isInFunction (uint64_t address, const void* function)
{
    Dl_info info {};
    return ::dladdr (reinterpret_cast<void*> (address - 1), &info) != 0 && info.dli_saddr == function;
}

double msSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}
} // namespace

TEST (ThreadSampler, WalksTheChainOfAParkedThread)
{
    kalvo::test::ParkedThread parked;
    ASSERT_NE (parked.id(), 0);

    const auto frames = sampleOnce (parked.id());
    ASSERT_GE (frames.size(), 3u);
    // Frame 0 is inside read(), frame 1 the helper that called it, and the
    // parked function follows among the return addresses.
    bool found = false;
    for (size_t i = 1; i < frames.size(); ++i)
        found = found || isInFunction (frames[i], reinterpret_cast<const void*> (&kalvoTestParkedInRead));
    EXPECT_TRUE (found);
}

TEST (ThreadSampler, TakesNothingFromItselfNoThreadOrAnExitedThread)
{
    EXPECT_TRUE (sampleOnce (z5mwlinux::currentThreadId()).empty());
    EXPECT_TRUE (sampleOnce (0).empty());

    std::atomic<z5mwlinux::ThreadId> gone { 0 };
    std::thread ([&gone]
                 { gone.store (z5mwlinux::currentThreadId()); })
        .join();

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE (sampleOnce (gone.load(), 1000).empty());
    EXPECT_LT (msSince (t0), 500.0) << "the kernel refuses a thread that has exited at once";
}

TEST (ThreadSampler, AThreadBlockingTheSignalTimesOutAndLaterUnblockingIsHarmless)
{
    std::atomic<z5mwlinux::ThreadId> tid { 0 };
    std::atomic<bool> release { false }, unblocked { false };
    std::thread t ([&]
                   {
                       sigset_t all, old;
                       sigfillset (&all);
                       pthread_sigmask (SIG_BLOCK, &all, &old);
                       tid.store (z5mwlinux::currentThreadId());
                       while (! release.load())
                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                       // A signal still pending here would end the process (its default action).
                       pthread_sigmask (SIG_SETMASK, &old, nullptr);
                       unblocked.store (true); });
    while (tid.load() == 0)
        std::this_thread::yield();

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE (sampleOnce (tid.load(), 50).empty());
    const double waited = msSince (t0);
    EXPECT_GE (waited, 50.0);
    EXPECT_LT (waited, 1000.0);

    release.store (true);
    t.join();
    EXPECT_TRUE (unblocked.load());
}

TEST (ThreadSampler, LeavesOtherHandlersAloneAndRestoresTheDisposition)
{
    struct sigaction mine
    {
    }, before {}, after {}, top {};
    mine.sa_handler = [] (int) {};
    sigemptyset (&mine.sa_mask);
    const int taken = SIGRTMAX - 1;
    ASSERT_EQ (::sigaction (taken, &mine, &before), 0);
    ::sigaction (SIGRTMAX - 2, nullptr, &top);

    {
        kalvo::test::ParkedThread parked;
        ThreadSampler sampler;
        ASSERT_TRUE (sampler.isReady());
        std::array<uint64_t, ThreadSampler::maxFrames> raw {};
        EXPECT_GT (sampler.sample (parked.id(), raw.data(), static_cast<int> (raw.size())), 1);

        ::sigaction (taken, nullptr, &after);
        EXPECT_EQ (after.sa_handler, mine.sa_handler) << "a signal someone else handles is never taken";
    }

    struct sigaction now
    {
    };
    ::sigaction (SIGRTMAX - 2, nullptr, &now);
    EXPECT_EQ (now.sa_handler, top.sa_handler);
    EXPECT_EQ (now.sa_flags & SA_SIGINFO, top.sa_flags & SA_SIGINFO);
    ::sigaction (taken, &before, nullptr);
}

#if defined(__x86_64__)
/** Spins with a chosen value in the frame-pointer register, as a function
    built without frame pointers may leave it, until `stop` is set. Exported,
    so that the sampled instruction can be found in it. */
extern "C" __attribute__ ((noinline)) void kalvoTestSpinWithFramePointer (uintptr_t value, const std::atomic<char>* stop)
{
    asm volatile(
        "sub $128, %%rsp\n\t" // keep out of the red zone below the stack pointer
        "push %%rbp\n\t"
        "mov %0, %%rbp\n\t"
        "1:\n\t"
        "pause\n\t"
        "cmpb $0, (%1)\n\t"
        "je 1b\n\t"
        "pop %%rbp\n\t"
        "add $128, %%rsp\n\t"
        :
        : "r"(value), "r"(stop)
        : "memory", "cc");
}

namespace
{

enum class Fake
{
    zero,
    unaligned,
    unmapped,
    heap,
    chainGoingDown, // three frames, the last pointing below itself
    deepChain // longer than the walk keeps
};

struct FakeCase
{
    const char* name;
    Fake kind;
    size_t expectedFrames;
};

/** Runs a thread spinning with a fake frame pointer and samples it. */
std::vector<uint64_t> sampleWithFake (Fake kind)
{
    std::atomic<char> stop { 0 };
    std::atomic<z5mwlinux::ThreadId> tid { 0 };
    std::atomic<bool> spinning { false };
    std::vector<uintptr_t> heapBlock (16, 0x1234);

    std::thread t ([&]
                   {
                       // A chain of fake frames on this thread's own stack:
                       // [fp] the next frame, [fp + 8] its "return address".
                       alignas (16) uintptr_t chain[2 * 64] = {};
                       for (int k = 0; k < 63; ++k)
                       {
                           chain[2 * k] = reinterpret_cast<uintptr_t> (&chain[2 * k + 2]);
                           chain[2 * k + 1] = 0x1000 + static_cast<uintptr_t> (k);
                       }
                       chain[2 * 63 + 1] = 0x1000 + 63;
                       if (kind == Fake::chainGoingDown)
                           chain[2 * 2] = reinterpret_cast<uintptr_t> (&chain[0]);

                       uintptr_t value = 0;
                       switch (kind)
                       {
                           case Fake::zero: value = 0; break;
                           case Fake::unaligned: value = reinterpret_cast<uintptr_t> (&chain[0]) + 3; break;
                           case Fake::unmapped: value = 0x7ff000000000ull; break;
                           case Fake::heap: value = reinterpret_cast<uintptr_t> (heapBlock.data()); break;
                           case Fake::chainGoingDown:
                           case Fake::deepChain: value = reinterpret_cast<uintptr_t> (&chain[0]); break;
                       }
                       tid.store (z5mwlinux::currentThreadId());
                       spinning.store (true);
                       kalvoTestSpinWithFramePointer (value, &stop);
                       asm volatile ("" : : "r"(chain) : "memory"); });
    while (! spinning.load())
        std::this_thread::yield();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));

    auto frames = sampleOnce (tid.load());
    stop.store (1);
    t.join();
    return frames;
}
} // namespace

TEST (ThreadSampler, SurvivesFramePointersThatAreNoFrames)
{
    const FakeCase cases[] = {
        { "zero", Fake::zero, 1 },
        { "unaligned", Fake::unaligned, 1 },
        { "unmapped", Fake::unmapped, 1 },
        { "outside the stack", Fake::heap, 1 },
        { "chain going down", Fake::chainGoingDown, 4 },
        { "deeper than 48", Fake::deepChain, 48 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = sampleWithFake (c.kind);
        ASSERT_EQ (frames.size(), c.expectedFrames);
        EXPECT_TRUE (isInFunction (frames[0] + 1, reinterpret_cast<const void*> (&kalvoTestSpinWithFramePointer)));
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_EQ (frames[i], 0x1000 + (i - 1));
    }
}
#endif
