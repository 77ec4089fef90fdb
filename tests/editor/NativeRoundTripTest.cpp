// A database created from an imported description equals its source: for
// SQLite files made by the stock sqlite3 shell, one feature the object
// model has no words for per case, import, create and compare the two
// schemas object by object; a rebuild of a copy of the source with the same
// description gives that schema too. Then what the description's native
// objects do when it is edited, when the file lost one, when their text is
// not what it claims, and when they come through a form and its JSON.
#include <gtest/gtest.h>

#include <filesystem>

#include "MDao/MDao.h"
#include "cli/Json.h"
#include "editor/EditorFakes.h"
#include "editor/Import.h"
#include "editor/ShellTools.h"
#include "engine/Engines.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"

namespace {

// The schema of a file as SQLite reports it, the engine's catalogue left
// out: the schema rows, every table's columns (hidden and generated ones
// too), indexes with their keys, and foreign keys.
std::string SchemaOf(const std::string& file) {
  const char* const user = "m.name NOT LIKE 'MSys%' AND m.tbl_name NOT LIKE 'MSys%'";
  return Sqlite3(file, std::string(".mode list\n.nullvalue <null>\n") +
                           "SELECT 'row', type, name, tbl_name, sql FROM sqlite_schema AS m WHERE " + user +
                           " ORDER BY type, name;\n"
                           "SELECT 'column', m.name, c.* FROM sqlite_schema AS m, pragma_table_xinfo(m.name) AS c "
                           "WHERE m.type = 'table' AND " +
                           user +
                           " ORDER BY m.name, c.cid;\n"
                           "SELECT 'index', m.name, l.name, l.\"unique\", l.origin, l.partial, x.* FROM sqlite_schema "
                           "AS m, pragma_index_list(m.name) AS l, pragma_index_xinfo(l.name) AS x WHERE m.type = "
                           "'table' AND " +
                           user +
                           " ORDER BY m.name, l.name, x.seqno;\n"
                           "SELECT 'key', m.name, k.* FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) AS k "
                           "WHERE m.type = 'table' AND " +
                           user + " ORDER BY m.name, k.id, k.seq;\n");
}

std::string StreamBytes(TSchemora& schemora) {
  vcl::TMemoryStream stream;
  schemora.SaveToStream(stream);
  return stream.Data();
}

class NativeRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEngines();
    CloseEngine();
    previousNote_ = vcl::SetShowNoteHandler([this](const std::string& text) { notes.push_back(text); });
  }
  void TearDown() override {
    vcl::SetShowNoteHandler(std::move(previousNote_));
    Database.reset();
  }

  // A file made by the sqlite3 shell from `sql`, imported into schemora.
  std::string Source(const std::string& name, const std::string& sql) {
    std::string file = dir.File(name + ".db");
    Sqlite3(file, sql);
    ImportMetadata(*schemora.DatabaseDesc, file);
    return file;
  }
  std::string Create(const std::string& name) {
    std::string file = dir.File(name + ".db");
    schemora.CreateDatabase(file, false);
    return file;
  }
  std::string RebuiltCopy(const std::string& source, const std::string& name) {
    std::string file = dir.File(name + ".db");
    std::filesystem::copy_file(source, file);
    schemora.RebuildDatabase(file);
    return file;
  }

  TempDir dir{"native"};
  TSchemora schemora{nullptr};
  RecordingMessages messages;
  std::vector<std::string> notes;

 private:
  vcl::ShowMessageHandler previousNote_;
};

struct Case {
  const char* name;
  const char* sql;
};

