"""Tools, global policies, sessions, proposal submission and executor
settings on HalynRuntime."""

import pytest

import halyn_runtime
from runtime_support import (Calls, clean_handlers, make_runtime, runtime, sent,  # noqa: F401
                             sent_after_round_trip)


def scripted(test_daemon, method, result):
    test_daemon.script({method: {"result": result}})


def test_register_tool_by_name(runtime, test_daemon):
    scripted(test_daemon, "tools.register", {"whatever": 1})
    assert runtime.register_tool("t") is None
    assert sent(test_daemon, "tools.register") == [[{"name": "t"}]]


@pytest.mark.parametrize("schema", ['{"name":"x","parameters":{"type":"object"},"source":"builtin"}', "5", "[]"])
def test_register_tool_schema_sends_the_value_unchecked(runtime, test_daemon, schema):
    import json
    scripted(test_daemon, "tools.register", None)
    runtime.register_tool_schema(schema)
    assert sent(test_daemon, "tools.register") == [[json.loads(schema)]]


def test_register_tool_schema_refuses_malformed_json(runtime, test_daemon):
    with pytest.raises(RuntimeError, match="^invalid ToolSchema JSON: "):
        runtime.register_tool_schema("{")
    assert sent_after_round_trip(runtime, test_daemon, "tools.register") == []


@pytest.mark.parametrize("result, removed", [
    ({"removed": 2}, 2), ({"removed": 0}, 0), ({}, 0), ({"removed": -1}, 0), ({"removed": 1.5}, 0),
    ({"removed": "3"}, 0), ({"removed": 2 ** 32}, 0), (7, 0), (None, 0),
])
@pytest.mark.parametrize("method, daemon_method", [("unregister_tool", "tools.unregister"),
                                                   ("unregister_policy", "policy.unregister")])
def test_removal_counts(runtime, test_daemon, method, daemon_method, result, removed):
    scripted(test_daemon, daemon_method, result)
    assert getattr(runtime, method)("absent") == removed
    assert sent(test_daemon, daemon_method) == [{"name": "absent"}]


@pytest.mark.parametrize("result, text", [
    ({"LIST": [{"name": "b", "z": 1, "a": 2}]}, '[{"a":2,"name":"b","z":1}]'),
    ({}, "[]"), ([], "[]"), ({"LIST": None}, "null"), ({"LIST": {}}, "{}"),
])
@pytest.mark.parametrize("method, daemon_method, member", [("list_tools", "tools.list", "tools"),
                                                           ("list_policies", "policy.list", "policies")])
def test_listings(runtime, test_daemon, method, daemon_method, member, result, text):
    if isinstance(result, dict) and "LIST" in result:
        result = {member: result["LIST"]}
    scripted(test_daemon, daemon_method, result)
    assert getattr(runtime, method)() == text
    assert sent(test_daemon, daemon_method) == [{}]


@pytest.mark.parametrize("kwargs, params", [
    ({}, {"name": "n", "rule": "deny_tool"}),
    ({"target": "fs.write", "key": "path", "pattern": "/etc/*", "value_json": '{"b":1,"a":[null]}'},
     {"name": "n", "rule": "deny_tool", "target": "fs.write", "key": "path", "pattern": "/etc/*",
      "value": {"a": [None], "b": 1}}),
    ({"target": None, "value_json": "null"}, {"name": "n", "rule": "deny_tool", "value": None}),
])
def test_register_policy(runtime, test_daemon, kwargs, params):
    scripted(test_daemon, "policy.register", {"ok": True})
    assert runtime.register_policy("n", "deny_tool", **kwargs) is None
    assert sent(test_daemon, "policy.register") == [params]


def test_register_policy_refuses_a_value_that_is_not_json(runtime, test_daemon):
    with pytest.raises(ValueError, match="^invalid policy value JSON: "):
        runtime.register_policy("n", "require_state", key="k", value_json="{oops")
    assert sent_after_round_trip(runtime, test_daemon, "policy.register") == []


