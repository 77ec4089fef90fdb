// `schemora query`: a stored query's rows, its parameters bound as values.
#include "cli/CliSupport.h"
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

}  // namespace
