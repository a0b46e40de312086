"""The reference load for the daemon link benchmark: a plain Python websockets
client on one connection, CALLERS concurrent callers each making CALLS
sequential "echo" calls, replies matched by id. Prints one JSON line with
calls/s and latency percentiles in microseconds.

    python bench/daemon_link_bench.py URL [CALLERS] [CALLS]
"""

import asyncio
import json
import sys
import time

from websockets.asyncio.client import connect


async def main(url: str, callers: int, calls: int) -> None:
    async with connect(url, max_size=None, ping_interval=None, compression=None) as ws:
        waiting: dict[int, asyncio.Future] = {}

        async def read_replies() -> None:
            async for text in ws:
                reply = json.loads(text)
                future = waiting.pop(reply.get("id"), None)
                if future is not None:
                    future.set_result(reply)

        reader = asyncio.create_task(read_replies())
        next_id = 2
        latencies: list[float] = []

        async def call(method: str, params) -> dict:
            nonlocal next_id
            request_id, next_id = next_id, next_id + 1
            future = asyncio.get_running_loop().create_future()
            waiting[request_id] = future
            await ws.send(json.dumps({"id": request_id, "jsonrpc": "2.0", "method": method, "params": params},
                                     separators=(",", ":"), sort_keys=True))
            return await future

        await call("server.handshake", {"client_version": "bench", "protocol_version": 3, "required_capabilities": []})

        async def caller(index: int) -> None:
            for n in range(calls):
                started = time.perf_counter()
                reply = await call("echo", {"caller": index, "n": n})
                latencies.append(time.perf_counter() - started)
                assert reply["result"] == {"caller": index, "n": n}

        cpu_before = time.process_time()
        started = time.perf_counter()
        await asyncio.gather(*(caller(i) for i in range(callers)))
        elapsed = time.perf_counter() - started
        cpu_s = time.process_time() - cpu_before
        reader.cancel()

    report(latencies, elapsed, cpu_s)


def report(latencies: list[float], elapsed: float, cpu_s: float) -> None:
    """Prints the one JSON line the benchmark reads."""
    latencies.sort()
    print(json.dumps({
        "calls_per_s": len(latencies) / elapsed,
        "p50_us": latencies[len(latencies) // 2] * 1e6,
        "p99_us": latencies[int(len(latencies) * 0.99)] * 1e6,
        "cpu_s": cpu_s,
    }))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8,
                     int(sys.argv[3]) if len(sys.argv) > 3 else 5000))
