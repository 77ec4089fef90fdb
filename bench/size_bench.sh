#!/usr/bin/env bash
# Size figures: each step's wall-clock seconds and peak resident memory
# (from /usr/bin/time -v), beside the sqlite3 shell's own handling of the
# same schema or data where it has one. One run each (these are long).
#  1. Schemas of --tables counts of tables (default "10000 20000"), five
#     fields and an index each, one relation per ten tables: the shell
#     making them from SQL, reading them back (.schema) and VACUUM INTO,
#     beside schemora's load-json of the same description, create, a
#     rebuild that changes nothing and its dry run, import of the shell's
#     file, a transfer of it to the description, compact and the HTML and
#     Markdown reports. Then (--native, default "1000 2000 4000") create
#     from a description imported from SQLite, whose tables are made from
#     their own text.
#  2. One table of 2,000 fields (and 2,000 rows): the same steps.
#  3. A 50 MB memo value: transfer into a SQLite file and into an .mdb
#     beside VACUUM INTO; its peak memory beside the value's size.
#  4. An Access file of --rows rows (default 1,000,000; written by
#     `schemora transfer` first): `schemora transfer` into SQLite beside
#     mdb-export piped into the shell's .import.
# Each line: STEP  SECONDS s  PEAK MB  (and the shell's figure beside it).
#   BUILD_DIR   build folder (default: build-bench)
#   --only tables|native|fields|memo|rows   one part
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
tables="10000 20000"
native="1000 2000 4000"
rows=1000000
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tables) tables=$2; shift 2 ;;
    --native) native=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ! -x "$build/schemora" ] || [ "${BUILD_DIR:-}" = "" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEMORA_BENCH=ON -DSCHEMORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target schemora -j 4 >/dev/null
fi
schemora=$PWD/$build/schemora
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# measure LABEL COMMAND...: runs the command once, prints its seconds and
# peak memory; a failing command is named with its last error line.
measure() {
  local label=$1
  shift
  local status=0
  /usr/bin/time -v -o "$dir/time" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  local secs mb
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
           for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$dir/time")
  mb=$(awk -F': ' '/Maximum resident set size/ { printf "%d", $2 / 1024 }' "$dir/time")
  if [ "$status" -ne 0 ]; then
    printf '  %-40s FAILED (exit %d): %s\n' "$label" "$status" "$(grep -v '^\s*$' "$dir/err" | tail -1)"
  else
    printf '  %-40s %8s s %6s MB\n' "$label" "$secs" "$mb"
  fi
}

# The SQL of a schema of $1 tables: five fields and an index each, a
# foreign key from every tenth table to the table ten before it.
schema_sql() {
  awk -v n="$1" 'BEGIN {
    print "BEGIN;"
    for (i = 1; i <= n; i++) {
      ref = (i > 10 && i % 10 == 0) ? sprintf(" REFERENCES T%d (Id)", i - 10) : ""
      printf "CREATE TABLE T%d (Id INTEGER PRIMARY KEY, Name VARCHAR(50) NOT NULL, Amount DOUBLE, At DATETIME, Ref INTEGER%s);\n", i, ref
      printf "CREATE INDEX T%dName ON T%d (Name);\n", i, i
    }
    print "COMMIT;"
  }'
}

# The same schema as a description in JSON (for load-json).
schema_json() {
  awk -v n="$1" 'BEGIN {
    printf "{\"tables\": ["
    for (i = 1; i <= n; i++)
      printf "%s{\"name\": \"T%d\", \"fields\": [{\"name\": \"Id\", \"type\": \"Long\"}, {\"name\": \"Name\", \"type\": \"Text\", \"size\": 50, \"required\": true}, {\"name\": \"Amount\", \"type\": \"Double\"}, {\"name\": \"At\", \"type\": \"Date\"}, {\"name\": \"Ref\", \"type\": \"Long\"}], \"indexes\": [{\"name\": \"PrimaryKey\", \"primary\": true, \"unique\": true, \"required\": true, \"fields\": [\"Id\"]}, {\"name\": \"T%dName\", \"fields\": [\"Name\"]}]}", (i > 1 ? ", " : ""), i, i
    printf "], \"relations\": ["
    sep = ""
    for (i = 20; i <= n; i += 10) {
      printf "%s{\"name\": \"R%d\", \"table\": \"T%d\", \"foreignTable\": \"T%d\", \"fields\": [{\"name\": \"Id\", \"foreignName\": \"Ref\"}]}", sep, i, i - 10, i
      sep = ", "
    }
    print "], \"queries\": []}"
  }'
}