@pytest.mark.parametrize("session_id", ["s", ""])
def test_session_policies_are_refused_before_any_traffic(runtime, test_daemon, session_id):
    with pytest.raises(RuntimeError) as raised:
        runtime.register_policy("n", "deny_tool", value_json="{oops", session_id=session_id)
    assert str(raised.value) == (
        "register_policy(session_id=...) is not exposed in the FFI bindings — open a session directly via the "
        "daemon's session.open WS JSON-RPC method and register policies against that surface.")
    assert test_daemon.connections(timeout=0.2) == []


def test_sessions_are_refused(runtime, test_daemon):
    with pytest.raises(RuntimeError, match="^open_session is not exposed in the FFI bindings — use the daemon's "
                                           "session.open WS JSON-RPC method directly.$"):
        runtime.open_session()
    with pytest.raises(RuntimeError, match="^close_session is not exposed in the FFI bindings — use the daemon's "
                                           "session.close WS JSON-RPC method directly.$"):
        runtime.close_session("s")
    with pytest.raises(TypeError, match="^argument '_session_id': "):
        runtime.close_session(5)
    assert test_daemon.connections(timeout=0.2) == []


@pytest.mark.parametrize("args, kwargs, params", [
    ((2,), {}, {"delay_ms": 0, "max_replans": 2, "replan_on_rejected": False, "verify_before_execute": True}),
    ((0, 250, True), {}, {"delay_ms": 250, "max_replans": 0, "replan_on_rejected": True,
                          "verify_before_execute": True}),
    ((), {"max_replans": 2 ** 32 - 1, "delay_ms": None, "replan_on_rejected": False},
     {"delay_ms": 0, "max_replans": 2 ** 32 - 1, "replan_on_rejected": False, "verify_before_execute": True}),
])
def test_set_replan_config(runtime, test_daemon, args, kwargs, params):
    scripted(test_daemon, "replan.set_config", {"ignored": True})
    assert runtime.set_replan_config(*args, **kwargs) is None
    assert sent(test_daemon, "replan.set_config") == [params]


@pytest.mark.parametrize("args, error, message", [
    ((-1,), OverflowError, "out of range integral type conversion attempted"),
    ((2 ** 32,), OverflowError, "out of range integral type conversion attempted"),
    ((1, -5), OverflowError, "out of range integral type conversion attempted"),
    (("2",), TypeError, "argument 'max_replans': 'str' object cannot be interpreted as an integer"),
    ((1, None, 1), TypeError, "argument 'replan_on_rejected': 'int' object cannot be converted to 'PyBool'"),
])
def test_set_replan_config_argument_errors(runtime, test_daemon, args, error, message):
    with pytest.raises(error) as raised:
        runtime.set_replan_config(*args)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert test_daemon.connections(timeout=0.2) == []


def test_register_agent_basics_sends_null_params(runtime, test_daemon):
    scripted(test_daemon, "agents.register_basics", {"registered": 3})
    assert runtime.register_agent_basics() is None
    assert sent(test_daemon, "agents.register_basics") == [None]


def test_server_schema(runtime, test_daemon):
    scripted(test_daemon, "server.schema", {"version": "1", "digest": "ab", "schema": {"z": [], "a": 1}})
    assert runtime.server_schema() == '{"digest":"ab","schema":{"a":1,"z":[]},"version":"1"}'
    assert sent(test_daemon, "server.schema") == [{}]


def test_daemon_errors_are_runtime_errors_with_code_and_message(runtime, test_daemon):
    test_daemon.script({"tools.list": {"error": {"code": -32602, "message": "bad params", "data": 1}}})
    with pytest.raises(RuntimeError) as raised:
        runtime.list_tools()
    assert str(raised.value) == "-32602 bad params"
    assert not isinstance(raised.value, halyn_runtime.DaemonRpcError)


