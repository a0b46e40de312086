"""Writes the tiny GGUF models and tokenizer files the local-model tests run on.

    gguf_writer.py tokenizer OUT_DIR [JSON]   writes OUT_DIR/tokenizer.json
    gguf_writer.py model OUT_DIR JSON         writes OUT_DIR/model.gguf (and a
                                              tokenizer.json unless one is there)

The JSON argument describes the file (see `MODEL_DEFAULTS` and
`TOKENIZER_DEFAULTS`). Weights are random but reproducible from `seed`:
F32 and F16 tensors are written as they are, Q8_0 is quantised by `gguf`,
Q4_K and Q6_K are random blocks with finite scales (no quantiser of those is
needed, since the reference reads every block back through `dequantize`
below). The module is also imported by ref_forward.py and the benchmark peer.
"""

import json
import os
import sys

import numpy as np

QK8_0 = 32
QK_K = 256
BLOCK_BYTES = {"q8_0": 34, "q4_k": 144, "q6_k": 210}
BLOCK_VALUES = {"q8_0": QK8_0, "q4_k": QK_K, "q6_k": QK_K}

MODEL_DEFAULTS = {
    "arch": "qwen3",          # or "qwen3moe"
    "type": "f32",            # f32, f16, q8_0, q4_k, q6_k: every weight matrix
    "embd_type": None,        # token_embd / output when set, else "type"
    "tied": True,             # no output.weight: the token embedding is reused
    "layers": 2,
    "hidden": 256,
    "heads": 4,
    "kv_heads": 2,
    "head_dim": 64,
    "ffn": 512,
    "experts": 4,
    "experts_used": 2,
    "expert_ffn": 256,
    "context": 64,
    "rms_eps": 1e-6,
    "rope_base": 1000000.0,
    "vocab": None,            # the tokenizer's size when absent
    "seed": 1,
    "random_blocks": False,   # Q8_0 as random blocks too (fast, for the benchmark)
    "version": 3,
    "alignment": None,        # general.alignment, when set
    "omit": [],               # tensor names left out (for the load-error cases)
}

TOKENIZER_DEFAULTS = {
    "vocab_size": 640,
    "specials": ["<|endoftext|>", "<|im_start|>", "<|im_end|>"],
    "merges_as_text": False,  # "a b" instead of ["a", "b"]
    "template": None,         # a special token appended by TemplateProcessing
    "normalizer": "nfc",      # "nfc", "sequence" (NFC inside a Sequence) or None
}

QWEN_PATTERN = (
    r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"
)

CORPUS = [
    "The quick brown fox jumps over the lazy dog. The dog sleeps; the fox runs on.",
    "I'm sure they'll say it's fine, but we've seen what you'd do and she's done.",
    "Numbers: 1234567890, 3.14159, 2026-12-19, 42 apples and 7 pears.",
    "def forward(self, ids, position):\n    return self.model(ids, position)\n",
    "Hello, world!  Trailing spaces   \r\nWindows line\r\nand tabs\tbetween\twords.",
    "\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17\u3067\u3059\u3002\u6211\u4eec\u53bb\u516c\u56ed\u5427\u3002",
    "Emoji: \U0001F600 \U0001F680 \u2764\ufe0f and caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u00fcber.",
    "<tool_call> {\"name\": \"search\", \"arguments\": {\"query\": \"weather in Lisbon\"}} </tool_call>",
    "Instruct: Given a query, retrieve relevant passages\nQuery: what is the capital of France?",
] * 4


