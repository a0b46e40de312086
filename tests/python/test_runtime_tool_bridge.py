"""The daemon path of Python tools: tools.execute requests answered by the
process-wide tool handler, and detached tool invocations."""

import threading

import pytest

import halyn_runtime
from runtime_support import (Calls, clean_handlers, connected, make_runtime, replies, runtime,  # noqa: F401
                             sent)

EMPTY_CALL = '{"action_id":"","attempt":1,"params":null,"request_id":"","session_id":null,"timeout_ms":null,"tool":"t"}'


def bridge(runtime, test_daemon, handler):
    """Registers `handler` and installs the bridge on `runtime` with one submission."""
    halyn_runtime.register_tool_handler(handler)
    test_daemon.script({"proposal.submit": {"result": {"proposal_id": "p"}}})
    runtime.submit_proposal("{}")


def answer(reply):
    return {k: v for k, v in reply.items() if k in ("result", "error")}


def test_without_a_bridge_tools_execute_has_no_handler(connected, test_daemon):
    halyn_runtime.register_tool_handler(Calls("1"))
    assert test_daemon.push_request("tools.execute", {"tool": "t"})["error"]["code"] == -32601


@pytest.mark.parametrize("params, call_json", [
    ({"tool": "t"}, EMPTY_CALL),
    ({"tool": "t", "timeout_ms": 2.5, "attempt": "2", "session_id": 1}, EMPTY_CALL),
    ({"tool": "t", "timeout_ms": -1, "attempt": -1, "action_id": None}, EMPTY_CALL),
    ({"tool": "fs.read", "parameters": {"path": "/x", "a": [1]}, "action_id": "a1", "request_id": "r9",
      "timeout_ms": 1500, "session_id": "s", "attempt": 2},
     '{"action_id":"a1","attempt":2,"params":{"a":[1],"path":"/x"},"request_id":"r9","session_id":"s",'
     '"timeout_ms":1500,"tool":"fs.read"}'),
])
def test_the_handler_receives_the_call_json(connected, test_daemon, params, call_json):
    handler = Calls('{"ok":true}')
    bridge(connected, test_daemon, handler)
    assert answer(test_daemon.push_request("tools.execute", params)) == {"result": {"ok": True}}
    assert handler.next() == (call_json,)


class Halt(halyn_runtime.TerminalToolError):
    pass


def raising(exc):
    def handler(call_json):
        raise exc
    return handler


@pytest.mark.parametrize("handler, expected", [
    (lambda call: "null", {"result": None}),
    (lambda call: ' [1, "x"] ', {"result": [1, "x"]}),
    (raising(halyn_runtime.TerminalToolError("halt")),
     {"error": {"code": -32000, "message": "Python tool callback raised: TerminalToolError: halt",
                "data": {"terminal": True}}}),
    (raising(Halt("sub")),
     {"error": {"code": -32000, "message": "Python tool callback raised: Halt: sub", "data": {"terminal": True}}}),
    (raising(RuntimeError("retry me")),
     {"error": {"code": -32000, "message": "Python tool callback raised: RuntimeError: retry me"}}),
    (lambda call: {"a": 1},
     {"error": {"code": -32000, "message": "Python tool callback must return str, got: TypeError: 'dict' object "
                                           "cannot be converted to 'str'"}}),
])
def test_the_handler_outcome_is_the_reply(connected, test_daemon, handler, expected):
    bridge(connected, test_daemon, handler)
    assert answer(test_daemon.push_request("tools.execute", {"tool": "t"})) == expected


def test_a_result_that_is_not_json_fails_the_call(connected, test_daemon):
    bridge(connected, test_daemon, lambda call: "")
    error = test_daemon.push_request("tools.execute", {"tool": "t"})["error"]
    assert error["message"].startswith("invalid tool result JSON: ")
    assert "data" not in error


def test_queued_requests_fail_once_the_handler_is_unregistered(connected, test_daemon):
    started, release = threading.Event(), threading.Event()

    def slow(call_json):
        started.set()
        release.wait(5)
        return '"done"'

    bridge(connected, test_daemon, slow)
    test_daemon.push_request_nowait("tools.execute", {"tool": "t"}, id="first")
    assert started.wait(5)
    for id in ("second", "third"):
        test_daemon.push_request_nowait("tools.execute", {"tool": "t"}, id=id)
    halyn_runtime.unregister_tool_handler()
    release.set()
    by_id = {r["id"]: answer(r) for r in replies(test_daemon, 3)}
    unregistered = {"error": {"code": -32000, "message": "tool handler was unregistered before the request could be "
                                                         "dispatched"}}
    assert by_id == {"first": {"result": "done"}, "second": unregistered, "third": unregistered}


