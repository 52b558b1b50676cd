#!/bin/sh
# Runs the README's recipe for a catalogue on many machines exactly as the
# README writes it (the lines between its "catalogue recipe" markers), on an
# album made with the built tool: once with this machine in machines.txt, once
# with a stand-in for ssh that runs each command here in another folder, as a
# second machine's home, so that the copies there and back and the clean-up
# really happen. Each catalogue must hold one object per file, the same as a
# one-machine check of the same files but for the times and where the file
# was read.
#
# usage: parallel-recipe.sh KALVO README
set -eu

kalvo="$1"
readme="$2"

fail() {
    echo "catalogue recipe: $*" >&2
    exit 1
}

for tool in parallel jq rsync; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kalvo-catalogue-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

recipe="$(sed -n '/^<!-- catalogue recipe -->$/,/^<!-- \/catalogue recipe -->$/p' "$readme" | grep -v '^<!--' | grep -v '^```')"
[ -n "$recipe" ] || fail "no recipe between the markers in $readme"
printf '%s\n' "$recipe" | grep -q '^parallel .*--sshloginfile machines.txt' || fail "the recipe does not run parallel over machines.txt"

# `kalvo` on the path, as on every machine the recipe reaches.
mkdir "$scratch/bin"
ln -s "$(readlink -f "$kalvo")" "$scratch/bin/kalvo"
PATH="$scratch/bin:$PATH"
export PATH

# The album: the demo mix, its finished version and a render for mastering,
# named with spaces as albums are.
"$kalvo" demo "$scratch/demo" >/dev/null
mkdir "$scratch/album"
cp "$scratch/demo/demo-mix.wav" "$scratch/album/01 demo mix.wav"
cp "$scratch/demo/demo-finished.wav" "$scratch/album/02 finished.wav"
"$kalvo" render "$scratch/demo/demo-mix.wav" -o "$scratch/album/03 for mastering.wav" --for mastering --finish 3 --quiet >/dev/null
files=3

# The stand-in for ssh: skips ssh's options and the host, then runs the
# command as a remote login shell would, in the "machine's" home. Like sshd,
# it sets SHELL to the user's login shell: parallel's worker on the far side
# runs the command with it, and a CI job may have no SHELL of its own.
mkdir "$scratch/elsewhere"
cat >"$scratch/bin/stand-in-ssh" <<STANDIN
#!/bin/sh
while [ \$# -gt 0 ]; do
    case "\$1" in
        -l | -p | -o) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
shift
[ "\${1:-}" = "--" ] && shift
SHELL="\$(getent passwd "\$(id -u)" | cut -d: -f7)"
export SHELL="\${SHELL:-/bin/sh}"
cd "$scratch/elsewhere" && exec sh -c "\$*"
STANDIN
chmod +x "$scratch/bin/stand-in-ssh"

# The same files on one machine, in one run, for comparison. Times (the
# status line ends with the clock's) and the place the file was read from are
# left out.
cd "$scratch"
kalvo check album/*.wav --json one-machine.json --quiet >/dev/null
comparable='map(del(.report.time, .passes[].wallSeconds, .passes[].realtimeFactor) | .input |= sub(".*/"; "") | .statusLine |= sub("[0-9]+:[0-9]+[AP]M$"; ""))'
jq -S "$comparable" one-machine.json >one-machine.cmp

for machines in "2/:" "2/$scratch/bin/stand-in-ssh elsewhere"; do
    rm -f album/*.json catalogue.json
    printf '%s\n' "$machines" >machines.txt
    sh -eu -c "$recipe" >recipe.out 2>recipe.err || {
        cat recipe.err >&2
        fail "the recipe failed with $machines"
    }

    [ "$(jq length catalogue.json)" = "$files" ] || fail "$machines: $(jq length catalogue.json) objects for $files files"
    jq -S "$comparable" catalogue.json >catalogue.cmp
    cmp -s one-machine.cmp catalogue.cmp || {
        diff one-machine.cmp catalogue.cmp | head -20 >&2
        fail "$machines: the catalogue differs from a one-machine check"
    }
    [ "$(ls album/*.wav | wc -l)" = "$files" ] || fail "$machines: the album lost files"
done

# Through the stand-in, each file was checked in the other folder, and the
# clean-up left nothing there.
jq -e --arg there "$scratch/elsewhere/album/" 'all(.[]; .input | startswith($there))' catalogue.json >/dev/null ||
    fail "the files were not checked in the stand-in machine's folder"
[ -z "$(ls -A "$scratch/elsewhere")" ] || fail "the clean-up left $(ls -A "$scratch/elsewhere") behind"

echo "catalogue recipe: $files files, the same on this machine and through ssh's stand-in"
