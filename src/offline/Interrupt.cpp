#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace kalvo::tool
{
namespace
{
    std::atomic<int> received { 0 };
    std::atomic<bool> writesOutput { false };
    std::atomic<bool> barOpen { false }; // a progress bar ends the terminal's line
    const char* programName = "kalvo"; // set once, before the signals' thread starts

    /** Held while the unfinished file is created, renamed or removed, and by the
        signals' thread while it ends the program, so that neither sees the other
        half done. Never destroyed: the signals' thread outlives main(). */
    struct Shared
    {
        std::mutex lock;
        std::string unfinished; // guarded by lock
        bool outputInPlace = false; // guarded by lock
        bool lineSaid = false; // guarded by lock
    };
    Shared& shared()
    {
        static auto* s = new Shared();
        return *s;
    }

    const char* nameOf (int signalNumber) noexcept
    {
        return signalNumber == SIGTERM ? "SIGTERM" : signalNumber == SIGHUP ? "SIGHUP"
                                                                            : "SIGINT";
    }

    std::string stopLine (int signalNumber)
    {
        return std::string (programName) + ": stopped by " + nameOf (signalNumber) + (writesOutput.load() ? "; the unfinished output was removed\n" : "\n");
    }

    void takeSignals (sigset_t signals, double graceSeconds)
    {
        std::chrono::steady_clock::time_point firstAt;
        for (;;)
        {
            const int signalNumber = sigwaitinfo (&signals, nullptr);
            if (signalNumber <= 0)
                continue;

            int first = 0;
            if (received.compare_exchange_strong (first, signalNumber))
            {
                firstAt = std::chrono::steady_clock::now();
                continue; // the work loops stop at their next block
            }
            if (std::chrono::duration<double> (std::chrono::steady_clock::now() - firstAt).count() < graceSeconds)
                continue; // the same stop, sent twice

            // A second signal: what the main thread would have done, now.
            auto& sh = shared();
            const std::lock_guard<std::mutex> held (sh.lock);
            if (sh.outputInPlace)
                continue;
            if (! sh.unfinished.empty())
                ::unlink (sh.unfinished.c_str());
            if (! sh.lineSaid)
            {
                const auto line = (barOpen.load() ? "\n" : "") + stopLine (first);
                [[maybe_unused]] const auto n = ::write (STDERR_FILENO, line.data(), line.size());
            }
            ::_exit (128 + first);
        }
    }
} // namespace

void installInterruptHandlers (const char* program, double repeatGraceSeconds)
{
    programName = program;
    sigset_t signals;
    sigemptyset (&signals);
    for (const int s : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction now = {};
        if (sigaction (s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue; // nohup, or a background job of a shell: stays ignored
        sigaddset (&signals, s);
    }
    // Every thread started from here on inherits the block; only the signals'
    // own thread takes them.
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    shared();
    std::thread ([signals, repeatGraceSeconds]
                 { takeSignals (signals, repeatGraceSeconds); })
        .detach();
}

int interruptSignal() noexcept { return received.load(); }

std::string createUnfinishedFile (const std::string& target)
{
    auto& sh = shared();
    const std::lock_guard<std::mutex> held (sh.lock);
    for (int n = 1; n < 1000; ++n)
    {
        auto path = target + ".kalvo-partial" + (n > 1 ? "-" + std::to_string (n) : std::string());
        // O_EXCL with O_NOFOLLOW: never an existing file, nor the target of a link.
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            sh.unfinished = path;
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

void removeUnfinishedFile()
{
    auto& sh = shared();
    const std::lock_guard<std::mutex> held (sh.lock);
    if (! sh.unfinished.empty())
        ::unlink (sh.unfinished.c_str());
    sh.unfinished.clear();
}

bool renameUnfinishedFile (const std::string& target, bool endsTheRun)
{
    auto& sh = shared();
    const std::lock_guard<std::mutex> held (sh.lock);
    if (sh.unfinished.empty())
    {
        errno = ENOENT;
        return false;
    }
    if (std::rename (sh.unfinished.c_str(), target.c_str()) != 0)
        return false;
    sh.unfinished.clear();
    sh.outputInPlace = sh.outputInPlace || endsTheRun;
    return true;
}

void setProgressBarOpen (bool open) noexcept { barOpen.store (open); }

void startRun (bool writesAudio)
{
    auto& sh = shared();
    const std::lock_guard<std::mutex> held (sh.lock);
    writesOutput.store (writesAudio);
    sh.outputInPlace = false;
    sh.lineSaid = false;
}

const char* interruptSignalName() noexcept
{
    const int s = received.load();
    return s != 0 ? nameOf (s) : "";
}

int sayInterrupted (std::ostream& err)
{
    auto& sh = shared();
    const std::lock_guard<std::mutex> held (sh.lock);
    if (! sh.lineSaid)
    {
        err << stopLine (received.load()) << std::flush;
        sh.lineSaid = true;
    }
    const int s = received.load();
    return s != 0 ? 128 + s : 0; // 128 + the signal's number
}

} // namespace kalvo::tool
