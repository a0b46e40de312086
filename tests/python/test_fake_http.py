"""The scripted HTTP(S) test server itself, driven by the standard library's client.

HTTP-facing tests trust what the server sends and records, so these check
exactly that: scripted replies and sequences, chunked and cut bodies, redirects,
the request log, the release of hanging replies by a reset, HTTPS with the CA
it made, and a derived server's route.
"""

from __future__ import annotations

import http.client
import json
import socket
import ssl
import sys
import threading
import urllib.parse
from pathlib import Path
from typing import Any

import pytest

from daemon_fixture import ControlError
from fake_http_fixture import FakeHttp

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import fake_http as fake_http_module  # noqa: E402


def fetch(server: FakeHttp, path: str, method: str = "GET", body: bytes | None = None,
          headers: dict[str, str] | None = None, https: bool = False) -> http.client.HTTPResponse:
    url = urllib.parse.urlsplit(server.https_url if https else server.http_url)
    if https:
        conn: http.client.HTTPConnection = http.client.HTTPSConnection(
            url.hostname, url.port, context=server.ssl_context(), timeout=30)
    else:
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    conn.request(method, path, body=body, headers=headers or {})
    return conn.getresponse()


@pytest.mark.parametrize("spec, status, headers, body", [
    ({"body": "hello"}, 200, [("Content-Length", "5")], b"hello"),
    ({"status": 503, "headers": [["Retry-After", "3"], ["X-A", "1"], ["X-A", "2"]], "body": "busy"}, 503,
     [("Retry-After", "3"), ("X-A", "1"), ("X-A", "2")], b"busy"),
    ({"json": {"a": [1, 2]}}, 200, [("Content-Type", "application/json")], b'{"a":[1,2]}'),
    ({"body_base64": "AAEC"}, 200, [], b"\x00\x01\x02"),
    ({"chunks": ["da", {"data": "ta", "delay_ms": 10}]}, 200, [("Transfer-Encoding", "chunked")], b"data"),
    ({"trickle": {"body": "slow", "bytes": 1, "delay_ms": 5}}, 200, [], b"slow"),
    ({"generate": {"size": 300}}, 200, [("Content-Length", "300")], fake_http_module.generated_body(300)),
    ({"generate": {"size": 70_000, "chunked": True}}, 200, [("Transfer-Encoding", "chunked")],
     fake_http_module.generated_body(70_000)),
    ({"redirect": "/there"}, 302, [("Location", "/there")], b""),
    ({"redirect": "/there", "status": 308}, 308, [("Location", "/there")], b""),
    ({"status": 204}, 204, [], b""),
])
def test_scripted_replies(fake_http: FakeHttp, spec: dict[str, Any], status: int,
                          headers: list[tuple[str, str]], body: bytes) -> None:
    fake_http.script({"GET /r": spec})
    for https in (False, True):
        response = fetch(fake_http, "/r", https=https)
        assert response.status == status
        for name, value in headers:
            assert (name, value) in response.getheaders()
        assert response.read() == body


def test_sequence_then_the_last_repeats(fake_http: FakeHttp) -> None:
    fake_http.script({"POST /seq": [{"status": 500}, {"status": 429}, {"body": "ok"}]})
    statuses = [fetch(fake_http, "/seq", "POST", b"x").status for _ in range(5)]
    assert statuses == [500, 429, 200, 200, 200]


def test_unscripted_is_404_and_script_entries_can_go(fake_http: FakeHttp) -> None:
    fake_http.script({"GET /a": {"body": "a"}, "GET /b": {"body": "b"}})
    fake_http.script({"GET /a": None})
    assert fetch(fake_http, "/a").status == 404
    assert fetch(fake_http, "/b").read() == b"b"
    fake_http.script({"GET /c": {"body": "c"}}, replace=True)
    assert fetch(fake_http, "/b").status == 404


