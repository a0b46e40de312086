"""The foreman and fleet methods of HalynRuntime: params built member by
member, a given empty value sent, an absent one left out."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

METHODS = {"foreman_plan": "foreman.plan", "foreman_run": "foreman.run", "fleet_inventory": "fleet.inventory",
           "fleet_composite": "fleet.composite", "fleet_worker_get": "fleet.worker.get",
           "fleet_worker_set": "fleet.worker.set"}


def call(name, method, *args, sent, outcome=None, **kwargs):
    """A call answered with its own params, so the outcome is what was sent."""
    if outcome is None:
        outcome = sent
    return Row(name, method, args, kwargs, daemon_method=METHODS[method],
               reply=None if sent == NOTHING else {"echo": True}, sent=sent, outcome=outcome)


ROWS = [
    call("plan with a goal only", "foreman_plan", "g", sent='{"goal":"g"}'),
    call("plan with None and a count", "foreman_plan", "g", None, 3, sent='{"goal":"g","max_attempts":3}'),
    call("plan with an empty repo", "foreman_plan", "", repo="", max_attempts=0,
         sent='{"goal":"","max_attempts":0,"repo":""}'),
    call("plan without a goal", "foreman_plan", sent=NOTHING,
         outcome=Raises(TypeError, "HalynRuntime.foreman_plan() missing 1 required positional argument: 'goal'")),
    call("plan with None for the goal", "foreman_plan", None, sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'goal': ")),
    call("run with lists in order", "foreman_run", "g", verify_command=["make", "check"], workers=[],
         sent='{"goal":"g","verify_command":["make","check"],"workers":[]}'),
    call("run with every member", "foreman_run", "g", "r", "codex", ("t",), ["u", "v"], 2, False, ["w1", "w0"],
         sent='{"adapter":"codex","distributed":false,"goal":"g","max_attempts":2,"repo":"r",'
              '"union_verify_command":["u","v"],"verify_command":["t"],"workers":["w1","w0"]}'),
    call("run with a str command", "foreman_run", "g", verify_command="make", sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'verify_command': ")),
    call("run with 1 for a flag", "foreman_run", "g", distributed=1, sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'distributed': ")),
    call("run with a count beyond 32 bits", "foreman_run", "g", max_attempts=2**32, sent=NOTHING,
         outcome=Raises(OverflowError)),
    call("inventory", "fleet_inventory", sent="{}"),
    call("worker get", "fleet_worker_get", sent="{}"),
    call("composite", "fleet_composite", sent="{}"),
    call("composite with a zero time-out", "fleet_composite", timeout_ms=0, sent='{"timeout_ms":0}'),
    call("composite with both", "fleet_composite", True, 2**40,
         sent='{"include_remote":true,"timeout_ms":1099511627776}'),
    call("worker set with nothing", "fleet_worker_set", sent="{}"),
    call("worker set with false", "fleet_worker_set", accepts_work=False, sent='{"accepts_work":false}'),
    call("worker set with an empty list", "fleet_worker_set", repos=[], sent='{"repos":[]}'),
    call("worker set with every member", "fleet_worker_set", True, ["/a"], 1, 2, 3, 2**33, ["t"], False, "",
         sent='{"accepts_work":true,"allowed_tools":["t"],"dispatches_per_hour":3,"fetch_missing_base":false,'
              '"fetch_remote":"","local_parallel":2,"max_parallel":1,"max_subtask_secs":8589934592,'
              '"repos":["/a"]}'),
    call("worker set with a count beyond 32 bits", "fleet_worker_set", max_parallel=2**32, sent=NOTHING,
         outcome=Raises(OverflowError)),
    call("worker set with a negative count", "fleet_worker_set", max_parallel=-1, sent=NOTHING,
         outcome=Raises(OverflowError)),
    call("worker set with a str for repos", "fleet_worker_set", repos="/a", sent=NOTHING,
         outcome=Raises(TypeError, prefix="argument 'repos': ")),
    Row("worker set refused", "fleet_worker_set", daemon_method="fleet.worker.set",
        reply={"error": {"code": -32003, "message": "operator only"}}, sent="{}",
        outcome=Raises(RuntimeError, "-32003 operator only")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_foreman_and_fleet_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
