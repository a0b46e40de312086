"""The speech methods of HalynRuntime: synthesis and transcription requests
built from their arguments, the speech root, and the model preparations."""

import json
import math
import struct

import pytest

from method_rows import NOTHING, Raises, Row, params_text, request_frames, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

SPOKEN = {"result": {"output_path": "/tmp/a.wav"}}
SPOKEN_TEXT = '{"output_path":"/tmp/a.wav"}'
NULLS = ('"language":null,"model":null,"output_path":null,"reference_audio_path":null,"reference_text":null,'
         '"speed":{speed},"text":"t","voice":null,"voice_instruction":null')


def synthesized(speed="null", fmt="wav"):
    return '{"format":"' + fmt + '",' + NULLS.replace("{speed}", speed) + "}"


def narrowed(value):
    """The value rounded to single precision and widened back; None when that
    is not finite."""
    single = struct.unpack("f", struct.pack("f", value))[0]
    return single if math.isfinite(single) else None


def single(value):
    return repr(narrowed(value))


def synthesize(name, *, sent, outcome=SPOKEN_TEXT, reply=SPOKEN, **kwargs):
    return Row(name, "synthesize", ("t",), kwargs, daemon_method="synthesize", reply=reply, sent=sent,
               outcome=outcome)


def transcribe(name, *args, sent, outcome='{"text":"hi"}', **kwargs):
    return Row(name, "transcribe", ("a.wav",) + args, kwargs, daemon_method="transcribe",
               reply={"result": {"text": "hi"}}, sent=sent, outcome=outcome)


TRANSCRIBED = '{"audio_path":"a.wav","language":null,"model":null,"prompt":null,"timestamps":false}'

ROWS = [
    synthesize("synthesize with only a text", sent=synthesized()),
    synthesize("synthesize at speed 1.0", speed=1.0, sent=synthesized("1.0")),
    synthesize("synthesize at speed 1.1 in single precision", speed=1.1, sent=synthesized(single(1.1))),
    synthesize("synthesize at the integer speed 2", speed=2, sent=synthesized("2.0")),
    synthesize("synthesize at a NaN speed", speed=float("nan"), sent=synthesized()),
    synthesize("synthesize at a speed beyond single precision", speed=1e40, sent=synthesized()),
    synthesize("synthesize at an infinite speed", speed=float("-inf"), sent=synthesized()),
    synthesize("synthesize with its format unchanged", format="MP3", sent=synthesized(fmt="MP3")),
    synthesize("synthesize with every member", model="m", voice="v", language="en", speed=0.5, output_path="/o",
               format="", reference_audio_path="/r.wav", reference_text="rt", voice_instruction="calm",
               sent='{"format":"","language":"en","model":"m","output_path":"/o","reference_audio_path":"/r.wav",'
                    '"reference_text":"rt","speed":0.5,"text":"t","voice":"v","voice_instruction":"calm"}'),
    synthesize("synthesize at a text speed", speed="fast", sent=NOTHING,
               outcome=Raises(TypeError, prefix="argument 'speed': ")),
    synthesize("synthesize answered with an error", reply={"error": {"code": -32000, "message": "unknown voice"}},
               sent=synthesized(), outcome=Raises(RuntimeError, "-32000 unknown voice")),
    transcribe("transcribe with only a path", sent=TRANSCRIBED),
    transcribe("transcribe with timestamps", timestamps=True, sent=TRANSCRIBED.replace("false", "true")),
    transcribe("transcribe with timestamps None", None, None, None, None, sent=TRANSCRIBED),
    transcribe("transcribe with every member", "m", "de", "p", False,
               sent='{"audio_path":"a.wav","language":"de","model":"m","prompt":"p","timestamps":false}'),
    transcribe("transcribe with timestamps 1", timestamps=1, sent=NOTHING,
               outcome=Raises(TypeError, prefix="argument 'timestamps': ")),
    Row("speech root", "prepare_speech_runtime", daemon_method="speech.prepare", reply={"result": "/r"}, sent="null",
        outcome="/r"),
    Row("speech root answered with an object", "prepare_speech_runtime", daemon_method="speech.prepare",
        reply={"result": {"root": "/r"}}, sent="null", outcome=""),
    Row("speech root answered with null", "prepare_speech_runtime", daemon_method="speech.prepare",
        reply={"result": None}, sent="null", outcome=""),
    Row("speech root answered with an error", "prepare_speech_runtime", daemon_method="speech.prepare",
        reply={"error": {"code": -32000, "message": "bootstrap failed"}}, sent="null",
        outcome=Raises(RuntimeError, "-32000 bootstrap failed")),
    Row("diarizer with an argument", "prepare_diarizer", (1,), daemon_method="voice.prepare_diarizer", sent=NOTHING,
        outcome=Raises(TypeError, "HalynRuntime.prepare_diarizer() takes 0 positional arguments but 1 was given")),
    Row("parakeet answered with null", "prepare_parakeet", daemon_method="voice.prepare_parakeet",
        reply={"result": None}, sent="null", outcome="null"),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_speech_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


@pytest.mark.parametrize("name,method", [("prepare_diarizer", "voice.prepare_diarizer"),
                                         ("prepare_parakeet", "voice.prepare_parakeet")])
def test_each_preparation_is_sent_again(name, method, make_runtime, test_daemon):
    test_daemon.script({method: {"result": None}})
    runtime = make_runtime()
    assert getattr(runtime, name)() == "null"
    assert getattr(runtime, name)() == "null"
    assert [params_text(frame) for frame in request_frames(test_daemon, method)] == ["null", "null"]


FLT_MAX = narrowed(3.4028234663852886e38)
# Half the last place of FLT_MAX above it: from here on a double rounds to
# infinity; the double just below still rounds to FLT_MAX.
OVERFLOW_FROM = FLT_MAX + 2.0**103


@pytest.mark.parametrize("speed", [FLT_MAX, -FLT_MAX, OVERFLOW_FROM - 2.0**75, OVERFLOW_FROM, -OVERFLOW_FROM,
                                   float("inf"), 1e-50, -0.0, 0.1])
def test_speed_is_narrowed_as_single_precision_narrows_it(speed, make_runtime, test_daemon):
    test_daemon.script({"synthesize": {"echo": True}})
    make_runtime().synthesize("t", speed=speed)
    [frame] = request_frames(test_daemon, "synthesize")
    assert json.loads(params_text(frame))["speed"] == narrowed(speed)
