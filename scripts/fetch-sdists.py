"""Downloads pinned sdist files into a cache, by file name, from the package
index pip is configured with; run by scripts/fetch-grammars.sh.

    python3 scripts/fetch-sdists.py CACHE DIST FILE SHA256 [DIST FILE SHA256 ...]

Nothing but the standard library, and nothing of the packages is prepared or
built: each file is looked up on its project's page of the simple repository
API (an HTML list of links), downloaded, and kept only when its sha256 is the
pinned one. A file is written under a temporary name in CACHE and renamed
into place once complete and checked, so the cache never holds a partial or
wrong file under a real name, even with several builds fetching at once.

The indexes are pip's: index-url, then each extra-index-url, as the
environment (PIP_INDEX_URL, PIP_EXTRA_INDEX_URL) or pip's configuration files
set them ([global], then [install]); the public index when none is set. An
index that cannot be read (a file:// directory that is not there, a page
that lists no such file) is passed over; the run fails only when no index
serves the file, naming it and every index asked.
"""

from __future__ import annotations

import base64
import configparser
import hashlib
import html.parser
import http.client
import os
import re
import ssl
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_INDEX = "https://pypi.org/simple/"
DEFAULT_TIMEOUT = 60.0
# Connection failures and server errors are tried again, as pip does; a
# missing page or file is an answer and is not.
ATTEMPTS = 3


class FetchError(Exception):
    pass


def pip_config_files() -> list[str]:
    """pip's configuration files, the lowest precedence first."""
    env_file = os.environ.get("PIP_CONFIG_FILE")
    if env_file == os.devnull:
        return []
    xdg_dirs = os.environ.get("XDG_CONFIG_DIRS") or "/etc/xdg"
    files = [os.path.join(d, "pip", "pip.conf") for d in xdg_dirs.split(os.pathsep) if d]
    files.append("/etc/pip.conf")
    if not (env_file and os.path.exists(env_file)):
        home = os.path.expanduser("~")
        config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
        files += [os.path.join(home, ".pip", "pip.conf"), os.path.join(config_home, "pip", "pip.conf")]
    files.append(os.path.join(sys.prefix, "pip.conf"))
    if env_file:
        files.append(env_file)
    return files


def pip_settings() -> dict[str, str]:
    settings: dict[str, str] = {}
    for path in pip_config_files():
        parser = configparser.RawConfigParser()
        try:
            parser.read(path, encoding="utf-8")
        except (OSError, configparser.Error):
            continue
        for section in ("global", "install"):
            if parser.has_section(section):
                for key, value in parser.items(section):
                    settings[key.replace("_", "-")] = value
    for key in ("index-url", "extra-index-url", "cert", "timeout", "default-timeout"):
        value = os.environ.get("PIP_" + key.upper().replace("-", "_"))
        if value is not None:
            settings[key] = value
    return settings


def shown(url: str) -> str:
    """The URL as a message may show it: without a password."""
    parts = urllib.parse.urlsplit(url)
    if parts.password is None:
        return url
    host = parts.hostname or ""
    if parts.port is not None:
        host += f":{parts.port}"
    return urllib.parse.urlunsplit(parts._replace(netloc=f"{parts.username}:***@{host}"))


