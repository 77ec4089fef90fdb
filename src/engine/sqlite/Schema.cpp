// The changing operations of the database core: DDL generated from the
// model, catalogue rows, and the batched schema-text edits for relations.
#include <algorithm>
#include <set>
#include <utility>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/JetCatalog.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

namespace {

std::string Q(const std::string& s) { return Quote(s); }

void CheckReservedTableName(const std::string& name) {
  if (IsSystemTableName(name))
    Fail("'" + Printable(name) + "' is a reserved name: names beginning with \"MSys\" belong to system tables.");
}

}  // namespace

// Runs a table's text once in a scratch in-memory database: proves that a
// schema text SQLite will read back parses. The text is built from the
// table's stored one, so it must be exactly one CREATE TABLE statement:
// anything after it would never run here, and would be written to the file.
namespace {

// An empty database of this thread's where a schema text is tried.
Connection& Scratch() {
  static thread_local Connection scratch(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  return scratch;
}

}  // namespace

void CheckSchemaText(const std::string& sql, const std::string& table) {
  Connection& scratch = Scratch();
  const std::string context = "Cannot change the definition of table '" + Printable(table) + "'";
  try {
    Savepoint probe(scratch, "probe");
    CheckStoredSchemaText(scratch.Get(), sql, SchemaObjectKind::Table).RunOrRaise(context);
    probe.Rollback();
  } catch (const ole::EOleException& e) {
    if (e.ErrorCode == err::kInvalidStatement) throw;
    Fail(context + ": " + e.Message);
  }
}

bool SchemaTextParses(const std::string& sql) {
  try {
    CheckSchemaText(sql, "");
    return true;
  } catch (const ole::EOleException&) {
    return false;
  }
}

void DbCore::CheckNewObjectName(const std::string& name, bool isTable) {
  for (const auto& t : Tables())
    if (SameName(t->name, name))
      Fail((isTable ? "Table '" : "Object '") + Printable(name) + "' already exists.", err::kTableExists);
  for (const auto& q : queries_)
    if (SameName(q->name, name)) Fail("Object '" + Printable(name) + "' already exists.", err::kObjectExists);
  // Other objects of the file (an index or trigger another tool made): a
  // CREATE TABLE finds those clashes itself, a view must be told here.
  if (isTable) return;
  Statement& s = conn_.Cached("SELECT type FROM sqlite_schema WHERE name = ? COLLATE NOCASE");
  s.Bind(1, name);
  if (s.Step()) {
    std::string type = s.Text(0);
    s.Reset();
    Fail("Object '" + Printable(name) + "' already exists (as a " + type + ").", err::kObjectExists);
  }
  s.Reset();
}

// ---- DDL text -----------------------------------------------------------------------

std::string DbCore::ColumnSql(const TableModel& t, const FieldModel& f, bool rowidKey, bool autoincrement,
                              const std::string& pkName) const {
  std::string q = Q(f.name);
  CheckDefinitionTexts(t, f);
  std::optional<std::string> defaultSql = DefaultSql(f), ruleSql = RuleSql(f);
  // A calculated field that translates is computed by SQLite: a generated
  // column (never the rowid key), which takes no default.
  std::optional<std::string> generated = rowidKey ? std::nullopt : GeneratedSql(t, f);
  std::string sql = q;
  std::string decl = DeclaredType(f.type, f.size);
  if (!decl.empty()) sql += " " + decl;
  if (rowidKey) {
    sql += " CONSTRAINT " + Q(pkName) + " PRIMARY KEY";
    if (autoincrement) sql += " AUTOINCREMENT";
  }
  if (f.required) sql += " NOT NULL";
  if (IsTextType(f.type)) sql += " COLLATE NOCASE";
  if (generated)
    sql += " GENERATED ALWAYS AS " + *generated + " VIRTUAL";
  else if (defaultSql)
    sql += " DEFAULT " + *defaultSql;
  if (HasLengthLimit(f.type) && f.size > 0) sql += " CHECK (length(" + q + ") <= " + std::to_string(f.size) + ")";
  if (ruleSql) sql += " CHECK (" + *ruleSql + ")";
  return sql;
}

// What no table definition can hold, refused with the field's name: a NUL
// character (SQLite reads a statement only up to it), and a rule nested so
// deep that SQLite's parser could not read the CHECK made of it.
void DbCore::CheckDefinitionTexts(const TableModel& t, const FieldModel& f) const {
  auto fail = [&](const std::string& why) {
    Fail("Field '" + Printable(f.name) + "' of table '" + Printable(t.name) + "': " + why, err::kSyntaxError);
  };
  if (f.defaultValue.find('\0') != std::string::npos)
    fail("the default value holds a NUL character, which a table definition cannot hold.");
  if (f.validationRule.find('\0') != std::string::npos)
    fail("the validation rule holds a NUL character, which a table definition cannot hold.");
  int depth = 0;
  char quote = 0;
  for (char c : f.validationRule) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '#') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '(' && ++depth > kMaxRuleNesting) {
      fail("the validation rule nests parentheses more than " + std::to_string(kMaxRuleNesting) + " deep.");
    } else if (c == ')') {
      --depth;
    }
  }
}

namespace {

// True when SQLite itself takes `text` as a column default: one expression
// that stays inside the parentheses it is put in (IsEnclosableExpression),
// that SQLite accepts in DEFAULT (...) (a constant: no column, no
// subquery), and whose functions all exist (SQLite looks functions up only
// when a statement that uses the default is compiled, so a SELECT of the
// expression is compiled, never run). Both are tried in a scratch in-memory
// database.
bool IsSqliteDefault(const std::string& text) {
  if (text.find('\0') != std::string::npos || !IsEnclosableExpression(text)) return false;
  // Functions that reach outside the database (a shared library another
  // program might load on every insert) are never part of a default.
  for (const Token& t : Tokenize(text))
    if (t.Is("load_extension") || t.Is("fts3_tokenizer")) return false;
  static thread_local Connection scratch = [] {
    Connection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    sqlite3_limit(c.Get(), SQLITE_LIMIT_LENGTH, 1 << 20);  // a probe never builds a huge value
    return c;
  }();
  try {
    Savepoint probe(scratch, "probe_default");
    scratch.Exec("CREATE TABLE probe (x DEFAULT (" + text + "))");
    // SQLite takes some texts as a default that no insert can use (an
    // aggregate: "unknown function count()"): one row is put in to see.
    scratch.Exec("INSERT INTO probe DEFAULT VALUES");
    probe.Rollback();
    return true;
  } catch (const ole::EOleException&) {
    return false;
  }
}

}  // namespace

// A field's default value is a Jet expression and becomes DEFAULT (...)
// where it translates exactly. A default that Jet cannot read but SQLite
// can (the text another tool wrote, read back by an import:
// datetime('now'), CURRENT_TIMESTAMP, randomblob(16), x'00') is written as
// it is, so SQLite evaluates it as it did in that tool's file. Anything
// else stays in the catalogue alone, and NoteUntranslated says so.
std::optional<std::string> DbCore::DefaultSql(const FieldModel& f) const {
  jet::Translation t =
      jet::TranslateDefault(f.defaultValue, jet::TypeOfField(f.type), JetOptions(), f.type == dao::dbCurrency);
  if (t.exact && !t.sql.empty()) return t.sql;
  if (!t.exact && IsSqliteDefault(f.defaultValue)) return "(" + f.defaultValue + ")";
  return std::nullopt;
}

