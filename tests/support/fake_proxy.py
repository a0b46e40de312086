#!/usr/bin/env python3
"""A forward HTTP proxy for the tests of HTTP-facing code.

It listens on 127.0.0.1 and serves what clients send a proxy: CONNECT
host:port (a tunnel, for HTTPS) and requests in absolute form
("GET http://host:port/path", for plain HTTP), which it forwards. The name
upstream.invalid, which no resolver knows, it takes for 127.0.0.1, so a
request to that name arrives only through the proxy. With --user and
--password it asks for those credentials (Basic) and answers 407 without
them. Once it listens it prints one JSON line on stdout:

    {"proxy": "http://127.0.0.1:P", "control": "http://127.0.0.1:P", "pid": N}

and runs until SIGTERM/SIGINT or until its standard input reaches end of
file. Requests in origin form are its control API: "GET /requests" answers
{"requests": [{"method", "target", "authorized"}, ...]}, every proxied
request in arrival order; "POST /reset" empties that log.

Python standard library only; a thread per connection.
"""

from __future__ import annotations

import argparse
import base64
import http.client
import json
import os
import select
import signal
import socket
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any

LOOPBACK = "127.0.0.1"
# Resolved by the proxy alone.
PRIVATE_NAMES = {"upstream.invalid": LOOPBACK}


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "ProxyServer"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002
        pass

    def __getattr__(self, name: str) -> Any:
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def authorized(self) -> bool:
        if self.server.credentials is None:
            return True
        expected = "Basic " + base64.b64encode(self.server.credentials.encode("utf-8")).decode("ascii")
        return self.headers.get("Proxy-Authorization") == expected

    def answer(self, status: int, payload: Any, extra: list[tuple[str, str]] | None = None) -> None:
        data = json.dumps(payload, separators=(",", ":")).encode("utf-8")
        self.send_response(status)
        for name, value in extra or []:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def serve(self) -> None:
        if self.command != "CONNECT" and self.path.startswith("/"):
            self.control()
            return
        authorized = self.authorized()
        self.server.record({"method": self.command, "target": self.path, "authorized": authorized})
        if not authorized:
            self.answer(407, {"error": "proxy credentials wanted"}, [("Proxy-Authenticate", 'Basic realm="test"')])
            return
        if self.command == "CONNECT":
            self.tunnel()
        else:
            self.forward()

    def control(self) -> None:
        if (self.command, self.path) == ("GET", "/requests"):
            with self.server.lock:
                self.answer(200, {"requests": list(self.server.log)})
        elif (self.command, self.path) == ("POST", "/reset"):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            with self.server.lock:
                self.server.log.clear()
            self.answer(200, {"reset": True})
        else:
            self.answer(404, {"error": f"no control endpoint {self.command} {self.path}"})

    @staticmethod
    def address(host: str, port: int) -> tuple[str, int]:
        return PRIVATE_NAMES.get(host, host), port

    def tunnel(self) -> None:
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection(self.address(host.strip("[]"), int(port)), timeout=30)
        except (OSError, ValueError) as err:
            self.answer(502, {"error": f"no connection to {self.path}: {err}"})
            return
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.wfile.flush()
        ends = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [])
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()
            self.close_connection = True

    def forward(self) -> None:
        url = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        headers = {name: value for name, value in self.headers.items()
                   if not name.lower().startswith("proxy-") and name.lower() != "connection"}
        host, port = self.address(url.hostname or "", url.port or 80)
        target = url.path + (f"?{url.query}" if url.query else "")
        upstream = http.client.HTTPConnection(host, port, timeout=30)
        try:
            upstream.request(self.command, target or "/", body=body or None, headers=headers)
            reply = upstream.getresponse()
            data = reply.read()
        except OSError as err:
            self.answer(502, {"error": f"no answer from {self.path}: {err}"})
            return
        finally:
            upstream.close()
        self.send_response(reply.status, reply.reason)
        for name, value in reply.getheaders():
            if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class ProxyServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, credentials: str | None):
        self.credentials = credentials
        self.lock = threading.Lock()
        self.log: list[dict[str, Any]] = []
        super().__init__((LOOPBACK, 0), ProxyHandler)

    def handle_error(self, request: Any, client_address: Any) -> None:
        pass  # a client that went away mid-tunnel is no fault of the proxy

    def record(self, entry: dict[str, Any]) -> None:
        with self.lock:
            self.log.append(entry)


def main() -> None:
    parser = argparse.ArgumentParser(description="Forward HTTP proxy for tests.")
    parser.add_argument("--user", help="the user a client must give (with --password)")
    parser.add_argument("--password", help="the password a client must give (with --user)")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when standard input reaches end of file")
    args = parser.parse_args()
    credentials = f"{args.user}:{args.password}" if args.user is not None else None
    server = ProxyServer(credentials)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    if not args.ignore_stdin:
        def watch_stdin() -> None:
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://{LOOPBACK}:{server.server_address[1]}"
    print(json.dumps({"proxy": url, "control": url, "pid": os.getpid()}, separators=(",", ":")), flush=True)
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
