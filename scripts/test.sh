#!/usr/bin/env bash
# Checks the layers (scripts/check_layers.sh) and where the tests keep their
# stand-in programs (scripts/check_stand_ins.sh), installs what is missing, then
# builds everything once and runs every test: the C++ tests through CTest,
# then the Python tests through pytest. Any failure, or pytest finding no
# test, fails the run. Ends with the time of each phase.
#
# With HALYN_BUILD_FUZZ=ON it then builds the libFuzzer targets (tests/fuzz)
# in build/fuzz, a tree of their own since all of it is instrumented, and
# runs each for its short smoke.
#
# One CMake tree, build/tests, holds the C++ tests and the module; pip
# installs into .venv the module built there, so pytest imports the very
# binary the C++ tests were linked beside and no source compiles twice.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
BUILD="$ROOT/build/tests"
FUZZ_BUILD="$ROOT/build/fuzz"
# The optimisation users get from `pip install .`; without debug information,
# which costs a third of the compile time and no test needs.
BUILD_TYPE=Release
# The cores this run may use: those it may be scheduled on (nproc), fewer
# when a CPU quota of its cgroup allows less (a container's "2 CPUs" on a
# bigger host, where nproc counts the host's).
usable_cores() {
  local cores quota period
  cores=$(nproc)
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period < /sys/fs/cgroup/cpu.max
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    quota=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  fi
  if [[ "${quota:-max}" =~ ^[0-9]+$ ]] && [ "${period:-0}" -gt 0 ]; then
    local allowed=$(( (quota + period - 1) / period ))
    [ "$allowed" -lt "$cores" ] && cores=$allowed
  fi
  echo $(( cores > 0 ? cores : 1 ))
}
# HALYN_JOBS caps the build and test jobs on a machine shared with other work.
JOBS="${HALYN_JOBS:-$(usable_cores)}"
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

build_fuzz_targets() {
  cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${CC:-clang-19}" -DCMAKE_CXX_COMPILER="${CXX:-clang++-19}" \
    -DHALYN_BUILD_FUZZ=ON -DHALYN_BUILD_PYTHON=OFF &&
    cmake --build "$FUZZ_BUILD" --target halyn_fuzz_targets -j "$JOBS"
}

# Tests marked "serial" must not share the machine with other tests; the rest
# run across workers, each with its own test daemons and state root.
# Both statuses are kept: run under `timed`, a failing command does not stop
# the function (errexit is off inside an `||` list).
run_pytest() {
  local status=0 serial=0
  "$VENV/bin/python" -m pytest -q -n "$PYTEST_WORKERS" -m "not serial" tests/python || status=$?
  "$VENV/bin/python" -m pytest -q -m serial tests/python || serial=$?
  # 5: nothing is marked serial.
  [ "$status" -eq 0 ] && { [ "$serial" -eq 0 ] || [ "$serial" -eq 5 ]; }
}

# The cheapest check first: an include that breaks the floors fails the run
# before anything is installed or built.
timed layers bash "$ROOT/scripts/check_layers.sh" "$ROOT"
# Next as cheap: a test that keeps its stand-in programs where a clone under
# the temporary directory makes the product refuse them.
timed standin bash "$ROOT/scripts/check_stand_ins.sh" "$ROOT"
timed apt bash "$ROOT/scripts/setup.sh" apt
timed venv bash "$ROOT/scripts/setup.sh" venv

export PATH="$VENV/bin:$PATH"
export HALYN_TEST_PYTHON="$VENV/bin/python"
timed build build_and_install_module
timed ctest ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS"
cd "$ROOT"
timed pytest run_pytest
if [ "${HALYN_BUILD_FUZZ:-OFF}" = ON ]; then
  timed fuzzbld build_fuzz_targets
  timed fuzz ctest --test-dir "$FUZZ_BUILD" --output-on-failure -j "$JOBS"
fi
