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
