// `schemora query`: a stored query's rows, its parameters bound as values.
#include "cli/CliSupport.h"
#include "editor/ShellTools.h"
#include "support/QueryCommandForm.h"

namespace {

using namespace clitest;

// Runs the `query` command on a database made anew for each test and checks its status, standard
// output and standard error. SetUp makes an empty form, loads the shared JSON description into it
// and creates q.db from that form; the order matters, because each step works on what the one
// before it wrote. The tests then cover printed rows, parameters taken as plain values, and
// refusals.
class QueryCommand : public CliTest {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so no test queries a q.db that
  // was not made.
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
    Write("f.json", querytest::kJson);
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = Run({"create", "F.dfm", "q.db"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
};

TEST_F(QueryCommand, PrintsTheRowsAsCsvOrJson) {
  Result r = Run({"query", "q.db", "Everyone"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(querytest::kEveryoneCsv, r.Out);
  // The other tests spell these names Since, From and Least, so this call also shows that query
  // and parameter names match whatever their case.
  r = Run({"query", "q.db", "since", "--param", "From=1990-03-15", "--param", "least=0.1", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(querytest::kSinceJson, r.Out);
  r = Run({"query", "q.db", "Everyone", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("{\"ID\": 1, \"Name\": \"Alice\", \"Twice\": 25, \"Member\": true}"))
      << r.Out;
}

// A value is bound, never written into the SQL: text that would end the
// literal is just text that matches no name.
TEST_F(QueryCommand, ParametersAreValuesNotSql) {
  Result r = Run({"query", "q.db", "ByName", "--param", "Who=ALICE"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("ID,Name\n1,Alice\n", r.Out);
  // No row matches, yet the status is 0 and the header line is still printed.
  r = Run({"query", "q.db", "ByName", "--param", "Who=x' OR 'a'='a"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("ID,Name\n", r.Out);
  // The quotes and comma force CSV quoting: the field is wrapped in quotes and each inner quote
  // doubled, while the apostrophe stays single.
  r = Run({"query", "q.db", "ByName", "--param", "Who=Chloe \"C\", O'Neill"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("ID,Name\n3,\"Chloe \"\"C\"\", O'Neill\"\n", r.Out);
}

TEST_F(QueryCommand, RefusesWhatIsMissingOrWrongNamingIt) {
  // Each error is a fragment looked for in standard error. 2021-02-29 is well formed but 2021 has
  // no such day, and Who and who count as one parameter given twice.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"query", "q.db", "ByName"}, "needs a value for parameter [Who]"},
      {{"query", "q.db", "Since", "--param", "From=2020-01-01"}, "needs a value for parameter [Least]"},
      {{"query", "q.db", "ByName", "--param", "Who=a", "--param", "Whom=b"}, "has no parameter [Whom]"},
      {{"query", "q.db", "Since", "--param", "From=yesterday", "--param", "Least=0"}, "Parameter [From]"},
      {{"query", "q.db", "Since", "--param", "From=2021-02-29", "--param", "Least=0"}, "a date that exists"},
      {{"query", "q.db", "Since", "--param", "From=2020-01-01", "--param", "Least=1e3"}, "is not a number"},
      {{"query", "q.db", "ByName", "--param", "Who"}, "is not NAME=VALUE"},
      {{"query", "q.db", "ByName", "--param", "Who=a", "--param", "who=b"}, "given twice"},
      {{"query", "q.db", "Nobody"}, "Query 'Nobody' is not a stored query"},
      {{"query", "missing.db", "Everyone"}, "missing.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result r = Run(c.args);
    EXPECT_EQ(1, r.Status);
    // Nothing may be printed before the refusal, not even the header line.
    EXPECT_EQ("", r.Out);
    EXPECT_NE(std::string::npos, r.Err.find(c.error)) << r.Err;
  }
  // An unknown format is told apart from the refusals above by status 2 instead of 1.
  EXPECT_EQ(2, Run({"query", "q.db", "Everyone", "--format", "xml"}).Status);
}

// The rows of People as the sqlite3 shell reads them.
std::string PeopleRows(const fs::path& db) {
  return Sqlite3(db.string(), "SELECT ID, Name, Score, Member FROM People ORDER BY ID;");
}

// Without --execute an action query is tried and undone: its plan names
// what it would do and prints the rows it would write or remove, and the
// file is left byte for byte as it was. With it, the same rows change.
TEST_F(QueryCommand, ActionQueryPrintsItsPlanThenRunsWithExecute) {
  const std::string before = PeopleRows(dir_ / "q.db");
  const Snapshot file = Snap(dir_ / "q.db");
  Result r = Run({"query", "q.db", "Raise", "--param", "By=1"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(querytest::kRaisedCsv, r.Out);
  EXPECT_EQ(
      "Plan (not run; --execute runs it): query 'Raise' would update 2 rows of 'People'; the rows as they would "
      "be:\n",
      r.Err);
  EXPECT_TRUE(file == Snap(dir_ / "q.db"));
  r = Run({"query", "q.db", "Forget", "--param", "Who=BOB", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(
      "[\n  {\"ID\": 2, \"Name\": \"bob\", \"Born\": \"2020-01-31 10:30:00\", \"Score\": 0.1, \"Member\": "
      "false}\n]\n",
      r.Out);
  EXPECT_NE(std::string::npos, r.Err.find("would delete 1 row of 'People'; the rows it would remove:")) << r.Err;
  EXPECT_TRUE(file == Snap(dir_ / "q.db"));
  EXPECT_EQ(before, PeopleRows(dir_ / "q.db"));

  r = Run({"query", "q.db", "Raise", "--param", "By=1", "--execute"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(querytest::kRaisedCsv, r.Out);
  EXPECT_EQ("Query 'Raise' updated 2 rows of 'People'; the rows as they are now:\n", r.Err);
  // A number stored in a Yes/No field is -1 or 0, as Jet stores it.
  r = Run({"query", "q.db", "Enrol", "--param", "Id=9", "--param", "Who=Zed", "--execute"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("ID,Name,Born,Score,Member\n9,Zed,,2.5,-1\n", r.Out);
  EXPECT_EQ("1|Alice|13.5|-1\n2|bob|0.1|0\n3|Chloe \"C\", O'Neill|8|-1\n9|Zed|2.5|-1\n", PeopleRows(dir_ / "q.db"));
  r = Run({"query", "q.db", "Forget", "--param", "Who=zed", "--execute"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("Query 'Forget' deleted 1 row of 'People'; the rows it removed:\n", r.Err);
  EXPECT_EQ("1|Alice|13.5|-1\n2|bob|0.1|0\n3|Chloe \"C\", O'Neill|8|-1\n", PeopleRows(dir_ / "q.db"));
}

// A parameter's value stays a value, also in a DELETE: text that would end
// the literal and widen the condition matches no name, and no row goes.
TEST_F(QueryCommand, InjectionAttemptInAnActionQueryStaysAValue) {
  const std::string before = PeopleRows(dir_ / "q.db");
  for (const char* value : {"Who=x' OR 'a'='a", "Who=x\" OR \"a\"=\"a", "Who=bob'; DELETE FROM People; --"}) {
    SCOPED_TRACE(value);
    Result r = Run({"query", "q.db", "Forget", "--param", value, "--execute"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ("ID,Name,Born,Score,Member\n", r.Out);
    EXPECT_EQ("Query 'Forget' deleted 0 rows of 'People'; the rows it removed:\n", r.Err);
  }
  EXPECT_EQ(before, PeopleRows(dir_ / "q.db"));
}

// An action query that fails on a row changes nothing: its plan says it
// would fail and why, and the run leaves every row as it was (the rows
// before the failing one included).
TEST_F(QueryCommand, ActionQueryThatFailsChangesNothing) {
  const std::string before = PeopleRows(dir_ / "q.db");
  const Snapshot file = Snap(dir_ / "q.db");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      // 5 - ID: 4 goes in, then 3 is already there.
      {{"query", "q.db", "Mirror"}, "Query 'Mirror' would fail (nothing was changed): UNIQUE constraint failed"},
      {{"query", "q.db", "Mirror", "--execute"}, "UNIQUE constraint failed"},
      {{"query", "q.db", "Enrol", "--param", "Id=1", "--param", "Who=again"}, "would fail"},
      {{"query", "q.db", "Enrol", "--param", "Id=1", "--param", "Who=again", "--execute"}, "UNIQUE constraint"},
      {{"query", "q.db", "Raise"}, "needs a value for parameter [By]"},
      {{"query", "q.db", "Raise", "--param", "By=much", "--execute"}, "Parameter [By]"},
      {{"query", "q.db", "Everyone", "--execute"}, "Query 'Everyone' is a select query: it changes nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result r = Run(c.args);
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("", r.Out);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(std::string::npos, r.Err.find(c.error)) << r.Err;
  }
  EXPECT_EQ(before, PeopleRows(dir_ / "q.db"));
  EXPECT_TRUE(file == Snap(dir_ / "q.db"));
}

// The names in a folder, to show that a run left nothing in it.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An Access file's stored queries run on a SQLite copy of it made in the
// temporary folder and removed after: the rows are those of the same
// description created as SQLite, the file and its folder are left as they
// were, and an action query shows its plan but is never executed.
class AccessQueryCommand : public QueryCommand {
 protected:
  void SetUp() override {
    QueryCommand::SetUp();
    fs::create_directories(dir_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    QueryCommand::TearDown();
  }
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(AccessQueryCommand, RunsTheFilesSelectQueriesOnACopy) {
  Result r = Run({"create", "F.dfm", "q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Snapshot file = Snap(dir_ / "q.mdb");
  const std::vector<std::string> folder = Names(dir_);
  r = Run({"query", "q.mdb", "EVERYONE"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(querytest::kEveryoneCsv, r.Out);
  EXPECT_EQ("", r.Err);
  r = Run({"query", "q.mdb", "Everyone", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Run({"query", "q.db", "Everyone", "--format", "json"}).Out, r.Out);
  EXPECT_TRUE(file == Snap(dir_ / "q.mdb"));
  EXPECT_EQ(folder, Names(dir_));
  EXPECT_TRUE(Names(dir_ / "tmp").empty());

  // A parameter query the file holds runs with its value bound, the same
  // rows as on the SQLite file; a value that looks like SQL stays a value.
  r = Run({"query", "q.mdb", "ByName", "--param", "Who=Alice"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Run({"query", "q.db", "ByName", "--param", "Who=Alice"}).Out, r.Out);
  EXPECT_NE(std::string::npos, r.Out.find("Alice")) << r.Out;
  r = Run({"query", "q.mdb", "ByName", "--param", "Who=x' OR 'a'='a"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Run({"query", "q.db", "ByName", "--param", "Who=x' OR 'a'='a"}).Out, r.Out);
  EXPECT_EQ(std::string::npos, r.Out.find("Alice")) << r.Out;

  // Errors name the file, never the copy, and leave no copy behind.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"query", "q.mdb", "Everyone", "--param", "Who=x' OR 'a'='a"}, "q.mdb: Query 'Everyone' has no parameter [Who]"},
      {{"query", "q.mdb", "ByName"}, "q.mdb: Query 'ByName' needs a value for parameter [Who]"},
      {{"query", "q.mdb", "Everyone", "--execute"}, "with --execute: query does not change an Access file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    r = Run(c.args);
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ("", r.Out);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(std::string::npos, r.Err.find(c.error)) << r.Err;
    EXPECT_EQ(std::string::npos, r.Err.find("/tmp/")) << r.Err;
    EXPECT_TRUE(Names(dir_ / "tmp").empty());
  }
  EXPECT_TRUE(file == Snap(dir_ / "q.mdb"));
}

// Queries Access stored (queryTestV2000.mdb, tables without rows): a select
// query gives its header, an action query its plan and is refused with
// --execute, a query that cannot run with Jet's meaning says why; the file
// stays byte for byte.
TEST_F(AccessQueryCommand, AccessStoredQueriesAndActionQueries) {
  Copy(std::string(SCHEMORA_FIXTURES) + "/access/queryTestV2000.mdb", "a.mdb");
  const Snapshot file = Snap(dir_ / "a.mdb");
  Result r = Run({"query", "a.mdb", "SelectQuery"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("Table1.col1,Table1.col2,Table1.col3,Table2.col1,Table2.col2,Table3.col3\n", r.Out);
  r = Run({"query", "a.mdb", "DeleteQuery"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ("col1,col2,col3\n", r.Out);
  EXPECT_EQ(
      "Plan (not run; query does not change an Access file: transfer it into a SQLite or PostgreSQL database to run "
      "it there with --execute): query 'DeleteQuery' would delete 0 rows of 'Table1'; the rows it would remove:\n",
      r.Err);
  r = Run({"query", "a.mdb", "DeleteQuery", "--execute"});
  EXPECT_EQ(1, r.Status);
  EXPECT_NE(std::string::npos, r.Err.find("Transfer it into a SQLite or PostgreSQL database (schemora transfer "
                                          "a.mdb COPY.db) and run the query there. Nothing was changed."))
      << r.Err;
  r = Run({"query", "a.mdb", "MakeTableQuery"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("Plan (not run; query does not change an Access file")) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("query 'MakeTableQuery' would make table 'Table4' with 0 rows")) << r.Err;
  r = Run({"query", "a.mdb", "MakeTableQuery", "--execute"});
  EXPECT_EQ(1, r.Status);
  EXPECT_NE(std::string::npos, r.Err.find("Nothing was changed.")) << r.Err;
  EXPECT_TRUE(file == Snap(dir_ / "a.mdb"));
  EXPECT_TRUE(Names(dir_ / "tmp").empty());
}

}  // namespace