namespace {

// True when SQLite takes `expression` as a generated column of a table of
// `columns` (declared as given), and computes it for a row of Nulls: it
// refuses functions that are not deterministic, and finds unknown ones
// only when a row is written. Tried in a scratch in-memory database.
bool IsSqliteGenerated(const std::string& columns, const std::string& column, const std::string& expression,
                       std::string& why) {
  static thread_local Connection scratch = [] {
    Connection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    sqlite3_limit(c.Get(), SQLITE_LIMIT_LENGTH, 1 << 20);
    return c;
  }();
  try {
    Savepoint probe(scratch, "probe_generated");
    scratch.Exec("CREATE TABLE probe (" + columns + (columns.empty() ? "" : ", ") + column + " GENERATED ALWAYS AS " +
                 expression + " VIRTUAL)");
    scratch.Exec("INSERT INTO probe DEFAULT VALUES");
    scratch.Exec("SELECT * FROM probe");
    probe.Rollback();
    return true;
  } catch (const ole::EOleException& e) {
    why = std::string("SQLite does not take it as a generated column: ") + e.what();
    return false;
  }
}

}  // namespace

std::optional<std::string> DbCore::GeneratedSql(const TableModel& t, const FieldModel& f, std::string* why) const {
  const std::string expression = CalculatedExpression(f);
  if (expression.empty()) return std::nullopt;
  std::string reason;
  std::optional<std::string> out;
  if (expression.find('\0') != std::string::npos) {
    reason = "the expression holds a NUL character";
  } else {
    std::vector<jet::Column> fields;
    std::string columns;
    for (const auto& other : t.fields) {
      if (other.get() == &f || SameName(other->name, f.name)) continue;
      fields.push_back(jet::Column{other->name, jet::TypeOfField(other->type)});
      // Another calculated field is a generated column of the probe too
      // only when it is one itself; as a plain column it reads the same.
      if (!columns.empty()) columns += ", ";
      columns += Q(other->name) + " " + DeclaredType(other->type, other->size);
    }
    jet::Translation tr = jet::TranslateCalculated(expression, t.name, fields, jet::TypeOfField(f.type), JetOptions());
    if (!tr.exact)
      reason = tr.reason;
    else if (IsSqliteGenerated(columns, Q(f.name) + " " + DeclaredType(f.type, f.size), tr.sql, reason))
      out = tr.sql;
  }
  if (!out && why) *why = reason;
  return out;
}

std::optional<std::string> DbCore::RuleSql(const FieldModel& f) const {
  if (f.validationRule.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  jet::Translation t = jet::TranslateRule(f.validationRule, Q(f.name), jet::TypeOfField(f.type), JetOptions());
  if (!t.exact || t.sql.empty()) return std::nullopt;
  return t.sql;
}

jet::Options DbCore::JetOptions() const {
  jet::Options options;
  options.catalog = nullptr;  // a default or rule names no other object
  return options;
}

void DbCore::NoteUntranslated(const TableModel& t, const FieldModel& f) {
  auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
  if (!blank(f.defaultValue)) {
    jet::Translation d =
        jet::TranslateDefault(f.defaultValue, jet::TypeOfField(f.type), JetOptions(), f.type == dao::dbCurrency);
    if (!d.exact && !DefaultSql(f))
      notes_.push_back("Field '" + t.name + "." + f.name + "': the default value " + f.defaultValue +
                       " is kept but not applied by SQLite (" + d.reason + ")");
  }
  NoteUncomputed(t, f);
  if (!blank(f.validationRule)) {
    jet::Translation r = jet::TranslateRule(f.validationRule, Q(f.name), jet::TypeOfField(f.type), JetOptions());
    if (!r.exact)
      notes_.push_back("Field '" + t.name + "." + f.name + "': the validation rule " + f.validationRule +
                       " is kept but not enforced by SQLite (" + r.reason + ")");
  }
}

bool DbCore::ComputesField(const TableModel& t, const std::string& field) const {
  auto f = FindField(t, field);
  return f && GeneratedSql(t, *f).has_value();
}

void DbCore::NoteUncomputed(const TableModel& t, const FieldModel& f) {
  const std::string expression = CalculatedExpression(f);
  std::string why;
  if (!expression.empty() && !GeneratedSql(t, f, &why))
    notes_.push_back("Field '" + t.name + "." + f.name + "' is a calculated field (Expression " + expression +
                     "): it is kept in the description, but SQLite computes no value for it (" + why +
                     "); a plain column, which rows copied from Access leave empty");
}

std::string DbCore::CreateTableSql(const TableModel& t, const TableSqlParts* parts) const {
  std::shared_ptr<IndexModel> pk;
  for (const auto& ix : t.indexes)
    if (ix->primary) pk = ix;
  bool rowidKey = false, autoinc = false;
  std::shared_ptr<FieldModel> keyField;
  if (pk && pk->fields.size() == 1 && !(pk->fields[0]->attributes & dao::dbDescending)) {
    keyField = FindField(t, pk->fields[0]->name);
    if (keyField && keyField->type == dao::dbLong) {
      rowidKey = true;
      autoinc = (keyField->attributes & dao::dbAutoIncrField) != 0;
    }
  }
  std::string sql = "CREATE TABLE " + Q(parts ? parts->name : t.name) + " (";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    if (i) sql += ", ";
    bool isKey = rowidKey && t.fields[i] == keyField;
    std::string column = ColumnSql(t, *t.fields[i], isKey, autoinc, pk ? pk->name : "");
    sql += parts && parts->column ? parts->column(i, std::move(column)) : column;
  }
  if (pk && !rowidKey) {
    sql += ", CONSTRAINT " + Q(pk->name) + " PRIMARY KEY (";
    for (size_t i = 0; i < pk->fields.size(); ++i) {
      if (i) sql += ", ";
      sql += Q(pk->fields[i]->name);
      if (pk->fields[i]->attributes & dao::dbDescending) sql += " DESC";
    }
    sql += ")";
  }
  if (!parts) return sql + ")";
  for (const std::string& item : parts->items) sql += ", " + item;
  return sql + ")" + parts->tail;
}

