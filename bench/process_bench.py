#!/usr/bin/env python3
"""Whole-process benchmarks: each schemora command run as a user runs it,
beside the tool a user would pick for the same job, in the same run.

Every pair runs interleaved (schemora, baseline, baseline, schemora, ...),
each as its own process; a figure is the median over the runs of the
process's CPU time (user + system, its children included) and of its wall
time, and the ratio is the median of the pairs' ratios, so a burst of load
on a shared machine moves both sides of a pair alike.

  process_bench.py --bin SCHEMORA [--runs N] [--only NAME,...] [--tables 250,1000,4000]
                   [--create-tables 250,1000] [--native-tables 1000,4000] [--access-tables 300] [--rows N] [--keep DIR]

NAMEs: startup, import, access, rebuild, create, native. --keep DIR leaves
the generated files (and the forms each import wrote) there. native: create
from the form an import of the shell's database wrote (its tables kept in
SQLite's words), beside the shell replaying that database's dump.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FIELDS = [
    ("ID", "INTEGER PRIMARY KEY AUTOINCREMENT"), ("Code", "VARCHAR(20)"), ("Name", "VARCHAR(100)"),
    ("Note", "TEXT"), ("Amount", "DECIMAL(19,4)"), ("Price", "DOUBLE"), ("Ratio", "REAL"),
    ("Count", "SMALLINT"), ("Flags", "TINYINT"), ("Active", "BOOLEAN"), ("Created", "DATETIME"),
    ("Guid", "GUID"), ("Photo", "BLOB"), ("Ref", "INTEGER"), ("City", "VARCHAR(50)"),
    ("Zip", "VARCHAR(10)"), ("Phone", "VARCHAR(30)"), ("Email", "VARCHAR(80)"), ("Total", "DOUBLE"),
    ("Remark", "VARCHAR(255)"),
]


def schema_sql(tables):
    """N tables of 20 fields, a unique and a two-field index each."""
    out = ["BEGIN;"]
    for t in range(tables):
        name = "Table%d" % t
        cols = ", ".join('"%s" %s' % f for f in FIELDS)
        out.append('CREATE TABLE "%s" (%s);' % (name, cols))
        out.append('CREATE UNIQUE INDEX "%s_Code" ON "%s"("Code");' % (name, name))
        out.append('CREATE INDEX "%s_CityZip" ON "%s"("City", "Zip");' % (name, name))
    out.append("COMMIT;")
    return "\n".join(out) + "\n"


def access_sql(tables):
    """N tables of ten fields (a key, text, memo, numbers, a date), a unique
    and a two-field index each, each table related to the one before, and a
    select query on every third: the SQLite source of the Access file the
    import benchmark writes with schemora's own writer."""
    out = ["BEGIN;"]
    for t in range(tables):
        parent = ', "ParentID" INTEGER REFERENCES "T%d"("ID")' % (t - 1) if t else ""
        out.append('CREATE TABLE "T%d" ("ID" INTEGER PRIMARY KEY AUTOINCREMENT, "Code" VARCHAR(20), '
                   '"Name" VARCHAR(100), "Note" TEXT, "Amount" DOUBLE, "Qty" SMALLINT, "Active" BOOLEAN, '
                   '"Created" DATETIME, "Ref" INTEGER%s);' % (t, parent))
        out.append('CREATE UNIQUE INDEX "T%d_Code" ON "T%d"("Code");' % (t, t))
        out.append('CREATE INDEX "T%d_NQ" ON "T%d"("Name", "Qty");' % (t, t))
        if t % 3 == 0:
            out.append('CREATE VIEW "Q%d" AS SELECT ID, Name FROM [T%d] WHERE Qty > 3;' % (t, t))
    out.append("COMMIT;")
    return "\n".join(out) + "\n"


