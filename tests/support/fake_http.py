#!/usr/bin/env python3
"""Scripted HTTP and HTTPS server for the tests of HTTP-facing code.

It listens on 127.0.0.1 for plain HTTP and for HTTPS (with a CA and a server
certificate made at start with the `openssl` command) and on a third loopback
port for its control API, through which tests script the reply of each method
and path and read back every request it received. Once it listens it prints
one JSON line on stdout:

    {"http": "http://127.0.0.1:P1", "https": "https://127.0.0.1:P2",
     "ca": "/tmp/.../ca.pem", "control": "http://127.0.0.1:P3", "pid": N}

and runs until SIGTERM/SIGINT or until its standard input reaches end of file.
See README.md beside this file for the reply specs and the control API.

Python standard library only. Each connection is served by a thread of its
own; the script and the request log are shared under one lock.

Derived servers (a provider's emulator, a model hub's fake) import this module
and add routes of their own before serving:

    import fake_http

    def setup(server: fake_http.FakeHttpServer) -> None:
        server.route("POST", "/v1/echo", lambda request: {"json": {"got": request["body"]}})

    if __name__ == "__main__":
        fake_http.main(setup)

A scripted reply for the same method and path wins over a route.
"""

from __future__ import annotations

import argparse
import base64
import gzip
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any, Callable

LOOPBACK = "127.0.0.1"

SPEC_KEYS = {"status", "reason", "headers", "body", "body_base64", "json", "echo", "generate", "chunks",
             "trickle", "redirect", "delay_ms", "await_requests", "close", "hang", "encoding"}
BODY_KEYS = ("body", "body_base64", "json", "echo", "generate", "chunks", "trickle")

#: A route of a derived server: the request record in, a scripted reply out.
Route = Callable[[dict[str, Any]], dict[str, Any]]

# The generated body: byte i is i % 251, so that no two pieces of a long body
# look alike at a power-of-two boundary.
_PATTERN = bytes(range(251)) * 261


