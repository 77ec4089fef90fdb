// Bad input is refused with a message naming what is wrong, and a refused
// call leaves nothing behind while what earlier calls made stays.
#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"

using namespace engine_test;
using ole::Variant;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// Builds a table in memory with one long field and a primary key on it. Nothing reaches the file
// until the caller appends the result to the table collection. The tests of bad names call this
// inside ErrorOf, so it does not matter which step raises.
dao::Ref<dao::TableDef> SimpleTable(const dao::Ref<dao::Database>& db, const std::string& name,
                                    const std::string& field = "ID") {
  auto td = db->CreateTableDef(name);
  td->GetFields()->Append(td->CreateField(field, dao::dbLong, 4));
  auto ix = td->CreateIndex("PrimaryKey");
  ix->SetPrimary(true);
  ix->GetFields()->Append(ix->CreateField(field));
  td->GetIndexes()->Append(ix);
  return td;
}

// Lists the tables in the order they were created, one per line, without the engine's own MSys
// tables and those of SQLite.
std::string UserTables(const std::string& file) {
  return Shell(file,
               "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'MSys%' "
               "AND name NOT LIKE 'sqlite%' ORDER BY rowid;")
      .out;
}

// The folder is declared before the file name, whose initialiser uses it. Tests that inspect the
// file with the shell close the database and reset the pointer first, and TearDown then finds
// nothing left to close.
class Errors : public ::testing::Test {
 protected:
  void SetUp() override { db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30); }
  void TearDown() override {
    if (db) db->Close();
  }
  ScratchDir dir;
  std::string file = dir.File("e.db");
  dao::Ref<dao::Database> db;
};

