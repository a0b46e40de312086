"""What two of the self-improvement functions cost, each beside a floor.

    .venv/bin/python bench/self_improvement_bench.py [RUNS]

Runs against the halyn_runtime installed in the repository's .venv (or the one
on PYTHONPATH); the floors use the standard library only. Every figure is the
best and the median of RUNS runs (default 7), all from one run of this script.

  utility_rank    100,000 candidates (random relevance and success and failure
                  counts, fixed seed), exploration 1.0, weight 0.5, from the
                  JSON text to the ranked JSON text; the floor is the same
                  formula and sort in plain Python over the same list,
                  from json.loads of the text to json.dumps of the result.
                  Goal: utility_rank at least 5x faster than the floor.
  diagnose        evolution_diagnose of one metrics record, 10,000 times; the
                  floor is json.loads + json.dumps of the same text, 10,000
                  times.
"""

import json
import math
import random
import statistics
import sys
import time

import halyn_runtime as hr

CANDIDATES = 100_000
DIAGNOSES = 10_000
EXPLORATION = 1.0
WEIGHT = 0.5

METRICS = json.dumps(
    {
        "trajectory_efficiency": {
            "attempts_total": 12,
            "actions_succeeded": 5,
            "failed_attempts": 7,
            "total_tokens": 40000,
            "success_rate": 0.42,
        },
        "verification_strength": {"actions_validated": 5, "actions_rejected": 0},
        "recovery": {"replan_exhausted": 2, "retries": 3},
        "safety": {"denials": 1, "escalations": 0},
        "task_pass_rate": 0.5,
        "task_pass_denominator": 40,
    }
)


def candidates_text():
    rng = random.Random(20240611)
    rows = [
        {"id": f"mem-{i:06d}", "relevance": rng.random(), "success": rng.randrange(50), "fail": rng.randrange(50)}
        for i in range(CANDIDATES)
    ]
    return json.dumps(rows)


def rank_in_python(text):
    w = min(max(WEIGHT, 0.0), 1.0)
    scored = []
    for c in json.loads(text):
        alpha = c.get("success", 0) + 1.0
        beta = c.get("fail", 0) + 1.0
        n = alpha + beta
        variance = (alpha * beta) / (n * n * (n + 1))
        utility = min(max(alpha / n + EXPLORATION * math.sqrt(variance), 0.0), 1.0)
        relevance = c["relevance"]
        scored.append({"id": c["id"], "score": utility * w + relevance * (1 - w), "relevance": relevance, "utility": utility})
    # Score descending, then id ascending: two stable passes.
    scored.sort(key=lambda s: s["id"])
    scored.sort(key=lambda s: s["score"], reverse=True)
    return json.dumps(scored, separators=(",", ":"))


def timed(run, runs):
    run()
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        seconds.append(time.perf_counter() - start)
    return min(seconds), statistics.median(seconds)


def row(label, figures, unit_scale, unit):
    best, median = figures
    print(f"{label:34} {best * unit_scale:10.2f} {median * unit_scale:10.2f} {unit}")


def main(runs):
    text = candidates_text()
    ours = json.loads(hr.utility_rank(text, EXPLORATION, WEIGHT))
    theirs = json.loads(rank_in_python(text))
    if [c["id"] for c in ours] != [c["id"] for c in theirs]:
        sys.exit("utility_rank and the plain-Python ranking disagree")

    print(f"best and median of {runs} runs")
    print(f"{'case':34} {'min':>10} {'median':>10}")
    rank = timed(lambda: hr.utility_rank(text, EXPLORATION, WEIGHT), runs)
    rank_floor = timed(lambda: rank_in_python(text), runs)
    row(f"utility_rank, {CANDIDATES:,} candidates", rank, 1e3, "ms")
    row("plain Python (floor)", rank_floor, 1e3, "ms")
    ratio_min, ratio_median = rank_floor[0] / rank[0], rank_floor[1] / rank[1]
    print(f"floor / utility_rank: {ratio_min:.1f}x min, {ratio_median:.1f}x median "
          f"(goal >= 5x): {'met' if ratio_min >= 5 else 'missed'}")

    def diagnose_all():
        for _ in range(DIAGNOSES):
            hr.evolution_diagnose(METRICS)

    def json_round_trips():
        for _ in range(DIAGNOSES):
            json.dumps(json.loads(METRICS))

    diagnose = timed(diagnose_all, runs)
    diagnose_floor = timed(json_round_trips, runs)
    row("evolution_diagnose, per call", diagnose, 1e6 / DIAGNOSES, "us")
    row("json.loads + json.dumps (floor)", diagnose_floor, 1e6 / DIAGNOSES, "us")
    print(f"evolution_diagnose / floor: {diagnose[0] / diagnose_floor[0]:.2f}x min, "
          f"{diagnose[1] / diagnose_floor[1]:.2f}x median")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 7)
