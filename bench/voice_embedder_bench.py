"""The Python peer of the voice embedder benchmark: the numpy reference of
tests/support/fbank_reference.py over the samples in SAMPLES (raw signed
16-bit little-endian, 16 kHz mono), ROUNDS timed rounds after one warm-up.
Prints one JSON line with the seconds of each round.

    python bench/voice_embedder_bench.py SAMPLES [ROUNDS]
"""

import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import fbank_reference  # noqa: E402


def main(path: str, rounds: int) -> None:
    samples = np.fromfile(path, dtype="<i2")
    fbank_reference.embed(samples)
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        fbank_reference.embed(samples)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"samples": int(len(samples)), "seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 7)
