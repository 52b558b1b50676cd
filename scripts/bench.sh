#!/bin/sh
# Builds the peer benchmark in a Release tree of its own and runs it: Kalvo's
# whole bounce against a chain of separate plug-ins doing its jobs (Debian's
# x42-plugins and lsp-plugins-lv2, installed when missing), at 44.1 and
# 48 kHz, with the ratio of the two. Arguments go to the benchmark:
#   ./scripts/bench.sh [--excerpt FILE] [--repeats N] [--check-on-worker]
# Run it on a machine with nothing else busy: the clock is CPU time, but a
# shared core still slows both sides by different amounts.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${KALVO_BENCH_BUILD_DIR:-build-bench}"

(
    cd "$ROOT"
    ./scripts/install-deps.sh x42-plugins lsp-plugins-lv2
    . ./scripts/ccache-env.sh
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKALVO_WERROR=ON -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=ON >/dev/null
    cmake --build "$BUILD_DIR" --parallel "${KALVO_JOBS:-$(nproc)}" --target kalvo_peer_bench
)

# From the caller's folder, so that a relative --excerpt path means what it says.
case "$BUILD_DIR" in
    /*) exec "$BUILD_DIR/bench/kalvo_peer_bench" "$@" ;;
    *) exec "$ROOT/$BUILD_DIR/bench/kalvo_peer_bench" "$@" ;;
esac
