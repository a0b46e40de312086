#!/usr/bin/env python3
"""Stands in for the Codex command-line tool in tests.

It records how it was called and prints a recorded run:

- FAKE_CODEX_RECORD (a path): written with one JSON object
  {"argv": [arguments after the program], "stdin": the text read from
  standard input}; standard input is read to its end first either way.
- FAKE_CODEX_OUTPUT (a path): its bytes are copied to standard output
  unchanged (a JSON-Lines fixture); nothing is printed when unset.
- FAKE_CODEX_STDERR (a path): the same for standard error.
- FAKE_CODEX_EXIT (an integer): the exit status, 0 when unset.

Python standard library only.
"""

from __future__ import annotations

import json
import os
import sys


def copy(variable: str, stream) -> None:
    path = os.environ.get(variable)
    if not path:
        return
    with open(path, "rb") as source:
        stream.buffer.write(source.read())
    stream.flush()


def main() -> int:
    given = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    record = os.environ.get("FAKE_CODEX_RECORD")
    if record:
        with open(record, "w", encoding="utf-8") as out:
            json.dump({"argv": sys.argv[1:], "stdin": given}, out)
    copy("FAKE_CODEX_OUTPUT", sys.stdout)
    copy("FAKE_CODEX_STDERR", sys.stderr)
    return int(os.environ.get("FAKE_CODEX_EXIT", "0"))


if __name__ == "__main__":
    sys.exit(main())
