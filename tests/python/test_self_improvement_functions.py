"""Self-improvement policies: harness evolution, evolution planning, maintenance,
memory-system diagnosis, the verification cascade and candidate ranking."""

import json
import math
import os
import subprocess
import sys

import pytest

import halyn_runtime as hr

RETRY_METRICS = json.dumps({"trajectory_efficiency": {"actions_succeeded": 5}, "recovery": {"retries": 3}})
BASE_CONFIG = {"max_retries": 3, "retry_backoff_ms": 50, "planning_max_replans": 1, "prompt_overlay": "old"}
PROMOTE = json.dumps({"decision": "promote", "reason": "ok"})
REJECT = json.dumps({"decision": "reject", "reason": "no"})


def mutation(component="retry_config", patch=None):
    return {
        "id": "m",
        "contract": {
            "component": component,
            "target_failure": "t",
            "predicted_improvement": "p",
            "invariants": [],
            "falsifying_eval": "f",
            "rollback": "r",
        },
        "rationale": "why",
        "patch": patch,
    }


def retry_mutation():
    return json.loads(hr.evolution_diagnose(RETRY_METRICS))[0]


# --- harness evolution ----------------------------------------------------


def test_diagnose_writes_the_retry_proposal():
    [found] = json.loads(hr.evolution_diagnose(RETRY_METRICS))
    assert found["id"] == "mut-retry-1d6726c9"
    assert found["rationale"] == "retries/success = 0.60 exceeds 0.50"
    assert found["patch"] == {"max_retries": 2, "retry_backoff_ms": 100}
    assert list(found) == ["id", "contract", "rationale", "patch"]
    assert found["contract"]["component"] == "retry_config"


@pytest.mark.parametrize(
    "metrics, components",
    [
        ({"trajectory_efficiency": {"actions_succeeded": 0, "total_tokens": 10**9}, "recovery": {"retries": 99}}, []),
        ({"trajectory_efficiency": {"actions_succeeded": 2, "total_tokens": 10000}, "recovery": {"retries": 1}}, []),
        ({"trajectory_efficiency": {"failed_attempts": 2}}, ["validator"]),
        ({"recovery": {"replan_exhausted": 5}}, []),
        ({"safety": {"denials": 1}}, ["permission_rule"]),
    ],
    ids=["no successes", "ratios at the thresholds", "validator at the minimum", "no success rate", "denials"],
)
def test_diagnose_rules(metrics, components):
    found = json.loads(hr.evolution_diagnose(json.dumps(metrics)))
    assert [m["contract"]["component"] for m in found] == components
    assert all(m["patch"] is None for m in found)


def test_diagnose_without_config_is_diagnose_with_the_defaults():
    metrics = json.dumps(
        {
            "trajectory_efficiency": {"actions_succeeded": 2, "total_tokens": 20000, "failed_attempts": 2},
            "recovery": {"retries": 2},
        }
    )
    defaults = {
        "high_retry_ratio": 0.5,
        "low_success_rate": 0.7,
        "high_tokens_per_success": 5000.0,
        "regression_tolerance": 0.02,
        "min_target_improvement": 0.05,
        "min_failures_for_validator": 2,
    }
    assert hr.evolution_diagnose(metrics) == hr.evolution_diagnose(metrics, json.dumps(defaults))
    assert hr.evolution_diagnose(metrics) == hr.evolution_diagnose(metrics, None) == hr.evolution_diagnose(metrics, "{}")
    stricter = json.loads(hr.evolution_diagnose(metrics, json.dumps({"min_failures_for_validator": 3})))
    assert "validator" not in [m["contract"]["component"] for m in stricter]


