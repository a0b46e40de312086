"""numpy's side of halyn_gguf_bench: the same forward pass in f32 on the
model's weights dequantised once (tests/support/ref_forward.py with a
key/value cache).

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
import ref_forward  # noqa: E402


class Model:
    """The reference forward in f32, with its key/value cache."""

    def __init__(self, path):
        self.ref = ref_forward.Model(path, dtype=np.float32, check=False)
        self.output = self.ref.output
        self.clear()

    def clear(self):
        self.cache = [None] * self.ref.layers

    def forward(self, ids, position):
        return self.output @ self.ref.hidden(ids, position, self.cache)[-1]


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