std::string DbCore::IndexSql(const std::string& table, const IndexModel& ix, const std::string& physicalName) const {
  std::string sql =
      std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX " + Q(physicalName) + " ON " + Q(table) + " (";
  for (size_t i = 0; i < ix.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += Q(ix.fields[i]->name);
    if (ix.fields[i]->attributes & dao::dbDescending) sql += " DESC";
  }
  return sql + ")";
}

std::string DbCore::ForeignKeyClause(const RelationModel& r) const {
  std::string child, parent;
  for (size_t i = 0; i < r.fields.size(); ++i) {
    if (i) child += ", ", parent += ", ";
    child += Q(r.fields[i]->foreignName);
    parent += Q(r.fields[i]->name);
  }
  std::string sql =
      "CONSTRAINT " + Q(r.name) + " FOREIGN KEY (" + child + ") REFERENCES " + Q(r.table) + " (" + parent + ")";
  if (r.attributes & dao::dbRelationUpdateCascade) sql += " ON UPDATE CASCADE";
  if (r.attributes & dao::dbRelationDeleteCascade) sql += " ON DELETE CASCADE";
  return sql;
}

// ---- Catalogue rows -------------------------------------------------------------------

void DbCore::WriteFieldCatalogue(const std::string& table, const FieldModel& f) {
  WriteFieldCatalogue(table, f, ColumnFacts(table));
}

std::map<std::string, std::pair<std::string, std::optional<std::string>>> DbCore::ColumnFacts(
    const std::string& table) {
  // What SQLite reports for the columns, so that a later change made
  // behind the catalogue's back can be told.
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> facts;
  auto read = [&](Statement& c) {
    c.Bind(1, table);
    while (c.Step()) {
      std::optional<std::string> dflt;
      if (!c.IsNull(2)) dflt = c.Text(2);
      facts[Lower(c.Text(0))] = {c.Text(1), dflt};
    }
    c.Reset();
  };
  auto waiting = pendingSql_.find(Lower(table));
  if (waiting == pendingSql_.end()) {
    read(conn_.Cached("SELECT name, type, dflt_value FROM pragma_table_xinfo(?)"));
    return facts;
  }
  // A text that waits to be written is not what SQLite reads yet: the facts
  // are read from the text itself, made in the scratch database (they
  // follow from the text alone).
  Connection& scratch = Scratch();
  Savepoint probe(scratch, "facts");
  CheckStoredSchemaText(scratch.Get(), waiting->second.second, SchemaObjectKind::Table)
      .RunOrRaise("Cannot change the definition of table '" + Printable(table) + "'");
  {
    Statement c(scratch.Get(), "SELECT name, type, dflt_value FROM pragma_table_xinfo(?)");
    read(c);
  }
  probe.Rollback();
  return facts;
}

void DbCore::WriteFieldCatalogue(
    const std::string& table, const FieldModel& f,
    const std::map<std::string, std::pair<std::string, std::optional<std::string>>>& facts) {
  std::string decl;
  std::optional<std::string> dflt;
  auto it = facts.find(Lower(f.name));
  if (it != facts.end()) {
    decl = it->second.first;
    dflt = it->second.second;
  }
  catalogue_.WriteField(table, f, decl, dflt);
}

void DbCore::UpdateFieldCatalogue(const std::shared_ptr<TableModel>& table, const std::shared_ptr<FieldModel>& field) {
  CallScope scope(*this, false);
  WriteFieldCatalogue(table->name, *field);
  scope.Commit();
}

// ---- Tables -------------------------------------------------------------------------------

// The checks every new table definition passes before anything is made
// (the engines' common ones), with this engine's reserved names.
void DbCore::CheckTableDefinition(const TableModel& table) const {
  engine_model::CheckTableDefinition(table, ErrorSource(), [](engine_model::NameOf what, const std::string& name) {
    if (what == engine_model::NameOf::Table) CheckReservedTableName(name);
  });
}

void DbCore::AppendTable(const std::shared_ptr<TableModel>& t) {
  EnsureWritable();
  if (t->stored) Fail("Table '" + Printable(t->name) + "' is already in the database.", err::kAlreadyAppended);
  CheckTableDefinition(*t);
  CallScope scope(*this, false);
  CheckNewObjectName(t->name, true);
  for (const auto& f : t->fields) KeepOwnFields(t->name, *f);
  std::string sql = CreateTableSql(*t);
  conn_.Exec(sql);
  for (const auto& f : t->fields) NoteUntranslated(*t, *f);
  std::vector<std::string> physical(t->indexes.size());
  std::vector<std::string> deferred;
  bool rowidKeyUsed = false;
  {
    // Which index SQLite made itself: the rowid key, or the PRIMARY KEY
    // constraint's automatic index.
    Statement& s = conn_.Cached("SELECT name FROM pragma_index_list(?) WHERE origin = 'pk'");
    s.Bind(1, t->name);
    std::string pkIndex = s.Step() ? s.Text(0) : "";
    s.Reset();
    rowidKeyUsed = pkIndex.empty();
    for (size_t i = 0; i < t->indexes.size(); ++i) {
      const auto& ix = t->indexes[i];
      if (ix->primary) {
        physical[i] = pkIndex;
        continue;
      }
      physical[i] = t->name + "." + ix->name;
      std::string indexSql = IndexSql(t->name, *ix, physical[i]);
      if (explicitLevel_ == 0) {
        conn_.Exec(indexSql);
        continue;
      }
      // Inside a transaction the new, empty table's index is made once rows
      // go in (see deferredIndexes_). Compiling the statement now proves it
      // valid, with the error it would raise if it ran.
      Statement probe(conn_.Get(), indexSql);
      deferred.push_back(std::move(indexSql));
    }
  }
  (void)rowidKeyUsed;
  // Leftovers of an earlier table of this name made by other means.
  catalogue_.ForgetTable(t->name);
  auto facts = ColumnFacts(t->name);
  for (const auto& f : t->fields) WriteFieldCatalogue(t->name, *f, facts);
  std::vector<int64_t> positions;
  for (const auto& ix : t->indexes) {
    positions.push_back(nextIndexPos_);
    catalogue_.WriteIndex(t->name, *ix, nextIndexPos_++);
  }
  int64_t pos = nextPropPos_;
  for (const auto& p : t->props) catalogue_.WriteProperty(PropOwner::Table, t->name, "", pos++, p);
  for (const auto& f : t->fields)
    for (const auto& p : f->props) catalogue_.WriteProperty(PropOwner::Field, t->name, f->name, pos++, p);
  scope.Commit();

  if (!deferred.empty()) deferredIndexes_[Lower(t->name)] = std::move(deferred);
  if (!tableSql_.empty()) tableSql_[Lower(t->name)] = sql;
  nextPropPos_ = pos;
  for (size_t i = 0; i < t->indexes.size(); ++i) {
    t->indexes[i]->physicalName = physical[i];
    t->indexes[i]->stored = true;
    for (auto& f : t->indexes[i]->fields) f->stored = true;
  }
  for (auto& f : t->fields) f->stored = true;
  t->stored = true;
  AddTableModel(t);
}

void DbCore::DeleteTable(const std::string& name) {
  EnsureWritable();
  auto t = FindTable(name);
  if (!t) Fail("Item not found in this collection: there is no table '" + Printable(name) + "'.", err::kItemNotFound);
  if (t->attributes & dao::dbSystemObject) Fail("Cannot delete system table '" + Printable(t->name) + "'.");
  for (const auto& r : relations_)
    if (SameName(r->table, t->name) || SameName(r->foreignTable, t->name)) {
      bool selfOnly = SameName(r->table, r->foreignTable);
      if (!selfOnly)
        Fail("Cannot delete table '" + Printable(t->name) + "'; it takes part in relationship '" + Printable(r->name) +
                 "'.",
             err::kInRelationship);
    }
  // Views and triggers of other tables that name it would stop working.
  std::vector<std::string> dependents;
  for (const std::string& d : Dependents(t->name, ""))
    if (d.rfind("index ", 0) != 0) dependents.push_back(d);
  if (!dependents.empty() && !dropDependents_) {
    std::string list;
    for (const std::string& d : dependents) list += (list.empty() ? "" : "; ") + d;
    Fail("Cannot delete table '" + Printable(t->name) + "': what names it would be lost: " + list +
             ". Rebuild with dependents dropped to let them go.",
         err::kInRelationship);
  }
  CallScope scope(*this, true);
  DropDependentObjects(dependents);
  conn_.Exec("DROP TABLE " + Q(t->name));
  catalogue_.ForgetTable(t->name);
  std::vector<std::string> selfRelations;
  for (const auto& r : relations_)
    if (SameName(r->table, t->name) && SameName(r->foreignTable, t->name)) selfRelations.push_back(r->name);
  for (const auto& rn : selfRelations) catalogue_.ForgetRelation(rn);
  scope.Commit();

  deferredIndexes_.erase(Lower(t->name));  // they went with the table
  tableSql_.erase(Lower(t->name));
  pendingSql_.erase(Lower(t->name));
  relations_.erase(std::remove_if(relations_.begin(), relations_.end(),
                                  [&](const auto& r) {
                                    bool gone = SameName(r->table, t->name) && SameName(r->foreignTable, t->name);
                                    if (gone) r->valid = false;
                                    return gone;
                                  }),
                   relations_.end());
  RemoveTableModel(t);
  t->valid = false;
  for (auto& f : t->fields) f->valid = false;
  for (auto& ix : t->indexes) ix->valid = false;
}

void DbCore::RenameTable(const std::shared_ptr<TableModel>& t, const std::string& newName) {
  EnsureWritable();
  if (!t->valid) Fail("Object invalid or no longer set: table '" + Printable(t->name) + "'.", err::kObjectInvalid);
  CheckName(newName);
  if (t->name == newName) return;
  if (t->attributes & dao::dbSystemObject) Fail("Cannot rename system table '" + Printable(t->name) + "'.");
  CheckReservedTableName(newName);
  bool caseOnly = SameName(t->name, newName);
  MakeDeferredIndexes(t->name);  // their names change along
  CallScope scope(*this, true);
  if (!caseOnly) CheckNewObjectName(newName, true);
  std::string oldName = t->name;
  if (caseOnly) {
    // SQLite refuses a rename that only changes letter case: go through a
    // name that cannot clash.
    std::string temp = "sch~rename~" + std::to_string(reinterpret_cast<uintptr_t>(t.get()));
    conn_.Exec("ALTER TABLE " + Q(oldName) + " RENAME TO " + Q(temp));
    conn_.Exec("ALTER TABLE " + Q(temp) + " RENAME TO " + Q(newName));
  } else {
    conn_.Exec("ALTER TABLE " + Q(oldName) + " RENAME TO " + Q(newName));
  }
  // Indexes carry their table's name ("Table.Index"): rename them along,
  // editing the schema text only (the index pages stay as they are).
  std::vector<std::pair<std::shared_ptr<IndexModel>, std::string>> renamed;
  std::string prefix = oldName + ".";
  for (const auto& ix : t->indexes) {
    if (ix->physicalName.size() <= prefix.size() || ix->physicalName.compare(0, prefix.size(), prefix) != 0) continue;
    std::string target = newName + "." + ix->physicalName.substr(prefix.size());
    Statement s(conn_.Get(), "SELECT 1 FROM sqlite_schema WHERE name = ? COLLATE NOCASE AND name <> ?");
    s.Bind(1, target).Bind(2, ix->physicalName);
    if (s.Step()) continue;  // keep the old physical name rather than clash
    renamed.emplace_back(ix, target);
  }
  if (!renamed.empty()) {
    SchemaEdit edit(conn_);
    {
      Statement get(conn_.Get(), "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?");
      Statement upd(conn_.Get(), "UPDATE sqlite_schema SET name = ?, sql = ? WHERE type = 'index' AND name = ?");
      for (const auto& [ix, target] : renamed) {
        get.Bind(1, ix->physicalName);
        if (!get.Step()) Fail("Index '" + ix->physicalName + "' vanished during a rename.");
        std::string sql = get.Text(0);
        get.Reset();
        // The text is carried into the file under the new name: it must be
        // the one CREATE INDEX statement it claims to be.
        StoredSchemaText stored = CheckStoredSchemaText(nullptr, sql, SchemaObjectKind::Index);
        if (stored.Refused())
          Fail("Cannot rename index '" + Printable(ix->physicalName) + "': " + stored.refusal + ".",
               err::kInvalidStatement);
        ParsedIndexName p = ParseCreateIndex(sql);
        if (!p.ok) Fail("Cannot read the definition of index '" + ix->physicalName + "'.");
        sql = sql.substr(0, p.begin) + Q(target) + sql.substr(p.end);
        ParsedIndexName check = ParseCreateIndex(sql);
        if (!check.ok || Tokenize(sql.substr(check.begin, check.end - check.begin))[0].value != target)
          Fail("Cannot rename index '" + ix->physicalName + "' of table '" + Printable(newName) + "'.");
        upd.Bind(1, target).Bind(2, sql).Bind(3, ix->physicalName).Run();
      }
    }
    edit.Commit();
    conn_.QueryInt("SELECT count(*) FROM sqlite_schema");
  }
  catalogue_.RenameTable(oldName, newName);
  scope.Commit();
  tableSql_.clear();

  for (auto& [ix, target] : renamed) ix->physicalName = target;
  for (auto& r : relations_) {
    if (SameName(r->table, oldName)) r->table = newName;
    if (SameName(r->foreignTable, oldName)) r->foreignTable = newName;
  }
  RenameTableModel(t, newName);
}

// ---- Fields and indexes of stored tables -------------------------------------------------------

void DbCore::AppendField(const std::shared_ptr<TableModel>& t, const std::shared_ptr<FieldModel>& f) {
  EnsureWritable();
  if (f->stored) Fail("Field '" + Printable(f->name) + "' is already part of a table.", err::kAlreadyAppended);
  CheckName(f->name);
  if (FindField(*t, f->name))
    Fail("Field '" + Printable(f->name) + "' is defined more than once in table '" + Printable(t->name) + "'.",
         err::kDefinedTwice);
  for (const auto& p : f->props) CheckName(p.name);
  KeepOwnFields(t->name, *f);
  MakeDeferredIndexes(t->name);
  CallScope scope(*this, true);
  tableSql_.clear();
  conn_.Exec("ALTER TABLE " + Q(t->name) + " ADD COLUMN " + ColumnSql(*t, *f, false, false, ""));
  NoteUncomputed(*t, *f);
  WriteFieldCatalogue(t->name, *f);
  int64_t pos = nextPropPos_;
  for (const auto& p : f->props) catalogue_.WriteProperty(PropOwner::Field, t->name, f->name, pos++, p);
  scope.Commit();
  nextPropPos_ = pos;
  f->stored = true;
  t->fields.push_back(f);
}

void DbCore::DeleteField(const std::shared_ptr<TableModel>& t, const std::string& name) {
  EnsureWritable();
  auto f = FindField(*t, name);
  if (!f)
    Fail(
        "Item not found in this collection: table '" + Printable(t->name) + "' has no field '" + Printable(name) + "'.",
        err::kItemNotFound);
  for (const auto& ix : t->indexes)
    for (const auto& xf : ix->fields)
      if (SameName(xf->name, name))
        Fail("Cannot delete field '" + Printable(f->name) + "'; it is part of index '" + Printable(ix->name) + "'.",
             err::kFieldInIndex);
  for (const auto& r : relations_)
    for (const auto& rf : r->fields)
      if ((SameName(r->table, t->name) && SameName(rf->name, name)) ||
          (SameName(r->foreignTable, t->name) && SameName(rf->foreignName, name)))
        Fail("Cannot delete field '" + Printable(f->name) + "'; it is part of relationship '" + Printable(r->name) +
                 "'.",
             err::kInRelationship);
  MakeDeferredIndexes(t->name);
  std::vector<std::string> dependents = Dependents(t->name, f->name);
  if (!dependents.empty() && !dropDependents_) {
    std::string list;
    for (const std::string& d : dependents) list += (list.empty() ? "" : "; ") + d;
    Fail("Cannot delete field '" + Printable(f->name) + "' of table '" + Printable(t->name) +
             "': what names it would be lost: " + list + ". Rebuild with dependents dropped to let them go.",
         err::kFieldInIndex);
  }
  CallScope scope(*this, true);
  tableSql_.clear();
  DropDependentObjects(dependents);
  conn_.Exec("ALTER TABLE " + Q(t->name) + " DROP COLUMN " + Q(f->name));
  catalogue_.ForgetField(t->name, f->name);
  scope.Commit();
  t->fields.erase(std::remove(t->fields.begin(), t->fields.end(), f), t->fields.end());
  f->valid = false;
}

void DbCore::AppendIndex(const std::shared_ptr<TableModel>& t, const std::shared_ptr<IndexModel>& ix) {
  EnsureWritable();
  if (ix->stored) Fail("Index '" + Printable(ix->name) + "' is already part of a table.", err::kAlreadyAppended);
  engine_model::CheckIndexDefinition(*t, *ix, ErrorSource());
  for (const auto& other : t->indexes)
    if (SameName(other->name, ix->name))
      Fail("Index '" + Printable(ix->name) + "' already exists in table '" + Printable(t->name) + "'.",
           err::kIndexExists);
  if (ix->primary)
    Fail("Cannot add primary index '" + Printable(ix->name) + "' to stored table '" + Printable(t->name) +
             "': SQLite fixes a table's primary key when the table is created.",
         err::kPrimaryKeyExists);
  std::string physical = NewIndexName(*t, t->name, ix->name);
  MakeDeferredIndexes(t->name);
  CallScope scope(*this, true);
  conn_.Exec(IndexSql(t->name, *ix, physical));
  catalogue_.WriteIndex(t->name, *ix, nextIndexPos_);
  scope.Commit();
  ++nextIndexPos_;
  ix->physicalName = physical;
  ix->stored = true;
  for (auto& f : ix->fields) f->stored = true;
  t->indexes.push_back(ix);
}

void DbCore::DeleteIndex(const std::shared_ptr<TableModel>& t, const std::string& name) {
  EnsureWritable();
  std::shared_ptr<IndexModel> ix;
  for (const auto& i : t->indexes)
    if (SameName(i->name, name)) ix = i;
  if (!ix)
    Fail(
        "Item not found in this collection: table '" + Printable(t->name) + "' has no index '" + Printable(name) + "'.",
        err::kItemNotFound);
  if (ix->primary || ix->physicalName.empty() || Lower(ix->physicalName).rfind("sqlite_autoindex_", 0) == 0)
    Fail("Cannot delete index '" + Printable(ix->name) + "' of table '" + Printable(t->name) +
             "': it is the table's primary key or a constraint of its definition.",
         err::kIndexInUse);
  if (ix->foreign)
    for (const auto& r : relations_)
      if (SameName(r->name, ix->name) && SameName(r->foreignTable, t->name))
        Fail("Cannot delete index '" + Printable(ix->name) + "'; relationship '" + Printable(r->name) + "' uses it.",
             err::kIndexInUse);
  MakeDeferredIndexes(t->name);
  CallScope scope(*this, true);
  conn_.Exec("DROP INDEX " + Q(ix->physicalName));
  catalogue_.ForgetIndex(t->name, ix->name);
  scope.Commit();
  t->indexes.erase(std::remove(t->indexes.begin(), t->indexes.end(), ix), t->indexes.end());
  ix->valid = false;
}

// ---- Relations -------------------------------------------------------------------------------------

namespace {

// True when a field of type `child` may refer to a key field of type
// `parent`: the columns store a key value alike, so the foreign key finds
// the same rows whichever of the two a value was written to
// (docs/sqlite-engine.md, "Relations: which field types may be joined").
//  - the same type code;
//  - two number kinds stored as numbers: the integer kinds (INTEGER
//    affinity) and Numeric, Decimal, Currency (NUMERIC affinity) differ
//    only in CAST: either column stores a whole number as the same integer,
//    a fraction as the same real, text that reads as a number as that
//    number;
//  - two text kinds (Text, Memo, Char: TEXT affinity, a length limit aside):
//    both store text as text and the key compares by the parent's collation;
//  - a child without a declared type (Long Binary, or a code the engine
//    writes no type for): it stores each value as given, and SQLite compares
//    it to the parent key after applying the key's affinity.
// Real kinds store whole numbers as reals and differ in precision; Boolean,
// dates and GUID carry a meaning of their own: those relate only to their
// own type.
bool RelatableTypes(int32_t parent, int32_t child) {
  if (parent == child) return true;
  auto kind = [](int32_t type) {
    switch (type) {
      case dao::dbByte:
      case dao::dbInteger:
      case dao::dbLong:
      case dao::dbBigInt:
      case dao::dbNumeric:
      case dao::dbDecimal:
      case dao::dbCurrency:
        return 'n';
      case dao::dbText:
      case dao::dbMemo:
      case dao::dbChar:
        return 't';
      case dao::dbLongBinary:
        return 'u';
      default:
        return DeclaredType(type, 0).empty() ? 'u' : 's';
    }
  };
  const char p = kind(parent), c = kind(child);
  return c == 'u' || (p == c && p != 's');
}

}  // namespace

void DbCore::CheckRelation(const RelationModel& r, std::shared_ptr<TableModel>& primary,
                           std::shared_ptr<TableModel>& foreign) {
  primary = FindTable(r.table);
  if (!primary)
    Fail("Cannot find table '" + Printable(r.table) + "' of relationship '" + Printable(r.name) + "'.",
         err::kTableNotFound);
  foreign = FindTable(r.foreignTable);
  if (!foreign)
    Fail("Cannot find table '" + Printable(r.foreignTable) + "' of relationship '" + Printable(r.name) + "'.",
         err::kTableNotFound);
  if (r.fields.empty())
    Fail("Relationship '" + Printable(r.name) + "' names no field: a relationship must be on at least one field.",
         err::kRelationFields);
  for (const auto& rf : r.fields) {
    auto pf = FindField(*primary, rf->name);
    if (!pf)
      Fail("Relationship '" + Printable(r.name) + "': table '" + Printable(primary->name) + "' has no field '" +
               Printable(rf->name) + "'.",
           err::kItemNotFound);
    auto ff = FindField(*foreign, rf->foreignName);
    if (!ff)
      Fail("Relationship '" + Printable(r.name) + "': table '" + Printable(foreign->name) + "' has no field '" +
               Printable(rf->foreignName) + "'.",
           err::kItemNotFound);
    if (!RelatableTypes(pf->type, ff->type))
      Fail("Relationship must be on the same number of fields with the same data types: '" + Printable(primary->name) +
               "." + Printable(pf->name) + "' and '" + Printable(foreign->name) + "." + Printable(ff->name) +
               "' differ in type.",
           err::kRelationFields);
  }
  if (r.attributes & dao::dbRelationDontEnforce) return;
  // SQLite enforces a foreign key only against a unique key of the parent.
  bool found = false;
  for (const auto& ix : primary->indexes) {
    if (!ix->unique || ix->fields.size() != r.fields.size()) continue;
    bool all = true;
    for (const auto& rf : r.fields) {
      bool in = false;
      for (const auto& xf : ix->fields) in = in || SameName(xf->name, rf->name);
      all = all && in;
    }
    if (all) found = true;
  }
  if (!found)
    Fail("No unique index found for the referenced field of the primary table '" + Printable(primary->name) +
             "' in relationship '" + Printable(r.name) + "'.",
         err::kNoUniqueIndex);
}

void DbCore::AppendRelation(const std::shared_ptr<RelationModel>& r) {
  EnsureWritable();
  if (r->stored) Fail("Relationship '" + Printable(r->name) + "' is already in the database.", err::kAlreadyAppended);
  CheckName(r->name);
  if (FindRelation(r->name)) Fail("Relationship '" + Printable(r->name) + "' already exists.", err::kObjectExists);
  std::shared_ptr<TableModel> primary, foreign;
  CheckRelation(*r, primary, foreign);
  // Store the names as the tables write them.
  r->table = primary->name;
  r->foreignTable = foreign->name;
  for (auto& rf : r->fields) {
    rf->name = FindField(*primary, rf->name)->name;
    rf->foreignName = FindField(*foreign, rf->foreignName)->name;
  }
  bool enforce = !(r->attributes & dao::dbRelationDontEnforce);

  std::string newSql;
  std::shared_ptr<IndexModel> fkIndex;
  if (enforce) {
    std::string current = CurrentTableSql(foreign->name);
    ParsedTable parsed = ParseCreateTable(current);
    if (!parsed.ok)
      Fail("Cannot add relationship '" + Printable(r->name) + "': the definition of table '" +
           Printable(foreign->name) + "' cannot be read.");
    newSql = current.substr(0, parsed.bodyClose) + ", " + ForeignKeyClause(*r) + current.substr(parsed.bodyClose);
    CheckSchemaText(newSql, foreign->name);
    // The foreign table gets an index on the relation's fields, as the
    // original engine makes one, unless an index already leads with them.
    bool covered = false;
    for (const auto& ix : foreign->indexes) {
      if (ix->fields.size() < r->fields.size()) continue;
      bool lead = true;
      for (size_t k = 0; k < r->fields.size(); ++k)
        lead = lead && SameName(ix->fields[k]->name, r->fields[k]->foreignName);
      covered = covered || lead;
    }
    bool nameTaken = false;
    for (const auto& ix : foreign->indexes) nameTaken = nameTaken || SameName(ix->name, r->name);
    if (!covered && !nameTaken) {
      fkIndex = std::make_shared<IndexModel>();
      fkIndex->name = r->name;
      fkIndex->foreign = true;
      for (const auto& rf : r->fields) {
        auto f = std::make_shared<FieldModel>();
        f->name = rf->foreignName;
        fkIndex->fields.push_back(f);
      }
      fkIndex->physicalName = foreign->name + "." + r->name;
    }
  }

  // SQLite enforces the key through the primary table's unique index, and
  // the check below reads both tables through theirs.
  MakeDeferredIndexes(primary->name);
  MakeDeferredIndexes(foreign->name);
  CallScope scope(*this, false);
  if (enforce) {
    // The rows already there must satisfy the relation: no row of the
    // foreign table whose fields are all set may lack a matching row in the
    // primary table. Asked as an anti-join, which SQLite runs as one pass
    // over the foreign table (or its index on the fields) with a key lookup
    // in the primary table per row; the same question as a correlated NOT
    // EXISTS costs two to four times as much. A matched primary row has its
    // first field set (it equals a set value), so a null there means no match.
    std::string notNull, match;
    for (size_t k = 0; k < r->fields.size(); ++k) {
      if (k) notNull += " AND ", match += " AND ";
      notNull += "c." + Q(r->fields[k]->foreignName) + " IS NOT NULL";
      match += "p." + Q(r->fields[k]->name) + " = c." + Q(r->fields[k]->foreignName);
    }
    std::string check = "SELECT 1 FROM " + Q(foreign->name) + " AS c LEFT JOIN " + Q(primary->name) + " AS p ON " +
                        match + " WHERE " + notNull + " AND p." + Q(r->fields[0]->name) + " IS NULL LIMIT 1";
    if (conn_.QueryInt(check))
      Fail("Data in table '" + Printable(foreign->name) + "' violates referential integrity rules: relationship '" +
               Printable(r->name) + "' cannot be made while rows of '" + Printable(foreign->name) +
               "' have no matching row in '" + Printable(primary->name) + "'.",
           err::kIntegrityViolated);
    if (fkIndex) {
      // An object of that name made by another tool keeps its place: the
      // relation then goes without an index of its own.
      std::string indexSql = IndexSql(foreign->name, *fkIndex, fkIndex->physicalName);
      if (conn_.TryExec(indexSql))
        catalogue_.WriteIndex(foreign->name, *fkIndex, nextIndexPos_);
      else
        fkIndex.reset();
    }
  }
  catalogue_.WriteRelation(*r, nextRelationPos_);
  scope.Commit();

  ++nextRelationPos_;
  if (fkIndex) {
    ++nextIndexPos_;
    fkIndex->stored = true;
    for (auto& f : fkIndex->fields) f->stored = true;
    foreign->indexes.push_back(fkIndex);
  }
  if (enforce) SetPendingTableSql(foreign->name, newSql);
  r->physical = enforce;
  r->stored = true;
  for (auto& f : r->fields) f->stored = true;
  relations_.push_back(r);
}

void DbCore::DeleteRelation(const std::string& name) {
  EnsureWritable();
  auto r = FindRelation(name);
  if (!r)
    Fail("Item not found in this collection: there is no relationship '" + Printable(name) + "'.", err::kItemNotFound);
  auto foreign = FindTable(r->foreignTable);
  std::string newSql;
  if (r->physical && foreign) {
    std::string current = CurrentTableSql(foreign->name);
    ParsedTable parsed = ParseCreateTable(current);
    const ParsedForeignKey* hit = nullptr;
    for (const auto& fk : parsed.foreignKeys)
      if (!fk.name.empty() && SameName(fk.name, r->name)) hit = &fk;
    if (!hit) {
      // A key without a name: find it by its tables and fields.
      for (const auto& fk : parsed.foreignKeys) {
        if (!SameName(fk.parent, r->table) || fk.columns.size() != r->fields.size()) continue;
        bool same = true;
        for (size_t k = 0; k < fk.columns.size(); ++k) {
          same = same && SameName(fk.columns[k], r->fields[k]->foreignName);
          if (!fk.parentColumns.empty()) same = same && SameName(fk.parentColumns[k], r->fields[k]->name);
        }
        if (same) {
          hit = &fk;
          break;
        }
      }
    }
    if (!hit)
      Fail("Cannot delete relationship '" + Printable(r->name) +
           "': its foreign key is not found in the definition of '" + Printable(foreign->name) + "'.");
    newSql = current.substr(0, hit->begin) + current.substr(hit->end);
    CheckSchemaText(newSql, foreign->name);
  }
  std::shared_ptr<IndexModel> fkIndex;
  if (foreign)
    for (const auto& ix : foreign->indexes)
      if (ix->foreign && SameName(ix->name, r->name)) fkIndex = ix;

  if (foreign) MakeDeferredIndexes(foreign->name);
  CallScope scope(*this, false);
  if (fkIndex && !fkIndex->physicalName.empty()) {
    conn_.Exec("DROP INDEX " + Q(fkIndex->physicalName));
    catalogue_.ForgetIndex(foreign->name, fkIndex->name);
  }
  catalogue_.ForgetRelation(r->name);
  scope.Commit();

  if (fkIndex) {
    foreign->indexes.erase(std::remove(foreign->indexes.begin(), foreign->indexes.end(), fkIndex),
                           foreign->indexes.end());
    fkIndex->valid = false;
  }
  if (!newSql.empty()) SetPendingTableSql(foreign->name, newSql);
  relations_.erase(std::remove(relations_.begin(), relations_.end(), r), relations_.end());
  r->valid = false;
}

// ---- Queries ------------------------------------------------------------------------------------

std::shared_ptr<QueryModel> DbCore::CreateQuery(const std::string& name, const std::string& sql) {
  EnsureWritable();
  CheckName(name);
  CallScope scope(*this, false);
  CheckNewObjectName(name, false);
  // A query is a view as well when its Jet SQL translates into SQLite with
  // exactly the same meaning; otherwise it lives in the catalogue alone,
  // and the reason is kept to be told.
  std::optional<std::string> viewSql;
  std::string viewNote;
  jet::Translation view = TranslateView(*this, sql);
  if (!view.exact) {
    viewNote = view.reason;
  } else {
    std::string create = "CREATE VIEW " + Q(name) + " AS " + view.sql;
    Statement::Prepared made = Statement::TryPrepare(conn_.Get(), create);
    if (!made.Ok()) {
      viewNote = made.error;
    } else if (!made.statement || !IsBlankTail(made.tail)) {
      viewNote = "its translation is not one statement";
    } else {
      Savepoint sp(conn_, "sch_view");
      if (made.statement.TryStep() == SQLITE_DONE) {
        sp.Release();
        viewSql = create;
      } else {
        viewNote = sqlite3_errmsg(conn_.Get());
      }
    }
  }
  catalogue_.WriteQuery(name, sql, nextQueryPos_, viewSql);
  scope.Commit();
  ++nextQueryPos_;
  auto q = std::make_shared<QueryModel>();
  q->name = name;
  q->sql = sql;
  q->hasView = viewSql.has_value();
  q->viewNote = viewNote;
  q->stored = true;
  queries_.push_back(q);
  return q;
}

void DbCore::DeleteQuery(const std::string& name) {
  EnsureWritable();
  auto q = FindQuery(name);
  if (!q) Fail("Item not found in this collection: there is no query '" + Printable(name) + "'.", err::kItemNotFound);
  CallScope scope(*this, false);
  if (q->hasView) conn_.Exec("DROP VIEW IF EXISTS " + Q(q->name));
  catalogue_.ForgetQuery(q->name);
  scope.Commit();
  queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
  q->valid = false;
}

// ---- Properties -----------------------------------------------------------------------------------

void DbCore::NoteInherited(const std::string& tableName, const PropModel& prop) {
  const std::string note = "Table '" + tableName + "' inherits fields from '" + prop.value.ToText() +
                           "' in the description; a SQLite table inherits nothing: they are fields of its own here.";
  if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) notes_.push_back(note);
}

