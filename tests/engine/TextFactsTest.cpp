// A table's facts read from its schema texts (TextFacts.h) equal what
// SQLite's own pragmas report of the same table, on the real SQLite: for
// hand-written tables of every form the reader takes, and for every table
// the engine writes itself. Forms it does not take are left to the pragmas.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <sstream>

#include "engine/EngineTestSupport.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/TextFacts.h"

using namespace engine_test;
using sqlite_engine::TableFacts;

namespace {

struct Db {
  sqlite3* h = nullptr;
  explicit Db(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << file;
  }
  ~Db() { sqlite3_close(h); }
  // The destructor closes the handle, so a copy would close the same one twice.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // sqlite3_exec runs the statements of a text one after another and stops at the first that
  // fails. That is what lets one case hold a parent table, t and its indexes in a single string.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << sql << ": " << error;
    // Runs on success too: the pointer is then still null, which sqlite3_free ignores.
    sqlite3_free(error);
  }
  // Rows of a query with one text parameter, each as its columns joined by
  // '|' (NULL as "<null>").
  std::vector<std::string> Rows(const std::string& sql, const std::string& param = "") {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
      return out;
    }
    // Binds only when the query has a parameter, so the same method serves queries without one;
    // `param` is then ignored.
    if (sqlite3_bind_parameter_count(s)) sqlite3_bind_text(s, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        // SQLite converts each value to text here, so an integer flag arrives as "0" or "1", just
        // as Lines prints it. A null pointer stands for SQL NULL, which keeps a missing default
        // apart from an empty one.
        const unsigned char* v = sqlite3_column_text(s, c);
        row += (c ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : std::string("<null>"));
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
};

// The facts as lines, in the form the pragma rows below take.
std::string Lines(const TableFacts& f) {
  std::ostringstream out;
  // Columns are not sorted on either side, so their order in the table is compared as well.
  for (const auto& c : f.columns)
    out << "column " << c.name << "|" << c.type << "|" << c.notNull << "|" << (c.dflt ? *c.dflt : "<null>") << "|"
        << c.pk << "|" << c.hidden << "\n";
  // Each index is gathered as one string together with its key lines, so that sorting moves them
  // as a block. The order in which either side happens to list the indexes then makes no
  // difference, while the order of the columns inside a key still does.
  std::vector<std::string> indexes;
  for (const auto& ix : f.indexes) {
    std::string line = "index " + ix.name + "|" + std::to_string(ix.unique) + "|" + ix.origin + "|" +
                       std::to_string(ix.partial) + "\n";
    auto key = f.keys.find(sqlite_engine::Lower(ix.name));
    if (key != f.keys.end())
      for (const auto& k : key->second)
        line += "  key " + std::to_string(k.cid) + "|" + k.name + "|" + std::to_string(k.desc) + "\n";
    indexes.push_back(line);
  }
  std::sort(indexes.begin(), indexes.end());
  for (const auto& line : indexes) out << line;
  for (const auto& k : f.foreignKeys)
    out << "fk " << k.id << "|" << k.table << "|" << k.from << "|" << (k.to ? *k.to : "<null>") << "|" << k.onUpdate
        << "|" << k.onDelete << "\n";
  return out.str();
}

// What SQLite's pragmas say of the table, in the same lines.
std::string PragmaLines(Db& db, const std::string& table) {
  std::ostringstream out;
  for (const auto& r :
       db.Rows("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)", table))
    out << "column " << r << "\n";
  std::vector<std::string> indexes;
  for (const auto& r : db.Rows("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", table)) {
    std::string line = "index " + r + "\n";
    // The name is cut at the first bar, so index names in these tests must not contain one.
    const std::string name = r.substr(0, r.find('|'));
    // The last character of the row is the `partial` flag, and keys are listed only where it is 0.
    // The condition key = 1 leaves out the columns SQLite adds to an index itself, such as the
    // rowid at its end.
    if (r.substr(r.size() - 1) == "0")
      for (const auto& k :
           db.Rows("SELECT cid, name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", name))
        line += "  key " + k + "\n";
    indexes.push_back(line);
  }
  std::sort(indexes.begin(), indexes.end());
  for (const auto& line : indexes) out << line;
  for (const auto& r : db.Rows("SELECT id, \"table\", \"from\", \"to\", on_update, on_delete "
                               "FROM pragma_foreign_key_list(?) ORDER BY id, seq",
                               table))
    out << "fk " << r << "\n";
  return out.str();
}

// The facts read from the texts of `table` in the file's schema, or nothing
// when the reader leaves them to the pragmas.
std::optional<TableFacts> FromText(Db& db, const std::string& table) {
  const auto sql = db.Rows("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", table);
  // An index SQLite makes for a key has no text of its own. The coalesce passes that on as an
  // empty string; otherwise Rows would turn it into "<null>", which would look like SQL to the
  // reader.
  const auto rows = db.Rows(
      "SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index' AND tbl_name = ? "
      "ORDER BY rowid",
      table);
  std::vector<std::string> names, texts;
  for (const auto& r : rows) {
    names.push_back(r.substr(0, r.find('|')));
    // Only the first bar separates name from text, so a later one inside the SQL, such as the
    // operator ||, stays in the text.
    texts.push_back(r.substr(r.find('|') + 1));
  }
  // These views point into `names` and `texts`, so both vectors are filled completely first:
  // growing them afterwards could move the strings and leave the views dangling.
  std::vector<std::pair<std::string_view, std::string_view>> indexRows;
  for (size_t i = 0; i < names.size(); ++i) indexRows.emplace_back(names[i], texts[i]);
  TableFacts facts;
  // The size is tested first, so sql[0] is not touched when the table is not found. The name is
  // compared exactly, letter case included.
  if (sql.size() != 1 || !sqlite_engine::FactsFromText(sql[0], sqlite_engine::Tokenize(sql[0]), indexRows, facts))
    return std::nullopt;
  return facts;
}

enum class Reading { Text, Pragmas };

struct Case {
  const char* sql;  // makes table t (and its indexes)
  Reading expected;
};

// Every form the reader takes, and forms it must leave to SQLite.
TEST(TextFacts, EqualThePragmasOrAreLeftToThem) {
  const Case cases[] = {
      // Column types: SQLite's own spelling of the types it knows, the
      // rest as written (blanks and sizes too).
      {"CREATE TABLE t (a integer, b Text, c int, d real, e blob, f any, g)", Reading::Text},
      {"CREATE TABLE t (a VARCHAR(20), b DECIMAL( 19 , 4 ), c UNSIGNED  BIG   INT, d NUMERIC(-3), e double precision)",
       Reading::Text},
      {"CREATE TABLE \"t\" (\"a b\" VARCHAR(10) COLLATE NOCASE CHECK (length(\"a b\") <= 10), [c] TEXT NOT NULL, "
       "`d` BOOLEAN NULL, \"e\"\"q\" GUID)",
       Reading::Text},
      // Defaults: each form SQLite keeps as its text.
      {"CREATE TABLE t (a INTEGER DEFAULT 0, b TEXT DEFAULT 'x''y', c REAL DEFAULT -1.5, d DEFAULT +2, "
       "e DEFAULT (datetime('now')), f DEFAULT ( 1 + 2 ), g DEFAULT NULL, h DEFAULT CURRENT_TIMESTAMP, "
       "i DEFAULT x'00ff', j DEFAULT TRUE, k DEFAULT abc, l DEFAULT - 3)",
       Reading::Text},
      // Keys: the rowid, AUTOINCREMENT, a key of its own index, named keys.
      {"CREATE TABLE t (ID INTEGER PRIMARY KEY AUTOINCREMENT, Code VARCHAR(20))", Reading::Text},
      {"CREATE TABLE t (ID integer CONSTRAINT pk PRIMARY KEY ASC NOT NULL, Code TEXT)", Reading::Text},
      {"CREATE TABLE t (ID INT PRIMARY KEY, Code TEXT)", Reading::Text},
      {"CREATE TABLE t (ID BIGINT PRIMARY KEY DESC, Code TEXT)", Reading::Text},
      {"CREATE TABLE t (a TEXT, b INTEGER, CONSTRAINT \"Primary Key\" PRIMARY KEY (b DESC, \"A\" COLLATE NOCASE))",
       Reading::Text},
      {"CREATE TABLE t (a INTEGER, b TEXT, PRIMARY KEY (a))", Reading::Text},
      // Indexes: plain, unique, descending, partial, in any letter case.
      {"CREATE TABLE t (ID INTEGER PRIMARY KEY, Code VARCHAR(20), City TEXT, Zip TEXT);"
       "CREATE UNIQUE INDEX \"t.Code\" ON t (\"code\");"
       "CREATE INDEX t_CityZip ON \"T\" (City DESC, zip COLLATE NOCASE ASC);"
       "CREATE INDEX t_part ON t (City) WHERE Zip IS NOT NULL",
       Reading::Text},
      // Foreign keys: SQLite lists them from the last one written.
      {"CREATE TABLE p (id INTEGER PRIMARY KEY, a TEXT, b TEXT, UNIQUE (a, b));"
       "CREATE TABLE t (x INTEGER, y TEXT, z TEXT, "
       "CONSTRAINT \"R1\" FOREIGN KEY (x) REFERENCES p (id) ON UPDATE CASCADE ON DELETE SET NULL, "
       "FOREIGN KEY (\"Y\", z) REFERENCES \"p\" (a, b) ON DELETE CASCADE, "
       "FOREIGN KEY (x) REFERENCES p ON DELETE RESTRICT ON UPDATE SET DEFAULT, "
       "CONSTRAINT c CHECK (x > 0), FOREIGN KEY (x) REFERENCES p (id) ON UPDATE NO ACTION)",
       Reading::Text},
      // Left to SQLite: what the reader does not follow.
      {"CREATE TABLE t (a INTEGER PRIMARY KEY DESC, b TEXT)", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER, b TEXT UNIQUE)", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER, b TEXT, UNIQUE (b))", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT) WITHOUT ROWID", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 2))", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER, b INTEGER AS (a * 2) STORED)", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER NOT NULL ON CONFLICT REPLACE)", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY ON CONFLICT IGNORE)", Reading::Pragmas},
      {"CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE t (a INTEGER REFERENCES p (id))", Reading::Pragmas},
      {"CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE t (a INTEGER, "
       "FOREIGN KEY (a) REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)",
       Reading::Pragmas},
      {"CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE t (a INTEGER, "
       "FOREIGN KEY (a) REFERENCES p (id) MATCH FULL)",
       Reading::Pragmas},
      {"CREATE TABLE t (a TEXT DEFAULT \"x\")", Reading::Pragmas},
      {"CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX t_e ON t (lower(a))", Reading::Pragmas},
      {"CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX t_s ON t ('a', b)", Reading::Pragmas},
      {"CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX IF NOT EXISTS t_n ON t (a)", Reading::Text},
      {"CREATE TABLE t (a 'quoted type')", Reading::Pragmas},
      {"CREATE TABLE t (a, b, PRIMARY KEY (a, b) ON CONFLICT ROLLBACK)", Reading::Pragmas},
      {"CREATE TABLE t (a INTEGER) STRICT", Reading::Pragmas},
  };
  ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case gets a file of its own, because they all create a table named t.
    Db db(dir.File("t" + std::to_string(n++) + ".db"));
    db.Exec(c.sql);
    const std::optional<TableFacts> facts = FromText(db, "t");
    EXPECT_EQ(facts.has_value(), c.expected == Reading::Text);
    // Facts that were expected but not given have already failed above; this keeps them from being
    // dereferenced.
    if (facts) {
      EXPECT_EQ(Lines(*facts), PragmaLines(db, "t"));
    }
  }
}

