// A description whose stored queries are what Access keeps beside its
// views: DISTINCTROW over one, all and some of the tables, parameters, a
// form reference, crosstabs, queries over queries, action queries; and
// each one's rows as Jet gives them, worked out by hand from the rows of
// the Script. `schemora query` prints the same on every engine (tests/cli
// on SQLite, tests/postgres on PostgreSQL).
#pragma once

#include <string>
#include <vector>

namespace storedqueries {

inline const char* const kJson = R"json({
  "component": "Schemora1", "collatingOrder": "dbLangGeneral",
  "script": [
    "INSERT INTO Customers (ID, Name, City) VALUES (1, 'Alice', 'Oslo')",
    "INSERT INTO Customers (ID, Name, City) VALUES (2, 'Bob', 'Rome')",
    "INSERT INTO Customers (ID, Name, City) VALUES (3, 'Alice', 'Bergen')",
    "INSERT INTO Customers (ID, Name, City) VALUES (4, 'Dora', 'Oslo')",
    "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount, Placed) VALUES (1, 1, 'Tea', 2, 10, #1/15/2020#)",
    "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount, Placed) VALUES (2, 1, 'Coffee', 1, 7.5, #2/3/2020#)",
    "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount, Placed) VALUES (3, 2, 'Tea', 5, 25, #2/20/2020#)",
    "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount, Placed) VALUES (4, 3, 'Tea', 1, 5, #3/1/2021#)",
    "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount, Placed) VALUES (5, 3, 'Milk', 3, 4.5, #3/2/2021#)" ],
  "tables": [
    { "name": "Customers", "fields": [
        { "name": "ID", "type": "Long" }, { "name": "Name", "type": "Text", "size": 50 },
        { "name": "City", "type": "Text", "size": 50 } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "fields": ["ID"] } ] },
    { "name": "Orders", "fields": [
        { "name": "ID", "type": "Long" }, { "name": "CustomerID", "type": "Long" },
        { "name": "Product", "type": "Text", "size": 50 }, { "name": "Qty", "type": "Long" },
        { "name": "Amount", "type": "Currency" }, { "name": "Placed", "type": "DateTime" } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "fields": ["ID"] } ] } ],
  "queries": [
    { "name": "OneTable", "sql": "SELECT DISTINCTROW City FROM Customers ORDER BY ID" },
    { "name": "EveryTable",
      "sql": "SELECT DISTINCTROW c.Name, o.Product FROM Customers AS c INNER JOIN Orders AS o ON o.CustomerID = c.ID ORDER BY o.ID" },
    { "name": "SomeTables",
      "sql": "SELECT DISTINCTROW c.Name FROM Customers AS c INNER JOIN Orders AS o ON o.CustomerID = c.ID ORDER BY c.Name" },
    { "name": "Since", "sql": "PARAMETERS [Since] DateTime; SELECT ID, Product FROM Orders WHERE Placed >= [Since] ORDER BY ID" },
    { "name": "OfCustomer",
      "sql": "PARAMETERS [Forms]![Customers]![ID] Long; SELECT Product, Qty FROM Orders WHERE CustomerID = [Forms]![Customers]![ID] ORDER BY ID" },
    { "name": "Between",
      "sql": "PARAMETERS [Beginning Date] DateTime, [Ending Date] DateTime; SELECT ID FROM Orders WHERE Placed Between [Beginning Date] And [Ending Date] ORDER BY ID" },
    { "name": "AskProduct", "sql": "SELECT ID FROM Orders WHERE Product = [Which product?] ORDER BY ID" },
    { "name": "RecentTea", "sql": "SELECT s.ID FROM Since AS s WHERE s.Product = 'TEA' ORDER BY s.ID" },
    { "name": "OfOrder", "sql": "SELECT Product FROM Orders WHERE ID = [Forms]![Orders]![OrderID]" },
    { "name": "QtyByProduct",
      "sql": "TRANSFORM Sum(o.Qty) AS Total SELECT c.Name FROM Customers AS c INNER JOIN Orders AS o ON o.CustomerID = c.ID GROUP BY c.Name PIVOT o.Product" },
    { "name": "OrdersByMonth",
      "sql": "PARAMETERS [Year] Long; TRANSFORM Count(*) SELECT Product FROM Orders WHERE Year(Placed) = [Year] GROUP BY Product PIVOT Format(Placed, 'mm') IN ('01', '02', '03')" },
    { "name": "Big", "sql": "SELECT ID, Amount FROM Orders WHERE Amount > 6" },
    { "name": "CountBig", "sql": "SELECT Count(*) AS N, Sum(Amount) AS Total FROM Big" },
    { "name": "TeaDearer",
      "sql": "PARAMETERS [Pct] Double; UPDATE Orders SET Amount = Amount * (1 + [Pct] / 100) WHERE Product = 'TEA'" },
    { "name": "ForgetTown",
      "sql": "PARAMETERS [Town] Text(50); DELETE o.* FROM Orders AS o INNER JOIN Customers AS c ON o.CustomerID = c.ID WHERE c.City = [Town]" },
    { "name": "Repeat",
      "sql": "INSERT INTO Orders (ID, CustomerID, Product, Qty, Amount) SELECT ID + 10, CustomerID, Product, Qty, Amount FROM Orders WHERE Qty > 2" },
    { "name": "Keep",
      "sql": "PARAMETERS [Least] Currency; SELECT o.ID, c.Name & '!' AS Shout, o.Qty * 2 AS Twice, o.Amount, o.Placed INTO Kept FROM Orders AS o INNER JOIN Customers AS c ON o.CustomerID = c.ID WHERE o.Amount >= [Least] ORDER BY o.ID" }
  ] })json";

