#!/usr/bin/env python3
"""A stand-in for the macOS keychain tool, for checking builds on any system.

Knows "find-generic-password" (with "-g" it prints the password line on
standard error), "add-generic-password" (with "-U") and
"delete-generic-password", each taking "-s" <service> "-a" <account> and an
optional trailing keychain path, and the interactive mode "-q" "-i", which
reads one line of double-quoted elements from standard input and runs them as
one command. Exit 44: no such item.

Environment:
  FAKE_SECURITY_STORE   JSON file holding the items (created when missing).
  FAKE_SECURITY_SCRIPT  JSON file holding a list of answers; each run takes
                        the first one and removes it. An answer may hold
                        "exit" (code), "stdout", "stderr", "stderr_hex" (bytes
                        as hex, for invalid UTF-8), "sleep" (seconds),
                        "wait_for" (a path that must exist before answering),
                        "echo_value" (print the value received on standard
                        error) and "skip_stdin" (answer without reading
                        standard input). An answer without "exit" runs the
                        command normally after its sleep and wait.
  FAKE_SECURITY_LOG     JSON lines, one per run: {"argv": [...], "stdin": [...]}.

Standard library only. Holds synthetic test values only.
"""
import json
import os
import sys
import time


def parse_line(line):
    elements, i = [], 0
    while i < len(line):
        if line[i] in " \n":
            i += 1
            continue
        if line[i] != '"':
            raise ValueError("unquoted element")
        i += 1
        out = []
        while line[i] != '"':
            if line[i] == "\\":
                i += 1
            out.append(line[i])
            i += 1
        i += 1
        elements.append("".join(out))
    return elements


def load(path, default):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def save(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def take_answer():
    path = os.environ.get("FAKE_SECURITY_SCRIPT")
    if not path:
        return {}
    answers = load(path, [])
    if not answers:
        return {}
    save(path, answers[1:])
    return answers[0]


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def hex_rendering(value):
    raw = value.encode("utf-8")
    return "0x" + raw.hex().upper() + '  "' + raw.decode("ascii", "replace") + '"'


def run_command(args, store):
    command, rest = args[0], args[1:]
    key = f"{option(rest, '-s')}\n{option(rest, '-a')}"
    if command == "find-generic-password":
        if key not in store:
            sys.stderr.write("security: SecKeychainSearchCopyNext: The specified item could not be found.\n")
            return 44
        if "-g" in rest:
            value = store[key]
            if all(" " <= c <= "~" for c in value) and '"' not in value and "\\" not in value:
                sys.stderr.write(f'password: "{value}"\n')
            else:
                sys.stderr.write(f"password: {hex_rendering(value)}\n")
        return 0
    if command == "add-generic-password":
        if key in store and "-U" not in rest:
            sys.stderr.write("security: SecKeychainItemCreateFromContent: The specified item already exists.\n")
            return 45
        store[key] = option(rest, "-w")
        save(os.environ["FAKE_SECURITY_STORE"], store)
        return 0
    if command == "delete-generic-password":
        if key not in store:
            sys.stderr.write("security: SecKeychainSearchCopyNext: The specified item could not be found.\n")
            return 44
        del store[key]
        save(os.environ["FAKE_SECURITY_STORE"], store)
        return 0
    sys.stderr.write(f"security: unknown command {command}\n")
    return 1


def main():
    args = sys.argv[1:]
    answer = take_answer()
    elements = None
    if args[:2] == ["-q", "-i"] and not answer.get("skip_stdin"):
        elements = parse_line(sys.stdin.buffer.readline().decode("utf-8"))
    log = os.environ.get("FAKE_SECURITY_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": args, "stdin": elements}) + "\n")
    time.sleep(answer.get("sleep", 0))
    while "wait_for" in answer and not os.path.exists(answer["wait_for"]):
        time.sleep(0.01)
    command = elements if elements is not None else args
    if answer.get("echo_value"):
        sys.stderr.write(f"security: could not store {option(command, '-w')}\n")
    if "exit" in answer:
        sys.stdout.write(answer.get("stdout", ""))
        sys.stderr.write(answer.get("stderr", ""))
        sys.stderr.flush()
        sys.stderr.buffer.write(bytes.fromhex(answer.get("stderr_hex", "")))
        return answer["exit"]
    if not command or command[:2] == ["-q", "-i"]:
        return 0
    return run_command(command, load(os.environ["FAKE_SECURITY_STORE"], {}))


if __name__ == "__main__":
    sys.exit(main())