if [ -z "$only" ] || [ "$only" = tables ]; then
  for n in $tables; do
    echo "$n tables (5 fields and an index each, $((n / 10 - 1)) relations)"
    schema_sql "$n" >"$dir/schema.sql"
    schema_json "$n" >"$dir/schema.json"
    rm -f "$dir/shell.db" "$dir/form.txt" "$dir/back.txt" "$dir/new.db" "$dir/copy.db"
    measure "sqlite3: the schema from SQL" sqlite3 "$dir/shell.db" ".read $dir/schema.sql"
    measure "sqlite3: .schema" sqlite3 "$dir/shell.db" ".schema"
    measure "sqlite3: VACUUM INTO" sqlite3 "$dir/shell.db" "VACUUM INTO '$dir/vacuum.db'"
    "$schemora" new "$dir/form.txt" --text >/dev/null
    "$schemora" new "$dir/back.txt" --text >/dev/null
    measure "schemora load-json" "$schemora" load-json "$dir/form.txt" "$dir/schema.json"
    measure "schemora info" "$schemora" info "$dir/form.txt"
    measure "schemora create" "$schemora" create "$dir/form.txt" "$dir/new.db"
    measure "schemora rebuild (no change)" "$schemora" rebuild "$dir/form.txt" "$dir/new.db"
    measure "schemora rebuild --dry-run" "$schemora" rebuild "$dir/form.txt" "$dir/new.db" --dry-run
    measure "schemora import (the shell's file)" "$schemora" import "$dir/back.txt" "$dir/shell.db"
    measure "schemora compact" "$schemora" compact "$dir/new.db"
    measure "schemora report (HTML)" "$schemora" report "$dir/form.txt" "$dir/report.html"
    measure "schemora report (Markdown)" "$schemora" report "$dir/form.txt" "$dir/report.md"
    measure "schemora transfer --form" "$schemora" transfer "$dir/shell.db" "$dir/copy.db" --form "$dir/form.txt"
    rm -f "$dir"/shell.db "$dir"/new.db* "$dir"/copy.db "$dir"/vacuum.db "$dir"/report.*
  done
fi

# A description imported from SQLite keeps each table's own text, and
# create makes each table from it: at these sizes that path grows faster
# than the number of tables (see docs/benchmarks.md).
if [ -z "$only" ] || [ "$only" = native ]; then
  for n in $native; do
    echo "$n tables made from their own SQLite text (a description imported from SQLite)"
    schema_sql "$n" >"$dir/schema.sql"
    rm -f "$dir/shell.db" "$dir/back.txt" "$dir/new.db"
    sqlite3 "$dir/shell.db" ".read $dir/schema.sql"
    "$schemora" new "$dir/back.txt" --text >/dev/null
    "$schemora" import "$dir/back.txt" "$dir/shell.db" >/dev/null 2>&1
    measure "schemora create" "$schemora" create "$dir/back.txt" "$dir/new.db"
    rm -f "$dir/shell.db" "$dir/new.db"
  done
fi

# The steps on a SQLite database $1 the shell made from $2, through a
# description imported from it.
steps() {
  local db=$1 sql=$2
  rm -f "$dir/shell.db" "$dir/form.txt" "$dir/new.db" "$dir/copy.db" "$dir/vacuum.db"
  measure "sqlite3: the schema from SQL" sqlite3 "$dir/shell.db" ".read $sql"
  measure "sqlite3: .schema" sqlite3 "$db" ".schema"
  measure "sqlite3: VACUUM INTO" sqlite3 "$db" "VACUUM INTO '$dir/vacuum.db'"
  "$schemora" new "$dir/form.txt" --text >/dev/null
  measure "schemora import" "$schemora" import "$dir/form.txt" "$db"
  measure "schemora create" "$schemora" create "$dir/form.txt" "$dir/new.db"
  measure "schemora rebuild (no change)" "$schemora" rebuild "$dir/form.txt" "$dir/new.db"
  measure "schemora rebuild --dry-run" "$schemora" rebuild "$dir/form.txt" "$dir/new.db" --dry-run
  measure "schemora transfer (own schema)" "$schemora" transfer "$db" "$dir/copy.db"
  measure "schemora compact" "$schemora" compact "$dir/new.db"
  measure "schemora report (HTML)" "$schemora" report "$dir/form.txt" "$dir/report.html"
  rm -f "$dir"/shell.db "$dir"/new.db* "$dir"/copy.db "$dir"/vacuum.db "$dir"/report.*
}