def build_tokenizer(options):
    """The tokenizer.json text of a small byte-level BPE with the Qwen pattern."""
    from tokenizers import Regex, Tokenizer, decoders, models, normalizers, pre_tokenizers, processors, trainers

    opts = dict(TOKENIZER_DEFAULTS, **(options or {}))
    tok = Tokenizer(models.BPE())
    if opts["normalizer"] == "nfc":
        tok.normalizer = normalizers.NFC()
    elif opts["normalizer"] == "sequence":
        tok.normalizer = normalizers.Sequence([normalizers.NFC()])
    tok.pre_tokenizer = pre_tokenizers.Sequence([
        pre_tokenizers.Split(Regex(QWEN_PATTERN), behavior="isolated", invert=False),
        pre_tokenizers.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False),
    ])
    tok.decoder = decoders.ByteLevel()
    trainer = trainers.BpeTrainer(
        vocab_size=opts["vocab_size"], special_tokens=list(opts["specials"]),
        initial_alphabet=pre_tokenizers.ByteLevel.alphabet(), show_progress=False)
    tok.train_from_iterator(CORPUS, trainer=trainer)
    if opts["template"]:
        special = opts["template"]
        tok.post_processor = processors.TemplateProcessing(
            single=f"$A:0 {special}:0", pair=f"$A:0 $B:1 {special}:1",
            special_tokens=[(special, tok.token_to_id(special))])
    else:
        tok.post_processor = processors.ByteLevel(trim_offsets=False)
    data = json.loads(tok.to_str())
    if opts["merges_as_text"]:
        data["model"]["merges"] = [" ".join(pair) for pair in data["model"]["merges"]]
    return json.dumps(data, ensure_ascii=False, indent=1)


def f16_bytes(values):
    return np.asarray(values, dtype=np.float16).view(np.uint8).reshape(-1, 2)


def random_blocks(rng, qtype, rows, cols):
    """Random valid blocks of `qtype` for a [rows, cols] matrix, as bytes."""
    nb = cols // BLOCK_VALUES[qtype]
    size = BLOCK_BYTES[qtype]
    raw = rng.integers(0, 256, size=(rows * nb, size), dtype=np.uint8)
    n = rows * nb
    if qtype == "q8_0":
        raw[:, 0:2] = f16_bytes(rng.uniform(0.0005, 0.001, n))
    elif qtype == "q4_k":
        raw[:, 0:2] = f16_bytes(rng.uniform(0.0001, 0.0003, n))   # d
        raw[:, 2:4] = f16_bytes(rng.uniform(0.0001, 0.0003, n))   # dmin
    elif qtype == "q6_k":
        raw[:, 208:210] = f16_bytes(rng.uniform(0.00001, 0.00003, n))
    return raw.reshape(rows, nb * size)


def dequantize(raw, qtype, shape):
    """f64 values of a tensor of `qtype` laid out as the GGUF blocks; `shape`
    is the numpy shape (outermost first)."""
    if qtype == "f32":
        return np.asarray(raw).view(np.float32).astype(np.float64).reshape(shape)
    if qtype == "f16":
        return np.asarray(raw).view(np.float16).astype(np.float64).reshape(shape)
    b = np.asarray(raw, dtype=np.uint8).reshape(-1, BLOCK_BYTES[qtype])
    if qtype == "q8_0":
        d = b[:, 0:2].copy().view(np.float16).astype(np.float64)
        q = b[:, 2:].view(np.int8).astype(np.float64)
        return (d * q).reshape(shape)
    if qtype == "q4_k":
        d = b[:, 0:2].copy().view(np.float16).astype(np.float64)
        dmin = b[:, 2:4].copy().view(np.float16).astype(np.float64)
        s = b[:, 4:16].astype(np.int64)
        qs = b[:, 16:144].astype(np.int64)
        sc = np.empty((len(b), 8), dtype=np.int64)
        mn = np.empty((len(b), 8), dtype=np.int64)
        for j in range(4):
            sc[:, j] = s[:, j] & 63
            mn[:, j] = s[:, j + 4] & 63
        for j in range(4, 8):
            sc[:, j] = (s[:, j + 4] & 0xF) | ((s[:, j - 4] >> 6) << 4)
            mn[:, j] = (s[:, j + 4] >> 4) | ((s[:, j] >> 6) << 4)
        out = np.empty((len(b), 256))
        for j in range(4):
            q = qs[:, 32 * j:32 * j + 32]
            lo, hi = 2 * j, 2 * j + 1
            out[:, 64 * j:64 * j + 32] = d * sc[:, lo:lo + 1] * (q & 0xF) - dmin * mn[:, lo:lo + 1]
            out[:, 64 * j + 32:64 * j + 64] = d * sc[:, hi:hi + 1] * (q >> 4) - dmin * mn[:, hi:hi + 1]
        return out.reshape(shape)
    if qtype == "q6_k":
        ql = b[:, 0:128].astype(np.int64)
        qh = b[:, 128:192].astype(np.int64)
        sc = b[:, 192:208].view(np.int8).astype(np.float64)
        d = b[:, 208:210].copy().view(np.float16).astype(np.float64)
        out = np.empty((len(b), 256))
        for half in range(2):
            l_ = ql[:, 64 * half:64 * half + 64]
            h_ = qh[:, 32 * half:32 * half + 32]
            s_ = sc[:, 8 * half:8 * half + 8]
            base = 128 * half
            q1 = ((l_[:, 0:32] & 0xF) | (((h_ >> 0) & 3) << 4)) - 32
            q2 = ((l_[:, 32:64] & 0xF) | (((h_ >> 2) & 3) << 4)) - 32
            q3 = ((l_[:, 0:32] >> 4) | (((h_ >> 4) & 3) << 4)) - 32
            q4 = ((l_[:, 32:64] >> 4) | (((h_ >> 6) & 3) << 4)) - 32
            for k, q in enumerate((q1, q2, q3, q4)):
                scale = np.repeat(s_[:, 2 * k:2 * k + 2], 16, axis=1)
                out[:, base + 32 * k:base + 32 * k + 32] = d * scale * q
        return out.reshape(shape)
    raise ValueError(f"no dequantiser for {qtype}")


