#!/usr/bin/env python3
"""Loopback emulator of the model providers' HTTP APIs, on the scripted test server.

Each provider sits under its own prefix, so a test's endpoint base is the
server's URL followed by the prefix:

    /openai       POST /v1/chat/completions and POST /v1/responses
    /openrouter   POST /v1/chat/completions
    /azure        POST /openai/deployments/{deployment}/chat/completions?api-version=...
    /anthropic    POST /v1/messages
    /gemini       POST /v1beta/models/{model}:generateContent?key=...
                  POST /v1beta/models/{model}:streamGenerateContent?alt=sse&key=...
    /vertex       POST .../publishers/google/models/{model}:generateContent
    /bedrock      POST /model/{model id}/converse

A route first checks its provider's authentication against the key given
with --api-key and answers a wrong or missing one with that provider's error
body: the bearer pair for OpenAI, OpenRouter and Vertex, `api-key` for Azure
(401 each); `x-api-key` with the version and beta headers for Anthropic
(401); the `key` query parameter for Gemini (400). Bedrock requests are
signed instead: the emulator recomputes the AWS Signature Version 4 of the
request as received (method, path without the /bedrock prefix, query,
the headers the signature names, body) with the secret key given with
--aws-secret-key and the key id given with --aws-access-key, and answers a
mismatch with 403 and the service's error body. It then replays the fixture
the query names (for Bedrock the query is signed like the rest), from the
protocol's fixture directory
(components/halyn-inference/tests/fixtures/providers/<protocol>; Vertex
replays Gemini's):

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
import base64
import hashlib
import hmac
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
    "anthropic": {"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}},
    "vertex-ai": {"error": {"code": 401, "message": "Request had invalid authentication credentials.",
                            "status": "UNAUTHENTICATED"}},
}

GEMINI_BAD_KEY = {"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.",
                            "status": "INVALID_ARGUMENT"}}

ANTHROPIC_VERSION = "2023-06-01"
ANTHROPIC_BETA = "prompt-caching-2024-07-31,extended-cache-ttl-2025-04-11"

BEDROCK_BAD_SIGNATURE = {"message": "The request signature we calculated does not match the signature you "
                                    "provided. Check your AWS Secret Access Key and signing method. Consult the "
                                    "service documentation for details."}


def header(request: dict[str, Any], name: str) -> str | None:
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def authorised(protocol: str, request: dict[str, Any], key: str) -> bool:
    if protocol == "azure-openai":
        return header(request, "api-key") == key
    if protocol == "anthropic":
        return (header(request, "x-api-key") == key and header(request, "anthropic-version") == ANTHROPIC_VERSION
                and header(request, "anthropic-beta") == ANTHROPIC_BETA)
    if protocol == "google-gemini":
        return dict(urllib.parse.parse_qsl(request["query"])).get("key") == key
    return header(request, "Authorization") == f"Bearer {key}"


def aws_quote(text: str) -> str:
    return urllib.parse.quote(text, safe="-_.~")


def sigv4_matches(request: dict[str, Any], prefix: str, access_key: str, secret_key: str) -> bool:
    """Whether the request carries a valid AWS Signature Version 4, recomputed here from what was received."""
    authorization = header(request, "authorization") or ""
    algorithm, _, rest = authorization.partition(" ")
    fields = dict(part.strip().split("=", 1) for part in rest.split(",") if "=" in part)
    if algorithm != "AWS4-HMAC-SHA256" or not {"Credential", "SignedHeaders", "Signature"} <= fields.keys():
        return False
    key_id, _, scope = fields["Credential"].partition("/")
    date_stamp, region, service, terminator = (scope.split("/") + ["", "", "", ""])[:4]
    signed = fields["SignedHeaders"].split(";")
    amz_date = header(request, "x-amz-date")
    if key_id != access_key or terminator != "aws4_request" or not amz_date or not amz_date.startswith(date_stamp):
        return False
    if "host" not in signed or "x-amz-date" not in signed:
        return False
    if header(request, "x-amz-security-token") is not None and "x-amz-security-token" not in signed:
        return False
    canonical_headers = ""
    for name in signed:
        value = header(request, name)
        if value is None:
            return False
        canonical_headers += f"{name}:{' '.join(value.split())}\n"
    pairs = sorted((aws_quote(k), aws_quote(v)) for k, v in urllib.parse.parse_qsl(request["query"],
                                                                                  keep_blank_values=True))
    canonical_query = "&".join(f"{k}={v}" for k, v in pairs)
    body = base64.b64decode(request["body_base64"])
    canonical_request = "\n".join([request["method"], request["path"][len(prefix):], canonical_query,
                                   canonical_headers, fields["SignedHeaders"], hashlib.sha256(body).hexdigest()])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical_request.encode("utf-8")).hexdigest()])

    def sign(key: bytes, data: str) -> bytes:
        return hmac.new(key, data.encode("utf-8"), hashlib.sha256).digest()

    signing_key = sign(sign(sign(sign(f"AWS4{secret_key}".encode("utf-8"), date_stamp), region), service),
                       "aws4_request")
    expected = hmac.new(signing_key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, fields["Signature"])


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


def replay(protocol: str, request: dict[str, Any], key: str, fixtures: str | None = None) -> dict[str, Any]:
    if protocol != "bedrock" and not authorised(protocol, request, key):
        if protocol == "google-gemini":
            return {"status": 400, "json": GEMINI_BAD_KEY}
        return {"status": 401, "json": UNAUTHORISED[protocol]}
    query = dict(urllib.parse.parse_qsl(request["query"]))
    name = query.get("replay", "")
    if not name or "/" in name or "\\" in name or name.startswith("."):
        return {"status": 400, "json": {"error": f"replay must name a fixture file, not {name!r}"}}
    path = FIXTURES / (fixtures or protocol) / name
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


def ending_with(suffix: str, handler: Any) -> Any:
    """A prefix route that also needs the path to end with `suffix`."""
    def route(request: dict[str, Any]) -> dict[str, Any]:
        if not request["path"].endswith(suffix):
            return {"status": 404, "json": {"error": f"no route for {request['path']}"}}
        return handler(request)
    return route


def setup(key: str, access_key: str, secret_key: str):
    def install(server: fake_http.FakeHttpServer) -> None:
        def route(protocol: str, fixtures: str | None = None):
            return lambda request: replay(protocol, request, key, fixtures)

        def bedrock(request: dict[str, Any]) -> dict[str, Any]:
            if not sigv4_matches(request, "/bedrock", access_key, secret_key):
                return {"status": 403, "headers": [["x-amzn-ErrorType", "InvalidSignatureException"]],
                        "json": BEDROCK_BAD_SIGNATURE}
            return replay("bedrock", request, key)

        server.route("POST", "/openai/v1/chat/completions", route("openai"))
        server.route("POST", "/openai/v1/responses", route("openai-responses"))
        server.route("POST", "/openrouter/v1/chat/completions", route("openrouter"))
        server.route_prefix("POST", "/azure/openai/deployments/", route("azure-openai"))
        server.route("POST", "/anthropic/v1/messages", route("anthropic"))
        server.route_prefix("POST", "/gemini/v1beta/models/", route("google-gemini"))
        server.route_prefix("POST", "/vertex/", ending_with(":generateContent", route("vertex-ai", "google-gemini")))
        server.route_prefix("POST", "/bedrock/model/", ending_with("/converse", bedrock))
    return install


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--api-key", default="emulator-key")
    parser.add_argument("--aws-access-key", default="AKIDEMULATOR")
    parser.add_argument("--aws-secret-key", default="emulator-aws-secret")
    args, rest = parser.parse_known_args()
    fake_http.main(setup(args.api_key, args.aws_access_key, args.aws_secret_key), rest)


if __name__ == "__main__":
    main()