@pytest.mark.parametrize(
    "patch, baseline, candidate, decision, reason_part",
    [
        (
            {"max_retries": 2},
            {"task_pass_rate": 0.5, "task_pass_denominator": 40, "tasks_unrunnable": 1},
            {"task_pass_rate": 0.9, "task_pass_denominator": 35},
            "incomparable",
            "(baseline unrunnable: 1, candidate unrunnable: unreported).",
        ),
        (
            {"max_retries": 2},
            {"recovery": {"retries": 10}},
            {"recovery": {"retries": 9}, "trajectory_efficiency": {"actions_succeeded": 3}},
            "promote",
            "target improved and no guarded metric regressed on held-out telemetry",
        ),
        (
            {"max_retries": 2, "prompt_overlay": "be terse"},
            {"recovery": {"retries": 10}},
            {"recovery": {"retries": 9}, "trajectory_efficiency": {"actions_succeeded": 3}},
            "needs_approval",
            "(RetryConfig)",
        ),
    ],
    ids=["different task sets", "promoted", "model-facing text needs approval"],
)
def test_evaluate(patch, baseline, candidate, decision, reason_part):
    out = json.loads(
        hr.evolution_evaluate(json.dumps(mutation(patch=patch)), json.dumps(baseline), json.dumps(candidate))
    )
    assert list(out) == ["decision", "reason"]
    assert out["decision"] == decision
    assert reason_part in out["reason"]


def test_apply_outcomes():
    config = json.dumps(BASE_CONFIG)
    # Promoted, no text change: applied, keys of both records in byte order.
    applied = hr.evolution_apply(config, json.dumps(retry_mutation()), PROMOTE)
    assert applied == (
        '{"config":{"max_retries":2,"planning_max_replans":1,"prompt_overlay":"old","retry_backoff_ms":100},'
        '"rollback":{"max_retries":3,"retry_backoff_ms":50}}'
    )
    # A blank overlay clears; the rollback holds the old one.
    cleared = json.loads(
        hr.evolution_apply(config, json.dumps(mutation("prompt", {"prompt_overlay": "   "})), human_approved=True)
    )
    assert "prompt_overlay" not in cleared["config"]
    assert cleared["rollback"] == {"prompt_overlay": "old"}
    # The human path never reads the decision.
    approved = hr.evolution_apply(config, json.dumps(retry_mutation()), "not json", human_approved=True)
    assert approved == applied


@pytest.mark.parametrize(
    "mutation_doc, decision, message",
    [
        (mutation(), PROMOTE, "mutation has no concrete config patch to apply"),
        (mutation(patch={}), REJECT, "mutation has no concrete config patch to apply"),
        (mutation(patch={"max_retries": 1}), REJECT, "mutation was not promoted by the regression gate; refusing to apply"),
        (
            mutation("permission_rule", {"max_retries": 1}),
            PROMOTE,
            "mutation cannot be auto-applied; requires human approval "
            "(component safety-affecting: true; patch changes model-facing text: false)",
        ),
        (mutation(patch={"max_retries": 1}), None, "non-approved apply requires a decision_json (a PromotionDecision)"),
        (mutation(patch={"max_retries": 1}), "[", "invalid decision JSON: "),
    ],
    ids=["no patch", "empty patch before the decision", "rejected", "safety-affecting", "no decision", "bad decision"],
)
def test_apply_refusals(mutation_doc, decision, message):
    with pytest.raises(ValueError) as raised:
        hr.evolution_apply(json.dumps(BASE_CONFIG), json.dumps(mutation_doc), decision)
    assert str(raised.value).startswith(message)


# --- the memory policies --------------------------------------------------


