#!/usr/bin/env python3
"""A stand-in for launchctl, for checking builds on any system.

It loads and unloads nothing: each run appends its arguments to the log and
answers as scripted.

Environment:
  FAKE_LAUNCHCTL_LOG     JSON lines, one per run: {"argv": [...]} (the
                         arguments after the program name).
  FAKE_LAUNCHCTL_SCRIPT  JSON file holding a list of answers; each run takes
                         the first one and removes it. An answer may hold
                         "exit" (code, 0 when absent), "stderr" (text) and
                         "sleep" (seconds). Without a script, or once it is
                         empty, a run exits 0 silently.

Standard library only.
"""
import json
import os
import sys
import time


def next_answer():
    path = os.environ.get("FAKE_LAUNCHCTL_SCRIPT")
    if not path or not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as source:
        answers = json.load(source)
    if not answers:
        return {}
    with open(path, "w", encoding="utf-8") as sink:
        json.dump(answers[1:], sink)
    return answers[0]


def main():
    log = os.environ.get("FAKE_LAUNCHCTL_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as sink:
            sink.write(json.dumps({"argv": sys.argv[1:]}) + "\n")
    answer = next_answer()
    time.sleep(answer.get("sleep", 0))
    sys.stderr.write(answer.get("stderr", ""))
    return answer.get("exit", 0)


sys.exit(main())
