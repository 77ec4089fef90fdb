// What a rebuild does before it changes anything, through the program: its
// plan names dependents, conversions and refused rows and exits 1 when the
// rebuild would fail; the rebuild stops on dependents (the file untouched)
// unless --drop-dependents, which names each one it drops; a rebuild that
// would lose or rewrite values stops unless --allow-loss.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
using nlohmann::json;

// Checks what a rebuild reports, refuses and changes, using a database made by the sqlite3 shell.
// Make builds a.db from SQL, imports it into F.dfm and parses the shown JSON into description. A
// test edits description through Table and DropField, and Save loads it back into the form, so an
// edit has no effect on a rebuild until Save has run. The tests then compare the dry run's plan
// with the real rebuild, and compare the bytes of a.db to prove that a refusal left it alone.
class RebuildSafety : public CliTest {
 protected:
  // A database made by the stock shell, and F.dfm describing it.
  void Make(const std::string& sql) {
    // The SQL goes through a file, not the command line, so its own quotes cannot clash with the
    // shell's.
    Write("make.sql", sql);
    ASSERT_EQ(
        std::system(("sqlite3 '" + (dir_ / "a.db").string() + "' < '" + (dir_ / "make.sql").string() + "'").c_str()),
        0);
    ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
    Result r = Run({"import", "F.dfm", "a.db"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    Result show = Run({"show", "F.dfm"});
    ASSERT_EQ(show.Status, 0) << show.Err;
    description = json::parse(show.Out);
  }
  // Returns a reference into description, so that changes to the result are changes to the
  // description. An unknown name throws, which fails the test instead of quietly adding a table.
  json& Table(const std::string& name) {
    for (json& t : description["tables"])
      if (t["name"] == name) return t;
    throw std::runtime_error("no table " + name);
  }
  void DropField(const std::string& table, const std::string& field) {
    json& fields = Table(table)["fields"];
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i]["name"] == field) fields.erase(i);
  }
  // Goes through load-json, so an edited description that the program refuses stops here with its
  // message.
  void Save() {
    Write("f.json", description.dump());
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // Runs SQL on a.db with the stock shell and returns what it printed. Errors are sent to the same
  // output, so they show up in the caller's comparison. The check is EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  std::string Sql(const std::string& sql) {
    Write("q.sql", sql);
    std::string out = (dir_ / "q.out").string();
    EXPECT_EQ(std::system(("sqlite3 '" + (dir_ / "a.db").string() + "' < '" + (dir_ / "q.sql").string() + "' > '" +
                           out + "' 2>&1")
                              .c_str()),
              0);
    return vcl::ReadFileBytes(out);
  }
  json description;
};

TEST_F(RebuildSafety, DependentsStopTheRebuildUntilTheyMayBeDropped) {
  Make(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, d TEXT);"
      "CREATE TABLE log(x TEXT);"
      "CREATE TRIGGER t_au AFTER UPDATE ON t BEGIN INSERT INTO log VALUES (new.d); END;"
      "CREATE VIEW v AS SELECT id, d FROM t;"
      "CREATE INDEX t_part ON t(a) WHERE d IS NOT NULL;"
      "INSERT INTO t VALUES (1, 1, 'x'), (2, 2, NULL);");
  DropField("t", "d");
  Save();
  // Taken after Save, which writes to the form and not to a.db; the refused rebuild must leave
  // exactly these bytes.
  const std::string before = Read("a.db");

  // The value of t.d that goes is allowed: what stops the rebuild here is
  // what names t.d.
  Result plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--allow-loss"});
  EXPECT_EQ(plan.Status, 1) << plan.Out << plan.Err;
  for (const char* dependent : {"trigger 't_au' names t.d", "view 'v' names t.d", "index 't_part' names t.d"})
    EXPECT_NE(plan.Out.find(dependent), std::string::npos) << dependent << "\n" << plan.Out;
  // The line breaks on both sides make sure the verdict stands on a line of its own.
  EXPECT_NE(plan.Out.find("\nThe rebuild would fail.\n"), std::string::npos) << plan.Out;
  EXPECT_EQ(plan.Out.back(), '\n');

  // Even with the loss allowed, dependents need their own permission, --drop-dependents.
  Result refused = Run({"rebuild", "F.dfm", "a.db", "--allow-loss"});
  EXPECT_EQ(refused.Status, 1);
  for (const char* dependent : {"trigger 't_au'", "view 'v'", "index 't_part'"})
    EXPECT_NE(refused.Err.find(dependent), std::string::npos) << dependent << "\n" << refused.Err;
  EXPECT_EQ(Read("a.db"), before) << "a refused rebuild changed the file";

  Result allowed = Run({"rebuild", "F.dfm", "a.db", "--drop-dependents", "--allow-loss"});
  ASSERT_EQ(allowed.Status, 0) << allowed.Err;
  for (const char* dropped : {"Dropped trigger 't_au'", "Dropped view 'v'", "Dropped index 't_part'"})
    EXPECT_NE(allowed.Err.find(dropped), std::string::npos) << dropped << "\n" << allowed.Err;
  // Expected in order: columns id and a without d, both rows still there, and none of the three
  // dependents left.
  EXPECT_EQ(Sql("SELECT group_concat(name) FROM pragma_table_info('t'); SELECT count(*) FROM t;"
                "SELECT count(*) FROM sqlite_schema WHERE name IN ('t_au', 'v', 't_part');"),
            "id,a\n2\n0\n");

  // Runs without --allow-loss: with d gone and the dependents dropped, nothing is left to lose, so
  // the plan must succeed.
  Result again = Run({"rebuild", "F.dfm", "a.db", "--dry-run"});
  EXPECT_EQ(again.Status, 0) << again.Out;
  EXPECT_NE(again.Out.find("t                                2 rows  kept as it is"), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find("\nThe rebuild would succeed.\n"), std::string::npos) << again.Out;
}

