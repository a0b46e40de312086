"""The Python peer of halyn_integration_records_bench: json.loads and
json.dumps(sort_keys=True, separators=(",", ":")) of the same Mail listing
text, the floor the integration records are measured against. Standard
library only.

    python bench/integration_records_bench.py LISTING.json ROUNDS

Prints one JSON line: the seconds of each round of "loads", of "dumps" and
of both in turn ("both").
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def dumps(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def main(path, rounds):
    text = Path(path).read_text(encoding="utf-8")
    value = json.loads(text)
    print(json.dumps({
        "loads": timed(lambda: json.loads(text), rounds),
        "dumps": timed(lambda: dumps(value), rounds),
        "both": timed(lambda: dumps(json.loads(text)), rounds),
    }))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
