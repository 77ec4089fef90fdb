// The engine's owners of SQLite resources: an error raised while a
// statement is prepared, a savepoint is open or the schema table is being
// edited leaves no statement open on the connection, no change behind and
// the schema table read-only.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "engine/EngineTestSupport.h"
#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/Sqlite.h"

using namespace sqlite_engine;

namespace {

int OpenStatements(sqlite3* db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

Connection Memory() {
  Connection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  c.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE)");
  return c;
}

TEST(SqliteWrapper, AnErrorBetweenPrepareAndUseLeavesNoStatementOpen) {
  Connection c = Memory();
  // Each failure happens after a statement was prepared and before it was
  // done with: while binding, while stepping, or in code between them.
  const std::vector<std::function<void()>> failures = {
      [&] { Statement(c.Get(), "INSERT INTO t (b) VALUES (?)").Bind(5, "out of range"); },
      [&] {
        Statement s(c.Get(), "INSERT INTO t (b) VALUES ('x')");
        s.Run();
        Statement again(c.Get(), "INSERT INTO t (b) VALUES ('x')");
        again.Run();  // the unique index refuses it
      },
      [&] {
        Statement::Prepared p = Statement::TryPrepare(c.Get(), "SELECT * FROM t; SELECT 1");
        ASSERT_TRUE(p.Ok());
        EXPECT_EQ(" SELECT 1", std::string(p.tail));
        Fail("a failure of the caller's own");
      },
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    EXPECT_NE("", engine_test::ErrorOf(failures[i])) << i;
    c.ClearCache();
    EXPECT_EQ(0, OpenStatements(c.Get())) << i;
  }
}

TEST(SqliteWrapper, TryPrepareReportsInsteadOfRaising) {
  Connection c = Memory();
  Statement::Prepared bad = Statement::TryPrepare(c.Get(), "SELECT nope FROM t");
  EXPECT_FALSE(bad.Ok());
  EXPECT_FALSE(bad.statement);
  EXPECT_EQ("no such column: nope", bad.error);
  Statement::Prepared none = Statement::TryPrepare(c.Get(), "  -- only a comment");
  EXPECT_TRUE(none.Ok());
  EXPECT_FALSE(none.statement);
  Statement::Prepared query = Statement::TryPrepare(c.Get(), "SELECT a FROM t WHERE b = ?");
  ASSERT_TRUE(query.statement);
  EXPECT_TRUE(query.statement.ReadOnly());
  EXPECT_EQ(1, query.statement.ParameterCount());
  EXPECT_EQ(1, query.statement.ColumnCount());
  EXPECT_FALSE(Statement::TryPrepare(c.Get(), "DELETE FROM t").statement.ReadOnly());
  EXPECT_EQ(1, OpenStatements(c.Get()));  // only `query` is still open
}

TEST(SqliteWrapper, SavepointUndoesUnlessReleased) {
  Connection c = Memory();
  auto count = [&] { return c.QueryInt("SELECT count(*) FROM t"); };
  c.Exec("BEGIN");
  {
    Savepoint kept(c, "kept");
    c.Exec("INSERT INTO t (b) VALUES ('kept')");
    kept.Release();
  }
  EXPECT_EQ(1, count());
  EXPECT_NE("", engine_test::ErrorOf([&] {
              Savepoint sp(c, "undone");
              c.Exec("INSERT INTO t (b) VALUES ('undone')");
              c.Exec("INSERT INTO t (b) VALUES ('kept')");  // unique: fails, and the first insert goes too
            }));
  EXPECT_EQ(1, count());
  {
    Savepoint outer(c, "outer");
    c.Exec("INSERT INTO t (b) VALUES ('inner')");
    {
      Savepoint inner(c, "inner");
      c.Exec("DELETE FROM t");
    }  // not released: the delete is undone
    EXPECT_EQ(2, count());
    outer.Rollback();
  }
  EXPECT_EQ(1, count());
  c.Exec("COMMIT");
  EXPECT_EQ(1, count());
  c.ClearCache();
  EXPECT_EQ(0, OpenStatements(c.Get()));
}

TEST(SqliteWrapper, SchemaEditEndsWritableWhateverHappens) {
  Connection c = Memory();
  auto writable = [&] { return c.QueryInt("PRAGMA writable_schema"); };
  auto version = [&] { return c.QueryInt("PRAGMA schema_version"); };
  auto sqlOfT = [&] {
    Statement s(c.Get(), "SELECT sql FROM sqlite_schema WHERE name = 't'");
    return s.Step() ? s.Text(0) : std::string();
  };
  const std::string original = sqlOfT();
  const std::string edited = "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE, c)";
  auto edit = [&](bool fail) {
    Savepoint sp(c, "edit");
    SchemaEdit e(c);
    EXPECT_EQ(1, writable());
    Statement upd(c.Get(), "UPDATE sqlite_schema SET sql = ? WHERE name = 't'");
    upd.Bind(1, edited).Run();
    if (fail) Fail("a failure in the middle of the edit");
    e.Commit();
    sp.Release();
  };
  const int64_t before = version();
  EXPECT_NE("", engine_test::ErrorOf([&] { edit(true); }));
  EXPECT_EQ(0, writable());
  EXPECT_EQ(before, version());
  EXPECT_EQ(original, sqlOfT());
  edit(false);
  EXPECT_EQ(0, writable());
  EXPECT_EQ(before + 1, version());
  EXPECT_EQ(edited, sqlOfT());
  // The new version made SQLite read the edited text: the column is there.
  c.Exec("INSERT INTO t (b, c) VALUES ('x', 1)");
  EXPECT_EQ(1, c.QueryInt("SELECT c FROM t"));
  c.ClearCache();
  EXPECT_EQ(0, OpenStatements(c.Get()));
}

// Interrupts a statement whose text begins with `prefix` while it runs: a
// failure injected between its prepare and its finalize.
struct Interrupt {
  sqlite3* db;
  std::string_view prefix;
  int hits = 0;
};

int InterruptMatching(void* arg) {
  auto* in = static_cast<Interrupt*>(arg);
  for (sqlite3_stmt* s = sqlite3_next_stmt(in->db, nullptr); s; s = sqlite3_next_stmt(in->db, s))
    if (sqlite3_stmt_busy(s) && std::string_view(sqlite3_sql(s)).substr(0, in->prefix.size()) == in->prefix) {
      ++in->hits;
      return 1;
    }
  return 0;
}

// The engine's calls that prepare a statement of their own and then fail
// (in SQLite's step, or in their own checks after the prepare) leave no
// statement open: only the connection's cache holds any, and once it is
// emptied none is left when the database closes.
TEST(SqliteWrapper, EngineCallsThatFailAfterThePrepareLeaveNoStatementOpen) {
  engine_test::ScratchDir dir;
  auto core = DbCore::Create(dir.File("leak.db"), ";LANGID=0x0409;CP=1252;COUNTRY=0", dao::dbVersion30);
  core->Execute("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE)");
  core->Execute("INSERT INTO t (b) VALUES ('x')");
  Connection& conn = core->Conn();
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"a query's view cannot be written (its step fails)",
       [&] {
         conn.Exec("PRAGMA query_only=ON");
         struct Off {
           Connection& c;
           ~Off() { c.Exec("PRAGMA query_only=OFF"); }
         } off{conn};
         core->CreateQuery("Q", "SELECT a FROM t");
       }},
      {"a statement fails while it runs", [&] { core->Execute("INSERT INTO t (b) VALUES ('x')"); }},
      {"text after the statement", [&] { core->Execute("DELETE FROM t; DELETE FROM t"); }},
      {"a query run as a statement", [&] { core->Execute("SELECT a FROM t"); }},
      {"a query that takes parameters", [&] { core->QueryValue("SELECT a FROM t WHERE b = ?"); }},
      {"a query interrupted while it reads",
       [&] {
         Interrupt in{conn.Get(), "SELECT count(*) FROM t AS"};
         sqlite3_progress_handler(conn.Get(), 1, InterruptMatching, &in);
         struct Off {
           sqlite3* db;
           ~Off() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
         } off{conn.Get()};
         core->QueryValue("SELECT count(*) FROM t AS x, t AS y");
         EXPECT_EQ(1, in.hits);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_NE("", engine_test::ErrorOf(c.call)) << c.what;
    conn.ClearCache();
    EXPECT_EQ(0, OpenStatements(conn.Get())) << c.what;
  }
  // What was there before the failures is all there is.
  EXPECT_EQ(1, core->QueryValue("SELECT count(*) FROM t").IntValue());
  EXPECT_TRUE(core->Queries().empty());
  conn.ClearCache();
  EXPECT_EQ(0, OpenStatements(conn.Get()));
  core->Close();
}

// A schema text from a file runs only as the one CREATE statement of its
// kind: the texts SQLite writes (trigger bodies of several statements
// included) pass and are prepared, not run; anything that goes on after the
// statement, or is not a CREATE of that kind, is refused before SQLite
// prepares it.
TEST(SqliteWrapper, StoredSchemaTextsRunOnlyAsOneCreateOfTheirKind) {
  using K = SchemaObjectKind;
  struct Case {
    K kind;
    std::string sql;
    const char* refusal;  // a part of the refusal; empty: accepted
  };
  const std::vector<Case> cases = {
      {K::Table, "CREATE TABLE u(a INTEGER PRIMARY KEY, b TEXT CHECK (b <> ';'))", ""},
      {K::Table, "CREATE TABLE \"u\" (a) WITHOUT ROWID;", "PRIMARY KEY missing"},  // SQLite's own error: not refused
      {K::Table, "create table if not exists main.u(a); -- done\n;/* end */", ""},
      {K::Table, "CREATE VIRTUAL TABLE f USING fts5(body)", ""},
      {K::Index, "CREATE UNIQUE INDEX ub ON t(b)", ""},
      {K::View, "CREATE VIEW w(x) AS SELECT a FROM t WHERE b = 'x; ATTACH'", ""},
      {K::Trigger,
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO t(b) SELECT CASE WHEN new.a > 0 THEN 'p' END; "
       "UPDATE t SET b = '; END;' WHERE a = new.a; END",
       ""},
      {K::Trigger, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM t WHERE a < 0; END;\n", ""},
      // Refused: more than the one statement.
      {K::Table, "CREATE TABLE u(a); ATTACH 'elsewhere.db' AS v; DELETE FROM v.keep", "more than one statement"},
      {K::Table, "CREATE TABLE u(a)\n/* ; */ ; VACUUM INTO 'copy.db'", "more than one statement"},
      {K::Index, "CREATE INDEX ub ON t(b);PRAGMA writable_schema=ON", "more than one statement"},
      {K::View, "CREATE VIEW w AS SELECT 1; DETACH v", "more than one statement"},
      {K::Trigger, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; DELETE FROM t", "more than one statement"},
      {K::Trigger, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; END", "more than one statement"},
      {K::Table, std::string("CREATE TABLE u(a)\0; DELETE FROM t", 33), "more than one statement"},
      // Refused: not a CREATE of the kind expected.
      {K::Table, "ATTACH 'elsewhere.db' AS v", "not a CREATE TABLE statement"},
      {K::Table, "VACUUM INTO 'copy.db'", "not a CREATE TABLE statement"},
      {K::Index, "PRAGMA writable_schema=ON", "not a CREATE INDEX statement"},
      {K::Table, "EXPLAIN CREATE TABLE u(a)", "not a CREATE TABLE statement"},
      {K::View, "CREATE TABLE w(a)", "not a CREATE VIEW statement"},
      {K::Index, "CREATE VIRTUAL TABLE f USING fts5(body)", "not a CREATE INDEX statement"},
      {K::Table, "", "empty"},
      {K::Table, "CREATE TEMP TABLE u(a)", "temporary"},
      {K::Trigger, "CREATE TEMPORARY TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END", "temporary"},
      {K::Table, "CREATE TABLE other.u(a)", "another database ('other')"},
      {K::Table, "CREATE TABLE u AS SELECT * FROM t", "AS SELECT"},
  };
  Connection c = Memory();
  const int64_t objects = c.QueryInt("SELECT count(*) FROM sqlite_schema");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    for (bool scratch : {false, true}) {
      StoredSchemaText text = CheckStoredSchemaText(scratch ? nullptr : c.Get(), k.sql, k.kind);
      const std::string refusal = k.refusal;
      if (refusal.empty() || refusal == "PRIMARY KEY missing") {
        EXPECT_FALSE(text.Refused()) << text.refusal;
        if (!refusal.empty()) {
          EXPECT_NE(std::string::npos, text.prepared.error.find(refusal)) << text.prepared.error;
        } else if (!scratch) {
          EXPECT_TRUE(text.prepared.statement) << text.prepared.error;
        }
        if (scratch) {
          EXPECT_FALSE(text.prepared.statement) << "a check on the scratch connection keeps nothing";
        }
      } else {
        EXPECT_TRUE(text.Refused());
        EXPECT_NE(std::string::npos, text.refusal.find(refusal)) << text.refusal;
        EXPECT_FALSE(text.prepared.statement);
        EXPECT_EQ(text.refusal, text.Run().value_or(""));
        try {
          text.RunOrRaise("Cannot make it");
          ADD_FAILURE() << "a refused text ran";
        } catch (const ole::EOleException& e) {
          EXPECT_EQ("Cannot make it: " + text.refusal + ".", e.Message);
          EXPECT_EQ(err::kInvalidStatement, e.ErrorCode);
        }
      }
    }
    // Checking runs nothing.
    EXPECT_EQ(objects, c.QueryInt("SELECT count(*) FROM sqlite_schema"));
  }
  // A text that passes runs as its one statement, once it is stepped.
  StoredSchemaText trigger = CheckStoredSchemaText(c.Get(), cases[6].sql, K::Trigger);
  EXPECT_EQ(std::nullopt, trigger.Run());
  c.Exec("INSERT INTO t (a, b) VALUES (5, 'x')");
  EXPECT_EQ(2, c.QueryInt("SELECT count(*) FROM t"));
  EXPECT_EQ(1, c.QueryInt("SELECT count(*) FROM t WHERE b = '; END;'"));
}

}  // namespace
