#!/usr/bin/env bash
# Builds and runs examples/embed both ways an application can take the
# library: installed (cmake --install into a temporary prefix, then
# find_package(Schemora)) and built along (add_subdirectory). Each time the
# application creates its database, then rebuilds it, and the stock sqlite3
# shell checks the file. The application is built as C++17 and takes the
# library's notes through its own handler. The installed headers are only
# those the public header includes.
#
#   bash scripts/embed-check.sh [BUILD-DIR]
#
# BUILD-DIR: an existing build of this project to install from (it is
# built first); without it the library is configured and built on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build=${1:-}
if [[ -z $build ]]; then
  build=$work/schemora
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSCHEMORA_TESTS=OFF -DSCHEMORA_BENCH=OFF -DSCHEMORA_CLI=OFF -DSCHEMORA_INSTALL=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target schemora_lib
cmake --install "$build" --prefix "$work/prefix" --component library >/dev/null

# The installed headers are the library's interface: none of them may need
# the engines' own headers.
if grep -rnE '#include *[<"](sqlite3|mdbtools|glib|libpq-fe)\.h' "$work/prefix/include"; then
  echo "embed-check: an installed header includes an engine's library header" >&2
  exit 1
fi
# ... and every header an installed one includes by its project path is
# installed too: nothing reaches into the library's own folders.
missing=0
while IFS= read -r line; do
  inc=${line#*\"}
  inc=${inc%%\"*}
  if [[ ! -f $work/prefix/include/$inc ]]; then
    echo "embed-check: ${line%%:*} includes \"$inc\", which is not installed" >&2
    missing=1
  fi
done < <(grep -rHE '^#include +"' "$work/prefix/include")
if [[ $missing != 0 ]]; then exit 1; fi
# ... and they are the public header and version.h alone.
installed=$(cd "$work/prefix/include" && find . -type f | sort | tr '\n' ' ')
if [[ $installed != "./schemora/schemora.h ./schemora/version.h " ]]; then
  echo "embed-check: installed headers are not just the public ones: $installed" >&2
  exit 1
fi
echo "installed headers: $installed"

run_app() {
  local app=$1 db=$2
  "$app" "$db" | tee "$work/out.txt"
  grep -q "^created $db\$" "$work/out.txt"
  # The library's note reached the application's handler, not standard error.
  grep -q "^note: Query 'ClearEmails' has no view" "$work/out.txt"
  sqlite3 "$db" "INSERT INTO Contacts (GroupID, Name, Email) VALUES (2, 'Dana', 'dana@example.com');"
  "$app" "$db" | tee "$work/out.txt"
  grep -q "dry run" "$work/out.txt"
  grep -q "^rebuilt $db\$" "$work/out.txt"
  local check
  check=$(sqlite3 "$db" "PRAGMA integrity_check; PRAGMA foreign_key_check; SELECT count(*) FROM Groups; SELECT Name FROM ContactsByGroup;")
  if [[ $check != $'ok\n2\nDana' ]]; then
    echo "embed-check: $db after the rebuild holds:" >&2
    echo "$check" >&2
    exit 1
  fi
}

echo "== find_package(Schemora) from an installed prefix"
cmake -S examples/embed -B "$work/installed" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/installed" -j "$jobs"
run_app "$work/installed/addressbook" "$work/installed.db"

echo "== add_subdirectory(SCHEMORA_SOURCE)"
# This build compiles the library a second time; it checks how the
# library builds inside an application, not its speed, so it is built
# without optimisation or debug information, the quickest to compile.
cmake -S examples/embed -B "$work/subdir" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DSCHEMORA_SOURCE="$root" >/dev/null
cmake --build "$work/subdir" -j "$jobs"
run_app "$work/subdir/addressbook" "$work/subdir.db"
echo "embed-check: both ways built and ran"