// A new field's properties, given before it is stored: which tables it
// comes from is not kept (see AppendProperty), only named.
void DbCore::KeepOwnFields(const std::string& tableName, FieldModel& f) {
  std::erase_if(f.props, [&](const PropModel& p) {
    if (!SameName(p.name, dao::kInheritedFrom)) return false;
    NoteInherited(tableName, p);
    return true;
  });
}

void DbCore::AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                            std::vector<PropModel>& list, const PropModel& prop) {
  // Which tables a field comes from is an engine's with table inheritance
  // (PostgreSQL); a SQLite table inherits nothing: its fields are its own.
  if (owner == PropOwner::Field && SameName(prop.name, dao::kInheritedFrom)) {
    NoteInherited(tableName, prop);
    return;
  }
  CallScope scope(*this, false);
  catalogue_.WriteProperty(owner, tableName, objectName, nextPropPos_, prop);
  scope.Commit();
  ++nextPropPos_;
  list.push_back(prop);
}

void DbCore::DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                            std::vector<PropModel>& list, const std::string& name) {
  CallScope scope(*this, false);
  catalogue_.DeleteProperty(owner, tableName, objectName, name);
  scope.Commit();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const PropModel& p) { return SameName(p.name, name); }),
             list.end());
}

void DbCore::SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              PropModel& prop, const Variant& value) {
  if (owner == PropOwner::Field && SameName(prop.name, dao::kInheritedFrom)) return;
  CallScope scope(*this, false);
  catalogue_.SetPropertyValue(owner, tableName, objectName, prop.name, value);
  scope.Commit();
  prop.value = value;
}

