// A rewrite of a table makes its definition, indexes and triggers again from
// the texts stored in the file, and a file can hold any text there (SQLite
// reads only the first statement of it). A text that goes on after its
// CREATE (ATTACH and DELETE against another database, VACUUM INTO a path)
// stops the rebuild with an error naming the object, before anything of it
// runs: the other database, the file and the folder are as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "editor/Import.h"
#include "rebuild/RebuildSupport.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

const char* kSchema =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, d TEXT);"
    "CREATE TABLE log(id INTEGER PRIMARY KEY, what TEXT);"
    "CREATE INDEX t_b ON t(b);"
    "CREATE INDEX t_lower ON t(lower(b));"
    "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN INSERT INTO log(what) VALUES ('i' || new.id); "
    "INSERT INTO log(what) VALUES ('again; END;'); END;"
    "INSERT INTO t VALUES (1, 'x', 'd'), (2, 'y', 'e');";

struct Case {
  const char* name;  // the object whose text is crafted; empty: none
  const char* sql;   // VICTIM and OUT stand for the other database and a path
  const char* named;
};

const Case kCases[] = {
    {"t", "CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, d TEXT); ATTACH VICTIM AS v; DELETE FROM v.keep",
     "table 't'"},
    {"t_b", "CREATE INDEX t_b ON t(b); VACUUM INTO OUT", "index 't_b'"},
    {"t_lower", "CREATE INDEX t_lower ON t(lower(b)); ATTACH VICTIM AS v; DELETE FROM v.keep", "index 't_lower'"},
    {"t_ai",
     "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN INSERT INTO log(what) VALUES ('i' || new.id); END; "
     "VACUUM INTO OUT",
     "trigger 't_ai'"},
};

class RebuildSchemaText : public ::testing::Test {
 protected:
  void SetUp() override { rb::UseEngine(); }
  // The file, its description imported, then the text of `name` replaced.
  void Make(const std::string& name, std::string sql) {
    std::filesystem::remove(path);
    ASSERT_EQ("", rb::Shell(path, kSchema));
    schema.ClearMetadata();
    ImportMetadata(*schema.DatabaseDesc, path);
    for (auto [mark, value] : {std::pair<std::string, std::string>{"VICTIM", victim}, {"OUT", out}})
      for (size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, mark.size(), Literal(value));
    if (name.empty()) return;
    rb::Sqlite db(path);
    db.Exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = " + Literal(sql) +
            " WHERE name = " + Literal(name) + "; PRAGMA writable_schema=OFF;");
  }
  // A field added to t, and the table copied whole: every text of it runs again.
  void Edit() {
    TTableDesc* t = nullptr;
    for (TTableDesc* table : schema.DatabaseDesc->Tables.Items)
      if (table->Name == "t") t = table;
    ASSERT_NE(t, nullptr);
    new TFieldDesc(&t->Fields, "z", dao::dbText, 20, dao::dbVariableField, false, "", "", "", 0);
    schema.RebuildOptions.ForceCopy = true;
  }
  rb::TempDir dir;
  const std::string path = dir.File("crafted.db"), victim = dir.File("victim.db"), out = dir.File("vacuumed.db");
  TSchemora schema{nullptr};
};

TEST_F(RebuildSchemaText, ACraftedTextStopsTheRebuildBeforeItRuns) {
  ASSERT_EQ("", rb::Shell(victim, "CREATE TABLE keep (v TEXT); INSERT INTO keep VALUES ('precious');"));
  const std::string victimBytes = ReadBytes(victim);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.named);
    Make(c.name, c.sql);
    Edit();
    const std::string before = rb::Fingerprint(path);
    try {
      schema.RebuildDatabase(path);
      ADD_FAILURE() << "the rebuild did not fail";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_NE(std::string::npos, message.find(c.named)) << message;
      EXPECT_NE(std::string::npos, message.find("more than one statement")) << message;
    }
    EXPECT_TRUE(ReadBytes(victim) == victimBytes) << "the other database changed";
    EXPECT_FALSE(std::filesystem::exists(out)) << "VACUUM INTO wrote a file";
    EXPECT_EQ(rb::Fingerprint(path), before);
  }
}

// The same rewrite of a file whose texts are as SQLite wrote them goes
// through, and the trigger whose body holds several statements is made
// again whole.
TEST_F(RebuildSchemaText, TextsAsSqliteWritesThemAreMadeAgain) {
  Make("", "");
  Edit();
  schema.RebuildDatabase(path);
  rb::Sqlite db(path);
  EXPECT_EQ(2, db.Int("SELECT count(*) FROM t"));
  EXPECT_EQ(3, db.Int("SELECT count(*) FROM sqlite_schema WHERE name IN ('t_b', 't_lower', 't_ai')"));
  db.Exec("INSERT INTO t (b) VALUES ('n')");
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"again; END;"}, {"i3"}}),
            db.Rows("SELECT what FROM log ORDER BY id DESC LIMIT 2"));
}

}  // namespace
