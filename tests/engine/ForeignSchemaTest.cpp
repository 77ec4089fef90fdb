// Databases made by other tools, through the whole way a user takes them:
// the stock sqlite3 shell makes a.db, the editor's import reads it into a
// description, the description goes through the form stream into a second
// component, and create makes b.db from it. What an application can feel
// must be the same in both files: the tables (virtual tables and their
// shadow tables are not taken over), the columns with their NOT NULL, key
// position and affinity, every index with its order (DESC), the foreign
// keys, and the values a row gets from the defaults. A second import of
// b.db gives the same description. Also here: which defaults the engine
// writes as SQLite's own text, and which field types may be related.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "component/Schemora.h"
#include "editor/DescriptionText.h"
#include "editor/Import.h"
#include "engine/EngineTestSupport.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"

using namespace engine_test;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string ShellOk(const std::string& file, const std::string& sql) {
  ShellResult r = Shell(file, sql);
  EXPECT_EQ(0, r.status) << sql << "\n" << r.out;
  return r.out;
}

// What the shell sees of one table: columns (name, NOT NULL, position in
// the primary key, affinity), indexes (unique, key columns in order with
// DESC) and foreign keys (parent, child and parent columns, actions).
struct TableFacts {
  std::vector<std::string> columns, indexes, foreignKeys;
  std::vector<std::string> foreignKeyColumns;  // the child columns of each key
};

