#!/usr/bin/env python3
"""Python peer of halyn_sse_bench: the same streams through httpx-sse and the openai client.

Generates the two chat-completions streams of the benchmark (byte for byte
the ones halyn_sse_bench generates), cuts them into the same chunks and
times, each `--rounds` times:

  decode   httpx-sse's line and event decoders fed the chunks from a generator
  fold     the same, plus json.loads of each event and the fold of text, tool
           calls, usage and stop reason that halyn's accumulator does
  http     (with --url) one whole streamed answer from the provider emulator,
           read by the official openai client with stream=True and folded

Prints one JSON line: per (stream, chunk size) the seconds of each round,
the event count and a CRC-32 of the (event, data) pairs, and the folded
reply's digest; for http the wall and CPU seconds of each answer.

httpx-sse, sseclient-py and openai are installed into the repository's .venv on the first
run (bench/venv_peer.py); nothing else uses them.
"""

from __future__ import annotations

import argparse
import codecs
import json
import sys
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402
from venv_peer import ensure_peer  # noqa: E402

ensure_peer("httpx_sse", "httpx-sse==0.4.3", "httpx-sse")
from httpx_sse._decoders import SSEDecoder, SSELineDecoder  # noqa: E402

ensure_peer("sseclient", "sseclient-py==2.1.2", "sseclient-py")
from sseclient import SSEClient  # noqa: E402

HEAD = '{"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1760000000,"model":"gpt-4o","choices":'


def text_stream(deltas: int) -> bytes:
    parts = [f'data: {HEAD}[{{"index":0,"delta":{{"content":"w{i} "}},"finish_reason":null}}]}}\n\n'
             for i in range(deltas)]
    parts.append(f'data: {HEAD}[{{"index":0,"delta":{{}},"finish_reason":"stop"}}]}}\n\n')
    parts.append(f'data: {HEAD}[],"usage":{{"prompt_tokens":12,"completion_tokens":{deltas},'
                 f'"total_tokens":{deltas + 12}}}}}\n\n')
    parts.append("data: [DONE]\n\n")
    return "".join(parts).encode()


def tool_stream(deltas: int, calls: int = 4) -> bytes:
    parts = [f'data: {HEAD}[{{"index":0,"delta":{{"tool_calls":[{{"index":{c},"id":"call_{c}","type":"function",'
             f'"function":{{"name":"tool_{c}","arguments":""}}}}]}},"finish_reason":null}}]}}\n\n'
             for c in range(calls)]
    per_call = deltas // calls
    for j in range(deltas):
        c, k = j % calls, j // calls
        fragment = '{\\"q\\":\\"' if k == 0 else 'z\\"}' if k == per_call - 1 else f"a{k}"
        parts.append(f'data: {HEAD}[{{"index":0,"delta":{{"tool_calls":[{{"index":{c},'
                     f'"function":{{"arguments":"{fragment}"}}}}]}},"finish_reason":null}}]}}\n\n')
    parts.append(f'data: {HEAD}[{{"index":0,"delta":{{}},"finish_reason":"tool_calls"}}]}}\n\n')
    parts.append(f'data: {HEAD}[],"usage":{{"prompt_tokens":12,"completion_tokens":{deltas},'
                 f'"total_tokens":{deltas + 12}}}}}\n\n')
    parts.append("data: [DONE]\n\n")
    return "".join(parts).encode()


def chunks_of(body: bytes, size: int):
    for at in range(0, len(body), size):
        yield body[at:at + size]


def events(chunks):
    """(event, data) of each event, as httpx-sse reads them from byte chunks."""
    text = codecs.getincrementaldecoder("utf-8")()
    lines, decoder = SSELineDecoder(), SSEDecoder()
    for chunk in chunks:
        for line in lines.decode(text.decode(chunk)):
            sse = decoder.decode(line)
            if sse is not None:
                # httpx-sse names an unnamed event "message", as browsers do;
                # halyn's decoder leaves the name empty.
                yield ("" if sse.event == "message" else sse.event), sse.data


def sseclient_events(chunks):
    """(event, data) of each event, as sseclient-py reads them from byte chunks."""
    for sse in SSEClient(chunks).events():
        yield ("" if sse.event == "message" else sse.event), sse.data


def digest(pairs) -> tuple[int, int]:
    crc, count = 0, 0
    for name, data in pairs:
        crc = zlib.crc32(f"{name}\n{data}\n\n".encode(), crc)
        count += 1
    return count, crc


