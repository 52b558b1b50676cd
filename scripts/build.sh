#!/bin/sh
# Builds Kalvo (VST3, LV2, stand-alone, the kalvo tool, its icon and manual
# pages) in Release and installs the plug-ins where Linux hosts look for them
# in a user's home: ~/.vst3 and ~/.lv2. For a system-wide install use
# cmake --install, or the Debian package (scripts/package.sh).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
. ./scripts/ccache-env.sh

BUILD_DIR="${KALVO_BUILD_DIR:-build}"
JOBS="${KALVO_JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"

ARTEFACTS="$BUILD_DIR/Kalvo_artefacts/Release"
VERSION="$("$BUILD_DIR/tools/kalvo" --version)"
VERSION="${VERSION#kalvo }"

# Replaces an installed bundle by the built one. The copy is made beside the
# old bundle first and swapped in only when complete, so a failed copy never
# leaves a half bundle or takes the working one away. Sets INSTALLED.
install_bundle() {
    src="$1"
    name="$(basename "$src")"
    dest="$2/$name"
    stage="$2/.$name.installing"
    mkdir -p "$2"
    rm -rf "$stage"
    cp -R "$src" "$stage"
    if [ -e "$dest" ] || [ -L "$dest" ]; then
        state="replaced the previous copy"
    else
        state="new"
    fi
    rm -rf "$dest"
    mv "$stage" "$dest"
    INSTALLED="$dest ($state)"
}

install_bundle "$ARTEFACTS/VST3/Z5MW Kalvo.vst3" "$HOME/.vst3"
VST3_INSTALLED="$INSTALLED"
install_bundle "$ARTEFACTS/LV2/Z5MW Kalvo.lv2" "$HOME/.lv2"
LV2_INSTALLED="$INSTALLED"

echo
echo "Z5MW Kalvo $VERSION is built and installed:"
echo "  VST3:        $VST3_INSTALLED"
echo "  LV2:         $LV2_INSTALLED"
echo "  Stand-alone: $(pwd)/$ARTEFACTS/Standalone/Z5MW Kalvo"
echo "  Tool:        $(pwd)/$BUILD_DIR/tools/kalvo"
echo
echo "Finishing a demo mix with the command-line tool:"
echo
"$BUILD_DIR/tools/kalvo" demo "$BUILD_DIR/demo"
