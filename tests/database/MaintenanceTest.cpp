// Compact and repair keep a backup beside the file. Compact opens the file
// through the engine first (a crashed writer's journal is rolled back then),
// has the engine compact it into a temporary file beside it, and only then
// moves names: FILE becomes the compacted file and FILE.bak the original;
// an existing backup stops it before anything else. Repair opens the file
// the same way, copies it over any old backup, then repairs in place.
#include <gtest/gtest.h>

#include "database/Shop.h"
#include "database/Support.h"

using namespace dbtest;
using rec::Q;

namespace {

class Maintenance : public DatabaseTest {
 protected:
  // A shop database with some bulk rows, half of them deleted again, so
  // that compaction has free pages to drop.
  std::string MakeShop(const std::string& name) {
    const std::string file = dir_.File(name);
    shop::Build(*schemora_);
    schemora_->CreateDatabase(file, true);
    SqliteOk(file,
             "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 3099) "
             "INSERT INTO Products (ID, Code, Name, Price, InStock, Discontinued) "
             "SELECT i, 'P' || i, printf('Product %d with a longer name to fill pages', i), i, 1, 0 FROM n;"
             "DELETE FROM Products WHERE ID >= 100 AND ID % 2 = 0;");
    return file;
  }
};

TEST_F(Maintenance, CompactKeepsTheOriginalAsBackupBesideTheCompactedFile) {
  const std::string file = MakeShop("shop.db");
  const std::string before = ReadBytes(file);
  const std::string rows = SqliteOk(file, "SELECT * FROM Products ORDER BY ID;");
  RecordEngine();
  schemora_->CompactDatabase(file);

  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_EQ(Calls()[0], "DBEngine.Workspaces(0)");
  EXPECT_EQ(Calls()[1], "Workspaces(0).OpenDatabase(" + Q(file) + ", False, False)");
  EXPECT_EQ(Calls()[2], "Database.Close()");
  // The copy is written beside the file under a temporary name.
  const std::string compactInto = "DBEngine.CompactDatabase(" + Q(file) + ", '" + dir_.File(".shop.db.compact-");
  EXPECT_EQ(Calls()[3].rfind(compactInto, 0), 0u) << Calls()[3];
  EXPECT_EQ(ReadBytes(file + ".bak"), before);
  EXPECT_LT(ReadBytes(file).size(), before.size());
  EXPECT_EQ(SqliteOk(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(SqliteOk(file, "SELECT * FROM Products ORDER BY ID;"), rows);
  EXPECT_EQ(SqliteOk(file, "PRAGMA foreign_key_check;"), "");
}

TEST_F(Maintenance, CompactWithAnExistingBackupFailsAndTouchesNeither) {
  const std::string file = MakeShop("shop.db");
  const std::string backup = file + ".bak";
  SqliteOk(backup, "CREATE TABLE Older (A INTEGER);");
  const std::string fileBytes = ReadBytes(file);
  const std::string backupBytes = ReadBytes(backup);
  RecordEngine();
  EXPECT_THROW(schemora_->CompactDatabase(file), vcl::EInOutError);
  // Refused before the engine was asked anything.
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  EXPECT_EQ(ReadBytes(file), fileBytes);
  EXPECT_EQ(ReadBytes(backup), backupBytes);
}

TEST_F(Maintenance, RepairReplacesAnOldBackupWithACopyOfTheFile) {
  const std::string file = MakeShop("shop.db");
  const std::string backup = file + ".bak";
  WriteBytes(backup, "an old backup");
  const std::string before = ReadBytes(file);
  const std::string rows = SqliteOk(file, "SELECT * FROM OrderLines ORDER BY OrderID, LineNo;");
  RecordEngine();
  schemora_->RepairDatabase(file);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"DBEngine.Workspaces(0)",
                                               "Workspaces(0).OpenDatabase(" + Q(file) + ", False, False)",
                                               "Database.Close()", "DBEngine.RepairDatabase(" + Q(file) + ")"}));
  EXPECT_EQ(ReadBytes(backup), before);
  EXPECT_EQ(SqliteOk(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(SqliteOk(file, "SELECT * FROM OrderLines ORDER BY OrderID, LineNo;"), rows);
}

TEST_F(Maintenance, RepairOfAMissingFileReachesTheCaller) {
  const std::string file = dir_.File("missing.db");
  EXPECT_THROW(schemora_->RepairDatabase(file), vcl::Exception);
  EXPECT_FALSE(Exists(file + ".bak"));
}

}  // namespace
