"""The declarative-agent methods of HalynRuntime: one request each, every
option sent as given (nothing clamped), the whole result written back."""

import pytest

from method_rows import OVERFLOW, Raises, Row, echoed, refused, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

def split(name, *args, sent, **kwargs):
    return echoed(name, "declagent_route_split", "declagents.route_split", "n", True, *args, sent=sent, **kwargs)


ROWS = [
    echoed("list", "declagent_list", "declagents.list", sent="{}"),
    echoed("routing stats", "declagent_routing_stats", "declagents.routing_stats", sent="{}"),
    echoed("enable", "declagent_set_enabled", "declagents.set_enabled", "a", True, sent='{"enabled":true,"id":"a"}'),
    echoed("disable", "declagent_set_enabled", "declagents.set_enabled", "a", enabled=False,
           sent='{"enabled":false,"id":"a"}'),
    refused("enabled as integer", "declagent_set_enabled", "declagents.set_enabled", "a", 1,
            outcome=Raises(TypeError, prefix="argument 'enabled': ")),
    echoed("invoke with empty input", "declagent_invoke", "declagents.invoke", "a", "", sent='{"id":"a","input":""}'),
    Row("invoke result keys ascending", "declagent_invoke", ("a", "go"), daemon_method="declagents.invoke",
        reply={"result": {"turns": 1, "output": "o", "tool_calls": []}}, sent='{"id":"a","input":"go"}',
        outcome='{"output":"o","tool_calls":[],"turns":1}'),
    Row("null result", "declagent_get", ("a",), daemon_method="declagents.get", reply={"result": None},
        sent='{"id":"a"}', outcome="null"),
    Row("unknown agent", "declagent_get", ("nope",), daemon_method="declagents.get",
        reply={"error": {"code": -32004, "message": "unknown declarative agent: nope"}}, sent='{"id":"nope"}',
        outcome=Raises(RuntimeError, "-32004 unknown declarative agent: nope")),
    Row("invoke times out", "declagent_invoke", ("a", "x"), env={"HALYN_DAEMON_TIMEOUT": "1"},
        daemon_method="declagents.invoke", reply={"hang": True}, sent='{"id":"a","input":"x"}',
        outcome=Raises(RuntimeError, "daemon read timeout on declagents.invoke after 1s of silence")),
    echoed("route", "declagent_route", "declagents.route", "n", False, sent='{"invoke":false,"need":"n"}'),
    refused("route invoke as integer", "declagent_route", "declagents.route", "n", 1,
            outcome=Raises(TypeError, prefix="argument 'invoke': ")),
    refused("route missing invoke", "declagent_route", "declagents.route", "n",
            outcome=Raises(TypeError, "HalynRuntime.declagent_route() missing 1 required positional argument: "
                                      "'invoke'")),
    split("split bare", sent='{"invoke":true,"need":"n"}'),
    split("split zero subtasks", max_subtasks=0, sent='{"invoke":true,"max_subtasks":0,"need":"n"}'),
    split("split eleven subtasks, not clamped", max_subtasks=11, sent='{"invoke":true,"max_subtasks":11,"need":"n"}'),
    split("split None is absent", None, None, None, None, None, sent='{"invoke":true,"need":"n"}'),
    split("split every option by position", 3, "", 2, 4, 0.25,
          sent='{"decomposition_mode":"","invoke":true,"max_subtasks":3,"need":"n","sad_convergence_jaccard":0.25,'
               '"sad_hints":2,"sad_iterations":4}'),
    split("split NaN threshold", sad_convergence_jaccard=float("nan"),
          sent='{"invoke":true,"need":"n","sad_convergence_jaccard":null}'),
    split("split infinite threshold", sad_convergence_jaccard=float("-inf"),
          sent='{"invoke":true,"need":"n","sad_convergence_jaccard":null}'),
    split("split integer threshold", sad_convergence_jaccard=1,
          sent='{"invoke":true,"need":"n","sad_convergence_jaccard":1.0}'),
    refused("split negative subtasks", "declagent_route_split", "declagents.route_split", "n", True, max_subtasks=-1,
            outcome=OVERFLOW),
    refused("split subtasks past 32 bits", "declagent_route_split", "declagents.route_split", "n", True,
            max_subtasks=2**32, outcome=OVERFLOW),
    refused("split hints as text", "declagent_route_split", "declagents.route_split", "n", True, sad_hints="2",
            outcome=Raises(TypeError, prefix="argument 'sad_hints': ")),
] + [
    echoed(f"{name} sends its id", name, method, "a b ", sent='{"id":"a b "}')
    for name, method in [("declagent_get", "declagents.get"), ("declagent_remove", "declagents.remove"),
                         ("declagent_revert", "declagents.revert"),
                         ("declagent_run_scenarios", "declagents.run_scenarios")]
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_declagent_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
