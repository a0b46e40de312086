#!/usr/bin/env bash
# Installs what is missing, builds and installs the module as a user would
# (`pip install .`, a Release build) and runs the demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
bash "$ROOT/scripts/setup.sh"
export PATH="$VENV/bin:$PATH"
# The venv already holds the build tools, so skip pip's isolated build env.
"$VENV/bin/python" -m pip install -q --no-build-isolation "$ROOT"
"$VENV/bin/python" "$ROOT/examples/demo.py"
exec "$VENV/bin/python" "$ROOT/examples/workflow_approval.py"
