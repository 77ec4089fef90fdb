// The tolerant SQL reader decides which spans of stored schema text are cut
// or kept when a table's definition is edited in place. These tables of
// CREATE statements (in SQLite's odd but valid forms) check what it finds,
// and that cutting a span it reports leaves SQL that SQLite still accepts
// with exactly that part gone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "engine/EngineTestSupport.h"
#include "engine/sqlite/SqlText.h"

using namespace sqlite_engine;

namespace {

// Each instance owns a private, empty in-memory database, so cases that reuse a table name don't
// clash. The destructor closes the handle, so make one in place and don't copy it.
struct Db {
  sqlite3* db = nullptr;
  Db() { sqlite3_open(":memory:", &db); }
  ~Db() { sqlite3_close(db); }
  // Runs sql; returns SQLite's message, or "" when it succeeded.
  std::string Exec(const std::string& sql) {
    char* err = nullptr;
    // Every statement in the string runs in turn until one fails. err stays null on success, and
    // sqlite3_free accepts null.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before it is freed. The fixed word "error" covers a failure that came
    // without a message, so a failed call still can't look like success.
    std::string out = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    return out;
  }
  // The rows of a query, one "a|b" line each.
  std::string Rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // A query that doesn't compile comes back as text, so it shows up as a mismatch in the
    // caller's comparison. Only the first statement in the string is compiled, since no tail
    // pointer is passed.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      return "error: " + std::string(sqlite3_errmsg(db));
    // The statement must be finalized before the database closes, because sqlite3_close refuses
    // while one is open. The owner does that on return, ahead of the Db destructor.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(s, sqlite3_finalize);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) out += "|";
        const unsigned char* v = sqlite3_column_text(s, i);
        // The text pointer is only good until the next step, so it is copied at once. NULL reads
        // as empty text, which makes it look the same as ''.
        out += v ? reinterpret_cast<const char*>(v) : "";
      }
      out += "\n";
    }
    return out;
  }
};

// Spans are half-open byte offsets: b is the first byte, e is one past the last. Span("a||b", 1,
// 3) is "||".
std::string Span(const std::string& sql, size_t b, size_t e) { return sql.substr(b, e - b); }
// Nothing is put in place of the removed text, so a separating comma that has to go must lie
// inside the span. Cut("a, b", 1, 4) is "a".
std::string Cut(const std::string& sql, size_t b, size_t e) { return sql.substr(0, b) + sql.substr(e); }

// ---- Tokens -------------------------------------------------------------------

TEST(SqlTextTokens, KindsValuesAndSpans) {
  // The statement packs the awkward spellings together: doubled quotes inside quotes, a space
  // inside brackets, both comment styles, and a||b with no blanks to separate the tokens.
  const std::string sql =
      "SELECT 'it''s', \"q\"\"x\", [a b], `c`, x'00ff', 1.5e3, 0x1F, ?1, :n, -- line\n /* block */ a||b <> c";
  struct Want {
    TokenKind kind;
    // text is the raw spelling. value is the content with the quotes removed and doubled ones
    // reduced, so 'it''s' gives it's. An empty value means it is not compared.
    std::string text, value;
  };
  // Comments leave no token behind: the comma after :n is followed directly by the word a.
  const std::vector<Want> want = {
      {TokenKind::Word, "SELECT", "SELECT"}, {TokenKind::String, "'it''s'", "it's"},
      {TokenKind::Punct, ",", ""},           {TokenKind::Quoted, "\"q\"\"x\"", "q\"x"},
      {TokenKind::Punct, ",", ""},           {TokenKind::Quoted, "[a b]", "a b"},
      {TokenKind::Punct, ",", ""},           {TokenKind::Quoted, "`c`", "c"},
      {TokenKind::Punct, ",", ""},           {TokenKind::Blob, "x'00ff'", ""},
      {TokenKind::Punct, ",", ""},           {TokenKind::Number, "1.5e3", ""},
      {TokenKind::Punct, ",", ""},           {TokenKind::Number, "0x1F", ""},
      {TokenKind::Punct, ",", ""},           {TokenKind::Variable, "?1", ""},
      {TokenKind::Punct, ",", ""},           {TokenKind::Variable, ":n", ""},
      {TokenKind::Punct, ",", ""},           {TokenKind::Word, "a", "a"},
      {TokenKind::Punct, "||", ""},          {TokenKind::Word, "b", "b"},
      {TokenKind::Punct, "<>", ""},          {TokenKind::Word, "c", "c"},
  };
  std::vector<Token> t = Tokenize(sql);
  // The extra one is the closing End token. This must be an ASSERT, because the loop below indexes
  // t by the length of want.
  ASSERT_EQ(want.size() + 1, t.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(want[i].kind, t[i].kind);
    EXPECT_EQ(want[i].text, std::string(t[i].text));
    // The offsets are checked apart from the text, since it is the offsets that decide where an
    // edit cuts.
    EXPECT_EQ(want[i].text, Span(sql, t[i].begin, t[i].end));
    if (!want[i].value.empty()) {
      EXPECT_EQ(want[i].value, t[i].value);
    }
  }
  EXPECT_EQ(TokenKind::End, t.back().kind);
}

