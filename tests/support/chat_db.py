"""A Messages database for tests and benchmarks: the tables of HOME's
Library/Messages/chat.db that the Messages reader queries, made with
Debian's sqlite3 program, as on a Mac the Messages app would have made them."""

import subprocess
from pathlib import Path

SCHEMA = """
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, display_name TEXT, chat_identifier TEXT,
                   last_read_message_timestamp INTEGER);
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, is_from_me INTEGER, date INTEGER, text TEXT,
                      attributedBody BLOB, handle_id INTEGER);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
"""


def make_chat_db(home: Path, rows: str) -> Path:
    """HOME's chat.db with the tables above and `rows` (SQL statements)."""
    path = home / "Library" / "Messages" / "chat.db"
    path.parent.mkdir(parents=True)
    subprocess.run(["sqlite3", str(path), SCHEMA + rows], check=True)
    return path
