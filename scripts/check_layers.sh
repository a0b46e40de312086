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
# Inside a component, a halyn_component() line (for the Python module, a
# halyn_floors() line naming its library) may also declare FLOORS: its
# modules from the lowest floor up, one word per floor, the modules of one
# floor joined by commas (as LevelDB's util <- table <- db). A module is the
# first folder under include/halyn/<root>/ or src/, or the name of a file
# that sits directly there, without its extension. Then every module of the
# component must be on a floor, and no file includes a header (public, or
# private by its src/ or own-folder path) of a module on a higher floor.
#
# Every component also says what it is for and names its front header: the
# DESCRIPTION "<one line>" of its halyn_component() line (for the Python
# module, of the halyn_describe() line of its library), and its FRONT, the
# public header to read first, as it is included (halyn/<role>/<file>; for
# the Python module, which has no public headers, its type stubs, a path
# below its folder). Without FRONT the front header is the one named like
# the component, halyn/<role>/<role>.hpp. The check fails for a component
# without a description or whose front header is not one of its files.
#
# The components table of docs/architecture.md ("| Floor | Component | What
# it is for | Front header | May use |") is what `--table` prints: each
# component one floor above the highest it uses, with its description, its
# front header and its dependencies in declared order. When ROOT has a
# docs/architecture.md holding that table, the check fails unless the two
# agree.
#
# Usage: scripts/check_layers.sh [--table] [ROOT]   (ROOT: the tree, by
# default the one holding this script). Prints each offending include as
# "path:line: includes halyn/<module>/..., not a dependency of halyn-<role>"
# and exits 1 if there is any; exits 0 and prints a one-line summary if not;
# exits 2 when ROOT holds no component.
set -euo pipefail
print_table=0
if [ "${1:-}" = "--table" ]; then print_table=1; shift; fi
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

# The words of a call's arguments, one per line, its quoted texts left out.
call_words() {
  echo "$1" | sed -E 's/^[^(]*\(//; s/\)$//; s/"[^"]*"//g' | tr -s ' \t' '\n'
}

