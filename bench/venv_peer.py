"""Installs a benchmark's Python peer into the repository's .venv on first use.

The peers (LangGraph, httpx) are yardsticks of a benchmark only, never
dependencies of the module, so they go into that venv alone and only when a
benchmark that needs them runs there.
"""

import importlib
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def ensure_peer(module, requirement, label):
    """Imports `module`, installing the pinned `requirement` first if missing."""
    try:
        importlib.import_module(module)
        return
    except ImportError:
        pass
    venv_python = ROOT / ".venv" / "bin" / "python"
    if Path(sys.prefix).resolve() != (ROOT / ".venv").resolve():
        sys.exit(f"run this with {venv_python}: {label} is installed into that venv only")
    subprocess.check_call([str(venv_python), "-m", "pip", "install", "-q", requirement],
                          stdout=subprocess.DEVNULL)
