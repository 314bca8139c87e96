#!/usr/bin/env bash
# The model walk's test of itself (by hand, not part of CI): each mutation of the engine kept beside the walk
# (tests/app/model-walk-mutations/<name>.patch: a mend taken back, or a fault put in) is applied alone to a clean
# copy of HEAD (a temporary git worktree), the engine and the walk are built there as scripts/test.sh builds them,
# and CI's walk (its seeds and its pinned sequences, as ctest runs it) runs in a network namespace of its own,
# failures told at once rather than shrunk, the first ending it. A table follows: each mutation, whether the walk
# caught it, by which seed or pinned sequence, after how many commands, and when (into that walk, and into the run).
#
#   scripts/walk-mutations.sh [name ...]    (all the mutations when none is named; run as root, for unshare)
#
# Its builds run TRELMAR_MUTATIONS_JOBS jobs at once (4 unless given); pin the whole script to the cores it may use
# (taskset -c 2-7 scripts/walk-mutations.sh) to keep others free.
#
# The copy and its build are made in TRELMAR_MUTATIONS_DIR (default build/walk-mutations, inside this tree, where the
# compiler cache finds the test build's objects again) and stay there, so that a second run builds little; each
# mutation's build and walk logs are kept there as <name>.build.log and <name>.walk.log.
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

work=$(realpath -m "${TRELMAR_MUTATIONS_DIR:-build/walk-mutations}")
mkdir -p "$work"
tree=$work/tree
build=$tree/build/test
head=$(git rev-parse HEAD)
if [[ -d $tree ]]; then
    git -C "$tree" checkout -q --force --detach "$head"
else
    git worktree add -q --detach "$tree" "$head"
fi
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
    if ! cmake --build "$build" -j "${TRELMAR_MUTATIONS_JOBS:-4}" --target trelmar app_SavedAndRunningModelTest \
        >"$work/$name.build.log" 2>&1; then
        rows+=("$name|does not build (see $name.build.log)|||")
        continue
    fi
    began=$(date +%s)
    unshare --net sh -c "ip link set lo up && TRELMAR_MODEL_SHRINK=0 '$build/tests/app/app_SavedAndRunningModelTest' --gtest_fail_fast" \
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
    caught=$(grep -cE '^(seed [0-9]+|the sequence ".*") breaks the rule \(.*\) after command ' "$work/$name.walk.log")
    rows+=("$name|caught ($check)|$by|after command $at|$when; $caught walk(s) failed; the run took ${took} s")
done
git -C "$tree" checkout -q -- .

printf '\n| mutation | caught | by | in | time |\n|---|---|---|---|---|\n'
for row in "${rows[@]}"; do
    IFS='|' read -r name caught by at when <<<"$row"
    printf '| %s | %s | %s | %s | %s |\n' "$name" "$caught" "$by" "$at" "$when"
done
echo "(the copy, its build and the logs are in $work; git worktree remove --force $tree removes the copy)"
