"""The inference methods of HalynRuntime beyond the five it shares with
ScopedInferenceRuntime (test_scoped_inference.py runs those on both classes):
generation grounded in the session's memory, the refusal of streaming,
embeddings, reranking and the tokenizer."""

import pytest

import halyn_runtime
from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

STREAM_REFUSAL = ("infer_stream is not exposed in the FFI bindings \u2014 connect to the daemon's WebSocket "
                  "(ws://127.0.0.1:9100/ by default) and use the infer_stream JSON-RPC method to receive streaming "
                  "tokens. See docs/websocket-protocol.md.")
CONTEXT_REQUEST = '{"context_query":"p","intent":null,"model":null,"params":{"max_tokens":4096},"prompt":"p"}'


def infer(name, *args, outcome, reply=None, sent=NOTHING, method="infer", **kwargs):
    return Row(name, method, args, kwargs, daemon_method="infer", reply=reply, sent=sent, outcome=outcome)


def call(name, method, daemon_method, *args, outcome, reply=None, sent=NOTHING, **kwargs):
    return Row(name, method, args, kwargs, daemon_method=daemon_method, reply=reply, sent=sent, outcome=outcome)


GENERATION = [
    infer("infer without a prompt",
          outcome=Raises(TypeError, "HalynRuntime.infer() missing 1 required positional argument: 'prompt'")),
    infer("infer with an unreadable intent", "hi", intent_json="{",
          outcome=Raises(ValueError, prefix="invalid IntentHint JSON: ")),
    infer("with context", "p", method="infer_with_context", reply={"result": {"text": "x"}}, sent=CONTEXT_REQUEST,
          outcome="x"),
    infer("with context, no text", "p", method="infer_with_context", reply={"result": {}}, sent=CONTEXT_REQUEST,
          outcome=""),
    infer("with context, text not a string", "p", method="infer_with_context", reply={"result": {"text": [1]}},
          sent=CONTEXT_REQUEST, outcome=""),
    infer("with context, every argument", "q", "m", 0, '{"task":"t"}', method="infer_with_context",
          reply={"result": {"text": "y"}},
          sent='{"context_query":"q","intent":{"task":"t"},"model":"m","params":{"max_tokens":0},"prompt":"q"}',
          outcome="y"),
    infer("with context, unreadable intent", "p", method="infer_with_context", intent_json="[",
          outcome=Raises(ValueError, prefix="invalid IntentHint JSON: ")),
    infer("with context tracked", "p", method="infer_with_context_tracked", intent_json=" ",
          reply={"result": {"text": "x", "usage": {"out": 2}, "a": None}}, sent=CONTEXT_REQUEST,
          outcome='{"a":null,"text":"x","usage":{"out":2}}'),
    infer("with context tracked, daemon error", "p", method="infer_with_context_tracked",
          reply={"error": {"code": -32602, "message": "no model"}}, sent=CONTEXT_REQUEST,
          outcome=Raises(RuntimeError, "-32602 no model")),
    infer("stream", "p", lambda event: None, method="infer_stream", outcome=Raises(RuntimeError, STREAM_REFUSAL)),
    infer("stream, every argument", "p", object(), "m", 5, "c", "[", "auto", True, "{", method="infer_stream",
          outcome=Raises(RuntimeError, STREAM_REFUSAL)),
    infer("stream, prompt not text", 1, lambda event: None, method="infer_stream",
          outcome=Raises(TypeError, prefix="argument '_prompt': ")),
    infer("stream, flag not a bool", "p", None, _parallel_tool_calls=1, method="infer_stream",
          outcome=Raises(TypeError, prefix="argument '_parallel_tool_calls': ")),
    infer("stream without a callback", "p", method="infer_stream",
          outcome=Raises(TypeError, "HalynRuntime.infer_stream() missing 1 required positional argument: "
                                    "'_on_event'")),
]