struct Case {
  const char* query;
  std::vector<std::string> params;  // NAME=VALUE
  const char* csv;                  // what `schemora query` prints
  const char* plan = "";            // an action query: the start of its plan line on standard error
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // One table: DISTINCTROW changes nothing (two customers in Oslo).
      {"OneTable", {}, "City\nOslo\nRome\nBergen\nOslo\n"},
      // Every table gives a field: each row is its own pair of records.
      {"EveryTable", {}, "Name,Product\nAlice,Tea\nAlice,Coffee\nBob,Tea\nAlice,Tea\nAlice,Milk\n"},
      // Only Customers gives fields: one row per customer with an order,
      // the two Alices (two records) stay two rows; Dora has none.
      {"SomeTables", {}, "Name\nAlice\nAlice\nBob\n"},
      {"Since", {"Since=2021-01-01"}, "ID,Product\n4,Tea\n5,Milk\n"},
      {"OfCustomer", {"Forms!Customers!ID=1"}, "Product,Qty\nTea,2\nCoffee,1\n"},
      // Between two parameters: their values bound it, the lower first.
      {"Between", {"Beginning Date=2020-02-03", "Ending Date=2021-03-01"}, "ID\n2\n3\n4\n"},
      // A name no table has is a parameter Jet asks for, typed by what it
      // is compared with (text here, compared without regard to case).
      {"AskProduct", {"Which product?=tea"}, "ID\n1\n3\n4\n"},
      // A query over a query without a view runs together with it, taking
      // its parameters.
      {"RecentTea", {"Since=2020-02-01"}, "ID\n3\n4\n"},
      // Undeclared, a form reference is asked for with the type of what it
      // is compared with (here a Long).
      {"OfOrder", {"Forms!Orders!OrderID=3"}, "Product\nTea\n"},
      // The two Alices are one row heading; Bob bought tea only.
      {"QtyByProduct", {}, "Name,Coffee,Milk,Tea\nAlice,1,3,3\nBob,,,5\n"},
      // The IN list gives the columns, also one without a row (March).
      {"OrdersByMonth", {"Year=2020"}, "Product,01,02,03\nCoffee,,1,\nTea,1,1,\n"},
      {"CountBig", {}, "N,Total\n3,42.5\n"},
      // Action queries without --execute: tried, undone, their rows shown.
      {"TeaDearer",
       {"Pct=50"},
       "ID,CustomerID,Product,Qty,Amount,Placed\n1,1,Tea,2,15,2020-01-15 00:00:00\n3,2,Tea,5,37.5,2020-02-20 "
       "00:00:00\n4,3,Tea,1,7.5,2021-03-01 00:00:00\n",
       "Plan (not run; --execute runs it): query 'TeaDearer' would update 3 rows of 'Orders'"},
      {"ForgetTown",
       {"Town=OSLO"},
       "ID,CustomerID,Product,Qty,Amount,Placed\n1,1,Tea,2,10,2020-01-15 00:00:00\n2,1,Coffee,1,7.5,2020-02-03 "
       "00:00:00\n",
       "Plan (not run; --execute runs it): query 'ForgetTown' would delete 2 rows of 'Orders'"},
      {"Repeat",
       {},
       "ID,CustomerID,Product,Qty,Amount,Placed\n13,2,Tea,5,25,\n15,3,Milk,3,4.5,\n",
       "Plan (not run; --execute runs it): query 'Repeat' would append 2 rows to 'Orders'"},
      // A make-table query: the rows the new table would get, its fields
      // typed as Jet types them (Long, Text, Long, Currency, Date/Time).
      {"Keep",
       {"Least=7.5"},
       "ID,Shout,Twice,Amount,Placed\n1,Alice!,4,10,2020-01-15 00:00:00\n2,Alice!,2,7.5,2020-02-03 00:00:00\n3,Bob!,10,"
       "25,2020-02-20 00:00:00\n",
       "Plan (not run; --execute runs it): query 'Keep' would make table 'Kept' with 3 rows"},
  };
  return cases;
}

}  // namespace storedqueries