@pytest.mark.parametrize(
    "request_doc, expected",
    [
        ({}, {"decisions": [], "spent": 0.0, "evolve_now": []}),
        (
            {
                "components": [
                    {"component": "memory", "pressure": 1.8, "cost": 2},
                    {"component": "skills", "pressure": 1.0, "cost": 2},
                    {"component": "tools", "pressure": 0.4, "cost": 1},
                ],
                "policy": {"budget": 3},
            },
            {"spent": 3.0, "evolve_now": ["memory", "tools"]},
        ),
        (
            {"components": [{"component": "tools", "pressure": 0.5}, {"component": "tools", "pressure": 0.5}]},
            {"spent": 2.0, "evolve_now": ["tools", "tools"]},
        ),
        (
            {"components": [{"component": "harness", "pressure": 0.5, "cost": -1}], "policy": None},
            {"spent": 1.0, "evolve_now": ["harness"]},
        ),
    ],
    ids=["empty", "budget", "twice", "negative cost"],
)
def test_plan_evolution(request_doc, expected):
    plan = json.loads(hr.plan_evolution(json.dumps(request_doc)))
    assert list(plan) == ["decisions", "spent", "evolve_now"]
    for key, value in expected.items():
        assert plan[key] == value
    assert len(plan["decisions"]) == len(request_doc.get("components", []))


def test_plan_evolution_defers_over_budget_with_its_reason():
    request = {
        "components": [
            {"component": "memory", "pressure": 1.8, "cost": 2},
            {"component": "skills", "pressure": 1.0, "cost": 2},
        ],
        "policy": {"budget": 3},
    }
    deferred = json.loads(hr.plan_evolution(json.dumps(request)))["decisions"][1]
    assert deferred["action"] == "defer" and deferred["defer_reason"] == "budget_exhausted"
    assert deferred["reason"].endswith("exceeds remaining budget 1.00 — deferring")


@pytest.mark.parametrize(
    "input_doc, expected",
    [
        (
            {
                "dirty_regions": 10,
                "total_regions": 100,
                "localized_cost_per_region": 1,
                "global_cost_per_region": 0.5,
                "global_structural_gain": 0.8,
                "gain_value": 100,
            },
            '{"strategy":"global","localized_cost":10.0,"global_cost":50.0,"global_extra_value":80.0,'
            '"global_net_advantage":40.0,"rationale":"Global reorganization: its store-wide structural gain '
            '(value 80.000) clears the extra cost of touching all 100 regions (net +40.000)."}',
        ),
        (
            {},
            '{"strategy":"no_op","localized_cost":0.0,"global_cost":0.0,"global_extra_value":0.0,'
            '"global_net_advantage":0.0,"rationale":"No dirty regions — maintenance is unnecessary."}',
        ),
    ],
    ids=["global", "empty"],
)
def test_maintenance_decide(input_doc, expected):
    assert hr.maintenance_decide(json.dumps(input_doc)) == expected


@pytest.mark.parametrize(
    "stats, fields",
    [
        ({}, {"bottleneck": "none", "evaluated": False, "overall": 0.5}),
        ({"facts_created": 10, "facts_superseded": 2}, {"long_horizon_stability": 0.8, "bottleneck": "long_horizon_stability"}),
        ({"total_facts": 10, "structured_facts": 20, "total_edges": 60}, {"representation_fidelity": 1.0}),
        (
            {"total_facts": 1, "total_edges": 3, "total_retrievals": 5, "helpful_retrievals": 2},
            {"representation_fidelity": 0.4, "retrieval_precision": 0.4, "bottleneck": "representation"},
        ),
    ],
    ids=["empty", "stability alone", "capped representation", "tie"],
)
def test_memory_system_diagnose(stats, fields):
    report = json.loads(hr.memory_system_diagnose(json.dumps(stats)))
    assert list(report) == [
        "representation_fidelity",
        "retrieval_precision",
        "update_correctness",
        "long_horizon_stability",
        "overall",
        "bottleneck",
        "recommendation",
        "evaluated",
    ]
    for key, value in fields.items():
        assert report[key] == pytest.approx(value) if isinstance(value, float) else report[key] == value
    if not stats:
        assert report["recommendation"] == "No evidence yet — exercise the store before diagnosing."


LADDER = [
    {"tier": "self_reflect", "cost": 1, "expected_confidence": 0.7},
    {"tier": "tool_verify", "cost": 3, "expected_confidence": 0.92},
]


