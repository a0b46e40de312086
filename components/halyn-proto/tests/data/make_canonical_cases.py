"""Writes canonical_cases.jsonl: JSON texts and their RFC 8785 form as the
`rfc8785` package computes it, for canonical_text_test.cpp.

Run from a venv holding `rfc8785` (it is needed only to regenerate):
    python make_canonical_cases.py > canonical_cases.jsonl

Each line is {"input": text, "canonical": text} or, where the system refuses
the value, {"input": text, "canonical": null}. Numbers are read as the JSON
reader of halyn-core reads them: integers that do not fit 64 bits become
doubles, "-0" the double -0.0; integers beyond +-(2^53 - 1) are refused.
"""

import json
import random
import sys

import rfc8785

MAX_SAFE = 2**53 - 1


def read_int(text):
    value = int(text)
    if text.lstrip("-") == "0" and text.startswith("-"):
        return -0.0
    if -(2**63) <= value < 2**64:
        return value
    return float(text)


def expected(text):
    value = json.loads(text, parse_int=read_int)
    try:
        return rfc8785.dumps(value).decode("utf-8")
    except rfc8785.IntegerDomainError:
        return None


EDGE_FLOATS = [
    "5e-324", "-5e-324", "2.2250738585072014e-308", "2.225073858507201e-308", "1.7976931348623157e308",
    "-1.7976931348623157e308", "9007199254740993.0", "9007199254740992", "1e21", "9.999999999999999e20",
    "1e-6", "9.999999999999999e-7", "1e-7", "0.1", "0.30000000000000004", "123456789012345680000.5",
    "4.50", "-0.0", "0.0", "1e-400", "-1e-400", "1E+2", "333333333.33333329", "1e23", "5E-1",
]
EDGE_INTEGERS = [
    "0", "-0", "1", "-1", "9007199254740991", "-9007199254740991", "9007199254740992", "-9007199254740992",
    "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
    "123456789012345678901234567890", "-123456789012345678901234567890",
]
STRINGS = [
    "", "plain", "tab\there", "quote\" and backslash\\", "\u0000\u001f\u007f", "caf\u00e9", "\u20ac",
    "\U0001F600 grin", "\ue000 private", "\uffff", "\U00010000", "line\nbreak\r", "/slash",
]


def string_text(s, rng):
    if rng.random() < 0.5:
        return json.dumps(s, ensure_ascii=True)
    return json.dumps(s, ensure_ascii=False)


def blank(rng):
    return rng.choice(["", "", "", " ", "\n", "\t", "\r\n  "])


def value_text(rng, depth):
    roll = rng.random()
    if depth <= 0 or roll < 0.35:
        kind = rng.randrange(6)
        if kind == 0:
            return rng.choice(EDGE_FLOATS)
        if kind == 1:
            return rng.choice(EDGE_INTEGERS[:6] + EDGE_INTEGERS[8:])  # mostly safe
        if kind == 2:
            return repr(rng.uniform(-1e6, 1e6))
        if kind == 3:
            return string_text(rng.choice(STRINGS), rng)
        return rng.choice(["null", "true", "false"])
    if roll < 0.65:
        elements = [value_text(rng, depth - 1) for _ in range(rng.randrange(4))]
        return "[" + ",".join(blank(rng) + e + blank(rng) for e in elements) + "]"
    keys = [rng.choice(STRINGS + ["a", "b", "\u00f6", "1", "\r"]) for _ in range(rng.randrange(5))]
    if keys and rng.random() < 0.3:
        keys.append(rng.choice(keys))  # a key given twice
    members = [string_text(k, rng) + blank(rng) + ":" + blank(rng) + value_text(rng, depth - 1) for k in keys]
    return "{" + blank(rng) + ",".join(members) + "}"


def cases():
    for f in EDGE_FLOATS:
        yield "[" + f + "]"
    for i in EDGE_INTEGERS:
        yield i
        yield '{"n":' + i + "}"
    for s in STRINGS:
        yield json.dumps({s: s}, ensure_ascii=True)
        yield json.dumps({s: s}, ensure_ascii=False)
    yield '"\\ud83d\\ude00\\u20ac\\u00e9\\u0000\\/"'
    yield '{"\\ue000":1,"\\ud800\\udc00":2,"\\uffff":3,"\\ud83d\\ude00":4,"z":5}'
    yield '{"a":1,"a":2,"b":{"c":1,"c":[3]}}'
    yield '{"a":9007199254740993,"a":1}'
    for depth in (1, 64, 126, 127):
        yield "[" * depth + "]" * depth
        yield '{"k":' * depth + "0" + "}" * depth
    rng = random.Random(8785)
    for _ in range(400):
        yield blank(rng) + value_text(rng, rng.randrange(1, 7)) + blank(rng)


def main():
    for text in cases():
        line = json.dumps({"input": text, "canonical": expected(text)}, ensure_ascii=True)
        sys.stdout.write(line + "\n")


if __name__ == "__main__":
    main()
