#!/usr/bin/env python3
"""Stands in for the coding-agent command-line tools in tests.

It acts as the tool its launcher's file name begins with: "claude",
"codex", "gemini" or "mini-swe-agent" (a launcher named "codex" or
"codex-launcher" acts as Codex).

Scripted runs, when FAKE_AGENT_SCRIPT names a JSON file:

    {"<tool>": {"version": "codex-cli 0.46.0",
                "commands": {"login status": {"stdout": "...", "stderr": "...",
                                              "exit": 0, "sleep": 0.0,
                                              "kill9": false}},
                "counter": "/path/of/a/counter/file"}}

- "version": printed, with a line feed, for the version probe ("--help" for
  mini-swe-agent, "--version" for the others) unless "commands" says
  otherwise.
- "commands": the answer to a run whose arguments, joined by single spaces,
  begin with the key; the longest matching key wins, "" matches every run.
  "sleep" (seconds) passes before anything is written; with "kill9" the tool
  kills itself with SIGKILL after writing its outputs. More keys of an
  answer, acted on in this order before the sleep:
  "stdin": "unread" leaves standard input unread (recorded as null);
  "write_files": {path: text} writes each file (another party's change of a
  file during the run); "replace_auth": text replaces "$CODEX_HOME/auth.json"
  (a link there included) with a new file holding the text, as a login
  refresh does; "trajectory": a JSON value written to the path that follows
  "-o" in the arguments.
- "counter": a file holding the number of runs of this tool so far,
  incremented under a lock by every run.
A run that no key matches prints nothing and exits 0.

With FAKE_AGENT_RECORD set (a path), every run appends one JSON line
{"tool", "argv" (after the program), "env" (the whole environment), "stdin"
(the text read to its end), "cwd", "dirs" (for each of TMPDIR,
CLAUDE_CONFIG_DIR and CODEX_HOME that names a directory: its mode and its
entries with their modes and link targets), "mcp_config" (the text of the
file after "--mcp-config", else null)}.

Without FAKE_AGENT_SCRIPT it behaves as the Codex stand-in of the inference
backend's tests always did:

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

import fcntl
import json
import os
import signal
import sys
import time

TOOLS = ("mini-swe-agent", "claude", "codex", "gemini")


def tool_name() -> str | None:
    # A launcher passes its own path: runpy puts this file's in sys.argv[0].
    name = os.path.basename(globals().get("LAUNCHER", sys.argv[0]))
    for tool in TOOLS:
        if name.startswith(tool):
            return tool
    return None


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


def codex_stand_in() -> int:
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


def locked_append(path: str, text: str) -> None:
    with open(path, "a", encoding="utf-8") as out:
        fcntl.flock(out, fcntl.LOCK_EX)
        out.write(text)


def count_run(path: str) -> None:
    with open(path, "a+", encoding="utf-8") as counter:
        fcntl.flock(counter, fcntl.LOCK_EX)
        counter.seek(0)
        runs = int(counter.read().strip() or "0")
        counter.seek(0)
        counter.truncate()
        counter.write(str(runs + 1))


def answer_of(entry: dict, tool: str, args: list[str]) -> dict:
    commands = dict(entry.get("commands", {}))
    if "version" in entry:
        probe = "--help" if tool == "mini-swe-agent" else "--version"
        commands.setdefault(probe, {"stdout": entry["version"] + "\n"})
    joined = " ".join(args)
    best = None
    for key in commands:
        matches = joined == key or joined.startswith(key + " ") or key == ""
        if matches and (best is None or len(key) > len(best)):
            best = key
    return commands[best] if best is not None else {}


def listed_dirs() -> dict:
    """What the directories the launch hands over hold as the tool starts."""
    dirs = {}
    for variable in ("TMPDIR", "CLAUDE_CONFIG_DIR", "CODEX_HOME"):
        path = os.environ.get(variable)
        if not path or not os.path.isdir(path):
            continue
        entries = {}
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            entries[name] = {"mode": oct(os.lstat(full).st_mode & 0o7777),
                             "link": os.readlink(full) if os.path.islink(full) else None}
        dirs[variable] = {"mode": oct(os.stat(path).st_mode & 0o7777), "entries": entries}
    return dirs


def mcp_config(args: list[str]):
    if "--mcp-config" not in args:
        return None
    with open(args[args.index("--mcp-config") + 1], encoding="utf-8") as source:
        return source.read()


def act_on_files(answer: dict, args: list[str]) -> None:
    for path, text in answer.get("write_files", {}).items():
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    if "replace_auth" in answer:
        auth = os.path.join(os.environ["CODEX_HOME"], "auth.json")
        if os.path.lexists(auth):
            os.unlink(auth)
        with open(auth, "w", encoding="utf-8") as out:
            out.write(answer["replace_auth"])
    if "trajectory" in answer and "-o" in args:
        with open(args[args.index("-o") + 1], "w", encoding="utf-8") as out:
            json.dump(answer["trajectory"], out)


def scripted(script_path: str) -> int:
    tool = tool_name()
    with open(script_path, encoding="utf-8") as source:
        entry = json.load(source).get(tool or "", {})
    args = sys.argv[1:]
    answer = answer_of(entry, tool or "", args)
    given = None
    if answer.get("stdin") != "unread":
        given = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    if entry.get("counter"):
        count_run(entry["counter"])
    record = os.environ.get("FAKE_AGENT_RECORD")
    if record:
        line = {"tool": tool, "argv": args, "env": dict(os.environ), "stdin": given, "cwd": os.getcwd(),
                "dirs": listed_dirs(), "mcp_config": mcp_config(args)}
        locked_append(record, json.dumps(line) + "\n")
    act_on_files(answer, args)
    if answer.get("sleep"):
        time.sleep(float(answer["sleep"]))
    sys.stdout.write(answer.get("stdout", ""))
    sys.stdout.flush()
    sys.stderr.write(answer.get("stderr", ""))
    sys.stderr.flush()
    if answer.get("kill9"):
        os.kill(os.getpid(), signal.SIGKILL)
    return int(answer.get("exit", 0))


def main() -> int:
    script = os.environ.get("FAKE_AGENT_SCRIPT")
    if script:
        return scripted(script)
    return codex_stand_in()


if __name__ == "__main__":
    sys.exit(main())
