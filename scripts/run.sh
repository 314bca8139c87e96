#!/usr/bin/env bash
# Installs what is missing, builds a release build, lays out a runtime directory and starts the engine.
# Extra arguments go to trelmar (for example --help, --config=NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-build.sh
source scripts/release-build.sh
runtime=${TRELMAR_RUNTIME_DIR:-run}
leap_seconds_table=$runtime/Resources/LeapSeconds.lsf
build_release
if [[ ! -x "$release_program" ]]; then
    echo "Built the libraries; the trelmar program is not part of this build yet."
    exit 0
fi
mkdir -p "$runtime/Resources" "$runtime/Common" "$runtime/Log"
cp -f "$release_program" "$runtime/trelmar"
lay_out_leap_seconds "$leap_seconds_table"
cd "$runtime"
exec ./trelmar "$@"
