#!/usr/bin/env bash
# Compiles the sources as the release build with tests does (-O3, -DTRELMAR_TESTS=ON: the engine, its tests and the
# tools) with warnings as errors, without linking: GCC reports some warnings (-Wrestrict, -Wstringop-overflow,
# -Wmaybe-uninitialized, ...) only after the inlining of -O3, which the test build's -O1 and -O0 never see.
#
#   scripts/release-check.sh [--all | BASE]
#
# Only the sources that the change since BASE touches are compiled: a changed source, one that includes a changed
# header according to the test build's dependency records (TRELMAR_TEST_BUILD_DIR, default build/test), and one
# whose compile command differs from the one the build of BASE gives it. The test build compiles the test files of a
# folder a batch at a time, and its records name the batch: of a batch that includes a changed header, only the test
# files whose own includes reach it (the preprocessor tells) are compiled. Without BASE it is the last commit on the
# first-parent line that is three hours (a session) older than HEAD, so that every landing of the last session is
# checked. --all, a BASE that cannot be resolved or configured, or a test build without dependency records compile
# every source. CMAKE_BUILD_PARALLEL_LEVEL limits the compilers and preprocessors that run at once (default: one per
# processor).
set -euo pipefail
# The tree by its physical path: the one CMake gives the compiler.
cd -P "$(dirname "$0")/.."
build=${TRELMAR_RELEASE_CHECK_DIR:-build/release-check}
test_build=${TRELMAR_TEST_BUILD_DIR:-build/test}
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=ON -DTRELMAR_WERROR=ON)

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

# Each object of a build (the engine's, the tests' and the tools') with its compile command, the paths of the build
# (which the tests are told) and of the tree in it replaced.
compile_commands() {
    awk -v build="$(realpath "$1")" -v root="$2" '
        /"command":/ {
            command = $0
            while ((at = index(command, build)) > 0)
                command = substr(command, 1, at - 1) "%" substr(command, at + length(build))
            while ((at = index(command, root)) > 0)
                command = substr(command, 1, at - 1) "@" substr(command, at + length(root))
            object = command
            sub(/.* -o /, "", object)
            sub(/ .*/, "", object)
            if (object ~ /^(src|tests|tools)\/.*\.cpp\.o$/) print object "\t" command
        }' "$1/compile_commands.json" | LC_ALL=C sort
}

# Each object of the build with its source, relative to the tree: "object<TAB>source".
object_sources() {
    compile_commands "$build" "$PWD" | awk -F '\t' '{ source = $2; sub(/.* -c @\//, "", source); sub(/".*/, "", source)
                                                      print $1 "\t" source }'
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
        altered=$(LC_ALL=C comm -13 <(compile_commands "$scratch/build" "$scratch/tree") \
                                    <(compile_commands "$build" "$PWD") | cut -f1)
    else
        echo "release check: the build of ${base:0:12} does not configure: every source is compiled"
        altered=$(compile_commands "$build" "$PWD" | cut -f1)
    fi
    changed=$( (git diff --name-only "$base" -- && git ls-files --others --exclude-standard) | sort -u)
    # A changed file as the preprocessor of the release build may name it: by its absolute path or relative to the build.
    printf '%s\n' "$changed" | sed -e "s|^|$PWD/|" -e "p" -e "s|^$PWD/|$(realpath --relative-to="$build" .)/|" \
        >"$scratch/changed"
    object_sources >"$scratch/sources"
    # The changed sources themselves, and the objects the test build records as including a changed file, each with
    # the sources it compiles ("object<TAB>source" lines; a batch of test files has several). The test build names
    # the engine's and the tools' objects as the release build does.
    direct=$(awk -F '\t' 'NR == FNR { changed[$0] = 1; next } ($2 in changed) { print $1 }' \
                 <(printf '%s\n' "$changed") "$scratch/sources")
    # The compiler names a file as it was given it: CMake gives absolute paths, and ccache with a base_dir rewrites
    # them relative to the build directory. Both forms are taken, as paths relative to the tree.
    recorded=$(ninja -C "$test_build" -t deps | awk -v tree="$PWD/" -v root="$(realpath --relative-to="$test_build" .)/" \
                                                     -v list="$changed" '
        BEGIN { n = split(list, files, "\n"); for (i = 1; i <= n; i++) changed[files[i]] = 1 }
        function in_tree(path) {
            if (index(path, tree) == 1) return substr(path, length(tree) + 1)
            if (index(path, root) == 1) return substr(path, length(root) + 1)
            return ""
        }
        function flush(    i) {
            if (!touched) { count = 0; return }
            print object
            for (i = 1; i <= count; i++) print object "\t" cpp[i]
            touched = 0; count = 0
        }
        /^[^ ]/ { flush(); object = $1; sub(/:$/, "", object); next }
        NF == 1 { path = in_tree($1) }
        NF == 1 && path != "" && (path in changed) { touched = 1 }
        NF == 1 && path ~ /\.cpp$/ { cpp[++count] = path }
        END { flush() }')
    # An object the release build has too is compiled; of a batch of test files, the release build's object of each
    # file that changed or whose own includes reach a changed file: the preprocessor tells, a file at a time, side by
    # side.
    reaches_change() {
        local command includes
        includes=$(mktemp -p "$scratch")
        command=$(ninja -C "$build" -t commands "$1" | tail -n 1 |
                  sed -e "s| -MF [^ ]*| -MF $includes|" -e "s| -o [^ ]* -c | -o /dev/null -E |")
        (cd "$build" && sh -c "$command") >/dev/null 2>&1 || return 0
        grep -qxFf "$scratch/changed" < <(tr -s ' \\' '\n\n' <"$includes")
    }
    export build scratch
    export -f reaches_change
    declare -A release_object=() release_source=()
    while IFS=$'\t' read -r object source; do
        release_object[$object]=$source
        release_source[$source]=$object
    done <"$scratch/sources"
    touched=()
    batched=()
    while IFS=$'\t' read -r object source; do
        [[ -n $object ]] || continue
        if [[ -n ${release_object[$object]:-} ]]; then
            [[ -n $source ]] || touched+=("$object")
        elif [[ -n $source && -n ${release_source[$source]:-} ]]; then
            batched+=("${release_source[$source]}")
        fi
    done < <(printf '%s\n' "$recorded")
    if ((${#batched[@]})); then
        mapfile -t -O "${#touched[@]}" touched < <(printf '%s\n' "${batched[@]}" | awk '!seen[$0]++' |
            xargs -d '\n' -n 1 -P "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
                bash -c 'if reaches_change "$1"; then printf "%s\n" "$1"; fi' reaches_change)
    fi
    mapfile -t objects < <(printf '%s\n' "$altered" "$direct" "${touched[@]}" | awk 'NF && !seen[$0]++')
fi
if [[ ${#objects[@]} -eq 0 ]]; then
    echo "release check: no source touched since ${base:0:12}"
    exit 0
fi
echo "release check: ${#objects[@]} sources at -O3 with warnings as errors${base:+ (changes since ${base:0:12})}"
# Each object's own compile command, outside the build's order: there an end-to-end test's object waits for the
# engine program, and the libraries it links, to be built first.
(cd "$build" && printf '%s\n' "${objects[@]}" | xargs -d '\n' dirname | xargs -d '\n' mkdir -p)
if ! ninja -C "$build" -t commands -s "${objects[@]}" |
    (cd "$build" && xargs -d '\n' -I '{}' -P "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" sh -c '{}'); then
    echo "release check: failed (the compiler's messages above)" >&2
    exit 1
fi
