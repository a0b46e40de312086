"""The media and web methods of HalynRuntime: image and video generation
requests passed through, web search and fetch built from their arguments."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

LATE = {"delay_ms": 3000, "result": {"path": "/out"}}

ROWS = [
    Row("image of text that is not JSON", "generate_image", ("x",), daemon_method="image.generate", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid GenerateImageRequest JSON: ")),
    Row("video of text that is not JSON", "generate_video", ("{",), daemon_method="video.generate", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid GenerateVideoRequest JSON: ")),
    Row("image without a prompt", "generate_image", ('{"model":"m"}',), daemon_method="image.generate",
        reply={"error": {"code": -32602, "message": "missing field `prompt`"}}, sent='{"model":"m"}',
        outcome=Raises(RuntimeError, "-32602 missing field `prompt`")),
    Row("video of an array", "generate_video", ("[]",), daemon_method="video.generate", reply={"echo": True},
        sent="[]", outcome="[]"),
    # Generation waits longer than the default read time-out.
    Row("image answered after the default read time-out", "generate_image", ('{"prompt":"p"}',),
        env={"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method="image.generate", reply=LATE, sent='{"prompt":"p"}',
        outcome='{"path":"/out"}'),
    Row("video answered after the default read time-out", "generate_video", ('{"prompt":"p"}',),
        env={"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method="video.generate", reply=LATE, sent='{"prompt":"p"}',
        outcome='{"path":"/out"}'),
    Row("search with a query only", "search", ("q",), daemon_method="search",
        reply={"result": {"source": "hosted", "results": [], "query": "q"}}, sent='{"query":"q"}',
        outcome='{"query":"q","results":[],"source":"hosted"}'),
    Row("search with max_results 0", "search", ("q", 0), daemon_method="search", reply={"result": {}},
        sent='{"max_results":0,"query":"q"}', outcome="{}"),
    Row("search with max_results None", "search", ("q", None), daemon_method="search", reply={"result": {}},
        sent='{"query":"q"}', outcome="{}"),
    Row("search with a negative max_results", "search", ("q", -1), daemon_method="search", sent=NOTHING,
        outcome=Raises(OverflowError)),
    Row("fetch sends the url unchanged", "web_fetch", (" u ",), daemon_method="web_fetch",
        reply={"result": {"url": "u", "status": 200}}, sent='{"url":" u "}', outcome='{"status":200,"url":"u"}'),
    Row("fetch answered with an error", "web_fetch", ("u",), daemon_method="web_fetch",
        reply={"error": {"code": -32000, "message": "fetch failed"}}, sent='{"url":"u"}',
        outcome=Raises(RuntimeError, "-32000 fetch failed")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_media_and_web_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