TableFacts FactsOf(const std::string& file, const std::string& table) {
  const std::string t = "'" + table + "'";
  TableFacts f;
  f.columns = Lines(ShellOk(file,
                            "SELECT name, \"notnull\", pk, CASE WHEN upper(type) LIKE '%INT%' THEN 'INTEGER' "
                            "WHEN upper(type) LIKE '%CHAR%' OR upper(type) LIKE '%CLOB%' OR upper(type) LIKE '%TEXT%' "
                            "THEN 'TEXT' WHEN type = '' OR upper(type) LIKE '%BLOB%' THEN 'BLOB' "
                            "WHEN upper(type) LIKE '%REAL%' OR upper(type) LIKE '%FLOA%' OR upper(type) LIKE '%DOUB%' "
                            "THEN 'REAL' ELSE 'NUMERIC' END FROM pragma_table_xinfo(" +
                                t + ") WHERE hidden = 0 ORDER BY cid;"));
  f.indexes =
      Lines(ShellOk(file,
                    "SELECT il.\"unique\", (SELECT group_concat(k, ',') FROM (SELECT name || CASE WHEN \"desc\" "
                    "THEN ' DESC' ELSE '' END AS k FROM pragma_index_xinfo(il.name) WHERE key = 1 ORDER BY "
                    "seqno)) AS cols FROM pragma_index_list(" +
                        t + ") il WHERE il.partial = 0 ORDER BY cols, 1;"));
  f.foreignKeys = Lines(ShellOk(file,
                                "SELECT \"table\", group_concat(\"from\", ','), group_concat(\"to\", ','), on_update, "
                                "on_delete FROM (SELECT * FROM pragma_foreign_key_list(" +
                                    t + ") ORDER BY id, seq) GROUP BY id ORDER BY 1, 2;"));
  f.foreignKeyColumns =
      Lines(ShellOk(file, "SELECT group_concat(\"from\", ',') FROM (SELECT * FROM pragma_foreign_key_list(" + t +
                              ") ORDER BY id, seq) GROUP BY id;"));
  return f;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// b's indexes are a's, plus at most the plain index the engine makes on the
// child fields of an enforced relation that has none leading with them.
void ExpectSameIndexes(const TableFacts& a, const TableFacts& b) {
  std::vector<std::string> extra;
  for (const auto& ix : b.indexes)
    if (std::find(a.indexes.begin(), a.indexes.end(), ix) == a.indexes.end()) extra.push_back(ix);
  for (const auto& ix : a.indexes)
    EXPECT_NE(std::find(b.indexes.begin(), b.indexes.end(), ix), b.indexes.end()) << "missing index " << ix;
  for (const auto& ix : extra) {
    bool relationIndex = false;
    for (const auto& cols : b.foreignKeyColumns) relationIndex = relationIndex || ix == "0|" + cols;
    EXPECT_TRUE(relationIndex) << "index that a does not have: " << ix;
  }
}

std::vector<std::string> UserTables(const std::string& file) {
  return Lines(ShellOk(file,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'MSys%' AND name NOT "
                       "LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name;"));
}

// The notes create and rebuild show (defaults and rules kept but not
// applied, queries without a view), collected while the object lives.
class Notes {
 public:
  Notes() {
    old_ = vcl::SetShowNoteHandler([this](const std::string& text) { texts.push_back(text); });
  }
  ~Notes() { vcl::SetShowNoteHandler(old_); }
  std::vector<std::string> texts;

 private:
  vcl::ShowMessageHandler old_;
};

class ForeignSchema : public ::testing::Test {
 protected:
  void TearDown() override { Database.reset(); }

  // Imports a file into a fresh component's description and returns the
  // description as text.
  std::string Import(TSchemora& s, const std::string& file) {
    ImportMetadata(*s.DatabaseDesc, file);
    return desc_text::Text(*s.DatabaseDesc);
  }

  // The description of `from` into `to` through the form stream.
  static void Stream(TSchemora& from, TSchemora& to) {
    vcl::TMemoryStream out;
    from.SaveToStream(out);
    vcl::TMemoryStream in(out.Data());
    to.LoadFromStream(in);
  }

  ScratchDir dir{"foreign"};
};

struct Case {
  const char* what;
  const char* schema;                 // run by the shell into a.db
  std::vector<std::string> tables;    // the tables the description holds
  std::vector<std::string> checks;    // run in both files; the outputs must agree
  std::vector<std::string> expected;  // and be these lines (when given)
};

TEST_F(ForeignSchema, UneditedImportThenCreateChangesNothingAnApplicationFeels) {
  const std::vector<Case> cases = {
      {"virtual tables are not described but made again from their text, their shadow tables by their module",
       "CREATE TABLE doc (id INTEGER PRIMARY KEY, title TEXT NOT NULL);"
       "CREATE VIRTUAL TABLE doc_text USING fts5(body);"
       "CREATE VIRTUAL TABLE box USING rtree(id, x0, x1);"
       "INSERT INTO doc_text VALUES ('hello world');",
       {"doc"},
       {"INSERT INTO doc (id, title) VALUES (1, 'a'); SELECT count(*) FROM doc;"},
       {"1"}},
      {"a WITHOUT ROWID table keeps its key: fields, order, DESC, uniqueness, relations to it",
       "CREATE TABLE code (k TEXT, n INTEGER, label, PRIMARY KEY (k DESC, n)) WITHOUT ROWID;"
       "CREATE TABLE ref (id INTEGER PRIMARY KEY, k TEXT, n INTEGER, FOREIGN KEY (k, n) REFERENCES code (k, n));",
       {"code", "ref"},
       {"PRAGMA foreign_keys = ON; INSERT INTO code VALUES ('a', 1, 'x'); INSERT INTO code VALUES ('a', 1, 'y');",
        "PRAGMA foreign_keys = ON; INSERT INTO ref VALUES (1, 'b', 1);", "SELECT count(*) FROM code;"},
       {}},
      {"descending index fields and a descending text key",
       "CREATE TABLE item (a INTEGER, b TEXT, c REAL, d, PRIMARY KEY (b DESC));"
       "CREATE INDEX item_a ON item (a DESC, c);"
       "CREATE UNIQUE INDEX item_c ON item (c DESC);"
       "CREATE INDEX item_d ON item (d, a DESC, b);",
       {"item"},
       {"INSERT INTO item VALUES (1, 'x', 1.5, NULL); INSERT INTO item VALUES (2, 'y', 1.5, NULL);"},
       {}},
      {"expression defaults of other tools",
       "CREATE TABLE log (id INTEGER PRIMARY KEY,"
       " made TEXT NOT NULL DEFAULT (datetime('now')),"
       " stamp DEFAULT CURRENT_TIMESTAMP,"
       " year TEXT DEFAULT (strftime('%Y', 'now')),"
       " token TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))),"
       " neg INTEGER DEFAULT -5, frac REAL DEFAULT -0.25, big INTEGER DEFAULT 9007199254740993,"
       " word TEXT DEFAULT 'it''s', quoted DEFAULT \"dq\", bytes BLOB DEFAULT x'00ff',"
       " flag BOOLEAN DEFAULT 1, yes BOOLEAN DEFAULT TRUE, no BOOLEAN DEFAULT FALSE,"
       " num INTEGER DEFAULT '0', oneish TEXT DEFAULT 1.0, half DEFAULT (1/2), hex DEFAULT 0x10,"
       " nil TEXT DEFAULT NULL);",
       {"log"},
       {"INSERT INTO log (id) VALUES (1);"
        "SELECT quote(neg), quote(frac), quote(big), quote(word), quote(quoted), quote(bytes), quote(flag),"
        " quote(yes), quote(no), quote(num), quote(oneish), quote(half), quote(hex), quote(nil) FROM log;"
        "SELECT made = datetime(made), typeof(stamp), stamp = datetime(stamp), year = strftime('%Y', 'now'),"
        " length(token), token NOT GLOB '*[^0-9a-f]*' FROM log;"},
       {"-5|-0.25|9007199254740993|'it''s'|'dq'|X'00FF'|1|1|0|0|'1.0'|0|16|NULL", "1|text|1|1|32|1"}},
      {"a numeric key related to an INT field (a well-known sample database)",
       "CREATE TABLE album (id numeric PRIMARY KEY, title TEXT);"
       "CREATE TABLE track (id INTEGER PRIMARY KEY, album INT REFERENCES album (id) ON DELETE CASCADE);",
       {"album", "track"},
       {"PRAGMA foreign_keys = ON; INSERT INTO album VALUES (7, 'x'); INSERT INTO album VALUES ('8', 'y');"
        " INSERT INTO track VALUES (1, 7); INSERT INTO track VALUES (2, '8'); INSERT INTO track VALUES (3, 9);",
        "PRAGMA foreign_keys = ON; DELETE FROM album WHERE id = 7; SELECT id, typeof(album) FROM track;"},
       {"2|integer"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = dir.File("a" + std::to_string(n) + ".db"), b = dir.File("b" + std::to_string(n) + ".db");
    const std::string b2 = dir.File("c" + std::to_string(n++) + ".db");
    ShellOk(a, c.schema);
    const std::string schemaBefore = ShellOk(a, "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid;");

    TSchemora imported(nullptr), streamed(nullptr);
    const std::string description = Import(imported, a);
    std::vector<std::string> names;
    for (const TTableDesc* t : imported.DatabaseDesc->Tables.Items) names.push_back(t->Name);
    EXPECT_EQ(names, c.tables);
    Stream(imported, streamed);
    EXPECT_EQ(desc_text::Text(*streamed.DatabaseDesc), description);
    Notes notes;
    streamed.CreateDatabase(b, true);
    EXPECT_EQ(notes.texts, std::vector<std::string>{});
    EXPECT_EQ(ShellOk(a, "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid;"), schemaBefore);

    EXPECT_EQ(UserTables(b), UserTables(a));
    for (const std::string& table : c.tables) {
      SCOPED_TRACE(table);
      TableFacts fa = FactsOf(a, table), fb = FactsOf(b, table);
      EXPECT_EQ(Joined(fb.columns), Joined(fa.columns));
      EXPECT_EQ(Joined(fb.foreignKeys), Joined(fa.foreignKeys));
      ExpectSameIndexes(fa, fb);
    }
    std::vector<std::string> outputs;
    for (const std::string& check : c.checks) {
      ShellResult ra = Shell(a, check), rb = Shell(b, check);
      EXPECT_EQ(rb.out, ra.out) << check;
      outputs.push_back(ra.out);
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(Lines(outputs.back()), c.expected);
    }

    // The new file reads back as the same description, and makes the same
    // file again.
    TSchemora again(nullptr);
    EXPECT_EQ(Import(again, b), description);
    again.CreateDatabase(b2, true);
    EXPECT_EQ(ShellOk(b2, "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'MSys%' ORDER BY rowid;"),
              ShellOk(b, "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'MSys%' ORDER BY rowid;"));
  }
}

// The rebuild touches only the tables the description lists, so a file with
// FTS and R-tree tables can be rebuilt from its own import: the virtual
// tables, their shadow tables and their rows stay.
TEST_F(ForeignSchema, RebuildFromTheImportKeepsVirtualTables) {
  const std::string file = dir.File("search.db");
  ShellOk(file,
          "CREATE TABLE doc (id INTEGER PRIMARY KEY, title TEXT);"
          "INSERT INTO doc VALUES (1, 'first');"
          "CREATE VIRTUAL TABLE doc_text USING fts5(body);"
          "INSERT INTO doc_text VALUES ('hello world'), ('other words');"
          "CREATE VIRTUAL TABLE box USING rtree(id, x0, x1);"
          "INSERT INTO box VALUES (1, 0, 10);");
  TSchemora s(nullptr);
  ImportMetadata(*s.DatabaseDesc, file);
  ASSERT_EQ(s.DatabaseDesc->Tables.GetCount(), 1);
  new TFieldDesc(&s.DatabaseDesc->Tables.GetTable(0)->Fields, "added", dao::dbLong, 4, 0x21, false, "", "", "", 0);
  s.RebuildDatabase(file);
  EXPECT_EQ(ShellOk(file,
                    "SELECT (SELECT count(*) FROM doc_text WHERE doc_text MATCH 'hello'), (SELECT count(*) FROM box "
                    "WHERE x0 <= 5 AND x1 >= 5), (SELECT group_concat(name) FROM pragma_table_info('doc'));"),
            "1|1|id,title,added\n");
  EXPECT_EQ(ShellOk(file, "PRAGMA integrity_check;"), "ok\n");
}

// Which tables are not listed comes from pragma_table_list; a virtual table
// whose module this SQLite does not have (its shadow tables then look like
// any table to SQLite) is left out by its CREATE VIRTUAL TABLE text, and the
// shadow tables of the well-known modules by their names.
TEST_F(ForeignSchema, VirtualTablesOfModulesSQLiteDoesNotKnowAreLeftOutToo) {
  const std::string file = dir.File("modules.db");
  ShellOk(file,
          "CREATE TABLE plain (a);"
          "PRAGMA writable_schema = ON;"
          "INSERT INTO sqlite_schema VALUES ('table', 'strange', 'strange', 0, "
          "'CREATE VIRTUAL TABLE strange USING nosuchmodule (a, b)');"
          "INSERT INTO sqlite_schema VALUES ('table', 'old', 'old', 0, 'CREATE VIRTUAL TABLE old USING fts4 (x)');");
  // Shadow tables that an FTS4 table keeps, made as ordinary tables.
  ShellOk(file,
          "CREATE TABLE old_content (docid INTEGER PRIMARY KEY, c0x);"
          "CREATE TABLE old_segdir (level INTEGER, idx INTEGER, PRIMARY KEY (level, idx));"
          "CREATE TABLE old_extra (a);");
  auto db = Workspace()->OpenDatabase(file, false, true);
  std::vector<std::string> names;
  auto tables = db->GetTableDefs();
  for (int i = 0; i < tables->Count(); ++i) names.push_back(tables->Item(i)->Name());
  db->Close();
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "old_extra"}));
}

