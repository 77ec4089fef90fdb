#!/usr/bin/env bash
# A long fuzz run of every reader that takes outside bytes (tests/fuzz and
# tests/form_fuzz), built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/.
#
#   bash scripts/fuzz.sh [EXECUTIONS] [SEED]
#
# EXECUTIONS is the number of inputs each target tries (default 100000;
# the test suite's short run uses each target's own small number); SEED
# varies the inputs (default 1). Bounded by executions, not by time. It
# prints each target's line ("fuzz TARGET: N executions, M accepted, seed
# S") and the crashes: a failing execution is named with its target,
# number and seed, which give its input again.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100000}
seed=${2:-1}
jobs=${JOBS:-4}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCHEMORA_SANITIZE=ON -DSCHEMORA_BENCH=OFF \
  -DSCHEMORA_SERVER_TESTS=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target test_fuzz test_form_fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SCHEMORA_FUZZ_RUNS=$runs SCHEMORA_FUZZ_SEED=$seed
status=0
start=$(date +%s)
# Each target gets EXECUTIONS divided by its cost: repair writes and
# checks a file per execution (/20), the Access file and writer targets
# fork a reader per execution (/200).
run() {  # FILTER DIVISOR
  SCHEMORA_FUZZ_RUNS=$((runs / $2)) ./build-asan/test_fuzz --gtest_filter="$1" --gtest_brief=1 || status=1
}
run '*JetSql*' 1
run '*Json*' 1
run '*AccessStructures*' 1
run '*AccessReadersStream*' 1
run '*CopyText*' 1
run '*DamagedSqlite*' 20
run '*DamagedAccessFiles*:*AccessWriter*' 200
./build-asan/test_form_fuzz --gtest_brief=1 || status=1
echo "fuzz forms: $((2 * runs)) executions (binary and text)"
echo "fuzz.sh: $(( $(date +%s) - start )) s, exit $status"
exit $status
