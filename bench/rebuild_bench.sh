#!/usr/bin/env bash
# Builds the rebuild benchmark (optimised) and runs it: a database of
# 1,000,000 rows in five related tables (about 200 MB) is rebuilt to a
# description that drops one field, every changed table copied whole, beside
# the same change written by hand as SQL for the stock sqlite3 shell and
# `sqlite-utils transform`; then rebuilt the default way to descriptions that
# change nothing, add a field at the end, drop a field and add an index, each
# beside the cheapest statement of the sqlite3 shell (a table of ratios).
# Extra arguments go to the benchmark, e.g. --rows 100000 for a quick check,
# or --runs 5.
#   BUILD_DIR   build folder (default: build-bench)
#   BENCH_DIR   where the database files go (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target rebuild_bench -j "$(nproc)"
args=("$@")
if [ -n "${BENCH_DIR:-}" ]; then args+=(--dir "$BENCH_DIR"); fi
"$build/rebuild_bench" "${args[@]}"