class Index:
    def __init__(self, url: str, context: ssl.SSLContext, timeout: float):
        self.url = url if url.endswith("/") else url + "/"
        self.context = context
        self.timeout = timeout

    def open(self, url: str, accept: str):
        """Opens url; a file:// directory is read as its index.html, as pip does."""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "file":
            path = urllib.request.url2pathname(parts.path)
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            return open(path, "rb")
        headers = {"Accept": accept, "User-Agent": "halyn-fetch-sdists"}
        if parts.username is not None:
            pair = f"{urllib.parse.unquote(parts.username)}:{urllib.parse.unquote(parts.password or '')}"
            headers["Authorization"] = "Basic " + base64.b64encode(pair.encode()).decode()
            host = parts.hostname or ""
            if parts.port is not None:
                host += f":{parts.port}"
            url = urllib.parse.urlunsplit(parts._replace(netloc=host))
        request = urllib.request.Request(url, headers=headers)
        for attempt in range(1, ATTEMPTS + 1):
            try:
                return urllib.request.urlopen(request, timeout=self.timeout, context=self.context)
            except urllib.error.HTTPError as error:
                if error.code < 500 or attempt == ATTEMPTS:
                    raise
            except (urllib.error.URLError, TimeoutError, ConnectionError):
                if attempt == ATTEMPTS:
                    raise
            time.sleep(attempt)
        raise AssertionError("unreachable")

    def link_to(self, dist: str, file: str) -> str:
        project = re.sub(r"[-_.]+", "-", dist).lower()
        page = urllib.parse.urljoin(self.url, project + "/")
        with self.open(page, "application/vnd.pypi.simple.v1+html, text/html;q=0.1") as response:
            body = response.read().decode("utf-8", "replace")
        links = LinkParser()
        links.feed(body)
        for href in links.hrefs:
            target = urllib.parse.urljoin(page, href)
            name = urllib.parse.unquote(urllib.parse.urlsplit(target).path.rsplit("/", 1)[-1])
            if name == file:
                return urllib.parse.urldefrag(target)[0]
        raise FetchError(f"{shown(page)} lists no {file}")

    def download(self, url: str, destination: str, sha256: str) -> None:
        directory = os.path.dirname(destination)
        fd, partial = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(destination) + ".", suffix=".part")
        try:
            digest = hashlib.sha256()
            with os.fdopen(fd, "wb") as out, self.open(url, "*/*") as response:
                while chunk := response.read(1 << 20):
                    digest.update(chunk)
                    out.write(chunk)
                out.flush()
                os.fsync(out.fileno())
            got = digest.hexdigest()
            if got != sha256:
                raise FetchError(f"{shown(url)} has sha256 {got}, not the pinned {sha256}")
            os.chmod(partial, 0o644)
            os.replace(partial, destination)
        finally:
            if os.path.exists(partial):
                os.unlink(partial)


class LinkParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs: list[str] = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            href = dict(attrs).get("href")
            if href:
                self.hrefs.append(href)


def indexes() -> list[Index]:
    settings = pip_settings()
    urls = [settings.get("index-url") or DEFAULT_INDEX] + settings.get("extra-index-url", "").split()
    cert = settings.get("cert")
    context = ssl.create_default_context(cafile=cert if cert and os.path.isfile(cert) else None)
    if cert and os.path.isdir(cert):
        context.load_verify_locations(capath=cert)
    try:
        timeout = float(settings.get("timeout") or settings.get("default-timeout") or DEFAULT_TIMEOUT)
    except ValueError:
        timeout = DEFAULT_TIMEOUT
    seen: list[Index] = []
    for url in urls:
        if url and all(index.url.rstrip("/") != url.rstrip("/") for index in seen):
            seen.append(Index(url, context, timeout))
    return seen


def fetch(cache: str, dist: str, file: str, sha256: str, candidates: list[Index]) -> None:
    reasons = []
    for index in candidates:
        try:
            link = index.link_to(dist, file)
            index.download(link, os.path.join(cache, file), sha256)
            return
        except FetchError as error:
            reasons.append(str(error))
        except urllib.error.HTTPError as error:
            reasons.append(f"{shown(error.url or index.url)}: HTTP {error.code} {error.reason}")
        except (OSError, http.client.HTTPException, ValueError) as error:
            reasons.append(f"{shown(index.url)}: {getattr(error, 'reason', None) or error}")
    raise FetchError(f"could not download {file} of {dist} from {', '.join(shown(i.url) for i in candidates)} ("
                     + "; ".join(reasons) + ")")


def main(argv: list[str]) -> int:
    if len(argv) < 2 or (len(argv) - 2) % 3:
        print("usage: fetch-sdists.py CACHE DIST FILE SHA256 [DIST FILE SHA256 ...]", file=sys.stderr)
        return 2
    cache = argv[1]
    os.makedirs(cache, exist_ok=True)
    candidates = indexes()
    for i in range(2, len(argv), 3):
        dist, file, sha256 = argv[i:i + 3]
        print(f"fetch-grammars: downloading {file}", flush=True)
        try:
            fetch(cache, dist, file, sha256, candidates)
        except FetchError as error:
            print(f"fetch-grammars: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
