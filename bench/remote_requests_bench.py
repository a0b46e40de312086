#!/usr/bin/env python3
"""Python peers of halyn_remote_requests_bench: the same chat-completions
requests to the same scripted server.

    .venv/bin/python bench/remote_requests_bench.py BASE_URL CONCURRENCY ROUNDS

Each round sends CONCURRENCY requests at once, twice over (and once more one
at a time: http_client_one_at_a_time, one connection, json.loads of each
reply):

  http_client  a thread pool of CONCURRENCY workers, each POSTing the request
               body with http.client on a connection of its own thread (kept
               between rounds) and reading the JSON reply with json.loads
  litellm      CONCURRENCY litellm.acompletion calls gathered on one event
               loop, the model "openai/bench-model" with its api_base set to
               the server (litellm is installed into the .venv on the first
               run; when that fails the load is skipped and says why)

Prints one JSON line: per load the wall and CPU seconds (this process, all
its threads) of every round and the latency of every request.
"""

from __future__ import annotations

import asyncio
import http.client
import importlib
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

BODY = json.dumps({
    "max_tokens": 64,
    "messages": [{"content": "Say hello to the benchmark in one short sentence.", "role": "user"}],
    "model": "bench-model",
}).encode()
HEADERS = {"Authorization": "Bearer sk-bench", "Content-Type": "application/json"}


def timed_rounds(run, rounds):
    run()  # warm-up
    walls, cpus, latencies = [], [], []
    for _ in range(rounds):
        start, cpu_start = time.perf_counter(), time.process_time()
        latencies.extend(run())
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() - cpu_start)
    return {"wall": walls, "cpu": cpus, "latencies": latencies}


def http_client_load(base, concurrency, rounds):
    target = urllib.parse.urlsplit(base)
    local = threading.local()

    def one(_):
        connection = getattr(local, "connection", None)
        if connection is None:
            connection = local.connection = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
        start = time.perf_counter()
        connection.request("POST", "/v1/chat/completions", body=BODY, headers=HEADERS)
        reply = json.loads(connection.getresponse().read())
        assert reply["choices"][0]["message"]["content"]
        return time.perf_counter() - start

    with ThreadPoolExecutor(max_workers=concurrency) as pool:
        return timed_rounds(lambda: list(pool.map(one, range(concurrency))), rounds)


def http_client_one_at_a_time(base, concurrency, rounds):
    target = urllib.parse.urlsplit(base)
    connection = http.client.HTTPConnection(target.hostname, target.port, timeout=60)

    def one():
        start = time.perf_counter()
        connection.request("POST", "/v1/chat/completions", body=BODY, headers=HEADERS)
        reply = json.loads(connection.getresponse().read())
        assert reply["choices"][0]["message"]["content"]
        return time.perf_counter() - start

    try:
        return timed_rounds(lambda: [one() for _ in range(concurrency)], rounds)
    finally:
        connection.close()


def ensure_litellm():
    """litellm, installed into the repository's .venv when absent; or the reason it is not there."""
    # Its bundled price table, not the one it would fetch from the network.
    os.environ.setdefault("LITELLM_LOCAL_MODEL_COST_MAP", "True")
    try:
        return importlib.import_module("litellm"), None
    except ImportError:
        pass
    venv = (ROOT / ".venv").resolve()
    if Path(sys.prefix).resolve() != venv:
        return None, f"run with {ROOT / '.venv' / 'bin' / 'python'} to install litellm there"
    try:
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "litellm"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
        return importlib.import_module("litellm"), None
    except Exception as failure:  # any failure to install only skips this load
        return None, f"litellm could not be installed: {failure}"


def litellm_load(litellm, base, concurrency, rounds):
    messages = [{"content": "Say hello to the benchmark in one short sentence.", "role": "user"}]

    async def one():
        start = time.perf_counter()
        reply = await litellm.acompletion(model="openai/bench-model", messages=messages, max_tokens=64,
                                          api_base=base + "/v1", api_key="sk-bench")
        assert reply.choices[0].message.content
        return time.perf_counter() - start

    loop = asyncio.new_event_loop()

    def burst():
        async def gathered():
            return await asyncio.gather(*(one() for _ in range(concurrency)))
        return loop.run_until_complete(gathered())

    try:
        return timed_rounds(burst, rounds)
    finally:
        loop.close()


def main():
    base, concurrency, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    result = {"http_client": http_client_load(base, concurrency, rounds),
              "http_client_one_at_a_time": http_client_one_at_a_time(base, concurrency, rounds)}
    litellm, reason = ensure_litellm()
    if litellm is None:
        result["litellm_skipped"] = reason
    else:
        litellm.telemetry = False
        result["litellm_version"] = getattr(litellm, "__version__", None) or _version("litellm")
        result["litellm"] = litellm_load(litellm, base, concurrency, rounds)
    print(json.dumps(result))


def _version(name):
    try:
        from importlib.metadata import version
        return version(name)
    except Exception:
        return "?"


if __name__ == "__main__":
    main()
