"""The self-healing methods of HalynRuntime: the daemon's repair loop and its
failure detector, each one request whose whole result the method answers."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

NO_ARGUMENTS = [
    ("heal_status", "heal.status"), ("heal_run", "heal.run"),
    ("selfheal_status", "selfheal.status"), ("selfheal_run", "selfheal.run"),
]


def detections(name, *args, sent, outcome='{"detections":[]}', reply=None):
    return Row(name, "selfheal_detections", args, daemon_method="selfheal.detections",
               reply=reply if reply is not None else {"result": {"detections": []}}, sent=sent, outcome=outcome)


def silence(name, method, *args):
    return Row(f"{name} waits under the default read time-out", name, args, env={"HALYN_DAEMON_TIMEOUT": "1"},
               daemon_method=method, reply={"hang": True},
               outcome=Raises(RuntimeError, f"daemon read timeout on {method} after 1s of silence"))


ROWS = [
    detections("detections without a query", sent="{}"),
    detections("detections with query None", None, sent="{}"),
    detections("detections with the query null", "null", sent="null"),
    detections("detections with a query", '{"limit": 5}', sent='{"limit":5}'),
    detections("detections with an array query", "[]", sent="[]"),
    detections("detections with an empty query text", "", sent=NOTHING,
               outcome=Raises(RuntimeError, prefix="invalid selfheal.detections query JSON: ")),
    detections("detections with text that is not JSON", "x", sent=NOTHING,
               outcome=Raises(RuntimeError, prefix="invalid selfheal.detections query JSON: ")),
    detections("detections with a query of the wrong type", 5, sent=NOTHING,
               outcome=Raises(TypeError, prefix="argument 'query_json': ")),
    detections("detections keys ascending", sent="{}", reply={"result": {"total": 1, "detections": [{"z": 1, "a": 2}]}},
               outcome='{"detections":[{"a":2,"z":1}],"total":1}'),
    Row("dismiss with an empty key", "selfheal_dismiss", ("",), daemon_method="selfheal.dismiss",
        reply={"result": {"dismissed": True}}, sent='{"dedup_key":""}', outcome='{"dismissed":true}'),
    Row("fix sends the key unchanged", "selfheal_fix", (" k ",), daemon_method="selfheal.fix",
        reply={"result": {"attempt": 1}}, sent='{"dedup_key":" k "}', outcome='{"attempt":1}'),
    Row("fix without a key", "selfheal_fix", daemon_method="selfheal.fix", sent=NOTHING,
        outcome=Raises(TypeError, "HalynRuntime.selfheal_fix() missing 1 required positional argument: 'dedup_key'")),
    Row("status answered with an error", "selfheal_status", daemon_method="selfheal.status",
        reply={"error": {"code": -32000, "message": "detector off"}}, sent="null",
        outcome=Raises(RuntimeError, "-32000 detector off")),
    silence("heal_run", "heal.run"),
    silence("selfheal_fix", "selfheal.fix", "k"),
    silence("selfheal_run", "selfheal.run"),
] + [
    Row(f"{name} sends null", name, daemon_method=method, reply={"result": {"ok": True}}, sent="null",
        outcome='{"ok":true}')
    for name, method in NO_ARGUMENTS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_selfheal_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
