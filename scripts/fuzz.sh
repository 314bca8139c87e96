#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang-16 (ASan + UBSan) and runs them.
# Usage: scripts/fuzz.sh                  build only and list the targets
#        scripts/fuzz.sh <target> [secs]  fuzz one target (default 600 s)
#        scripts/fuzz.sh all [secs]       fuzz every target in turn (default 60 s each)
# Each run starts from the target's working corpus (build/fuzz-corpus/<target>), its seeds (fuzz/seeds/<target>)
# and the real captures its source names on a "// Seed captures:" line (cut in 4 KiB pieces), and ends with one
# summary line. A
# finding is written to build/fuzz-findings/<target>/; once it is fixed, add the input to fuzz/seeds/<target>/
# so every test run replays it. The exit status is 1 when any target had a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh fuzz
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-16 -DTRELMAR_FUZZ=ON -DTRELMAR_TESTS=OFF -DTRELMAR_BENCH=OFF >/dev/null
# Only the fuzz targets and the libraries they link: the engine and the tools are not needed here.
cmake --build "$build" --target fuzzers

# Findings come with symbolized stacks.
if [[ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

# Every fuzz_*.cpp under fuzz/ is a target named as the file.
mapfile -t sources < <(find fuzz -name 'fuzz_*.cpp' | sort)
declare -A source_of=()
for src in "${sources[@]}"; do
    source_of[$(basename "$src" .cpp)]=$src
done
if [[ $# -eq 0 ]]; then
    printf '%s\n' "${!source_of[@]}" | sort
    exit 0
fi

# Crashes, leaks, hangs and memory blow-ups are findings; a slow input (libFuzzer keeps those too) is only
# counted, since a busy machine makes them as well: replay it to tell.
count_findings() {
    find "$1" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l
}
count_slow() { find "$1" -type f -name 'slow-unit-*' | wc -l; }

# Fuzzes one target for the given seconds and prints its summary line; returns 1 on a finding.
fuzz_one() {
    local target=$1 seconds=$2
    local src=${source_of[$target]}
    local exe="$build/fuzz/$target"
    local corpus=build/fuzz-corpus/$target captures=build/fuzz-captures/$target findings=build/fuzz-findings/$target
    local log=build/fuzz-logs/$target.log
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    rm -rf "$captures"
    mkdir -p "$captures"
    local pattern file patterns
    read -ra patterns <<<"$(sed -n 's|^// Seed captures:||p' "$src" | tr '\n' ' ')"
    for pattern in "${patterns[@]}"; do
        for file in tests/data/$pattern; do
            # In pieces: libFuzzer sizes its inputs by the largest seed, and a whole capture would slow every run.
            [[ -f $file ]] && split -b 4096 -d -a 3 "$file" "$captures/$(basename "$file")."
        done
    done
    local dirs=("$corpus" "$captures")
    [[ -d fuzz/seeds/$target ]] && dirs+=("fuzz/seeds/$target")
    local before slow_before status=0
    before=$(count_findings "$findings")
    slow_before=$(count_slow "$findings")
    "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}" \
        >"$log" 2>&1 || status=$?
    local runs cov ft found slow
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    found=$(($(count_findings "$findings") - before))
    slow=$(($(count_slow "$findings") - slow_before))
    if ((status != 0 && found == 0)); then
        found=1  # ended by something that left no input behind; the log says what
    fi
    printf '%-32s %12s execs  cov %6s  ft %7s  findings %d' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$found"
    ((slow == 0)) || printf '  slow inputs %d (in %s/)' "$slow" "$findings"
    if ((found > 0)); then
        printf '  (see %s and %s/)\n' "$log" "$findings"
        return 1
    fi
    printf '\n'
}

if [[ $1 == all ]]; then
    seconds=${2:-60}
    targets=$(printf '%s\n' "${!source_of[@]}" | sort)
else
    seconds=${2:-600}
    targets=$1
    if [[ -z ${source_of[$targets]:-} ]]; then
        echo "fuzz.sh: no target '$targets'; the targets are:" >&2
        printf '  %s\n' "${!source_of[@]}" | sort >&2
        exit 2
    fi
fi
failed=0
for target in $targets; do
    fuzz_one "$target" "$seconds" || failed=1
done
exit "$failed"
