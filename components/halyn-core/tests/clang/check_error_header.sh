#!/usr/bin/env bash
# Compiles error_header_check.cpp with clang, which must accept
# halyn/core/error.hpp as g++ does. Skipped (exit 77) when no clang on this
# machine compiles the standard library's <expected> in C++23 mode.
# Usage: check_error_header.sh <halyn-core include directory>
set -u
include_dir="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
probe="$(mktemp --suffix=.cpp)"
trap 'rm -f "$probe"' EXIT
printf '#include <expected>\nstd::expected<int, int> value{1};\n' > "$probe"

compiler=""
for candidate in clang++-22 clang++-21 clang++-20 clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" > /dev/null 2>&1 || continue
  if "$candidate" -std=c++2b -fsyntax-only "$probe" > /dev/null 2>&1; then
    compiler="$candidate"
    break
  fi
done
if [[ -z "$compiler" ]]; then
  echo "skipped: no clang that compiles <expected> with -std=c++2b"
  exit 77
fi
echo "compiling with $("$compiler" --version | head -n 1)"
exec "$compiler" -std=c++2b -fsyntax-only -I"$include_dir" "$here/error_header_check.cpp"
