#!/usr/bin/env bash
# The configuration port under hostile and vanished peers, measured on a release build with the production
# time limits:
#   - pending peers: beside 0 (the baseline), 200 and 1000 peers that hold a socket open without completing
#     their upgrade request (half of them silent, half having sent one byte of it; eight per host, from 125
#     hosts for 1000), the time from a configuration client's connect to its greeting (median and slowest of
#     20 tries), and the engine's resident memory and thread count while it holds them;
#   - beside a flood from many hosts: 4096 hosts (127.10.0.0/20) that each open one silent socket at a time, a new
#     one 5000 times a second in all, so that the bound of 1024 pending peers in all is reached and every arrival
#     crowds out a pending peer: the time from a configuration client's connect to its greeting (median and
#     slowest of 20 tries a second apart, and how many were greeted within 2 s), the rate the flood reached (opened
#     and closed by the engine) and the engine's thread count. The gate's own cost per arrival at that bound is
#     bench/socketcomms/PendingPeersBench.cpp;
#   - with --vanish (iproute2): a client in a network namespace of its own takes the channel and drops off the
#     network; the time until the next client gets the channel, and whether that client, left idle for three
#     minutes, is still served.
# The engine and all peers run in a network namespace of their own (root, util-linux unshare), so port 9090
# and the loopback addresses of the hosts are the benchmark's alone.
# Usage: bench/app/configuration_port.sh [--vanish]   (TRELMAR_RELEASE_BUILD_DIR overrides build/app-release)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/../.."
vanish=0
for argument in "$@"; do
    case "$argument" in
        --vanish) vanish=1 ;;
        *) echo "unknown argument: $argument" >&2; exit 2 ;;
    esac
