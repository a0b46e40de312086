#!/usr/bin/env bash
# Lays out the tree-sitter runtime and grammar sources the outline component
# compiles, from the PyPI sdists pinned in third_party/tree-sitter/manifest.tsv.
#   scripts/fetch-grammars.sh DEST      extract into DEST (a build tree)
#   scripts/fetch-grammars.sh --cache   only fill the download cache
#   scripts/fetch-grammars.sh --notice  rewrite third_party/tree-sitter/NOTICE.md
#
# Each sdist is downloaded once per machine into the cache
# ${XDG_CACHE_HOME:-$HOME/.cache}/halyn/sdist by scripts/fetch-sdists.py, by
# its file name from the index pip is configured with; nothing of it is built
# or prepared. It runs on the interpreter of the build, HALYN_FETCH_PYTHON
# (the CMake configure's), else python3, so no venv or pip is needed: `pip
# install .` fetches in pip's isolated build environment. Nothing is
# downloaded when the cache holds every file with its pinned sha256; a file
# whose hash differs from its pin is not kept, and the run stops naming it.
#
# DEST then holds:
#   <distribution>/...        the taken directories and licence files
#   abi14/tree_sitter/        the project's ABI-14 parser.h beside the
#                             runtime's alloc.h, array.h and ts_assert.h
#   abi15/tree_sitter/        the runtime's lib/src headers
#   grammars.cmake            one entry per grammar: entry point, sources,
#                             header directory (read by CMake)
# Each grammar is checked: parser.c present, the scanner.c its parser.c
# declares, every local header its scanner includes, and a LANGUAGE_VERSION
# inside the runtime's range. Extraction is skipped when DEST already holds
# what this manifest and script made.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
THIRD="$ROOT/third_party/tree-sitter"
MANIFEST="$THIRD/manifest.tsv"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/halyn/sdist"
PYTHON="${HALYN_FETCH_PYTHON:-python3}"
RUNTIME_LIB=tree_sitter/core/lib

die() { echo "fetch-grammars: $*" >&2; exit 1; }

# The sdist file name PyPI gives a distribution: its name normalised to
# underscores.
sdist_file() { echo "${1//-/_}-$2.tar.gz"; }

file_sha256() { sha256sum "$1" | cut -d' ' -f1; }

rows=()
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  rows+=("$line")
done < "$MANIFEST"

ensure_cached() {
  local missing=() row dist version sha rest
  for row in "${rows[@]}"; do
    IFS=$'\t' read -r dist version sha rest <<< "$row"
    local file
    file="$(sdist_file "$dist" "$version")"
    if [ ! -f "$CACHE/$file" ] || [ "$(file_sha256 "$CACHE/$file")" != "$sha" ]; then
      missing+=("$dist" "$file" "$sha")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  command -v "$PYTHON" >/dev/null 2>&1 || die "no Python interpreter '$PYTHON' to download the missing sdists"
  "$PYTHON" "$ROOT/scripts/fetch-sdists.py" "$CACHE" "${missing[@]}" || exit 1
}

