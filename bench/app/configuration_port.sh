#!/usr/bin/env bash
# The configuration port under hostile and vanished peers, measured on a release build with the production
# time limits:
#   - N peers (default 200: half of them silent, half sending one byte of a request) connect at once; the time
#     until a configuration client that tries again when it is refused gets its greeting;
#   - with --vanish (root, iproute2): a client in a network namespace of its own takes the channel and drops
#     off the network; the time until the next client gets the channel, and whether that client, left idle for
#     three minutes, is still served.
# Port 9090 must be free.
# Usage: bench/app/configuration_port.sh [peers] [--vanish]   (TRELMAR_RELEASE_BUILD_DIR overrides build/app-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
peers=200
vanish=0
for argument in "$@"; do
    case "$argument" in
        --vanish) vanish=1 ;;
        *) peers=$argument ;;
    esac
done
build=${TRELMAR_RELEASE_BUILD_DIR:-build/app-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF > /dev/null
cmake --build "$build" --target trelmar > /dev/null
exec /usr/bin/python3 - "$build/src/app/trelmar" "$peers" "$vanish" <<'PY'
import asyncio, json, os, shutil, signal, socket, subprocess, sys, tempfile, time

import websockets

binary, peers, vanish = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1"
PORT = 9090

def accepting():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0

if accepting():
    sys.exit("port 9090 is in use")

root = tempfile.mkdtemp(prefix="trelmar-port-")
for d in ("Resources", "Common", "Log", "Configurations"):
    os.mkdir(os.path.join(root, d))
with open(os.path.join(root, "Configurations", "0.kjc"), "w") as slot:
    slot.write('{"Configuration":{"Pelidor":{"Name":"Alpha","IP":"10.0.0.1","Receiver":"KR3"}}}')
shutil.copy(binary, os.path.join(root, "trelmar"))
engine = subprocess.Popen([os.path.join(root, "trelmar")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


async def greeting(host, keep=False):
    """The first message, when this client is the current one; None when it was refused or told the channel
    is taken."""
    try:
        ws = await websockets.connect(f"ws://{host}:{PORT}/", open_timeout=30, ping_interval=None, max_size=None)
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


async def hostile(count):
    held = []
    start = time.monotonic()
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", PORT))
        if i % 2:
            s.send(b"G")
        held.append(s)
    ws = await current_client("127.0.0.1", start + 120, 0.02)
    waited = time.monotonic() - start
    refused = 0
    for s in held:
        s.settimeout(30)
        try:
            if s.recv(64).startswith(b"HTTP/1.1 503"):
                refused += 1
        except OSError:
            pass
        s.close()
    if ws is None:
        print(f"{count} hostile peers: the configuration client never got in within 120 s")
    else:
        await ws.close()
        print(f"{count} hostile peers ({count // 2 + count % 2} silent, {count // 2} one byte): greeting after "
              f"{waited:.2f} s; {refused} peers refused with 503 at once")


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
    await hostile(peers)
    if vanish:
        await vanished()


try:
    asyncio.run(main())
finally:
    engine.send_signal(signal.SIGTERM)
    engine.wait(timeout=30)
    shutil.rmtree(root)
PY
