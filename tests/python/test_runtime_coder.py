"""The coding-agent methods of HalynRuntime: sessions, their contract, control
and review, and repository discussions. Each builds its params, makes one
request (two for a steer or a checkout approval) and answers the whole result
of the last one."""

import json

import pytest

from method_rows import ECHO, OVERFLOW, Raises, Row, echoed, refused, row_id, run_row
from runtime_support import Calls, clean_handlers, make_runtime, runtime  # noqa: F401

STEERING = ("This task or daemon does not support steering now. Wait for a running native task, or update the "
            "daemon.")
CHECKOUT = "checkout delivery is unavailable for this task; update the daemon or review the retained worktree"
DELIVERY = Raises(RuntimeError, "delivery must be checkout or branch")


def start(name, *args, sent, **kwargs):
    return echoed(name, "coder_start", "coder.start", *args, sent=sent, **kwargs)


def start_refused(name, *args, outcome, **kwargs):
    return refused(name, "coder_start", "coder.start", *args, outcome=outcome, **kwargs)


EVERY_OPTION = dict(
    contract_json='{"checks": [], "a": 1}', contract_source=" user ", subscribe=True, headless=True, engine="native",
    max_iterations=3, model=" m ", repair_invokes=0, transient_retries=2, browser=True, lattice_json="[1]",
    isolate_external_network=True, distributed=True, workers=(" w1 ", "w2", "w2"), discussion_id=" d ", base="main",
    trust_source_repo="t", organization_id="o", personal=True)

START_ROWS = [
    Row("start replies whole", "coder_start", ("r", "i"), daemon_method="coder.start",
        reply={"result": {"state": "proposed", "session_id": "s"}}, sent='{"intent":"i","repo":"r"}',
        outcome='{"session_id":"s","state":"proposed"}'),
    start("start trims, drops blanks and False, keeps 0", "r", "i", engine="\u3000 x\u00a0", subscribe=False,
          headless=True, max_iterations=0, workers=[], model=" ",
          sent='{"engine":"x","headless":true,"intent":"i","max_iterations":0,"repo":"r"}'),
    start("start with every option", "r", "i", **EVERY_OPTION,
          sent='{"base":"main","browser":true,"contract":{"a":1,"checks":[]},"contract_source":"user",'
               '"discussion_id":"d","distributed":true,"engine":"native","headless":true,"intent":"i",'
               '"isolate_external_network":true,"lattice":[1],"max_iterations":3,"model":"m","organization_id":"o",'
               '"personal":true,"repair_invokes":0,"repo":"r","subscribe":true,"transient_retries":2,'
               '"trust_source_repo":"t","workers":[" w1 ","w2","w2"]}'),
    start("start drops every blank text and every False", "", "", contract_source="", discussion_id="\t", base=" ",
          trust_source_repo="\n", organization_id="\u2003", subscribe=False, browser=False, personal=False,
          isolate_external_network=False, distributed=False, sent='{"intent":"","repo":""}'),
    start("start sends a null contract", "r", "i", contract_json="null", sent='{"contract":null,"intent":"i","repo":"r"}'),
    start("start takes every None as absent", "r", "i", **{name: None for name in EVERY_OPTION},
          sent='{"intent":"i","repo":"r"}'),
    start_refused("start empty contract", "r", "i", contract_json="",
                  outcome=Raises(RuntimeError, "invalid contract JSON: EOF while parsing a value at line 1 column 0")),
    start_refused("start bad lattice", "r", "i", lattice_json="{",
                  outcome=Raises(RuntimeError, "invalid node JSON: EOF while parsing an object at line 1 column 1")),
    start_refused("start both bad: the contract's text", "r", "i", lattice_json="{", contract_json="x",
                  outcome=Raises(RuntimeError, prefix="invalid contract JSON: ")),
    start_refused("start third positional", "r", "i", "{}",
                  outcome=Raises(TypeError, "HalynRuntime.coder_start() takes 2 positional arguments but 3 were "
                                            "given")),
    start_refused("start converts before judging the contract", "r", "i", contract_json="{", engine=5,
                  outcome=Raises(TypeError, prefix="argument 'engine': ")),
    start_refused("start workers as one text", "r", "i", workers="ab", outcome=Raises(TypeError, prefix="argument "
                                                                                                       "'workers': ")),
    start_refused("start flag as integer", "r", "i", subscribe=1, outcome=Raises(TypeError, prefix="argument "
                                                                                                 "'subscribe': ")),
    start_refused("start negative count", "r", "i", max_iterations=-1, outcome=OVERFLOW),
    start_refused("start count past 32 bits", "r", "i", transient_retries=2**32, outcome=OVERFLOW),
    start_refused("start missing intent", "r",
                  outcome=Raises(TypeError, "HalynRuntime.coder_start() missing 1 required positional argument: "
                                            "'intent'")),
]

