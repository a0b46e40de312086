"""The chat and voice-event callbacks, chat_event and the voice-turn
methods."""

import pytest

import halyn_runtime
from daemon_fixture import OMIT
from runtime_support import (Calls, clean_handlers, connected, make_runtime, raw_frame_of, runtime,  # noqa: F401
                             sent, sent_eventually)

NO_CHAT_HANDLER = {"code": -32000, "message": "no agent.chat handler registered on this agent"}


@pytest.mark.parametrize("params, expected", [
    ({"session_id": "s", "event": {"z": 1, "a": [True]}}, ("s", '{"a":[true],"z":1}')),
    ({"event": "e"}, ("", '"e"')),
    ({"session_id": "s"}, ("s", "")),
    ({"session_id": 5, "event": None}, ("", "null")),
])
def test_voice_events_reach_the_handler(connected, test_daemon, params, expected):
    handler = Calls()
    halyn_runtime.register_voice_event_handler(handler)
    test_daemon.notify("voice.event", params)
    assert handler.next() == expected


def test_a_raising_voice_handler_keeps_receiving(connected, test_daemon):
    handler = Calls(KeyError("x"))
    halyn_runtime.register_voice_event_handler(handler)
    test_daemon.notify("voice.event", {"session_id": "a"})
    test_daemon.notify("voice.event", {"session_id": "b"})
    assert [handler.next()[0], handler.next()[0]] == ["a", "b"]


def test_tool_cancels_reach_the_handler_only_with_a_request_id(connected, test_daemon):
    handler = Calls()
    halyn_runtime.register_tool_cancel_handler(handler)
    for params in [{"request_id": 5}, {"request_id": ""}, {}, OMIT, {"request_id": "r1"}]:
        test_daemon.notify("tools.cancel", params)
    # Items are handled in arrival order: the ones before were dropped.
    assert handler.next() == ("r1",)
    assert handler.none_pending()


def test_chat_is_refused_without_a_handler(connected, test_daemon):
    reply = test_daemon.push_request("agent.chat", {"session_id": "s", "prompt": "hi"})
    assert reply["error"] == NO_CHAT_HANDLER


def test_chat_is_accepted_and_handled_later(connected, test_daemon):
    handler = Calls()
    halyn_runtime.register_chat_handler(handler)
    reply = test_daemon.push_request("agent.chat", {"session_id": "s", "prompt": "hi", "attachments": []})
    assert reply["result"] == {"accepted": True}
    assert handler.next() == ('{"attachments":[],"prompt":"hi","session_id":"s"}',)


def test_a_failed_chat_turn_is_reported_to_the_daemon(connected, test_daemon):
    halyn_runtime.register_chat_handler(Calls(RuntimeError("model down")))
    assert test_daemon.push_request("agent.chat", {"session_id": "s1"})["result"] == {"accepted": True}
    assert sent_eventually(test_daemon, "agent.chat.event") == [
        {"delta": "agent chat handler raised: RuntimeError: model down", "kind": "error", "session_id": "s1"}]


def test_a_failed_chat_turn_without_session_is_not_reported(connected, test_daemon):
    handler = Calls(RuntimeError("x"))
    halyn_runtime.register_chat_handler(handler)
    test_daemon.push_request("agent.chat", {"session_id": ""})
    handler.next()
    assert sent(test_daemon, "agent.chat.event") == []


def test_unregistering_the_chat_handler_refuses_later_turns(connected, test_daemon):
    halyn_runtime.register_chat_handler(Calls())
    halyn_runtime.unregister_chat_handler()
    halyn_runtime.unregister_chat_handler()
    assert test_daemon.push_request("agent.chat", {"session_id": "s"})["error"] == NO_CHAT_HANDLER


def test_one_chat_handler_serves_every_runtime(make_runtime, test_daemon):
    first, second = make_runtime(), make_runtime()
    first.daemon_call("echo", "{}")
    second.daemon_call("echo", "{}")
    handler = Calls()
    halyn_runtime.register_chat_handler(handler)
    for conn in (1, 2):
        assert test_daemon.push_request("agent.chat", {"n": conn}, conn=conn)["result"] == {"accepted": True}
    assert sorted([handler.next(), handler.next()]) == [('{"n":1}',), ('{"n":2}',)]


def test_a_chat_handler_may_call_the_daemon(connected, test_daemon):
    def handler(params):
        connected.chat_event("s", "token", "hel")
        connected.chat_event("s", "done")

    halyn_runtime.register_chat_handler(handler)
    test_daemon.push_request("agent.chat", {"session_id": "s"})
    assert sent_eventually(test_daemon, "agent.chat.event", 2) == [
        {"delta": "hel", "kind": "token", "session_id": "s"},
        {"delta": None, "kind": "done", "session_id": "s"},
    ]


def test_chat_event_writes_its_params_in_order(connected, test_daemon):
    connected.chat_event("s", "done")
    connected.chat_event(session_id="s", kind="token", delta="x")
    sent_eventually(test_daemon, "agent.chat.event", 2)
    assert raw_frame_of(test_daemon, "agent.chat.event").endswith(
        '"params":{"delta":"x","kind":"token","session_id":"s"}}')
    assert sent(test_daemon, "agent.chat.event")[0] == {"delta": None, "kind": "done", "session_id": "s"}


def test_chat_event_failure_raises_runtime_error(runtime, monkeypatch):
    runtime.close()
    monkeypatch.setenv("HALYN_DAEMON_URL", "ws://127.0.0.1:1")
    broken = halyn_runtime.HalynRuntime()
    with pytest.raises(RuntimeError, match="^connect daemon at "):
        broken.chat_event("s", "done")


@pytest.mark.parametrize("argument", ["{}", ""])
def test_voice_turns_are_not_served_here(runtime, argument):
    with pytest.raises(RuntimeError, match=r"^dispatch_voice_turn is not exposed in the FFI bindings — connect to "
                                           r"the daemon's WebSocket \(ws://127.0.0.1:9100/ by default\) for the "
                                           r"voice-turn flow\.$"):
        runtime.dispatch_voice_turn(argument)
    assert runtime.cancel_voice_turn() is None
    assert runtime.prewarm_voice_turn() is None


def test_registration_accepts_any_object(connected, test_daemon):
    halyn_runtime.register_agent_runner(None)
    halyn_runtime.register_chat_handler(42)
    # Accepted (a handler is registered); calling it fails later, on the drain thread.
    assert test_daemon.push_request("agent.chat", {"session_id": "s"})["result"] == {"accepted": True}
    [event] = sent_eventually(test_daemon, "agent.chat.event")
    assert event["delta"] == "agent chat handler raised: TypeError: 'int' object is not callable"
