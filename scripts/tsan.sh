#!/bin/sh
# Builds the processor tests with ThreadSanitizer and runs the suites whose
# code crosses threads: the after-streaming check's worker and FIFO, the round
# trip, the audio callback that feeds them, a session load while audio runs,
# the trace's watchdog with its snapshots, the undo recorder's handling of
# gestures from other threads, and the tool's many-file check with its files
# checked side by side, each in a processor on a worker thread.
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR="${KALVO_TSAN_BUILD_DIR:-build-tsan}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_SANITIZE=thread \
    -DKALVO_HOST_TESTS=OFF -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "${KALVO_JOBS:-$(nproc)}" --target kalvo_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$BUILD_DIR/tests/kalvo_tests" --gtest_filter='AfterStreamingCheck.*:OpusRoundTrip.*:Callback.AllocatesNothing*:Callback.BypassWith*:SessionLoad.ALoadFromAnotherThread*:StartupTrace*:TraceTimer.*:ProcessorTrace.*:StallSnapshots.*:ThreadSampler.*:ParamUndo*:ToolFixture.ManyFilesSideBySide*'

# The stopped side-by-side check forks its runs: in a process of its own, so
# that no thread an earlier suite left behind (a timer's, a font warm-up's) is
# there at the fork, which ThreadSanitizer refuses to follow.
"$BUILD_DIR/tests/kalvo_tests" --gtest_filter='ToolFixture.AStopWhileFilesAreCheckedSideBySide*'
