"""ScopedInferenceRuntime: the receipt-validating factory on HalynRuntime and
the nine methods that run on a client authenticated as a scoped consumer.

The test daemon plays the issuing daemon: it holds the grant (auth.consumer)
and accepts the consumer's session.auth only with the grant's token. Its frame
log shows what a refused call did not send."""

from __future__ import annotations

import json
import time

import pytest

import halyn_runtime
from halyn_runtime import HalynRuntime, ScopedInferenceRuntime

PARENT = "agent-1"
RESOURCE = "context-private:work-42"
CONTEXT = {"api_base": "https://api.example.com", "account_id": "acct-1"}
TOKEN = "bounded-secret"

OUTSIDE_SCOPE = "{} is outside this consumer's issued inference scope"
OWNERSHIP = "consumer receipt does not match the original ownership and bounded inference scope"
NO_CREDENTIAL = "consumer issuance receipt lacks a bounded credential"
EXPIRED = "consumer expired or clock changed; request a new original-context grant"
REFUSED = "consumer refused, expired, revoked, or daemon restarted; request a new original-context grant"


def now_ms() -> int:
    return time.time_ns() // 1_000_000


def grant(methods=("infer", "infer_stream"), window_ms: int = 60_000, **members) -> dict:
    """The grant as the daemon holds it (the eight receipt members)."""
    issued = now_ms() - 1000
    return {"consumer_id": "consumer-1", "role": "inference_consumer", "parent_agent_id": PARENT,
            "resource_key": RESOURCE, "work_context": CONTEXT, "methods": list(methods),
            "issued_at_ms": issued, "expires_at_ms": issued + window_ms, **members}


def issuance(granted: dict, token: str = TOKEN) -> str:
    return json.dumps({**granted, "token": token})


