#!/bin/sh
# Builds Kalvo in Release and makes its Debian package,
# build/package/kalvo_<version>_<arch>.deb, ready for apt install.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/ccache-env.sh

BUILD_DIR="${KALVO_BUILD_DIR:-build}"
JOBS="${KALVO_JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)

VERSION="$("$BUILD_DIR/tools/kalvo" --version)"
VERSION="${VERSION#kalvo }"
DEB="$BUILD_DIR/package/kalvo_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { echo "package.sh: cpack made no $DEB" >&2; exit 1; }

echo
echo "Package: $(pwd)/$DEB"
echo "Install it with:"
echo "  sudo apt install ./$DEB"
