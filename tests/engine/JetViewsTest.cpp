// Stored queries and statements are Jet SQL: a query becomes a view only
// when its translation means the same, and the stock sqlite3 shell then
// reads the rows Jet would return; any other query stays in the catalogue
// with the reason it has no view. Statements in Jet SQL run translated.
#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

dao::Ref<dao::Database> MakePeople(const std::string& file) {
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  auto t = db->CreateTableDef("People");
  auto add = [&](const std::string& name, int32_t type, int32_t size, int32_t attributes = 0) {
    auto f = t->CreateField(name, type, size);
    if (attributes) f->SetAttributes(attributes);
    t->GetFields()->Append(f);
  };
  add("ID", dao::dbLong, 4, dao::dbAutoIncrField);
  add("Name", dao::dbText, 50);
  add("City", dao::dbText, 50);
  add("Active", dao::dbBoolean, 1);
  add("Closed", dao::dbText, 10);
  add("Born", dao::dbDate, 8);
  auto pk = t->CreateIndex("PrimaryKey");
  pk->SetPrimary(true);
  pk->SetUnique(true);
  pk->GetFields()->Append(pk->CreateField("ID"));
  t->GetIndexes()->Append(pk);
  db->GetTableDefs()->Append(t);
  // Rows in SQLite's own SQL (no Jet-only construct: it runs as written).
  db->Execute(
      "INSERT INTO People (Name, City, Active, Closed, Born) VALUES "
      "('Ann', 'Oslo', -1, 'closed', '1990-03-15 00:00:00'), ('bob', NULL, 0, 'open', '2020-02-29 00:00:00'), "
      "('Closed', 'Rome', -1, 'no', NULL), ('albert', 'oslo', 0, NULL, '2020-01-31 10:30:00')");
  return db;
}

struct QueryCase {
  std::string sql;
  bool view;
  std::string rows;  // what the view returns, as the sqlite3 shell prints it
};

TEST(JetViews, ViewsReturnWhatJetReturnsOrAreNotMade) {
  ScratchDir dir;
  const std::string file = dir.File("people.db");
  const std::vector<QueryCase> cases = {
      // & concatenates, Null as "".
      {"SELECT [Name] & \" (\" & [City] & \")\" AS Label FROM People ORDER BY ID", true,
       "Ann (Oslo)\nbob ()\nClosed (Rome)\nalbert (oslo)\n"},
      // + on text concatenates and Null propagates.
      {"SELECT Name + \"!\" AS N FROM People ORDER BY ID", true, "Ann!\nbob!\nClosed!\nalbert!\n"},
      {"SELECT City + \"!\" AS C FROM People ORDER BY ID", true, "Oslo!\n\nRome!\noslo!\n"},
      // Like with Jet's wildcards, without regard to case.
      {"SELECT Name FROM People WHERE Name Like \"A*\" ORDER BY ID", true, "Ann\nalbert\n"},
      {"SELECT Name FROM People WHERE Name Like \"?ob\"", true, "bob\n"},
      {"SELECT Name FROM People WHERE Name Like \"[BC]*\" ORDER BY ID", true, "bob\nClosed\n"},
      // True is -1; text compares without regard to case.
      {"SELECT Name FROM People WHERE Active = True ORDER BY ID", true, "Ann\nClosed\n"},
      {"SELECT Name FROM People WHERE City = 'OSLO' ORDER BY ID", true, "Ann\nalbert\n"},
      // Date literals and functions.
      {"SELECT Name FROM People WHERE Born >= #1/1/2000# ORDER BY ID", true, "bob\nalbert\n"},
      {"SELECT Year([Born]) AS Y FROM People WHERE Born Is Not Null ORDER BY ID", true, "1990\n2020\n2020\n"},
      // Not views: a text that is also a field's name, parameters, a form
      // reference, an action query, a name that does not exist.
      {"SELECT Name FROM People WHERE Name = \"Closed\"", false, ""},
      {"PARAMETERS [Which] Text; SELECT Name FROM People WHERE City = [Which]", false, ""},
      {"SELECT Name FROM People WHERE City = [Forms]![Main]![City]", false, ""},
      {"DELETE FROM People WHERE Active = False", false, ""},
      {"SELECT Nobody FROM People", false, ""},
      // DISTINCTROW: q gives no field, so each record of p shows once
      // (told apart by the primary key), although it joins two rows of q.
      {"SELECT DISTINCTROW p.Name FROM People AS p INNER JOIN People AS q ON p.Active = q.Active ORDER BY p.Name", true,
       "albert\nAnn\nbob\nClosed\n"},
      // Queries over the parameter query Q11: no view, and the reason says
      // which query down the chain has none.
      {"SELECT Name FROM Q11", false, ""},
      {"SELECT * FROM Q16", false, ""},
  };
  {
    auto db = MakePeople(file);
    for (size_t i = 0; i < cases.size(); ++i) {
      auto q = db->CreateQueryDef("Q" + std::to_string(i), cases[i].sql);
      SCOPED_TRACE(cases[i].sql);
      if (cases[i].view)
        EXPECT_EQ("", q->ViewNote());
      else
        EXPECT_NE("", q->ViewNote());
    }
    db->Close();
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sql);
    const std::string name = "Q" + std::to_string(i);
    const std::string isView =
        Shell(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'view' AND name = '" + name + "';").out;
    EXPECT_EQ(cases[i].view ? "1\n" : "0\n", isView);
    if (cases[i].view) {
      EXPECT_EQ(cases[i].rows, Shell(file, "SELECT * FROM \"" + name + "\";").out);
    }
  }
  // The reason is still there after the file is opened again.
  auto db = Workspace()->OpenDatabase(file, false, true);
  EXPECT_NE(std::string::npos, db->GetQueryDefs()->Item("Q11")->ViewNote().find("parameter"))
      << db->GetQueryDefs()->Item("Q11")->ViewNote();
  EXPECT_EQ("", db->GetQueryDefs()->Item("Q0")->ViewNote());
  EXPECT_EQ(
      "it reads query [Q16], which reads query [Q11], which has no view: the query takes parameters "
      "(PARAMETERS clause)",
      db->GetQueryDefs()->Item("Q17")->ViewNote());
  db->Close();
}

