#!/usr/bin/env python3
"""Python peer of halyn_remote_sse_bench: a Responses event-stream body split
with the standard library and each event's data read with json.loads.

Reads the body the benchmark wrote (byte for byte the one it times), splits
it as the maker's managed inference reply is split (line ends unified, blocks
at blank lines, "event:" and "data:" lines, data lines joined by a line
feed), loads every event's data and folds the text deltas and function
calls. Times that `--rounds` times and prints one JSON line: the seconds of
each round and the folded reply's text length, byte sum and tool-call count.
Standard library only.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def events(body: str):
    if "\r\n" in body:
        body = body.replace("\r\n", "\n")
    for block in body.split("\n\n"):
        block = block.strip()
        if not block:
            continue
        name, data = "", ""
        for line in block.split("\n"):
            if line.startswith("event:"):
                name = line[6:].strip()
            elif line.startswith("data:"):
                if data:
                    data += "\n"
                data += line[5:].strip()
        if name and data:
            try:
                yield name, json.loads(data)
            except ValueError:
                continue


def fold(body: str) -> tuple[str, int]:
    text: list[str] = []
    calls: dict[int, list[str]] = {}
    for name, data in events(body):
        if name == "response.output_text.delta":
            delta = data.get("delta")
            if isinstance(delta, str):
                text.append(delta)
        elif name == "response.output_item.added":
            item = data.get("item") or {}
            if item.get("type") == "function_call":
                calls[data.get("output_index", 0)] = []
        elif name == "response.function_call_arguments.delta":
            calls.setdefault(data.get("output_index", 0), []).append(data.get("delta", ""))
        elif name == "response.function_call_arguments.done":
            calls[data.get("output_index", 0)] = [data.get("arguments", "")]
    for index, pieces in calls.items():
        try:
            json.loads("".join(pieces))
        except ValueError:
            pass
    return "".join(text), len(calls)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("body")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    body = Path(args.body).read_bytes().decode("utf-8")
    text, calls = fold(body)
    encoded = text.encode()
    print(json.dumps({"seconds": timed(lambda: fold(body), args.rounds), "text_bytes": len(encoded),
                      "text_byte_sum": sum(encoded), "tool_calls": calls}))


if __name__ == "__main__":
    main()
