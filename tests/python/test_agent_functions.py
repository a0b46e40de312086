"""The supervised-agent and external coding-agent functions.

The supervisor and the detection cache live for the life of a process, so
each scenario runs in a Python subprocess of its own (the interpreter these
tests run in) with its own state root; the daemon route talks to the test
daemon. Coding agents are launchers of tests/support/fake_coding_agent.py,
kept in the stand-in directory of tests/support (detection passes over
"/tmp/")."""

from __future__ import annotations

import importlib.metadata
import json
import os
import shutil
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import halyn_runtime as hr
from daemon_fixture import closed_port
from fake_http_fixture import EMULATOR_KEY
from stand_in_dir import python_script_header, stand_in_dir

FAKE_AGENT = Path(__file__).resolve().parents[1] / "support" / "fake_coding_agent.py"
INVALID_ID = "invalid agent id (must be non-empty, alphanumeric + `-_.`): "
NO_ROOT = "could not resolve home directory"
SUPERVISOR_FUNCTIONS = ["agents_list", "agents_health", "agents_upsert", "agents_install", "agents_remove",
                        "agents_start", "agents_stop", "agents_restart", "agents_wait", "agents_tail_log"]
EXTERNAL_FUNCTIONS = ["agents_list_external", "agents_detect_external", "agents_health_external",
                      "agents_invoke_external"]


def scenario(code: str, env: dict[str, str | None], timeout: float = 120) -> list:
    """Runs `code` in a fresh interpreter; it prints one JSON value per line."""
    child_env = dict(os.environ)
    child_env["HALYN_NO_VERSION_WARNING"] = "1"
    child_env.setdefault("HALYN_DAEMON_URL", f"ws://127.0.0.1:{closed_port()}")
    for name, value in env.items():
        if value is None:
            child_env.pop(name, None)
        else:
            child_env[name] = value
    prelude = textwrap.dedent("""\
        import json, sys
        import halyn_runtime as hr
        def attempt(call, *args, **kwargs):
            try:
                return {"ok": call(*args, **kwargs)}
            except Exception as e:
                return {"raised": type(e).__name__, "text": str(e)}
        def say(value):
            print(json.dumps(value), flush=True)
        """)
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=child_env,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


@pytest.fixture
def home(tmp_path):
    root = tmp_path / "state"
    root.mkdir()
    return root