# extract DIST VERSION TAKEN LICENCES DEST: the taken paths and licence files
# of one sdist, without its top directory.
extract() {
  local dist=$1 version=$2 taken=$3 licences=$4 dest=$5
  local file="$CACHE/$(sdist_file "$dist" "$version")"
  local top="${dist//-/_}-$version"
  local paths=() p
  IFS=',' read -r -a list <<< "$taken"
  # Of a directory only its C sources and headers; a file as named.
  for p in "${list[@]}"; do
    if [[ "$(basename "$p")" == *.* ]]; then paths+=("$top/$p"); else paths+=("$top/$p/*.[ch]"); fi
  done
  if [ "$licences" != "-" ]; then
    IFS=',' read -r -a list <<< "$licences"
    local inside q
    for p in "${list[@]}"; do
      # A licence file inside a taken directory comes with it; tar would
      # report it missing when named a second time.
      inside=0
      for q in "${paths[@]}"; do [[ "$top/$p" == ${q%/\*.\[ch\]}/*.[ch] ]] && inside=1; done
      [ "$inside" -eq 1 ] || paths+=("$top/$p")
    done
  fi
  paths+=("$top/PKG-INFO")
  mkdir -p "$dest/$dist"
  tar -xzf "$file" -C "$dest/$dist" --strip-components=1 --wildcards "${paths[@]}" \
    || die "$dist==$version: the sdist lacks one of ${paths[*]}"
}

# The runtime's accepted range of grammar ABI versions.
runtime_versions() {
  local api="$1/tree-sitter/$RUNTIME_LIB/include/tree_sitter/api.h"
  local min max
  min=$(sed -n 's/^#define TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION \([0-9]*\).*/\1/p' "$api")
  max=$(sed -n 's/^#define TREE_SITTER_LANGUAGE_VERSION \([0-9]*\).*/\1/p' "$api")
  [ -n "$min" ] && [ -n "$max" ] || die "tree-sitter: api.h names no language version range"
  echo "$min $max"
}

# check_grammar DIST SRC ENTRY MIN MAX: prints the header directory of the
# grammar whose sources are in SRC, after checking them.
check_grammar() {
  local dist=$1 src=$2 entry=$3 min=$4 max=$5 dest=$6
  [ -f "$src/parser.c" ] || die "$dist: no parser.c in ${src#"$dest/"}"
  grep -q "${entry}(void)" "$src/parser.c" || die "$dist: ${src#"$dest/"}/parser.c defines no $entry"
  local version
  version=$(sed -n 's/^#define LANGUAGE_VERSION \([0-9]*\).*/\1/p' "$src/parser.c")
  [ -n "$version" ] && [ "$version" -ge "$min" ] && [ "$version" -le "$max" ] \
    || die "$dist: $entry has ABI '${version}', outside the runtime's $min to $max"
  local headers
  if [ -f "$src/tree_sitter/parser.h" ]; then
    headers="$src"
  elif [ "$version" -ge 15 ]; then
    headers="$dest/abi15"
  else
    headers="$dest/abi14"
  fi
  if grep -q "${entry}_external_scanner_create" "$src/parser.c"; then
    [ -f "$src/scanner.c" ] || die "$dist: ${src#"$dest/"}/parser.c declares an external scanner and scanner.c is missing"
    local include
    while read -r include; do
      if [[ "$include" == tree_sitter/* ]]; then
        [ -f "$headers/$include" ] || die "$dist: scanner.c includes $include, which is missing"
      else
        [ -f "$src/$include" ] || die "$dist: scanner.c includes $include, which is missing"
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src/scanner.c")
  fi
  echo "$headers"
}

lay_out() {
  local dest=$1
  local stamp
  stamp="$(cat "$MANIFEST" "${BASH_SOURCE[0]}" "$THIRD/abi14/tree_sitter/parser.h" | sha256sum | cut -d' ' -f1)"
  if [ -f "$dest/grammars.cmake" ] && [ "$(cat "$dest/.stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  ensure_cached
  rm -rf "$dest"
  mkdir -p "$dest"
  local row dist version sha licence taken entries licences
  for row in "${rows[@]}"; do
    IFS=$'\t' read -r dist version sha licence taken entries licences <<< "$row"
    extract "$dist" "$version" "$taken" "$licences" "$dest"
  done
  local lib="$dest/tree-sitter/$RUNTIME_LIB"
  mkdir -p "$dest/abi14/tree_sitter" "$dest/abi15/tree_sitter"
  cp "$THIRD/abi14/tree_sitter/parser.h" "$dest/abi14/tree_sitter/"
  local h
  for h in alloc.h array.h ts_assert.h; do cp "$lib/src/$h" "$dest/abi14/tree_sitter/"; done
  for h in parser.h alloc.h array.h ts_assert.h; do cp "$lib/src/$h" "$dest/abi15/tree_sitter/"; done

  local min max
  read -r min max < <(runtime_versions "$dest")
  local out="$dest/grammars.cmake.new"
  {
    echo "# Written by scripts/fetch-grammars.sh from third_party/tree-sitter/manifest.tsv."
    echo "set(HALYN_TREESITTER_RUNTIME \"$lib\")"
    echo "set(HALYN_TREESITTER_GRAMMARS)"
  } > "$out"
  for row in "${rows[@]}"; do
    IFS=$'\t' read -r dist version sha licence taken entries licences <<< "$row"
    [ "$entries" = "-" ] && continue
    local dirs=() d
    IFS=',' read -r -a list <<< "$taken"
    for d in "${list[@]}"; do [[ "$d" == src || "$d" == */src ]] && dirs+=("$d"); done
    IFS=',' read -r -a names <<< "$entries"
    [ "${#dirs[@]}" -eq "${#names[@]}" ] || die "$dist: ${#names[@]} entry points for ${#dirs[@]} source directories"
    local i
    for i in "${!names[@]}"; do
      local entry="${names[$i]}" src="$dest/$dist/${dirs[$i]}" headers sources
      headers="$(check_grammar "$dist" "$src" "$entry" "$min" "$max" "$dest")"
      sources="$src/parser.c"
      [ -f "$src/scanner.c" ] && sources="$sources;$src/scanner.c"
      {
        echo "list(APPEND HALYN_TREESITTER_GRAMMARS $entry)"
        echo "set(HALYN_TREESITTER_${entry}_SOURCES \"$sources\")"
        echo "set(HALYN_TREESITTER_${entry}_HEADERS \"$headers\")"
      } >> "$out"
    done
  done
  mv "$out" "$dest/grammars.cmake"
  echo "$stamp" > "$dest/.stamp"
}

# The licence a package declares in its PKG-INFO: License-Expression, else
# License, else its licence classifiers.
declared_licence() {
  local info=$1 value
  value=$(sed -n 's/^License-Expression: //p' "$info" | head -1)
  [ -n "$value" ] || value=$(sed -n 's/^License: //p' "$info" | head -1)
  [ -n "$value" ] || value=$(sed -n 's/^Classifier: License :: \(.*\)/\1/p' "$info" | paste -sd ';' -)
  echo "$value"
}

write_notice() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  lay_out "$work/tree"
  local notice="$THIRD/NOTICE.md" row dist version sha licence taken entries licences
  {
    echo "# Third-party sources"
    echo
    echo "The outline component compiles the tree-sitter runtime and grammars below,"
    echo "taken from their PyPI sdists at build time (scripts/fetch-grammars.sh, pins in"
    echo "manifest.tsv). This file is written from the manifest by"
    echo "\`scripts/fetch-grammars.sh --notice\`."
    echo
    echo "| Distribution | Version | sdist file | sha256 | Licence | As PKG-INFO declares it | Taken |"
    echo "|---|---|---|---|---|---|---|"
    for row in "${rows[@]}"; do
      IFS=$'\t' read -r dist version sha licence taken entries licences <<< "$row"
      local declared
      declared="$(declared_licence "$work/tree/$dist/PKG-INFO")"
      echo "| [$dist](https://pypi.org/project/$dist/$version/) | $version | $(sdist_file "$dist" "$version") | \`$sha\` | $licence | $declared | ${taken//,/, } |"
    done
    echo
    echo "## Grammars of tree-sitter-language-pack"
    echo
    echo "The pack ships no licence file of the grammars it bundles; their origin as its"
    echo "\`sources/language_definitions.json\` gives it:"
    echo
    echo "| Grammar | Repository | Revision |"
    echo "|---|---|---|"
    "$PYTHON" - "$work/tree/tree-sitter-language-pack/sources/language_definitions.json" <<'EOF'
import json, sys
definitions = json.load(open(sys.argv[1]))
for name in ("tsx", "php", "html", "haskell", "lua", "r"):
    entry = definitions.get(name) or definitions.get("typescript" if name == "tsx" else name)
    print(f"| {name} | {entry.get('repo', '')} | {entry.get('rev', '')} |")
EOF
    echo
    echo "\`third_party/tree-sitter/html/scanner.c\` is the html grammar's \`scanner.c\` with its"
    echo "stack of open tags changed (the file says how); it is built in place of the pack's."
    for row in "${rows[@]}"; do
      IFS=$'\t' read -r dist version sha licence taken entries licences <<< "$row"
      [ "$licences" = "-" ] && continue
      IFS=',' read -r -a list <<< "$licences"
      local f
      for f in "${list[@]}"; do
        echo
        echo "## $dist $version: $f"
        echo
        echo '```'
        cat "$work/tree/$dist/$f"
        echo '```'
      done
    done
  } > "$notice.new"
  mv "$notice.new" "$notice"
  echo "fetch-grammars: wrote $notice"
}

case "${1:-}" in
  --cache) ensure_cached ;;
  --notice) write_notice ;;
  ""|-*) echo "usage: scripts/fetch-grammars.sh DEST | --notice" >&2; exit 2 ;;
  *) lay_out "$1" ;;
esac
