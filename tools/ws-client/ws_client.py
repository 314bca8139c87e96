#!/usr/bin/python3
"""WebSocket test client on the python3-websockets library (asyncio API), a strict peer for the engine's
WebSocket servers. One scenario per run; results go to stdout, one line each, flushed at once.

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
"""
import asyncio
import json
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


def main(argv):
    mode, port = argv[1], int(argv[2])
    if mode == "exchange":
        asyncio.run(exchange(port, argv[3]))
    elif mode == "ping":
        asyncio.run(ping(port, argv[3]))
    elif mode == "binary":
        asyncio.run(binary(port))
    elif mode == "send":
        asyncio.run(send(port, int(argv[3])))
    elif mode == "clients":
        asyncio.run(clients(port, int(argv[3]), int(argv[4])))
    elif mode == "greet":
        asyncio.run(greet(port))
    elif mode == "tries":
        asyncio.run(tries(port, argv[3], int(argv[4]), float(argv[5])))
    else:
        out("unknown mode", mode)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
