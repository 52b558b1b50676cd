#include "Interrupt.h"

#include <csignal>

namespace kalvo::tool
{
namespace
{
    volatile std::sig_atomic_t received = 0;

    void noteSignal (int signalNumber) { received = signalNumber; }
} // namespace

void installInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // the second signal takes the default way out
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

int interruptSignal() noexcept { return static_cast<int> (received); }

int interruptExitCode() noexcept { return received != 0 ? 128 + static_cast<int> (received) : 0; }

const char* interruptSignalName() noexcept { return received == SIGTERM ? "SIGTERM" : "SIGINT"; }

} // namespace kalvo::tool
