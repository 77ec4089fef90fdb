#include "engine/postgres/PgCore.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "MDao/Names.h"
#include "engine/model/StoredValue.h"
#include "engine/postgres/PgEngine.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/JetCatalog.h"
#include "engine/sqlite/SqlText.h"
#include "jet/Jet.h"
#include "jet/JetTypes.h"

namespace pg_engine {

using sqlite_engine::InferAttributes;
using sqlite_engine::Lower;
using sqlite_engine::Printable;
using sqlite_engine::SameName;
using sqlite_engine::StandardSize;
using sqlite_engine::Token;
using sqlite_engine::Tokenize;
using sqlite_engine::TokenKind;
namespace err = sqlite_engine::err;

namespace {
// The naming rule is both engines': a name it refuses is this engine's error.
void CheckName(const std::string& name) {
  try {
    sqlite_engine::CheckName(name);
  } catch (ole::EOleException& e) {
    e.Source = kErrorSource;
    throw;
  }
}
}  // namespace

namespace {

// The catalogue: what PostgreSQL's own schema has no place for (a field's
// Jet type, size and texts, index flags, relations that are not enforced,
// stored queries, user-defined properties). One catalogue serves every
// schema of the database: each row carries the schema it describes (nsp,
// the last column, so that a catalogue made before it was there takes it by
// ADD COLUMN and has the same layout).
// The statements that make the catalogue's tables, "@." standing for
// where they go (PgCore::Cat).
const char* const kCatalogueSql = R"(
CREATE TABLE IF NOT EXISTS @.database (name text, value text, nsp text NOT NULL, PRIMARY KEY (nsp, name));
CREATE TABLE IF NOT EXISTS @.fields (tbl text, field text, type integer, size integer, attributes integer,
  default_value text, validation_rule text, validation_text text, allow_zero_length boolean, required boolean,
  nsp text NOT NULL, PRIMARY KEY (nsp, tbl, field));
CREATE TABLE IF NOT EXISTS @.indexes (tbl text, name text, physical text, position bigint, required boolean,
  is_foreign boolean, nsp text NOT NULL, PRIMARY KEY (nsp, tbl, name));
CREATE TABLE IF NOT EXISTS @.relations (name text, position bigint, tbl text, foreign_tbl text,
  attributes integer, fields text, foreign_fields text, physical text, nsp text NOT NULL, PRIMARY KEY (nsp, name));
CREATE TABLE IF NOT EXISTS @.queries (name text, position bigint, sql text, nsp text NOT NULL,
  PRIMARY KEY (nsp, name));
CREATE TABLE IF NOT EXISTS @.properties (owner integer, tbl text, object text, name text, position bigint,
  type integer, value bytea, nsp text NOT NULL, PRIMARY KEY (nsp, owner, tbl, object, name));
)";

// The catalogue's tables and the key of each (after nsp).
struct CatalogueTable {
  const char* name;
  const char* key;
};
const CatalogueTable kCatalogueTables[] = {{"database", "name"},     {"fields", "tbl, field"},
                                           {"indexes", "tbl, name"}, {"relations", "name"},
                                           {"queries", "name"},      {"properties", "owner, tbl, object, name"}};

using Params = std::vector<std::optional<std::string>>;

std::string Num(int64_t n) { return std::to_string(n); }

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// "{1,2}" or "1 2" as numbers.
std::vector<int> Numbers(std::string text) {
  for (char& c : text)
    if (c == '{' || c == '}' || c == ',') c = ' ';
  std::vector<int> out;
  std::istringstream in(text);
  int n;
  while (in >> n) out.push_back(n);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& text) {
  std::string out;
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 2; i + 1 < text.size(); i += 2) out += static_cast<char>(val(text[i]) << 4 | val(text[i + 1]));
  return out;
}

bool IsAutoIncrement(const FieldModel& f) { return (f.attributes & dao::dbAutoIncrField) != 0; }

// The Jet type of a column made by another tool, from PostgreSQL's type.
void PhysicalType(const std::string& typname, int typmod, bool identity, int32_t& type, int32_t& size) {
  size = 0;
  if (typname == "bool")
    type = dao::dbBoolean;
  else if (typname == "int2")
    type = dao::dbInteger;
  else if (typname == "int4")
    type = dao::dbLong;
  else if (typname == "int8")
    type = dao::dbBigInt;
  else if (typname == "float4")
    type = dao::dbSingle;
  else if (typname == "float8")
    type = dao::dbDouble;
  else if (typname == "money")
    type = dao::dbCurrency;
  else if (typname == "numeric")
    type = typmod == ((19 << 16) | 4) + 4 ? dao::dbCurrency : dao::dbDecimal;
  else if (typname == "date" || typname == "timestamp" || typname == "timestamptz" || typname == "time")
    type = dao::dbDate;
  else if ((typname == "varchar" || typname == "bpchar") && typmod > 4 && typmod - 4 <= 255) {
    type = typname == "bpchar" ? dao::dbChar : dao::dbText;
    size = typmod - 4;
  } else if (typname == "bytea")
    type = dao::dbLongBinary;
  else if (typname == "uuid")
    type = dao::dbGUID;
  else
    type = dao::dbMemo;
  (void)identity;
  if (size == 0) size = StandardSize(type);
}

// A default another tool wrote, as the Jet text that means it where there
// is one (a number, a text, true/false); else the expression as written.
std::string DefaultText(const std::string& expr) {
  std::string e = expr;
  // 'text'::type
  if (!e.empty() && e[0] == '\'') {
    size_t end = 1;
    std::string value;
    while (end < e.size()) {
      if (e[end] == '\'') {
        if (end + 1 < e.size() && e[end + 1] == '\'') {
          value += '\'';
          end += 2;
          continue;
        }
        break;
      }
      value += e[end++];
    }
    if (end < e.size() && (end + 1 == e.size() || e.compare(end + 1, 2, "::") == 0)) {
      std::string quoted = "\"";
      for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    }
  }
  if (e == "true") return "True";
  if (e == "false") return "False";
  if (e == "now()" || e == "CURRENT_TIMESTAMP" || e == "LOCALTIMESTAMP" || e == "LOCALTIMESTAMP(0)") return "Now()";
  return e;
}

}  // namespace

std::string TypeSql(int32_t type, int32_t attributes) {
  const bool counter = (attributes & dao::dbAutoIncrField) != 0;
  switch (type) {
    case dao::dbBoolean:
    case dao::dbByte:
    case dao::dbInteger:
      return "smallint";
    case dao::dbLong:
      return counter ? "integer GENERATED BY DEFAULT AS IDENTITY" : "integer";
    case dao::dbBigInt:
      return counter ? "bigint GENERATED BY DEFAULT AS IDENTITY" : "bigint";
    case dao::dbCurrency:
      return "numeric(19,4)";
    case dao::dbSingle:
      return "real";
    case dao::dbDouble:
    case dao::dbFloat:
      return "double precision";
    case dao::dbDate:
    case dao::dbTime:
    case dao::dbTimeStamp:
      return "timestamp(0) without time zone";
    case dao::dbText:
    case dao::dbChar:
    case dao::dbMemo:
      return "citext";
    case dao::dbBinary:
    case dao::dbVarBinary:
    case dao::dbLongBinary:
      return "bytea";
    case dao::dbGUID:
      return "uuid";
    case dao::dbDecimal:
    case dao::dbNumeric:
      return "numeric";
    default:
      Fail("Invalid field data type " + std::to_string(type) + ".", err::kInvalidOperation);
  }
}

namespace {
// The type without the identity clause, as format_type() writes it.
std::string BareType(int32_t type) { return TypeSql(type, 0); }
}  // namespace

// ---- Savepoints ---------------------------------------------------------------------

