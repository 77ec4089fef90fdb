// Compact and repair keep a backup beside the file: compact moves the file
// to FILE.bak (never over an existing backup) and compacts it back into
// FILE; repair copies the file over any old backup, then repairs in place.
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

  EXPECT_EQ(Calls(), std::vector<std::string>{"DBEngine.CompactDatabase(" + Q(file + ".bak") + ", " + Q(file) + ")"});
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
  EXPECT_THROW(schemora_->CompactDatabase(file), ole::EOleException);
  // The older backup went to the engine as source, the untouched file as
  // destination; the engine refused the existing destination.
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0], "DBEngine.CompactDatabase(" + Q(backup) + ", " + Q(file) + ")");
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
  EXPECT_EQ(Calls(), std::vector<std::string>{"DBEngine.RepairDatabase(" + Q(file) + ")"});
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
