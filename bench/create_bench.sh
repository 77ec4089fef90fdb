#!/usr/bin/env bash
# Builds create_bench optimised and runs it: creating a database from a
# description of 1,000 tables, 500 relations and 200 queries beside the
# sqlite3 shell replaying the file's own .dump, and compacting beside
# VACUUM INTO. With --profile, records the creation with perf and prints
# where the time goes.
#
#   bash bench/create_bench.sh [--build DIR] [--profile] [create_bench options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
profile=0
args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --profile) profile=1; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target create_bench -j 2 >/dev/null
if [[ $profile -eq 0 ]]; then
  "./$build/create_bench" "${args[@]}"
  exit 0
fi
if ! command -v perf >/dev/null; then
  echo "perf is not installed" >&2
  exit 1
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
perf record -g -o "$data/perf.data" "./$build/create_bench" --only-create --runs 1 "${args[@]}"
perf report -i "$data/perf.data" --no-children --stdio --percent-limit 2 2>/dev/null | head -80