class Scope {
 public:
  explicit Scope(PgCore& db) : db_(db) {
    db_.EnsureTransaction();
    name_ = "sch_call_" + std::to_string(++depth_);
    // Sent with the call's own statements: a call that only sends (its
    // results not needed until the end) makes one round trip, and its end
    // collects them, so a refusal still raises from the call that made it.
    db_.conn_->Send("SAVEPOINT " + name_);
  }
  void Commit() {
    db_.conn_->Send("RELEASE SAVEPOINT " + name_);
    db_.conn_->Collect();
    done_ = true;
  }
  ~Scope() {
    --depth_;
    if (done_ || !db_.conn_) return;
    try {
      // What is still due is collected first (a refusal among it is the
      // error already on its way out), then the call is undone.
      try {
        db_.conn_->Collect();
      } catch (...) {
      }
      db_.conn_->Exec("ROLLBACK TO SAVEPOINT " + name_ + "; RELEASE SAVEPOINT " + name_);
    } catch (...) {
    }
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  PgCore& db_;
  std::string name_;
  bool done_ = false;
  // Scopes open on the calling thread (each thread works on its own
  // connections), which numbers the savepoints of nested scopes.
  static inline thread_local int depth_ = 0;
};

// ---- Opening ------------------------------------------------------------------------

PgCore::~PgCore() {
  try {
    Close();
  } catch (...) {
  }
}

void PgCore::Connect(const std::string& uri, bool exclusive, bool readOnly) {
  conn_ = std::make_unique<Connection>(uri);
  fileName_ = conn_->Name();
  readOnly_ = readOnly;
  Result s = conn_->Exec("SELECT current_schema()");
  if (s.IsNull(0, 0))
    Fail("Cannot use '" + fileName_ + "': its search path names no schema that exists.", err::kFileNotFound);
  schema_ = s.Text(0, 0);
  PlaceCatalogue();
  if (readOnly) conn_->Exec("SET default_transaction_read_only TO on");
  LocateCitext();
  if (exclusive) {
    // Held by this session until it ends: two rebuilds never interleave.
    Result lock = conn_->Exec("SELECT pg_try_advisory_lock(hashtext('schemora:' || current_database()), hashtext($1))",
                              Params{schema_});
    if (!lock.Bool(0, 0))
      Fail("Could not use '" + fileName_ + "'; the database is in use by another rebuild (schema '" + schema_ + "').",
           err::kFileInUse);
  }
}

std::shared_ptr<PgCore> PgCore::Open(const std::string& uri, bool exclusive, bool readOnly) {
  std::shared_ptr<PgCore> db(new PgCore());
  db->Connect(uri, exclusive, readOnly);
  db->Load();
  return db;
}

std::shared_ptr<PgCore> PgCore::Create(const std::string& uri, const std::string& locale, int32_t options) {
  std::shared_ptr<PgCore> db(new PgCore());
  db->Connect(uri, true, false);
  db->EnsureTransaction();
  Connection& c = *db->conn_;
  const Params schema{db->schema_};
  if (db->schema_ == "schemora")
    Fail("Cannot make a database in schema 'schemora' of '" + db->fileName_ +
             "': it holds the catalogue of every Schemora database of the server's database; name another schema.",
         err::kDatabaseExists);
  db->MigrateCatalogue();
  // What the schema holds now, and whether a database of ours made it.
  const int64_t held = c.Exec(
                            "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f')" +
                                db->NotCatalogue("c.relname"),
                            schema)
                           .Int(0, 0);
  // The catalogue describes each schema apart: only this schema's rows count.
  const bool catalogue = c.Exec("SELECT to_regclass($1) IS NOT NULL", Params{db->Cat("database")}).Bool(0, 0);
  bool catalogued = false, ours = false;
  if (catalogue) {
    Result rows = c.Exec("SELECT EXISTS (SELECT 1 FROM " + db->Cat("database") +
                             " WHERE nsp = $1 AND name = 'Locale'), "
                             "EXISTS (SELECT 1 FROM " +
                             db->Cat("database") + " WHERE nsp = $1) OR EXISTS (SELECT 1 FROM " + db->Cat("fields") +
                             " WHERE "
                             "nsp = $1) OR EXISTS (SELECT 1 FROM " +
                             db->Cat("queries") + " WHERE nsp = $1) OR EXISTS (SELECT 1 FROM " + db->Cat("relations") +
                             " WHERE nsp = $1)",
                         schema);
    // Made by this engine's create: its catalogue has the locale row (a
    // catalogue added later to another tool's database by a rebuild has not).
    ours = rows.Bool(0, 0);
    catalogued = rows.Bool(0, 1);
  }
  // Only a schema this engine made (or an empty one) is replaced: tables
  // another tool made are not ours to drop.
  if ((options & kReplaceExisting) && held > 0 && !ours)
    Fail("Cannot replace the database '" + db->fileName_ + "': schema '" + db->schema_ + "' holds " +
             std::to_string(held) +
             " tables or views that no Schemora database made; nothing was changed. Empty the schema, or name "
             "another database or schema.",
         err::kDatabaseExists);
  if (options & kReplaceExisting) {
    // In a schema of ours, a table its catalogue does not know that holds
    // rows was added by another tool (or a Script): its rows are not ours
    // to lose.
    std::vector<std::string> filled;
    if (catalogue) {
      Result strangers = c.Exec(
          "SELECT c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname "
          "= $1 AND c.relkind IN ('r', 'p', 'm', 'f') AND NOT c.relispartition" +
              db->NotCatalogue("c.relname") + " AND NOT EXISTS (SELECT 1 FROM " + db->Cat("fields") +
              " f WHERE f.nsp = $1 AND f.tbl = c.relname) ORDER BY 1",
          schema);
      for (int i = 0; i < strangers.Rows(); ++i) {
        const std::string name = strangers.Text(i, 0);
        // A foreign table's rows live elsewhere: counted as held.
        if (strangers.Text(i, 1) == "f" ||
            c.Exec("SELECT EXISTS (SELECT 1 FROM " + db->Qualified(name) + ")").Bool(0, 0))
          filled.push_back("'" + name + "'");
      }
    }
    if (!filled.empty())
      Fail("Cannot replace the database '" + db->fileName_ + "': schema '" + db->schema_ + "' holds " +
               (filled.size() == 1 ? "the table " : "the tables ") + Join(filled, ", ") +
               ", which its Schemora database did not make, with rows in them; nothing was changed. Drop or move "
               "them first, or name another database or schema.",
           err::kDatabaseExists);
    Result objects = c.Exec(
        "SELECT c.relkind, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f') AND NOT c.relispartition " +
            db->NotCatalogue("c.relname") +
            " "
            "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = c.oid AND d.deptype IN ('a', 'i'))",
        schema);
    for (int i = 0; i < objects.Rows(); ++i) {
      const std::string kind = objects.Text(i, 0);
      const char* what = kind == "v"   ? "VIEW"
                         : kind == "m" ? "MATERIALIZED VIEW"
                         : kind == "S" ? "SEQUENCE"
                         : kind == "f" ? "FOREIGN TABLE"
                                       : "TABLE";
      c.Exec(std::string("DROP ") + what + " IF EXISTS " + db->Qualified(objects.Text(i, 1)) + " CASCADE");
    }
    // This schema's catalogue rows only: the other schemas' databases keep theirs.
    if (catalogue)
      for (const CatalogueTable& t : kCatalogueTables)
        c.Exec("DELETE FROM " + db->Cat(t.name) + " WHERE nsp = $1", schema);
  } else {
    if (held > 0 || catalogued)
      Fail("Database already exists: '" + db->fileName_ + "' holds " + std::to_string(held) +
               " tables or views in schema '" + db->schema_ + "'; a new database is made only in an empty schema.",
           err::kDatabaseExists);
  }
  db->EnsureCitext();
  c.Exec(db->CatalogueSql());
  c.Exec("INSERT INTO " + db->Cat("database") +
             " VALUES ('Locale', $2, $1), ('Version', '2', $1) ON CONFLICT (nsp, name) DO "
             "NOTHING",
         Params{db->schema_, locale});
  db->Load();
  return db;
}

void PgCore::Close() {
  if (!conn_) return;
  std::unique_ptr<Connection> conn = std::move(conn_);
  for (auto& t : Tables()) t->valid = false;
  for (auto& r : relations_) r->valid = false;
  for (auto& q : queries_) q->valid = false;
  if (!conn->InTransaction()) return;
  // Closing inside BeginTrans throws the transaction away.
  conn->Exec(explicitLevel_ > 0 ? "ROLLBACK" : "COMMIT");
  explicitLevel_ = 0;
}

void PgCore::EnsureWritable() {
  CheckOpen();
  if (readOnly_) Fail("Cannot update. Database or object is read-only: '" + fileName_ + "'.", err::kReadOnly);
  // A catalogue without schemas is moved before the first change, not at
  // open: reading (an import) never writes.
  if (legacy_) {
    MigrateCatalogue();
    legacy_ = false;
    hasCatalogue_ = true;
  }
}

void PgCore::EnsureTransaction() {
  if (!conn_->InTransaction()) conn_->Exec(readOnly_ ? "BEGIN READ ONLY" : "BEGIN");
}

void PgCore::EnsureCatalogue() {
  if (hasCatalogue_) return;
  MigrateCatalogue();
  conn_->Exec(CatalogueSql());
  conn_->Exec("INSERT INTO " + Cat("database") + " VALUES ('Version', '2', $1) ON CONFLICT (nsp, name) DO NOTHING",
              Params{schema_});
  hasCatalogue_ = true;
}

// The catalogue goes in the schema "schemora" (one for every schema of the
// database) where it is there or the role may make it; a role that may
// create objects in its own schema but no schema in the database keeps it
// there, as tables named schemora_* beside its own. Found once where it is,
// it stays there.
void PgCore::PlaceCatalogue() {
  Result r = conn_->Exec(
      "SELECT to_regclass($1) IS NOT NULL, to_regnamespace('schemora') IS NOT NULL, "
      "has_database_privilege(current_database(), 'CREATE')",
      Params{Ident(schema_) + ".schemora_fields"});
  catInSchema_ = r.Bool(0, 0) || (!r.Bool(0, 1) && !r.Bool(0, 2));
  catPrefix_ = catInSchema_ ? Ident(schema_) + ".schemora_" : "schemora.";
}

std::string PgCore::CatalogueSql() const {
  std::string sql = catInSchema_ ? "" : "CREATE SCHEMA IF NOT EXISTS schemora;";
  for (const char* c = kCatalogueSql; *c; ++c) {
    if (c[0] == '@' && c[1] == '.') {
      sql += catPrefix_;
      ++c;
    } else {
      sql += *c;
    }
  }
  return sql;
}

std::string PgCore::NotCatalogue(const std::string& column) const {
  if (!catInSchema_) return "";
  std::string names;
  for (const CatalogueTable& t : kCatalogueTables)
    names += std::string(names.empty() ? "" : ", ") + "'schemora_" + t.name + "'";
  return " AND " + column + " NOT IN (" + names + ")";
}

bool PgCore::LegacyCatalogue() {
  return conn_
      ->Exec(
          "SELECT to_regclass($1) IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_attribute WHERE "
          "attrelid = to_regclass($1) AND attname = 'nsp' AND NOT attisdropped)",
          Params{Cat("fields")})
      .Bool(0, 0);
}

// A catalogue made before rows carried their schema described one schema,
// the one its create or rebuild worked in: the schema whose tables have the
// most of its (table, field) rows and whose views have the most of its
// queries' names. Nothing matching (a database made from a description
// without tables, whose tables were dropped since): "public", where a
// connection works unless its search path says otherwise.
std::string PgCore::LegacyOwner() {
  Result r = conn_->Exec(
      "SELECT nsp FROM ("
      "SELECT n.nspname AS nsp FROM " +
      Cat("fields") +
      " f JOIN pg_class c ON c.relname = f.tbl AND c.relkind IN ('r', "
      "'p') JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND a.attname = "
      "f.field AND NOT a.attisdropped "
      "UNION ALL SELECT n.nspname FROM " +
      Cat("queries") +
      " q JOIN pg_class c ON c.relname = q.name AND c.relkind IN "
      "('v', 'm') JOIN pg_namespace n ON n.oid = c.relnamespace) m "
      "WHERE nsp <> 'schemora' GROUP BY nsp ORDER BY count(*) DESC, nsp = 'public' DESC, nsp LIMIT 1");
  return r.Rows() > 0 ? r.Text(0, 0) : std::string("public");
}

// Gives every row of a catalogue made before rows carried their schema the
// schema it described (LegacyOwner), and keys the tables by schema. Runs in
// the open transaction, under a lock on the catalogue, so two sessions
// never move it twice.
void PgCore::MigrateCatalogue() {
  if (!LegacyCatalogue()) return;
  EnsureTransaction();
  conn_->Exec("LOCK TABLE " + Cat("fields") + " IN ACCESS EXCLUSIVE MODE");
  if (!LegacyCatalogue()) return;
  const std::string owner = LegacyOwner();
  for (const CatalogueTable& t : kCatalogueTables) {
    const std::string table = Cat(t.name);
    if (!conn_->Exec("SELECT to_regclass($1) IS NOT NULL", Params{table}).Bool(0, 0)) continue;
    Result key = conn_->Exec("SELECT conname FROM pg_constraint WHERE conrelid = ($1)::regclass AND contype = 'p'",
                             Params{table});
    std::string sql = "ALTER TABLE " + table + " ADD COLUMN IF NOT EXISTS nsp text; UPDATE " + table +
                      " SET nsp = " + Literal(owner) + " WHERE nsp IS NULL; ALTER TABLE " + table +
                      " ALTER COLUMN nsp SET NOT NULL";
    if (key.Rows() > 0) sql += ", DROP CONSTRAINT " + Ident(key.Text(0, 0));
    sql += ", ADD PRIMARY KEY (nsp, " + std::string(t.key) + ")";
    conn_->Exec(sql);
  }
  conn_->Exec("UPDATE " + Cat("database") + " SET value = '2' WHERE name = 'Version'");
  notes_.push_back("The catalogue of schema '" + owner +
                   "' now names its schema in every row, so other schemas of the database can hold databases of "
                   "their own.");
}

// ---- Transactions --------------------------------------------------------------------

void PgCore::BeginTrans() {
  CheckOpen();
  EnsureTransaction();
  conn_->Exec("SAVEPOINT sch_level_" + std::to_string(explicitLevel_ + 1));
  ++explicitLevel_;
}

void PgCore::CommitTrans() {
  CheckOpen();
  if (explicitLevel_ == 0) Fail("CommitTrans without BeginTrans: no transaction is open.", err::kNoTransaction);
  conn_->Exec("RELEASE SAVEPOINT sch_level_" + std::to_string(explicitLevel_));
  if (--explicitLevel_ == 0 && conn_->InTransaction()) conn_->Exec("COMMIT");
}

void PgCore::CheckPending() {
  CheckOpen();
  // Constraints declared deferrable are checked at the commit: checked now.
  if (conn_->InTransaction()) conn_->Exec("SET CONSTRAINTS ALL IMMEDIATE");
}

void PgCore::Rollback() {
  CheckOpen();
  if (explicitLevel_ == 0) Fail("Rollback without BeginTrans: no transaction is open.", err::kNoTransaction);
  const std::string sp = "sch_level_" + std::to_string(explicitLevel_);
  conn_->Exec("ROLLBACK TO SAVEPOINT " + sp + "; RELEASE SAVEPOINT " + sp);
  --explicitLevel_;
  // The model goes back with the database.
  Load();
}

// ---- Reading the schema ---------------------------------------------------------------

// What a load reads and hands from one step to the next: the catalogue's
// rows, and the tables and columns by their numbers in pg_catalog.
namespace {

// What the catalogue says of a field.
struct FieldCat {
  int32_t type, size, attributes;
  std::string defaultValue, rule, text;
  bool allowZeroLength, required;
};

// A column as pg_attribute gives it.
struct ColumnFacts {
  std::string typname, formatted;  // the type's name, and as format_type writes it
  int typmod = 0;
  std::optional<std::string> def;
  bool identity = false;
};

// A field's type, size, attributes and texts: the catalogue's, while its row
// holds for the column as it is (the type the engine makes for it, or, for
// a column another tool made and a rebuild changed, the type and size it
// reads as), else read from the column.
void TypeField(FieldModel& f, const ColumnFacts& col, const FieldCat* cat) {
  int32_t physicalType = 0, physicalSize = 0;
  PhysicalType(col.typname, col.typmod, col.identity, physicalType, physicalSize);
  const bool fits =
      cat &&
      (BareType(cat->type) == col.formatted ||
       (physicalType == cat->type && (!sqlite_engine::HasLengthLimit(physicalType) || physicalSize == cat->size)));
  if (fits && ((cat->attributes & dao::dbAutoIncrField) != 0) == col.identity) {
    f.type = cat->type;
    f.size = cat->size;
    f.attributes = cat->attributes;
    f.defaultValue = cat->defaultValue;
    f.validationRule = cat->rule;
    f.validationText = cat->text;
    f.allowZeroLength = cat->allowZeroLength;
    // A key's column is NOT NULL on PostgreSQL whatever Required says.
    f.required = cat->required;
    return;
  }
  f.type = physicalType;
  f.size = physicalSize;
  f.attributes = InferAttributes(f.type, col.identity && (f.type == dao::dbLong || f.type == dao::dbBigInt));
  if (col.def && !col.identity) f.defaultValue = DefaultText(*col.def);
  f.allowZeroLength = true;
}

}  // namespace

struct PgCore::LoadState {
  std::map<std::pair<std::string, std::string>, FieldCat> fieldCat;
  struct IndexCat {
    std::string name;
    bool required, foreign;
    int64_t position;
  };
  std::map<std::pair<std::string, std::string>, IndexCat> indexCat;  // (table, physical)
  std::map<std::tuple<int, std::string, std::string>, std::vector<PropModel>> props;
  std::vector<std::shared_ptr<RelationModel>> catRelations;
  std::map<std::string, std::shared_ptr<RelationModel>> relationByPhysical;
  std::set<std::string> catQueryNames;
  std::map<int64_t, std::shared_ptr<TableModel>> byOid;
  std::map<std::pair<int64_t, int>, std::shared_ptr<FieldModel>> byAttnum;
  // Which catalogue rows are this schema's: a condition on $1, the schema.
  std::string mine = "nsp = $1";
};

void PgCore::Load() {
  ForgetModel();
  LoadState st;
  ReadCatalogueRows(st);
  ReadCatalogueObjects(st);
  ReadTables(st);
  ReadColumns(st);
  ReadIndexes(st);
  ReadRelations(st);
  ReadViews(st);
  CheckReadNames();
}

// The catalogue's rows of this schema for fields, indexes and properties,
// when there is a catalogue.
void PgCore::ReadCatalogueRows(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  hasCatalogue_ = c.Exec("SELECT to_regclass($1) IS NOT NULL", Params{Cat("fields")}).Bool(0, 0);
  // Rows of this schema only. A catalogue made before rows carried their
  // schema (moved at the first change: EnsureWritable) is this schema's
  // when its tables are here (LegacyOwner), else no one's here.
  legacy_ = hasCatalogue_ && LegacyCatalogue();
  if (legacy_) {
    hasCatalogue_ = LegacyOwner() == schema_;
    st.mine = "$1::text IS NOT NULL";
  }

  nextPosition_ = 1;
  if (!hasCatalogue_) return;
  Result f = c.Exec(
      "SELECT tbl, field, type, size, attributes, default_value, validation_rule, validation_text, "
      "allow_zero_length, required FROM " +
          Cat("fields") + " WHERE " + st.mine,
      schema);
  for (int i = 0; i < f.Rows(); ++i)
    st.fieldCat[{f.Text(i, 0), f.Text(i, 1)}] = FieldCat{static_cast<int32_t>(f.Int(i, 2)),
                                                         static_cast<int32_t>(f.Int(i, 3)),
                                                         static_cast<int32_t>(f.Int(i, 4)),
                                                         f.Text(i, 5),
                                                         f.Text(i, 6),
                                                         f.Text(i, 7),
                                                         f.Bool(i, 8),
                                                         f.Bool(i, 9)};
  Result x =
      c.Exec("SELECT tbl, name, physical, required, is_foreign, position FROM " + Cat("indexes") + " WHERE " + st.mine,
             schema);
  for (int i = 0; i < x.Rows(); ++i) {
    st.indexCat[{x.Text(i, 0), x.Text(i, 2)}] =
        LoadState::IndexCat{x.Text(i, 1), x.Bool(i, 3), x.Bool(i, 4), x.Int(i, 5)};
    nextPosition_ = std::max(nextPosition_, x.Int(i, 5) + 1);
  }
  Result p = c.Exec("SELECT owner, tbl, object, name, type, value, position FROM " + Cat("properties") + " WHERE " +
                        st.mine + " ORDER BY position",
                    schema);
  for (int i = 0; i < p.Rows(); ++i) {
    st.props[{static_cast<int>(p.Int(i, 0)), p.Text(i, 1), p.Text(i, 2)}].push_back(
        PropModel{p.Text(i, 3), static_cast<int32_t>(p.Int(i, 4)), engine_model::DecodeValue(Unhex(p.Text(i, 5)))});
    nextPosition_ = std::max(nextPosition_, p.Int(i, 6) + 1);
  }
}

// The catalogue's relations (their Jet names, and those not enforced) and
// stored queries of this schema; the queries join the model.
void PgCore::ReadCatalogueObjects(LoadState& st) {
  if (!hasCatalogue_) return;
  Connection& c = *conn_;
  const Params schema{schema_};
  const std::string& mine = st.mine;
  Result r = c.Exec("SELECT name, tbl, foreign_tbl, attributes, fields, foreign_fields, physical, position FROM " +
                        Cat("relations") + " WHERE " + mine + " ORDER BY position",
                    schema);
  for (int i = 0; i < r.Rows(); ++i) {
    auto rel = std::make_shared<RelationModel>();
    rel->name = r.Text(i, 0);
    rel->table = r.Text(i, 1);
    rel->foreignTable = r.Text(i, 2);
    rel->attributes = static_cast<int32_t>(r.Int(i, 3));
    auto names = Split(r.Text(i, 4), '\n'), foreign = Split(r.Text(i, 5), '\n');
    for (size_t k = 0; k < names.size() && k < foreign.size(); ++k) {
      auto f = std::make_shared<FieldModel>();
      f->name = names[k];
      f->foreignName = foreign[k];
      f->stored = true;
      rel->fields.push_back(f);
    }
    rel->stored = true;
    st.catRelations.push_back(rel);
    if (!r.IsNull(i, 6)) st.relationByPhysical[r.Text(i, 2) + "\n" + r.Text(i, 6)] = rel;
    nextPosition_ = std::max(nextPosition_, r.Int(i, 7) + 1);
  }
  Result q =
      c.Exec("SELECT name, sql, position FROM " + Cat("queries") + " WHERE " + mine + " ORDER BY position", schema);
  for (int i = 0; i < q.Rows(); ++i) {
    auto query = std::make_shared<QueryModel>();
    query->name = q.Text(i, 0);
    query->sql = q.Text(i, 1);
    query->props = st.props[{static_cast<int>(PropOwner::Query), query->name, ""}];
    query->stored = true;
    queries_.push_back(query);
    st.catQueryNames.insert(Lower(query->name));
    nextPosition_ = std::max(nextPosition_, q.Int(i, 2) + 1);
  }
}

// The schema's tables (partitions are their parent's), with their
// catalogue properties.
void PgCore::ReadTables(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  Result t = c.Exec(
      "SELECT c.oid::bigint, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND NOT c.relispartition" +
          NotCatalogue("c.relname") + " ORDER BY c.oid",
      schema);
  for (int i = 0; i < t.Rows(); ++i) {
    auto table = std::make_shared<TableModel>();
    table->name = t.Text(i, 1);
    table->stored = true;
    table->props = st.props[{static_cast<int>(PropOwner::Table), table->name, ""}];
    st.byOid[t.Int(i, 0)] = table;
    AddTableModel(table);
  }
}

// Columns a table inherits: the parents that give each one, named as the
// description's property "InheritedFrom" (a parent of another schema with
// its schema). Partitions are not tables here: their parent holds them.
std::map<std::pair<int64_t, std::string>, std::string> PgCore::InheritedColumns() {
  std::map<std::pair<int64_t, std::string>, std::string> inheritedFrom;
  Result inh = conn_->Exec(
      "SELECT i.inhrelid::bigint, a.attname, string_agg(CASE WHEN pn.nspname = $1 THEN p.relname ELSE pn.nspname "
      "|| '.' || p.relname END, ', ' ORDER BY i.inhseqno) FROM pg_inherits i JOIN pg_class ch ON ch.oid = "
      "i.inhrelid JOIN pg_namespace cn ON cn.oid = ch.relnamespace JOIN pg_class p ON p.oid = i.inhparent JOIN "
      "pg_namespace pn ON pn.oid = p.relnamespace JOIN pg_attribute a ON a.attrelid = i.inhparent AND a.attnum > 0 "
      "AND NOT a.attisdropped WHERE cn.nspname = $1 AND NOT ch.relispartition GROUP BY 1, 2",
      Params{schema_});
  for (int i = 0; i < inh.Rows(); ++i) inheritedFrom[{inh.Int(i, 0), inh.Text(i, 1)}] = inh.Text(i, 2);
  return inheritedFrom;
}

// The tables' columns as fields, with their catalogue rows and properties.
void PgCore::ReadColumns(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  const std::map<std::pair<int64_t, std::string>, std::string> inheritedFrom = InheritedColumns();
  Result a = c.Exec(
      "SELECT a.attrelid::bigint, a.attnum, a.attname, t.typname, CASE WHEN t.typname = 'citext' THEN 'citext' ELSE "
      "format_type(a.atttypid, a.atttypmod) END, "
      "a.atttypmod, a.attnotnull, pg_get_expr(d.adbin, d.adrelid), a.attidentity <> '' "
      "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_type t ON t.oid = CASE WHEN (SELECT typtype FROM pg_type WHERE oid = a.atttypid) = 'd' "
      "THEN (SELECT typbasetype FROM pg_type WHERE oid = a.atttypid) ELSE a.atttypid END "
      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
      "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped "
      "ORDER BY a.attrelid, a.attnum",
      schema);
  for (int i = 0; i < a.Rows(); ++i) {
    auto it = st.byOid.find(a.Int(i, 0));
    if (it == st.byOid.end()) continue;
    TableModel& table = *it->second;
    auto f = std::make_shared<FieldModel>();
    f->name = a.Text(i, 2);
    ColumnFacts col{a.Text(i, 3), a.Text(i, 4), static_cast<int>(a.Int(i, 5)), a.Optional(i, 7), false};
    col.identity = a.Bool(i, 8) ||
                   (col.def && col.def->rfind("nextval(", 0) == 0 && (col.typname == "int4" || col.typname == "int8"));
    f->required = a.Bool(i, 6);
    auto cat = st.fieldCat.find({table.name, f->name});
    TypeField(*f, col, cat == st.fieldCat.end() ? nullptr : &cat->second);
    f->props = st.props[{static_cast<int>(PropOwner::Field), table.name, f->name}];
    // Which parents give the column is the database's to say, never the
    // catalogue's.
    std::erase_if(f->props, [](const PropModel& p) { return SameName(p.name, dao::kInheritedFrom); });
    auto parents = inheritedFrom.find({a.Int(i, 0), f->name});
    if (parents != inheritedFrom.end())
      f->props.push_back(PropModel{dao::kInheritedFrom, dao::dbText, Variant::Str(parents->second)});
    f->stored = true;
    st.byAttnum[{a.Int(i, 0), static_cast<int>(a.Int(i, 1))}] = f;
    table.fields.push_back(f);
  }
}

void PgCore::ReadIndexes(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  // Indexes the model can hold: on columns (no expression), whole (no WHERE).
  std::map<const IndexModel*, int64_t> indexPosition;
  Result x = c.Exec(
      "SELECT i.indrelid::bigint, ic.relname, i.indisprimary, i.indisunique, i.indkey::text, i.indoption::text, "
      "i.indexprs IS NOT NULL OR i.indpred IS NOT NULL "
      "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_namespace n ON n.oid = ic.relnamespace "
      "WHERE n.nspname = $1 ORDER BY i.indrelid, i.indisprimary DESC, ic.oid",
      schema);
  for (int i = 0; i < x.Rows(); ++i) {
    auto it = st.byOid.find(x.Int(i, 0));
    if (it == st.byOid.end() || x.Bool(i, 6)) continue;
    TableModel& table = *it->second;
    auto ix = std::make_shared<IndexModel>();
    ix->physicalName = x.Text(i, 1);
    auto cat = st.indexCat.find({table.name, ix->physicalName});
    ix->name = cat != st.indexCat.end() ? cat->second.name : ix->physicalName;
    ix->primary = x.Bool(i, 2);
    ix->unique = x.Bool(i, 3) || ix->primary;
    ix->required = cat != st.indexCat.end() ? cat->second.required : ix->primary;
    ix->foreign = cat != st.indexCat.end() && cat->second.foreign;
    std::vector<int> keys = Numbers(x.Text(i, 4)), options = Numbers(x.Text(i, 5));
    bool ok = true;
    for (size_t k = 0; k < keys.size() && ok; ++k) {
      auto field = st.byAttnum.find({x.Int(i, 0), keys[k]});
      if (field == st.byAttnum.end()) {
        ok = false;
        break;
      }
      auto f = std::make_shared<FieldModel>();
      f->name = field->second->name;
      f->attributes = k < options.size() && (options[k] & 1) ? dao::dbDescending : 0;
      f->stored = true;
      ix->fields.push_back(f);
    }
    if (!ok) continue;
    ix->stored = true;
    table.indexes.push_back(ix);
    indexPosition[ix.get()] = cat != st.indexCat.end() ? cat->second.position : INT64_MAX;
  }
  // In the order they were made (the catalogue's), other tools' last.
  for (auto& table : Tables())
    std::stable_sort(table->indexes.begin(), table->indexes.end(),
                     [&](const auto& a, const auto& b) { return indexPosition[a.get()] < indexPosition[b.get()]; });
}

void PgCore::ReadRelations(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  // Foreign keys are relations; the catalogue gives their Jet names.
  Result fk = c.Exec(
      "SELECT con.conname, con.conrelid::bigint, con.confrelid::bigint, con.conkey::text, con.confkey::text, "
      "con.confupdtype, con.confdeltype FROM pg_constraint con JOIN pg_namespace n ON n.oid = con.connamespace "
      "WHERE n.nspname = $1 AND con.contype = 'f' ORDER BY con.oid",
      schema);
  std::set<RelationModel*> placed;
  for (int i = 0; i < fk.Rows(); ++i) {
    auto child = st.byOid.find(fk.Int(i, 1)), parent = st.byOid.find(fk.Int(i, 2));
    if (child == st.byOid.end() || parent == st.byOid.end()) continue;
    std::vector<int> childKeys = Numbers(fk.Text(i, 3)), parentKeys = Numbers(fk.Text(i, 4));
    auto known = st.relationByPhysical.find(child->second->name + "\n" + fk.Text(i, 0));
    std::shared_ptr<RelationModel> rel;
    if (known != st.relationByPhysical.end()) {
      rel = known->second;
    } else {
      rel = std::make_shared<RelationModel>();
      rel->name = fk.Text(i, 0);
      rel->table = parent->second->name;
      rel->foreignTable = child->second->name;
      if (fk.Text(i, 5) == "c") rel->attributes |= dao::dbRelationUpdateCascade;
      if (fk.Text(i, 6) == "c") rel->attributes |= dao::dbRelationDeleteCascade;
      for (size_t k = 0; k < childKeys.size() && k < parentKeys.size(); ++k) {
        auto pf = st.byAttnum.find({fk.Int(i, 2), parentKeys[k]}), cf = st.byAttnum.find({fk.Int(i, 1), childKeys[k]});
        if (pf == st.byAttnum.end() || cf == st.byAttnum.end()) continue;
        auto f = std::make_shared<FieldModel>();
        f->name = pf->second->name;
        f->foreignName = cf->second->name;
        f->stored = true;
        rel->fields.push_back(f);
      }
      rel->stored = true;
    }
    rel->physical = true;
    placed.insert(rel.get());
    relations_.push_back(rel);
  }
  // Relations that are not enforced live in the catalogue alone; the
  // catalogue's order comes first, then foreign keys other tools made.
  std::vector<std::shared_ptr<RelationModel>> ordered;
  for (auto& rel : st.catRelations)
    if (placed.count(rel.get()) ||
        ((rel->attributes & dao::dbRelationDontEnforce) && FindTable(rel->table) && FindTable(rel->foreignTable)))
      ordered.push_back(rel);
  for (auto& rel : relations_)
    if (std::find(ordered.begin(), ordered.end(), rel) == ordered.end()) ordered.push_back(rel);
  relations_ = std::move(ordered);
}

void PgCore::ReadViews(LoadState& st) {
  Connection& c = *conn_;
  const Params schema{schema_};
  // Views other tools made are queries too (their SQL is PostgreSQL's). A
  // materialized view is not a query (it holds rows of its own, refreshed
  // when its maker says): it is the database's, kept as it is.
  Result v = c.Exec(
      "SELECT c.relname, pg_get_viewdef(c.oid), c.relkind = 'm' FROM pg_class c JOIN pg_namespace n ON n.oid = "
      "c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('v', 'm') ORDER BY c.oid",
      schema);
  for (int i = 0; i < v.Rows(); ++i) {
    const std::string name = v.Text(i, 0);
    if (st.catQueryNames.count(Lower(name))) {
      if (auto q = FindQuery(name)) q->hasView = true;
      continue;
    }
    if (v.Bool(i, 2)) continue;
    auto q = std::make_shared<QueryModel>();
    q->name = name;
    q->sql = v.Text(i, 1);
    while (!q->sql.empty() && (q->sql.back() == ';' || q->sql.back() == ' ' || q->sql.back() == '\n'))
      q->sql.pop_back();
    while (!q->sql.empty() && (q->sql.front() == ' ' || q->sql.front() == '\n')) q->sql.erase(0, 1);
    q->hasView = true;
    q->viewNote.clear();
    q->stored = true;
    queries_.push_back(q);
  }
}

// The names the rest of the program cannot carry (a description, a form, a
// SQLite or Access file match names without regard to case and refuse some
// characters): refused when read, each named, rather than one at a time
// later, or worse, one object taken for another.
void PgCore::CheckReadNames() const {
  std::vector<std::string> faults;
  auto check = [&](const std::string& what, const std::string& name) {
    std::string problem = dao::NameProblem(name);
    if (!problem.empty() && problem.back() == '.') problem.pop_back();
    if (!problem.empty()) faults.push_back(what + " \"" + Printable(name) + "\" (" + problem + ")");
  };
  auto twice = [&](const std::string& what, const std::vector<std::string>& names) {
    std::map<std::string, std::string> seen;
    for (const auto& n : names) {
      auto [it, fresh] = seen.emplace(Lower(n), n);
      if (!fresh)
        faults.push_back(what + " \"" + Printable(it->second) + "\" and \"" + Printable(n) +
                         "\" (names that differ only in letter case are one name here)");
    }
  };
  std::vector<std::string> objects;
  for (const auto& t : Tables()) {
    check("table", t->name);
    objects.push_back(t->name);
    std::vector<std::string> fields, indexes;
    for (const auto& f : t->fields) {
      check("field of table \"" + Printable(t->name) + "\":", f->name);
      fields.push_back(f->name);
    }
    for (const auto& ix : t->indexes) {
      check("index of table \"" + Printable(t->name) + "\":", ix->name);
      indexes.push_back(ix->name);
    }
    twice("fields of table \"" + Printable(t->name) + "\":", fields);
    twice("indexes of table \"" + Printable(t->name) + "\":", indexes);
  }
  std::vector<std::string> relations;
  for (const auto& r : relations_) {
    check("relation", r->name);
    relations.push_back(r->name);
  }
  for (const auto& q : queries_) {
    check("view", q->name);
    objects.push_back(q->name);
  }
  twice("tables or views", objects);
  twice("relations", relations);
  if (faults.empty()) return;
  if (faults.size() > 20) {
    const size_t more = faults.size() - 20;
    faults.resize(20);
    faults.push_back("and " + std::to_string(more) + " more");
  }
  Fail("Cannot read '" + fileName_ + "': schema '" + schema_ + "' holds names a description cannot carry: " +
           Join(faults, "; ") + ". Nothing was read; rename them in the database first (ALTER ... RENAME TO).",
       err::kInvalidName);
}

// ---- Definitions --------------------------------------------------------------------

void PgCore::CheckNewObjectName(const std::string& name) const {
  if (FindTable(name)) Fail("Table '" + Printable(name) + "' already exists.", err::kTableExists);
  if (FindQuery(name)) Fail("Object '" + Printable(name) + "' already exists.", err::kObjectExists);
}

// The checks every new table definition passes before anything is made
// (the engines' common ones), with PostgreSQL's limits on a name.
void PgCore::CheckTable(const TableModel& t) const {
  engine_model::CheckTableDefinition(t, kErrorSource, [](engine_model::NameOf what, const std::string& name) {
    if (what != engine_model::NameOf::Index) Ident(name);
  });
}

// A field as the PostgreSQL emitter reads it: a GUID is a uuid column here,
// not text, so the emitter knows nothing of its values.
static jet::Column FieldForJet(const FieldModel& f) {
  jet::Column c = jet::ColumnOfField(f.name, f.type);
  if (f.type == dao::dbGUID) c.type = jet::Type::Any;
  return c;
}

// A Jet expression (a default or a rule) rendered by the PostgreSQL
// emitter; a rendering that compares text through citext makes the
// extension first, so that the type is named with its schema.
template <class Render>
jet::Translation PgCore::RenderWithCitext(Render render) {
  jet::Options options;
  options.citextType = citextType_;
  jet::Translation tr = render(options);
  if (tr.exact && !hasCitext_ && tr.sql.find("citext") != std::string::npos) {
    EnsureCitext();
    options.citextType = citextType_;
    tr = render(options);
  }
  return tr;
}

std::optional<std::string> PgCore::DefaultSql(const TableModel& t, const FieldModel& f) {
  std::string text = f.defaultValue;
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.front() == '=') text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  const std::string lower = Lower(text);
  if (lower == "now()") return std::string("LOCALTIMESTAMP(0)");
  if (lower == "date()") return std::string("CURRENT_DATE::timestamp(0)");
  const jet::Column field = FieldForJet(f);
  jet::Translation tr =
      RenderWithCitext([&](const jet::Options& o) { return jet::TranslateDefaultForPostgres(text, field, o); });
  if (tr.exact && field.type == jet::Type::Any && tr.sql != "(NULL)") {
    tr.exact = false;
    tr.reason = "PostgreSQL takes no such value as a default of a " + BareType(f.type) + " column";
  }
  if (tr.exact) return tr.sql;
  notes_.push_back("Default value '" + f.defaultValue + "' of field '" + t.name + "." + f.name +
                   "' is kept in the description but not applied by PostgreSQL: " + tr.reason + ".");
  return std::nullopt;
}

