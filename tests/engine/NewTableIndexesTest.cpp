// The secondary indexes of a table appended inside BeginTrans/CommitTrans
// are made once its first rows are in, or before anything else could tell.
// What the object model shows stays as if they had been made with the
// table: the file holds them after every way out of that state, a bad index
// is refused when the table is appended, and rows that break a unique index
// fail the statement that brought them, leaving nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// T (ID key, Code unique, Name plain index), and Source holding rows for it.
class NewTableIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    db->Close();
    ShellResult r = Shell(file,
                          "CREATE TABLE Source (ID INTEGER PRIMARY KEY, Code VARCHAR(10), Name VARCHAR(20));"
                          "INSERT INTO Source VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, 'c', 'x');"
                          "CREATE TABLE Other (n INTEGER);");
    ASSERT_EQ(0, r.status) << r.out;
    db_ = Workspace()->OpenDatabase(file, true, false);
  }
  void TearDown() override {
    if (db_) db_->Close();
  }

  dao::Ref<dao::TableDef> NewTable(const std::string& name) {
    auto td = db_->CreateTableDef(name);
    td->GetFields()->Append(td->CreateField("ID", dao::dbLong, 4));
    td->GetFields()->Append(td->CreateField("Code", dao::dbText, 10));
    td->GetFields()->Append(td->CreateField("Name", dao::dbText, 20));
    auto index = [&](const std::string& ixName, const std::string& field, bool primary, bool unique) {
      auto ix = td->CreateIndex(ixName);
      ix->SetPrimary(primary);
      ix->SetUnique(unique);
      ix->GetFields()->Append(ix->CreateField(field));
      td->GetIndexes()->Append(ix);
    };
    index("PrimaryKey", "ID", true, true);
    index("Code", "Code", false, true);
    index("Name", "Name", false, false);
    db_->GetTableDefs()->Append(td);
    return td;
  }

  // Commits the transaction the test began, and closes.
  void Close() {
    Workspace()->CommitTrans();
    db_->Close();
    db_.reset();
  }

  // The file's indexes on a table, as SQLite lists them.
  std::string FileIndexes(const std::string& table) {
    return Shell(file,
                 "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" + table + "' ORDER BY name;")
        .out;
  }

  ScratchDir dir;
  std::string file = dir.File("n.db");
  dao::Ref<dao::Database> db_;
};

