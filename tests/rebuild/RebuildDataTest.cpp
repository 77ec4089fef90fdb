// Rebuilds on real data: a shop of 100,000 rows over five related tables
// (orders, their lines and payments go with their customer or order) is
// rebuilt to the same description and to descriptions that change it. Every
// row that the new description keeps must come out unchanged (row digests),
// the file must pass SQLite's own checks, and a rebuild that fails at any
// point must leave the file exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "rebuild/RebuildSupport.h"

namespace {

constexpr int64_t kRows = 100000;

// The shop is made once and copied for every test.
class ShopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rb::UseEngine();
    folder_ = std::make_unique<rb::TempDir>();
    TSchemora schema(nullptr);
    rb::DescribeShop(schema);
    rb::CreateDatabase(schema, Base());
    rb::FillShop(Base(), kRows);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string Base() { return folder_->File("base.db"); }

  void SetUp() override {
    rb::CopyFile(Base(), path);
    rb::DescribeShop(schema);
  }

  rb::TempDir dir;
  std::string path = dir.File("shop.db");
  TSchemora schema{nullptr};

 private:
  static std::unique_ptr<rb::TempDir> folder_;
};
std::unique_ptr<rb::TempDir> ShopTest::folder_;

const std::vector<std::string> kTables = {"Customers", "Products", "Orders", "OrderLines", "Payments"};

// What a table of the rebuilt file must hold: the digest of `columns` of the
// rebuilt table equals the digest of `oldColumns` of the original one.
struct Expect {
  std::string Table;
  std::string OldColumns = "*";
  std::string Columns = "*";
};

struct Change {
  const char* Name;
  std::function<void(TSchemora&)> Describe;
  std::vector<Expect> Expects;
  std::vector<std::string> Absent = {};  // tables that must be gone
  std::vector<std::string> Empty = {};   // tables that must exist, empty
};

std::vector<Expect> Unchanged(std::vector<std::string> except) {
  std::vector<Expect> out;
  for (const std::string& t : kTables)
    if (std::find(except.begin(), except.end(), t) == except.end()) out.push_back({t});
  return out;
}

std::vector<Expect> With(std::vector<Expect> a, std::vector<Expect> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Change> Changes() {
  using namespace dao;
  return {
      {"same description", [](TSchemora&) {}, Unchanged({})},
      {"drop a field", [](TSchemora& s) { delete rb::FindField(s, "Customers", "Notes"); },
       With(Unchanged({"Customers"}), {{"Customers", "ID, Name, City, Email, Balance, Active, Joined"}})},
      {"add a field",
       [](TSchemora& s) {
         new TFieldDesc(&rb::FindTable(s, "Orders")->Fields, "Priority", dbInteger, 2, dbFixedField | dbUpdatableField,
                        false, "", "", "", 0);
       },
       With(Unchanged({"Orders"}),
            {{"Orders", "*", "ID, CustomerID, OrderDate, Status, Total"}, {"Orders", "NULL", "Priority"}})},
      {"add a table",
       [](TSchemora& s) {
         rb::AddTable(s, "Suppliers", {{"ID", dbLong, 4, true}, {"Name", dbText, 50}});
       },
       Unchanged({}),
       {},
       {"Suppliers"}},
      {"drop a table",
       [](TSchemora& s) {
         delete rb::FindTable(s, "Payments");
         for (TRelationDesc* r : s.DatabaseDesc->Relations.Items)
           if (r->Name == "OrdersPayments") {
             delete r;
             break;
           }
       },
       Unchanged({"Payments"}),
       {"Payments"}},
      {"change field types",
       [](TSchemora& s) {
         TFieldDesc* qty = rb::FindField(s, "OrderLines", "Qty");
         qty->FieldType = dbDouble;
         qty->Size = 8;
         TFieldDesc* status = rb::FindField(s, "Orders", "Status");
         status->FieldType = dbMemo;
         status->Size = 0;
       },
       With(Unchanged({"OrderLines"}), {{"OrderLines", "ID, OrderID, ProductID, CAST(Qty AS REAL), Note"}})},
      {"rename a table's letter case",
       [](TSchemora& s) {
         rb::FindTable(s, "Orders")->Name = "ORDERS";
         for (TRelationDesc* r : s.DatabaseDesc->Relations.Items) {
           if (r->Table == "Orders") r->Table = "ORDERS";
           if (r->ForeignTable == "Orders") r->ForeignTable = "ORDERS";
         }
         s.DatabaseDesc->Queries.GetQuery(0)->SQL = "SELECT ID, CustomerID, Total FROM ORDERS WHERE Status = 'open'";
       },
       Unchanged({})},
  };
}

TEST_F(ShopTest, RebuildKeepsEveryRowThatTheDescriptionKeeps) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.Name);
    rb::CopyFile(Base(), path);
    rb::DescribeShop(schema);
    change.Describe(schema);
    ASSERT_NO_THROW(schema.RebuildDatabase(path));

    rb::Sqlite before(Base(), true), after(path);
    for (const Expect& e : change.Expects) {
      SCOPED_TRACE(e.Table + ": " + e.Columns);
      rb::Digest expected = rb::TableDigest(before, e.Table, e.OldColumns);
      EXPECT_EQ(rb::TableDigest(after, e.Table, e.Columns), expected);
      EXPECT_GT(expected.Rows, 0);
    }
    for (const std::string& t : change.Absent)
      EXPECT_EQ(after.Int("SELECT count(*) FROM sqlite_schema WHERE name = '" + t + "' COLLATE NOCASE"), 0) << t;
    for (const std::string& t : change.Empty) EXPECT_EQ(after.Int("SELECT count(*) FROM \"" + t + "\""), 0) << t;
    // The file holds the described tables under their described names.
    for (const TTableDesc* t : schema.DatabaseDesc->Tables.Items)
      EXPECT_EQ(after.Int("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + t->Name + "'"), 1)
          << t->Name;
    EXPECT_EQ(after.Rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_TRUE(after.Rows("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(after.Int("SELECT count(*) FROM sqlite_schema WHERE name LIKE '\\_%' ESCAPE '\\'"), 0)
        << "no old table is left";
  }
}

// The schema entries a rebuild leaves are exactly those that creating the
// file from the description makes, whether a table was copied or, its
// definition being unchanged, kept its storage.
TEST_F(ShopTest, RebuiltSchemaEqualsAFreshlyCreatedOne) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.Name);
    rb::CopyFile(Base(), path);
    rb::DescribeShop(schema);
    change.Describe(schema);
    schema.RebuildDatabase(path);
    const std::string fresh = dir.File("fresh.db");
    rb::CreateDatabase(schema, fresh);
    const std::string entries = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name";
    rb::Sqlite a(path, true), b(fresh, true);
    EXPECT_EQ(a.Rows(entries), b.Rows(entries));
    // The catalogue says the same, but for the positions that order its
    // entries (numbers handed out as entries are made).
    for (const char* catalogue :
         {"MSysFields", "MSysIndexes", "MSysRelations", "MSysRelationFields", "MSysQueries", "MSysProperties"}) {
      std::string columns;
      for (const auto& row :
           b.Rows(std::string("SELECT name FROM pragma_table_info('") + catalogue + "') WHERE name <> 'Position'"))
        columns += (columns.empty() ? "\"" : ", \"") + row[0] + "\"";
      EXPECT_EQ(rb::TableDigest(a, catalogue, columns), rb::TableDigest(b, catalogue, columns)) << catalogue;
    }
  }
}