@pytest.fixture(autouse=True)
def private_client_state(monkeypatch, tmp_path):
    monkeypatch.setenv("HALYN_HOME", str(tmp_path))
    monkeypatch.setenv("HALYN_NO_VERSION_WARNING", "1")
    for name in ("HALYN_AUTH_TOKEN", "HALYN_AGENT_ID", "HALYN_AGENT_TOKEN", "HALYN_MEMORY_NAMESPACE"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def scoped(test_daemon):
    """Connects a scoped runtime for a grant that the daemon holds too; each
    runtime made is closed at the end."""
    made = []

    def connect(granted: dict | None = None, token: str = TOKEN, script: dict | None = None):
        granted = granted or grant()
        test_daemon.configure(auth={"consumer": {"token": token, "receipt": granted}})
        if script:
            test_daemon.script(script)
        runtime = HalynRuntime.with_scoped_consumer(test_daemon.url, issuance(granted, token), PARENT, RESOURCE,
                                                    json.dumps(CONTEXT))
        made.append(runtime)
        return runtime

    yield connect
    for runtime in made:
        runtime.close()


@pytest.fixture(params=["ScopedInferenceRuntime", "HalynRuntime"])
def inference_runtime(request, scoped, test_daemon, monkeypatch):
    """`scoped`, or a HalynRuntime pointed at the same daemon and connected,
    as the scoped one is: the five methods the classes share run the same
    bodies, so every case below holds for both (the grant and its token
    matter to the scoped one only)."""
    if request.param == "ScopedInferenceRuntime":
        yield scoped
        return
    made = []
    monkeypatch.setenv("HALYN_DAEMON_URL", test_daemon.url)

    def connect(granted: dict | None = None, token: str = TOKEN, script: dict | None = None):
        if script:
            test_daemon.script(script)
        made.append(HalynRuntime())
        made[-1].daemon_call("echo", "null")
        return made[-1]

    yield connect
    for runtime in made:
        runtime.close()


def requests(test_daemon, conn: int | None = None) -> list[tuple[str, object]]:
    """(method, params) of every request the daemon received on a connection."""
    return [(f["method"], f.get("params")) for f in test_daemon.received(conn) if "method" in f]


def sent_params(test_daemon, method: str) -> list[object]:
    return [params for name, params in requests(test_daemon) if name == method]


def test_the_class_cannot_be_created_from_python():
    for call in (lambda: ScopedInferenceRuntime(), lambda: ScopedInferenceRuntime("x", a=1),
                 lambda: ScopedInferenceRuntime.__new__(ScopedInferenceRuntime)):
        with pytest.raises(TypeError, match="^No constructor defined for ScopedInferenceRuntime$"):
            call()


def test_factory_and_class_text():
    assert ScopedInferenceRuntime.__doc__ == (
        "Created only by the receipt-validating eager factory, never by Python init.")
    factory = HalynRuntime.with_scoped_consumer
    assert factory.__text_signature__ == ("(daemon_url, issuance_receipt_json, expected_parent_agent_id, "
                                          "expected_resource_key, expected_work_context_json)")
    assert factory.__doc__.splitlines() == [
        "Authenticate an auxiliary inference socket without taking the parent's inbox.",
        "Ownership expectations must come from the original trusted launcher."]
    assert ScopedInferenceRuntime.infer_tracked.__text_signature__ == (
        "($self, prompt, model=None, max_tokens=None, context=None, tools_json=None, messages_json=None, "
        "tool_choice=None, parallel_tool_calls=None, intent_json=None, images_json=None)")
    assert [name for name in vars(ScopedInferenceRuntime) if not name.startswith("_")] == [
        "close", "disconnect", "daemon_call", "daemon_call_host_management", "infer",
        "infer_tracked_with_request", "infer_tracked", "classify", "route_model"]


GOOD_RECEIPT = issuance(grant())
GOOD_CONTEXT = json.dumps(CONTEXT)
# A receipt for another parent: refused by the receipt check, after the URL.
OTHER_PARENT = issuance(grant(parent_agent_id="agent-2"))


@pytest.mark.parametrize("url, receipt, context, message", [
    # Each case also breaks everything the later checks look at.
    ("ws://10.0.0.5:9100", "{oops", "{oops", "malformed consumer receipt JSON"),
    ("ws://10.0.0.5:9100", OTHER_PARENT, "", "malformed original work context JSON"),
    ("ws://10.0.0.5:9100", OTHER_PARENT, "[]", "scoped consumers require a loopback daemon URL"),
    ("wss://example.com", GOOD_RECEIPT, GOOD_CONTEXT, "scoped consumers require a loopback daemon URL"),
    ("ws://127.0.0.1:1", OTHER_PARENT, '{"api_base": 5}', "malformed expected original work context"),
    ("ws://127.0.0.1:1", OTHER_PARENT, GOOD_CONTEXT, OWNERSHIP),
    ("ws://localhost:1", OTHER_PARENT, GOOD_CONTEXT, OWNERSHIP),
    ("ws://127.4.5.6:1", OTHER_PARENT, GOOD_CONTEXT, OWNERSHIP),
    ("ws://127.0.0.1:1", "{}", GOOD_CONTEXT, NO_CREDENTIAL),
    ("ws://127.0.0.1:1", issuance(grant(extra=1)), GOOD_CONTEXT, "malformed consumer issuance receipt"),
    ("ws://127.0.0.1:1", issuance(grant(methods=["infer", "infer"])), GOOD_CONTEXT, OWNERSHIP),
    ("ws://127.0.0.1:1", issuance(grant(methods=["infer.cancel"])), GOOD_CONTEXT, OWNERSHIP),
    ("ws://127.0.0.1:1", issuance(grant(methods=["memory.query"])), GOOD_CONTEXT, OWNERSHIP),
])
def test_factory_refusals_in_order(url, receipt, context, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        HalynRuntime.with_scoped_consumer(url, receipt, PARENT, RESOURCE, context)


def test_factory_arguments_are_all_required_text():
    with pytest.raises(TypeError, match=r"^HalynRuntime\.with_scoped_consumer\(\) missing 1 required positional "
                                        r"argument: 'expected_work_context_json'$"):
        HalynRuntime.with_scoped_consumer("ws://127.0.0.1:1", GOOD_RECEIPT, PARENT, RESOURCE)
    with pytest.raises(TypeError, match="^argument 'expected_parent_agent_id': 'bytes' object cannot be converted"):
        HalynRuntime.with_scoped_consumer("ws://127.0.0.1:1", GOOD_RECEIPT, b"agent-1", RESOURCE, GOOD_CONTEXT)


def test_refused_receipts_never_reach_the_daemon(test_daemon):
    for receipt in ("{oops", OTHER_PARENT, issuance(grant(), token="x" * 4097)):
        with pytest.raises(ValueError):
            HalynRuntime.with_scoped_consumer(test_daemon.url, receipt, PARENT, RESOURCE, GOOD_CONTEXT)
    assert test_daemon.connections(timeout=0) == []


@pytest.mark.parametrize("token, window_ms, accepted", [
    ("t" * 4096, 900_000, True),
    ("t" * 4097, 60_000, False),
    ("bounded-secret\n", 60_000, False),
    (TOKEN, 900_001, False),
])
def test_receipt_bounds(scoped, test_daemon, token, window_ms, accepted):
    granted = grant(window_ms=window_ms)
    if accepted:
        runtime = scoped(granted, token=token)
        auth = sent_params(test_daemon, "session.auth")
        assert auth == [{"consumer_id": "consumer-1", "token": token}]
        assert isinstance(runtime, ScopedInferenceRuntime)
    else:
        with pytest.raises(ValueError, match=f"^({NO_CREDENTIAL}|{OWNERSHIP})$"):
            scoped(granted, token=token)
        assert test_daemon.connections(timeout=0) == []


def test_connects_eagerly_as_the_consumer(scoped, test_daemon):
    scoped()
    assert [method for method, _ in requests(test_daemon)] == ["session.auth", "server.handshake"]
    assert test_daemon.connections()[0]["role"] == "consumer"


def test_a_grant_the_daemon_refuses_fails_in_the_factory(test_daemon):
    granted = grant()
    test_daemon.configure(auth={"consumer": {"token": "another-secret", "receipt": granted}})
    with pytest.raises(RuntimeError, match=f"^{REFUSED}$"):
        HalynRuntime.with_scoped_consumer(test_daemon.url, issuance(granted), PARENT, RESOURCE, GOOD_CONTEXT)


def test_an_acknowledgement_for_other_methods_fails_in_the_factory(test_daemon):
    test_daemon.configure(auth={"consumer": {"token": TOKEN, "receipt": grant(methods=["infer", "classify"])}})
    with pytest.raises(RuntimeError, match="^consumer ownership or permissions changed"):
        HalynRuntime.with_scoped_consumer(test_daemon.url, issuance(grant()), PARENT, RESOURCE, GOOD_CONTEXT)


@pytest.mark.parametrize("call, method", [
    (lambda r: r.classify("text", ["a", "b"]), "classify"),
    (lambda r: r.route_model("prompt"), "models.route"),
    (lambda r: r.daemon_call("memory.query", "{}"), "memory.query"),
    (lambda r: r.daemon_call("session.auth", "{}"), "session.auth"),
], ids=["classify", "route_model", "daemon_call", "daemon_call_auth"])
def test_methods_outside_the_grant_send_nothing(scoped, test_daemon, call, method):
    runtime = scoped()
    before = requests(test_daemon)
    with pytest.raises(RuntimeError, match=f"^{OUTSIDE_SCOPE.format(method)}$"):
        call(runtime)
    assert requests(test_daemon) == before


def test_granted_methods_through_daemon_call(scoped, test_daemon):
    runtime = scoped(script={"infer": {"result": {"z": 1, "a": [True, None]}}})
    assert runtime.daemon_call("infer", '{"prompt":"p"}') == '{"a":[true,null],"z":1}'
    test_daemon.script({"infer": {"error": {"code": -32602, "message": "bad request", "data": {"k": [1]}}}})
    with pytest.raises(halyn_runtime.DaemonRpcError) as raised:
        runtime.daemon_call("infer", "{}")
    assert (str(raised.value), raised.value.code, raised.value.data) == ("bad request", -32602, {"k": [1]})
    with pytest.raises(ValueError, match="^invalid params JSON for daemon_call: "):
        runtime.daemon_call("infer", "{oops")


def test_host_management_is_always_refused(scoped, test_daemon):
    runtime = scoped()
    before = requests(test_daemon)
    with pytest.raises(ValueError, match="^invalid params JSON for daemon_call_host_management: "):
        runtime.daemon_call_host_management("agents.install", "{oops")
    for method in ("agents.install", "infer"):
        with pytest.raises(RuntimeError, match="^supervised clients cannot acquire host-management authority$"):
            runtime.daemon_call_host_management(method, "{}")
    assert requests(test_daemon) == before
    assert len(test_daemon.connections(timeout=0)) == 1


@pytest.mark.parametrize("kwargs, request_members", [
    ({}, {"intent": None, "model": None, "params": {"max_tokens": 4096}}),
    ({"max_tokens": 0, "model": "m", "intent_json": "  "},
     {"intent": None, "model": "m", "params": {"max_tokens": 0}}),
    ({"max_tokens": 2**64 - 1, "intent_json": '["local"]'},
     {"intent": ["local"], "model": None, "params": {"max_tokens": 2**64 - 1}}),
])
def test_infer_request(inference_runtime, test_daemon, kwargs, request_members):
    runtime = inference_runtime(script={"infer": {"result": {"text": "scoped hi", "usage": {}}}})
    assert runtime.infer("hello", **kwargs) == "scoped hi"
    assert sent_params(test_daemon, "infer") == [{"prompt": "hello", **request_members}]


@pytest.mark.parametrize("result", [{}, {"text": None}, {"text": 5}, [], "text"])
def test_infer_without_a_text_member_returns_empty(inference_runtime, result):
    runtime = inference_runtime(script={"infer": {"result": result}})
    assert runtime.infer("hello") == ""


@pytest.mark.parametrize("call, error, message", [
    (lambda r: r.infer("p", intent_json="{"), ValueError, "^invalid IntentHint JSON: "),
    (lambda r: r.infer_tracked("p", tools_json="", intent_json="{"), ValueError, "^invalid tools JSON: "),
    (lambda r: r.infer_tracked("p", messages_json="x"), ValueError, "^invalid messages JSON: "),
    (lambda r: r.infer_tracked("p", images_json="["), ValueError, "^invalid images JSON: "),
    (lambda r: r.infer_tracked_with_request("{oops"), RuntimeError, "^invalid GenerateRequest JSON: "),
    (lambda r: r.infer(), TypeError,
     r"^{cls}\.infer\(\) missing 1 required positional argument: 'prompt'$"),
    (lambda r: r.infer("p", max_tokens=-1), OverflowError, None),
    (lambda r: r.infer("p", max_tokens=2**64), OverflowError, None),
    (lambda r: r.infer("p", max_tokens="5"), TypeError, "^argument 'max_tokens': "),
    (lambda r: r.infer_tracked("p", parallel_tool_calls=1), TypeError, "^argument 'parallel_tool_calls': "),
    (lambda r: r.classify("t", "ab"), TypeError, "^argument 'labels': "),
    (lambda r: r.classify("t", ["a", 1]), TypeError, "^argument 'labels': "),
    (lambda r: r.route_model("p", intent_json="{"), ValueError, "^invalid IntentHint JSON: "),
], ids=["intent", "tools_first", "messages", "images", "request", "missing_prompt", "negative_max_tokens",
        "huge_max_tokens", "text_max_tokens", "int_as_bool", "str_as_labels", "int_label", "route_intent"])
def test_bad_arguments_send_nothing(inference_runtime, test_daemon, call, error, message):
    runtime = inference_runtime(grant(methods=["infer", "classify", "models.route"]))
    before = requests(test_daemon)
    with pytest.raises(error, match=message and message.format(cls=type(runtime).__name__)):
        call(runtime)
    assert requests(test_daemon) == before


def test_infer_tracked_with_request_sends_the_request_unchanged(inference_runtime, test_daemon):
    runtime = inference_runtime(script={"infer": {"result": {"text": "t", "tool_calls": []}}})
    assert runtime.infer_tracked_with_request("[]") == '{"text":"t","tool_calls":[]}'
    request = {"prompt": "p", "params": {"strict_model": True}}
    runtime.infer_tracked_with_request(json.dumps(request))
    assert sent_params(test_daemon, "infer") == [[], request]


def test_infer_tracked_request_and_whole_result(inference_runtime, test_daemon):
    runtime = inference_runtime(script={"infer": {"result": {"text": "t", "usage": {"out": 1}}}})
    assert runtime.infer_tracked("p") == '{"text":"t","usage":{"out":1}}'
    runtime.infer_tracked("p", model="m", max_tokens=7, context="c", tools_json="[]", messages_json='[{"a":1}]',
                          tool_choice="auto", parallel_tool_calls=False, intent_json="{}", images_json="[]")
    assert sent_params(test_daemon, "infer") == [
        {"prompt": "p", "model": None, "params": {"max_tokens": 4096, "tool_choice": None,
                                                  "parallel_tool_calls": None},
         "context": None, "tools": None, "messages": None, "images": None, "intent": None},
        {"prompt": "p", "model": "m", "params": {"max_tokens": 7, "tool_choice": "auto",
                                                 "parallel_tool_calls": False},
         "context": "c", "tools": [], "messages": [{"a": 1}], "images": [], "intent": {}},
    ]


def test_classify_and_route_model_requests(inference_runtime, test_daemon):
    runtime = inference_runtime(grant(methods=["classify", "models.route"]),
                                script={"classify": {"result": {"b": 0.25, "a": 0.75}}, "models.route": {"echo": True}})
    assert runtime.classify("text", ("a", "b")) == '{"a":0.75,"b":0.25}'
    runtime.classify("text", [], model="m")
    assert sent_params(test_daemon, "classify") == [{"text": "text", "labels": ["a", "b"]},
                                                    {"text": "text", "labels": [], "model": "m"}]
    assert runtime.route_model("p", intent_json=" ") == '{"prompt":"p"}'
    assert runtime.route_model("p", '{"exclude_models":["x"]}') == '{"intent":{"exclude_models":["x"]},"prompt":"p"}'


SHARED_CALLS = [
    lambda r: r.infer("p", "m", 7, '{"task":"t"}'),
    lambda r: r.infer_tracked("p", "m", 7, "c", "[]", '[{"role":"user"}]', "auto", False, ' {"b":1,"a":2} ', "[]"),
    lambda r: r.infer_tracked_with_request('{"prompt":"p","params":{"strict_model":true}}'),
    lambda r: r.route_model("p", '{"exclude_models":["x"]}'),
    lambda r: r.classify("t", ("a", "b"), "m"),
]


def test_both_classes_send_identical_frames(scoped, test_daemon, monkeypatch):
    methods = ["infer", "models.route", "classify"]
    runtime = scoped(grant(methods=methods), script={method: {"result": {}} for method in methods})
    for call in SHARED_CALLS:
        call(runtime)
    monkeypatch.setenv("HALYN_DAEMON_URL", test_daemon.url)
    plain = HalynRuntime()
    try:
        for call in SHARED_CALLS:
            call(plain)
    finally:
        plain.close()

    def sent(conn: int) -> list[str]:
        return [f.text for f in test_daemon.frames(conn) if f.text and f.json().get("method") in methods]

    assert [c["role"] for c in test_daemon.connections(min_count=2)][0] == "consumer"
    assert len(sent(1)) == len(SHARED_CALLS)
    assert sent(1) == sent(2)


def test_close_reauthenticates_as_the_consumer(scoped, test_daemon):
    runtime = scoped(script={"infer": {"result": {"text": "again"}}})
    runtime.close()
    runtime.disconnect()
    assert runtime.close() is None
    assert runtime.infer("p") == "again"
    assert [method for method, _ in requests(test_daemon, conn=2)] == ["session.auth", "server.handshake", "infer"]
    assert sent_params(test_daemon, "session.auth") == [{"consumer_id": "consumer-1", "token": TOKEN}]


def test_every_call_fails_once_the_receipt_expired(scoped, test_daemon):
    granted = grant(window_ms=2500)
    runtime = scoped(granted, script={"infer": {"result": {"text": "in time"}}})
    assert runtime.infer("p") == "in time"
    time.sleep(max(0, granted["expires_at_ms"] - now_ms()) / 1000 + 0.05)
    before = requests(test_daemon)
    with pytest.raises(RuntimeError, match=f"^{EXPIRED}$"):
        runtime.infer("p")
    runtime.close()
    with pytest.raises(RuntimeError, match=f"^{EXPIRED}$"):
        runtime.infer("p")
    assert requests(test_daemon, conn=1) == before
    assert len(test_daemon.connections(timeout=0)) == 1
