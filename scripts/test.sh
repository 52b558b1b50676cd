#!/bin/sh
# Builds Kalvo with every test suite (warnings are errors) and runs them all.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/ccache-env.sh

BUILD_DIR="${KALVO_TEST_BUILD_DIR:-build-tests}"
JOBS="${KALVO_JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKALVO_WERROR=ON -DKALVO_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"

# Some suites open windows or talk to the display: give them a virtual one,
# large enough for the editor at its largest width.
xvfb-run -a --server-args="-screen 0 1920x1200x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "$JOBS"
