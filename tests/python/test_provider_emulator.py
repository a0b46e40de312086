"""The provider emulator itself: what C++ and Python tests of the provider protocols rely on.

Each provider refuses a wrong key with its own 401 body, replays the fixture
the query names (a JSON reply, a stream re-cut and re-terminated as asked,
raw bytes) and refuses fixture names with a path in them.
"""

from __future__ import annotations

import http.client
import json
import urllib.parse

import pytest

from fake_http_fixture import EMULATOR_KEY, FakeHttp


def post(server: FakeHttp, target: str, headers: dict[str, str]) -> tuple[int, bytes]:
    url = urllib.parse.urlsplit(server.http_url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    conn.request("POST", target, body=b"{}", headers=headers)
    reply = conn.getresponse()
    return reply.status, reply.read()


BEARER = {"Authorization": f"Bearer {EMULATOR_KEY}"}
AZURE = {"api-key": EMULATOR_KEY}


@pytest.mark.parametrize("target, headers, wrong", [
    ("/openai/v1/chat/completions", BEARER, {"Authorization": "Bearer nope"}),
    ("/openai/v1/responses", BEARER, {}),
    ("/openrouter/v1/chat/completions", BEARER, {"Authorization": EMULATOR_KEY}),
    ("/azure/openai/deployments/d/chat/completions?api-version=2024-10-21", AZURE, BEARER),
])
def test_each_provider_checks_its_key(provider_emulator, target, headers, wrong):
    sep = "&" if "?" in target else "?"
    status, body = post(provider_emulator, f"{target}{sep}replay=text.json", headers)
    assert status == 200 and "error" not in json.loads(body)
    status, body = post(provider_emulator, f"{target}{sep}replay=text.json", wrong)
    assert status == 401 and isinstance(json.loads(body)["error"], dict)


@pytest.mark.parametrize("query, expected", [
    ("replay=text.sse&eol=crlf", lambda s: s.count(b"\r\n\r\n") == 6 and b"\n\n" not in s.replace(b"\r\n", b"")),
    ("replay=text.sse&eol=cr", lambda s: b"\n" not in s and s.endswith(b"data: [DONE]\r\r")),
    ("replay=text.sse&chunk=1&close=mid_event", lambda s: s.endswith(b"\n\ndata: [")),
    ("replay=not_json.txt&status=502", lambda s: s.startswith(b"<html>")),
])
def test_replays_the_named_fixture_as_asked(provider_emulator, query, expected):
    try:
        status, body = post(provider_emulator, f"/openai/v1/chat/completions?{query}", BEARER)
    except http.client.IncompleteRead as cut:
        status, body = 200, cut.partial
    assert status in (200, 502)
    assert expected(body), body[-80:]


@pytest.mark.parametrize("name", ["../openai/text.json", ".hidden", "", "nope.json"])
def test_refuses_names_outside_the_fixtures(provider_emulator, name):
    status, _ = post(provider_emulator, f"/openai/v1/chat/completions?replay={urllib.parse.quote(name)}", BEARER)
    assert status in (400, 404)
