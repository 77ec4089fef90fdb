#!/usr/bin/env bash
# Builds the schemora program (only what it needs) and runs it on a sample
# form.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target schemora
out=$(mktemp -d)
# The sample shop: its description, a database created from it (tables,
# relations, queries, then the Script's sample rows), checked by the stock
# sqlite3 shell, and the text report.
./build/schemora info examples/shop.txt
./build/schemora create examples/shop.txt "$out/shop.db"
sqlite3 "$out/shop.db" "PRAGMA integrity_check; SELECT 'customers: ' || count(*) FROM Customers; SELECT 'order lines: ' || count(*) FROM OrderLines;"
./build/schemora rebuild examples/shop.txt "$out/shop.db" --dry-run
# The same description as a real Access file, read back by mdbtools.
./build/schemora create examples/shop.txt "$out/shop.mdb"
mdb-ver "$out/shop.mdb"
mdb-tables -1 "$out/shop.mdb"
./build/schemora report examples/shop.txt "$out/shop-report.txt"
cat "$out/shop-report.txt"
echo "database and report in $out"
