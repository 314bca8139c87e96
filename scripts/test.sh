#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test fuzz
build=${TRELMAR_TEST_BUILD_DIR:-build/test}
TRELMAR_TEST_BUILD_DIR="$build" bash scripts/configure-test.sh
cmake --build "$build"
# GCC reports some warnings only after the inlining of the release build's -O3, which the test build's -O1 never does:
# the sources (engine, tests, tools) that the recent landings touched are compiled that way too, with warnings as
# errors. Those compiles run beside the tests, at the lowest priority: most of the tests' time goes to the ones that
# start the engine, one at a time (they share its configuration port), while the other processors would idle. What
# the check says comes after the tests; either failing fails the run.
release_log=$(mktemp)
TRELMAR_TEST_BUILD_DIR="$build" nice -n 19 bash scripts/release-check.sh >"$release_log" 2>&1 &
release_check=$!
# The fuzz targets build with clang (scripts/fuzz.sh without a target builds and lists them), so that the fuzzing
# command cannot break unseen while every other build uses GCC. It runs beside the tests as the release check does.
fuzz_log=$(mktemp)
(
    started=$(date +%s)
    status=0
    nice -n 19 bash scripts/fuzz.sh >"$fuzz_log" 2>&1 || status=$?
    echo "$(($(date +%s) - started))" >"$fuzz_log.seconds"
    exit "$status"
) &
fuzz_build=$!
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The tests that start the engine take its fixed port 9090 one at a time (ctest's lock port9090), and most of their time
# is spent waiting on the engine: as root, the suite is split into shards, each run by a ctest of its own in a network
# namespace of its own (a loopback, a port 9090 and addresses 127.0.0.N of its own), so that the engine's tests of
# different shards run at once. Elsewhere one ctest runs them all.
processors=$(nproc)
shards=1
if ((EUID == 0)) && unshare --net true 2>/dev/null; then
    shards=$((processors / 2))
    ((shards >= 2)) || shards=2
    ((shards <= 4)) || shards=4
fi
tests=0
if ((shards == 1)); then
    ctest --test-dir "$build" --output-on-failure -j "$processors" "$@" || tests=$?
else
    jobs=$(((processors + shards - 1) / shards))
    # The test lists are brought up to date once, before the shards read them at once.
    ctest --test-dir "$build" -N "$@" >/dev/null
    echo "test.sh: running the tests in $shards shards, each in a network namespace of its own"
    shard_logs=()
    shard_runs=()
    for ((shard = 1; shard <= shards; shard++)); do
        shard_logs+=("$(mktemp)")
        # Every shards-th test of those the arguments select, from the shard's own number on.
        unshare --net sh -c 'ip link set lo up && exec "$@"' shard \
            ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" -I "$shard,1000000,$shards" \
            >"${shard_logs[-1]}" 2>&1 &
        shard_runs+=($!)
    done
    for ((shard = 0; shard < shards; shard++)); do
        wait "${shard_runs[shard]}" || tests=$?
        echo "test.sh: shard $((shard + 1)) of $shards (its own network namespace):"
        cat "${shard_logs[shard]}"
        rm -f "${shard_logs[shard]}"
    done
fi
release=0
wait "$release_check" || release=$?
cat "$release_log"
rm -f "$release_log"
((release == 0)) || echo "test.sh: the release check failed (above)" >&2
fuzz=0
wait "$fuzz_build" || fuzz=$?
if ((fuzz == 0)); then
    # On success its output ends with the list of the targets, after the build's progress lines.
    echo "test.sh: the fuzz build (scripts/fuzz.sh, clang-16) built $(grep -c '^fuzz_' "$fuzz_log") targets" \
         "in $(cat "$fuzz_log.seconds") s"
else
    cat "$fuzz_log"
    echo "test.sh: the fuzz build (scripts/fuzz.sh, clang-16) failed (above)" >&2
fi
rm -f "$fuzz_log" "$fuzz_log.seconds"
((tests == 0)) || exit "$tests"
((release == 0)) || exit "$release"
exit "$fuzz"
