#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says, then builds
# everything and runs the tests twice: a plain build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. After the plain
# tests, scripts/embed-check.sh builds and runs the embedding example against
# the library installed from that build and as a subproject.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Mermaid from the npm registry, so that the diagram test reads our Mermaid
# output with Mermaid's own parser (idempotent; kept in ~/.cache).
bash scripts/install-mermaid.sh >/dev/null
# Formatting first: a file that clang-format would change fails the run,
# naming the file (fix with: clang-format -i FILE).
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
jobs=$(nproc)
# A throwaway PostgreSQL cluster for the PostgreSQL engine's tests, stopped
# and removed when the script ends, also when a test fails.
pgdir=$(mktemp -d /tmp/schemora-pg.XXXXXX)
chmod 755 "$pgdir"
trap 'bash scripts/pg-cluster.sh stop "$pgdir"' EXIT
bash scripts/pg-cluster.sh start "$pgdir"
export SCHEMORA_TEST_PG_HOST=$pgdir
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
JOBS=$jobs bash scripts/embed-check.sh build
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCHEMORA_SANITIZE=ON -DSCHEMORA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs")