def hold_lock(home, *specs: str) -> subprocess.Popen:
    """Another process holding the supervisor lock of `home`, with `specs` registered."""
    env = dict(os.environ, HALYN_HOME=str(home), HALYN_DAEMON_URL=f"ws://127.0.0.1:{closed_port()}")
    upserts = "".join(f"halyn_runtime.agents_upsert({text!r}); " for text in specs)
    holder = subprocess.Popen(
        [sys.executable, "-c", f"import halyn_runtime, time; halyn_runtime.agents_list(); {upserts}"
                               "print('held', flush=True); time.sleep(60)"],
        env=env, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "held"
    return holder


@pytest.fixture
def lock_holder(home):
    holder = hold_lock(home)
    yield holder
    holder.kill()
    holder.wait()


def spec(agent_id: str, **members) -> str:
    return json.dumps({"id": agent_id, "name": agent_id, "command": "/bin/sleep", "args": ["600"], **members})


# --- routing -------------------------------------------------------------------

def test_a_free_lock_is_taken_and_listings_carry_their_locations(home, test_daemon):
    # A daemon listening makes no difference once this process holds the lock.
    (empty, upserted, listed) = scenario("""
        say(hr.agents_list())
        say(json.loads(hr.agents_upsert(%r)))
        say(json.loads(hr.agents_list()))
        """ % spec("a1"), {"HALYN_HOME": str(home), "HALYN_DAEMON_URL": test_daemon.url})
    assert test_daemon.connections() == []
    assert empty == "[]"
    assert (home / "agents.json.lock").exists()
    assert upserted["id"] == "a1" and upserted["status"] == "stopped"
    (agent,) = listed
    assert agent["manifest_path"] == str(home / "agents" / "a1" / "manifest.toml")
    assert agent["log_path"] == str(home / "logs" / "a1.stdout.log")
    assert agent["stderr_log_path"] == str(home / "logs" / "a1.stderr.log")
    assert list(agent) == sorted(agent)


def test_a_lock_held_elsewhere_routes_to_the_daemon(home, lock_holder, test_daemon):
    test_daemon.script({"agents.list": {"result": [{"z": 1, "id": "d"}]},
                        "agents.stop": {"echo": True}, "agents.wait": {"echo": True}})
    (listed, stopped, plain_stop, waited) = scenario("""
        say(hr.agents_list())
        say(hr.agents_stop("x", "KILL"))
        say(hr.agents_stop("x"))
        say(hr.agents_wait("a"))
        """, {"HALYN_HOME": str(home), "HALYN_DAEMON_URL": test_daemon.url})
    assert listed == '[{"id":"d","z":1}]'
    assert json.loads(stopped) == {"id": "x", "signal": "KILL"}
    assert json.loads(plain_stop) == {"id": "x"}
    assert waited == '{"id":"a","poll_ms":200,"targets":["running"],"timeout_secs":30.0}'


def test_without_a_daemon_the_listing_reads_the_agent_list(home):
    holder = hold_lock(home, spec("b2"), spec("A1"))
    try:
        (listed, checks) = scenario("""
            say(json.loads(hr.agents_list()))
            say(json.loads(hr.agents_health()))
            """, {"HALYN_HOME": str(home)})
    finally:
        holder.kill()
        holder.wait()
    assert [(a["id"], a["status"]) for a in listed] == [("A1", "stopped"), ("b2", "stopped")]
    assert listed[1]["log_path"] == str(home / "logs" / "b2.stdout.log")
    assert [c["id"] for c in checks] == ["A1", "b2"]


def test_without_a_state_root_every_function_refuses_and_sends_nothing(test_daemon, tmp_path):
    calls = {
        "agents_list": "()", "agents_health": "()", "agents_upsert": "(%r,)" % spec("a"),
        "agents_install": "(%r,)" % json.dumps({"agent": {"id": "x"}}), "agents_remove": "('a',)",
        "agents_start": "('a',)", "agents_stop": "('a',)", "agents_restart": "('a',)", "agents_wait": "('a',)",
        "agents_tail_log": "('a',)",
    }
    code = "".join(f"say(attempt(hr.{name}, *{args}))\n" for name, args in calls.items())
    outcomes = scenario(code, {"HALYN_HOME": None, "HOME": None, "USERPROFILE": None,
                               "HALYN_DAEMON_URL": test_daemon.url})
    for name, outcome in zip(calls, outcomes):
        if name == "agents_install" and outcome.get("text", "").startswith("invalid AgentManifest JSON"):
            continue
        assert outcome == {"raised": "RuntimeError", "text": NO_ROOT}, name
    assert test_daemon.connections() == []


def test_two_threads_calling_first_both_stay_in_process(home):
    (answers,) = scenario("""
        import threading
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(attempt(hr.agents_list))) for _ in range(2)]
        for t in threads: t.start()
        for t in threads: t.join()
        say(answers)
        """, {"HALYN_HOME": str(home)})
    assert answers == [{"ok": "[]"}, {"ok": "[]"}]


# --- lifecycle, tail and wait ----------------------------------------------------

def test_refusals_of_the_changing_functions(home):
    outcomes = scenario("""
        say(attempt(hr.agents_stop, "x", "KILL"))
        say(attempt(hr.agents_restart, "x"))
        say(attempt(hr.agents_remove, "../x"))
        say(attempt(hr.agents_remove, "x"))
        say(attempt(hr.agents_upsert, json.dumps({"id": "x", "name": "x", "interpreter": "nope-no-such-interpreter"})))
        say(attempt(hr.agents_upsert, "{"))
        say(attempt(hr.agents_install, "{"))
        """, {"HALYN_HOME": str(home)})
    stop, restart, bad_id, unknown, interpreter, bad_spec, bad_manifest = outcomes
    assert stop["text"].startswith("invalid signal `KILL`: ")
    assert restart["text"] == "agent x not found"
    assert bad_id["text"] == INVALID_ID + '"../x"'
    assert unknown == {"ok": '{"removed":false}'}
    assert interpreter["text"] == "invalid agent command: interpreter not found on $PATH ('nope-no-such-interpreter')"
    assert bad_spec["text"].startswith("invalid AgentSpec JSON: ")
    assert bad_manifest["text"].startswith("invalid AgentManifest JSON: ")
    assert not (home / "agents.json").exists()


def test_tail_log_windows(home):
    logs = home / "logs"
    logs.mkdir()
    (logs / "a.stdout.log").write_text("".join(f"line {i}\n" for i in range(1, 251)))
    last, first, stdout_only, negative = scenario("""
        say(json.loads(hr.agents_tail_log("a", n=100)))
        say(json.loads(hr.agents_tail_log("a", offset=200)))
        say(json.loads(hr.agents_tail_log("a", stream="STDOUT")))
        say(attempt(hr.agents_tail_log, "a", n=-1))
        """, {"HALYN_HOME": str(home)})
    assert last["stdout"] == [f"line {i}" for i in range(151, 251)]
    assert last["stdout_total"] == 250 and last["more"] is True
    assert first["stdout"] == [f"line {i}" for i in range(1, 51)] and first["more"] is False
    assert stdout_only["stderr_path"] == str(logs / "a.stderr.log")
    assert negative["raised"] == "OverflowError"


def test_wait_arguments_and_time_out(home):
    outcomes = scenario("""
        hr.agents_upsert(%r)
        say(attempt(hr.agents_wait, "a", '["Running"]'))
        say(attempt(hr.agents_wait, "a", "{}"))
        say(attempt(hr.agents_wait, "a", None, float("inf")))
        say(attempt(hr.agents_wait, "a", None, None, float("inf")))
        say(attempt(hr.agents_wait, "a", None, 1.5, 1))
        say(attempt(hr.agents_wait, "a", '["stopped"]', -5))
        say(attempt(hr.agents_wait, "a", None, "soon"))
        """ % spec("a"), {"HALYN_HOME": str(home)})
    status, targets, infinite, infinite_poll, timed_out, stopped, typed = outcomes
    assert status["text"].startswith("invalid agent status `Running`: ")
    assert targets["text"].startswith("invalid targets JSON (expected a string array): ")
    assert infinite["text"] == "invalid timeout_secs: must be finite and below 2^64 seconds"
    assert infinite_poll["text"] == "invalid poll_ms: must be finite and below 2^64 seconds"
    assert timed_out["text"] == ("timed out after 1.5s waiting for agent a to reach a target status "
                                 "(last status: Stopped)")
    assert json.loads(stopped["ok"])["status"] == "stopped"
    assert typed["raised"] == "TypeError"


def test_install_reports_missing_optional_capabilities(home):
    def manifest(optional=None, required=None, transport=None):
        return json.dumps({"agent": {"id": "x", "name": "x", "version": "1.0.0"},
                           "transport": transport or {"kind": "pure_data"},
                           "capabilities": {"required": required or {}, "optional": optional or {}}})
    optional, required = scenario("""
        say(attempt(hr.agents_install, %r))
        say(attempt(hr.agents_install, %r))
        """ % (manifest(optional={"a2a": ["push"]}), manifest(required={"a2a": ["push"]})), {"HALYN_HOME": str(home)})
    assert json.loads(optional["ok"]) == {"agent": None,
                                          "report": {"missingOptional": [{"feature": "push", "namespace": "a2a"}]}}
    assert (home / "agents" / "x" / "manifest.toml").exists()
    assert required["text"] == "agent `x` requires `a2a.push` but host does not provide it"


def test_host_route_credentials(home, lock_holder, test_daemon):
    token_dir = home / "com.ostrel.HalynHost"
    test_daemon.configure(auth={"host_token": "host-secret", "host_methods": ["agents.start"]})
    test_daemon.script({"agents.start": {"echo": True}})
    (refused,) = scenario('say(attempt(hr.agents_start, "a"))',
                          {"HALYN_HOME": str(home), "HALYN_DAEMON_URL": test_daemon.url})
    assert refused["text"].endswith(
        f". The local host-management credential was not found at {token_dir / 'host-token'}; restart the local "
        "HALYN host to recreate it. Daemons started with authentication disabled do not require this credential")
    token_dir.mkdir()
    (token_dir / "host-token").mkdir()
    (unreadable,) = scenario('say(attempt(hr.agents_start, "a"))',
                             {"HALYN_HOME": str(home), "HALYN_DAEMON_URL": test_daemon.url})
    assert unreadable["text"].startswith("read host-management token: ")
    (token_dir / "host-token").rmdir()
    (token_dir / "host-token").write_text("host-secret")
    (started,) = scenario('say(attempt(hr.agents_start, "a"))',
                          {"HALYN_HOME": str(home), "HALYN_DAEMON_URL": test_daemon.url})
    assert started == {"ok": '{"id":"a"}'}


def test_install_and_upsert_on_the_supervisor(home, tools):
    def manifest(**runtime):
        return json.dumps({"agent": {"id": "x", "name": "x", "version": "1.0.0"}, "runtime": runtime,
                           "transport": {"kind": "pure_data"}, "capabilities": {"required": {}, "optional": {}}})
    # The interpreter is resolved on PATH, and refused below the scratch
    # prefixes, where the venv of a clone under the temporary directory is.
    (tools / "python3").write_text("#!/bin/sh\n")
    (tools / "python3").chmod(0o755)
    too_new, started, resolved = scenario("""
        import shutil
        say(attempt(hr.agents_install, %r))
        say(json.loads(hr.agents_install(json.dumps({
            "agent": {"id": "y", "name": "y", "version": "1.0.0"},
            "transport": {"kind": "external_process", "command": "/bin/sleep", "args": ["600"], "auto_start": True},
            "capabilities": {"required": {}, "optional": {}}})))["agent"])
        hr.agents_stop("y", "kill")
        say([json.loads(hr.agents_upsert(json.dumps({"id": "z", "name": "z", "command": "/x", "interpreter": "python3"})))["command"],
             shutil.which("python3")])
        """ % manifest(halyn_min_version="99.0.0"),
        {"HALYN_HOME": str(home), "PATH": f"{tools}:{os.environ['PATH']}"})
    assert too_new["text"].startswith("agent `x` requires halyn `")
    assert not (home / "agents" / "x").exists()
    assert started["status"] in ("starting", "running")
    command, first_on_path = resolved
    assert command == first_on_path


def test_agents_outlive_the_process_that_started_them(home):
    (started,) = scenario("""
        hr.agents_upsert(%r)
        hr.agents_start("a")
        say(json.loads(hr.agents_wait("a", None, 30))["pid"])
        """ % spec("a"), {"HALYN_HOME": str(home)})
    pid = started
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        assert state != "Z"
        # The lock is free again: a new supervisor finds the live instance and
        # does not spawn a second one.
        (blocked,) = scenario("""
            hr.agents_start("a")
            say(json.loads(hr.agents_wait("a", '["backoff"]', 30)))
            """, {"HALYN_HOME": str(home)})
        assert blocked["blocked_by_pid"] == pid
    finally:
        os.kill(pid, 9)


# --- external coding agents -------------------------------------------------------

@pytest.fixture
def tools():
    # Launchers must lie outside "/tmp/", which detection skips.
    directory = stand_in_dir("tools")
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def launcher(directory: Path, name: str) -> Path:
    path = directory / name
    path.write_text(f"{python_script_header()}import runpy\nrunpy.run_path({str(FAKE_AGENT)!r}, "
                    "init_globals={'LAUNCHER': __file__}, run_name='__main__')\n")
    path.chmod(0o755)
    return path


def script(directory: Path, entries: dict) -> Path:
    path = directory / "script.json"
    path.write_text(json.dumps(entries))
    return path


def external_env(home, tools, **more):
    env = {"HALYN_HOME": str(home), "PATH": f"{tools}:/usr/bin:/bin", "HOME": str(home), "HALYN_INVOKED_BY": None}
    for name in ("HALYN_CLAUDE_CODE_BIN", "HALYN_CODEX_BIN", "HALYN_GEMINI_BIN", "HALYN_MINI_SWE_AGENT_BIN"):
        env[name] = None
    env.update(more)
    return env


def test_the_listing_cache_is_filled_once_and_replaced_by_detection(home, tools):
    script(tools, {"codex": {"version": "codex-cli 0.46.0",
                             "commands": {"login status": {"stdout": "Logged in using ChatGPT\n"}}}})
    first, second, detected, listed = scenario(f"""
        import pathlib
        say(json.loads(hr.agents_list_external()))
        pathlib.Path({str(tools / 'codex')!r}).write_text(open({str(tools / 'pending')!r}).read())
        pathlib.Path({str(tools / 'codex')!r}).chmod(0o755)
        say(json.loads(hr.agents_list_external()))
        say(json.loads(hr.agents_detect_external(include_health=True)))
        say(json.loads(hr.agents_list_external()))
        """, external_env(home, tools, FAKE_AGENT_SCRIPT=str(tools / "script.json")))
    assert first == [] and second == []
    assert [spec["id"] for spec in detected] == ["codex"]
    assert listed == detected and listed[0]["health"]["status"] == "ready"


@pytest.fixture
def pending(tools):
    # The launcher's text, written in place by the scenario itself.
    launcher(tools, "pending")


test_the_listing_cache_is_filled_once_and_replaced_by_detection = pytest.mark.usefixtures("pending")(
    test_the_listing_cache_is_filled_once_and_replaced_by_detection)


def test_health_probes_reuse_their_record_unless_forced(home, tools):
    launcher(tools, "codex")
    counter = tools / "runs"
    script(tools, {"codex": {"version": "codex-cli 0.46.0", "counter": str(counter),
                             "commands": {"login status": {"stdout": "Logged in using ChatGPT\n"}}}})
    outcomes = scenario("""
        say(json.loads(hr.agents_health_external("codex"))["status"])
        say(json.loads(hr.agents_health_external("codex"))["status"])
        say(json.loads(hr.agents_health_external("codex", force=True))["status"])
        say(attempt(hr.agents_health_external, "nope"))
        say(attempt(hr.agents_health_external, "codex", None))
        """, external_env(home, tools, FAKE_AGENT_SCRIPT=str(tools / "script.json")))
    assert outcomes[:3] == ["ready", "ready", "ready"]
    assert outcomes[3] == {"raised": "RuntimeError", "text": "no detected external agent with id `nope`"}
    assert outcomes[4]["raised"] == "TypeError"
    # Four detections probe the version once each; the status is probed by
    # the first call and the forced one only.
    assert int(counter.read_text()) == 4 + 2


def test_invoke_external(home, tools):
    launcher(tools, "claude")
    stream = "\n".join([
        '{"type":"system","subtype":"init","session_id":"s1"}',
        '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"a"}]},'
        '"session_id":"s1","uuid":"u1"}',
        '{"type":"result","subtype":"success","is_error":false,"result":"done","num_turns":7,"duration_ms":12,'
        '"session_id":"s1"}']) + "\n"
    script(tools, {"claude": {"version": "2.0.1 (Claude Code)", "commands": {"-p": {"stdout": stream}}}})
    replay, blank, negative, unknown = scenario("""
        say(attempt(hr.agents_invoke_external, "claude-code", "TASK"))
        say(attempt(hr.agents_invoke_external, "claude-code", "TASK", "  "))
        say(attempt(hr.agents_invoke_external, "claude-code", "TASK", '{"max_turns": -1}'))
        say(attempt(hr.agents_invoke_external, "nope", "TASK"))
        """, external_env(home, tools, FAKE_AGENT_SCRIPT=str(tools / "script.json")))
    expected = ('{"answer":"done","session_id":"s1","turns":7,"tool_calls":0,"tool_uses":[],"duration_ms":12,'
                '"is_error":false}')
    assert replay == {"ok": expected} and blank == {"ok": expected}
    assert negative["text"].startswith("invalid options: ")
    assert unknown["text"] == "subprocess spawn failed: no detected external agent with id `nope`"


def test_a_time_out_of_zero_runs_for_one_second(home, tools):
    launcher(tools, "gemini")
    script(tools, {"gemini": {"version": "0.1.5", "commands": {"-p": {"sleep": 600}}}})
    (timed_out,) = scenario("""
        say(attempt(hr.agents_invoke_external, "gemini", "TASK", '{"timeout_secs": 0}'))
        """, external_env(home, tools, FAKE_AGENT_SCRIPT=str(tools / "script.json")))
    assert timed_out["text"] == "subprocess timed out after 1s"


# --- the real mini-swe-agent -------------------------------------------------------

# The shell command the emulated model asks for, and the one that submits.
MINI_COMMAND = "echo made by mini > made_by_mini.txt"
MINI_SUBMIT = "echo COMPLETE_TASK_AND_SUBMIT_FINAL_OUTPUT && cat made_by_mini.txt"


@pytest.fixture
def real_mini() -> Path:
    """The mini-swe-agent that scripts/setup.sh installs beside this interpreter."""
    found = shutil.which("mini-swe-agent", path=str(Path(sys.executable).parent))
    if found is None:
        pytest.skip("mini-swe-agent is not installed beside this interpreter (scripts/setup.sh installs it)")
    path = Path(found)
    if any(str(path).startswith(prefix) for prefix in ("/tmp/", "/var/tmp/", "/dev/shm/")):
        pytest.skip(f"mini-swe-agent lies at {path}, below a scratch prefix that detection passes over")
    return path


def mini_env(home: Path, mini: Path, **more) -> dict[str, str | None]:
    # Its global config in the state root, never the user's; litellm's price
    # list read from its own package instead of fetched; an emulated model has
    # no price, which the tool's own switch lets pass (litellm 1.115 also
    # leaves the cost module the tool reaches for unimported, so that every
    # model's cost fails without it).
    return external_env(home, mini.parent, MSWEA_GLOBAL_CONFIG_DIR=str(home / "mswea"),
                        LITELLM_LOCAL_MODEL_COST_MAP="True", MSWEA_COST_TRACKING="ignore_errors",
                        MSWEA_MODEL_NAME=None, **more)


def responses_reply(n: int, command: str) -> dict:
    """A Responses API answer with some reasoning text and one bash call."""
    return {"json": {
        "id": f"resp_{n}", "object": "response", "created_at": 1767000000, "status": "completed", "model": "emulated",
        "output": [
            {"type": "message", "id": f"msg_{n}", "role": "assistant", "status": "completed",
             "content": [{"type": "output_text", "text": f"Step {n}.", "annotations": []}]},
            {"type": "function_call", "id": f"fc_{n}", "call_id": f"call_{n}", "name": "bash",
             "arguments": json.dumps({"command": command}), "status": "completed"}],
        "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15},
        "parallel_tool_calls": True, "tool_choice": "auto", "tools": []}}


def child_probe_env(home: Path, mini: Path) -> dict[str, str]:
    env = dict(os.environ)
    for name, value in mini_env(home, mini).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def test_the_real_mini_swe_agent_is_detected_with_its_version(home, real_mini):
    (detected, health) = scenario("""
        say(json.loads(hr.agents_detect_external(include_health=True)))
        say(json.loads(hr.agents_health_external("mini-swe-agent", force=True)))
        """, mini_env(home, real_mini, OPENAI_API_KEY="k"))
    (spec,) = [s for s in detected if s["id"] == "mini-swe-agent"]
    assert spec["binary_path"] == str(real_mini)
    if "version" not in spec:
        # The version probe waits 2 s for the tool; a loaded machine may not
        # start this one (it imports a large library) in that time.
        started = time.monotonic()
        subprocess.run([str(real_mini), "--help"], env=child_probe_env(home, real_mini), capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=120)
        took = time.monotonic() - started
        if took > 1.0:
            pytest.skip(f"mini-swe-agent --help took {took:.1f} s here, too near the version probe's 2 s limit")
    assert spec.get("version") == importlib.metadata.version("mini-swe-agent") == "2.4.6"
    assert health["status"] == "ready"
    assert health["details"]["keys_from_environment"] == ["OPENAI_API_KEY"]
    assert health["details"]["global_env_file"] == str(home / "mswea" / ".env")


def test_the_real_mini_swe_agent_runs_a_task_against_the_emulated_provider(home, real_mini, provider_emulator,
                                                                          tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    provider_emulator.script({"POST /openai/v1/responses": [responses_reply(1, MINI_COMMAND),
                                                           responses_reply(2, MINI_SUBMIT)]})
    options = json.dumps({"model": "openai/emulated", "cwd": str(work), "timeout_secs": 240, "max_turns": 5})
    (outcome,) = scenario(f"""
        say(attempt(hr.agents_invoke_external, "mini-swe-agent", "Write the file.", {options!r}))
        """, mini_env(home, real_mini, OPENAI_API_KEY=EMULATOR_KEY,
                      OPENAI_API_BASE=provider_emulator.http_url + "/openai/v1"), timeout=300)
    assert "ok" in outcome, outcome
    result = json.loads(outcome["ok"])
    # The shell command ran in the invocation's directory, and the output of
    # the submitting one is the answer.
    assert (work / "made_by_mini.txt").read_text() == "made by mini\n"
    assert result["answer"] == "made by mini\n"
    assert result["is_error"] is False
    assert result["turns"] == 2 and result["tool_calls"] == 2
    assert result["tool_uses"] == [
        {"id": "call_1", "name": "bash", "input": {"command": MINI_COMMAND, "tool_call_id": "call_1"}},
        {"id": "call_2", "name": "bash", "input": {"command": MINI_SUBMIT, "tool_call_id": "call_2"}}]
    assert result["total_cost_usd"] == 0
    # The model named with its provider prefix went to the Responses API,
    # with the task in the first request.
    (first, second) = provider_emulator.requests(2)
    assert [first["path"], second["path"]] == ["/openai/v1/responses"] * 2
    body = json.loads(first["body"])
    assert body["model"] == "emulated"
    assert any("Write the file." in json.dumps(item) for item in body["input"])


# --- the module ------------------------------------------------------------------

SIGNATURES = {
    "agents_list": "()", "agents_health": "()", "agents_upsert": "(spec_json)", "agents_install": "(manifest_json)",
    "agents_remove": "(id)", "agents_start": "(id)", "agents_stop": "(id, signal=None)", "agents_restart": "(id)",
    "agents_wait": "(id, targets_json=None, timeout_secs=None, poll_ms=None)",
    "agents_tail_log": "(id, n=None, stream=None, offset=None)",
    "agents_list_external": "(include_health=False)", "agents_detect_external": "(include_health=False)",
    "agents_health_external": "(id=None, force=False)", "agents_invoke_external": "(id, task, options_json=None)",
}


def test_the_fourteen_functions_in_order_with_their_signatures():
    names = list(vars(hr))
    positions = [names.index(name) for name in SUPERVISOR_FUNCTIONS + EXTERNAL_FUNCTIONS]
    assert positions == list(range(positions[0], positions[0] + 14))
    assert names.index("reap_stale_agents") < positions[0]
    for name, signature in SIGNATURES.items():
        function = getattr(hr, name)
        assert function.__text_signature__ == signature, name
        assert not function.__doc__ or function.__doc__.startswith(name), name
    with pytest.raises(TypeError):
        hr.agents_list_external(include_health=None)
