"""The model hub's own client and tokenizer library, as references for the C++ tests.

    hub_reference.py download REPO FILE CACHE
        Downloads FILE of REPO's main branch into the hub cache CACHE with
        `huggingface_hub`. Prints {"path", "sha256", "size", "etag",
        "commit"}, or {"unavailable": REASON} when the library is missing or
        the hub does not answer (the caller skips then; it never fails).
    hub_reference.py offline REPO FILE CACHE
        Finds FILE of REPO in CACHE with the hub's offline mode on: no
        request leaves the machine. Prints {"path", "sha256"} or
        {"error": TEXT}.
    hub_reference.py encode TOKENIZER_JSON TEXTS_JSON
        TEXTS_JSON: a file holding a list of texts. Prints, per text, the ids
        of `tokenizers` with and without the special tokens added, and the
        decoding of the ids with special tokens with them skipped and kept:
        {"ids": [...], "plain_ids": [...], "decoded": [...], "kept": [...]},
        or {"unavailable": REASON} without `tokenizers`.
"""

from __future__ import annotations

import hashlib
import json
import os
import sys


def sha256_of(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def download(repo: str, file: str, cache: str) -> dict:
    try:
        import huggingface_hub
    except ImportError as e:
        return {"unavailable": f"huggingface_hub is not installed ({e})"}
    try:
        meta = huggingface_hub.get_hf_file_metadata(huggingface_hub.hf_hub_url(repo, file), timeout=30)
        path = huggingface_hub.hf_hub_download(repo, file, cache_dir=cache)
    except Exception as e:  # any failure to reach the hub is a reason to skip
        return {"unavailable": f"the hub did not answer for {repo}/{file}: {type(e).__name__}: {e}"}
    return {"path": path, "sha256": sha256_of(path), "size": os.path.getsize(path), "etag": meta.etag,
            "commit": meta.commit_hash}


def offline(repo: str, file: str, cache: str) -> dict:
    # Read when the library is imported, so it is set before.
    os.environ["HF_HUB_OFFLINE"] = "1"
    import huggingface_hub
    try:
        path = huggingface_hub.hf_hub_download(repo, file, cache_dir=cache)
    except Exception as e:
        return {"error": f"{type(e).__name__}: {e}"}
    return {"path": path, "sha256": sha256_of(path)}


def encode(tokenizer_json: str, texts_json: str) -> dict:
    try:
        import tokenizers
    except ImportError as e:
        return {"unavailable": f"tokenizers is not installed ({e})"}
    tok = tokenizers.Tokenizer.from_file(tokenizer_json)
    with open(texts_json, encoding="utf-8") as f:
        texts = json.load(f)
    out: dict = {"ids": [], "plain_ids": [], "decoded": [], "kept": []}
    for text in texts:
        ids = tok.encode(text, add_special_tokens=True).ids
        out["ids"].append(ids)
        out["plain_ids"].append(tok.encode(text, add_special_tokens=False).ids)
        out["decoded"].append(tok.decode(ids, skip_special_tokens=True))
        out["kept"].append(tok.decode(ids, skip_special_tokens=False))
    return out


def main() -> None:
    command, *args = sys.argv[1:]
    result = {"download": download, "offline": offline, "encode": encode}[command](*args)
    json.dump(result, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
