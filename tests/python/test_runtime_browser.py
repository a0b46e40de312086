"""HalynRuntime.browser_run and browser_close: one headless Chromium per
runtime, launched on first use and run as a child of this process, driven
by JSON scripts against pages of the scripted HTTP server."""

from __future__ import annotations

import json
import os
import shutil
import sys
import threading
import time
from pathlib import Path

import pytest

import halyn_runtime

pytestmark = pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")

FAKE_TOOL = Path(__file__).resolve().parents[1] / "support" / "fake_security.py"
FORM = ("<html><head><title>Form page</title></head><body><h1 id=\"heading\">Before</h1>"
        "<button onclick=\"document.getElementById('heading').textContent='After'\">Submit order</button>"
        "</body></html>")


def browsers() -> dict[int, list[str]]:
    """The Chromium children of this process: pid to command line."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            argv = (entry / "cmdline").read_bytes().decode(errors="replace").split("\0")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == os.getpid() and fields[0] != "Z" and "--remote-debugging-pipe" in argv:
            found[int(entry.name)] = argv
    return found


def the_browser() -> tuple[int, list[str]]:
    found = browsers()
    assert len(found) == 1, found
    return next(iter(found.items()))


def user_data_dir(argv: list[str]) -> Path:
    return Path(next(a for a in argv if a.startswith("--user-data-dir=")).split("=", 1)[1])


def group_alive(group: int) -> bool:
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def eventually(done, bound: float = 60.0) -> bool:
    """Polls `done` with a bound that only a state that never comes misses."""
    deadline = time.monotonic() + bound
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


@pytest.fixture
def rt(monkeypatch, tmp_path):
    # A loaded machine may keep Chromium from its first answer for long.
    monkeypatch.setenv("HALYN_TEST_BROWSER_ENDPOINT_SECONDS", "120")
    monkeypatch.delenv("HALYN_BROWSER_PROFILE_DIR", raising=False)
    monkeypatch.setenv("HALYN_HOME", str(tmp_path / "home"))
    monkeypatch.setenv("HALYN_NO_VERSION_WARNING", "1")
    runtime = halyn_runtime.HalynRuntime()
    yield runtime
    runtime.close()


@pytest.fixture
def page(fake_http):
    fake_http.script({"GET /form": {"headers": {"Content-Type": "text/html"}, "body": FORM}})
    return fake_http.http_url + "/form"


def steps(text: str) -> list[dict]:
    return json.loads(text)["steps"]


def test_an_empty_script_launches_a_headless_browser_the_next_calls_reuse(rt):
    assert rt.browser_run('{"operations":[]}') == '{"steps":[]}'
    pid, argv = the_browser()
    assert "--window-size=1280,720" in argv
    assert any(a.startswith("--headless") for a in argv)
    assert user_data_dir(argv).name.startswith("halyn-browser-profile-")
    with pytest.raises(RuntimeError) as raised:
        rt.browser_run("{")
    assert str(raised.value).startswith("parse script: ")
    rt.browser_run('{"operations":[]}', width=640, height=480, headed=True, extra_args=["--lang=fr"])
    assert the_browser() == (pid, argv)


def test_a_malformed_first_script_leaves_the_browser_in_the_slot(rt):
    with pytest.raises(RuntimeError, match="^parse script: "):
        rt.browser_run('{"operations":[],"extra":1}')
    pid, _ = the_browser()
    assert rt.browser_run('{"operations":[]}') == '{"steps":[]}'
    assert the_browser()[0] == pid


def test_a_width_alone_keeps_the_default_height(rt):
    rt.browser_run('{"operations":[]}', width=800)
    assert "--window-size=800,720" in the_browser()[1]


@pytest.mark.parametrize("extra_args, message", [
    ("--no-sandbox", "argument 'extra_args': "),
    ([1], "argument 'extra_args': "),
])
def test_extra_args_must_be_a_list_of_strings(rt, extra_args, message):
    with pytest.raises(TypeError) as raised:
        rt.browser_run('{"operations":[]}', extra_args=extra_args)
    assert str(raised.value).startswith(message)
    assert browsers() == {}


@pytest.mark.parametrize("width", [-1, 2 ** 32])
def test_sizes_outside_32_bits_are_refused(rt, width):
    with pytest.raises((TypeError, ValueError, OverflowError)):
        rt.browser_run('{"operations":[]}', width=width)


def test_operations_run_in_order_and_the_first_failure_ends_the_run(rt, page):
    result = steps(rt.browser_run(json.dumps({"operations": [
        {"op": "navigate", "url": page},
        {"op": "click", "element_id": "el_999"},
        {"op": "observe"},
    ]})))
    assert [s["op"] for s in result] == ["navigate", "click"]
    assert list(result[0]) == ["data", "duration_ms", "error", "op", "status"]
    assert result[0]["status"] == "ok" and result[0]["data"] == {"url": page} and result[0]["error"] is None
    assert result[1]["status"] == "error" and result[1]["data"] is None
    assert result[1]["error"].startswith("Element not found: ")


def test_element_ids_of_one_call_resolve_in_the_next(rt, page):
    observed = steps(rt.browser_run(json.dumps({"operations": [{"op": "navigate", "url": page}, {"op": "observe"}]})))
    assert '[el_0] button "Submit order"' in observed[1]["data"]["summary"]
    clicked = steps(rt.browser_run(json.dumps({"operations": [
        {"op": "click", "element_id": "el_0"},
        {"op": "wait", "condition": "a11y_contains_text:After", "timeout_ms": 30000},
        {"op": "wait", "condition": "a11y_contains_text:no such words", "timeout_ms": 200},
    ]})))
    assert clicked[0]["data"]["resolved_to"].startswith("ax_")
    assert clicked[1]["data"] == {"condition": "a11y_contains_text:After", "success": True}
    assert clicked[2]["status"] == "ok" and clicked[2]["data"]["success"] is False


def test_concurrent_first_calls_launch_one_browser(rt):
    results = []

    def call():
        results.append(rt.browser_run('{"operations":[]}'))

    threads = [threading.Thread(target=call) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == ['{"steps":[]}'] * 3
    assert len(browsers()) == 1


def test_a_session_ref_to_a_missing_secret_raises_the_expansion_text(rt, checking_build, tmp_path, monkeypatch):
    checking_build("HALYN_TEST_SECURITY_TOOL")
    wrapper = tmp_path / "security"
    wrapper.write_text(f"#!/bin/sh\nexec '{sys.executable}' '{FAKE_TOOL}' \"$@\"\n")
    wrapper.chmod(0o700)
    (tmp_path / "store.json").write_text("{}")
    monkeypatch.setenv("HALYN_TEST_SECURITY_TOOL", str(wrapper))
    monkeypatch.delenv("HALYN_TEST_KEYCHAIN_STATUS", raising=False)
    monkeypatch.setenv("FAKE_SECURITY_STORE", str(tmp_path / "store.json"))
    monkeypatch.setenv("FAKE_SECURITY_SCRIPT", str(tmp_path / "script.json"))
    monkeypatch.setenv("FAKE_SECURITY_LOG", str(tmp_path / "log.jsonl"))
    with pytest.raises(RuntimeError) as raised:
        rt.browser_run('{"operations":[],"session_ref":{"key":"K"}}')
    assert str(raised.value) == ('session_ref: {"code":"not_found","context":{"key":"K","service":"halyn"},'
                                 '"message":"no entry for service=\\"halyn\\" key=\\"K\\""}')


def test_an_empty_profile_variable_means_a_throwaway_profile(rt, monkeypatch):
    monkeypatch.setenv("HALYN_BROWSER_PROFILE_DIR", "")
    rt.browser_run('{"operations":[]}')
    assert user_data_dir(the_browser()[1]).name.startswith("halyn-browser-profile-")


@pytest.mark.parametrize("closing", ["browser_close", "close"])
def test_closing_stops_the_browser_group_and_removes_its_profile(rt, closing):
    assert rt.browser_close() is None
    rt.browser_run('{"operations":[]}')
    pid, argv = the_browser()
    profile = user_data_dir(argv)
    assert profile.is_dir()
    assert getattr(rt, closing)() is None
    assert eventually(lambda: not group_alive(pid))
    assert eventually(lambda: not profile.exists())
    assert rt.browser_close() is None
    assert browsers() == {}
