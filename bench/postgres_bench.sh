#!/usr/bin/env bash
# The PostgreSQL engine beside the server's own tools, on a throwaway
# cluster (scripts/pg-cluster.sh), same data, same run: each command runs
# as a process beside its baseline in interleaved pairs
# (bench/postgres_pairs.py: medians of the client's CPU, of the client's
# and the server's CPU together, of wall time, and the pairs' ratios):
#  1. create the 1,000-table description (create_bench's: 20 fields and 3
#     indexes per table, 500 relations, 200 queries) beside psql replaying
#     `pg_dump --schema-only` of the database it made, in one transaction;
#  2. transfer --rows rows (default 1,000,000) of a SQLite file beside
#     psql's \copy of the same rows from CSV into the same empty table;
#  3. rebuild that drops a field of the loaded table beside the
#     hand-written ALTER TABLE ... DROP COLUMN on an identical copy.
# With --compare PROGRAM (another build of schemora, say main's), the
# databases that program's create and transfer make are checked to be the
# same as this one's: pg_dump --schema-only, and the rows as psql's
# \copy ... TO writes them.
# With --bin PROGRAM, that program is measured instead of this tree's.
#   bash bench/postgres_bench.sh [--rows N] [--runs N] [--compare PROGRAM] [--bin PROGRAM]
#   BUILD_DIR   build folder (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-bench}
rows=1000000
runs=7
compare=""
bin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    --bin) bin=$(realpath "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target schemora create_bench -j 4 >/dev/null
schemora=${bin:-$PWD/$build/schemora}
dir=$(mktemp -d)
chmod 755 "$dir"
pg=$dir/pg
trap 'bash scripts/pg-cluster.sh stop "$pg"; rm -rf "$dir"' EXIT
bash scripts/pg-cluster.sh start "$pg"
uri() { echo "postgresql:///$1?host=$pg&user=postgres"; }
export PGOPTIONS="-c client_min_messages=warning"
sql() { psql -Xq "$(uri postgres)" -c "$1" >/dev/null; }
fresh() { sql "DROP DATABASE IF EXISTS \"$1\"" && sql "CREATE DATABASE \"$1\""; }

postmaster=$(head -1 "$pg/data/postmaster.pid")
pairs=()
# pair NAME PREPARE OURS BASE BASE_NAME: one line of the table.
pair() { pairs+=(--pair "$1" "$2" "$3" "$4" "$5"); }
helpers="$(declare -f uri sql fresh); export PGOPTIONS='$PGOPTIONS'; pg='$pg'"
rows_of() { psql -Xq "$(uri "$1")" -c "\\copy (SELECT * FROM \"$2\" ORDER BY 1) TO STDOUT"; }
dump() { pg_dump --schema-only "$(uri "$1")" | grep -v '^\\\(un\)\?restrict'; }

"./$build/create_bench" --dir "$dir" --runs 1 --only-create >/dev/null
"$schemora" new "$dir/big.dfm" --text >/dev/null
"$schemora" import "$dir/big.dfm" "$dir/bench.db" >/dev/null 2>&1
fresh big
"$schemora" create "$dir/big.dfm" "$(uri big)" >/dev/null 2>&1
pg_dump --schema-only "$(uri big)" >"$dir/big.sql"
pair "create, 1,000 tables" "$helpers; fresh big; fresh replay" \
  "'$schemora' create '$dir/big.dfm' '$(uri big)'" \
  "psql -Xq -1 -v ON_ERROR_STOP=1 '$(uri replay)' -f '$dir/big.sql'" "psql replaying pg_dump"

sqlite3 "$dir/src.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER NOT NULL, Total CURRENCY, Note VARCHAR(60),
                     At DATETIME);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO Orders SELECT i, 1 + i % 1000, i * 0.25, 'order note ' || i, '2026-01-01 10:00:00' FROM n;
SQL
sqlite3 -csv "$dir/src.db" "SELECT * FROM Orders" >"$dir/rows.csv"
fresh t
"$schemora" transfer "$dir/src.db" "$(uri t)" >/dev/null 2>&1
pg_dump --schema-only "$(uri t)" >"$dir/t.sql"
# The baseline's schema is made before the clock starts: only the rows count.
pair "transfer, $rows rows" "$helpers; fresh t; fresh c; psql -Xq '$(uri c)' -f '$dir/t.sql' >/dev/null 2>&1" \
  "'$schemora' transfer '$dir/src.db' '$(uri t)'" \
  "psql -Xq -v ON_ERROR_STOP=1 '$(uri c)' -c \"\\\\copy \\\"Orders\\\" FROM '$dir/rows.csv' CSV\"" "psql \\copy from CSV"

"$schemora" new "$dir/drop.dfm" --text >/dev/null
"$schemora" import "$dir/drop.dfm" "$(uri t)" >/dev/null
"$schemora" show "$dir/drop.dfm" |
  python3 -c 'import json,sys; j=json.load(sys.stdin); t=[t for t in j["tables"] if t["name"]=="Orders"][0]; t["fields"]=[f for f in t["fields"] if f["name"]!="Note"]; print(json.dumps(j))' >"$dir/drop.json"
"$schemora" load-json "$dir/drop.dfm" "$dir/drop.json" >/dev/null
fresh loaded
"$schemora" transfer "$dir/src.db" "$(uri loaded)" >/dev/null 2>&1
pair "rebuild, a field dropped" "$helpers; sql 'DROP DATABASE IF EXISTS r'; sql 'CREATE DATABASE r TEMPLATE loaded'" \
  "'$schemora' rebuild '$dir/drop.dfm' '$(uri r)' --allow-loss" \
  "psql -Xq '$(uri r)' -c 'ALTER TABLE \"Orders\" DROP COLUMN \"Note\"'" "ALTER TABLE ... DROP COLUMN"

python3 bench/postgres_pairs.py --runs "$runs" --postmaster "$postmaster" "${pairs[@]}"

if [ -n "$compare" ]; then
  fresh big && "$schemora" create "$dir/big.dfm" "$(uri big)" >/dev/null 2>&1
  fresh other && "$compare" create "$dir/big.dfm" "$(uri other)" >/dev/null 2>&1
  if diff <(dump big) <(dump other) >/dev/null; then same=identical; else same=DIFFERENT; fi
  echo "create beside $compare: pg_dump --schema-only $same"
  created=$same
  fresh t && "$schemora" transfer "$dir/src.db" "$(uri t)" >/dev/null 2>&1
  fresh other && "$compare" transfer "$dir/src.db" "$(uri other)" >/dev/null 2>&1
  if diff <(dump t) <(dump other) >/dev/null && cmp -s <(rows_of t Orders) <(rows_of other Orders); then
    same=identical
  else
    same=DIFFERENT
  fi
  echo "transfer beside $compare: schema and rows $same"
  [ "$same" = identical ] && [ "$created" = identical ]
fi
