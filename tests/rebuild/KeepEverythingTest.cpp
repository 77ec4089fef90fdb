// A rebuild keeps what the description does not speak of. Each case is a
// database made by the stock sqlite3 shell with something the description
// has no words for; it is imported, rebuilt unedited (nothing an
// application can see changes: the schema, every pragma and every row are
// as before), then rebuilt once with a field added at the end and once with
// an unreferenced field dropped: the result equals the same change made by
// the shell's own ALTER TABLE on a copy.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "editor/Import.h"
#include "platform/vcl/Dialogs.h"
#include "rebuild/RebuildSupport.h"

namespace {

// Reads in binary mode, so the string holds the file's exact bytes. A file that can't be opened
// gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Ends each value with "|" and each row with a newline, so the row {"a", ""} becomes "a||" and
// can't be taken for {"a"}. No rows give an empty string.
std::string Join(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& v : row) out += v + "|";
    out += "\n";
  }
  return out;
}

// What an application can see of a file: every schema object but the
// engine's catalogue (tables by their pragmas, everything else by its
// text), every table's columns, indexes, foreign keys, options and rows,
// and the AUTOINCREMENT counters.
std::string Snapshot(const std::string& path) {
  rb::Sqlite db(path, true);
  // Objects with these names are left out on both sides of a comparison, so a file that holds the
  // catalogue can equal one that doesn't.
  const std::string user = "name NOT LIKE 'MSys%' AND name NOT LIKE 'sqlite_autoindex_MSys%'";
  // A table's own text is blanked because a rebuild and the shell's ALTER TABLE may word the same
  // definition differently. Lower-casing tbl_name keeps the letter case of a table reference from
  // counting as a change.
  std::string out =
      Join(db.Rows("SELECT type, name, lower(tbl_name), CASE WHEN type = 'table' THEN '' ELSE sql END "
                   "FROM sqlite_schema WHERE " +
                   user + " ORDER BY type, name"));
  for (const auto& t : db.Rows("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND " +
                               user + " AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string q = "'" + t[0] + "'";
    out += "== " + t[0] + "\n";
    out += Join(db.Rows("SELECT type, ncol, wr, strict FROM pragma_table_list(" + q + ")"));
    // table_xinfo is used because plain table_info leaves out generated columns. In the "generated
    // columns" case, hidden is 2 for the virtual g and 3 for the stored s.
    out +=
        Join(db.Rows("SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(" + q + ")"));
    for (const auto& ix :
         db.Rows("SELECT name, \"unique\", origin, partial FROM pragma_index_list(" + q + ") ORDER BY name")) {
      out += "index " + ix[0] + " " + ix[1] + " " + ix[2] + " " + ix[3] + "\n";
      // "WHERE key" drops the auxiliary columns, such as the rowid, that SQLite appends to an
      // index.
      out += Join(db.Rows("SELECT name, desc, coll FROM pragma_index_xinfo('" + ix[0] + "') WHERE key"));
    }
    out +=
        Join(db.Rows("SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete, match FROM "
                     "pragma_foreign_key_list(" +
                     q + ")"));
    // A WITHOUT ROWID table has no rowid to sort by, so its rows are ordered by the first selected
    // column instead; in the one such case that is the key k.
    bool rowid = db.Rows("SELECT wr FROM pragma_table_list(" + q + ")")[0][0] == "0";
    std::string cols;
    // quote() writes each value as an SQL literal, so NULL, 5 and '5' stay distinct. The '0042' in
    // the ANY column would show up as 42 if a copy had turned it into a number.
    for (const auto& c : db.Rows("SELECT name FROM pragma_table_xinfo(" + q + ")"))
      cols += (cols.empty() ? "" : ", ") + std::string("quote(\"") + c[0] + "\")";
    out += Join(db.Rows("SELECT " + cols + " FROM \"" + t[0] + "\" ORDER BY " + (rowid ? "rowid" : "1")));
  }
  // sqlite_sequence exists only once an AUTOINCREMENT table has been created, and selecting from
  // it before that is an error. In the counter case the rows end at 2 but the counter stands at 3,
  // so a counter worked out again from the rows would differ.
  if (!db.Rows("SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_sequence'").empty())
    out += "seq\n" + Join(db.Rows("SELECT name, seq FROM sqlite_sequence ORDER BY name"));
  out += Join(db.Rows("PRAGMA integrity_check")) + Join(db.Rows("PRAGMA foreign_key_check"));
  return out;
}

// Table must be in lower case for the fixture's lookup, must have no column "z" yet, and must have
// a column "d" that no key, index, CHECK, trigger or view uses, since SQLite refuses to drop a
// column that is in use.
struct Case {
  const char* What;
  const char* Sql;    // the database, as the shell makes it
  const char* Table;  // the table that gets a field and loses "d"
  const char* Then;   // statements that must still work afterwards
};

// The rows are chosen to expose a loss. 'X1' and 'x1' would break the unique index if code became
// NOCASE, and a table copy that fired the insert trigger would leave extra rows in log.
const Case kCases[] = {
    {"column and table CHECKs",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT CHECK (a > 0), b TEXT, d TEXT, CHECK (a < 100 OR b IS NULL));"
     "INSERT INTO t VALUES (1, 5, 'x', 'd');",
     "t", "INSERT INTO t (a) VALUES (7)"},
    {"expression defaults",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, created TEXT NOT NULL DEFAULT (datetime('now')), "
     "ts TEXT DEFAULT CURRENT_TIMESTAMP, n INT DEFAULT -1, d TEXT);"
     "INSERT INTO t (d) VALUES ('d');",
     "t", "INSERT INTO t (n) VALUES (2)"},
    {"triggers",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, d TEXT); CREATE TABLE log(id INTEGER PRIMARY KEY, what TEXT, d "
     "TEXT);"
     "CREATE TRIGGER t_trigger_ai AFTER INSERT ON t BEGIN INSERT INTO log (what) VALUES ('i' || new.id); END;"
     "CREATE TRIGGER t_trigger_au AFTER UPDATE OF b ON t BEGIN INSERT INTO log (what) VALUES ('u' || new.b); END;"
     "INSERT INTO t VALUES (1, 'x', 'd');",
     "t", "INSERT INTO t (b) VALUES ('y')"},
    {"partial and expression indexes",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, d TEXT);"
     "CREATE INDEX t_part ON t(b) WHERE a > 0; CREATE INDEX t_expr ON t(lower(b));"
     "INSERT INTO t VALUES (1, 1, 'X', 'd');",
     "t", "SELECT * FROM t WHERE a > 0 AND b = 'X'"},
    {"foreign-key actions and deferral",
     "CREATE TABLE p(id INTEGER PRIMARY KEY, d TEXT);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id) ON DELETE SET NULL DEFERRABLE INITIALLY "
     "DEFERRED, q INT REFERENCES p(id) ON DELETE RESTRICT, d TEXT);"
     "INSERT INTO p VALUES (1, 'd'), (2, 'e'); INSERT INTO c VALUES (1, 1, 2, 'd');",
     "c", "DELETE FROM p WHERE id = 1"},
    {"STRICT with an ANY column",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v ANY, b TEXT, d TEXT) STRICT; INSERT INTO t VALUES (1, '0042', 'x', "
     "'d');",
     "t", "INSERT INTO t (v) VALUES ('007')"},
    {"generated columns",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, g INT GENERATED ALWAYS AS (a * 2) VIRTUAL, "
     "s INT AS (a + 1) STORED, d TEXT);"
     "INSERT INTO t (id, a, d) VALUES (1, 3, 'd');",
     "t", "INSERT INTO t (a) VALUES (4)"},
    {"a view with a column list",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, d TEXT); CREATE VIEW v(r, n) AS SELECT id, b FROM t;"
     "INSERT INTO t VALUES (1, 'x', 'd');",
     "t", "SELECT r, n FROM v"},
    {"the table's own collations",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT, nc TEXT COLLATE NOCASE, d TEXT);"
     "CREATE UNIQUE INDEX t_code ON t(code);"
     "INSERT INTO t VALUES (1, 'X1', 'a', 'd'), (2, 'x1', 'b', 'e');",
     "t", "INSERT INTO t (code) VALUES ('X2')"},
    {"AUTOINCREMENT counter",
     "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT, d TEXT);"
     "INSERT INTO t (b) VALUES ('a'), ('b'), ('c'); DELETE FROM t WHERE id = 3;",
     "t", "INSERT INTO t (b) VALUES ('n')"},
    {"descending and bare-named indexes",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, d TEXT);"
     "CREATE TABLE t(id INTEGER PRIMARY KEY, aid INT REFERENCES a(id), b TEXT, d TEXT);"
     "CREATE INDEX IFK_TrackAlbumId ON t(aid); CREATE INDEX t_b_desc ON t(b DESC);"
     "INSERT INTO a VALUES (1, 'd'); INSERT INTO t VALUES (1, 1, 'x', 'd');",
     "t", "SELECT * FROM t INDEXED BY IFK_TrackAlbumId WHERE aid = 1"},
    {"WITHOUT ROWID",
     "CREATE TABLE t(k TEXT PRIMARY KEY, b TEXT, d TEXT) WITHOUT ROWID; INSERT INTO t VALUES ('a', 'x', 'd');", "t",
     "INSERT INTO t (k) VALUES ('b')"},
    {"full-text table beside",
     "CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('hello world');"
     "CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, d TEXT); INSERT INTO t VALUES (1, 'x', 'd');",
     "t", "SELECT * FROM f WHERE f MATCH 'hello'"},
    {"a parent of other tables' keys, and of its own",
     "CREATE TABLE e(id INTEGER NOT NULL, boss INT, d TEXT, CONSTRAINT pk_e PRIMARY KEY (id), "
     "FOREIGN KEY (boss) REFERENCES e (id) ON DELETE SET NULL);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, rep INT REFERENCES e(id) ON DELETE SET NULL ON UPDATE CASCADE);"
     "INSERT INTO e VALUES (1, NULL, 'a'), (2, 1, 'b'), (3, 2, 'c'); INSERT INTO c VALUES (1, 3), (2, 2);",
     "e", "DELETE FROM e WHERE id = 2"},
    {"related fields numeric and INT",
     "CREATE TABLE p(id numeric PRIMARY KEY, d TEXT);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), d TEXT);"
     "INSERT INTO p VALUES (1, 'd'); INSERT INTO c VALUES (1, 1, 'd');",
     "c", "INSERT INTO c (pid) VALUES (1)"},
};