class Fold:
    """What halyn's stream accumulator keeps of a chat-completions stream."""

    def __init__(self) -> None:
        self.text: list[str] = []
        self.names: dict[int, str] = {}
        self.ids: dict[int, str] = {}
        self.buffers: dict[int, list[str]] = {}
        self.usage = [0, 0]
        self.stop = None

    def chunk(self, obj: dict) -> None:
        choices = obj.get("choices")
        if choices:
            choice = choices[0]
            reason = choice.get("finish_reason")
            if reason:
                self.stop = reason
            delta = choice.get("delta") or {}
            content = delta.get("content")
            if content:
                self.text.append(content)
            for call in delta.get("tool_calls") or []:
                self.call(call.get("index", 0), call.get("id"), call.get("function"))
        usage = obj.get("usage")
        if usage:
            self.usage = [max(self.usage[0], usage.get("prompt_tokens", 0)),
                          max(self.usage[1], usage.get("completion_tokens", 0))]

    def call(self, index, call_id, function) -> None:
        if function is None:
            return
        name = function.get("name") if isinstance(function, dict) else getattr(function, "name", None)
        arguments = function.get("arguments") if isinstance(function, dict) else getattr(function, "arguments", None)
        if isinstance(name, str):
            self.names[index] = name
            self.buffers.setdefault(index, [])
        if isinstance(call_id, str):
            self.ids[index] = call_id
        if arguments:
            self.buffers.setdefault(index, []).append(arguments)

    def finish(self) -> tuple[str, list]:
        calls = []
        for index in sorted(self.names):
            text = "".join(self.buffers.get(index, []))
            try:
                arguments = json.loads(text) if text.strip() else {}
            except ValueError:
                arguments = {}
            calls.append((self.ids.get(index), self.names[index], arguments if isinstance(arguments, dict) else {}))
        return "".join(self.text), calls


def reply_digest(text: str, calls: list) -> int:
    crc = zlib.crc32(text.encode())
    for _, name, arguments in calls:
        crc = zlib.crc32((name + json.dumps(arguments, sort_keys=True, separators=(",", ":"))).encode(), crc)
    return crc


def fold(chunks, reader=events) -> tuple[str, list]:
    folded = Fold()
    for _, data in reader(chunks):
        if data != "[DONE]":
            folded.chunk(json.loads(data))
    return folded.finish()


def http_answers(url: str, key: str, rounds: int) -> dict:
    ensure_peer("openai", "openai==3.51.0", "openai")
    import openai

    client = openai.OpenAI(base_url=url, api_key=key, max_retries=0)

    def answer() -> tuple[str, list]:
        folded = Fold()
        stream = client.chat.completions.create(model="gpt-4o", messages=[{"role": "user", "content": "go"}],
                                                stream=True)
        for chunk in stream:
            if chunk.choices:
                choice = chunk.choices[0]
                if choice.finish_reason:
                    folded.stop = choice.finish_reason
                delta = choice.delta
                if delta.content:
                    folded.text.append(delta.content)
                for call in delta.tool_calls or []:
                    folded.call(call.index, call.id, call.function)
        return folded.finish()

    text, calls = answer()
    wall, cpu = [], []
    for _ in range(rounds):
        start, start_cpu = time.perf_counter(), time.process_time()
        answer()
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return {"wall": wall, "cpu": cpu, "digest": reply_digest(text, calls), "calls": len(calls)}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--text-deltas", type=int, default=100_000)
    parser.add_argument("--tool-deltas", type=int, default=10_000)
    parser.add_argument("--chunks", default="1400,16384")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--url")
    parser.add_argument("--key", default="")
    parser.add_argument("--http-rounds", type=int, default=10)
    args = parser.parse_args()

    streams = {"text": text_stream(args.text_deltas), "tools": tool_stream(args.tool_deltas)}
    out: dict = {"streams": {}}
    for name, body in streams.items():
        for size in (int(s) for s in args.chunks.split(",")):
            count, crc = digest(events(chunks_of(body, size)))
            text, calls = fold(chunks_of(body, size))
            out["streams"][f"{name}/{size}"] = {
                "bytes": len(body), "events": count, "crc": crc, "reply": reply_digest(text, calls),
                "decode": timed(lambda: sum(1 for _ in events(chunks_of(body, size))), args.rounds),
                "fold": timed(lambda: fold(chunks_of(body, size)), args.rounds),
                "sseclient_decode": timed(lambda: sum(1 for _ in sseclient_events(chunks_of(body, size))), args.rounds),
                "sseclient_fold": timed(lambda: fold(chunks_of(body, size), sseclient_events), args.rounds),
            }
    if args.url:
        out["http"] = http_answers(args.url, args.key, args.http_rounds)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
