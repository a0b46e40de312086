"""The test daemon itself, driven by a plain `websockets` client.

Later daemon-facing tests trust what the daemon records and sends, so these
check exactly that: verbatim recording, the built-in set-up methods, scripted
replies, pushed requests, and the two refusing endpoints.
"""

from __future__ import annotations

import asyncio
import base64
import json
import time
from typing import Any

import pytest
from websockets.asyncio.client import ClientConnection, connect
from websockets.exceptions import ConnectionClosed

from daemon_fixture import ControlError, TestDaemon, closed_port

HANDSHAKE = {"client_version": "0.57.1-nightly.20261009", "protocol_version": 3, "required_capabilities": []}


def request(id: Any, method: str, params: Any = None) -> str:
    frame = {"id": id, "jsonrpc": "2.0", "method": method}
    if params is not None:
        frame["params"] = params
    return json.dumps(frame, separators=(",", ":"), sort_keys=True)


async def rpc(ws: ClientConnection, id: Any, method: str, params: Any = None) -> Any:
    await ws.send(request(id, method, params))
    return await asyncio.wait_for(ws.recv(), 5)


def exchange(daemon: TestDaemon, method: str, params: Any = None) -> Any:
    """One request on a fresh connection; the raw reply (text or bytes), or None when the daemon stays silent."""
    async def run() -> Any:
        async with connect(daemon.url) as ws:
            try:
                return await asyncio.wait_for(rpc(ws, 3, method, params), 0.5)
            except asyncio.TimeoutError:
                return None
    return asyncio.run(run())


def test_set_up_exchange_is_answered_and_recorded_verbatim(test_daemon: TestDaemon) -> None:
    auth = '{"id":0,"jsonrpc":"2.0","method":"session.auth","params":{"token":"t\\u00e9 ü"}}'
    handshake = request(2, "server.handshake", HANDSHAKE)

    async def run() -> list[Any]:
        async with connect(test_daemon.url) as ws:
            await ws.send(auth)
            auth_reply = json.loads(await ws.recv())
            await ws.send(b"\x00\x01\xff")
            # Odd spacing must survive as sent.
            await ws.send(" " + handshake)
            return [auth_reply, json.loads(await ws.recv())]

    auth_reply, handshake_reply = asyncio.run(run())
    assert auth_reply == {"jsonrpc": "2.0", "id": 0, "result": {"ok": True}}
    assert handshake_reply == {"jsonrpc": "2.0", "id": 2, "result": {
        "protocol_version": 3, "server_version": "0.57.1-nightly.20261009",
        "negotiated_capabilities": ["permissions.agent-tool-overrides.v1"]}}

    frames = test_daemon.frames(min_count=3)
    assert [(f.kind, f.raw) for f in frames] == [
        ("text", auth.encode()), ("binary", b"\x00\x01\xff"), ("text", (" " + handshake).encode())]
    [conn] = test_daemon.connections()
    assert (conn["role"], conn["frames_in"], conn["frames_out"]) == ("client", 3, 2)
    events = test_daemon.events(min_count=2)
    assert [(e["event"], e["conn"]) for e in events] == [("open", 1), ("close", 1)]
    assert events[1]["code"] == 1000


def test_nothing_sent_is_recorded_as_nothing(test_daemon: TestDaemon) -> None:
    async def run() -> None:
        async with connect(test_daemon.url):
            pass
    asyncio.run(run())
    test_daemon.events(min_count=2)
    assert test_daemon.frames(conn=1) == []


@pytest.mark.parametrize("spec, params, expected", [
    ({"result": {"x": [1, None]}}, None, {"jsonrpc": "2.0", "id": 3, "result": {"x": [1, None]}}),
    ({"result": None}, None, {"jsonrpc": "2.0", "id": 3, "result": None}),
    ({"error": {"code": -32000, "message": "boom", "data": {"terminal": True}}}, None,
     {"jsonrpc": "2.0", "id": 3, "error": {"code": -32000, "message": "boom", "data": {"terminal": True}}}),
    ({"result": 1, "error": {"code": 1, "message": "both"}}, None,
     {"jsonrpc": "2.0", "id": 3, "result": 1, "error": {"code": 1, "message": "both"}}),
    ({"bare": True}, None, {"jsonrpc": "2.0", "id": 3}),
    ({"echo": True}, {"a": "b"}, {"jsonrpc": "2.0", "id": 3, "result": {"a": "b"}}),
    ({"result": 7, "id": "3"}, None, {"jsonrpc": "2.0", "id": "3", "result": 7}),
    ({"result": 7, "id": 999}, None, {"jsonrpc": "2.0", "id": 999, "result": 7}),
    ({"delay_ms": 50}, None,
     {"jsonrpc": "2.0", "id": 3, "error": {"code": -32601, "message": "method not found: m"}}),
], ids=["result", "null-result", "error-with-data", "both", "neither", "echo", "string-id", "unknown-id",
        "delay-then-default"])
