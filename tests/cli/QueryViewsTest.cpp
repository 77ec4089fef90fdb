// Queries without a view and rules the database cannot enforce are named:
// create and rebuild name them on standard error (standard output keeps
// the component's messages), `info --views` lists the queries.
#include <cstdio>
#include <cstdlib>

#include "cli/CliSupport.h"

namespace {

using namespace clitest;

// Checks that queries which cannot become views, and a rule that cannot be enforced, are reported
// once and not on later runs that change nothing. The description holds one query that gets a
// view, Labels, and two that do not: Ambiguous compares with "Closed", which is also a field name,
// and Purge deletes rows instead of selecting them. SetUp loads it into F.dfm, and the test then
// runs create and two rebuilds on the same p.db, each step relying on the file the last one left.
const char* const kJson = R"json({
  "component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [],
  "tables": [
    { "name": "People", "description": "",
      "fields": [
        { "name": "ID", "type": 4, "size": 4, "attributes": 17, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Name", "type": 10, "size": 50, "attributes": 2, "required": false, "defaultValue": "=\"x\"",
          "validationRule": "Like \"A*\" Or Is Null", "validationText": "", "properties": [] },
        { "name": "Closed", "type": 10, "size": 5, "attributes": 2, "required": false, "defaultValue": "",
          "validationRule": "<> [Name]", "validationText": "", "properties": [] } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "required": true, "unique": true, "fields": ["ID"] } ] } ],
  "relations": [],
  "queries": [
    { "name": "Labels", "sql": "SELECT [Name] & \"!\" AS L FROM People", "description": "" },
    { "name": "Ambiguous", "sql": "SELECT Name FROM People WHERE Name = \"Closed\"", "description": "" },
    { "name": "Purge", "sql": "DELETE FROM People WHERE Name Is Null", "description": "" } ] })json";

class QueryViews : public CliTest {
 protected:
  // The database is left to the test, since create is itself one of the steps it checks.
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
    Write("f.json", kJson);
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
};

TEST_F(QueryViews, CreateAndRebuildNameWhatTheDatabaseCannotHold) {
  // create makes every query; the first rebuild makes them again after they
  // were removed from the file; the second finds them as described and
  // neither touches nor repeats them.
  for (const char* step : {"create", "rebuild", "rebuild again"}) {
    SCOPED_TRACE(step);
    const std::string command = std::string(step).substr(0, std::string(step).find(' '));
    if (std::string(step) == "rebuild") {
      ASSERT_EQ(
          std::system(
              ("sqlite3 '" + (dir_ / "p.db").string() + "' 'DROP VIEW Labels; DELETE FROM MSysQueries;'").c_str()),
          0);
    }
    Result r = Run({command, "F.dfm", "p.db"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    if (std::string(step) == "rebuild again") {
      EXPECT_EQ(r.Err.find("has no view"), std::string::npos) << r.Err;
      continue;
    }
    EXPECT_NE(r.Err.find("Query 'Ambiguous' has no view on SQLite: \"Closed\" is text in Jet SQL"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("Query 'Purge' has no view on SQLite: "), std::string::npos) << r.Err;
    // No note for the query that has its view (the rebuild's summary names
    // it as made again).
    EXPECT_EQ(r.Err.find("Query 'Labels'"), std::string::npos) << r.Err;
    if (command == "rebuild") {
      EXPECT_NE(r.Err.find("Rebuilt: created query 'Labels'\n"), std::string::npos) << r.Err;
    }
    if (command == "create") {
      EXPECT_NE(r.Err.find("Field 'People.Closed': the validation rule <> [Name] is kept but not enforced by SQLite ("),
                std::string::npos)
          << r.Err;
    }
  }
  Result info = Run({"info", "F.dfm", "--views"});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out.substr(0, info.Out.find('\n')), "1 tables, 0 relations, 3 queries");
  // Every query, with how it is carried: a view, a query that runs
  // without one, or neither and why.
  EXPECT_NE(info.Out.find("Query 'Labels' is a view\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("Query 'Ambiguous' has no view and cannot run with the same meaning: \"Closed\" is text"),
            std::string::npos)
      << info.Out;
  EXPECT_NE(info.Out.find("Query 'Purge' has no view (an action or data-definition query cannot be a view); it runs "
                          "as a delete query with --execute"),
            std::string::npos)
      << info.Out;
  EXPECT_EQ(Run({"info", "F.dfm"}).Out, "1 tables, 0 relations, 3 queries\n");
}

// A calculated field (Access 2010's Expression property) keeps its
// expression in the description; one the database cannot compute (the
// current date changes with every read) is named at create, with why.
TEST_F(QueryViews, CreateNamesCalculatedFieldsItCannotCompute) {
  ASSERT_EQ(Run({"new", "C.dfm"}).Status, 0);
  Write("c.json", R"json({"tables": [{"name": "Items", "fields": [{"name": "ID", "type": "Long"},
      {"name": "Price", "type": "Currency"}, {"name": "Qty", "type": "Long"},
      {"name": "Seen", "type": "Date", "properties": [{"name": "Expression", "value": "Now()"}]}]}]})json");
  ASSERT_EQ(Run({"load-json", "C.dfm", "c.json"}).Status, 0);
  Result r = Run({"create", "C.dfm", "c.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("Field 'Items.Seen' is a calculated field (Expression Now()): it is kept in the description, "
                       "but SQLite computes no value for it (an expression that uses the current date or time"),
            std::string::npos)
      << r.Err;
  Result shown = Run({"show", "C.dfm"});
  EXPECT_NE(shown.Out.find("Now()"), std::string::npos) << shown.Out;
}

}  // namespace
