// Progress on a terminal speaks of tables, rows and what happens to them,
// never of the program's internal step names. The program runs under
// script(1), so its standard error is a real terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;

// Runs the built program on a pseudo-terminal and checks the wording of what it prints. SQL
// scripts first build a database with the sqlite3 shell, then the description imported from it is
// edited so that the two differ. A rebuild brings the database to the description, and a transfer
// then reads that rebuilt database, so the steps depend on their order. Both outputs are searched
// for wanted lines and for joined step names.
class ProgressWords : public CliTest {
 public:
  // The command's terminal output (standard output and error together).
  std::string OnTerminal(const std::string& args) {
    const std::string out = (dir_ / "tty.out").string();
    // With -e script returns the program's own exit status, which the check below relies on; -q
    // leaves out script's start and end messages. args sits inside double quotes, so it must not
    // hold any itself.
    const std::string command = "cd '" + dir_.string() + "' && script -qec \"" + SCHEMORA_BINARY + " " + args +
                                "\" /dev/null > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << vcl::ReadFileBytes(out);
    std::string text = vcl::ReadFileBytes(out);
    // The terminal turns each \n into \r\n; without this, expected lines ending in \n would not be
    // found.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  int Shell(const std::string& db, const std::string& sql) {
    // SQL goes through a file because its quotes, as in '7', would end the shell's quoting.
    Write("s.sql", sql);
    return std::system(("sqlite3 '" + (dir_ / db).string() + "' < '" + (dir_ / "s.sql").string() + "'").c_str());
  }
};

TEST_F(ProgressWords, RebuildAndTransferNameTablesRowsAndWays) {
  ASSERT_EQ(Shell("a.db",
                  "CREATE TABLE Kept(ID INTEGER PRIMARY KEY, Name TEXT);"
                  "CREATE TABLE Grown(ID INTEGER PRIMARY KEY, Name TEXT);"
                  "CREATE TABLE Retyped(ID INTEGER PRIMARY KEY, Code TEXT);"
                  "CREATE TABLE Gone(ID INTEGER PRIMARY KEY);"
                  "INSERT INTO Retyped VALUES (1, '7'), (2, '8'); INSERT INTO Gone VALUES (1);"),
            0);
  ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
  ASSERT_EQ(Run({"import", "F.dfm", "a.db"}).Status, 0);
  // These verbs edit only F.dfm, while a.db keeps its old tables until the rebuild. Code must be
  // dropped before it is added again as Long.
  for (const std::vector<std::string>& verb :
       {std::vector<std::string>{"add-field", "F.dfm", "Grown", "Extra", "--type", "Long"},
        {"drop-field", "F.dfm", "Retyped", "Code"},
        {"add-field", "F.dfm", "Retyped", "Code", "--type", "Long"},
        {"drop-table", "F.dfm", "Gone"},
        {"add-table", "F.dfm", "Fresh"}}) {
    Result r = Run(verb);
    ASSERT_EQ(r.Status, 0) << verb[0] << ": " << r.Err;
  }
  const std::string rebuild = OnTerminal("rebuild F.dfm a.db --allow-loss");
  // Gone was given one row, hence "its 1 row". The lines may come in any order.
  for (const char* line : {"Table 'Kept': kept as it is\n", "Table 'Grown': changed in place\n",
                           "Table 'Gone': dropped, its 1 row with it\n", "Table 'Fresh': created\n",
                           "Dropping the tables the description does not hold\n"})
    EXPECT_NE(rebuild.find(line), std::string::npos) << line << " in:\n" << rebuild;
  // Internal step names (two capitalised words run together) never show.
  const std::regex step(R"(\b(Delete|Create|Copy|Keep|Alter|NoShared)[A-Z][a-z]+)");
  // The match is case-sensitive: "CreateTable" would be caught, "created" or "Create table" not.
  EXPECT_FALSE(std::regex_search(rebuild, step)) << rebuild;

  const std::string transfer = OnTerminal("transfer a.db b.db");
  EXPECT_NE(transfer.find("Transferred into b.db"), std::string::npos) << transfer;
  EXPECT_FALSE(std::regex_search(transfer, step)) << transfer;
}

}  // namespace
