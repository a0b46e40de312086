"""The macOS automation, text-recognition and language functions as Python
sees them, against the doubles of osascript and shortcuts
(tests/support/fake_macos_tool.py): command lines, standard input, input
files, time-outs, refusals and every argument reader's text."""

import json
import os
import threading
from pathlib import Path

import pytest

import halyn_runtime


def call(fn, args):
    return json.loads(fn(json.dumps(args)))


def error_of(fn, text):
    with pytest.raises(RuntimeError) as raised:
        fn(text)
    return str(raised.value)


@pytest.fixture
def temporary(tmp_path, monkeypatch):
    """The temporary directory where Shortcut input files go, the test's own."""
    directory = tmp_path / "tmp"
    directory.mkdir()
    monkeypatch.setenv("TMPDIR", str(directory))
    return directory


def test_scripts_reach_osascript_on_standard_input_with_their_arguments(fake_macos_tool):
    osascript = fake_macos_tool("osascript")
    osascript.script([{"stdout": "done\n\n"}])
    cases = [
        ({"script": "s", "language": "jxa", "args": ["a b", "c:d", '{"x":1}']},
         ["-l", "JavaScript", "-", "a b", "c:d", '{"x":1}']),
        ({"script": "s", "language": "javascript"}, ["-l", "JavaScript", "-"]),
        ({"script": "s", "language": "JavaScript"}, ["-l", "AppleScript", "-"]),
        ({"script": "s", "language": None, "timeout_ms": None}, ["-l", "AppleScript", "-"]),
    ]
    for args, argv in cases:
        assert call(halyn_runtime.run_applescript, args) == {"stdout": "done", "stderr": "", "exit_code": 0}
        logged = osascript.log()[-1]
        assert (logged["argv"], logged["stdin"]) == (argv, "s"), args


@pytest.mark.parametrize("answer, expected", [
    ({"stdout": "done \r\n"}, {"stdout": "done \r", "stderr": "", "exit_code": 0}),
    ({"stderr": "warn", "exit": 0}, {"stdout": "", "stderr": "warn", "exit_code": 0}),
])
def test_a_script_that_exits_zero_answers_its_outputs(fake_macos_tool, answer, expected):
    fake_macos_tool("osascript").script([answer])
    assert call(halyn_runtime.run_applescript, {"script": "s"}) == expected


@pytest.mark.parametrize("fn, tool, args, answer, message", [
    (halyn_runtime.run_applescript, "osascript", {"script": "s"}, {"stderr": "boom\n", "exit": 1},
     "subprocess failed (exit Some(1)): boom"),
    (halyn_runtime.run_applescript, "osascript", {"script": "s"}, {"stderr": "gone", "signal": 9},
     "subprocess failed (exit None): gone"),
    (halyn_runtime.run_applescript, "osascript", {"script": "s", "timeout_ms": 1000}, {"sleep": 60},
     "subprocess failed (exit None): osascript timed out after 1s"),
    (halyn_runtime.run_shortcut, "shortcuts", {"name_or_id": "S", "timeout_ms": 1500}, {"sleep": 60},
     "subprocess failed (exit None): shortcuts run timed out after 1.5s"),
    (halyn_runtime.run_shortcut, "shortcuts", {"name_or_id": "S", "timeout_ms": 250}, {"sleep": 60},
     "subprocess failed (exit None): shortcuts run timed out after 250ms"),
    (halyn_runtime.run_shortcut, "shortcuts", {"name_or_id": "S", "timeout_ms": 0}, {"sleep": 60},
     "subprocess failed (exit None): shortcuts run timed out after 0ns"),
    (halyn_runtime.list_shortcuts, "shortcuts", {}, {"stderr": "denied\n", "exit": 3},
     "subprocess failed (exit Some(3)): denied"),
])
def test_failures_and_time_outs_raise_their_text(fake_macos_tool, temporary, fn, tool, args, answer, message):
    fake_macos_tool(tool).script([answer])
    assert error_of(fn, json.dumps(args)) == message


def test_a_shortcut_runs_by_name_with_its_input_in_an_owner_only_file(fake_macos_tool, temporary):
    shortcuts = fake_macos_tool("shortcuts")
    shortcuts.script([{"inspect_after": "--input-path", "stdout": "made\n"}])
    cases = [
        ({"name_or_id": "  "}, ["run", "  ", "--output-path", "-"], None),
        ({"name_or_id": "S", "output_type": "public.plain-text"},
         ["run", "S", "--output-path", "-", "--output-type", "public.plain-text"], None),
        ({"name_or_id": "S", "input": "hello"}, None, {"mode": "0600", "text": "hello"}),
        ({"name_or_id": "S", "input": ""}, None, {"mode": "0600", "text": ""}),
    ]
    for args, argv, file in cases:
        assert call(halyn_runtime.run_shortcut, args) == {"stdout": "made", "stderr": "", "exit_code": 0}
        logged = shortcuts.log()[-1]
        if argv is not None:
            assert logged["argv"] == argv
        else:
            path = logged["argv"][3]
            assert logged["argv"] == ["run", "S", "--input-path", path, "--output-path", "-"]
            assert Path(path).parent == temporary
            assert Path(path).name.startswith("halyn-shortcut-input-")
        assert logged["file"] == file, args
        assert list(temporary.iterdir()) == [], args


