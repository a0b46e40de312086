"""The state methods of HalynRuntime: a key-value store scoped by tenant, whose
reads answer a neutral value instead of raising once the arguments are
converted."""

import pytest

from method_rows import DOWN, NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

ERROR = {"error": {"code": -32000, "message": "store down"}}


def call(name, method, *args, outcome, reply=None, sent=None, **kwargs):
    return Row(name, method, args, kwargs, daemon_method=method.replace("_", ".", 1), reply=reply, sent=sent,
               outcome=outcome)


ROWS = [
    call("set not JSON", "state_set", "k", "nope", sent=NOTHING,
         outcome=Raises(RuntimeError, prefix="invalid value JSON for state.set: ")),
    call("set empty tenant", "state_set", "k", "42", "", reply={"result": {"version": 3}},
         sent='{"key":"k","value":42}', outcome=None),
    call("set blank tenant kept", "state_set", "k", "42", " ", reply={"result": True},
         sent='{"key":"k","tenant_id":" ","value":42}', outcome=None),
    call("set text value", "state_set", "k", ' "v" ', tenant="t", reply={"result": None},
         sent='{"key":"k","tenant_id":"t","value":"v"}', outcome=None),
    call("set daemon error", "state_set", "k", "{}", reply=ERROR, sent='{"key":"k","value":{}}',
         outcome=Raises(RuntimeError, "-32000 store down")),
    call("set bad tenant before bad value", "state_set", "k", "nope", 5, sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'tenant': ")),
    call("get", "state_get", "k", "t", reply={"result": {"b": 1, "a": 2}}, sent='{"key":"k","tenant_id":"t"}',
         outcome='{"a":2,"b":1}'),
    call("get null", "state_get", "k", reply={"result": None}, sent='{"key":"k"}', outcome="null"),
    call("get daemon error", "state_get", "k", reply=ERROR, sent='{"key":"k"}', outcome="null"),
    call("get daemon down", "state_get", "k", reply=DOWN, outcome="null"),
    call("get bad key", "state_get", 5, sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'key': ")),
    call("exists", "state_exists", "k", reply={"result": True}, sent='{"key":"k"}', outcome=True),
    call("exists 1", "state_exists", "k", reply={"result": 1}, outcome=False),
    call("exists as text", "state_exists", "k", reply={"result": "true"}, outcome=False),
    call("exists daemon error", "state_exists", "k", reply=ERROR, outcome=False),
    call("exists daemon down", "state_exists", "k", reply=DOWN, outcome=False),
    call("exists bad tenant", "state_exists", "k", b"t", sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'tenant': ")),
    call("keys", "state_keys", reply={"result": ["b", "a"]}, sent="{}", outcome=["b", "a"]),
    call("keys of a tenant", "state_keys", "t", reply={"result": []}, sent='{"tenant_id":"t"}', outcome=[]),
    call("keys as object", "state_keys", reply={"result": {}}, sent="{}", outcome=[]),
    call("keys holding a number", "state_keys", reply={"result": [1]}, outcome=[]),
    call("keys daemon down", "state_keys", reply=DOWN, outcome=[]),
    call("keys bad tenant", "state_keys", 1, sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'tenant': ")),
    call("snapshot", "state_snapshot", reply={"result": {"k": 1}}, sent="{}", outcome='{"k":1}'),
    call("snapshot of a tenant", "state_snapshot", "t1", reply={"result": {}}, sent='{"tenant_id":"t1"}',
         outcome="{}"),
    call("snapshot daemon error", "state_snapshot", reply=ERROR, sent="{}",
         outcome=Raises(RuntimeError, "-32000 store down")),
    call("snapshot daemon down", "state_snapshot", reply=DOWN,
         outcome=Raises(RuntimeError, prefix="connect daemon at ws://127.0.0.1:")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_state_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