// Every table the engine writes, with every field type, sizes, required
// fields, defaults and rules, keys of one and of several fields, indexes
// and enforced relations, is read from its text, as the pragmas read it.
TEST(TextFacts, TheEnginesOwnTablesAreReadFromTheirText) {
  ScratchDir dir;
  const std::string file = dir.File("e.db");
  {
    auto db = Workspace()->CreateDatabase(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", dao::dbVersion30);
    auto parent = db->CreateTableDef("Parent");
    parent->GetFields()->Append(parent->CreateField("ID", dao::dbLong, 4));
    parent->GetFields()->Append(parent->CreateField("Code", dao::dbText, 10));
    auto pk = parent->CreateIndex("PrimaryKey");
    pk->SetPrimary(true);
    pk->GetFields()->Append(pk->CreateField("ID"));
    parent->GetIndexes()->Append(pk);
    db->GetTableDefs()->Append(parent);

    auto child = db->CreateTableDef("Child Table");
    // The position in this list becomes the field's name, and the indexes below rely on it: F3 is
    // dbLong, F7 dbDate, F9 dbText and F15 dbChar. A type inserted before one of these would shift
    // them.
    const int types[] = {dao::dbBoolean,    dao::dbByte,    dao::dbInteger, dao::dbLong,   dao::dbCurrency,
                         dao::dbSingle,     dao::dbDouble,  dao::dbDate,    dao::dbBinary, dao::dbText,
                         dao::dbLongBinary, dao::dbMemo,    dao::dbGUID,    dao::dbBigInt, dao::dbVarBinary,
                         dao::dbChar,       dao::dbNumeric, dao::dbDecimal, dao::dbFloat,  dao::dbTime,
                         dao::dbTimeStamp};
    int k = 0;
    for (int type : types) {
      auto f = child->CreateField("F" + std::to_string(k), type, type == dao::dbText ? 30 : 0);
      // Makes F0, F3, F6 and so on up to F18 required, so both fields of the primary key, F3 and
      // F9, are among them.
      if (k % 3 == 0) f->SetRequired(true);
      child->GetFields()->Append(f);
      ++k;
    }
    auto withDefault = child->CreateField("Amount", dao::dbDouble, 8);
    withDefault->SetDefaultValue("=1.5");
    withDefault->SetValidationRule(">= 0");
    child->GetFields()->Append(withDefault);
    // A key of two fields, the second descending, in contrast to Parent's key on a single dbLong
    // field. The fields take their place in the key from the order they are appended.
    auto key = child->CreateIndex("PrimaryKey");
    key->SetPrimary(true);
    key->GetFields()->Append(key->CreateField("F3"));
    auto second = key->CreateField("F9");
    second->SetAttributes(dao::dbDescending);
    key->GetFields()->Append(second);
    child->GetIndexes()->Append(key);
    auto ix = child->CreateIndex("ByDate");
    auto desc = ix->CreateField("F7");
    desc->SetAttributes(dao::dbDescending);
    ix->GetFields()->Append(desc);
    child->GetIndexes()->Append(ix);
    auto unique = child->CreateIndex("ByCode");
    unique->SetUnique(true);
    unique->GetFields()->Append(unique->CreateField("F15"));
    child->GetIndexes()->Append(unique);
    db->GetTableDefs()->Append(child);

    auto rel = db->CreateRelation("ParentChild", "Parent", "Child Table",
                                  dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade);
    // The relation's field carries the parent's field name, and the foreign name is the field in
    // the child: Parent.ID is matched by F3 of "Child Table", both dbLong.
    auto rf = rel->CreateField("ID");
    rf->SetForeignName("F3");
    rel->GetFields()->Append(rf);
    db->GetRelations()->Append(rel);
    // The engine is closed before the file is opened again directly, so the texts are read as they
    // were left in the file.
    db->Close();
  }
  Db db(file);
  // Leaves out SQLite's internal tables but keeps those the engine adds for itself, such as
  // MSysProperties.
  const auto tables = db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
  // Parent and "Child Table" make two, so this also requires at least one of the engine's own
  // tables; without it the loop could pass having checked less than it claims.
  ASSERT_GT(tables.size(), 2u);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    const std::optional<TableFacts> facts = FromText(db, table);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(Lines(*facts), PragmaLines(db, table));
  }
}

}  // namespace