def test_a_timed_out_shortcut_is_stopped_and_its_input_removed(fake_macos_tool, temporary, tmp_path):
    shortcuts = fake_macos_tool("shortcuts")
    marker = tmp_path / "woke"
    shortcuts.script([{"sleep": 60, "touch": str(marker)}])
    message = error_of(halyn_runtime.run_shortcut, json.dumps({"name_or_id": "S", "input": "x", "timeout_ms": 250}))
    assert message == "subprocess failed (exit None): shortcuts run timed out after 250ms"
    assert list(temporary.iterdir()) == []
    for logged in shortcuts.log():
        # Stopped and reaped: it can never wake to write the marker.
        assert not Path(f"/proc/{logged['pid']}").exists()
    assert not marker.exists()


def test_listing_reads_names_and_identifiers(fake_macos_tool):
    shortcuts = fake_macos_tool("shortcuts")
    shortcuts.script([{"stdout": "Morning Routine (A1B2-C3)\nA (B) (id1)\nX (y\nZ ()\n\n"}])
    schema = {"properties": {"input": {"description": "Optional input text passed to the shortcut as Shortcut Input.",
                                       "type": "string"}}, "type": "object"}
    listed = call(halyn_runtime.list_shortcuts, {"folder": "", "with_identifiers": True})
    assert shortcuts.log()[-1]["argv"] == ["list", "--folder-name", "", "--show-identifiers"]
    assert listed == [
        {"name": "Morning Routine", "identifier": "A1B2-C3", "tool_slug": "shortcut_morning_routine",
         "tool_description": 'Run the macOS Shortcut "Morning Routine" (id=A1B2-C3).', "parameters_schema": schema},
        {"name": "A (B)", "identifier": "id1", "tool_slug": "shortcut_a_b",
         "tool_description": 'Run the macOS Shortcut "A (B)" (id=id1).', "parameters_schema": schema},
        {"name": "X (y", "identifier": None, "tool_slug": "shortcut_x_y",
         "tool_description": 'Run the macOS Shortcut "X (y".', "parameters_schema": schema},
        {"name": "Z", "identifier": "", "tool_slug": "shortcut_z",
         "tool_description": 'Run the macOS Shortcut "Z" (id=).', "parameters_schema": schema},
    ]
    assert call(halyn_runtime.list_shortcuts, {})[0]["name"] == "Morning Routine (A1B2-C3)"
    assert shortcuts.log()[-1]["argv"] == ["list"]
    shortcuts.script([])
    assert halyn_runtime.list_shortcuts("{}") == "[]"


def test_a_notification_passes_its_texts_as_arguments_never_in_the_script(fake_macos_tool):
    osascript = fake_macos_tool("osascript")
    delivered = '{"delivered":true,"platform":"macos","backend":"user-notification-apple-event"}'
    cases = [
        ({"title": "T", "body": "B"}, ["T", "B", "", ""]),
        ({"title": " T ", "body": "B", "subtitle": "", "sound": "Ping"}, [" T ", "B", "", "Ping"]),
        ({"title": 'say "x"', "body": "end tell", "subtitle": "S", "sound": None}, ['say "x"', "end tell", "S", ""]),
    ]
    scripts = set()
    for args, script_args in cases:
        assert halyn_runtime.local_notification(json.dumps(args)) == delivered
        logged = osascript.log()[-1]
        assert logged["argv"] == ["-l", "AppleScript", "-", *script_args]
        scripts.add(logged["stdin"])
    # One fixed script whatever the texts.
    [script] = scripts
    assert script.startswith("on run argv\n") and script.count("display notification") == 4


@pytest.mark.parametrize("fn, text, message", [
    (halyn_runtime.local_notification, '{"title":"  ","body":""}', "title is required"),
    (halyn_runtime.local_notification, '{"title":"T","body":"  "}', "body is required"),
    (halyn_runtime.local_notification, '{"title":"T"}', "invalid args: missing field `body` at line 1 column 13"),
    (halyn_runtime.run_powershell, "{}", "invalid args: missing field `script` at line 1 column 2"),
    (halyn_runtime.run_powershell, '{"script":"Get-Date"}',
     "automation backend not supported on this platform: powershell.exe is only available on Windows"),
    (halyn_runtime.run_applescript, '{"script":"s","args":null}',
     "invalid args: invalid type: null, expected a sequence at line 1 column 25"),
    (halyn_runtime.list_shortcuts, '{"with_identifiers":null}',
     "invalid args: invalid type: null, expected a boolean at line 1 column 24"),
    (halyn_runtime.run_applescript, '{"language":"jxa"}', "invalid args: missing field `script` at line 1 column 18"),
    (halyn_runtime.run_applescript, "not json", "invalid args: expected ident at line 1 column 2"),
    (halyn_runtime.run_applescript, '{"script":""}', "invalid input: script source is empty"),
    (halyn_runtime.run_shortcut, '{"name_or_id":""}', "invalid input: shortcut name/identifier is empty"),
    (halyn_runtime.vision_ocr, '{"image_path":"x","fast_path":null}',
     "invalid args: invalid type: null, expected a boolean at line 1 column 34"),
])
def test_refusals_raise_runtime_error_and_start_nothing(fake_macos_tool, fn, text, message):
    osascript = fake_macos_tool("osascript")
    shortcuts = fake_macos_tool("shortcuts")
    assert error_of(fn, text) == message
    assert osascript.log() == [] and shortcuts.log() == []


