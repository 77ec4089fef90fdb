// One fault, one kind, whatever the engine: the same table of failing
// statements run against a SQLite file and a PostgreSQL database (the
// throwaway cluster named by SCHEMORA_TEST_PG_HOST) gives the same portable
// kind on both, the Source of the engine that raised it, and that engine's
// own code (SQLite's extended result code, PostgreSQL's SQLSTATE).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "engine/Engines.h"
#include "postgres/PgSupport.h"
#include "schemora/schemora.h"
#include "transfer/MdbExport.h"

namespace {

using pgtest::Host;
using pgtest::Uri;

namespace fs = std::filesystem;

// Parent (ID, Name required) and Child (ID, ParentID), joined by an enforced
// relation on Child.ParentID; a stored query Named with one parameter.
void Describe(TDatabaseDesc& d) {
  const int32_t attrs = dao::dbVariableField | dao::dbUpdatableField;
  auto* parent = new TTableDesc(&d.Tables, "Parent", "");
  new TFieldDesc(&parent->Fields, "ID", dao::dbLong, 4, dao::dbFixedField | dao::dbUpdatableField, true, "", "", "", 0);
  new TFieldDesc(&parent->Fields, "Name", dao::dbText, 20, attrs, true, "", "", "", 0);
  auto* pk = new TIndexDesc(&parent->Indexes, "PrimaryKey", true, true, true);
  new TIndexField(&pk->Fields, "ID");
  auto* child = new TTableDesc(&d.Tables, "Child", "");
  new TFieldDesc(&child->Fields, "ID", dao::dbLong, 4, dao::dbFixedField | dao::dbUpdatableField, true, "", "", "", 0);
  new TFieldDesc(&child->Fields, "ParentID", dao::dbLong, 4, dao::dbFixedField | dao::dbUpdatableField, false, "", "",
                 "", 0);
  auto* childPk = new TIndexDesc(&child->Indexes, "PrimaryKey", true, true, true);
  new TIndexField(&childPk->Fields, "ID");
  auto* rel = new TRelationDesc(&d.Relations, "ParentChild", "Parent", "Child", 0);
  new TRelationField(&rel->Fields, "ID", "ParentID");
  new TQueryDesc(&d.Queries, "Named", "PARAMETERS Which Text; SELECT ID FROM Parent WHERE Name = Which", "");
}

// A new table Extra (A, B) with one index on the fields given, appended.
void AppendTableIndexing(dao::Database& db, const std::vector<std::string>& fields) {
  dao::Ref<dao::TableDef> t = db.CreateTableDef("Extra");
  t->GetFields()->Append(t->CreateField("A", dao::dbLong, 4));
  t->GetFields()->Append(t->CreateField("B", dao::dbLong, 4));
  dao::Ref<dao::Index> ix = t->CreateIndex("ByThem");
  for (const std::string& f : fields) ix->GetFields()->Append(ix->CreateField(f));
  t->GetIndexes()->Append(ix);
  db.GetTableDefs()->Append(t);
}

struct Case {
  std::string name;
  std::function<void(dao::Database&)> run;
  ole::ErrorKind kind;
  bool foundByEngine = false;  // no library below said it: no native code
};

std::vector<Case> Cases() {
  auto sql = [](std::string text) { return [text](dao::Database& db) { db.Execute(text); }; };
  return {
      {"duplicate key", sql("INSERT INTO Parent (ID, Name) VALUES (1, 'again')"), ole::ErrorKind::ConstraintViolation},
      {"NOT NULL", sql("INSERT INTO Parent (ID, Name) VALUES (2, NULL)"), ole::ErrorKind::ConstraintViolation},
      {"foreign key", sql("INSERT INTO Child (ID, ParentID) VALUES (2, 99)"), ole::ErrorKind::ConstraintViolation},
      {"missing table", sql("INSERT INTO Nowhere (ID) VALUES (1)"), ole::ErrorKind::MissingObject},
      {"missing column", sql("UPDATE Parent SET Absent = 1"), ole::ErrorKind::MissingObject},
      {"syntax error", sql("INSERT INTO Parent (ID, Name) VALUES (3,"), ole::ErrorKind::Syntax},
      {"table already there", sql("CREATE TABLE Parent (ID INTEGER)"), ole::ErrorKind::AlreadyExists},
      {"missing table in the object model", [](dao::Database& db) { db.GetTableDefs()->Item("Nowhere"); },
       ole::ErrorKind::MissingObject, true},
      // A new table's definition is checked alike on every engine before
      // anything is made.
      {"index naming a field the table lacks",
       [](dao::Database& db) {
         AppendTableIndexing(db, {"A", "Nowhere"});
       },
       ole::ErrorKind::MissingObject, true},
      {"index without a field", [](dao::Database& db) { AppendTableIndexing(db, {}); }, ole::ErrorKind::Other, true},
      // A stored query's run is refused by the engine whose database it is.
      {"stored query not there", [](dao::Database& db) { db.RunQuery("Nowhere", {}); }, ole::ErrorKind::MissingObject,
       true},
      {"value for no parameter",
       [](dao::Database& db) {
         db.RunQuery("Named", {{"Which", "one"}, {"Nope", "1"}});
       },
       ole::ErrorKind::MissingObject, true},
  };
}

class ErrorKinds : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    RegisterEngines();
    CloseEngine();
    dir_ = fs::temp_directory_path() / ("schemora-kinds-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Database.reset();
    fs::remove_all(dir_);
  }
  // A new database of the engine under test holding the schema and a row
  // in each table.
  dao::Ref<dao::Database> Made() {
    std::string target;
    if (GetParam() == "PostgreSQL") {
      EXPECT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
      mdbexport::Shell("psql -Xq '" + Uri("postgres") +
                       "' -c 'DROP DATABASE IF EXISTS error_kinds' -c 'CREATE DATABASE error_kinds' 2>&1");
      target = Uri("error_kinds");
    } else {
      target = (dir_ / "kinds.db").string();
    }
    TSchemora schema(nullptr);
    Describe(*schema.DatabaseDesc);
    schema.CreateDatabase(target, false);
    OpenEngine();
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(target);
    db->Execute("INSERT INTO Parent (ID, Name) VALUES (1, 'one')");
    db->Execute("INSERT INTO Child (ID, ParentID) VALUES (1, 1)");
    return db;
  }
  fs::path dir_;
};

