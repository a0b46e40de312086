"""Two in-process personal-data methods against the installed module, each
beside its peer in the same run:

- 10,000 `rt.files_locations()` calls (no child process) beside a Python
  loop doing `os.path.exists` on the same three paths and
  `json.dumps(sort_keys=True)` of the same listing. Goal: within 2x.
- 100 `rt.messages_read('{"limit":500,"include_body":true}')` calls on a
  fixture chat.db of 500 messages (built and read with Debian's `sqlite3`)
  beside Python's `sqlite3` module reading the same rows plus `json.dumps`.
  Goal: within 1.5x.

Run with the .venv interpreter, PYTHONPATH naming the built module:

    python bench/personal_data_bench.py [ROUNDS]

Each round is one batch of calls; min and median are over the rounds.
Standard library only.
"""

import datetime
import json
import os
import sqlite3
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from chat_db import make_chat_db  # noqa: E402
from peer_timing import timed  # noqa: E402

LOCATION_CALLS = 10_000
READ_CALLS = 100
MESSAGES = 500
APPLE_EPOCH = 978307200

# The rows the peer reads: what messages_read answers for every chat, newest first.
PEER_SQL = """
SELECT m.guid, c.guid, h.id, m.is_from_me, m.date, m.text
FROM message m
JOIN chat_message_join cmj ON cmj.message_id = m.ROWID
JOIN chat c ON c.ROWID = cmj.chat_id
LEFT JOIN handle h ON h.ROWID = m.handle_id
ORDER BY m.date DESC
LIMIT 500
"""


def fixture_database(home: Path) -> Path:
    rows = ["INSERT INTO chat VALUES (1, 'chat-a', 'Team', 'iMessage;-;team', 0);",
            "INSERT INTO chat VALUES (2, 'chat-b', '', 'iMessage;-;+15550100', 0);",
            "INSERT INTO handle VALUES (1, '+15550100'), (2, 'friend@example.org');"]
    for i in range(1, MESSAGES + 1):
        date = i * 60 * 1_000_000_000
        text = f"message {i}: " + "lorem ipsum dolor sit amet " * 3
        rows.append(f"INSERT INTO message VALUES ({i}, 'm{i}', {i % 2}, {date}, '{text}', NULL, {1 + i % 2});")
        rows.append(f"INSERT INTO chat_message_join VALUES ({1 + i % 2}, {i});")
    return make_chat_db(home, "\n".join(rows))


def rfc3339(apple_ns: int) -> str:
    seconds, nanos = divmod(apple_ns, 1_000_000_000)
    moment = datetime.datetime.fromtimestamp(APPLE_EPOCH + seconds, tz=datetime.timezone.utc)
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    return text + (f".{nanos:09d}".rstrip("0") if nanos else "") + "Z"


def peer_read(path: Path) -> str:
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        messages = [{"chat_id": chat, "date": rfc3339(date), "handle": handle, "id": guid,
                     "is_from_me": bool(from_me), "text": text}
                    for guid, chat, handle, from_me, date, text in connection.execute(PEER_SQL)]
    finally:
        connection.close()
    return json.dumps({"available": True, "backend": "messages_chat_db", "messages": messages, "reason": None},
                      sort_keys=True, separators=(",", ":"))


def row(what, ours, peer_what, peer, goal):
    ours_spread = (min(ours), statistics.median(ours))
    peer_spread = (min(peer), statistics.median(peer))
    print(f"  {what:<44} min {ours_spread[0] * 1e3:9.2f} ms  median {ours_spread[1] * 1e3:9.2f} ms")
    print(f"  {peer_what:<44} min {peer_spread[0] * 1e3:9.2f} ms  median {peer_spread[1] * 1e3:9.2f} ms")
    print(f"  ratio at the median: {ours_spread[1] / peer_spread[1]:.2f}x (goal within {goal}x)")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    root = Path(tempfile.mkdtemp(prefix="halyn-personal-data-bench-"))
    home = root / "home"
    home.mkdir()
    (home / "Desktop").mkdir()
    (home / "Documents").mkdir()
    os.environ["HOME"] = str(home)
    os.environ["HALYN_HOME"] = str(root / "state")
    os.environ.setdefault("HALYN_DAEMON_URL", "ws://127.0.0.1:9")
    os.environ["HALYN_NO_VERSION_WARNING"] = "1"
    import halyn_runtime

    rt = halyn_runtime.HalynRuntime()
    listing = json.loads(rt.files_locations())
    paths = [location["path"] for location in listing["locations"]]

    def ours_locations():
        for _ in range(LOCATION_CALLS):
            rt.files_locations()

    def peer_locations():
        for _ in range(LOCATION_CALLS):
            for location, path in zip(listing["locations"], paths):
                location["exists"] = os.path.exists(path)
            json.dumps(listing, sort_keys=True, separators=(",", ":"))

    print(f"files_locations() x {LOCATION_CALLS} ({rounds} rounds):")
    row("rt.files_locations()", timed(ours_locations, rounds), "os.path.exists x3 + json.dumps",
        timed(peer_locations, rounds), 2)

    database = fixture_database(home)
    query = '{"limit":500,"include_body":true}'
    read = json.loads(rt.messages_read(query))
    peer = json.loads(peer_read(database))
    if read != peer:
        raise SystemExit("the peer does not read the same rows as messages_read")

    def ours_reads():
        for _ in range(READ_CALLS):
            rt.messages_read(query)

    def peer_reads():
        for _ in range(READ_CALLS):
            peer_read(database)

    print(f"messages_read of {MESSAGES} messages x {READ_CALLS} ({rounds} rounds):")
    row("rt.messages_read(limit 500, bodies)", timed(ours_reads, rounds), "sqlite3 module + json.dumps",
        timed(peer_reads, rounds), 1.5)
    rt.close()


if __name__ == "__main__":
    main()