std::optional<std::string> PgCore::RuleSql(const TableModel& t, const FieldModel& f) {
  if (f.validationRule.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  const jet::Column field = FieldForJet(f);
  jet::Translation tr = RenderWithCitext(
      [&](const jet::Options& o) { return jet::TranslateRuleForPostgres(f.validationRule, Ident(f.name), field, o); });
  if (tr.exact) return tr.sql;
  notes_.push_back("Validation rule '" + f.validationRule + "' of field '" + t.name + "." + f.name +
                   "' is kept in the description but not enforced by PostgreSQL: " + tr.reason + ".");
  return std::nullopt;
}

// Text fields are citext: the extension is made the first time one is,
// also in a database another tool made.
void PgCore::EnsureCitext() {
  if (hasCitext_) return;
  try {
    conn_->Exec("CREATE EXTENSION IF NOT EXISTS citext");
  } catch (const ole::EOleException& e) {
    Fail("Text fields need PostgreSQL's citext extension (the contrib package), and it cannot be made in '" +
         fileName_ + "': " + e.Message);
  }
  LocateCitext();
}

// The extension lives in one schema of the database, not always one the
// search path names: its type is written with that schema, and the schema
// goes at the end of this session's search path, so that comparisons and
// LIKE written by the engine (CHECKs, views) take citext's operators, which
// ignore case, rather than text's.
void PgCore::LocateCitext() {
  Result r = conn_->Exec(
      "SELECT n.nspname, n.nspname = ANY (current_schemas(false)) FROM pg_extension e JOIN pg_namespace n ON n.oid = "
      "e.extnamespace WHERE e.extname = 'citext'");
  if (r.Rows() == 0) return;
  citextType_ = Ident(r.Text(0, 0)) + ".citext";
  if (!r.Bool(0, 1))
    conn_->Exec("SELECT set_config('search_path', current_setting('search_path') || ', ' || quote_ident($1), false)",
                Params{r.Text(0, 0)});
  hasCitext_ = true;
}

std::string PgCore::TypeName(const std::string& bare) const { return bare == "citext" ? citextType_ : bare; }

std::string PgCore::ColumnSql(const TableModel& t, const FieldModel& f) {
  const std::string q = Ident(f.name);
  if (BareType(f.type) == "citext") EnsureCitext();
  std::string sql = q + " " + TypeName(TypeSql(f.type, f.attributes));
  if (f.required) sql += " NOT NULL";
  if (!IsAutoIncrement(f))
    if (auto d = DefaultSql(t, f)) sql += " DEFAULT " + *d;
  if (f.type == dao::dbBoolean)
    sql += " CONSTRAINT " + Ident(FitName(f.name + ".kind")) + " CHECK (" + q + " IN (0, -1))";
  if (f.type == dao::dbByte)
    sql += " CONSTRAINT " + Ident(FitName(f.name + ".kind")) + " CHECK (" + q + " BETWEEN 0 AND 255)";
  if (sqlite_engine::HasLengthLimit(f.type) && f.size > 0)
    sql += " CONSTRAINT " + Ident(FitName(f.name + ".size")) + " CHECK (" +
           (f.type == dao::dbBinary || f.type == dao::dbVarBinary ? "octet_length(" : "char_length(") + q +
           ") <= " + Num(f.size) + ")";
  if (auto r = RuleSql(t, f)) sql += " CONSTRAINT " + Ident(FitName(f.name + ".rule")) + " CHECK (" + *r + ")";
  // A calculated field is a plain column here: said, never silently.
  const std::string expression = engine_model::CalculatedExpression(f);
  if (!expression.empty())
    notes_.push_back("Field '" + t.name + "." + f.name + "' is a calculated field (Expression " + expression +
                     "): it is kept in the description, but PostgreSQL computes no value for it (this engine makes "
                     "no generated columns yet); a plain column, which rows copied from Access leave empty");
  return sql;
}

namespace {
std::string KeyList(const IndexModel& ix) {
  std::vector<std::string> cols;
  for (const auto& f : ix.fields) cols.push_back(Ident(f->name) + ((f->attributes & dao::dbDescending) ? " DESC" : ""));
  return Join(cols, ", ");
}
std::string PlainList(const IndexModel& ix) {
  std::vector<std::string> cols;
  for (const auto& f : ix.fields) cols.push_back(Ident(f->name));
  return Join(cols, ", ");
}
}  // namespace

std::string PgCore::PrimaryKeySql(const TableModel& t, const IndexModel& ix) const {
  return "CONSTRAINT " + Ident(FitName(t.name + "." + ix.name)) + " PRIMARY KEY (" + PlainList(ix) + ")";
}

std::string PgCore::IndexSql(const TableModel& t, const IndexModel& ix) const {
  return std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX " + Ident(FitName(t.name + "." + ix.name)) +
         " ON " + Qualified(t.name) + " (" + KeyList(ix) + ")";
}

// ---- Catalogue writes ------------------------------------------------------------------

void PgCore::WriteField(const std::string& table, const FieldModel& f) {
  EnsureCatalogue();
  conn_->Exec("INSERT INTO " + Cat("fields") +
                  " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (nsp, tbl, field) "
                  "DO UPDATE "
                  "SET required = EXCLUDED.required, "
                  "type = EXCLUDED.type, size = EXCLUDED.size, attributes = EXCLUDED.attributes, default_value = "
                  "EXCLUDED.default_value, validation_rule = EXCLUDED.validation_rule, validation_text = "
                  "EXCLUDED.validation_text, "
                  "allow_zero_length = EXCLUDED.allow_zero_length",
              Params{table, f.name, Num(f.type), Num(f.size), Num(f.attributes), f.defaultValue, f.validationRule,
                     f.validationText, std::string(f.allowZeroLength ? "t" : "f"), std::string(f.required ? "t" : "f"),
                     schema_});
}

void PgCore::WriteIndex(const std::string& table, const IndexModel& ix) {
  EnsureCatalogue();
  conn_->Exec("INSERT INTO " + Cat("indexes") +
                  " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (nsp, tbl, name) DO UPDATE SET "
                  "physical = "
                  "EXCLUDED.physical, required = EXCLUDED.required, is_foreign = EXCLUDED.is_foreign",
              Params{table, ix.name, ix.physicalName, Num(nextPosition_++), std::string(ix.required ? "t" : "f"),
                     std::string(ix.foreign ? "t" : "f"), schema_});
}

void PgCore::WriteProperty(PropOwner owner, const std::string& table, const std::string& object, const PropModel& p) {
  // Which parents give a column is read from the database each time.
  if (owner == PropOwner::Field && SameName(p.name, dao::kInheritedFrom)) return;
  EnsureCatalogue();
  conn_->Exec("INSERT INTO " + Cat("properties") +
                  " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (nsp, owner, tbl, object, "
                  "name) DO UPDATE SET type = EXCLUDED.type, value = EXCLUDED.value",
              Params{Num(static_cast<int>(owner)), table, object, p.name, Num(nextPosition_++), Num(p.type),
                     Hex(engine_model::EncodeValue(p.value)), schema_});
}

void PgCore::WriteRelation(const RelationModel& r) {
  EnsureCatalogue();
  std::vector<std::string> names, foreign;
  for (const auto& f : r.fields) {
    names.push_back(f->name);
    foreign.push_back(f->foreignName);
  }
  conn_->Send("DELETE FROM " + Cat("relations") + " WHERE nsp = $2 AND lower(name) = lower($1)",
              Params{r.name, schema_});
  conn_->Send(
      "INSERT INTO " + Cat("relations") + " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      Params{r.name, Num(nextPosition_++), r.table, r.foreignTable, Num(r.attributes), Join(names, "\n"),
             Join(foreign, "\n"), r.physical ? std::optional<std::string>(FitName(r.name)) : std::nullopt, schema_});
}

