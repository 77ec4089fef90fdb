// Every write on an Access database raises the read-only error, and the
// file is left byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/AccessTestUtil.h"
#include "engine/access/AccessEngine.h"

using access_test::Fixture;
using access_test::ReadFile;
using access_test::ScratchDir;
using access_test::WriteFile;

namespace {

TEST(AccessReadOnly, EveryWriteRaisesTheReadOnlyError) {
  ScratchDir dir;
  const std::string path = dir.File("copy.mdb");
  const std::string original = ReadFile(Fixture("indexTestV1997.mdb"));
  WriteFile(path, original);
  // The database is a scratch copy, so a write that did go through would change the copy and be
  // found by the byte comparison, not spoil the fixture for other tests.
  auto db = access_engine::OpenAccessDatabase(path);
  // The handles are taken before the first write is tried, so the calls on them below meet objects
  // that exist and can fail only for being writes.
  auto table = db->GetTableDefs()->Item("Table1");
  auto field = table->GetFields()->Item("id");
  auto index = table->GetIndexes()->Item("PrimaryKey");
  auto relation = db->GetRelations()->Item("Table2Table1");
  auto property = field->GetProperties()->Item("ColumnWidth");

  // Each entry is one write, kept as a function and run later in the loop; the captures are
  // references, so the handles above must live as long as the list. The file has no query Q:
  // deleting it must give the same message, which shows that the refusal comes before the look-up
  // by name.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"CreateTableDef", [&] { db->CreateTableDef("T"); }},
      {"CreateRelation", [&] { db->CreateRelation("R", "Table2", "Table1", 0); }},
      {"CreateQueryDef", [&] { db->CreateQueryDef("Q", "SELECT 1;"); }},
      {"Execute", [&] { db->Execute("DELETE FROM Table1"); }},
      {"TableDefs.Append", [&] { db->GetTableDefs()->Append(table); }},
      {"TableDefs.Delete", [&] { db->GetTableDefs()->Delete("Table1"); }},
      {"Relations.Delete", [&] { db->GetRelations()->Delete("Table2Table1"); }},
      {"QueryDefs.Delete", [&] { db->GetQueryDefs()->Delete("Q"); }},
      {"TableDef.SetName", [&] { table->SetName("Other"); }},
      {"TableDef.CreateField", [&] { table->CreateField("f", dao::dbLong, 4); }},
      {"TableDef.CreateIndex", [&] { table->CreateIndex("i"); }},
      {"TableDef.CreateProperty", [&] { table->CreateProperty("Description", dao::dbText, ole::Variant::Str("x")); }},
      {"Fields.Append", [&] { table->GetFields()->Append(field); }},
      {"Fields.Delete", [&] { table->GetFields()->Delete("id"); }},
      {"Indexes.Delete", [&] { table->GetIndexes()->Delete("PrimaryKey"); }},
      {"Field.SetAttributes", [&] { field->SetAttributes(0); }},
      {"Field.SetRequired", [&] { field->SetRequired(true); }},
      {"Field.SetDefaultValue", [&] { field->SetDefaultValue("1"); }},
      {"Field.SetValidationRule", [&] { field->SetValidationRule(">0"); }},
      {"Field.SetValidationText", [&] { field->SetValidationText("x"); }},
      {"Field.SetForeignName", [&] { field->SetForeignName("x"); }},
      {"Field.CreateProperty", [&] { field->CreateProperty("Caption", dao::dbText, ole::Variant::Str("x")); }},
      {"Properties.Append", [&] { field->GetProperties()->Append(property); }},
      {"Properties.Delete", [&] { field->GetProperties()->Delete("ColumnWidth"); }},
      {"Property.SetValue", [&] { property->SetValue(ole::Variant::I2(5)); }},
      {"Index.SetPrimary", [&] { index->SetPrimary(false); }},
      {"Index.SetUnique", [&] { index->SetUnique(false); }},
      {"Index.SetRequired", [&] { index->SetRequired(false); }},
      {"Index.CreateField", [&] { index->CreateField("data"); }},
      {"Relation.CreateField", [&] { relation->CreateField("id"); }},
  };
  const std::string message = "Database '" + path + "' is read-only.";
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    try {
      write();
      ADD_FAILURE() << "no error";
    } catch (const ole::EOleException& e) {
      // The full text is compared, so an error raised for another reason, such as an item that is
      // not found, does not pass for the read-only one.
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The file is read back after Close, so anything written only on closing would be noticed as
  // well.
  db->Close();
  EXPECT_EQ(ReadFile(path), original);
  // The objects stay readable after Close, as handles to a closed database do.
  EXPECT_EQ(table->GetFields()->Count(), 5);
}

TEST(AccessReadOnly, QueryDefsOfAQueryFileRefuseNewProperties) {
  auto db = access_engine::OpenAccessDatabase(Fixture("queryTestV2000.mdb"));
  auto q = db->GetQueryDefs()->Item("SelectQuery");
  // Here the type of the error is enough; its text is checked in the test above.
  EXPECT_THROW(q->CreateProperty("Description", dao::dbText, ole::Variant::Str("x")), ole::EOleException);
  EXPECT_THROW(db->GetQueryDefs()->Append(q), ole::EOleException);
}

}  // namespace
