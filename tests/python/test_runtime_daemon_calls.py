"""Generic daemon calls, DaemonRpcError, and daemon requests and
notifications served by Python handlers."""

import json
import threading

import pytest

import halyn_runtime
from runtime_support import (Calls, clean_handlers, connected, make_runtime, replies, runtime,  # noqa: F401
                             sent)

NO_HANDLER = -32601


@pytest.mark.parametrize("params", ["null", "5", '[1,"a"]', '{"b":{"d":1,"c":2},"a":[]}'])
def test_daemon_call_sends_any_json_value(connected, params):
    # echo answers the params: they went out as given and came back sorted.
    assert connected.daemon_call("echo", params) == json.dumps(json.loads(params), separators=(",", ":"),
                                                                  sort_keys=True)


def test_daemon_calls_from_many_threads_each_get_their_own_answer(connected):
    # The params are read and the result written off the interpreter lock,
    # while other threads convert theirs: no answer may reach another call.
    answers = {}

    def caller(index):
        answers[index] = [connected.daemon_call("echo", json.dumps({"n": n, "caller": index, "text": "é\\\"x"}))
                          for n in range(50)]

    threads = [threading.Thread(target=caller, args=(index,)) for index in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index in range(6):
        assert answers[index] == [json.dumps({"caller": index, "n": n, "text": "é\\\"x"}, separators=(",", ":"),
                                             sort_keys=True, ensure_ascii=False) for n in range(50)]


def test_daemon_call_writes_the_result_with_sorted_keys(connected, test_daemon):
    test_daemon.script({"custom.result": {"result": {"z": 1, "a": {"y": 2.5, "b": None}}}})
    assert connected.daemon_call("custom.result", "{}") == '{"a":{"b":null,"y":2.5},"z":1}'


@pytest.mark.parametrize("method", ["daemon_call", "daemon_call_host_management"])
def test_params_that_are_not_json_are_refused_before_sending(connected, test_daemon, method):
    with pytest.raises(ValueError, match=f"^invalid params JSON for {method}: "):
        getattr(connected, method)("agents.install", "{oops")
    assert sent(test_daemon, "agents.install") == []


@pytest.mark.parametrize("call, error, prefix", [
    (lambda r: r.daemon_call("m", ""), ValueError, "invalid params JSON for daemon_call"),
    (lambda r: r.daemon_call_host_management("m", ""), ValueError, "invalid params JSON for daemon_call_host_management"),
    (lambda r: r.register_policy("n", "deny_tool", value_json=""), ValueError, "invalid policy value JSON"),
    (lambda r: r.register_tool_schema(""), RuntimeError, "invalid ToolSchema JSON"),
])
def test_json_text_is_read_alike_by_every_entry(connected, test_daemon, call, error, prefix):
    with pytest.raises(error) as raised:
        call(connected)
    assert str(raised.value) == f"{prefix}: EOF while parsing a value at line 1 column 0"


def test_daemon_error_without_data(connected, test_daemon):
    test_daemon.script({"custom.fail": {"error": {"code": -32601, "message": "nope"}}})
    with pytest.raises(halyn_runtime.DaemonRpcError) as raised:
        connected.daemon_call("custom.fail", "{}")
    error = raised.value
    assert str(error) == "nope"
    assert error.args == ("nope",)
    assert (type(error.code), error.code, error.message) == (int, -32601, "nope")
    assert not hasattr(error, "data")


def test_daemon_error_with_data(connected, test_daemon):
    test_daemon.script({"custom.fail": {"error": {"code": 7, "message": "m", "data": {"items": [1, "x", None]}}}})
    with pytest.raises(halyn_runtime.DaemonRpcError) as raised:
        connected.daemon_call("custom.fail", "[]")
    assert raised.value.data == {"items": [1, "x", None]}


def test_host_management_call_uses_the_host_token(runtime, test_daemon, tmp_path):
    host_dir = tmp_path / "com.ostrel.HalynHost"
    host_dir.mkdir()
    (host_dir / "host-token").write_text("host-secret")
    test_daemon.configure(auth={"host_token": "host-secret", "host_methods": ["agents.install"]})
    test_daemon.script({"agents.install": {"echo": True}})
    assert runtime.daemon_call_host_management("agents.install", '{"id":"a"}') == '{"id":"a"}'
    with pytest.raises(halyn_runtime.DaemonRpcError) as raised:
        runtime.daemon_call("agents.install", "{}")
    assert raised.value.code == -32003


def test_host_management_refuses_other_methods(runtime):
    with pytest.raises(RuntimeError, match="^echo is not a host-management method") as raised:
        runtime.daemon_call_host_management("echo", "{}")
    assert not isinstance(raised.value, halyn_runtime.DaemonRpcError)


def test_an_error_text_keeps_what_follows_a_nul_byte(runtime):
    with pytest.raises(RuntimeError) as raised:
        runtime.daemon_call_host_management("a\x00b", "{}")
    assert str(raised.value).startswith("a\x00b is not a host-management method")


def failing(exc):
    def handler(params):
        raise exc
    return handler


@pytest.mark.parametrize("handler, outcome", [
    (lambda params: '{"got": %s}' % params, {"result": {"got": {"b": [1], "a": "x"}}}),
    (lambda params: "null", {"result": None}),
    (failing(ValueError("bad")), {"error": {"code": -32000, "message": "Python daemon handler raised: ValueError: bad"}}),
    (lambda params: {"not": "str"}, {"error": {"code": -32000, "message": "Python daemon handler must return str: "
                                                                         "TypeError: 'dict' object cannot be "
                                                                         "converted to 'str'"}}),
    (5, {"error": {"code": -32000, "message": "Python daemon handler raised: TypeError: 'int' object is not callable"}}),
])
def test_python_served_requests(connected, test_daemon, handler, outcome):
    connected.register_daemon_handler("custom.serve", handler)
    reply = test_daemon.push_request("custom.serve", {"b": [1], "a": "x"}, id="r1")
    assert {k: v for k, v in reply.items() if k in ("result", "error")} == outcome
    assert reply["id"] == "r1"


def test_python_served_request_answering_text_that_is_not_json(connected, test_daemon):
    connected.register_daemon_handler("custom.serve", lambda params: "{nope")
    error = test_daemon.push_request("custom.serve", {})["error"]
    assert error["message"].startswith("Python daemon handler returned invalid JSON: ")
    assert "data" not in error


def test_requests_of_one_method_are_answered_in_arrival_order(connected, test_daemon):
    release = threading.Event()
    order = []

    def handler(params):
        order.append(json.loads(params)["n"])
        release.wait(5)
        return params

    connected.register_daemon_handler("custom.slow", handler)
    for n in range(3):
        test_daemon.push_request_nowait("custom.slow", {"n": n}, id=n)
    release.set()
    assert sorted(r["result"]["n"] for r in replies(test_daemon, 3)) == [0, 1, 2]
    assert order == [0, 1, 2]


def test_registering_a_method_again_replaces_its_handler(connected, test_daemon):
    connected.register_daemon_handler("custom.serve", lambda params: '"first"')
    connected.register_daemon_handler("custom.serve", lambda params: '"second"')
    assert test_daemon.push_request("custom.serve", {})["result"] == "second"


def test_a_python_handler_replaces_the_built_in_chat_handler(connected, test_daemon):
    connected.register_daemon_handler("agent.chat", lambda params: '{"mine":true}')
    assert test_daemon.push_request("agent.chat", {"session_id": "s"})["result"] == {"mine": True}


def test_notification_handlers(connected, test_daemon):
    notes = Calls()
    connected.register_daemon_notification_handler("custom.note", notes)
    test_daemon.notify("custom.note", {"z": 0, "a": None})
    test_daemon.notify("custom.note")
    assert notes.next() == ('{"a":null,"z":0}',)
    assert notes.next() == ("null",)


def test_a_notification_handler_replaces_the_built_in_voice_handler(connected, test_daemon):
    built_in = Calls()
    halyn_runtime.register_voice_event_handler(built_in)
    mine = Calls()
    connected.register_daemon_notification_handler("voice.event", mine)
    test_daemon.notify("voice.event", {"session_id": "s", "event": 1})
    assert mine.next() == ('{"event":1,"session_id":"s"}',)
    assert built_in.none_pending()


def test_a_raising_notification_handler_keeps_serving(connected, test_daemon):
    seen = Calls(RuntimeError("boom"))
    connected.register_daemon_notification_handler("custom.note", seen)
    test_daemon.notify("custom.note", 1)
    test_daemon.notify("custom.note", 2)
    assert [seen.next(), seen.next()] == [("1",), ("2",)]


@pytest.mark.parametrize("call, message", [
    (lambda r: r.daemon_call("m"), "HalynRuntime.daemon_call() missing 1 required positional argument: 'params_json'"),
    (lambda r: r.daemon_call(), "HalynRuntime.daemon_call() missing 2 required positional arguments: 'method' and "
                                "'params_json'"),
    (lambda r: r.daemon_call("m", "{}", 3), "HalynRuntime.daemon_call() takes 2 positional arguments but 3 were given"),
    (lambda r: r.daemon_call("m", method="x"), "HalynRuntime.daemon_call() got multiple values for argument 'method'"),
    (lambda r: r.daemon_call("m", "{}", other=1), "HalynRuntime.daemon_call() got an unexpected keyword argument "
                                                  "'other'"),
    (lambda r: r.daemon_call(b"m", "{}"), "argument 'method': 'bytes' object cannot be converted to 'str'"),
    (lambda r: r.register_daemon_handler(5, print), "argument 'method': 'int' object cannot be converted to 'str'"),
])
def test_argument_errors(runtime, call, message):
    with pytest.raises(TypeError) as raised:
        call(runtime)
    assert str(raised.value) == message


def test_text_signatures():
    cls = halyn_runtime.HalynRuntime
    assert cls.daemon_call.__text_signature__ == "($self, method, params_json)"
    assert cls.register_daemon_handler.__text_signature__ == "($self, method, handler)"
    assert cls.close.__text_signature__ == "($self)"
