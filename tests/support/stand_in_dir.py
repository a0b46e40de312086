"""Where tests keep the stand-in programs that the product refuses or passes
over below the world-writable scratch prefixes ("/tmp/", "/private/tmp/",
"/var/tmp/", "/dev/shm/"): supervised agent commands, launchers found on a
search path. Neither pytest's temporary directory nor the installed module's
will do, since a clone (and its venv) may itself lie under the temporary
directory.

The root is a private directory of this test process (mode 0700) made on first
use below $XDG_CACHE_HOME, else below $HOME/.cache, else below the .cache of
the user's home in the password database (tests clear HOME), whichever lies
outside the scratch prefixes, and removed with everything in it when the
process ends.
The C++ tests choose theirs by the same rule
(tests/support/cpp/include/halyn/testing/stand_in_dir.hpp); keep the two
alike."""

from __future__ import annotations

import atexit
import os
import pwd
import shlex
import shutil
import sys
import tempfile
import threading
from pathlib import Path

SCRATCH_PREFIXES = ("/tmp/", "/private/tmp/", "/var/tmp/", "/dev/shm/")

_lock = threading.Lock()
_root: Path | None = None
_unavailable: str | None = None


def under_scratch_prefix(path: Path) -> bool:
    """True when `path`, as written or with its links resolved, lies below a
    scratch prefix."""
    forms = (str(path) + "/", str(path.resolve()) + "/")
    return any(form.startswith(SCRATCH_PREFIXES) for form in forms)


def _candidates() -> list[tuple[str, str | None]]:
    home = os.environ.get("HOME")
    try:
        user_home = pwd.getpwuid(os.getuid()).pw_dir
    except KeyError:
        user_home = None
    return [("$XDG_CACHE_HOME", os.environ.get("XDG_CACHE_HOME") or None),
            ("$HOME/.cache", os.path.join(home, ".cache") if home else None),
            ("the password database's home/.cache", os.path.join(user_home, ".cache") if user_home else None)]


def _make_root() -> None:
    global _root, _unavailable
    refused = []
    for name, base in _candidates():
        if not base or not os.path.isabs(base):
            refused.append(f"{name} is unset")
            continue
        if under_scratch_prefix(Path(base)):
            refused.append(f"{name} ({base}) lies under a scratch prefix")
            continue
        try:
            os.makedirs(base, exist_ok=True)
            made = Path(tempfile.mkdtemp(prefix="halyn-stand-ins-", dir=base)).resolve()
        except OSError:
            refused.append(f"cannot make a directory in {name} ({base})")
            continue
        owner = os.getpid()
        # A forked child that exits leaves the root of its parent alone.
        atexit.register(lambda: os.getpid() == owner and shutil.rmtree(made, ignore_errors=True))
        _root = made
        return
    _unavailable = "; ".join(["no directory for stand-in programs outside the scratch prefixes", *refused])


def stand_in_root() -> Path:
    """The root, made on first use; skips the calling test, naming why, when
    this machine offers none."""
    with _lock:
        if _root is None and _unavailable is None:
            _make_root()
    if _root is None:
        import pytest
        pytest.skip(_unavailable)
    return _root


def stand_in_dir(name: str) -> Path:
    """A fresh directory `name` below the root for one test."""
    directory = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=stand_in_root()))
    return directory


def python_script_header(interpreter: str = sys.executable) -> str:
    """The first lines of an executable Python script that `interpreter`
    runs, wherever it lives: a `#!` line ends its program at the first blank,
    so an interpreter at a path with a space is started through /bin/sh on a
    line that Python reads as a plain string."""
    if not any(blank in interpreter for blank in " \t"):
        return f"#!{interpreter}\n"
    return f"#!/bin/sh\n''''exec {shlex.quote(interpreter)} \"$0\" \"$@\" #'''\n"
