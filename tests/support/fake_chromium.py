#!/usr/bin/env python3
"""Stands in for Chromium in the browser backend's launch tests.

It is started the way the backend starts Chromium and speaks the DevTools
pipe: commands arrive on descriptor 3 and answers leave on descriptor 4, one
JSON message per NUL-terminated frame. What it does comes from the JSON
object in the environment variable HALYN_FAKE_CHROMIUM (all keys optional):

  record        file to which one JSON line is appended per start: the
                argument vector and the descriptors the process holds
  counter       file holding the number of starts so far (incremented)
  stderr        text written to standard error at start
  exit          exit status to end with right after start (and stderr)
  singleton_for a user-data directory: started on it, print Chromium's
                SingletonLock failure and exit 21
  exec_real     program to exec in place of this one (after the above),
                with the same arguments
  helper        start a helper process that outlives this one unless its
                process group is stopped (as a renderer might)
  answer        "version" (only Browser.getVersion is answered) or "all"
                (every command is answered; default)
  replies       {method: result} for "all"; a method not listed gets {}
                (Target.createTarget and Target.attachToTarget get ids)

Python standard library only.
"""

import json
import os
import sys


def user_data_dir(argv):
    for argument in argv:
        if argument.startswith("--user-data-dir="):
            return argument[len("--user-data-dir="):]
    return None


def main():
    config = json.loads(os.environ.get("HALYN_FAKE_CHROMIUM", "{}"))
    if "record" in config:
        fds = sorted(int(name) for name in os.listdir("/proc/self/fd"))
        # The listing opened one descriptor of its own: it is gone again.
        fds = [fd for fd in fds if os.path.exists(f"/proc/self/fd/{fd}")]
        with open(config["record"], "a") as record:
            record.write(json.dumps({"argv": sys.argv, "fds": fds, "uid": os.geteuid(), "pid": os.getpid()}) + "\n")
    if "counter" in config:
        path = config["counter"]
        count = int(open(path).read() or "0") if os.path.exists(path) else 0
        with open(path, "w") as counter:
            counter.write(str(count + 1))
    directory = user_data_dir(sys.argv)
    if config.get("singleton_for") and directory == config["singleton_for"]:
        sys.stderr.write(f"[1:1:ERROR:process_singleton_posix.cc] Failed to create {directory}/SingletonLock: "
                         "File exists (17)\n")
        sys.stderr.flush()
        sys.exit(21)
    if "exec_real" in config:
        os.execv(config["exec_real"], [config["exec_real"]] + sys.argv[1:])
    if "stderr" in config:
        sys.stderr.write(config["stderr"])
        sys.stderr.flush()
    if "exit" in config:
        sys.exit(int(config["exit"]))
    if config.get("helper"):
        import subprocess
        subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, close_fds=True)
    answer_all = config.get("answer", "all") == "all"
    replies = config.get("replies", {})
    ids = {"Target.createTarget": {"targetId": "T1"}, "Target.attachToTarget": {"sessionId": "S1"}}
    buffer = b""
    while True:
        chunk = os.read(3, 65536)
        if not chunk:
            return
        buffer += chunk
        while b"\0" in buffer:
            frame, buffer = buffer.split(b"\0", 1)
            message = json.loads(frame)
            method = message.get("method")
            if method == "Browser.getVersion":
                result = {"product": "FakeChromium/1.0", "protocolVersion": "1.3"}
            elif not answer_all:
                continue
            else:
                result = replies.get(method, ids.get(method, {}))
            os.write(4, json.dumps({"id": message["id"], "result": result}).encode() + b"\0")
            if method == "Browser.close":
                return


if __name__ == "__main__":
    main()
