"""Writes document_cases.jsonl: larger generated JSON documents with their
RFC 8785 form as the `rfc8785` package computes it and their compact form as
the value model writes it, for document_cases_test.cpp.

Run from a venv holding `rfc8785` (it is needed only to regenerate):
    python make_document_cases.py > document_cases.jsonl

Each line is {"input": text, "canonical": text or null, "compact": text}.
Numbers are read as in make_canonical_cases.py. The compact form is the
model's: members in ascending UTF-8 byte order of their keys (a key given
twice keeps its last value), floats as their shortest digits with ".0" on
whole numbers and an exponent outside [1e-5, 1e16), strings with only the
quote, the backslash and control characters escaped.
"""

import json
import random
import sys

from make_canonical_cases import EDGE_FLOATS, EDGE_INTEGERS, expected, read_int

# Keys and strings whose UTF-8 byte order and UTF-16 order differ, escapes of
# every kind, and text beyond the Basic Multilingual Plane.
STRINGS = [
    "", "a", "b", "ab", "a\u0000", "\u007f", "\u0080", "\u00ff", "\u07ff", "\u0800", "\ud7ff", "\ue000",
    "\uffef", "\ufffd", "\U00010000", "\U0001F600", "\U0010FFFF", "\u0394\u03b5\u03bb\u03c4\u03b1",
    "\u65e5\u672c\u8a9e", "mixed \U0001F389 and \u00e9", "\b\f\n\r\t", "\\/\"", "key with spaces",
]
BIG_INTEGERS = [
    "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
    "-9223372036854775807", "-9223372036854775808", "-9223372036854775809", "99999999999999999999999",
    "-1" + "0" * 30,
]
MORE_FLOATS = [
    "1e16", "9999999999999998.0", "1e15", "123456.789", "1e-5", "0.00001", "9.9999e-6", "2.5e-5",
    "1.5e300", "-2.5e-300", "4.9406564584124654e-324", "0.1e1", "100e-2", "7E0", "-0.5", "1.0",
    "1e308", "3.141592653589793", "2.718281828459045e10",
]


def float_form(x):
    if x == 0:
        return "-0.0" if str(x).startswith("-") else "0.0"
    sign = "-" if x < 0 else ""
    mantissa, _, exponent = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    point = len(whole.lstrip("0")) if whole.strip("0") else -(len(fraction) - len(fraction.lstrip("0")))
    point += int(exponent or 0)
    digits = digits.rstrip("0") or "0"
    n = len(digits)
    if n <= point <= 16:
        return sign + digits + "0" * (point - n) + ".0"
    if 0 < point <= 16:
        return sign + digits[:point] + "." + digits[point:]
    if -5 < point <= 0:
        return sign + "0." + "0" * -point + digits
    return sign + digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(point - 1)


def quoted(s):
    out = ['"']
    for c in s:
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c in "\b\f\n\r\t":
            out.append({"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20:
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def compact(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return float_form(v)
    if isinstance(v, str):
        return quoted(v)
    if isinstance(v, list):
        return "[" + ",".join(compact(e) for e in v) + "]"
    members = sorted(v.items(), key=lambda m: m[0].encode("utf-8"))
    return "{" + ",".join(quoted(k) + ":" + compact(m) for k, m in members) + "}"


def string_text(s, rng):
    return json.dumps(s, ensure_ascii=rng.random() < 0.4)


def blank(rng):
    return rng.choice(["", "", "", " ", "\n  ", "\t"])


def scalar(rng, safe):
    kind = rng.randrange(7)
    if kind == 0:
        return rng.choice(EDGE_FLOATS + MORE_FLOATS)
    if kind == 1:
        return rng.choice(EDGE_INTEGERS[:6]) if safe else rng.choice(BIG_INTEGERS)
    if kind == 2:
        return repr(rng.uniform(-1e9, 1e9) * 10 ** rng.randrange(-30, 30))
    if kind == 3:
        return str(rng.randrange(-(2**53) + 1, 2**53))
    if kind == 4:
        return rng.choice(["null", "true", "false"])
    return string_text(rng.choice(STRINGS), rng)


def document(rng, depth, safe):
    if depth <= 0 or rng.random() < 0.2:
        return scalar(rng, safe or rng.random() < 0.97)
    if rng.random() < 0.4:
        elements = [document(rng, depth - 1, safe) for _ in range(rng.randrange(6))]
        return "[" + ",".join(blank(rng) + e + blank(rng) for e in elements) + "]"
    keys = [rng.choice(STRINGS) if rng.random() < 0.6 else "k%d" % rng.randrange(40) for _ in range(rng.randrange(7))]
    if keys and rng.random() < 0.3:
        keys.insert(rng.randrange(len(keys)), rng.choice(keys))  # a key given twice
    members = [string_text(k, rng) + blank(rng) + ":" + blank(rng) + document(rng, depth - 1, safe) for k in keys]
    return "{" + blank(rng) + ",".join(members) + blank(rng) + "}"


def nested(rng, depth):
    text = "0"
    for _ in range(depth):
        text = "[" + text + "]" if rng.random() < 0.5 else "{" + string_text(rng.choice(STRINGS), rng) + ":" + text + "}"
    return text


def cases():
    rng = random.Random(2024)
    for depth in (100, 126, 127):
        yield nested(rng, depth)
    for _ in range(150):
        yield blank(rng) + document(rng, rng.randrange(2, 7), rng.random() < 0.85) + blank(rng)


def main():
    for text in cases():
        value = json.loads(text, parse_int=read_int)
        line = {"input": text, "canonical": expected(text), "compact": compact(value)}
        sys.stdout.write(json.dumps(line, ensure_ascii=True) + "\n")


if __name__ == "__main__":
    main()
