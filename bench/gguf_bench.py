"""numpy's side of halyn_gguf_bench: the same dense forward pass in f32 on the
model's weights dequantised once, with a key/value cache.

    gguf_bench.py MODEL_DIR PROMPT_TOKENS DECODE_TOKENS ROUNDS

Prints one JSON line: the BLAS numpy runs on and its thread setting, the
seconds of each prompt evaluation (the first, a warm-up, left out) and of
each decode round of DECODE_TOKENS single-token steps. The thread count is
what OPENBLAS_NUM_THREADS says (the benchmark sets it for each run).
"""

import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import gguf_writer  # noqa: E402


class Model:
    def __init__(self, path):
        import gguf

        reader = gguf.GGUFReader(path)

        def field(key):
            f = reader.get_field(key)
            return None if f is None else f.contents()

        a = field("general.architecture")
        self.layers = int(field(f"{a}.block_count"))
        self.heads = int(field(f"{a}.attention.head_count"))
        self.kv_heads = int(field(f"{a}.attention.head_count_kv"))
        self.hd = int(field(f"{a}.attention.key_length"))
        self.eps = np.float32(field(f"{a}.attention.layer_norm_rms_epsilon"))
        base = float(field(f"{a}.rope.freq_base"))
        self.inv = (base ** (-np.arange(self.hd // 2) * 2.0 / self.hd)).astype(np.float64)
        self.w = {}
        for t in reader.tensors:
            shape = tuple(int(x) for x in reversed(t.shape))
            self.w[t.name] = gguf_writer.dequantize(t.data, t.tensor_type.name.lower(), shape).astype(np.float32)
        self.output = self.w.get("output.weight", self.w["token_embd.weight"])
        self.clear()

    def clear(self):
        self.k = [None] * self.layers
        self.v = [None] * self.layers

    def rms(self, x, weight):
        return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + self.eps) * weight

    def rope(self, x, positions):
        half = self.hd // 2
        angle = positions[:, None] * self.inv[None, :]
        cos = np.cos(angle).astype(np.float32)[:, None, :]
        sin = np.sin(angle).astype(np.float32)[:, None, :]
        a, b = x[..., :half], x[..., half:]
        return np.concatenate([a * cos - b * sin, a * sin + b * cos], axis=-1)

    def forward(self, ids, position):
        w, hd, n = self.w, self.hd, len(ids)
        x = w["token_embd.weight"][np.asarray(ids)]
        positions = np.arange(position, position + n, dtype=np.float64)
        group = self.heads // self.kv_heads
        for i in range(self.layers):
            p = f"blk.{i}."
            h = self.rms(x, w[p + "attn_norm.weight"])
            q = (h @ w[p + "attn_q.weight"].T).reshape(n, self.heads, hd)
            k = (h @ w[p + "attn_k.weight"].T).reshape(n, self.kv_heads, hd)
            v = (h @ w[p + "attn_v.weight"].T).reshape(n, self.kv_heads, hd)
            q = self.rope(self.rms(q, w[p + "attn_q_norm.weight"]), positions)
            k = self.rope(self.rms(k, w[p + "attn_k_norm.weight"]), positions)
            if position == 0 or self.k[i] is None:
                self.k[i], self.v[i] = k, v
            else:
                self.k[i] = np.concatenate([self.k[i][:position], k])
                self.v[i] = np.concatenate([self.v[i][:position], v])
            keys = np.repeat(self.k[i], group, axis=1).transpose(1, 2, 0)     # [h, d, S]
            values = np.repeat(self.v[i], group, axis=1).transpose(1, 0, 2)   # [h, S, d]
            scores = np.matmul(q.transpose(1, 0, 2), keys) / np.float32(np.sqrt(hd))  # [h, n, S]
            total = position + n
            mask = np.triu(np.full((n, total), -np.inf, dtype=np.float32), position + 1)
            scores = np.exp(scores + mask - (scores + mask).max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            attn = np.matmul(scores, values).transpose(1, 0, 2).reshape(n, self.heads * hd)
            x = x + attn @ w[p + "attn_output.weight"].T
            h = self.rms(x, w[p + "ffn_norm.weight"])
            g = h @ w[p + "ffn_gate.weight"].T
            u = h @ w[p + "ffn_up.weight"].T
            x = x + (g / (1 + np.exp(-g)) * u) @ w[p + "ffn_down.weight"].T
        x = self.rms(x[-1:], w["output_norm.weight"])
        return (x @ self.output.T)[0]


def main(argv):
    model = Model(os.path.join(argv[1], "model.gguf"))
    prompt_tokens, decode_tokens, rounds = int(argv[2]), int(argv[3]), int(argv[4])
    vocab = model.output.shape[0]
    prompt = [(i * 7919 + 13) % vocab for i in range(prompt_tokens)]
    prompt_s = []
    for r in range(rounds + 1):
        model.clear()
        start = time.perf_counter()
        logits = model.forward(prompt, 0)
        if r > 0:
            prompt_s.append(time.perf_counter() - start)
    decode_s = []
    for r in range(rounds + 1):
        token = int(np.argmax(logits))
        start = time.perf_counter()
        for step in range(decode_tokens):
            out = model.forward([token], prompt_tokens + step)
            token = int(np.argmax(out))
        if r > 0:
            decode_s.append(time.perf_counter() - start)
    blas = np.show_config(mode="dicts")["Build Dependencies"]["blas"]
    print(json.dumps({
        "blas": f"{blas.get('name')} {blas.get('version')}",
        "threads": os.environ.get("OPENBLAS_NUM_THREADS", "default"),
        "prompt_s": prompt_s,
        "decode_s": decode_s,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
