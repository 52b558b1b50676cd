#!/bin/sh
# Installs everything Kalvo needs to build and test on Debian 12, by package name,
# and any further packages named as arguments.
# Idempotent: quiet and quick when every package is already present.
# Works as root, or as a user with sudo.
set -eu

PACKAGES="
build-essential cmake pkg-config ccache git
juce-modules-source lv2-dev liblilv-dev
libasound2-dev libjack-jackd2-dev
libfreetype-dev libfontconfig1-dev
libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev
libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
libopus-dev libsndfile1-dev fonts-texgyre
libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
clang libclang-rt-14-dev xvfb xauth
x11-apps imagemagick xdotool jackd2
dpkg-dev file fakeroot lintian man-db groff-base desktop-file-utils lilv-utils
parallel jq rsync
$*
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: missing packages:$missing (run as root or install sudo)" >&2
    exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
