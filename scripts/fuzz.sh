#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (ASan + UBSan) and runs one.
# Usage: scripts/fuzz.sh [target] [seconds]   (no target: build only and list the targets)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh fuzz
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-16 -DTRELMAR_FUZZ=ON -DTRELMAR_TESTS=OFF
cmake --build "$build"
if [[ $# -eq 0 ]]; then
    find "$build/fuzz" -maxdepth 3 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort
    exit 0
fi
target=$1
seconds=${2:-600}
exe=$(find "$build/fuzz" -type f -executable -name "$target" | head -n 1)
corpus=build/fuzz-corpus/$target
mkdir -p "$corpus"
seeds=fuzz/seeds/$target
[[ -d $seeds ]] || seeds=""
"$exe" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds
