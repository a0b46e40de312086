"""The Python peer of halyn_jxa_backends_bench: json.loads of the same 5 MB
Notes listing text that the benchmark's osascript double prints. Standard
library only.

    python bench/jxa_backends_bench.py LISTING.json ROUNDS

Prints one JSON line: {"seconds": [the wall seconds of each round]}.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def main(path, rounds):
    text = Path(path).read_text(encoding="utf-8")
    print(json.dumps({"seconds": timed(lambda: json.loads(text), rounds)}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