// DbCore::DefaultSql: the Jet translation; else SQLite's own text when
// SQLite takes it as a default and it cannot reach past its parentheses;
// else the catalogue alone, with a note.
TEST_F(ForeignSchema, DefaultsAreWrittenAsJetTranslatesThemOrAsSQLiteTakesThemOrKept) {
  struct DefaultCase {
    std::string text;
    int32_t type;
    std::optional<std::string> written;  // dflt_value in the file; nullopt: catalogue only
  };
  const std::vector<DefaultCase> cases = {
      {"datetime('now')", dao::dbText, "datetime('now')"},
      {"CURRENT_TIMESTAMP", dao::dbMemo, "CURRENT_TIMESTAMP"},
      {"strftime('%Y-%m-%d', 'now', 'localtime')", dao::dbText, "strftime('%Y-%m-%d', 'now', 'localtime')"},
      {"lower(hex(randomblob(16)))", dao::dbMemo, "lower(hex(randomblob(16)))"},
      {"x'00'", dao::dbLongBinary, "x'00'"},
      {"'a' || 'b'", dao::dbMemo, "'a' || 'b'"},
      {"\"text\"", dao::dbText, "'text'"},  // Jet's literal
      {"1); DROP TABLE Victim; --", dao::dbLong, std::nullopt},
      {"1) , other INTEGER DEFAULT (2", dao::dbLong, std::nullopt},
      {"(1", dao::dbLong, std::nullopt},
      {"1 /* comment */", dao::dbMemo, std::nullopt},
      {"random() -- comment", dao::dbLong, std::nullopt},
      {"'unterminated", dao::dbMemo, std::nullopt},
      {"nosuchfunction(1)", dao::dbLong, std::nullopt},
      {"(SELECT 1)", dao::dbLong, std::nullopt},
      {"Other", dao::dbLong, std::nullopt},
      {":param", dao::dbLong, std::nullopt},
      {"1; 2", dao::dbLong, std::nullopt},
      {"load_extension('/tmp/x.so')", dao::dbMemo, std::nullopt},
  };
  const std::string file = dir.File("defaults.db");
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  {
    auto victim = db->CreateTableDef("Victim");
    victim->GetFields()->Append(victim->CreateField("ID", dao::dbLong, 4));
    db->GetTableDefs()->Append(victim);
  }
  auto td = db->CreateTableDef("T");
  td->GetFields()->Append(td->CreateField("Other", dao::dbLong, 4));
  for (size_t i = 0; i < cases.size(); ++i) {
    auto f = td->CreateField("F" + std::to_string(i), cases[i].type, cases[i].type == dao::dbText ? 50 : 0);
    f->SetDefaultValue(cases[i].text);
    td->GetFields()->Append(f);
  }
  db->GetTableDefs()->Append(td);
  std::vector<std::string> notes = db->TakeNotes();
  // Each field keeps its text, in the file and in the model read back.
  db->Close();
  db = Workspace()->OpenDatabase(file, false, true);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    const std::string name = "F" + std::to_string(i);
    EXPECT_EQ(db->GetTableDefs()->Item(std::string("T"))->GetFields()->Item(name)->DefaultValue(), cases[i].text);
    ShellResult r =
        Shell(file, "SELECT coalesce(dflt_value, '<none>') FROM pragma_table_info('T') WHERE name = '" + name + "';");
    EXPECT_EQ(r.out, cases[i].written.value_or("<none>") + "\n");
    bool noted = std::any_of(notes.begin(), notes.end(),
                             [&](const std::string& n) { return n.find("'T." + name + "'") != std::string::npos; });
    EXPECT_EQ(noted, !cases[i].written.has_value());
  }
  db->Close();
  EXPECT_EQ(ShellOk(file, "SELECT count(*) FROM sqlite_schema WHERE name = 'Victim';"), "1\n");
  EXPECT_EQ(ShellOk(file, "INSERT INTO T (Other) VALUES (1); SELECT F0 = datetime(F0), length(F3), F6 FROM T;"),
            "1|32|text\n");
}