def test_scripted_replies(test_daemon: TestDaemon, spec: dict, params: Any, expected: dict) -> None:
    test_daemon.script({"m": spec})
    assert json.loads(exchange(test_daemon, "m", params)) == expected


@pytest.mark.parametrize("spec, expected", [
    ({"raw": '{"id":3, "result":1} trailing'}, '{"id":3, "result":1} trailing'),
    ({"binary": base64.b64encode(b"\x01\x02").decode()}, b"\x01\x02"),
    ({"hang": True}, None),
], ids=["raw-text", "binary", "hang"])
def test_abnormal_replies(test_daemon: TestDaemon, spec: dict, expected: Any) -> None:
    test_daemon.script({"session.auth": spec})
    assert exchange(test_daemon, "session.auth", {"token": "t"}) == expected


def test_close_reply_ends_the_connection(test_daemon: TestDaemon) -> None:
    test_daemon.script({"server.handshake": {"close": {"code": 4000, "reason": "bye"}}})

    async def run() -> None:
        async with connect(test_daemon.url) as ws:
            await ws.send(request(2, "server.handshake", HANDSHAKE))
            with pytest.raises(ConnectionClosed) as closed:
                await ws.recv()
            assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (4000, "bye")
    asyncio.run(run())


def test_unknown_method_gets_method_not_found(test_daemon: TestDaemon) -> None:
    reply = json.loads(exchange(test_daemon, "no.such.method", {}))
    assert reply["error"]["code"] == -32601 and "id" in reply and "result" not in reply


def test_reply_sequence_advances_per_call_and_repeats_its_last(test_daemon: TestDaemon) -> None:
    test_daemon.script({"m": [{"result": 1}, {"error": {"code": 2, "message": "second"}}, {"result": 3}]})
    replies = [json.loads(exchange(test_daemon, "m")) for _ in range(4)]
    assert [r.get("result", r.get("error")) for r in replies] == [1, {"code": 2, "message": "second"}, 3, 3]


def test_late_reply_does_not_hold_back_later_requests(test_daemon: TestDaemon) -> None:
    test_daemon.script({"slow": {"delay_ms": 300, "result": "late"}, "fast": {"result": "now"}})

    async def run() -> list[Any]:
        async with connect(test_daemon.url) as ws:
            await ws.send(request(3, "slow"))
            await ws.send(request(4, "fast"))
            started = time.monotonic()
            first = json.loads(await ws.recv())
            second = json.loads(await ws.recv())
            return [first["id"], second["id"], time.monotonic() - started >= 0.25]
    assert asyncio.run(run()) == [4, 3, True]


def test_progress_steps_come_before_the_reply(test_daemon: TestDaemon) -> None:
    test_daemon.script({"infer": {"before": [{"progress": True}, {"delay_ms": 10, "raw": "x"}], "result": {}}})

    async def run() -> list[Any]:
        async with connect(test_daemon.url) as ws:
            await ws.send(request(9, "infer"))
            return [await ws.recv() for _ in range(3)]
    progress, raw, reply = asyncio.run(run())
    assert json.loads(progress) == {"jsonrpc": "2.0", "method": "infer.progress", "params": {"id": 9}}
    assert raw == "x" and json.loads(reply)["id"] == 9


AGENT_RECEIPT = {"consumer_id": "c1", "role": "inference_consumer", "parent_agent_id": "a1",
                 "resource_key": "context-private:work-1", "work_context": {"k": "v"},
                 "methods": ["infer"], "issued_at_ms": 1, "expires_at_ms": 2}


