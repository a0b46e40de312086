"""scripts/fetch-sdists.py, the grammar sdists' download, against the scripted
HTTP server as the package index: the file is found on its project page by
name, kept only whole and with its pinned hash, and an index that cannot serve
it is passed over or named."""

from __future__ import annotations

import base64
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

from fake_http_fixture import FakeHttp

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "fetch-sdists.py"

DIST = "tree-sitter-demo"
FILE = "tree_sitter_demo-1.2.0.tar.gz"
CONTENT = b"not really a tarball, but pinned all the same\n" * 200
PINNED = hashlib.sha256(CONTENT).hexdigest()

# A project page as the simple API gives it: relative links with hash
# fragments, wheels and other versions beside the wanted sdist.
PAGE = f"""<!DOCTYPE html><html><body>
<a href="../../files/tree_sitter_demo-1.2.0-cp39-abi3-manylinux_2_17_x86_64.whl#sha256=00">x.whl</a><br/>
<a href="../../files/tree_sitter_demo-1.1.0.tar.gz#sha256=11">tree_sitter_demo-1.1.0.tar.gz</a><br/>
<a href="../../files/{FILE}#sha256={PINNED}" data-requires-python="&gt;=3.9">{FILE}</a><br/>
</body></html>
"""


def run_fetch(cache: Path, index: str, extra: str = "", sha256: str = PINNED) -> subprocess.CompletedProcess:
    env = dict(os.environ, PIP_INDEX_URL=index, PIP_EXTRA_INDEX_URL=extra, PIP_DEFAULT_TIMEOUT="30")
    return subprocess.run([sys.executable, str(SCRIPT), str(cache), DIST, FILE, sha256],
                          capture_output=True, text=True, env=env, timeout=120)


def script_index(server: FakeHttp, file_reply: dict) -> None:
    server.script({"GET /simple/tree-sitter-demo/": {"body": PAGE, "headers": [["Content-Type", "text/html"]]},
                   f"GET /files/{FILE}": file_reply})


def cache_files(cache: Path) -> list[str]:
    return sorted(p.name for p in cache.iterdir()) if cache.exists() else []


def test_the_pinned_file_is_found_by_name_past_an_absent_file_index(fake_http: FakeHttp, tmp_path: Path) -> None:
    script_index(fake_http, {"body_base64": base64.b64encode(CONTENT).decode()})
    cache = tmp_path / "cache"
    result = run_fetch(cache, (tmp_path / "no such index").as_uri(), fake_http.http_url + "/simple")
    assert result.returncode == 0, result.stderr
    assert cache_files(cache) == [FILE]
    assert (cache / FILE).read_bytes() == CONTENT
    paths = [request["path"] for request in fake_http.requests()]
    assert paths == ["/simple/tree-sitter-demo/", f"/files/{FILE}"]


@pytest.mark.parametrize("file_reply, sha256, complaint", [
    ({"body": "another file under the pinned name"}, PINNED, "not the pinned " + PINNED),
    ({"body_base64": base64.b64encode(CONTENT).decode(), "close": "mid_body"}, PINNED, FILE),
    ({"status": 404, "body": "gone"}, PINNED, "HTTP 404"),
    ({"body_base64": base64.b64encode(CONTENT).decode()}, "0" * 64, "not the pinned " + "0" * 64),
])
def test_a_file_that_is_not_whole_and_pinned_is_not_kept(fake_http: FakeHttp, tmp_path: Path,
                                                         file_reply: dict, sha256: str, complaint: str) -> None:
    script_index(fake_http, file_reply)
    cache = tmp_path / "cache"
    result = run_fetch(cache, fake_http.http_url + "/simple/", sha256=sha256)
    assert result.returncode == 1
    assert f"could not download {FILE} of {DIST} from {fake_http.http_url}/simple/" in result.stderr
    assert complaint in result.stderr
    assert cache_files(cache) == []


def test_a_file_no_index_serves_names_every_index_and_no_password(fake_http: FakeHttp, tmp_path: Path) -> None:
    fake_http.script({"GET /simple/tree-sitter-demo/": {"body": "<html><body></body></html>"}})
    host = fake_http.http_url.removeprefix("http://")
    missing = (tmp_path / "absent").as_uri()
    result = run_fetch(tmp_path / "cache", f"http://reader:s3cret@{host}/simple/", missing)
    assert result.returncode == 1
    assert f"from http://reader:***@{host}/simple/, {missing}/ (" in result.stderr
    assert f"lists no {FILE}" in result.stderr
    assert "s3cret" not in result.stderr
    [request] = fake_http.requests()
    assert ["Authorization", "Basic " + base64.b64encode(b"reader:s3cret").decode()] in request["headers"]


def test_the_index_comes_from_pip_configuration(fake_http: FakeHttp, tmp_path: Path) -> None:
    script_index(fake_http, {"body_base64": base64.b64encode(CONTENT).decode()})
    config = tmp_path / "pip.conf"
    config.write_text(f"[global]\nindex-url = {fake_http.http_url}/simple\n"
                      f"extra-index-url = {(tmp_path / 'gone').as_uri()}\n")
    env = {k: v for k, v in os.environ.items() if k not in ("PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")}
    env["PIP_CONFIG_FILE"] = str(config)
    cache = tmp_path / "cache"
    result = subprocess.run([sys.executable, str(SCRIPT), str(cache), DIST, FILE, PINNED],
                            capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert cache_files(cache) == [FILE]
