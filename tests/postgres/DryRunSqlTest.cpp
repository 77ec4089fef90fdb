// rebuild --dry-run --sql on a server: psql running the printed script on a
// second database made from the same description gives what the rebuild
// gives (pg_dump of both alike), and the dry run changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "postgres/PgSupport.h"
#include "transfer/MdbExport.h"

namespace {

using pgtest::Tool;
using pgtest::Uri;

namespace fs = std::filesystem;
using mdbexport::Shell;

// The database's schema and rows, without the lines that differ between
// any two dumps (comments, the restrict key).
std::string Dump(const std::string& database) {
  return Shell("pg_dump --no-owner '" + Uri(database) + "' | grep -v -e '^--' -e '^\\\\restrict' -e '^\\\\unrestrict'");
}

TEST(PostgresDryRunSql, PsqlRunningTheScriptGivesTheRebuiltDatabase) {
  ASSERT_NE(std::getenv("SCHEMORA_TEST_PG_HOST"), nullptr)
      << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
  const fs::path dir = fs::temp_directory_path() / ("schemora-pg-sql-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string form = (dir / "shop.txt").string();
  fs::copy_file(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", form);
  for (const char* db : {"sql_script", "sql_rebuilt"}) {
    Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' -c 'CREATE DATABASE " + db +
          "' 2>&1");
    const std::string made = Tool("create " + form + " '" + Uri(db) + "'");
    ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  }
  // A field and an index added in place, a table created.
  for (const std::string& verb :
       {"add-field " + form + " Customers Rating --type Long", "add-index " + form + " Customers ByRating Rating",
        "add-table " + form + " Notes Text:Memo Said:Date"}) {
    const std::string out = Tool(verb);
    ASSERT_NE(out.find("rc=0"), std::string::npos) << verb << ": " << out;
  }
  const std::string before = Dump("sql_rebuilt");
  const std::string script = (dir / "rebuild.sql").string();
  const std::string dry = Shell(std::string(SCHEMORA_BINARY) + " rebuild " + form + " '" + Uri("sql_rebuilt") +
                                "' --dry-run --sql > " + script + " 2>&1; echo \"rc=$?\"");
  ASSERT_EQ(dry, "rc=0\n") << Shell("cat " + script);
  EXPECT_EQ(Dump("sql_rebuilt"), before) << "the dry run changed the database";
  const std::string text = Shell("cat " + script);
  EXPECT_NE(text.find("CREATE INDEX \"Customers.ByRating\""), std::string::npos) << text;
  EXPECT_EQ(text.find("password"), std::string::npos) << text;

  const std::string ran = Shell("psql -Xq -v ON_ERROR_STOP=1 '" + Uri("sql_script") + "' -f " + script +
                                " > /dev/null 2>&1; echo \"rc=$?\"");
  ASSERT_EQ(ran, "rc=0\n") << text;
  const std::string rebuilt = Tool("rebuild " + form + " '" + Uri("sql_rebuilt") + "'");
  ASSERT_NE(rebuilt.find("rc=0"), std::string::npos) << rebuilt;
  EXPECT_EQ(Dump("sql_script"), Dump("sql_rebuilt")) << text;
  fs::remove_all(dir);
}

}  // namespace
