// Nothing is lost unless the user says so, and the dry run says what the
// command then does: create refuses a database whose tables hold rows
// (--force keeps the old file as DATABASE.bak); rebuild refuses, before
// anything changes, every change that loses or rewrites stored values
// (--allow-loss lets it go ahead and names what went); the dry run's
// verdict and reason are the rebuild's own; a rebuild that changed
// something says so table by table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
using clitest::Snap;
using clitest::Snapshot;
using nlohmann::json;
namespace fs = std::filesystem;

class LossRefusal : public CliTest {
 public:
  // A database made by the stock shell, and F.dfm describing it.
  void Make(const std::string& sql, const std::string& db = "a.db") {
    Shell(db, sql);
    ASSERT_EQ(Run({"new", "F.dfm", "--force"}).Status, 0);
    Result r = Run({"import", "F.dfm", db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    Result show = Run({"show", "F.dfm"});
    ASSERT_EQ(show.Status, 0) << show.Err;
    description = json::parse(show.Out);
  }
  std::string Shell(const std::string& db, const std::string& sql) {
    Write("q.sql", sql);
    const std::string out = (dir_ / "q.out").string();
    EXPECT_EQ(std::system(
                  ("sqlite3 '" + (dir_ / db).string() + "' < '" + (dir_ / "q.sql").string() + "' > '" + out + "' 2>&1")
                      .c_str()),
              0);
    return vcl::ReadFileBytes(out);
  }
  json& Table(const std::string& name) {
    for (json& t : description["tables"])
      if (t["name"] == name) return t;
    throw std::runtime_error("no table " + name);
  }
  json& Field(const std::string& table, const std::string& name) {
    for (json& f : Table(table)["fields"])
      if (f["name"] == name) return f;
    throw std::runtime_error("no field " + name);
  }
  void Save(const json& d) {
    Write("f.json", d.dump());
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // The line of the dry run that says what stops the rebuild.
  static std::string Stopper(const std::string& plan) {
    const std::string head = "\nWhat stops it: ";
    size_t at = plan.find(head);
    if (at == std::string::npos) return "";
    at += head.size();
    return plan.substr(at, plan.find('\n', at) - at);
  }
  json description;
};

TEST_F(LossRefusal, CreateRefusesADatabaseWithRowsAndForceKeepsABackup) {
  Make(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"
      "CREATE TABLE empty(x TEXT);");
  const Snapshot before = Snap(dir_ / "a.db");

  Result refused = Run({"create", "F.dfm", "a.db"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_TRUE(clitest::OneErrorLine(refused)) << refused.Err;
  EXPECT_NE(refused.Err.find("holds rows in 't' (2 rows)"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("--force"), std::string::npos) << refused.Err;
  EXPECT_TRUE(Snap(dir_ / "a.db") == before) << "a refused create touched the database";
  EXPECT_FALSE(fs::exists(dir_ / "a.db.bak"));

  Result forced = Run({"create", "F.dfm", "a.db", "--force"});
  ASSERT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(Read("a.db.bak"), before.Bytes) << "the old database is kept as it was";
  EXPECT_EQ(Shell("a.db", "SELECT count(*) FROM t;"), "0\n");
  EXPECT_EQ(Shell("a.db.bak", "SELECT group_concat(name) FROM t;"), "a,b\n");

  // A backup already there is never replaced.
  Shell("a.db", "INSERT INTO t VALUES (3, 'c');");
  const Snapshot backup = Snap(dir_ / "a.db.bak"), now = Snap(dir_ / "a.db");
  Result again = Run({"create", "F.dfm", "a.db", "--force"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_NE(again.Err.find("a.db.bak\" exists already"), std::string::npos) << again.Err;
  EXPECT_TRUE(Snap(dir_ / "a.db.bak") == backup);
  EXPECT_TRUE(Snap(dir_ / "a.db") == now);

  // An empty database (tables, no rows) and a new name need nothing.
  Shell("a.db", "DELETE FROM t;");
  Result empty = Run({"create", "F.dfm", "a.db"});
  EXPECT_EQ(empty.Status, 0) << empty.Err;
  Result fresh = Run({"create", "F.dfm", "new.db"});
  EXPECT_EQ(fresh.Status, 0) << fresh.Err;
  EXPECT_FALSE(fs::exists(dir_ / "new.db.bak"));
}

TEST_F(LossRefusal, TheWrongFormIsRefusedAndItsDryRunSaysSo) {
  Make("CREATE TABLE artist(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO artist VALUES (1, 'x'), (2, 'y');");
  Shell("other.db", "CREATE TABLE customer(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO customer VALUES (1, 'c');");
  const Snapshot before = Snap(dir_ / "other.db");

  Result plan = Run({"rebuild", "F.dfm", "other.db", "--dry-run"});
  EXPECT_EQ(plan.Status, 1) << plan.Out;
  Result refused = Run({"rebuild", "F.dfm", "other.db"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_TRUE(clitest::OneErrorLine(refused)) << refused.Err;
  EXPECT_NE(refused.Err.find("the 1 row of table 'customer'"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("--allow-loss"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find(Stopper(plan.Out)), std::string::npos) << plan.Out << "\n" << refused.Err;
  EXPECT_TRUE(Snap(dir_ / "other.db") == before) << "a refused rebuild touched the database";
}

// Each change that loses or rewrites stored values: refused by default with
// the dry run agreeing word for word, done with --allow-loss and named in
// the summary.
TEST_F(LossRefusal, EachLossyChangeIsRefusedUntilAllowed) {
  struct Case {
    const char* Name;
    std::function<void(LossRefusal&, json&)> Edit;
    const char* Named;  // in the refusal and in the summary's "Lost:" line
    const char* After;  // the shell's answer after the allowed rebuild
    const char* Query;
  };
  const Case cases[] = {
      {"dropped field",
       [](LossRefusal& t, json& d) {
         json& fields = t.Table("t")["fields"];
         for (size_t i = 0; i < fields.size(); ++i)
           if (fields[i]["name"] == "note") fields.erase(i);
         (void)d;
       },
       "1 value of t.note", "id,zip,note2\n", "SELECT group_concat(name) FROM pragma_table_info('t');"},
      {"dropped table",
       [](LossRefusal&, json& d) {
         json& tables = d["tables"];
         for (size_t i = 0; i < tables.size(); ++i)
           if (tables[i]["name"] == "extra") tables.erase(i);
       },
       "the 2 rows of table 'extra'", "0\n", "SELECT count(*) FROM sqlite_schema WHERE name = 'extra';"},
      {"text rewritten as a number",
       [](LossRefusal& t, json&) {
         json& f = t.Field("t", "zip");
         f["type"] = 4, f["size"] = 4, f["attributes"] = 33;
       },
       "1 text value of t.zip rewritten as numbers", "5021|integer\n", "SELECT zip, typeof(zip) FROM t WHERE id = 1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(dir_ / "a.db");
    Make(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, zip TEXT, note TEXT, note2 TEXT);"
        "INSERT INTO t VALUES (1, '05021', 'keep me', NULL), (2, NULL, NULL, NULL);"
        "CREATE TABLE extra(x TEXT); INSERT INTO extra VALUES ('a'), ('b');");
    c.Edit(*this, description);
    Save(description);
    const Snapshot before = Snap(dir_ / "a.db");

    Result plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run"});
    EXPECT_EQ(plan.Status, 1) << plan.Out;
    Result refused = Run({"rebuild", "F.dfm", "a.db"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Err.find(c.Named), std::string::npos) << refused.Err;
    EXPECT_NE(Stopper(plan.Out), "") << plan.Out;
    EXPECT_NE(refused.Err.find(Stopper(plan.Out)), std::string::npos) << plan.Out << "\n" << refused.Err;
    EXPECT_TRUE(Snap(dir_ / "a.db") == before) << "a refused rebuild touched the database";
    Result legacy = Run({"rebuild", "F.dfm", "a.db", "--refuse-loss"});
    EXPECT_EQ(legacy.Status, 1) << "--refuse-loss stays accepted";

    Result allowedPlan = Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--allow-loss"});
    EXPECT_EQ(allowedPlan.Status, 0) << allowedPlan.Out;
    EXPECT_NE(allowedPlan.Out.find("\nThe rebuild would succeed.\n"), std::string::npos) << allowedPlan.Out;
    EXPECT_TRUE(Snap(dir_ / "a.db") == before) << "the dry run touched the database";
    Result allowed = Run({"rebuild", "F.dfm", "a.db", "--allow-loss"});
    ASSERT_EQ(allowed.Status, 0) << allowed.Err;
    EXPECT_NE(allowed.Err.find(std::string("Lost: ") + c.Named), std::string::npos) << allowed.Err;
    EXPECT_NE(allowed.Err.find("Rebuilt a.db: "), std::string::npos) << allowed.Err;
    EXPECT_EQ(Shell("a.db", c.Query), c.After);
    EXPECT_EQ(Shell("a.db", "PRAGMA integrity_check;"), "ok\n");

    // Once done, the same description changes nothing and says nothing.
    Result again = Run({"rebuild", "F.dfm", "a.db"});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Err, "");
  }
}

TEST_F(LossRefusal, TheSummaryNamesEachChangedTable) {
  Make(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT); INSERT INTO t VALUES (1, 'x'), (2, 'y');"
      "CREATE TABLE u(id INTEGER PRIMARY KEY);");
  Table("t")["fields"].push_back(json{{"name", "b"},
                                      {"type", 4},
                                      {"size", 4},
                                      {"attributes", 1},
                                      {"required", false},
                                      {"defaultValue", ""},
                                      {"validationRule", ""},
                                      {"validationText", ""},
                                      {"properties", json::array()}});
  Field("t", "a")["size"] = 20;
  Field("t", "a")["type"] = 12;  // Memo: the table is rewritten
  Save(description);
  Result r = Run({"rebuild", "F.dfm", "a.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("Rebuilt: rewrote table 't', 2 rows copied\n"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("'u'"), std::string::npos) << "a table left as it was is not named\n" << r.Err;
  EXPECT_NE(r.Err.find("Rebuilt a.db: 1 table changed, 2 rows copied, nothing lost.\n"), std::string::npos) << r.Err;
}

// A rebuild that changes only relations and queries names each, with the
// total, on a SQLite database and on an Access file alike: a relation and a
// query added, then the query changed and the relation taken away.
TEST_F(LossRefusal, TheSummaryNamesChangedRelationsAndQueries) {
  for (const std::string db : {"a.db", "a.mdb"}) {
    SCOPED_TRACE(db);
    Make("CREATE TABLE p(id INTEGER PRIMARY KEY, n TEXT); CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER);",
         db == "a.db" ? "s1.db" : "s2.db");
    ASSERT_EQ(Run({"create", "F.dfm", db, "--force"}).Status, 0);
    ASSERT_EQ(Run({"rebuild", "F.dfm", db}).Status, 0);  // whatever the file's engine renames goes first
    struct Step {
      std::function<void(json&)> change;
      std::vector<std::string> lines;
      std::string total;
    };
    const std::vector<Step> steps = {
        {[](json& d) {
           d["relations"].push_back(json{{"name", "PC"},
                                         {"table", "p"},
                                         {"foreignTable", "c"},
                                         {"attributes", json::array()},
                                         {"fields", json::array({json{{"name", "id"}, {"foreignName", "pid"}}})}});
           d["queries"].push_back(json{{"name", "Q"}, {"sql", "SELECT id FROM p;"}});
         },
         {"Rebuilt: created relation 'PC'\n", "Rebuilt: created query 'Q'\n"},
         ": 0 tables changed, 1 relation changed, 1 query changed, 0 rows copied, nothing lost.\n"},
        {[](json& d) { d["queries"][0]["sql"] = "SELECT n FROM p;"; },
         {"Rebuilt: replaced query 'Q'\n"},
         ": 0 tables changed, 1 query changed, 0 rows copied, nothing lost.\n"},
        {[](json& d) { d["relations"] = json::array(); },
         {"Rebuilt: dropped relation 'PC'\n"},
         ", 1 relation changed, "},
    };
    for (const Step& step : steps) {
      step.change(description);
      Save(description);
      Result r = Run({"rebuild", "F.dfm", db});
      ASSERT_EQ(r.Status, 0) << r.Err;
      for (const std::string& line : step.lines) EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(step.total), std::string::npos) << r.Err;
      size_t named = 0;  // the tables are left as they are: no other line
      for (size_t at = r.Err.find("Rebuilt: "); at != std::string::npos; at = r.Err.find("Rebuilt: ", at + 1)) ++named;
      EXPECT_EQ(named, step.lines.size()) << r.Err;
    }
    // Nothing changed: nothing said.
    Result r = Run({"rebuild", "F.dfm", db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.find("Rebuilt"), std::string::npos) << r.Err;
  }
}

// A database that uses a collation this program does not have (an
// application registers its own): what works without it is done, and a
// step that needs it stops the rebuild naming it, its dry run agreeing.
TEST_F(LossRefusal, ACollationTheProgramLacksStopsOnlyTheStepsThatNeedIt) {
  Make(
      "CREATE TABLE cards(id INTEGER PRIMARY KEY, front TEXT COLLATE nocase, back TEXT);"
      "CREATE INDEX ix_front ON cards(front); INSERT INTO cards VALUES (1, 'a', 'b'), (2, 'c', NULL);"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_schema SET sql = replace(sql, 'nocase', 'appcase') WHERE name = 'cards';");
  const Snapshot before = Snap(dir_ / "a.db");
  Result plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run"});
  EXPECT_EQ(plan.Status, 0) << plan.Out;
  Result same = Run({"rebuild", "F.dfm", "a.db"});
  EXPECT_EQ(same.Status, 0) << same.Err;
  EXPECT_TRUE(Snap(dir_ / "a.db") == before) << "an unedited rebuild changed the file";

  json& fields = Table("cards")["fields"];
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]["name"] == "back") fields.erase(i);
  Save(description);
  plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--allow-loss"});
  EXPECT_EQ(plan.Status, 1) << plan.Out;
  Result refused = Run({"rebuild", "F.dfm", "a.db", "--allow-loss"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("no such collation sequence: appcase"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find(Stopper(plan.Out)), std::string::npos) << plan.Out << "\n" << refused.Err;
  EXPECT_TRUE(Snap(dir_ / "a.db") == before);
}

}  // namespace
