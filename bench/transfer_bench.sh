#!/usr/bin/env bash
# The transfer beside what users do without it, on the same data in the same
# run (best of --runs, wall-clock seconds):
#  1. The largest Access fixture: `schemora transfer` beside mdb-export piped
#     into the sqlite3 shell's .import, table by table (which keeps neither
#     types nor keys nor relations).
#  2. A SQLite database of --rows rows (default 1,000,000) in two related
#     tables with an index: `schemora transfer` to its own schema, and to a
#     description that drops a field, beside `VACUUM INTO` (and VACUUM INTO
#     followed by ALTER TABLE DROP COLUMN for the second).
# Peak memory of the transfer comes from /usr/bin/time.
#   BUILD_DIR   build folder (default: build-bench)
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target schemora -j "$(nproc)" >/dev/null
schemora=$PWD/$build/schemora
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=bench/timing.sh
source bench/timing.sh
peak() { # peak resident memory in MB of a command
  /usr/bin/time -f '%M' -o "$dir/mem" "$@" >/dev/null 2>&1
  echo "$(( $(cat "$dir/mem") / 1024 ))"
}

access=$(ls -S tests/fixtures/access/*.mdb tests/fixtures/access/*.accdb | head -1)
echo "Access: $(basename "$access") ($(stat -c %s "$access") bytes, $(mdb-tables -1 "$access" | wc -l) tables)"
pipeline() {
  local t
  mdb-tables -1 "$access" | while read -r t; do
    mdb-export "$access" "$t" | sqlite3 "$dir/pipe.db" ".import --csv /dev/stdin \"$t\""
  done
}
t_transfer=$(best "'$schemora' transfer '$access' '$dir/a.db' >/dev/null 2>&1" "rm -f '$dir/a.db'")
t_pipe=$(best "pipeline" "rm -f '$dir/pipe.db'")
echo "  schemora transfer            $t_transfer s"
echo "  mdb-export | sqlite3 .import $t_pipe s   (transfer/pipeline $(ratio "$t_transfer" "$t_pipe"), target < 1)"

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
"$schemora" new "$dir/own.dfm" --text >/dev/null
"$schemora" import "$dir/own.dfm" "$dir/src.db" >/dev/null
"$schemora" new "$dir/drop.dfm" --text >/dev/null
"$schemora" import "$dir/drop.dfm" "$dir/src.db" >/dev/null
"$schemora" show "$dir/drop.dfm" |
  python3 -c 'import json,sys; j=json.load(sys.stdin); t=[t for t in j["tables"] if t["name"]=="Orders"][0]; t["fields"]=[f for f in t["fields"] if f["name"]!="Note"]; print(json.dumps(j))' >"$dir/drop.json"
"$schemora" load-json "$dir/drop.dfm" "$dir/drop.json" >/dev/null

t_own=$(best "'$schemora' transfer '$dir/src.db' '$dir/t.db' >/dev/null 2>&1" "rm -f '$dir/t.db'")
t_vac=$(best "sqlite3 '$dir/src.db' \"VACUUM INTO '$dir/v.db'\"" "rm -f '$dir/v.db'")
t_drop=$(best "'$schemora' transfer '$dir/src.db' '$dir/t.db' --form '$dir/drop.dfm' >/dev/null 2>&1" "rm -f '$dir/t.db'")
t_vacdrop=$(best "sqlite3 '$dir/src.db' \"VACUUM INTO '$dir/v.db'\" && sqlite3 '$dir/v.db' 'ALTER TABLE Orders DROP COLUMN Note'" \
  "rm -f '$dir/v.db'")
rm -f "$dir/t.db"
mem=$(peak "$schemora" transfer "$dir/src.db" "$dir/t.db" --form "$dir/drop.dfm")
echo "  transfer, own schema         $t_own s   VACUUM INTO $t_vac s   ratio $(ratio "$t_own" "$t_vac") (target < 2)"
echo "  transfer, a field dropped    $t_drop s   VACUUM INTO + DROP COLUMN $t_vacdrop s   ratio $(ratio "$t_drop" "$t_vacdrop")"
echo "  peak memory of the transfer  $mem MB"
