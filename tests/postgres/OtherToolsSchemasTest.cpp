// Databases other tools made with what only PostgreSQL has: tables that
// inherit from others, partitioned tables, materialized views. Each made by
// psql on the throwaway cluster (SCHEMORA_TEST_PG_HOST), worked on through
// the program as a user would, and checked with psql and sqlite3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postgres/PgSupport.h"
#include "transfer/MdbExport.h"

namespace {

using pgtest::Host;
using pgtest::NewDatabase;
using pgtest::Psql;
using pgtest::Tool;
using pgtest::Uri;

namespace fs = std::filesystem;

using mdbexport::Shell;

class PostgresOthers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    ASSERT_EQ("1\n", Psql("postgres", "SELECT 1")) << "no server answers at " << Host();
    dir = fs::temp_directory_path() / ("schemora-pgo-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

const char* const kTree =
    "CREATE TABLE city (id int PRIMARY KEY, name varchar(40)); CREATE TABLE capital (state char(2)) INHERITS (city); "
    "INSERT INTO city VALUES (1, 'Ely'); INSERT INTO capital VALUES (2, 'Albany', 'NY'), (3, 'Sacramento', 'CA'); "
    "CREATE TABLE reading (k int, v text) PARTITION BY RANGE (k); CREATE TABLE reading_low PARTITION OF reading FOR "
    "VALUES FROM (0) TO (100); CREATE TABLE reading_high PARTITION OF reading FOR VALUES FROM (100) TO (200); "
    "INSERT INTO reading VALUES (5, 'a'), (150, 'b'), (7, 'c');";

std::string Columns(const std::string& db, const std::string& table) {
  return Psql(db,
              "SELECT string_agg(attname || ':' || format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM "
              "pg_attribute WHERE attrelid = '" +
                  table + "'::regclass AND attnum > 0 AND NOT attisdropped");
}

// A field added to a parent lands on its children too, and every later
// rebuild (and its dry run) agrees with the database; a field dropped from
// the parent leaves the children with it. The import names which table
// inherits which field from which, and a create from that description makes
// the same tree.
TEST_F(PostgresOthers, InheritanceTreesRebuildOnTheParent) {
  NewDatabase("tree");
  ASSERT_EQ("", Psql("tree", kTree));
  const std::string form = Path("tree.txt"), uri = "'" + Uri("tree") + "'";
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + form + " " + uri).find("rc=0"));
  const std::string shown = Tool("show " + form);
  EXPECT_NE(std::string::npos, shown.find("\"name\": \"InheritedFrom\"")) << shown;
  EXPECT_NE(std::string::npos, shown.find("\"value\": \"city\"")) << shown;