def run(argv, stdin=None, cwd=None):
    """Runs argv as a process; returns (cpu seconds, wall seconds)."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        err = p.stderr.read()
        p.stderr.close()
        p.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin:
            fin.close()
    if p.returncode != 0:
        sys.exit("process_bench: %s failed (%d): %s" % (" ".join(argv), p.returncode, err.decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime, wall


def must(argv, stdin=None):
    with open(stdin or os.devnull, "rb") as f:
        r = subprocess.run(argv, stdin=f, capture_output=True)
    if r.returncode != 0:
        sys.exit("process_bench: %s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return r.stdout


class Pair:
    """One line of the table: schemora beside its baseline, interleaved."""

    def __init__(self, what, ours, base, base_name, prepare=None):
        self.what, self.ours, self.base, self.base_name, self.prepare = what, ours, base, base_name, prepare

    def measure(self, runs):
        a, b = [], []
        for i in range(runs):
            order = [(self.ours, a), (self.base, b)]
            if i % 2:
                order.reverse()
            for cmd, into in order:
                if self.prepare:
                    self.prepare()
                into.append(run(*cmd))
        med = lambda xs, k: statistics.median(x[k] for x in xs)
        ratio = lambda k: statistics.median(x[k] / y[k] for x, y in zip(a, b))
        cpu_a, cpu_b, wall_a, wall_b = med(a, 0), med(b, 0), med(a, 1), med(b, 1)
        print("%-44s %8.1f %8.1f | %-30s %8.1f %8.1f | %5.2f %5.2f" %
              (self.what, cpu_a * 1e3, wall_a * 1e3, self.base_name, cpu_b * 1e3, wall_b * 1e3, ratio(0), ratio(1)),
              flush=True)


def header():
    print("%-44s %8s %8s | %-30s %8s %8s | %5s %5s" %
          ("schemora", "CPU ms", "wall ms", "baseline", "CPU ms", "wall ms", "CPU", "wall"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--only", default="startup,import,access,rebuild,create,native")
    ap.add_argument("--tables", default="250,1000,4000")
    ap.add_argument("--create-tables", default="250,1000")
    ap.add_argument("--native-tables", default="1000,4000")
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--access-tables", default="300")
    ap.add_argument("--fixtures", default=os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "access"))
    ap.add_argument("--keep")
    args = ap.parse_args()
    only = set(args.only.split(","))
    sch = os.path.abspath(args.bin)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="schemora-process-bench-")
    p = lambda *names: os.path.join(work, *names)
    try:
        print("process_bench: %s, median of %d interleaved pairs, load average %.1f, %s" %
              (sch, args.runs, os.getloadavg()[0], time.strftime("%Y-%m-%d %H:%M")))
        header()
        if "startup" in only:
            Pair("--version", ([sch, "--version"],), (["sqlite3", "--version"],), "sqlite3 --version").measure(
                args.runs)

        made = {}

        def made_by_create(n):
            """A database of N tables made by schemora create, and its form."""
            if n in made:
                return made[n]
            sql = p("shell-%d.sql" % n)
            with open(sql, "w") as f:
                f.write(schema_sql(n))
            shell_db = p("shell-%d.db" % n)
            if os.path.exists(shell_db):
                os.remove(shell_db)
            must(["sqlite3", shell_db], stdin=sql)
            form = p("form-%d.txt" % n)
            for f in (form,):
                if os.path.exists(f):
                    os.remove(f)
            must([sch, "new", form, "--text"])
            must([sch, "import", form, shell_db])
            # The import keeps the shell's text of each table as it stands
            # (the tables were not made by schemora); the description alone,
            # without that text, is what a user's form holds.
            described = json.loads(must([sch, "show", form]))
            described.pop("native", None)
            js = p("form-%d.json" % n)
            with open(js, "w") as f:
                json.dump(described, f)
            os.remove(form)
            must([sch, "new", form, "--text"])
            must([sch, "load-json", form, js])
            db = p("created-%d.db" % n)
            if os.path.exists(db):
                os.remove(db)
            must([sch, "create", form, db])
            made[n] = (form, db)
            return made[n]

        if "import" in only:
            for n in [int(x) for x in args.tables.split(",") if x]:
                form, db = made_by_create(n)
                out = p("imported-%d.txt" % n)
                shutil.copyfile(form, out)
                Pair("import, %d tables" % n, ([sch, "import", out, db],), (["sqlite3", db, ".schema"],),
                     "sqlite3 DB .schema").measure(args.runs)

        if "access" in only:
            for name in sorted(os.listdir(args.fixtures)):
                if not name.lower().endswith((".mdb", ".accdb")):
                    continue
                mdb = os.path.join(os.path.abspath(args.fixtures), name)
                out = p("access-%s.txt" % name)
                if os.path.exists(out):
                    os.remove(out)
                must([sch, "new", out, "--text"])
                Pair("import %s" % name, ([sch, "import", out, mdb],), (["mdb-schema", mdb],),
                     "mdb-schema").measure(args.runs)
            # Larger files, written by schemora's own Access writer.
            for n in [int(x) for x in args.access_tables.split(",") if x]:
                sql, src, mdb = p("access-%d.sql" % n), p("access-%d.db" % n), p("access-%d.mdb" % n)
                with open(sql, "w") as f:
                    f.write(access_sql(n))
                for f in (src, mdb):
                    if os.path.exists(f):
                        os.remove(f)
                must(["sqlite3", src], stdin=sql)
                must([sch, "transfer", src, mdb])
                out = p("access-%d.txt" % n)
                if os.path.exists(out):
                    os.remove(out)
                must([sch, "new", out, "--text"])
                Pair("import %d tables (.mdb written by transfer)" % n, ([sch, "import", out, mdb],),
                     (["mdb-schema", mdb],), "mdb-schema").measure(args.runs)

        if "rebuild" in only:
            # One table of --rows rows, its form, and the same form with a
            # field added at the end.
            src = p("rows.db")
            if os.path.exists(src):
                os.remove(src)
            must(["sqlite3", src, "CREATE TABLE Orders (ID INTEGER PRIMARY KEY AUTOINCREMENT, Customer VARCHAR(50), "
                  "Qty INTEGER, Price DOUBLE, Note VARCHAR(100)); CREATE INDEX Orders_Customer ON Orders(Customer); "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                  "INSERT INTO Orders (Customer, Qty, Price, Note) SELECT 'c' || (i %% 997), i %% 13, i * 0.5, "
                  "'note ' || i FROM n;" % args.rows])
            form = p("rows.txt")
            if os.path.exists(form):
                os.remove(form)
            must([sch, "new", form, "--text"])
            must([sch, "import", form, src])
            wider = p("rows-wider.txt")
            shutil.copyfile(form, wider)
            must([sch, "add-field", wider, "Orders", "Priority", "--type", "Long"])
            ours, base = p("rebuild-ours.db"), p("rebuild-base.db")
            fresh = lambda: (shutil.copyfile(src, ours), shutil.copyfile(src, base))
            fresh()
            Pair("rebuild, nothing changed (%d rows)" % args.rows, ([sch, "rebuild", form, ours],),
                 (["sqlite3", base, ".schema"],), "sqlite3 DB .schema").measure(args.runs)
            Pair("rebuild, a field added (%d rows)" % args.rows, ([sch, "rebuild", wider, ours],),
                 (["sqlite3", base, 'ALTER TABLE "Orders" ADD COLUMN "Priority" INTEGER'],),
                 "ALTER TABLE ADD COLUMN", prepare=fresh).measure(args.runs)

        if "create" in only:
            for n in [int(x) for x in args.create_tables.split(",") if x]:
                form, db = made_by_create(n)
                dump = p("dump-%d.sql" % n)
                with open(dump, "wb") as f:
                    f.write(must(["sqlite3", db, ".dump"]))
                ours, base = p("create-ours.db"), p("create-base.db")

                def clear():
                    for f in (ours, base):
                        if os.path.exists(f):
                            os.remove(f)

                Pair("create, %d tables" % n, ([sch, "create", form, ours],), (["sqlite3", base], dump),
                     "sqlite3 NEW < DB's .dump", prepare=clear).measure(args.runs)
        if "native" in only:
            for n in [int(x) for x in args.native_tables.split(",") if x]:
                made_by_create(n)  # writes the shell's database of n tables
                shell_db = p("shell-%d.db" % n)
                form = p("native-%d.txt" % n)
                if os.path.exists(form):
                    os.remove(form)
                must([sch, "new", form, "--text"])
                must([sch, "import", form, shell_db])
                dump = p("shell-dump-%d.sql" % n)
                with open(dump, "wb") as f:
                    f.write(must(["sqlite3", shell_db, ".dump"]))
                ours, base = p("native-ours.db"), p("native-base.db")

                def clear_native():
                    for f in (ours, base):
                        if os.path.exists(f):
                            os.remove(f)

                Pair("create from an import, %d tables" % n, ([sch, "create", form, ours],), (["sqlite3", base], dump),
                     "sqlite3 NEW < DB's .dump", prepare=clear_native).measure(args.runs)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
