#!/usr/bin/env python3
"""A stand-in for the macOS tools the integration backends run (osascript,
sqlite3, plutil, swiftc, codesign, swift), for checking builds on any system.

One program stands for any of them: the wrapper that starts it names the tool
it plays and where its script and log are.

Environment (set by the wrapper):
  FAKE_MACOS_TOOL_NAME    the tool played ("osascript").
  FAKE_MACOS_TOOL_SCRIPT  JSON file: a list of answers. A run takes the first
                          answer that matches it; an answer with "once" true
                          is removed once taken. With no match the run prints
                          nothing and exits 0.
  FAKE_MACOS_TOOL_LOG     JSON lines, one appended per run, before answering:
                          {"tool", "argv" (the arguments after the program),
                          "stdin" (text, or null when not UTF-8), "stdin_hex",
                          "env" (name -> value or null, for the names of
                          "log_env"), "cwd", "pid", and "file" for an answer
                          with "inspect_after": {"mode" (octal text such as
                          "0600"), "text"} of the file named after that
                          argument, or null when there is none}.

An answer may hold:
  "tool"        matches only runs of this tool;
  "argv"        matches only these exact arguments;
  "argv_prefix" matches arguments that start with these;
  "once"        taken once, then removed;
  "stdin"       "read" (the default: read it to the end) or "ignore";
  "log_env"     names of environment variables to record in the log;
  "inspect_after" an argument ("--input-path") whose next argument names a
                file the log describes;
  "sleep"       seconds to wait before answering;
  "touch"       a path created once the sleep is over (a marker showing
                that the run went on past it);
  "require_files" argument positions (Python indexes) that must name existing
                files: otherwise the run prints "missing: {path}" on standard
                error and exits 1;
  "write_replay" {"script", "log"}: writes, at the argument after "-o", an
                executable that runs this double as the tool "helper" with
                that script and log (the compiled helper of a swiftc run);
  "stdout", "stderr"          text to print;
  "stdout_hex", "stderr_hex"  bytes to print, as hex (invalid UTF-8);
  "stdout_repeat"             print "stdout" this many times;
  "grandchild"  seconds a forked grandchild sleeps holding both outputs open;
  "signal"      a signal number the tool then kills itself with;
  "exit"        the exit status (0 when absent).

Standard library only. Holds synthetic test values only.
"""
import json
import os
import signal
import sys
import time


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return []


def matches(answer, tool, argv):
    if "tool" in answer and answer["tool"] != tool:
        return False
    if "argv" in answer and answer["argv"] != argv:
        return False
    prefix = answer.get("argv_prefix")
    return prefix is None or argv[: len(prefix)] == prefix


def take(script_path, tool, argv):
    answers = load(script_path)
    for i, answer in enumerate(answers):
        if matches(answer, tool, argv):
            if answer.get("once"):
                del answers[i]
                temporary = script_path + ".tmp"
                with open(temporary, "w", encoding="utf-8") as f:
                    json.dump(answers, f)
                os.replace(temporary, script_path)
            return answer
    return {}


def log_run(log_path, tool, argv, stdin, answer):
    try:
        text = stdin.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    record = {
        "tool": tool,
        "argv": argv,
        "stdin": text,
        "stdin_hex": stdin.hex(),
        "env": {name: os.environ.get(name) for name in answer.get("log_env", [])},
        "cwd": os.getcwd(),
        "pid": os.getpid(),
    }
    if "inspect_after" in answer:
        record["file"] = inspect(argv, answer["inspect_after"])
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, separators=(",", ":")) + "\n")


def inspect(argv, flag):
    if flag not in argv or argv.index(flag) + 1 >= len(argv):
        return None
    path = argv[argv.index(flag) + 1]
    try:
        with open(path, encoding="utf-8") as f:
            return {"mode": format(os.stat(path).st_mode & 0o7777, "04o"), "text": f.read()}
    except OSError:
        return None


def missing_file(argv, positions):
    for position in positions:
        if not -len(argv) <= position < len(argv) or not os.path.isfile(argv[position]):
            return argv[position] if -len(argv) <= position < len(argv) else f"argument {position}"
    return None


def write_replay(argv, replay):
    target = argv[argv.index("-o") + 1]
    script = replay["script"]
    with open(target, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f"FAKE_MACOS_TOOL_NAME=helper FAKE_MACOS_TOOL_SCRIPT='{script}' "
                f"FAKE_MACOS_TOOL_LOG='{replay['log']}' exec '{sys.executable}' '{os.path.abspath(__file__)}' \"$@\"\n")
    os.chmod(target, 0o700)


def output(stream, answer, key):
    data = b""
    if key in answer:
        data = answer[key].encode("utf-8") * answer.get(key + "_repeat", 1)
    if key + "_hex" in answer:
        data += bytes.fromhex(answer[key + "_hex"])
    if data:
        stream.buffer.write(data)
        stream.buffer.flush()


def main():
    tool = os.environ.get("FAKE_MACOS_TOOL_NAME", "tool")
    argv = sys.argv[1:]
    answer = take(os.environ["FAKE_MACOS_TOOL_SCRIPT"], tool, argv)
    stdin = b"" if answer.get("stdin") == "ignore" else sys.stdin.buffer.read()
    log_run(os.environ["FAKE_MACOS_TOOL_LOG"], tool, argv, stdin, answer)
    if "require_files" in answer:
        missing = missing_file(argv, answer["require_files"])
        if missing is not None:
            sys.stderr.write(f"missing: {missing}\n")
            sys.exit(1)
    if "write_replay" in answer:
        write_replay(argv, answer["write_replay"])
    if "sleep" in answer:
        time.sleep(answer["sleep"])
    if "touch" in answer:
        with open(answer["touch"], "w", encoding="utf-8"):
            pass
    output(sys.stdout, answer, "stdout")
    output(sys.stderr, answer, "stderr")
    if "grandchild" in answer and os.fork() == 0:
        time.sleep(answer["grandchild"])
        os._exit(0)
    if "signal" in answer:
        os.kill(os.getpid(), answer["signal"])
        signal.pause()
    sys.exit(answer.get("exit", 0))


if __name__ == "__main__":
    main()
