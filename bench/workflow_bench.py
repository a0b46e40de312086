"""The workflow functions against the installed module, each beside its peer
in the same run:

(a) run_workflow of a 1,000-stage chain (max_iterations 1,000) of one-agent
    pipeline stages over a trivial Python agent_fn: µs per stage, beside the
    floor (a Python loop calling the same agent_fn 1,000 times with
    json.dumps/json.loads) and LangGraph (pinned as in execute_bench.py)
    running a 1,000-node chain of trivial nodes. Goal: within 3x the floor
    and faster than LangGraph.
(b) list_paused_workflows over 1,000 checkpoints of 200 KB each, beside
    reading and json.loads of the same files. Goal: no slower.
(c) verify_workflow of a 50,000-stage chain and of a densely connected
    1,000-stage graph: ms.

    python bench/workflow_bench.py
"""

import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import halyn_runtime as hr  # noqa: E402

from execute_bench import LANGGRAPH  # noqa: E402
from venv_peer import ensure_peer  # noqa: E402

STAGES = 1000
RUNS = 5
CHECKPOINTS = 1000
CHECKPOINT_BYTES = 200_000


def timed(run, runs=RUNS):
    run()
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        seconds.append(time.perf_counter() - start)
    return min(seconds), statistics.median(seconds)


def row(label, ours, unit_scale, unit, peer=None, peer_label=""):
    text = f"{label:<52} {ours[0] * unit_scale:>10.1f} {ours[1] * unit_scale:>10.1f} {unit}"
    if peer:
        text += (f"   {peer_label:<24} {peer[0] * unit_scale:>10.1f} {peer[1] * unit_scale:>10.1f}"
                 f"   ratio {ours[0] / peer[0]:.2f} / {ours[1] / peer[1]:.2f}")
    print(text)


def agent_fn(spec_json, task):
    return json.dumps({"name": "a", "answer": "ok", "turns": 1, "tool_calls": 0, "duration_ms": 0.0,
                       "error": None})


def agent(name):
    return {"name": name, "system_prompt": "", "tools": [], "max_turns": 1, "metadata": {}}


def chain_document(stages):
    return {"id": "chain", "name": "chain", "start": "s0", "max_iterations": stages,
            "stages": [{"id": f"s{i}", "name": "s",
                        "step": {"type": "pattern", "pattern": "pipeline", "task": "t", "agents": [agent("a")]}}
                       for i in range(stages)],
            "edges": [{"from": f"s{i}", "to": f"s{i + 1}"} for i in range(stages - 1)]}


def langgraph_chain():
    try:
        ensure_peer("langgraph", LANGGRAPH, "LangGraph")
    except SystemExit as why:
        print(f"  LangGraph not run: {why}")
        return None
    from typing import TypedDict

    from langgraph.graph import END, START, StateGraph

    class State(TypedDict):
        out: dict

    graph = StateGraph(State)
    previous = START
    for i in range(STAGES):
        graph.add_node(f"n{i}", lambda state: {"out": json.loads(agent_fn(json.dumps({}), "t"))})
        graph.add_edge(previous, f"n{i}")
        previous = f"n{i}"
    graph.add_edge(previous, END)
    app = graph.compile()
    return lambda: app.invoke({"out": {}}, {"recursion_limit": STAGES + 10})


def chain_runs():
    hr.register_agent_runner(agent_fn)
    document = json.dumps(chain_document(STAGES))
    result = json.loads(hr.run_workflow(document))
    assert result["status"] == "completed" and len(result["stages"]) == STAGES, result["status"]
    ours = timed(lambda: hr.run_workflow(document))

    def floor():
        for _ in range(STAGES):
            json.loads(agent_fn(json.dumps(agent("a")), "t"))

    print(f"\n(a) run_workflow of a {STAGES}-stage chain (µs per stage)         min     median")
    per_stage = 1e6 / STAGES
    row("  run_workflow, one-agent pipeline stages", ours, per_stage, "µs", timed(floor), "floor: agent_fn loop")
    graph = langgraph_chain()
    if graph:
        row("  run_workflow, one-agent pipeline stages", ours, per_stage, "µs", timed(graph),
            "LangGraph 1,000 nodes")


def listing_runs():
    hr.register_agent_runner(agent_fn)
    gate = {"id": "g", "name": "g", "start": "g", "edges": [],
            "stages": [{"id": "g", "name": "g", "step": {"type": "approval", "prompt": "ok?", "output_key": "k"}}]}
    paused = json.loads(hr.run_workflow(json.dumps(gate)))["paused"]
    filler = "x" * (CHECKPOINT_BYTES - len(json.dumps(paused)) - 20)
    with tempfile.TemporaryDirectory() as runs:
        for i in range(CHECKPOINTS):
            record = {**paused, "run_id": f"{i:032x}", "wf_state": {"blob": filler}}
            (Path(runs) / f"{i:032x}.json").write_text(json.dumps(record))
        rows = json.loads(hr.list_paused_workflows(runs))
        assert len(rows) == CHECKPOINTS
        ours = timed(lambda: hr.list_paused_workflows(runs), 3)

        def peer():
            out = []
            for path in sorted(Path(runs).glob("*.json")):
                record = json.loads(path.read_text())
                out.append({key: record[key] for key in ("run_id", "paused_stage_id", "prompt", "created_at")})
            return json.dumps(out)

        print(f"\n(b) list_paused_workflows, {CHECKPOINTS} checkpoints of 200 KB (ms)   min     median")
        row("  list_paused_workflows", ours, 1e3, "ms", timed(peer, 3), "peer: read + json.loads")


def verify_runs():
    chain = {"id": "w", "name": "n", "start": "s0",
             "stages": [{"id": f"s{i}", "name": "s",
                         "step": {"type": "approval", "prompt": "p", "output_key": "k"}} for i in range(50_000)],
             "edges": [{"from": f"s{i}", "to": f"s{i + 1}"} for i in range(49_999)]}
    dense_stages = 1000
    dense = {"id": "w", "name": "n", "start": "s0",
             "stages": [{"id": f"s{i}", "name": "s",
                         "step": {"type": "approval", "prompt": "p", "output_key": "k"}}
                        for i in range(dense_stages)],
             "edges": [{"from": f"s{i}", "to": f"s{j}"} for i in range(dense_stages)
                       for j in range(i + 1, min(dense_stages, i + 51))]}
    print("\n(c) verify_workflow (ms)                                       min     median")
    for label, document in ((f"  50,000-stage chain", chain),
                            (f"  1,000 stages, {len(dense['edges'])} edges", dense)):
        text = json.dumps(document)
        assert json.loads(hr.verify_workflow(text))["valid"]
        row(label, timed(lambda: hr.verify_workflow(text), 3), 1e3, "ms")


if __name__ == "__main__":
    chain_runs()
    listing_runs()
    verify_runs()