if [ -z "$only" ] || [ "$only" = fields ]; then
  echo "one table of 2,000 fields, 2,000 rows"
  awk 'BEGIN { printf "CREATE TABLE Wide (Id INTEGER PRIMARY KEY";
               for (i = 1; i < 2000; i++) printf ", F%d INTEGER", i; print ");" }' >"$dir/wide.sql"
  rm -f "$dir/wide.db"
  sqlite3 "$dir/wide.db" ".read $dir/wide.sql"
  sqlite3 "$dir/wide.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
                          INSERT INTO Wide (Id, F1, F1999) SELECT i, i, -i FROM n"
  steps "$dir/wide.db" "$dir/wide.sql"
  rm -f "$dir/wide.db"
fi

if [ -z "$only" ] || [ "$only" = memo ]; then
  echo "a 50 MB memo value"
  rm -f "$dir/memo.db"
  sqlite3 "$dir/memo.db" "CREATE TABLE Notes (Id INTEGER PRIMARY KEY, Body LONGTEXT);
                          INSERT INTO Notes VALUES (1, printf('%.*c', 52428800, 'x'))"
  measure "sqlite3: VACUUM INTO" sqlite3 "$dir/memo.db" "VACUUM INTO '$dir/vacuum.db'"
  measure "schemora transfer into SQLite" "$schemora" transfer "$dir/memo.db" "$dir/memo-copy.db"
  check=$(sqlite3 "$dir/memo-copy.db" "SELECT length(Body) FROM Notes" 2>&1 || true)
  echo "    the value read back: $check characters"
  measure "schemora transfer into .mdb" "$schemora" transfer "$dir/memo.db" "$dir/memo.mdb"
  if [ -f "$dir/memo.mdb" ]; then
    echo "    the value read back by mdb-export: $(mdb-export "$dir/memo.mdb" Notes | tail -n +2 | wc -c) bytes"
  fi
  rm -f "$dir/memo.db" "$dir/memo-copy.db" "$dir/memo.mdb" "$dir/vacuum.db"
fi

if [ -z "$only" ] || [ "$only" = rows ]; then
  echo "an Access file of $rows rows"
  rm -f "$dir/rows.db" "$dir/rows.mdb"
  sqlite3 "$dir/rows.db" "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER, Total CURRENCY,
                                               Note VARCHAR(60), At DATETIME);
                          WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
                          INSERT INTO Orders SELECT i, i % 1000, i * 0.25, 'note ' || i, 45000 + i % 3000 FROM n"
  measure "schemora transfer SQLite -> .mdb" "$schemora" transfer "$dir/rows.db" "$dir/rows.mdb"
  echo "    $(stat -c %s "$dir/rows.mdb" 2>/dev/null || echo 0) bytes"
  rm -f "$dir/pipe.db"
  measure "mdb-export | sqlite3 .import" bash -c \
    "mdb-export '$dir/rows.mdb' Orders | sqlite3 '$dir/pipe.db' '.import --csv /dev/stdin Orders'"
  measure "schemora transfer .mdb -> SQLite" "$schemora" transfer "$dir/rows.mdb" "$dir/rows-back.db"
  echo "    rows read back: $(sqlite3 "$dir/rows-back.db" "SELECT count(*) FROM Orders" 2>&1 || true)"
  rm -f "$dir/rows.db" "$dir/rows.mdb" "$dir/pipe.db" "$dir/rows-back.db"
fi