// ---- Statements -----------------------------------------------------------------------------------

void DbCore::Execute(const std::string& text) {
  EnsureWritable();
  // The statement may be written in Jet SQL (the original engine's dialect,
  // told apart as docs/jet-sql.md describes): it runs as its exact SQLite
  // translation, or not at all.
  std::string sql = text;
  {
    EngineCatalog catalog(*this);
    jet::Options options;
    options.catalog = &catalog;
    jet::ScriptLine line = jet::TranslateScriptLine(text, options);
    if (line.dialect == jet::Dialect::Jet) {
      if (!line.translation.exact)
        Fail("This Jet SQL statement cannot be run on SQLite with the same meaning (" + line.translation.reason +
                 "), and was not run: '" + Printable(text) + "'.",
             err::kInvalidStatement);
      sql = line.translation.sql;
    }
  }
  std::vector<Token> tokens = Tokenize(sql);
  const Token& first = tokens[0];
  if (first.kind == TokenKind::Word && IsTransactionWord(first.text))
    Fail("Transaction statements cannot be run with Execute ('" + std::string(first.text) +
             "'): use BeginTrans, CommitTrans and Rollback of the workspace.",
         err::kInvalidStatement);
  bool outside = first.Is("VACUUM") || first.Is("ATTACH") || first.Is("DETACH");
  if (outside && explicitLevel_ > 0)
    Fail("'" + std::string(first.text) + "' cannot run inside a transaction.", err::kInvalidStatement);
  // A plain INSERT into a table whose indexes wait for its first rows makes
  // them after the rows are in; any other statement could read or depend
  // on any index, so every waiting one is made first.
  const std::string target = DeferredInsertTarget(tokens);
  if (target.empty()) MakeDeferredIndexes("");
  auto prepare = [&](Statement& out) {
    Statement::Prepared p = Statement::TryPrepare(conn_.Get(), sql);
    if (!p.Ok()) Fail(p.error, p.extendedCode);
    if (!p.statement)
      Fail(
          "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE': the text holds no "
          "statement.",
          err::kInvalidStatement);
    if (!IsBlankTail(p.tail)) Fail("Characters found after end of SQL statement.", err::kCharactersAfterEnd);
    if (p.statement.ReadOnly() && p.statement.ColumnCount() > 0)
      Fail("Cannot execute a select query.", err::kCannotExecuteSelect);
    out = std::move(p.statement);
  };
  if (outside) {
    // These run outside any transaction: what is pending is committed first.
    if (!sqlite3_get_autocommit(conn_.Get())) {
      FlushSchema();
      conn_.Exec("COMMIT");
    }
    Statement st;
    prepare(st);
    st.Run();
    Load();
    return;
  }
  CallScope scope(*this, true);
  Statement st;
  bool indexesMade = target.empty();
  auto makeIndexes = [&] {
    for (const std::string& index : deferredIndexes_.at(Lower(target))) conn_.Exec(index);
    indexesMade = true;
  };
  if (indexesMade) {
    prepare(st);
  } else {
    try {
      prepare(st);
    } catch (const ole::EOleException&) {
      // The statement may need the indexes as it is compiled (a foreign key
      // of another table that names this one asks for its unique index):
      // make them and try once more; a statement that is wrong anyway
      // fails again with its own error.
      makeIndexes();
      prepare(st);
    }
  }
  int64_t before = conn_.QueryInt("PRAGMA schema_version");
  st.Run();
  bool schemaChanged = conn_.QueryInt("PRAGMA schema_version") != before;
  // Inside this call: rows that break a unique index fail the statement,
  // which then leaves nothing, as if the index had been there all along.
  if (!indexesMade) makeIndexes();
  if (schemaChanged) Load();
  scope.Commit();
  if (!target.empty()) deferredIndexes_.erase(Lower(target));
}