@pytest.mark.parametrize(
    "confidence, target, budget, tiers, expected",
    [
        (0.5, 0.9, 5, LADDER, {"decision": "accept", "tier": "tool_verify", "confidence": 0.92, "cost_spent": 4.0}),
        (0.5, 0.9, 3, LADDER, {"decision": "exhausted", "best_tier": "self_reflect", "confidence": 0.7, "cost_spent": 1.0}),
        (0.95, 0.9, 5, LADDER, {"decision": "already_confident", "confidence": 0.95}),
        (1, 1.5, 5, LADDER, {"decision": "already_confident", "confidence": 1.0}),
        (0.99, 1.5, 5, LADDER, {"decision": "exhausted", "best_tier": None, "confidence": 0.99, "cost_spent": 0.0}),
        (0.0, -1, 0, LADDER, {"decision": "already_confident", "confidence": 0.0}),
        (0.3, 0.9, 5, [], {"decision": "exhausted", "best_tier": None, "confidence": 0.3, "cost_spent": 0.0}),
        (0.5, 0.9, 4, LADDER, {"decision": "accept", "tier": "tool_verify", "confidence": 0.92, "cost_spent": 4.0}),
    ],
    ids=["accept", "budget", "confident", "int confidence at a clamped target", "above 1", "negative", "no tiers", "equal to budget"],
)
def test_cascade_decide(confidence, target, budget, tiers, expected):
    policy = json.dumps({"confidence_target": target, "budget": budget, "tiers": tiers})
    out = hr.cascade_decide(confidence, policy)
    assert json.loads(out) == expected
    assert list(json.loads(out)) == list(expected)


def ranked_ids(candidates, exploration=1.0, weight=0.5):
    return [c["id"] for c in json.loads(hr.utility_rank(json.dumps(candidates), exploration, weight))]


@pytest.mark.parametrize(
    "weight, order",
    [(0, ["relevant", "useful"]), (1, ["useful", "relevant"]), (1.5, ["useful", "relevant"]), (-0.2, ["relevant", "useful"])],
)
def test_utility_rank_weight(weight, order):
    pool = [{"id": "relevant", "relevance": 0.9}, {"id": "useful", "relevance": 0.1, "success": 9}]
    assert ranked_ids(pool, 0.0, weight) == order


def test_utility_rank_values_and_ties():
    assert hr.utility_rank("[]", 1.0, 0.5) == "[]"
    [fresh] = json.loads(hr.utility_rank('[{"id":"f","relevance":0}]', 1.0, 1.0))
    assert list(fresh) == ["id", "score", "relevance", "utility"]
    assert fresh["utility"] == pytest.approx(0.5 + math.sqrt(1 / 12)) and round(fresh["utility"], 4) == 0.7887
    tied = [{"id": i, "relevance": 0.5} for i in ("b", "ab", "a")]
    assert ranked_ids(tied) == ["a", "ab", "b"]


def test_utility_rank_nan_exploration_orders_by_id():
    candidates = [{"id": f"c{i:02}", "relevance": i / 10, "success": 40 - i} for i in reversed(range(40))]
    out = json.loads(hr.utility_rank(json.dumps(candidates), float("nan"), 0.5))
    assert [c["id"] for c in out] == sorted(c["id"] for c in candidates)
    assert all(c["score"] is None and c["utility"] is None for c in out)


