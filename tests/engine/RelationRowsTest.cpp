// Appending an enforced relation checks the rows already there: it is
// refused when a row of the foreign table with every field set has no
// matching row in the primary table, and otherwise made, after which
// SQLite's own foreign_key_check finds nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

// Appends an enforced relation over rows already stored, then asks SQLite which foreign keys the
// file holds. AddTable and AddRelation do the building through the object model, and rows the
// relation would forbid go in before it exists. The first test makes a fresh file for each case
// and adds the child rows with the shell; the second relates a table to itself. Both close the
// database before the shell reads the file.
const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// Fields and indexes are collected on the new definition first, and appending it at the end
// creates the table with them. Both kinds of index are unique. uniqueKey is for a parent whose
// relation points at fields other than its primary key, since SQLite accepts only a primary key or
// a uniquely indexed set of columns as the target of a foreign key.
void AddTable(const dao::Ref<dao::Database>& db, const std::string& name,
              std::vector<std::pair<std::string, int32_t>> fields, std::vector<std::string> key,
              std::vector<std::string> uniqueKey = {}) {
  auto td = db->CreateTableDef(name);
  for (const auto& [field, type] : fields)
    td->GetFields()->Append(td->CreateField(field, type, type == dao::dbText ? 10 : 0));
  auto index = [&](const std::string& ixName, const std::vector<std::string>& ixFields, bool primary) {
    auto ix = td->CreateIndex(ixName);
    ix->SetPrimary(primary);
    ix->SetUnique(true);
    for (const auto& f : ixFields) ix->GetFields()->Append(ix->CreateField(f));
    td->GetIndexes()->Append(ix);
  };
  index("PrimaryKey", key, true);
  if (!uniqueKey.empty()) index("Pair", uniqueKey, false);
  db->GetTableDefs()->Append(td);
}

// Each pair is the primary table's field, then the foreign table's. The relation is enforced
// because dbRelationDontEnforce is not among its attributes. Its name is fixed, so a database gets
// one relation from this helper.
void AddRelation(const dao::Ref<dao::Database>& db, const std::string& table, const std::string& foreign,
                 std::vector<std::pair<std::string, std::string>> fields) {
  auto r = db->CreateRelation("R", table, foreign, dao::dbRelationDeleteCascade);
  for (const auto& [f, ff] : fields) {
    auto x = r->CreateField(f);
    x->SetForeignName(ff);
    r->GetFields()->Append(x);
  }
  db->GetRelations()->Append(r);
}

TEST(RelationRows, RefusedExactlyWhenARowHasNoMatch) {
  struct Case {
    std::string what, rows;
    bool refused;
  };
  // Parent(ID, A, B) keyed on ID and unique on (A, B); Child(ID, PA, PB)
  // relates (PA, PB) to (A, B). Text compares without regard to case.
  const Case cases[] = {
      {"every row matched", "INSERT INTO Child VALUES (1, 1, 'x'), (2, 2, 'y')", false},
      {"no rows", "", false},
      {"matched in other letter case", "INSERT INTO Child VALUES (1, 1, 'X')", false},
      {"a field not set", "INSERT INTO Child VALUES (1, 9, NULL), (2, NULL, 'nope')", false},
      {"second field differs", "INSERT INTO Child VALUES (1, 1, 'x'), (2, 1, 'y')", true},
      {"first field differs", "INSERT INTO Child VALUES (1, 3, 'x')", true},
      {"a later row unmatched",
       "INSERT INTO Child SELECT value, 1, 'x' FROM generate_series(1, 500);"
       "INSERT INTO Child VALUES (1000, 2, 'x')",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string file = dir.File("r.db");
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    AddTable(db, "Parent", {{"ID", dao::dbLong}, {"A", dao::dbLong}, {"B", dao::dbText}}, {"ID"}, {"A", "B"});
    AddTable(db, "Child", {{"ID", dao::dbLong}, {"PA", dao::dbLong}, {"PB", dao::dbText}}, {"ID"});
    db->Execute("INSERT INTO Parent VALUES (1, 1, 'x'), (2, 2, 'y')");
    db->Close();
    // "No rows" has an empty text, and there is nothing to run.
    if (!c.rows.empty()) {
      ASSERT_EQ(0, Shell(file, c.rows + ";").status);
    }
    db = Workspace()->OpenDatabase(file, true, false);
    std::string message = ErrorOf([&] { AddRelation(db, "Parent", "Child", {{"A", "PA"}, {"B", "PB"}}); });
    db->Close();
    if (c.refused) {
      EXPECT_NE(std::string::npos, message.find("violates referential integrity")) << message;
      // A refusal must also leave Child without a foreign key, not just report an error.
      EXPECT_EQ("", Shell(file, "SELECT * FROM pragma_foreign_key_list('Child');").out);
    } else {
      EXPECT_EQ("", message);
      // seq numbers the columns within one key, so this also checks that the pairs kept the order
      // in which they were appended.
      EXPECT_EQ(
          "Parent|PA|A\nParent|PB|B\n",
          Shell(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('Child') ORDER BY seq;").out);
      EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
    }
  }
}

TEST(RelationRows, ATableRelatedToItselfIsCheckedAgainstItself) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a manager that is not there" : "every manager there");
    ScratchDir dir;
    const std::string file = dir.File("s.db");
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    AddTable(db, "Staff", {{"ID", dao::dbLong}, {"Manager", dao::dbLong}}, {"ID"});
    // Row 1 has no manager and so needs no match; 2 and 3 point at rows 1 and 2 of the same table.
    // The row added below names manager 99, which no ID has.
    db->Execute("INSERT INTO Staff VALUES (1, NULL), (2, 1), (3, 2)");
    if (dangling) db->Execute("INSERT INTO Staff VALUES (4, 99)");
    std::string message = ErrorOf([&] { AddRelation(db, "Staff", "Staff", {{"ID", "Manager"}}); });
    db->Close();
    EXPECT_EQ(dangling, message.find("violates referential integrity") != std::string::npos) << message;
    // Empty in the dangling case too: the relation was refused, so there is no foreign key for
    // SQLite to check row 4 against.
    EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
  }
}

}  // namespace