std::string DbCore::DeferredInsertTarget(const std::vector<Token>& tokens) const {
  if (deferredIndexes_.empty()) return "";
  auto at = [&](size_t i) -> const Token& { return tokens[std::min(i, tokens.size() - 1)]; };
  auto isName = [](const Token& t) { return t.kind == TokenKind::Word || t.kind == TokenKind::Quoted; };
  // INSERT INTO [main.]table ...: not INSERT OR ..., not REPLACE, and no
  // upsert (ON CONFLICT), whose outcome depends on the unique indexes.
  if (!at(0).Is("INSERT") || !at(1).Is("INTO") || !isName(at(2))) return "";
  std::string name = at(2).value;
  if (at(3).IsPunct('.')) {
    if (!SameName(name, "main") || !isName(at(4))) return "";
    name = at(4).value;
  }
  for (const Token& t : tokens)
    if (t.Is("CONFLICT")) return "";
  return deferredIndexes_.count(Lower(name)) ? name : "";
}

void DbCore::MakeDeferredIndexes(const std::string& table) {
  if (deferredIndexes_.empty()) return;
  std::vector<std::string> keys;
  if (table.empty()) {
    for (const auto& entry : deferredIndexes_) keys.push_back(entry.first);
  } else if (deferredIndexes_.count(Lower(table))) {
    keys.push_back(Lower(table));
  }
  if (keys.empty()) return;
  {
    Savepoint sp(conn_, "sch_index");
    for (const std::string& key : keys)
      for (const std::string& index : deferredIndexes_.at(key)) conn_.Exec(index);
    sp.Release();
  }
  for (const std::string& key : keys) deferredIndexes_.erase(key);
}