SESSION_ROWS = [
    echoed("confirm without a contract", "coder_confirm_contract", "coder.confirm_contract", "s",
           sent='{"session_id":"s"}'),
    echoed("confirm with an edited contract", "coder_confirm_contract", "coder.confirm_contract", "s",
           '{"b": 1, "a": []}', sent='{"contract":{"a":[],"b":1},"session_id":"s"}'),
    refused("confirm blank contract", "coder_confirm_contract", "coder.confirm_contract", "s", contract_json=" ",
            outcome=Raises(RuntimeError, "invalid contract JSON: EOF while parsing a value at line 1 column 1")),
    echoed("revise", "coder_revise_contract", "coder.revise_contract", "s", "fewer checks",
           sent='{"request":"fewer checks","session_id":"s"}'),
    echoed("get", "coder_get", "coder.get", "s", sent='{"session_id":"s"}'),
    echoed("refresh review", "coder_refresh_review", "coder.refresh_review", "s", sent='{"session_id":"s"}'),
    echoed("list", "coder_list", "coder.list", sent="{}"),
    echoed("unwatch", "coder_unwatch", "coder.unwatch", sent="{}"),
    echoed("watch", "coder_watch", "coder.watch", sent="{}"),
    echoed("watch renew False", "coder_watch", "coder.watch", renew=False, sent="{}"),
    echoed("watch renew True", "coder_watch", "coder.watch", renew=True, sent='{"renew":true}'),
    refused("watch renew integer", "coder_watch", "coder.watch", renew=1,
            outcome=Raises(TypeError, prefix="argument 'renew': ")),
    echoed("cancel with an empty reason", "coder_cancel", "coder.cancel", "s", "", sent='{"reason":"","session_id":"s"}'),
    echoed("cancel without reason", "coder_cancel", "coder.cancel", "s", sent='{"session_id":"s"}'),
    echoed("cancel reason None", "coder_cancel", "coder.cancel", "s", None, sent='{"session_id":"s"}'),
    echoed("respond", "coder_respond", "coder.respond", "s", "t", sent='{"session_id":"s","steer":false,"text":"t"}'),
    refused("respond steer None", "coder_respond", "coder.respond", "s", "t", None,
            outcome=Raises(TypeError, prefix="argument 'steer': ")),
    refused("approve as integer", "coder_approve_merge", "coder.approve_merge", "s", 1,
            outcome=Raises(TypeError, prefix="argument 'approve': ")),
    Row("daemon error raised as its text", "coder_get", ("s",), daemon_method="coder.get",
        reply={"error": {"code": -32000, "message": "no such session: s"}}, sent='{"session_id":"s"}',
        outcome=Raises(RuntimeError, "-32000 no such session: s")),
]

DISCUSSION_ROWS = [
    echoed("discuss start", "coder_discuss_start", "coder.discuss.start", "r", sent='{"repo":"r"}'),
    echoed("discuss start empty model", "coder_discuss_start", "coder.discuss.start", "r", model="",
           sent='{"model":"","repo":"r"}'),
    echoed("discuss start keeps spaces", "coder_discuss_start", "coder.discuss.start", " r ", model=" m ",
           resume_id=" x", organization_id="", sent='{"model":" m ","organization_id":"","repo":" r ","resume_id":" x"}'),
    echoed("discuss start personal False", "coder_discuss_start", "coder.discuss.start", "r", personal=False,
           sent='{"repo":"r"}'),
    echoed("discuss start personal True", "coder_discuss_start", "coder.discuss.start", "r", personal=True,
           sent='{"personal":true,"repo":"r"}'),
    refused("discuss start second positional", "coder_discuss_start", "coder.discuss.start", "r", "x",
            outcome=Raises(TypeError, "HalynRuntime.coder_discuss_start() takes 1 positional arguments but 2 were "
                                      "given")),
    echoed("discuss send", "coder_discuss_send", "coder.discuss.send", "d", "", sent='{"discussion_id":"d","text":""}'),
    echoed("discuss close", "coder_discuss_close", "coder.discuss.close", "d", sent='{"discussion_id":"d"}'),
    echoed("discuss promote", "coder_discuss_promote", "coder.discuss.promote", "d", sent='{"discussion_id":"d"}'),
    echoed("discuss list", "coder_discuss_list", "coder.discuss.list", sent="{}"),
    # Unscripted, the test daemon answers as a daemon without discussions does.
    Row("discuss list without discussions", "coder_discuss_list", daemon_method="coder.discuss.list", sent="{}",
        outcome=Raises(RuntimeError, "-32601 method not found: coder.discuss.list")),
]


