"""The skill methods of HalynRuntime: the skill store, its learning loop and
the live deployment gate, each one request to the daemon."""

import pytest

from method_rows import DOWN, NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

DAEMON_ERROR = {"error": {"code": -32000, "message": "store locked"}}


def result(value):
    return {"result": value}


def find(name, *args, reply, sent=None, outcome, env=None, **kwargs):
    return Row(name, "find_skill", ("p", "u", "t") + args, kwargs, env or {}, daemon_method="skill.find",
               reply=reply, sent=sent, outcome=outcome)


FIND_ROWS = [
    find("find sends the three texts", reply=result({"b": 1, "a": [2]}), sent='{"persona":"p","task":"t","url":"u"}',
         outcome='{"a":[2],"b":1}'),
    find("find with max_results 0", reply=result([]), max_results=0,
         sent='{"max_results":0,"persona":"p","task":"t","url":"u"}', outcome="[]"),
    find("find with max_results None", None, reply=result(None), sent='{"persona":"p","task":"t","url":"u"}',
         outcome="null"),
    find("find with a negative max_results", reply=None, max_results=-1, sent=NOTHING,
         outcome=Raises(OverflowError)),
    find("find with a max_results beyond 32 bits", reply=None, max_results=2**32, sent=NOTHING,
         outcome=Raises(OverflowError)),
    find("find answered with an error", reply=DAEMON_ERROR, outcome="null"),
    find("find with the daemon down", reply=DOWN, outcome="null"),
    find("find after silence", env={"HALYN_DAEMON_TIMEOUT": "1"}, reply={"hang": True}, outcome="null"),
]

LIST_ROWS = [
    Row("list without a domain", "list_skills", daemon_method="skills.list", reply=result([{"name": "s"}]),
        sent="null", outcome='[{"name":"s"}]'),
    Row("list with domain None", "list_skills", (None,), daemon_method="skills.list", reply=result([]), sent="null",
        outcome="[]"),
    Row("list with an empty domain", "list_skills", ("",), daemon_method="skills.list", reply=result([]),
        sent='{"domain":""}', outcome="[]"),
    Row("list with the daemon down", "list_skills", daemon_method="skills.list", reply=DOWN,
        outcome=Raises(RuntimeError, prefix="connect daemon at ws://127.0.0.1:")),
    Row("list answered with an error", "list_skills", daemon_method="skills.list", reply=DAEMON_ERROR, sent="null",
        outcome=Raises(RuntimeError, "-32000 store locked")),
]

FIELDS = ("n", "c", "pl", "pe", "u", ["k"], "d")
FIELDS_SENT = ('{"code":"c","description":"d","name":"n","persona":"pe","platform":"pl","task_keywords":["k"],'
               '"url_pattern":"u"}')


def ingest(name, *, fields=FIELDS, reply=result(7), sent=FIELDS_SENT, outcome=7, **kwargs):
    return Row(name, "ingest_skill", fields, kwargs, daemon_method="skill.ingest", reply=reply, sent=sent,
               outcome=outcome)


def not_numeric(text):
    return Raises(RuntimeError, f"ingest_skill returned non-numeric: {text}")


INGEST_ROWS = [
    ingest("ingest sends the seven fields"),
    ingest("ingest with an empty supersedes", supersedes="",
           sent=FIELDS_SENT.replace('"platform":"pl",', '"platform":"pl","supersedes_skill":"",')),
    ingest("ingest with supersedes None", supersedes=None),
    ingest("ingest with no task keywords", fields=FIELDS[:5] + ([],) + FIELDS[6:],
           sent=FIELDS_SENT.replace('["k"]', "[]")),
    ingest("ingest keeps the keywords' order and repeats", fields=FIELDS[:5] + (["b", "a", "b"],) + FIELDS[6:],
           sent=FIELDS_SENT.replace('["k"]', '["b","a","b"]')),
    ingest("ingest with one text as keywords", fields=FIELDS[:5] + ("k",) + FIELDS[6:], reply=None, sent=NOTHING,
           outcome=Raises(TypeError, prefix="argument 'task_keywords': ")),
    # Counts come back whole, beyond 32 bits too.
    ingest("ingest of a count beyond 32 bits", reply=result(2**32 + 7), outcome=2**32 + 7),
    ingest("ingest of the largest count", reply=result(2**64 - 1), outcome=2**64 - 1),
    ingest("ingest answered with a text", reply=result("7"), outcome=not_numeric('"7"')),
    ingest("ingest answered with a negative number", reply=result(-1), outcome=not_numeric("-1")),
    ingest("ingest answered with a fraction", reply=result(1.5), outcome=not_numeric("1.5")),
    ingest("ingest answered with a whole float", reply=result(7.0), outcome=not_numeric("7.0")),
    ingest("ingest answered with null", reply=result(None), outcome=not_numeric("null")),
    ingest("ingest answered with an object", reply=result({"n": 7}), outcome=not_numeric('{"n":7}')),
    ingest("ingest answered with an error", reply=DAEMON_ERROR, outcome=Raises(RuntimeError, "-32000 store locked")),
]