TEST(JetViews, JetStatementsRunTranslatedAndUntranslatableOnesNotAtAll) {
  ScratchDir dir;
  const std::string file = dir.File("people.db");
  auto db = MakePeople(file);
  // Jet's string and date literals and True.
  db->Execute("INSERT INTO People (Name, City, Active, Born) VALUES (\"Zed\", \"Bergen\", True, #3/15/1990#)");
  db->Execute("UPDATE People SET City = City & \"-\" & Name WHERE Name Like \"Z*\"");
  // A Jet statement that cannot mean the same on SQLite is refused whole.
  EXPECT_NE("", ErrorOf([&] { db->Execute("UPDATE People SET City = \"x\" WHERE City = [Forms]![F]![C]"); }));
  db->Close();
  EXPECT_EQ("Zed|Bergen-Zed|-1|1990-03-15 00:00:00\n",
            Shell(file, "SELECT Name, City, Active, Born FROM People WHERE Name = 'Zed';").out);
  EXPECT_EQ("0\n", Shell(file, "SELECT count(*) FROM People WHERE City = 'x';").out);
}

TEST(JetViews, DefaultsAndRulesAreAppliedWhereTheyTranslateAndNamedWhereNot) {
  ScratchDir dir;
  const std::string file = dir.File("rules.db");
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  auto t = db->CreateTableDef("Items");
  auto add = [&](const std::string& name, int32_t type, int32_t size, const std::string& def, const std::string& rule) {
    auto f = t->CreateField(name, type, size);
    f->SetDefaultValue(def);
    f->SetValidationRule(rule);
    t->GetFields()->Append(f);
  };
  add("Code", dao::dbText, 10, "=\"abc\"", "Like \"A*\" Or Is Null");
  add("Active", dao::dbBoolean, 1, "=No", "");
  add("Qty", dao::dbInteger, 2, "", "Between 1 And 9");
  add("Other", dao::dbLong, 4, "", "> [Qty]");  // names another field: SQLite's column CHECK cannot
  db->GetTableDefs()->Append(t);
  const std::vector<std::string> notes = db->TakeNotes();
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("Items.Other")) << notes[0];
  EXPECT_NE(std::string::npos, notes[0].find("not enforced")) << notes[0];
  EXPECT_TRUE(db->TakeNotes().empty());
  db->Execute("INSERT INTO Items (Qty) VALUES (5)");
  const std::vector<std::string> refused = {"INSERT INTO Items (Code, Qty) VALUES ('Bcd', 5)",
                                            "INSERT INTO Items (Qty) VALUES (10)"};
  for (const std::string& sql : refused) EXPECT_NE("", ErrorOf([&] { db->Execute(sql); })) << sql;
  db->Execute("INSERT INTO Items (Code, Qty, Other) VALUES ('axe', 1, 0)");
  db->Close();
  EXPECT_EQ("abc|0|5|\naxe|0|1|0\n", Shell(file, "SELECT Code, Active, Qty, Other FROM Items ORDER BY rowid;").out);
  // The catalogue keeps every text as written.
  auto again = Workspace()->OpenDatabase(file, false, true);
  EXPECT_EQ("> [Qty]", again->GetTableDefs()->Item("Items")->GetFields()->Item("Other")->ValidationRule());
  again->Close();
}

}  // namespace
