#pragma once

#include <ostream>

namespace kalvo::tool
{

/** Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) end a run cleanly: the handlers only note the
    signal, and the work loops stop at their next block, remove what they have not
    finished and return 128 + the signal's number. A second signal (a second
    Ctrl-C, or the copy a process group or `timeout` sends) ends the program at
    once, but first removes the unfinished file and says the same one line. */
void installInterruptHandlers();

/** The signal that asked the run to stop, or 0. */
int interruptSignal() noexcept;

/** The exit code for an interrupted run (130 for SIGINT, 143 for SIGTERM). */
int interruptExitCode() noexcept;

/** "SIGINT", "SIGTERM" or "SIGHUP". */
const char* interruptSignalName() noexcept;

/** Names the file that a second signal removes before it ends the program: the
    temporary file being written (one at a time), or nullptr once it has been
    renamed or removed. */
void setUnfinishedFile (const char* path) noexcept;

/** Whether this run writes audio, so that the line a stop says adds that the
    unfinished output was removed. */
void setRunWritesOutput (bool writes) noexcept;

/** Says "kalvo: stopped by SIGINT" (and that the unfinished output was removed)
    on `err`, unless a second signal has said it already; returns the exit code.
    Called once the unfinished file is gone: a second signal from then on leaves
    the line and the ending to the caller. */
int sayInterrupted (std::ostream& err);

} // namespace kalvo::tool
