#!/usr/bin/env python3
"""An HTTPS server that speaks HTTP/2 (and HTTP/1.1) for the tests of HTTP-facing code.

hypercorn (pinned in scripts/setup.sh) serves a small ASGI app on 127.0.0.1
over TLS, offering h2 and http/1.1 by ALPN, with a CA and a certificate made
as fake_http.py makes them. Routes:

    GET /generate?size=N   N bytes where byte i is i % 251, in 64 KB pieces
    GET /version           the HTTP version the request came in ("2", "1.1")

Once it listens it prints one JSON line on stdout:

    {"https": "https://127.0.0.1:P", "ca": "/tmp/.../ca.pem", "pid": N}

and runs until SIGTERM/SIGINT or until its standard input reaches end of file
(with --ignore-stdin: until a signal).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import urllib.parse
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fake_http import LOOPBACK, generated_body, make_certificates  # noqa: E402

from hypercorn.asyncio import serve  # noqa: E402
from hypercorn.config import Config  # noqa: E402

PIECE = 64 * 1024
# One period of the pattern, long enough to cut every piece out of.
PERIOD = generated_body(PIECE + 251)


async def app(scope: dict[str, Any], receive: Any, send: Any) -> None:
    if scope["type"] == "lifespan":
        while (await receive())["type"] != "lifespan.shutdown":
            await send({"type": "lifespan.startup.complete"})
        await send({"type": "lifespan.shutdown.complete"})
        return
    query = dict(urllib.parse.parse_qsl(scope.get("query_string", b"").decode("ascii")))
    if scope["path"] == "/version":
        body = scope["http_version"].encode("ascii")
        await send({"type": "http.response.start", "status": 200,
                    "headers": [(b"content-length", str(len(body)).encode("ascii"))]})
        await send({"type": "http.response.body", "body": body})
        return
    if scope["path"] != "/generate":
        await send({"type": "http.response.start", "status": 404, "headers": [(b"content-length", b"0")]})
        await send({"type": "http.response.body", "body": b""})
        return
    size = int(query.get("size", "0"))
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-length", str(size).encode("ascii"))]})
    sent = 0
    while sent < size:
        piece = min(PIECE, size - sent)
        start = sent % 251
        await send({"type": "http.response.body", "body": PERIOD[start:start + piece], "more_body": True})
        sent += piece
    await send({"type": "http.response.body", "body": b""})


def main() -> None:
    parser = argparse.ArgumentParser(description="HTTP/2 server for tests.")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when standard input reaches end of file")
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="halyn-h2-server-")
    ca, cert, key = make_certificates(directory)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((LOOPBACK, 0))
    port = listener.getsockname()[1]
    listener.close()
    config = Config()
    config.bind = [f"{LOOPBACK}:{port}"]
    config.certfile, config.keyfile = cert, key
    config.alpn_protocols = ["h2", "http/1.1"]
    config.accesslog = config.errorlog = None
    config.keep_alive_timeout = 3600

    loop = asyncio.new_event_loop()
    stop = asyncio.Event()

    def request_stop() -> None:
        loop.call_soon_threadsafe(stop.set)

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: request_stop())

    def watch_stdin() -> None:
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        request_stop()

    if not args.ignore_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()

    async def run() -> None:
        server = asyncio.ensure_future(serve(app, config, shutdown_trigger=stop.wait))
        # hypercorn binds before it serves: the first connection that works
        # says it listens.
        while True:
            try:
                _, writer = await asyncio.open_connection(LOOPBACK, port)
                writer.close()
                break
            except OSError:
                if server.done():
                    await server
                    return
                await asyncio.sleep(0.05)
        print(json.dumps({"https": f"https://{LOOPBACK}:{port}", "ca": ca, "pid": os.getpid()},
                         separators=(",", ":")), flush=True)
        await server

    try:
        loop.run_until_complete(run())
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
