"""The event-log and metrics methods of HalynRuntime."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

FIXED = [
    ("event_cost_by_agent", "events.cost_by_agent"), ("verify_event_log_chain", "events.chain.verify"),
    ("metrics_summary", "metrics.summary"),
]

ROWS = [
    Row("count", "event_count", daemon_method="events.count", reply={"result": 2**32 + 5}, sent="null",
        outcome=2**32 + 5),
    Row("count as text", "event_count", daemon_method="events.count", reply={"result": "5"}, sent="null",
        outcome=Raises(RuntimeError, 'events.count returned non-u64: "5"')),
    Row("retention read", "event_retention", daemon_method="events.retention",
        reply={"result": {"max_events": None}}, sent="null", outcome='{"max_events":null}'),
    Row("retention none", "event_retention", (None,), daemon_method="events.retention", reply={"result": 1},
        sent="null", outcome="1"),
    Row("retention null installed", "event_retention", ("null",), daemon_method="events.retention",
        reply={"echo": True}, sent='{"policy":null}', outcome='{"policy":null}'),
    Row("retention installed", "event_retention", ('{"max_events":1000}',), daemon_method="events.retention",
        reply={"result": {}}, sent='{"policy":{"max_events":1000}}', outcome="{}"),
    Row("retention not JSON", "event_retention", ("x",), daemon_method="events.retention", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid retention policy JSON: ")),
    Row("retention empty", "event_retention", ("",), daemon_method="events.retention", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid retention policy JSON: EOF while parsing a value at line 1 column 0")),
    Row("alerts by default", "metrics_alerts", daemon_method="metrics.alerts", reply={"result": {"alerts": []}},
        sent="null", outcome='{"alerts":[]}'),
    Row("alerts with thresholds", "metrics_alerts", ("{}",), daemon_method="metrics.alerts", reply={"echo": True},
        sent="{}", outcome="{}"),
    Row("alerts not JSON", "metrics_alerts", ("x",), daemon_method="metrics.alerts", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid metrics.alerts thresholds JSON: ")),
    Row("query not JSON", "event_query", ("x",), daemon_method="events.query", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid events.query JSON: ")),
    Row("query array", "event_query", ("[1]",), daemon_method="events.query", reply={"result": {"count": 0}},
        sent="[1]", outcome='{"count":0}'),
    Row("chain on", "enable_event_log_hash_chaining", daemon_method="events.chain.enable",
        reply={"result": {"enabled": True}}, sent="null", outcome=None),
    Row("chain on refused", "enable_event_log_hash_chaining", daemon_method="events.chain.enable",
        reply={"error": {"code": -32601, "message": "no chain"}}, sent="null",
        outcome=Raises(RuntimeError, "-32601 no chain")),
    Row("fixed takes nothing", "metrics_summary", ("x",), daemon_method="metrics.summary", sent=NOTHING,
        outcome=Raises(TypeError)),
] + [
    Row(f"{name} sends {method}", name, daemon_method=method, reply={"result": {"b": [1], "a": None}},
        sent="null", outcome='{"a":null,"b":[1]}')
    for name, method in FIXED
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_event_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
