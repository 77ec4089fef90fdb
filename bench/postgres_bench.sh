#!/usr/bin/env bash
# The PostgreSQL engine beside the server's own tools, on a throwaway
# cluster (scripts/pg-cluster.sh), same data, same run (best of --runs,
# wall-clock seconds):
#  1. create the 1,000-table description (create_bench's: 20 fields and 3
#     indexes per table, 500 relations, 200 queries) beside psql replaying
#     `pg_dump --schema-only` of the database it made, in one transaction;
#  2. transfer --rows rows (default 1,000,000) of a SQLite file beside
#     psql's \copy of the same rows from CSV into the same empty table;
#  3. rebuild that drops a field of the loaded table beside the
#     hand-written ALTER TABLE ... DROP COLUMN on an identical copy.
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
cmake --build "$build" --target schemora create_bench -j "$(nproc)" >/dev/null
schemora=$PWD/$build/schemora
dir=$(mktemp -d)
chmod 755 "$dir"
pg=$dir/pg
trap 'bash scripts/pg-cluster.sh stop "$pg"; rm -rf "$dir"' EXIT
bash scripts/pg-cluster.sh start "$pg"
uri() { echo "postgresql:///$1?host=$pg&user=postgres"; }
export PGOPTIONS="-c client_min_messages=warning"
sql() { psql -Xq "$(uri postgres)" -c "$1" >/dev/null; }
fresh() { sql "DROP DATABASE IF EXISTS \"$1\"" && sql "CREATE DATABASE \"$1\""; }

# shellcheck source=bench/timing.sh
source bench/timing.sh

echo "Create: 1,000 tables, 500 relations, 200 queries"
"./$build/create_bench" --dir "$dir" --runs 1 --only-create >/dev/null
"$schemora" new "$dir/big.dfm" --text >/dev/null
"$schemora" import "$dir/big.dfm" "$dir/bench.db" >/dev/null 2>&1
t_create=$(best "'$schemora' create '$dir/big.dfm' '$(uri big)' >/dev/null 2>&1" "fresh big")
pg_dump --schema-only "$(uri big)" >"$dir/big.sql"
t_replay=$(best "psql -Xq -1 -v ON_ERROR_STOP=1 '$(uri replay)' -f '$dir/big.sql' >/dev/null 2>&1" "fresh replay")
echo "  schemora create              $t_create s"
echo "  psql replaying pg_dump       $t_replay s   (ratio $(ratio "$t_create" "$t_replay"))"

echo "Transfer: $rows SQLite rows"
sqlite3 "$dir/src.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER NOT NULL, Total CURRENCY, Note VARCHAR(60),
                     At DATETIME);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO Orders SELECT i, 1 + i % 1000, i * 0.25, 'order note ' || i, '2026-01-01 10:00:00' FROM n;
SQL
sqlite3 -csv "$dir/src.db" "SELECT * FROM Orders" >"$dir/rows.csv"
t_transfer=$(best "'$schemora' transfer '$dir/src.db' '$(uri t)' >/dev/null 2>&1" "fresh t")
pg_dump --schema-only "$(uri t)" >"$dir/t.sql"
copy_rows() {
  psql -Xq -v ON_ERROR_STOP=1 "$(uri c)" -f "$dir/t.sql" >/dev/null 2>&1
  psql -Xq -v ON_ERROR_STOP=1 "$(uri c)" -c "\\copy \"Orders\" FROM '$dir/rows.csv' CSV" >/dev/null
}
# The baseline's schema is made before the clock starts: only the rows count.
t_copy=$(best "psql -Xq -v ON_ERROR_STOP=1 '$(uri c)' -c \"\\\\copy \\\"Orders\\\" FROM '$dir/rows.csv' CSV\" >/dev/null" \
  "fresh c; psql -Xq '$(uri c)' -f '$dir/t.sql' >/dev/null 2>&1")
echo "  schemora transfer            $t_transfer s"
echo "  psql \\copy from CSV          $t_copy s   (ratio $(ratio "$t_transfer" "$t_copy"))"

echo "Rebuild: a field dropped from $rows rows"
"$schemora" new "$dir/drop.dfm" --text >/dev/null
"$schemora" import "$dir/drop.dfm" "$(uri t)" >/dev/null
"$schemora" show "$dir/drop.dfm" |
  python3 -c 'import json,sys; j=json.load(sys.stdin); t=[t for t in j["tables"] if t["name"]=="Orders"][0]; t["fields"]=[f for f in t["fields"] if f["name"]!="Note"]; print(json.dumps(j))' >"$dir/drop.json"
"$schemora" load-json "$dir/drop.dfm" "$dir/drop.json" >/dev/null
t_rebuild=$(best "'$schemora' rebuild '$dir/drop.dfm' '$(uri r)' --allow-loss >/dev/null 2>&1" \
  "sql 'DROP DATABASE IF EXISTS r'; sql 'CREATE DATABASE r TEMPLATE t'")
t_alter=$(best "psql -Xq '$(uri r)' -c 'ALTER TABLE \"Orders\" DROP COLUMN \"Note\"' >/dev/null" \
  "sql 'DROP DATABASE IF EXISTS r'; sql 'CREATE DATABASE r TEMPLATE t'")
echo "  schemora rebuild             $t_rebuild s"
echo "  ALTER TABLE ... DROP COLUMN  $t_alter s   (ratio $(ratio "$t_rebuild" "$t_alter"))"