// The stock shell agrees, and the relations work again after the rebuild:
// deleting a customer takes its orders, and their lines and payments.
TEST_F(ShopTest, RebuiltFilePassesTheStockShellAndCascadesAgain) {
  schema.RebuildDatabase(path);
  EXPECT_EQ(rb::Shell(path, "PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n"), "ok\n");
  const std::string counts =
      "SELECT (SELECT count(*) FROM Orders WHERE CustomerID = 42), "
      "(SELECT count(*) FROM OrderLines WHERE OrderID IN (SELECT ID FROM Orders WHERE CustomerID = 42)), "
      "(SELECT count(*) FROM Payments WHERE OrderID IN (SELECT ID FROM Orders WHERE CustomerID = 42)), "
      "(SELECT count(*) FROM OrderLines);\n";
  const std::string before = rb::Shell(path, counts);
  const std::string after = rb::Shell(path, "PRAGMA foreign_keys=ON;\nDELETE FROM Customers WHERE ID = 42;\n" + counts);
  rb::Sqlite db(path);
  const int64_t lines = db.Int("SELECT count(*) FROM OrderLines");
  EXPECT_NE(before.substr(0, 2), "0|") << before;  // customer 42 had orders
  EXPECT_EQ(after.substr(0, after.rfind('|')), "0|0|0") << after;
  EXPECT_LT(lines, kRows);
  EXPECT_EQ(rb::Shell(path, "PRAGMA foreign_key_check;\n"), "");
}

// A rebuild that fails, early or late, leaves every schema entry and every
// row of the file as it was.
TEST_F(ShopTest, AFailedRebuildLeavesTheFileAsItWas) {
  const std::string before = rb::Fingerprint(Base());
  struct Case {
    const char* What;
    std::function<void(TSchemora&)> Describe;
    const char* Named;  // what the error must name
  };
  for (const Case& c : std::vector<Case>{
           {"a new required field holds nulls",
            [](TSchemora& s) { rb::FindField(s, "Customers", "City")->Required = true; }, "'Customers'"},
           {"a shorter text size", [](TSchemora& s) { rb::FindField(s, "Customers", "Name")->Size = 5; },
            "'Customers'"},
           {"a new unique index meets duplicates",
            [](TSchemora& s) { rb::AddIndex(rb::FindTable(s, "Orders"), "OneOrder", {"CustomerID"}, false, true); },
            "'Orders'"},
           {"the last relation names a missing table",
            [](TSchemora& s) { rb::AddRelation(s, "Broken", "Customers", "Nowhere", "ID", "CustomerID", 0); },
            "'Nowhere'"},
       }) {
    SCOPED_TRACE(c.What);
    rb::CopyFile(Base(), path);
    rb::DescribeShop(schema);
    c.Describe(schema);
    try {
      schema.RebuildDatabase(path);
      ADD_FAILURE() << "the rebuild did not fail";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
    }
    EXPECT_EQ(rb::Fingerprint(path), before);
  }
}

}  // namespace
