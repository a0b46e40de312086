#!/usr/bin/env python3
"""Stands in for the vllm-mlx model server in tests.

Called as the pool calls the real program:

    fake_vllm_mlx.py serve MODEL_DIR --host 127.0.0.1 --port PORT

it serves on HOST:PORT "GET /v1/models" (200, the one model named by
MODEL_DIR) and an OpenAI-compatible "POST /v1/chat/completions" (200, a
reply whose text is "fake reply"), until it is stopped. Modes, chosen by
environment:

- FAKE_VLLM_RECORD (a path): one JSON line appended at start
  {"event": "start", "pid", "pgid", "argv", "hf_hub_cache"} and one per
  request {"event": "request", "method", "path", "body"}.
- FAKE_VLLM_START_DELAY (seconds, a float): waits that long before listening
  (a slow start).
- FAKE_VLLM_EXIT_DURING_START (an integer): exits with that status before
  listening.
- FAKE_VLLM_NEVER_HEALTHY (any value): listens, but "/v1/models" answers 503.
- FAKE_VLLM_IGNORE_SIGTERM (any value): SIGTERM is ignored, so only SIGKILL
  stops it.
- FAKE_VLLM_GRANDCHILD (any value): starts a grandchild in its process group
  that sleeps until it is signalled; its pid goes into the start record as
  "grandchild".
- FAKE_VLLM_EXIT_AFTER_REQUESTS (an integer N): exits (status 0) once it
  answered N chat-completion requests.

Python standard library only.
"""

from __future__ import annotations

import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import time


def record(entry: dict) -> None:
    path = os.environ.get("FAKE_VLLM_RECORD")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def parse_arguments(argv: list[str]) -> tuple[str, str, int]:
    if len(argv) < 2 or argv[0] != "serve":
        sys.stderr.write("usage: fake_vllm_mlx.py serve MODEL_DIR --host HOST --port PORT\n")
        sys.exit(2)
    model, host, port = argv[1], "127.0.0.1", 8000
    rest = argv[2:]
    for flag, value in zip(rest[::2], rest[1::2]):
        if flag == "--host":
            host = value
        elif flag == "--port":
            port = int(value)
    return model, host, port


def main() -> None:
    model, host, port = parse_arguments(sys.argv[1:])
    if os.environ.get("FAKE_VLLM_IGNORE_SIGTERM") is not None:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    start = {
        "event": "start",
        "pid": os.getpid(),
        "pgid": os.getpgid(0),
        "argv": sys.argv[1:],
        "hf_hub_cache": os.environ.get("HF_HUB_CACHE"),
    }
    if os.environ.get("FAKE_VLLM_GRANDCHILD") is not None:
        sleeper = subprocess.Popen(
            [sys.executable, "-c", "import time\nwhile True: time.sleep(60)"],
            stdin=subprocess.DEVNULL,
        )
        start["grandchild"] = sleeper.pid
    record(start)
    print(f"fake vllm-mlx serving {model} on {host}:{port}", flush=True)

    delay = os.environ.get("FAKE_VLLM_START_DELAY")
    if delay:
        time.sleep(float(delay))
    exit_status = os.environ.get("FAKE_VLLM_EXIT_DURING_START")
    if exit_status is not None:
        print("fake vllm-mlx failed to start", file=sys.stderr, flush=True)
        sys.exit(int(exit_status))

    never_healthy = os.environ.get("FAKE_VLLM_NEVER_HEALTHY") is not None
    exit_after = os.environ.get("FAKE_VLLM_EXIT_AFTER_REQUESTS")
    remaining = [int(exit_after)] if exit_after is not None else None
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt: str, *args) -> None:
            sys.stderr.write("fake vllm-mlx: " + (fmt % args) + "\n")

        def answer(self, status: int, body: dict) -> None:
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def do_GET(self) -> None:
            record({"event": "request", "method": "GET", "path": self.path, "body": ""})
            if self.path != "/v1/models":
                self.answer(404, {"error": "not found"})
            elif never_healthy:
                self.answer(503, {"error": "loading"})
            else:
                self.answer(200, {"object": "list", "data": [{"id": model, "object": "model"}]})

        def do_POST(self) -> None:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            record({"event": "request", "method": "POST", "path": self.path, "body": body})
            if self.path != "/v1/chat/completions":
                self.answer(404, {"error": "not found"})
                return
            self.answer(200, {
                "id": "chatcmpl-fake",
                "object": "chat.completion",
                "model": model,
                "choices": [{
                    "index": 0,
                    "message": {"role": "assistant", "content": "fake reply"},
                    "finish_reason": "stop",
                }],
                "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5},
            })
            if remaining is not None:
                with lock:
                    remaining[0] -= 1
                    if remaining[0] <= 0:
                        os._exit(0)

    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
