#pragma once

#include <ostream>
#include <string>

namespace kalvo::tool
{

/** Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) end a run cleanly.
    Call this first in main(), before any thread exists: the signals are blocked in
    every thread and taken by a thread of their own. The first is noted, and the
    work loops stop at their next block, remove what they have not finished and
    return 128 + its number (130, 143, 129). A second (a second Ctrl-C, or the copy
    that `timeout` or a process group sends) ends the program at once, after
    removing the unfinished file and saying the same one line, unless the finished
    output is in place already: then the run completes. A signal that was ignored
    when the program started (nohup, a background job) stays ignored.

    `program` starts the line a stop says. A repeat that comes within
    `repeatGraceSeconds` of the first signal is only noted: a terminal that
    closes sends its hang-up twice (once from the shell, once from the kernel),
    and an application that saves its settings as it quits must not be ended
    by the copy. */
void installInterruptHandlers (const char* program = "kalvo", double repeatGraceSeconds = 0.0);

/** The signal that asked the run to stop, or 0. */
int interruptSignal() noexcept;

/** Its name, "SIGINT", "SIGTERM" or "SIGHUP"; "" when no signal came. */
const char* interruptSignalName() noexcept;

/** Creates a new, empty file beside `target` (TARGET.kalvo-partial, then
    TARGET.kalvo-partial-2 and so on; never through an existing name or a link)
    and names it as the unfinished file that a second signal removes, both with
    no stop in between. Returns its path, or "" with errno saying why. */
std::string createUnfinishedFile (const std::string& target);

/** Removes the unfinished file and forgets it, with no stop in between. */
void removeUnfinishedFile();

/** Renames the unfinished file over `target` in one step and forgets it, with
    no stop in between; when `endsTheRun`, later signals are only noted (the
    finished output is in place, and what is left of the run completes). Returns
    false with errno set (the file is then still named). */
bool renameUnfinishedFile (const std::string& target, bool endsTheRun);

/** A run (one file, or the demo) begins: whether it writes audio, so that the
    line a stop says adds that the unfinished output was removed. */
void startRun (bool writesAudio);

/** Whether a progress bar holds the end of stderr's line, so that the line a
    second signal says starts on a line of its own. */
void setProgressBarOpen (bool open) noexcept;

/** Says "kalvo: stopped by SIGINT" (and that the unfinished output was removed)
    on `err`, unless a second signal has said it already; returns the exit code.
    Called once the unfinished file is gone. */
int sayInterrupted (std::ostream& err);

} // namespace kalvo::tool
