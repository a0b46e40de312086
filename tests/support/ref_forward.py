"""The numpy forward pass of the "qwen3" and "qwen3moe" GGUF models, in f64.

    ref_forward.py MODEL_DIR JSON

JSON: {"prompt": [ids], "steps": N} prints {"tokens": [...], "logits": [[...], ...]}:
the logits of the last position after the prompt and after each of N greedy
steps, every one recomputed over the whole sequence (no cache), and the
greedy tokens chosen. {"embed": [ids]} prints {"embedding": [...]}: the
final-normalised hidden state of the last token, L2-normalised.

Weights are read with `gguf.GGUFReader` and dequantised by gguf_writer's
numpy reader of the block layouts, checked once against `gguf.quants`.
"""

import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gguf_writer  # noqa: E402


def field(reader, key):
    f = reader.get_field(key)
    if f is None:
        return None
    return f.contents()


class Model:
    def __init__(self, path, dtype=np.float64, check=True):
        import gguf

        reader = gguf.GGUFReader(path)
        self.arch = field(reader, "general.architecture")
        a = self.arch
        self.layers = int(field(reader, f"{a}.block_count"))
        self.heads = int(field(reader, f"{a}.attention.head_count"))
        self.kv_heads = int(field(reader, f"{a}.attention.head_count_kv"))
        self.head_dim = int(field(reader, f"{a}.attention.key_length"))
        self.eps = float(field(reader, f"{a}.attention.layer_norm_rms_epsilon"))
        self.base = float(field(reader, f"{a}.rope.freq_base"))
        self.experts_used = int(field(reader, f"{a}.expert_used_count") or 0)
        self.w = {}
        for t in reader.tensors:
            qtype = t.tensor_type.name.lower()
            shape = tuple(int(x) for x in reversed(t.shape))
            values = gguf_writer.dequantize(t.data, qtype, shape)
            if check and qtype not in ("f32", "f16"):
                second = gguf.quants.dequantize(t.data, t.tensor_type).reshape(shape)
                assert np.array_equal(values, second.astype(np.float64)), t.name
            self.w[t.name] = values.astype(dtype)
        self.output = self.w.get("output.weight", self.w["token_embd.weight"])

    def rms(self, x, weight):
        return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + self.eps) * weight

    def rope(self, x, positions):
        # NeoX style: dimension i pairs with i + head_dim / 2.
        half = self.head_dim // 2
        inv = self.base ** (-np.arange(half, dtype=np.float64) * 2.0 / self.head_dim)
        angle = positions[:, None].astype(np.float64) * inv[None, :]
        cos = np.cos(angle)[:, None, :].astype(x.dtype)
        sin = np.sin(angle)[:, None, :].astype(x.dtype)
        a, b = x[..., :half], x[..., half:]
        return np.concatenate([a * cos - b * sin, a * sin + b * cos], axis=-1)

    def ffn(self, p, h):
        w = self.w
        if self.arch == "qwen3moe":
            logits = h @ w[p + "ffn_gate_inp.weight"].T
            probs = np.exp(logits - logits.max(axis=-1, keepdims=True))
            probs /= probs.sum(axis=-1, keepdims=True)
            out = np.zeros_like(h)
            top = np.argsort(-probs, axis=-1, kind="stable")[:, : self.experts_used]
            chosen = np.take_along_axis(probs, top, axis=-1)
            weights = chosen / chosen.sum(axis=-1, keepdims=True)
            for e in range(probs.shape[-1]):
                rows, slot = np.nonzero(top == e)
                if len(rows) == 0:
                    continue
                x = h[rows]
                g = x @ w[p + "ffn_gate_exps.weight"][e].T
                u = x @ w[p + "ffn_up_exps.weight"][e].T
                down = (g / (1 + np.exp(-g)) * u) @ w[p + "ffn_down_exps.weight"][e].T
                out[rows] += weights[rows, slot][:, None] * down
            return out
        g = h @ w[p + "ffn_gate.weight"].T
        u = h @ w[p + "ffn_up.weight"].T
        return (g / (1 + np.exp(-g)) * u) @ w[p + "ffn_down.weight"].T

    def hidden(self, ids, position=0, cache=None):
        """The final-normalised hidden states of every position of `ids`,
        placed from `position` on. Without a `cache` (a list with a slot per
        layer) the sequence is computed from position 0; with one, the keys
        and values before `position` come from it and it is extended."""
        w, hd, n = self.w, self.head_dim, len(ids)
        x = w["token_embd.weight"][np.asarray(ids)]
        positions = np.arange(position, position + n)
        group = self.heads // self.kv_heads
        for i in range(self.layers):
            p = f"blk.{i}."
            h = self.rms(x, w[p + "attn_norm.weight"])
            q = (h @ w[p + "attn_q.weight"].T).reshape(n, self.heads, hd)
            k = (h @ w[p + "attn_k.weight"].T).reshape(n, self.kv_heads, hd)
            v = (h @ w[p + "attn_v.weight"].T).reshape(n, self.kv_heads, hd)
            q = self.rope(self.rms(q, w[p + "attn_q_norm.weight"]), positions)
            k = self.rope(self.rms(k, w[p + "attn_k_norm.weight"]), positions)
            if cache is not None:
                if position > 0:
                    k = np.concatenate([cache[i][0][:position], k])
                    v = np.concatenate([cache[i][1][:position], v])
                cache[i] = (k, v)
            mask = np.triu(np.full((n, k.shape[0]), -np.inf, dtype=x.dtype), position + 1)
            keys = np.repeat(k, group, axis=1).transpose(1, 2, 0)    # [heads, dim, positions]
            values = np.repeat(v, group, axis=1).transpose(1, 0, 2)  # [heads, positions, dim]
            scores = np.matmul(q.transpose(1, 0, 2), keys) / math.sqrt(hd) + mask
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            attn = np.matmul(scores, values).transpose(1, 0, 2).reshape(n, self.heads * hd)
            x = x + attn @ w[p + "attn_output.weight"].T
            x = x + self.ffn(p, self.rms(x, w[p + "ffn_norm.weight"]))
        return self.rms(x, w["output_norm.weight"])

    def logits(self, ids):
        return self.output @ self.hidden(ids)[-1]


def main(argv):
    model = Model(os.path.join(argv[1], "model.gguf"))
    request = json.loads(argv[2])
    if "embed" in request:
        v = model.hidden(request["embed"])[-1]
        print(json.dumps({"embedding": (v / np.linalg.norm(v)).tolist()}))
        return 0
    ids = list(request["prompt"])
    tokens, logits = [], []
    for step in range(request.get("steps", 0) + 1):
        row = model.logits(ids)
        logits.append(row.tolist())
        if step < request.get("steps", 0):
            ids.append(int(np.argmax(row)))
            tokens.append(ids[-1])
    print(json.dumps({"tokens": tokens, "logits": logits}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