@pytest.mark.parametrize("kwargs, params", [
    ({}, {"proposal": {"id": "p"}}),
    ({"session_id": ""}, {"proposal": {"id": "p"}, "session_id": ""}),
    ({"scope_json": " \t\n"}, {"proposal": {"id": "p"}}),
    ({"scope_json": ""}, {"proposal": {"id": "p"}}),
    ({"scope_json": "null"}, {"proposal": {"id": "p"}, "scope": None}),
    ({"session_id": "s", "scope_json": '{"tenantId":"t"}'},
     {"proposal": {"id": "p"}, "scope": {"tenantId": "t"}, "session_id": "s"}),
])
def test_submit_proposal_params(runtime, test_daemon, kwargs, params):
    halyn_runtime.register_tool_handler(Calls('"x"'))
    scripted(test_daemon, "proposal.submit", {"results": [], "proposal_id": "p"})
    assert runtime.submit_proposal('{"id":"p"}', **kwargs) == '{"proposal_id":"p","results":[]}'
    assert sent(test_daemon, "proposal.submit") == [params]


def test_submit_proposal_passes_any_json_on(runtime, test_daemon):
    halyn_runtime.register_tool_handler(Calls('"x"'))
    scripted(test_daemon, "proposal.submit", None)
    assert runtime.submit_proposal("[]") == "null"
    assert sent(test_daemon, "proposal.submit") == [{"proposal": []}]


def test_submit_proposal_refuses_a_malformed_scope(runtime, test_daemon):
    halyn_runtime.register_tool_handler(Calls('"x"'))
    with pytest.raises(ValueError, match="^invalid scope JSON: "):
        runtime.submit_proposal("{}", scope_json="{")
    assert sent_after_round_trip(runtime, test_daemon, "proposal.submit") == []


def test_submit_proposal_time_out_names_the_method(runtime, test_daemon, monkeypatch):
    monkeypatch.setenv("HALYN_EXECUTE_TIMEOUT", "1")
    halyn_runtime.register_tool_handler(Calls('"x"'))
    test_daemon.script({"proposal.submit": {"hang": True}})
    with pytest.raises(RuntimeError, match="^daemon read timeout on proposal.submit after 1s of silence$"):
        runtime.submit_proposal("{}")


@pytest.mark.parametrize("call, message", [
    (lambda r: r.submit_proposal(), "HalynRuntime.submit_proposal() missing 1 required positional argument: "
                                    "'proposal_json'"),
    (lambda r: r.submit_proposal("{}", None, None, None),
     "HalynRuntime.submit_proposal() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda r: r.submit_proposal("{}", sesion_id="s"),
     "HalynRuntime.submit_proposal() got an unexpected keyword argument 'sesion_id'"),
    (lambda r: r.submit_proposal(b"{}"), "argument 'proposal_json': 'bytes' object cannot be converted to 'str'"),
    (lambda r: r.register_policy(), "HalynRuntime.register_policy() missing 2 required positional arguments: "
                                    "'name' and 'rule'"),
    (lambda r: r.execute_proposal("{}", tool_fn=None, proposal_json="{}"),
     "HalynRuntime.execute_proposal() got multiple values for argument 'proposal_json'"),
    (lambda r: r.tool_poll("a", "b"), "HalynRuntime.tool_poll() takes 1 positional arguments but 2 were given"),
])
def test_argument_errors(runtime, test_daemon, call, message):
    with pytest.raises(TypeError) as raised:
        call(runtime)
    assert str(raised.value) == message
    assert test_daemon.connections(timeout=0.2) == []


def test_text_signatures():
    cls = halyn_runtime.HalynRuntime
    assert cls.submit_proposal.__text_signature__ == "($self, proposal_json, session_id=None, scope_json=None)"
    assert cls.register_policy.__text_signature__ == (
        "($self, name, rule, target=None, key=None, pattern=None, value_json=None, session_id=None)")
    assert cls.set_replan_config.__text_signature__ == "($self, max_replans, delay_ms=None, replan_on_rejected=None)"