  ASSERT_NE(std::string::npos, Tool("add-field " + form + " city pop --type Long").find("rc=0"));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("rebuild " + std::to_string(round));
    const std::string plan = Tool("rebuild " + form + " " + uri + " --dry-run");
    EXPECT_NE(std::string::npos, plan.find("The rebuild would succeed.")) << plan;
    const std::string out = Tool("rebuild " + form + " " + uri);
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    if (round > 1) {
      // Nothing left to change: the child's field is its parent's.
      EXPECT_NE(std::string::npos, plan.find("capital                          2 rows  kept as it is")) << plan;
      EXPECT_NE(std::string::npos, plan.find("kept, inherited")) << plan;
      EXPECT_EQ("rc=0\n", out);
    }
    EXPECT_EQ("id:integer,name:character varying(40),state:character(2),pop:integer\n", Columns("tree", "capital"));
  }
  EXPECT_EQ("1\n2\n3\n", Psql("tree", "SELECT id FROM city ORDER BY id"));

  // Out into SQLite: each row once (the parent's own rows alone), the
  // partitioned table with every partition's rows.
  const std::string file = Path("tree.db");
  const std::string transferred = Tool("transfer " + uri + " " + file);
  ASSERT_NE(std::string::npos, transferred.find("rc=0")) << transferred;
  EXPECT_NE(std::string::npos, transferred.find("Table 'capital' inherits fields from 'city' in the description; a "
                                                "SQLite table inherits nothing"))
      << transferred;
  EXPECT_EQ("1\n2\n3\n", Shell("sqlite3 " + file +
                               " 'SELECT count(*) FROM city; SELECT count(*) FROM capital; SELECT count(*) FROM "
                               "reading'"));

  // A create from the description read back makes the same tree.
  NewDatabase("tree2");
  const std::string again = Path("again.txt"), made = Path("made.txt");
  Tool("new " + again + " --text");
  Tool("import " + again + " " + uri);
  const std::string created = Tool("create " + again + " '" + Uri("tree2") + "'");
  ASSERT_NE(std::string::npos, created.find("rc=0")) << created;
  // The partitioned table is made from its own text with its partitions,
  // and so comes first in the new database's order of tables (which is
  // the order made); its report is the source's otherwise.
  EXPECT_EQ(
      "capital|city|\nreading_high|reading|FOR VALUES FROM (100) TO (200)\nreading_low|reading|FOR VALUES FROM "
      "(0) TO (100)\n",
      Psql("tree2",
           "SELECT inhrelid::regclass, inhparent::regclass, pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits "
           "JOIN pg_class c ON c.oid = inhrelid ORDER BY inhrelid::regclass::text"));
  Tool("new " + made + " --text");
  Tool("import " + made + " '" + Uri("tree2") + "'");
  auto sortedTables = [](const std::string& report) {
    std::vector<std::string> blocks;
    std::string head, tail;
    size_t at = report.find("Table - ");
    const size_t end = report.find("Relations:");
    head = report.substr(0, at);
    tail = report.substr(end);
    while (at < end) {
      const size_t next = std::min(report.find("Table - ", at + 1), end);
      blocks.push_back(report.substr(at, next - at));
      at = next;
    }
    std::sort(blocks.begin(), blocks.end());
    for (const std::string& b : blocks) head += b;
    return head + tail;
  };
  EXPECT_EQ(sortedTables(Tool("report " + again + " -")), sortedTables(Tool("report " + made + " -")));
  // There, a field dropped from the parent goes from the child too (the
  // child's columns were made before it inherited them).
  ASSERT_NE(std::string::npos, Tool("drop-field " + again + " city pop").find("rc=0"));
  const std::string dropped = Tool("rebuild " + again + " '" + Uri("tree2") + "'");
  ASSERT_NE(std::string::npos, dropped.find("rc=0")) << dropped;
  EXPECT_EQ("id:integer,name:citext,state:citext\n", Columns("tree2", "capital"));
  EXPECT_EQ("rc=0\n", Tool("rebuild " + again + " '" + Uri("tree2") + "'"));

  // Dropped from the parent, the field goes from the child with it; the
  // plan says so.
  ASSERT_NE(std::string::npos, Tool("drop-field " + form + " city pop").find("rc=0"));
  const std::string plan = Tool("rebuild " + form + " " + uri + " --dry-run");
  EXPECT_NE(std::string::npos, plan.find("dropped with the parent table's field it inherits")) << plan;
  ASSERT_NE(std::string::npos, Tool("rebuild " + form + " " + uri).find("rc=0"));
  EXPECT_EQ("id:integer,name:character varying(40),state:character(2)\n", Columns("tree", "capital"));
  EXPECT_EQ("rc=0\n", Tool("rebuild " + form + " " + uri));

  // A child's description cannot drop what its parent keeps: named in the
  // plan, kept by the rebuild.
  const std::string json = Path("tree.json");
  Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
  Shell("python3 -c \"import json; d = json.load(open('" + json +
        "')); t = [t for t in d['tables'] if t['name'] == 'capital'][0]; t['fields'] = [f for f in t['fields'] if "
        "f['name'] != 'name']; json.dump(d, open('" +
        json + "', 'w'))\"");
  ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
  const std::string keep = Tool("rebuild " + form + " " + uri + " --dry-run");
  EXPECT_NE(std::string::npos, keep.find("capital.name")) << keep;
  EXPECT_NE(std::string::npos, keep.find("kept, inherited")) << keep;
  ASSERT_NE(std::string::npos, Tool("rebuild " + form + " " + uri).find("rc=0"));
  EXPECT_EQ("Albany\nSacramento\n", Psql("tree", "SELECT name FROM capital ORDER BY id"));
}