def silent(name, method, daemon_method, *args, **kwargs):
    return Row(name, method, args, kwargs, {"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method=daemon_method,
               reply={"hang": True},
               outcome=Raises(RuntimeError, f"daemon read timeout on {daemon_method} after 1s of silence"))


def late(name, method, daemon_method, *args, sent, **kwargs):
    """Answered after three times the read time-out: only a call without one succeeds."""
    return Row(name, method, args, kwargs, {"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method=daemon_method,
               reply={"echo": True, "delay_ms": 3000}, sent=sent, outcome=sent)


TIMEOUT_ROWS = [
    late("start waits", "coder_start", "coder.start", "r", "i", sent='{"intent":"i","repo":"r"}'),
    late("confirm waits", "coder_confirm_contract", "coder.confirm_contract", "s", sent='{"session_id":"s"}'),
    late("revise waits", "coder_revise_contract", "coder.revise_contract", "s", "x",
         sent='{"request":"x","session_id":"s"}'),
    late("approve waits", "coder_approve_merge", "coder.approve_merge", "s", False,
         sent='{"approve":false,"session_id":"s"}'),
    late("refresh review waits", "coder_refresh_review", "coder.refresh_review", "s", sent='{"session_id":"s"}'),
    silent("get times out", "coder_get", "coder.get", "s"),
    silent("list times out", "coder_list", "coder.list"),
    silent("respond times out", "coder_respond", "coder.respond", "s", "t"),
    silent("discuss promote times out", "coder_discuss_promote", "coder.discuss.promote", "d"),
]


@pytest.mark.parametrize("row", START_ROWS + SESSION_ROWS + DISCUSSION_ROWS + TIMEOUT_ROWS, ids=row_id)
def test_coder_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


def coder_requests(runtime, test_daemon) -> list[tuple[str, dict]]:
    """Every coder request the daemon received, in order, once the runtime's
    requests before this call have all arrived."""
    runtime.daemon_call("echo", "null")
    found = []
    for connection in test_daemon.connections():
        for frame in test_daemon.received(connection["conn"]):
            if frame.get("method", "").startswith("coder.") and "id" in frame:
                found.append((frame["method"], frame["params"]))
    return found


GET = ("coder.get", {"session_id": "s"})


def respond(steer):
    return ("coder.respond", {"session_id": "s", "steer": steer, "text": "t"})


def approve(**members):
    return ("coder.approve_merge", {"session_id": "s", **members})


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


# (name, call, the "coder.get" reply, the requests sent, Raises or None: the
# answer is then the last request's params, echoed)
TWO_STEP_CASES = [
    ("steer offered", lambda rt: rt.coder_respond("s", "t", True), {"result": {"steering_available": True}},
     [GET, respond(True)], None),
    ("plain respond reads nothing", lambda rt: rt.coder_respond("s", "t"), None, [respond(False)], None),
    ("approve checkout offered", lambda rt: rt.coder_approve_merge("s", True, delivery="checkout"),
     {"result": {"checkout_delivery_available": True}}, [GET, approve(approve=True, delivery="checkout")], None),
    ("denied checkout reads nothing", lambda rt: rt.coder_approve_merge("s", False, delivery="checkout"), None,
     [approve(approve=False, delivery="checkout")], None),
    ("accepted finding reads nothing", lambda rt: rt.coder_approve_merge("s", True, True, "checkout"), None,
     [approve(accept_finding=True, approve=True, delivery="checkout")], None),
    ("branch reads nothing", lambda rt: rt.coder_approve_merge("s", True, delivery="branch"), None,
     [approve(approve=True, delivery="branch")], None),
    ("no delivery, finding not accepted", lambda rt: rt.coder_approve_merge("s", True, accept_finding=False), None,
     [approve(approve=True)], None),
] + [
    (f"steer refused when available is {value!r}", lambda rt: rt.coder_respond("s", "t", steer=True),
     {"result": value}, [GET], Raises(RuntimeError, STEERING))
    for value in ({}, {"steering_available": "true"}, {"steering_available": False},
                  {"steering_available": None}, {"steering_available": 1}, [True])
] + [
    (f"checkout refused when available is {value!r}", lambda rt: rt.coder_approve_merge("s", True, None, "checkout"),
     {"result": value}, [GET], Raises(RuntimeError, CHECKOUT))
    for value in ({}, {"checkout_delivery_available": "true"}, {"steering_available": True}, None)
] + [
    (f"delivery {value!r} refused", lambda rt, value=value: rt.coder_approve_merge("s", True, delivery=value), None,
     [], DELIVERY)
    for value in ("Checkout", " checkout", "merge", "", "branch ")
] + [
    ("failed pre-check stops the steer", lambda rt: rt.coder_respond("s", "t", True),
     {"error": {"code": -32000, "message": "gone"}}, [GET], Raises(RuntimeError, "-32000 gone")),
    ("failed pre-check stops the checkout", lambda rt: rt.coder_approve_merge("s", True, delivery="checkout"),
     {"error": {"code": -32000, "message": "gone"}}, [GET], Raises(RuntimeError, "-32000 gone")),
]


@pytest.mark.parametrize("name, call, get_reply, requests, outcome", TWO_STEP_CASES,
                         ids=[case[0] for case in TWO_STEP_CASES])
def test_pre_checks(name, call, get_reply, requests, outcome, runtime, test_daemon):
    script = {"coder.respond": ECHO, "coder.approve_merge": ECHO}
    if get_reply is not None:
        script["coder.get"] = get_reply
    test_daemon.script(script)
    if outcome is None:
        assert call(runtime) == compact(requests[-1][1])
    else:
        with pytest.raises(BaseException) as raised:
            call(runtime)
        outcome.check(raised.value)
    assert coder_requests(runtime, test_daemon) == requests


def test_a_stalled_checkout_pre_check_fails_and_sends_nothing_more(make_runtime, test_daemon, monkeypatch):
    monkeypatch.setenv("HALYN_DAEMON_TIMEOUT", "1")
    runtime = make_runtime()
    test_daemon.script({"coder.get": {"hang": True}, "coder.approve_merge": ECHO})
    with pytest.raises(RuntimeError) as raised:
        runtime.coder_approve_merge("s", True, delivery="checkout")
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == "daemon read timeout on coder.get after 1s of silence"
    assert coder_requests(runtime, test_daemon) == [GET]


def test_notifications_reach_only_the_handler_registered_on_the_same_runtime(make_runtime, test_daemon):
    changed = {"session_id": "s", "state": "running"}
    event = {"discussion_id": "d", "seq": 1, "text": "hello"}
    test_daemon.script({
        "coder.watch": {"result": {"sessions": []},
                        "before": [{"frame": {"jsonrpc": "2.0", "method": "coder.session_changed", "params": changed}}]},
        "coder.discuss.send": {"result": {"ok": True, "seq": 1},
                               "before": [{"frame": {"jsonrpc": "2.0", "method": "coder.discuss.event",
                                                     "params": event}}]},
    })
    watcher, bystander = make_runtime(), make_runtime()
    seen = {name: Calls() for name in ("changed", "event", "bystander")}
    watcher.register_daemon_notification_handler("coder.session_changed", seen["changed"])
    watcher.register_daemon_notification_handler("coder.discuss.event", seen["event"])
    bystander.register_daemon_notification_handler("coder.session_changed", seen["bystander"])
    bystander.daemon_call("echo", "null")
    bystander_conn = test_daemon.connections(min_count=1)[-1]["conn"]

    # The calls answer their own results; the notifications go to the handlers.
    assert watcher.coder_watch() == '{"sessions":[]}'
    assert watcher.coder_discuss_send("d", "hi") == '{"ok":true,"seq":1}'
    assert json.loads(seen["changed"].next(timeout=30)[0]) == changed
    assert json.loads(seen["event"].next(timeout=30)[0]) == event
    # The bystander's connection carried neither notification.
    outgoing = [f.text for f in test_daemon.frames(conn=bystander_conn, direction="out") if f.text]
    assert not any("coder.session_changed" in text for text in outgoing)
    assert seen["bystander"].none_pending()
