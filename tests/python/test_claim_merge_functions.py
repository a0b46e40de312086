"""Merging replicated registers and task claims, and exporting a snapshot."""

import json

import pytest

import halyn_runtime as hr


def register(value, version, replica):
    return {"value": value, "version": version, "replica": replica}


def claim(claimant, version, replica):
    return {"claimant": claimant, "version": version, "replica": replica}


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: hr.crdt_merge("[]"), '{"registers":{},"state":{}}'),
        (lambda: hr.crdt_merge_claims("[]"), '{"owners":{},"registry":{}}'),
        (
            lambda: hr.crdt_merge(json.dumps([{"k": register(1, 2, "b")}, {"k": register(2, 2, "a")}])),
            '{"registers":{"k":{"replica":"b","value":1,"version":2}},"state":{"k":1}}',
        ),
        (
            lambda: hr.crdt_merge(json.dumps([{"k": register({"z": 1, "y": 2}, 5, "a")}, {"k": register(0, 3, "b")}])),
            '{"registers":{"k":{"replica":"a","value":{"y":2,"z":1},"version":5}},"state":{"k":{"y":2,"z":1}}}',
        ),
        (
            lambda: hr.crdt_merge_claims(json.dumps([{"t": claim("x", 2, "b")}, {"t": claim("y", 2, "a")}])),
            '{"owners":{"t":"y"},"registry":{"t":{"claimant":"y","replica":"a","version":2}}}',
        ),
        (
            lambda: hr.crdt_merge_claims(json.dumps([{"t": claim("x", 1, "b")}, {"t": claim("y", 2, "a")}])),
            '{"owners":{"t":"x"},"registry":{"t":{"claimant":"x","replica":"b","version":1}}}',
        ),
        (
            lambda: hr.crdt_export('{"k":[1]}', '{"k":7,"gone":3}', "r1"),
            '{"k":{"value":[1],"version":7,"replica":"r1"}}',
        ),
        (lambda: hr.crdt_export('{"k":null}', "{}", "r1"), '{"k":{"value":null,"version":0,"replica":"r1"}}'),
    ],
)
def test_merges_and_exports(call, expected):
    assert call() == expected


def test_merging_in_either_order_or_twice_agrees():
    a = {"k": register(1, 3, "a"), "j": register("x", 1, "a")}
    b = {"k": register(2, 3, "b"), "i": register(True, 0, "b")}
    merged = hr.crdt_merge(json.dumps([a, b]))
    assert hr.crdt_merge(json.dumps([b, a])) == merged
    assert hr.crdt_merge(json.dumps([a, b, a, b])) == merged
    assert json.loads(merged)["state"] == {"i": True, "j": "x", "k": 2}


def test_an_export_merges_back_into_its_snapshot():
    snapshot = {"a": 1, "b": {"c": [2]}}
    exported = hr.crdt_export(json.dumps(snapshot), '{"a":4}', "dev")
    assert json.loads(hr.crdt_merge(f"[{exported}]"))["state"] == snapshot


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: hr.crdt_merge("x"), "invalid replicas JSON: expected value at line 1 column 1"),
        (
            lambda: hr.crdt_merge('[{"k":{"value":1,"replica":"a"}}]'),
            "invalid replicas JSON: missing field `version` at line 1 column 31",
        ),
        (
            lambda: hr.crdt_merge_claims("{}"),
            "invalid registries JSON: invalid type: map, expected a sequence at line 1 column 0",
        ),
        (
            lambda: hr.crdt_export("[]", "x", "r"),
            "invalid snapshot JSON: invalid type: sequence, expected a map at line 1 column 0",
        ),
        (
            lambda: hr.crdt_export("{}", '{"k":-1}', "r"),
            "invalid versions JSON: invalid value: integer `-1`, expected u64 at line 1 column 7",
        ),
        (
            lambda: hr.crdt_export("{}", '{"k":1.5}', "r"),
            "invalid versions JSON: invalid type: floating point `1.5`, expected u64 at line 1 column 8",
        ),
    ],
)
def test_malformed_arguments_are_value_errors(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


def test_the_replica_is_text():
    with pytest.raises(TypeError):
        hr.crdt_export("{}", "{}", 1)