void PgCore::ForgetTableCatalogue(const std::string& table) {
  if (!hasCatalogue_) return;
  // One statement for the three kinds of rows.
  conn_->Send("WITH f AS (DELETE FROM " + Cat("fields") + " WHERE nsp = $3 AND tbl = $1), i AS (DELETE FROM " +
                  Cat("indexes") +
                  " WHERE "
                  "nsp = $3 AND tbl = $1) DELETE FROM " +
                  Cat("properties") + " WHERE nsp = $3 AND tbl = $1 AND owner <> $2",
              Params{table, Num(static_cast<int>(PropOwner::Query)), schema_});
}

namespace {
// INSERT INTO table VALUES (...), (...): one statement for many rows of
// `width` parameters each.
void InsertRows(Connection& c, const std::string& table, size_t width, const Params& params) {
  if (params.empty()) return;
  std::string sql = "INSERT INTO " + table + " VALUES ";
  for (size_t row = 0; row * width < params.size(); ++row) {
    sql += row ? ", (" : "(";
    for (size_t k = 0; k < width; ++k) sql += (k ? ", $" : "$") + std::to_string(row * width + k + 1);
    sql += ")";
  }
  c.Send(sql, params);
}
}  // namespace

// The catalogue rows of a whole table, in one statement per kind.
void PgCore::WriteTableCatalogue(const TableModel& t) {
  ForgetTableCatalogue(t.name);
  EnsureCatalogue();
  const std::string yes = "t", no = "f";
  Params fields, indexes, props;
  for (const auto& f : t.fields)
    fields.insert(fields.end(),
                  {t.name, f->name, Num(f->type), Num(f->size), Num(f->attributes), f->defaultValue, f->validationRule,
                   f->validationText, f->allowZeroLength ? yes : no, f->required ? yes : no, schema_});
  for (const auto& ix : t.indexes)
    indexes.insert(indexes.end(), {t.name, ix->name, ix->physicalName, Num(nextPosition_++), ix->required ? yes : no,
                                   ix->foreign ? yes : no, schema_});
  auto prop = [&](PropOwner owner, const std::string& object, const PropModel& p) {
    props.insert(props.end(), {Num(static_cast<int>(owner)), t.name, object, p.name, Num(nextPosition_++), Num(p.type),
                               Hex(engine_model::EncodeValue(p.value)), schema_});
  };
  for (const auto& p : t.props) prop(PropOwner::Table, "", p);
  for (const auto& f : t.fields)
    for (const auto& p : f->props)
      if (!SameName(p.name, dao::kInheritedFrom)) prop(PropOwner::Field, f->name, p);
  InsertRows(*conn_, Cat("fields"), 11, fields);
  InsertRows(*conn_, Cat("indexes"), 7, indexes);
  InsertRows(*conn_, Cat("properties"), 8, props);
}

// ---- Changes --------------------------------------------------------------------------

// The parents the fields' InheritedFrom properties name, for a table or
// field made with its properties: inherited from, as when the property is
// appended to a stored field.
void PgCore::InheritDescribed(const TableModel& t, const std::vector<std::shared_ptr<FieldModel>>& fields) {
  for (const auto& f : fields)
    for (const auto& p : f->props)
      if (SameName(p.name, dao::kInheritedFrom)) Inherit(t, p.value.ToText());
}

