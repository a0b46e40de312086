#!/usr/bin/env python3
"""Stands in for the Codex command-line tool in tests.

It records how it was called and prints a recorded run:

- FAKE_CODEX_RECORD (a path): written with one JSON object
  {"argv": [arguments after the program], "stdin": the text read from
  standard input, "cwd": its working directory, "env": the names of its
  environment variables}; standard input is read to its end first either way.
- FAKE_CODEX_OUTPUT (a path): its bytes are copied to standard output
  unchanged (a JSON-Lines fixture); nothing is printed when unset.
- FAKE_CODEX_STDERR (a path): the same for standard error.
- FAKE_CODEX_EXIT (an integer): the exit status, 0 when unset.
- FAKE_CODEX_LINK_TO (a path): a symbolic link "left-behind" to it is made
  in the working directory before exiting.
- FAKE_CODEX_SLEEP_PIDS (a path): instead of answering, it forks a child of
  its own, writes "<its pid> <the child's pid>" to the path, and both sleep
  until they are killed. Nothing is read from standard input first.

Python standard library only.
"""

from __future__ import annotations

import json
import os
import sys
import time


def copy(variable: str, stream) -> None:
    path = os.environ.get(variable)
    if not path:
        return
    with open(path, "rb") as source:
        stream.buffer.write(source.read())
    stream.flush()


def sleep_with_a_child(path: str) -> int:
    child = os.fork()
    if child == 0:
        while True:
            time.sleep(60)
    staging = path + ".partial"
    with open(staging, "w", encoding="utf-8") as out:
        out.write(f"{os.getpid()} {child}")
    os.rename(staging, path)
    while True:
        time.sleep(60)


def main() -> int:
    pids = os.environ.get("FAKE_CODEX_SLEEP_PIDS")
    if pids:
        return sleep_with_a_child(pids)
    given = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    record = os.environ.get("FAKE_CODEX_RECORD")
    if record:
        with open(record, "w", encoding="utf-8") as out:
            json.dump({"argv": sys.argv[1:], "stdin": given, "cwd": os.getcwd(), "env": sorted(os.environ)}, out)
    link_to = os.environ.get("FAKE_CODEX_LINK_TO")
    if link_to:
        os.symlink(link_to, "left-behind")
    copy("FAKE_CODEX_OUTPUT", sys.stdout)
    copy("FAKE_CODEX_STDERR", sys.stderr)
    return int(os.environ.get("FAKE_CODEX_EXIT", "0"))


if __name__ == "__main__":
    sys.exit(main())
