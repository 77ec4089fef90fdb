// The model read again while the file stays open (after a statement that
// changes the schema) must be what a fresh open reads, whatever changed
// meanwhile, and also when another program changed it: a table's indexes
// made or dropped while its own text stayed the same, a table made again
// under its name with other columns, a foreign key added.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

// The tables with their fields and indexes, and the relations, as one text.
std::string Describe(dao::Database& db) {
  std::ostringstream out;
  auto tables = db.GetTableDefs();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    auto t = tables->Item(i);
    out << "table " << t->Name() << "\n";
    auto fields = t->GetFields();
    for (int32_t f = 0; f < fields->Count(); ++f) {
      auto field = fields->Item(f);
      out << "  field " << field->Name() << " " << field->Type() << " " << field->Size() << " " << field->Required()
          << " [" << field->DefaultValue() << "]\n";
    }
    auto indexes = t->GetIndexes();
    for (int32_t x = 0; x < indexes->Count(); ++x) {
      auto ix = indexes->Item(x);
      out << "  index " << ix->Name() << " " << ix->Primary() << ix->Unique() << ix->Required() << ":";
      auto keys = ix->GetFields();
      for (int32_t k = 0; k < keys->Count(); ++k)
        out << " " << keys->Item(k)->Name() << ((keys->Item(k)->Attributes() & dao::dbDescending) ? " DESC" : "");
      out << "\n";
    }
  }
  auto relations = db.GetRelations();
  for (int32_t i = 0; i < relations->Count(); ++i) {
    auto r = relations->Item(i);
    out << "relation " << r->Name() << " " << r->Table() << " <- " << r->ForeignTable() << ":";
    auto fields = r->GetFields();
    for (int32_t f = 0; f < fields->Count(); ++f)
      out << " " << fields->Item(f)->Name() << "=" << fields->Item(f)->ForeignName();
    out << "\n";
  }
  return out.str();
}

std::string FreshDescription(const std::string& file) {
  auto db = Workspace()->OpenDatabase(file, false, true);
  std::string text = Describe(*db);
  db->Close();
  return text;
}

TEST(ModelReload, ReadAgainEqualsAFreshOpenAfterOtherProgramsChangedTheFile) {
  ScratchDir dir;
  const std::string file = dir.File("a.db");
  ASSERT_EQ(Shell(file,
                  "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c REAL DEFAULT 1.5);"
                  "CREATE INDEX t_c ON t (c);"
                  "CREATE TABLE u (x INTEGER PRIMARY KEY, tid INTEGER);"
                  "CREATE TABLE w (k TEXT NOT NULL, v BLOB, PRIMARY KEY (k)) WITHOUT ROWID;")
                .status,
            0);
  auto db = Workspace()->OpenDatabase(file, false, false);
  const std::string before = Describe(*db);
  EXPECT_NE(before.find("index t_c"), std::string::npos) << before;

  // Each step is made by the stock shell while the file is open here; then
  // a statement of ours that runs outside any transaction (and so leaves no
  // lock behind) makes the model be read again.
  const char* const steps[] = {
      // t keeps its text; its indexes change.
      "CREATE UNIQUE INDEX t_b ON t (b DESC); DROP INDEX t_c;",
      // u made again under its name, another column and a foreign key.
      "DROP TABLE u; CREATE TABLE u (x INTEGER PRIMARY KEY, tid INTEGER REFERENCES t (a), note TEXT);",
      // w keeps its text; an index is added beside its own key.
      "CREATE INDEX w_v ON w (v);",
      // A column added changes t's text.
      "ALTER TABLE t ADD COLUMN d INTEGER NOT NULL DEFAULT 7;",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ShellResult made = Shell(file, step);
    ASSERT_EQ(made.status, 0) << made.out;
    db->Execute("VACUUM");
    const std::string reloaded = Describe(*db);
    EXPECT_EQ(reloaded, FreshDescription(file));
  }
  const std::string after = Describe(*db);
  EXPECT_NE(after.find("index t_b 010: b DESC"), std::string::npos) << after;
  EXPECT_EQ(after.find("index t_c"), std::string::npos) << after;
  EXPECT_NE(after.find("field note"), std::string::npos) << after;
  EXPECT_NE(after.find("relation"), std::string::npos) << after;
  EXPECT_NE(after.find("index w_v"), std::string::npos) << after;
  EXPECT_NE(after.find("field d 4"), std::string::npos) << after;
  db->Close();
}

// The tables NativeSchema gives in SQLite's own words, by name.
std::string NativeTables(dao::Database& db) {
  std::string out;
  for (const dao::NativeObject& o : db.NativeSchema())
    if (o.type == "table") out += o.name + " ";
  return out;
}

std::string FreshNativeTables(const std::string& file) {
  auto db = Workspace()->OpenDatabase(file, false, true);
  std::string text = NativeTables(*db);
  db->Close();
  return text;
}

// A table the engine made is described by its catalogue rows only while they
// still match its columns; a change of those rows after the open, by another
// program or by a statement of ours, must show in what the open file says
// is the engine's own, as a fresh open would say it.
TEST(ModelReload, CatalogueRowsChangedAfterTheOpenShowInTheNativeSchema) {
  ScratchDir dir;
  const std::string file = dir.File("n.db");
  {
    auto db = Workspace()->CreateDatabase(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", dao::dbVersion30);
    for (const char* name : {"A", "B", "C"}) {
      auto t = db->CreateTableDef(name);
      t->GetFields()->Append(t->CreateField("F", dao::dbLong, 4));
      t->GetFields()->Append(t->CreateField("G", dao::dbText, 20));
      db->GetTableDefs()->Append(t);
    }
    db->Close();
  }
  auto db = Workspace()->OpenDatabase(file, false, false);
  EXPECT_EQ(NativeTables(*db), "");
  // Another program rewrites a declared type and drops a field's row.
  ShellResult made = Shell(file,
                           "UPDATE MSysFields SET DeclaredType = 'BLOB' WHERE TableName = 'a' AND FieldName = 'f';"
                           "DELETE FROM MSysFields WHERE TableName = 'C' AND FieldName = 'G';");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(NativeTables(*db), "A C ");
  EXPECT_EQ(NativeTables(*db), FreshNativeTables(file));
  // This connection changes a default's row (in the statement's own
  // transaction, which the file shows others only at the close).
  db->Execute("UPDATE MSysFields SET SqlDefault = '5' WHERE TableName = 'B' AND FieldName = 'F'");
  EXPECT_EQ(NativeTables(*db), "A B C ");
  db->Close();
}

}  // namespace
