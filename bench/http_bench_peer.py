"""The httpx side of bench/http_bench.cpp: the same loads on the same server.

    .venv/bin/python bench/http_bench_peer.py BASE_URL REQUESTS CONCURRENCY STREAM_BYTES RUNS MEMORY_BYTES

BASE_URL serves "/1k" (a 1 KB body) and "/generate?size=N". STREAM_BYTES is
not used: the streamed body has an absolute goal, not one relative to this
peer. Plain http.client runs the sequential load too, and reads a
MEMORY_BYTES body whole with read(). Prints
one JSON line: for each load the wall and CPU seconds (this process, all its
threads) of every run. httpx is only the yardstick of that benchmark: the
first run installs the pinned version into the repository's .venv.
"""

import asyncio
import http.client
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

    base, requests, concurrency, stream_bytes, runs, memory_bytes = sys.argv[1], *map(int, sys.argv[2:7])
    small = base + "/1k"
    host_port = base.split("://", 1)[1]

    connection = http.client.HTTPConnection(host_port)

    def get(path):
        connection.request("GET", path)
        return connection.getresponse().read()

    get("/1k")

    def stdlib_sequential():
        for _ in range(requests):
            assert len(get("/1k")) == 1024

    stdlib_times = timed(stdlib_sequential, runs)

    def stdlib_memory():
        assert len(get(f"/generate?size={memory_bytes}")) == memory_bytes

    stdlib_memory()
    memory_times = timed(stdlib_memory, runs)
    connection.close()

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
                      "concurrent": concurrent_times, "sequential_stdlib": stdlib_times,
                      "memory_stdlib": memory_times}))


if __name__ == "__main__":
    main()
