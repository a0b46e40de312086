"""Speaker enrolment from PCM and WAV audio, and the voice streaming functions
over this process's (empty) session and stream registries."""

import base64
import json
import os
import stat
import struct
import subprocess
import sys
import tomllib
import wave

import numpy as np
import pytest

import halyn_runtime as hr

EMPTY_VOICEPRINT = "enroll: STT provider error: embedder returned empty vector — sample too short or too quiet"
RATE = 44100


def invalid_label(label):
    return f"configuration error: invalid enrollment label '{label}': only [a-zA-Z0-9._-] allowed"


@pytest.fixture
def state(tmp_path, monkeypatch):
    monkeypatch.setenv("HALYN_HOME", str(tmp_path / "home"))
    return tmp_path / "home"


@pytest.fixture(scope="module")
def tone():
    """One second of a 440 Hz tone with noise, stereo at 44.1 kHz, as
    interleaved 16-bit samples."""
    rng = np.random.default_rng(7)
    t = np.arange(RATE) / RATE
    left = 0.4 * np.sin(2 * np.pi * 440 * t) + 0.05 * rng.standard_normal(RATE)
    right = 0.2 * np.sin(2 * np.pi * 440 * t + 1.0) + 0.05 * rng.standard_normal(RATE)
    return np.round(np.clip(np.stack([left, right], axis=1), -1, 1) * 32767).astype("<i2").reshape(-1)


def pcm_json(samples, rate=RATE, channels=2):
    return json.dumps({"kind": "pcm", "data_b64": base64.b64encode(samples.astype("<i2").tobytes()).decode(),
                       "sample_rate": rate, "channels": channels})


def enrol_error(label, audio_json):
    with pytest.raises(RuntimeError) as raised:
        hr.enroll_speaker(label, audio_json)
    return str(raised.value)


def voiceprint(path):
    with open(path, "rb") as f:
        return np.array(tomllib.load(f)["embedding"]["values"], dtype=np.float32)


def write_wav16(path, samples, channels=2, width=2, rate=RATE):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def write_wav_float(path, samples, channels=2, rate=RATE):
    """32-bit float samples (format tag 3), a header the wave module cannot write."""
    data = (samples.astype(np.float32) / 32767).astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


@pytest.mark.parametrize("audio, expected", [
    # Two zero bytes: one sample on one channel reaches the store.
    ({"kind": "pcm", "data_b64": "AAA=", "sample_rate": 16000}, EMPTY_VOICEPRINT),
    ({"kind": "pcm", "data_b64": "AAAA", "sample_rate": 16000}, "pcm bytes length must be even (16-bit samples)"),
    ({"kind": "pcm", "data_b64": "", "sample_rate": 16000}, "enroll: configuration error: empty PCM buffer"),
    ({"kind": "pcm", "data_b64": "AAAA", "sample_rate": 16000, "channels": 0},
     "pcm bytes length must be even (16-bit samples)"),
    ({"kind": "pcm", "data_b64": "AAA=", "sample_rate": 16000, "channels": 0},
     "enroll: configuration error: channels must be ≥ 1"),
    ({"kind": "pcm", "data_b64": "AAA=", "sample_rate": 0},
     "enroll: configuration error: sample rate must be greater than 0"),
])
def test_pcm_refusals(state, audio, expected):
    assert enrol_error("x", json.dumps(audio)) == expected
    assert not (state / "voiceprints" / "x.toml").exists()


@pytest.mark.parametrize("data_b64", ["AAA", "AA AA", "AAA=\n", "AA==AA==", "AAB=", "AA=A", "AA-_"])
def test_only_strict_padded_standard_base64_decodes(state, data_b64):
    message = enrol_error("x", json.dumps({"kind": "pcm", "data_b64": data_b64, "sample_rate": 16000}))
    assert message.startswith("invalid pcm data_b64: ")


