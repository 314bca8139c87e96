#!/usr/bin/env bash
# Start-up time of the engine: from exec to the configuration port (9090) accepting connections, measured
# on a release build in a fresh runtime directory (first start: slot files and event database created)
# and again in the same directory (later starts); also the time from SIGTERM (sent as soon as the port
# accepts) to the process's end. Port 9090 must be free.
# Usage: bench/app/startup.sh [runs]   (TRELMAR_RELEASE_BUILD_DIR overrides build/app-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20}
build=${TRELMAR_RELEASE_BUILD_DIR:-build/app-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF > /dev/null
cmake --build "$build" --target trelmar > /dev/null
exec /usr/bin/python3 - "$build/src/app/trelmar" "$runs" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])

def accepting():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 9090)) == 0

if accepting():
    sys.exit("port 9090 is in use")

def layout():
    root = tempfile.mkdtemp(prefix="trelmar-startup-")
    for d in ("Resources", "Common", "Log"):
        os.mkdir(os.path.join(root, d))
    shutil.copy(binary, os.path.join(root, "trelmar"))
    return root

def once(root):
    start = time.perf_counter()
    engine = subprocess.Popen([os.path.join(root, "trelmar")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not accepting():
        if engine.poll() is not None:
            sys.exit(f"engine ended with {engine.returncode} before the port opened")
        time.sleep(0.0002)
    elapsed = time.perf_counter() - start
    stop = time.perf_counter()
    engine.send_signal(signal.SIGTERM)
    if engine.wait(timeout=30) != 0:
        sys.exit(f"engine ended with {engine.returncode}")
    shutdown.append((time.perf_counter() - stop) * 1000)
    return elapsed * 1000

first, later, shutdown = [], [], []
for _ in range(runs):
    root = layout()
    try:
        first.append(once(root))
        later.append(once(root))
    finally:
        shutil.rmtree(root)

# The floor on this machine: loading the program and its libraries and processing the options, with an
# exit before any set-up (a replay path that does not exist).
floor = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run([binary, "--replay", "/nonexistent"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    floor.append((time.perf_counter() - start) * 1000)

print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
for name, values in (("first start", first), ("later start", later), ("load only (exit 64)", floor),
                     ("SIGTERM to exit", shutdown)):
    print(f"{name}: median {statistics.median(values):.1f} ms, min {min(values):.1f} ms, "
          f"max {max(values):.1f} ms over {len(values)} runs")
PY
