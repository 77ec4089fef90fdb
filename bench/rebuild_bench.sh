#!/usr/bin/env bash
# Builds the rebuild benchmark (optimised) and runs it: a database of
# 1,000,000 rows in five related tables (about 200 MB) is rebuilt to a
# description that drops one field, beside the same change written by hand
# as SQL for the stock sqlite3 shell and `sqlite-utils transform`.
# Extra arguments go to the benchmark, e.g. --rows 250000 or --runs 5.
#   BUILD_DIR   build folder (default: build)
#   BENCH_DIR   where the database files go (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target rebuild_bench -j "$(nproc)"
args=("$@")
if [ -n "${BENCH_DIR:-}" ]; then args+=(--dir "$BENCH_DIR"); fi
"$build/rebuild_bench" "${args[@]}"
