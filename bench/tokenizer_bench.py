"""The peer of tokenizer_bench: Hugging Face `tokenizers` on the same file and text.

    tokenizer_bench.py fetch REPO CACHE
        Downloads REPO's tokenizer.json by name with huggingface_hub into the
        hub cache CACHE; prints {"path": ...}, or {"unavailable": REASON}.
    tokenizer_bench.py time TOKENIZER_JSON CORPUS COPIES ROUNDS
        Encodes the corpus file repeated COPIES times, without special
        tokens, ROUNDS times after one warm-up; prints {"seconds": [...],
        "ids": N}.
"""

import json
import sys
import time


def fetch(repo: str, cache: str) -> dict:
    try:
        import huggingface_hub
        return {"path": huggingface_hub.hf_hub_download(repo, "tokenizer.json", cache_dir=cache)}
    except Exception as e:
        return {"unavailable": f"{type(e).__name__}: {e}"}


def timed(path: str, corpus: str, copies: str, rounds: str) -> dict:
    import tokenizers
    tok = tokenizers.Tokenizer.from_file(path)
    with open(corpus, encoding="utf-8") as f:
        text = f.read() * int(copies)
    ids = len(tok.encode(text, add_special_tokens=False).ids)
    seconds = []
    for _ in range(int(rounds)):
        start = time.perf_counter()
        tok.encode(text, add_special_tokens=False)
        seconds.append(time.perf_counter() - start)
    return {"seconds": seconds, "ids": ids}


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    print(json.dumps({"fetch": fetch, "time": timed}[command](*args)))
