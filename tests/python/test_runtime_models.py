"""The model catalogue and local model store methods of HalynRuntime: the
ordinary calls, and the host-management calls, which travel on a connection
of their own authenticated with the local host token."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

HOST_TOKEN = "host-secret"
MUTATIONS = ["models.pull", "models.adopt", "models.remove", "models.resource_policy.set"]


def call(name, method, daemon_method, *args, outcome, reply=None, sent=NOTHING, env=None, **kwargs):
    return Row(name, method, args, kwargs, env or {}, daemon_method=daemon_method, reply=reply, sent=sent,
               outcome=outcome)


ORDINARY = [
    call("list", "list_models", "models.list", reply={"result": {"models": [], "a": 1}}, sent="null",
         outcome='{"a":1,"models":[]}'),
    call("list unified", "list_models_unified", "models.list_unified", reply={"result": [{"id": "m"}]}, sent="null",
         outcome='[{"id":"m"}]'),
    call("list, an argument", "list_models", "models.list", "x", outcome=Raises(TypeError)),
    call("policy get", "model_resource_policy_get", "models.resource_policy.get", reply={"result": {"max_gb": 8}},
         sent="{}", outcome='{"max_gb":8}'),
    call("preflight", "model_preflight", "models.preflight", "m", reply={"result": {"fits": True}},
         sent='{"context_tokens":0,"model_id":"m"}', outcome='{"fits":true}'),
    call("preflight with a count", "model_preflight", "models.preflight", "m", 2**64 - 1, reply={"result": None},
         sent='{"context_tokens":18446744073709551615,"model_id":"m"}', outcome="null"),
    call("preflight, None count", "model_preflight", "models.preflight", "m", None,
         outcome=Raises(TypeError, prefix="argument 'context_tokens': ")),
    call("preflight, negative count", "model_preflight", "models.preflight", "m", -1, outcome=Raises(OverflowError)),
    call("register", "register_model", "models.register", "42", reply={"result": {"registered": True}},
         sent='{"schema":42}', outcome='{"registered":true}'),
    call("register a schema", "register_model", "models.register", ' {"id": "m", "source": "gguf"} ',
         reply={"echo": True}, sent='{"schema":{"id":"m","source":"gguf"}}',
         outcome='{"schema":{"id":"m","source":"gguf"}}'),
    call("register, not JSON", "register_model", "models.register", "x",
         outcome=Raises(RuntimeError, prefix="invalid ModelSchema JSON: ")),
    call("register, empty", "register_model", "models.register", "",
         outcome=Raises(RuntimeError, prefix="invalid ModelSchema JSON: ")),
    call("recommend", "recommend", "models.recommend", "chat", "small", False, reply={"result": {"z": 1, "a": 2}},
         sent='{"cloud_ok":false,"tier":"small","use_case":"chat"}', outcome='{"a":2,"z":1}'),
    call("setup plan", "setup_plan", "models.setup_plan", "code", "large", True, reply={"result": {"steps": []}},
         sent='{"cloud_ok":true,"tier":"large","use_case":"code"}', outcome='{"steps":[]}'),
    call("recommend, flag an int", "recommend", "models.recommend", "chat", "small", 1,
         outcome=Raises(TypeError, prefix="argument 'cloud_ok': ")),
    call("setup plan, flag missing", "setup_plan", "models.setup_plan", "chat", "small",
         outcome=Raises(TypeError, "HalynRuntime.setup_plan() missing 1 required positional argument: 'cloud_ok'")),
    call("daemon error", "list_models", "models.list", reply={"error": {"code": -32601, "message": "nope"}},
         sent="null", outcome=Raises(RuntimeError, "-32601 nope")),
]

HOST = [
    call("pull", "pull_model", "models.pull", "x", reply={"result": {"path": "/m/x", "size": 1}}, sent='{"name":"x"}',
         outcome="/m/x"),
    call("pull, path not text", "pull_model", "models.pull", "x", reply={"result": {"path": 5}}, sent='{"name":"x"}',
         outcome='{"path":5}'),
    call("pull, no path", "pull_model", "models.pull", "x", reply={"result": {"z": 1, "a": None}},
         sent='{"name":"x"}', outcome='{"a":null,"z":1}'),
    call("pull, result not an object", "pull_model", "models.pull", "x", reply={"result": "/m/x"},
         sent='{"name":"x"}', outcome='"/m/x"'),
    call("adopt", "adopt_model", "models.adopt", "m", reply={"echo": True}, sent='{"model_id":"m"}',
         outcome='{"model_id":"m"}'),
    call("remove", "remove_model", "models.remove", "m", reply={"result": {"removed": True}},
         sent='{"model_id":"m"}', outcome='{"removed":true}'),
    call("policy set", "model_resource_policy_set", "models.resource_policy.set", "[1]", reply={"echo": True},
         sent="[1]", outcome="[1]"),
    call("policy set, not JSON", "model_resource_policy_set", "models.resource_policy.set", "x",
         outcome=Raises(RuntimeError, prefix="invalid resource policy JSON: ")),
    call("pull, daemon error", "pull_model", "models.pull", "x",
         reply={"error": {"code": -32004, "message": "no such model"}}, sent='{"name":"x"}',
         outcome=Raises(RuntimeError, "-32004 no such model")),
]


@pytest.fixture
def host_token(tmp_path, test_daemon):
    """The local host token, as the host writes it, and a daemon that admits
    the model mutations only on a host connection."""
    folder = tmp_path / "com.ostrel.HalynHost"
    folder.mkdir()
    (folder / "host-token").write_text(HOST_TOKEN)
    test_daemon.configure(auth={"host_token": HOST_TOKEN, "host_methods": MUTATIONS})
    return folder / "host-token"


def role_of(test_daemon, daemon_method: str) -> list[str]:
    """The role of every connection that carried `daemon_method`."""
    roles = []
    for connection in test_daemon.connections():
        frames = test_daemon.frames(connection["conn"])
        if any(f.text and f.json().get("method") == daemon_method for f in frames):
            roles.append(connection["role"])
    return roles


@pytest.mark.parametrize("row", ORDINARY, ids=row_id)
def test_ordinary_calls(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


@pytest.mark.parametrize("row", HOST, ids=row_id)
def test_host_management_calls(row, host_token, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
    if row.sent != NOTHING:
        assert role_of(test_daemon, row.daemon_method) == ["host"]


@pytest.mark.parametrize("call_method", [
    lambda rt: rt.pull_model("x"), lambda rt: rt.adopt_model("m"), lambda rt: rt.remove_model("m"),
    lambda rt: rt.model_resource_policy_set("{}"),
], ids=["pull", "adopt", "remove", "policy set"])
def test_host_management_refusals_send_nothing(call_method, host_token, make_runtime, test_daemon, monkeypatch):
    monkeypatch.setenv("HALYN_DAEMON_URL", "ws://10.0.0.5:9100")
    runtime = make_runtime()
    with pytest.raises(RuntimeError) as raised:
        call_method(runtime)
    assert str(raised.value) == ("refusing to send the local host-management token to non-loopback daemon URL "
                                 "ws://10.0.0.5:9100; supply an explicit cross-host host token")
    assert test_daemon.connections(timeout=0) == []


def test_a_malformed_policy_never_reads_the_host_credential(make_runtime, test_daemon, tmp_path):
    # A directory where the token file should be: unreadable even to root.
    (tmp_path / "com.ostrel.HalynHost" / "host-token").mkdir(parents=True)
    runtime = make_runtime()
    with pytest.raises(RuntimeError, match="^invalid resource policy JSON: "):
        runtime.model_resource_policy_set("x")
    # A readable policy does reach for it, and is refused there.
    with pytest.raises(RuntimeError, match="^read host-management token: "):
        runtime.model_resource_policy_set("{}")
    assert test_daemon.connections(timeout=0) == []