def model_tensors(spec, vocab):
    """(name, numpy shape outermost first, kind) of every tensor of the model,
    kind being "norm", "router", "embd" or "matrix"."""
    h, hd, L = spec["hidden"], spec["head_dim"], spec["layers"]
    out = [("token_embd.weight", (vocab, h), "embd")]
    for i in range(L):
        p = f"blk.{i}."
        out += [
            (p + "attn_norm.weight", (h,), "norm"),
            (p + "attn_q.weight", (spec["heads"] * hd, h), "matrix"),
            (p + "attn_k.weight", (spec["kv_heads"] * hd, h), "matrix"),
            (p + "attn_v.weight", (spec["kv_heads"] * hd, h), "matrix"),
            (p + "attn_output.weight", (h, spec["heads"] * hd), "matrix"),
            (p + "attn_q_norm.weight", (hd,), "norm"),
            (p + "attn_k_norm.weight", (hd,), "norm"),
            (p + "ffn_norm.weight", (h,), "norm"),
        ]
        if spec["arch"] == "qwen3moe":
            e, f = spec["experts"], spec["expert_ffn"]
            out += [
                (p + "ffn_gate_inp.weight", (e, h), "router"),
                (p + "ffn_gate_exps.weight", (e, f, h), "matrix"),
                (p + "ffn_up_exps.weight", (e, f, h), "matrix"),
                (p + "ffn_down_exps.weight", (e, h, f), "matrix"),
            ]
        else:
            f = spec["ffn"]
            out += [
                (p + "ffn_gate.weight", (f, h), "matrix"),
                (p + "ffn_up.weight", (f, h), "matrix"),
                (p + "ffn_down.weight", (h, f), "matrix"),
            ]
    out.append(("output_norm.weight", (h,), "norm"))
    if not spec["tied"]:
        out.append(("output.weight", (vocab, h), "embd"))
    return out


def tensor_data(rng, spec, shape, kind):
    """(array to write, raw GGML type or None) for one tensor."""
    import gguf

    if kind == "norm":
        return (1.0 + rng.normal(0, 0.1, shape)).astype(np.float32), None
    scale = 0.5 if kind == "embd" else 0.08
    qtype = "f32" if kind == "router" else (spec["embd_type"] or spec["type"]) if kind == "embd" else spec["type"]
    if qtype == "f32":
        return rng.normal(0, scale, shape).astype(np.float32), None
    if qtype == "f16":
        return rng.normal(0, scale, shape).astype(np.float16), None
    ggml = {"q8_0": gguf.GGMLQuantizationType.Q8_0, "q4_k": gguf.GGMLQuantizationType.Q4_K,
            "q6_k": gguf.GGMLQuantizationType.Q6_K}[qtype]
    rows = int(np.prod(shape[:-1]))
    if qtype == "q8_0" and not spec["random_blocks"]:
        values = rng.normal(0, scale, (rows, shape[-1])).astype(np.float32)
        raw = gguf.quants.quantize(values, ggml)
    else:
        raw = random_blocks(rng, qtype, rows, shape[-1])
    return raw.reshape(*shape[:-1], raw.shape[-1]), ggml


