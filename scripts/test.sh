#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# tests through CTest, then the Python tests through pytest. Any failure, or
# pytest finding no test, fails the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"

VENV="$ROOT/.venv"
export PATH="$VENV/bin:$PATH"
export HALYN_TEST_PYTHON="$VENV/bin/python"
BUILD="$ROOT/build/tests"
JOBS="$(nproc)"

cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALYN_BUILD_TESTS=ON -DHALYN_BUILD_PYTHON=ON \
  -DPython_EXECUTABLE="$VENV/bin/python"
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

cd "$ROOT"
"$VENV/bin/python" -m pytest -q tests/python
