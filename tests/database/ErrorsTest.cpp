// Descriptions the engine refuses: the error names what is wrong, and no
// file is left: the database is built under a temporary name, which goes
// with the error, and nothing appears under the name asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "database/Support.h"

using namespace dbtest;
using rec::Q;

namespace {

// Gives CreateDatabase descriptions with unusable names, duplicates and references to things that
// do not exist, and checks that the message names the culprit and the folder stays empty.
// CreateFails turns the exception into a string, which lets a test examine the text and then go on
// to ExpectNothingLeft. The table-driven tests clear the description before each case, so one
// case's bad object cannot cause the next one's error. Two tests take the other side, with odd
// names that must be accepted or at least never run as SQL.
class CreateErrors : public DatabaseTest {
 protected:
  TDatabaseDesc& Desc() { return *schemora_->DatabaseDesc; }

  // Runs CreateDatabase on a fresh file and returns the error's message
  // ("" when there was none).
  std::string CreateFails(const std::string& file) {
    // The engine's own error type is caught first; any other exception marks the test failed but
    // still returns its text, so the caller's checks run and report as well.
    try {
      schemora_->CreateDatabase(file, true);
    } catch (const ole::EOleException& e) {
      return e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
      return e.what();
    }
    return "";
  }

  // After a failed create: nothing under the name and no temporary file
  // (nor its journal) in the folder.
  void ExpectNothingLeft(const std::string& file) {
    EXPECT_FALSE(Exists(file)) << file;
    // Compares the whole folder, so it holds only in tests that have put no other file there.
    EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{});
  }

  // Gives one "type name" line per object, such as "table Victim", sorted by name. Indexes are
  // left out.
  std::string Objects(const std::string& file) {
    return SqliteOk(file,
                    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'MSys%' "
                    "AND name NOT LIKE 'sqlite!_%' ESCAPE '!' AND type IN ('table', 'view') ORDER BY name;");
  }
};

TEST_F(CreateErrors, BadTableNamesAreRefusedQuotingTheName) {
  // The name of 65 characters is one over the longest accepted in NamesAtTheLimitsAreAccepted. A
  // leading space is refused, while a trailing one is allowed there.
  const std::vector<std::string> names = {
      "Bad.Name",           "Bad!Name", "Bad`Name", "Bad[Name",  "Bad]Name",
      std::string(65, 'x'), " Leading", "",         "Tab\tName", std::string("Nul") + '\x01',
  };
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(Q(name));
    schemora_->ClearMetadata();
    // A valid table stands ahead of the bad one, so the outcome must be an empty folder even
    // though part of the description is usable.
    auto* good = new TTableDesc(&Desc().Tables, "Good", "");
    AddField(good, "ID", dao::dbLong, 4);
    auto* bad = new TTableDesc(&Desc().Tables, name, "");
    AddField(bad, "ID", dao::dbLong, 4);
    const std::string file = dir_.File("n" + std::to_string(n++) + ".db");
    std::string message = CreateFails(file);
    ASSERT_NE(message, "");
    // For names with a tab or the 0x01 character only the refusal is checked, not how the message
    // shows them. The empty name is expected as ''.
    bool printable = name.find_first_of("\t\x01") == std::string::npos;
    if (printable) {
      EXPECT_NE(message.find("'" + name + "'"), std::string::npos) << message;
    }
    ExpectNothingLeft(file);
  }
}

TEST_F(CreateErrors, NamesAtTheLimitsAreAccepted) {
  const std::vector<std::string> names = {std::string(64, 'x'), "x", "Trailing ", "With \"quotes\"; and -- more",
                                          "caf\xC3\xA9"};
  for (const auto& name : names) {
    auto* t = new TTableDesc(&Desc().Tables, name, "");
    AddField(t, name, dao::dbText, 10);
    // Table, field and index all get the same name. SQLite keeps tables and indexes in one
    // namespace, so the index cannot be stored under its table's bare name; the create has to cope
    // with that too.
    AddIndex(t, name, false, false, false, {name});
  }
  const std::string file = dir_.File("ok.db");
  schemora_->CreateDatabase(file, true);
  std::string expected;
  std::vector<std::string> sorted = names;
  // Sorts by byte value, which is also SQLite's default text order, so capitals come before lower
  // case on both sides: "Trailing " and "With..." precede "caf\xC3\xA9" and "x".
  std::sort(sorted.begin(), sorted.end());
  for (const auto& name : sorted) expected += "table " + name + "\n";
  EXPECT_EQ(Objects(file), expected);
}

// A name is only ever a name: text that would close a quoted identifier in
// generated SQL makes an object of exactly that name and runs nothing.
TEST_F(CreateErrors, NamesNeverRunAsSql) {
  auto* victim = new TTableDesc(&Desc().Tables, "Victim", "");
  AddField(victim, "ID", dao::dbLong, 4);
  // If pasted unescaped between double quotes, the quote after X would end the identifier, the
  // semicolon the statement, and the DROP would run, with "--" hiding the rest.
  const std::string evil = "X\"; DROP TABLE Victim; --";
  auto* t = new TTableDesc(&Desc().Tables, evil, "");
  // Tries the same through the field name and through the default value, where the closing
  // parenthesis would end the column list.
  AddField(t, "F\"); DROP TABLE Victim; --", dao::dbText, 10, 0, false, "'a'); DROP TABLE Victim; --");
  new TQueryDesc(&Desc().Queries, "Q\" AS SELECT 1; DROP TABLE Victim; --", "SELECT * FROM Victim", "");
  const std::string file = dir_.File("evil.db");
  std::string message = CreateFails(file);
  // Whether the engine accepts the default text or not, no SQL hidden in
  // a name ran: Victim survives in a database that was made.
  if (message.empty()) {
    std::string objects = Objects(file);
    EXPECT_NE(objects.find("table Victim\n"), std::string::npos) << objects;
    // The full text must come back as the table's name, so cutting it at the quote or dropping
    // characters fails as well.
    EXPECT_NE(objects.find("table " + evil + "\n"), std::string::npos) << objects;
  } else {
    ExpectNothingLeft(file);
  }
}

