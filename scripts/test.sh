#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says, then builds
# everything and runs the tests twice: a plain build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. After the plain
# tests, scripts/embed-check.sh builds and runs the embedding example against
# the library installed from that build and as a subproject. Last, the
# tests that run the library on several threads under ThreadSanitizer.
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
# ccache, when the machine has it, keeps compiled objects between runs and
# between the builds of one run (CMake reads the launcher from the
# environment, also in scripts/embed-check.sh).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
# A throwaway PostgreSQL cluster for the PostgreSQL engine's tests, stopped
# and removed when the script ends, also when a test fails.
pgdir=$(mktemp -d /tmp/schemora-pg.XXXXXX)
chmod 755 "$pgdir"
trap 'bash scripts/pg-cluster.sh stop "$pgdir"' EXIT
bash scripts/pg-cluster.sh start "$pgdir"
export SCHEMORA_TEST_PG_HOST=$pgdir
# The benchmarks are not built here: scripts/bench.sh builds and runs them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=OFF >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
JOBS=$jobs bash scripts/embed-check.sh build
# The sanitizer build runs the tests whose work is in this process. Those
# whose work is elsewhere ran once above and are not repeated: the
# PostgreSQL tests (the server's work), the kill loops (processes killed
# at many moments), and the tests that hand our output to Chromium or to
# Mermaid under node; and the contract suite's PostgreSQL cases.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCHEMORA_SANITIZE=ON -DSCHEMORA_BENCH=OFF \
  -DSCHEMORA_SERVER_TESTS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
outside='KillAtAnyMoment|KilledAt(Any|Every)|KilledRunsLeft|AKilledTransfer|InChromium|MermaidReads|HtmlShowsThemAsText|Contract\..*/PostgreSQL'
(cd build-asan && ctest --output-on-failure -j "$jobs" -E "$outside")
# ThreadSanitizer, in a build of its own that makes only the test program
# holding the tests that run the library on several threads at once (2 and
# 8 threads, each with its own form and files, and the notes each thread
# captures), and runs those tests.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCHEMORA_SANITIZE=thread -DSCHEMORA_BENCH=OFF \
  -DSCHEMORA_SERVER_TESTS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_api
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_api --gtest_filter='*ApiThreads*:ApiNotes*' --gtest_brief=1
