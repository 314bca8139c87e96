#!/usr/bin/env bash
# The end of the engine while its auto-start waits for a receiver: the time from SIGTERM to the process's end, on a
# release build. A KR3 configuration on 127.0.0.236, where nothing listens, with the request sent during the first
# unit check (just after "Attempting to auto-start") and during the pause between two attempts (after the second
# "trying again every 30 s"); a KR760 configuration on 127.0.0.11, where nothing listens, with the request sent during
# the first unit check; and one on 127.0.0.10, a listener that takes every connection and never answers, with the
# request sent while the unit check's first request waits for its answer and while the question whether the receiver
# is ready does. The target is an ordered end (exit status 0) within 2 s. Port 9090 must be free. The KR3 pause rows
# take about 25 s each (the engine first spends two unit checks on the receiver), the KR760 readiness rows about 10 s.
# Usage: bench/app/autostart_termination.sh [runs]   (TRELMAR_RELEASE_BUILD_DIR overrides build/app-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
build=${TRELMAR_RELEASE_BUILD_DIR:-build/app-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF > /dev/null
cmake --build "$build" --target trelmar > /dev/null
exec /usr/bin/python3 - "$build/src/app/trelmar" "$runs" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
target_ms = 2000

with socket.socket() as probe:
    if probe.connect_ex(("127.0.0.1", 9090)) == 0:
        sys.exit("port 9090 is in use")

class Silent:
    """A receiver that takes every connection on port 80 and never answers; counts the connections."""
    def __init__(self, address):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 80))
        self.listener.listen(64)
        self.held, self.lock = [], threading.Lock()
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()
    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.held.append(connection)
    def count(self):
        with self.lock:
            return len(self.held)
    def close(self):
        # A shut-down wakes the accepting thread; a plain close would leave the address bound until it returns.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join()
        self.listener.close()
        with self.lock:
            for connection in self.held:
                connection.close()

def layout(model, address):
    root = tempfile.mkdtemp(prefix="trelmar-autostart-")
    for d in ("Resources", "Common", "Log", "Configurations"):
        os.mkdir(os.path.join(root, d))
    shutil.copy(binary, os.path.join(root, "trelmar"))
    with open(os.path.join(root, "Configurations", "0.kjc"), "w") as f:
        f.write('{"Configuration":{"Pelidor":{"Name":"Demo","IP":"%s","Receiver":"%s"}}}' % (address, model))
    with open(os.path.join(root, "Resources", "autostart.kif"), "w") as f:
        f.write("Demo")
    return root

def wait_until(engine, condition, what):
    deadline = time.monotonic() + 120
    while not condition():
        if engine.poll() is not None or time.monotonic() > deadline:
            engine.kill()
            sys.exit(f"the engine never reached {what}")
        time.sleep(0.005)

def once(model, address, marker, times, silent):
    receiver = Silent(address) if silent else None
    root = layout(model, address)
    output = os.path.join(root, "console.txt")
    try:
        with open(output, "w") as console:
            engine = subprocess.Popen([os.path.join(root, "trelmar")], stdout=console, stderr=subprocess.DEVNULL)
        wait_until(engine, lambda: open(output).read().count(marker) >= times, repr(marker))
        if receiver:
            # The next connection is the request the engine then waits on.
            seen = receiver.count() if times else 0
            wait_until(engine, lambda: receiver.count() > seen, "the receiver")
        asked = time.perf_counter()
        engine.send_signal(signal.SIGTERM)
        status = engine.wait(timeout=120)
        elapsed = (time.perf_counter() - asked) * 1000
        if status != 0:
            sys.exit(f"the engine ended with {status}")
        return elapsed
    finally:
        if receiver:
            receiver.close()
        shutil.rmtree(root)

print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
worst = 0.0
attempting = "Attempting to auto-start configuration 'Demo'..."
waiting = "trying again every 30 s"
# The second "trying again" line begins the first pause; the first comes before the next attempt. A marker counted 0
# times is there at once: the silent receiver's first connection is the moment.
for name, model, address, marker, count, silent in (
        ("KR3, SIGTERM in the first unit check", "KR3", "127.0.0.236", attempting, 1, False),
        ("KR3, SIGTERM in the pause between attempts", "KR3", "127.0.0.236", waiting, 2, False),
        ("KR760 not there, SIGTERM in the first unit check", "KR760", "127.0.0.11", attempting, 1, False),
        ("KR760 silent, SIGTERM in the first unit check's request", "KR760", "127.0.0.10", attempting, 0, True),
        ("KR760 silent, SIGTERM in the readiness question", "KR760", "127.0.0.10", waiting, 1, True)):
    times = [once(model, address, marker, count, silent) for _ in range(runs)]
    worst = max(worst, max(times))
    print(f"{name}: median {statistics.median(times):.1f} ms, max {max(times):.1f} ms over {runs} runs "
          f"(target {target_ms} ms)")
sys.exit(0 if worst <= target_ms else f"slower than the target of {target_ms} ms")
PY
