#!/usr/bin/env bash
# Shared set-up of demo.sh and test.sh: installs what this machine lacks.
#   scripts/setup.sh [apt] [venv]
# "apt" installs the Debian packages the C++ build needs; "venv" makes .venv
# and installs the Python build and test tools into it, then fills the
# machine's cache of the tree-sitter sdists the build compiles
# (scripts/fetch-grammars.sh). With no argument it
# does both. It builds nothing: demo.sh and test.sh each build the module
# their own way. Safe to run again: it only installs what is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# clang 19 is the compiler (pyproject.toml); libclang-rt-19-dev holds its
# sanitizer and libFuzzer runtimes, llvm-19 the symbolizer they look for
# (without it reports have no names and suppressions by name match nothing),
# lld-19 the linker the build takes when it is there (a fraction of GNU ld's
# link time for the test programs).
APT_PACKAGES=(
  clang-19 libclang-rt-19-dev llvm-19 lld-19 pkg-config git
  python3 python3-dev python3-venv
  nlohmann-json3-dev libfmt-dev libboost1.81-dev libboost-system1.81-dev
  libssl-dev libcurl4-openssl-dev libpcre2-dev pkg-config openssl ca-certificates
  libgtest-dev libgmock-dev libicu-dev libkissfft-dev
  dbus gnome-keyring libsecret-tools
  libonig-dev
  universal-ctags
  chromium xvfb
  sqlite3 nodejs
)
PIP_TOOLS=(pip "scikit-build-core>=0.10" "pybind11>=2.13" "cmake>=3.24" ninja pytest pytest-xdist websockets jsonschema
  numpy regex "gguf==0.19.0" "tokenizers==0.22.2" "networkx==3.6.1" "scipy==1.17.1" "hypercorn==0.18.0"
  "mypy==2.5.0" "huggingface_hub==1.33.0" "mini-swe-agent==2.4.6")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_apt_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=()
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}"
  fi
}

make_venv() {
  if [ ! -x "$VENV/bin/python" ]; then
    python3 -m venv "$VENV"
  fi
  "$VENV/bin/python" -m pip install -q --upgrade "${PIP_TOOLS[@]}"
  HALYN_FETCH_PYTHON="$VENV/bin/python" bash "$ROOT/scripts/fetch-grammars.sh" --cache
}

steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=(apt venv)
for step in "${steps[@]}"; do
  case "$step" in
    apt) install_missing_apt_packages ;;
    venv) make_venv ;;
    *) echo "setup: unknown step '$step' (expected apt or venv)" >&2; exit 2 ;;
  esac
done
