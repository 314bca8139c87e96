#!/usr/bin/env bash
# Compiles the engine's sources as the release build does (-O3) with warnings as errors, without linking: GCC reports
# some warnings (-Wrestrict, -Wstringop-overflow, -Wmaybe-uninitialized, ...) only after the inlining of -O3, which
# the test build's -O1 never sees.
#
#   scripts/release-check.sh [--all | BASE]
#
# Only the sources that the change since BASE touches are compiled: a changed source, one that includes a changed
# header according to the test build's dependency records (TRELMAR_TEST_BUILD_DIR, default build/test), and one
# whose compile command differs from the one the build of BASE gives it. Without BASE it is the last commit on the
# first-parent line that is three hours (a session) older than HEAD, so that every landing of the last session is
# checked. --all, a BASE that cannot be resolved or configured, or a test build without dependency records compile
# every source. CMAKE_BUILD_PARALLEL_LEVEL limits the compilers that run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TRELMAR_RELEASE_CHECK_DIR:-build/release-check}
test_build=${TRELMAR_TEST_BUILD_DIR:-build/test}
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF -DTRELMAR_WERROR=ON)

all=0
base=""
case ${1:-} in
--all) all=1 ;;
"")
    if head_time=$(git log -1 --format=%ct HEAD 2>/dev/null); then
        base=$(git rev-list --first-parent -1 --before="$((head_time - 3 * 3600))" HEAD 2>/dev/null || true)
    fi
    ;;
*) base=$1 ;;
esac
if [[ $all -eq 0 ]] && ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "release check: no base revision${base:+ '$base'}: every source is compiled"
    all=1
fi
if [[ $all -eq 0 && ! -f "$test_build/.ninja_deps" ]]; then
    echo "release check: no dependency records in $test_build: every source is compiled"
    all=1
fi

cmake -S . -B "$build" "${configure[@]}" >/dev/null

# Each engine object of a build with its compile command, the tree's own path in it replaced.
compile_commands() {
    awk -v root="$2" '
        /"command":/ {
            command = $0
            while ((at = index(command, root)) > 0)
                command = substr(command, 1, at - 1) "@" substr(command, at + length(root))
            object = command
            sub(/.* -o /, "", object)
            sub(/ .*/, "", object)
            if (object ~ /^src\/.*\.cpp\.o$/) print object "\t" command
        }' "$1/compile_commands.json" | LC_ALL=C sort
}

if [[ $all -eq 1 ]]; then
    mapfile -t objects < <(compile_commands "$build" "$PWD" | cut -f1)
else
    # The objects whose compile command the change altered (or made): the build of BASE, configured in a copy of it.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir "$scratch/tree"
    git archive "$base" | tar -x -C "$scratch/tree"
    if cmake -S "$scratch/tree" -B "$scratch/build" "${configure[@]}" >/dev/null 2>&1; then
        altered=$(LC_ALL=C comm -13 <(compile_commands "$scratch/build" "$scratch/tree") <(compile_commands "$build" "$PWD") |
                  cut -f1)
    else
        echo "release check: the build of ${base:0:12} does not configure: every source is compiled"
        altered=$(compile_commands "$build" "$PWD" | cut -f1)
    fi
    # The objects of the sources and headers the change touched, as the test build records them; it names the
    # engine's objects as the release build does, and their sources and headers relative to itself.
    changed=$( (git diff --name-only "$base" -- && git ls-files --others --exclude-standard) | sort -u)
    root=$(realpath --relative-to="$test_build" .)
    touched=$(ninja -C "$test_build" -t deps | awk -v root="$root/" -v list="$changed" '
        BEGIN { n = split(list, files, "\n"); for (i = 1; i <= n; i++) changed[root files[i]] = 1 }
        /^[^ ]/ { object = $1; sub(/:$/, "", object); wanted = object ~ /^src\/.*\.cpp\.o$/; next }
        wanted && ($1 in changed) { print object; wanted = 0 }')
    mapfile -t objects < <(printf '%s\n' "$altered" "$touched" | awk 'NF && !seen[$0]++')
fi
if [[ ${#objects[@]} -eq 0 ]]; then
    echo "release check: no engine source touched since ${base:0:12}"
    exit 0
fi
echo "release check: ${#objects[@]} engine sources at -O3 with warnings as errors${base:+ (changes since ${base:0:12})}"
cmake --build "$build" --target "${objects[@]}"