// Every way out of the state "appended, indexes waiting" leaves the indexes
// in the file, unique where described, with the rows intact.
TEST_F(NewTableIndexes, TheFileHoldsThemWhateverComesNext) {
  struct Case {
    std::string what;
    std::function<void(dao::Database&)> next;
    std::string table = "T";
    int64_t rows = 0;
  };
  const std::vector<Case> cases = {
      {"commit", [](dao::Database&) {}},
      {"insert select", [](dao::Database& db) { db.Execute("INSERT INTO T SELECT * FROM Source"); }, "T", 3},
      {"insert values, qualified name",
       [](dao::Database& db) { db.Execute("INSERT INTO main.\"t\" (ID, Code) VALUES (7, 'q')"); }, "T", 1},
      {"another statement", [](dao::Database& db) { db.Execute("UPDATE Other SET n = 1"); }},
      {"rename", [](dao::Database& db) { db.GetTableDefs()->Item("T")->SetName("Renamed"); }, "Renamed"},
      {"field appended",
       [](dao::Database& db) {
         auto td = db.GetTableDefs()->Item("T");
         td->GetFields()->Append(td->CreateField("Extra", dao::dbLong, 4));
       }},
      {"relation to it",
       [](dao::Database& db) {
         auto r = db.CreateRelation("TOther", "T", "Other", 0);
         auto f = r->CreateField("ID");
         f->SetForeignName("n");
         r->GetFields()->Append(f);
         db.GetRelations()->Append(r);
       }},
      {"a nested transaction",
       [](dao::Database& db) {
         Workspace()->BeginTrans();
         db.Execute("INSERT INTO T SELECT * FROM Source WHERE ID < 3");
         Workspace()->CommitTrans();
       },
       "T", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    std::remove(file.c_str());
    SetUp();
    Workspace()->BeginTrans();
    NewTable("T");
    c.next(*db_);
    Close();
    EXPECT_EQ(c.table + ".Code\n" + c.table + ".Name\n", FileIndexes(c.table));
    EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
    EXPECT_EQ(std::to_string(c.rows) + "\n", Shell(file, "SELECT count(*) FROM \"" + c.table + "\";").out);
    ShellResult dup = Shell(file, "INSERT INTO \"" + c.table + "\" (ID, Code) VALUES (100, 'z'), (101, 'Z');");
    EXPECT_NE(std::string::npos, dup.out.find("UNIQUE constraint failed")) << dup.out;
    // The model reads them back as it listed them.
    auto db = Workspace()->OpenDatabase(file, false, true);
    auto indexes = db->GetTableDefs()->Item(c.table)->GetIndexes();
    ASSERT_EQ(3, indexes->Count());
    EXPECT_EQ("Code", indexes->Item(1)->Name());
    EXPECT_TRUE(indexes->Item(1)->Unique());
    EXPECT_EQ("Name", indexes->Item(2)->Name());
    db->Close();
  }
}

TEST_F(NewTableIndexes, RowsBreakingAUniqueIndexFailTheirStatementAndLeaveNothing) {
  Workspace()->BeginTrans();
  NewTable("T");
  EXPECT_EQ(3, db_->GetTableDefs()->Item("T")->GetIndexes()->Count());
  // Not made yet (what makes filling the table fast); the model lists them.
  const std::string made = "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'T'";
  EXPECT_EQ(0, db_->QueryValue(made).ToInt64());
  // 'b' and 'B' are the same code (text compares without regard to case).
  std::string message = ErrorOf(
      [&] { db_->Execute("INSERT INTO T SELECT ID, CASE ID WHEN 3 THEN 'B' ELSE Code END, Name FROM Source"); });
  EXPECT_NE(std::string::npos, message.find("UNIQUE constraint failed: T.Code")) << message;
  EXPECT_EQ(0, db_->QueryValue("SELECT count(*) FROM T").ToInt64());
  // The same statement with good rows goes in, and the index holds after it.
  db_->Execute("INSERT INTO T SELECT * FROM Source");
  EXPECT_EQ(2, db_->QueryValue(made).ToInt64());
  EXPECT_NE("", ErrorOf([&] { db_->Execute("INSERT INTO T (ID, Code) VALUES (9, 'A')"); }));
  // Conflict handling that needs the unique index sees it.
  db_->Execute("INSERT OR IGNORE INTO T (ID, Code) VALUES (10, 'C')");
  EXPECT_EQ(3, db_->QueryValue("SELECT count(*) FROM T").ToInt64());
  NewTable("U");
  db_->Execute("INSERT OR IGNORE INTO U SELECT ID, 'same', Name FROM Source");
  EXPECT_EQ(1, db_->QueryValue("SELECT count(*) FROM U").ToInt64());
  NewTable("V");
  db_->Execute("INSERT INTO V SELECT ID, 'same', Name FROM Source WHERE true ON CONFLICT (Code) DO NOTHING");
  EXPECT_EQ(1, db_->QueryValue("SELECT count(*) FROM V").ToInt64());
  Close();
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_EQ("U.Code\nU.Name\n", FileIndexes("U"));
}

// Another tool made a table whose foreign key names T before T existed:
// SQLite needs T's unique index to fill T with more than one row, so the
// index is there when the rows go in.
TEST_F(NewTableIndexes, AForeignKeyNamingTheNewTableFindsItsIndex) {
  db_->Close();
  ShellResult r = Shell(file, "CREATE TABLE Child (ID INTEGER PRIMARY KEY, Code VARCHAR(10) REFERENCES T (Code));");
  ASSERT_EQ(0, r.status) << r.out;
  db_ = Workspace()->OpenDatabase(file, true, false);
  Workspace()->BeginTrans();
  NewTable("T");
  db_->Execute("INSERT INTO T SELECT * FROM Source");
  db_->Execute("INSERT INTO Child VALUES (1, 'b')");
  EXPECT_NE("", ErrorOf([&] { db_->Execute("INSERT INTO Child VALUES (2, 'nope')"); }));
  Close();
  EXPECT_EQ("T.Code\nT.Name\n", FileIndexes("T"));
  EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
}

TEST_F(NewTableIndexes, AnIndexThatCannotBeMadeIsRefusedWhenTheTableIsAppended) {
  // Index names are global in SQLite: another tool took the one T.Code needs.
  db_->Close();
  ShellResult r = Shell(file, "CREATE INDEX \"T.Code\" ON Other (n);");
  ASSERT_EQ(0, r.status) << r.out;
  db_ = Workspace()->OpenDatabase(file, true, false);
  Workspace()->BeginTrans();
  std::string message = ErrorOf([&] { NewTable("T"); });
  EXPECT_NE(std::string::npos, message.find("T.Code")) << message;
  EXPECT_NE(std::string::npos, message.find("already exists")) << message;
  EXPECT_EQ("", ErrorOf([&] { db_->GetTableDefs()->Item("Source"); }));
  EXPECT_NE("", ErrorOf([&] { db_->GetTableDefs()->Item("T"); }));
  // An index on a field the table lacks, as ever.
  auto td = db_->CreateTableDef("W");
  td->GetFields()->Append(td->CreateField("ID", dao::dbLong, 4));
  auto ix = td->CreateIndex("Missing");
  ix->GetFields()->Append(ix->CreateField("Nope"));
  td->GetIndexes()->Append(ix);
  EXPECT_NE(std::string::npos, ErrorOf([&] { db_->GetTableDefs()->Append(td); }).find("Nope"));
  Close();
  EXPECT_EQ("", Shell(file, "SELECT name FROM sqlite_schema WHERE name IN ('T', 'W');").out);
}

TEST_F(NewTableIndexes, RollbacksKeepTheTablesMadeBeforeTheirTransactionWhole) {
  Workspace()->BeginTrans();
  NewTable("Kept");
  NewTable("Later");  // waits through the nested transaction below
  Workspace()->BeginTrans();
  NewTable("Nested");
  db_->Execute("INSERT INTO Nested SELECT * FROM Source");
  Workspace()->Rollback();
  EXPECT_NE("", ErrorOf([&] { db_->GetTableDefs()->Item("Nested"); }));
  EXPECT_EQ(3, db_->GetTableDefs()->Item("Kept")->GetIndexes()->Count());
  db_->Execute("INSERT INTO Kept SELECT * FROM Source");
  Workspace()->CommitTrans();
  // Closing inside a transaction throws it away, waiting indexes and all.
  Workspace()->BeginTrans();
  NewTable("Dropped");
  db_->Close();
  db_.reset();
  EXPECT_EQ("Kept.Code\nKept.Name\n", FileIndexes("Kept"));
  EXPECT_EQ("Later.Code\nLater.Name\n", FileIndexes("Later"));
  EXPECT_EQ("", FileIndexes("Nested") + FileIndexes("Dropped"));
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_EQ("3\n", Shell(file, "SELECT count(*) FROM Kept;").out);
}

}  // namespace