// googletest builds a new fixture for each test, but the loops inside a test share one directory
// and one schema, so what a case leaves behind has to be cleared by the next.
class KeepEverything : public ::testing::Test {
 protected:
  void SetUp() override { rb::UseEngine(); }
  // A database made by the shell, and the description imported from it.
  void Make(const Case& c, const std::string& path) {
    // The shell prints nothing when these statements succeed, so any output counts as a failure
    // and ends Make before the import.
    std::string out = rb::Shell(path, c.Sql);
    ASSERT_EQ(out, "") << out;
    // The description still holds the previous case's tables with their edits, so it is emptied
    // before the next import.
    schema.ClearMetadata();
    ImportMetadata(*schema.DatabaseDesc, path);
  }
  // Only the stored name is lower-cased, so the argument must already be in lower case. Returns
  // null when no table matches.
  TTableDesc* Table(const std::string& name) {
    for (TTableDesc* t : schema.DatabaseDesc->Tables.Items)
      if (vcl::LowerCase(t->Name) == name) return t;
    return nullptr;
  }
  rb::TempDir dir;
  TSchemora schema{nullptr};
};

TEST_F(KeepEverything, AnUneditedRebuildChangesNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    const std::string path = dir.File("unedited.db");
    // The path is reused; without this the shell would open the previous case's file and CREATE
    // TABLE t would fail.
    std::remove(path.c_str());
    Make(c, path);
    // Taken after the import, so the comparison covers the rebuild alone.
    const std::string before = Snapshot(path);
    const std::string bytes = ReadBytes(path);
    schema.RebuildDatabase(path);
    EXPECT_EQ(Snapshot(path), before);
    // Stricter than the snapshot: a file rewritten with the same content would pass that check but
    // fail this one.
    EXPECT_EQ(ReadBytes(path), bytes) << "nothing to change, yet the file changed";
  }
}

