#!/usr/bin/env bash
# Checks that the tests keep their stand-in programs where a clone anywhere
# passes. The product refuses agent commands, and detection passes over
# launchers, below the world-writable scratch prefixes ("/tmp/" among them);
# a clone, and so its build tree and venv, may itself lie there. So the tests
# that run stand-ins through those paths make them in the stand-in root of
# tests/support (stand_in_root() in C++, stand_in_dir() in Python), never in
# the build tree or beside the installed module.
#
# The tests in question are those of a component whose test sources include
# halyn/registry/ or halyn/external_agents/ headers, and the Python tests that
# call the agents_* functions. In them this check refuses:
#   - a ScratchDir made on any base but stand_in_root() or a scratch prefix
#     written out ("/tmp", which a test of the refusal itself uses) or named
#     by the line's comment "// a scratch prefix under test";
#   - a compile definition of the component's CMakeLists.txt that hands the
#     tests a directory of the build tree;
#   - a directory derived from where the module is installed (`__file__` of
#     halyn_runtime).
#
# Usage: scripts/check_stand_ins.sh [ROOT]   (ROOT: the tree, by default the
# one holding this script). Prints each offence as "path:line: ..." and exits
# 1 if there is any; exits 0 with a one-line summary if not.
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$ROOT"

offences=0
report() {
  # report MESSAGE < grep -n output
  local message=$1 line
  while IFS= read -r line; do
    echo "${line%%:*}:$(cut -d: -f2 <<<"$line"): $message"
    offences=$((offences + 1))
  done
}

components=()
for tests in components/*/tests; do
  [ -d "$tests" ] || continue
  if grep -rqlE '#include "halyn/(registry|external_agents)/' "$tests"; then
    components+=("${tests%/tests}")
  fi
done

for component in "${components[@]}"; do
  report "a ScratchDir for stand-ins must be made in halyn_testing::stand_in_root()" < <(
    grep -rnHE 'ScratchDir[[:space:]]*[[:alnum:]_]*[[:space:]]*[({][^)}]' "$component/tests" |
      grep -vE 'ScratchDir[[:space:]]*[[:alnum:]_]*[[:space:]]*[({][[:space:]]*(halyn_testing::)?stand_in_root\(\)' |
      grep -vE 'ScratchDir[[:space:]]*[[:alnum:]_]*[[:space:]]*[({][[:space:]]*"/(tmp|private/tmp|var/tmp|dev/shm)"' |
      grep -vF '// a scratch prefix under test' || true)
  report "tests must not keep stand-ins in the build tree (use stand_in_root() of tests/support)" < <(
    grep -nHE 'compile_definitions\(.*_tests|BINARY_DIR' "$component/CMakeLists.txt" |
      grep -E 'BINARY_DIR' | grep -E '_tests|TEST' || true)
done

python_tests=()
while IFS= read -r file; do python_tests+=("$file"); done < <(
  grep -lE 'agents_(list|detect|health|invoke)_external|agents_(upsert|install|start)' tests/python/*.py 2>/dev/null || true)
for file in "${python_tests[@]}"; do
  report "stand-ins must not live beside the installed module (use stand_in_dir() of tests/support)" < <(
    grep -nHE '(hr|halyn_runtime)\.__file__' "$file" || true)
done

if [ "$offences" -gt 0 ]; then
  echo "check_stand_ins: $offences offence(s)" >&2
  exit 1
fi
echo "check_stand_ins: ${#components[@]} components and ${#python_tests[@]} Python test files keep their stand-ins in the stand-in root"
