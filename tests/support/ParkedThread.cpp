#include "support/ParkedThread.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include <unistd.h>

namespace
{
__attribute__ ((noinline)) void readOneByte (int fd)
{
    char c = 0;
    while (::read (fd, &c, 1) < 0 && errno == EINTR)
    {
    }
    kalvo::test::keepFrame();
}
} // namespace

extern "C" __attribute__ ((noinline)) void kalvoTestParkedInRead (int fd)
{
    readOneByte (fd);
    kalvo::test::keepFrame();
}

namespace kalvo::test
{

__attribute__ ((noinline)) void keepFrame() noexcept
{
    static std::atomic<int> calls { 0 };
    calls.fetch_add (1, std::memory_order_relaxed);
}

ParkedThread::ParkedThread()
{
    if (::pipe (fds) != 0)
        return;
    thread = std::thread ([this]
                          {
                              tid.store (z5mwlinux::currentThreadId());
                              kalvoTestParkedInRead (fds[0]); });
    while (tid.load() == 0)
        std::this_thread::yield();
    waitUntilSleeping (tid.load());
}

ParkedThread::~ParkedThread()
{
    if (thread.joinable())
    {
        const char c = 1;
        if (::write (fds[1], &c, 1) == 1)
            thread.join();
        else
            thread.detach(); // cannot happen with an empty pipe; never wait for a thread that cannot wake
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close (fd);
}

bool waitUntilSleeping (z5mwlinux::ThreadId thread)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (std::chrono::steady_clock::now() < until)
    {
        std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/stat");
        std::string text;
        std::getline (stat, text);
        // "tid (name) S ...": the state follows the closing parenthesis.
        const auto close = text.rfind (')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

} // namespace kalvo::test
