#include "ThreadSampler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
    #define Z5MW_NO_SANITIZE __attribute__ ((no_sanitize ("address"), no_sanitize ("thread")))
#else
    #define Z5MW_NO_SANITIZE
#endif

namespace z5mwlinux
{
namespace
{
    /** A readable and writable mapping of this process: [start, end). */
    struct Range
    {
        uintptr_t start, end;
    };

    /** The one sampling request of the process. The sampler fills it and arms
        it; only the handler running on the requested thread can take it. */
    enum State : int
    {
        idle,
        armed, // waiting for the handler
        taking, // the handler is walking
        done // the addresses are ready
    };

    struct Request
    {
        std::atomic<int> state { idle };
        std::atomic<ThreadId> thread { 0 };
        // Written before the request is armed, read by the handler after it took it.
        const Range* ranges = nullptr;
        size_t numRanges = 0;
        int maxCount = 0;
        // Written by the handler before it marks the request done.
        uint64_t addresses[ThreadSampler::maxFrames] {};
        int count = 0;
    };

    Request request;
    std::atomic<int> handlersRunning { 0 };
    std::mutex samplerSlot;

    // Set when a handler that took a request never finished: its request can
    // no longer be reused, and sampling stays off for the life of the process.
    std::atomic<bool> broken { false };

    static_assert (std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

    const Range* findRange (const Range* ranges, size_t n, uintptr_t address) noexcept
    {
        // The mappings are sorted by address: the last one starting at or below it.
        size_t lo = 0, hi = n;
        while (lo < hi)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (ranges[mid].start <= address)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0)
            return nullptr;
        const Range* r = ranges + (lo - 1);
        return address < r->end ? r : nullptr;
    }

