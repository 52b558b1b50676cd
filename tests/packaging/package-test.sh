#!/bin/sh
# Builds the Debian package from a build tree, checks it as a distribution
# would (control fields, file list, lintian), unpacks it with dpkg -x and uses
# what is inside as an installed copy: the tool, the manual pages, the desktop
# entry, and the LV2 and VST3 plug-ins and the stand-alone application through
# the framework's own hosting. Then installs the tree with cmake --install to
# a home prefix and through DESTDIR, and into a prefix that cannot be made.
#
# usage: package-test.sh BUILD_DIR HOST_TESTS VERSION
set -eu

build="$1"
host_tests="$2"
version="$3"
arch="$(dpkg --print-architecture)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kalvo-package-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "package test: $*" >&2
    exit 1
}

# The files every installation holds, relative to its prefix.
cat > "$scratch/expected" <<LIST
bin/kalvo
bin/kalvo-standalone
lib/lv2/Z5MW Kalvo.lv2/dsp.ttl
lib/lv2/Z5MW Kalvo.lv2/libZ5MW Kalvo.so
lib/lv2/Z5MW Kalvo.lv2/manifest.ttl
lib/lv2/Z5MW Kalvo.lv2/ui.ttl
lib/vst3/Z5MW Kalvo.vst3/Contents/x86_64-linux/Z5MW Kalvo.so
share/applications/kalvo-standalone.desktop
share/doc/kalvo/changelog.gz
share/doc/kalvo/copyright
share/icons/hicolor/128x128/apps/kalvo.png
share/icons/hicolor/16x16/apps/kalvo.png
share/icons/hicolor/24x24/apps/kalvo.png
share/icons/hicolor/256x256/apps/kalvo.png
share/icons/hicolor/32x32/apps/kalvo.png
share/icons/hicolor/48x48/apps/kalvo.png
share/icons/hicolor/64x64/apps/kalvo.png
share/man/man1/kalvo-standalone.1.gz
share/man/man1/kalvo.1.gz
LIST