// The lines of a dry run's "Notes the rebuild would print:" section, as
// the rebuild prints them.
std::vector<std::string> PlannedNotes(const std::string& plan) {
  std::vector<std::string> out;
  size_t at = plan.find("Notes the rebuild would print:\n");
  if (at == std::string::npos) return out;
  at = plan.find('\n', at) + 1;
  while (at < plan.size() && plan.compare(at, 2, "  ") == 0) {
    const size_t end = plan.find('\n', at);
    out.push_back(plan.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return out;
}

// A parent table the description drops leaves the tables that inherit from
// it as they are, rows and columns, their own from then on; the plan says so
// on each child's line and in the notes the run then prints word for word.
// A view that reads the parent refuses the drop, in the run as in the plan,
// unless dependents may go.
TEST_F(PostgresOthers, DroppedParentLeavesItsChildren) {
  NewDatabase("orphans");
  ASSERT_EQ("", Psql("orphans",
                     "CREATE TABLE city (id int PRIMARY KEY, name varchar(40)); CREATE TABLE capital (state char(2)) "
                     "INHERITS (city); CREATE TABLE town (mayor text) INHERITS (city); CREATE TABLE seat (court "
                     "text) INHERITS (capital); INSERT INTO city VALUES (1, 'Ely'); INSERT INTO capital VALUES (2, "
                     "'Albany', 'NY'), (3, 'Sacramento', 'CA'); INSERT INTO seat VALUES (4, 'Dover', 'DE', 'high'); "
                     "CREATE SCHEMA other; CREATE VIEW other.names AS SELECT name FROM city"));
  const std::string form = Path("orphans.txt"), uri = "'" + Uri("orphans") + "'";
  const std::string counts =
      "SELECT (SELECT count(*) FROM ONLY city), (SELECT count(*) FROM ONLY capital), (SELECT count(*) FROM ONLY "
      "town), (SELECT count(*) FROM ONLY seat)";
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + form + " " + uri).find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("drop-table " + form + " city").find("rc=0"));

  // The view stops it, named the same way by the plan and by the run.
  const std::string refusal = "view 'names' names the table 'city', which is dropped";
  const std::string plan = Tool("rebuild " + form + " " + uri + " --allow-loss --dry-run");
  EXPECT_NE(std::string::npos, plan.find(refusal)) << plan;
  EXPECT_NE(std::string::npos, plan.find("rc=1")) << plan;
  const std::string refused = Tool("rebuild " + form + " " + uri + " --allow-loss");
  EXPECT_NE(std::string::npos, refused.find("Cannot drop table 'city': " + refusal)) << refused;
  EXPECT_EQ(std::string::npos, refused.find("depends on")) << refused;
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_EQ("1|2|0|1\n", Psql("orphans", counts));

  // With dependents allowed to go: the view goes, every child stays.
  const std::string allowed = Tool("rebuild " + form + " " + uri + " --allow-loss --drop-dependents --dry-run");
  EXPECT_NE(std::string::npos, allowed.find("The rebuild would succeed.")) << allowed;
  for (const char* line :
       {"  capital                          2 rows  kept as it is; no longer inherits from 'city', which is dropped: "
        "its rows and columns stay, as its own\n",
        "  town                             0 rows  kept as it is; no longer inherits from 'city', which is dropped: "
        "its rows and columns stay, as its own\n",
        "  seat                             1 row  kept as it is\n", "  city                             1 row lost\n"})
    EXPECT_NE(std::string::npos, allowed.find(line)) << line << allowed;
  const std::vector<std::string> notes = PlannedNotes(allowed);
  ASSERT_EQ(3u, notes.size()) << allowed;
  EXPECT_EQ("Table 'capital' no longer inherits from 'city', which is dropped: its rows and columns stay, as its own.",
            notes[0]);
  EXPECT_EQ("1|2|0|1\n", Psql("orphans", counts));
  const std::string ran = Tool("rebuild " + form + " " + uri + " --allow-loss --drop-dependents");
  ASSERT_NE(std::string::npos, ran.find("rc=0")) << ran;
  for (const std::string& note : notes) EXPECT_NE(std::string::npos, ran.find(note + "\n")) << note << ran;
  EXPECT_NE(std::string::npos, ran.find("Dropped view 'names'")) << ran;

  // Rows and columns where they were; only the grandchild's tie is left.
  EXPECT_EQ("0|2|0|1\n",
            Psql("orphans",
                 "SELECT (SELECT count(*) FROM pg_class WHERE relname IN ('city', 'names')), (SELECT count(*) FROM "
                 "ONLY capital), (SELECT count(*) FROM ONLY town), (SELECT count(*) FROM ONLY seat)"));
  EXPECT_EQ("Albany|NY\nSacramento|CA\n", Psql("orphans", "SELECT name, state FROM ONLY capital ORDER BY id"));
  EXPECT_EQ("seat|capital\n", Psql("orphans", "SELECT inhrelid::regclass, inhparent::regclass FROM pg_inherits"));
  EXPECT_EQ("id:integer,name:character varying(40),state:character(2)\n", Columns("orphans", "capital"));
  const std::string after = Tool("rebuild " + form + " " + uri + " --dry-run");
  EXPECT_NE(std::string::npos, after.find("The rebuild would succeed.")) << after;
  EXPECT_EQ(std::string::npos, after.find("no longer inherits")) << after;
}