@pytest.mark.parametrize("audio_json, fault", [
    ('{"data_b64":"AAA=","sample_rate":16000}', "missing field `kind`"),
    ('{"kind":"mp3","data_b64":"AAA=","sample_rate":16000}', "unknown variant `mp3`"),
    ('{"kind":"pcm","data_b64":"AAA="}', "missing field `sample_rate`"),
    ('{"kind":"pcm","data_b64":"AAA=","sample_rate":16000,"sample_rate":8000}', "duplicate field `sample_rate`"),
    ('{"kind":"pcm","kind":"pcm","data_b64":"AAA=","sample_rate":16000}', "duplicate field `kind`"),
    ('{"kind":"pcm","data_b64":"AAA=","sample_rate":"16000"}', "invalid type"),
    ('{"kind":"pcm","data_b64":"AAA=","sample_rate":16000,"channels":65536}', "65536"),
    ('{"kind":"pcm","data_b64":"AAA=","sample_rate":-1}', "-1"),
    ('{"kind":"wav"}', "missing field `path`"),
    ("[", ""),
    ("null", ""),
])
def test_an_unreadable_audio_argument(state, audio_json, fault):
    message = enrol_error("x", audio_json)
    assert message.startswith("invalid audio JSON: ")
    assert fault in message


def test_an_enrolment_is_saved_owner_only_and_reproducible(state, tone):
    result = hr.enroll_speaker("speaker-1", pcm_json(tone))
    path = state / "voiceprints" / "speaker-1.toml"
    assert result == json.dumps({"label": "speaker-1", "model_id": "fbank-stats-v1", "path": str(path)},
                                separators=(",", ":"))
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    first = voiceprint(path)
    assert first.size > 0
    # The tag may come last, other keys are ignored, and the same samples
    # give the same voiceprint.
    reordered = json.dumps({"data_b64": json.loads(pcm_json(tone))["data_b64"], "sample_rate": RATE,
                            "channels": 2, "path": "/ignored", "kind": "pcm"})
    hr.enroll_speaker("speaker-1", reordered)
    assert np.array_equal(voiceprint(path), first)
    assert json.loads(hr.list_enrollments()) == {"enrollments": [json.loads(result)]}


def test_samples_are_little_endian(state, tone):
    hr.enroll_speaker("le", pcm_json(tone))
    swapped = tone.astype(">i2").view("<i2")
    hr.enroll_speaker("be", pcm_json(swapped))
    assert not np.allclose(voiceprint(state / "voiceprints" / "le.toml"),
                           voiceprint(state / "voiceprints" / "be.toml"), atol=1e-3)


@pytest.mark.parametrize("label", ["a b", "x" * 65, "a/b", "", "../x"])
def test_an_invalid_label_is_refused_after_the_embedding_and_writes_nothing(state, tone, label):
    assert enrol_error(label, pcm_json(tone)) == invalid_label(label)
    assert not any((state / "voiceprints").glob("*"))
    assert not (state / "x.toml").exists()


def test_a_label_of_64_characters_is_kept(state, tone):
    label = "a" * 64
    assert json.loads(hr.enroll_speaker(label, pcm_json(tone)))["label"] == label


def test_wav_files_of_both_sample_formats_give_the_pcm_voiceprint(state, tmp_path, tone):
    write_wav16(tmp_path / "tone16.wav", tone)
    write_wav_float(tmp_path / "tonef.wav", tone)
    hr.enroll_speaker("pcm", pcm_json(tone))
    for label, name in (("w16", "tone16.wav"), ("wf", "tonef.wav")):
        result = json.loads(hr.enroll_speaker(label, json.dumps({"kind": "wav", "path": str(tmp_path / name)})))
        assert result["path"] == str(state / "voiceprints" / f"{label}.toml")
    reference = voiceprint(state / "voiceprints" / "pcm.toml")
    assert np.array_equal(voiceprint(state / "voiceprints" / "w16.toml"), reference)
    assert np.allclose(voiceprint(state / "voiceprints" / "wf.toml"), reference, atol=1e-3)


