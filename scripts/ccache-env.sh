# Sourced by the build scripts. The framework's modules take minutes to
# compile on a small machine; ccache (installed by install-deps.sh) keeps the
# objects, and with paths hashed relative to the clone the release tree
# (build.sh), the test tree (test.sh) and a fresh clone anywhere share them.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
