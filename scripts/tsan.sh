#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in their own build directory and runs the threaded suites: timers,
# trace log, serial port, events, bridge alerts, servers, clients, file output, the NovAtel data input, the configuration channel
# and the engine process. Any report fails the test it comes from, the engine's included (a reporting engine exits 66).
# Usage: scripts/tsan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
build=${TRELMAR_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DTRELMAR_TSAN=ON -DTRELMAR_SANITIZE=OFF -DTRELMAR_TESTS=ON -DTRELMAR_BENCH=OFF >/dev/null
cmake --build "$build"

# The suites, by test program; a new threaded suite joins by its program's name.
threaded='core_(Timer|TraceLogger)Test|events_.*Test|socketcomms_(SerialPort|TcpSocketServer|WebSocketServer|TCPClient|WebsocketClient|SignalRClient|SignalRMessageManager|HTTPRequest|FileConnection)Test|input_NovAtelData(Threads|Port)Test|bridgealert_.*Test|tides_TidesProcessorOutputTest|restclient_KR760ClientConcurrencyTest|app_.*Test'
# ctest numbers -I's tests within what the other arguments (-R, -L, ...) select: the numbers are taken from that
# selection too, so that those arguments narrow the threaded suites instead of shifting them.
numbers=$(ctest --test-dir "$build" --show-only=json-v1 "$@" | /usr/bin/python3 -c '
import json, os, re, sys
tests = json.load(sys.stdin)["tests"]
print(",".join(str(n) for n, test in enumerate(tests, 1)
               if re.fullmatch(sys.argv[1], os.path.basename(test.get("command", [""])[0]))))
' "$threaded")
if [[ -z $numbers ]]; then
    echo "tsan.sh: no threaded suite found in $build${*:+ among the tests that $* selects}" >&2
    exit 1
fi

# The suppressions name only races inside libraries built without ThreadSanitizer; each says why. Reports go to
# files, so that one from a process no test looks at (the engine, a death test's child) still counts.
reports=$(realpath -m "$build")/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp log_path=$reports/report halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" -I "0,0,0,$numbers" "$@" || status=$?
if compgen -G "$reports/report*" >/dev/null; then
    cat "$reports"/report*
    echo "tsan.sh: ThreadSanitizer reports above (kept in $reports)" >&2
    exit 1
fi
exit "$status"