TEST_F(RebuildSafety, ThePlanCountsConversionsAndRefusedRowsAndRefuseLossStops) {
  // Row 2 points to parent 9, which does not exist, while row 4 has a NULL parent, which a foreign
  // key lets through. The codes cover a leading zero, plain text, a clean number, and an exponent
  // between blanks.
  Make(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, code TEXT);"
      "INSERT INTO p VALUES (1);"
      "INSERT INTO c VALUES (1, 1, '0171'), (2, 9, 'abc'), (3, 1, '12'), (4, NULL, ' 7e1 ');");
  // Turns the imported text column into a number field, so that the rebuild has to convert the
  // stored codes.
  for (json& f : Table("c")["fields"])
    if (f["name"] == "code") f["type"] = 4, f["size"] = 4, f["attributes"] = 33;
  // Links c.pid to p.id, which makes row 2 the single refused row.
  description["relations"].push_back(json{{"name", "pc"},
                                          {"table", "p"},
                                          {"foreignTable", "c"},
                                          {"attributes", 0},
                                          {"fields", json::array({json{{"name", "id"}, {"foreignName", "pid"}}})}});
  Save();
  const std::string before = Read("a.db");

  Result plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run"});
  EXPECT_EQ(plan.Status, 1) << plan.Out << plan.Err;
  // '0171' and ' 7e1 ' change their text; '12' reads the same; 'abc' stays text.
  EXPECT_NE(plan.Out.find("c.code                                   2 text values change to a number"),
            std::string::npos)
      << plan.Out;
  EXPECT_NE(plan.Out.find("the relation pc would refuse 1 row of c without a matching row in p"), std::string::npos)
      << plan.Out;
  Result failed = Run({"rebuild", "F.dfm", "a.db"});
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(Read("a.db"), before);

  // Without the relation, the changed values are the one reason left for the plan to fail.
  description["relations"] = json::array();
  Save();
  plan = Run({"rebuild", "F.dfm", "a.db", "--dry-run"});
  EXPECT_EQ(plan.Status, 1) << plan.Out;
  EXPECT_NE(plan.Out.find("Values lost or changed (the rebuild refuses them unless --allow-loss):\n  2 text values of "
                          "c.code"),
            std::string::npos)
      << plan.Out;
  EXPECT_EQ(Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--allow-loss"}).Status, 0);
  // The flag asks for the refusal that the plan above already names as the default, and the
  // message repeats the plan's count.
  Result refused = Run({"rebuild", "F.dfm", "a.db", "--refuse-loss"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("Rebuild refused: it would lose or change stored values (2 text values of c.code"),
            std::string::npos)
      << refused.Err;
  EXPECT_EQ(Read("a.db"), before);

  Result done = Run({"rebuild", "F.dfm", "a.db", "--allow-loss"});
  ASSERT_EQ(done.Status, 0) << done.Err;
  // quote() shows the stored type: 'abc' keeps its quotes as text, while '0171' became 171 and '
  // 7e1 ' became 70, both numbers.
  EXPECT_EQ(Sql("SELECT quote(code) FROM c ORDER BY id;"), "171\n'abc'\n12\n70\n");
}

}  // namespace
