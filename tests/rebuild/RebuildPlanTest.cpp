// The dry run: the plan names what a rebuild would keep, make and lose, and
// the file is not touched.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "component/RebuildPlan.h"
#include "rebuild/RebuildSupport.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RebuildPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rb::DescribeShop(schema);
    rb::CreateDatabase(schema, path);
    rb::FillShop(path, 1000);
  }

  // The plan, checking that making it left every byte of the file as it was.
  std::string Plan() {
    const std::string before = ReadBytes(path);
    std::string plan = RebuildPlan(schema, path);
    EXPECT_EQ(ReadBytes(path), before) << "the dry run changed the file";
    EXPECT_FALSE(rb::FileExists(path + "-journal"));
    return plan;
  }

  rb::TempDir dir;
  std::string path = dir.File("shop.db");
  TSchemora schema{nullptr};
};

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// The line of the plan that begins with `start` after its indent, without
// the blanks that align its columns (empty when there is none).
std::string LineOf(const std::string& text, const std::string& start) {
  size_t at = text.find("\n  " + start);
  if (at == std::string::npos) return "";
  std::string line = text.substr(at + 3, text.find('\n', at + 1) - at - 3);
  std::string out;
  for (char c : line)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

TEST_F(RebuildPlanTest, NamesWhatIsKeptMadeAndLost) {
  using namespace dao;
  const rb::ShopSize rows = rb::ShopRows(1000);
  delete rb::FindField(schema, "Customers", "Notes");              // a dropped field
  rb::FindField(schema, "OrderLines", "Qty")->FieldType = dbLong;  // a type change
  rb::FindField(schema, "OrderLines", "Note")->Size = 80;          // a size change
  new TFieldDesc(&rb::FindTable(schema, "Orders")->Fields, "Priority", dbInteger, 2, dbFixedField, false, "", "", "",
                 0);                                       // an added field
  rb::FindTable(schema, "Products")->Name = "PRODUCTS";    // a new letter case
  rb::AddTable(schema, "Suppliers", {{"ID", dbLong, 4}});  // a new table
  delete rb::FindTable(schema, "Payments");                // a dropped table
  schema.DatabaseDesc->Relations.Clear();
  rb::AddRelation(schema, "CustomerOrders", "Customers", "Orders", "ID", "CustomerID", 0);
  schema.DatabaseDesc->Queries.Clear();
  rb::AddQuery(schema, "AllOrders", "SELECT * FROM Orders");

  const std::string plan = Plan();
  SCOPED_TRACE(plan);
  std::printf("%s", plan.c_str());
  EXPECT_TRUE(Has(plan, "Customers                        " + std::to_string(rows.Customers) + " rows"));
  EXPECT_TRUE(Has(plan, "PRODUCTS                         " + std::to_string(rows.Products) + " rows  rewritten, " +
                            std::to_string(rows.Products) +
                            " rows copied (its name changes letter case)  (now named 'PRODUCTS', was 'Products')"));
  // The way each table takes: a dropped or added field alone is made in
  // place; a type change that stores values alike and a longer size change
  // the definition alone.
  EXPECT_TRUE(
      Has(plan, "Customers                        " + std::to_string(rows.Customers) + " rows  changed in place\n"));
  EXPECT_TRUE(
      Has(plan, "Orders                           " + std::to_string(rows.Orders) + " rows  changed in place\n"));
  EXPECT_TRUE(Has(plan, "OrderLines                       " + std::to_string(rows.OrderLines) +
                            " rows  definition changed in place, " + std::to_string(rows.OrderLines) +
                            " rows checked (field 'Qty' changes type or size)\n"));
  EXPECT_TRUE(Has(plan, "Tables created (empty):\n  Suppliers\n"));
  EXPECT_TRUE(Has(plan, "Payments                         " + std::to_string(rows.Payments) + " rows lost"));
  EXPECT_TRUE(Has(plan, "Customers.Notes"));
  EXPECT_TRUE(Has(plan, "dropped"));
  EXPECT_TRUE(Has(plan, "Orders.Priority                          added, Integer"));
  EXPECT_TRUE(Has(plan, "OrderLines.Qty                           type Integer -> Long"));
  EXPECT_TRUE(Has(plan, "OrderLines.Note                          type Text(50) -> Text(80)"));
  EXPECT_TRUE(Has(plan, "removed: CustomersOrders, OrdersOrderLines, ProductsOrderLines, OrdersPayments"));
  EXPECT_TRUE(Has(plan, "created: CustomerOrders\n"));
  EXPECT_TRUE(Has(plan, "removed: OpenOrders\n  created: AllOrders\n"));
}

TEST_F(RebuildPlanTest, SaysWhatWouldStopTheRebuild) {
  rb::AddTable(schema, "_Audit", {{"ID", dao::dbLong, 4}});
  rb::AddTable(schema, "CUSTOMERS", {{"ID", dao::dbLong, 4}});
  rb::FindField(schema, "Customers", "City")->Required = true;
  rb::FindField(schema, "Customers", "Name")->Size = 5;
  new TFieldDesc(&rb::FindTable(schema, "Orders")->Fields, "Code", dao::dbText, 10, dao::dbVariableField, true, "", "",
                 "", 0);
  TTableDesc* payments = rb::FindTable(schema, "Payments");
  payments->Indexes.Clear();
  payments->Fields.Clear();
  new TFieldDesc(&payments->Fields, "Other", dao::dbLong, 4, dao::dbFixedField, false, "", "", "", 0);
  const std::string plan = Plan();
  SCOPED_TRACE(plan);
  EXPECT_FALSE(Has(plan, "_Audit'")) << "a name beginning with \"_\" is a table like any other";
  EXPECT_TRUE(Has(plan, "\nThe rebuild would fail.\n"));
  EXPECT_TRUE(Has(plan, "the new required field Orders.Code gets no value"));
  EXPECT_TRUE(Has(plan, "the description names the table 'CUSTOMERS' twice"));
  EXPECT_TRUE(Has(plan, "Customers.City becomes required"));
  // Every name is longer than 5 characters.
  EXPECT_TRUE(Has(plan, "Customers.Name holds " + std::to_string(rb::ShopRows(1000).Customers) +
                            " values longer than its new size 5\n"));
  EXPECT_TRUE(Has(plan, "'Payments' shares no field with the table it replaces: its " +
                            std::to_string(rb::ShopRows(1000).Payments) + " rows are not carried over"));
}

// The counts come from the file itself; each expected figure is counted
// here through a connection of our own.
TEST_F(RebuildPlanTest, CountsTheValuesThatWouldBeLostOrRefused) {
  std::string notes, lineNotes, cities, names, totals, photos;
  {
    rb::Sqlite db(path, true);
    auto count = [&](const std::string& sql) {
      const int64_t n = db.Int(sql);
      EXPECT_GT(n, 0) << sql;
      return std::to_string(n);
    };
    notes = count("SELECT count(*) FROM Customers WHERE Notes IS NOT NULL");
    lineNotes = count("SELECT count(*) FROM OrderLines WHERE Note IS NOT NULL");
    cities = count("SELECT count(*) FROM Customers WHERE City IS NULL");
    names = count("SELECT count(*) FROM Customers WHERE length(Name) > 10");
    totals = count("SELECT count(*) FROM Orders WHERE length(CAST(Total AS TEXT)) > 4");
    photos = count("SELECT count(*) FROM Products WHERE length(Photo) > 20");
    ASSERT_EQ(0, db.Int("SELECT count(*) FROM Customers WHERE Email IS NULL"));
    ASSERT_EQ(0, db.Int("SELECT count(*) FROM Products WHERE length(Code) > 4"));
  }
  delete rb::FindField(schema, "Customers", "Notes");
  delete rb::FindField(schema, "OrderLines", "Note");
  rb::FindField(schema, "Customers", "City")->Required = true;   // holds nulls
  rb::FindField(schema, "Customers", "Email")->Required = true;  // holds none
  rb::FindField(schema, "Customers", "Name")->Size = 10;         // some are longer
  rb::FindField(schema, "Products", "Code")->Size = 4;           // none is longer
  TFieldDesc* total = rb::FindField(schema, "Orders", "Total");  // numbers become text of 4 characters
  total->FieldType = dao::dbText;
  total->Size = 4;
  TFieldDesc* photo = rb::FindField(schema, "Products", "Photo");  // blobs of 16 to 79 bytes
  photo->FieldType = dao::dbBinary;
  photo->Size = 20;
  const std::string plan = Plan();
  SCOPED_TRACE(plan);

  EXPECT_EQ(LineOf(plan, "Customers.Notes "), "Customers.Notes dropped, " + notes + " non-null values lost");
  EXPECT_EQ(LineOf(plan, "OrderLines.Note "), "OrderLines.Note dropped, " + lineNotes + " non-null values lost");
  EXPECT_TRUE(Has(plan, "Customers.City becomes required but holds " + cities + " nulls\n"));
  EXPECT_TRUE(Has(plan, "Customers.Name holds " + names + " values longer than its new size 10\n"));
  EXPECT_TRUE(Has(plan, "Orders.Total holds " + totals + " values longer than its new size 4\n"));
  EXPECT_TRUE(Has(plan, "Products.Photo holds " + photos + " values longer than its new size 20\n"));
  EXPECT_EQ(LineOf(plan, "Customers.Email "), "Customers.Email becomes required");
  EXPECT_FALSE(Has(plan, "Customers.Email becomes required but"));
  EXPECT_FALSE(Has(plan, "Products.Code holds"));
  EXPECT_FALSE(Has(plan, "Products.Code gets the size"));
  EXPECT_FALSE(Has(plan, "?")) << "a count is unknown";

  // What the plan says would stop the rebuild does stop it, and changes
  // nothing.
  const std::string before = rb::Fingerprint(path);
  EXPECT_ANY_THROW(schema.RebuildDatabase(path));
  EXPECT_EQ(rb::Fingerprint(path), before);
}

// Names made by another tool: a keyword, a blank and quotes reach the count
// queries as names.
TEST(RebuildPlanNames, OddNamesAreCountedAsNames) {
  rb::TempDir dir;
  const std::string path = dir.File("odd.db");
  {
    rb::Sqlite db(path);
    db.Exec(
        "CREATE TABLE \"Order Items\" (\"select\" INTEGER, \"say \"\"hi\"\"\" TEXT, \"it's\" TEXT);"
        "INSERT INTO \"Order Items\" VALUES (1, 'a', NULL), (2, NULL, 'xyz'), (NULL, 'b', 'toolong');");
  }
  rb::UseEngine();
  TSchemora schema{nullptr};
  rb::AddTable(schema, "Order Items", {{"it's", dao::dbText, 3, true}});
  const std::string plan = RebuildPlan(schema, path);
  SCOPED_TRACE(plan);
  EXPECT_EQ(LineOf(plan, "Order Items.select "), "Order Items.select dropped, 2 non-null values lost");
  EXPECT_EQ(LineOf(plan, "Order Items.say \"hi\" "), "Order Items.say \"hi\" dropped, 2 non-null values lost");
  EXPECT_TRUE(Has(plan, "Order Items.it's becomes required but holds 1 null\n"));
  EXPECT_TRUE(Has(plan, "Order Items.it's holds 1 value longer than its new size 3\n"));
}

// An engine that cannot return a query's result leaves the counts unknown
// and still gives the rest of the plan.
TEST(RebuildPlanAccess, CountsAreUnknownWhereTheEngineCannotCount) {
  rb::UseEngine();
  TSchemora schema{nullptr};
  rb::AddTable(schema, "Table2", {{"id", dao::dbLong, 4}});  // drops Table2.data
  const std::string plan = RebuildPlan(schema, std::string(SCHEMORA_FIXTURES) + "/access/indexTestV1997.mdb");
  SCOPED_TRACE(plan);
  EXPECT_EQ(LineOf(plan, "Table2.data "), "Table2.data dropped, ? non-null values lost");
  EXPECT_TRUE(Has(plan, "Tables dropped:\n  Table1 "));
}

TEST_F(RebuildPlanTest, AMissingFileIsAnError) {
  EXPECT_ANY_THROW(RebuildPlan(schema, dir.File("missing.db")));
  EXPECT_FALSE(rb::FileExists(dir.File("missing.db")));
}

}  // namespace