# The components a component may include from: itself, then its halyn::
# dependencies.
allowed_components() {
  local component=$1 role=${1#halyn-}
  local file="components/$component/CMakeLists.txt" call deps
  call=$(cmake_call "$file" halyn_component)
  if [ -n "$call" ]; then
    # The words after DEPS up to the next keyword of halyn_component().
    deps=$(call_words "$call" | awk '/^(DEPS)$/ {on=1; next} /^[A-Z_]+$/ {on=0} on')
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

# The FLOORS words of a component's halyn_component() line, or of the
# halyn_floors() line of its library (see above).
declared_floors() {
  local file="components/$1/CMakeLists.txt" role=${1#halyn-} call
  call=$(cmake_call "$file" halyn_component)
  [ -n "$call" ] || call=$(cmake_call "$file" halyn_floors "halyn_${role//-/_}")
  call_words "$call" | awk '/^(FLOORS)$/ {on=1; next} /^[A-Z_]+$/ {on=0} on'
}

# Sets `module` to the module of the file at path $1 (relative to its
# component): the first folder under include/halyn/<root>/ or src/, or the
# file's name without extension. (No subshell: it runs once per include.)
module_of() {
  local rest=${1#include/halyn/*/}
  [ "$rest" != "$1" ] || rest=${1#src/}
  rest=${rest%%/*}
  module=${rest%.*}
}

# Refuses, inside component directory $1, every include that reaches a
# module on a higher floor, and every module on no floor.
check_sub_floors() {
  local dir=$1 component=${1#components/} floor=0 word module path line header target target_floor source
  local -A floor_of=()
  while read -r word; do
    [ -n "$word" ] || continue
    for module in ${word//,/ }; do floor_of[$module]=$floor; done
    floor=$((floor + 1))
  done < <(declared_floors "$component")
  [ "$floor" -gt 0 ] || return 0
  local -A reported=()
  while read -r path; do
    module_of "${path#"$dir"/}"
    if [ -z "${floor_of[$module]:-}" ] && [ -z "${reported[$module]:-}" ]; then
      echo "$dir: module $module is on none of the floors of $component"
      reported[$module]=1
      status=1
    fi
  done < <(find "$dir/src" "$dir/include" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
  while IFS=: read -r path line header; do
    module_of "${path#"$dir"/}"
    source=$module
    target=""
    if [ -f "$dir/include/$header" ]; then
      module_of "include/$header"
      target=$module
    elif [ -f "$dir/src/$header" ]; then
      module_of "src/$header"
      target=$module
    elif [ -f "${path%/*}/$header" ]; then
      target=$source
    fi
    module=$source
    [ -n "$target" ] && [ -n "${floor_of[$module]:-}" ] && [ -n "${floor_of[$target]:-}" ] || continue
    target_floor=${floor_of[$target]}
    if [ "$target_floor" -gt "${floor_of[$module]}" ]; then
      echo "$path:$line: includes $header, of $target on floor $target_floor of $component, above $module on floor ${floor_of[$module]}"
      status=1
    fi
  done < <(find "$dir/src" "$dir/include" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort |
             xargs -r grep -HnoE '^\s*#\s*include\s*"[^"]+"' |
             sed -E 's#^([^:]+):([0-9]+):[^"]*"([^"]+)"$#\1:\2:\3#')
}

# Each component's halyn:: dependencies, one per line, in declared order.
declare -A deps_of=()
for dir in components/halyn-*; do
  [ -f "$dir/CMakeLists.txt" ] || continue
  deps_of[${dir#components/}]=$(allowed_components "${dir#components/}" | tail -n +2)
done

# The call that describes component $1: its halyn_component() line, or, for
# the Python module, the halyn_describe() line of its library.
describing_call() {
  local file="components/$1/CMakeLists.txt" role=${1#halyn-} call
  call=$(cmake_call "$file" halyn_component)
  [ -n "$call" ] || call=$(cmake_call "$file" halyn_describe "halyn_${role//-/_}")
  echo "$call"
}

# Each component's description and front header, and what is wrong with
# them ("" when nothing is).
declare -A description_of=() front_of=() description_fault=()
for component in "${!deps_of[@]}"; do
  dir=components/$component
  role=${component#halyn-}
  role=${role//-/_}
  call=$(describing_call "$component")
  description=$(echo "$call" | sed -nE 's/.*[[:space:](]DESCRIPTION[[:space:]]+"([^"]*)".*/\1/p' | tr -s ' ')
  front=$(echo "$call" | sed -nE 's/.*[[:space:](]FRONT[[:space:]]+"?([^")[:space:]]+).*/\1/p')
  fault=""
  if [ -z "$description" ]; then
    fault="$dir/CMakeLists.txt: $component has no DESCRIPTION"
  elif [ -n "$front" ]; then
    [ -f "$dir/include/$front" ] || [ -f "$dir/$front" ] ||
      fault="$dir/CMakeLists.txt: the FRONT of $component, $front, is none of its files"
  else
    front="halyn/$role/$role.hpp"
    [ -f "$dir/include/$front" ] ||
      fault="$dir/CMakeLists.txt: $component names no FRONT and has no $front"
  fi
  description_of[$component]=$description
  front_of[$component]=$front
  description_fault[$component]=$fault
done

# The components table: one row per component, by floor, then name.
components_table() {
  local -A floor=()
  local component dep changed best
  changed=1
  while [ "$changed" -eq 1 ]; do
    changed=0
    for component in "${!deps_of[@]}"; do
      [ -z "${floor[$component]:-}" ] || continue
      best=0
      for dep in ${deps_of[$component]}; do
        [ -n "${floor[$dep]:-}" ] || continue 2
        [ "${floor[$dep]}" -lt "$best" ] || best=$((floor[$dep] + 1))
      done
      floor[$component]=$best
      changed=1
    done
  done
  echo "| Floor | Component | What it is for | Front header | May use |"
  echo "|---|---|---|---|---|"
  for component in "${!deps_of[@]}"; do
    local uses=${deps_of[$component]//halyn-/}
    uses=$(echo $uses | sed 's/ /, /g')
    printf '%s\t%s\t%s\t%s\t%s\n' "${floor[$component]:-?}" "$component" "${description_of[$component]:-?}" \
      "${front_of[$component]:-?}" "${uses:-third-party libraries only}"
  done | sort -t $'\t' -k1,1n -k2,2 | while IFS=$'\t' read -r f c description front uses; do
    echo "| $f | \`$c\` | $description | \`$front\` | $uses |"
  done
}

if [ "$print_table" -eq 1 ]; then
  components_table
  exit 0
fi

status=0
checked=0
for dir in components/halyn-*; do
  component=$(basename "$dir")
  [ -f "$dir/CMakeLists.txt" ] || continue
  unset allowed
  declare -A allowed=(["$component"]=1)
  for dep in ${deps_of[$component]}; do allowed[$dep]=1; done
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
    elif [ -z "${allowed[$owner]:-}" ]; then
      echo "$path:$line: includes ${header%/*}/..., not a dependency of $component"
      status=1
    fi
  done < <(grep -HnoE '^\s*#\s*include\s*["<]halyn/[^">]+' $files |
             sed -E 's#^([^:]+):([0-9]+):.*["<](halyn/[^">]+)$#\1:\2:\3#')
  check_sub_floors "$dir"
  checked=$((checked + 1))
done

for component in $(printf '%s\n' "${!description_fault[@]}" | sort); do
  [ -z "${description_fault[$component]}" ] || { echo "${description_fault[$component]}"; status=1; }
done

table_head='| Floor | Component | What it is for | Front header | May use |'
if [ -f docs/architecture.md ] && grep -qxF "$table_head" docs/architecture.md; then
  if ! diff <(awk -v head="$table_head" '$0 == head {on=1} on && /^$/ {exit} on' docs/architecture.md) \
            <(components_table) >/dev/null; then
    echo "docs/architecture.md: the components table is not the one \`scripts/check_layers.sh --table\` prints"
    status=1
  fi
fi

if [ "$checked" -eq 0 ]; then
  echo "check_layers: no component under $ROOT/components" >&2
  exit 2
fi
if [ "$status" -eq 0 ]; then
  echo "check_layers: the includes of $checked components follow their declared dependencies"
fi
exit "$status"
