#!/usr/bin/env bash
# Checks the layers (scripts/check_layers.sh), installs what is missing,
# checks the temporaries of coroutines (scripts/check_coroutine_temporaries.py),
# then builds everything once and runs every test: the C++ tests through CTest,
# then the Python tests through pytest. Any failure, or pytest finding no
# test, fails the run. Ends with the time of each phase.
#
# One CMake tree, build/tests, holds the C++ tests and the module; pip
# installs into .venv the module built there, so pytest imports the very
# binary the C++ tests were linked beside and no source compiles twice.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
BUILD="$ROOT/build/tests"
# The optimisation users get from `pip install .`; without debug information,
# which costs a third of the compile time and no test needs.
BUILD_TYPE=Release
# HALYN_JOBS caps the build and test jobs on a machine shared with other work.
JOBS="${HALYN_JOBS:-$(nproc)}"
# Most tests spend their time waiting on a test daemon, a timer or a child
# process rather than computing, so the tests run more at once than there are
# cores: on 2 cores, 8 CTest jobs take a third of the time of 2, and 4 pytest
# workers a sixth less than 2.
TEST_JOBS=$((JOBS * 4))
PYTEST_WORKERS=$((JOBS * 2))

phase_times=()

report() {
  local status=$?
  echo
  echo "test.sh: wall time per phase"
  printf '  %s\n' "${phase_times[@]}"
  echo "test.sh: CPU time (user, system) of this shell, then of all it ran:"
  times
  return "$status"
}
trap report EXIT

# timed NAME COMMAND...: runs COMMAND and records its wall time under NAME.
timed() {
  local name=$1 start=${EPOCHREALTIME/./} status=0
  shift
  "$@" || status=$?
  local micros=$(( ${EPOCHREALTIME/./} - start ))
  phase_times+=("$(printf '%-7s %5d.%ds%s' "$name" $((micros / 1000000)) $((micros / 100000 % 10)) \
                   "$([ "$status" -eq 0 ] || echo "  (failed: $status)")")")
  return "$status"
}

build_and_install_module() {
  # The venv already holds the build tools, so skip pip's isolated build env.
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" "$VENV/bin/python" -m pip install -v --no-build-isolation \
    --no-deps --force-reinstall \
    -C build-dir="$BUILD" -C cmake.build-type="$BUILD_TYPE" \
    -C cmake.define.HALYN_BUILD_TESTS=ON -C cmake.define.HALYN_CHECKING_BUILD=ON "$ROOT"
}

# Tests marked "serial" must not share the machine with other tests; the rest
# run across workers, each with its own test daemons and state root.
run_pytest() {
  "$VENV/bin/python" -m pytest -q -n "$PYTEST_WORKERS" -m "not serial" tests/python
  local status=0
  "$VENV/bin/python" -m pytest -q -m serial tests/python || status=$?
  # 5: nothing is marked serial.
  [ "$status" -eq 0 ] || [ "$status" -eq 5 ]
}

# The cheapest check first: an include that breaks the floors fails the run
# before anything is installed or built.
timed layers bash "$ROOT/scripts/check_layers.sh" "$ROOT"
timed apt bash "$ROOT/scripts/setup.sh" apt
# Temporaries that g++ 12 destroys twice in coroutines fail the run before
# the build (see the script).
timed coroutines python3 "$ROOT/scripts/check_coroutine_temporaries.py"
timed venv bash "$ROOT/scripts/setup.sh" venv

export PATH="$VENV/bin:$PATH"
export HALYN_TEST_PYTHON="$VENV/bin/python"
timed build build_and_install_module
timed ctest ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS"
cd "$ROOT"
timed pytest run_pytest
