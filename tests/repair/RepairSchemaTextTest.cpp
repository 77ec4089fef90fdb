// Repair runs the schema texts of the file it repairs again, and a file can
// hold any text there (SQLite reads only the first statement of it). A
// crafted file whose stored texts go on after their CREATE with ATTACH and
// DELETE against another database, or VACUUM INTO a path of its choosing,
// must not touch that database nor write that file: the object is refused,
// named in the report, and not in the new file; a refused table's rows are
// kept in lost_and_found. Legitimate texts, a trigger whose body holds
// several statements among them, are carried as before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sqlite/SqliteEngine.h"
#include "platform/ole/OleErrors.h"
#include "support/TempDir.h"

namespace {

using sqlite_engine::RepairFile;
using sqlite_engine::RepairReport;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stock shell's answer to one statement.
std::string Shell(const std::string& file, const std::string& sql) {
  std::string out;
  FILE* p = ::popen(("sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(SQLITE_OK, rc) << message << "\n" << sql;
}

std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A database of its own that a crafted text aims at.
void MakeVictim(const std::string& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  Exec(db, "CREATE TABLE keep (v TEXT); INSERT INTO keep VALUES ('precious'), ('also precious');");
  sqlite3_close(db);
}

const char* kSchema =
    "CREATE TABLE t (a INTEGER, b TEXT);"
    "CREATE TABLE good (x INTEGER PRIMARY KEY, y TEXT);"
    "CREATE TABLE audit (n INTEGER);"
    "CREATE INDEX good_y ON good (y);"
    "CREATE VIEW evens AS SELECT x FROM good WHERE x % 2 = 0;"
    // A body of several statements, one of them with a ';' in a string.
    "CREATE TRIGGER good_ins AFTER INSERT ON good BEGIN "
    "INSERT INTO audit VALUES (new.x); INSERT INTO audit VALUES (-new.x); "
    "UPDATE good SET y = y || '; END;' WHERE x = new.x AND y = 'mark'; END;"
    "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three');"
    "INSERT INTO good (x, y) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');"
    "DELETE FROM audit;";

// The database, with the stored text of `name` replaced by `sql` (an empty
// name leaves every text as SQLite wrote it).
void MakeCrafted(const std::string& file, const std::string& name, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  Exec(db, kSchema);
  if (!name.empty()) {
    Exec(db, "PRAGMA writable_schema=ON");
    Exec(db, "UPDATE sqlite_schema SET sql = " + Literal(sql) + " WHERE name = " + Literal(name));
    ASSERT_EQ(1, sqlite3_changes(db));
    Exec(db, "PRAGMA writable_schema=OFF");
  }
  sqlite3_close(db);
}

struct Case {
  const char* what;
  const char* type;  // of the crafted object; nullptr: nothing crafted
  const char* name;
  // The crafted text; VICTIM and OUT stand for the victim database and
  // the file VACUUM INTO would write.
  const char* sql;
  const char* reason;  // a part of the refusal the report must give
};

const Case kCases[] = {
    {"nothing crafted", nullptr, "", "", ""},
    {"a table text that attaches another database and empties it", "table", "t",
     "CREATE TABLE t (a INTEGER, b TEXT); ATTACH VICTIM AS v; DELETE FROM v.keep", "more than one statement"},
    {"a table text that writes a copy of the database elsewhere", "table", "t",
     "CREATE TABLE t (a INTEGER, b TEXT);\n-- a comment\nVACUUM INTO OUT;", "more than one statement"},
    {"an index text followed by VACUUM INTO", "index", "good_y", "CREATE INDEX good_y ON good (y); VACUUM INTO OUT",
     "more than one statement"},
    {"a view text followed by ATTACH and DELETE", "view", "evens",
     "CREATE VIEW evens AS SELECT x FROM good WHERE x % 2 = 0;ATTACH VICTIM AS v;DELETE FROM v.keep",
     "more than one statement"},
    {"a trigger whose text goes on after its END", "trigger", "good_ins",
     "CREATE TRIGGER good_ins AFTER INSERT ON good BEGIN INSERT INTO audit VALUES (new.x); END; "
     "ATTACH VICTIM AS v; DELETE FROM v.keep",
     "more than one statement"},
    {"a table text that is not a CREATE at all", "table", "t", "ATTACH VICTIM AS v", "not a CREATE TABLE statement"},
    {"an index text that is a PRAGMA", "index", "good_y", "PRAGMA writable_schema=ON", "not a CREATE INDEX statement"},
    {"a table text that makes its table in another database", "table", "t", "CREATE TABLE temp.t (a INTEGER, b TEXT)",
     "another database"},
};

std::string Expand(std::string sql, const std::string& victim, const std::string& out) {
  for (auto [mark, path] : {std::pair<std::string, std::string>{"VICTIM", victim}, {"OUT", out}})
    for (size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, mark.size(), Literal(path));
  return sql;
}

TEST(RepairSchemaText, ACraftedTextNeverRunsAndIsReportedAsRefused) {
  TempDir dir("repair-sql");
  const std::string victim = dir.File("victim.db"), out = dir.File("written-by-vacuum.db");
  MakeVictim(victim);
  const std::string victimBytes = ReadBytes(victim);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.File("crafted.db");
    std::filesystem::remove(file);
    MakeCrafted(file, c.name, Expand(c.sql, victim, out));

    RepairReport report;
    ASSERT_NO_THROW(report = RepairFile(file));
    const std::string text = sqlite_engine::FormatRepairReport(report);

    // Nothing outside the file was touched.
    EXPECT_TRUE(ReadBytes(victim) == victimBytes) << "the other database changed";
    EXPECT_FALSE(std::filesystem::exists(out)) << "VACUUM INTO wrote a file";
    EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;"));
    // The new file holds only what SQLite itself would write.
    EXPECT_EQ("", Shell(file,
                        "SELECT name FROM sqlite_schema WHERE sql LIKE '%ATTACH%' OR sql LIKE '%VACUUM%' OR "
                        "sql LIKE '%PRAGMA%';"));

    if (!c.type) {
      EXPECT_TRUE(report.refused.empty()) << text;
      EXPECT_EQ(std::string::npos, text.find("Refused")) << text;
    } else {
      ASSERT_EQ(1u, report.refused.size()) << text;
      EXPECT_EQ(c.type, report.refused[0].type);
      EXPECT_EQ(c.name, report.refused[0].name);
      EXPECT_NE(std::string::npos, report.refused[0].reason.find(c.reason)) << report.refused[0].reason;
      EXPECT_NE(std::string::npos, text.find(std::string("Refused ") + c.type + " '" + c.name + "': ")) << text;
      EXPECT_NE(std::string::npos, text.find("1 object refused")) << text;
      EXPECT_EQ("", Shell(file, std::string("SELECT name FROM sqlite_schema WHERE name = '") + c.name + "';"))
          << "the refused object is in the new file";
    }

    // What was not refused comes back whole.
    const bool tableRefused = c.type && std::string(c.type) == "table";
    EXPECT_EQ("4\n", Shell(file, "SELECT count(*) FROM good;"));
    if (tableRefused) {
      // The refused table's rows are kept, as values, in lost_and_found.
      EXPECT_EQ(3, report.refused[0].rowsKept);
      EXPECT_EQ("lost_and_found", report.lostAndFoundTable);
      EXPECT_EQ("1|one\n2|two\n3|three\n", Shell(file, "SELECT c0, c1 FROM lost_and_found ORDER BY row_id;"));
      EXPECT_NE(std::string::npos, text.find("its 3 rows are kept in 'lost_and_found'")) << text;
    } else {
      EXPECT_EQ("1|one\n2|two\n3|three\n", Shell(file, "SELECT a, b FROM t ORDER BY rowid;"));
    }
    const bool triggerRefused = c.type && std::string(c.type) == "trigger";
    if (!triggerRefused) {
      // The trigger of several statements is carried as SQLite wrote it,
      // and all of its body runs.
      EXPECT_EQ("", Shell(file, "INSERT INTO good (x, y) VALUES (10, 'mark');"));
      EXPECT_EQ("-10\n10\n", Shell(file, "SELECT n FROM audit ORDER BY n;"));
      EXPECT_EQ("mark; END;\n", Shell(file, "SELECT y FROM good WHERE x = 10;"));
    }
  }
}

// The command line says what was refused and still finishes: the rest of
// the file is repaired.
TEST(RepairSchemaText, TheCommandLineNamesTheRefusedObject) {
  TempDir dir("repair-sql-cli");
  const std::string victim = dir.File("victim.db"), file = dir.File("crafted.db");
  MakeVictim(victim);
  const std::string victimBytes = ReadBytes(victim);
  MakeCrafted(file, "t", "CREATE TABLE t (a INTEGER, b TEXT); ATTACH " + Literal(victim) + " AS v; DELETE FROM v.keep");
  std::string out;
  {
    FILE* p = ::popen((std::string(SCHEMORA_BINARY) + " repair '" + file + "' 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(std::string::npos, out.find("Refused table 't': its schema text holds more than one statement")) << out;
  EXPECT_NE(std::string::npos, out.find("Table 'good': 4 rows recovered.")) << out;
  EXPECT_TRUE(ReadBytes(victim) == victimBytes);
}

}  // namespace