// Both ways: in place (ALTER TABLE) and by the full copy of the table,
// which must keep as much.
TEST_F(KeepEverything, AnAddedOrDroppedFieldChangesThatColumnOnly) {
  // Each case runs four times, and every run starts from a newly made database because the one
  // before was edited.
  for (const Case& c : kCases)
    for (bool copy : {false, true})
      for (bool add : {true, false}) {
        SCOPED_TRACE(std::string(c.What) + (add ? ": field added" : ": field dropped") + (copy ? ", full copy" : ""));
        schema.RebuildOptions.ForceCopy = copy;
        const std::string path = dir.File("edited.db"), shell = dir.File("shell.db");
        std::remove(path.c_str());
        std::remove(shell.c_str());
        Make(c, path);
        // The shell's file is a copy, not a second run of the case's SQL, because datetime('now')
        // could give the two files different values.
        rb::CopyFile(path, shell);
        TTableDesc* table = Table(c.Table);
        ASSERT_NE(table, nullptr);
        if (add) {
          new TFieldDesc(&table->Fields, "z", dao::dbMemo, 0, dao::dbVariableField, false, "", "", "", 0);
          // The dbMemo field must come out as this column does: type TEXT, nullable, without a
          // default, and NULL in the existing rows.
          ASSERT_EQ(rb::Shell(shell, std::string("ALTER TABLE ") + c.Table + " ADD COLUMN \"z\" TEXT COLLATE NOCASE;"),
                    "");
        } else {
          TFieldDesc* d = nullptr;
          // The field is only looked up here and deleted after the loop, so the list doesn't
          // change while it is being walked.
          for (TFieldDesc* f : table->Fields.Items)
            if (f->Name == "d") d = f;
          ASSERT_NE(d, nullptr);
          delete d;
          ASSERT_EQ(rb::Shell(shell, std::string("ALTER TABLE ") + c.Table + " DROP COLUMN d;"), "");
        }
        schema.RebuildDatabase(path);
        EXPECT_EQ(Snapshot(path), Snapshot(shell));
        rb::Sqlite db(path);
        // SQLite sets foreign_keys per connection, so it is switched on in the same call. Then
        // "DELETE FROM p WHERE id = 1" really runs the SET NULL action, and a SELECT with INDEXED
        // BY fails if its index is gone.
        EXPECT_NO_THROW(db.Exec(std::string("PRAGMA foreign_keys = ON; ") + c.Then)) << c.Then;
      }
}

}  // namespace

