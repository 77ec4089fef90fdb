// The PostgreSQL engine against a real server: the throwaway cluster that
// the test script starts (scripts/pg-cluster.sh), found through
// SCHEMORA_TEST_PG_HOST (its socket folder). Without it these tests fail:
// they are never skipped. Each test works in databases of its own, and
// checks what it made with psql.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "component/Transfer.h"
#include "editor/DescriptionText.h"
#include "editor/EditorFakes.h"
#include "editor/RandomDescription.h"
#include "editor/SchemoraEditor.h"
#include "engine/Engines.h"
#include "platform/vcl/Dialogs.h"
#include "postgres/PgSupport.h"
#include "support/QueryCommandForm.h"
#include "support/StoredQueriesForm.h"
#include "transfer/MdbExport.h"

namespace {

using pgtest::Host;
using pgtest::NewDatabase;
using pgtest::Psql;
using pgtest::Tool;
using pgtest::Uri;
using pgtest::UriIn;

namespace fs = std::filesystem;

using mdbexport::Shell;

class Postgres : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh "
                                    "(the test script does) and name its socket folder";
    ASSERT_EQ("1\n", Psql("postgres", "SELECT 1")) << "no server answers at " << Host();
    RegisterEngines();
    CloseEngine();
    dir = fs::temp_directory_path() / ("schemora-pg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    Database.reset();
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

std::string ImportText(const std::string& uri) {
  TSchemora target(nullptr);
  RecordingDesigner designer;
  TSchemoraEditor editor(&target, &designer);
  editor.LoadMetadataFrom(uri);
  return desc_text::Text(*target.DatabaseDesc);
}

// What the import gives back for a description: blank descriptions are not
// stored.
void NormaliseBlankDescriptions(TDatabaseDesc& d) {
  for (TTableDesc* t : d.Tables.Items)
    if (vcl::Trim(t->Description).empty()) t->Description.clear();
  for (TQueryDesc* q : d.Queries.Items)
    if (vcl::Trim(q->Description).empty()) q->Description.clear();
}

TEST_F(Postgres, SeededDescriptionsCreateAndComeBackUnchanged) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = "seed" + std::to_string(seed);
    NewDatabase(name);
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    std::vector<std::string> notes;
    auto oldNotes = vcl::SetShowNoteHandler([&](const std::string& text) { notes.push_back(text); });
    try {
      source.CreateDatabase(Uri(name), false);
      vcl::SetShowNoteHandler(std::move(oldNotes));
    } catch (const std::exception& e) {
      vcl::SetShowNoteHandler(std::move(oldNotes));
      ADD_FAILURE() << "create failed: " << e.what() << "\n" << desc_text::Text(*source.DatabaseDesc);
      continue;
    }
    NormaliseBlankDescriptions(*source.DatabaseDesc);
    EXPECT_EQ(desc_text::Text(*source.DatabaseDesc), ImportText(Uri(name)));
    // Every described table is a table of the server's, in the current schema.
    const std::string tables = Psql(name, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    EXPECT_EQ(std::to_string(source.DatabaseDesc->Tables.GetCount()) + "\n", tables);
    // The only notes name what the engine keeps without applying, each by name.
    for (const std::string& text : notes)
      EXPECT_TRUE(text.find("has no view on PostgreSQL: ") != std::string::npos ||
                  text.find("kept in the description but not applied by PostgreSQL: ") != std::string::npos ||
                  text.find("kept in the description but not enforced by PostgreSQL: ") != std::string::npos)
          << text;
  }
}

// `schemora query` on PostgreSQL prints what it prints on SQLite, its
// parameters sent as values apart from the SQL.
TEST_F(Postgres, QueryCommandRunsStoredQueriesWithParameters) {
  NewDatabase("queries");
  const std::string form = Path("q.txt"), json = Path("q.json");
  ASSERT_NE(std::string::npos, Tool("new --text " + form).find("rc=0"));
  std::ofstream(json) << querytest::kJson;
  ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
  const std::string made = Tool("create " + form + " '" + Uri("queries") + "'");
  ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  EXPECT_EQ(std::string(querytest::kEveryoneCsv) + "rc=0\n", Tool("query '" + Uri("queries") + "' Everyone"));
  EXPECT_EQ(std::string(querytest::kSinceJson) + "rc=0\n",
            Tool("query '" + Uri("queries") + "' Since --param From=1990-03-15 --param Least=0.1 --format json"));
  EXPECT_EQ("ID,Name\n1,Alice\nrc=0\n", Tool("query '" + Uri("queries") + "' ByName --param Who=ALICE"));
  EXPECT_EQ("ID,Name\nrc=0\n", Tool("query '" + Uri("queries") + "' ByName --param \"Who=x' OR 'a'='a\""));
  const std::string missing = Tool("query '" + Uri("queries") + "' ByName");
  EXPECT_NE(std::string::npos, missing.find("needs a value for parameter [Who]")) << missing;
  EXPECT_NE(std::string::npos, missing.find("rc=1")) << missing;
  // An action query: its plan is a trial rolled back, then it runs; its
  // parameter is a value, also when it reads like SQL.
  const std::string people = "SELECT \\\"ID\\\", \\\"Score\\\" FROM \\\"People\\\" ORDER BY 1";
  const std::string before = Psql("queries", people);
  EXPECT_EQ(
      "Plan (not run; --execute runs it): query 'Raise' would update 2 rows of 'People'; the rows as they would "
      "be:\n" +
          std::string(querytest::kRaisedCsv) + "rc=0\n",
      Tool("query '" + Uri("queries") + "' Raise --param By=1"));
  EXPECT_EQ(before, Psql("queries", people));
  const std::string failed = Tool("query '" + Uri("queries") + "' Mirror");
  EXPECT_NE(std::string::npos, failed.find("Query 'Mirror' would fail (nothing was changed)")) << failed;
  EXPECT_NE(std::string::npos, failed.find("rc=1")) << failed;
  EXPECT_NE(std::string::npos, Tool("query '" + Uri("queries") + "' Mirror --execute").find("rc=1"));
  EXPECT_EQ(before, Psql("queries", people));
  EXPECT_EQ("Query 'Forget' deleted 0 rows of 'People'; the rows it removed:\nID,Name,Born,Score,Member\nrc=0\n",
            Tool("query '" + Uri("queries") + "' Forget --param \"Who=x' OR 'a'='a\" --execute"));
  EXPECT_EQ("Query 'Raise' updated 2 rows of 'People'; the rows as they are now:\n" +
                std::string(querytest::kRaisedCsv) + "rc=0\n",
            Tool("query '" + Uri("queries") + "' Raise --param By=1 --execute"));
  EXPECT_EQ("1|13.5000\n2|0.1000\n3|8.0000\n", Psql("queries", people));
  // The queries with parameters have no view; the other one has.
  EXPECT_EQ("Everyone\n", Psql("queries",
                               "SELECT table_name FROM information_schema.views WHERE table_schema = "
                               "'public'"));
}

// Stored queries as Access keeps them (DISTINCTROW, parameters, a form
// reference, crosstabs, queries over queries, action queries): each gives
// on PostgreSQL the answer it gives on SQLite, Jet's (tests/cli).
TEST_F(Postgres, StoredQueriesGiveJetsAnswers) {
  NewDatabase("stored");
  const std::string form = Path("s.txt"), json = Path("s.json"), uri = Uri("stored");
  ASSERT_NE(std::string::npos, Tool("new --text " + form).find("rc=0"));
  std::ofstream(json) << storedqueries::kJson;
  ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
  const std::string made = Tool("create " + form + " '" + uri + "'");
  ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  const std::string orders = "SELECT * FROM \\\"Orders\\\" ORDER BY 1";
  const std::string before = Psql("stored", orders);
  auto query = [&](const storedqueries::Case& c, bool execute) {
    std::string args = "query '" + uri + "' " + c.query;
    for (const std::string& p : c.params) args += " --param '" + p + "'";
    return Tool(args + (execute ? " --execute" : ""));
  };
  for (const storedqueries::Case& c : storedqueries::Cases()) {
    SCOPED_TRACE(c.query);
    const std::string plan = *c.plan ? std::string(c.plan) : std::string();
    const std::string out = query(c, false);
    EXPECT_EQ(0u, out.rfind(plan, 0)) << out;
    const size_t rows = plan.empty() ? 0 : out.find('\n') + 1;
    EXPECT_EQ(std::string(c.csv) + "rc=0\n", out.substr(rows));
  }
  EXPECT_EQ(before, Psql("stored", orders));
  for (const storedqueries::Case& c : storedqueries::Cases()) {
    if (*c.plan) {
      EXPECT_NE(std::string::npos, query(c, true).find("rc=0")) << c.query;
    }
  }
  EXPECT_EQ(
      "3|2|Tea|5|37.5000|2020-02-20 00:00:00\n4|3|Tea|1|7.5000|2021-03-01 00:00:00\n5|3|Milk|3|4.5000|2021-03-02 "
      "00:00:00\n13|2|Tea|5|37.5000|\n15|3|Milk|3|4.5000|\n",
      Psql("stored", orders));
  EXPECT_EQ("3|Bob!|10|37.5000|2020-02-20 00:00:00\n4|Alice!|2|7.5000|2021-03-01 00:00:00\n13|Bob!|10|37.5000|\n",
            Psql("stored", "SELECT * FROM \\\"Kept\\\" ORDER BY 1"));
  const std::string again = Tool("query '" + uri + "' Keep --param Least=1 --execute");
  EXPECT_NE(std::string::npos, again.find("'Kept' already exists")) << again;
  EXPECT_NE(std::string::npos, again.find("rc=1")) << again;
  EXPECT_EQ("N,Total\n3,82.5\nrc=0\n", Tool("query '" + uri + "' CountBig"));
}

// The object model runs them as a DAO program would: a QueryDef opens its
// rows with values for its parameters, or Executes an action query and
// says how many rows it changed; on each engine the same.
TEST_F(Postgres, QueryDefsOpenAndExecuteOnBothEngines) {
  NewDatabase("querydefs");
  const std::string form = Path("d.txt"), json = Path("d.json");
  ASSERT_NE(std::string::npos, Tool("new --text " + form).find("rc=0"));
  std::ofstream(json) << storedqueries::kJson;
  ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
  for (const std::string& target : {Path("d.db"), Uri("querydefs")}) {
    SCOPED_TRACE(target);
    const std::string made = Tool("create " + form + " '" + target + "'");
    ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
    OpenEngine();
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(target);
    dao::Ref<dao::QueryDefs> queries = db->GetQueryDefs();
    EXPECT_EQ(48, queries->Item(std::string("TeaDearer"))->GetProperties()->Item(std::string("Type"))->Value().ToInt());
    EXPECT_FALSE(queries->Item(std::string("TeaDearer"))
                     ->GetProperties()
                     ->Item(std::string("ReturnsRecords"))
                     ->Value()
                     .ToBool());
    EXPECT_EQ(16,
              queries->Item(std::string("OrdersByMonth"))->GetProperties()->Item(std::string("Type"))->Value().ToInt());
    std::unique_ptr<dao::RowReader> rows =
        queries->Item(std::string("OfCustomer"))->OpenRows({{"Forms!Customers!ID", "3"}});
    std::string name;
    std::vector<dao::SourceColumn> columns;
    int64_t count = 0;
    ASSERT_TRUE(rows->NextTable(name, columns, count));
    std::vector<dao::Cell> cells;
    std::string seen;
    while (rows->NextRow(cells)) seen += cells[0].bytes + "|" + std::to_string(cells[1].integer) + "\n";
    EXPECT_EQ("Tea|1\nMilk|3\n", seen);
    EXPECT_EQ(3, queries->Item(std::string("TeaDearer"))->Execute({{"Pct", "50"}}));
    EXPECT_EQ(0, queries->Item(std::string("ForgetTown"))->Execute({{"Town", "Paris"}}));
    EXPECT_EQ(2, queries->Item(std::string("Repeat"))->Execute());
    // A make-table query makes its table, fields typed as Jet types them,
    // and fills it; a second run finds it there and is refused.
    EXPECT_EQ(80, queries->Item(std::string("Keep"))->GetProperties()->Item(std::string("Type"))->Value().ToInt());
    EXPECT_EQ(5, queries->Item(std::string("Keep"))->Execute({{"Least", "7.5"}}));
    std::string kept;
    dao::Ref<dao::Fields> fields = db->GetTableDefs()->Item(std::string("Kept"))->GetFields();
    for (int32_t i = 0; i < fields->Count(); ++i)
      kept += fields->Item(i)->Name() + ":" + std::to_string(fields->Item(i)->Type()) + ":" +
              std::to_string(fields->Item(i)->Size()) + " ";
    EXPECT_EQ("ID:4:4 Shout:10:255 Twice:4:4 Amount:5:8 Placed:8:8 ", kept);
    EXPECT_THROW(queries->Item(std::string("Keep"))->Execute({{"Least", "7.5"}}), ole::EOleException);
    // The same refusals as the command line's.
    EXPECT_THROW(queries->Item(std::string("TeaDearer"))->Execute(), ole::EOleException);
    EXPECT_THROW(queries->Item(std::string("Big"))->Execute(), ole::EOleException);
    db->Close();
    CloseEngine();
  }
  // Big after them: 15 + 7.5 + 37.5 + 7.5 (orders 1 to 4, tea half as dear
  // again) and 37.5 (order 13, the repeat of order 3).
  EXPECT_EQ("N,Total\n5,105\nrc=0\n", Tool("query '" + Path("d.db") + "' CountBig"));
  EXPECT_EQ("N,Total\n5,105\nrc=0\n", Tool("query '" + Uri("querydefs") + "' CountBig"));
}

// The shop sample: made, filled by its Script, edited and rebuilt.
class PostgresShop : public Postgres {
 protected:
  void SetUp() override {
    Postgres::SetUp();
    // A database of each test's own: ctest runs tests side by side.
    db = "shop_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char& c : db) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    NewDatabase(db);
    shop = Path("shop.txt");
    fs::copy_file(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", shop);
    const std::string made = Tool("create " + shop + " '" + Uri(db) + "'");
    ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  }
  // The sample (or `base`) with its JSON form edited by `edit` (Python
  // statements on d).
  std::string Edited(const std::string& edit, const std::string& base = "") {
    const std::string json = Path("edit.json"), form = Path("edited.txt");
    const std::string from = base.empty() ? shop : base;
    if (from != form) fs::copy_file(from, form, fs::copy_options::overwrite_existing);
    Shell(std::string(SCHEMORA_BINARY) + " show " + from + " > " + json);
    const std::string script = Path("edit.py");
    std::ofstream(script) << "import json\nd = json.load(open('" << json << "'))\n"
                          << edit << "\njson.dump(d, open('" << json << "', 'w'))\n";
    Shell("python3 " + script);
    Tool("load-json " + form + " " + json);
    return form;
  }
  std::string State() {
    return Psql(db,
                "SELECT table_name || '.' || column_name || ' ' || data_type FROM information_schema.columns WHERE "
                "table_schema = 'public' ORDER BY 1") +
           Psql(db, "SELECT * FROM \\\"Customers\\\" ORDER BY 1") +
           Psql(db, "SELECT * FROM \\\"Orders\\\" ORDER BY 1") +
           Psql(db, "SELECT conname FROM pg_constraint ORDER BY 1");
  }
  std::string shop;
  std::string db;
};

TEST_F(PostgresShop, CreateRunsTheScriptAndImportsBackTheSameDescription) {
  EXPECT_EQ("3\n", Psql(db, "SELECT count(*) FROM \\\"Customers\\\""));
  // The counter goes on after the rows the Script stored.
  EXPECT_EQ("4\n", Psql(db, "INSERT INTO \\\"Customers\\\" (\\\"Name\\\") VALUES ('New') RETURNING \\\"ID\\\""));
  // Every select query is a view, the totals with their arithmetic on
  // Currency exact (numeric); an action query is not.
  EXPECT_EQ("2\n", Psql(db, "SELECT count(*) FROM \\\"OpenOrders\\\""));
  EXPECT_EQ("CUP-02\nPOT-03\n", Psql(db, "SELECT \\\"Code\\\" FROM \\\"ProductsToReorder\\\" ORDER BY 1"));
  EXPECT_EQ("OpenOrders\nOrderTotals\nProductsToReorder\n",
            Psql(db, "SELECT table_name FROM information_schema.views WHERE table_schema = 'public' ORDER BY 1"));
  EXPECT_EQ("1|Ana Lima|24.8000\n2|Berg & Sons|81.0000\n3|Ana Lima|31.6000\n",
            Psql(db, "SELECT \\\"ID\\\", \\\"Name\\\", \\\"Total\\\" FROM \\\"OrderTotals\\\" ORDER BY 1"));
  EXPECT_EQ("numeric\n", Psql(db,
                              "SELECT data_type FROM information_schema.columns WHERE table_name = 'OrderTotals' "
                              "AND column_name = 'Total'"));
  // Text compares without regard to case, as in Jet.
  EXPECT_EQ("1\n", Psql(db, "SELECT count(*) FROM \\\"Customers\\\" WHERE \\\"Name\\\" = 'ANA LIMA'"));
  const std::string again = Path("again.txt");
  fs::copy_file(shop, again);
  ASSERT_NE(std::string::npos, Tool("import " + again + " '" + Uri(db) + "'").find("rc=0"));
  EXPECT_EQ(Tool("report " + shop + " -"), Tool("report " + again + " -"));
}

TEST_F(PostgresShop, RebuildKeepsRowsDropsAndAddsFields) {
  const std::string form = Edited(
      "t=[t for t in d['tables'] if t['name']=='Customers'][0]; "
      "t['fields']=[f for f in t['fields'] if f['name']!='City']; "
      "n=dict(t['fields'][1]); n['name']='Phone'; n['size']=20; n['required']=False; n['properties']=[]; "
      "t['fields'].append(n); t['fields'][1]['size']=100");
  const std::string plan = Tool("rebuild " + form + " '" + Uri(db) + "' --dry-run");
  EXPECT_NE(std::string::npos, plan.find("3 values of Customers.City")) << plan;
  EXPECT_NE(std::string::npos, Tool("rebuild " + form + " '" + Uri(db) + "' --refuse-loss").find("rc=1"));
  EXPECT_EQ("", Psql(db, "SELECT 1 FROM information_schema.columns WHERE column_name = 'Phone'"));
  const std::string refused = Tool("rebuild " + form + " '" + Uri(db) + "'");
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << "values are lost only when allowed";
  EXPECT_NE(std::string::npos, refused.find("--allow-loss")) << refused;
  const std::string allowed = Tool("rebuild " + form + " '" + Uri(db) + "' --allow-loss");
  ASSERT_NE(std::string::npos, allowed.find("rc=0")) << allowed;
  EXPECT_NE(std::string::npos, allowed.find("Lost: 3 values of Customers.City")) << allowed;
  EXPECT_EQ("1|Ana Lima|ana@example.com||\n",
            Psql(db,
                 "SELECT \\\"ID\\\", \\\"Name\\\", \\\"Email\\\", \\\"Phone\\\", '' FROM \\\"Customers\\\" WHERE "
                 "\\\"ID\\\" = 1"));
  EXPECT_EQ("", Psql(db, "SELECT 1 FROM information_schema.columns WHERE column_name = 'City'"));
  // The rows of the other tables and the relations are where they were.
  EXPECT_EQ("3\n", Psql(db, "SELECT count(*) FROM \\\"Orders\\\""));
  EXPECT_EQ("1\n", Psql(db, "SELECT count(*) FROM pg_constraint WHERE conname = 'CustomersOrders'"));
  const std::string again = Path("again.txt");
  fs::copy_file(form, again);
  Tool("import " + again + " '" + Uri(db) + "'");
  // Phone was added at the end: the description says so too.
  EXPECT_EQ(Tool("report " + form + " -"), Tool("report " + again + " -"));
  // A type change under a view: the view is made again over the new column.
  const std::string retyped = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Products'][0]\n"
      "[f.update(type=4, size=4) for f in t['fields'] if f['name'] == 'InStock']");
  const std::string rebuilt = Tool("rebuild " + retyped + " '" + Uri(db) + "'");
  ASSERT_NE(std::string::npos, rebuilt.find("rc=0")) << rebuilt;
  EXPECT_EQ("integer\n", Psql(db,
                              "SELECT data_type FROM information_schema.columns WHERE table_name = 'Products' AND "
                              "column_name = 'InStock'"));
  EXPECT_EQ("CUP-02\nPOT-03\n", Psql(db, "SELECT \\\"Code\\\" FROM \\\"ProductsToReorder\\\" ORDER BY 1"));
  ASSERT_NE(std::string::npos, Tool("rebuild " + form + " '" + Uri(db) + "'").find("rc=0"));
  // A second rebuild to the same description changes nothing.
  const std::string before = State();
  ASSERT_NE(std::string::npos, Tool("rebuild " + form + " '" + Uri(db) + "'").find("rc=0"));
  EXPECT_EQ(before, State());
}

TEST_F(PostgresShop, CreateRefusesASchemaWithRowsUnlessForcedAndItsDryRunRollsBack) {
  const std::string refused = Tool("create " + shop + " '" + Uri(db) + "'");
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_NE(std::string::npos, refused.find("'Customers' (3 rows)")) << refused;
  EXPECT_EQ("3\n", Psql(db, "SELECT count(*) FROM \\\"Customers\\\""));
  ASSERT_NE(std::string::npos, Tool("create " + shop + " '" + Uri(db) + "' --force").find("rc=0"));
  EXPECT_EQ("3\n", Psql(db, "SELECT count(*) FROM \\\"Customers\\\"")) << "made again, with the script's rows";

  // A dry run runs the rebuild and throws it away: the same verdict, the
  // database as it was.
  const std::string form = Edited(
      "d['tables'] = [t for t in d['tables'] if t['name'] != 'Products']\n"
      "d['relations'] = [r for r in d['relations'] if 'Products' not in (r['table'], r['foreignTable'])]");
  const std::string before = State();
  const std::string plan = Tool("rebuild " + form + " '" + Uri(db) + "' --dry-run --allow-loss");
  const std::string real = Tool("rebuild " + form + " '" + Uri(db) + "' --dry-run");
  EXPECT_NE(std::string::npos, real.find("rc=1")) << real;
  EXPECT_NE(std::string::npos, real.find("What stops it: Rebuild refused")) << real;
  EXPECT_EQ(before, State());
  EXPECT_EQ("1\n", Psql(db, "SELECT count(*) FROM information_schema.tables WHERE table_name = 'Products'")) << plan;
}

TEST_F(PostgresShop, AFailingRebuildLeavesTheDatabaseAsItWas) {
  // A customer without orders: a relation from Orders to Customers breaks.
  Psql(db, "INSERT INTO \\\"Customers\\\" (\\\"ID\\\", \\\"Name\\\") VALUES (7, 'Zed')");
  const std::string before = State();
  struct Case {
    const char* what;
    const char* edit;
  } cases[] = {
      {"a type change the values refuse (names are no numbers)",
       "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
       "[f.update(type=4, size=4) for f in t['fields'] if f['name'] == 'Name']"},
      {"a relation the rows break",
       "d['relations'].append({'name': 'Broken', 'table': 'Orders', 'foreignTable': 'Customers', 'attributes': 0, "
       "'fields': [{'name': 'ID', 'foreignName': 'ID'}]})"},
      {"a validation rule the rows break",
       "t = [t for t in d['tables'] if t['name'] == 'Orders'][0]\n"
       "[f.update(validationRule='>100') for f in t['fields'] if f['name'] == 'ID']"},
      {"a field dropped and another made required that holds nulls",
       "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
       "t['fields'] = [f for f in t['fields'] if f['name'] != 'City']\n"
       "[f.update(required=True) for f in t['fields'] if f['name'] == 'Email']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string form = Edited(c.edit);
    const std::string out = Tool("rebuild " + form + " '" + Uri(db) + "'");
    EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
    EXPECT_EQ(before, State());
  }
}

// A rebuild killed at any moment leaves the old database or the new one:
// the server rolls back the transaction of a client that went away.
TEST_F(PostgresShop, AKilledRebuildLeavesTheOldStateOrTheNew) {
  Psql(db,
       "INSERT INTO \\\"Customers\\\" (\\\"Name\\\", \\\"City\\\") SELECT 'c' || i, 'x' FROM "
       "generate_series(1, 200000) i");
  const std::string form = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "t['fields'] = [f for f in t['fields'] if f['name'] != 'City']\n"
      "[f.update(type=7, size=8) for f in t['fields'] if f['name'] == 'CreditLimit']");
  const std::string rows = Psql(db, "SELECT count(*), sum(\\\"ID\\\") FROM \\\"Customers\\\"");
  const std::string oldReport = Tool("report " + shop + " -"), newReport = Tool("report " + form + " -");
  for (int delayMs : {20, 80, 200, 400, 800}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    Shell("(" + std::string(SCHEMORA_BINARY) + " rebuild " + form + " '" + Uri(db) +
          "' >/dev/null 2>&1 & pid=$!; sleep " + std::to_string(delayMs / 1000.0) +
          "; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null) 2>/dev/null");
    // The server notices the client gone; its locks go with the transaction.
    const std::string copy = Path("state.txt");
    for (int tries = 0; tries < 50; ++tries) {
      fs::copy_file(shop, copy, fs::copy_options::overwrite_existing);
      if (Tool("import " + copy + " '" + Uri(db) + "'").find("rc=0") != std::string::npos) break;
      ::usleep(100000);
    }
    const std::string now = Tool("report " + copy + " -");
    EXPECT_TRUE(now == oldReport || now == newReport) << now;
    EXPECT_EQ(rows, Psql(db, "SELECT count(*), sum(\\\"ID\\\") FROM \\\"Customers\\\""));
  }
}

// A database another tool made, with what the description has no words
// for: an expression index, a CHECK, a trigger, a foreign key that sets
// null, an identity ALWAYS, jsonb, a view. Imported and rebuilt unedited it
// does not change; edited, only what the edit names changes.
TEST_F(Postgres, ADatabaseMadeByAnotherToolKeepsWhatTheDescriptionDoesNotSay) {
  NewDatabase("other");
  const std::string setup = Path("other.sql");
  std::ofstream(setup) << R"(
CREATE TABLE author (id serial PRIMARY KEY, name varchar(80) NOT NULL UNIQUE, born date, CHECK (born > '1500-01-01'));
CREATE TABLE book (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  author_id int REFERENCES author (id) ON DELETE SET NULL, title text NOT NULL, price numeric(8,2) DEFAULT 0,
  tags jsonb, created timestamptz DEFAULT now(), flag boolean DEFAULT false);
CREATE INDEX book_title_lower ON book (lower(title));
CREATE INDEX book_author ON book (author_id);
CREATE VIEW cheap AS SELECT title FROM book WHERE price < 10;
CREATE FUNCTION trimmed() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.title := trim(NEW.title); RETURN NEW; END$$;
CREATE TRIGGER trim_title BEFORE INSERT ON book FOR EACH ROW EXECUTE FUNCTION trimmed();
INSERT INTO author (name, born) VALUES ('Ann', '1900-01-02'), ('Bob', NULL);
INSERT INTO book (author_id, title, price, tags) VALUES (1, ' A ', 5, '{"a": 1}'), (2, 'B', 20, NULL), (NULL, 'C', NULL, '[]');
)";
  Shell("psql -Xq -v ON_ERROR_STOP=1 '" + Uri("other") + "' -f " + setup + " 2>&1");
  const std::string form = Path("other.txt");
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + form + " '" + Uri("other") + "'").find("rc=0"));
  auto dump = [&] {
    std::string d = Shell("pg_dump -N schemora '" + Uri("other") + "'");
    std::string out;  // without pg_dump's random \restrict key
    std::istringstream in(d);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0) out += line + "\n";
    return out;
  };
  const std::string before = dump();
  ASSERT_NE(std::string::npos, Tool("rebuild " + form + " '" + Uri("other") + "'").find("rc=0"));
  EXPECT_EQ(before, dump());

  // Drop jsonb tags, add a Text field: the rest stays as it was.
  const std::string json = Path("other.json"), script = Path("other.py");
  Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
  std::ofstream(script) << "import json, copy\nd = json.load(open('" << json << "'))\n"
                        << "t = [t for t in d['tables'] if t['name'] == 'book'][0]\n"
                        << "t['fields'] = [f for f in t['fields'] if f['name'] != 'tags']\n"
                        << "n = copy.deepcopy(t['fields'][2]); n.update(name='isbn', type=10, size=13, "
                           "required=False, attributes=2, defaultValue='')\n"
                        << "t['fields'].append(n)\njson.dump(d, open('" << json << "', 'w'))\n";
  Shell("python3 " + script);
  Tool("load-json " + form + " " + json);
  const std::string out = Tool("rebuild " + form + " '" + Uri("other") + "' --allow-loss");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ("id,author_id,title,price,created,flag,isbn\n",
            Psql("other",
                 "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                 "information_schema.columns WHERE table_name = 'book'"));
  EXPECT_EQ("book_author\nbook_pkey\nbook_title_lower\n",
            Psql("other", "SELECT indexname FROM pg_indexes WHERE tablename = 'book' ORDER BY 1"));
  EXPECT_EQ("1\n", Psql("other", "SELECT count(*) FROM pg_trigger WHERE tgname = 'trim_title'"));
  EXPECT_EQ("n\n", Psql("other", "SELECT confdeltype FROM pg_constraint WHERE conname = 'book_author_id_fkey'"));
  EXPECT_EQ("A\n", Psql("other", "SELECT * FROM cheap"));
  EXPECT_EQ("x|4\n", Psql("other", "INSERT INTO book (title) VALUES ('  x ') RETURNING title, id"));
  EXPECT_EQ("1\n", Psql("other", "SELECT count(*) FROM author WHERE born IS NOT NULL"));

  // Dropping a column a view reads is refused, naming the view; with
  // --drop-dependents the view goes, named.
  Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
  std::ofstream(script) << "import json\nd = json.load(open('" << json << "'))\n"
                        << "t = [t for t in d['tables'] if t['name'] == 'book'][0]\n"
                        << "t['fields'] = [f for f in t['fields'] if f['name'] != 'price']\n"
                        << "json.dump(d, open('" << json << "', 'w'))\n";
  Shell("python3 " + script);
  Tool("load-json " + form + " " + json);
  const std::string lossy = Tool("rebuild " + form + " '" + Uri("other") + "'");
  EXPECT_NE(std::string::npos, lossy.find("rc=1"));
  EXPECT_NE(std::string::npos, lossy.find("3 values of book.price")) << lossy;
  const std::string refused = Tool("rebuild " + form + " '" + Uri("other") + "' --allow-loss");
  EXPECT_NE(std::string::npos, refused.find("rc=1"));
  EXPECT_NE(std::string::npos, refused.find("cheap")) << refused;
  EXPECT_EQ("3\n", Psql("other", "SELECT count(price) FROM book"));
  const std::string dropped = Tool("rebuild " + form + " '" + Uri("other") + "' --drop-dependents --allow-loss");
  EXPECT_NE(std::string::npos, dropped.find("rc=0")) << dropped;
  EXPECT_NE(std::string::npos, dropped.find("view 'cheap'")) << dropped;

  // Creating a database over it (create replaces a database of ours) is
  // refused: these tables are not ours to drop.
  const std::string create =
      Tool("create " + std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt '" + Uri("other") + "' --force");
  EXPECT_NE(std::string::npos, create.find("rc=1"));
  EXPECT_NE(std::string::npos, create.find("no Schemora database made")) << create;
  EXPECT_EQ("4\n", Psql("other", "SELECT count(*) FROM book"));
}

// Control characters as shell words (popen's shell has no $'...').
const std::string kRecord = "\"$(printf '\\036')\"", kUnit = "\"$(printf '\\037')\"",
                  kNullMark = "\"$(printf '\\030')\"";

// Rows of a table as text, one string per row (values split by \x1f), sorted.
std::vector<std::string> SortedRows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row, '\x1e');) {
    if (!row.empty() && row.back() == '\n') row.pop_back();  // psql ends its output with a newline
    if (!row.empty()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Two values alike: the same text, or numbers equal to 12 significant digits
// (the sqlite3 shell prints doubles with 15).
bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char *ea = nullptr, *eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  if (a.empty() || b.empty() || *ea || *eb) return false;
  return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string v; std::getline(in, v, '\x1f');) out.push_back(v);
  if (!row.empty() && row.back() == '\x1f') out.push_back("");
  return out;
}

