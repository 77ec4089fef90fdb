// Which described queries would have no view, and why: a query may read
// queries listed before or after it, and one that reads a query without a
// view names the chain down to the query that has none of its own.
#include <gtest/gtest.h>

#include "Mclass/Mclass.h"
#include "component/QueryViews.h"

namespace {

TEST(QueryViews, QueriesReadQueriesInAnyOrderAndNameTheOneWithoutAView) {
  TDatabaseDesc desc;
  auto* people = new TTableDesc(&desc.Tables, "People", "");
  new TFieldDesc(&people->Fields, "ID", 4, 4, 17, true, "", "", "", 0);
  new TFieldDesc(&people->Fields, "Name", 10, 50, 0, false, "", "", "", 0);
  // "Names" reads "Plain", listed after it; both are views.
  new TQueryDesc(&desc.Queries, "Names", "SELECT Name FROM Plain", "");
  new TQueryDesc(&desc.Queries, "Plain", "SELECT ID, Name FROM People", "");
  // "Top" reads "Middle", which reads the parameter query "Asks".
  new TQueryDesc(&desc.Queries, "Top", "SELECT * FROM Middle", "");
  new TQueryDesc(&desc.Queries, "Middle", "SELECT Name FROM Asks", "");
  new TQueryDesc(&desc.Queries, "Asks", "PARAMETERS [Who] Text ( 255 ); SELECT * FROM People WHERE Name = [Who]", "");
  // Two queries that read each other.
  new TQueryDesc(&desc.Queries, "Ping", "SELECT * FROM Pong", "");
  new TQueryDesc(&desc.Queries, "Pong", "SELECT * FROM Ping", "");
  // DISTINCTROW over a self-join where one side gives no field.
  new TQueryDesc(&desc.Queries, "Once",
                 "SELECT DISTINCTROW p.Name FROM People AS p INNER JOIN People AS q ON p.ID = q.ID", "");
  const std::vector<std::string> lines = QueriesWithoutViews(desc);
  const std::string params = "the query takes parameters (PARAMETERS clause)";
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(
      lines[0],
      "Query 'Top' has no view on SQLite: it reads query [Middle], which reads query [Asks], which has no view: " +
          params);
  EXPECT_EQ(lines[1], "Query 'Middle' has no view on SQLite: it reads query [Asks], which has no view: " + params);
  EXPECT_EQ(lines[2], "Query 'Asks' has no view on SQLite: " + params);
  EXPECT_NE(lines[3].find("Query 'Ping' has no view on SQLite: it reads query [Pong]"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("in a circle"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("Query 'Pong' has no view on SQLite: it reads query [Ping]"), std::string::npos) << lines[4];
}

}  // namespace