TASKS = [
    call("embed", "embed", "embed", ["a"], reply={"result": {"embeddings": [[0.5]]}}, sent='{"texts":["a"]}',
         outcome='{"embeddings":[[0.5]]}'),
    call("embed a tuple with a model", "embed", "embed", ("a", "b"), "m", reply={"echo": True},
         sent='{"model":"m","texts":["a","b"]}', outcome='{"model":"m","texts":["a","b"]}'),
    call("embed nothing", "embed", "embed", [], reply={"echo": True}, sent='{"texts":[]}', outcome='{"texts":[]}'),
    call("embed a str", "embed", "embed", "abc", outcome=Raises(TypeError, prefix="argument 'texts': ")),
    call("embed a non-text item", "embed", "embed", ["a", 1], outcome=Raises(TypeError, prefix="argument 'texts': ")),
    call("embed, daemon error", "embed", "embed", ["a"], reply={"error": {"code": -32000, "message": "no model"}},
         sent='{"texts":["a"]}', outcome=Raises(RuntimeError, "-32000 no model")),
    call("rerank", "rerank", "rerank", "q", ["d"], reply={"result": {"order": [0]}},
         sent='{"documents":["d"],"instruction":null,"model":null,"query":"q","top_n":null}',
         outcome='{"order":[0]}'),
    call("rerank, top_n 0", "rerank", "rerank", "q", ["d"], top_n=0, reply={"result": []},
         sent='{"documents":["d"],"instruction":null,"model":null,"query":"q","top_n":0}', outcome="[]"),
    call("rerank, every argument", "rerank", "rerank", "q", ("d", "e"), "m", 2**32 - 1, "i", reply={"result": None},
         sent='{"documents":["d","e"],"instruction":"i","model":"m","query":"q","top_n":4294967295}',
         outcome="null"),
    call("rerank, top_n too large", "rerank", "rerank", "q", ["d"], top_n=2**32, outcome=Raises(OverflowError)),
    call("rerank, documents a str", "rerank", "rerank", "q", "d",
         outcome=Raises(TypeError, prefix="argument 'documents': ")),
    call("tokenize", "tokenize", "tokenize", "m", "t", reply={"result": {"tokens": [1, 2], "model": "m"}},
         sent='{"model":"m","text":"t"}', outcome="[1,2]"),
    call("tokenize, no tokens", "tokenize", "tokenize", "m", "t", reply={"result": {}},
         sent='{"model":"m","text":"t"}', outcome="null"),
    call("tokenize, result not an object", "tokenize", "tokenize", "m", "t", reply={"result": [1]},
         sent='{"model":"m","text":"t"}', outcome="null"),
    call("tokenize, tokens of another shape", "tokenize", "tokenize", "m", "t",
         reply={"result": {"tokens": {"b": 1, "a": "x"}}}, sent='{"model":"m","text":"t"}',
         outcome='{"a":"x","b":1}'),
    call("tokenize, remote model", "tokenize", "tokenize", "m", "t",
         reply={"error": {"code": -32000, "message": "remote models have no tokenizer here"}},
         sent='{"model":"m","text":"t"}', outcome=Raises(RuntimeError, "-32000 remote models have no tokenizer here")),
    call("detokenize", "detokenize", "detokenize", "m", [0, 2**32 - 1], reply={"result": {"text": " a\u00e9\n "}},
         sent='{"model":"m","tokens":[0,4294967295]}', outcome=" a\u00e9\n "),
    call("detokenize nothing", "detokenize", "detokenize", "m", [], reply={"result": {"text": None}},
         sent='{"model":"m","tokens":[]}', outcome=""),
    call("detokenize, no text", "detokenize", "detokenize", "m", (1,), reply={"result": {"text": 5}},
         sent='{"model":"m","tokens":[1]}', outcome=""),
    call("detokenize, id too large", "detokenize", "detokenize", "m", [2**32], outcome=Raises(OverflowError)),
    call("detokenize, negative id", "detokenize", "detokenize", "m", [-1], outcome=Raises(OverflowError)),
    call("detokenize, id not an int", "detokenize", "detokenize", "m", ["1"],
         outcome=Raises(TypeError, prefix="argument 'tokens': ")),
]


@pytest.mark.parametrize("row", GENERATION, ids=row_id)
def test_generation_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


@pytest.mark.parametrize("row", TASKS, ids=row_id)
def test_non_generating_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


def test_the_stream_refusal_is_the_fixed_text_and_calls_nothing(make_runtime, test_daemon):
    runtime = make_runtime()
    called = []
    with pytest.raises(RuntimeError) as raised:
        runtime.infer_stream("p", called.append)
    text = str(raised.value).encode()
    assert len(text) == 221 and "\u2014".encode() in text
    assert called == []
    assert test_daemon.connections(timeout=0) == []


@pytest.mark.parametrize("name", ["infer", "infer_tracked", "infer_tracked_with_request", "infer_with_context",
                                  "infer_with_context_tracked", "infer_stream", "route_model", "embed", "rerank",
                                  "classify", "tokenize", "detokenize"])
def test_every_method_is_described(name):
    doc = getattr(halyn_runtime.HalynRuntime, name).__doc__
    assert doc.strip()
