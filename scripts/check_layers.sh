#!/usr/bin/env bash
# Checks the floors of the tree: every source and public header of a
# component includes headers of the component itself and of the components
# it declares as dependencies, and of no other. An include names a module
# (halyn/inference/registry/...), not a component: it belongs to the
# component whose include/ holds that header, and, when none does, to the
# component of its first folder (halyn/<role>). The dependencies are read
# from the component's halyn_component() line (DEPS), or, for the Python
# module, which is not declared through it, from its library's
# target_link_libraries() line. Tests and test support are not checked.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT: the tree, by default the one
# holding this script). Prints each offending include as
# "path:line: includes halyn/<module>/..., not a dependency of halyn-<role>"
# and exits 1 if there is any; exits 0 and prints a one-line summary if not;
# exits 2 when ROOT holds no component.
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$ROOT"

# The text of the first call of CMake command $2 in file $1 that names
# target $3 (when given), comments removed and lines joined.
cmake_call() {
  local file=$1 command=$2 target=${3:-}
  sed 's/#.*//' "$file" | tr '\n' ' ' |
    { grep -oE "(^|[^a-z_])${command}\([^)]*\)" || true; } |
    { if [ -n "$target" ]; then grep -E "\(\s*${target}\s" || true; else cat; fi; } |
    head -n 1
}

# The components a component may include from: itself, then its halyn::
# dependencies.
allowed_components() {
  local component=$1 role=${1#halyn-}
  local file="components/$component/CMakeLists.txt" call deps
  call=$(cmake_call "$file" halyn_component)
  if [ -n "$call" ]; then
    # The words after DEPS up to the next keyword of halyn_component().
    deps=$(echo "$call" | sed -E 's/^[^(]*\(//; s/\)$//' | tr -s ' \t' '\n' |
             awk '/^(DEPS)$/ {on=1; next} /^(TEST_DEPS|SEPARATE|SEPARATE_TESTS)$/ {on=0} on')
  else
    call=$(cmake_call "$file" target_link_libraries "halyn_${role//-/_}")
    deps=$(echo "$call" | tr -s ' \t()' '\n')
  fi
  echo "$component"
  echo "$deps" | sed -nE 's#^halyn::([a-z0-9-]+)$#halyn-\1#p'
}

# Which component holds each public header: "halyn/<module>/<file> <component>".
declare -A header_owner=()
while read -r header owner; do header_owner[$header]=$owner; done < <(
  for dir in components/halyn-*; do
    [ -d "$dir/include/halyn" ] || continue
    (cd "$dir/include" && find halyn -type f) | sed "s#\$# ${dir#components/}#"
  done)
# Which component an include root halyn/<role> names, for a header none holds.
declare -A root_owner=()
for dir in components/halyn-*; do d=${dir#components/halyn-}; root_owner["halyn/${d//-/_}"]=${dir#components/}; done

status=0
checked=0
for dir in components/halyn-*; do
  component=$(basename "$dir")
  [ -f "$dir/CMakeLists.txt" ] || continue
  allowed=$(allowed_components "$component")
  parts=()
  for part in src include; do [ -d "$dir/$part" ] && parts+=("$dir/$part"); done
  [ "${#parts[@]}" -gt 0 ] || continue
  files=$(find "${parts[@]}" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)
  [ -n "$files" ] || continue
  while IFS=: read -r path line header; do
    owner=${header_owner[$header]:-}
    root=${header#halyn/}
    root="halyn/${root%%/*}"
    [ -n "$owner" ] || owner=${root_owner[$root]:-}
    if [ -z "$owner" ]; then
      echo "$path:$line: includes $root/..., which is no component's"
      status=1
    elif ! grep -qxF "$owner" <<<"$allowed"; then
      echo "$path:$line: includes ${header%/*}/..., not a dependency of $component"
      status=1
    fi
  done < <(grep -HnoE '^\s*#\s*include\s*["<]halyn/[^">]+' $files |
             sed -E 's#^([^:]+):([0-9]+):.*["<](halyn/[^">]+)$#\1:\2:\3#')
  checked=$((checked + 1))
done

if [ "$checked" -eq 0 ]; then
  echo "check_layers: no component under $ROOT/components" >&2
  exit 2
fi
if [ "$status" -eq 0 ]; then
  echo "check_layers: the includes of $checked components follow their declared dependencies"
fi
exit "$status"