Variant DbCore::QueryValue(const std::string& sql) {
  CheckOpen();
  // Only a query gets as far as SQLite: the first word says what the
  // statement is, SQLite's compiler confirms that it reads and only reads.
  std::vector<Token> tokens = Tokenize(sql);
  const Token& first = tokens[0];
  if (first.kind == TokenKind::End) Fail("Invalid SQL statement: the text holds no query.", err::kInvalidStatement);
  if (!first.Is("SELECT") && !first.Is("WITH") && !first.Is("VALUES"))
    Fail("Only a query (SELECT) can return a value; '" + Printable(std::string(first.text)) +
             "' is refused and nothing was run.",
         err::kInvalidOperation);
  Statement::Prepared p = Statement::TryPrepare(conn_.Get(), sql);
  if (!p.Ok()) Fail(p.error, p.extendedCode);
  if (!p.statement) Fail("Invalid SQL statement: the text holds no query.", err::kInvalidStatement);
  if (!IsBlankTail(p.tail)) Fail("Characters found after end of SQL statement.", err::kCharactersAfterEnd);
  Statement& stmt = p.statement;
  if (!stmt.ReadOnly() || stmt.ColumnCount() == 0)
    Fail(
        "Only a read-only query can return a value: the statement would change the database or returns no "
        "columns, and was not run.",
        err::kInvalidOperation);
  if (int n = stmt.ParameterCount(); n > 0)
    Fail("Too few parameters. Expected " + std::to_string(n) +
             ": the query takes parameters, which cannot be given "
             "here.",
         err::kTooFewParameters);
  if (!stmt.Step()) return Variant::Empty();
  switch (stmt.ColumnType(0)) {
    case SQLITE_INTEGER:
      return Variant::I8(stmt.Int(0));
    case SQLITE_FLOAT:
      return Variant::R8(stmt.Double(0));
    case SQLITE_TEXT:
      return Variant::Str(stmt.Text(0));
    case SQLITE_NULL:
      return Variant::Null();
    default:
      // A variant here carries no bytes: a binary value cannot be returned
      // without losing it.
      Fail("The query returns a binary value, which cannot be returned as a single value.", err::kInvalidOperation);
  }
}

int64_t DbCore::RecordCount(const std::string& table) {
  CheckOpen();
  try {
    // SQLite counts through the smallest index where it can.
    return conn_.QueryInt("SELECT count(*) FROM " + Q(table));
  } catch (const ole::EOleException&) {
    // An index whose collation this program does not have cannot even be
    // prepared; the table itself can still be counted.
    return conn_.QueryInt("SELECT count(*) FROM " + Q(table) + " NOT INDEXED");
  }
}

}  // namespace sqlite_engine