// The largest Access fixture into PostgreSQL and into a SQLite file (whose
// values the transfer tests check against mdb-export): every value of every
// table the same in both.
TEST_F(Postgres, TransfersTheLargestAccessFixtureValueForValue) {
  NewDatabase("fromaccess");
  const std::string access = std::string(SCHEMORA_FIXTURES) + "/access/testV2007.accdb";
  const std::string out = Tool("transfer " + access + " '" + Uri("fromaccess") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  const std::string file = Path("access.db");
  ASSERT_NE(std::string::npos, Tool("transfer " + access + " " + file).find("rc=0"));
  const std::string tables = Shell("sqlite3 " + file +
                                   " \"SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                   "name NOT LIKE 'MSys%' AND name NOT LIKE 'sqlite%'\"");
  std::istringstream names(tables);
  int compared = 0;
  for (std::string table; std::getline(names, table);) {
    SCOPED_TRACE(table);
    // Each column as text: NULL as \x18, bytes in hex, dates without
    // fractions, GUIDs in braces.
    const std::string columns = Shell("sqlite3 -separator '|' " + file + " \"SELECT name FROM pragma_table_info('" +
                                      table + "') ORDER BY cid\"");
    std::string liteSelect, pgSelect;
    std::istringstream cols(columns);
    for (std::string col; std::getline(cols, col);) {
      const std::string pgType =
          Psql("fromaccess", "SELECT data_type FROM information_schema.columns WHERE table_name = '" + table +
                                 "' AND column_name = '" + col + "'");
      std::string pg = "\\\"" + col + "\\\"";
      if (pgType == "bytea\n")
        pg = "upper(encode(" + pg + ", 'hex'))";
      else if (pgType.rfind("timestamp", 0) == 0)
        pg = "to_char(" + pg + ", 'YYYY-MM-DD HH24:MI:SS')";
      else if (pgType == "uuid\n")
        pg = "'{' || upper(" + pg + "::text) || '}'";
      else if (pgType == "numeric\n")
        pg = pg + "::float8::text";
      liteSelect += std::string(liteSelect.empty() ? "" : " || char(31) || ") + "coalesce(CASE typeof(\\\"" + col +
                    "\\\") WHEN 'blob' THEN hex(\\\"" + col + "\\\") ELSE \\\"" + col + "\\\" END, char(24))";
      pgSelect += std::string(pgSelect.empty() ? "" : " || chr(31) || ") + "coalesce(" + pg + "::text, chr(24))";
    }
    const auto lite = SortedRows(Shell("sqlite3 -newline " + kRecord + " " + file + " \"SELECT " + liteSelect +
                                       " FROM \\\"" + table + "\\\"\""));
    const auto pg = SortedRows(Shell("psql -XAtq -R " + kRecord + " '" + Uri("fromaccess") + "' -c \"SELECT " +
                                     pgSelect + " FROM \\\"" + table + "\\\"\""));
    ASSERT_EQ(lite.size(), pg.size());
    for (size_t r = 0; r < lite.size(); ++r) {
      const auto a = Fields(lite[r]), b = Fields(pg[r]);
      ASSERT_EQ(a.size(), b.size()) << lite[r] << " / " << pg[r];
      for (size_t c = 0; c < a.size(); ++c) EXPECT_TRUE(SameValue(a[c], b[c])) << a[c] << " / " << b[c];
    }
    compared += static_cast<int>(lite.size());
  }
  EXPECT_GT(compared, 0);
}

// 1,000,000 rows of a SQLite file, every value compared; a second transfer
// into the filled schema is refused and changes nothing.
TEST_F(Postgres, TransfersAMillionSqliteRowsValueForValue) {
  const std::string file = Path("rows.db");
  Shell("sqlite3 " + file +
        " \"CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE NOCASE, Amount REAL, Data BLOB, "
        "Note TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) INSERT INTO T "
        "SELECT i, 'name ' || i || char(9) || '\\\\' || char(10) || 'x', i * 0.25, randomblob(i % 9), "
        "CASE WHEN i % 7 = 0 THEN NULL ELSE 'n' || (i % 100) END FROM n\"");
  NewDatabase("fromsqlite");
  const std::string moved = Tool("transfer " + file + " '" + Uri("fromsqlite") + "'");
  ASSERT_NE(std::string::npos, moved.find("rc=0")) << moved;
  // Whole doubles: sqlite3 prints 2.0, psql 2.
  std::string lite =
      Shell("sqlite3 -newline " + kRecord + " -separator " + kUnit + " -nullvalue " + kNullMark + " " + file +
            " \"SELECT ID, Name, CASE WHEN Amount = CAST(Amount AS INTEGER) THEN CAST(Amount AS "
            "INTEGER) ELSE Amount END, hex(Data), Note FROM T ORDER BY ID\"");
  std::string pg =
      Shell("psql -XAtq -R " + kRecord + " -F " + kUnit + " -P null=" + kNullMark + " '" + Uri("fromsqlite") +
            "' -c \"SELECT \\\"ID\\\", \\\"Name\\\", \\\"Amount\\\", upper(encode(\\\"Data\\\", "
            "'hex')), \\\"Note\\\" FROM \\\"T\\\" ORDER BY 1\"");
  for (std::string* text : {&lite, &pg})
    while (!text->empty() && (text->back() == '\n' || text->back() == '\x1e')) text->pop_back();
  ASSERT_EQ(lite.size(), pg.size());
  const auto differs = std::mismatch(lite.begin(), lite.end(), pg.begin());
  EXPECT_TRUE(differs.first == lite.end()) << "first difference at byte " << (differs.first - lite.begin()) << ": "
                                           << lite.substr(differs.first - lite.begin(), 80);
  EXPECT_EQ("1000000|500000500000\n", Psql("fromsqlite", "SELECT count(*), sum(\\\"ID\\\") FROM \\\"T\\\""));
  // The counter goes on after the highest value carried.
  EXPECT_EQ("1000001\n", Psql("fromsqlite", "INSERT INTO \\\"T\\\" (\\\"Name\\\") VALUES ('n') RETURNING \\\"ID\\\""));
  // A schema that holds tables is refused (no --force): nothing changes.
  const std::string again = Tool("transfer " + file + " '" + Uri("fromsqlite") + "'");
  EXPECT_NE(std::string::npos, again.find("rc=1"));
  EXPECT_NE(std::string::npos, again.find("empty schema")) << again;
  EXPECT_EQ("1000001\n", Psql("fromsqlite", "SELECT count(*) FROM \\\"T\\\""));
}

// Rows go to the server in chunks sent on a thread of their own while the
// source is read: a value refused far into the rows, by the program (a NUL
// in a text) or by the server (a Boolean's CHECK), still stops the
// transfer naming it, and nothing of the target stays.
TEST_F(Postgres, ARowRefusedFarIntoTheRowsStopsTheTransferAndLeavesNothing) {
  struct Case {
    const char* name;
    const char* lastRow;  // the values of the last of 300,000 rows
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"a NUL in a text", "'x', CAST(x'610062' AS TEXT), -1", {"row 300000", "NUL"}},
      {"a Boolean the server's CHECK refuses", "'x', 'y', 5", {"Table 'T' refused a row", "Flag"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path("refused.db");
    fs::remove(file);
    Shell("sqlite3 " + file +
          " \"CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Note TEXT, Flag BOOLEAN); WITH RECURSIVE "
          "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) INSERT INTO T SELECT i, 'name ' || i, "
          "'note ' || char(9) || i, 0 FROM n; INSERT INTO T VALUES (300000, " +
          c.lastRow + ")\"");
    NewDatabase("refused");
    const std::string moved = Tool("transfer " + file + " '" + Uri("refused") + "'");
    EXPECT_NE(std::string::npos, moved.find("rc=1")) << moved;
    for (const std::string& word : c.named) EXPECT_NE(std::string::npos, moved.find(word)) << moved;
    EXPECT_EQ("0\n", Psql("refused", "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"));
  }
}

// A call's statements go to the server together and are collected at its
// end: one refused among them (an index whose name another tool's object
// holds, after the table itself was made) undoes that call alone, raising
// from it with the server's words; the calls before and after it stay.
TEST_F(Postgres, AStatementRefusedInsideACallUndoesThatCallAlone) {
  NewDatabase("pipelined");
  ASSERT_EQ("", Psql("pipelined", "CREATE SEQUENCE \\\"Clash.ByName\\\""));
  OpenEngine();
  dao::Ref<dao::Database> db =
      DBEngine->Workspaces(0)->CreateDatabase(Uri("pipelined"), ";LANGID=0x0409;CP=1252;COUNTRY=0", dao::dbVersion30);
  auto table = [&](const std::string& name) {
    auto t = db->CreateTableDef(name);
    auto id = t->CreateField("ID", dao::dbLong, 4);
    t->GetFields()->Append(id);
    t->GetFields()->Append(t->CreateField("Name", dao::dbText, 50));
    auto pk = t->CreateIndex("PrimaryKey");
    pk->SetPrimary(true);
    pk->SetUnique(true);
    pk->GetFields()->Append(pk->CreateField("ID"));
    t->GetIndexes()->Append(pk);
    auto byName = t->CreateIndex("ByName");
    byName->GetFields()->Append(byName->CreateField("Name"));
    t->GetIndexes()->Append(byName);
    return t;
  };
  db->GetTableDefs()->Append(table("Before"));
  try {
    db->GetTableDefs()->Append(table("Clash"));
    ADD_FAILURE() << "the clashing index was made";
  } catch (const ole::EOleException& e) {
    EXPECT_NE(std::string::npos, e.Message.find("\"Clash.ByName\" already exists")) << e.Message;
  }
  db->GetTableDefs()->Append(table("After"));
  db->Close();
  EXPECT_EQ("After,Before\n", Psql("pipelined",
                                   "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                                   "WHERE schemaname = 'public'"));
  EXPECT_EQ("Clash.ByName\n", Psql("pipelined", "SELECT relname FROM pg_class WHERE relname LIKE 'Clash%'"));
  EXPECT_EQ("0|2|2\n", Psql("pipelined",
                            "SELECT count(*) FILTER (WHERE tbl = 'Clash'), count(*) FILTER (WHERE tbl = 'Before'), "
                            "count(*) FILTER (WHERE tbl = 'After') FROM schemora.fields"));
}

// Out of PostgreSQL into a new SQLite file: the same description, every
// value the same (dates and numbers in each tool's own text).
TEST_F(PostgresShop, TransfersOutOfPostgresIntoSqlite) {
  const std::string file = Path("out.db");
  const std::string out = Tool("transfer '" + Uri(db) + "' " + file);
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  const std::string back = Path("back.txt");
  fs::copy_file(shop, back);
  Tool("import " + back + " " + file);
  EXPECT_EQ(Tool("report " + shop + " -"), Tool("report " + back + " -"));
  for (const std::string table : {"Customers", "Products", "Orders", "OrderLines"}) {
    SCOPED_TRACE(table);
    const auto lite = SortedRows(Shell("sqlite3 -separator " + kUnit + " -newline " + kRecord + " -nullvalue " +
                                       kNullMark + " " + file + " 'SELECT * FROM " + table + "'"));
    const auto pg = SortedRows(Shell("psql -XAtq -F " + kUnit + " -R " + kRecord + " -P null=" + kNullMark + " '" +
                                     Uri(db) + "' -c 'SELECT * FROM \"" + table + "\"'"));
    ASSERT_EQ(lite.size(), pg.size());
    for (size_t r = 0; r < lite.size(); ++r) {
      const auto a = Fields(lite[r]), b = Fields(pg[r]);
      ASSERT_EQ(a.size(), b.size());
      for (size_t c = 0; c < a.size(); ++c) EXPECT_TRUE(SameValue(a[c], b[c])) << a[c] << " / " << b[c];
    }
  }
}

// Out of PostgreSQL into a new Access file: read back out of it into
// SQLite, every row equals the one PostgreSQL gives straight into SQLite.
TEST_F(PostgresShop, TransfersOutOfPostgresIntoAnAccessFile) {
  const std::string mdb = Path("out.mdb"), direct = Path("direct.db"), back = Path("back.db");
  const std::string out = Tool("transfer '" + Uri(db) + "' " + mdb);
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ(Shell("mdb-ver " + mdb), "JET4\n");
  ASSERT_NE(std::string::npos, Tool("transfer '" + Uri(db) + "' " + direct).find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("transfer " + mdb + " " + back).find("rc=0"));
  for (const std::string table : {"Customers", "Products", "Orders", "OrderLines"}) {
    SCOPED_TRACE(table);
    const std::string select = " 'SELECT * FROM " + table + " ORDER BY 1, 2'";
    const std::string rows = Shell("sqlite3 -quote " + direct + select);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(Shell("sqlite3 -quote " + back + select), rows);
  }
}

// A money column another tool made comes out as its number (its text is in
// the server's locale: "$4.50"), not as 0.
TEST_F(PostgresShop, AMoneyColumnComesOutAsItsNumber) {
  ASSERT_EQ("", Psql(db,
                     "ALTER TABLE \\\"Products\\\" ADD COLUMN \\\"Cost\\\" money; UPDATE \\\"Products\\\" SET "
                     "\\\"Cost\\\" = (1234.5 + \\\"ID\\\")::numeric::money"));
  const std::string file = Path("money.db");
  const std::string out = Tool("transfer '" + Uri(db) + "' " + file);
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ("1|1235.5\n2|1236.5\n3|1237.5\n4|1238.5\n",
            Shell("sqlite3 " + file + " 'SELECT ID, Cost FROM Products ORDER BY ID'"));
}

// Names the engine makes from longer ones (Table.Index, constraints) are
// fitted to PostgreSQL's 63 bytes without two of them meeting; a table or
// field name PostgreSQL cannot hold is refused, naming it, before anything
// is made.
// Only a change the engine refuses sends a table the long way (a full
// copy): a connection the server ends halfway is no refusal (its kind is
// IO), and it stops the rebuild with nothing changed.
TEST_F(Postgres, ALostConnectionStopsTheRebuildInsteadOfChoosingAnotherWay) {
  TSchemora schema(nullptr);
  TDatabaseDesc& d = *schema.DatabaseDesc;
  for (const char* name : {"Kept", "Grown"}) {
    auto* table = new TTableDesc(&d.Tables, name, "");
    new TFieldDesc(&table->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", 0);
  }
  NewDatabase("lostlink");
  schema.CreateDatabase(Uri("lostlink"), false);
  Psql("lostlink", "INSERT INTO \\\"Grown\\\" VALUES (1), (2)");
  // A field added at the end: changed in place.
  new TFieldDesc(&d.Tables.Items[1]->Fields, "Note", dao::dbText, 20, dao::dbVariableField, false, "", "", "", 0);
  schema.OnProgress = [](const TProgressEvent& e) {
    if (e.Step == "KeepTable")
      Psql("lostlink",
           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'lostlink' AND pid <> "
           "pg_backend_pid()");
  };
  try {
    schema.RebuildDatabase(Uri("lostlink"));
    ADD_FAILURE() << "the rebuild went on without its connection";
  } catch (const ole::EOleException& e) {
    // The connection lost, not a statement refused.
    EXPECT_EQ(ole::ErrorKind::IO, e.Kind) << e.Message;
    EXPECT_NE(std::string::npos, e.Message.find("lostlink")) << e.Message;
  }
  Database.reset();
  EXPECT_EQ("Id\n", Psql("lostlink",
                         "SELECT column_name FROM information_schema.columns WHERE table_name = 'Grown' ORDER BY 1"));
  EXPECT_EQ("2\n", Psql("lostlink", "SELECT count(*) FROM \\\"Grown\\\""));
}

TEST_F(Postgres, LongNamesNeverMeetAndTooLongOnesAreRefused) {
  const std::string prefix(56, 'T');
  TSchemora source(nullptr);
  TDatabaseDesc& d = *source.DatabaseDesc;
  for (const std::string suffix : {"One", "Two"}) {
    auto* table = new TTableDesc(&d.Tables, prefix + suffix, "");
    new TFieldDesc(&table->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", 0);
    new TFieldDesc(&table->Fields, std::string(40, 'F') + "Name", dao::dbText, 20, dao::dbVariableField, false, "",
                   ">'a'", "", 0);
    auto* key = new TIndexDesc(&table->Indexes, "PrimaryKeyOfThisTable", true, true, true);
    new TIndexField(&key->Fields, "Id");
    auto* byName = new TIndexDesc(&table->Indexes, "TheIndexOnTheLongName", false, false, false);
    new TIndexField(&byName->Fields, std::string(40, 'F') + "Name");
  }
  NewDatabase("longnames");
  source.CreateDatabase(Uri("longnames"), false);
  EXPECT_EQ("4\n", Psql("longnames", "SELECT count(*) FROM pg_indexes WHERE schemaname = 'public'"));
  EXPECT_EQ("0\n", Psql("longnames", "SELECT count(*) FROM pg_indexes WHERE length(indexname) > 63"));
  TSchemora target(nullptr);
  RecordingDesigner designer;
  TSchemoraEditor editor(&target, &designer);
  editor.LoadMetadataFrom(Uri("longnames"));
  EXPECT_EQ(desc_text::Text(d), desc_text::Text(*target.DatabaseDesc));

  TSchemora tooLong(nullptr);
  auto* table = new TTableDesc(&tooLong.DatabaseDesc->Tables, std::string(64, 'x'), "");
  new TFieldDesc(&table->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", 0);
  NewDatabase("toolong");
  try {
    tooLong.CreateDatabase(Uri("toolong"), false);
    ADD_FAILURE() << "a 64-byte table name was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("at most 63 bytes")) << e.what();
  }
  EXPECT_EQ("0\n", Psql("toolong", "SELECT count(*) FROM pg_tables WHERE schemaname IN ('public', 'schemora')"));
}

// While one rebuild holds the database, another is refused at once.
TEST_F(PostgresShop, ARebuildIsRefusedWhileAnotherHoldsTheDatabase) {
  const std::string holder =
      "psql -Xq '" + Uri(db) +
      "' -c \"SELECT pg_advisory_lock(hashtext('schemora:' || current_database()), hashtext('public')), "
      "pg_sleep(4)\" >/dev/null 2>&1 &";
  Shell(holder);
  for (int i = 0; i < 50; ++i) {
    if (Psql(db, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'") == "1\n") break;
    ::usleep(50000);
  }
  const std::string out = Tool("rebuild " + shop + " '" + Uri(db) + "'");
  EXPECT_NE(std::string::npos, out.find("rc=1"));
  EXPECT_NE(std::string::npos, out.find("in use by another rebuild")) << out;
}

TEST_F(Postgres, PasswordsStayOutOfMessagesAndCompactRepairAnswer) {
  NewDatabase("misc");
  const std::string out = Tool("script " + std::string(SCHEMORA_SOURCE_DIR) +
                               "/examples/shop.txt 'postgresql://someone:sekret-word@localhost:1/misc'");
  EXPECT_NE(std::string::npos, out.find("rc=1"));
  EXPECT_EQ(std::string::npos, out.find("sekret-word")) << out;
  EXPECT_NE(std::string::npos, out.find("someone:***@")) << out;
  EXPECT_NE(std::string::npos, Tool("compact '" + Uri("misc") + "'").find("rc=0"));
  const std::string repair = Tool("repair '" + Uri("misc") + "'");
  EXPECT_NE(std::string::npos, repair.find("rc=1"));
  EXPECT_NE(std::string::npos, repair.find("repairs its own databases")) << repair;
}

// Each schema of a database holds a Schemora database of its own: the
// catalogue keeps every schema's description apart. A schema holding
// another tool's table is refused (the table and its rows stay); an empty
// description made in a third schema leaves the first one's catalogue
// whole; the same table names described two ways in two schemas each read
// back as described.
TEST_F(PostgresShop, SchemasKeepTheirOwnDescriptions) {
  Psql(db,
       "CREATE SCHEMA other; CREATE TABLE other.\\\"Customers\\\" (id int, note text); INSERT INTO "
       "other.\\\"Customers\\\" VALUES (1, 'keep'), (2, 'me'); CREATE SCHEMA third");
  // Its rows stop the create; forced, the engine still refuses a schema
  // another tool made.
  const std::string withRows = Tool("create " + shop + " '" + UriIn(db, "other") + "'");
  EXPECT_NE(std::string::npos, withRows.find("rc=1")) << withRows;
  EXPECT_NE(std::string::npos, withRows.find("'Customers' (2 rows)")) << withRows;
  const std::string refused = Tool("create " + shop + " '" + UriIn(db, "other") + "' --force");
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_NE(std::string::npos, refused.find("no Schemora database made")) << refused;
  EXPECT_EQ("1|keep\n2|me\n", Psql(db, "SELECT * FROM other.\\\"Customers\\\" ORDER BY 1"));
  const std::string empty = Path("empty.txt");
  Tool("new " + empty + " --text");
  ASSERT_NE(std::string::npos, Tool("create " + empty + " '" + UriIn(db, "third") + "'").find("rc=0"));
  const std::string shopReport = Tool("report " + shop + " -");
  const std::string back = Path("back.txt");
  fs::copy_file(shop, back);
  ASSERT_NE(std::string::npos, Tool("import " + back + " '" + Uri(db) + "'").find("rc=0"));
  EXPECT_EQ(shopReport, Tool("report " + back + " -"));
  // The same tables in the third schema, described otherwise: each schema
  // reads back its own description, and replacing the third leaves public.
  const std::string wider = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "[f.update(size=100) for f in t['fields'] if f['name'] == 'Name']");
  ASSERT_NE(std::string::npos, Tool("create " + wider + " '" + UriIn(db, "third") + "'").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("create " + wider + " '" + UriIn(db, "third") + "' --force").find("rc=0"));
  Tool("import " + back + " '" + Uri(db) + "'");
  EXPECT_EQ(shopReport, Tool("report " + back + " -"));
  const std::string third = Path("third.txt");
  fs::copy_file(shop, third);
  ASSERT_NE(std::string::npos, Tool("import " + third + " '" + UriIn(db, "third") + "'").find("rc=0"));
  EXPECT_EQ(Tool("report " + wider + " -"), Tool("report " + third + " -"));
  EXPECT_NE(Tool("report " + third + " -"), shopReport);
  EXPECT_EQ("public|22\nthird|22\n", Psql(db, "SELECT nsp, count(*) FROM schemora.fields GROUP BY 1 ORDER BY 1"));
  EXPECT_EQ("3\n", Psql(db, "SELECT count(*) FROM public.\\\"Customers\\\""));
}

// A catalogue made before rows named their schema (keyed by table alone)
// still reads as the description of the schema whose tables it describes,
// and is given that schema at the first writable open; other schemas see
// none of it, so another tool's table there stays refused.
TEST_F(PostgresShop, ACatalogueWithoutSchemasReadsAndMoves) {
  const char* const keys[][2] = {{"database", "name"},     {"fields", "tbl, field"},
                                 {"indexes", "tbl, name"}, {"relations", "name"},
                                 {"queries", "name"},      {"properties", "owner, tbl, object, name"}};
  for (const auto& k : keys)
    Psql(db, std::string("ALTER TABLE schemora.") + k[0] + " DROP COLUMN nsp; ALTER TABLE schemora." + k[0] +
                 " ADD PRIMARY KEY (" + k[1] + ")");
  Psql(db,
       "DELETE FROM schemora.database WHERE name = 'Version'; INSERT INTO schemora.database VALUES ('Version', "
       "'1'); CREATE SCHEMA other; CREATE TABLE other.\\\"Orders\\\" (id int); INSERT INTO other.\\\"Orders\\\" "
       "VALUES (7)");
  ASSERT_EQ("0\n", Psql(db,
                        "SELECT count(*) FROM pg_attribute WHERE attrelid = 'schemora.fields'::regclass AND "
                        "attname = 'nsp'"));
  const std::string shopReport = Tool("report " + shop + " -");
  const std::string back = Path("back.txt"), other = Path("other.txt");
  fs::copy_file(shop, back);
  ASSERT_NE(std::string::npos, Tool("import " + back + " '" + Uri(db) + "'").find("rc=0"));
  EXPECT_EQ(shopReport, Tool("report " + back + " -"));
  // Read-only: nothing moved yet.
  EXPECT_EQ("0\n", Psql(db,
                        "SELECT count(*) FROM pg_attribute WHERE attrelid = 'schemora.fields'::regclass AND "
                        "attname = 'nsp'"));
  Tool("new " + other + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + other + " '" + UriIn(db, "other") + "'").find("rc=0"));
  const std::string otherReport = Tool("report " + other + " -");
  EXPECT_NE(std::string::npos, otherReport.find("Orders")) << otherReport;
  EXPECT_EQ(std::string::npos, otherReport.find("CustomerID")) << otherReport;
  const std::string refused = Tool("create " + shop + " '" + UriIn(db, "other") + "' --force");
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_EQ("7\n", Psql(db, "SELECT * FROM other.\\\"Orders\\\""));
  EXPECT_EQ("public|22\n", Psql(db, "SELECT nsp, count(*) FROM schemora.fields GROUP BY 1"));
  Tool("import " + back + " '" + Uri(db) + "'");
  EXPECT_EQ(shopReport, Tool("report " + back + " -"));
  // A rebuild of the public schema works on the moved catalogue.
  ASSERT_NE(std::string::npos, Tool("rebuild " + shop + " '" + Uri(db) + "'").find("rc=0"));
  Tool("import " + back + " '" + Uri(db) + "'");
  EXPECT_EQ(shopReport, Tool("report " + back + " -"));
}

// A view, a foreign key and an index another tool added after the import:
// a rebuild whose description does not name them refuses, naming each (also
// under --refuse-loss), and changes nothing; once imported into the
// description they survive a rebuild that retypes their table's columns;
// with dependents to drop, undescribed ones go, named.
TEST_F(PostgresShop, ObjectsAnotherToolAddedSurviveARebuild) {
  Psql(db,
       "CREATE VIEW rich AS SELECT \\\"Name\\\", \\\"CreditLimit\\\" FROM \\\"Customers\\\" WHERE "
       "\\\"CreditLimit\\\" > 100; CREATE INDEX customers_city ON \\\"Customers\\\" (\\\"City\\\"); ALTER TABLE "
       "\\\"Orders\\\" ADD CONSTRAINT orders_customer FOREIGN KEY (\\\"CustomerID\\\") REFERENCES "
       "\\\"Customers\\\" (\\\"ID\\\")");
  const std::string objects =
      "SELECT (SELECT count(*) FROM pg_views WHERE viewname = 'rich') || ' ' || (SELECT count(*) FROM pg_indexes "
      "WHERE indexname = 'customers_city') || ' ' || (SELECT count(*) FROM pg_constraint WHERE conname = "
      "'orders_customer')";
  const std::string retype =
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "[f.update(type=7, size=8) for f in t['fields'] if f['name'] == 'CreditLimit']";
  const std::string old = Edited(retype);
  for (const std::string flags : {"", " --refuse-loss"}) {
    SCOPED_TRACE(flags);
    const std::string out = Tool("rebuild " + old + " '" + Uri(db) + "'" + flags);
    EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
    EXPECT_TRUE(out.find("'rich'") != std::string::npos || out.find("'orders_customer'") != std::string::npos) << out;
    EXPECT_EQ("1 1 1\n", Psql(db, objects));
    EXPECT_EQ("numeric\n", Psql(db,
                                "SELECT data_type FROM information_schema.columns WHERE table_name = "
                                "'Customers' AND column_name = 'CreditLimit'"));
  }
  // Described (imported), they survive the retype of the columns they read.
  const std::string form = Path("imported.txt");
  fs::copy_file(shop, form);
  ASSERT_NE(std::string::npos, Tool("import " + form + " '" + Uri(db) + "'").find("rc=0"));
  const std::string retyped = Edited(retype, form);
  const std::string out = Tool("rebuild " + retyped + " '" + Uri(db) + "' --refuse-loss");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ("1 1 1\n", Psql(db, objects));
  EXPECT_EQ("double precision\n", Psql(db,
                                       "SELECT data_type FROM information_schema.columns WHERE table_name = "
                                       "'Customers' AND column_name = 'CreditLimit'"));
  EXPECT_EQ("Berg & Sons|2500\nAna Lima|500\n", Psql(db, "SELECT * FROM rich ORDER BY 2 DESC"));
  // An index another tool made that the description does not name is kept
  // through a rewrite of its table.
  Psql(db, "CREATE INDEX customers_email ON \\\"Customers\\\" (\\\"Email\\\")");
  const std::string wider = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "[f.update(size=200) for f in t['fields'] if f['name'] == 'Email']",
      retyped);
  const std::string kept = Tool("rebuild " + wider + " '" + Uri(db) + "'");
  ASSERT_NE(std::string::npos, kept.find("rc=0")) << kept;
  EXPECT_EQ("1\n", Psql(db, "SELECT count(*) FROM pg_indexes WHERE indexname = 'customers_email'"));
  // Undescribed, with dependents to drop: they go, each named.
  Psql(db, "CREATE VIEW poor AS SELECT \\\"Name\\\" FROM \\\"Customers\\\"");
  const std::string dropped = Tool("rebuild " + wider + " '" + Uri(db) + "' --drop-dependents");
  ASSERT_NE(std::string::npos, dropped.find("rc=0")) << dropped;
  EXPECT_NE(std::string::npos, dropped.find("view 'poor'")) << dropped;
  EXPECT_EQ("0\n", Psql(db, "SELECT count(*) FROM pg_views WHERE viewname = 'poor'"));
}

// A view is made again only when a column it reads changes type, and then
// as it was: its grant, comment, owner, security_barrier and WITH CHECK
// OPTION (and its rows) are the same.
TEST_F(PostgresShop, ARemadeViewKeepsWhatItHad) {
  Psql(db,
       "DROP ROLE IF EXISTS shop_reader; CREATE ROLE shop_reader; DROP ROLE IF EXISTS shop_owner; CREATE ROLE "
       "shop_owner");
  Psql(db,
       "CREATE VIEW limits WITH (security_barrier) AS SELECT \\\"ID\\\", \\\"Name\\\", \\\"CreditLimit\\\" FROM "
       "\\\"Customers\\\" WHERE \\\"CreditLimit\\\" >= 100 WITH LOCAL CHECK OPTION; GRANT SELECT, UPDATE ON limits "
       "TO shop_reader; COMMENT ON VIEW limits IS 'for the desk'; COMMENT ON COLUMN limits.\\\"Name\\\" IS "
       "'who'; ALTER VIEW limits OWNER TO shop_owner; GRANT ALL ON \\\"Customers\\\" TO shop_owner");
  const std::string form = Path("imported.txt");
  fs::copy_file(shop, form);
  ASSERT_NE(std::string::npos, Tool("import " + form + " '" + Uri(db) + "'").find("rc=0"));
  const std::string state =
      "SELECT c.reloptions::text || ' ' || pg_get_userbyid(c.relowner) || ' ' || has_table_privilege('shop_reader', "
      "c.oid, 'SELECT') || has_table_privilege('shop_reader', c.oid, 'UPDATE') || has_table_privilege('shop_reader', "
      "c.oid, 'DELETE') || ' ' || obj_description(c.oid, 'pg_class') || ' ' || col_description(c.oid, 2) FROM "
      "pg_class c WHERE c.relname = 'limits'";
  const std::string before = Psql(db, state);
  ASSERT_EQ("{security_barrier=true,check_option=local} shop_owner truetruefalse for the desk who\n", before);
  const std::string oid = Psql(db, "SELECT 'limits'::regclass::oid");
  const std::string rows =
      Psql(db, "SELECT \\\"ID\\\", \\\"Name\\\", \\\"CreditLimit\\\"::float8 FROM limits ORDER BY 1");
  // A column the view does not read: the view is not touched.
  const std::string joined = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "[f.update(type=10, size=30) for f in t['fields'] if f['name'] == 'Joined']",
      form);
  ASSERT_NE(std::string::npos, Tool("rebuild " + joined + " '" + Uri(db) + "'").find("rc=0"));
  EXPECT_EQ(oid, Psql(db, "SELECT 'limits'::regclass::oid"));
  // A column it reads: made again, as it was.
  const std::string limit = Edited(
      "t = [t for t in d['tables'] if t['name'] == 'Customers'][0]\n"
      "[f.update(type=7, size=8) for f in t['fields'] if f['name'] == 'CreditLimit']",
      joined);
  const std::string out = Tool("rebuild " + limit + " '" + Uri(db) + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_NE(oid, Psql(db, "SELECT 'limits'::regclass::oid"));
  EXPECT_EQ(before, Psql(db, state));
  EXPECT_EQ(rows, Psql(db, "SELECT \\\"ID\\\", \\\"Name\\\", \\\"CreditLimit\\\"::float8 FROM limits ORDER BY 1"));
  EXPECT_NE(std::string::npos,
            Psql(db, "UPDATE limits SET \\\"CreditLimit\\\" = 50 WHERE \\\"ID\\\" = 1").find("violates check option"));
}

// Resizing and retyping columns another tool made changes the columns
// themselves (no CHECK standing in for a size the type can hold), keeps
// their values, and the result reads back as described.
TEST_F(Postgres, ChangesToAnotherToolsColumnsChangeTheColumns) {
  NewDatabase("foreigncols");
  Psql("foreigncols",
       "CREATE TABLE person (id int PRIMARY KEY, name varchar(80), code char(4), active boolean, note text, n "
       "serial); INSERT INTO person VALUES (1, 'Ann', 'AB', true, 'x'), (2, NULL, NULL, false, NULL)");
  const std::string form = Path("people.txt"), json = Path("people.json"), script = Path("people.py");
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + form + " '" + Uri("foreigncols") + "'").find("rc=0"));
  struct Case {
    const char* edit;  // Python on the field f named by `field`
    const char* field;
    const char* type;    // the column's type afterwards
    const char* values;  // its values afterwards, by id
  } cases[] = {
      {"f.update(size=120)", "name", "character varying(120)", "Ann\n\n"},
      {"f.update(size=10)", "code", "character(10)", "AB        \n\n"},
      {"f.update(type=12, size=0)", "name", "text", "Ann\n\n"},
      {"f.update(type=3, size=2)", "active", "smallint", "-1\n0\n"},
      {"f.update(attributes=[a for a in f['attributes'] if a != 'autoIncrement'])", "n", "integer", "1\n2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit + std::string(" on ") + c.field);
    Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
    std::ofstream(script) << "import json\nd = json.load(open('" << json << "'))\n"
                          << "for f in d['tables'][0]['fields']:\n    if f['name'] == '" << c.field << "': " << c.edit
                          << "\njson.dump(d, open('" << json << "', 'w'))\n";
    Shell("python3 " + script);
    Tool("load-json " + form + " " + json);
    const std::string out = Tool("rebuild " + form + " '" + Uri("foreigncols") + "'");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_EQ(std::string(c.type) + "\n",
              Psql("foreigncols", std::string("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
                                              "attrelid = 'person'::regclass AND attname = '") +
                                      c.field + "'"));
    EXPECT_EQ(c.values, Psql("foreigncols", std::string("SELECT ") + c.field + " FROM person ORDER BY id"));
    // No default stands for a counter that went.
    EXPECT_EQ("\n", Psql("foreigncols", std::string("SELECT column_default FROM information_schema.columns WHERE "
                                                    "table_name = 'person' AND column_name = '") +
                                            c.field + "'"));
    EXPECT_EQ("0\n", Psql("foreigncols",
                          "SELECT count(*) FROM pg_constraint WHERE conrelid = 'person'::regclass AND contype = 'c'"));
    // Read back, the description is what was rebuilt.
    const std::string again = Path("again.txt");
    fs::copy_file(form, again, fs::copy_options::overwrite_existing);
    Tool("import " + again + " '" + Uri("foreigncols") + "'");
    EXPECT_EQ(Tool("report " + form + " -"), Tool("report " + again + " -"));
  }
  // A value longer than the old size now fits.
  EXPECT_EQ("", Psql("foreigncols", "UPDATE person SET code = 'ABCDEFGHIJ' WHERE id = 1"));
}

// Text fields in a schema other than public, with the citext extension
// already made in public (or made in the schema itself): the type is found
// where it lives, comparisons ignore case, and the description reads back.
// Text defaults are applied.
TEST_F(Postgres, CitextElsewhereAndTextDefaults) {
  const std::string shop = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  const std::string shopReport = Tool("report " + shop + " -");
  for (const bool inPublic : {true, false}) {
    SCOPED_TRACE(inPublic ? "citext in public" : "citext made in the schema");
    const std::string db = inPublic ? "citextpublic" : "citextapp";
    NewDatabase(db);
    Psql(db, std::string(inPublic ? "CREATE EXTENSION citext; " : "") + "CREATE SCHEMA app");
    const std::string out = Tool("create " + shop + " '" + UriIn(db, "app") + "'");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_EQ(inPublic ? "public\n" : "app\n",
              Psql(db,
                   "SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE "
                   "e.extname = 'citext'"));
    // A client compares without case when the extension's schema is on its
    // search path (as citext's operators must be).
    EXPECT_EQ("1\n", Psql(db,
                          "SET search_path = app, public; SELECT count(*) FROM \\\"Customers\\\" WHERE "
                          "\\\"Name\\\" = 'ANA LIMA'"));
    const std::string back = Path("back.txt");
    fs::copy_file(shop, back, fs::copy_options::overwrite_existing);
    ASSERT_NE(std::string::npos, Tool("import " + back + " '" + UriIn(db, "app") + "'").find("rc=0"));
    EXPECT_EQ(shopReport, Tool("report " + back + " -"));
    // Case is ignored in the views the engine made too.
    EXPECT_EQ("2\n", Psql(db, "SELECT count(*) FROM app.\\\"OpenOrders\\\""));
  }

  TSchemora source(nullptr);
  auto* table = new TTableDesc(&source.DatabaseDesc->Tables, "Labels", "");
  new TFieldDesc(&table->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", 0);
  new TFieldDesc(&table->Fields, "Colour", dao::dbText, 20, dao::dbVariableField, false, "\"Blue\"", "", "", 0);
  new TFieldDesc(&table->Fields, "Quote", dao::dbText, 20, dao::dbVariableField, false, "'it''s'", "", "", 0);
  new TFieldDesc(&table->Fields, "Memo", dao::dbMemo, 0, dao::dbVariableField, false, "\"none\"", "", "", 0);
  NewDatabase("textdefaults");
  std::vector<std::string> notes;
  auto oldNotes = vcl::SetShowNoteHandler([&](const std::string& text) { notes.push_back(text); });
  source.CreateDatabase(Uri("textdefaults"), false);
  vcl::SetShowNoteHandler(std::move(oldNotes));
  for (const std::string& note : notes) ADD_FAILURE() << note;
  EXPECT_EQ("Blue|it's|none\n", Psql("textdefaults",
                                     "INSERT INTO \\\"Labels\\\" (\\\"Id\\\") VALUES (1) RETURNING "
                                     "\\\"Colour\\\", \\\"Quote\\\", \\\"Memo\\\""));
  TSchemora target(nullptr);
  RecordingDesigner designer;
  TSchemoraEditor editor(&target, &designer);
  editor.LoadMetadataFrom(Uri("textdefaults"));
  EXPECT_EQ(desc_text::Text(*source.DatabaseDesc), desc_text::Text(*target.DatabaseDesc));
}

}  // namespace
