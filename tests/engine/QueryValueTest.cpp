// Reading a query's result: one read-only query returns the first column of
// its first row as a variant; every other statement is refused before it
// runs and the file stays as it was.
#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"

using namespace engine_test;
using ole::Variant;

namespace {

// Each fixture test gets a scratch file filled by the shell, opens it through the object model and
// hands SQL to QueryValue. One test walks statements with the variant each must give, the next
// walks statements with a fragment of the message each must raise, and a third reads inside an
// open transaction. The last one needs no fixture and opens an Access file instead. Content() goes
// around the object model, so its text before and after the refused statements can be compared.
const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

class QueryValue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table made by another tool, with a value of every storage class.
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    // The engine lets go of the file before the shell writes to it.
    db->Close();
    // Only the second row has a NULL Price, so sorting by Price puts it first and deleting such
    // rows leaves two of three. 9000000000 does not fit in 32 bits.
    ShellResult r = Shell(file,
                          "CREATE TABLE \"Order\" (\"select\" INTEGER, \"say \"\"hi\"\"\" TEXT, Price REAL, Data BLOB);"
                          "INSERT INTO \"Order\" VALUES (1, 'Zürich', 2.5, x'00ff'), (2, NULL, NULL, NULL),"
                          " (9000000000, 'abc', -0.125, NULL);");
    ASSERT_EQ(0, r.status) << r.out;
  }

  // The file's user rows and schema, read by the stock shell.
  std::string Content() {
    // Schema and rows come back as one string, so a single comparison catches a new or dropped
    // table as well as a changed row.
    return Shell(file, "SELECT type, name, sql FROM sqlite_schema ORDER BY name; SELECT * FROM \"Order\";").out;
  }

  ScratchDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and this one
  // calls dir.
  std::string file = dir.File("q.db");
};

TEST_F(QueryValue, ReturnsTheFirstColumnOfTheFirstRowAsItsKind) {
  auto db = Workspace()->OpenDatabase(file, false, true);
  struct Case {
    std::string sql;
    Variant expected;
  };
  // Null and Empty are different answers. ORDER BY Price starts with SQLite's NULL, so a row
  // exists and its value is Null; WHERE 0 yields no row at all, which gives Empty.
  const Case cases[] = {
      {"SELECT count(*) FROM \"Order\"", Variant::I8(3)},
      {"SELECT \"select\" FROM \"Order\" WHERE \"select\" > 2", Variant::I8(9000000000)},
      {"SELECT \"say \"\"hi\"\"\" FROM \"Order\" WHERE \"select\" = 1", Variant::Str("Zürich")},
      {"SELECT Price, \"select\" FROM \"Order\" ORDER BY Price", Variant::Null()},
      {"SELECT Price FROM \"Order\" WHERE Price < 0", Variant::R8(-0.125)},
      {"SELECT count(\"Order\".\"say \"\"hi\"\"\") FROM \"Order\";  -- a comment after it", Variant::I8(2)},
      {"WITH x(n) AS (SELECT 41) SELECT n + 1 FROM x", Variant::I8(42)},
      {"VALUES ('a'), ('b')", Variant::Str("a")},
      {"SELECT 1 FROM \"Order\" WHERE 0", Variant::Empty()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Variant v = db->QueryValue(c.sql);
    // A failed EXPECT_TRUE prints no values, so this check is the one that shows what kind came
    // back.
    EXPECT_EQ(c.expected.Type(), v.Type());
    EXPECT_TRUE(c.expected == v);
  }
  db->Close();
}

TEST_F(QueryValue, RefusesWhatIsNotOneReadOnlyQueryAndChangesNothing) {
  const std::string before = Content();
  // Opened for writing, so a read-only file cannot be what keeps the statements out.
  auto db = Workspace()->OpenDatabase(file, false, false);
  struct Case {
    std::string sql, message;
  };
  // Most messages name the statement's first word. WITH may also begin a query, so the WITH ...
  // DELETE case has to be caught by what the statement would do and gets another message.
  const Case cases[] = {
      {"DELETE FROM \"Order\"", "'DELETE' is refused and nothing was run"},
      {"UPDATE \"Order\" SET Price = 0", "'UPDATE' is refused"},
      {"INSERT INTO \"Order\" (Price) VALUES (1)", "'INSERT' is refused"},
      {"DROP TABLE \"Order\"", "'DROP' is refused"},
      {"CREATE TABLE X (a)", "'CREATE' is refused"},
      {"PRAGMA user_version = 7", "'PRAGMA' is refused"},
      {"BEGIN", "'BEGIN' is refused"},
      {"ATTACH 'other.db' AS o", "'ATTACH' is refused"},
      {"WITH x AS (SELECT 1) DELETE FROM \"Order\"", "would change the database"},
      {"SELECT 1; DELETE FROM \"Order\"", "Characters found after end of SQL statement."},
      {"SELECT Price FROM \"Order\" WHERE \"select\" = ?", "Too few parameters. Expected 1"},
      {"SELECT Data FROM \"Order\" WHERE Data IS NOT NULL", "binary value"},
      {"SELECT missing FROM \"Order\"", "no such column: missing"},
      {"", "holds no query"},
      {"  -- only a comment", "holds no query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message = ErrorOf([&] { db->QueryValue(c.sql); });
    EXPECT_NE(std::string::npos, message.find(c.message)) << message;
  }
  db->Close();
  EXPECT_EQ(before, Content());
  EXPECT_FALSE(FileExists(dir.File("other.db")));
}

TEST_F(QueryValue, SeesTheOpenTransactionsWork) {
  auto ws = Workspace();
  auto db = ws->OpenDatabase(file, true, false);
  ws->BeginTrans();
  db->Execute("DELETE FROM \"Order\" WHERE Price IS NULL");
  EXPECT_EQ(2, db->QueryValue("SELECT count(*) FROM \"Order\"").ToInt64());
  ws->Rollback();
  EXPECT_EQ(3, db->QueryValue("SELECT count(*) FROM \"Order\"").ToInt64());
  db->Close();
  // The Ref still holds the object after Close, so the call reaches a closed database and has to
  // raise an error.
  EXPECT_NE(std::string::npos, ErrorOf([&] { db->QueryValue("SELECT 1"); }).find("closed"));
}

TEST(QueryValueAccess, AnEngineWithoutQueriesSaysSo) {
  auto db = Workspace()->OpenDatabase(std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb", false, true);
  try {
    db->QueryValue("SELECT 1");
    FAIL() << "the Access engine returned a value";
  } catch (const ole::EOleException& e) {
    // The exception is caught here because ErrorOf gives only a text, and the error code matters
    // too.
    EXPECT_EQ(dao::Database::kNotSupported, e.ErrorCode);
    EXPECT_NE(std::string::npos, e.Message.find("not supported")) << e.Message;
  }
  db->Close();
}

}  // namespace
