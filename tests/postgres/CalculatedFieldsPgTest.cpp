// Calculated fields on PostgreSQL: this engine makes no generated columns
// yet, so a calculated field is a plain column, named at create; a
// database created from the description and one rebuilt to it agree
// (columns in the catalogue and the engine's own catalogue rows), and rows
// carried in from a SQLite file keep the values they had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "postgres/PgSupport.h"

namespace {

using pgtest::Host;
using pgtest::NewDatabase;
using pgtest::Psql;
using pgtest::Tool;
using pgtest::Uri;

namespace fs = std::filesystem;

// Gives the form's description as JSON, the same in both variants except for the Total field, so
// whatever differs between the two forms comes from that field. The script's one row leaves Total
// unset: where an engine computes it, the value is 2.5 * 4 = 10.
std::string ItemsJson(bool calculated) {
  return std::string(R"json({"script": ["INSERT INTO Items (ID, Price, Qty) VALUES (1, 2.5, 4)"],
    "tables": [{"name": "Items", "fields": [{"name": "ID", "type": "Long", "required": true},
      {"name": "Price", "type": "Currency"}, {"name": "Qty", "type": "Long"})json") +
         (calculated ? R"json(, {"name": "Total", "type": "Double",
      "properties": [{"name": "Expression", "type": 12, "value": "[Price]*[Qty]"}]})json"
                     : "") +
         R"json(], "indexes": [{"name": "PrimaryKey", "primary": true, "required": true, "unique": true,
      "fields": ["ID"]}]}]})json";
}

TEST(PostgresCalculated, APlainColumnNamedAtCreateTheSameCreatedOrRebuilt) {
  ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
  const fs::path dir = fs::temp_directory_path() / ("schemora-pgcalc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string calc = (dir / "calc.dfm").string(), plain = (dir / "plain.dfm").string();
  // load-json fills a form that "new" has made first. Both forms must be in place before a
  // database is touched, hence ASSERT rather than EXPECT.
  for (const auto& [form, json] : {std::pair{calc, ItemsJson(true)}, std::pair{plain, ItemsJson(false)}}) {
    ASSERT_NE(std::string::npos, Tool("new " + form).find("rc=0"));
    std::ofstream(form + ".json") << json;
    ASSERT_NE(std::string::npos, Tool("load-json " + form + " " + form + ".json").find("rc=0"));
  }
  NewDatabase("calc_made");
  const std::string made = Tool("create " + calc + " '" + Uri("calc_made") + "'");
  ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
  EXPECT_NE(std::string::npos,
            made.find("Field 'Items.Total' is a calculated field (Expression [Price]*[Qty]): it is kept in the "
                      "description, but PostgreSQL computes no value for it"))
      << made;
  // The second database starts without Total and gets it from the rebuild, so the column arrives
  // by altering a table that already exists.
  NewDatabase("calc_up");
  ASSERT_NE(std::string::npos, Tool("create " + plain + " '" + Uri("calc_up") + "'").find("rc=0"));
  const std::string up = Tool("rebuild " + calc + " '" + Uri("calc_up") + "'");
  ASSERT_NE(std::string::npos, up.find("rc=0")) << up;
  // One line describes the whole table: name, type and generated mark of each live column in
  // attnum order, so the comparison below also covers the order of the columns. System columns
  // have a negative attnum and are left out.
  const std::string columns =
      "SELECT string_agg(attname || ':' || format_type(atttypid, atttypmod) || ':' || attgenerated::text, ',' ORDER BY "
      "attnum) FROM pg_attribute WHERE attrelid = 'public.\\\"Items\\\"'::regclass AND attnum > 0 AND NOT attisdropped";
  EXPECT_EQ(Psql("calc_made", columns), Psql("calc_up", columns));
  // attgenerated is empty for a plain column, so nothing stands after the last colon. The newline
  // right behind it shows that Total is also the last column.
  EXPECT_NE(std::string::npos, Psql("calc_made", columns).find("Total:double precision:\n"))
      << Psql("calc_made", columns);
  // The plain column says nothing of the expression, so an import that finds it must have read the
  // engine's own catalogue rows. --force lets the second round overwrite the form of the first.
  const std::string imported = (dir / "back.dfm").string();
  for (const char* db : {"calc_made", "calc_up"}) {
    ASSERT_NE(std::string::npos, Tool("new " + imported + " --force").find("rc=0"));
    ASSERT_NE(std::string::npos, Tool("import " + imported + " '" + Uri(db) + "'").find("rc=0")) << db;
    const std::string back = Tool("show " + imported);
    EXPECT_NE(std::string::npos, back.find("[Price]*[Qty]")) << db << back;
  }

  // Rows of a SQLite file whose Total was computed: carried as values.
  const std::string source = (dir / "calc.db").string();
  ASSERT_NE(std::string::npos, Tool("create " + calc + " " + source).find("rc=0"));
  NewDatabase("calc_rows");
  const std::string moved = Tool("transfer " + source + " '" + Uri("calc_rows") + "' --form " + calc);
  ASSERT_NE(std::string::npos, moved.find("rc=0")) << moved;
  // PostgreSQL computes nothing for Total and the script never sets it, so the 10 can only have
  // come from the SQLite file.
  EXPECT_EQ("1|10\n", Psql("calc_rows", "SELECT \\\"ID\\\", \\\"Total\\\" FROM \\\"Items\\\""));
  fs::remove_all(dir);
}

}  // namespace
