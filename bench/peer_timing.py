"""The round timing every Python peer of a benchmark shares: one warm-up
call, then the wall seconds of each round. Standard library only."""

import time


def timed(run, rounds: int) -> list[float]:
    run()
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        seconds.append(time.perf_counter() - start)
    return seconds