// Each bad name is tried as the name of a table, a field, a query and a property, and all four
// must give the same kind of message.
TEST_F(Errors, BadNamesAreRefusedForEveryKindOfObject) {
  struct Case {
    std::string name, reason;
  };
  const Case cases[] = {
      {"a.b", "may not contain '.'"},          {"a!b", "may not contain '!'"},
      {"a`b", "may not contain '`'"},          {"a[b", "may not contain '['"},
      {"a]b", "may not contain ']'"},          {std::string(65, 'x'), "at most 64 characters"},
      {" lead", "may not begin with a blank"}, {"", "at least one character"},
      {"tab\there", "control characters"},     {"nl\n", "control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message shows control characters as hexadecimal escapes: the tab in "tab\there" becomes
    // \x09 and the line feed becomes \x0A. Other names appear as they are.
    std::string quoted = "'" +
                         (c.name == "tab\there" ? std::string("tab\\x09here")
                          : c.name == "nl\n"    ? std::string("nl\\x0A")
                                                : c.name) +
                         "' is not a valid name.";
    // The message must begin with the quoted name; the reason may stand anywhere in it.
    auto check = [&](const std::string& message) {
      EXPECT_EQ(0u, message.find(quoted)) << message;
      EXPECT_NE(std::string::npos, message.find(c.reason)) << "[" << message << "]";
    };
    check(ErrorOf([&] { db->GetTableDefs()->Append(SimpleTable(db, c.name)); }));
    check(ErrorOf([&] { db->GetTableDefs()->Append(SimpleTable(db, "T", c.name)); }));
    // CreateQueryDef with no name makes a temporary query, which is allowed.
    if (!c.name.empty()) check(ErrorOf([&] { db->CreateQueryDef(c.name, "SELECT 1"); }));
    // This table is valid, so it is built outside ErrorOf; only the property is expected to fail.
    // It is never appended.
    auto td = SimpleTable(db, "Props");
    check(ErrorOf([&] { td->GetProperties()->Append(td->CreateProperty(c.name, dao::dbText, Variant::Str("x"))); }));
  }
  // 64 characters, inner blanks and quotes are fine.
  std::string longest(64, 'y');
  // Sets the limit from the other side: 64 characters pass, while the 65 in the list above are
  // refused.
  db->GetTableDefs()->Append(SimpleTable(db, longest));
  db->GetTableDefs()->Append(SimpleTable(db, "it's a \"name\""));
  db->Close();
  db.reset();
  EXPECT_EQ(longest + "\nit's a \"name\"\n", UserTables(file));
}

TEST_F(Errors, RefusedCallsLeaveNothingAndKeepWhatCameBefore) {
  db->GetTableDefs()->Append(SimpleTable(db, "First"));
  // Table names are compared without regard to case, and the message quotes the new spelling, not
  // the stored one.
  EXPECT_EQ("Table 'first' already exists.", ErrorOf([&] { db->GetTableDefs()->Append(SimpleTable(db, "first")); }));

  // The index may name an unknown field while the table is still in memory; the check comes when
  // the table is appended. The lookup of 'Second' further down shows that no part of it was kept.
  auto td = SimpleTable(db, "Second");
  auto ix = td->CreateIndex("ByMissing");
  ix->GetFields()->Append(ix->CreateField("Nowhere"));
  td->GetIndexes()->Append(ix);
  EXPECT_EQ("Index 'ByMissing' names field 'Nowhere', which table 'Second' does not have.",
            ErrorOf([&] { db->GetTableDefs()->Append(td); }));

  auto r = db->CreateRelation("ToNowhere", "Missing", "First", 0);
  auto rf = r->CreateField("ID");
  rf->SetForeignName("ID");
  r->GetFields()->Append(rf);
  EXPECT_EQ("Cannot find table 'Missing' of relationship 'ToNowhere'.",
            ErrorOf([&] { db->GetRelations()->Append(r); }));

  // The second statement must not run either: First is still listed at the end.
  EXPECT_EQ("Characters found after end of SQL statement.",
            ErrorOf([&] { db->Execute("INSERT INTO First VALUES (1); DROP TABLE First"); }));
  EXPECT_EQ("Cannot execute a select query.", ErrorOf([&] { db->Execute("SELECT * FROM First"); }));
  EXPECT_NE("", ErrorOf([&] { db->Execute("INSERT INTO Nowhere VALUES (1)"); }));
  // Transactions are to be started through the engine, so the message has to point to BeginTrans.
  EXPECT_NE(std::string::npos, ErrorOf([&] { db->Execute("BEGIN"); }).find("BeginTrans"));
  EXPECT_EQ("Item not found in this collection. (no table 'Second')",
            ErrorOf([&] { db->GetTableDefs()->Item("Second"); }));
  // Item takes a position as well as a name; one past the end gives the same error text.
  EXPECT_NE(std::string::npos,
            ErrorOf([&] { db->GetTableDefs()->Item(99); }).find("Item not found in this collection."));
  // A table name in the system namespace would be hidden from a rebuild.
  EXPECT_NE(std::string::npos,
            ErrorOf([&] { db->GetTableDefs()->Append(SimpleTable(db, "MSysMine")); }).find("reserved"));
  db->Close();
  db.reset();
  // After all the refusals the file holds just the one table that was accepted.
  EXPECT_EQ("First\n", UserTables(file));
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
}

TEST_F(Errors, RelationsAreCheckedAgainstFieldsKeysAndRows) {
  auto parent = SimpleTable(db, "Parent");
  parent->GetFields()->Append(parent->CreateField("Code", dao::dbText, 10));
  db->GetTableDefs()->Append(parent);
  auto child = SimpleTable(db, "Child");
  child->GetFields()->Append(child->CreateField("ParentID", dao::dbLong, 4));
  child->GetFields()->Append(child->CreateField("Code", dao::dbText, 10));
  db->GetTableDefs()->Append(child);
  // The first field belongs to Parent, the second to Child. With attributes left at 0 the relation
  // is enforced.
  auto relation = [&](const std::string& name, const std::string& f, const std::string& ff, int32_t attrs = 0) {
    auto r = db->CreateRelation(name, "Parent", "Child", attrs);
    auto x = r->CreateField(f);
    x->SetForeignName(ff);
    r->GetFields()->Append(x);
    db->GetRelations()->Append(r);
  };
  // ID is a long and Code a text, so the types differ.
  EXPECT_NE(std::string::npos, ErrorOf([&] {
                                 relation("R", "ID", "Code");
                               }).find("Relationship must be on the same number of fields with the same data types"));
  // Here the types agree, but Parent has a unique index on ID only.
  EXPECT_NE(std::string::npos,
            ErrorOf([&] { relation("R", "Code", "Code"); }).find("No unique index found for the referenced field"));
  EXPECT_NE(std::string::npos, ErrorOf([&] { relation("R", "ID", "Nope"); }).find("has no field 'Nope'"));
  db->Execute("INSERT INTO Parent (ID) VALUES (1)");
  db->Execute("INSERT INTO Child (ID, ParentID) VALUES (1, 1)");
  // No parent has ID 7, so this row alone makes the otherwise valid relation fail.
  db->Execute("INSERT INTO Child (ID, ParentID) VALUES (2, 7)");
  EXPECT_NE(std::string::npos,
            ErrorOf([&] { relation("R", "ID", "ParentID"); }).find("violates referential integrity"));
  // Four attempts used the name R and none may have left an entry, or the later R would be refused
  // as a duplicate.
  EXPECT_EQ(0, db->GetRelations()->Count());
  // Not enforced: the rows do not matter and SQLite gets no foreign key.
  relation("Loose", "ID", "ParentID", dao::dbRelationDontEnforce);
  // With the orphan row gone, the same enforced relation is accepted, even beside Loose on the
  // same fields.
  db->Execute("DELETE FROM Child WHERE ID = 2");
  relation("R", "ID", "ParentID");
  EXPECT_EQ("Relationship 'r' already exists.", ErrorOf([&] { relation("r", "ID", "ParentID"); }));
  EXPECT_NE(std::string::npos, ErrorOf([&] { db->GetTableDefs()->Delete("Parent"); }).find("relationship"));
  // From now on SQLite itself guards the key: there is no parent 9.
  EXPECT_NE("", ErrorOf([&] { db->Execute("INSERT INTO Child (ID, ParentID) VALUES (3, 9)"); }));
  db->Close();
  db.reset();
  // One line only: R became a foreign key and Loose did not.
  EXPECT_EQ("Parent|ParentID|ID\n",
            Shell(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('Child');").out);
  EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
}

TEST(ErrorsFiles, CreateRefusesAnExistingFileAndOpenNamesWhatIsWrong) {
  ScratchDir dir;
  std::string file = dir.File("x.db");
  Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30)->Close();
  // The bytes are kept to show that the refused call did not touch the existing file.
  std::string before = ReadFile(file);
  EXPECT_EQ("Database already exists: '" + file + "'.",
            ErrorOf([&] { Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30); }));
  EXPECT_EQ(before, ReadFile(file));

  std::string text = dir.File("notes.txt");
  Shell(dir.File("unused.db"), "");  // nothing
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("This is not a database, but a text file of some length to read.\n", f);
  std::fclose(f);
  std::string message = ErrorOf([&] { Workspace()->OpenDatabase(text); });
  EXPECT_EQ(0u, message.find("Unrecognized database format '" + text + "'")) << message;
  EXPECT_EQ("Could not find file '" + dir.File("none.db") + "'.",
            ErrorOf([&] { Workspace()->OpenDatabase(dir.File("none.db")); }));
  // Read-only databases refuse changes.
  auto ro = Workspace()->OpenDatabase(file, false, true);
  EXPECT_NE(std::string::npos, ErrorOf([&] { ro->Execute("CREATE TABLE t (a)"); }).find("read-only"));
  ro->Close();
  // The object outlives Close, but using it then raises an error instead of reading the file.
  EXPECT_NE(std::string::npos, ErrorOf([&] { ro->GetTableDefs(); }).find("closed"));
}

// Names, defaults, rules and query texts here contain quotes and closing parentheses that would
// end the surrounding SQL if they were pasted in unchanged. They must come back letter for letter
// and run nothing.
TEST(ErrorsFiles, TextsThatCouldInjectSqlStayText) {
  ScratchDir dir;
  std::string file = dir.File("i.db");
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  auto td = db->CreateTableDef("T\"; DROP TABLE x; --");
  auto f = td->CreateField("F') ; DROP TABLE y; --", dao::dbText, 30);
  // The outer double quotes belong to the literal; the value a row receives is the text between
  // them.
  f->SetDefaultValue("\"a'); DROP TABLE z; --\"");
  f->SetValidationRule("<>'x'); DROP TABLE w; --'");
  td->GetFields()->Append(f);
  auto g = td->CreateField("G", dao::dbLong, 4);
  g->SetDefaultValue("1); DROP TABLE v; --");
  g->SetValidationRule(">0) OR (1=1");
  td->GetFields()->Append(g);
  db->GetTableDefs()->Append(td);
  db->CreateQueryDef("Q", "SELECT 1; DROP TABLE \"T\"\"; DROP TABLE x; --\"");
  db->CreateQueryDef("Q2", "SELECT 1 FROM sqlite_schema) ; DROP TABLE q; CREATE VIEW v AS (SELECT 1");
  // In SQL the quote inside the table name is doubled. F is left out so that the row takes its
  // default.
  db->Execute("INSERT INTO \"T\"\"; DROP TABLE x; --\" (G) VALUES (5)");
  db->Close();
  // Opened again so that the texts compared come from the file and not from the objects just
  // built.
  auto again = Workspace()->OpenDatabase(file);
  auto t = again->GetTableDefs()->Item("T\"; DROP TABLE x; --");
  auto fr = t->GetFields()->Item(0);
  EXPECT_EQ("\"a'); DROP TABLE z; --\"", fr->DefaultValue());
  EXPECT_EQ("<>'x'); DROP TABLE w; --'", fr->ValidationRule());
  EXPECT_EQ("1); DROP TABLE v; --", t->GetFields()->Item("G")->DefaultValue());
  EXPECT_EQ(2, again->GetQueryDefs()->Count());
  EXPECT_EQ("SELECT 1; DROP TABLE \"T\"\"; DROP TABLE x; --\"", again->GetQueryDefs()->Item("Q")->SQL());
  again->Close();
  // The default text became a literal; the bad rule stayed out of the schema.
  EXPECT_EQ("a'); DROP TABLE z; --|5\n", Shell(file, "SELECT * FROM \"T\"\"; DROP TABLE x; --\";").out);
  // Both queries are kept, as the count of 2 shows, but neither became a view.
  EXPECT_EQ("0\n", Shell(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'view';").out);
}

}  // namespace
