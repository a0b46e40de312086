"""What enroll_speaker costs for a long sample, and what it does to the
daemon calls of other threads meanwhile.

    .venv/bin/python bench/voice_enroll_bench.py [ROUNDS]

Runs against the halyn_runtime installed in the repository's .venv (or the one
on PYTHONPATH) and the test daemon of tests/support. All figures come from
one run of this script:

  enrol   enroll_speaker of 60 s of 44.1 kHz stereo 16-bit PCM (a tone with
          noise) in Base64, ROUNDS times (5 by default) after one warm-up:
          min and median wall time
  floor   the same text Base64-decoded, mixed down and resampled to 16 kHz by
          linear interpolation with numpy: the steps of the enrolment that
          have a plain-library equivalent: min and median
  echo    a second Python thread calling HalynRuntime.daemon_call("echo", …)
          on the test daemon without pause: the p99 of its calls inside
          quiet windows of 0.5 s, each before one enrolment, and of those
          that overlapped an enrolment

Targets: enrolment under 300 ms; the echo's p99 during enrolment at most 2x
its p99 without (the enrolment stays off the asynchronous workers).
"""

import base64
import json
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from daemon_fixture import TestDaemon  # noqa: E402

SECONDS = 60
RATE = 44100
TARGET_RATE = 16000
# Seconds of each quiet window, between two enrolments.
QUIET_S = 0.5


def tone_b64() -> str:
    rng = np.random.default_rng(11)
    t = np.arange(SECONDS * RATE) / RATE
    left = 0.4 * np.sin(2 * np.pi * 440 * t) + 0.05 * rng.standard_normal(t.size)
    right = 0.2 * np.sin(2 * np.pi * 440 * t + 1.0) + 0.05 * rng.standard_normal(t.size)
    samples = np.round(np.clip(np.stack([left, right], axis=1), -1, 1) * 32767).astype("<i2")
    return base64.b64encode(samples.tobytes()).decode()


def floor(data_b64: str) -> np.ndarray:
    frames = np.frombuffer(base64.b64decode(data_b64, validate=True), dtype="<i2").reshape(-1, 2)
    mono = frames.astype(np.float32).mean(axis=1)
    out = int(mono.size * TARGET_RATE / RATE)
    return np.interp(np.arange(out) * (RATE / TARGET_RATE), np.arange(mono.size), mono).astype(np.float32)


def p99(values: list[float]) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


class Echoes:
    """A thread calling the daemon's echo without pause, keeping each call's
    start and end."""

    def __init__(self, runtime):
        self.runtime = runtime
        self.calls: list[tuple[float, float]] = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, name="echo-caller")

    def run(self) -> None:
        n = 0
        while not self.stopping.is_set():
            params = json.dumps({"n": n})
            started = time.perf_counter()
            answer = self.runtime.daemon_call("echo", params)
            self.calls.append((started, time.perf_counter()))
            assert json.loads(answer) == {"n": n}
            n += 1

    def latencies(self, windows: list[tuple[float, float]], inside: bool = False) -> list[float]:
        """Of the calls that overlap one of `windows` (lie inside one)."""
        def within(call):
            if inside:
                return any(start <= call[0] and call[1] <= end for start, end in windows)
            return any(call[0] < end and call[1] > start for start, end in windows)
        return [end - start for start, end in self.calls if within((start, end))]


def main(rounds: int) -> None:
    import halyn_runtime as hr

    data_b64 = tone_b64()
    audio_json = json.dumps({"kind": "pcm", "data_b64": data_b64, "sample_rate": RATE, "channels": 2})
    with tempfile.TemporaryDirectory() as home, TestDaemon(python=sys.executable) as daemon:
        os.environ.update(HALYN_HOME=home, HALYN_DAEMON_URL=daemon.url, HALYN_NO_VERSION_WARNING="1")
        runtime = hr.HalynRuntime()
        runtime.daemon_call("echo", "{}")
        hr.enroll_speaker("bench", audio_json)

        floor_s = []
        for _ in range(rounds + 1):
            started = time.perf_counter()
            floor(data_b64)
            floor_s.append(time.perf_counter() - started)
        floor_s = floor_s[1:]

        # One echo thread throughout; quiet windows and enrolments take
        # turns, so a change of the machine's load meanwhile falls on both.
        echoes = Echoes(runtime)
        echoes.thread.start()
        while len(echoes.calls) < 100:
            time.sleep(0.01)
        enrol_s, busy, quiet = [], [], []
        for _ in range(rounds):
            started = time.perf_counter()
            time.sleep(QUIET_S)
            quiet.append((started, time.perf_counter()))
            started = time.perf_counter()
            hr.enroll_speaker("bench", audio_json)
            ended = time.perf_counter()
            enrol_s.append(ended - started)
            busy.append((started, ended))
        echoes.stopping.set()
        echoes.thread.join()
        runtime.close()

    quiet_calls = echoes.latencies(quiet, inside=True)
    busy_calls = echoes.latencies(busy)
    quiet_p99, busy_p99 = p99(quiet_calls), p99(busy_calls)
    ms = 1000
    print(f"enrol 60 s of 44.1 kHz stereo PCM ({len(data_b64) / 1e6:.1f} MB of Base64), {rounds} rounds")
    print(f"  enroll_speaker        min {min(enrol_s) * ms:8.1f} ms   median {statistics.median(enrol_s) * ms:8.1f} ms")
    print(f"  floor (numpy)         min {min(floor_s) * ms:8.1f} ms   median {statistics.median(floor_s) * ms:8.1f} ms")
    print(f"  ratio enrol/floor     min {min(enrol_s) / min(floor_s):8.2f}x     median "
          f"{statistics.median(enrol_s) / statistics.median(floor_s):8.2f}x")
    print(f"echo p99 without enrolment {quiet_p99 * ms:8.3f} ms ({len(quiet_calls)} calls)")
    print(f"echo p99 during enrolment  {busy_p99 * ms:8.3f} ms ({len(busy_calls)} calls)")
    print(f"  ratio                    {busy_p99 / quiet_p99:8.2f}x")
    print(f"targets: enrolment under 300 ms: {'met' if statistics.median(enrol_s) < 0.3 else 'MISSED'}; "
          f"echo p99 within 2x: {'met' if busy_p99 <= 2 * quiet_p99 else 'MISSED'}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
