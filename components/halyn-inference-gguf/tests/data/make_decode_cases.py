"""Writes the ill-formed UTF-8 rows of tokenizer_test.cpp's decode table.

    make_decode_cases.py > rows.txt

Each row is a byte sequence and the text that `tokenizers` (0.22.2) decodes
from the ids of its single-byte tokens through a ByteLevel decoder: the
reference's answer for bytes that are not well-formed UTF-8. The rows are
C++ initializers, pasted into the table as they are printed.
"""

import random

from tokenizers import Tokenizer, decoders, models, pre_tokenizers

HAND_MADE = [
    b"\xc3", b"\xe2\x82", b"\xe2\x82x", b"\xf0\x9f\x98", b"\xf0\x9f\x98\xe2\x82\xac", b"\xf0\x9f\xc3\xa9",
    b"\x80", b"\x80\xbf\x80", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xe0\x9f\xbf", b"\xed\xa0\x80",
    b"\xed\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xfe\xff",
    b"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", b"ok\xe2\x82", b"\xf0\x9f\x98\x80\xf0\x9f\x98",
    b"a\xc3\xa9\xe2b", b"\xf1\x80\x80", b"\xf4\x8f\xbf", b"\xed\x9f\xbf\xed\xa0",
]


def byte_level_tokenizer():
    alphabet = pre_tokenizers.ByteLevel.alphabet()
    tok = Tokenizer(models.BPE(vocab={c: i for i, c in enumerate(sorted(alphabet))}, merges=[]))
    tok.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False)
    tok.decoder = decoders.ByteLevel()
    return tok


def byte_chars():
    bs = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


def cxx_bytes(data):
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


def cxx_text(text):
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= ord(c) < 0x7F:
            out.append(c)
        elif ord(c) <= 0xFFFF:
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(f"\\U{ord(c):08x}")
    return '"' + "".join(out) + '"'


def main():
    tok = byte_level_tokenizer()
    chars = byte_chars()
    rng = random.Random(20261229)
    # Random documents that mix ASCII, lead and continuation bytes.
    pool = list(b"az ") + [0x80, 0x9f, 0xa0, 0xbf, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xff]
    random_rows = [bytes(rng.choice(pool) for _ in range(rng.randint(1, 10))) for _ in range(40)]
    for data in HAND_MADE + random_rows:
        ids = [tok.token_to_id(chars[b]) for b in data]
        decoded = tok.decode(ids)
        print(f"{{{cxx_bytes(data)}, {cxx_text(decoded)}}},")


if __name__ == "__main__":
    main()
