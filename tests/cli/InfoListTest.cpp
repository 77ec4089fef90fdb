// info --list names every described object; with a database it adds each
// table's rows as the database holds them.
#include <string>

#include "cli/CliSupport.h"

namespace {

using namespace clitest;

class InfoList : public CliTest {};

TEST_F(InfoList, ListsTablesRelationsQueriesAndTheDatabasesRows) {
  Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "shop.txt");
  const std::string objects =
      "relation CustomersOrders: Customers (ID) -> Orders (CustomerID)\n"
      "relation OrdersOrderLines: Orders (ID) -> OrderLines (OrderID)\n"
      "relation ProductsOrderLines: Products (ID) -> OrderLines (ProductID)\n"
      "query OrderTotals\nquery ProductsToReorder\nquery OpenOrders\nquery RaisePrices\nquery PurgeDiscontinued\n";
  EXPECT_EQ(Run({"info", "shop.txt"}).Out, "4 tables, 3 relations, 5 queries\n");
  EXPECT_EQ(Run({"info", "shop.txt", "--list"}).Out,
            "4 tables, 3 relations, 5 queries\n"
            "table Customers: 6 fields, 3 indexes\n"
            "table Products: 6 fields, 2 indexes\n"
            "table Orders: 5 fields, 3 indexes\n"
            "table OrderLines: 5 fields, 2 indexes\n" +
                objects);
  ASSERT_EQ(Run({"create", "shop.txt", "shop.db"}).Status, 0);
  // An emptied table and one the database lacks both hold no rows.
  Result emptied = Run({"add-table", "shop.txt", "Later"});
  ASSERT_EQ(emptied.Status, 0) << emptied.Err;
  ASSERT_EQ(std::system(("sqlite3 '" + (dir_ / "shop.db").string() + "' 'DELETE FROM OrderLines'").c_str()), 0);
  Result r = Run({"info", "shop.txt", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "5 tables, 3 relations, 5 queries\n"
            "table Customers: 6 fields, 3 indexes, 3 rows\n"
            "table Products: 6 fields, 2 indexes, 4 rows\n"
            "table Orders: 5 fields, 3 indexes, 3 rows\n"
            "table OrderLines: 5 fields, 2 indexes, no rows\n"
            "table Later: 1 field, 1 index, no rows\n" +
                objects);
  // Swapped, or a database that is not one: one line, nothing listed.
  Result swapped = Run({"info", "shop.db", "shop.txt"});
  EXPECT_EQ(swapped.Status, 1);
  EXPECT_NE(swapped.Err.find("FORM comes first"), std::string::npos) << swapped.Err;
  Write("notadb.db", "plain text");
  Result bad = Run({"info", "shop.txt", "notadb.db"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_TRUE(OneErrorLine(bad));
  EXPECT_EQ(bad.Out, "");
}

}  // namespace