TEST_F(CreateErrors, OtherBadNamesAreRefusedQuotingTheName) {
  // Add puts one object with a bad name into the description, and Name is the text the message
  // must quote. It is a function so that it can run after the description has been cleared and A
  // added.
  struct Case {
    const char* What;
    std::function<void(TDatabaseDesc&)> Add;
    std::string Name;
  };
  const std::vector<Case> cases = {
      {"field",
       [](TDatabaseDesc& d) {
         auto* t = new TTableDesc(&d.Tables, "T", "");
         AddField(t, "a.b", dao::dbLong, 4);
       },
       "a.b"},
      {"index",
       [](TDatabaseDesc& d) {
         auto* t = new TTableDesc(&d.Tables, "T", "");
         AddField(t, "ID", dao::dbLong, 4);
         AddIndex(t, "x[1]", false, false, false, {"ID"});
       },
       "x[1]"},
      {"relation",
       [](TDatabaseDesc& d) {
         auto* t = new TTableDesc(&d.Tables, "T", "");
         AddField(t, "AID", dao::dbLong, 4);
         // Only the relation's name is wrong: both fields are dbLong and A.ID is the primary key,
         // so no other refusal can hide the one sought.
         AddRelation(&d, "A!T", "A", "T", 0, {{"ID", "AID"}});
       },
       "A!T"},
      {"query", [](TDatabaseDesc& d) { new TQueryDesc(&d.Queries, " All", "SELECT * FROM A", ""); }, " All"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    schemora_->ClearMetadata();
    // A comes before the case's own object because the relation and the query refer to it.
    auto* a = new TTableDesc(&Desc().Tables, "A", "");
    AddField(a, "ID", dao::dbLong, 4);
    AddIndex(a, "PrimaryKey", true, true, true, {"ID"});
    c.Add(Desc());
    const std::string file = dir_.File("o" + std::to_string(n++) + ".db");
    std::string message = CreateFails(file);
    EXPECT_NE(message.find("'" + c.Name + "'"), std::string::npos) << message;
    ExpectNothingLeft(file);
  }
}

TEST_F(CreateErrors, DuplicateTableIsRefusedAndNothingIsLeft) {
  auto* first = new TTableDesc(&Desc().Tables, "Customers", "");
  AddField(first, "ID", dao::dbLong, 4);
  AddField(first, "Name", dao::dbText, 50);
  // The names differ only in case, which SQLite ignores in table names. The message has to carry
  // the second spelling, the one that was refused.
  auto* second = new TTableDesc(&Desc().Tables, "CUSTOMERS", "");
  AddField(second, "Other", dao::dbLong, 4);
  const std::string file = dir_.File("dup.db");
  std::string message = CreateFails(file);
  EXPECT_NE(message.find("already exists"), std::string::npos) << message;
  EXPECT_NE(message.find("CUSTOMERS"), std::string::npos) << message;
  ExpectNothingLeft(file);
}

TEST_F(CreateErrors, IndexOnAMissingFieldIsRefusedAndNothingIsLeft) {
  auto* a = new TTableDesc(&Desc().Tables, "A", "");
  AddField(a, "ID", dao::dbLong, 4);
  auto* b = new TTableDesc(&Desc().Tables, "B", "");
  AddField(b, "ID", dao::dbLong, 4);
  // ID exists and Code does not, so checking only the first field of the index would miss the
  // error.
  AddIndex(b, "ByCode", false, false, true, {"ID", "Code"});
  const std::string file = dir_.File("idx.db");
  std::string message = CreateFails(file);
  EXPECT_NE(message.find("Code"), std::string::npos) << message;
  ExpectNothingLeft(file);
}

TEST_F(CreateErrors, RelationToAMissingTableIsRefusedAndNothingIsLeft) {
  auto* a = new TTableDesc(&Desc().Tables, "A", "");
  AddField(a, "ID", dao::dbLong, 4);
  AddIndex(a, "PrimaryKey", true, true, true, {"ID"});
  auto* b = new TTableDesc(&Desc().Tables, "B", "");
  AddField(b, "AID", dao::dbLong, 4);
  AddRelation(&Desc(), "AB", "A", "B", 0, {{"ID", "AID"}});
  // SQLite itself accepts a foreign key to a table that does not exist when the table is created,
  // so this refusal depends on a check above it. The valid relation AB comes first, so the error
  // must single out the second.
  AddRelation(&Desc(), "NoneB", "Nowhere", "B", 0, {{"ID", "AID"}});
  new TQueryDesc(&Desc().Queries, "QA", "SELECT * FROM A", "");
  const std::string file = dir_.File("rel.db");
  std::string message = CreateFails(file);
  EXPECT_NE(message.find("Nowhere"), std::string::npos) << message;
  ExpectNothingLeft(file);
}

}  // namespace
