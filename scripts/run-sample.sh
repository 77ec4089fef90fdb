#!/usr/bin/env bash
# Builds everything and runs schemora on a sample form.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
tmp=$(mktemp -d) && cp ../shared/fixtures/forms/random-1/form.dfm "$tmp/form.dfm" && ./build/schemora info "$tmp/form.dfm" && ./build/schemora show "$tmp/form.dfm"
