"""a2ui_validate_payload: the in-process A2UI size check."""

import json

import pytest

import halyn_runtime as hr

LIMIT = 524288


def compact_string(size):
    """A JSON string whose compact form is `size` bytes."""
    return json.dumps("x" * (size - 2))


@pytest.mark.parametrize("text", [compact_string(LIMIT), " " * 300_000 + "{}" + " " * 300_000, "{}", "42",
                                  '{"messages": [1, 2]}'])
def test_small_enough_json_passes_whatever_its_shape(text):
    assert hr.a2ui_validate_payload(text) == "null"


def test_one_byte_over_the_limit_is_refused():
    with pytest.raises(RuntimeError) as raised:
        hr.a2ui_validate_payload(compact_string(LIMIT + 1))
    assert str(raised.value) == "A2UI limit exceeded: payload is 524289 bytes; max is 524288"


def test_the_size_counted_is_the_compact_rewritten_form():
    # Blanks between members are dropped before counting.
    members = {f"k{i:06}": "v" * 40 for i in range(9_000)}
    spaced = json.dumps(members, indent=4)
    assert len(spaced) > LIMIT > len(json.dumps(members, separators=(",", ":")))
    assert hr.a2ui_validate_payload(spaced) == "null"


@pytest.mark.parametrize("text, message", [
    ("{} x", "invalid JSON payload: trailing characters at line 1 column 4"),
    ("", "invalid JSON payload: "),
    ("[", "invalid JSON payload: "),
])
def test_text_that_is_not_one_json_value_is_refused(text, message):
    with pytest.raises(RuntimeError) as raised:
        hr.a2ui_validate_payload(text)
    assert str(raised.value).startswith(message)


def test_signature():
    assert hr.a2ui_validate_payload.__text_signature__ == "(value_json)"
    with pytest.raises(TypeError):
        hr.a2ui_validate_payload(b"{}")


# ---- The daemon functions, against the test daemon.

from runtime_support import clean_handlers, connected, make_runtime, runtime, sent  # noqa: E402,F401


@pytest.mark.parametrize("call, method, params", [
    (lambda rt: hr.a2ui_apply(rt, "42"), "a2ui.apply", 42),
    (lambda rt: hr.a2ui_action(rt, '{"surface_id":"s","name":"click"}'), "a2ui.action",
     {"surface_id": "s", "name": "click"}),
    (lambda rt: hr.a2ui_ingest(rt, "[1]"), "a2ui.ingest", [1]),
    (lambda rt: hr.a2ui_get(rt, "s1"), "a2ui.get", {"surface_id": "s1"}),
    (lambda rt: hr.a2ui_surfaces(rt), "a2ui.surfaces", None),
    (lambda rt: hr.a2ui_reap(rt), "a2ui.reap", None),
    (lambda rt: hr.a2ui_capabilities(rt), "a2ui.capabilities", None),
])
def test_each_daemon_function_sends_its_method_and_params(connected, test_daemon, call, method, params):
    test_daemon.script({method: {"result": {"b": 1, "a": 2}}})
    assert call(connected) == '{"a":2,"b":1}'
    assert sent(test_daemon, method) == [params]


@pytest.mark.parametrize("call, method, lead", [
    (lambda rt: hr.a2ui_apply(rt, "["), "a2ui.apply", "invalid A2UI envelope: "),
    (lambda rt: hr.a2ui_action(rt, "{"), "a2ui.action", "invalid A2UI action JSON: "),
    (lambda rt: hr.a2ui_ingest(rt, ""), "a2ui.ingest", "invalid A2UI payload: "),
])
def test_a_malformed_argument_sends_nothing(connected, test_daemon, call, method, lead):
    with pytest.raises(RuntimeError) as raised:
        call(connected)
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith(lead)
    connected.daemon_call("echo", "null")
    assert sent(test_daemon, method) == []


def test_a_daemon_error_is_a_runtime_error_with_code_and_message(connected, test_daemon):
    test_daemon.script({"a2ui.surfaces": {"error": {"code": -32601, "message": "no such method"}}})
    with pytest.raises(RuntimeError) as raised:
        hr.a2ui_surfaces(connected)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == "-32601 no such method"


def test_daemon_functions_order_and_docs():
    names = list(vars(hr))
    at = names.index("a2ui_capabilities")
    assert names[at:at + 8] == ["a2ui_capabilities", "a2ui_apply", "a2ui_ingest", "a2ui_surfaces", "a2ui_get",
                                "a2ui_reap", "a2ui_action", "a2ui_validate_payload"]
    assert hr.a2ui_get.__text_signature__ == "(rt, surface_id)"
    assert "source_component_id" in hr.a2ui_action.__doc__
    assert not hr.a2ui_apply.__doc__