// A relation joins fields whose columns store a key value alike: any two of
// the integer kinds and the NUMERIC number kinds, any two text kinds, and an
// untyped child with any key; every other type only itself. Accepted pairs
// get an enforced foreign key; refused ones name the fields.
TEST_F(ForeignSchema, RelatedFieldsMustStoreKeysAlike) {
  struct TypeCase {
    int32_t primary, foreign;
    bool accepted;
  };
  const std::vector<TypeCase> cases = {
      {dao::dbNumeric, dao::dbLong, true},     {dao::dbLong, dao::dbNumeric, true},
      {dao::dbByte, dao::dbBigInt, true},      {dao::dbInteger, dao::dbLong, true},
      {dao::dbCurrency, dao::dbDecimal, true}, {dao::dbDecimal, dao::dbInteger, true},
      {dao::dbText, dao::dbText, true},        {dao::dbDouble, dao::dbDouble, true},
      {dao::dbDouble, dao::dbLong, false},     {dao::dbLong, dao::dbSingle, false},
      {dao::dbSingle, dao::dbDouble, false},   {dao::dbDouble, dao::dbFloat, false},
      {dao::dbText, dao::dbMemo, true},        {dao::dbChar, dao::dbMemo, true},
      {dao::dbMemo, dao::dbText, true},        {dao::dbLong, dao::dbLongBinary, true},
      {dao::dbChar, dao::dbLongBinary, true},  {dao::dbLongBinary, dao::dbLong, false},
      {dao::dbLongBinary, dao::dbText, false}, {dao::dbBinary, dao::dbVarBinary, false},
      {dao::dbBoolean, dao::dbLong, false},    {dao::dbDate, dao::dbDouble, false},
      {dao::dbTimeStamp, dao::dbDate, false},  {dao::dbText, dao::dbLong, false},
      {dao::dbNumeric, dao::dbText, false},    {dao::dbGUID, dao::dbText, false},
  };
  int n = 0;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.primary) + " -> " + std::to_string(c.foreign));
    const std::string file = dir.File("rel" + std::to_string(n++) + ".db");
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    auto table = [&](const std::string& name, int32_t type, bool key) {
      auto td = db->CreateTableDef(name);
      td->GetFields()->Append(td->CreateField("K", type, type == dao::dbText || type == dao::dbChar ? 10 : 0));
      if (key) {
        auto ix = td->CreateIndex("PrimaryKey");
        ix->SetPrimary(true);
        ix->SetUnique(true);
        ix->GetFields()->Append(ix->CreateField("K"));
        td->GetIndexes()->Append(ix);
      }
      db->GetTableDefs()->Append(td);
    };
    table("P", c.primary, true);
    table("F", c.foreign, false);
    auto r = db->CreateRelation("PF", "P", "F", 0);
    auto f = r->CreateField("K");
    f->SetForeignName("K");
    r->GetFields()->Append(f);
    std::string error = ErrorOf([&] { db->GetRelations()->Append(r); });
    db->Close();
    if (c.accepted) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(ShellOk(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('F');"), "P|K|K\n");
    } else {
      EXPECT_NE(error.find("same data types"), std::string::npos) << error;
      EXPECT_NE(error.find("'P.K' and 'F.K'"), std::string::npos) << error;
      EXPECT_EQ(ShellOk(file, "SELECT count(*) FROM pragma_foreign_key_list('F');"), "0\n");
    }
  }
}

}  // namespace