@pytest.mark.parametrize("auth, params, expected, role", [
    ({}, {"token": "anything"}, {"result": {"ok": True}}, "client"),
    ({"token": "good"}, {"token": "bad"}, {"error": {"code": -32001, "message": "token mismatch"}}, None),
    ({"token": "good", "reject": {"code": -1, "message": "nope"}}, {"token": "bad"},
     {"error": {"code": -1, "message": "nope"}}, None),
    ({"token": "good", "work_context": {"w": 1}}, {"token": "good", "memory_namespace": "ns"},
     {"result": {"ok": True, "work_context": {"w": 1}}}, "client"),
    ({"agent_id": "a1", "agent_token": "at"}, {"agent_id": "a1", "token": "at"},
     {"result": {"ok": True, "agent_id": "a1"}}, "agent"),
    ({"agent_id": "a1"}, {"agent_id": "a2", "token": "x"}, {"error": {"code": -32001, "message": "token mismatch"}},
     None),
    ({"host_token": "h"}, {"host_token": "h"}, {"result": {"ok": True}}, "host"),
    ({"host_token": "h"}, {"token": "h"}, {"result": {"ok": True}}, "client"),
    ({"consumer": {"token": "ct", "receipt": AGENT_RECEIPT}}, {"consumer_id": "c1", "token": "ct"},
     {"result": {"ok": True, "auth_enabled": True, **AGENT_RECEIPT}}, "consumer"),
    ({}, {"consumer_id": "c1", "token": "ct"}, {"error": {"code": -32001, "message": "token mismatch"}}, None),
    ({}, {}, {"error": {"code": -32001, "message": "token mismatch"}}, None),
], ids=["accept-any", "wrong-token", "custom-reject", "work-context", "agent", "wrong-agent", "host",
        "token-is-not-host", "consumer", "no-consumer-configured", "no-credentials"])
def test_session_auth(test_daemon: TestDaemon, auth: dict, params: dict, expected: dict, role: str | None) -> None:
    test_daemon.configure(auth=auth)
    reply = json.loads(exchange(test_daemon, "session.auth", params))
    del reply["jsonrpc"], reply["id"]
    assert reply == expected
    assert test_daemon.connections()[0]["role"] == role


def test_host_methods_need_the_host_role(test_daemon: TestDaemon) -> None:
    test_daemon.configure(auth={"host_methods": ["auth.status"]})
    test_daemon.script({"auth.status": {"result": "granted"}})

    async def run(params: dict) -> Any:
        async with connect(test_daemon.url) as ws:
            await rpc(ws, 0, "session.auth", params)
            return json.loads(await rpc(ws, 3, "auth.status"))
    assert asyncio.run(run({"token": "t"}))["error"] == {
        "code": -32003, "message": "this operation requires the host-management role"}
    assert asyncio.run(run({"host_token": "h"}))["result"] == "granted"


@pytest.mark.parametrize("handshake, expected", [
    ({"protocol_version": 3.0}, {"protocol_version": 3.0}),
    ({"protocol_version": "3"}, {"protocol_version": "3"}),
    ({"omit": ["protocol_version", "server_version"]}, {}),
    ({"server_version": "0.56.9", "extra": {"x": 1}}, {"server_version": "0.56.9", "x": 1}),
    ({"capabilities": {"default": [], "host": ["cap", 5]}}, {"negotiated_capabilities": ["cap", 5]}),
], ids=["float", "string", "missing", "extra", "per-role"])
def test_handshake_configuration(test_daemon: TestDaemon, handshake: dict, expected: dict) -> None:
    test_daemon.configure(handshake=handshake)

    async def run() -> Any:
        async with connect(test_daemon.url) as ws:
            await rpc(ws, 0, "session.auth", {"host_token": "h"})
            return await rpc(ws, 2, "server.handshake", HANDSHAKE)
    text = asyncio.run(run())
    result = json.loads(text)["result"]
    assert {k: result[k] for k in expected} == expected
    assert set(handshake.get("omit", [])).isdisjoint(result)
    if isinstance(expected.get("protocol_version"), float):
        assert '"protocol_version":3.0' in text


def test_secret_get_reads_the_configured_store(test_daemon: TestDaemon) -> None:
    test_daemon.configure(secrets={"halyn": {"k": "v"}, "other": {"k": 42}})
    assert json.loads(exchange(test_daemon, "secret.get", {"key": "k"}))["result"] == {"value": "v"}
    assert json.loads(exchange(test_daemon, "secret.get", {"key": "k", "service": "other"}))["result"] == {"value": 42}
    missing = json.loads(exchange(test_daemon, "secret.get", {"key": "nope"}))["error"]
    assert json.loads(missing["message"])["code"] == "not_found"