TEST(SqlTextTokens, UnterminatedQuoteOrCommentEndsTheList) {
  // In each input a complete SELECT is followed by something never closed. The open piece must
  // yield no token at all, leaving just the word and End.
  for (const char* sql : {"SELECT 'abc", "SELECT \"abc", "SELECT [abc", "SELECT x'00", "SELECT /* open"}) {
    SCOPED_TRACE(sql);
    std::vector<Token> t = Tokenize(sql);
    ASSERT_EQ(2u, t.size());
    // Is ignores case: the source has SELECT and the question is asked in lower case.
    EXPECT_TRUE(t[0].Is("select"));
    EXPECT_EQ(TokenKind::End, t[1].kind);
  }
}

TEST(SqlTextTokens, BlankTail) {
  // Blanks, semicolons and comments may follow a statement in any mix and still count as blank.
  // One real token, even after a semicolon, does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true}, {"  ;  ", true}, {"; -- note\n ; /* c */", true}, {"; SELECT 1", false}, {"x", false}};
  for (const auto& [tail, blank] : cases) EXPECT_EQ(blank, IsBlankTail(tail)) << tail;
}

// ---- CREATE TABLE -----------------------------------------------------------------

struct ColumnWant {
  // The defaults let a plain column be written as a name and a type, such as {"b", "TEXT"}.
  ColumnWant(std::string n, std::string type, bool pk = false, bool autoinc = false, std::string pkName = "")
      : name(std::move(n)),
        declaredType(std::move(type)),
        primaryKey(pk),
        autoincrement(autoinc),
        primaryKeyName(std::move(pkName)) {}
  std::string name, declaredType;
  // Both flags are about the column's own definition. With PRIMARY KEY (k) at table level, k keeps
  // false here and the key shows up in the table's constraints instead.
  bool primaryKey, autoincrement;
  std::string primaryKeyName;
};

struct TableCase {
  std::string sql;
  std::string name;  // as written in the text
  std::vector<ColumnWant> columns;
  // Table-level constraints only, in the order of the text. A CHECK or NOT NULL written inside a
  // column is not counted.
  std::vector<ParsedTableConstraint::Kind> constraints;
  bool withoutRowid = false;
};