void PgCore::AppendTable(const std::shared_ptr<TableModel>& t) {
  EnsureWritable();
  if (t->stored) Fail("Table '" + Printable(t->name) + "' is already in the database.", err::kAlreadyAppended);
  CheckTable(*t);
  CheckNewObjectName(t->name);
  Scope scope(*this);
  std::vector<std::string> items;
  for (const auto& f : t->fields) items.push_back(ColumnSql(*t, *f));
  for (const auto& ix : t->indexes)
    if (ix->primary) items.push_back(PrimaryKeySql(*t, *ix));
  // The table, its indexes and its catalogue rows go out together and come
  // back at the scope's end.
  conn_->Send("CREATE TABLE " + Qualified(t->name) + " (" + Join(items, ", ") + ")");
  for (const auto& ix : t->indexes)
    if (!ix->primary) conn_->Send(IndexSql(*t, *ix));
  for (auto& ix : t->indexes) ix->physicalName = FitName(t->name + "." + ix->name);
  WriteTableCatalogue(*t);
  InheritDescribed(*t, t->fields);
  scope.Commit();
  for (auto& ix : t->indexes) {
    ix->stored = true;
    for (auto& f : ix->fields) f->stored = true;
  }
  for (auto& f : t->fields) f->stored = true;
  t->stored = true;
  AddTableModel(t);
}

void PgCore::DeleteTable(const std::string& name) {
  EnsureWritable();
  auto t = FindTable(name);
  if (!t) Fail("Item not found in this collection: there is no table '" + Printable(name) + "'.", err::kItemNotFound);
  for (const auto& r : relations_)
    if (SameName(r->table, t->name) || SameName(r->foreignTable, t->name))
      Fail("Cannot delete table '" + Printable(t->name) + "': it is part of relationship '" + Printable(r->name) + "'.",
           err::kInvalidOperation);
  std::vector<std::string> dependents = Dependents(t->name, "");
  // A view that reads the table goes with it only where dependents may be
  // dropped; refused in the words the rebuild's plan uses.
  if (!dependents.empty() && !dropDependents_) {
    std::string named;
    for (const auto& d : dependents) named += (named.empty() ? "" : "; ") + d;
    Fail("Cannot drop table '" + Printable(t->name) + "': " + named + " names the table '" + Printable(t->name) +
             "', which is dropped. Nothing was changed; change or drop " + (dependents.size() > 1 ? "them" : "it") +
             ", or let the rebuild drop dependents (--drop-dependents).",
         err::kInvalidOperation);
  }
  Scope scope(*this);
  // The tables that inherit from it stay, with their rows and every column
  // (those it gave them become their own): the description keeps them, or
  // they are not its to drop. Its partitions are its rows and go with it.
  Result children = conn_->Exec(
      "SELECT n.nspname, c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid JOIN pg_namespace n ON "
      "n.oid = c.relnamespace WHERE i.inhparent = ($1)::regclass AND NOT c.relispartition ORDER BY 1, 2",
      Params{Qualified(t->name)});
  std::vector<std::string> detached;
  for (int i = 0; i < children.Rows(); ++i) {
    const std::string nsp = children.Text(i, 0), name = children.Text(i, 1);
    conn_->Exec("ALTER TABLE " + Ident(nsp) + "." + Ident(name) + " NO INHERIT " + Qualified(t->name));
    detached.push_back(nsp == schema_ ? name : nsp + "." + name);
  }
  conn_->Exec("DROP TABLE " + Qualified(t->name) + DropMode());
  ForgetTableCatalogue(t->name);
  scope.Commit();
  for (const auto& c : detached)
    notes_.push_back("Table '" + c + "' no longer inherits from '" + t->name +
                     "', which is dropped: its rows and columns stay, as its own.");
  for (const auto& d : dependents) notes_.push_back("Dropped " + d + ", which used table '" + t->name + "'.");
  t->valid = false;
  RemoveTableModel(t);
  if (!dependents.empty() || !detached.empty()) Load();
}

void PgCore::RenameTable(const std::shared_ptr<TableModel>& t, const std::string& newName) {
  EnsureWritable();
  CheckName(newName);
  Ident(newName);
  if (!SameName(newName, t->name)) CheckNewObjectName(newName);
  Scope scope(*this);
  conn_->Exec("ALTER TABLE " + Qualified(t->name) + " RENAME TO " + Ident(newName));
  if (hasCatalogue_) {
    const Params p{t->name, newName, schema_};
    conn_->Exec("UPDATE " + Cat("fields") + " SET tbl = $2 WHERE nsp = $3 AND tbl = $1", p);
    conn_->Exec("UPDATE " + Cat("indexes") + " SET tbl = $2 WHERE nsp = $3 AND tbl = $1", p);
    conn_->Exec("UPDATE " + Cat("properties") + " SET tbl = $2 WHERE nsp = $3 AND tbl = $1 AND owner <> 2", p);
    conn_->Exec("UPDATE " + Cat("relations") + " SET tbl = $2 WHERE nsp = $3 AND tbl = $1", p);
    conn_->Exec("UPDATE " + Cat("relations") + " SET foreign_tbl = $2 WHERE nsp = $3 AND foreign_tbl = $1", p);
  }
  scope.Commit();
  for (auto& r : relations_) {
    if (SameName(r->table, t->name)) r->table = newName;
    if (SameName(r->foreignTable, t->name)) r->foreignTable = newName;
  }
  RenameTableModel(t, newName);
}

void PgCore::AppendField(const std::shared_ptr<TableModel>& t, const std::shared_ptr<FieldModel>& f) {
  EnsureWritable();
  CheckName(f->name);
  if (FindField(*t, f->name))
    Fail("Field '" + Printable(f->name) + "' is defined more than once in table '" + Printable(t->name) + "'.",
         err::kDefinedTwice);
  Scope scope(*this);
  // A column a parent's new field gave the table already is the field.
  if (!InheritedColumn(t->name, f->name))
    conn_->Exec("ALTER TABLE " + Qualified(t->name) + " ADD COLUMN " + ColumnSql(*t, *f));
  WriteField(t->name, *f);
  for (const auto& p : f->props) WriteProperty(PropOwner::Field, t->name, f->name, p);
  InheritDescribed(*t, {f});
  t->fields.push_back(f);
  try {
    SyncDescendants(*t);
  } catch (...) {
    t->fields.pop_back();
    throw;
  }
  scope.Commit();
  f->stored = true;
}

void PgCore::DeleteField(const std::shared_ptr<TableModel>& t, const std::string& name) {
  EnsureWritable();
  auto f = FindField(*t, name);
  if (!f) Fail("Item not found in this collection: there is no field '" + Printable(name) + "'.", err::kItemNotFound);
  for (const auto& ix : t->indexes)
    for (const auto& xf : ix->fields)
      if (SameName(xf->name, f->name))
        Fail("Cannot delete field '" + Printable(f->name) + "': it is part of index '" + Printable(ix->name) + "'.",
             err::kInvalidOperation);
  for (const auto& r : relations_)
    for (const auto& rf : r->fields)
      if ((SameName(r->table, t->name) && SameName(rf->name, f->name)) ||
          (SameName(r->foreignTable, t->name) && SameName(rf->foreignName, f->name)))
        Fail("Cannot delete field '" + Printable(f->name) + "': it is part of relationship '" + Printable(r->name) +
                 "'.",
             err::kInvalidOperation);
  Result column = conn_->Exec(
      "SELECT attinhcount > 0 FROM pg_attribute WHERE attrelid = ($1)::regclass AND attname = $2 AND NOT "
      "attisdropped",
      Params{Qualified(t->name), f->name});
  if (column.Rows() > 0 && column.Bool(0, 0))
    Fail("Cannot delete field '" + Printable(t->name) + "." + Printable(f->name) + "': table '" + Printable(t->name) +
             "' inherits it from a parent table, whose field it is; drop it from the parent (the tables that inherit "
             "it lose it with it).",
         err::kInvalidOperation);
  std::vector<std::string> dependents = column.Rows() > 0 ? Dependents(t->name, f->name) : std::vector<std::string>();
  Scope scope(*this);
  // Gone already when a parent's field it was went (with the parent's).
  if (column.Rows() > 0) {
    conn_->Exec("ALTER TABLE " + Qualified(t->name) + " DROP COLUMN " + Ident(f->name) + DropMode());
    // A table that inherits the field and declared it too (as ALTER TABLE
    // ... INHERIT leaves it) keeps its column when the parent's goes: it goes
    // too, where no other parent gives it, so a parent's field goes from
    // every table that inherits it, however the tree was made.
    for (const auto& child : Descendants(t->name))
      if (conn_
              ->Exec("SELECT 1 FROM pg_attribute WHERE attrelid = ($1)::regclass AND attname = $2 AND NOT "
                     "attisdropped AND attinhcount = 0",
                     Params{Qualified(child->name), f->name})
              .Rows() > 0)
        conn_->Exec("ALTER TABLE " + Qualified(child->name) + " DROP COLUMN " + Ident(f->name) + DropMode());
  }
  if (hasCatalogue_) {
    conn_->Exec("DELETE FROM " + Cat("fields") + " WHERE nsp = $3 AND tbl = $1 AND field = $2",
                Params{t->name, f->name, schema_});
    conn_->Exec("DELETE FROM " + Cat("properties") + " WHERE nsp = $3 AND owner = 1 AND tbl = $1 AND object = $2",
                Params{t->name, f->name, schema_});
  }
  t->fields.erase(std::find(t->fields.begin(), t->fields.end(), f));
  try {
    SyncDescendants(*t);
  } catch (...) {
    t->fields.push_back(f);
    throw;
  }
  scope.Commit();
  for (const auto& d : dependents)
    notes_.push_back("Dropped " + d + ", which used field '" + t->name + "." + f->name + "'.");
  f->valid = false;
  if (!dependents.empty()) Load();
}

// The calls below write one catalogue row in one statement: they need no
// savepoint of their own (a savepoint per property would cost more than the
// property; a statement that fails leaves nothing of it anyway).
void PgCore::UpdateFieldCatalogue(const std::shared_ptr<TableModel>& t, const std::shared_ptr<FieldModel>& f) {
  EnsureWritable();
  EnsureTransaction();
  WriteField(t->name, *f);
}

void PgCore::AppendIndex(const std::shared_ptr<TableModel>& t, const std::shared_ptr<IndexModel>& ix) {
  EnsureWritable();
  TableModel probe = *t;
  probe.indexes.push_back(ix);
  CheckTable(probe);
  Scope scope(*this);
  if (ix->primary)
    conn_->Exec("ALTER TABLE " + Qualified(t->name) + " ADD " + PrimaryKeySql(*t, *ix));
  else
    conn_->Exec(IndexSql(*t, *ix));
  ix->physicalName = FitName(t->name + "." + ix->name);
  WriteIndex(t->name, *ix);
  scope.Commit();
  ix->stored = true;
  for (auto& f : ix->fields) f->stored = true;
  t->indexes.push_back(ix);
}

void PgCore::DeleteIndex(const std::shared_ptr<TableModel>& t, const std::string& name) {
  EnsureWritable();
  std::shared_ptr<IndexModel> ix;
  for (const auto& i : t->indexes)
    if (SameName(i->name, name)) ix = i;
  if (!ix) Fail("Item not found in this collection: there is no index '" + Printable(name) + "'.", err::kItemNotFound);
  KeepForeign("index '" + ix->physicalName + "' of table '" + t->name + "'",
              "SELECT EXISTS (SELECT 1 FROM " + Cat("indexes") + " WHERE nsp = $1 AND tbl = $2 AND physical = $3)",
              {t->name, ix->physicalName});
  Scope scope(*this);
  Result constraint = conn_->Exec(
      "SELECT con.conname FROM pg_constraint con JOIN pg_class i ON i.oid = con.conindid JOIN pg_namespace n ON "
      "n.oid = i.relnamespace WHERE n.nspname = $1 AND i.relname = $2 AND con.contype IN ('p', 'u')",
      Params{schema_, ix->physicalName});
  if (constraint.Rows() > 0)
    conn_->Exec("ALTER TABLE " + Qualified(t->name) + " DROP CONSTRAINT " + Ident(constraint.Text(0, 0)) + DropMode());
  else
    conn_->Exec("DROP INDEX " + Schema() + "." + Ident(ix->physicalName) + DropMode());
  if (hasCatalogue_)
    conn_->Exec("DELETE FROM " + Cat("indexes") + " WHERE nsp = $3 AND tbl = $1 AND name = $2",
                Params{t->name, ix->name, schema_});
  scope.Commit();
  ix->valid = false;
  t->indexes.erase(std::find(t->indexes.begin(), t->indexes.end(), ix));
}

// An object this schema's catalogue does not know (`known`, with $1 the
// schema, $2 and $3 the names given, says whether it does) was made by
// another tool: a rebuild whose description does not name it (or names it
// changed) does not drop it silently. Refused, naming it, unless dependents
// may be dropped; then it goes, named in the notes.
// ---- Inheritance ------------------------------------------------------------------------

bool PgCore::InheritedColumn(const std::string& table, const std::string& column) {
  Result r = conn_->Exec(
      "SELECT attinhcount > 0 FROM pg_attribute WHERE attrelid = ($1)::regclass AND attname = $2 AND NOT "
      "attisdropped",
      Params{Qualified(table), column});
  return r.Rows() > 0 && r.Bool(0, 0);
}

std::vector<std::shared_ptr<TableModel>> PgCore::Descendants(const std::string& table) {
  Result r = conn_->Exec(
      "WITH RECURSIVE d(oid) AS (SELECT inhrelid FROM pg_inherits WHERE inhparent = ($1)::regclass UNION SELECT "
      "i.inhrelid FROM pg_inherits i JOIN d ON i.inhparent = d.oid) SELECT c.relname FROM d JOIN pg_class c ON c.oid "
      "= d.oid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $2 AND NOT c.relispartition",
      Params{Qualified(table), schema_});
  std::vector<std::shared_ptr<TableModel>> out;
  for (int i = 0; i < r.Rows(); ++i)
    if (auto t = FindTable(r.Text(i, 0))) out.push_back(t);
  return out;
}

