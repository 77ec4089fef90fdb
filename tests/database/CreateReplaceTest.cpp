// CreateDatabase over an existing file: the new database is built under a
// temporary name beside it and takes the name only when every step
// succeeded. A description that fails at any step, early or late, leaves
// the old file byte for byte and nothing else in the folder; one that
// succeeds replaces it whole, keeping its permissions.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "database/Support.h"

using namespace dbtest;

namespace {

class CreateReplace : public DatabaseTest {
 protected:
  TDatabaseDesc& Desc() { return *schemora_->DatabaseDesc; }

  // A database made by the stock shell, with rows, as the file to replace.
  std::string OldFile(const std::string& name, mode_t mode) {
    const std::string file = dir_.File(name);
    SqliteOk(file, "CREATE TABLE Old (A INTEGER PRIMARY KEY, B TEXT); INSERT INTO Old VALUES (1, 'kept');");
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    return file;
  }

  // Two tables joined by an enforced relation: the usual late steps have
  // something to work on.
  void Tables() {
    auto* a = new TTableDesc(&Desc().Tables, "A", "");
    AddField(a, "ID", dao::dbLong, 4);
    AddIndex(a, "PrimaryKey", true, true, true, {"ID"});
    auto* b = new TTableDesc(&Desc().Tables, "B", "");
    AddField(b, "ID", dao::dbLong, 4);
    AddField(b, "AID", dao::dbLong, 4);
    AddField(b, "Price", dao::dbDouble, 8);
    AddRelation(&Desc(), "AB", "A", "B", 0, {{"ID", "AID"}});
  }

  static mode_t Mode(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(CreateReplace, AFailureAtAnyStepLeavesTheOldFileByteForByte) {
  struct Case {
    const char* What;
    std::function<void(TDatabaseDesc&, TSchemora&)> Spoil;
    const char* Message;  // part of the error
  };
  const std::vector<Case> cases = {
      {"a table",
       [](TDatabaseDesc& d, TSchemora&) { AddIndex(d.Tables.GetTable(1), "X", false, false, false, {"No"}); }, "No"},
      {"a relation of a real to a whole number",
       [](TDatabaseDesc& d, TSchemora&) {
         AddRelation(&d, "Bad", "A", "B", 0, {{"ID", "Price"}});
       },
       "Price"},
      {"a query", [](TDatabaseDesc& d, TSchemora&) { new TQueryDesc(&d.Queries, "A", "SELECT 1", ""); },
       "already exists"},
      {"the last script line",
       [](TDatabaseDesc&, TSchemora& s) {
         vcl::TStringList script;
         script.Add("INSERT INTO A (ID) VALUES (1)");
         script.Add("INSERT INTO B (ID, AID) VALUES (1, 2)");  // no A with ID 2
         s.SetScript(script);
       },
       "FOREIGN KEY"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    schemora_->ClearMetadata();
    vcl::TStringList none;
    schemora_->SetScript(none);
    Tables();
    c.Spoil(Desc(), *schemora_);
    const std::string name = "old" + std::to_string(n++) + ".db";
    const std::string file = OldFile(name, 0640);
    const std::string before = ReadBytes(file);
    std::string message;
    try {
      schemora_->CreateDatabase(file, true);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(Mode(file), 0640u);
    EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{name});
    EXPECT_EQ(SqliteOk(file, "SELECT B FROM Old;"), "kept\n");
    ::unlink(file.c_str());
  }
}

TEST_F(CreateReplace, SuccessReplacesTheOldFileAndKeepsItsPermissions) {
  Tables();
  vcl::TStringList script;
  script.Add("INSERT INTO A (ID) VALUES (7)");
  schemora_->SetScript(script);
  const std::string file = OldFile("shop.db", 0600);
  schemora_->CreateDatabase(file, true);
  EXPECT_EQ(SqliteOk(file,
                     "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                     "AND name NOT LIKE 'MSys%' ORDER BY name);"),
            "A B\n");
  EXPECT_EQ(SqliteOk(file, "SELECT ID FROM A;"), "7\n");
  EXPECT_EQ(SqliteOk(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{"shop.db"});
}

// Without overwrite an existing file is refused before anything is built;
// a missing one is made, through a temporary name as well.
TEST_F(CreateReplace, WithoutOverwriteAnExistingFileIsRefusedAndAMissingOneMade) {
  Tables();
  const std::string file = OldFile("old.db", 0644);
  const std::string before = ReadBytes(file);
  try {
    schemora_->CreateDatabase(file, false);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{"old.db"});

  const std::string fresh = dir_.File("new.db");
  schemora_->CreateDatabase(fresh, false);
  EXPECT_EQ(SqliteOk(fresh, "SELECT count(*) FROM pragma_foreign_key_list('B');"), "1\n");
  EXPECT_EQ(FolderEntries(dir_.Path()), (std::vector<std::string>{"new.db", "old.db"}));
}

// A link to the database: the target is replaced, the link stays a link;
// after a failure both are as they were.
TEST_F(CreateReplace, ALinkKeepsPointingAtTheReplacedTarget) {
  Tables();
  const std::string target = OldFile("target.db", 0644);
  const std::string link = dir_.File("link.db");
  ASSERT_EQ(::symlink("target.db", link.c_str()), 0);
  schemora_->CreateDatabase(link, true);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(SqliteOk(target, "SELECT count(*) FROM sqlite_master WHERE name IN ('A', 'B', 'Old');"), "2\n");
  EXPECT_EQ(FolderEntries(dir_.Path()), (std::vector<std::string>{"link.db", "target.db"}));

  const std::string before = ReadBytes(target);
  AddRelation(&Desc(), "Bad", "A", "B", 0, {{"ID", "Price"}});
  EXPECT_ANY_THROW(schemora_->CreateDatabase(link, true));
  EXPECT_EQ(ReadBytes(target), before);
  EXPECT_EQ(FolderEntries(dir_.Path()), (std::vector<std::string>{"link.db", "target.db"}));
}

}  // namespace