def export(name, reply, outcome):
    return Row(name, "export_skill", ("k",), daemon_method="skill.export", reply=reply, sent='{"key":"k"}',
               outcome=outcome)


def unexpected_export(text):
    return Raises(RuntimeError, f"skill.export returned unexpected shape: {text}")


EXPORT_ROWS = [
    export("export of nothing", result(None), None),
    export("export of a document", result("# md"), "# md"),
    export("export of an empty document", result(""), ""),
    export("export answered with a number", result(42), unexpected_export("42")),
    export("export answered with an object", result({"b": 1, "a": 2}), unexpected_export('{"a":2,"b":1}')),
    export("export answered with an error", DAEMON_ERROR, Raises(RuntimeError, "-32000 store locked")),
]


def import_(name, reply, outcome):
    return Row(name, "import_skill", ("m",), daemon_method="skill.import", reply=result(reply),
               sent='{"markdown":"m"}', outcome=outcome)


def missing_imported(text):
    return Raises(RuntimeError, f"skill.import response missing boolean imported: {text}")


IMPORT_ROWS = [
    import_("import done", {"imported": True}, True),
    import_("import refused", {"imported": False}, False),
    import_("import refused with no review", {"imported": False, "pending_approval": None}, False),
    import_("import awaiting review", {"imported": False, "pending_approval": False},
            Raises(RuntimeError, "skill import awaits original receiver approval; use daemon_call for the complete "
                                 'skill.import review receipt: {"imported":false,"pending_approval":false}')),
    import_("import with a text verdict", {"imported": "yes"}, missing_imported('{"imported":"yes"}')),
    import_("import answered with a bare true", True, missing_imported("true")),
    import_("import answered without a verdict", {}, missing_imported("{}")),
]


def repair(name, reply, outcome):
    return Row(name, "repair_skill", ("s",), daemon_method="skill.repair", reply=reply, sent='{"skill_name":"s"}',
               outcome=outcome)


REPAIR_ROWS = [
    repair("repair with code", result({"code": "x"}), "x"),
    repair("repair with null code", result({"code": None}), None),
    repair("repair with code of another type", result({"code": 5}), None),
    repair("repair without code", result({}), None),
    repair("repair answered with null", result(None), None),
    repair("repair answered with a text", result("x"), None),
    repair("repair answered with an error", DAEMON_ERROR, Raises(RuntimeError, "-32000 store locked")),
]


def ingested(name, method, daemon_method, args, reply, outcome, sent='{"skills":[]}', **kwargs):
    return Row(name, method, args, kwargs, daemon_method=daemon_method, reply=reply, sent=sent, outcome=outcome)


def distilled(name, reply, outcome, **kwargs):
    return ingested(name, "ingest_distilled_skills", "skills.ingest_distilled", ("[]",), reply, outcome, **kwargs)


def provisional(name, args, reply, outcome, **kwargs):
    return ingested(name, "ingest_provisional_skills", "skills.ingest_provisional", args, reply, outcome, **kwargs)


def distilled_shape(text):
    return Raises(RuntimeError, f"ingest_distilled returned unexpected shape: {text}")


def provisional_shape(text):
    return Raises(RuntimeError, f"ingest_provisional returned unexpected shape: {text}")


