import sys
from pathlib import Path

import pytest

# Test-only helpers shared with the C++ tests live in tests/support.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from checking_build import checking_build  # noqa: E402,F401  (pytest fixture)
from daemon_fixture import test_daemon  # noqa: E402,F401  (pytest fixture)
from fake_http_fixture import fake_http, fake_http_server  # noqa: E402,F401  (pytest fixtures)
from fake_http_fixture import provider_emulator, provider_emulator_server  # noqa: E402,F401  (pytest fixtures)
from fake_macos_tool_fixture import fake_macos_tool, macos_tool_double  # noqa: E402,F401  (pytest fixtures)


@pytest.fixture(scope="session", autouse=True)
def private_state_root(tmp_path_factory):
    """Every test process (each parallel worker) gets a state root of its own,
    so that no test reads or writes the user's, nor another worker's; tests
    that care point HALYN_HOME at their own directory on top of this."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("HALYN_HOME", str(tmp_path_factory.mktemp("halyn-home")))
        yield
