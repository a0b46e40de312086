"""Two oracles of a byte-level BPE `tokenizer.json`, for the tokenizer tests.

    ref_tokenizer.py TOKENIZER_JSON JSON

JSON: {"texts": [...], "add_special_tokens": bool}. Prints
{"bpe": [[ids], ...], "tokenizers": [[ids], ...], "decoded": [text, ...]}:
the ids from a plain-Python byte-level BPE over PyPI's `regex` (the subset
of components the Qwen3 files use), the ids from PyPI's `tokenizers`, and
`tokenizers`' decoding of its own ids with special tokens skipped.
"""

import json
import sys
import unicodedata

import regex


def bytes_to_unicode():
    bs = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


class PlainBpe:
    def __init__(self, data):
        model = data["model"]
        self.vocab = model["vocab"]
        self.ranks = {}
        for rank, merge in enumerate(model["merges"]):
            pair = tuple(merge.split(" ")) if isinstance(merge, str) else tuple(merge)
            self.ranks.setdefault(pair, rank)
        self.added = sorted(data.get("added_tokens", []), key=lambda t: -len(t["content"]))
        self.nfc = self._has(data.get("normalizer"), "NFC")
        self.splits = []
        self._collect(data.get("pre_tokenizer"))
        self.byte_map = bytes_to_unicode()
        self.template = None
        post = data.get("post_processor")
        if post and post["type"] == "TemplateProcessing":
            self.template = [(p["SpecialToken"]["id"] if "SpecialToken" in p else None) for p in post["single"]]
            self.special_ids = {k: v["ids"] for k, v in post["special_tokens"].items()}

    def _has(self, component, kind):
        if not component:
            return False
        if component["type"] == kind:
            return True
        return any(self._has(c, kind) for c in component.get("normalizers", []))

    def _collect(self, p):
        if not p:
            return
        if p["type"] == "Sequence":
            for inner in p["pretokenizers"]:
                self._collect(inner)
        elif p["type"] == "Split":
            self.splits.append((regex.compile(p["pattern"]["Regex"]), p["behavior"] == "Removed"))

    def _pieces(self, text):
        pieces = [text]
        for pattern, removed in self.splits:
            out = []
            for piece in pieces:
                last = 0
                for m in pattern.finditer(piece):
                    if m.start() == m.end():
                        continue
                    if m.start() > last:
                        out.append(piece[last:m.start()])
                    if not removed:
                        out.append(m.group())
                    last = m.end()
                if last < len(piece):
                    out.append(piece[last:])
            pieces = out
        return pieces

    def _bpe(self, word):
        parts = list(word)
        while len(parts) > 1:
            best = min(range(len(parts) - 1), key=lambda i: self.ranks.get((parts[i], parts[i + 1]), 1 << 62))
            if (parts[best], parts[best + 1]) not in self.ranks:
                break
            parts[best:best + 2] = [parts[best] + parts[best + 1]]
        return [self.vocab[p] for p in parts]

    def _plain(self, text):
        if self.nfc:
            text = unicodedata.normalize("NFC", text)
        ids = []
        for piece in self._pieces(text):
            ids += self._bpe("".join(self.byte_map[b] for b in piece.encode("utf-8")))
        return ids

    def encode(self, text, add_special_tokens):
        ids, start, i = [], 0, 0
        while i < len(text):
            hit = next((t for t in self.added if text.startswith(t["content"], i)), None)
            if hit is None:
                i += 1
                continue
            ids += self._plain(text[start:i]) + [hit["id"]]
            i += len(hit["content"])
            start = i
        ids += self._plain(text[start:])
        if add_special_tokens and self.template:
            out = []
            for piece in self.template:
                out += ids if piece is None else self.special_ids[piece]
            return out
        return ids


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        text = f.read()
    request = json.loads(argv[2])
    add = bool(request.get("add_special_tokens", True))
    plain = PlainBpe(json.loads(text))
    from tokenizers import Tokenizer

    tok = Tokenizer.from_str(text)
    texts = request["texts"]
    theirs = [tok.encode(t, add_special_tokens=add).ids for t in texts]
    print(json.dumps({
        "bpe": [plain.encode(t, add) for t in texts],
        "tokenizers": theirs,
        "decoded": [tok.decode(ids, skip_special_tokens=True) for ids in theirs],
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