// One feature each; the rows make the tables real (and prove a trigger and
// a generated column at work in the source).
const Case kCases[] = {
    {"check", "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER CHECK (qty > 0), CHECK (id < 1000));"},
    {"trigger",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT); CREATE TABLE log (msg TEXT);\n"
     "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('added ' || new.n); END;"},
    {"partial_index",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, done INTEGER, due TEXT);\n"
     "CREATE INDEX t_open ON t (due) WHERE done = 0;"},
    {"expression_index",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT);\nCREATE UNIQUE INDEX t_email ON t (lower(email));"},
    {"generated_columns",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s INTEGER GENERATED ALWAYS AS (a + b) "
     "STORED, v TEXT AS (a || '/' || b) VIRTUAL);"},
    {"on_delete_set_null",
     "CREATE TABLE p (id INTEGER PRIMARY KEY);\n"
     "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id) ON DELETE SET NULL);"},
    {"restrict",
     "CREATE TABLE p (id INTEGER PRIMARY KEY);\n"
     "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id) ON "
     "DELETE RESTRICT ON UPDATE RESTRICT);"},
    {"deferrable",
     "CREATE TABLE p (id INTEGER PRIMARY KEY);\n"
     "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"},
    {"without_rowid", "CREATE TABLE kv (k TEXT NOT NULL, n INTEGER, v BLOB, PRIMARY KEY (k, n DESC)) WITHOUT ROWID;"},
    {"strict", "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT, b TEXT, c ANY) STRICT;"},
    {"fts5",
     "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);\n"
     "CREATE VIRTUAL TABLE notes_fts USING fts5 (body, content='notes', content_rowid='id');\n"
     "INSERT INTO notes VALUES (1, 'hello world'); INSERT INTO notes_fts (rowid, body) VALUES (1, 'hello world');"},
    {"view_column_list",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);\n"
     "CREATE VIEW v (r, n) AS SELECT id, name FROM t;"},
    {"numeric_precision", "CREATE TABLE t (id INTEGER PRIMARY KEY, price NUMERIC(10,2), rate DECIMAL(5, 3));"},
    {"char36_key_text_child",
     "CREATE TABLE p (uid CHAR(36) PRIMARY KEY, name TEXT);\n"
     "CREATE TABLE c (id INTEGER PRIMARY KEY, puid TEXT REFERENCES p (uid));"},
    {"untyped_child_integer_key",
     "CREATE TABLE p (id INTEGER PRIMARY KEY);\nCREATE TABLE c (id INTEGER PRIMARY KEY, pid REFERENCES p (id));"},
    {"no_collation_no_length_check",
     "CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(8) UNIQUE, name CHAR(20), memo TEXT);\n"
     "CREATE INDEX t_name ON t (name);"},
};

// Import, create, compare; then the rebuild of a copy of the source with
// the same description gives the same schema, and the new file imports as
// the same description.
TEST_F(NativeRoundTrip, CreateFromImportEqualsTheSource) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    schemora.ClearMetadata();
    notes.clear();
    const std::string source = Source(std::string(c.name) + "_src", c.sql);
    ASSERT_EQ(schemora.DatabaseDesc->NativeEngine, "SQLite");
    ASSERT_FALSE(schemora.DatabaseDesc->Native.empty());
    const std::string imported = StreamBytes(schemora);
    const std::string created = Create(std::string(c.name) + "_new");
    const std::string expected = SchemaOf(source);
    EXPECT_EQ(SchemaOf(created), expected);
    EXPECT_EQ(SchemaOf(RebuiltCopy(source, std::string(c.name) + "_rebuilt")), expected);
    EXPECT_EQ(notes, std::vector<std::string>{});
    ImportMetadata(*schemora.DatabaseDesc, created);
    EXPECT_EQ(StreamBytes(schemora), imported);
  }
}

