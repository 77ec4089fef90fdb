// A default or validation rule holding an aggregate (Count(*), Max(...))
// is something Jet refuses and SQLite takes as a column's text: the table
// is made, and then every insert fails ("unknown function count()", or a
// CHECK that misuses an aggregate). Create and rebuild leave it in the
// description only, name it on standard error, and a row can be put in
// with the stock shell; the dry run says what the rebuild does.
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"

namespace {

using namespace clitest;

std::string Shell(const fs::path& db, const std::string& sql) {
  std::string out;
  FILE* p = ::popen(("sqlite3 -batch '" + db.string() + "' \"" + sql + "\" 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Form(const std::string& defaultValue, const std::string& rule) {
  return R"json({ "tables": [ { "name": "T", "fields": [
      { "name": "A", "type": "Long", "defaultValue": ")json" +
         defaultValue + R"json(", "validationRule": ")json" + rule + R"json(" },
      { "name": "B", "type": "Text", "size": 20 } ] } ] })json";
}

class AggregateRules : public CliTest {};

TEST_F(AggregateRules, AreNamedAndLeftOutSoThatRowsCanStillBeInserted) {
  struct Case {
    const char* name;
    std::string defaultValue, rule;
    const char* note;  // what standard error says
  };
  const Case cases[] = {
      {"Count(*) as a default", "Count(*)", "",
       "Field 'T.A': the default value Count(*) is kept but not applied by SQLite ("},
      {"an aggregate inside a default", "=Max(1) + 1", "",
       "Field 'T.A': the default value =Max(1) + 1 is kept but not applied by SQLite ("},
      {"Count(*) in a rule", "", "Count(*) > 0",
       "Field 'T.A': the validation rule Count(*) > 0 is kept but not enforced by SQLite ("},
  };
  ASSERT_EQ(0, Run({"new", "plain.txt", "--text"}).Status);
  ASSERT_EQ(0, Run({"add-table", "plain.txt", "T", "A:Long", "B:Text:20"}).Status);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "new.db");
    fs::remove(dir_ / "old.db");
    ASSERT_EQ(0, Run({"new", "f.txt", "--text", "--force"}).Status);
    Write("f.json", Form(c.defaultValue, c.rule));
    Result load = Run({"load-json", "f.txt", "f.json"});
    ASSERT_EQ(0, load.Status) << load.Err;

    Result create = Run({"create", "f.txt", "new.db"});
    ASSERT_EQ(0, create.Status) << create.Err;
    EXPECT_NE(std::string::npos, create.Err.find(c.note)) << create.Err;
    EXPECT_NE(std::string::npos, create.Err.find("aggregate function")) << create.Err;
    EXPECT_EQ("1\n", Shell(dir_ / "new.db", "INSERT INTO T (B) VALUES ('x'); SELECT count(*) FROM T;"));

    // A database made without it, brought to it: plan and run agree.
    ASSERT_EQ(0, Run({"create", "plain.txt", "old.db"}).Status);
    EXPECT_EQ("", Shell(dir_ / "old.db", "INSERT INTO T (A, B) VALUES (1, 'y');"));
    Result dry = Run({"rebuild", "f.txt", "old.db", "--dry-run"});
    EXPECT_EQ(0, dry.Status) << dry.Out << dry.Err;
    EXPECT_NE(std::string::npos, dry.Out.find(c.note)) << dry.Out;
    EXPECT_NE(std::string::npos, dry.Out.find("The rebuild would succeed.")) << dry.Out;
    Result rebuild = Run({"rebuild", "f.txt", "old.db"});
    EXPECT_EQ(0, rebuild.Status) << rebuild.Err;
    EXPECT_NE(std::string::npos, rebuild.Err.find(c.note)) << rebuild.Err;
    EXPECT_EQ("2\n", Shell(dir_ / "old.db", "INSERT INTO T (B) VALUES ('z'); SELECT count(*) FROM T;"));
    // Created and rebuilt, the table is the same.
    EXPECT_EQ(Shell(dir_ / "new.db", "SELECT sql FROM sqlite_schema WHERE name = 'T';"),
              Shell(dir_ / "old.db", "SELECT sql FROM sqlite_schema WHERE name = 'T';"));
  }
}

}  // namespace
