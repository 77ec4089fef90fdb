#!/usr/bin/env bash
# Builds the schemora program optimised in build-bench and runs every
# command as a user runs it, as a process, beside the tool a user would
# pick for the same job, in the same run (bench/process_bench.py): start-up
# beside `sqlite3 --version`, import beside `sqlite3 DB .schema` (250, 1,000
# and 4,000 tables), Access import beside `mdb-schema` on the fixtures and
# on a file of --access-tables tables written by schemora transfer, a
# rebuild that changes nothing beside `.schema` and one that adds a field
# beside `ALTER TABLE ... ADD COLUMN`, create beside the sqlite3 shell
# replaying the database's own dump (250 and 1,000 tables), and create from
# the form an import of a shell-made database wrote (its tables in SQLite's
# words) beside the shell replaying that database's dump (1,000 and 4,000
# tables). Medians of interleaved pairs, CPU and wall time, and their ratios.
#
#   bash bench/process_bench.sh [--runs N] [--only startup,import,access,rebuild,create,native]
#                               [--tables 250,1000,4000] [--create-tables 250,1000]
#                               [--native-tables 1000,4000] [--access-tables 300] [--rows N] [--bin PROGRAM] [--keep DIR]
#   BUILD_DIR   build folder (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
args=("$@")
if [[ " $* " != *" --bin "* ]]; then
  bash scripts/install-deps.sh >/dev/null
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target schemora -j 4 >/dev/null
  args+=(--bin "$build/schemora")
fi
exec python3 bench/process_bench.py "${args[@]}"