// The engine's additions stay away from a description read from a SQLite
// file: no collation, no length CHECK, the declared types as written.
TEST_F(NativeRoundTrip, CreateAddsNothingTheSourceLacked) {
  Source("plain_src", "CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(8), price NUMERIC(10,2), uid CHAR(36));");
  const std::string created = Create("plain_new");
  const std::string sql = Sqlite3(created, "SELECT sql FROM sqlite_schema WHERE name = 't';");
  EXPECT_EQ(sql.find("NOCASE"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("length("), std::string::npos) << sql;
  EXPECT_NE(sql.find("NUMERIC(10,2)"), std::string::npos) << sql;
  EXPECT_NE(sql.find("CHAR(36)"), std::string::npos) << sql;
}

// An edit after the import changes what it names and keeps the rest:
// create and a rebuild of the source agree.
TEST_F(NativeRoundTrip, EditedDescriptionCreatesAsTheRebuildDoes) {
  const std::string source = Source("edit_src",
                                    "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER CHECK (qty > 0), gone TEXT);\n"
                                    "CREATE INDEX t_qty ON t (qty) WHERE qty > 10;\n"
                                    "CREATE TRIGGER t_ad AFTER DELETE ON t BEGIN SELECT 1; END;");
  TTableDesc& t = *schemora.DatabaseDesc->Tables.GetTable(0);
  delete t.Fields.GetField(2);
  new TFieldDesc(&t.Fields, "added", dao::dbLong, 4, 0x21, false, "", "", "", 0);
  const std::string created = Create("edit_new");
  const std::string rebuilt = RebuiltCopy(source, "edit_rebuilt");
  EXPECT_EQ(SchemaOf(created), SchemaOf(rebuilt));
  const std::string sql = Sqlite3(created, "SELECT group_concat(sql, ';') FROM sqlite_schema WHERE tbl_name = 't';");
  EXPECT_NE(sql.find("CHECK (qty > 0)"), std::string::npos) << sql;
  EXPECT_NE(sql.find("WHERE qty > 10"), std::string::npos) << sql;
  EXPECT_NE(sql.find("t_ad"), std::string::npos) << sql;
  EXPECT_NE(sql.find("added"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("gone"), std::string::npos) << sql;
}

// A rebuild makes the native objects the file lacks (here dropped by hand
// since the import) and leaves those it has.
TEST_F(NativeRoundTrip, RebuildMakesTheNativeObjectsTheFileLacks) {
  const std::string source = Source("lack_src",
                                    "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT);\n"
                                    "CREATE INDEX t_n ON t (lower(n));\n"
                                    "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN SELECT 1; END;\n"
                                    "CREATE VIEW v (a) AS SELECT n FROM t;");
  const std::string expected = SchemaOf(source);
  Sqlite3(source, "DROP TRIGGER t_ai; DROP INDEX t_n; DROP VIEW v;");
  schemora.RebuildDatabase(source);
  EXPECT_EQ(SchemaOf(source), expected);
}

// A native text that is not the one CREATE it claims to be is never run:
// the create names it in a note and makes everything else; a described
// table whose text fails is made from its description.
TEST_F(NativeRoundTrip, NativeTextsThatAreNotWhatTheyClaimAreNotRun) {
  Source("bad_src", "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT);\nCREATE TABLE u (k INTEGER);");
  const std::string victim = dir.File("victim.db");
  Sqlite3(victim, "CREATE TABLE keep (x);");
  auto& native = schemora.DatabaseDesc->Native;
  ASSERT_EQ(native.size(), 2u);
  native[1].SQL = "CREATE TABLE u (k INTEGER); ATTACH '" + victim + "' AS v";  // a second statement
  native.push_back({"trigger", "tmp", "t", "CREATE TEMP TRIGGER tmp AFTER INSERT ON t BEGIN SELECT 1; END"});
  native.push_back({"index", "other", "t", "CREATE INDEX elsewhere ON t (n)"});  // makes another object
  native.push_back({"view", "w", "w", "DROP TABLE t"});                          // not a CREATE
  new TQueryDesc(&schemora.DatabaseDesc->Queries, "w", "SELECT id FROM t", "");
  native.push_back({"trigger", "t_ai", "t", "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN SELECT 1; END"});
  const std::string created = Create("bad_new");
  const std::string names = Sqlite3(created,
                                    "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE "
                                    "name NOT LIKE 'MSys%' AND tbl_name NOT LIKE 'MSys%' ORDER BY name);");
  EXPECT_EQ(names, "t,t_ai,u,w\n");  // w made from its description
  EXPECT_EQ(Sqlite3(victim, "SELECT name FROM sqlite_schema;"), "keep\n");
  ASSERT_EQ(notes.size(), 4u) << ::testing::PrintToString(notes);
  EXPECT_NE(notes[0].find("index 'other'"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("table 'u'"), std::string::npos) << notes[1];
  EXPECT_NE(notes[2].find("trigger 'tmp'"), std::string::npos) << notes[2];
  EXPECT_NE(notes[3].find("view 'w'"), std::string::npos) << notes[3];
}

// Tables made from their texts in one go keep the description's order and
// one call's failures: a text that cannot be made, between two that can,
// is named, its table is made from its description in its place, and the
// indexes of the others come along.
TEST_F(NativeRoundTrip, ATableTextThatFailsAmongOthersKeepsItsPlace) {
  Source("run_src",
         "CREATE TABLE a (id INTEGER PRIMARY KEY, n TEXT);\nCREATE INDEX a_n ON a (n);\n"
         "CREATE TABLE b (id INTEGER PRIMARY KEY, n TEXT);\n"
         "CREATE TABLE c (id INTEGER PRIMARY KEY, n TEXT);\nCREATE INDEX c_n ON c (n);");
  for (TNativeObject& o : schemora.DatabaseDesc->Native)
    if (o.Name == "b") o.SQL = "CREATE TABLE b (id INTEGER PRIMARY KEY, n TEXT COLLATE no_such_collation)";
  const std::string created = Create("run_new");
  EXPECT_EQ(Sqlite3(created,
                    "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE name NOT LIKE "
                    "'MSys%' AND tbl_name NOT LIKE 'MSys%' AND name NOT LIKE 'sqlite%' ORDER BY rowid);"),
            "a,a_n,b,c,c_n\n");
  EXPECT_EQ(Sqlite3(created, "SELECT sql FROM sqlite_schema WHERE name = 'b';").find("no_such_collation"),
            std::string::npos);
  ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_NE(notes[0].find("table 'b'"), std::string::npos) << notes[0];
}

// Without its native objects the description still makes a database: the
// relations of an untyped field to an INTEGER key and of a TEXT field to a
// CHAR(36) key are made, as SQLite stores their values alike.
TEST_F(NativeRoundTrip, RelationsBetweenFieldsStoredAlike) {
  Source("alike_src",
         "CREATE TABLE p (id INTEGER PRIMARY KEY, uid CHAR(36) UNIQUE);\n"
         "CREATE TABLE c (id INTEGER PRIMARY KEY, pid REFERENCES p (id), puid TEXT REFERENCES p (uid));");
  schemora.DatabaseDesc->Native.clear();
  schemora.DatabaseDesc->NativeEngine.clear();
  const std::string created = Create("alike_new");
  EXPECT_EQ(Sqlite3(created, "SELECT \"from\" || '>' || \"to\" FROM pragma_foreign_key_list('c') ORDER BY 1;"),
            "pid>id\npuid>uid\n");
}

// The native objects go through a binary form and through show/load-json
// unchanged; a description without them streams and shows as before.
TEST_F(NativeRoundTrip, NativeObjectsSurviveFormAndJson) {
  Source("form_src",
         "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT COLLATE NOCASE CHECK (n <> ''));\n"
         "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN SELECT 'it''s'; END;");
  const std::string bytes = StreamBytes(schemora);
  TSchemora loaded{nullptr};
  {
    vcl::TMemoryStream stream(bytes);
    loaded.LoadFromStream(stream);
  }
  EXPECT_EQ(loaded.DatabaseDesc->NativeEngine, "SQLite");
  EXPECT_EQ(loaded.DatabaseDesc->Native, schemora.DatabaseDesc->Native);
  EXPECT_EQ(StreamBytes(loaded), bytes);

  cli::Json shown = cli::SchemoraToJson(schemora);
  ASSERT_TRUE(shown.contains("native"));
  EXPECT_EQ(shown["native"]["engine"], "SQLite");
  EXPECT_EQ(shown["native"]["objects"][1]["type"], "trigger");
  TSchemora fromJson{nullptr};
  cli::SchemoraFromJson(fromJson, cli::ParseJson(shown.dump()));
  EXPECT_EQ(StreamBytes(fromJson), bytes);

  // Without native objects: no member, and the stream ends with the queries.
  schemora.DatabaseDesc->Native.clear();
  schemora.DatabaseDesc->NativeEngine.clear();
  EXPECT_FALSE(cli::SchemoraToJson(schemora).contains("native"));
  const std::string plain = StreamBytes(schemora);
  EXPECT_EQ(bytes.compare(0, plain.size(), plain), 0);
  EXPECT_EQ(plain.substr(plain.size() - 2), std::string("\x02\x00", 2));  // zero queries
}

}  // namespace
