"""What `execute` costs per action, next to a plain Python loop and a LangGraph
chain that call the same trivial tool; then what a level of tools that wait
costs, next to a thread pool and a LangGraph fan-out.

    .venv/bin/python bench/execute_bench.py [--before DIR]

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
  floor  with a parameter: the same loop of a tool given {"i": i} that
         answers {"ok": i}
  (p)    execute: (a) with that parameter and that tool

Per action is the wall time / 1,000; overhead is that minus the floor's per
call; CPU is the process's CPU time (all its threads) / 1,000. Targets: (a)
at most 25 us per action; (b)'s overhead at least 40x lower than (c)'s. (a) and (b) time the execute call alone: the result
text is read after the clock stops. Then, for (a) and (b), what the caller's
json.loads of that text adds, and the two together.

Last, one level of tools that wait, as wall time per run (ms), each beside a
ThreadPoolExecutor running the same tools (the floor) and a LangGraph graph
fanning out from START to one node per tool:

  (d)    16 tools that each time.sleep(0.05); a pool of 16
  (e)    64 tools that each time.sleep(0.001) spread evenly among 1,000
         trivial ones; a pool of 64

Targets: (d) at most 1.2x the floor and faster than LangGraph.

Then the peak RSS of (a) and (b) at 10,000 actions, each in fresh processes
(and for the build in DIR too, with --before). Targets: (a) and (b) each at
most 3.5x and (b) at most 3x the floor per action, (c) at least 30x (a) and
(b), (a) at most 1.2x (b), (p) at most 3x its own floor, and (a)'s peak RSS
at most 1.5x (b)'s.

With --before DIR (a directory holding another build of halyn_runtime, such
as the one of the main branch), (a), (b), (p), (d) and (e) also run in child
processes, the build in DIR and the installed one taking turns, and their
figures are printed side by side.
"""

import argparse
import concurrent.futures
import json
import operator
import os
import subprocess
import statistics
import sys
import time
from importlib.metadata import version
from typing import Annotated

from venv_peer import ensure_peer

LANGGRAPH = "langgraph==1.2.22"
CALLS = 1000
RUNS = 5
# Rounds of the old-against-new comparison, each one child process per build.
ROUNDS = 4
# The peak-memory rows: actions per run, and fresh processes per shape and build.
RSS_CALLS = 10_000
RSS_ROUNDS = 3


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


def param_tool_fn(name, params_json):
    return json.dumps({"ok": json.loads(params_json)["i"]})


def floor_loop():
    names = [f"tool.{i}" for i in range(CALLS)]
    params = {}

    def run():
        for name in names:
            json.loads(tool_fn(name, json.dumps(params)))

    return run, lambda: None


def param_floor_loop():
    names = [f"tool.{i}" for i in range(CALLS)]

    def run():
        for i, name in enumerate(names):
            json.loads(param_tool_fn(name, json.dumps({"i": i})))

    return run, lambda: None


def execute_arguments(concurrent, calls=CALLS, with_param=False):
    if concurrent:
        names = [f"tool.{i}" for i in range(calls)]
        actions = [{"id": f"a{i}", "type": "tool_call", "tool": names[i], "failure_behavior": "skip"}
                   for i in range(calls)]
        if with_param:
            for i, action in enumerate(actions):
                action["parameters"] = {"i": i}
    else:
        names = ["tool"]
        actions = [{"id": f"a{i}", "type": "tool_call", "tool": "tool"} for i in range(calls)]
    return json.dumps({"id": "bench", "actions": actions}), names


def execute_case(halyn_runtime, concurrent, with_param=False):
    proposal, names = execute_arguments(concurrent, with_param=with_param)
    tool = param_tool_fn if with_param else tool_fn
    results = []

    def run():
        results.append(halyn_runtime.execute(proposal, names, tool))

    def check():
        for text in results:
            done = json.loads(text)
            cost = done["cost"]
            assert cost["tool_calls"] == CALLS, cost
            if with_param:
                assert [r["output"] for r in done["results"]] == [{"ok": i} for i in range(CALLS)]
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


