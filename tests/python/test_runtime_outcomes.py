"""The model-outcome and knowledge-cascade methods of HalynRuntime, each one
request whose whole result the method answers."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401


def cascade(name, request, *, reply=None, sent, outcome):
    return Row(name, "cascade_run", (request,), daemon_method="cascade.run", reply=reply, sent=sent, outcome=outcome)


ROWS = [
    Row("model stats send null", "model_stats", daemon_method="models.stats",
        reply={"result": {"m2": {"ok": 1}, "m1": {"ok": 2}}}, sent="null", outcome='{"m1":{"ok":2},"m2":{"ok":1}}'),
    Row("scoreboard sends null", "outcome_scoreboard", daemon_method="outcomes.scoreboard",
        reply={"result": {"overall_usd_per_success": 0.5}}, sent="null", outcome='{"overall_usd_per_success":0.5}'),
    Row("report with an empty outcome", "report_outcome", ("s", ""), daemon_method="skill.report",
        reply={"result": None}, sent='{"outcome":"","skill_name":"s"}', outcome="null"),
    Row("report by keyword", "report_outcome", (), {"outcome": "failure", "skill_name": "s"},
        daemon_method="skill.report", reply={"result": True}, sent='{"outcome":"failure","skill_name":"s"}',
        outcome="true"),
    Row("report with an outcome of the wrong type", "report_outcome", ("s", None), daemon_method="skill.report",
        sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'outcome': ")),
    Row("scoreboard answered with an error", "outcome_scoreboard", daemon_method="outcomes.scoreboard",
        reply={"error": {"code": -32000, "message": "ledger unreadable"}}, sent="null",
        outcome=Raises(RuntimeError, "-32000 ledger unreadable")),
    cascade("cascade of text that is not JSON", "x", sent=NOTHING,
            outcome=Raises(RuntimeError, prefix="invalid cascade.run request: ")),
    cascade("cascade of an array", "[1]", reply={"echo": True}, sent="[1]", outcome="[1]"),
    cascade("cascade of a number", "3", reply={"result": {"run": {}}}, sent="3", outcome='{"run":{}}'),
    cascade("cascade awaiting a human", '{"policy":{},"observed":[],"current_confidence":0.2}',
            reply={"result": {"run": {"tier": "human_expert"}, "pending_approval": {"fingerprint": "f"}}},
            sent='{"current_confidence":0.2,"observed":[],"policy":{}}',
            outcome='{"pending_approval":{"fingerprint":"f"},"run":{"tier":"human_expert"}}'),
    cascade("cascade refused", "{}", reply={"error": {"code": -32602, "message": "policy missing"}}, sent="{}",
            outcome=Raises(RuntimeError, "-32602 policy missing")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_outcome_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