def test_inside_the_sandbox_every_run_is_refused(fake_macos_tool, temporary, monkeypatch):
    osascript = fake_macos_tool("osascript")
    shortcuts = fake_macos_tool("shortcuts")
    monkeypatch.setenv("APP_SANDBOX_CONTAINER_ID", "")
    prefix = "automation backend not supported on this platform: process is running inside the macOS App Sandbox; "
    suffix = " is denied by TCC and would fail silently. Disable the sandbox or call this from a non-sandboxed host."
    cases = [
        (halyn_runtime.run_applescript, {"script": "s"}, prefix + "AppleScript automation" + suffix),
        (halyn_runtime.local_notification, {"title": "T", "body": "B"}, prefix + "AppleScript automation" + suffix),
        (halyn_runtime.run_shortcut, {"name_or_id": "S", "input": "x"}, prefix + "`shortcuts(1)` invocation" + suffix),
        (halyn_runtime.list_shortcuts, {}, prefix + "`shortcuts(1)` invocation" + suffix),
        (halyn_runtime.run_applescript, {"script": ""}, "invalid input: script source is empty"),
    ]
    for fn, args, message in cases:
        assert error_of(fn, json.dumps(args)) == message
    assert osascript.log() == [] and shortcuts.log() == []
    assert list(temporary.iterdir()) == []


@pytest.mark.skipif(os.path.exists("/usr/bin/osascript"), reason="this system has the macOS tools")
def test_without_the_tools_the_start_failure_names_them(monkeypatch):
    monkeypatch.delenv("HALYN_TEST_OSASCRIPT_TOOL", raising=False)
    monkeypatch.delenv("HALYN_TEST_SHORTCUTS_TOOL", raising=False)
    missing = "could not spawn subprocess: {}: No such file or directory (os error 2)"
    assert error_of(halyn_runtime.run_applescript, '{"script":"s"}') == missing.format("osascript")
    assert error_of(halyn_runtime.run_shortcut, '{"name_or_id":"S"}') == missing.format("shortcuts")


def test_a_run_lets_other_python_threads_go_on(fake_macos_tool):
    fake_macos_tool("osascript").script([{"sleep": 1}])
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        halyn_runtime.run_applescript('{"script":"s"}')
        during = len(ticks)
    finally:
        done.set()
        ticker.join()
    # The ticker ran while the call waited on the child's second of sleep.
    assert during > 1


def test_text_recognition_without_the_framework_answers_unavailable():
    assert halyn_runtime.vision_ocr('{"image_path":"/no/such/file.png"}') == '{"available":false,"observations":[]}'


@pytest.mark.parametrize("fn, text, expected", [
    (halyn_runtime.nlp_tokenize, "", '{"backend":"apple","tokens":[]}'),
    (halyn_runtime.nlp_extract_entities, "", '{"backend":"apple","entities":[]}'),
])
def test_the_language_functions_answer_the_empty_text(fn, text, expected):
    assert fn(text) == expected


@pytest.mark.parametrize("fn, text, message", [
    (halyn_runtime.nlp_identify_language, "", "nlp: invalid input: empty text"),
    (halyn_runtime.nlp_identify_language, "hello", "nlp: unsupported on this platform"),
    (halyn_runtime.nlp_tokenize, "hello", "nlp: unsupported on this platform"),
    (halyn_runtime.nlp_extract_entities, "Paris", "nlp: unsupported on this platform"),
])
def test_the_language_functions_refuse_other_texts_here(fn, text, message):
    with pytest.raises(RuntimeError) as raised:
        fn(text)
    assert str(raised.value) == message


def test_the_functions_stand_in_their_places():
    names = list(vars(halyn_runtime))
    order = ["get_memory_namespace", "nlp_identify_language", "nlp_tokenize", "nlp_extract_entities",
             "reap_stale_agents", "run_applescript", "run_powershell", "list_shortcuts", "run_shortcut",
             "local_notification", "vision_ocr"]
    positions = [names.index(name) for name in order]
    assert positions == sorted(positions)
    assert positions[1:4] == [positions[0] + 1, positions[0] + 2, positions[0] + 3]
