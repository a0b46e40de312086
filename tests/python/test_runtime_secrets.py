"""The secret methods of HalynRuntime against the fake keychain tool (the
module is a checking build): results, refusals, error objects and the name
index they keep in the state root."""

from __future__ import annotations

import json
import os
import stat
import sys
from pathlib import Path

import pytest

import halyn_runtime

FAKE_TOOL = Path(__file__).resolve().parents[1] / "support" / "fake_security.py"
RESERVED = ("reserved_private_secret: this daemon-owned credential metadata is available only through its "
            "dedicated connection surface")
NOT_FOUND = ('{"code":"not_found","context":{"key":"K","service":"halyn"},'
             '"message":"no entry for service=\\"halyn\\" key=\\"K\\""}')


@pytest.fixture
def keychain(checking_build, tmp_path, monkeypatch):
    """The fake keychain tool as the store, a private state root; yields the
    tool's store file."""
    checking_build("HALYN_TEST_SECURITY_TOOL")
    wrapper = tmp_path / "security"
    wrapper.write_text(f"#!/bin/sh\nexec '{sys.executable}' '{FAKE_TOOL}' \"$@\"\n")
    wrapper.chmod(0o700)
    store = tmp_path / "store.json"
    store.write_text(json.dumps({"other\nOSTREL_AUTH_STATE_V2": "visible"}))
    monkeypatch.setenv("HALYN_TEST_SECURITY_TOOL", str(wrapper))
    monkeypatch.delenv("HALYN_TEST_KEYCHAIN_STATUS", raising=False)
    monkeypatch.setenv("FAKE_SECURITY_STORE", str(store))
    monkeypatch.setenv("FAKE_SECURITY_SCRIPT", str(tmp_path / "script.json"))
    monkeypatch.setenv("FAKE_SECURITY_LOG", str(tmp_path / "log.jsonl"))
    monkeypatch.setenv("HALYN_HOME", str(tmp_path / "home"))
    monkeypatch.setenv("HALYN_NO_VERSION_WARNING", "1")
    runtime = halyn_runtime.HalynRuntime()
    try:
        yield runtime
    finally:
        runtime.close()


def test_a_secret_is_stored_read_tested_listed_and_deleted(keychain, tmp_path):
    rt = keychain
    steps = [
        (lambda: rt.secret_put("K", "v \"1\""), '{"key":"K","service":"halyn","stored":true}'),
        (lambda: rt.secret_get("K"), '{"key":"K","service":"halyn","value":"v \\"1\\""}'),
        (lambda: rt.secret_get("K", service="halyn"), '{"key":"K","service":"halyn","value":"v \\"1\\""}'),
        (lambda: rt.secret_status("K"), '{"exists":true,"key":"K","service":"halyn"}'),
        (lambda: rt.secret_put("K", "e", ""), '{"key":"K","service":"","stored":true}'),
        (lambda: rt.secret_list(),
         '{"secrets":[{"exists":true,"key":"K","service":""},{"exists":true,"key":"K","service":"halyn"}]}'),
        (lambda: rt.secret_delete("K"), '{"deleted":true,"key":"K","service":"halyn"}'),
        (lambda: rt.secret_delete("K"), '{"deleted":true,"key":"K","service":"halyn"}'),
        (lambda: rt.secret_status("K"), '{"exists":false,"key":"K","service":"halyn"}'),
        (lambda: rt.secret_available(), '{"available":true}'),
    ]
    for call, expected in steps:
        assert call() == expected
    index = tmp_path / "home" / "secret_index.json"
    assert index.read_text() == '{\n  "entries": [\n    {\n      "service": "",\n      "key": "K"\n    }\n  ]\n}'
    assert stat.S_IMODE(os.stat(index).st_mode) == 0o600


@pytest.mark.parametrize("call, text", [
    (lambda rt: rt.secret_get("K"), NOT_FOUND),
    (lambda rt: rt.secret_get("OSTREL_AUTH_STATE_V2"), RESERVED),
    (lambda rt: rt.secret_put("OSTREL_TOKENS_acct", "x"), RESERVED),
    (lambda rt: rt.secret_delete("OSTREL_ACCESS_TOKEN#chunk0", None), RESERVED),
    (lambda rt: rt.secret_status("OPENROUTER_OAUTH_API_KEY", service="halyn"), RESERVED),
], ids=["absent", "get reserved", "put reserved", "delete reserved", "status reserved"])
def test_refusals_raise_runtime_error_with_their_text(keychain, call, text):
    with pytest.raises(RuntimeError) as raised:
        call(keychain)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == text


def test_a_reserved_name_in_another_service_is_an_ordinary_secret(keychain):
    assert keychain.secret_get("OSTREL_AUTH_STATE_V2", "other") == (
        '{"key":"OSTREL_AUTH_STATE_V2","service":"other","value":"visible"}')


def test_a_store_failure_is_its_error_object(keychain, tmp_path):
    (tmp_path / "script.json").write_text('[{"exit": 51, "stderr": "no access"}]')
    with pytest.raises(RuntimeError, match="^") as raised:
        keychain.secret_put("K", "v")
    assert str(raised.value) == '{"code":"access_denied","message":"secret store access denied"}'
    assert keychain.secret_list() == '{"secrets":[]}'


@pytest.mark.parametrize("call", [
    lambda rt: rt.secret_put("K"),
    lambda rt: rt.secret_get(1),
    lambda rt: rt.secret_status("K", service=2),
    lambda rt: rt.secret_list("extra"),
], ids=["missing value", "key not str", "service not str", "extra argument"])
def test_bad_arguments_are_type_errors(keychain, call):
    with pytest.raises(TypeError):
        call(keychain)
