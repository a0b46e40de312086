"""The permission methods of HalynRuntime: the host process's privacy
permissions (in-process), the permission tier and the durable grants."""

import pytest

import halyn_runtime
from in_process_calls import Call, call_id, check_call, in_process  # noqa: F401
from method_rows import NOTHING, Raises, Row, request_frames, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

GRANT_METHODS = {"agent_permissions_list_grants": "agent_permissions.list_grants",
                 "agent_permissions_revoke_grant": "agent_permissions.revoke_grant"}


def tier(name, method, *args, reply=None, sent=NOTHING, outcome):
    return Row(name, method, args, daemon_method=method.replace("permission_", "permission."), reply=reply, sent=sent,
               outcome=outcome)


ROWS = [
    tier("get", "permission_get_tier", reply={"result": {"granted_tier": "read_only", "x": 1}}, sent="{}",
         outcome="read_only"),
    tier("get without granted_tier", "permission_get_tier", reply={"result": {"tier": "read_only"}}, sent="{}",
         outcome=Raises(RuntimeError, 'permission.get_tier response missing \'granted_tier\': {"tier":"read_only"}')),
    tier("get with a granted_tier that is no text", "permission_get_tier", reply={"result": {"granted_tier": 1}},
         sent="{}", outcome=Raises(RuntimeError, 'permission.get_tier response missing \'granted_tier\': '
                                                 '{"granted_tier":1}')),
    tier("get with a null result", "permission_get_tier", reply={"result": None}, sent="{}",
         outcome=Raises(RuntimeError, "permission.get_tier response missing 'granted_tier': null")),
    tier("get takes nothing", "permission_get_tier", "x", outcome=Raises(TypeError)),
    tier("set sends the word unchecked", "permission_set_tier", "root", reply={"result": {"granted_tier": "root"}},
         sent='{"tier":"root"}', outcome="root"),
    tier("set refused", "permission_set_tier", "root", reply={"error": {"code": -32003, "message": "m"}},
         sent='{"tier":"root"}', outcome=Raises(RuntimeError, "-32003 m")),
    tier("set without granted_tier", "permission_set_tier", "full_access", reply={"result": {}},
         sent='{"tier":"full_access"}',
         outcome=Raises(RuntimeError, "permission.set_tier response missing 'granted_tier': {}")),
    tier("set needs a str", "permission_set_tier", 1, outcome=Raises(TypeError, prefix="argument 'tier': ")),
    Row("revoke with a text that is not JSON", "agent_permissions_revoke_grant", ("x",),
        daemon_method="agent_permissions.revoke_grant", sent=NOTHING,
        outcome=Raises(ValueError, "invalid params JSON for daemon_call_host_management: expected value at line 1 "
                                   "column 1")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_permission_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


@pytest.fixture
def host_token(test_daemon, tmp_path):
    """The local host-management credential, which only the host-role
    connection may use for the grant methods."""
    token_dir = tmp_path / "com.ostrel.HalynHost"
    token_dir.mkdir()
    (token_dir / "host-token").write_text("host-secret")
    test_daemon.configure(auth={"host_token": "host-secret", "host_methods": list(GRANT_METHODS.values())})


@pytest.mark.parametrize("name, method", GRANT_METHODS.items())
def test_grants_travel_on_the_host_management_connection(runtime, test_daemon, host_token, name, method):
    test_daemon.script({method: {"result": {"z": 1, "a": [2]}}})
    assert getattr(runtime, name)('{"agent_id": "a"}') == '{"a":[2],"z":1}'
    frames = request_frames(test_daemon, method)
    assert len(frames) == 1 and frames[0].endswith('"params":{"agent_id":"a"}}')
    roles = {c["conn"]: c["role"] for c in test_daemon.connections()}
    carrying = [c for c in roles if any(f.text in frames for f in test_daemon.frames(c))]
    assert [roles[c] for c in carrying] == ["host"]


@pytest.mark.parametrize("name, method", GRANT_METHODS.items())
def test_a_grant_rejection_keeps_the_daemon_answer(runtime, test_daemon, host_token, name, method):
    test_daemon.script({method: {"error": {"code": -32001, "message": "m", "data": {"k": 1}}}})
    with pytest.raises(halyn_runtime.DaemonRpcError) as raised:
        getattr(runtime, name)("{}")
    assert (raised.value.code, raised.value.message, raised.value.data) == (-32001, "m", {"k": 1})


def test_a_grant_without_the_host_credential_is_a_runtime_error(runtime, test_daemon):
    with pytest.raises(RuntimeError) as raised:
        runtime.agent_permissions_list_grants("{}")
    assert not isinstance(raised.value, halyn_runtime.DaemonRpcError)
    assert request_frames(test_daemon, "agent_permissions.list_grants") == []


def invalid_domain(domain):
    return Raises(RuntimeError, '{"code":"invalid_domain","message":"unknown permission domain: %s"}' % domain)


def status_of(domain, target):
    def check(value):
        assert list(value) == ["domain", "status", "target_bundle_id"]
        assert (value["domain"], value["target_bundle_id"]) == (domain, target)
        assert value["status"] in STATUS_WORDS
    return check


def explained(domain, target):
    def check(value):
        assert list(value) == ["domain", "fix", "message", "status", "target_bundle_id"]
        assert (value["domain"], value["target_bundle_id"]) == (domain, target)
        assert value["status"] in STATUS_WORDS and value["message"]
    return check


STATUS_WORDS = {"granted", "denied", "not_determined", "restricted", "not_applicable", "restart_required",
                "signature_changed", "unknown"}

PRIVACY = [
    Call("a domain in the wrong case", lambda rt: rt.permission_status("Calendar"), invalid_domain("Calendar")),
    Call("a domain with blanks", lambda rt: rt.permission_request(" camera"), invalid_domain(" camera")),
    Call("an explanation of an empty domain", lambda rt: rt.permission_explain(""), invalid_domain("")),
    Call("a domain that is no str", lambda rt: rt.permission_status(1),
         Raises(TypeError, prefix="argument 'domain': ")),
    Call("a bundle id that is no str", lambda rt: rt.permission_status("camera", 1),
         Raises(TypeError, prefix="argument 'target_bundle_id': ")),
    Call("camera without a bundle id", lambda rt: rt.permission_status("camera"), status_of("camera", None)),
    Call("camera with an empty bundle id", lambda rt: rt.permission_status("camera", ""), status_of("camera", "")),
    Call("automation of a bundle by keyword", lambda rt: rt.permission_request("automation", target_bundle_id="b.x"),
         status_of("automation", "b.x")),
    Call("calendar from the calendar integration", lambda rt: rt.permission_status("calendar"),
         '{"domain":"calendar","status":"unknown","target_bundle_id":null}'),
    Call("calendar from the platform facility", lambda rt: rt.permission_request("calendar"),
         '{"domain":"calendar","status":"not_determined","target_bundle_id":null}'),
    Call("an explanation", lambda rt: rt.permission_explain("browser", ""), explained("browser", "")),
    Call("the domains", lambda rt: rt.permission_domains(),
         '{"domains":["browser","contacts","calendar","mail","accessibility","screen_capture","automation",'
         '"camera","microphone","health_read"]}'),
]


@pytest.mark.parametrize("row", PRIVACY, ids=call_id)
def test_privacy_permission_methods(in_process, row):
    check_call(in_process, row)