def write_model(out_dir, options):
    import gguf

    spec = dict(MODEL_DEFAULTS, **options)
    os.makedirs(out_dir, exist_ok=True)
    tok_path = os.path.join(out_dir, "tokenizer.json")
    if spec["vocab"] is None:
        if not os.path.exists(tok_path):
            with open(tok_path, "w", encoding="utf-8") as f:
                f.write(build_tokenizer(spec.get("tokenizer")))
        with open(tok_path, encoding="utf-8") as f:
            data = json.load(f)
        ids = list(data["model"]["vocab"].values()) + [t["id"] for t in data["added_tokens"]]
        vocab = max(ids) + 1
    else:
        vocab = spec["vocab"]
    arch = spec["arch"]
    writer = gguf.GGUFWriter(os.path.join(out_dir, "model.gguf"), arch)
    if spec["alignment"] is not None:
        writer.add_custom_alignment(spec["alignment"])
    writer.add_uint32(f"{arch}.context_length", spec["context"])
    writer.add_uint32(f"{arch}.embedding_length", spec["hidden"])
    writer.add_uint32(f"{arch}.block_count", spec["layers"])
    writer.add_uint32(f"{arch}.feed_forward_length", spec["ffn"])
    writer.add_uint32(f"{arch}.attention.head_count", spec["heads"])
    writer.add_uint32(f"{arch}.attention.head_count_kv", spec["kv_heads"])
    writer.add_uint32(f"{arch}.attention.key_length", spec["head_dim"])
    writer.add_uint32(f"{arch}.attention.value_length", spec["head_dim"])
    writer.add_float32(f"{arch}.attention.layer_norm_rms_epsilon", spec["rms_eps"])
    writer.add_float32(f"{arch}.rope.freq_base", spec["rope_base"])
    if arch == "qwen3moe":
        writer.add_uint32(f"{arch}.expert_count", spec["experts"])
        writer.add_uint32(f"{arch}.expert_used_count", spec["experts_used"])
        writer.add_uint32(f"{arch}.expert_feed_forward_length", spec["expert_ffn"])
    # A few values of the other metadata types, so that reading every kind is
    # exercised by real files.
    writer.add_string("general.name", "halyn test model")
    writer.add_bool("general.halyn_test", True)
    writer.add_array("general.tags", ["test", "tiny"])
    writer.add_key_value("general.halyn_nested", [[1, 2], [3]], gguf.GGUFValueType.ARRAY)
    rng = np.random.default_rng(spec["seed"])
    for name, shape, kind in model_tensors(spec, vocab):
        data, raw_dtype = tensor_data(rng, spec, shape, kind)
        if name in spec["omit"]:
            continue
        writer.add_tensor(name, data, raw_dtype=raw_dtype)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    # Versions 2 and 3 lay a little-endian file out alike; the writer always
    # says 3, so another version is written over the header's field.
    if spec["version"] != 3:
        with open(os.path.join(out_dir, "model.gguf"), "r+b") as f:
            f.seek(4)
            f.write(int(spec["version"]).to_bytes(4, "little"))


def main(argv):
    if len(argv) < 3 or argv[1] not in ("tokenizer", "model"):
        print(__doc__, file=sys.stderr)
        return 2
    options = json.loads(argv[3]) if len(argv) > 3 else {}
    if argv[1] == "tokenizer":
        os.makedirs(argv[2], exist_ok=True)
        with open(os.path.join(argv[2], "tokenizer.json"), "w", encoding="utf-8") as f:
            f.write(build_tokenizer(options))
    else:
        write_model(argv[2], options)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
