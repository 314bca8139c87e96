#!/usr/bin/python3
"""WebSocket test client on the python3-websockets library (asyncio API), a strict peer for the engine's
WebSocket servers. One scenario per run; results go to stdout, one line each, flushed at once. Runs with the
Debian interpreter /usr/bin/python3 and its python3-websockets package.

  command PORT TEXT [SECONDS] send TEXT (a JSON command for the configuration port, 9090) and print each text
                              message that arrives, from the greeting on, as "message <text>", until SECONDS
                              (default 20: a start waits for the receiver) pass without one; "closed <code>"
                              when the server closes first
  exchange PORT TEXT          send TEXT, print "message <length> <pattern|mismatch>" for the reply
                              (pattern: character i is 'a' + i % 26)
  ping PORT PAYLOAD           ping with PAYLOAD, print "pong" when the matching pong came, then
                              send "after-ping" and print "reply <text>"
  binary PORT                 send a binary frame, then ping; print "alive" when the pong came
  send PORT SIZE              send a text of SIZE bytes ("" when 0); print "message <text>" for a reply or
                              "closed <code>" when the server closes
  clients PORT N COUNT        open N connections at once; each prints "connected <i>", then
                              "received <i> <COUNT>" after COUNT messages, then "closed <i> <code>"
  greet PORT                  print "list <JSON array>" with the "List" member of the first message (the
                              configuration port's greeting), or "closed <code>" when the server closes
                              first (1007 when the greeting was not UTF-8)
  tries PORT SOURCE N PERIOD  connect from the local address SOURCE every PERIOD seconds, N times; each try
                              prints "greeted <i> <ms>" with the milliseconds from its connect to the
                              configuration port's greeting, "other <i> <ms>" for a first message without
                              the list, or "failed <i> <error>"; each closes before the next

Every mode prints "refused <reason>" and ends with status 1 when no connection can be made.
"""
import asyncio
import json
import re
import sys

import websockets


def out(*parts):
    print(*parts, flush=True)


def url(port):
    return f"ws://127.0.0.1:{port}/"


def is_pattern(text):
    return all(ord(c) == ord('a') + i % 26 for i, c in enumerate(text))


async def exchange(port, text):
    async with websockets.connect(url(port), max_size=None) as ws:
        await ws.send(text)
        reply = await asyncio.wait_for(ws.recv(), 10)
        out("message", len(reply), "pattern" if is_pattern(reply) else "mismatch")


async def ping(port, payload):
    async with websockets.connect(url(port)) as ws:
        waiter = await ws.ping(payload.encode())
        await asyncio.wait_for(waiter, 10)
        out("pong")
        await ws.send("after-ping")
        out("reply", await asyncio.wait_for(ws.recv(), 10))


async def binary(port):
    async with websockets.connect(url(port)) as ws:
        await ws.send(b"\x01\x02\x03")
        waiter = await ws.ping(b"check")
        await asyncio.wait_for(waiter, 10)
        out("alive")


async def send(port, size):
    async with websockets.connect(url(port)) as ws:
        await ws.send("a" * size)
        try:
            reply = await asyncio.wait_for(ws.recv(), 10)
            out("message", reply)
        except websockets.ConnectionClosed as closed:
            out("closed", closed.rcvd.code if closed.rcvd else "none")


async def client(port, index, count):
    async with websockets.connect(url(port), open_timeout=120, max_size=None) as ws:
        out("connected", index)
        for _ in range(count):
            await ws.recv()
        if count:
            out("received", index, count)
        await ws.wait_closed()
        out("closed", index, ws.close_code)


async def greet(port):
    # The names are printed as they are, whatever the locale of the test's environment.
    sys.stdout.reconfigure(encoding="utf-8")
    async with websockets.connect(url(port), max_size=None) as ws:
        try:
            greeting = json.loads(await asyncio.wait_for(ws.recv(), 10))
            out("list", json.dumps(greeting.get("List"), ensure_ascii=False))
        except websockets.ConnectionClosed as closed:
            # The side that closed first gave the reason: this client itself for a text that is not UTF-8.
            first = closed.sent if closed.rcvd_then_sent is False or not closed.rcvd else closed.rcvd
            out("closed", first.code if first else "none")


async def tries(port, source, n, period):
    loop = asyncio.get_running_loop()
    start = loop.time()
    for i in range(n):
        await asyncio.sleep(max(0.0, start + i * period - loop.time()))
        began = loop.time()
        try:
            async with websockets.connect(url(port), local_addr=(source, 0), max_size=None) as ws:
                first = json.loads(await asyncio.wait_for(ws.recv(), 10))
                took = round((loop.time() - began) * 1000)
                out("greeted" if "List" in first else "other", i, took)
        except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as error:
            out("failed", i, type(error).__name__)


async def clients(port, n, count):
    await asyncio.gather(*(client(port, i, count) for i in range(n)))


async def command(port, text, quiet):
    # The configuration port's messages are JSON texts without a line end of their own.
    sys.stdout.reconfigure(encoding="utf-8")
    async with websockets.connect(url(port), max_size=None) as ws:
        await ws.send(text)
        try:
            while True:
                out("message", await asyncio.wait_for(ws.recv(), quiet))
        except asyncio.TimeoutError:
            pass
        except websockets.ConnectionClosed as closed:
            out("closed", closed.rcvd.code if closed.rcvd else "none")


# Each mode with the count of arguments after PORT it takes (fewest, most).
ARGUMENTS = {"exchange": (1, 1), "ping": (1, 1), "binary": (0, 0), "send": (1, 1), "clients": (2, 2),
             "greet": (0, 0), "command": (1, 2), "tries": (3, 3)}


def usage():
    sys.stderr.write(__doc__)
    return 2


def port_number(text):
    """A TCP port, 1 to 65535 in decimal digits; None for anything else."""
    port = int(text) if re.fullmatch(r"[0-9]{1,5}", text) else 0
    return port if 1 <= port <= 65535 else None


def main(argv):
    if len(argv) < 3 or argv[1] not in ARGUMENTS or port_number(argv[2]) is None:
        return usage()
    fewest, most = ARGUMENTS[argv[1]]
    if not fewest <= len(argv) - 3 <= most:
        return usage()
    mode, port = argv[1], port_number(argv[2])
    if mode == "command":
        try:
            quiet = float(argv[4]) if len(argv) > 4 else 20.0
        except ValueError:
            return usage()
        asyncio.run(command(port, argv[3], quiet))
    elif mode == "exchange":
        asyncio.run(exchange(port, argv[3]))
    elif mode == "ping":
        asyncio.run(ping(port, argv[3]))
    elif mode == "binary":
        asyncio.run(binary(port))
    elif mode == "send":
        if not argv[3].isdigit():
            return usage()
        asyncio.run(send(port, int(argv[3])))
    elif mode == "clients":
        if not argv[3].isdigit() or not argv[4].isdigit():
            return usage()
        asyncio.run(clients(port, int(argv[3]), int(argv[4])))
    elif mode == "tries":
        try:
            n, period = int(argv[4]), float(argv[5])
        except ValueError:
            return usage()
        asyncio.run(tries(port, argv[3], n, period))
    else:
        asyncio.run(greet(port))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except OSError as error:
        out("refused", error)
        sys.exit(1)
    except KeyboardInterrupt:
        # Ctrl-C ends every mode without a trace; 130 is how a shell reports it.
        sys.exit(130)