@pytest.mark.parametrize("push_id", [7, "req-7", 0], ids=["int", "string", "zero"])
def test_pushed_request_returns_the_clients_reply(test_daemon: TestDaemon, push_id: Any) -> None:
    async def run() -> tuple[dict, dict]:
        async with connect(test_daemon.url) as ws:
            pushed = asyncio.create_task(asyncio.to_thread(
                test_daemon.push_request, "tools.execute", {"tool": "t"}, push_id))
            incoming = json.loads(await ws.recv())
            # A reply with an id of the wrong type must not satisfy the push.
            await ws.send(json.dumps({"jsonrpc": "2.0", "id": [push_id], "result": "decoy"}))
            await ws.send(json.dumps({"jsonrpc": "2.0", "id": incoming["id"], "result": {"done": True}}))
            return incoming, await pushed
    incoming, reply = asyncio.run(run())
    assert incoming == {"jsonrpc": "2.0", "method": "tools.execute", "params": {"tool": "t"}, "id": push_id}
    assert reply == {"jsonrpc": "2.0", "id": push_id, "result": {"done": True}}


def test_push_without_reply_times_out_and_notification_does_not_wait(test_daemon: TestDaemon) -> None:
    async def run() -> list[Any]:
        async with connect(test_daemon.url) as ws:
            await asyncio.to_thread(test_daemon.notify, "voice.event")
            with pytest.raises(ControlError) as timed_out:
                await asyncio.to_thread(test_daemon.push_request, "agent.chat", None, 1, None, 0.2)
            return [json.loads(await ws.recv()), json.loads(await ws.recv()), timed_out.value.status]
    notification, pushed, status = asyncio.run(run())
    assert notification == {"jsonrpc": "2.0", "method": "voice.event"}
    assert pushed == {"jsonrpc": "2.0", "method": "agent.chat", "params": None, "id": 1}
    assert status == 504


def test_send_raw_and_close_from_the_daemon_side(test_daemon: TestDaemon) -> None:
    async def run() -> list[Any]:
        async with connect(test_daemon.url) as ws:
            await asyncio.to_thread(test_daemon.send_raw, "not json {")
            await asyncio.to_thread(test_daemon.send_raw, None, b"\xff")
            await asyncio.to_thread(test_daemon.send_raw, None, None, [1, 2])
            received = [await ws.recv() for _ in range(3)]
            await asyncio.to_thread(test_daemon.close_connection, None, 4001, "done")
            with pytest.raises(ConnectionClosed):
                await ws.recv()
            return received
    assert asyncio.run(run()) == ["not json {", b"\xff", "[1,2]"]
    assert test_daemon.events(min_count=2)[1]["code"] == 4001
    with pytest.raises(ControlError) as closed:
        test_daemon.send_raw("late")
    assert closed.value.status == 409


def test_reset_forgets_script_records_and_connections(test_daemon: TestDaemon) -> None:
    test_daemon.script({"m": {"result": 1}})
    test_daemon.configure(auth={"token": "x"})
    assert json.loads(exchange(test_daemon, "m"))["result"] == 1
    test_daemon.reset()
    assert test_daemon.connections() == [] and test_daemon.events() == []
    assert json.loads(exchange(test_daemon, "m"))["error"]["code"] == -32601
    assert test_daemon.connections()[0]["conn"] == 2


@pytest.mark.parametrize("call", [
    lambda d: d.script({"m": {"result": 1, "hang": True}}),
    lambda d: d.script({"m": {"reslt": 1}}),
    lambda d: d.script({"m": []}),
    lambda d: d.configure(auth={"tokn": "x"}),
    lambda d: d.call("POST", "/nowhere", {}),
    lambda d: d.frames(conn=5),
], ids=["mixed-actions", "unknown-key", "empty-sequence", "unknown-setting", "unknown-endpoint", "unknown-conn"])
def test_bad_control_requests_are_refused_clearly(test_daemon: TestDaemon, call) -> None:
    with pytest.raises(ControlError) as refused:
        call(test_daemon)
    assert refused.value.status in (400, 404) and refused.value.message


def test_no_upgrade_listener_times_out_the_upgrade(test_daemon: TestDaemon) -> None:
    url = test_daemon.no_upgrade_listener()
    assert url != test_daemon.url and url == test_daemon.no_upgrade_listener()

    async def run() -> None:
        async with connect(url, open_timeout=0.3):
            pass
    with pytest.raises(TimeoutError):
        asyncio.run(run())


def test_closed_port_refuses() -> None:
    async def run() -> None:
        async with connect(f"ws://127.0.0.1:{closed_port()}", open_timeout=2):
            pass
    with pytest.raises(ConnectionRefusedError):
        asyncio.run(run())


def test_daemon_exits_when_its_stdin_closes() -> None:
    daemon = TestDaemon().start()
    proc = daemon._proc
    assert proc is not None and proc.stdin is not None
    proc.stdin.close()
    assert proc.wait(timeout=5) == 0
    daemon.stop()