// A column added to, retyped on or dropped from a parent is added to,
// retyped on or dropped from every table that inherits it (PostgreSQL does
// it): their models follow, and their catalogue rows, so the next reading
// finds each as the description of the parent made it.
void PgCore::SyncDescendants(const TableModel& parent) {
  for (const auto& child : Descendants(parent.name)) {
    Result cols = conn_->Exec(
        "SELECT attname FROM pg_attribute WHERE attrelid = ($1)::regclass AND attnum > 0 AND NOT attisdropped ORDER "
        "BY attnum",
        Params{Qualified(child->name)});
    std::vector<std::string> names;
    for (int i = 0; i < cols.Rows(); ++i) names.push_back(cols.Text(i, 0));
    std::erase_if(child->fields, [&](const std::shared_ptr<FieldModel>& f) {
      if (std::find(names.begin(), names.end(), f->name) != names.end()) return false;
      if (hasCatalogue_)
        conn_->Exec("DELETE FROM " + Cat("fields") + " WHERE nsp = $3 AND tbl = $1 AND field = $2",
                    Params{child->name, f->name, schema_});
      f->valid = false;
      return true;
    });
    for (const auto& pf : parent.fields) {
      if (std::find(names.begin(), names.end(), pf->name) == names.end()) continue;
      auto cf = FindField(*child, pf->name);
      if (!cf) {
        cf = std::make_shared<FieldModel>(*pf);
        cf->props.clear();
        cf->props.push_back(PropModel{dao::kInheritedFrom, dao::dbText, Variant::Str(parent.name)});
        cf->stored = true;
        child->fields.push_back(cf);
      } else if (cf->type == pf->type && cf->size == pf->size && cf->attributes == pf->attributes) {
        continue;
      } else {
        cf->type = pf->type;
        cf->size = pf->size;
        cf->attributes = pf->attributes;
      }
      if (hasCatalogue_) WriteField(child->name, *cf);
    }
  }
}

// Makes the table inherit from each parent its field's "InheritedFrom"
// names that it does not inherit from yet (a create from a description read
// from such a database ends where the database was). A parent that is not a
// table of the database is named and left.
void PgCore::Inherit(const TableModel& t, const std::string& parents) {
  for (std::string name : Split(parents, ',')) {
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;
    const size_t dot = name.find('.');
    const std::string qualified =
        dot == std::string::npos ? Qualified(name) : Ident(name.substr(0, dot)) + "." + Ident(name.substr(dot + 1));
    Result parent = conn_->Exec(
        "SELECT p.oid IS NOT NULL, EXISTS (SELECT 1 FROM pg_inherits WHERE inhrelid = ($2)::regclass AND inhparent "
        "= p.oid) FROM (SELECT to_regclass($1)::oid AS oid) p",
        Params{qualified, Qualified(t.name)});
    if (!parent.Bool(0, 0)) {
      const std::string note = "Table '" + t.name + "' inherits from '" + name +
                               "' in the description, but the database has no such table: not applied.";
      if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) notes_.push_back(note);
      continue;
    }
    if (parent.Bool(0, 1)) continue;
    // A field the parent gives has the parent's type and size; a
    // description that gives the child's another is refused by name, as a
    // rebuild refuses it.
    if (auto p = dot == std::string::npos ? FindTable(name) : nullptr) {
      for (const auto& f : t.fields)
        for (const auto& pf : p->fields) {
          if (!SameName(f->name, pf->name)) continue;
          const bool sized = sqlite_engine::HasLengthLimit(f->type) && f->size != pf->size;
          if (f->type == pf->type && !sized) continue;
          Fail("Table '" + Printable(t.name) + "' cannot inherit from '" + Printable(name) + "': its field '" +
                   Printable(f->name) + "' is described with " +
                   (f->type == pf->type
                        ? "the size " + std::to_string(f->size) + ", the parent's with " + std::to_string(pf->size)
                        : std::string("another type than the parent's")) +
                   ". An inherited field has its parent table's type; describe both alike.",
               err::kInvalidOperation);
        }
    }
    conn_->Exec("ALTER TABLE " + Qualified(t.name) + " INHERIT " + qualified);
  }
}

std::string PgCore::RowSource(const std::string& table) {
  const bool partitioned =
      conn_->Exec("SELECT relkind = 'p' FROM pg_class WHERE oid = ($1)::regclass", Params{Qualified(table)}).Bool(0, 0);
  return (partitioned ? "" : "ONLY ") + Qualified(table);
}

void PgCore::KeepForeign(const std::string& what, const std::string& known, const std::vector<std::string>& names) {
  if (hasCatalogue_ && conn_->Exec(known, Params{schema_, names.at(0), names.at(1)}).Bool(0, 0)) return;
  if (dropDependents_) {
    notes_.push_back("Dropped " + what + ", which another tool made and the description does not keep as it is.");
    return;
  }
  Fail("Cannot drop " + what + ": another tool made it (the catalogue of schema '" + schema_ +
           "' does not know it) and the description does not keep it as it is. Nothing was changed; describe it as "
           "it stands (import the database again), or let the rebuild drop dependents (--drop-dependents) to drop "
           "it.",
       err::kInvalidOperation);
}

namespace {
// The type a column of another tool's takes for `now`: its own kind of text
// where it had one and the field stays text (varchar(n) for Text(n),
// character(n) for Char(n), text for Memo: the type holds the size, as
// theirs did), itself while the field's type and size stay, else the
// engine's type.
std::string ForeignTarget(const std::string& typname, const std::string& formatted, const FieldModel& was,
                          const FieldModel& now) {
  const bool textKind = now.type == dao::dbText || now.type == dao::dbChar || now.type == dao::dbMemo;
  if (was.type == now.type && (was.size == now.size || !sqlite_engine::HasLengthLimit(now.type))) return formatted;
  if (textKind && (typname == "varchar" || typname == "bpchar" || typname == "text")) {
    if (now.type == dao::dbMemo || now.size <= 0) return now.type == dao::dbChar ? "character(255)" : "text";
    return (now.type == dao::dbChar ? "character(" : "character varying(") + Num(now.size) + ")";
  }
  return BareType(now.type);
}
}  // namespace

// The type the stored column `was` takes to become `now`; its type now and
// the name of that type (or of its domain's base type) are set too.
std::string PgCore::TargetType(const TableModel& t, const FieldModel& was, const FieldModel& now, std::string& typname,
                               std::string& current) {
  Result stored = conn_->Exec(
      "SELECT t.typname, CASE WHEN t.typname = 'citext' THEN 'citext' ELSE format_type(a.atttypid, a.atttypmod) END "
      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = ($1)::regclass AND a.attname = $2 "
      "AND NOT a.attisdropped",
      Params{Qualified(t.name), was.name});
  if (stored.Rows() == 0)
    Fail("Cannot change field '" + Printable(t.name) + "." + Printable(was.name) + "': the table has no such column.",
         err::kItemNotFound);
  typname = stored.Text(0, 0);
  current = stored.Text(0, 1);
  return current == BareType(was.type) ? BareType(now.type) : ForeignTarget(typname, current, was, now);
}

// Brings a stored column from `was` to `now` in place: type (converted by a
// cast, which fails on a value that does not convert), identity, NOT NULL,
// default and the engine's own CHECK constraints. The column's type itself
// carries every change it can hold: a column another tool made keeps its
// kind of type (a varchar(80) made Text(120) becomes varchar(120)), and the
// engine's CHECKs are only for what the type cannot hold (a size of citext
// or bytea, Yes/No and Byte ranges of smallint).
void PgCore::ApplyFieldChanges(const TableModel& t, const FieldModel& was, const FieldModel& now) {
  const std::string table = Qualified(t.name), col = Ident(was.name);
  const std::string alter = "ALTER TABLE " + table + " ALTER COLUMN " + col;
  std::string typname, current;
  const std::string target = TargetType(t, was, now, typname, current);
  const bool typeChanged = target != current;
  // An inherited column has its parent's type: the parent's field changes
  // it (on every table that inherits it).
  if (typeChanged && InheritedColumn(t.name, was.name)) {
    notes_.push_back("Kept field '" + t.name + "." + was.name + "' as " + current +
                     ": the table inherits it, so its type is its parent table's.");
    FieldModel same = now;
    same.type = was.type;
    same.size = was.size;
    same.attributes = was.attributes;
    ApplyFieldChanges(t, was, same);
    return;
  }
  const bool kindChanged = typeChanged || was.type != now.type;
  const bool checksChange = kindChanged || was.size != now.size || was.validationRule != now.validationRule;
  if (checksChange) {
    for (const char* suffix : {".kind", ".size", ".rule"})
      conn_->Exec("ALTER TABLE " + table + " DROP CONSTRAINT IF EXISTS " + Ident(FitName(was.name + suffix)));
  }
  // A counter that goes: an identity, or another tool's serial (its
  // nextval default).
  const bool counterGoes = IsAutoIncrement(was) && !IsAutoIncrement(now);
  const bool defaultChanges = typeChanged || counterGoes || was.defaultValue != now.defaultValue;
  if (counterGoes) conn_->Exec(alter + " DROP IDENTITY IF EXISTS");
  if (defaultChanges) conn_->Exec(alter + " DROP DEFAULT");
  if (typeChanged) {
    if (target == "citext") EnsureCitext();
    const std::string type = TypeName(target);
    std::string cast = col + "::" + type;
    // Bytes and texts go through text; a boolean of another tool's is Jet's
    // -1 or 0 as a number.
    if (typname == "bytea" || target == "bytea") cast = col + "::text::" + type;
    if (typname == "bool" && target != "boolean" && target != "citext" && target.rfind("char", 0) != 0 &&
        target != "text")
      cast = "(CASE WHEN " + col + " THEN -1 WHEN NOT " + col + " THEN 0 END)::" + type;
    conn_->Exec(alter + " TYPE " + type + " USING " + cast);
  }
  if (!IsAutoIncrement(was) && IsAutoIncrement(now)) {
    conn_->Exec(alter + " ADD GENERATED BY DEFAULT AS IDENTITY");
    conn_->Exec("SELECT setval(pg_get_serial_sequence($1, $2), greatest(coalesce((SELECT max(" + col + ") FROM " +
                    table + "), 0), 1), (SELECT max(" + col + ") FROM " + table + ") IS NOT NULL)",
                Params{table, was.name});
  }
  if (was.required != now.required) conn_->Exec(alter + (now.required ? " SET NOT NULL" : " DROP NOT NULL"));
  if (defaultChanges && !IsAutoIncrement(now))
    if (auto d = DefaultSql(t, now)) conn_->Exec(alter + " SET DEFAULT " + *d);
  if (checksChange) {
    const std::string q = col;
    const bool smallint = target == "smallint";
    if (now.type == dao::dbBoolean && smallint)
      conn_->Exec("ALTER TABLE " + table + " ADD CONSTRAINT " + Ident(FitName(was.name + ".kind")) + " CHECK (" + q +
                  " IN (0, -1))");
    if (now.type == dao::dbByte && smallint)
      conn_->Exec("ALTER TABLE " + table + " ADD CONSTRAINT " + Ident(FitName(was.name + ".kind")) + " CHECK (" + q +
                  " BETWEEN 0 AND 255)");
    if (sqlite_engine::HasLengthLimit(now.type) && now.size > 0 && (target == "citext" || target == "bytea"))
      conn_->Exec("ALTER TABLE " + table + " ADD CONSTRAINT " + Ident(FitName(was.name + ".size")) + " CHECK (" +
                  (now.type == dao::dbBinary || now.type == dao::dbVarBinary ? "octet_length(" : "char_length(") + q +
                  ") <= " + Num(now.size) + ")");
    if (auto r = RuleSql(t, now))
      conn_->Exec("ALTER TABLE " + table + " ADD CONSTRAINT " + Ident(FitName(was.name + ".rule")) + " CHECK (" + *r +
                  ")");
  }
}

namespace {
// {"a","b"}: a text[] parameter.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& i : items) {
    out += out.size() > 1 ? ",\"" : "\"";
    for (char c : i) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}
}  // namespace

// The views that read one of `columns` of the table, and the views that
// read those, dropped (the last made first) and kept as what makes each
// again exactly: its definition and options (security_barrier, WITH CHECK
// OPTION), owner, grants, comments, column defaults, triggers, rules and
// (a materialized view's) indexes.
std::vector<PgCore::SavedView> PgCore::SaveViews(const TableModel& t, const std::vector<std::string>& columns) {
  const std::string table = Qualified(t.name);
  Result v = conn_->Exec(
      "WITH RECURSIVE deps(oid, depth) AS ("
      "SELECT r.ev_class, 1 FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid WHERE d.classid = "
      "'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass AND d.refobjid = ($1)::regclass AND "
      "d.refobjsubid IN (SELECT attnum FROM pg_attribute WHERE attrelid = ($1)::regclass AND attname = ANY "
      "($2::text[])) AND r.ev_class <> ($1)::regclass "
      "UNION SELECT r.ev_class, deps.depth + 1 FROM deps JOIN pg_depend d ON d.refobjid = deps.oid AND d.classid = "
      "'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass JOIN pg_rewrite r ON r.oid = d.objid WHERE "
      "r.ev_class <> deps.oid AND deps.depth < 100) "
      "SELECT c.oid::bigint, n.nspname, c.relname, c.relkind, pg_get_viewdef(c.oid), "
      "coalesce(array_to_string(c.reloptions, ', '), ''), pg_get_userbyid(c.relowner) <> current_user, "
      "quote_ident(pg_get_userbyid(c.relowner)), c.relacl IS NOT NULL, obj_description(c.oid, 'pg_class'), "
      "c.relispopulated FROM (SELECT oid, max(depth) AS depth FROM deps GROUP BY oid) x JOIN pg_class c ON c.oid = "
      "x.oid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace ORDER BY x.depth, c.oid",
      Params{table, TextArray(columns)});
  std::set<std::string> catalogued;
  if (hasCatalogue_) {
    Result names = conn_->Exec("SELECT lower(name) FROM " + Cat("queries") + " WHERE nsp = $1", Params{schema_});
    for (int i = 0; i < names.Rows(); ++i) catalogued.insert(names.Text(i, 0));
  }
  std::vector<SavedView> out;
  for (int i = 0; i < v.Rows(); ++i) {
    SavedView s;
    const Params oid{v.Text(i, 0)};
    s.schema = v.Text(i, 1);
    s.name = v.Text(i, 2);
    s.materialized = v.Text(i, 3) == "m";
    s.populated = v.Bool(i, 10);
    s.definition = v.Text(i, 4);
    while (!s.definition.empty() && (s.definition.back() == ';' || s.definition.back() == ' ')) s.definition.pop_back();
    s.options = v.Text(i, 5);
    s.ours = s.schema == schema_ && catalogued.count(Lower(s.name)) > 0;
    const std::string what = s.materialized ? "MATERIALIZED VIEW " : "VIEW ";
    const std::string name = Ident(s.schema) + "." + Ident(s.name);
    s.qualified = name;
    if (v.Bool(i, 6)) s.after.push_back("ALTER " + what + name + " OWNER TO " + v.Text(i, 7));
    if (v.Bool(i, 8)) {
      s.after.push_back("REVOKE ALL ON " + name + " FROM PUBLIC, " + v.Text(i, 7));
      Result g = conn_->Exec(
          "SELECT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END, "
          "a.privilege_type, a.is_grantable FROM pg_class c, aclexplode(c.relacl) a WHERE c.oid = $1::oid",
          oid);
      for (int k = 0; k < g.Rows(); ++k)
        s.after.push_back("GRANT " + g.Text(k, 1) + " ON " + name + " TO " + g.Text(k, 0) +
                          (g.Bool(k, 2) ? " WITH GRANT OPTION" : ""));
    }
    if (!v.IsNull(i, 9)) s.after.push_back("COMMENT ON " + what + name + " IS " + Literal(v.Text(i, 9)));
    Result more = conn_->Exec(
        "SELECT 'COMMENT ON COLUMN ' || $2 || '.' || quote_ident(attname) || ' IS ' || "
        "quote_literal(col_description(attrelid, attnum)) FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 "
        "AND col_description(attrelid, attnum) IS NOT NULL "
        "UNION ALL SELECT 'ALTER VIEW ' || $2 || ' ALTER COLUMN ' || quote_ident(a.attname) || ' SET DEFAULT ' || "
        "pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d JOIN pg_attribute a ON a.attrelid = d.adrelid AND "
        "a.attnum = d.adnum WHERE d.adrelid = $1::oid "
        "UNION ALL SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = $1::oid AND NOT tgisinternal "
        "UNION ALL SELECT pg_get_ruledef(oid) FROM pg_rewrite WHERE ev_class = $1::oid AND rulename <> '_RETURN' "
        "UNION ALL SELECT pg_get_indexdef(indexrelid) FROM pg_index WHERE indrelid = $1::oid",
        Params{v.Text(i, 0), name});
    for (int k = 0; k < more.Rows(); ++k) s.after.push_back(more.Text(k, 0));
    out.push_back(std::move(s));
  }
  for (auto it = out.rbegin(); it != out.rend(); ++it)
    conn_->Exec(std::string("DROP ") + (it->materialized ? "MATERIALIZED VIEW " : "VIEW ") + it->qualified);
  return out;
}

