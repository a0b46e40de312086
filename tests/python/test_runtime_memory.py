"""The memory methods of HalynRuntime: facts and their ids, counts, context
texts, the retrieval blend, upkeep and the admission table."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

UPKEEP_METHODS = [
    ("memory_update_status", "memory.update_status"), ("memory_maintain", "memory.maintain"),
    ("memory_save_knowledge", "memory.save_knowledge"), ("memory_save_procedural", "memory.save_procedural"),
    ("memory_delete", "memory.delete"), ("memory_intervene", "memory.intervene"),
    ("memory_evaluate", "memory.evaluate"),
]

FACT = '{"body":"b","kind":"note","subject":"s"}'


def fact(name, *args, outcome, reply=None, sent=FACT, **kwargs):
    return Row(name, "add_fact", ("s", "b", "note") + args, kwargs, daemon_method="memory.add_fact",
               reply=reply, sent=sent, outcome=outcome)


def non_u64(text):
    return Raises(RuntimeError, f"memory.add_fact returned non-u64: {text}")


ROWS = [
    # Ids and counts reach Python whole: the daemon's ids are 64-bit.
    fact("id", reply={"result": 7}, outcome=7),
    fact("id beyond 32 bits", reply={"result": 2**32 + 7}, outcome=2**32 + 7),
    fact("largest id", reply={"result": 2**64 - 1}, outcome=2**64 - 1),
    fact("given but empty", confidence=float("nan"), tags=[], fact_id="", reply={"result": 1},
         sent='{"body":"b","confidence":null,"fact_id":"","kind":"note","subject":"s","tags":[]}', outcome=1),
    fact("every member", 0.5, "f", ("y", "x"), "u", reply={"result": 2},
         sent='{"body":"b","confidence":0.5,"fact_id":"f","kind":"note","source":"u","subject":"s",'
              '"tags":["y","x"]}', outcome=2),
    fact("none is absent", confidence=None, fact_id=None, tags=None, source=None, reply={"result": 3}, outcome=3),
    Row("tags as one text", "add_fact", ("s", "b", "k"), {"tags": "x"}, daemon_method="memory.add_fact",
        sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'tags': ")),
    Row("kind is required", "add_fact", ("s", "b"), daemon_method="memory.add_fact", sent=NOTHING,
        outcome=Raises(TypeError, "HalynRuntime.add_fact() missing 1 required positional argument: 'kind'")),
    fact("id as text", reply={"result": "7"}, outcome=non_u64('"7"')),
    fact("id as float", reply={"result": 7.0}, outcome=non_u64("7.0")),
    fact("id with exponent", reply={"result": 1e2}, outcome=non_u64("100.0")),
    fact("negative id", reply={"result": -1}, outcome=non_u64("-1")),
    fact("null id", reply={"result": None}, outcome=non_u64("null")),
    fact("id beyond 64 bits", reply={"result": 2**64},
         outcome=Raises(RuntimeError, prefix="memory.add_fact returned non-u64: ")),
    fact("daemon error", reply={"error": {"code": -32602, "message": "bad params"}},
         outcome=Raises(RuntimeError, "-32602 bad params")),
    Row("count", "fact_count", daemon_method="memory.fact_count", reply={"result": 2**32 + 5}, sent="null",
        outcome=2**32 + 5),
    Row("count as float", "fact_count", daemon_method="memory.fact_count", reply={"result": 3.0}, sent="null",
        outcome=Raises(RuntimeError, "memory.fact_count returned non-u64: 3.0")),
    Row("load", "load_memory", ("p",), daemon_method="memory.load", reply={"result": 12}, sent='{"path":"p"}',
        outcome=12),
    Row("load refused", "load_memory", ("p",), daemon_method="memory.load", reply={"result": "12"},
        sent='{"path":"p"}', outcome=Raises(RuntimeError, 'memory.load returned non-numeric: "12"')),
    Row("persist refused", "persist_memory", ("p",), daemon_method="memory.persist", reply={"result": True},
        sent='{"path":"p"}', outcome=Raises(RuntimeError, "memory.persist returned non-numeric: true")),
    Row("query", "query_facts", ("q",), daemon_method="memory.query", reply={"result": {"b": 1, "a": [2]}},
        sent='{"query":"q"}', outcome='{"a":[2],"b":1}'),
    Row("query with k 0", "query_facts", ("q",), {"k": 0}, daemon_method="memory.query", reply={"result": []},
        sent='{"k":0,"query":"q"}', outcome="[]"),
    Row("negative k", "query_facts", ("q",), {"k": -1}, daemon_method="memory.query", sent=NOTHING,
        outcome=Raises(OverflowError)),
    Row("context, window not sent", "build_context", ("q", 4096), daemon_method="memory.build_context",
        reply={"result": "ctx"}, sent='{"query":"q"}', outcome="ctx"),
    Row("context not a text", "build_context", ("q",), daemon_method="memory.build_context",
        reply={"result": {"a": 1}}, sent='{"query":"q"}', outcome=""),
    Row("context window checked", "build_context", ("q", -1), daemon_method="memory.build_context", sent=NOTHING,
        outcome=Raises(OverflowError)),
    Row("context daemon error", "build_context", ("q",), daemon_method="memory.build_context",
        reply={"error": {"code": -32000, "message": "busy"}}, sent='{"query":"q"}',
        outcome=Raises(RuntimeError, "-32000 busy")),
    Row("fast context", "build_context_fast", ("q", 4096), daemon_method="memory.build_context_fast",
        reply={"result": "fast"}, sent='{"model_context_window":4096,"query":"q"}', outcome="fast"),
    Row("fast context without window", "build_context_fast", ("q",), daemon_method="memory.build_context_fast",
        reply={"result": None}, sent='{"query":"q"}', outcome=""),
    Row("blend weight", "set_utility_retrieval", (0.5,), daemon_method="memory.utility_set", reply={"echo": True},
        sent='{"utility_weight":0.5}', outcome='{"utility_weight":0.5}'),
    Row("blend both", "set_utility_retrieval", (0.5, 0.1), daemon_method="memory.utility_set",
        reply={"result": {"utility_weight": 0.5, "utility_exploration": 0.1}},
        sent='{"utility_exploration":0.1,"utility_weight":0.5}',
        outcome='{"utility_exploration":0.1,"utility_weight":0.5}'),
    Row("blend not finite", "set_utility_retrieval", (float("inf"),), daemon_method="memory.utility_set",
        reply={"result": {}}, sent='{"utility_weight":null}', outcome="{}"),
    Row("blend from an int", "set_utility_retrieval", (1,), daemon_method="memory.utility_set",
        reply={"result": {}}, sent='{"utility_weight":1.0}', outcome="{}"),
    Row("blend from a text", "set_utility_retrieval", ("0.5",), daemon_method="memory.utility_set", sent=NOTHING,
        outcome=Raises(TypeError, prefix="argument 'utility_weight': ")),
    Row("consolidate", "consolidate", daemon_method="memory.consolidate", reply={"result": {"merged": 2}},
        sent="null", outcome='{"merged":2}'),
    Row("blend in force", "utility_retrieval", daemon_method="memory.utility_get", reply={"result": {"w": 0}},
        sent="null", outcome='{"w":0}'),
    Row("upkeep not JSON", "memory_delete", ("{",), daemon_method="memory.delete", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid memory.delete params JSON: ")),
    Row("upkeep empty", "memory_maintain", ("",), daemon_method="memory.maintain", sent=NOTHING,
        outcome=Raises(RuntimeError,
                       "invalid memory.maintain params JSON: EOF while parsing a value at line 1 column 0")),
    Row("upkeep array", "memory_delete", ("[]",), daemon_method="memory.delete", reply={"echo": True}, sent="[]",
        outcome="[]"),
    Row("admission not JSON", "memory_admission_table", ("x",), daemon_method="memory.admission_table",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid memory.admission_table request: ")),
    Row("admission read", "memory_admission_table", ("{}",), daemon_method="memory.admission_table",
        reply={"result": {"table": None, "enabled": False, "ungated_surfaces": []}}, sent="{}",
        outcome='{"enabled":false,"table":null,"ungated_surfaces":[]}'),
    Row("admission off", "memory_set_admission_table", ('{"table":null}',),
        daemon_method="memory.set_admission_table", reply={"result": {"enabled": False}}, sent='{"table":null}',
        outcome='{"enabled":false}'),
    Row("admission keys ascending", "memory_set_admission_table", ('{"b":1,"a":2}',),
        daemon_method="memory.set_admission_table", reply={"echo": True}, sent='{"a":2,"b":1}',
        outcome='{"a":2,"b":1}'),
    Row("admission install not JSON", "memory_set_admission_table", ("{} x",),
        daemon_method="memory.set_admission_table", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid memory.set_admission_table request: ")),
] + [
    Row(f"{name} sends {method}", name, ('{"s":1}',), daemon_method=method, reply={"echo": True}, sent='{"s":1}',
        outcome='{"s":1}')
    for name, method in UPKEEP_METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_memory_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
