"""The service-discovery methods of HalynRuntime: one request each, every
option sent as given (nothing clamped, the outcome unchecked), the whole
result written back."""

import pytest

from method_rows import NOTHING, OVERFLOW, Raises, Row, echoed, refused, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

def resolve(name, *args, sent, **kwargs):
    return echoed(name, "discovery_resolve", "discovery.resolve", *args, sent=sent, **kwargs)


def compose(name, *args, sent, **kwargs):
    return echoed(name, "discovery_route_compose", "discovery.route_compose", "n", *args, sent=sent, **kwargs)


def compose_refused(name, *args, outcome, **kwargs):
    return refused(name, "discovery_route_compose", "discovery.route_compose", "n", *args, outcome=outcome, **kwargs)


ROWS = [
    resolve("resolve need only", "n", sent='{"need":"n"}'),
    resolve("resolve limit None", "n", None, sent='{"need":"n"}'),
    resolve("resolve limit 0", "n", 0, sent='{"limit":0,"need":"n"}'),
    resolve("resolve limit 100, not clamped", "n", limit=100, sent='{"limit":100,"need":"n"}'),
    Row("resolve negative limit", "discovery_resolve", ("n", -1), daemon_method="discovery.resolve", sent=NOTHING,
        outcome=OVERFLOW),
    Row("resolve result keys ascending", "discovery_resolve", ("n",), daemon_method="discovery.resolve",
        reply={"result": {"services": [{"identifier": "connector:mail", "score": 0.5}], "count": 1}},
        sent='{"need":"n"}', outcome='{"count":1,"services":[{"identifier":"connector:mail","score":0.5}]}'),
    echoed("report empty outcome", "discovery_report", "discovery.report", "id", "",
           sent='{"identifier":"id","outcome":""}'),
    echoed("report unknown outcome unchecked", "discovery_report", "discovery.report", "id", "Partial ",
           sent='{"identifier":"id","outcome":"Partial "}'),
    Row("report refused by the daemon", "discovery_report", ("id", "maybe"), daemon_method="discovery.report",
        reply={"error": {"code": -32602, "message": "outcome must be success or failure"}},
        sent='{"identifier":"id","outcome":"maybe"}',
        outcome=Raises(RuntimeError, "-32602 outcome must be success or failure")),
    compose("compose need only", sent='{"need":"n","rerank":false}'),
    compose("compose rerank", rerank=True, sent='{"need":"n","rerank":true}'),
    compose("compose every option by position", 0, "", 1, 2, 1, 3, True,
            sent='{"candidates_per_step":3,"decomposition_mode":"","max_subtasks":0,"need":"n","rerank":true,'
                 '"sad_convergence_jaccard":1.0,"sad_hints":1,"sad_iterations":2}'),
    compose("compose NaN threshold", sad_convergence_jaccard=float("nan"),
            sent='{"need":"n","rerank":false,"sad_convergence_jaccard":null}'),
    compose("compose None is absent", max_subtasks=None, decomposition_mode=None, sad_hints=None,
            sad_iterations=None, sad_convergence_jaccard=None, candidates_per_step=None,
            sent='{"need":"n","rerank":false}'),
    compose_refused("compose rerank None", rerank=None, outcome=Raises(TypeError, prefix="argument 'rerank': ")),
    compose_refused("compose rerank integer", rerank=1, outcome=Raises(TypeError, prefix="argument 'rerank': ")),
    compose_refused("compose negative candidates", candidates_per_step=-1, outcome=OVERFLOW),
    compose_refused("compose too many positional", 1, "m", 1, 1, 1.0, 1, False, "x",
                    outcome=Raises(TypeError, "HalynRuntime.discovery_route_compose() takes from 1 to 8 positional "
                                              "arguments but 9 were given")),
    Row("compose times out", "discovery_route_compose", ("n",), env={"HALYN_DAEMON_TIMEOUT": "1"},
        daemon_method="discovery.route_compose", reply={"hang": True}, sent='{"need":"n","rerank":false}',
        outcome=Raises(RuntimeError, "daemon read timeout on discovery.route_compose after 1s of silence")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_discovery_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