// An inherited field has its parent's type: a child's description asking
// another is refused, by the plan and by the run in the same words, nothing
// changed; asked of the parent's field too, both change.
TEST_F(PostgresOthers, AnInheritedFieldTakesItsParentsType) {
  NewDatabase("heirs");
  ASSERT_EQ("", Psql("heirs",
                     "CREATE TABLE city (id int PRIMARY KEY, name varchar(40)); CREATE TABLE capital (state char(2)) "
                     "INHERITS (city); INSERT INTO capital VALUES (2, 'Albany', 'NY')"));
  const std::string form = Path("heirs.txt"), json = Path("heirs.json"), uri = "'" + Uri("heirs") + "'";
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("import " + form + " " + uri).find("rc=0"));
  const std::string types =
      "SELECT string_agg(attrelid::regclass || ':' || format_type(atttypid, atttypmod), ',' ORDER BY "
      "attrelid::regclass::text) FROM pg_attribute WHERE attname = 'name' AND attrelid IN ('city'::regclass, "
      "'capital'::regclass)";
  struct Case {
    const char* tables;  // the tables whose field 'name' becomes Text(80)
    bool refused;
    const char* after;
  } cases[] = {
      {"['capital']", true, "capital:character varying(40),city:character varying(40)\n"},
      {"['city', 'capital']", false, "capital:character varying(80),city:character varying(80)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables);
    Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
    Shell("python3 -c \"import json; d = json.load(open('" + json + "'))\nfor t in d['tables']:\n  if t['name'] in " +
          c.tables + ":\n    for f in t['fields']:\n      if f['name'] == 'name': f['size'] = 80\njson.dump(d, open('" +
          json + "', 'w'))\"");
    ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
    const std::string plan = Tool("rebuild " + form + " " + uri + " --dry-run");
    const std::string out = Tool("rebuild " + form + " " + uri);
    const std::string refusal =
        "the field 'capital.name' is inherited from 'city', whose field gives its type (Text(40)), so Text(80) "
        "cannot be given to it";
    if (c.refused) {
      EXPECT_NE(std::string::npos, plan.find("  " + refusal)) << plan;
      EXPECT_NE(std::string::npos, plan.find("The rebuild would fail.")) << plan;
      EXPECT_NE(std::string::npos, out.find("Rebuild refused: " + refusal)) << out;
      EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
      ASSERT_NE(std::string::npos, Tool("import " + form + " " + uri).find("rc=0"));
    } else {
      EXPECT_NE(std::string::npos, plan.find("The rebuild would succeed.")) << plan;
      EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
      EXPECT_EQ(std::string::npos, Tool("rebuild " + form + " " + uri + " --dry-run").find("-> Text(80)"));
    }
    EXPECT_EQ(c.after, Psql("heirs", types));
    EXPECT_EQ("Albany\n", Psql("heirs", "SELECT name FROM city"));
  }

  // A create from a description that gives the child another size is
  // refused the same way, nothing made.
  Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
  Shell("python3 -c \"import json; d = json.load(open('" + json +
        "'))\nfor t in d['tables']:\n  if t['name'] == 'capital':\n    for f in t['fields']:\n      if f['name'] == "
        "'name': f['size'] = 90\njson.dump(d, open('" +
        json + "', 'w'))\"");
  ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
  NewDatabase("heirs2");
  const std::string made = Tool("create " + form + " '" + Uri("heirs2") + "'");
  EXPECT_NE(std::string::npos, made.find("Table 'capital' cannot inherit from 'city': its field 'name' is described "
                                         "with the size 90, the parent's with 80."))
      << made;
  EXPECT_NE(std::string::npos, made.find("rc=1")) << made;
  EXPECT_EQ("0\n", Psql("heirs2", "SELECT count(*) FROM pg_class WHERE relname IN ('city', 'capital')"));
}

