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
  std::string path = dir.Path("shop.db");
  TSchemora schema{nullptr};
};

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST_F(RebuildPlanTest, NamesWhatIsKeptMadeAndLost) {
  using namespace dao;
  const rb::ShopSize rows = rb::ShopRows(1000);
  delete rb::FindField(schema, "Customers", "Notes");                      // a dropped field
  rb::FindField(schema, "OrderLines", "Qty")->FieldType = dbLong;          // a type change
  rb::FindField(schema, "OrderLines", "Note")->Size = 80;                  // a size change
  new TFieldDesc(&rb::FindTable(schema, "Orders")->Fields, "Priority", dbInteger, 2, dbFixedField, false, "", "",
                 "", 0);                                                   // an added field
  rb::FindTable(schema, "Products")->Name = "PRODUCTS";                    // a new letter case
  rb::AddTable(schema, "Suppliers", {{"ID", dbLong, 4}});                  // a new table
  delete rb::FindTable(schema, "Payments");                                // a dropped table
  schema.DatabaseDesc->Relations.Clear();
  rb::AddRelation(schema, "CustomerOrders", "Customers", "Orders", "ID", "CustomerID", 0);
  schema.DatabaseDesc->Queries.Clear();
  rb::AddQuery(schema, "AllOrders", "SELECT * FROM Orders");

  const std::string plan = Plan();
  SCOPED_TRACE(plan);
  std::printf("%s", plan.c_str());
  EXPECT_TRUE(Has(plan, "Customers                        " + std::to_string(rows.Customers) + " rows"));
  EXPECT_TRUE(Has(plan, "PRODUCTS                         " + std::to_string(rows.Products) +
                            " rows  (now named 'PRODUCTS', was 'Products')"));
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
  new TFieldDesc(&rb::FindTable(schema, "Orders")->Fields, "Code", dao::dbText, 10, dao::dbVariableField, true, "",
                 "", "", 0);
  TTableDesc* payments = rb::FindTable(schema, "Payments");
  payments->Indexes.Clear();
  payments->Fields.Clear();
  new TFieldDesc(&payments->Fields, "Other", dao::dbLong, 4, dao::dbFixedField, false, "", "", "", 0);
  const std::string plan = Plan();
  SCOPED_TRACE(plan);
  EXPECT_TRUE(Has(plan, "The rebuild would refuse to start:\n  the described table '_Audit'"));
  EXPECT_TRUE(Has(plan, "the new required field Orders.Code gets no value"));
  EXPECT_TRUE(Has(plan, "the description names the table 'CUSTOMERS' twice"));
  EXPECT_TRUE(Has(plan, "Customers.City becomes required"));
  EXPECT_TRUE(Has(plan, "Customers.Name gets the size 5"));
  EXPECT_TRUE(Has(plan, "'Payments' shares no field with the table it replaces: its " +
                            std::to_string(rb::ShopRows(1000).Payments) + " rows are not carried over"));
}

TEST_F(RebuildPlanTest, AMissingFileIsAnError) {
  EXPECT_ANY_THROW(RebuildPlan(schema, dir.Path("missing.db")));
  EXPECT_FALSE(rb::FileExists(dir.Path("missing.db")));
}

}  // namespace
