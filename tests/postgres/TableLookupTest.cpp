// A table asked for by name answers as a walk over the tables in their
// order would, letter case aside, after every kind of change the object
// model makes: tables made, renamed (in letter case too), dropped, a name
// taken again, a rename back, on every engine that keeps its model in the
// shared store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "engine/Engines.h"
#include "postgres/PgSupport.h"
#include "transfer/MdbExport.h"

using namespace pgtest;
namespace fs = std::filesystem;

namespace {

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Each name asked for, by Item(name) and Find(name), against the first
// table of Count()/Item(i) with that name.
void ExpectLookupsAsTheWalk(dao::Database& db, const std::vector<std::string>& names) {
  dao::Ref<dao::TableDefs> tables = db.GetTableDefs();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string walked;
    for (int32_t i = 0; i < tables->Count(); ++i)
      if (SameLetters(tables->Item(i)->Name(), name)) {
        walked = tables->Item(i)->Name();
        break;
      }
    dao::Ref<dao::TableDef> found = tables->Find(name);
    EXPECT_EQ(walked, found ? found->Name() : "");
    if (!walked.empty()) {
      EXPECT_EQ(walked, tables->Item(name)->Name());
    }
  }
}

dao::Ref<dao::TableDef> Table(dao::Database& db, const std::string& name) {
  dao::Ref<dao::TableDef> t = db.CreateTableDef(name);
  t->GetFields()->Append(t->CreateField("ID", dao::dbLong, 4));
  return t;
}

class TableLookup : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    RegisterEngines();
    CloseEngine();
    dir_ = fs::temp_directory_path() / ("schemora-lookup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(TableLookup, ByNameAnswersAsTheWalkAfterEveryChange) {
  const bool pg = GetParam() == "PostgreSQL";
  std::string target;
  if (pg) {
    ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    NewDatabase("table_lookup");
    Psql("table_lookup", "CREATE TABLE \\\"Foo\\\" (id integer)");
    target = Uri("table_lookup");
  } else {
    target = (dir_ / "lookup.db").string();
    mdbexport::Shell("sqlite3 '" + target + "' 'CREATE TABLE Foo (id INTEGER)'");
  }
  const std::vector<std::string> names = {"Foo", "foo", "FOO", "Bar", "bar", "Baz", "Qux", "qux", "fo", "Fooo", ""};
  OpenEngine();
  {
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(target);
    dao::Ref<dao::TableDefs> tables = db->GetTableDefs();
    ASSERT_NE(nullptr, tables->Find("foo"));
    ExpectLookupsAsTheWalk(*db, names);
    tables->Append(Table(*db, "Bar"));
    ExpectLookupsAsTheWalk(*db, names);
    // Renamed away: the old name finds nothing.
    std::string first = tables->Item("foo")->Name();
    tables->Item("foo")->SetName("Qux");
    ExpectLookupsAsTheWalk(*db, names);
    EXPECT_EQ(nullptr, tables->Find(first));
    // Renamed in letter case only, then dropped.
    tables->Item("bar")->SetName("BAR");
    ExpectLookupsAsTheWalk(*db, names);
    EXPECT_EQ("BAR", tables->Item("Bar")->Name());
    tables->Delete("bar");
    ExpectLookupsAsTheWalk(*db, names);
    EXPECT_EQ(nullptr, tables->Find("Bar"));
    // A name taken again after its table was dropped, and a rename back.
    tables->Append(Table(*db, "bar"));
    tables->Item("qux")->SetName(first);
    ExpectLookupsAsTheWalk(*db, names);
    EXPECT_EQ("bar", tables->Item("BAR")->Name());
    db->Close();
  }
  // Read again from the database, the lookups agree with the walk too.
  dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(target);
  ExpectLookupsAsTheWalk(*db, names);
  EXPECT_NE(nullptr, db->GetTableDefs()->Find("bar"));
  db->Close();
}

INSTANTIATE_TEST_SUITE_P(Engines, TableLookup, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
