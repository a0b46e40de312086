#!/usr/bin/env python3
"""Loopback stand-in for a model hub, on the scripted test server.

It serves the repositories of a fixture tree given with --root:

    ROOT/repos/ORG/NAME/...           the repository's files
    ROOT/meta/ORG--NAME.json          optional: {"revision": "...", "siblings": [...]}

    GET /ORG/NAME/resolve/main/FILE   the file, with X-Repo-Commit (the
                                      repository's revision), an ETag that is
                                      the SHA-256 of the content, and its
                                      Content-Length; 404 when it is missing
    GET /api/models/ORG/NAME          {"id", "siblings": [{"rfilename"}...]}:
                                      the meta file's "siblings" names when
                                      given, else every file of the tree in
                                      sorted order; 404 for an unknown repository

The revision is the meta file's, else DEFAULT_REVISION. The tree is read at
each request, so a test may change it while the server runs. Scripted
replies (POST /script) still win, for 404s, 500s, slow and cut bodies; every
request is in the log (GET /requests) with its headers.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import json
import urllib.parse
from pathlib import Path
from typing import Any

import fake_http

DEFAULT_REVISION = "0123456789abcdef0123456789abcdef01234567"
RESOLVE = "/resolve/main/"


def not_found(what: str) -> dict[str, Any]:
    return {"status": 404, "headers": [["X-Error-Code", "EntryNotFound"]], "json": {"error": f"{what} not found"}}


class Hub:
    def __init__(self, root: Path):
        self.root = root

    def repo_dir(self, repo: str) -> Path | None:
        parts = repo.split("/")
        if len(parts) != 2 or any(p in ("", ".", "..") for p in parts):
            return None
        return self.root / "repos" / parts[0] / parts[1]

    def meta(self, repo: str) -> dict[str, Any]:
        path = self.root / "meta" / (repo.replace("/", "--") + ".json")
        return json.loads(path.read_text()) if path.is_file() else {}

    def resolve(self, request: dict[str, Any]) -> dict[str, Any]:
        path = urllib.parse.unquote(request["path"])
        repo, _, file = path[1:].partition(RESOLVE)
        directory = self.repo_dir(repo)
        if directory is None or not file or ".." in file.split("/"):
            return not_found("entry")
        target = directory / file
        if not target.is_file():
            return not_found("entry")
        content = target.read_bytes()
        revision = self.meta(repo).get("revision", DEFAULT_REVISION)
        headers = [["X-Repo-Commit", revision], ["ETag", '"' + hashlib.sha256(content).hexdigest() + '"']]
        return {"headers": headers, "body_base64": base64.b64encode(content).decode("ascii")}

    def listing(self, request: dict[str, Any]) -> dict[str, Any]:
        repo = urllib.parse.unquote(request["path"])[len("/api/models/"):]
        directory = self.repo_dir(repo)
        meta = self.meta(repo)
        if directory is None or (not directory.is_dir() and "siblings" not in meta):
            return {"status": 404, "json": {"error": "Repository not found"}}
        names = meta.get("siblings")
        if names is None:
            names = sorted(p.relative_to(directory).as_posix() for p in directory.rglob("*") if p.is_file())
        return {"json": {"id": repo, "siblings": [{"rfilename": n} for n in names]}}

    def get(self, request: dict[str, Any]) -> dict[str, Any]:
        if RESOLVE in request["path"]:
            return self.resolve(request)
        return not_found("route")


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    hub = Hub(Path(args.root))

    def setup(server: fake_http.FakeHttpServer) -> None:
        server.route_prefix("GET", "/api/models/", hub.listing)
        server.route_prefix("GET", "/", hub.get)

    fake_http.main(setup, rest)


if __name__ == "__main__":
    main()