done
build=${TRELMAR_RELEASE_BUILD_DIR:-build/app-release}
if [[ "${TRELMAR_BENCH_NAMESPACE:-}" != 1 ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF > /dev/null
    cmake --build "$build" --target trelmar > /dev/null
    TRELMAR_BENCH_NAMESPACE=1 exec /usr/bin/unshare --net -- "$self" "$@"
fi
/usr/sbin/ip link set lo up
exec /usr/bin/python3 - "$build/src/app/trelmar" "$vanish" <<'PY'
import asyncio, json, os, resource, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

import websockets

binary, vanish = os.path.abspath(sys.argv[1]), sys.argv[2] == "1"
PORT = 9090
PEERS_PER_HOST = 8
TRIES = 20
PAUSE = 0.1
CLIENT_HOST = "127.0.0.251"
FLOOD_HOSTS = 4096
FLOOD_RATE = 5000
PENDING_IN_ALL = 1024


def accepting():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0


# This process holds every pending peer's socket.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))

root = tempfile.mkdtemp(prefix="trelmar-port-")
for d in ("Resources", "Common", "Log", "Configurations"):
    os.mkdir(os.path.join(root, d))
with open(os.path.join(root, "Configurations", "0.kjc"), "w") as slot:
    slot.write('{"Configuration":{"Pelidor":{"Name":"Alpha","IP":"10.0.0.1","Receiver":"KR3"}}}')
shutil.copy(binary, os.path.join(root, "trelmar"))
engine = subprocess.Popen([os.path.join(root, "trelmar")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def engine_status(field):
    with open(f"/proc/{engine.pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return line.split()[1]
    return "?"


async def greeting(host, keep=False):
    """The first message, when this client is the current one; None when it was refused or told the channel
    is taken."""
    try:
        ws = await websockets.connect(f"ws://{host}:{PORT}/", open_timeout=30, ping_interval=None, max_size=None,
                                      local_addr=(CLIENT_HOST, 0))
    except (OSError, websockets.InvalidHandshake, asyncio.TimeoutError):
        return None, None
    try:
        message = json.loads(await asyncio.wait_for(ws.recv(), 30))
    except websockets.ConnectionClosed:
        return None, None
    if "List" not in message:
        await ws.close()
        return None, None
    if not keep:
        await ws.close()
        return message, None
    return message, ws


async def current_client(host, give_up, pause):
    while time.monotonic() < give_up:
        message, ws = await greeting(host, keep=True)
        if message is not None:
            return ws
        await asyncio.sleep(pause)
    return None


def open_pending(count):
    """Sockets that never complete an upgrade request, eight per host: even ones silent, odd ones with one
    byte of the request sent."""
    held = []
    for i in range(count):
        host = i // PEERS_PER_HOST
        s = socket.socket()
        s.bind((f"127.1.{host // 250}.{host % 250 + 1}", 0))
        s.connect(("127.0.0.1", PORT))
        if i % 2:
            s.send(b"G")
        held.append(s)
    return held


async def beside_pending(count):
    rss_before, threads_before = int(engine_status("VmRSS")), engine_status("Threads")
    held = open_pending(count)
    opened = time.monotonic()
    times, failures = [], 0
    for _ in range(TRIES):
        began = time.monotonic()
        message, _ = await greeting("127.0.0.1")
        if message is None:
            failures += 1
        else:
            times.append((time.monotonic() - began) * 1000)
        # The engine lets the last client go as its close completes; the next one is then the current one.
        await asyncio.sleep(PAUSE)
    rss, threads = int(engine_status("VmRSS")), engine_status("Threads")
    # Every peer is still held when the figures are taken: none has reached the 5 s upgrade deadline yet.
    within = time.monotonic() - opened < 4.5
    for s in held:
        s.close()
    timing = (f"median {statistics.median(times):.1f} ms, slowest {max(times):.1f} ms" if times else "never")
    print(f"{count:5d} pending peers: greeting after {timing} ({TRIES - failures}/{TRIES} tries greeted); "
          f"engine RSS {rss / 1024:.1f} MiB ({rss_before / 1024:.1f} MiB before the peers came), "
          f"{threads} threads ({threads_before} before)" + ("" if within else " (taken late)"))
    # The engine notices the closed peers at once; a moment for it before the next round.
    await asyncio.sleep(0.5)


# The flood runs in a process of its own, so that it keeps its pace whatever the client's measurement does. It
# opens a socket a 1/rate s from the next of the hosts in turn, never sends a byte, closes each socket the engine
# closes, and on SIGTERM prints "<seconds> <opened> <closed>".
FLOODER = r"""
import resource, select, signal, socket, sys, time
hosts, rate, port = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
stopped = False
def stop(*_):
    global stopped
    stopped = True
signal.signal(signal.SIGTERM, stop)
poller, held, opened, closed = select.epoll(), {}, 0, 0
began = time.monotonic()
while not stopped:
    due, burst = int((time.monotonic() - began) * rate), 0
    while opened < due and burst < 256 and len(held) < 8192:
        host = opened % hosts
        s = socket.socket()
        s.setblocking(False)
        s.bind((f"127.10.{host >> 8}.{host & 255}", 0))
        s.connect_ex(("127.0.0.1", port))
        poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
        held[s.fileno()] = s
        opened, burst = opened + 1, burst + 1
    for fd, _ in poller.poll(0.001):
        poller.unregister(fd)
        held.pop(fd).close()
        closed += 1
print(f"{time.monotonic() - began:.3f} {opened} {closed}", flush=True)
"""


def engine_descriptors():
    return len(os.listdir(f"/proc/{engine.pid}/fd"))


async def beside_flood():
    threads_before, descriptors_before = int(engine_status("Threads")), engine_descriptors()
    flooder = subprocess.Popen([sys.executable, "-c", FLOODER, str(FLOOD_HOSTS), str(FLOOD_RATE), str(PORT)],
                               stdout=subprocess.PIPE, text=True)
    try:
        # The bound in all is reached before the first try.
        give_up = time.monotonic() + 30
        while engine_descriptors() < descriptors_before + PENDING_IN_ALL:
            if time.monotonic() > give_up or flooder.poll() is not None:
                sys.exit("the flood never filled the bound of pending peers")
            await asyncio.sleep(0.05)
        times, threads = [], threads_before
        start = time.monotonic()
        for i in range(TRIES):
            await asyncio.sleep(max(0.0, start + i - time.monotonic()))
            began = time.monotonic()
            message, _ = await greeting("127.0.0.1")
            if message is not None:
                times.append((time.monotonic() - began) * 1000)
            threads = max(threads, int(engine_status("Threads")))
    finally:
        flooder.send_signal(signal.SIGTERM)
        seconds, opened, closed = (float(word) for word in flooder.communicate(timeout=30)[0].split())
    served = sum(1 for t in times if t <= 2000)
    timing = (f"median {statistics.median(times):.1f} ms, slowest {max(times):.1f} ms" if times else "never")
    print(f"flood from {FLOOD_HOSTS} hosts at {FLOOD_RATE}/s (reached {opened / seconds:.0f}/s opened, "
          f"{closed / seconds:.0f}/s closed by the engine): greeting after {timing} "
          f"({served}/{TRIES} tries greeted within 2 s); {threads} threads at most ({threads_before} before)")
    await asyncio.sleep(0.5)


def ip(*arguments):
    subprocess.run(["/usr/sbin/ip", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


async def vanished():
    name, hostlink, peerlink = f"trelmar-bench-{os.getpid()}", f"tb{os.getpid()}h", f"tb{os.getpid()}p"
    host, peer = "10.213.254.1", "10.213.254.2"
    ip("netns", "add", name)
    try:
        ip("link", "add", hostlink, "type", "veth", "peer", "name", peerlink)
        ip("link", "set", peerlink, "netns", name)
        ip("addr", "add", host + "/30", "dev", hostlink)
        ip("link", "set", hostlink, "up")
        ip("-n", name, "addr", "add", peer + "/30", "dev", peerlink)
        ip("-n", name, "link", "set", peerlink, "up")
        laptop = subprocess.Popen(
            ["/usr/sbin/ip", "netns", "exec", name, "/usr/bin/python3", "-c",
             "import asyncio, websockets\n"
             "async def main():\n"
             f"    ws = await websockets.connect('ws://{host}:{PORT}/', ping_interval=None)\n"
             "    await ws.recv()\n"
             "    print('current', flush=True)\n"
             "    await asyncio.sleep(3600)\n"
             "asyncio.run(main())\n"], stdout=subprocess.PIPE, text=True)
        if laptop.stdout.readline().strip() != "current":
            sys.exit("the client in the namespace did not get the channel")
        ip("-n", name, "link", "set", peerlink, "down")
        cut = time.monotonic()
        ws = await current_client("127.0.0.1", cut + 600, 1.0)
        if ws is None:
            print("vanished client: the channel was still taken 600 s after it dropped off")
            return
        print(f"vanished client: the next client got the channel {time.monotonic() - cut:.1f} s after it dropped off")
        await asyncio.sleep(180)
        await ws.send('{"Export":"Nobody"}')
        reply = await asyncio.wait_for(ws.recv(), 10)
        expected = '{"Export":["Nobody.kjc",""]}'
        print("idle live client after 180 s:", "served" if reply == expected else reply)
        await ws.close()
        laptop.kill()
    finally:
        subprocess.run(["/usr/sbin/ip", "link", "del", hostlink], stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/sbin/ip", "netns", "del", name], stderr=subprocess.DEVNULL)


async def main():
    while not accepting():
        if engine.poll() is not None:
            sys.exit(f"engine ended with {engine.returncode} before the port opened")
        time.sleep(0.01)
    # Start-up complete and one client served before the first figures.
    ws = await current_client("127.0.0.1", time.monotonic() + 60, 0.1)
    if ws is None:
        sys.exit("no greeting within 60 s of the start")
    await ws.close()
    await asyncio.sleep(PAUSE)
    for count in (0, 200, 1000):
        await beside_pending(count)
    await beside_flood()
    if vanish:
        await vanished()


try:
    asyncio.run(main())
finally:
    engine.send_signal(signal.SIGTERM)
    engine.wait(timeout=30)
    shutil.rmtree(root)
PY
