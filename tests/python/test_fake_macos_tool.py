"""The macOS tool double as later tests drive it: selected through its
variable, answering as scripted, and logging each run."""

import json
import os
import subprocess


def run(tool, args, stdin=b""):
    # The double is run the way a checking build would: the program its
    # variable names, with the arguments after it.
    return subprocess.run([os.environ[tool.variable], *args], input=stdin, capture_output=True, check=False)


def test_answers_are_matched_on_argv_and_tool(macos_tool_double):
    osascript = macos_tool_double("osascript")
    osascript.script([
        {"argv": ["-e", "fail"], "stderr": "execution error", "exit": 1},
        {"argv_prefix": ["-l", "JavaScript"], "stdout": '{"available":true}', "once": True},
        {"tool": "plutil", "stdout": "never for osascript"},
    ])
    cases = [
        (["-e", "fail"], 1, b"", b"execution error"),
        (["-l", "JavaScript", "-"], 0, b'{"available":true}', b""),
        (["-l", "JavaScript", "-"], 0, b"", b""),  # the "once" answer was taken
    ]
    for args, code, out, err in cases:
        result = run(osascript, args)
        assert (result.returncode, result.stdout, result.stderr) == (code, out, err), args


def test_the_log_keeps_argv_stdin_and_cwd(macos_tool_double, tmp_path):
    swift = macos_tool_double("swift")
    swift.script([{"log_env": ["HALYN_FAKE_PROBE"]}])
    subprocess.run([os.environ[swift.variable], "-e", "print(1)"], input=b"\xff\n", cwd=tmp_path,
                   env={**os.environ, "HALYN_FAKE_PROBE": "x"}, check=True)
    [entry] = swift.log()
    assert isinstance(entry.pop("pid"), int)
    assert entry == {"tool": "swift", "argv": ["-e", "print(1)"], "stdin": None, "stdin_hex": "ff0a",
                     "env": {"HALYN_FAKE_PROBE": "x"}, "cwd": str(tmp_path)}


def test_each_tool_has_its_own_double(macos_tool_double):
    assert macos_tool_double("codesign") is macos_tool_double("codesign")
    assert os.environ["HALYN_TEST_CODESIGN_TOOL"] == str(macos_tool_double("codesign").wrapper)
    assert macos_tool_double("sqlite3").wrapper != macos_tool_double("codesign").wrapper


def test_the_log_describes_a_file_named_on_the_command_line(macos_tool_double, tmp_path):
    shortcuts = macos_tool_double("shortcuts")
    shortcuts.script([{"inspect_after": "--input-path"}])
    given = tmp_path / "input"
    given.write_text("hello", encoding="utf-8")
    given.chmod(0o640)
    cases = [
        (["run", "S", "--input-path", str(given)], {"mode": "0640", "text": "hello"}),
        (["run", "S", "--input-path", str(tmp_path / "missing")], None),
        (["run", "S", "--input-path"], None),
    ]
    for args, described in cases:
        run(shortcuts, args)
        assert shortcuts.log()[-1]["file"] == described, args


def test_a_marker_is_written_once_the_sleep_is_over(macos_tool_double, tmp_path):
    shortcuts = macos_tool_double("shortcuts")
    marker = tmp_path / "woke"
    shortcuts.script([{"sleep": 0, "touch": str(marker)}])
    run(shortcuts, ["run", "S"])
    assert marker.exists()


def test_a_compile_checks_its_files_and_writes_a_replay_helper(macos_tool_double, tmp_path):
    swiftc = macos_tool_double("swiftc")
    replay_script, replay_log = tmp_path / "replay.json", tmp_path / "replay.jsonl"
    replay_script.write_text(json.dumps([{"stdout": "{}"}]), encoding="utf-8")
    swiftc.script([{"require_files": [0, -1], "write_replay": {"script": str(replay_script), "log": str(replay_log)}}])
    source, plist, out = tmp_path / "a.swift", tmp_path / "Info.plist", tmp_path / "helper"
    source.write_text("x", encoding="utf-8")
    missing = run(swiftc, [str(source), "-o", str(out), str(plist)])
    assert (missing.returncode, missing.stderr) == (1, f"missing: {plist}\n".encode())
    assert not out.exists()
    plist.write_text("p", encoding="utf-8")
    assert run(swiftc, [str(source), "-o", str(out), str(plist)]).returncode == 0
    helper = subprocess.run([str(out), "calendars"], capture_output=True, check=True)
    assert helper.stdout == b"{}"
    [logged] = [json.loads(line) for line in replay_log.read_text(encoding="utf-8").splitlines()]
    assert (logged["tool"], logged["argv"]) == ("helper", ["calendars"])
