// Stored queries as Access keeps them, run by `schemora query` on a SQLite
// database made from their description: each answer compared with Jet's,
// worked out by hand (tests/postgres runs the same table on PostgreSQL).
#include "cli/CliSupport.h"
#include "editor/ShellTools.h"
#include "support/StoredQueriesForm.h"

namespace {

using namespace clitest;

class StoredQueries : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
    Write("f.json", storedqueries::kJson);
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = Run({"create", "F.dfm", "q.db"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  Result Query(const storedqueries::Case& c, bool execute = false) {
    std::vector<std::string> args = {"query", "q.db", c.query};
    for (const std::string& p : c.params) {
      args.push_back("--param");
      args.push_back(p);
    }
    if (execute) args.push_back("--execute");
    return Run(args);
  }
};

TEST_F(StoredQueries, EachGivesJetsAnswer) {
  const Snapshot file = Snap(dir_ / "q.db");
  for (const storedqueries::Case& c : storedqueries::Cases()) {
    SCOPED_TRACE(c.query);
    Result r = Query(c);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(c.csv, r.Out);
    EXPECT_EQ(0u, r.Err.rfind(c.plan, 0)) << r.Err;
  }
  // The plans left the file as it was.
  EXPECT_TRUE(file == Snap(dir_ / "q.db"));
}

// Executed one after the other, the action queries change the rows, and a
// query over a query reading the table sees them: tea half as dear again
// (orders 1, 3, 4), Oslo's orders gone (1, 2), those of more than two
// repeated (3 as it is now, 5).
TEST_F(StoredQueries, ExecutedActionQueriesChangeTheRows) {
  for (const storedqueries::Case& c : storedqueries::Cases()) {
    if (!*c.plan) continue;
    SCOPED_TRACE(c.query);
    Result r = Query(c, true);
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  EXPECT_EQ(
      "3|2|Tea|5|37.5|2020-02-20 00:00:00\n4|3|Tea|1|7.5|2021-03-01 00:00:00\n5|3|Milk|3|4.5|2021-03-02 "
      "00:00:00\n13|2|Tea|5|37.5|\n15|3|Milk|3|4.5|\n",
      Sqlite3((dir_ / "q.db").string(), "SELECT * FROM Orders ORDER BY ID;"));
  Result r = Run({"query", "q.db", "CountBig"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("N,Total\n3,82.5\n", r.Out);
  // The make-table query ran last, over the rows as they were then.
  EXPECT_EQ("3|Bob!|10|37.5|2020-02-20 00:00:00\n4|Alice!|2|7.5|2021-03-01 00:00:00\n13|Bob!|10|37.5|\n",
            Sqlite3((dir_ / "q.db").string(), "SELECT * FROM Kept ORDER BY ID;"));
  // Jet makes no table over one that exists: it is to be deleted first.
  const Snapshot file = Snap(dir_ / "q.db");
  for (bool execute : {false, true}) {
    r = Query(storedqueries::Cases().back(), execute);
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("", r.Out);
    EXPECT_NE(std::string::npos, r.Err.find("makes table 'Kept', and 'Kept' already exists")) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find("delete it first")) << r.Err;
  }
  EXPECT_TRUE(file == Snap(dir_ / "q.db"));
}

// What a crosstab or a form reference needs and does not have is refused
// by name.
TEST_F(StoredQueries, RefusalsNameWhatIsMissing) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"query", "q.db", "OfCustomer"}, "needs a value for parameter [Forms!Customers!ID]"},
      {{"query", "q.db", "OfCustomer", "--param", "Forms!Customers!ID=one"}, "Parameter [Forms!Customers!ID]"},
      {{"query", "q.db", "OrdersByMonth"}, "needs a value for parameter [Year]"},
      {{"query", "q.db", "RecentTea"}, "needs a value for parameter [Since]"},
      {{"query", "q.db", "Between", "--param", "Beginning Date=2021-03-01", "--param", "Ending Date=2020-02-03"},
       "parameters [Beginning Date] and [Ending Date] bound a Between and are given in descending order"},
      {{"query", "q.db", "QtyByProduct", "--execute"}, "is a select query"},
      {{"query", "q.db", "OfOrder", "--param", "Forms!Orders!OrderID=x' OR 'a'='a"},
       "Parameter [Forms!Orders!OrderID]"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(error);
    Result r = Run(args);
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("", r.Out);
    EXPECT_NE(std::string::npos, r.Err.find(error)) << r.Err;
  }
}

// A make-table query whose rows do not fit the table it makes (text
// longer than the Text(255) Jet gives an expression) fails, and the table
// is gone again: all or nothing, as for the other action queries.
TEST_F(StoredQueries, MakeTableThatFailsLeavesNoTable) {
  Write(
      "pad.json",
      R"({"queries": [{"name": "Pad", "sql": "SELECT ID, Space(300) & Name AS Padded INTO Padded FROM Customers"}]})");
  ASSERT_EQ(Run({"load-json", "F.dfm", "pad.json"}).Status, 0);
  ASSERT_EQ(Run({"create", "F.dfm", "pad.db"}).Status, 0);
  for (bool execute : {false, true}) {
    SCOPED_TRACE(execute);
    std::vector<std::string> args = {"query", "pad.db", "Pad"};
    if (execute) args.push_back("--execute");
    Result r = Run(args);
    if (execute) {
      EXPECT_EQ(1, r.Status);
      EXPECT_EQ("", r.Out);
      EXPECT_TRUE(OneErrorLine(r)) << r.Err;
    } else {
      // The plan makes nothing, so nothing fails: it lists the rows.
      EXPECT_EQ(0, r.Status) << r.Err;
      EXPECT_NE(std::string::npos, r.Err.find("would make table 'Padded' with 4 rows")) << r.Err;
    }
    EXPECT_EQ("0\n", Sqlite3((dir_ / "pad.db").string(), "SELECT count(*) FROM sqlite_master WHERE name = 'Padded';"));
  }
  // Nothing of it is left in the database's description either: run
  // again, it fails the same way, not because the table exists.
  Result r = Run({"query", "pad.db", "Pad", "--execute"});
  EXPECT_EQ(1, r.Status);
  EXPECT_EQ(std::string::npos, r.Err.find("already exists")) << r.Err;
}

// info --views and the reports say of each query how it is carried.
TEST_F(StoredQueries, InfoAndReportsSayHowEachQueryIsCarried) {
  Result r = Run({"info", "F.dfm", "--views"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* line : {
           "Query 'OneTable' is a view\n",
           "Query 'Since' has no view (the query takes parameters (PARAMETERS clause)); it runs as a select query, "
           "parameters [Since] DATETIME\n",
           "Query 'OfCustomer' has no view (the query takes parameters (PARAMETERS clause)); it runs as a select "
           "query, parameters [Forms!Customers!ID] LONG\n",
           "Query 'RecentTea' has no view (it reads query [Since], which has no view: the query takes parameters "
           "(PARAMETERS clause)); it runs as a select query, parameters [Since] DATETIME\n",
           "Query 'OfOrder' has no view (a reference to a form or control ([Forms!Orders!OrderID]), which Jet asks "
           "for as a parameter; declared in no PARAMETERS clause); it runs as a select query, parameters "
           "[Forms!Orders!OrderID] LONG\n",
           "Query 'QtyByProduct' has no view (a crosstab query (TRANSFORM ... PIVOT) cannot be a view: its columns "
           "come from the data); it runs as a crosstab query\n",
           "Query 'TeaDearer' has no view (the query takes parameters (PARAMETERS clause)); it runs as an update "
           "query with --execute, parameters [Pct] DOUBLE\n",
           "Query 'Repeat' has no view (an action or data-definition query cannot be a view); it runs as an append "
           "query with --execute\n",
           "Query 'Keep' has no view (the query takes parameters (PARAMETERS clause)); it runs as a make-table "
           "query with --execute, parameters [Least] CURRENCY\n",
       })
    EXPECT_NE(std::string::npos, r.Out.find(line)) << line << r.Out;
  r = Run({"report", "F.dfm", "-", "--format", "html"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos,
            r.Out.find("<p class=\"noview\">No view (the query takes parameters (PARAMETERS clause)); it runs as an "
                       "update query with --execute, parameters [Pct] DOUBLE</p>"))
      << r.Out;
  // create says the same of each query it makes without a view.
  r = Run({"create", "F.dfm", "again.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos,
            r.Err.find("Query 'TeaDearer' has no view on SQLite: the query takes parameters (PARAMETERS "
                       "clause); it is kept and runs with the same meaning (schemora query)\n"))
      << r.Err;
  // A query nothing can carry says why.
  Write("bad.json", R"({"queries": [{"name": "Odd", "sql": "SELECT Nobody FROM Customers"}]})");
  ASSERT_EQ(Run({"load-json", "F.dfm", "bad.json"}).Status, 0);
  r = Run({"info", "F.dfm", "--views"});
  EXPECT_NE(std::string::npos,
            r.Out.find("Query 'Odd' has no view and cannot run with the same meaning: unknown name [Nobody]"))
      << r.Out;
  r = Run({"create", "F.dfm", "odd.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos,
            r.Err.find("Query 'Odd' has no view on SQLite: unknown name [Nobody] (Jet would ask for it as a "
                       "parameter); nor can it run with the same meaning\n"))
      << r.Err;
}

}  // namespace