# check_tree ROOT WHAT: ROOT holds exactly the expected files.
check_tree() {
    (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort > "$scratch/found"
    LC_ALL=C sort "$scratch/expected" > "$scratch/expected.sorted"
    if ! cmp -s "$scratch/expected.sorted" "$scratch/found"; then
        diff "$scratch/expected.sorted" "$scratch/found" >&2 || true
        fail "$2 does not hold the expected files (- missing, + extra)"
    fi
}

# --- The package --------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/out/kalvo_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$scratch/out" >&2; fail "no package named $(basename "$deb")"; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kalvo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
field Maintainer | grep -Eq '^[^<]+ <[^@>]+@[^>]+>$' || fail "Maintainer: $(field Maintainer)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
field Description | sed -n 1p | grep -q 'plug-in' || fail "Description: $(field Description)"
[ "$(field Description | wc -l)" -gt 3 ] || fail "the description has no long part"
# The dependencies come from the binaries: the C library, the codecs and the
# sound system the programs link, each with the version dpkg-shlibdeps found.
depends="$(field Depends)"
for lib in libc6 "libstdc\\+\\+6" libasound2 libopus0 libflac12 libfreetype6; do
    echo "$depends" | grep -Eq "(^|, )$lib \(>= [^)]+\)" || fail "Depends has no versioned $lib: $depends"
done

# What the framework opens with dlopen (X11, JACK) is not linked, so
# dpkg-shlibdeps cannot see it: every versioned library name the application
# holds that is not a linked one must come from a package the control file
# names (dependency or recommendation).
dpkg -x "$deb" "$scratch/deps"
app="$scratch/deps/usr/bin/kalvo-standalone"
linked="$(objdump -p "$app" | awk '$1 == "NEEDED" { print $2 }')"
related="$depends, $(field Recommends)"
for lib in $(strings -n 6 "$app" | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' | sort -u); do
    echo "$linked" | grep -qxF "$lib" && continue
    pkg="$(dpkg -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)"
    [ -n "$pkg" ] || fail "the application opens $lib, which no installed package holds"
    echo "$related" | grep -Eq "(^|[ ,|])$pkg( |,|\$)" || fail "the application opens $lib ($pkg), which the package neither depends on nor recommends: $related"
done

# Nothing outside /usr (never a user's home), all owned by root, and no
# maintainer scripts that could write anywhere else.
dpkg-deb --contents "$deb" > "$scratch/contents"
if awk '{ print $6 }' "$scratch/contents" | grep -v '^\./usr/' | grep -v '^\./$'; then
    fail "the package writes outside /usr"
fi
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$scratch/contents" >&2 \
    || fail "files not owned by root"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort > "$scratch/control-files"
printf 'control\nmd5sums\n' | cmp -s - "$scratch/control-files" \
    || fail "control files other than control and md5sums: $(tr '\n' ' ' < "$scratch/control-files")"

lintian --fail-on error,warning "$deb" > "$scratch/lintian.log" 2>&1 \
    || { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }

root="$scratch/root"
dpkg -x "$deb" "$root"
check_tree "$root/usr" "the unpacked package"

# --- What is inside, used as installed ---------------------------------------
out="$("$root/usr/bin/kalvo" --version)"
[ "$out" = "kalvo $version" ] || fail "kalvo --version says '$out'"

for page in kalvo kalvo-standalone; do
    file="$root/usr/share/man/man1/$page.1.gz"
    rendered="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2> "$scratch/man.err")" \
        || { cat "$scratch/man.err" >&2; fail "man cannot show $page.1"; }
    [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "$page.1 renders with warnings"; }
    echo "$rendered" | grep -q "$version" || fail "$page.1 does not carry the version $version"
    zcat "$file" | groff -ww -man -Tutf8 -z 2> "$scratch/groff.err" || fail "groff fails on $page.1"
    [ ! -s "$scratch/groff.err" ] || { cat "$scratch/groff.err" >&2; fail "groff warns on $page.1"; }
done

desktop="$root/usr/share/applications/kalvo-standalone.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=kalvo-standalone %f' "$desktop" || fail "the desktop entry does not start kalvo-standalone"
grep -q '^MimeType=.*audio/flac;' "$desktop" || fail "the desktop entry does not open mixes"
# The entry's command, as a desktop starts it (with no file), finds the installed application.
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ %f$//')"
out="$(PATH="$root/usr/bin:$PATH" $exec_line --version)" || fail "the desktop entry's command does not run"
[ "$out" = "kalvo-standalone $version" ] || fail "the desktop entry's command says '$out'"
grep -qx 'Categories=AudioVideo;Audio;' "$desktop" || fail "the desktop entry's categories"
grep -qx 'Icon=kalvo' "$desktop" || fail "the desktop entry's icon"
for size in 16 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/kalvo.png"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done

# The LV2 plug-in is found on an LV2_PATH that holds only the unpacked folder.
uris="$(LV2_PATH="$root/usr/lib/lv2" lv2ls)"
[ "$uris" = "https://z5mw.audio/plugins/kalvo" ] || fail "lv2ls on the unpacked lib/lv2 lists: $uris"

LV2_PATH="$root/usr/lib/lv2" \
KALVO_TEST_LV2_BUNDLE="$root/usr/lib/lv2/Z5MW Kalvo.lv2" \
KALVO_TEST_VST3_BUNDLE="$root/usr/lib/vst3/Z5MW Kalvo.vst3" \
KALVO_TEST_STANDALONE="$root/usr/bin/kalvo-standalone" \
    "$host_tests" --gtest_brief=1 \
    --gtest_filter='HostedVst3.LoadsAndBehavesLikeThePlugIn:HostedLv2.LoadsAndBehavesLikeThePlugIn:StandaloneWindow.OpensWithThePanel:StandaloneApp.PlaysSeeksAndFinishesAMixThroughJack' \
    || fail "the unpacked plug-ins or application do not behave as the built ones"

# --- cmake --install ----------------------------------------------------------
cmake --install "$build" --prefix "$scratch/home/.local" > /dev/null
check_tree "$scratch/home/.local" "an install to a home prefix"

DESTDIR="$scratch/staged" cmake --install "$build" --prefix /usr/local > /dev/null
[ "$(ls -A "$scratch/staged")" = usr ] || fail "DESTDIR holds more than usr: $(ls -A "$scratch/staged")"
check_tree "$scratch/staged/usr/local" "an install through DESTDIR"
grep -qx 'Exec=kalvo-standalone %f' "$scratch/staged/usr/local/share/applications/kalvo-standalone.desktop"

# A prefix that cannot be made (a file stands where a folder must go) fails
# with the installer's own message.
touch "$scratch/a-file"
if cmake --install "$build" --prefix "$scratch/a-file/usr" > "$scratch/install.log" 2>&1; then
    fail "an install under a plain file succeeded"
fi
grep -q "a-file/usr" "$scratch/install.log" || { cat "$scratch/install.log" >&2; fail "the failed install does not say where"; }

echo "package test: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) checked"
