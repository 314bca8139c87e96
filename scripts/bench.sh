#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (arguments go to each benchmark binary).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF -DTRELMAR_BENCH=ON
cmake --build "$build"
for exe in $(find "$build/bench" -type f -executable -name '*Bench' | sort); do
    echo "== $(basename "$exe")"
    "$exe" "$@"
done
