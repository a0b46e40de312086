"""The Python peers of halyn_jxa_backends_bench. Standard library only.

    python bench/jxa_backends_bench.py json LISTING.json ROUNDS
        json.loads of the same 5 MB Notes listing text that the benchmark's
        osascript double prints: {"seconds": [...]}.
    python bench/jxa_backends_bench.py sqlite CHAT.db ROUNDS
        the sqlite3 module reading the rows read_messages reads (archives as
        hex, newest first, 500 of them): {"seconds": [...], "peak_mb": the
        peak resident growth of one read, "cli_output_mb": the size of the
        sqlite3 command's JSON output of the same query}.

Each prints one JSON line.
"""

import json
import sqlite3
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402

# The columns and order of read_messages' query, with bodies.
QUERY = (
    "SELECT message.guid AS id, chat.guid AS chat_id, handle.id AS handle, message.is_from_me AS is_from_me, "
    "message.date AS date, CASE WHEN message.attributedBody IS NULL OR length(message.attributedBody) > 465536 "
    "THEN NULL ELSE hex(message.attributedBody) END AS attributed_body_hex, substr(message.text, 1, 100000) AS text "
    "FROM message LEFT JOIN chat_message_join ON chat_message_join.message_id = message.ROWID LEFT JOIN chat ON "
    "chat.ROWID = chat_message_join.chat_id LEFT JOIN handle ON handle.ROWID = message.handle_id WHERE 1 = 1 "
    "ORDER BY message.date DESC, message.ROWID DESC LIMIT 500;"
)


def status_kb(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def read_rows(path):
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        rows = connection.execute(QUERY).fetchall()
    finally:
        connection.close()
    if len(rows) != 500:
        raise RuntimeError(f"{len(rows)} rows")
    return rows


def cli_output_bytes(path):
    size = 0
    with subprocess.Popen(["sqlite3", "-readonly", "-json", path, QUERY], stdout=subprocess.PIPE) as child:
        while chunk := child.stdout.read(1 << 20):
            size += len(chunk)
    return size


def peak_growth_mb(run):
    before = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w", encoding="ascii") as refs:
        refs.write("5")
    run()
    return (status_kb("VmHWM") - before) / 1024


def main(mode, path, rounds):
    if mode == "json":
        text = Path(path).read_text(encoding="utf-8")
        print(json.dumps({"seconds": timed(lambda: json.loads(text), rounds)}))
        return
    seconds = timed(lambda: read_rows(path), rounds)
    peak = peak_growth_mb(lambda: read_rows(path))
    print(json.dumps({"seconds": seconds, "peak_mb": peak, "cli_output_mb": cli_output_bytes(path) / (1 << 20)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