LEARNING_ROWS = [
    Row("distill sends the events", "distill_skills", ('[{"tool":"t"}]',), daemon_method="skills.distill",
        reply=result([{"name": "s"}]), sent='{"events":[{"tool":"t"}]}', outcome='[{"name":"s"}]'),
    Row("distill of text that is not JSON", "distill_skills", ("x",), daemon_method="skills.distill", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid events JSON: ")),
    Row("evolve sends the events and the domain", "evolve_skills", ("{}", "web"), daemon_method="skills.evolve",
        reply=result([]), sent='{"domain":"web","events":{}}', outcome="[]"),
    Row("evolve of text that is not JSON", "evolve_skills", ("x", "d"), daemon_method="skills.evolve",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid events JSON: ")),
    Row("evolve with a domain of the wrong type", "evolve_skills", ("x", 5), daemon_method="skills.evolve",
        sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'domain': ")),
    distilled("distilled count", result({"ingested": 3}), 3),
    distilled("distilled count beyond 32 bits", result({"ingested": 2**32 + 3}), 2**32 + 3),
    distilled("distilled count as a float", result({"ingested": 3.0}), distilled_shape('{"ingested":3.0}')),
    distilled("distilled count negative", result({"ingested": -1}), distilled_shape('{"ingested":-1}')),
    distilled("distilled reply without a count", result({}), distilled_shape("{}")),
    distilled("distilled reply of a bare number", result(3), distilled_shape("3")),
    distilled("distilled answered with an error", DAEMON_ERROR, Raises(RuntimeError, "-32000 store locked")),
    Row("distilled skills that are not JSON", "ingest_distilled_skills", ("[",), daemon_method="skills.ingest_distilled",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid skills JSON: ")),
    provisional("provisional with an empty tenant", ("[]", ""), result({"ingested": 0}), 0,
                sent='{"skills":[],"tenant":""}'),
    provisional("provisional without a tenant", ("[]",), result({"ingested": 1}), 1),
    provisional("provisional with tenant None", ("[]", None), result({"ingested": 1}), 1),
    provisional("provisional reply of a text count", ("[]",), result({"ingested": "1"}),
                provisional_shape('{"ingested":"1"}')),
    provisional("provisional skills that are not JSON", ("x",), None,
                Raises(RuntimeError, prefix="invalid skills JSON: "), sent=NOTHING),
    provisional("provisional tenant of the wrong type", ("x", 1), None,
                Raises(TypeError, prefix="argument 'tenant': "), sent=NOTHING),
]


def domains(name, args, reply, outcome, sent="{}"):
    return Row(name, "domains_needing_evolution", args, daemon_method="skills.domains_needing_evolution",
               reply=reply, sent=sent, outcome=outcome)


DOMAIN_ROWS = [
    domains("domains without a threshold", (), result(["a", "b"]), ["a", "b"]),
    domains("domains with a threshold", (0.5,), result([]), [], sent='{"threshold":0.5}'),
    domains("domains with an integer threshold", (1,), result([]), [], sent='{"threshold":1.0}'),
    domains("domains with a NaN threshold", (float("nan"),), result(["a"]), ["a"], sent='{"threshold":null}'),
    domains("domains with an infinite threshold", (float("inf"),), result([]), [], sent='{"threshold":null}'),
    domains("domains answered with a number inside", (), result(["a", 1]), []),
    domains("domains answered with an object", (), result({"a": 1}), []),
    domains("domains answered with an error", (), DAEMON_ERROR, []),
    domains("domains with the daemon down", (), DOWN, []),
    domains("domains with a text threshold", ("x",), None, Raises(TypeError, prefix="argument 'threshold': "),
            sent=NOTHING),
]

GOVERNED = [
    ("ingest_skill_governed", "skill.ingest_governed"),
    ("adopt_skill_pack", "skill.adopt_pack"),
    ("gate_skill_deployment_live", "skill.gate_deployment"),
    ("enforce_skill_deployment_live", "skill.enforce_deployment"),
    ("plan_evolution_live", "evolution.plan"),
    ("run_evolution_cycle_live", "evolution.run"),
]

WHOLE_ROWS = [
    Row("meta sends the key", "skill_meta", ("k",), daemon_method="skill.meta", reply=result(None),
        sent='{"key":"k"}', outcome="null"),
    Row("meta keys ascending", "skill_meta", ("",), daemon_method="skill.meta",
        reply=result({"version": 2, "status": "active"}), sent='{"key":""}',
        outcome='{"status":"active","version":2}'),
    Row("gate sends an empty object", "gate_skill_candidates", daemon_method="skills.gate",
        reply=result({"rejected": [], "promoted": ["k"]}), sent="{}", outcome='{"promoted":["k"],"rejected":[]}'),
    Row("evolution refusal", "run_evolution_cycle_live", ('{"harness_measure":{"model":"m"},"dry_run":true}',),
        daemon_method="evolution.run",
        reply={"error": {"code": -32602, "message": "harness_measure cannot be combined with supplied metrics"}},
        sent='{"dry_run":true,"harness_measure":{"model":"m"}}',
        outcome=Raises(RuntimeError, "-32602 harness_measure cannot be combined with supplied metrics")),
    Row("evolution waits under the default read time-out", "run_evolution_cycle_live", ("{}",),
        env={"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method="evolution.run", reply={"hang": True}, sent="{}",
        outcome=Raises(RuntimeError, "daemon read timeout on evolution.run after 1s of silence")),
] + [
    Row(f"{name} of text that is not JSON", name, ("x",), daemon_method=method, sent=NOTHING,
        outcome=Raises(RuntimeError, prefix=f"invalid {method} request: "))
    for name, method in GOVERNED
] + [
    Row(f"{name} sends {method} unchanged", name, ('[{"b":1,"a":null}]',), daemon_method=method,
        reply={"echo": True}, sent='[{"a":null,"b":1}]', outcome='[{"a":null,"b":1}]')
    for name, method in GOVERNED
]


ROWS = (FIND_ROWS + LIST_ROWS + INGEST_ROWS + EXPORT_ROWS + IMPORT_ROWS + REPAIR_ROWS + LEARNING_ROWS + DOMAIN_ROWS
        + WHOLE_ROWS)


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_skill_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