// Makes the saved views again, each as it was. A view PostgreSQL no longer
// takes over the new column types: a stored query's is made again from its
// Jet SQL where that translates (else the query is named as having no view
// any more); another tool's is refused, naming it, unless dependents may be
// dropped (then it is named as dropped).
//
// Made again, another tool's view of this schema joins the catalogue.
void PgCore::RestoreViews(const std::vector<SavedView>& views) {
  for (const SavedView& v : views) {
    std::string reason;
    {
      Scope attempt(*this);
      try {
        conn_->Exec(std::string("CREATE ") + (v.materialized ? "MATERIALIZED VIEW " : "VIEW ") + v.qualified +
                    (v.options.empty() ? "" : " WITH (" + v.options + ")") + " AS " + v.definition +
                    (v.materialized && !v.populated ? " WITH NO DATA" : ""));
        attempt.Commit();
        // Made again, a materialized view holds rows computed now.
        if (v.materialized && v.populated)
          notes_.push_back("Made materialized view '" + v.name +
                           "' again over the new column types: its rows are "
                           "computed afresh, as a REFRESH would.");
      } catch (const ole::EOleException& e) {
        reason = e.Message;
      }
    }
    auto q = v.schema == schema_ ? FindQuery(v.name) : nullptr;
    if (!reason.empty()) {
      if (v.ours && q) {
        MakeView(*q, false);
        if (!q->hasView) {
          notes_.push_back("Query '" + q->name + "' has no view on PostgreSQL any more: " + q->viewNote);
          continue;
        }
      } else if (dropDependents_) {
        notes_.push_back("Dropped view '" + v.name + "', which PostgreSQL does not take over the new column types (" +
                         reason + ").");
        if (q) q->hasView = false;
        continue;
      } else {
        Fail("Cannot change the column types: view '" + v.name + "' (schema '" + v.schema +
                 "') reads them and PostgreSQL does not take its definition over the new types (" + reason +
                 "). Nothing was changed; change or drop the view, or let the rebuild drop dependents "
                 "(--drop-dependents).",
             err::kInvalidOperation);
      }
    }
    for (const std::string& sql : v.after) conn_->Exec(sql);
    // Another tool's view of this schema that the rebuild kept is one the
    // description names as it stands (it would have been dropped first
    // otherwise): the catalogue keeps its text, so the next rebuild
    // compares the description with that, not with the text PostgreSQL
    // writes for it over the new types.
    if (!v.ours && q) {
      EnsureCatalogue();
      conn_->Exec("INSERT INTO " + Cat("queries") + " VALUES ($1, $2, $3, $4) ON CONFLICT (nsp, name) DO NOTHING",
                  Params{q->name, Num(nextPosition_++), q->sql, schema_});
    }
  }
}

// PostgreSQL alters a table in place, inside the transaction: fields
// dropped, changed and added, indexes dropped and made. Rows stay where
// they are, and so does everything the description does not speak of
// (triggers, grants, other constraints, the table's place in foreign
// keys). A new field goes at the end: PostgreSQL keeps columns in the
// order they were made.
void PgCore::ReplaceTable(const std::shared_ptr<TableModel>& now) {
  EnsureWritable();
  auto was = FindTable(now->name);
  if (!was) Fail("Cannot replace table '" + Printable(now->name) + "': there is no such table.", err::kItemNotFound);
  now->name = was->name;
  CheckTable(*now);
  Scope scope(*this);
  const std::string table = Qualified(was->name);
  auto sameIndex = [](const IndexModel& a, const IndexModel& b) {
    if (!SameName(a.name, b.name) || a.primary != b.primary || a.unique != b.unique ||
        a.fields.size() != b.fields.size())
      return false;
    for (size_t k = 0; k < a.fields.size(); ++k)
      if (!SameName(a.fields[k]->name, b.fields[k]->name) ||
          (a.fields[k]->attributes & dao::dbDescending) != (b.fields[k]->attributes & dao::dbDescending))
        return false;
    return true;
  };
  // A column's type cannot change under a view: the views that read a
  // column whose type changes (and the views that read those) go first and
  // are made again after, as they were.
  std::vector<std::string> retyped;
  for (const auto& f : now->fields)
    if (auto old = FindField(*was, f->name)) {
      std::string typname, current;
      if (TargetType(*was, *old, *f, typname, current) != current) retyped.push_back(old->name);
    }
  std::vector<SavedView> views = retyped.empty() ? std::vector<SavedView>() : SaveViews(*was, retyped);
  // Indexes that go or change, first (they may hold a field that goes).
  // An index another tool made that the description does not name stays
  // where it is while its fields do (with dependents to drop, it goes).
  std::set<std::string> catalogued;
  if (hasCatalogue_) {
    Result known = conn_->Exec("SELECT physical FROM " + Cat("indexes") + " WHERE nsp = $1 AND tbl = $2",
                               Params{schema_, was->name});
    for (int i = 0; i < known.Rows(); ++i) catalogued.insert(known.Text(i, 0));
  }
  for (const auto& ix : std::vector<std::shared_ptr<IndexModel>>(was->indexes)) {
    bool kept = false, named = false, fieldsStay = true;
    for (const auto& n : now->indexes) {
      kept = kept || sameIndex(*ix, *n);
      named = named || SameName(ix->name, n->name);
    }
    for (const auto& f : ix->fields) fieldsStay = fieldsStay && FindField(*now, f->name) != nullptr;
    if (!kept && !named && fieldsStay && !ix->primary && !dropDependents_ && !catalogued.count(ix->physicalName)) {
      notes_.push_back("Kept index '" + ix->physicalName + "' of table '" + was->name +
                       "', which another tool made and the description does not name.");
      continue;
    }
    if (!kept) DeleteIndex(was, ix->name);
  }
  for (const auto& f : std::vector<std::shared_ptr<FieldModel>>(was->fields))
    if (!FindField(*now, f->name)) DeleteField(was, f->name);
  for (const auto& f : now->fields) {
    auto old = FindField(*was, f->name);
    if (!old) {
      if (!InheritedColumn(was->name, f->name))
        conn_->Exec("ALTER TABLE " + table + " ADD COLUMN " + ColumnSql(*now, *f));
      continue;
    }
    f->name = old->name;
    ApplyFieldChanges(*now, *old, *f);
  }
  for (const auto& ix : now->indexes) {
    bool kept = false;
    for (const auto& o : was->indexes) kept = kept || sameIndex(*ix, *o);
    if (kept) continue;
    if (ix->primary)
      conn_->Exec("ALTER TABLE " + table + " ADD " + PrimaryKeySql(*now, *ix));
    else
      conn_->Exec(IndexSql(*now, *ix));
  }
  for (auto& ix : now->indexes) {
    bool kept = false;
    for (const auto& o : was->indexes)
      if (sameIndex(*ix, *o)) {
        ix->physicalName = o->physicalName;
        kept = true;
      }
    if (!kept) ix->physicalName = FitName(was->name + "." + ix->name);
  }
  WriteTableCatalogue(*now);
  InheritDescribed(*now, now->fields);
  SyncDescendants(*now);
  RestoreViews(views);
  scope.Commit();
  for (auto& ix : now->indexes) {
    ix->stored = true;
    for (auto& f : ix->fields) f->stored = true;
  }
  for (auto& f : now->fields) f->stored = true;
  now->stored = true;
  was->valid = false;
  ReplaceTableModel(was, now);
}

std::vector<std::string> PgCore::Dependents(const std::string& table, const std::string& field) {
  CheckOpen();
  auto t = FindTable(table);
  if (!t) return {};
  std::vector<std::string> out;
  Result views = conn_->Exec(
      "SELECT DISTINCT v.relname FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid JOIN pg_class v ON v.oid = "
      "r.ev_class JOIN pg_class c ON c.oid = d.refobjid JOIN pg_namespace n ON n.oid = c.relnamespace "
      "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = d.refobjsubid "
      "WHERE n.nspname = $1 AND c.relname = $2 AND v.oid <> c.oid AND ($3 = '' OR a.attname = $3) ORDER BY 1",
      Params{schema_, t->name, field});
  for (int i = 0; i < views.Rows(); ++i) out.push_back("view '" + views.Text(i, 0) + "'");
  // The tables that inherit from it are not among them: a dropped parent
  // leaves them, with their rows (see DeleteTable).
  return out;
}

std::vector<std::string> PgCore::KeptOnRewrite(const std::string& table) {
  (void)table;
  // Tables are altered in place: nothing is made again.
  return {};
}

void PgCore::AppendRelation(const std::shared_ptr<RelationModel>& r) {
  EnsureWritable();
  if (r->stored) Fail("Relationship '" + Printable(r->name) + "' is already in the database.", err::kAlreadyAppended);
  CheckName(r->name);
  if (FindRelation(r->name)) Fail("Relationship '" + Printable(r->name) + "' already exists.", err::kObjectExists);
  auto primary = FindTable(r->table), foreign = FindTable(r->foreignTable);
  if (!primary)
    Fail("Cannot find table '" + Printable(r->table) + "' of relationship '" + Printable(r->name) + "'.",
         err::kTableNotFound);
  if (!foreign)
    Fail("Cannot find table '" + Printable(r->foreignTable) + "' of relationship '" + Printable(r->name) + "'.",
         err::kTableNotFound);
  if (r->fields.empty())
    Fail("Relationship '" + Printable(r->name) + "' names no field: a relationship must be on at least one field.",
         err::kRelationFields);
  std::vector<std::string> pcols, fcols;
  for (auto& rf : r->fields) {
    auto pf = FindField(*primary, rf->name), ff = FindField(*foreign, rf->foreignName);
    if (!pf)
      Fail("Relationship '" + Printable(r->name) + "': table '" + Printable(primary->name) + "' has no field '" +
               Printable(rf->name) + "'.",
           err::kItemNotFound);
    if (!ff)
      Fail("Relationship '" + Printable(r->name) + "': table '" + Printable(foreign->name) + "' has no field '" +
               Printable(rf->foreignName) + "'.",
           err::kItemNotFound);
    rf->name = pf->name;
    rf->foreignName = ff->name;
    pcols.push_back(Ident(pf->name));
    fcols.push_back(Ident(ff->name));
  }
  r->table = primary->name;
  r->foreignTable = foreign->name;
  r->physical = !(r->attributes & dao::dbRelationDontEnforce);
  Scope scope(*this);
  if (r->physical)
    conn_->Send("ALTER TABLE " + Qualified(foreign->name) + " ADD CONSTRAINT " + Ident(FitName(r->name)) +
                " FOREIGN KEY (" + Join(fcols, ", ") + ") REFERENCES " + Qualified(primary->name) + " (" +
                Join(pcols, ", ") + ") ON UPDATE " +
                ((r->attributes & dao::dbRelationUpdateCascade) ? "CASCADE" : "NO ACTION") + " ON DELETE " +
                ((r->attributes & dao::dbRelationDeleteCascade) ? "CASCADE" : "NO ACTION"));
  WriteRelation(*r);
  scope.Commit();
  r->stored = true;
  for (auto& f : r->fields) f->stored = true;
  relations_.push_back(r);
}

void PgCore::DeleteRelation(const std::string& name) {
  EnsureWritable();
  auto r = FindRelation(name);
  if (!r)
    Fail("Item not found in this collection: there is no relationship '" + Printable(name) + "'.", err::kItemNotFound);
  if (r->physical)
    KeepForeign("foreign key '" + r->name + "' of table '" + r->foreignTable + "'",
                "SELECT EXISTS (SELECT 1 FROM " + Cat("relations") +
                    " WHERE nsp = $1 AND name = $2 AND $3::text IS NOT "
                    "NULL)",
                {r->name, r->name});
  Scope scope(*this);
  if (r->physical) {
    // The constraint's own name: the catalogue's, or the relation's when
    // another tool made it.
    Result physical = conn_->Exec(hasCatalogue_ ? "SELECT physical FROM " + Cat("relations") +
                                                      " WHERE nsp = $2 AND name = $1 AND physical "
                                                      "IS NOT NULL"
                                                : "SELECT NULL WHERE $1::text IS NULL AND $2::text IS NULL",
                                  Params{r->name, schema_});
    const std::string constraint = physical.Rows() > 0 ? physical.Text(0, 0) : r->name;
    conn_->Exec("ALTER TABLE " + Qualified(r->foreignTable) + " DROP CONSTRAINT " + Ident(constraint));
  }
  if (hasCatalogue_)
    conn_->Exec("DELETE FROM " + Cat("relations") + " WHERE nsp = $2 AND name = $1", Params{r->name, schema_});
  scope.Commit();
  r->valid = false;
  relations_.erase(std::find(relations_.begin(), relations_.end(), r));
}