def test_wav_refusals(state, tmp_path, tone):
    eight_bit = (tone[: RATE // 4] // 256 + 128).astype(np.uint8)
    write_wav16(tmp_path / "tone8.wav", eight_bit, width=1)
    wav = lambda path: json.dumps({"kind": "wav", "path": str(path)})  # noqa: E731
    assert enrol_error("x", wav(tmp_path / "tone8.wav")) == (
        "enroll: configuration error: unsupported WAV bit depth 8 (only 16-bit signed and 32-bit float)")
    assert enrol_error("x", wav(tmp_path / "missing.wav")).startswith("enroll: configuration error: open WAV ")
    assert not (state / "voiceprints").exists()


def test_an_enrolment_is_listed_and_removed(state, tone):
    hr.enroll_speaker("b", pcm_json(tone))
    hr.enroll_speaker("a", pcm_json(tone))
    assert [row["label"] for row in json.loads(hr.list_enrollments())["enrollments"]] == ["a", "b"]
    assert json.loads(hr.remove_enrollment("a")) == {"label": "a", "removed": True}
    assert [row["label"] for row in json.loads(hr.list_enrollments())["enrollments"]] == ["b"]


def test_without_any_root_an_enrolment_is_not_saved(monkeypatch, tone):
    for name in ("HALYN_HOME", "HOME", "USERPROFILE"):
        monkeypatch.delenv(name, raising=False)
    assert enrol_error("x", pcm_json(tone)) == (
        "configuration error: no HALYN_HOME/HOME/USERPROFILE set; cannot resolve enrollment dir")


TRANSCRIBE_REFUSAL = (
    "transcribe_stream is in-process by design and not available in Daemon mode. For streaming transcription "
    "from the daemon, connect to ws://127.0.0.1:9100/ directly. Set HALYN_FFI_MODE=embedded on this process to "
    "use the FFI streaming callback.")
TTS_REFUSAL = (
    "tts_stream_start is not exposed in the Python bindings — connect to the daemon's WebSocket "
    "(ws://127.0.0.1:9100/ by default) and use voice.tts_stream.start to receive voice.event notifications "
    "carrying type=tts_chunk. See docs/websocket-protocol.md.")


@pytest.mark.parametrize("call, error, text", [
    (lambda: hr.transcribe_stream("s", "not json"), RuntimeError, TRANSCRIBE_REFUSAL),
    (lambda: hr.transcribe_stream("s", "{}", options_json="["), RuntimeError, TRANSCRIBE_REFUSAL),
    (lambda: hr.transcribe_stream("s", b"{}"), TypeError, "argument 'audio_source_json'"),
    (lambda: hr.transcribe_stream("s"), TypeError, "audio_source_json"),
    (lambda: hr.tts_stream_start("t", "hello"), RuntimeError, TTS_REFUSAL),
    (lambda: hr.tts_stream_start("t", "hello", "{}"), RuntimeError, TTS_REFUSAL),
    (lambda: hr.tts_stream_start("t", 3), TypeError, "argument 'text'"),
    (lambda: hr.transcribe_stream_push("x", b"\x00\x01"), RuntimeError, "unknown session_id 'x'"),
    (lambda: hr.transcribe_stream_push("", b""), RuntimeError, "unknown session_id ''"),
    (lambda: hr.transcribe_stream_push("x", bytearray(b"ab")), TypeError, "argument 'pcm_frame'"),
    (lambda: hr.transcribe_stream_stop("x"), RuntimeError, "session stop error: voice listener not running"),
])
def test_streaming_refusals_and_unknown_ids(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text if error is RuntimeError else text in str(raised.value)


def test_cancelling_an_unknown_stream_is_no_error():
    for _ in range(2):
        assert hr.tts_stream_cancel("x") == '{"cancelled":false,"stream_id":"x"}'


def test_a_fresh_process_has_no_sessions_or_streams():
    """The first listings race from two threads; the registry, its sweeper
    and the runtime under it are made once, and the interpreter exits
    cleanly after."""
    script = (
        "import threading, halyn_runtime as hr\n"
        "barrier = threading.Barrier(2)\n"
        "seen = []\n"
        "def first():\n"
        "    barrier.wait()\n"
        "    seen.append(hr.list_voice_sessions())\n"
        "threads = [threading.Thread(target=first) for _ in range(2)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "print(seen[0], seen[1], hr.list_tts_streams())\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy(),
                         check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ['{"sessions":[]}', '{"sessions":[]}', '{"streams":[]}']


def test_signatures():
    assert hr.transcribe_stream.__text_signature__ == "(session_id, audio_source_json, options_json=None)"
    assert hr.tts_stream_start.__text_signature__ == "(stream_id, text, options_json=None)"
    assert hr.transcribe_stream_push.__text_signature__ == "(session_id, pcm_frame)"
    assert hr.enroll_speaker.__text_signature__ == "(label, audio_json)"
    assert hr.list_voice_sessions.__text_signature__ == "()"
    assert hr.list_tts_streams.__text_signature__ == "()"
