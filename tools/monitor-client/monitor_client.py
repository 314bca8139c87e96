#!/usr/bin/python3
"""Monitoring client for the engine's monitoring outputs, over TCP or WebSocket. Runs with the Debian interpreter
/usr/bin/python3 and its python3-websockets package.

  monitor_client.py tcp PORT [HOST]
  monitor_client.py ws PORT [HOST]          HOST defaults to 127.0.0.1

Every message must be one JSON object followed by CR LF: on TCP the stream is cut at each CR LF, on WebSocket
each message must be one TEXT message holding exactly that. Output, one line each, flushed at once (TIME is the
arrival time in seconds since 1970, with microseconds):

  connected
  message TIME TEXT          a well-formed message, TEXT without its CR LF
  invalid TIME JSON-STRING   a text that is not one JSON object plus CR LF (quoted as a JSON string)
  binary TIME LENGTH         a BINARY WebSocket message
  closed TIME [CODE]         the server ended the connection (WebSocket: its close code)
  refused TIME JSON-STRING   no connection could be made (the reason, quoted)

Commands on stdin (a terminal or a pipe), one a line:

  send TEXT      send TEXT; the escapes \\r, \\n, \\t and \\\\ are decoded (WebSocket: one TEXT message)
  pause          stop reading (the server's sends back up)
  resume         read again
  quit           close the connection and end; so does the end of stdin (Ctrl-D)

A stdin that gives no commands (/dev/null, a plain file) is not read: the client then follows the server until it
ends the connection, or until the client is interrupted (Ctrl-C, status 130) or terminated.
"""
import asyncio
import json
import re
import selectors
import sys
import time

import websockets


def out(*parts):
    print(*parts, flush=True)


def now():
    return f"{time.time():.6f}"


def decode_escapes(text):
    result = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            mapped = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}.get(nxt)
            if mapped is not None:
                result.append(mapped)
                i += 2
                continue
        result.append(c)
        i += 1
    return "".join(result)


def is_message(text):
    """One JSON object and nothing else; the text carries no line break of its own."""
    if "\r" in text or "\n" in text:
        return False
    try:
        return isinstance(json.loads(text), dict)
    except ValueError:
        return False


def report_text(stamp, text):
    if is_message(text):
        out("message", stamp, text)
    else:
        out("invalid", stamp, json.dumps(text))


def report_framed(stamp, text):
    """A WebSocket TEXT message: the object, then CR LF, and nothing more."""
    if text.endswith("\r\n") and is_message(text[:-2]):
        out("message", stamp, text[:-2])
    else:
        out("invalid", stamp, json.dumps(text))


def stdin_can_be_watched():
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(sys.stdin.fileno(), selectors.EVENT_READ)
        return True
    except (OSError, ValueError):
        return False


class Client:
    def __init__(self):
        self.reading = asyncio.Event()
        self.reading.set()
        self.done = asyncio.Event()

    async def commands(self, send, close):
        if not stdin_can_be_watched():
            # Standard input that cannot be waited on (/dev/null, a plain file) gives no commands: the client just
            # follows the server until it closes.
            await self.done.wait()
            return
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while not self.done.is_set():
            line = await reader.readline()
            if not line:
                break
            command, _, argument = line.decode("utf-8", "replace").rstrip("\n").partition(" ")
            if command == "send":
                await send(decode_escapes(argument))
            elif command == "pause":
                self.reading.clear()
            elif command == "resume":
                self.reading.set()
            elif command == "quit":
                break
        await close()
        self.done.set()


async def run_tcp(client, host, port):
    reader, writer = await asyncio.open_connection(host, port)
    out("connected")

    async def send(text):
        writer.write(text.encode("utf-8"))
        await writer.drain()

    async def close():
        writer.close()

    async def receive():
        pending = b""
        while True:
            await client.reading.wait()
            chunk = await reader.read(65536)
            stamp = now()
            if not chunk:
                if pending:
                    out("invalid", stamp, json.dumps(pending.decode("utf-8", "replace")))
                out("closed", stamp)
                break
            pending += chunk
            while True:
                end = pending.find(b"\r\n")
                if end < 0:
                    break
                line, pending = pending[:end], pending[end + 2:]
                try:
                    report_text(stamp, line.decode("utf-8"))
                except UnicodeDecodeError:
                    out("invalid", stamp, json.dumps(line.decode("utf-8", "replace")))
        client.done.set()

    await first_finished(receive(), client.commands(send, close), client.done)


async def run_ws(client, host, port):
    async with websockets.connect(f"ws://{host}:{port}/", max_size=None, max_queue=1) as ws:
        out("connected")

        async def send(text):
            await ws.send(text)

        async def close():
            await ws.close()

        async def receive():
            try:
                while True:
                    await client.reading.wait()
                    message = await ws.recv()
                    stamp = now()
                    if isinstance(message, bytes):
                        out("binary", stamp, len(message))
                    else:
                        report_framed(stamp, message)
            except websockets.ConnectionClosed as closed:
                out("closed", now(), closed.code)
            client.done.set()

        await first_finished(receive(), client.commands(send, close), client.done)


async def first_finished(receiving, commanding, done):
    tasks = [asyncio.ensure_future(receiving), asyncio.ensure_future(commanding)]
    await done.wait()
    for task in tasks:
        if not task.done():
            task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


def port_number(text):
    """A TCP port, 1 to 65535 in decimal digits; None for anything else."""
    port = int(text) if re.fullmatch(r"[0-9]{1,5}", text) else 0
    return port if 1 <= port <= 65535 else None


def main():
    port = port_number(sys.argv[2]) if len(sys.argv) in (3, 4) else None
    if port is None or sys.argv[1] not in ("tcp", "ws"):
        sys.stderr.write(__doc__)
        return 2
    host = sys.argv[3] if len(sys.argv) == 4 else "127.0.0.1"
    client = Client()
    runner = run_tcp if sys.argv[1] == "tcp" else run_ws
    try:
        asyncio.run(runner(client, host, port))
    except OSError as error:
        out("refused", now(), json.dumps(str(error)))
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C ends the client as "quit" does, without a trace; 130 is how a shell reports it.
        sys.exit(130)
