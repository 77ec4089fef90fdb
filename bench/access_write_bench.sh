#!/usr/bin/env bash
# Writing an Access file beside writing SQLite and beside reading the Access
# file back, on the same data in the same run (best of --runs, wall-clock
# seconds): a SQLite database of --rows rows (default 1,000,000) in two
# related tables with an index is transferred
#  1. into a new .mdb (`schemora transfer src.db out.mdb`),
#  2. into a new SQLite file (`schemora transfer src.db out.db`): a copy of
#     the source's file (VACUUM INTO) that the rebuild then finds already
#     right, so a floor no row-by-row writer reaches,
#  3. the same rows inserted by the sqlite3 shell into a new SQLite file made
#     from the same schema (tables and index first, then INSERT ... SELECT
#     from the attached source): the fair baseline, every row written and
#     indexed,
#  4. and the .mdb is read back whole by `mdb-export` (every table to
#     /dev/null), the speed the usual Access reader gives.
# The ratios are printed; peak memory of the .mdb transfer (and of the
# transfer of half the rows, to show it does not grow with them) comes from
# /usr/bin/time.
#   BUILD_DIR   build folder (default: build-bench)
#   SCHEMORA    a schemora program to time instead of building one (to set
#               an earlier build beside this one)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-bench}
rows=1000000
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -n "${SCHEMORA:-}" ]; then
  schemora=$(realpath "$SCHEMORA")
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target schemora -j "${JOBS:-4}" >/dev/null
  schemora=$PWD/$build/schemora
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=bench/timing.sh
source bench/timing.sh
peak() { # peak resident memory in MB of a command
  /usr/bin/time -f '%M' -o "$dir/mem" "$@" >/dev/null 2>&1
  echo "$(( $(cat "$dir/mem") / 1024 ))"
}

echo "SQLite: $rows rows"
sqlite3 "$dir/src.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
CREATE TABLE Customer (Id INTEGER PRIMARY KEY, Name VARCHAR(40) NOT NULL);
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER REFERENCES Customer (Id), Total CURRENCY,
                     Note VARCHAR(60), At DATETIME);
CREATE INDEX OrdersCustomer ON Orders (Customer);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO Customer SELECT i, 'Customer ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO Orders SELECT i, 1 + i % 1000, i * 0.25, 'order note ' || i, '2026-01-01 10:00:00' FROM n;
SQL
echo "  source $(( $(stat -c %s "$dir/src.db") / 1048576 )) MB"

exportAll() {
  local t
  mdb-tables -1 "$dir/t.mdb" | while read -r t; do mdb-export "$dir/t.mdb" "$t" >/dev/null; done
}
# The fair baseline: the schema made first, then every row inserted.
insertAll() {
  rm -f "$dir/fair.db"
  sqlite3 "$dir/fair.db" >/dev/null <<SQL
CREATE TABLE Customer (Id INTEGER PRIMARY KEY, Name VARCHAR(40) NOT NULL);
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER REFERENCES Customer (Id), Total CURRENCY,
                     Note VARCHAR(60), At DATETIME);
CREATE INDEX OrdersCustomer ON Orders (Customer);
ATTACH '$dir/src.db' AS src;
BEGIN;
INSERT INTO Customer SELECT * FROM src.Customer;
INSERT INTO Orders SELECT * FROM src.Orders;
COMMIT;
SQL
}
t_mdb=$(best "'$schemora' transfer '$dir/src.db' '$dir/t.mdb' >/dev/null 2>&1" "rm -f '$dir/t.mdb'")
t_db=$(best "'$schemora' transfer '$dir/src.db' '$dir/t.db' >/dev/null 2>&1" "rm -f '$dir/t.db'")
t_fair=$(best "insertAll")
# Half the rows, for the memory: a copy of the source holding the first half.
sqlite3 "$dir/src.db" "VACUUM INTO '$dir/half.db'"
sqlite3 "$dir/half.db" "DELETE FROM Orders WHERE Id > $rows / 2; VACUUM"
rm -f "$dir/t.mdb"
memHalf=$(peak "$schemora" transfer "$dir/half.db" "$dir/t.mdb")
rm -f "$dir/t.mdb"
mem=$(peak "$schemora" transfer "$dir/src.db" "$dir/t.mdb")
[ "$(mdb-count "$dir/t.mdb" Orders)" = "$rows" ] || { echo "the .mdb does not hold $rows rows" >&2; exit 1; }
t_export=$(best "exportAll")
echo "  .mdb $(( $(stat -c %s "$dir/t.mdb") / 1048576 )) MB, .db $(( $(stat -c %s "$dir/t.db") / 1048576 )) MB"
echo "  transfer into .mdb           $t_mdb s   peak memory $mem MB ($memHalf MB for half the rows)"
echo "  transfer into SQLite         $t_db s   (.mdb/SQLite copy $(ratio "$t_mdb" "$t_db"))"
echo "  sqlite3 inserting the rows   $t_fair s   (.mdb/SQLite inserts $(ratio "$t_mdb" "$t_fair"))"
echo "  mdb-export of the .mdb       $t_export s   (writing/reading $(ratio "$t_mdb" "$t_export"))"
