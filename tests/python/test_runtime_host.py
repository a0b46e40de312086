"""The host-registry methods of HalynRuntime: the read side builds {} or a
given limit, the write side sends its request text unchanged."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

READ_METHODS = [("host_agents", "host.agents"), ("host_devices", "host.devices"),
                ("host_approvals", "host.approvals")]
WRITE_METHODS = [
    ("host_register_agent", "host.register_agent"), ("host_unregister_agent", "host.unregister_agent"),
    ("host_set_status", "host.set_status"), ("host_register_device", "host.register_device"),
    ("host_update_device", "host.update_device"), ("host_notify", "host.notify"),
    ("host_request_approval", "host.request_approval"), ("host_resolve_approval", "host.resolve_approval"),
]


def events(name, *args, sent, outcome='{"events":[]}', **kwargs):
    return Row(name, "host_events", args, kwargs, daemon_method="host.events",
               reply=None if sent == NOTHING else {"result": {"events": []}}, sent=sent, outcome=outcome)


ROWS = [
    events("events", sent="{}"),
    events("events with None", None, sent="{}"),
    events("events with a zero limit", 0, sent='{"limit":0}'),
    events("events with True", True, sent='{"limit":1}'),
    events("events by keyword", limit=2**64 - 1, sent='{"limit":18446744073709551615}'),
    events("events with a negative limit", -1, sent=NOTHING, outcome=Raises(OverflowError)),
    events("events with a limit beyond 64 bits", 2**64, sent=NOTHING, outcome=Raises(OverflowError)),
    events("events with a text limit", "3", sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'limit': ")),
    Row("agents takes nothing", "host_agents", (1,), daemon_method="host.agents", sent=NOTHING,
        outcome=Raises(TypeError)),
    Row("agents with a null result", "host_agents", daemon_method="host.agents", reply={"result": None}, sent="{}",
        outcome="null"),
    Row("register with an empty text", "host_register_agent", ("",), daemon_method="host.register_agent",
        sent=NOTHING, outcome=Raises(RuntimeError, "invalid host.register_agent params JSON: EOF while parsing a "
                                                   "value at line 1 column 0")),
    Row("approval refused", "host_request_approval", ("{}",), daemon_method="host.request_approval",
        reply={"error": {"code": -32000, "message": "denied"}}, sent="{}",
        outcome=Raises(RuntimeError, "-32000 denied")),
] + [
    Row(f"{name} sends {method}", name, daemon_method=method, reply={"result": {"b": 1, "a": 2}}, sent="{}",
        outcome='{"a":2,"b":1}')
    for name, method in READ_METHODS
] + [
    Row(f"{name} sends {method}", name, ('{"id":"x","n":[1]}',), daemon_method=method, reply={"echo": True},
        sent='{"id":"x","n":[1]}', outcome='{"id":"x","n":[1]}')
    for name, method in WRITE_METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_host_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
