"""Writes verdict_corpus.json: (schema, instance, valid) triples whose verdicts
come from PyPI's jsonschema, for the C++ checker to agree with.

    python make_verdict_corpus.py            # rewrite the file beside this one
    python make_verdict_corpus.py --check    # exit 1 when the file is stale

No case depends on "format": the two checkers assert different format sets.
"""

import json
import pathlib
import sys

import jsonschema

D4 = "http://json-schema.org/draft-04/schema#"
D6 = "http://json-schema.org/draft-06/schema#"
D7 = "http://json-schema.org/draft-07/schema#"
D2019 = "https://json-schema.org/draft/2019-09/schema"

SCALARS = [None, True, False, 0, 1, -1, 1.0, 1.5, -2.5, 10**12, "", "a", "abc", "été", [], [1], {}, {"a": 1}]

# (schema, instances); every schema is checked with every instance listed.
GROUPS = [
    ({"type": "string"}, SCALARS),
    ({"type": "integer"}, SCALARS),
    ({"type": "number"}, SCALARS),
    ({"type": "boolean"}, SCALARS),
    ({"type": "null"}, SCALARS),
    ({"type": ["array", "object"]}, SCALARS),
    ({"$schema": D4, "type": "integer"}, [1, 1.0, 2.5]),
    ({"enum": [1, "a", None, [1, 2], {"k": True}]}, [1, 1.0, True, "a", "b", None, [1, 2], [2, 1], {"k": True}, {"k": 1}]),
    ({"const": 0}, [0, 0.0, False, None, "0"]),
    ({"const": [True, {"a": 1}]}, [[True, {"a": 1}], [1, {"a": 1}], [True, {"a": 1.0}]]),
    ({"minimum": 3}, [2, 3, 3.0, 2.999, 4, "x"]),
    ({"maximum": -1.5}, [-2, -1.5, -1, 0, None]),
    ({"exclusiveMinimum": 0}, [0, 0.0, 1e-9, -1]),
    ({"exclusiveMaximum": 10}, [10, 9.99, 11]),
    ({"$schema": D4, "minimum": 5, "exclusiveMinimum": True}, [5, 5.5, 4]),
    ({"$schema": D4, "maximum": 5, "exclusiveMaximum": False}, [5, 6]),
    ({"multipleOf": 3}, [0, 3, 9, 10, -6, 3.0, 4.5]),
    ({"multipleOf": 0.5}, [1, 1.5, 1.25, 0]),
    ({"multipleOf": 0.1}, [0.3, 1, 0.35]),
    ({"minLength": 2}, ["", "a", "ab", "é", "éé", 5]),
    ({"maxLength": 3}, ["abc", "abcd", "été", "étés", []]),
    ({"minItems": 2}, [[], [1], [1, 2], {}]),
    ({"maxItems": 1}, [[], [1], [1, 2]]),
    ({"minProperties": 1}, [{}, {"a": 1}, []]),
    ({"maxProperties": 2}, [{}, {"a": 1, "b": 2}, {"a": 1, "b": 2, "c": 3}]),
    ({"uniqueItems": True}, [[], [1, 2], [1, 1], [1, 1.0], [1, True], [0, False], [[1], [1]], [{"a": 1}, {"a": 1.0}], ["a", "A"]]),
    ({"uniqueItems": False}, [[1, 1]]),
    ({"pattern": "^[a-z]+$"}, ["abc", "aBc", "", 5]),
    ({"pattern": "b+"}, ["abbc", "ac"]),
    ({"pattern": "^\\d{3}-\\d{4}$"}, ["555-1234", "5555-1234", "abc-defg"]),
    ({"pattern": "^.$"}, ["é", "ab"]),
    ({"required": ["a", "b"]}, [{}, {"a": 1}, {"a": 1, "b": None}, [], "a"]),
    ({"properties": {"a": {"type": "integer"}, "b": {"type": "string"}}},
     [{}, {"a": 1}, {"a": "x"}, {"b": 2}, {"a": 1, "b": "y", "c": None}, 7]),
    ({"properties": {"a": {}}, "additionalProperties": False}, [{}, {"a": 1}, {"b": 1}, {"a": 1, "b": 2}]),
    ({"additionalProperties": {"type": "number"}}, [{}, {"x": 1}, {"x": "1"}]),
    ({"patternProperties": {"^s_": {"type": "string"}, "^n_": {"type": "number"}}},
     [{"s_a": "x", "n_b": 1}, {"s_a": 1}, {"n_b": "y"}, {"other": None}]),
    ({"patternProperties": {"^x": {}}, "additionalProperties": False}, [{"xa": 1}, {"ya": 1}]),
    ({"propertyNames": {"maxLength": 3}}, [{}, {"abc": 1}, {"abcd": 1}]),
    ({"propertyNames": {"pattern": "^[a-z]+$"}}, [{"ok": 1}, {"Not": 1}]),
    ({"propertyNames": False}, [{}, {"a": 1}]),
    ({"items": {"type": "integer"}}, [[], [1, 2], [1, "x"], {"0": "x"}]),
    ({"prefixItems": [{"type": "integer"}, {"type": "string"}]}, [[], [1], [1, "a"], ["a", 1], [1, "a", None]]),
    ({"prefixItems": [{"type": "integer"}], "items": False}, [[1], [1, 2], []]),
    ({"prefixItems": [{}], "items": {"type": "string"}}, [[1, "a"], [1, 2], [None]]),
    ({"$schema": D7, "items": [{"type": "integer"}], "additionalItems": False}, [[1], [1, 2], []]),
    ({"$schema": D7, "items": [{}], "additionalItems": {"type": "string"}}, [[1, "a"], [1, 2]]),
    ({"$schema": D7, "additionalItems": False}, [[1, 2]]),
    ({"contains": {"type": "string"}}, [[], [1], [1, "a"], "abc"]),
    ({"contains": {"type": "integer"}, "minContains": 2}, [[1], [1, 2], ["a", 1, 2]]),
    ({"contains": {"type": "integer"}, "maxContains": 1}, [[1], [1, 2], ["a"]]),
    ({"contains": {"type": "integer"}, "minContains": 0}, [[], ["a"]]),
    ({"allOf": [{"type": "integer"}, {"minimum": 2}]}, [1, 2, 2.5, "x"]),
    ({"anyOf": [{"type": "string"}, {"minimum": 5}]}, ["a", 6, 1, None]),
    ({"oneOf": [{"type": "integer"}, {"minimum": 5}]}, [1, 6, 5.5, "x"]),
    ({"not": {"type": "string"}}, [1, "a", None]),
    ({"not": {}}, [1]),
    ({"if": {"type": "integer"}, "then": {"minimum": 5}, "else": {"type": "string"}}, [6, 1, "a", None]),
    ({"if": {"minimum": 0}, "then": {"multipleOf": 2}}, [4, 3, -3]),
    ({"if": {"minimum": 0}, "else": {"multipleOf": 2}}, [3, -4, -3]),
    ({"then": {"type": "string"}}, [1]),
    ({"$schema": D6, "if": {"type": "integer"}, "then": False}, [1]),
    ({"dependentRequired": {"a": ["b", "c"]}}, [{}, {"a": 1}, {"a": 1, "b": 1, "c": 1}, {"b": 1}]),
    ({"dependentSchemas": {"a": {"properties": {"b": {"type": "string"}}}}}, [{"a": 1, "b": "x"}, {"a": 1, "b": 2}, {"b": 2}]),
    ({"$schema": D7, "dependencies": {"a": ["b"], "c": {"required": ["d"]}}},
     [{"a": 1}, {"a": 1, "b": 2}, {"c": 1}, {"c": 1, "d": 1}]),
    ({"$defs": {"pos": {"type": "integer", "minimum": 1}}, "properties": {"n": {"$ref": "#/$defs/pos"}}},
     [{"n": 1}, {"n": 0}, {"n": "x"}]),
    ({"$schema": D7, "definitions": {"s": {"type": "string"}}, "items": {"$ref": "#/definitions/s"}}, [["a"], [1]]),
    ({"$schema": D7, "definitions": {"s": {"type": "string"}}, "$ref": "#/definitions/s", "minLength": 5}, ["ab", 1]),
    ({"$defs": {"s": {"type": "string"}}, "$ref": "#/$defs/s", "minLength": 5}, ["ab", "abcdef", 1]),
    ({"type": "object", "properties": {"next": {"$ref": "#"}, "v": {"type": "integer"}}},
     [{}, {"next": {"v": 1}}, {"next": {"next": {"v": "x"}}}, {"next": 5}]),
    ({"$defs": {"a b": {"type": "null"}, "t~/": {"type": "boolean"}},
      "properties": {"x": {"$ref": "#/$defs/a%20b"}, "y": {"$ref": "#/$defs/t~0~1"}}},
     [{"x": None, "y": True}, {"x": 1}, {"y": 1}]),
    ({"$defs": {"a": {"$anchor": "thing", "type": "integer"}}, "items": {"$ref": "#thing"}}, [[1], ["x"]]),
    ({"$schema": D7, "definitions": {"a": {"$id": "#thing", "type": "integer"}}, "items": {"$ref": "#thing"}}, [[1], ["x"]]),
    ({"properties": {"a": True, "b": False}}, [{"a": 1}, {"b": 1}, {}]),
    (True, [1, None, {}]),
    (False, [1, None, {}]),
    ({}, [1, None, {"a": []}]),
    ({"unevaluatedProperties": False, "properties": {"a": {}}}, [{"a": 1}, {"a": 1, "b": 2}]),
    ({"unevaluatedProperties": False, "allOf": [{"properties": {"a": {}}}]}, [{"a": 1}, {"b": 1}]),
    ({"unevaluatedProperties": False, "anyOf": [{"properties": {"a": {"type": "integer"}}, "required": ["a"]},
                                                {"properties": {"b": {}}, "required": ["b"]}]},
     [{"a": 1}, {"b": 1}, {"a": 1, "b": 1}, {"a": "x", "b": 1}, {"c": 1}]),
    ({"unevaluatedProperties": False, "if": {"properties": {"t": {"const": 1}}, "required": ["t"]},
      "then": {"properties": {"x": {}}}, "else": {"properties": {"y": {}}}},
     [{"t": 1, "x": 1}, {"t": 1, "y": 1}, {"t": 2, "y": 1}]),
    ({"unevaluatedProperties": {"type": "string"}, "properties": {"a": {}}}, [{"a": 1, "b": "x"}, {"b": 2}]),
    ({"unevaluatedProperties": False, "patternProperties": {"^p": {}}, "$ref": "#/$defs/q",
      "$defs": {"q": {"properties": {"q": {}}}}},
     [{"p1": 1, "q": 1}, {"r": 1}]),
    ({"unevaluatedProperties": False, "dependentSchemas": {"a": {"properties": {"b": {}}}}, "properties": {"a": {}}},
     [{"a": 1, "b": 1}, {"b": 1}]),
    ({"unevaluatedItems": False, "prefixItems": [{}, {}]}, [[1, 2], [1, 2, 3]]),
    ({"unevaluatedItems": False, "allOf": [{"prefixItems": [{}]}], "contains": {"type": "string"}},
     [[1], [1, "a"], [1, 2], [1, "a", "b"]]),
    ({"unevaluatedItems": {"type": "integer"}, "items": {"type": "string"}}, [["a"], [1]]),
    ({"$schema": D2019, "unevaluatedItems": False, "items": [{}]}, [[1], [1, 2]]),
    ({"$schema": D2019, "dependentRequired": {"a": ["b"]}}, [{"a": 1}, {"a": 1, "b": 1}]),
    ({"$schema": D2019, "contains": {"const": 1}, "maxContains": 1}, [[1], [1, 1], [2]]),
    ({"$schema": D6, "contains": {"const": 1}}, [[1], [2], []]),
    ({"$schema": D6, "propertyNames": {"minLength": 2}}, [{"ab": 1}, {"a": 1}]),
    ({"$schema": D4, "type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"], "additionalProperties": False},
     [{"a": "x"}, {}, {"a": "x", "b": 1}, {"a": 1}]),
    ({"$schema": D4, "dependencies": {"a": ["b"]}}, [{"a": 1}, {"a": 1, "b": 1}]),
    ({"type": "object", "properties": {"name": {"type": "string", "minLength": 1},
                                       "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": True},
                                       "limit": {"type": "integer", "minimum": 1, "maximum": 100}},
      "required": ["name"], "additionalProperties": False},
     [{"name": "x"}, {"name": ""}, {"name": "x", "tags": ["a", "a"]}, {"name": "x", "limit": 0},
      {"name": "x", "limit": 100.0}, {"name": "x", "other": 1}, {"tags": []}, {"name": "x", "tags": ["a", 1]}]),
]


def corpus():
    cases = []
    for schema, instances in GROUPS:
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        validator = cls(schema)
        for instance in instances:
            cases.append({"schema": schema, "instance": instance, "valid": validator.is_valid(instance)})
    return cases


def text():
    return json.dumps(corpus(), ensure_ascii=False, indent=None, separators=(",", ":")).replace('},{"schema"', '},\n{"schema"') + "\n"


PATH = pathlib.Path(__file__).with_name("verdict_corpus.json")

if __name__ == "__main__":
    if "--check" in sys.argv[1:]:
        sys.exit(0 if PATH.read_text(encoding="utf-8") == text() else 1)
    PATH.write_text(text(), encoding="utf-8")