def test_request_log_holds_everything_in_order(fake_http: FakeHttp) -> None:
    fake_http.script({"POST /log": {"body": ""}, "GET /log": {"body": ""}})
    fetch(fake_http, "/log?x=1&y=2", "POST", b"body bytes", {"X-One": "1", "Authorization": "Bearer t"}).read()
    fetch(fake_http, "/log", https=True).read()
    first, second = fake_http.requests(min_count=2)
    assert (first["seq"], first["scheme"], first["method"], first["path"], first["query"]) == \
        (1, "http", "POST", "/log", "x=1&y=2")
    assert ["X-One", "1"] in first["headers"] and ["Authorization", "Bearer t"] in first["headers"]
    assert first["body"] == "body bytes"
    assert (second["seq"], second["scheme"], second["method"]) == (2, "https", "GET")


@pytest.mark.parametrize("spec", [{"close": "before_reply"}, {"body": "0123456789", "close": "mid_body"},
                                  {"chunks": ["abc"], "close": "mid_body"}])
def test_cut_replies(fake_http: FakeHttp, spec: dict[str, Any]) -> None:
    fake_http.script({"GET /cut": spec})
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        fetch(fake_http, "/cut").read()


@pytest.mark.parametrize("spec", [{"hang": True}, {"chunks": ["first"], "hang": True}, {"delay_ms": 600000},
                                  {"await_requests": 1000}])
def test_reset_lets_go_of_waiting_replies(fake_http: FakeHttp, spec: dict[str, Any]) -> None:
    fake_http.script({"GET /wait": spec})
    url = urllib.parse.urlsplit(fake_http.http_url)
    sock = socket.create_connection((url.hostname, url.port), timeout=60)
    sock.sendall(b"GET /wait HTTP/1.1\r\nHost: x\r\n\r\n")
    fake_http.requests(min_count=1)
    fake_http.reset()
    received = b""
    while chunk := sock.recv(4096):
        received += chunk
    sock.close()
    assert b"200 OK" not in received or b"first" in received


def test_await_requests_holds_replies_until_enough_arrived(fake_http: FakeHttp) -> None:
    fake_http.script({"GET /together": {"await_requests": 3, "body": "go"}})
    results: list[bytes] = []
    threads = [threading.Thread(target=lambda: results.append(fetch(fake_http, "/together").read()))
               for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert results == [b"go"] * 3


def test_https_needs_the_ca(fake_http: FakeHttp) -> None:
    fake_http.script({"GET /tls": {"body": "secure"}})
    assert fetch(fake_http, "/tls", https=True).read() == b"secure"
    url = urllib.parse.urlsplit(fake_http.https_url)
    conn = http.client.HTTPSConnection(url.hostname, url.port, context=ssl.create_default_context(), timeout=30)
    with pytest.raises(ssl.SSLCertVerificationError):
        conn.request("GET", "/tls")


def test_bad_scripts_are_refused(fake_http: FakeHttp) -> None:
    for routes in ({"GET": {}}, {"GET /x": {"nope": 1}}, {"GET /x": {"body": "a", "json": 1}},
                   {"GET /x": {"close": "sometimes"}}, {"GET /x": []}):
        with pytest.raises(ControlError) as refused:
            fake_http.script(routes)
        assert refused.value.status == 400


DERIVED = '''
import sys
sys.path.insert(0, {support!r})
import fake_http

def setup(server):
    server.route("POST", "/v1/echo", lambda request: {{"json": {{"got": request["body"]}}}})

if __name__ == "__main__":
    fake_http.main(setup)
'''


def test_derived_server_adds_routes(tmp_path: Path) -> None:
    script = tmp_path / "derived_server.py"
    script.write_text(DERIVED.format(support=str(Path(fake_http_module.__file__).parent)))
    with FakeHttp(script=script) as server:
        assert json.loads(fetch(server, "/v1/echo", "POST", b"hi").read()) == {"got": "hi"}
        # A scripted reply wins over the route.
        server.script({"POST /v1/echo": {"status": 500}})
        assert fetch(server, "/v1/echo", "POST", b"hi").status == 500


def test_a_server_slower_to_start_than_a_quiet_machine_allows_is_waited_for():
    """On a loaded machine a server's start can take far longer than usual (here
    longer than the 30 s the fixtures once allowed any server): the fixture
    waits for it, up to its start limit, instead of failing the test."""
    slow = Path(__file__).resolve().parents[1] / "support" / "slow_start.py"
    with FakeHttp(script=slow, extra_args=["31", str(fake_http_module.__file__)]) as server:
        assert fetch(server, "/nothing-scripted").status == 404
