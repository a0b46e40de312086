#!/usr/bin/env python3
"""Loopback emulator of the model providers' HTTP APIs, on the scripted test server.

Each provider sits under its own prefix, so a test's endpoint base is the
server's URL followed by the prefix:

    /openai       POST /v1/chat/completions and POST /v1/responses
    /openrouter   POST /v1/chat/completions
    /azure        POST /openai/deployments/{deployment}/chat/completions?api-version=...

A route first checks its provider's authentication header against the key
given with --api-key (the bearer pair for OpenAI and OpenRouter, `api-key`
for Azure) and answers a wrong or missing one with that provider's 401 error
body. It then replays the fixture the query names, from the protocol's
fixture directory (components/halyn-inference/tests/fixtures/providers/<protocol>):

    replay=NAME        the fixture file: NAME.json is a JSON body, NAME.sse an
                       event stream (written with LF line ends), anything
                       else raw bytes
    status=N           the reply's status (default 200)
    eol=lf|crlf|cr     line ends of a replayed stream (default lf)
    chunk=N            a stream sent N characters per chunk (default: whole)
    crlf_split=1       a stream cut after every CR, so each CR LF is split
    delay_ms=N         wait between chunks
    close=mid_event    the stream stops in the middle of its last event and
                       the connection closes

Fixture names are plain file names; anything with a path in it is refused
with 400. A scripted reply of the same route (POST /script) still wins, so
tests can make a provider fail in other ways.
"""

from __future__ import annotations

import argparse
import json
import sys
import urllib.parse
from pathlib import Path
from typing import Any

import fake_http

FIXTURES = Path(__file__).resolve().parents[2] / "components" / "halyn-inference" / "tests" / "fixtures" / "providers"

UNAUTHORISED = {
    "openai": {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error",
                         "param": None, "code": "invalid_api_key"}},
    "openai-responses": {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error",
                                   "param": None, "code": "invalid_api_key"}},
    "openrouter": {"error": {"message": "No auth credentials found", "code": 401}},
    "azure-openai": {"error": {"code": "401", "message": "Access denied due to invalid subscription key or wrong "
                                                         "API endpoint."}},
}


def header(request: dict[str, Any], name: str) -> str | None:
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def authorised(protocol: str, request: dict[str, Any], key: str) -> bool:
    if protocol == "azure-openai":
        return header(request, "api-key") == key
    return header(request, "Authorization") == f"Bearer {key}"


def stream_chunks(text: str, query: dict[str, str]) -> tuple[list[Any], bool]:
    """The chunks of a replayed stream, and whether the connection closes early."""
    eol = {"lf": "\n", "crlf": "\r\n", "cr": "\r"}[query.get("eol", "lf")]
    text = text.replace("\n", eol)
    close = query.get("close") == "mid_event"
    if close:
        # Keep the stream up to the middle of its last event.
        last = text.rstrip(eol).rfind(eol * 2)
        start = last + 2 * len(eol) if last >= 0 else 0
        text = text[: start + max(1, (len(text) - start) // 2)]
    if query.get("crlf_split") == "1":
        pieces = [piece + "\r" for piece in text.split("\r")]
        pieces[-1] = pieces[-1][:-1]
    else:
        size = int(query.get("chunk", 0)) or max(1, len(text))
        pieces = [text[at:at + size] for at in range(0, len(text), size)]
    delay = int(query.get("delay_ms", 0))
    chunks: list[Any] = [{"data": piece, "delay_ms": delay} if delay else piece for piece in pieces if piece]
    return chunks, close


def replay(protocol: str, request: dict[str, Any], key: str) -> dict[str, Any]:
    if not authorised(protocol, request, key):
        return {"status": 401, "json": UNAUTHORISED[protocol]}
    query = dict(urllib.parse.parse_qsl(request["query"]))
    name = query.get("replay", "")
    if not name or "/" in name or "\\" in name or name.startswith("."):
        return {"status": 400, "json": {"error": f"replay must name a fixture file, not {name!r}"}}
    path = FIXTURES / protocol / name
    if not path.is_file():
        return {"status": 404, "json": {"error": f"no fixture {protocol}/{name}"}}
    status = int(query.get("status", 200))
    if path.suffix == ".json":
        return {"status": status, "json": json.loads(path.read_text(encoding="utf-8"))}
    if path.suffix == ".sse":
        chunks, close = stream_chunks(path.read_text(encoding="utf-8"), query)
        spec: dict[str, Any] = {"status": status, "headers": [["Content-Type", "text/event-stream"]],
                                "chunks": chunks}
        if close:
            spec["close"] = "mid_body"
        return spec
    return {"status": status, "headers": [["Content-Type", "text/html"]],
            "body": path.read_text(encoding="utf-8")}


def setup(key: str):
    def install(server: fake_http.FakeHttpServer) -> None:
        def route(protocol: str):
            return lambda request: replay(protocol, request, key)

        server.route("POST", "/openai/v1/chat/completions", route("openai"))
        server.route("POST", "/openai/v1/responses", route("openai-responses"))
        server.route("POST", "/openrouter/v1/chat/completions", route("openrouter"))
        server.route_prefix("POST", "/azure/openai/deployments/", route("azure-openai"))
    return install


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--api-key", default="emulator-key")
    args, rest = parser.parse_known_args()
    fake_http.main(setup(args.api_key), rest)


if __name__ == "__main__":
    main()
