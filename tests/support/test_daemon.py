#!/usr/bin/env python3
"""Scriptable stand-in for the local host daemon, for tests only.

It speaks JSON-RPC 2.0 over WebSocket on 127.0.0.1 and is steered through a
small HTTP + JSON control API on a second loopback port. Every frame a client
sends is recorded verbatim, so tests can assert exact bytes and the absence of
frames. Once both ports listen it prints one JSON line on stdout:

    {"url": "ws://127.0.0.1:PORT", "control": "http://127.0.0.1:PORT2", "pid": N}

and runs until SIGTERM/SIGINT or until its standard input reaches end of file
(so a test process that dies takes its daemon with it). See README.md beside
this file for the control API.

Everything runs on one asyncio loop: handlers never block it, and shared state
needs no locks.
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import copy
import json
import logging
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Any

from websockets.asyncio.server import ServerConnection, serve
from websockets.exceptions import ConnectionClosed

LOOPBACK = "127.0.0.1"
CLIENT_VERSION = "0.57.1-nightly.20261009"
HOST_ROLE_REQUIRED = "this operation requires the host-management role"

DEFAULT_CONFIG: dict[str, Any] = {
    "auth": {
        # Expected credentials; None accepts any value.
        "token": None,
        "host_token": None,
        "agent_id": None,
        "agent_token": None,
        # {"token": str | None, "receipt": {...eight receipt members...}} or None (refuse consumers).
        "consumer": None,
        # Put into accepted client, agent and host replies when not None.
        "work_context": None,
        # Error reply of a refused session.auth.
        "reject": {"code": -32001, "message": "token mismatch"},
        # Methods that only a connection authenticated with "host_token" may call.
        "host_methods": [],
    },
    "handshake": {
        "protocol_version": 3,
        "server_version": CLIENT_VERSION,
        # negotiated_capabilities per connection role; roles not listed use "default".
        "capabilities": {"default": ["permissions.agent-tool-overrides.v1"]},
        # Result members to leave out ("protocol_version", "server_version", "negotiated_capabilities").
        "omit": [],
        # Further members merged into the result.
        "extra": {},
    },
    # secret.get store: {service: {key: value}}.
    "secrets": {},
}

SPEC_ACTIONS = ("result", "error", "bare", "echo", "raw", "binary", "close", "hang", "default")
SPEC_KEYS = set(SPEC_ACTIONS) | {"delay_ms", "id", "before"}
STEP_KEYS = {"delay_ms", "progress", "frame", "raw", "ping"}


class ControlError(Exception):
    """A control request that cannot be served; becomes an HTTP error reply."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status
        self.message = message


def compact(value: Any) -> str:
    return json.dumps(value, separators=(",", ":"))


def same_json(a: Any, b: Any) -> bool:
    # Compares the written forms, so 1, 1.0, true and "1" are four different ids.
    return compact(a) == compact(b)


def validate_spec(method: str, spec: Any) -> None:
    if not isinstance(spec, dict):
        raise ControlError(400, f"reply for {method} must be an object")
    unknown = set(spec) - SPEC_KEYS
    if unknown:
        raise ControlError(400, f"reply for {method} has unknown keys {sorted(unknown)}")
    actions = [a for a in SPEC_ACTIONS if a in spec]
    if len(actions) > 1 and set(actions) != {"result", "error"}:
        raise ControlError(400, f"reply for {method} mixes actions {actions}")
    if "error" in spec and not isinstance(spec["error"], (dict, list)):
        raise ControlError(400, f"error of {method} must be an object")
    if "raw" in spec and not isinstance(spec["raw"], str):
        raise ControlError(400, f"raw reply of {method} must be a string")
    if "binary" in spec:
        decode_b64(spec["binary"])
    for step in spec.get("before", []):
        if not isinstance(step, dict) or set(step) - STEP_KEYS:
            raise ControlError(400, f"bad 'before' step for {method}: {step!r}")


def decode_b64(text: Any) -> bytes:
    try:
        return base64.b64decode(text, validate=True)
    except (TypeError, ValueError) as err:
        raise ControlError(400, f"bad base64: {err}") from None