// A materialized view is not a query: the import leaves it out, and it
// stays, materialized, with its index and its rows, through a retype of a
// column it reads (made again, its rows computed afresh, and named) and
// one it does not read.
TEST_F(PostgresOthers, MaterializedViewsStayWhatTheyAre) {
  NewDatabase("matview");
  ASSERT_EQ("", Psql("matview",
                     "CREATE TABLE item (id int PRIMARY KEY, price numeric(10,2), label varchar(20)); INSERT INTO "
                     "item VALUES (1, 2.50, 'a'), (2, 4.00, 'b'); CREATE MATERIALIZED VIEW dear AS SELECT id, price "
                     "FROM item WHERE price > 3; CREATE UNIQUE INDEX dear_id ON dear (id); COMMENT ON MATERIALIZED "
                     "VIEW dear IS 'cached'"));
  const std::string form = Path("m.txt"), json = Path("m.json"), uri = "'" + Uri("matview") + "'";
  Tool("new " + form + " --text");
  const std::string imported = Tool("import " + form + " " + uri);
  EXPECT_NE(std::string::npos, imported.find("1 tables, 0 relations, 0 queries")) << imported;
  struct Case {
    const char* field;
    const char* edit;
    bool remade;
  } cases[] = {{"label", "f.update(size=40)", false}, {"price", "f.update(type=7, size=8)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json);
    Shell("python3 -c \"import json; d = json.load(open('" + json + "'))\nfor f in d['tables'][0]['fields']:\n  if " +
          "f['name'] == '" + c.field + "': " + c.edit + "\njson.dump(d, open('" + json + "', 'w'))\"");
    ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + json).find("rc=0"));
    const std::string plan = Tool("rebuild " + form + " " + uri + " --dry-run");
    EXPECT_NE(std::string::npos, plan.find("The rebuild would succeed.")) << plan;
    const std::string out = Tool("rebuild " + form + " " + uri);
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_EQ(c.remade, out.find("materialized view 'dear' again") != std::string::npos) << out;
    EXPECT_EQ("m|cached\n", Psql("matview",
                                 "SELECT relkind, obj_description(oid, 'pg_class') FROM pg_class WHERE "
                                 "relname = 'dear'"));
    EXPECT_EQ("dear_id\n", Psql("matview", "SELECT indexname FROM pg_indexes WHERE tablename = 'dear'"));
    EXPECT_EQ("2\n", Psql("matview", "SELECT id FROM dear"));
    EXPECT_EQ("rc=0\n", Tool("rebuild " + form + " " + uri));
  }
}

}  // namespace

// Values each engine writes in its own way: Jet day numbers in a SQLite
// DATETIME column become timestamps on PostgreSQL (a date outside what a
// date holds stops the transfer naming it, the target left as it was);
// NaN and -0, which a SQLite file cannot hold, are named on the way back,
// and the infinities carried both ways.
TEST_F(PostgresOthers, DayNumbersAndSpecialFloatsCrossEngines) {
  const std::string file = Path("days.db");
  Shell("sqlite3 " + file +
        " \"CREATE TABLE ev (id INTEGER PRIMARY KEY, at DATETIME, x REAL); INSERT INTO ev VALUES (1, 40001, 1.5), (2, "
        "40001.75, 1e999), (3, '2020-01-02 03:04:05', -1e999), (4, -1, NULL)\"");
  NewDatabase("days");
  const std::string uri = "'" + Uri("days") + "'";
  const std::string in = Tool("transfer " + file + " " + uri);
  ASSERT_NE(std::string::npos, in.find("rc=0")) << in;
  EXPECT_EQ(
      "1|2009-07-07 00:00:00|1.5\n2|2009-07-07 18:00:00|Infinity\n3|2020-01-02 03:04:05|-Infinity\n4|1899-12-29 "
      "00:00:00|\n",
      Psql("days", "SELECT * FROM ev ORDER BY id"));

  // A day number no date holds: refused, naming table, row and value.
  const std::string bad = Path("bad.db");
  Shell("sqlite3 " + bad +
        " \"CREATE TABLE ev (id INTEGER PRIMARY KEY, at DATETIME); INSERT INTO ev VALUES (1, 2), "
        "(2, 9e9)\"");
  NewDatabase("baddays");
  const std::string refused = Tool("transfer " + bad + " '" + Uri("baddays") + "'");
  EXPECT_NE(std::string::npos, refused.find("row 2: the date's day number 9e+09 lies outside")) << refused;
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_EQ("0\n", Psql("baddays", "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"));

  // Back out into SQLite.
  ASSERT_EQ("", Psql("days", "INSERT INTO ev VALUES (5, NULL, 'NaN'), (6, NULL, '-0')"));
  const std::string out = Path("out.db");
  const std::string back = Tool("transfer " + uri + " " + out);
  ASSERT_NE(std::string::npos, back.find("rc=0")) << back;
  EXPECT_NE(std::string::npos, back.find("Column 'ev.x': 1 value NaN (not a number)")) << back;
  EXPECT_NE(std::string::npos, back.find("Column 'ev.x': 1 value -0, which a SQLite file keeps as 0.")) << back;
  EXPECT_EQ("1|1.5\n2|Inf\n3|-Inf\n4|NULL\n5|NULL\n6|0.0\n",
            Shell("sqlite3 " + out + " 'SELECT id, quote(x) FROM ev ORDER BY id'"));
}

