#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kalvo::tool
{
namespace
{
    // Read and written by the handlers, so lock-free atomics and plain buffers only.
    static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    std::atomic<int> received { 0 };
    // The stop's line: 0 not yet said, 1 the main thread is saying it (its
    // cleaning up is done, and it ends the program next), 2 said.
    std::atomic<int> lineState { 0 };
    std::atomic<bool> fileNamed { false };
    std::atomic<bool> writesOutput { false };
    char unfinished[4096] = {};

    const char* nameOf (int signalNumber)
    {
        return signalNumber == SIGTERM ? "SIGTERM" : signalNumber == SIGHUP ? "SIGHUP"
                                                                            : "SIGINT";
    }

    void say (int fd, const char* text) { [[maybe_unused]] const auto n = ::write (fd, text, std::strlen (text)); }

    void noteSignal (int signalNumber)
    {
        int first = 0;
        if (received.compare_exchange_strong (first, signalNumber))
            return; // the work loops stop at their next block

        // A second signal: what the main thread would have done, now (only calls
        // that are safe in a signal handler). Once the main thread has begun its
        // line it has cleaned up and is ending the program: let it finish, so the
        // line is neither cut short nor said twice.
        int unsaid = 0;
        if (! lineState.compare_exchange_strong (unsaid, 2))
            return;
        if (fileNamed.load())
            ::unlink (unfinished);
        say (STDERR_FILENO, "kalvo: stopped by ");
        say (STDERR_FILENO, nameOf (first));
        say (STDERR_FILENO, writesOutput.load() ? "; the unfinished output was removed\n" : "\n");
        ::_exit (128 + first);
    }
} // namespace

void installInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    sigaddset (&action.sa_mask, SIGINT); // one handler at a time
    sigaddset (&action.sa_mask, SIGTERM);
    sigaddset (&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr); // the terminal closed under the run
}

int interruptSignal() noexcept { return received.load(); }

int interruptExitCode() noexcept
{
    const int s = received.load();
    return s != 0 ? 128 + s : 0;
}

const char* interruptSignalName() noexcept { return nameOf (received.load()); }

void setUnfinishedFile (const char* path) noexcept
{
    fileNamed.store (false);
    if (path == nullptr || std::strlen (path) >= sizeof unfinished)
        return;
    std::memcpy (unfinished, path, std::strlen (path) + 1);
    fileNamed.store (true);
}

void setRunWritesOutput (bool writes) noexcept { writesOutput.store (writes); }

int sayInterrupted (std::ostream& err)
{
    int unsaid = 0;
    if (lineState.compare_exchange_strong (unsaid, 1))
    {
        err << std::string ("kalvo: stopped by ") + interruptSignalName() + (writesOutput.load() ? "; the unfinished output was removed\n" : "\n") << std::flush;
        lineState.store (2);
    }
    return interruptExitCode();
}

} // namespace kalvo::tool