TEST(SqlTextCreateTable, ColumnsConstraintsAndSpans) {
  using K = ParsedTableConstraint;
  // Many cases hide commas or brackets where they must not split the body: in comments, in type
  // sizes, in 'x,y' and in '('. Others use keywords as column names: quoted ones such as
  // "primary", and a bare key, are columns and not constraints. A declared type stops before
  // GENERATED or AS, so "c AS (a + 1)" has an empty type.
  const std::vector<TableCase> cases = {
      {"CREATE TABLE t (a INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT)",
       "t",
       {{"a", "INTEGER", true, true, ""}, {"b", "TEXT"}},
       {}},
      {"CREATE TABLE \"my table\" ([a b] VARCHAR(50) NOT NULL, `c` int, 'd' REAL, e)",
       "\"my table\"",
       {{"a b", "VARCHAR(50)"}, {"c", "int"}, {"d", "REAL"}, {"e", ""}},
       {}},
      {"CREATE TABLE t ( -- first, with a comma\n a INT /* note, (with) comma */, b)",
       "t",
       {{"a", "INT"}, {"b", ""}},
       {}},
      {"CREATE TABLE t (k TEXT PRIMARY KEY, v) WITHOUT ROWID", "t", {{"k", "TEXT", true}, {"v", ""}}, {}, true},
      {"CREATE TABLE t (a ANY, b INT) STRICT", "t", {{"a", "ANY"}, {"b", "INT"}}, {}},
      {"CREATE TABLE t (k INT, v TEXT, PRIMARY KEY (k)) STRICT, WITHOUT ROWID",
       "t",
       {{"k", "INT"}, {"v", "TEXT"}},
       {K::PrimaryKey},
       true},
      {"CREATE TABLE t (a INT, b INT GENERATED ALWAYS AS (a * 2) STORED, c AS (a + 1) VIRTUAL)",
       "t",
       {{"a", "INT"}, {"b", "INT"}, {"c", ""}},
       {}},
      {"CREATE TABLE IF NOT EXISTS main.t (x DOUBLE PRECISION, y DECIMAL(10, 2) NOT NULL, z UNSIGNED BIG INT)",
       "t",
       {{"x", "DOUBLE PRECISION"}, {"y", "DECIMAL(10, 2)"}, {"z", "UNSIGNED BIG INT"}},
       {}},
      {"CREATE TABLE t (\"primary\" INT, [check] TEXT, \"constraint\" INT, key TEXT)",
       "t",
       {{"primary", "INT"}, {"check", "TEXT"}, {"constraint", "INT"}, {"key", "TEXT"}},
       {}},
      {"CREATE TABLE t (a INT CONSTRAINT pk PRIMARY KEY DESC ON CONFLICT ABORT, b TEXT DEFAULT 'x,y' COLLATE BINARY "
       "CHECK (b <> '(') , c INT, CONSTRAINT u UNIQUE (b, c), CHECK (c <> 0), "
       "CONSTRAINT fk FOREIGN KEY (c) REFERENCES p (id))",
       "t",
       {{"a", "INT", true, false, "pk"}, {"b", "TEXT"}, {"c", "INT"}},
       {K::Unique, K::Check, K::ForeignKey}},
      {"CREATE TEMP TABLE t (a INT, b INT, PRIMARY KEY (a DESC, b COLLATE NOCASE))",
       "t",
       {{"a", "INT"}, {"b", "INT"}},
       {K::PrimaryKey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ParsedTable p = ParseCreateTable(c.sql);
    // The offsets below mean something only after a successful parse, so a failure ends the test
    // here.
    ASSERT_TRUE(p.ok);
    // The name's span keeps its quotes but leaves out a schema prefix: main.t gives t, and "my
    // table" gives the name with both quote marks.
    EXPECT_EQ(c.name, Span(c.sql, p.nameBegin, p.nameEnd));
    EXPECT_EQ('(', c.sql[p.bodyOpen]);
    EXPECT_EQ(')', c.sql[p.bodyClose]);
    EXPECT_EQ(c.withoutRowid, p.withoutRowid);
    ASSERT_EQ(c.columns.size(), p.columns.size());
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const ColumnWant& w = c.columns[i];
      const ParsedColumn& got = p.columns[i];
      SCOPED_TRACE(w.name);
      EXPECT_EQ(w.name, got.name);
      EXPECT_EQ(w.declaredType, got.declaredType);
      EXPECT_EQ(w.primaryKey, got.primaryKey);
      EXPECT_EQ(w.autoincrement, got.autoincrement);
      EXPECT_EQ(w.primaryKeyName, got.primaryKeyName);
      // A column's span is its whole definition: it starts with its name
      // token and holds no top-level comma.
      const std::string text = Span(c.sql, got.begin, got.end);  // the tokens point into it
      std::vector<Token> span = Tokenize(text);
      // The value is compared, not the text, because the column may be written [a b] while its
      // name is a b.
      EXPECT_EQ(w.name, span.front().value);
      int depth = 0;
      for (const Token& t : span) {
        // The two tests act as 1 or 0, so depth rises at "(" and falls at ")". In y DECIMAL(10, 2)
        // the comma is met at depth 1 and is fine. One met at depth 0 would mean the span ran into
        // the next column.
        depth += t.IsPunct('(') - t.IsPunct(')');
        EXPECT_FALSE(depth == 0 && t.IsPunct(','));
      }
    }
    ASSERT_EQ(c.constraints.size(), p.constraints.size());
    for (size_t i = 0; i < c.constraints.size(); ++i) EXPECT_EQ(c.constraints[i], p.constraints[i].kind);
    // Every case is valid SQLite.
    Db db;
    // SQLite itself confirms the case, so a mistake in the table above can't pass as a rule of the
    // reader. A fresh database is needed because most cases create the same t.
    EXPECT_EQ("", db.Exec(c.sql));
  }
}

TEST(SqlTextCreateTable, TableConstraintColumns) {
  const std::string sql =
      "CREATE TABLE t (a, b, c, CONSTRAINT \"pk t\" PRIMARY KEY (a, [b] DESC), UNIQUE (c COLLATE NOCASE, a), "
      "CONSTRAINT chk CHECK (a > 0 AND (b < 1)))";
  ParsedTable p = ParseCreateTable(sql);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(3u, p.constraints.size());
  EXPECT_EQ("pk t", p.constraints[0].name);
  // Columns are reported as bare names: the brackets round b and its DESC are dropped, as COLLATE
  // NOCASE is for c below.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), p.constraints[0].columns);
  EXPECT_EQ("", p.constraints[1].name);
  EXPECT_EQ((std::vector<std::string>{"c", "a"}), p.constraints[1].columns);
  EXPECT_EQ("chk", p.constraints[2].name);
  // The span runs from the CONSTRAINT keyword to the bracket that closes the CHECK. It has to pass
  // the inner (b < 1) and stop before the bracket that ends the table body.
  EXPECT_EQ("CONSTRAINT chk CHECK (a > 0 AND (b < 1))", Span(sql, p.constraints[2].begin, p.constraints[2].end));
  EXPECT_EQ("UNIQUE (c COLLATE NOCASE, a)", Span(sql, p.constraints[1].begin, p.constraints[1].end));
}

// Foreign keys: what each one says, and that cutting its span leaves a
// table SQLite accepts with the same columns and without that key.
struct ForeignKeyWant {
  // Empty when the key has no CONSTRAINT name of its own.
  std::string name;
  std::vector<std::string> columns;
  std::string parent;
  // Empty when REFERENCES gives only the table, as in REFERENCES [p].
  std::vector<std::string> parentColumns;
  // A clause that is absent is reported as NO ACTION, the same as one that spells it out.
  std::string onUpdate, onDelete;
  // True for REFERENCES inside a column, false for a FOREIGN KEY item of the table.
  bool columnLevel;
};

TEST(SqlTextCreateTable, ForeignKeysAndTheirCutSpans) {
  struct Case {
    std::string sql;
    std::vector<ForeignKeyWant> keys;
  };
  // The parent tables are never created. SQLite accepts a key to a missing table when the child is
  // created, so the cases need no setup.
  const std::vector<Case> cases = {
      {"CREATE TABLE c (id INTEGER PRIMARY KEY, pid INT REFERENCES p (id) ON DELETE SET NULL, x TEXT)",
       {{"", {"pid"}, "p", {"id"}, "NO ACTION", "SET NULL", true}}},
      {"CREATE TABLE c (id INT, pid INT CONSTRAINT \"to p\" REFERENCES [p] ON UPDATE CASCADE ON DELETE RESTRICT "
       "NOT NULL, x TEXT)",
       {{"to p", {"pid"}, "p", {}, "CASCADE", "RESTRICT", true}}},
      {"CREATE TABLE c (a INT, b INT, FOREIGN KEY (a, b) REFERENCES p (x, y) ON DELETE CASCADE "
       "DEFERRABLE INITIALLY DEFERRED)",
       {{"", {"a", "b"}, "p", {"x", "y"}, "NO ACTION", "CASCADE", false}}},
      {"CREATE TABLE c (a INT, b INT, CONSTRAINT f1 FOREIGN KEY (a) REFERENCES p (x) MATCH SIMPLE, "
       "CONSTRAINT f2 FOREIGN KEY (b) REFERENCES q (y) ON UPDATE SET DEFAULT ON DELETE NO ACTION)",
       {{"f1", {"a"}, "p", {"x"}, "NO ACTION", "NO ACTION", false},
        {"f2", {"b"}, "q", {"y"}, "SET DEFAULT", "NO ACTION", false}}},
      // A name given to another constraint is not the key's; the key's own
      // deferral goes with it; a comment between items stays harmless.
      {"CREATE TABLE c (a INT CONSTRAINT nn NOT NULL REFERENCES p DEFERRABLE INITIALLY DEFERRED CHECK (a > 0), "
       "b INT, /* the key, (with a comma) */ FOREIGN KEY (b) REFERENCES \"q r\" ([y z]))",
       {{"", {"a"}, "p", {}, "NO ACTION", "NO ACTION", true},
        {"", {"b"}, "q r", {"y z"}, "NO ACTION", "NO ACTION", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ParsedTable p = ParseCreateTable(c.sql);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(c.keys.size(), p.foreignKeys.size());
    Db whole;
    ASSERT_EQ("", whole.Exec(c.sql));
    // This is the baseline from the uncut table. notnull is included because one case has NOT NULL
    // right after the key's actions: a span that ran too far would turn its 1 into 0. The column
    // name is quoted because NOTNULL is an SQLite keyword.
    std::string columns = whole.Rows("SELECT name, type, \"notnull\" FROM pragma_table_info('c')");
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const ForeignKeyWant& w = c.keys[i];
      const ParsedForeignKey& fk = p.foreignKeys[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(w.name, fk.name);
      EXPECT_EQ(w.columns, fk.columns);
      EXPECT_EQ(w.parent, fk.parent);
      EXPECT_EQ(w.parentColumns, fk.parentColumns);
      EXPECT_EQ(w.onUpdate, fk.onUpdate);
      EXPECT_EQ(w.onDelete, fk.onDelete);
      EXPECT_EQ(w.columnLevel, fk.columnLevel);
      // Cut this key: the rest of the table stays as it was.
      std::string cut = Cut(c.sql, fk.begin, fk.end);
      // Each key is cut alone from the original text, so the parsed offsets stay valid. Cutting
      // several in a row would shift the later ones.
      Db db;
      // A comma left dangling fails here. For "b INT, FOREIGN KEY ...)" the span has to take the
      // comma before the key too, or "b INT, )" would remain.
      ASSERT_EQ("", db.Exec(cut)) << cut;
      EXPECT_EQ(columns, db.Rows("SELECT name, type, \"notnull\" FROM pragma_table_info('c')")) << cut;
      std::string keys = db.Rows("SELECT \"from\", \"table\" FROM pragma_foreign_key_list('c') ORDER BY \"from\"");
      EXPECT_EQ(c.keys.size() - 1, static_cast<size_t>(std::count(keys.begin(), keys.end(), '\n'))) << cut;
      // Rows have the form from|table. After f1 is cut only "b|q" is left, so "a|p" must not be
      // found. This shows that the right key went, not just one of them.
      EXPECT_EQ(std::string::npos, keys.find(w.columns[0] + "|" + w.parent)) << cut;
    }
  }
}

TEST(SqlTextCreateTable, OtherStatementsAreNotTables) {
  // Views, indexes, virtual tables, CREATE TABLE AS with no column list, and text that breaks off
  // must all be refused through ok.
  for (const char* sql :
       {"CREATE VIEW t AS SELECT 1", "CREATE TABLE t AS SELECT 1", "CREATE INDEX i ON t (a)",
        "CREATE VIRTUAL TABLE f USING fts5(a)", "CREATE TABLE", "CREATE TABLE t (a", "", "DROP TABLE t"})
    EXPECT_FALSE(ParseCreateTable(sql).ok) << sql;
}

// ---- CREATE INDEX and CREATE VIEW --------------------------------------------------

TEST(SqlTextCreateIndex, NameAndTableSpans) {
  struct Case {
    std::string sql;
    bool ok;
    std::string name, table;
  };
  // A dot outside quotes separates the schema, so main.ix gives ix. Inside quotes it belongs to
  // the name, so `Order.Date` stays whole. In "CREATE INDEX ON t (a)" the word ON must not be
  // taken for the index name.
  const std::vector<Case> cases = {
      {"CREATE INDEX ix ON t (a)", true, "ix", "t"},
      {"CREATE UNIQUE INDEX IF NOT EXISTS \"ix a\" ON [t b] (x DESC)", true, "\"ix a\"", "[t b]"},
      {"CREATE INDEX main.ix ON t(x) WHERE x IS NOT NULL", true, "ix", "t"},
      {"create index `Order.Date` on \"Order\" (lower(\"Date\"))", true, "`Order.Date`", "\"Order\""},
      {"CREATE TABLE ix (a)", false, "", ""},
      {"CREATE INDEX ON t (a)", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ParsedIndexName p = ParseCreateIndex(c.sql);
    ASSERT_EQ(c.ok, p.ok);
    // A refused statement has no spans to compare, so its empty name and table are only fillers.
    if (!c.ok) continue;
    // Both spans include the quote marks, so new text put over a span replaces the whole spelling.
    EXPECT_EQ(c.name, Span(c.sql, p.begin, p.end));
    EXPECT_EQ(c.table, Span(c.sql, p.tableBegin, p.tableEnd));
  }
}

TEST(SqlTextCreateView, Body) {
  // The body starts after the AS keyword with leading blanks removed, but a comment there is kept.
  // A view named [as] and the string 'AS' must not be mistaken for the keyword. Without that
  // keyword there is no body.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CREATE VIEW v AS SELECT 1", "SELECT 1"},
      {"CREATE VIEW v(r, n) AS SELECT 1, 2", "SELECT 1, 2"},
      {"CREATE TEMP VIEW IF NOT EXISTS main.\"v\" AS\n  SELECT * FROM t", "SELECT * FROM t"},
      {"CREATE VIEW [as] AS /* c */ SELECT 'AS'", "/* c */ SELECT 'AS'"},
      {"CREATE TABLE v (a)", std::nullopt},
      {"CREATE VIEW v SELECT 1", std::nullopt},
  };
  for (const auto& [sql, body] : cases) EXPECT_EQ(body, ViewBody(sql)) << sql;
}

// ---- Names and declared types ---------------------------------------------------------

TEST(SqlTextNames, RulesOfTheOriginalEngine) {
  // ErrorOf gives "" when the call raised no error. The last name marks the upper limit: 64
  // characters pass and 65, in the list below, fail.
  for (const std::string& good : {std::string("a"), std::string("Order Details"), std::string("Ünïcode"),
                                  std::string("x-y"), std::string(64, 'n')})
    EXPECT_EQ("", engine_test::ErrorOf([&] { CheckName(good); })) << good;
  // Besides the length, these are refused: an empty name, a leading space, a control character
  // such as tab, and the characters . ! ` [ and ].
  for (const std::string& bad :
       {std::string(""), std::string(" lead"), std::string("a.b"), std::string("a!b"), std::string("a`b"),
        std::string("a[b"), std::string("a]b"), std::string("tab\there"), std::string(65, 'n')})
    EXPECT_NE("", engine_test::ErrorOf([&] { CheckName(bad); })) << bad;
  EXPECT_TRUE(SameName("Customers", "cUSTOMERS"));
  EXPECT_FALSE(SameName("Customers", "Customer"));
}

TEST(SqlTextTypes, DeclaredTypesReadBackToTheirTypeAndSize) {
  // Every type code that has a declared type comes back from it as the same
  // code (sizes for the sized kinds), so a file read without its catalogue
  // keeps its field types.
  for (int32_t type : {dao::dbBoolean, dao::dbByte,   dao::dbInteger,   dao::dbLong, dao::dbCurrency,   dao::dbSingle,
                       dao::dbDouble,  dao::dbDate,   dao::dbBinary,    dao::dbText, dao::dbLongBinary, dao::dbMemo,
                       dao::dbGUID,    dao::dbBigInt, dao::dbVarBinary, dao::dbChar, dao::dbNumeric,    dao::dbDecimal,
                       dao::dbFloat,   dao::dbTime,   dao::dbTimeStamp}) {
    // Kinds with a length limit are tried at 37, so the length itself must survive the trip
    // through the declared text. The others use their standard size.
    const int32_t size = HasLengthLimit(type) ? 37 : StandardSize(type);
    std::string decl = DeclaredType(type, size);
    ASSERT_NE("", decl) << type;
    // The starting -1 makes an output that InferType left untouched fail the comparison.
    int32_t gotType = -1, gotSize = -1;
    InferType(decl, gotType, gotSize);
    EXPECT_EQ(type, gotType) << decl;
    EXPECT_EQ(size, gotSize) << decl;
  }
  // Other tools' declared types by SQLite's affinity rules.
  const std::vector<std::tuple<std::string, int32_t, int32_t>> other = {
      {"", dao::dbLongBinary, 0},          {"nvarchar(20)", dao::dbText, 20},
      {"BIGINT UNSIGNED", dao::dbLong, 4}, {"character varying (8)", dao::dbText, 8},
      {"STRING", dao::dbMemo, 0},          {"VARYING TEXT", dao::dbMemo, 0},
      {"REAL", dao::dbDouble, 8},          {"money", dao::dbCurrency, 8},
      {"weird", dao::dbNumeric, 16},
  };
  for (const auto& [decl, type, size] : other) {
    int32_t gotType = -1, gotSize = -1;
    InferType(decl, gotType, gotSize);
    EXPECT_EQ(type, gotType) << decl;
    EXPECT_EQ(size, gotSize) << decl;
  }
}

// ---- Model to DDL, compared as whole statements --------------------------------------

TEST(SqlTextDdl, TablesFromTheObjectModel) {
  engine_test::ScratchDir dir;
  const std::string file = dir.File("ddl.db");
  {
    auto db = engine_test::Workspace()->CreateDatabase(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", dao::dbVersion30);
    // Empty and zero arguments skip their setters, so such a field goes in with that property
    // never set.
    auto field = [](const dao::Ref<dao::TableDef>& td, const std::string& name, int32_t type, int32_t size,
                    bool required, int32_t attributes, const std::string& def, const std::string& rule) {
      auto f = td->CreateField(name, type, size);
      f->SetRequired(required);
      if (attributes) f->SetAttributes(attributes);
      if (!def.empty()) f->SetDefaultValue(def);
      if (!rule.empty()) f->SetValidationRule(rule);
      td->GetFields()->Append(f);
    };
    // Each pair is a field name and whether it sorts descending.
    auto index = [](const dao::Ref<dao::TableDef>& td, const std::string& name, bool primary, bool unique,
                    std::vector<std::pair<std::string, bool>> fields) {
      auto ix = td->CreateIndex(name);
      ix->SetPrimary(primary);
      ix->SetUnique(unique);
      for (const auto& [f, desc] : fields) {
        auto x = ix->CreateField(f);
        if (desc) x->SetAttributes(dao::dbDescending);
        ix->GetFields()->Append(x);
      }
      td->GetIndexes()->Append(ix);
    };
    auto a = db->CreateTableDef("Accounts");
    // This field and the primary index on it come out as one column clause, because SQLite allows
    // AUTOINCREMENT only on a column's own INTEGER PRIMARY KEY.
    field(a, "ID", dao::dbLong, 4, true, dao::dbAutoIncrField, "", "");
    // Defaults and rules are given as expressions of the object model and must be translated:
    // "none" in double quotes becomes ('none'), Yes becomes (-1), and ">= 0" gets its column put
    // in front.
    field(a, "Name", dao::dbText, 30, true, 0, "\"none\"", "");
    field(a, "Balance", dao::dbCurrency, 8, false, 0, "0", ">= 0");
    field(a, "Active", dao::dbBoolean, 1, false, 0, "Yes", "");
    field(a, "Note", dao::dbMemo, 0, false, 0, "", "");
    index(a, "PrimaryKey", true, true, {{"ID", false}});
    // The stored index is called Accounts.ByName. SQLite keeps index names in one space per
    // database, so the table's name sets apart equal names on different tables. CheckName refuses
    // a dot in names.
    index(a, "ByName", false, true, {{"Name", false}, {"Balance", true}});
    db->GetTableDefs()->Append(a);
    auto l = db->CreateTableDef("Lines");
    field(l, "Code", dao::dbText, 8, true, 0, "", "");
    field(l, "No", dao::dbInteger, 2, true, 0, "", "Between 1 And 99");
    // A key of two columns can't sit on one column, so it becomes a constraint at the end of the
    // table, with DESC kept for No.
    index(l, "PrimaryKey", true, true, {{"Code", false}, {"No", true}});
    db->GetTableDefs()->Append(l);
    // The file is closed before the shell opens it to read the schema.
    db->Close();
  }
  // AND binds tighter than OR, so the last two conditions apply only to the tbl_name part. The
  // NULL test drops the automatic index that SQLite makes for the key of Lines, which has no SQL
  // text. Order by rowid gives creation order: Accounts, its index, then Lines.
  const std::string schema =
      engine_test::Shell(file,
                         "SELECT sql FROM sqlite_schema WHERE name IN ('Accounts', 'Lines') OR tbl_name IN "
                         "('Accounts', 'Lines') AND type = 'index' AND sql IS NOT NULL ORDER BY rowid;")
          .out;
  // SQLite does not enforce the length in VARCHAR(30), so a CHECK on length does. The memo column
  // has no limit and gets none. The comparison is exact, down to blanks, clause order and the
  // final newline.
  EXPECT_EQ(
      "CREATE TABLE \"Accounts\" (\"ID\" INTEGER CONSTRAINT \"PrimaryKey\" PRIMARY KEY AUTOINCREMENT NOT NULL, "
      "\"Name\" VARCHAR(30) NOT NULL COLLATE NOCASE DEFAULT ('none') CHECK (length(\"Name\") <= 30), "
      "\"Balance\" CURRENCY DEFAULT (0) CHECK ((\"Balance\" >= 0)), \"Active\" BOOLEAN DEFAULT (-1), "
      "\"Note\" TEXT COLLATE NOCASE)\n"
      "CREATE UNIQUE INDEX \"Accounts.ByName\" ON \"Accounts\" (\"Name\", \"Balance\" DESC)\n"
      "CREATE TABLE \"Lines\" (\"Code\" VARCHAR(8) NOT NULL COLLATE NOCASE CHECK (length(\"Code\") <= 8), "
      "\"No\" SMALLINT NOT NULL CHECK ((\"No\" BETWEEN 1 AND 99)), "
      "CONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"Code\", \"No\" DESC))\n",
      schema);
}

}  // namespace
