"""What `execute` costs per action, next to a plain Python loop and a LangGraph
chain that call the same trivial tool.

    .venv/bin/python bench/execute_bench.py

Runs against the halyn_runtime installed in the repository's .venv (or the one
on PYTHONPATH). LangGraph is only the yardstick of this benchmark: the first
run installs the pinned version into that .venv; nothing else uses it.

Each case makes 1,000 tool calls; every figure is the best (and the median)
of five runs, all from one run of this script:

  floor  a Python loop of json.loads(tool_fn(name, json.dumps(params)))
  (a)    execute: 1,000 independent calls of 1,000 registered tools, failure
         behaviour "skip", so the level runs its actions concurrently
  (b)    execute: 1,000 calls one after another (the default failure
         behaviour "abort" runs a level one action at a time)
  (c)    LangGraph: a StateGraph chain of 1,000 nodes, invoked once

Per action is the wall time / 1,000; overhead is that minus the floor's per
call; CPU is the process's CPU time (all its threads) / 1,000. Targets: (a)
at most 25 us per action and at most 3x the floor; (b)'s overhead at least
40x lower than (c)'s. (a) and (b) time the execute call alone: the result
text is read after the clock stops. Last, for (a) and (b), what the caller's
json.loads of that text adds, and the two together.
"""

import json
import statistics
import time
from importlib.metadata import version

from venv_peer import ensure_peer

LANGGRAPH = "langgraph==1.2.22"
CALLS = 1000
RUNS = 5


def ensure_langgraph():
    ensure_peer("langgraph", LANGGRAPH, "LangGraph")


def tool_fn(name, params_json):
    return "{}"


def timed(fn):
    """The wall and CPU times of RUNS calls of fn, in seconds."""
    times, cpu = [], []
    for _ in range(RUNS):
        start, cpu_start = time.perf_counter(), time.process_time()
        fn()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - cpu_start)
    return times, cpu


def floor_loop():
    names = [f"tool.{i}" for i in range(CALLS)]
    params = {}

    def run():
        for name in names:
            json.loads(tool_fn(name, json.dumps(params)))

    return run, lambda: None


def execute_arguments(concurrent):
    if concurrent:
        names = [f"tool.{i}" for i in range(CALLS)]
        actions = [{"id": f"a{i}", "type": "tool_call", "tool": names[i], "failure_behavior": "skip"}
                   for i in range(CALLS)]
    else:
        names = ["tool"]
        actions = [{"id": f"a{i}", "type": "tool_call", "tool": "tool"} for i in range(CALLS)]
    return json.dumps({"id": "bench", "actions": actions}), names


def execute_case(halyn_runtime, concurrent):
    proposal, names = execute_arguments(concurrent)
    results = []

    def run():
        results.append(halyn_runtime.execute(proposal, names, tool_fn))

    def check():
        for text in results:
            cost = json.loads(text)["cost"]
            assert cost["tool_calls"] == CALLS, cost
        results.clear()

    return run, check


def result_parse(halyn_runtime, concurrent):
    """The caller's json.loads of the result text alone: its shape is fixed,
    so this part of (a) and (b) is the same whatever execute does."""
    proposal, names = execute_arguments(concurrent)
    text = halyn_runtime.execute(proposal, names, tool_fn)
    return lambda: json.loads(text)


def langgraph_chain():
    from typing import TypedDict

    from langgraph.graph import END, START, StateGraph

    class State(TypedDict):
        out: dict

    def node(name):
        return lambda state: {"out": json.loads(tool_fn(name, json.dumps({})))}

    graph = StateGraph(State)
    previous = START
    for i in range(CALLS):
        graph.add_node(f"n{i}", node(f"tool.{i}"))
        graph.add_edge(previous, f"n{i}")
        previous = f"n{i}"
    graph.add_edge(previous, END)
    app = graph.compile()
    config = {"recursion_limit": CALLS + 10}
    return lambda: app.invoke({"out": {}}, config), lambda: None


def main():
    ensure_langgraph()
    import halyn_runtime

    cases = [
        ("floor", floor_loop()),
        ("(a) execute, concurrent", execute_case(halyn_runtime, concurrent=True)),
        ("(b) execute, sequential", execute_case(halyn_runtime, concurrent=False)),
        ("(c) LangGraph chain", langgraph_chain()),
    ]
    figures, cpu_figures = {}, {}
    for name, (fn, check) in cases:
        fn()  # warm-up: the process-wide runtime, imports, caches
        times, cpu = timed(fn)
        check()
        figures[name] = (min(times) / CALLS * 1e6, statistics.median(times) / CALLS * 1e6)
        cpu_figures[name] = (min(cpu) / CALLS * 1e6, statistics.median(cpu) / CALLS * 1e6)

    print(f"halyn_runtime {halyn_runtime.__version__}, langgraph {version('langgraph')}, "
          f"{CALLS} calls, best and median of {RUNS} runs")
    floor_min, floor_median = figures["floor"]
    print(f"{'case':26} {'us/action min':>14} {'median':>8} {'overhead min':>13} {'median':>8} "
          f"{'CPU us min':>11} {'median':>8}")
    for name, (best, median) in figures.items():
        overhead = f"{'':13} {'':8}" if name == "floor" else f"{best - floor_min:13.2f} {median - floor_median:8.2f}"
        cpu_best, cpu_median = cpu_figures[name]
        print(f"{name:26} {best:14.2f} {median:8.2f} {overhead} {cpu_best:11.2f} {cpu_median:8.2f}")

    a_min = figures["(a) execute, concurrent"][0]
    b_over = figures["(b) execute, sequential"][0] - floor_min
    c_over = figures["(c) LangGraph chain"][0] - floor_min
    print()
    print(f"(a) per action {a_min:.2f} us (target <= 25): {'met' if a_min <= 25 else 'missed'}")
    print(f"(a) / floor {a_min / floor_min:.1f}x (target <= 3x): {'met' if a_min <= 3 * floor_min else 'missed'}")
    ratio = c_over / b_over if b_over > 0 else float("inf")
    print(f"(c) overhead / (b) overhead {ratio:.1f}x (target >= 40x): {'met' if ratio >= 40 else 'missed'}")

    # What the caller's json.loads of each execute case's result adds, and
    # the call and that reading together.
    print()
    print(f"{'plus json.loads of result':26} {'us/action min':>14} {'median':>8} {'together min':>13} {'median':>8}")
    for name, concurrent in (("(a) execute, concurrent", True), ("(b) execute, sequential", False)):
        parse = result_parse(halyn_runtime, concurrent)
        parse()
        times, _ = timed(parse)
        best, median = min(times) / CALLS * 1e6, statistics.median(times) / CALLS * 1e6
        call_best, call_median = figures[name]
        print(f"{name:26} {best:14.2f} {median:8.2f} {call_best + best:13.2f} {call_median + median:8.2f}")


if __name__ == "__main__":
    main()
