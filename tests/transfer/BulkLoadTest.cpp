// The bulk load into a new SQLite file: counters go on after the highest
// value loaded, indexes come back as they were written, and rows that a
// constraint, a unique index or a relation refuses are named.
#include <gtest/gtest.h>

#include "engine/sqlite/Load.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

using dao::Cell;

Cell Int(int64_t v) {
  Cell c;
  c.kind = Cell::Integer;
  c.integer = v;
  return c;
}
Cell Text(const std::string& v) {
  Cell c;
  c.kind = Cell::Text;
  c.bytes = v;
  return c;
}

// The statement sits inside double quotes on a shell command line, so it must hold no double
// quotes, dollar signs or backticks. Error output is merged into the result, so a failing
// statement shows up in comparisons.
std::string Shell(const std::string& db, const std::string& sql) {
  return mdbexport::Shell("sqlite3 " + mdbexport::Quoted(db) + " \"" + sql + "\" 2>&1");
}

// The index is unique, descending and partial, so a list of its columns alone would not be enough
// to restore it.
const char* const kSchema =
    "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);"
    "CREATE UNIQUE INDEX tn ON t (name DESC) WHERE name <> 'x';"
    "CREATE TABLE c (id INTEGER PRIMARY KEY, t INTEGER REFERENCES t (id));";

TEST(BulkLoad, CountersIndexesAndRelationsComeOutAsIfRowsWereInsertedOneByOne) {
  TempDir dir;
  const std::string db = dir.File("a.db");
  Shell(db, kSchema);
  const std::string indexBefore = Shell(db, "SELECT sql FROM sqlite_schema WHERE name = 'tn'");
  {
    // The block destroys the loader before the sqlite3 program opens the same file again.
    sqlite_engine::BulkLoad load(db);
    EXPECT_EQ(load.Columns("t"), (std::vector<std::string>{"id", "name"}));
    load.StartTable("t", {"id", "name"});
    load.Insert({Int(5), Text("a")});
    load.Insert({Int(9), Text("b")});
    // Only the reference is supplied; SQLite assigns the INTEGER PRIMARY KEY itself.
    load.StartTable("c", {"t"});
    load.Insert({Int(9)});
    load.Finish();
  }
  EXPECT_EQ(Shell(db, "SELECT sql FROM sqlite_schema WHERE name = 'tn'"), indexBefore);
  // The highest id loaded is 9, so the next insert without an id must get 10.
  EXPECT_EQ(Shell(db, "INSERT INTO t (name) VALUES ('c'); SELECT max(id) FROM t; PRAGMA integrity_check"), "10\nok\n");
}

TEST(BulkLoad, RefusedRowsAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::vector<Cell>> tRows, cRows;
    // A fragment the exception's message must contain. Rows count from 1, and in the last case
    // only parent 1 exists, so children 7 and 8 make the 2 rows reported.
    const char* error;
  } cases[] = {
      {"a Null in a NOT NULL column", {{Int(1), Text("a")}, {Int(2), Cell{}}}, {}, "Table 't', row 2"},
      {"a duplicate in a unique index", {{Int(1), Text("a")}, {Int(2), Text("a")}}, {}, "UNIQUE"},
      {"a row without its parent",
       {{Int(1), Text("a")}},
       {{Int(1)}, {Int(7)}, {Int(8)}},
       "table 'c' has 2 rows without a matching row in 't'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = dir.File("a.db");
    Shell(db, kSchema);
    // The error may come from an Insert or from Finish; the test accepts either.
    try {
      sqlite_engine::BulkLoad load(db);
      load.StartTable("t", {"id", "name"});
      for (const auto& row : c.tRows) load.Insert(row);
      load.StartTable("c", {"t"});
      for (const auto& row : c.cRows) load.Insert(row);
      load.Finish();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
