"""The Python peer of the inference tasks benchmark: the sampling steps of
one token (temperature scale, top-k threshold from a stable descending
sort, softmax, nucleus cut from a second stable sort, one draw) in numpy,
on LOGITS random logits, CALLS calls per round, ROUNDS rounds. Prints one
JSON line with the seconds of each round.

    python bench/inference_tasks_bench.py LOGITS CALLS ROUNDS
"""

import json
import sys
import time

import numpy as np

TEMPERATURE = 0.7
TOP_K = 40
TOP_P = 0.9


def sample(logits: np.ndarray, rng: np.random.Generator) -> int:
    values = logits * np.float32(1.0 / TEMPERATURE)
    order = np.argsort(-values, kind="stable")
    threshold = values[order[TOP_K]]
    values = np.where(values < threshold, np.float32(-np.inf), values)
    probs = np.exp(values - values.max())
    probs /= probs.sum()
    order = np.argsort(-probs, kind="stable")
    running = np.cumsum(probs[order])
    cut = int(np.searchsorted(running, np.float32(TOP_P), side="right")) + 1
    kept = np.zeros_like(probs)
    kept[order[:cut]] = probs[order[:cut]]
    kept /= kept.sum()
    r = np.float32(rng.random())
    index = int(np.searchsorted(np.cumsum(kept), r, side="left"))
    return min(index, len(kept) - 1)


def main(size: int, calls: int, rounds: int) -> None:
    rng = np.random.default_rng(7)
    logits = rng.standard_normal(size, dtype=np.float32) * np.float32(4.0)
    sample(logits, rng)
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            sample(logits, rng)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"calls": calls, "seconds": seconds}))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