TEST_P(ErrorKinds, EachFaultHasTheSameKindOnEveryEngine) {
  const bool pg = GetParam() == "PostgreSQL";
  dao::Ref<dao::Database> db = Made();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    try {
      c.run(*db);
      ADD_FAILURE() << "no error";
    } catch (const ole::EOleException& e) {
      EXPECT_EQ(ole::ErrorKindName(e.Kind), std::string(ole::ErrorKindName(c.kind))) << e.what();
      EXPECT_EQ(static_cast<int>(schemora::KindOf(e)), static_cast<int>(c.kind));
      EXPECT_EQ(e.Source, pg ? "Schemora.PostgreSQL" : "Schemora.SQLite") << e.what();
      if (c.foundByEngine) {
        EXPECT_EQ(e.NativeCode, "") << "found by the engine itself";
      } else if (pg) {
        EXPECT_EQ(e.NativeCode.size(), 5u) << "a SQLSTATE: " << e.NativeCode;
      } else {
        EXPECT_FALSE(e.NativeCode.empty()) << "SQLite's extended result code";
        EXPECT_EQ(e.NativeCode, std::to_string(e.ErrorCode));
      }
    }
  }
  // The rows the refused statements would have changed are as they were.
  EXPECT_EQ(db->QueryValue("SELECT count(*) FROM \"Parent\"").ToInt(), 1);
  EXPECT_EQ(db->QueryValue("SELECT count(*) FROM \"Child\"").ToInt(), 1);
  EXPECT_THROW(db->GetTableDefs()->Item("Extra"), ole::EOleException) << "the refused table was not made";
  db->Close();
}

INSTANTIATE_TEST_SUITE_P(Engines, ErrorKinds, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

// What is not an engine error has no kind of its own.
TEST(ErrorKindOf, OtherExceptionsAreOther) {
  EXPECT_EQ(schemora::KindOf(vcl::Exception("not an engine's")), schemora::ErrorKind::Other);
  EXPECT_EQ(schemora::KindOf(std::runtime_error("nor this")), schemora::ErrorKind::Other);
}

}  // namespace
