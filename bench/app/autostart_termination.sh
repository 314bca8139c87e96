#!/usr/bin/env bash
# The end of the engine while its auto-start waits for a receiver that is not there (a KR3 configuration on
# 127.0.0.236, where nothing listens): the time from SIGTERM to the process's end, on a release build, with the
# request sent during the first unit check (just after "Attempting to auto-start") and during the pause between two
# attempts (after the second "trying again every 30 s"). The target is an ordered end (exit status 0) within 2 s.
# Port 9090 must be free. The pause rows take about 25 s each: the engine first spends two unit checks on the receiver.
# Usage: bench/app/autostart_termination.sh [runs]   (TRELMAR_RELEASE_BUILD_DIR overrides build/app-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
build=${TRELMAR_RELEASE_BUILD_DIR:-build/app-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF > /dev/null
cmake --build "$build" --target trelmar > /dev/null
exec /usr/bin/python3 - "$build/src/app/trelmar" "$runs" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
target_ms = 2000

with socket.socket() as probe:
    if probe.connect_ex(("127.0.0.1", 9090)) == 0:
        sys.exit("port 9090 is in use")

def layout():
    root = tempfile.mkdtemp(prefix="trelmar-autostart-")
    for d in ("Resources", "Common", "Log", "Configurations"):
        os.mkdir(os.path.join(root, d))
    shutil.copy(binary, os.path.join(root, "trelmar"))
    with open(os.path.join(root, "Configurations", "0.kjc"), "w") as f:
        f.write('{"Configuration":{"Pelidor":{"Name":"Demo","IP":"127.0.0.236","Receiver":"KR3"}}}')
    with open(os.path.join(root, "Resources", "autostart.kif"), "w") as f:
        f.write("Demo")
    return root

def once(marker, times):
    root = layout()
    output = os.path.join(root, "console.txt")
    try:
        with open(output, "w") as console:
            engine = subprocess.Popen([os.path.join(root, "trelmar")], stdout=console, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while open(output).read().count(marker) < times:
            if engine.poll() is not None or time.monotonic() > deadline:
                engine.kill()
                sys.exit(f"the engine never wrote {marker!r}")
            time.sleep(0.005)
        asked = time.perf_counter()
        engine.send_signal(signal.SIGTERM)
        status = engine.wait(timeout=120)
        elapsed = (time.perf_counter() - asked) * 1000
        if status != 0:
            sys.exit(f"the engine ended with {status}")
        return elapsed
    finally:
        shutil.rmtree(root)

print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
worst = 0.0
# The second "trying again" line begins the first pause; the first comes before the next attempt.
for name, marker, count in (("SIGTERM in the first unit check", "Attempting to auto-start configuration 'Demo'...", 1),
                            ("SIGTERM in the pause between attempts", "trying again every 30 s", 2)):
    times = [once(marker, count) for _ in range(runs)]
    worst = max(worst, max(times))
    print(f"{name}: median {statistics.median(times):.1f} ms, max {max(times):.1f} ms over {runs} runs "
          f"(target {target_ms} ms)")
sys.exit(0 if worst <= target_ms else f"slower than the target of {target_ms} ms")
PY