// Date texts with a fraction of a second go into PostgreSQL's timestamp(0),
// which rounds them: the dry run and the run name the values per field,
// --refuse-loss refuses them leaving the target as it was; a fraction of
// zeros or none at all is not named.
TEST_F(PostgresOthers, DateFractionsRoundedAreNamedOrRefused) {
  const std::string file = Path("fractions.db");
  Shell("sqlite3 " + file +
        " \"CREATE TABLE ev (id INTEGER PRIMARY KEY, at DATETIME, d DATETIME); INSERT INTO ev VALUES "
        "(1, '2020-01-02 03:04:05.678', '2020-01-02 03:04:05'), (2, '2020-01-02 03:04:05.000', NULL), "
        "(3, '2020-01-02 03:04:05.25', '2020-01-02 03:04:05.0000'), (4, NULL, '2020-01-02')\"");
  const std::string named =
      "Field 'ev.at': 2 date values with a finer fraction of a second than its column keeps (whole seconds), "
      "rounded to it.";
  struct Case {
    std::string options, said;
    bool refused;
  };
  const std::vector<Case> cases = {{"--dry-run", named, false},
                                   {"--refuse-loss",
                                    "The transfer would round values, and --refuse-loss was given; "
                                    "nothing was written. " +
                                        named,
                                    true},
                                   {"--refuse-loss --dry-run", named, true}};
  NewDatabase("fractions");
  const std::string uri = "'" + Uri("fractions") + "'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = Tool("transfer " + file + " " + uri + " " + c.options);
    EXPECT_NE(std::string::npos, out.find(c.said)) << out;
    EXPECT_NE(std::string::npos, out.find(c.refused ? "rc=1" : "rc=0")) << out;
    EXPECT_EQ(std::string::npos, out.find("'ev.d'")) << out;
    EXPECT_EQ("0\n", Psql("fractions", "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"));
  }
  const std::string in = Tool("transfer " + file + " " + uri);
  ASSERT_NE(std::string::npos, in.find("rc=0")) << in;
  EXPECT_NE(std::string::npos, in.find(named)) << in;
  EXPECT_EQ(
      "1|2020-01-02 03:04:06|2020-01-02 03:04:05\n2|2020-01-02 03:04:05|\n3|2020-01-02 03:04:05|2020-01-02 "
      "03:04:05\n4||2020-01-02 00:00:00\n",
      Psql("fractions", "SELECT * FROM ev ORDER BY id"));

  // A column the description holds in PostgreSQL's words keeps its own
  // precision: only what is finer than it is named.
  NewDatabase("millis");
  ASSERT_EQ("", Psql("millis", "CREATE TABLE ev (id integer PRIMARY KEY, at timestamp(3), d timestamp)"));
  const std::string form = Path("millis.txt");
  ASSERT_NE(std::string::npos, Tool("new " + form + " --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import " + form + " '" + Uri("millis") + "'").find("rc=0"));
  NewDatabase("millis_to");
  const std::string kept = Tool("transfer " + file + " '" + Uri("millis_to") + "' --form " + form);
  ASSERT_NE(std::string::npos, kept.find("rc=0")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("'ev.at'")) << kept;
  const std::string finer = Path("finer.db");
  Shell("sqlite3 " + finer +
        " \"CREATE TABLE ev (id INTEGER PRIMARY KEY, at DATETIME, d DATETIME); INSERT INTO ev VALUES "
        "(1, '2020-01-02 03:04:05.1234', '2020-01-02 03:04:05.1234567'), (2, '2020-01-02 03:04:05.1230', "
        "'2020-01-02 03:04:05.123456')\"");
  NewDatabase("millis_finer");
  const std::string rounded = Tool("transfer " + finer + " '" + Uri("millis_finer") + "' --form " + form);
  ASSERT_NE(std::string::npos, rounded.find("rc=0")) << rounded;
  EXPECT_NE(std::string::npos, rounded.find("Field 'ev.at': 1 date value with a finer fraction of a second than its "
                                            "column keeps (3 digits of a second), rounded to it."))
      << rounded;
  EXPECT_NE(std::string::npos, rounded.find("Field 'ev.d': 1 date value with a finer fraction of a second than its "
                                            "column keeps (6 digits of a second), rounded to it."))
      << rounded;
}