def test_a_new_handler_serves_requests_already_running(connected, test_daemon):
    bridge(connected, test_daemon, lambda call: '"old"')
    halyn_runtime.register_tool_handler(lambda call: '"new"')
    assert test_daemon.push_request("tools.execute", {"tool": "t"})["result"] == "new"


def test_the_bridge_is_installed_once_per_runtime(connected, test_daemon):
    bridge(connected, test_daemon, lambda call: '"bridge"')
    connected.register_daemon_handler("tools.execute", lambda params: '"mine"')
    connected.submit_proposal("{}")
    assert test_daemon.push_request("tools.execute", {"tool": "t"})["result"] == "mine"


def test_submit_without_a_handler_refuses_before_anything_else(connected, test_daemon):
    with pytest.raises(RuntimeError) as raised:
        connected.submit_proposal("{not json")
    assert str(raised.value) == ("no tool handler registered — call `register_tool_handler` before "
                                 "`submit_proposal`. Proposals carrying host-tool actions cannot be executed "
                                 "without one.")
    halyn_runtime.register_tool_handler(Calls('"x"'))
    assert test_daemon.push_request("tools.execute", {"tool": "t"})["error"]["code"] == -32601
    assert sent(test_daemon, "proposal.submit") == []


def test_a_malformed_proposal_still_installs_the_bridge(connected, test_daemon):
    halyn_runtime.register_tool_handler(lambda call: '"served"')
    with pytest.raises(ValueError, match="^invalid proposal JSON: "):
        connected.submit_proposal("{not json")
    assert test_daemon.push_request("tools.execute", {"tool": "t"})["result"] == "served"


def test_execute_proposal_leaves_its_tool_fn_registered_for_every_runtime(make_runtime, test_daemon):
    first, second = make_runtime(), make_runtime()
    test_daemon.script({"proposal.submit": {"result": {"ok": 1}}})
    tool_fn = Calls('"from tool_fn"')
    assert first.execute_proposal('{"actions":[]}', tool_fn) == '{"ok":1}'
    assert second.submit_proposal("{}", session_id="s") == '{"ok":1}'
    assert test_daemon.push_request("tools.execute", {"tool": "t"}, conn=2)["result"] == "from tool_fn"
    assert sent(test_daemon, "proposal.submit", conn=1) == [{"proposal": {"actions": []}}]
    assert sent(test_daemon, "proposal.submit", conn=2) == [{"proposal": {}, "session_id": "s"}]


def test_one_drain_serves_every_runtime_in_arrival_order(make_runtime, test_daemon):
    first, second = make_runtime(), make_runtime()
    handler = Calls('"ok"')
    bridge(first, test_daemon, handler)
    second.submit_proposal("{}")
    for conn in (1, 2, 1):
        test_daemon.push_request("tools.execute", {"tool": f"t{conn}"}, conn=conn)
    assert [handler.next()[0].rsplit('"tool":', 1)[1] for _ in range(3)] == ['"t1"}', '"t2"}', '"t1"}']


@pytest.mark.parametrize("result, expected", [(None, None), ({}, "{}"),
                                              ({"status": "running", "handle": "h", "chunks": []},
                                               '{"chunks":[],"handle":"h","status":"running"}')])
def test_tool_poll(runtime, test_daemon, result, expected):
    test_daemon.script({"tools.poll": {"result": result}})
    assert runtime.tool_poll("h") == expected
    assert sent(test_daemon, "tools.poll") == [{"handle": "h"}]


@pytest.mark.parametrize("result", [{"cancelled": True}, {"cancelled": False}])
def test_tool_cancel(runtime, test_daemon, result):
    test_daemon.script({"tools.cancel": {"result": result}})
    assert runtime.tool_cancel(handle="h") is result["cancelled"]
    assert sent(test_daemon, "tools.cancel") == [{"handle": "h"}]


@pytest.mark.parametrize("result, shown", [({}, "{}"), ({"cancelled": 1}, '{"cancelled":1}'), (None, "null")])
def test_tool_cancel_refuses_other_shapes(runtime, test_daemon, result, shown):
    test_daemon.script({"tools.cancel": {"result": result}})
    with pytest.raises(RuntimeError) as raised:
        runtime.tool_cancel("h")
    assert str(raised.value) == f"tools.cancel returned unexpected shape: {shown}"


def test_register_tool_handler_docstring_says_it_is_process_wide():
    doc = halyn_runtime.register_tool_handler.__doc__
    assert "process-wide" in doc
    assert halyn_runtime.register_tool_handler.__text_signature__ == "(handler)"
