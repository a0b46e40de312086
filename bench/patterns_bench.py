"""The multi-agent pattern functions with Python agents, beside plain Python
doing the same calls.

    .venv/bin/python bench/patterns_bench.py

Runs against the halyn_runtime installed in the repository's .venv (or the one
on PYTHONPATH). Every figure is the best and the median of several runs, the
two sides taking turns, all from one run of this script:

  (b) run_swarm "parallel" with 1,000 agents and a trivial agent_fn, beside a
      plain Python loop calling the same agent_fn 1,000 times with json.dumps
      of the agent spec and json.loads of the answer (the floor). Goal: within 3x
      the floor.
  (d) run_vote with 1,000 trivial voters, beside the floor of (b). Goal:
      within 3x the floor.
  (e) run_map_reduce of 100 items whose agent_fn sleeps 10 ms, beside 100
      such sleeps on a concurrent.futures.ThreadPoolExecutor(5) (the floor,
      about 0.2 s). Goal: within 1.5x the floor.
  (f) run_map_reduce of 1,000 items with a trivial agent_fn, beside the floor
      of (b). Goal: within 3x the floor.
  (c) 50 agents that each time.sleep(0.1), beside the same 50 calls on a
      concurrent.futures.ThreadPoolExecutor(50) (the floor). Goal: within
      1.5x the floor. Also the number of threads that served the agents.
"""

import concurrent.futures
import json
import statistics
import threading
import time

import halyn_runtime as hr

RUNS = 7


def spec(name):
    return {"name": name, "system_prompt": "", "tools": [], "max_turns": 10, "metadata": {}, "cache_control": False}


def answer(name):
    return json.dumps({"name": name, "answer": "ok", "turns": 1, "tool_calls": 0, "duration_ms": 0.0,
                       "error": None})


def trivial_agent(spec_json, task):
    return answer(json.loads(spec_json)["name"])




def taking_turns(*runs):
    for run in runs:
        run()
    seconds = [[] for _ in runs]
    for round_ in range(RUNS):
        for turn in range(len(runs)):
            which = (turn + round_) % len(runs)
            start = time.perf_counter()
            runs[which]()
            seconds[which].append(time.perf_counter() - start)
    return [(min(s), statistics.median(s)) for s in seconds]


def row(what, ours, peer_what, peer, goal):
    ratio_min, ratio_median = ours[0] / peer[0], ours[1] / peer[1]
    verdict = "meets" if ratio_median <= goal else "misses"
    print(f"{what:<34} {ours[0] * 1e3:9.2f} {ours[1] * 1e3:9.2f}   {peer_what:<30} {peer[0] * 1e3:9.2f} "
          f"{peer[1] * 1e3:9.2f}   {ratio_min:5.2f}x {ratio_median:5.2f}x  ({verdict} the {goal}x goal)")


def main():
    print(f"(ms: min median, {RUNS} runs each, taking turns; ratio = ours / floor)")

    agents = [spec(f"agent{i}") for i in range(1000)]
    agents_json = json.dumps(agents)

    def swarm():
        result = hr.run_swarm("parallel", agents_json, "T", agent_fn=trivial_agent)
        assert len(json.loads(result)["outputs"]) == 1000

    def floor_loop():
        outputs = [json.loads(trivial_agent(json.dumps(s), "T")) for s in agents]
        assert len(outputs) == 1000

    ours, peer = taking_turns(swarm, floor_loop)
    row("(b) run_swarm, 1,000 trivial agents", ours, "plain Python loop (floor)", peer, 3)

    def vote():
        result = hr.run_vote(agents_json, "T", agent_fn=trivial_agent)
        assert json.loads(result)["agreement_ratio"] == 1.0

    ours, peer = taking_turns(vote, floor_loop)
    row("(d) run_vote, 1,000 trivial voters", ours, "plain Python loop (floor)", peer, 3)

    mapper, reducer = json.dumps(spec("m")), json.dumps(spec("r"))

    def napping_agent(spec_json, task):
        name = json.loads(spec_json)["name"]
        if name != "r":
            time.sleep(0.01)
        return answer(name)

    hundred = json.dumps([f"item{i}" for i in range(100)])

    def napping_map_reduce():
        result = hr.run_map_reduce(mapper, reducer, "T", hundred, agent_fn=napping_agent)
        assert len(json.loads(result)["map_outputs"]) == 100

    five = concurrent.futures.ThreadPoolExecutor(5)

    def five_floor():
        for future in [five.submit(time.sleep, 0.01) for _ in range(100)]:
            future.result()

    ours, peer = taking_turns(napping_map_reduce, five_floor)
    row("(e) run_map_reduce, 100 x 10 ms", ours, "ThreadPoolExecutor(5) (floor)", peer, 1.5)
    five.shutdown()

    thousand = json.dumps([f"item{i}" for i in range(1000)])

    def trivial_map_reduce():
        result = hr.run_map_reduce(mapper, reducer, "T", thousand, agent_fn=trivial_agent)
        assert len(json.loads(result)["map_outputs"]) == 1000

    ours, peer = taking_turns(trivial_map_reduce, floor_loop)
    row("(f) run_map_reduce, 1,000 trivial", ours, "plain Python loop (floor)", peer, 3)

    sleepers = json.dumps([spec(f"s{i}") for i in range(50)])
    threads = set()
    lock = threading.Lock()

    def sleeping_agent(spec_json, task):
        with lock:
            threads.add(threading.get_ident())
        time.sleep(0.1)
        return answer(json.loads(spec_json)["name"])

    def sleeping_swarm():
        result = hr.run_swarm("parallel", sleepers, "T", agent_fn=sleeping_agent)
        assert all(o["error"] is None for o in json.loads(result)["outputs"])

    pool = concurrent.futures.ThreadPoolExecutor(50)

    def pool_floor():
        futures = [pool.submit(time.sleep, 0.1) for _ in range(50)]
        for future in futures:
            future.result()

    seen = []

    def counted_swarm():
        threads.clear()
        sleeping_swarm()
        seen.append(len(threads))

    ours, peer = taking_turns(counted_swarm, pool_floor)
    row("(c) run_swarm, 50 agents sleeping", ours, "ThreadPoolExecutor(50) (floor)", peer, 1.5)
    print(f"    serving threads per run: min {min(seen)}, median {statistics.median(seen)}, max {max(seen)}")
    pool.shutdown()


if __name__ == "__main__":
    main()