# ---- Levels of tools that wait.

def waiting_tool(name, params_json):
    if name.startswith("sleep"):
        time.sleep(float(name.split(".")[1]) / 1000)
    return "{}"


def waiting_level(sleepers, sleep_ms, trivial):
    """The tool names of one level: `sleepers` tools sleeping `sleep_ms`,
    spread evenly among `trivial` ones."""
    total = sleepers + trivial
    waiting = {i * total // sleepers for i in range(sleepers)}
    return [f"sleep.{sleep_ms}.{i}" if i in waiting else f"tool.{i}" for i in range(total)]


def execute_level(halyn_runtime, names):
    actions = [{"id": f"a{i}", "type": "tool_call", "tool": n, "failure_behavior": "skip"} for i, n in enumerate(names)]
    proposal = json.dumps({"id": "bench", "actions": actions})

    def run():
        cost = json.loads(halyn_runtime.execute(proposal, names, waiting_tool))["cost"]
        assert cost["tool_calls"] == len(names), cost

    return run


def pool_level(names, workers):
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    params = {}

    def call(name):
        return json.loads(waiting_tool(name, json.dumps(params)))

    def run():
        assert len(list(pool.map(call, names))) == len(names)

    return run


def langgraph_fan_out(names):
    from typing import TypedDict

    from langgraph.graph import END, START, StateGraph

    class State(TypedDict):
        out: Annotated[list, operator.add]

    def node(name):
        return lambda state: {"out": [json.loads(waiting_tool(name, json.dumps({})))]}

    graph = StateGraph(State)
    for i, name in enumerate(names):
        graph.add_node(f"n{i}", node(name))
        graph.add_edge(START, f"n{i}")
        graph.add_edge(f"n{i}", END)
    app = graph.compile()

    def run():
        assert len(app.invoke({"out": []})["out"]) == len(names)

    return run


def timed_ms(fn):
    fn()  # warm-up
    times, _ = timed(fn)
    return min(times) * 1e3, statistics.median(times) * 1e3


# Label, tools sleeping, ms each, trivial tools beside them, the floor's pool.
WAITING_LEVELS = (("(d) 16 x 50 ms", 16, 50, 0, 16),
                  ("(e) 64 x 1 ms + 1,000 trivial", 64, 1, 1000, 64))


def waiting_levels(halyn_runtime):
    print()
    print(f"levels of tools that wait, wall ms per run, best and median of {RUNS} runs")
    print(f"{'case':34} {'ms min':>8} {'median':>8} {'/ floor min':>12} {'median':>8}")
    rows = {}
    for label, sleepers, sleep_ms, trivial, workers in WAITING_LEVELS:
        names = waiting_level(sleepers, sleep_ms, trivial)
        assert sum(n.startswith("sleep") for n in names) == sleepers, label
        cases = (("floor: thread pool", pool_level(names, workers)),
                 ("execute", execute_level(halyn_runtime, names)),
                 ("LangGraph fan-out", langgraph_fan_out(names)))
        figures = {name: timed_ms(fn) for name, fn in cases}
        floor_min, floor_median = figures["floor: thread pool"]
        for name, (best, median) in figures.items():
            print(f"{label + ', ' + name:34} {best:8.2f} {median:8.2f} {best / floor_min:12.2f} "
                  f"{median / floor_median:8.2f}")
        rows[label] = figures
    d = rows["(d) 16 x 50 ms"]
    ratio = d["execute"][0] / d["floor: thread pool"][0]
    print(f"(d) execute / floor {ratio:.2f}x (target <= 1.2x): {'met' if ratio <= 1.2 else 'missed'}")
    lead = d["LangGraph fan-out"][0] / d["execute"][0]
    print(f"(d) LangGraph / execute {lead:.2f}x (target > 1x): {'met' if lead > 1 else 'missed'}")


# ---- The same rows from two builds, taking turns.

def child_rows():
    """(a) and (b) of the halyn_runtime on sys.path, as JSON on stdout."""
    import halyn_runtime

    out = {}
    for name, concurrent, with_param in (("(a)", True, False), ("(b)", False, False), ("(p)", True, True)):
        fn, check = execute_case(halyn_runtime, concurrent, with_param)
        fn()
        times, cpu = timed(fn)
        check()
        out[name] = {"wall": [t / CALLS * 1e6 for t in times], "cpu": [c / CALLS * 1e6 for c in cpu]}
    for label, sleepers, sleep_ms, trivial, _ in WAITING_LEVELS:
        fn = execute_level(halyn_runtime, waiting_level(sleepers, sleep_ms, trivial))
        fn()
        times, cpu = timed(fn)
        out[label[:3]] = {"wall": [t * 1e3 for t in times], "cpu": [c * 1e3 for c in cpu]}
    print(json.dumps(out))


def child_peak_rss(shape):
    """Peak RSS (MiB) of one execute of RSS_CALLS actions in shape (a) or
    (b), in this fresh process, as JSON on stdout; the proposal text and
    tool names are built before the run and count in both shapes."""
    import halyn_runtime

    proposal, names = execute_arguments(shape == "(a)", RSS_CALLS)
    before = high_water_kib()
    text = halyn_runtime.execute(proposal, names, tool_fn)
    peak = high_water_kib()
    assert json.loads(text)["cost"]["tool_calls"] == RSS_CALLS
    print(json.dumps({"before_run": before / 1024, "peak": peak / 1024}))


def high_water_kib():
    """This process's peak RSS so far. Read from VmHWM, which starts afresh
    at exec, rather than getrusage's ru_maxrss, which a child keeps from the
    parent it was forked from."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def child_env(path):
    return dict(os.environ, PYTHONPATH=os.pathsep.join([path, os.path.dirname(__file__)]),
                HALYN_NO_VERSION_WARNING="1")


def peak_rss(builds):
    """(a) and (b) at RSS_CALLS actions, each in fresh processes, per build."""
    print()
    print(f"peak RSS at {RSS_CALLS:,} actions, MiB, best and median of {RSS_ROUNDS} fresh processes")
    print(f"{'case':26} {'peak min':>9} {'median':>8} {'at start':>9}")
    peaks = {}
    for _ in range(RSS_ROUNDS):
        for build, path in builds.items():
            for shape in ("(a)", "(b)"):
                done = subprocess.run([sys.executable, __file__, "--rss-child", shape], env=child_env(path),
                                      capture_output=True, text=True, check=True)
                figures = json.loads(done.stdout.splitlines()[-1])
                peaks.setdefault((build, shape), []).append((figures["peak"], figures["before_run"]))
    for build in builds:
        for shape in ("(a)", "(b)"):
            runs = peaks[(build, shape)]
            print(f"{shape + ' ' + build:26} {min(p for p, _ in runs):9.1f} "
                  f"{statistics.median(p for p, _ in runs):8.1f} {min(b for _, b in runs):9.1f}")
        a = min(p for p, _ in peaks[(build, "(a)")])
        b = min(p for p, _ in peaks[(build, "(b)")])
        print(f"{'(a) / (b) ' + build:26} {a / b:9.2f} (target <= 1.5x): {'met' if a <= 1.5 * b else 'missed'}")


def compare_builds(before_dir):
    installed = os.path.dirname(__import__("halyn_runtime").__file__)
    builds = {"before": before_dir, "after": installed}
    rows = ("(a)", "(b)", "(p)", "(d)", "(e)")
    samples = {build: {row: {"wall": [], "cpu": []} for row in rows} for build in builds}
    for _ in range(ROUNDS):
        for build, path in builds.items():
            done = subprocess.run([sys.executable, __file__, "--child"], env=child_env(path), capture_output=True,
                                  text=True, check=True)
            for row, figures in json.loads(done.stdout.splitlines()[-1]).items():
                for kind in ("wall", "cpu"):
                    samples[build][row][kind] += figures[kind]
    print()
    print(f"(a), (b), (p) in us/action and (d), (e) in ms per run, before and after, {ROUNDS} alternating "
          f"rounds of {RUNS} runs each")
    print(f"{'case':26} {'wall min':>9} {'median':>8} {'CPU min':>8} {'median':>8}")
    for row in rows:
        for build in builds:
            wall, cpu = samples[build][row]["wall"], samples[build][row]["cpu"]
            print(f"{row + ' ' + build:26} {min(wall):9.2f} {statistics.median(wall):8.2f} {min(cpu):8.2f} "
                  f"{statistics.median(cpu):8.2f}")
        ratio = min(samples["after"][row]["wall"]) / min(samples["before"][row]["wall"])
        print(f"{row + ' after / before':26} {ratio:9.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", help="a directory holding another build of halyn_runtime")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--rss-child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_rows()
        return
    if args.rss_child:
        child_peak_rss(args.rss_child)
        return
    ensure_langgraph()
    import halyn_runtime

    cases = [
        ("floor", floor_loop()),
        ("(a) execute, concurrent", execute_case(halyn_runtime, concurrent=True)),
        ("(b) execute, sequential", execute_case(halyn_runtime, concurrent=False)),
        ("(c) LangGraph chain", langgraph_chain()),
        ("floor, with a parameter", param_floor_loop()),
        ("(p) execute, parameter", execute_case(halyn_runtime, concurrent=True, with_param=True)),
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
    param_floor_min, param_floor_median = figures["floor, with a parameter"]
    for name, (best, median) in figures.items():
        below = (param_floor_min, param_floor_median) if name.startswith("(p)") else (floor_min, floor_median)
        overhead = (f"{'':13} {'':8}" if name.startswith("floor")
                    else f"{best - below[0]:13.2f} {median - below[1]:8.2f}")
        cpu_best, cpu_median = cpu_figures[name]
        print(f"{name:26} {best:14.2f} {median:8.2f} {overhead} {cpu_best:11.2f} {cpu_median:8.2f}")

    a_min = figures["(a) execute, concurrent"][0]
    b_over = figures["(b) execute, sequential"][0] - floor_min
    c_over = figures["(c) LangGraph chain"][0] - floor_min
    print()
    print(f"(a) per action {a_min:.2f} us (target <= 25): {'met' if a_min <= 25 else 'missed'}")
    ratio = c_over / b_over if b_over > 0 else float("inf")
    print(f"(c) overhead / (b) overhead {ratio:.1f}x (target >= 40x): {'met' if ratio >= 40 else 'missed'}")
    b_min = figures["(b) execute, sequential"][0]
    c_min = figures["(c) LangGraph chain"][0]
    for name, best, most in (("(a)", a_min, 3.5), ("(b)", b_min, 3)):
        print(f"{name} / floor {best / floor_min:.1f}x (target <= {most}x): "
              f"{'met' if best <= most * floor_min else 'missed'}")
        print(f"(c) / {name} {c_min / best:.1f}x (target >= 30x): {'met' if c_min >= 30 * best else 'missed'}")
    print(f"(a) / (b) {a_min / b_min:.2f} (target <= 1.2): {'met' if a_min <= 1.2 * b_min else 'missed'}")
    p_min = figures["(p) execute, parameter"][0]
    print(f"(p) / its floor {p_min / param_floor_min:.1f}x (target <= 3x): "
          f"{'met' if p_min <= 3 * param_floor_min else 'missed'}")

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

    waiting_levels(halyn_runtime)
    builds = {"after": os.path.dirname(halyn_runtime.__file__)}
    if args.before:
        builds = {"before": args.before, **builds}
    peak_rss(builds)
    if args.before:
        compare_builds(args.before)


if __name__ == "__main__":
    main()
