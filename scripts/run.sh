#!/usr/bin/env bash
# Installs what is missing, builds a release build, lays out a runtime directory and starts the engine.
# Extra arguments go to trelmar (for example --help, --config=NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
build=${TRELMAR_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF
cmake --build "$build"
if [[ ! -x "$build/src/app/trelmar" ]]; then
    echo "Built the libraries; the trelmar program is not part of this build yet."
    exit 0
fi
runtime=${TRELMAR_RUNTIME_DIR:-run}
mkdir -p "$runtime/Resources" "$runtime/Common" "$runtime/Log"
cp -f "$build/src/app/trelmar" "$runtime/trelmar"
# The leap-second table from the IERS list that Debian's tzdata keeps current, unless the runtime's holds as long. A
# list that cannot serve is reported and the engine starts all the same: it then learns the count from the receiver.
sh scripts/leap-seconds.sh /usr/share/zoneinfo/leap-seconds.list "$runtime/Resources/LeapSeconds.lsf" || true
cd "$runtime"
exec ./trelmar "$@"
