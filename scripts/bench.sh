#!/usr/bin/env bash
# Builds the benchmark programs optimised in build-bench (the test command
# does not build them) and runs the ones named, passing the remaining
# arguments on; the bench/*.sh scripts are run as they stand.
#
#   bash scripts/bench.sh                   list the benchmarks
#   bash scripts/bench.sh NAME [ARGS...]    build and run one, e.g. form_bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
if [[ $# -eq 0 ]]; then
  echo "benchmarks:"
  for f in bench/*.cpp bench/*_bench.sh; do
    n=$(basename "$f")
    echo "  ${n%.cpp}"
  done
  exit 0
fi
name=$1
shift
if [[ -f bench/$name ]]; then
  BUILD_DIR=$build exec bash "bench/$name" "$@"
fi
if [[ ! -f bench/$name.cpp ]]; then
  echo "bench.sh: no benchmark named '$name' (run without arguments for the list)" >&2
  exit 2
fi
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target "$name" -j "$(nproc)" >/dev/null
exec "./$build/$name" "$@"
