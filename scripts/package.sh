#!/bin/sh
# Builds Kalvo in Release and makes its Debian package,
# build/package/kalvo_<version>_<arch>.deb, ready for apt install.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/ccache-env.sh

# The same package from the same commit: file dates and the changelog's date
# are the commit's, not the build's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
    export SOURCE_DATE_EPOCH
fi

BUILD_DIR="${KALVO_BUILD_DIR:-build}"
JOBS="${KALVO_JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null 2>&1) || { echo "package.sh: cpack failed; run it in $BUILD_DIR to see why" >&2; exit 1; }

VERSION="$("$BUILD_DIR/tools/kalvo" --version)"
VERSION="${VERSION#kalvo }"
DEB="$BUILD_DIR/package/kalvo_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { echo "package.sh: cpack made no $DEB" >&2; exit 1; }

DEB="$(cd "$(dirname "$DEB")" && pwd)/$(basename "$DEB")"
[ "$(id -u)" -eq 0 ] && SUDO="" || SUDO="sudo "
echo
echo "Package: $DEB"
echo "Install it with:"
echo "  ${SUDO}apt install $DEB"
