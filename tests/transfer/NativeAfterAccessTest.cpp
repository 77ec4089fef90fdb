// An Access file's rows moved into a new SQLite file built from a form that
// also holds objects in SQLite's own words (a trigger, a partial index):
// the objects are made, the trigger only once the rows are in, so it does
// not fire on the rows carried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transfer/MdbExport.h"

namespace {

namespace fs = std::filesystem;
using mdbexport::Quoted;
using mdbexport::Shell;

std::string Tool(const std::string& args) {
  std::string command = SCHEMORA_BINARY;
  command += ' ';
  command += args;
  command += " 2>&1; echo \"rc=$?\"";
  return Shell(command);
}

std::string Sqlite(const std::string& db, const std::string& sql) {
  return Shell("sqlite3 " + Quoted(db) + " \"" + sql + "\" 2>&1");
}

TEST(NativeAfterAccess, ObjectsInSqlitesWordsAreMadeAndTriggersWaitForTheRows) {
  const fs::path dir = fs::temp_directory_path() / ("schemora-native-access-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string form = (dir / "form.txt").string(), json = (dir / "native.json").string(),
                    target = (dir / "out.db").string();
  std::string source = SCHEMORA_FIXTURES;
  source += "/access/testV1997.mdb";
  ASSERT_NE(std::string::npos, Tool("new " + Quoted(form) + " --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import " + Quoted(form) + " " + Quoted(source)).find("rc=0"));
  std::ofstream(json) << R"({"native": {"engine": "SQLite", "objects": [
    {"type": "index", "name": "t1_partial", "table": "Table1", "sql": "CREATE INDEX t1_partial ON Table1 (C) WHERE C > 0"},
    {"type": "trigger", "name": "t1_fired", "table": "Table1",
     "sql": "CREATE TRIGGER t1_fired AFTER INSERT ON Table1 BEGIN UPDATE Table1 SET B = 'fired' WHERE rowid = NEW.rowid; END"}]}})";
  std::string out = Tool("load-json " + Quoted(form) + " " + Quoted(json));
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;

  out = Tool("transfer " + Quoted(source) + " " + Quoted(target) + " --form " + Quoted(form));
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ(std::string::npos, out.find("not made")) << out;
  EXPECT_EQ("index|t1_partial\ntrigger|t1_fired\n",
            Sqlite(target, "SELECT type, name FROM sqlite_schema WHERE name LIKE 't1_%' ORDER BY 1"));
  // Every row carried, none touched by the trigger; the next row is.
  EXPECT_EQ("2|0\n", Sqlite(target, "SELECT count(*), count(*) FILTER (WHERE B = 'fired') FROM Table1"));
  EXPECT_EQ("fired\n", Sqlite(target, "INSERT INTO Table1 (A) VALUES ('new'); SELECT B FROM Table1 WHERE A = 'new'"));
  fs::remove_all(dir);
}

}  // namespace