std::shared_ptr<QueryModel> PgCore::CreateQuery(const std::string& name, const std::string& sql) {
  EnsureWritable();
  CheckName(name);
  CheckNewObjectName(name);
  if (sql.find_first_not_of(" \t\r\n") == std::string::npos)
    Fail("Query '" + Printable(name) + "' has no SQL.", err::kSyntaxError);
  Scope scope(*this);
  EnsureCatalogue();
  conn_->Send("INSERT INTO " + Cat("queries") + " VALUES ($1, $2, $3, $4)",
              Params{name, Num(nextPosition_++), sql, schema_});
  auto q = std::make_shared<QueryModel>();
  q->name = name;
  q->sql = sql;
  MakeView(*q, false);
  scope.Commit();
  q->stored = true;
  queries_.push_back(q);
  return q;
}

void PgCore::DeleteQuery(const std::string& name) {
  EnsureWritable();
  auto q = FindQuery(name);
  if (!q) Fail("Item not found in this collection: there is no query '" + Printable(name) + "'.", err::kItemNotFound);
  if (q->hasView)
    KeepForeign(
        "view '" + q->name + "'",
        "SELECT EXISTS (SELECT 1 FROM " + Cat("queries") + " WHERE nsp = $1 AND name = $2 AND $3::text IS NOT NULL)",
        {q->name, q->name});
  Scope scope(*this);
  if (q->hasView) {
    // A query of an older catalogue may name a materialized view.
    const bool materialized =
        conn_
            ->Exec("SELECT coalesce((SELECT relkind = 'm' FROM pg_class WHERE oid = to_regclass($1)), false)",
                   Params{Qualified(q->name)})
            .Bool(0, 0);
    conn_->Exec(std::string("DROP ") + (materialized ? "MATERIALIZED VIEW" : "VIEW") + " IF EXISTS " +
                Qualified(q->name) + DropMode());
  }
  if (hasCatalogue_) {
    conn_->Exec("DELETE FROM " + Cat("queries") + " WHERE nsp = $2 AND name = $1", Params{q->name, schema_});
    conn_->Exec("DELETE FROM " + Cat("properties") + " WHERE nsp = $2 AND owner = 2 AND tbl = $1",
                Params{q->name, schema_});
  }
  scope.Commit();
  q->valid = false;
  queries_.erase(std::find(queries_.begin(), queries_.end(), q));
}

// A stored query's Jet SQL as PostgreSQL's SELECT, or why it has none.
// Text is compared through citext: a translation that needs it makes the
// extension first where the database has none yet (a description without
// text fields), so the type is named with its schema.
jet::Translation PgCore::TranslateView(const std::string& jetSql) {
  jet::Translation view = sqlite_engine::TranslateViewForPostgres(*this, jetSql, citextType_);
  if (view.exact && !hasCitext_ && view.sql.find("citext") != std::string::npos) {
    EnsureCitext();
    view = sqlite_engine::TranslateViewForPostgres(*this, jetSql, citextType_);
  }
  return view;
}

// The view of a stored query, where its translation means the same on
// PostgreSQL (a view another tool made: its own SQL again). A view the
// server refuses is noted, not raised.
void PgCore::MakeView(QueryModel& q, bool foreign) {
  std::string select;
  if (foreign) {
    select = q.sql;
  } else {
    jet::Translation view = TranslateView(q.sql);
    if (!view.exact) {
      q.viewNote = view.reason;
      return;
    }
    select = view.sql;
  }
  Scope attempt(*this);
  try {
    conn_->Exec("CREATE VIEW " + Qualified(q.name) + " AS " + select);
    attempt.Commit();
    q.hasView = true;
    q.viewNote.clear();
  } catch (const ole::EOleException& e) {
    q.hasView = false;
    q.viewNote = "PostgreSQL did not accept its translation (" + e.Message + ")";
  }
}

std::string PgCore::ViewNote(const QueryModel& query) {
  if (query.hasView) return "";
  if (!query.viewNote.empty()) return query.viewNote;
  jet::Translation view = sqlite_engine::TranslateViewForPostgres(*this, query.sql, citextType_);
  if (!view.exact) return view.reason;
  return "PostgreSQL did not accept its translation";
}

void PgCore::AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                            std::vector<PropModel>& list, const PropModel& prop) {
  EnsureWritable();
  EnsureTransaction();
  if (owner == PropOwner::Field && SameName(prop.name, dao::kInheritedFrom))
    if (auto t = FindTable(tableName)) {
      Scope scope(*this);
      Inherit(*t, prop.value.ToText());
      scope.Commit();
    }
  WriteProperty(owner, tableName, objectName, prop);
  list.push_back(prop);
}

void PgCore::DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                            std::vector<PropModel>& list, const std::string& name) {
  EnsureWritable();
  Scope scope(*this);
  if (hasCatalogue_)
    conn_->Exec("DELETE FROM " + Cat("properties") +
                    " WHERE nsp = $5 AND owner = $1 AND tbl = $2 AND object = $3 AND lower(name) = "
                    "lower($4)",
                Params{Num(static_cast<int>(owner)), tableName, objectName, name, schema_});
  scope.Commit();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const PropModel& p) { return SameName(p.name, name); }),
             list.end());
}

void PgCore::SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              PropModel& prop, const Variant& value) {
  EnsureWritable();
  PropModel changed = prop;
  changed.value = value;
  EnsureTransaction();
  if (owner == PropOwner::Field && SameName(prop.name, dao::kInheritedFrom))
    if (auto t = FindTable(tableName)) {
      Scope scope(*this);
      Inherit(*t, value.ToText());
      scope.Commit();
    }
  WriteProperty(owner, tableName, objectName, changed);
  prop.value = value;
}

namespace {

// Words a statement uses as SQL, never as one of the schema's names.
bool IsSqlWord(const Token& t) {
  static const std::set<std::string> words = {
      "ADD",   "ALL",    "ALTER",      "AND",    "AS",      "ASC",     "BETWEEN", "BY",      "CASE",       "CAST",
      "CHECK", "COLUMN", "CONSTRAINT", "CREATE", "CROSS",   "DEFAULT", "DELETE",  "DESC",    "DISTINCT",   "DROP",
      "ELSE",  "END",    "EXISTS",     "FALSE",  "FOREIGN", "FROM",    "FULL",    "GROUP",   "HAVING",     "IN",
      "INDEX", "INNER",  "INSERT",     "INTO",   "IS",      "JOIN",    "KEY",     "LEFT",    "LIKE",       "LIMIT",
      "NOT",   "NULL",   "OFFSET",     "ON",     "OR",      "ORDER",   "OUTER",   "PRIMARY", "REFERENCES", "RETURNING",
      "RIGHT", "SELECT", "SET",        "TABLE",  "THEN",    "TRUE",    "UNION",   "UNIQUE",  "UPDATE",     "VALUES",
      "VIEW",  "WHEN",   "WHERE",      "WITH"};
  std::string upper(t.text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return words.count(upper) > 0;
}

bool IsTransactionWord(const Token& t) {
  return t.Is("BEGIN") || t.Is("COMMIT") || t.Is("ROLLBACK") || t.Is("SAVEPOINT") || t.Is("RELEASE") || t.Is("END") ||
         t.Is("ABORT") || t.Is("START") || t.Is("PREPARE");
}

// Whether a line holds what only Jet writes and PostgreSQL never reads: a
// name in brackets ([Orders], not an array's subscript a[1]) or a #date#.
// Strings, quoted names and comments are passed over.
bool HasJetOnlySyntax(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const size_t end = text.find(c, i + 1);
      if (end == std::string::npos) return false;
      i = end;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      i = text.find('\n', i);
      if (i == std::string::npos) return false;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return false;
      ++i;
      continue;
    }
    // A subscript follows its array at once (a[1], ARRAY[1], f(x)[1]).
    const char prev = i > 0 ? text[i - 1] : ' ';
    if (c == '[' && !(std::isalnum(static_cast<unsigned char>(prev)) || prev == '_' || prev == ']' || prev == ')' ||
                      prev == '"' || prev == '$'))
      return true;
    if (c == '#' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        text.find('#', i + 1) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

// A statement of the user's (a Script line). A line in Jet SQL runs as its
// translation; names written without quotes that are the schema's tables or
// fields are matched without regard to case (as Jet and SQLite match them;
// PostgreSQL would fold them to lower case) and quoted. One statement at a
// time, no transaction control, no query that returns rows; the model is
// read again afterwards.
void PgCore::Execute(const std::string& text) {
  EnsureWritable();
  std::string sql = text;
  // A line in Jet SQL (marked /*jet*/, or holding what only Jet has) runs
  // as its PostgreSQL translation, or not at all.
  if (jet::ScriptLineDialect(text) == jet::Dialect::Jet || HasJetOnlySyntax(text)) {
    std::string jetSql = text;
    const size_t start = jetSql.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && jetSql.compare(start, 7, "/*jet*/") == 0) jetSql.erase(0, start + 7);
    sqlite_engine::EngineCatalog catalog(*this, true, citextType_);
    jet::Options options;
    options.catalog = &catalog;
    options.citextType = citextType_;
    const jet::Translation translation = jet::TranslateStatementForPostgres(jetSql, options);
    if (!translation.exact)
      Fail("This Jet SQL statement cannot be run on PostgreSQL with the same meaning (" + translation.reason +
               "), and was not run: '" + Printable(text) + "'.",
           err::kInvalidStatement);
    sql = translation.sql;
  }
  std::map<std::string, std::string> names;
  for (const auto& t : Tables()) {
    names[Lower(t->name)] = t->name;
    for (const auto& f : t->fields) names.emplace(Lower(f->name), f->name);
  }
  std::vector<Token> tokens = Tokenize(sql);
  if (tokens.empty() || tokens[0].kind == TokenKind::End)
    Fail("Invalid SQL statement: the text holds no statement.", err::kInvalidStatement);
  if (tokens[0].kind == TokenKind::Word && IsTransactionWord(tokens[0]))
    Fail("Transaction statements cannot be run with Execute ('" + std::string(tokens[0].text) +
             "'): use BeginTrans, CommitTrans and Rollback of the workspace.",
         err::kInvalidStatement);
  std::string out;
  size_t from = 0;
  std::set<std::string> named;  // tables the statement names
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Quoted || t.kind == TokenKind::Word)
      if (auto table = FindTable(t.value)) named.insert(table->name);
    if (t.kind != TokenKind::Word || IsSqlWord(t)) continue;
    // A name before '(' is a function, unless a table's column list follows.
    const bool afterTableWord = i > 0 && (tokens[i - 1].Is("INTO") || tokens[i - 1].Is("TABLE") ||
                                          tokens[i - 1].Is("REFERENCES") || tokens[i - 1].Is("ON"));
    if (!afterTableWord && i + 1 < tokens.size() && tokens[i + 1].IsPunct('(')) continue;
    auto it = names.find(Lower(t.value));
    if (it == names.end()) continue;
    out += sql.substr(from, t.begin - from) + Ident(it->second);
    from = t.end;
  }
  out += sql.substr(from);
  {
    Scope scope(*this);
    // The extended protocol runs exactly one statement.
    Result r = conn_->Exec(out, {});
    if (PQresultStatus(r.Get()) == PGRES_TUPLES_OK && r.Columns() > 0 && tokens[0].Is("SELECT"))
      Fail("Cannot execute a select query.", err::kCannotExecuteSelect);
    // A counter goes on after the highest value a statement stored in it,
    // as Jet's and SQLite's do (an identity column's sequence would not).
    if (tokens[0].Is("INSERT") || tokens[0].Is("UPDATE"))
      for (const std::string& table : named)
        for (const auto& f : FindTable(table)->fields)
          if (IsAutoIncrement(*f)) {
            const std::string qualified = Qualified(table), col = Ident(f->name);
            conn_->Exec("SELECT setval(s, m) FROM (SELECT pg_get_serial_sequence($1, $2) AS s, (SELECT max(" + col +
                            ") FROM " + qualified +
                            ") AS m) x WHERE s IS NOT NULL AND m IS NOT NULL AND m > "
                            "coalesce((SELECT last_value FROM pg_sequences WHERE format('%I.%I', schemaname, "
                            "sequencename) = s OR format('%I', sequencename) = s), 0)",
                        Params{qualified, f->name});
          }
    scope.Commit();
  }
  Load();
}

Variant PgCore::QueryValue(const std::string& sql) {
  CheckOpen();
  std::vector<Token> tokens = Tokenize(sql);
  if (tokens.empty() || !(tokens[0].Is("SELECT") || tokens[0].Is("WITH") || tokens[0].Is("VALUES")))
    Fail("Only a query that reads can give a value: '" + sql + "'.", err::kInvalidOperation);
  Scope scope(*this);
  // One statement only (the extended protocol refuses more), read-only.
  Result r = conn_->Exec(sql, {});
  scope.Commit();
  if (r.Rows() == 0 || r.Columns() == 0) return Variant::Empty();
  if (r.IsNull(0, 0)) return Variant::Null();
  const std::string v = r.Text(0, 0);
  switch (r.ColumnType(0)) {
    case 16:  // bool
      return Variant::Bool(v == "t");
    case 20:  // int8
      return Variant::I8(r.Int(0, 0));
    case 21:  // int2
    case 23:  // int4
      return Variant::I4(static_cast<int32_t>(r.Int(0, 0)));
    case 700:
    case 701:
      return Variant::R8(std::stod(v));
    default:
      return Variant::Str(v);
  }
}

std::unique_ptr<dao::RowWriter> PgCore::WriteRows() {
  EnsureWritable();
  EnsureTransaction();
  return pg_engine::WriteRows(*this);
}

std::unique_ptr<dao::RowReader> PgCore::ReadRows(const std::vector<std::string>& names, bool withRows) {
  CheckOpen();
  std::vector<std::shared_ptr<TableModel>> tables;
  if (names.empty()) {
    tables = Tables();
  } else {
    for (const auto& name : names) {
      auto t = FindTable(name);
      if (!t)
        Fail("Item not found in this collection: there is no table '" + Printable(name) + "'.", err::kItemNotFound);
      tables.push_back(t);
    }
  }
  return pg_engine::ReadRows(*this, std::move(tables), withRows);
}

int64_t PgCore::RecordCount(const std::string& table) {
  CheckOpen();
  auto t = FindTable(table);
  if (!t) return 0;
  return conn_->Exec("SELECT count(*) FROM " + RowSource(t->name)).Int(0, 0);
}

}  // namespace pg_engine
