// Tables whose definition alone changes (a longer size, Required) keep
// their rows where they are: their new texts wait and are written together,
// in one schema edit, at the end of the rebuild or before a table that is
// copied. What the file holds afterwards is checked with the sqlite3 shell
// (the texts, the constraints they make, integrity) and by importing it
// back; a row that fails a new definition stops the rebuild with the file
// as it was, the texts that waited included.
#include <gtest/gtest.h>

#include <string>

#include "editor/Import.h"
#include "rebuild/RebuildSupport.h"

namespace {

class RebuildDefinitionOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    rb::UseEngine();
    // T1..T6 of two fields; T4 is copied (its fields change order), the
    // others change their definition alone.
    for (int i = 1; i <= 6; ++i)
      rb::AddTable(schema, "T" + std::to_string(i), {{"Id", dao::dbLong, 4}, {"Name", dao::dbText, 20}});
    rb::CreateDatabase(schema, path);
    rb::Sqlite db(path);
    for (int i = 1; i <= 6; ++i) db.Exec("INSERT INTO T" + std::to_string(i) + " VALUES (1, 'one'), (2, 'two')");
  }
  void Describe() {
    for (int i = 1; i <= 6; ++i) {
      TFieldDesc* name = rb::FindField(schema, "T" + std::to_string(i), "Name");
      name->Size = 40;
      if (i % 2 == 0) name->Required = true;
    }
    delete rb::FindField(schema, "T4", "Id");
    new TFieldDesc(&rb::FindTable(schema, "T4")->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, false, "", "", "", 0);
  }

  rb::TempDir dir;
  std::string path = dir.File("tables.db");
  TSchemora schema{nullptr};
};

TEST_F(RebuildDefinitionOnly, EveryTextIsWrittenAroundACopiedTable) {
  Describe();
  schema.RebuildDatabase(path);

  EXPECT_EQ(rb::Shell(path, "PRAGMA integrity_check;"), "ok\n");
  for (int i = 1; i <= 6; ++i) {
    const std::string t = "T" + std::to_string(i);
    SCOPED_TRACE(t);
    const std::string sql = rb::Shell(path, "SELECT sql FROM sqlite_schema WHERE name = '" + t + "';");
    EXPECT_NE(sql.find("VARCHAR(40)"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("VARCHAR(20)"), std::string::npos) << sql;
    EXPECT_EQ(rb::Shell(path, "SELECT group_concat(Name, ',') FROM (SELECT Name FROM " + t + " ORDER BY Name);"),
              "one,two\n");
    // What the texts say holds for the next writer: the shell reads them.
    const std::string tooLong = rb::Shell(path, "INSERT INTO " + t + " (Id, Name) VALUES (9, printf('%.41c', 'x'));");
    EXPECT_NE(tooLong.find("constraint failed"), std::string::npos) << tooLong;
    const std::string null = rb::Shell(path, "INSERT INTO " + t + " (Id, Name) VALUES (8, NULL);");
    EXPECT_EQ(null.find("NOT NULL constraint failed") != std::string::npos, i % 2 == 0) << null;
    // The engine's catalogue keeps what SQLite reports of the column (to
    // tell a change made behind its back): the written text's, not the old.
    EXPECT_EQ(rb::Shell(path, "SELECT f.DeclaredType || '|' || x.type FROM MSysFields f, pragma_table_xinfo('" + t +
                                  "') x WHERE f.TableName = '" + t + "' AND f.FieldName = 'Name' AND x.name = 'Name';"),
              "VARCHAR(40)|VARCHAR(40)\n");
  }

  // The engine's catalogue follows the texts: the description read back is
  // the one rebuilt to.
  TSchemora back{nullptr};
  ImportMetadata(*back.DatabaseDesc, path);
  for (int i = 1; i <= 6; ++i) {
    const std::string t = "T" + std::to_string(i);
    const TFieldDesc* name = rb::FindField(back, t, "Name");
    EXPECT_EQ(name->Size, 40) << t;
    EXPECT_EQ(name->Required, i % 2 == 0) << t;
  }
}

TEST_F(RebuildDefinitionOnly, ARowThatFailsStopsTheRebuildWithNothingWritten) {
  Describe();
  rb::Sqlite(path).Exec("INSERT INTO T6 VALUES (3, NULL)");
  const std::string before = rb::Fingerprint(path);
  try {
    schema.RebuildDatabase(path);
    ADD_FAILURE() << "the rebuild went through";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("T6"), std::string::npos) << message;
  }
  EXPECT_EQ(rb::Fingerprint(path), before);
  EXPECT_EQ(rb::Shell(path, "SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%VARCHAR(40)%';"), "0\n");
}

}  // namespace