// A role that owns its schema but may create no schema in the database:
// the catalogue goes beside its tables (schemora_*, left out of the
// description), and create, import, rebuild work; what the role may not do
// is refused naming the statement.
TEST_F(PostgresOthers, ARoleWithoutDatabaseCreateKeepsItsCatalogueInItsSchema) {
  NewDatabase("clerkdb");
  Psql("postgres", "DROP ROLE IF EXISTS clerk; CREATE ROLE clerk LOGIN");
  ASSERT_EQ("", Psql("clerkdb",
                     "REVOKE CREATE ON SCHEMA public FROM PUBLIC; CREATE SCHEMA sales AUTHORIZATION clerk; "
                     "CREATE EXTENSION citext"));
  const std::string base = "postgresql:///clerkdb?host=" + Host() + "&user=clerk";
  const std::string uri = "'" + base + "&options=-csearch_path%3Dsales'";
  const std::string shop = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  const std::string made = Tool("create " + shop + " " + uri);
  ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  EXPECT_EQ("", Psql("clerkdb", "SELECT nspname FROM pg_namespace WHERE nspname = 'schemora'"));
  EXPECT_EQ("6\n", Psql("clerkdb",
                        "SELECT count(*) FROM pg_tables WHERE schemaname = 'sales' AND tablename LIKE "
                        "'schemora\\_%'"));
  const std::string form = Path("clerk.txt");
  Tool("new " + form + " --text");
  const std::string imported = Tool("import " + form + " " + uri);
  EXPECT_NE(std::string::npos, imported.find("4 tables, 3 relations, 5 queries")) << imported;
  EXPECT_EQ(Tool("report " + shop + " -"), Tool("report " + form + " -"));
  ASSERT_NE(std::string::npos, Tool("add-field " + form + " Customers Extra --type Long").find("rc=0"));
  const std::string rebuilt = Tool("rebuild " + form + " " + uri);
  ASSERT_NE(std::string::npos, rebuilt.find("rc=0")) << rebuilt;
  EXPECT_EQ("rc=0\n", Tool("rebuild " + form + " " + uri));
  EXPECT_EQ("1\n", Psql("clerkdb",
                        "SELECT count(*) FROM sales.schemora_fields WHERE nsp = 'sales' AND tbl = "
                        "'Customers' AND field = 'Extra'"));

  // A table of another owner's the role may only read and fill: a change
  // of it is refused naming the statement, the rows not blamed, nothing
  // changed.
  ASSERT_EQ("", Psql("clerkdb",
                     "CREATE TABLE sales.ledger (id int, amount numeric(10,2)); INSERT INTO sales.ledger "
                     "VALUES (1, 2.50); GRANT SELECT, INSERT ON sales.ledger TO clerk"));
  Tool("import " + form + " " + uri);
  ASSERT_NE(std::string::npos, Tool("add-field " + form + " ledger note --type Text").find("rc=0"));
  for (const char* dry : {" --dry-run", ""}) {
    const std::string out = Tool("rebuild " + form + " " + uri + dry);
    EXPECT_NE(std::string::npos, out.find("must be owner of table ledger; the statement refused: ALTER TABLE "
                                          "\"sales\".\"ledger\" ADD COLUMN \"note\""))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Cannot carry the rows")) << out;
    EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
  }
  EXPECT_EQ("id,amount\n", Psql("clerkdb",
                                "SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE "
                                "attrelid = 'sales.ledger'::regclass AND attnum > 0"));

  // In public the role may create nothing: the refusal names the statement.
  NewDatabase("clerkpub");
  Psql("clerkpub", "REVOKE CREATE ON SCHEMA public FROM PUBLIC; CREATE EXTENSION citext");
  const std::string refused = Tool("create " + shop + " 'postgresql:///clerkpub?host=" + Host() + "&user=clerk'");
  EXPECT_NE(std::string::npos, refused.find("permission denied for schema public")) << refused;
  EXPECT_NE(std::string::npos, refused.find("the statement refused: CREATE")) << refused;
  // The server's first line alone (no "LINE 2: ..." pointing into the SQL),
  // and of the statements sent together the one refused.
  EXPECT_NE(std::string::npos, refused.find("ERROR:  permission denied for schema public; the statement refused: "
                                            "CREATE TABLE IF NOT EXISTS \"public\".schemora_database ("))
      << refused;
  EXPECT_EQ(std::string::npos, refused.find("LINE ")) << refused;
  EXPECT_EQ(std::string::npos, refused.find("^")) << refused;
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
}

