"""The meeting methods of HalynRuntime, each one request whose whole result
the method answers."""

import pytest

import halyn_runtime
from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import Calls, clean_handlers, make_runtime  # noqa: F401

OK = {"result": {"ok": True}}

ROWS = [
    Row("start with an array", "start_meeting", ("[]",), daemon_method="meeting.start", reply=OK, sent="[]",
        outcome='{"ok":true}'),
    Row("start of text that is not JSON", "start_meeting", ("x",), daemon_method="meeting.start", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid meeting.start request JSON: ")),
    Row("start answered with an error", "start_meeting", ("{}",), daemon_method="meeting.start",
        reply={"error": {"code": -32000, "message": "microphone busy"}}, sent="{}",
        outcome=Raises(RuntimeError, "-32000 microphone busy")),
    Row("stop summarises by default", "stop_meeting", ("m",), daemon_method="meeting.stop", reply=OK,
        sent='{"meeting_id":"m","summarize":true}', outcome='{"ok":true}'),
    Row("stop without a summary", "stop_meeting", ("m", False), daemon_method="meeting.stop", reply=OK,
        sent='{"meeting_id":"m","summarize":false}', outcome='{"ok":true}'),
    Row("stop with summarize None", "stop_meeting", ("m", None), daemon_method="meeting.stop", sent=NOTHING,
        outcome=Raises(TypeError, prefix="argument 'summarize': ")),
    Row("list under the daemon's root", "list_meetings", daemon_method="meeting.list",
        reply={"result": {"meetings": [{"z": 1, "a": 2}]}}, sent="{}", outcome='{"meetings":[{"a":2,"z":1}]}'),
    Row("list with root None", "list_meetings", (None,), daemon_method="meeting.list", reply=OK, sent="{}",
        outcome='{"ok":true}'),
    Row("list under a root", "list_meetings", ("meetings",), daemon_method="meeting.list", reply=OK,
        sent='{"root":"meetings"}', outcome='{"ok":true}'),
    Row("get by id", "get_meeting", ("m",), daemon_method="meeting.get", reply=OK, sent='{"meeting_id":"m"}',
        outcome='{"ok":true}'),
    Row("get under an empty root", "get_meeting", ("m", ""), daemon_method="meeting.get", reply=OK,
        sent='{"meeting_id":"m","root":""}', outcome='{"ok":true}'),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_meeting_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


def test_capture_progress_reaches_the_voice_event_handler(make_runtime, test_daemon):
    progress = {"jsonrpc": "2.0", "method": "voice.event",
                "params": {"session_id": "m1", "event": {"state": "recording"}}}
    test_daemon.script({"meeting.start": {"before": [{"frame": progress}], "result": {"meeting_id": "m1"}}})
    handler = Calls()
    halyn_runtime.register_voice_event_handler(handler)
    assert make_runtime().start_meeting("{}") == '{"meeting_id":"m1"}'
    assert handler.next() == ("m1", '{"state":"recording"}')