# --- failures and registration --------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: hr.evolution_evaluate(json.dumps(mutation()), "[", "["), "invalid baseline metrics JSON: "),
        (lambda: hr.evolution_evaluate(json.dumps(mutation()), "{}", "["), "invalid candidate metrics JSON: "),
        (lambda: hr.evolution_evaluate("{}", "[", "["), "invalid mutation JSON: missing field `id`"),
        (lambda: hr.evolution_evaluate(json.dumps(mutation()), "{}", "{}", "["), "invalid evolution config JSON: "),
        (lambda: hr.evolution_diagnose("["), "invalid harness metrics JSON: "),
        (lambda: hr.evolution_apply("[", "[", None), "invalid config JSON: "),
        (lambda: hr.evolution_apply(json.dumps(BASE_CONFIG), "[", None), "invalid mutation JSON: "),
        (lambda: hr.utility_rank('[{"id":"a"}]', 1, 1), "invalid candidates JSON: missing field `relevance` at line "),
        (lambda: hr.cascade_decide(0.5, "{}"), "invalid policy JSON: missing field `confidence_target`"),
        (lambda: hr.maintenance_decide("[1,2,"), "invalid input JSON: "),
        (lambda: hr.memory_system_diagnose('{"total_facts":-1}'), "invalid stats JSON: "),
        (lambda: hr.plan_evolution('{"components":[{}]}'), "invalid request JSON: missing field `component`"),
        (
            lambda: hr.evolution_evaluate(json.dumps(mutation("kernel")), "{}", "{}"),
            "invalid mutation JSON: unknown variant `kernel`",
        ),
    ],
    ids=[
        "baseline before candidate",
        "candidate",
        "mutation first",
        "config",
        "harness",
        "config before mutation",
        "mutation",
        "relevance",
        "policy",
        "input",
        "stats",
        "request",
        "component",
    ],
)
def test_value_errors(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: hr.evolution_apply("{}", "{}", None, None), "human_approved"),
        (lambda: hr.evolution_apply("{}", "{}", human_approved=1), "human_approved"),
        (lambda: hr.cascade_decide("0.5", "{}"), "current_confidence"),
        (lambda: hr.utility_rank("[]", None, 1.0), "exploration"),
    ],
)
def test_type_errors(call, name):
    with pytest.raises(TypeError) as raised:
        call()
    assert name in str(raised.value)


def test_registration_order():
    names = list(vars(hr))
    assert names[names.index("crdt_merge_claims") : names.index("permission_classify") + 1] == [
        "crdt_merge_claims",
        "utility_rank",
        "cascade_decide",
        "memory_system_diagnose",
        "maintenance_decide",
        "plan_evolution",
        "harness_metrics",
        "verify_tool_receipts",
        "diagnose_harness_interventions",
        "evolution_diagnose",
        "evolution_evaluate",
        "evolution_apply",
        "permission_classify",
    ]


COMMA_LOCALE_PROBE = r"""
import json, locale, sys
for name in ("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"):
    try:
        locale.setlocale(locale.LC_NUMERIC, name)
    except locale.Error:
        continue
    if locale.localeconv()["decimal_point"] == ",":
        break
else:
    print("NO-LOCALE")
    sys.exit(0)
import halyn_runtime as hr
metrics = json.dumps({"trajectory_efficiency": {"actions_succeeded": 5}, "recovery": {"retries": 3}})
print(json.loads(hr.evolution_diagnose(metrics))[0]["rationale"])
maintenance = {"dirty_regions": 10, "total_regions": 100, "localized_cost_per_region": 1,
               "global_cost_per_region": 0.5, "global_structural_gain": 0.8, "gain_value": 100}
print(json.loads(hr.maintenance_decide(json.dumps(maintenance)))["rationale"])
"""


def test_number_texts_ignore_a_comma_decimal_locale():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run(
        [sys.executable, "-c", COMMA_LOCALE_PROBE], capture_output=True, text=True, env=env, check=True
    )
    if run.stdout.strip() == "NO-LOCALE":
        pytest.skip("no comma-decimal locale is installed")
    assert run.stdout.splitlines() == [
        "retries/success = 0.60 exceeds 0.50",
        "Global reorganization: its store-wide structural gain (value 80.000) clears the extra cost of touching "
        "all 100 regions (net +40.000).",
    ]