    /** Runs on the interrupted thread, inside the signal handler: no allocation,
        no lock, only reads of this thread's own stack within its mapping. The
        sanitizers' checks are off here, since the walk reads stack words that
        belong to other frames. */
    Z5MW_NO_SANITIZE int walk (const void* context, uint64_t* out, int maxCount, const Range* ranges, size_t numRanges) noexcept
    {
        const auto* uc = static_cast<const ucontext_t*> (context);
#if defined(__x86_64__)
        const auto ip = static_cast<uintptr_t> (uc->uc_mcontext.gregs[REG_RIP]);
        const auto sp = static_cast<uintptr_t> (uc->uc_mcontext.gregs[REG_RSP]);
        auto fp = static_cast<uintptr_t> (uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
        const auto ip = static_cast<uintptr_t> (uc->uc_mcontext.pc);
        const auto sp = static_cast<uintptr_t> (uc->uc_mcontext.sp);
        auto fp = static_cast<uintptr_t> (uc->uc_mcontext.regs[29]);
#else
        (void) uc;
        (void) out;
        (void) maxCount;
        (void) ranges;
        (void) numRanges;
        return 0;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
        int count = 0;
        if (maxCount < 1)
            return 0;
        out[count++] = ip;

        // The stack is the mapping that holds the stack pointer; a frame below
        // the stack pointer is dead, so the walk never looks below it either.
        const Range* stack = findRange (ranges, numRanges, sp);
        if (stack == nullptr)
            return count;
        const uintptr_t low = sp, high = stack->end;

        // Each frame: [fp] the caller's frame pointer, [fp + 8] the return address.
        while (count < maxCount && (fp & 7u) == 0 && fp >= low && fp <= high - 16)
        {
            const auto* frame = reinterpret_cast<const uintptr_t*> (fp);
            const uintptr_t returnAddress = frame[1];
            if (returnAddress == 0)
                break;
            out[count++] = returnAddress;
            const uintptr_t next = frame[0];
            if (next <= fp)
                break;
            fp = next;
        }
        return count;
#endif
    }

    void onSampleSignal (int, siginfo_t*, void* context)
    {
        const int savedErrno = errno;
        handlersRunning.fetch_add (1);

        // A late signal, or one meant for another thread, finds no request of its own.
        if (request.thread.load() == currentThreadId())
        {
            int expected = armed;
            if (request.state.compare_exchange_strong (expected, taking))
            {
                request.count = walk (context, request.addresses, request.maxCount, request.ranges, request.numRanges);
                request.state.store (done);
            }
        }

        handlersRunning.fetch_sub (1);
        errno = savedErrno;
    }

    /** The readable and writable mappings of the process, sorted by address. */
    std::vector<Range> writableMappings()
    {
        std::vector<Range> ranges;
        std::ifstream maps ("/proc/self/maps");
        std::string line;
        while (std::getline (maps, line))
        {
            unsigned long long start = 0, end = 0;
            char perms[5] = {};
            if (std::sscanf (line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3 && perms[0] == 'r' && perms[1] == 'w' && end > start + 16)
                ranges.push_back ({ static_cast<uintptr_t> (start), static_cast<uintptr_t> (end) });
        }
        std::sort (ranges.begin(), ranges.end(), [] (const Range& a, const Range& b)
                   { return a.start < b.start; });
        return ranges;
    }

    bool isFree (const struct sigaction& action) noexcept
    {
        return (action.sa_flags & SA_SIGINFO) == 0 && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN);
    }

    using Clock = std::chrono::steady_clock;
} // namespace

ThreadId currentThreadId() noexcept { return static_cast<ThreadId> (::syscall (SYS_gettid)); }

ThreadSampler::ThreadSampler()
    : slot (samplerSlot)
{
    if (broken.load())
        return;

    // A real-time signal from the top of the range that has no handler yet.
    for (int sig = SIGRTMAX - 1; sig >= SIGRTMAX - 8 && sig > SIGRTMIN; --sig)
    {
        struct sigaction current
        {
        };
        if (::sigaction (sig, nullptr, &current) != 0 || ! isFree (current))
            continue;

        struct sigaction ours
        {
        };
        ours.sa_sigaction = onSampleSignal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset (&ours.sa_mask);
        if (::sigaction (sig, &ours, &previousAction) == 0)
        {
            signalNumber = sig;
            break;
        }
    }
}

ThreadSampler::~ThreadSampler()
{
    if (signalNumber == 0)
        return;

    // Ignoring the signal discards any that is still pending on a thread that
    // blocks it; then wait for a handler that is just running to leave.
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (signalNumber, &ignore, nullptr);

    const auto until = Clock::now() + std::chrono::milliseconds (100);
    while (handlersRunning.load() > 0 && Clock::now() < until)
        std::this_thread::sleep_for (std::chrono::microseconds (50));

    ::sigaction (signalNumber, &previousAction, nullptr);
}

int ThreadSampler::sample (ThreadId thread, uint64_t* addresses, int maxAddresses, int maxWaitMs)
{
    if (signalNumber == 0 || broken.load() || thread <= 0 || addresses == nullptr || maxAddresses < 1)
        return 0;
    if (thread == currentThreadId())
        return 0; // a thread never samples itself

    auto ranges = std::make_unique<std::vector<Range>> (writableMappings());

    request.ranges = ranges->data();
    request.numRanges = ranges->size();
    request.maxCount = std::min (maxAddresses, maxFrames);
    request.count = 0;
    request.thread.store (thread);
    request.state.store (armed);

    // A thread that has exited (or a stale ID) is refused by the kernel at once.
    const bool sent = ::syscall (SYS_tgkill, static_cast<long> (::getpid()), static_cast<long> (thread), static_cast<long> (signalNumber)) == 0;

    const auto until = Clock::now() + std::chrono::milliseconds (std::max (0, maxWaitMs));
    while (sent && request.state.load() != done && Clock::now() < until)
        std::this_thread::sleep_for (std::chrono::microseconds (50));

    // Withdraw a request that no handler has taken.
    int expected = armed;
    if (request.state.compare_exchange_strong (expected, idle))
    {
        request.thread.store (0);
        return 0;
    }

    // The handler took it: its walk is short, but the thread may have been
    // preempted in the middle of it.
    const auto hardLimit = Clock::now() + std::chrono::seconds (1);
    while (request.state.load() != done && Clock::now() < hardLimit)
        std::this_thread::sleep_for (std::chrono::microseconds (50));

    if (request.state.load() != done)
    {
        // Never reuse a request a handler may still write into, nor free the
        // mappings it reads.
        broken.store (true);
        (void) ranges.release();
        return 0;
    }

    const int count = std::min (request.count, request.maxCount);
    std::copy (request.addresses, request.addresses + count, addresses);
    request.thread.store (0);
    request.state.store (idle);
    return count;
}

} // namespace z5mwlinux
