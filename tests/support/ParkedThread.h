#pragma once

#include "platform/ThreadSampler.h"

#include <atomic>
#include <thread>

extern "C"
{
    /** Blocks in read() on the descriptor until a byte arrives. Exported, so
        that stack snapshots can name it. */
    void kalvoTestParkedInRead (int fd);
}

namespace kalvo::test
{

/** A thread parked in kalvoTestParkedInRead until the object is destroyed. */
class ParkedThread
{
public:
    ParkedThread();
    ~ParkedThread();

    /** The parked thread's kernel ID, once it sleeps in the read. */
    z5mwlinux::ThreadId id() const noexcept { return tid.load(); }

    ParkedThread (const ParkedThread&) = delete;
    ParkedThread& operator= (const ParkedThread&) = delete;

private:
    int fds[2] { -1, -1 };
    std::atomic<z5mwlinux::ThreadId> tid { 0 };
    std::thread thread;
};

/** Called last in a function whose frame the snapshots must see: a call that
    is not the function's last act cannot become a jump that leaves no frame. */
void keepFrame() noexcept;

/** True once the thread sleeps in the kernel (state S in its stat file), waiting at most 2 s. */
bool waitUntilSleeping (z5mwlinux::ThreadId thread);

} // namespace kalvo::test
