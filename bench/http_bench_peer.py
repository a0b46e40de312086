"""The httpx side of bench/http_bench.cpp: the same loads on the same server.

    .venv/bin/python bench/http_bench_peer.py BASE_URL REQUESTS CONCURRENCY STREAM_BYTES RUNS

BASE_URL serves "/1k" (a 1 KB body). STREAM_BYTES is not used: the streamed
body has an absolute goal, not one relative to this peer. Prints
one JSON line: for each load the wall and CPU seconds (this process, all its
threads) of every run. httpx is only the yardstick of that benchmark: the
first run installs the pinned version into the repository's .venv.
"""

import asyncio
import json
import sys
import time

from venv_peer import ensure_peer

HTTPX = "httpx==0.28.1"


def ensure_httpx():
    ensure_peer("httpx", HTTPX, "httpx")


def timed(fn, runs):
    walls, cpus = [], []
    for _ in range(runs):
        start, cpu_start = time.perf_counter(), time.process_time()
        fn()
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() - cpu_start)
    return {"wall": walls, "cpu": cpus}


def main():
    ensure_httpx()
    import httpx

    base, requests, concurrency, stream_bytes, runs = sys.argv[1], *map(int, sys.argv[2:6])
    small = base + "/1k"

    with httpx.Client() as client:
        client.get(small).read()

        def sequential():
            for _ in range(requests):
                response = client.get(small)
                assert len(response.content) == 1024

        sequential_times = timed(sequential, runs)

    limits = httpx.Limits(max_connections=concurrency, max_keepalive_connections=concurrency)

    async def concurrent_run(client, per_task=None):
        async def worker(count):
            for _ in range(count):
                response = await client.get(small)
                assert len(response.content) == 1024
        share, extra = divmod(requests, concurrency)
        counts = [per_task or share + (1 if i < extra else 0) for i in range(concurrency)]
        await asyncio.gather(*(worker(count) for count in counts))

    async def concurrent_all():
        async with httpx.AsyncClient(limits=limits) as client:
            await concurrent_run(client, per_task=1)  # warm: opens the connections
            out = []
            for _ in range(runs):
                start, cpu_start = time.perf_counter(), time.process_time()
                await concurrent_run(client)
                out.append((time.perf_counter() - start, time.process_time() - cpu_start))
            return out

    pairs = asyncio.run(concurrent_all())
    concurrent_times = {"wall": [w for w, _ in pairs], "cpu": [c for _, c in pairs]}
    print(json.dumps({"httpx": httpx.__version__, "sequential": sequential_times,
                      "concurrent": concurrent_times}))


if __name__ == "__main__":
    main()
