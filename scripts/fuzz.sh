#!/bin/sh
# Builds the fuzzers with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time (seconds, default 60) over its seed corpus:
#   kalvo_state_fuzz  the session state a host hands back (tests/fuzz/corpus)
#   kalvo_read_fuzz   the reading path of every input file (tests/fuzz/read-corpus)
# Any crash, sanitizer report or slow input is kept in build-fuzz/crashes/ and
# the script fails; add such inputs to the fuzzer's corpus so that every later
# run replays them.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found, fuzzing skipped"
    exit 0
fi

BUILD_DIR="${KALVO_FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_FUZZ=ON \
    -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "${KALVO_JOBS:-$(nproc)}" --target kalvo_state_fuzz kalvo_read_fuzz

# Leaks of the system's decoders on malformed files are listed there, with the reason.
export LSAN_OPTIONS="suppressions=$(pwd)/tests/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir -p "$BUILD_DIR/crashes" "$BUILD_DIR/corpus" "$BUILD_DIR/read-corpus"

# Replay every kept input first, then explore from a scratch copy of the corpus.
fuzz() { # fuzzer, kept corpus, scratch corpus, largest input, slowest input (s)
    "$BUILD_DIR/tests/fuzz/$1" -runs=0 -timeout="$5" -artifact_prefix="$BUILD_DIR/crashes/$1-" "$2"
    "$BUILD_DIR/tests/fuzz/$1" -max_total_time="$SECONDS_TO_RUN" -timeout="$5" -max_len="$4" \
        -artifact_prefix="$BUILD_DIR/crashes/$1-" "$3" "$2"
}
# A state load prepares the processor, slow under the sanitizers: only a
# stuck one counts. A file of 16 KiB that takes 10 s to read counts as a hang.
fuzz kalvo_state_fuzz tests/fuzz/corpus "$BUILD_DIR/corpus" 4096 1200
fuzz kalvo_read_fuzz tests/fuzz/read-corpus "$BUILD_DIR/read-corpus" 16384 10