// Names another tool may give that a description cannot carry are refused
// at import, every one named at once, the form left as it was; renamed,
// the database imports.
TEST_F(PostgresOthers, ImportRefusesNamesADescriptionCannotCarry) {
  NewDatabase("names");
  const std::string sql = Path("names.sql");
  auto run = [&](const std::string& text) {
    std::ofstream(sql) << text;
    return Shell("psql -XAtq -v ON_ERROR_STOP=1 '" + Uri("names") + "' -f " + sql + " 2>&1");
  };
  ASSERT_EQ("", run(R"(CREATE TABLE "Foo" (id int); CREATE TABLE foo (id int);
CREATE TABLE "a.b" ("x
y" int, "X" int, "x" int, "[k]" int); CREATE VIEW "v!" AS SELECT 1 AS one;)"));
  const std::string form = Path("names.txt"), before = Path("before.txt");
  Tool("new " + form + " --text");
  fs::copy_file(form, before);
  const std::string out = Tool("import " + form + " '" + Uri("names") + "'");
  EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
  for (const char* named : {"table \"a.b\" (A name may not contain '.')",
                            "field of table \"a.b\": \"x\\x0Ay\" (A name may not contain control characters)",
                            "fields of table \"a.b\": \"X\" and \"x\"", "field of table \"a.b\": \"[k]\"",
                            "tables or views \"Foo\" and \"foo\"", "view \"v!\""})
    EXPECT_NE(std::string::npos, out.find(named)) << named << "\n" << out;
  EXPECT_EQ(Shell("cat " + before), Shell("cat " + form));

  ASSERT_EQ("", run(R"(ALTER TABLE foo RENAME TO foo2; ALTER TABLE "a.b" RENAME TO ab; ALTER TABLE ab RENAME "x
y" TO xy; ALTER TABLE ab RENAME "X" TO x2; ALTER TABLE ab RENAME "[k]" TO k; ALTER VIEW "v!" RENAME TO v;)"));
  const std::string again = Tool("import " + form + " '" + Uri("names") + "'");
  EXPECT_NE(std::string::npos, again.find("3 tables, 0 relations, 1 queries")) << again;
}

// Script lines in Jet SQL on PostgreSQL: recognised by what only Jet writes
// (brackets, #dates#), run as their translation with Jet's effect (2.5
// stored in a Long is 2, Jet's rounding), or refused with the reason and
// nothing run; PostgreSQL's own lines (an array's subscript too) run as
// they are.
TEST_F(PostgresOthers, JetScriptLinesRunTranslatedOrAreRefused) {
  const std::string form = Path("jet.txt"), json = Path("jet.json"), py = Path("jet.py");
  Tool("new " + form + " --text");
  ASSERT_NE(std::string::npos, Tool("add-table " + form + " T ID:Long Name:Text:20 D:Date P:Currency").find("rc=0"));
  auto script = [&](const std::vector<std::string>& lines) {
    std::ofstream out(py);
    out << "import json\nd = json.load(open('" << json << "'))\nd['script'] = [";
    for (const std::string& l : lines) out << "r'''" << l << "''', ";
    out << "]\njson.dump(d, open('" << json << "', 'w'))\n";
    out.close();
    Shell(std::string(SCHEMORA_BINARY) + " show " + form + " > " + json + " && python3 " + py);
    return Tool("load-json " + form + " " + json);
  };
  ASSERT_NE(std::string::npos,
            script({"INSERT INTO [T] ([ID], [Name]) VALUES (1, 'x')", "INSERT INTO [T] ([ID], P) VALUES (2.5, 1.25)",
                    "UPDATE [T] SET [D] = #2020-01-02#, [Name] = [Name] & \"y\" WHERE [ID] = 1",
                    "DELETE FROM [T] WHERE [ID] = 7", "INSERT INTO t (id, name) VALUES ((ARRAY[3, 4])[1], 'plain')"})
                .find("rc=0"));
  NewDatabase("jetlines");
  const std::string uri = "'" + Uri("jetlines") + "'";
  const std::string made = Tool("create " + form + " " + uri);
  ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  const std::string rows = "1|xy|2020-01-02 00:00:00|\n2|||1.2500\n3|plain||\n";
  EXPECT_EQ(rows, Psql("jetlines", "SELECT * FROM \\\"T\\\" ORDER BY 1"));

  struct Refused {
    const char* line;
    const char* reason;
  } refused[] = {
      {"INSERT INTO [T] ([ID], [D]) VALUES (9, 'yesterday')", "storing text in a field of a date"},
      {"INSERT INTO [T] ([Nope]) VALUES (5)", "[Nope] is not a field of [T]"},
      {"CREATE TABLE [U] ([A] LONG)", "data-definition statement in Jet SQL"},
      {"ALTER TABLE [T] ADD CONSTRAINT [c] UNIQUE ([Name])", "data-definition statement in Jet SQL"},
      {"SELECT * FROM [T]", "a query that returns rows"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.line);
    ASSERT_NE(std::string::npos, script({r.line}).find("rc=0"));
    const std::string out = Tool("script " + form + " " + uri);
    EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
    EXPECT_NE(std::string::npos, out.find("cannot be run on PostgreSQL with the same meaning")) << out;
    EXPECT_NE(std::string::npos, out.find(r.reason)) << out;
    EXPECT_EQ(std::string::npos, out.find("SQLite")) << out;  // the reason is about this engine
    EXPECT_EQ(rows, Psql("jetlines", "SELECT * FROM \\\"T\\\" ORDER BY 1"));
  }
}
