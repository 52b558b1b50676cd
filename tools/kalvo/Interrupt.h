#pragma once

namespace kalvo::tool
{

/** Ctrl-C (SIGINT) and SIGTERM end a run cleanly: the handlers only note the
    signal, and the work loops stop at their next block, remove what they have not
    finished and return 128 + the signal's number. A second signal ends the program
    at once. */
void installInterruptHandlers();

/** The signal that asked the run to stop, or 0. */
int interruptSignal() noexcept;

/** The exit code for an interrupted run (130 for SIGINT, 143 for SIGTERM). */
int interruptExitCode() noexcept;

/** "SIGINT" or "SIGTERM". */
const char* interruptSignalName() noexcept;

} // namespace kalvo::tool