namespace {

// A STRICT table whose field changes type stays STRICT: the new column
// takes the STRICT type of its affinity; both ways agree.
TEST_F(KeepEverything, AStrictTableTakesATypeChange) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "full copy" : "default way");
    const std::string path = dir.File("strict.db");
    std::remove(path.c_str());
    // Make reads only the SQL, so the other members stay empty.
    Case c{
        "",
        "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT, n INT, v ANY) STRICT; INSERT INTO t VALUES (1, 'a', 5, '007');",
        "", ""};
    Make(c, path);
    schema.RebuildOptions.ForceCopy = copy;
    for (TFieldDesc* f : Table("t")->Fields.Items) {
      // k gets a size although STRICT allows no type such as VARCHAR(20); the column must still
      // come out as plain TEXT.
      if (f->Name == "k") f->FieldType = dao::dbText, f->Size = 20;
      if (f->Name == "n") f->FieldType = dao::dbDouble, f->Size = 8;
    }
    schema.RebuildDatabase(path);
    rb::Sqlite db(path, true);
    EXPECT_EQ(db.Rows("SELECT strict FROM pragma_table_list('t')"), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(db.Rows("SELECT name, type FROM pragma_table_info('t')"),
              (std::vector<std::vector<std::string>>{{"id", "INTEGER"}, {"k", "TEXT"}, {"n", "REAL"}, {"v", "ANY"}}));
    // The integer 5 must be stored as a real after the change, while '007' keeps its zeros because
    // an ANY column in a STRICT table converts nothing.
    EXPECT_EQ(db.Rows("SELECT k, typeof(n), v FROM t"), (std::vector<std::vector<std::string>>{{"a", "real", "007"}}));
  }
}

// A new index follows the file's naming: bare names where the table's
// indexes go by them, "Table.Index" otherwise; both ways name it alike.
TEST_F(KeepEverything, ANewIndexFollowsTheNamingOfItsTable) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "full copy" : "in place");
    const std::string path = dir.File("names.db");
    std::remove(path.c_str());
    Case c{"",
           "CREATE TABLE a(id INTEGER PRIMARY KEY, x INT, y INT); CREATE INDEX IX_ax ON a(x);"
           "CREATE TABLE b(id INTEGER PRIMARY KEY, y INT);",
           "", ""};
    Make(c, path);
    schema.RebuildOptions.ForceCopy = copy;
    // Both tables get an index of the same name, but index names are unique within an SQLite
    // database. Table a already has the bare IX_ax, so its new one is IX_y; b has no index to
    // follow and gets b.IX_y.
    for (const char* t : {"a", "b"}) {
      auto* ix = new TIndexDesc(&Table(t)->Indexes, "IX_y", false, false, false);
      new TIndexField(&ix->Fields, "y");
    }
    schema.RebuildDatabase(path);
    rb::Sqlite db(path, true);
    // Automatic indexes have no SQL text and are left out. The binary sort puts capitals first,
    // hence b.IX_y last.
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"IX_ax"}, {"IX_y"}, {"b.IX_y"}}));
  }
}

}  // namespace