@dataclass
class Connection:
    conn: int
    ws: ServerConnection
    path: str
    opened_at_ms: float
    role: str | None = None
    closed_at_ms: float | None = None
    close_code: int | None = None
    close_reason: str | None = None
    frames: list[dict[str, Any]] = field(default_factory=list)
    # Pushed daemon requests waiting for the client's reply: (id, future).
    waiters: list[tuple[Any, asyncio.Future]] = field(default_factory=list)

    def summary(self) -> dict[str, Any]:
        return {
            "conn": self.conn,
            "path": self.path,
            "open": self.closed_at_ms is None,
            "role": self.role,
            "opened_at_ms": self.opened_at_ms,
            "closed_at_ms": self.closed_at_ms,
            "close_code": self.close_code,
            "close_reason": self.close_reason,
            "frames_in": sum(1 for f in self.frames if f["dir"] == "in"),
            "frames_out": sum(1 for f in self.frames if f["dir"] == "out"),
        }


class Daemon:
    def __init__(self) -> None:
        self.started = time.monotonic()
        self.next_conn = 1
        self.tasks: set[asyncio.Task] = set()
        self.no_upgrade: asyncio.Server | None = None
        self.stalled: set[asyncio.StreamWriter] = set()
        self.changed = asyncio.Event()
        self.clear()

    def clear(self) -> None:
        self.config = copy.deepcopy(DEFAULT_CONFIG)
        self.script: dict[str, Any] = {}
        self.calls: dict[str, int] = {}
        self.connections: dict[int, Connection] = {}
        self.events: list[dict[str, Any]] = []

    # ---- bookkeeping -------------------------------------------------------

    def now_ms(self) -> float:
        return round((time.monotonic() - self.started) * 1000.0, 3)

    def touch(self) -> None:
        """Wakes every control request that waits for more records."""
        self.changed.set()
        self.changed = asyncio.Event()

    async def wait_for(self, ready, timeout_ms: float) -> None:
        deadline = time.monotonic() + timeout_ms / 1000.0
        while not ready():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            try:
                await asyncio.wait_for(self.changed.wait(), remaining)
            except asyncio.TimeoutError:
                return

    def spawn(self, coro) -> None:
        task = asyncio.create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.finished)

    def finished(self, task: asyncio.Task) -> None:
        self.tasks.discard(task)
        if not task.cancelled() and task.exception() is not None:
            logging.error("reply task failed", exc_info=task.exception())

    def record(self, conn: Connection, direction: str, message: str | bytes) -> None:
        frame: dict[str, Any] = {"seq": len(conn.frames), "dir": direction, "at_ms": self.now_ms()}
        if isinstance(message, str):
            frame["type"] = "text"
            frame["text"] = message
        else:
            frame["type"] = "binary"
            frame["base64"] = base64.b64encode(message).decode("ascii")
        conn.frames.append(frame)
        self.touch()

    def event(self, kind: str, conn: Connection, **extra: Any) -> None:
        self.events.append({"seq": len(self.events), "event": kind, "conn": conn.conn,
                            "at_ms": self.now_ms(), **extra})
        self.touch()

    async def send(self, conn: Connection, message: str | bytes) -> None:
        try:
            await conn.ws.send(message)
        except ConnectionClosed:
            return
        if self.connections.get(conn.conn) is conn:
            self.record(conn, "out", message)

    # ---- WebSocket side ----------------------------------------------------

    async def serve_ws(self, ws: ServerConnection) -> None:
        conn = Connection(self.next_conn, ws, ws.request.path if ws.request else "", self.now_ms())
        self.next_conn += 1
        self.connections[conn.conn] = conn
        self.event("open", conn)
        try:
            async for message in ws:
                if self.connections.get(conn.conn) is not conn:
                    break
                self.record(conn, "in", message)
                if isinstance(message, str):
                    self.route(conn, message)
        except ConnectionClosed:
            pass
        finally:
            for _, waiter in conn.waiters:
                if not waiter.done():
                    waiter.set_exception(ControlError(409, "connection closed before the reply"))
            conn.waiters.clear()
            # A connection dropped by /reset is no longer recorded.
            if self.connections.get(conn.conn) is conn:
                conn.closed_at_ms = self.now_ms()
                conn.close_code = ws.close_code
                conn.close_reason = ws.close_reason
                self.event("close", conn, code=conn.close_code, reason=conn.close_reason)

    def route(self, conn: Connection, text: str) -> None:
        try:
            message = json.loads(text)
        except ValueError:
            return
        if not isinstance(message, dict):
            return
        if "method" in message:
            if "id" in message:
                self.spawn(self.answer(conn, message))
            return
        if "id" not in message:
            return
        for i, (wanted, waiter) in enumerate(conn.waiters):
            if same_json(wanted, message["id"]):
                del conn.waiters[i]
                if not waiter.done():
                    waiter.set_result({"reply": message, "raw": text})
                return

    def next_spec(self, method: str) -> dict[str, Any]:
        entry = self.script.get(method)
        if entry is None:
            return {}
        call = self.calls.get(method, 0)
        self.calls[method] = call + 1
        if isinstance(entry, list):
            return entry[min(call, len(entry) - 1)]
        return entry

    async def answer(self, conn: Connection, request: dict[str, Any]) -> None:
        method = request["method"]
        params = request.get("params")
        if method in self.config["auth"]["host_methods"] and conn.role != "host":
            spec: dict[str, Any] = {"error": {"code": -32003, "message": HOST_ROLE_REQUIRED}}
        else:
            spec = self.next_spec(method)

        for step in spec.get("before", []):
            await asyncio.sleep(step.get("delay_ms", 0) / 1000.0)
            if step.get("progress"):
                await self.send(conn, compact({"jsonrpc": "2.0", "method": "infer.progress",
                                               "params": {"id": request["id"]}}))
            elif "frame" in step:
                await self.send(conn, compact(step["frame"]))
            elif "raw" in step:
                await self.send(conn, step["raw"])
            elif step.get("ping"):
                try:
                    await conn.ws.ping()  # the pong is not waited for
                except ConnectionClosed:
                    pass
        if spec.get("delay_ms"):
            await asyncio.sleep(spec["delay_ms"] / 1000.0)

        if spec.get("hang"):
            return
        if "close" in spec:
            await self.close(conn, spec["close"] if isinstance(spec["close"], dict) else {})
            return
        if "raw" in spec:
            self.settle_auth(conn, method, params, refused=False)
            await self.send(conn, spec["raw"])
            return
        if "binary" in spec:
            self.settle_auth(conn, method, params, refused=False)
            await self.send(conn, decode_b64(spec["binary"]))
            return

        reply: dict[str, Any] = {"jsonrpc": "2.0", "id": spec.get("id", request["id"])}
        if "result" in spec or "error" in spec:
            for key in ("result", "error"):
                if key in spec:
                    reply[key] = spec[key]
        elif spec.get("echo"):
            reply["result"] = params
        elif not spec.get("bare"):
            key, value = self.builtin(conn, method, params)
            reply[key] = value
        self.settle_auth(conn, method, params, refused="error" in reply)
        await self.send(conn, compact(reply))

    def settle_auth(self, conn: Connection, method: str, params: Any, refused: bool) -> None:
        """A session.auth that was not answered with an error fixes the connection's role."""
        if method != "session.auth" or refused:
            return
        p = params if isinstance(params, dict) else {}
        if "consumer_id" in p:
            conn.role = "consumer"
        elif "host_token" in p:
            conn.role = "host"
        elif "agent_id" in p:
            conn.role = "agent"
        else:
            conn.role = "client"

    # ---- built-in methods --------------------------------------------------

    def builtin(self, conn: Connection, method: str, params: Any) -> tuple[str, Any]:
        if method == "session.auth":
            return self.auth(params)
        if method == "server.handshake":
            return "result", self.handshake(conn)
        if method == "echo":
            return "result", params
        if method == "secret.get":
            return self.secret(params)
        return "error", {"code": -32601, "message": f"method not found: {method}"}

    def auth(self, params: Any) -> tuple[str, Any]:
        cfg = self.config["auth"]
        refused = ("error", dict(cfg["reject"]))
        p = params if isinstance(params, dict) else {}

        def matches(expected: Any, given: Any) -> bool:
            return expected is None or expected == given

        accepted: dict[str, Any] = {"ok": True}
        if "consumer_id" in p:
            consumer = cfg["consumer"]
            if consumer is None:
                return refused
            receipt = consumer.get("receipt", {})
            if p["consumer_id"] != receipt.get("consumer_id") or not matches(consumer.get("token"), p.get("token")):
                return refused
            return "result", {"ok": True, "auth_enabled": True, **receipt}
        if "host_token" in p:
            if not matches(cfg["host_token"], p["host_token"]):
                return refused
        elif "agent_id" in p:
            if not matches(cfg["agent_id"], p["agent_id"]) or not matches(cfg["agent_token"], p.get("token")):
                return refused
            accepted["agent_id"] = p["agent_id"]
        elif "token" in p:
            if not matches(cfg["token"], p["token"]):
                return refused
        else:
            return refused
        if cfg["work_context"] is not None:
            accepted["work_context"] = cfg["work_context"]
        return "result", accepted

    def handshake(self, conn: Connection) -> dict[str, Any]:
        cfg = self.config["handshake"]
        capabilities = cfg["capabilities"]
        result = {
            "protocol_version": cfg["protocol_version"],
            "server_version": cfg["server_version"],
            "negotiated_capabilities": capabilities.get(conn.role or "none", capabilities.get("default", [])),
        }
        for name in cfg["omit"]:
            result.pop(name, None)
        result.update(cfg["extra"])
        return result

    def secret(self, params: Any) -> tuple[str, Any]:
        p = params if isinstance(params, dict) else {}
        service = p.get("service", "halyn")
        key = p.get("key")
        store = self.config["secrets"].get(service, {})
        if isinstance(key, str) and key in store:
            return "result", {"value": store[key]}
        detail = {"code": "not_found", "message": f"no secret {key!r} in service {service!r}"}
        return "error", {"code": -32000, "message": compact(detail)}

    # ---- control actions ---------------------------------------------------

    def pick(self, selector: Any, *, must_be_open: bool = False) -> Connection:
        if selector in (None, "last"):
            if not self.connections:
                raise ControlError(404, "no connection yet")
            conn = self.connections[max(self.connections)]
        else:
            try:
                conn = self.connections[int(selector)]
            except (KeyError, ValueError, TypeError):
                raise ControlError(404, f"no connection {selector!r}") from None
        if must_be_open and conn.closed_at_ms is not None:
            raise ControlError(409, f"connection {conn.conn} is closed")
        return conn

    async def close(self, conn: Connection, how: dict[str, Any]) -> None:
        if how.get("abort"):
            conn.ws.transport.abort()
            return
        try:
            await conn.ws.close(how.get("code", 1000), how.get("reason", ""))
        except ConnectionClosed:
            pass

    def configure(self, body: dict[str, Any]) -> dict[str, Any]:
        unknown = set(body) - set(DEFAULT_CONFIG)
        if unknown:
            raise ControlError(400, f"unknown configuration sections {sorted(unknown)}")
        for section, values in body.items():
            target = self.config[section]
            if not isinstance(values, dict):
                raise ControlError(400, f"section {section} must be an object")
            if section == "secrets":
                target.update(values)
                continue
            bad = set(values) - set(target)
            if bad:
                raise ControlError(400, f"unknown {section} settings {sorted(bad)}")
            target.update(copy.deepcopy(values))
        return self.config

    def set_script(self, body: dict[str, Any]) -> dict[str, Any]:
        methods = body.get("methods", {})
        if not isinstance(methods, dict):
            raise ControlError(400, "methods must be an object")
        for method, entry in methods.items():
            for spec in entry if isinstance(entry, list) else ([] if entry is None else [entry]):
                validate_spec(method, spec)
            if isinstance(entry, list) and not entry:
                raise ControlError(400, f"reply sequence for {method} is empty")
        if body.get("replace"):
            self.script.clear()
            self.calls.clear()
        for method, entry in methods.items():
            self.calls.pop(method, None)
            if entry is None:
                self.script.pop(method, None)
            else:
                self.script[method] = copy.deepcopy(entry)
        return self.script

    async def push(self, body: dict[str, Any]) -> dict[str, Any]:
        conn = self.pick(body.get("conn"), must_be_open=True)
        method = body.get("method")
        if not isinstance(method, str):
            raise ControlError(400, "push needs a string method")
        frame: dict[str, Any] = {"jsonrpc": "2.0", "method": method}
        if "params" in body:
            frame["params"] = body["params"]
        if "id" not in body:
            await self.send(conn, compact(frame))
            return {"sent": True}
        frame["id"] = body["id"]
        waiter = asyncio.get_running_loop().create_future()
        conn.waiters.append((body["id"], waiter))
        await self.send(conn, compact(frame))
        if not body.get("wait", True):
            return {"sent": True}
        timeout_ms = body.get("timeout_ms", 5000)
        try:
            return await asyncio.wait_for(waiter, timeout_ms / 1000.0)
        except asyncio.TimeoutError:
            raise ControlError(504, f"no reply to pushed {method} within {timeout_ms}ms") from None

    async def send_raw(self, body: dict[str, Any]) -> dict[str, Any]:
        conn = self.pick(body.get("conn"), must_be_open=True)
        given = [k for k in ("text", "binary", "frame") if k in body]
        if len(given) != 1:
            raise ControlError(400, "send_raw needs exactly one of text, binary, frame")
        if "text" in body:
            if not isinstance(body["text"], str):
                raise ControlError(400, "text must be a string")
            await self.send(conn, body["text"])
        elif "binary" in body:
            await self.send(conn, decode_b64(body["binary"]))
        else:
            await self.send(conn, compact(body["frame"]))
        return {"sent": True}

    async def reset(self) -> dict[str, Any]:
        dropped = list(self.connections.values())
        self.clear()
        for conn in dropped:
            conn.ws.transport.abort()
        await self.close_no_upgrade()
        self.touch()
        return {"reset": True}

    async def open_no_upgrade(self) -> dict[str, Any]:
        if self.no_upgrade is None:
            async def stall(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
                # Reads the upgrade request and never answers it.
                self.stalled.add(writer)
                try:
                    while await reader.read(65536):
                        pass
                finally:
                    self.stalled.discard(writer)
                    writer.close()
            self.no_upgrade = await asyncio.start_server(stall, LOOPBACK, 0)
        port = self.no_upgrade.sockets[0].getsockname()[1]
        return {"url": f"ws://{LOOPBACK}:{port}"}

    async def close_no_upgrade(self) -> None:
        if self.no_upgrade is not None:
            self.no_upgrade.close()
            for writer in list(self.stalled):
                writer.transport.abort()
            self.no_upgrade = None

    # ---- control HTTP side -------------------------------------------------

    async def control(self, method: str, path: str, query: dict[str, str], body: Any) -> Any:
        def number(name: str, default: float) -> float:
            try:
                return float(query.get(name, default))
            except ValueError:
                raise ControlError(400, f"{name} must be a number") from None

        minimum = number("min", 0)
        timeout_ms = number("timeout_ms", 5000)
        route = (method, path)
        if route == ("GET", "/connections"):
            await self.wait_for(lambda: len(self.connections) >= minimum, timeout_ms)
            return {"connections": [c.summary() for c in self.connections.values()]}
        if route == ("GET", "/events"):
            await self.wait_for(lambda: len(self.events) >= minimum, timeout_ms)
            return {"events": self.events}
        if route == ("GET", "/frames"):
            direction = query.get("dir", "in")
            if direction not in ("in", "out", "all"):
                raise ControlError(400, "dir must be in, out or all")
            if minimum > 0 and not self.connections:
                await self.wait_for(lambda: bool(self.connections), timeout_ms)
            conn = self.pick(query.get("conn"))

            def chosen() -> list[dict[str, Any]]:
                return [f for f in conn.frames if direction == "all" or f["dir"] == direction]
            await self.wait_for(lambda: len(chosen()) >= minimum, timeout_ms)
            return {"conn": conn.conn, "frames": chosen()}
        if method != "POST":
            raise ControlError(404, f"no control endpoint {method} {path}")
        if not isinstance(body, dict):
            raise ControlError(400, "request body must be a JSON object")
        if path == "/configure":
            return {"config": self.configure(body)}
        if path == "/script":
            return {"methods": self.set_script(body)}
        if path == "/push":
            return await self.push(body)
        if path == "/send_raw":
            return await self.send_raw(body)
        if path == "/close":
            await self.close(self.pick(body.get("conn"), must_be_open=True), body)
            return {"closed": True}
        if path == "/reset":
            return await self.reset()
        if path == "/no_upgrade_listener":
            return await self.open_no_upgrade()
        raise ControlError(404, f"no control endpoint {method} {path}")

    async def serve_control(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        status, payload = 200, None
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {k.strip().lower(): v.strip() for k, v in
                       (line.split(":", 1) for line in lines[1:] if ":" in line)}
            raw = await reader.readexactly(int(headers.get("content-length", "0")))
            url = urllib.parse.urlsplit(target)
            query = dict(urllib.parse.parse_qsl(url.query))
            try:
                body = json.loads(raw) if raw.strip() else {}
            except ValueError as err:
                raise ControlError(400, f"request body is not JSON: {err}") from None
            payload = await self.control(method, url.path, query, body)
        except ControlError as err:
            status, payload = err.status, {"error": err.message}
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError):
            status, payload = 400, {"error": "malformed HTTP request"}
        except Exception as err:  # a fault of the daemon must still answer the test
            logging.exception("control request failed")
            status, payload = 500, {"error": f"{type(err).__name__}: {err}"}
        data = json.dumps(payload).encode()
        reason = {200: "OK", 400: "Bad Request", 404: "Not Found", 409: "Conflict",
                  500: "Internal Server Error", 504: "Gateway Timeout"}.get(status, "Error")
        writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json\r\n"
                     f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n".encode() + data)
        try:
            await writer.drain()
        except ConnectionError:
            pass
        writer.close()


def parse_json_arg(text: str, name: str) -> dict[str, Any]:
    try:
        value = json.loads(text)
    except ValueError as err:
        sys.exit(f"--{name} is not JSON: {err}")
    if not isinstance(value, dict):
        sys.exit(f"--{name} must be a JSON object")
    return value


async def main(args: argparse.Namespace) -> None:
    daemon = Daemon()
    try:
        if args.config:
            daemon.configure(parse_json_arg(args.config, "config"))
        if args.script:
            daemon.set_script({"methods": parse_json_arg(args.script, "script")})
    except ControlError as err:
        sys.exit(err.message)

    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if not args.ignore_stdin:
        def watch_stdin() -> None:
            # os.read, not sys.stdin: a buffered reader's lock held by this thread
            # would abort interpreter shutdown.
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            loop.call_soon_threadsafe(stop.set)
        threading.Thread(target=watch_stdin, daemon=True).start()

    # No size limit and no keep-alive pings: the client sets no limit of its own,
    # and unsolicited pings would add frames that no test asked for.
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    async with serve(daemon.serve_ws, args.host, 0, max_size=None, ping_interval=None,
                     compression=None, close_timeout=2, ssl=tls) as ws_server:
        control = await asyncio.start_server(daemon.serve_control, LOOPBACK, 0)
        ws_port = ws_server.sockets[0].getsockname()[1]
        control_port = control.sockets[0].getsockname()[1]
        scheme = "wss" if tls else "ws"
        print(compact({"url": f"{scheme}://{LOOPBACK}:{ws_port}",
                       "control": f"http://{LOOPBACK}:{control_port}", "pid": os.getpid()}), flush=True)
        await stop.wait()
        control.close()
        await daemon.close_no_upgrade()
        for conn in daemon.connections.values():
            conn.ws.transport.abort()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Scriptable JSON-RPC WebSocket daemon for tests.")
    parser.add_argument("--config", help="JSON object applied as POST /configure before listening")
    parser.add_argument("--script", help="JSON object {method: reply} applied as POST /script before listening")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when standard input reaches end of file")
    parser.add_argument("--verbose", action="store_true", help="log connections and errors on stderr")
    parser.add_argument("--host", default=LOOPBACK,
                        help="address the WebSocket side listens on (the control side stays on loopback)")
    parser.add_argument("--tls-cert", help="PEM certificate chain: serve wss:// instead of ws://")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    arguments = parser.parse_args()
    logging.basicConfig(level=logging.INFO if arguments.verbose else logging.WARNING, stream=sys.stderr,
                        format="test_daemon: %(levelname)s %(message)s")
    asyncio.run(main(arguments))
