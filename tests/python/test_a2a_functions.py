"""The A2A functions, against the test daemon: one request per call on rt's own client."""

import json

import pytest

import halyn_runtime as hr
from runtime_support import Calls, clean_handlers, connected, make_runtime, runtime, sent  # noqa: F401

NEEDS_HANDLER = ("share_session_runtime=true requires a tool handler — call `register_tool_handler` before "
                 "`start_a2a_server`. Without one, A2A peer tool dispatch would reject every call with -32601 on "
                 "this WS connection.")


def answer(reply):
    return {k: v for k, v in reply.items() if k in ("result", "error")}


def test_the_session_runtime_needs_a_tool_handler(connected, test_daemon):
    hr.unregister_tool_handler()
    with pytest.raises(RuntimeError) as raised:
        hr.start_a2a_server(connected, '{"share_session_runtime": true}')
    assert str(raised.value) == NEEDS_HANDLER
    connected.daemon_call("echo", "null")
    assert sent(test_daemon, "a2a.start") == []


def test_with_a_handler_the_bridge_is_installed_once_and_serves_tool_calls(connected, test_daemon):
    handler = Calls('{"ok":true}')
    hr.register_tool_handler(handler)
    test_daemon.script({"a2a.start": {"result": {"running": True, "port": 7}}})
    params = {"share_session_runtime": True, "port": 7}
    assert hr.start_a2a_server(connected, json.dumps(params)) == '{"port":7,"running":true}'
    assert hr.start_a2a_server(connected, json.dumps(params)) == '{"port":7,"running":true}'
    assert sent(test_daemon, "a2a.start") == [params, params]
    assert answer(test_daemon.push_request("tools.execute", {"tool": "t"})) == {"result": {"ok": True}}
    assert handler.next()[0].startswith('{"action_id"')
    assert handler.none_pending()


@pytest.mark.parametrize("params", ['{"share_session_runtime": "true"}', '{"share_session_runtime": false}', "[]"])
def test_anything_but_a_literal_true_makes_no_check(connected, test_daemon, params):
    hr.unregister_tool_handler()
    test_daemon.script({"a2a.start": {"result": {}}})
    assert hr.start_a2a_server(connected, params) == "{}"
    assert sent(test_daemon, "a2a.start") == [json.loads(params)]


def test_malformed_params(connected, test_daemon):
    with pytest.raises(RuntimeError) as started:
        hr.start_a2a_server(connected, "[")
    assert type(started.value) is RuntimeError
    assert str(started.value).startswith("invalid a2a.start params JSON: ")
    with pytest.raises(RuntimeError, match="^invalid a2a.send params JSON: "):
        hr.send_a2a_message(connected, "{")
    with pytest.raises(ValueError, match="^invalid a2a.dispatch params JSON: "):
        hr.a2a_dispatch(connected, "m", "[")
    connected.daemon_call("echo", "null")
    assert sent(test_daemon, "a2a.start") == [] and sent(test_daemon, "a2a.send") == [] and sent(test_daemon, "m") == []


@pytest.mark.parametrize("call, method, params", [
    (lambda rt: hr.stop_a2a_server(rt), "a2a.stop", None),
    (lambda rt: hr.a2a_server_status(rt), "a2a.status", None),
    (lambda rt: hr.send_a2a_message(rt, '{"endpoint":"e","message":{"m":1}}'), "a2a.send",
     {"endpoint": "e", "message": {"m": 1}}),
    (lambda rt: hr.a2a_dispatch(rt, "custom.any", "[1]"), "custom.any", [1]),
])
def test_each_function_sends_its_method(connected, test_daemon, call, method, params):
    test_daemon.script({method: {"result": {"b": 1, "a": 2}}})
    assert call(connected) == '{"a":2,"b":1}'
    assert sent(test_daemon, method) == [params]


def test_a_daemon_error_is_a_runtime_error(connected, test_daemon):
    test_daemon.script({"a2a.status": {"error": {"code": -32601, "message": "no a2a"}}})
    with pytest.raises(RuntimeError) as raised:
        hr.a2a_server_status(connected)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == "-32601 no a2a"


def test_order_and_docs():
    names = list(vars(hr))
    at = names.index("reap_stale_agents")
    assert names[at + 1:at + 5] == ["start_a2a_server", "stop_a2a_server", "a2a_server_status", "send_a2a_message"]
    assert names[-1] == "a2a_dispatch" or names.index("a2a_dispatch") > names.index("a2ui_validate_payload")
    assert hr.a2a_dispatch.__text_signature__ == "(rt, method, params_json)"
    for member in ("endpoint", "message", "blocking", "ingest_a2ui", "route_auth", "allow_untrusted_endpoint"):
        assert member in hr.send_a2a_message.__doc__
    assert not hr.start_a2a_server.__doc__
