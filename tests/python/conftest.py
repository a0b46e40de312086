import sys
from pathlib import Path

# Test-only helpers shared with the C++ tests live in tests/support.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from daemon_fixture import test_daemon  # noqa: E402,F401  (pytest fixture)
