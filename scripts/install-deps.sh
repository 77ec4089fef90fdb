#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Idempotent: does nothing when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang-format git
  libsqlite3-dev sqlite3
  libgtest-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  mdbtools mdbtools-dev libmdb3 libglib2.0-dev
  sqlite-utils
  libgraphviz-dev python3 chromium
  libpq-dev postgresql postgresql-contrib
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
