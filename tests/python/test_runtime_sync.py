"""The session-sync methods of HalynRuntime: each sends its request text as the
params of its daemon method and answers the whole result."""

import threading

import pytest

import halyn_runtime
from method_rows import DOWN, NOTHING, Raises, Row, row_id, run_row
from runtime_support import InThread, clean_handlers, make_runtime, on_the_wire, runtime  # noqa: F401

SYNC_METHODS = [
    ("sync_status", "sync.status"), ("sync_append", "sync.append"), ("sync_pump", "sync.pump"),
    ("sync_checkpoint", "sync.checkpoint"), ("sync_rebase", "sync.rebase"),
    ("sync_transcript", "sync.transcript"), ("sync_resume", "sync.resume"),
    ("sync_fence_check", "sync.fence_check"), ("sync_record_turn", "sync.record_turn"),
    ("sync_record_intent", "sync.record_intent"),
    ("sync_assistant_checkpoint_put", "sync.assistant_checkpoint.put"),
    ("sync_assistant_checkpoint_get", "sync.assistant_checkpoint.get"),
    ("sync_assistant_action_put", "sync.assistant_action.put"),
    ("sync_assistant_action_get", "sync.assistant_action.get"),
]


def status(name, *args, outcome, sent=NOTHING, reply=None, env=None, **kwargs):
    return Row(name, "sync_status", args, kwargs, env or {}, daemon_method="sync.status", reply=reply, sent=sent,
               outcome=outcome)


ROWS = [
    Row("missing", "sync_checkpoint", daemon_method="sync.checkpoint", sent=NOTHING,
        outcome=Raises(TypeError, "HalynRuntime.sync_checkpoint() missing 1 required positional argument: "
                                  "'request_json'")),
    status("too many", "{}", "x",
           outcome=Raises(TypeError, "HalynRuntime.sync_status() takes 1 positional arguments but 2 were given")),
    status("twice", "{}", request_json="{}",
           outcome=Raises(TypeError, "HalynRuntime.sync_status() got multiple values for argument 'request_json'")),
    status("unknown keyword", x="{}",
           outcome=Raises(TypeError, "HalynRuntime.sync_status() got an unexpected keyword argument 'x'")),
    status("bytes", b"{}", outcome=Raises(TypeError, prefix="argument 'request_json': ")),
    status("none", None, outcome=Raises(TypeError, prefix="argument 'request_json': ")),
    status("lone surrogate", "\ud800", outcome=Raises(UnicodeEncodeError)),
    Row("wrong receiver", "sync_status", call=lambda rt: halyn_runtime.HalynRuntime.sync_status(object(), "{}"),
        daemon_method="sync.status", sent=NOTHING, outcome=Raises(TypeError, part="HalynRuntime")),
    Row("empty", "sync_rebase", ("",), daemon_method="sync.rebase", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid sync.rebase request: EOF while parsing a value at line 1 column 0")),
    Row("blank", "sync_rebase", ("  ",), daemon_method="sync.rebase", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid sync.rebase request: EOF while parsing a value at line 1 column 2")),
    Row("trailing", "sync_resume", ("{} x",), daemon_method="sync.resume", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid sync.resume request: trailing characters at line 1 column 4")),
    Row("null params", "sync_pump", ("null",), daemon_method="sync.pump", reply={"result": {"ok": True}},
        sent="null", outcome='{"ok":true}'),
    Row("array params", "sync_append", ("[1]",), daemon_method="sync.append", reply={"result": [2, "x"]},
        sent="[1]", outcome='[2,"x"]'),
    # The test daemon writes the members in the order given here.
    status("keys ascending", "{}", reply={"result": {"b": 1, "a": 2}}, sent="{}", outcome='{"a":2,"b":1}'),
    status("untouched params", ' { "z" : [1.50, "\\u00e9"], "a": null } ', reply={"result": True},
           sent='{"a":null,"z":[1.5,"é"]}', outcome="true"),
    status("null result", "{}", reply={"result": None}, sent="{}", outcome="null"),
    status("daemon error", "{}", reply={"error": {"code": -32602, "message": "bad params", "data": {"k": 1}}},
           sent="{}", outcome=Raises(RuntimeError, "-32602 bad params")),
    status("silence", "{}", env={"HALYN_DAEMON_TIMEOUT": "1"}, reply={"hang": True}, sent="{}",
           outcome=Raises(RuntimeError, "daemon read timeout on sync.status after 1s of silence")),
    status("closed mid-request", "{}", reply={"close": True}, sent="{}",
           outcome=Raises(RuntimeError, "rpc channel closed for sync.status")),
    status("daemon down", "{}", reply=DOWN, outcome=Raises(RuntimeError, prefix="connect daemon at ws://127.0.0.1:")),
    Row("dotted daemon name", "sync_assistant_checkpoint_put", ("{}",),
        daemon_method="sync.assistant_checkpoint.put", reply={"result": {"stored": 1}}, sent="{}",
        outcome='{"stored":1}'),
] + [
    Row(f"{name} sends {method}", name, ('{"s":1}',), daemon_method=method, reply={"echo": True},
        sent='{"s":1}', outcome='{"s":1}')
    for name, method in SYNC_METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_sync_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


@pytest.mark.parametrize("name", [name for name, _ in SYNC_METHODS])
def test_only_the_assistant_methods_have_no_description(name):
    method = getattr(halyn_runtime.HalynRuntime, name)
    assert method.__text_signature__ == "($self, request_json)"
    if "assistant" in name:
        assert not method.__doc__
    else:
        assert method.__doc__.strip()


def test_the_next_call_reconnects_after_the_connection_ended(runtime, test_daemon):
    test_daemon.script({"sync.status": [{"close": True}, {"result": 1}]})
    with pytest.raises(RuntimeError, match="^rpc channel closed for sync.status$"):
        runtime.sync_status("{}")
    assert runtime.sync_status("{}") == "1"
    assert [c["conn"] for c in test_daemon.connections(min_count=2)] == [1, 2]


def test_close_on_another_thread_ends_a_waiting_call(runtime, test_daemon):
    test_daemon.script({"sync.status": [{"hang": True}, {"result": 2}]})
    waiting = InThread(lambda: runtime.sync_status("{}"))
    on_the_wire(test_daemon, "sync.status")
    runtime.close()
    waiting.join()
    assert type(waiting.error) is RuntimeError and str(waiting.error) == "rpc channel closed for sync.status"
    assert runtime.sync_status("{}") == "2"


def test_a_held_call_holds_back_neither_another_call_nor_other_threads(runtime, test_daemon):
    # The first call waits until the test answers it, so the order is the
    # test's, whatever the machine's load.
    test_daemon.script({"sync.pump": {"hang": True}, "sync.status": {"result": "at once"}})
    ticks = [0, None]
    ticked = threading.Event()
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            if ticks[1] is not None and ticks[0] > ticks[1]:
                ticked.set()

    ticker = threading.Thread(target=tick, daemon=True)
    ticker.start()
    try:
        held = InThread(lambda: runtime.sync_pump("{}"))
        held_id = on_the_wire(test_daemon, "sync.pump")
        assert runtime.sync_status("{}") == '"at once"'
        assert held.pending()
        ticks[1] = ticks[0]
        assert ticked.wait(timeout=30) and held.pending()
        test_daemon.send_raw(frame={"jsonrpc": "2.0", "id": held_id, "result": "held"})
        held.join()
        assert held.error is None and held.value == '"held"'
    finally:
        stop.set()
        ticker.join(timeout=30)
