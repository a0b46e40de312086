"""The Python peer of halyn_workflow_records_bench: json.loads and json.dumps
(compact, the text as it is) of the same two texts, the floor the workflow
records are measured against. Standard library only.

    python bench/workflow_records_bench.py DOCUMENT.json RESULT.json ROUNDS

Prints one JSON line: for "document" and "result", the seconds of each
round of "loads" and of "dumps".
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def measure(path, rounds):
    text = Path(path).read_text(encoding="utf-8")
    value = json.loads(text)
    return {
        "loads": timed(lambda: json.loads(text), rounds),
        "dumps": timed(lambda: json.dumps(value, separators=(",", ":"), ensure_ascii=False), rounds),
    }


def main(document, result, rounds):
    print(json.dumps({"document": measure(document, rounds), "result": measure(result, rounds)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