class ControlError(Exception):
    """A control request that cannot be served; becomes an HTTP error reply."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status
        self.message = message


def compact(value: Any) -> str:
    return json.dumps(value, separators=(",", ":"))


def generated_body(size: int) -> bytes:
    """The first `size` bytes of the generated body (for tests that compare)."""
    whole, part = divmod(size, len(_PATTERN))
    return _PATTERN * whole + _PATTERN[:part]


def validate_spec(route: str, spec: Any) -> None:
    if not isinstance(spec, dict):
        raise ControlError(400, f"reply for {route} must be an object")
    unknown = set(spec) - SPEC_KEYS
    if unknown:
        raise ControlError(400, f"reply for {route} has unknown keys {sorted(unknown)}")
    bodies = [k for k in BODY_KEYS if k in spec]
    if len(bodies) > 1:
        raise ControlError(400, f"reply for {route} has more than one body: {bodies}")
    if spec.get("close") not in (None, "before_reply", "mid_body", "at_next_request"):
        raise ControlError(400, f"close of {route} must be 'before_reply', 'mid_body' or 'at_next_request'")
    if spec.get("encoding") not in (None, "gzip", "deflate", "negotiated"):
        raise ControlError(400, f"encoding of {route} must be 'gzip', 'deflate' or 'negotiated'")
    if "encoding" in spec and any(k in spec for k in ("chunks", "trickle")):
        raise ControlError(400, f"encoding of {route} goes with a whole body only")
    headers = spec.get("headers", [])
    if isinstance(headers, dict):
        headers = list(headers.items())
    if not isinstance(headers, list) or not all(isinstance(h, (list, tuple)) and len(h) == 2 for h in headers):
        raise ControlError(400, f"headers of {route} must be an object or a list of [name, value] pairs")
    for chunk in spec.get("chunks", []):
        if not isinstance(chunk, (str, dict)):
            raise ControlError(400, f"a chunk of {route} must be a string or {{data, delay_ms}}")
    if "body_base64" in spec:
        try:
            base64.b64decode(spec["body_base64"], validate=True)
        except (TypeError, ValueError) as err:
            raise ControlError(400, f"bad base64 in {route}: {err}") from None


def route_key(method: str, path: str) -> str:
    return f"{method} {path}"


class State:
    """The script, the request log and the release of hanging replies."""

    def __init__(self) -> None:
        self.lock = threading.Condition()
        self.started = time.monotonic()
        self.routes: dict[str, Route] = {}
        self.prefix_routes: list[tuple[str, str, Route]] = []
        self.clear()

    def clear(self) -> None:
        with self.lock:
            self.script: dict[str, list[dict[str, Any]]] = {}
            self.calls: dict[str, int] = {}
            self.requests: list[dict[str, Any]] = []
            # Set to let go of every reply that hangs or waits.
            old = getattr(self, "released", None)
            self.released = threading.Event()
            self.lock.notify_all()
        if old is not None:
            old.set()

    def now_ms(self) -> float:
        return round((time.monotonic() - self.started) * 1000, 3)

    def record(self, request: dict[str, Any]) -> None:
        with self.lock:
            request["seq"] = len(self.requests) + 1
            self.requests.append(request)
            self.lock.notify_all()

    def prefix_route(self, method: str, path: str) -> Route | None:
        for route_method, prefix, handler in self.prefix_routes:
            if route_method == method and path.startswith(prefix):
                return handler
        return None

    def next_spec(self, method: str, path: str) -> dict[str, Any] | None:
        key = route_key(method, path)
        with self.lock:
            specs = self.script.get(key)
            if specs is None:
                return None
            n = self.calls.get(key, 0)
            self.calls[key] = n + 1
            return specs[min(n, len(specs) - 1)]

    def set_script(self, body: dict[str, Any]) -> dict[str, Any]:
        routes = body.get("routes", {})
        if not isinstance(routes, dict):
            raise ControlError(400, "routes must be an object")
        parsed: dict[str, list[dict[str, Any]] | None] = {}
        for key, value in routes.items():
            if len(key.split(" ")) != 2 or not key.split(" ")[1].startswith("/"):
                raise ControlError(400, f"route {key!r} must be 'METHOD /path'")
            if value is None:
                parsed[key] = None
                continue
            specs = value if isinstance(value, list) else [value]
            if not specs:
                raise ControlError(400, f"reply list of {key} is empty")
            for spec in specs:
                validate_spec(key, spec)
            parsed[key] = specs
        with self.lock:
            if body.get("replace"):
                self.script, self.calls = {}, {}
            for key, specs in parsed.items():
                self.calls.pop(key, None)
                if specs is None:
                    self.script.pop(key, None)
                else:
                    self.script[key] = specs
            return dict(self.script)

    def await_requests(self, count: int, released: threading.Event) -> bool:
        """Waits until `count` requests arrived; False when a reset or the end came first."""
        with self.lock:
            while len(self.requests) < count and not released.is_set():
                self.lock.wait(0.5)
            return not released.is_set()

    def wait_requests(self, minimum: float, timeout_ms: float) -> list[dict[str, Any]]:
        deadline = time.monotonic() + timeout_ms / 1000
        with self.lock:
            while len(self.requests) < minimum:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return list(self.requests)


class ScriptedHandler(BaseHTTPRequestHandler):
    """Serves one connection of the HTTP or the HTTPS listener."""

    protocol_version = "HTTP/1.1"
    server: "Listener"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002  (quiet unless asked)
        if self.server.verbose:
            super().log_message(format, *args)

    def __getattr__(self, name: str) -> Any:
        # Every method name is served the same way.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    # Set once a reply said "close": "at_next_request": the next request of
    # this connection is read and the connection closed without an answer.
    drop_next = False

    def serve(self) -> None:
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = {
            "scheme": self.server.scheme,
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "at_ms": state.now_ms(),
        }
        state.record(request)
        if self.drop_next:
            self.close_connection = True
            return
        released = state.released
        spec = state.next_spec(self.command, url.path)
        if spec is None:
            route = state.routes.get(route_key(self.command, url.path)) or state.prefix_route(self.command, url.path)
            spec = route(request) if route else {"status": 404, "json": {
                "error": f"no scripted reply for {self.command} {url.path}"}}
        try:
            self.reply(spec, request, released)
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def pause(self, released: threading.Event, delay_ms: float) -> bool:
        """Waits `delay_ms`; False when a reset or the end let go first."""
        return not released.wait(delay_ms / 1000)

    def reply(self, spec: dict[str, Any], request: dict[str, Any], released: threading.Event) -> None:
        if spec.get("await_requests") and not self.server.state.await_requests(spec["await_requests"], released):
            self.close_connection = True
            return
        if spec.get("delay_ms") and not self.pause(released, spec["delay_ms"]):
            self.close_connection = True
            return
        if spec.get("close") == "before_reply":
            self.close_connection = True
            return
        if spec.get("hang") and "chunks" not in spec:
            released.wait()
            self.close_connection = True
            return
        status = int(spec.get("status", 302 if "redirect" in spec else 200))
        headers = spec.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        if "redirect" in spec:
            headers.append(("Location", spec["redirect"]))
        names = {name.lower() for name, _ in headers}

        self.send_response_only(status, spec.get("reason"))
        for name, value in headers:
            self.send_header(name, str(value))

        if "chunks" in spec:
            if "transfer-encoding" not in names:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            for chunk in spec["chunks"]:
                data, delay = (chunk, 0) if isinstance(chunk, str) else (chunk.get("data", ""), chunk.get("delay_ms", 0))
                if delay and not self.pause(released, delay):
                    self.close_connection = True
                    return
                raw = data.encode("utf-8")
                if raw:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(raw), raw))
                    self.wfile.flush()
            if spec.get("hang"):
                released.wait()
                self.close_connection = True
                return
            if spec.get("close") == "mid_body":
                self.close_connection = True
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return

        if "generate" in spec and "encoding" not in spec:
            size = int(spec["generate"]["size"])
            chunked = bool(spec["generate"].get("chunked"))
            if chunked and "transfer-encoding" not in names:
                self.send_header("Transfer-Encoding", "chunked")
            if not chunked and "content-length" not in names:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            while sent < size:
                piece = min(len(_PATTERN), size - sent)
                self.wfile.write(b"%x\r\n%s\r\n" % (piece, _PATTERN[:piece]) if chunked else _PATTERN[:piece])
                sent += piece
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return

        payload = self.payload(spec, request)
        payload, encoding = self.encoded(spec, payload)
        if encoding is not None:
            self.send_header("Content-Encoding", encoding)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(payload)))
        if "json" in spec or spec.get("echo"):
            if "content-type" not in names:
                self.send_header("Content-Type", "application/json")
        self.end_headers()
        if self.command == "HEAD":
            self.wfile.flush()
            return
        if spec.get("close") == "mid_body":
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if "trickle" in spec:
            step = max(1, int(spec["trickle"].get("bytes", 1)))
            delay = spec["trickle"].get("delay_ms", 10)
            for at in range(0, len(payload), step):
                self.wfile.write(payload[at:at + step])
                self.wfile.flush()
                if at + step < len(payload) and not self.pause(released, delay):
                    self.close_connection = True
                    return
            return
        self.wfile.write(payload)
        self.wfile.flush()
        if spec.get("close") == "at_next_request":
            self.drop_next = True

    def encoded(self, spec: dict[str, Any], payload: bytes) -> tuple[bytes, str | None]:
        """The payload in the reply's encoding, and that encoding (None: as it is)."""
        encoding = spec.get("encoding")
        if encoding == "negotiated":
            asked = [part.split(";")[0].strip().lower()
                     for part in (self.headers.get("Accept-Encoding") or "").split(",")]
            encoding = next((name for name in asked if name in ("gzip", "deflate")), None)
        if encoding == "gzip":
            return gzip.compress(payload), "gzip"
        if encoding == "deflate":
            return zlib.compress(payload), "deflate"
        return payload, None

    @staticmethod
    def payload(spec: dict[str, Any], request: dict[str, Any]) -> bytes:
        if "body_base64" in spec:
            return base64.b64decode(spec["body_base64"])
        if "json" in spec:
            return compact(spec["json"]).encode("utf-8")
        if spec.get("echo"):
            return compact(request).encode("utf-8")
        if "trickle" in spec:
            return str(spec["trickle"].get("body", "")).encode("utf-8")
        if "generate" in spec:
            size = int(spec["generate"]["size"])
            return bytes(size) if spec["generate"].get("zeros") else generated_body(size)
        return str(spec.get("body", "")).encode("utf-8")


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 256

    def __init__(self, state: State, scheme: str, tls: ssl.SSLContext | None, verbose: bool):
        self.state, self.scheme, self.tls, self.verbose = state, scheme, tls, verbose
        super().__init__((LOOPBACK, 0), ScriptedHandler)

    def finish_request(self, request: Any, client_address: Any) -> None:
        # A head and its body go out as two writes: without this, the second
        # waits for the client's delayed acknowledgement of the first (tens
        # of milliseconds an answer).
        try:
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        # The handshake runs on the connection's own thread, so a client that
        # stalls in it holds no one else back.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
        super().finish_request(request, client_address)

    def handle_error(self, request: Any, client_address: Any) -> None:
        if self.verbose:
            super().handle_error(request, client_address)

    @property
    def url(self) -> str:
        return f"{self.scheme}://{LOOPBACK}:{self.server_address[1]}"


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "ControlListener"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002
        pass

    def do_GET(self) -> None:
        self.answer()

    def do_POST(self) -> None:
        self.answer()

    def answer(self) -> None:
        state = self.server.state
        status, payload = 200, None
        try:
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            try:
                body = json.loads(raw) if raw.strip() else {}
            except ValueError as err:
                raise ControlError(400, f"request body is not JSON: {err}") from None
            route = (self.command, url.path)
            if route == ("GET", "/requests"):
                try:
                    minimum = float(query.get("min", 0))
                    timeout_ms = float(query.get("timeout_ms", 5000))
                except ValueError:
                    raise ControlError(400, "min and timeout_ms must be numbers") from None
                payload = {"requests": state.wait_requests(minimum, timeout_ms)}
            elif route == ("POST", "/script"):
                if not isinstance(body, dict):
                    raise ControlError(400, "request body must be a JSON object")
                payload = {"routes": state.set_script(body)}
            elif route == ("POST", "/reset"):
                state.clear()
                payload = {"reset": True}
            else:
                raise ControlError(404, f"no control endpoint {self.command} {url.path}")
        except ControlError as err:
            status, payload = err.status, {"error": err.message}
        except Exception as err:  # a fault of the server must still answer the test
            status, payload = 500, {"error": f"{type(err).__name__}: {err}"}
        data = compact(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


class ControlListener(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state: State):
        self.state = state
        super().__init__((LOOPBACK, 0), ControlHandler)


def make_certificates(directory: str) -> tuple[str, str, str]:
    """A CA and a server certificate for 127.0.0.1, localhost and upstream.invalid signed by it.

    upstream.invalid is resolved by no resolver: only fake_proxy.py reaches it.
    """
    ca_key, ca_pem = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key, csr, pem = (os.path.join(directory, name) for name in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(directory, "server.ext")
    with open(extensions, "w", encoding="ascii") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:upstream.invalid\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)  # noqa: E731
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "7", "-subj", "/CN=halyn test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "7", "-extfile", extensions)
    return ca_pem, pem, key


class FakeHttpServer:
    """The HTTP and HTTPS listeners, their control side and their shared state."""

    def __init__(self, verbose: bool = False):
        self.state = State()
        self.verbose = verbose
        self._directory = tempfile.mkdtemp(prefix="halyn-fake-http-")
        self.ca, cert, key = make_certificates(self._directory)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        self.http = Listener(self.state, "http", None, verbose)
        self.https = Listener(self.state, "https", tls, verbose)
        self.control = ControlListener(self.state)

    def route(self, method: str, path: str, handler: Route) -> None:
        """Adds a built-in reply: `handler(request record)` gives the reply spec."""
        self.state.routes[route_key(method, path)] = handler

    def route_prefix(self, method: str, prefix: str, handler: Route) -> None:
        """Adds a built-in reply for every path that starts with `prefix` (exact routes win)."""
        self.state.prefix_routes.append((method, prefix, handler))

    def ready_line(self) -> str:
        return compact({"http": self.http.url, "https": self.https.url, "ca": self.ca,
                        "control": f"http://{LOOPBACK}:{self.control.server_address[1]}", "pid": os.getpid()})

    def serve_until(self, stop: threading.Event) -> None:
        threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (self.http, self.https, self.control)]
        for thread in threads:
            thread.start()
        print(self.ready_line(), flush=True)
        while not stop.wait(0.5):
            pass
        self.state.released.set()
        for listener in (self.http, self.https, self.control):
            listener.shutdown()
            listener.server_close()
        shutil.rmtree(self._directory, ignore_errors=True)


def main(setup: Callable[[FakeHttpServer], None] | None = None, argv: list[str] | None = None) -> None:
    """Runs the server (with the routes `setup` adds) until SIGTERM or end of stdin."""
    parser = argparse.ArgumentParser(description="Scripted HTTP(S) server for tests.")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when standard input reaches end of file")
    parser.add_argument("--verbose", action="store_true", help="log requests and errors on stderr")
    args = parser.parse_args(argv)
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
    server = FakeHttpServer(verbose=args.verbose)
    if setup is not None:
        setup(server)
    server.serve_until(stop)


if __name__ == "__main__":
    main()
