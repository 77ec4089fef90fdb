// The PostgreSQL engine against a real server: the throwaway cluster that
// the test script starts (scripts/pg-cluster.sh), found through
// SCHEMORA_TEST_PG_HOST (its socket folder). Without it these tests fail:
// they are never skipped. Each test works in databases of its own, and
// checks what it made with psql.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "component/Transfer.h"
#include "editor/EditorFakes.h"
#include "editor/SchemoraEditor.h"
#include "engine/Engines.h"
#include "platform/vcl/Dialogs.h"

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(command.c_str(), "r"), &pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string Host() {
  const char* host = std::getenv("SCHEMORA_TEST_PG_HOST");
  return host ? host : "";
}

std::string Uri(const std::string& database) {
  return "postgresql:///" + database + "?host=" + Host() + "&user=postgres";
}

// psql's unaligned, tuples-only output of one statement (errors on stderr
// are kept in the output too).
std::string Psql(const std::string& database, const std::string& sql) {
  return Shell("psql -XAtq '" + Uri(database) + "' -c \"" + sql + "\" 2>&1");
}

void NewDatabase(const std::string& name) {
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS \"" + name + "\"' -c 'CREATE DATABASE \"" +
        name + "\"' 2>&1");
}

std::string Tool(const std::string& args) {
  return Shell(std::string(SCHEMORA_BINARY) + " " + args + " 2>&1; echo \"rc=$?\"");
}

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

// The shop sample: made, filled by its Script, edited and rebuilt.
class PostgresShop : public Postgres {
 protected:
  void SetUp() override {
    Postgres::SetUp();
    NewDatabase("shop");
    shop = Path("shop.txt");
    fs::copy_file(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", shop);
    ASSERT_NE(std::string::npos, Tool("create " + shop + " '" + Uri("shop") + "'").find("rc=0"));
  }
  // The sample with its JSON form edited by `edit` (a Python statement on d).
  std::string Edited(const std::string& edit) {
    const std::string json = Path("edit.json"), form = Path("edited.txt");
    fs::copy_file(shop, form, fs::copy_options::overwrite_existing);
    Shell(std::string(SCHEMORA_BINARY) + " show " + shop + " > " + json);
    Shell("python3 -c 'import json,sys; d=json.load(open(\"" + json + "\")); " + edit + "; json.dump(d, open(\"" +
          json + "\", \"w\"))'");
    Tool("load-json " + form + " " + json);
    return form;
  }
  std::string State() {
    return Psql("shop",
                "SELECT table_name || '.' || column_name || ' ' || data_type FROM information_schema.columns WHERE "
                "table_schema = 'public' ORDER BY 1") +
           Psql("shop", "SELECT * FROM \\\"Customers\\\" ORDER BY 1") +
           Psql("shop", "SELECT * FROM \\\"Orders\\\" ORDER BY 1") +
           Psql("shop", "SELECT conname FROM pg_constraint ORDER BY 1");
  }
  std::string shop;
};

TEST_F(PostgresShop, CreateRunsTheScriptAndImportsBackTheSameDescription) {
  EXPECT_EQ("3\n", Psql("shop", "SELECT count(*) FROM \\\"Customers\\\""));
  // The counter goes on after the rows the Script stored.
  EXPECT_EQ("4\n", Psql("shop", "INSERT INTO \\\"Customers\\\" (\\\"Name\\\") VALUES ('New') RETURNING \\\"ID\\\""));
  // Text compares without regard to case, as in Jet.
  EXPECT_EQ("1\n", Psql("shop", "SELECT count(*) FROM \\\"Customers\\\" WHERE \\\"Name\\\" = 'ANA LIMA'"));
  const std::string again = Path("again.txt");
  fs::copy_file(shop, again);
  ASSERT_NE(std::string::npos, Tool("import " + again + " '" + Uri("shop") + "'").find("rc=0"));
  EXPECT_EQ(Tool("report " + shop + " -"), Tool("report " + again + " -"));
}

TEST_F(Postgres, TransfersAccessAndSqliteRowsThroughCopy) {
  NewDatabase("fromaccess");
  const std::string access = std::string(SCHEMORA_FIXTURES) + "/access/testV2007.accdb";
  const std::string out = Tool("transfer " + access + " '" + Uri("fromaccess") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  // Every table's rows, counted by mdbtools and by the server.
  for (const std::string table : {"Table1", "Table2", "Table3", "Table4"}) {
    SCOPED_TRACE(table);
    std::string csv = Shell("mdb-export " + access + " " + table + " | wc -l");
    EXPECT_EQ(std::to_string(std::stol(csv) - 1) + "\n",
              Psql("fromaccess", "SELECT count(*) FROM \\\"" + table + "\\\""));
  }

  // A SQLite file of 10,000 rows, values compared through sums.
  const std::string file = Path("rows.db");
  Shell("sqlite3 " + file +
        " \"CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE NOCASE, Amount REAL, Data BLOB); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) INSERT INTO T SELECT i, "
        "'name ' || i || char(9) || '\\\\', i * 0.25, randomblob(8) FROM n\"");
  NewDatabase("fromsqlite");
  const std::string moved = Tool("transfer " + file + " '" + Uri("fromsqlite") + "'");
  ASSERT_NE(std::string::npos, moved.find("rc=0")) << moved;
  EXPECT_EQ("10000|50005000|12501250|80000\n",
            Psql("fromsqlite",
                 "SELECT count(*), sum(\\\"ID\\\"), sum(\\\"Amount\\\"), sum(octet_length(\\\"Data\\\")) "
                 "FROM \\\"T\\\""));
  EXPECT_EQ(Shell("sqlite3 " + file + " \"SELECT Name FROM T WHERE ID = 77\""),
            Psql("fromsqlite", "SELECT \\\"Name\\\" FROM \\\"T\\\" WHERE \\\"ID\\\" = 77"));
  // A schema that holds tables is refused (no --force): nothing changes.
  const std::string again = Tool("transfer " + file + " '" + Uri("fromsqlite") + "'");
  EXPECT_NE(std::string::npos, again.find("rc=1"));
  EXPECT_NE(std::string::npos, again.find("empty schema")) << again;
  EXPECT_EQ("10000\n", Psql("fromsqlite", "SELECT count(*) FROM \\\"T\\\""));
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

}  // namespace
