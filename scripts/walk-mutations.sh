#!/usr/bin/env bash
# The model walk's test of itself (by hand, not part of CI): each mutation of the engine kept beside the walk
# (tests/app/model-walk-mutations/<name>.patch: a mend taken back, or a fault put in) is applied alone to a clean
# copy of HEAD (a temporary git worktree), the engine and the walk are built there as scripts/test.sh builds them,
# and CI's walk (its seeds and its pinned sequences, as ctest runs it) runs in a network namespace of its own,
# failures told at once rather than shrunk. A table follows: each mutation, whether the walk caught it, by which
# seed or pinned sequence, after how many commands, and when (into that walk, and into the run).
#
#   scripts/walk-mutations.sh [name ...]    (all the mutations when none is named; run as root, for unshare)
#
# The copy and its build stay in TRELMAR_MUTATIONS_DIR when that is set (so that a second run builds little), and go
# at the end otherwise. Each mutation's build and walk logs are kept there as <name>.build.log and <name>.walk.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mutations=tests/app/model-walk-mutations

names=("$@")
if ((${#names[@]} == 0)); then
    for patch in "$mutations"/*.patch; do names+=("$(basename "$patch" .patch)"); done
fi
for name in "${names[@]}"; do
    [[ -f $mutations/$name.patch ]] || { echo "walk-mutations: no mutation $mutations/$name.patch" >&2; exit 2; }
done

work=${TRELMAR_MUTATIONS_DIR:-}
keep=1
if [[ -z $work ]]; then
    work=$(mktemp -d /tmp/trelmar-walk-mutations-XXXXXX)
    keep=0
fi
mkdir -p "$work"
tree=$work/tree
build=$tree/build/test
if [[ -d $tree ]]; then
    git -C "$tree" checkout -q --detach HEAD 2>/dev/null || true
    git -C "$tree" reset -q --hard "$(git rev-parse HEAD)"
else
    git worktree add -q --detach "$tree" HEAD
fi
cleanup() {
    if ((keep == 0)); then
        git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1 || true
        rm -rf "$work"
    fi
}
trap cleanup EXIT
TRELMAR_TEST_BUILD_DIR="$build" bash "$tree/scripts/configure-test.sh" >"$work/configure.log"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rows=()
for name in "${names[@]}"; do
    git -C "$tree" checkout -q -- .
    if ! git -C "$tree" apply "$root/$mutations/$name.patch"; then
        rows+=("$name|does not apply to HEAD|||")
        continue
    fi
    if ! cmake --build "$build" --target trelmar app_SavedAndRunningModelTest >"$work/$name.build.log" 2>&1; then
        rows+=("$name|does not build (see $name.build.log)|||")
        continue
    fi
    began=$(date +%s)
    unshare --net sh -c "ip link set lo up && TRELMAR_MODEL_SHRINK=0 '$build/tests/app/app_SavedAndRunningModelTest'" \
        >"$work/$name.walk.log" 2>&1 || true
    took=$(($(date +%s) - began))
    # The first failure told: "<seed N | the sequence "name"> breaks the rule (check) after command K of N, T s into
    # its walk, U s into the run: ...".
    first=$(grep -m1 -E '^(seed [0-9]+|the sequence ".*") breaks the rule \(.*\) after command ' "$work/$name.walk.log" ||
        true)
    if [[ -z $first ]]; then
        if grep -q 'PASSED  ] 2 tests' "$work/$name.walk.log"; then
            rows+=("$name|NOT CAUGHT|||the walk passed in ${took} s")
        else
            rows+=("$name|walk did not end well (see $name.walk.log)|||${took} s")
        fi
        continue
    fi
    by=${first%% breaks the rule*}
    check=$(sed -E 's/^.* breaks the rule \(([^)]*)\).*/\1/' <<<"$first")
    at=$(sed -E 's/^.* after command ([0-9]+ of [0-9]+), .*/\1/' <<<"$first")
    when=$(sed -E 's/^.* of [0-9]+, ([0-9.]+ s) into its walk, ([0-9.]+ s) into the run.*/\1 into it, \2 into the run/' \
        <<<"$first")
    caught=$(grep -cE '^(seed [0-9]+|the sequence ".*") breaks the rule' "$work/$name.walk.log")
    rows+=("$name|caught ($check)|$by|after command $at|$when; $caught walk(s) failed; the run took ${took} s")
done
git -C "$tree" checkout -q -- .

printf '\n| mutation | caught | by | in | time |\n|---|---|---|---|---|\n'
for row in "${rows[@]}"; do
    IFS='|' read -r name caught by at when <<<"$row"
    printf '| %s | %s | %s | %s | %s |\n' "$name" "$caught" "$by" "$at" "$when"
done
((keep == 1)) && echo "(the copy, its build and the logs are in $work)"
exit 0
