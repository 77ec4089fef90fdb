/*
 * Moves schema details between the model types and rows of the MSys* tables. Read loads the rows
 * into a CatalogueData, whose lookups fold letter case, and works out the next unused positions;
 * callers hand such positions back to the Write methods. Writes go straight to the tables and
 * leave a CatalogueData read earlier as it was. Property values pass through BindVariant on the
 * way in and ReadVariant on the way out, with their type stored beside them. Methods that run
 * several statements open no transaction here, so a caller that needs all or nothing must hold
 * one.
 */
#include "engine/sqlite/Catalogue.h"

#include <algorithm>
#include <cmath>

#include "engine/model/StoredValue.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

// The same names as the tables made by kDdl; a table added to one list has to be added to the
// other.
const char* const kCatalogueTables[] = {"MSysDatabase",       "MSysFields",  "MSysIndexes",    "MSysRelations",
                                        "MSysRelationFields", "MSysQueries", "MSysProperties", nullptr};

namespace {

// The NOCASE keys make names that differ only in ASCII letter case one row, which the INSERT OR
// REPLACE statements below count on. "Value" in MSysProperties has no declared type, so SQLite
// applies no conversion and keeps integers, reals, texts and blobs as bound. The wording of the
// MSysFields statement matters down to its spaces: IsEngineFieldsTableText compares it with what a
// database holds, so an edit here stops tables made before it from being recognised.
const char* const kDdl =
    "CREATE TABLE IF NOT EXISTS \"MSysDatabase\" (\"Name\" VARCHAR(64) NOT NULL COLLATE NOCASE PRIMARY KEY, "
    "\"Value\" TEXT);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysFields\" (\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"FieldName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Type\" INTEGER NOT NULL, \"Size\" INTEGER NOT NULL, "
    "\"Attributes\" INTEGER NOT NULL, \"DeclaredType\" TEXT NOT NULL, \"SqlDefault\" TEXT, "
    "\"DefaultValue\" TEXT NOT NULL, \"ValidationRule\" TEXT NOT NULL, \"ValidationText\" TEXT NOT NULL, "
    "\"AllowZeroLength\" BOOLEAN NOT NULL, PRIMARY KEY (\"TableName\", \"FieldName\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysIndexes\" (\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"IndexName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Position\" INTEGER NOT NULL, "
    "\"Required\" BOOLEAN NOT NULL, \"Foreign\" BOOLEAN NOT NULL, PRIMARY KEY (\"TableName\", \"IndexName\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysRelations\" (\"RelationName\" VARCHAR(64) NOT NULL COLLATE NOCASE "
    "PRIMARY KEY, \"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"ForeignTableName\" VARCHAR(64) NOT NULL "
    "COLLATE NOCASE, \"Attributes\" INTEGER NOT NULL, \"Position\" INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysRelationFields\" (\"RelationName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"Position\" INTEGER NOT NULL, \"FieldName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"ForeignName\" VARCHAR(64) NOT NULL COLLATE NOCASE, PRIMARY KEY (\"RelationName\", \"Position\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysQueries\" (\"QueryName\" VARCHAR(64) NOT NULL COLLATE NOCASE PRIMARY KEY, "
    "\"SQL\" TEXT NOT NULL, \"Position\" INTEGER NOT NULL, \"ViewSQL\" TEXT);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysProperties\" (\"ObjectType\" VARCHAR(8) NOT NULL, "
    "\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"ObjectName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"PropertyName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Position\" INTEGER NOT NULL, "
    "\"PropertyType\" INTEGER NOT NULL, \"VarType\" INTEGER NOT NULL, \"Value\", "
    "PRIMARY KEY (\"ObjectType\", \"TableName\", \"ObjectName\", \"PropertyName\"));\n";

// Catalogue rows are found by their names, letter case aside.
std::string Key(std::string_view a, std::string_view b = {}) { return Lower(a) + '\x1f' + Lower(b); }

// These letters are stored in MSysProperties and also written out as 'T', 'F' and 'Q' in the
// DELETE and UPDATE texts below, so changing one means changing those texts and the rows already
// stored.
std::string ObjectTypeCode(PropOwner owner) {
  switch (owner) {
    case PropOwner::Table:
      return "T";
    case PropOwner::Field:
      return "F";
    case PropOwner::Query:
      return "Q";
  }
  return "?";
}

}  // namespace

// ---- Variant encoding -----------------------------------------------------------

void BindVariant(Statement& s, int typeIndex, int valueIndex, const Variant& v) {
  // The full type goes in its own column, because the storage class alone cannot tell apart types
  // that share a payload, such as integers of different widths.
  const uint16_t vt = v.Type();
  s.Bind(typeIndex, static_cast<int64_t>(vt));
  switch (engine_model::PayloadOf(vt)) {
    case engine_model::Payload::Integer:
      s.Bind(valueIndex, v.IntValue());
      break;
    case engine_model::Payload::Real: {
      const double d = v.DoubleValue();
      // -0.0 == 0 is true, so the sign bit is needed to tell the two zeros apart: 0.0 is bound as
      // a plain real, -0.0 and NaN as a blob.
      if (std::isnan(d) || (d == 0 && std::signbit(d))) {
        // SQLite turns NaN into NULL and may fold -0: keep the exact bits.
        const std::string bits = engine_model::RealBits(d);
        s.BindBlob(valueIndex, bits.data(), static_cast<int>(bits.size()));
      } else {
        s.Bind(valueIndex, d);
      }
      break;
    }
    case engine_model::Payload::Text:
      s.Bind(valueIndex, v.StrValue());
      break;
    case engine_model::Payload::None:
      // There is no payload to keep; the type bound above is what ReadVariant restores the value
      // from.
      s.BindNull(valueIndex);
  }
}

// Indexes here are result columns counted from 0, while those of BindVariant are parameters
// counted from 1: Read passes 5 and 6, WriteProperty 7 and 8.
Variant ReadVariant(const Statement& s, int typeIndex, int valueIndex) {
  const auto vt = static_cast<uint16_t>(s.Int(typeIndex));
  const engine_model::Payload payload = engine_model::PayloadOf(vt);
  double real = 0;
  // A blob under a real type is the bit form BindVariant writes for NaN and -0. The storage class
  // is asked for before the value is read as an integer below, since SQLite leaves a column's type
  // undefined once a read has converted it.
  if (payload == engine_model::Payload::Real)
    real =
        s.ColumnType(valueIndex) == SQLITE_BLOB ? engine_model::RealFromBits(s.Blob(valueIndex)) : s.Double(valueIndex);
  return engine_model::ValueFromParts(vt, s.Int(valueIndex), real,
                                      payload == engine_model::Payload::Text ? s.Text(valueIndex) : std::string());
}

// ---- What was read ------------------------------------------------------------------

const FieldCat* CatalogueData::Field(const std::string& table, const std::string& field) const {
  // An unknown table and an unknown field both give nullptr. The pointer leads into this object's
  // map, so it must not outlive the CatalogueData.
  auto t = fields_.find(Lower(table));
  if (t == fields_.end()) return nullptr;
  auto it = t->second.find(Lower(field));
  return it == t->second.end() ? nullptr : &it->second;
}

// The separator inside Key keeps the two names apart: table "ab" with index "c" and table "a" with
// index "bc" get different keys.
const IndexCat* CatalogueData::Index(const std::string& table, const std::string& index) const {
  auto it = indexes_.find(Key(table, index));
  return it == indexes_.end() ? nullptr : &it->second;
}

std::vector<PropModel> CatalogueData::PropsOf(PropOwner owner, const std::string& table,
                                              const std::string& object) const {
  // The key has to be built just as Read builds it. For field Price of table Orders it is "F",
  // \x1e, "orders", \x1f, "price". The result is a copy in position order, empty when the object
  // has no properties.
  auto it = props_.find(ObjectTypeCode(owner) + '\x1e' + Key(table, object));
  return it == props_.end() ? std::vector<PropModel>() : it->second;
}

// ---- The tables and the database rows ----------------------------------------------------

bool IsEngineFieldsTableText(std::string_view sql) {
  // SQLite keeps a CREATE TABLE's text without its IF NOT EXISTS.
  static const std::string kept = [] {
    // Cuts the MSysFields statement out of kDdl, so the definition is not written twice. The
    // search for ";\n" starts at begin because an earlier statement ends the same way; what is
    // kept runs from the opening parenthesis to the last closing one, without the semicolon. The
    // text in `made` must match kDdl to the letter.
    const std::string ddl = kDdl;
    const std::string made = "CREATE TABLE IF NOT EXISTS \"MSysFields\" ";
    const size_t begin = ddl.find(made), end = ddl.find(";\n", begin);
    return "CREATE TABLE \"MSysFields\" " + ddl.substr(begin + made.size(), end - begin - made.size());
  }();
  // An exact comparison: the same columns with other spacing or letter case do not count as the
  // engine's table.
  return sql == kept;
}

// Tables already present keep their rows and their definition, even one that differs from kDdl.
void Catalogue::Create() { conn_.Exec(kDdl); }

void Catalogue::WriteDatabase(const std::string& locale, int32_t options, const std::string& formatVersion) {
  // A plain INSERT, so a second call on the same database breaks the primary key on Name instead
  // of overwriting the rows.
  Statement ins(conn_.Get(), "INSERT INTO \"MSysDatabase\" (\"Name\", \"Value\") VALUES (?, ?)");
  const std::pair<const char*, std::string> rows[] = {
      {"CatalogueVersion", "1"},        {"Locale", locale},        {"Options", std::to_string(options)},
      {"FormatVersion", formatVersion}, {"CreatedBy", "Schemora"},
  };
  for (const auto& [name, value] : rows) ins.Bind(1, name).Bind(2, value).Run();
}

void Catalogue::EnsureVersion() {
  // OR IGNORE turns the insert into nothing when the row exists; the version found there is
  // neither compared nor raised.
  Statement ins(conn_.Get(), "INSERT OR IGNORE INTO \"MSysDatabase\" (\"Name\", \"Value\") VALUES (?, ?)");
  ins.Bind(1, "CatalogueVersion").Bind(2, "1").Run();
}

// ---- Reading ------------------------------------------------------------------------------

CatalogueData Catalogue::Read(const std::function<bool(const char* table)>& exists) {
  // A table that `exists` denies leaves its part empty and its next position at 1.
  CatalogueData cat;
  sqlite3* h = conn_.Get();
  if (exists("MSysFields")) {
    Statement s(h,
                "SELECT TableName, FieldName, Type, Size, Attributes, DeclaredType, SqlDefault, DefaultValue, "
                "ValidationRule, ValidationText, AllowZeroLength FROM MSysFields");
    while (s.Step()) {
      // The values fill FieldCat in the order its members are declared, and the numbers are places
      // in the SELECT list, so all three must change together.
      FieldCat c{static_cast<int32_t>(s.Int(2)),
                 static_cast<int32_t>(s.Int(3)),
                 static_cast<int32_t>(s.Int(4)),
                 s.Text(5),
                 std::nullopt,
                 s.Text(7),
                 s.Text(8),
                 s.Text(9),
                 s.Int(10) != 0};
      // NULL stays apart from an empty text: it means that no SQL default was recorded.
      if (!s.IsNull(6)) c.sqlDefault = s.Text(6);
      cat.fields_[Lower(s.Text(0))][Lower(s.Text(1))] = std::move(c);
    }
  }
  if (exists("MSysIndexes")) {
    Statement s(h, "SELECT TableName, IndexName, Position, Required, \"Foreign\" FROM MSysIndexes");
    while (s.Step()) {
      cat.indexes_[Key(s.Text(0), s.Text(1))] = {s.Int(2), s.Int(3) != 0, s.Int(4) != 0};
      // One past the highest position seen, so gaps are not filled: positions 1, 2 and 5 give 6.
      cat.nextIndexPos = std::max(cat.nextIndexPos, s.Int(2) + 1);
    }
  }
  if (exists("MSysRelations")) {
    Statement s(h,
                "SELECT RelationName, TableName, ForeignTableName, Attributes, Position FROM MSysRelations "
                "ORDER BY Position");
    while (s.Step()) {
      cat.relations.push_back({s.Text(0), s.Text(1), s.Text(2), static_cast<int32_t>(s.Int(3)), s.Int(4), {}});
      cat.nextRelationPos = std::max(cat.nextRelationPos, s.Int(4) + 1);
    }
    // Read inside the relations block because each field pair is attached to a relation already
    // loaded; a row whose relation is absent is dropped.
    if (exists("MSysRelationFields")) {
      // The order runs across all relations, so their rows interleave (A0, B0, A1), yet each
      // relation still receives its own pairs in ascending order, which keeps composite keys
      // matched up.
      Statement f(h, "SELECT RelationName, FieldName, ForeignName FROM MSysRelationFields ORDER BY Position");
      while (f.Step())
        for (auto& r : cat.relations)
          if (SameName(r.name, f.Text(0))) r.fields.emplace_back(f.Text(1), f.Text(2));
    }
  }
  if (exists("MSysQueries")) {
    Statement s(h, "SELECT QueryName, SQL, Position, ViewSQL FROM MSysQueries ORDER BY Position");
    while (s.Step()) {
      QueryCat q{s.Text(0), s.Text(1), s.Int(2), std::nullopt};
      // Without a stored ViewSQL the member stays nullopt, which is distinct from an empty text.
      if (!s.IsNull(3)) q.viewSql = s.Text(3);
      cat.queries.push_back(std::move(q));
      cat.nextQueryPos = std::max(cat.nextQueryPos, s.Int(2) + 1);
    }
  }
  if (exists("MSysProperties")) {
    // Sorting by Position is what puts each object's vector in order, as rows are simply appended
    // to it.
    Statement s(h,
                "SELECT ObjectType, TableName, ObjectName, PropertyName, PropertyType, VarType, Value, Position "
                "FROM MSysProperties ORDER BY Position");
    while (s.Step()) {
      PropModel p{s.Text(3), static_cast<int32_t>(s.Int(4)), ReadVariant(s, 5, 6)};
      cat.props_[s.Text(0) + '\x1e' + Key(s.Text(1), s.Text(2))].push_back(std::move(p));
      // One counter serves the properties of all objects, so positions rise across the whole table
      // and need not be consecutive within one object.
      cat.nextPropPos = std::max(cat.nextPropPos, s.Int(7) + 1);
    }
  }
  return cat;
}

// Asks the table itself, not a CatalogueData, so rows written since the last Read are included.
// The column's NOCASE collation matches the table name in any ASCII letter case.
std::map<std::string, int64_t> Catalogue::IndexPositions(const std::string& table) {
  std::map<std::string, int64_t> positions;
  Statement p(conn_.Get(), "SELECT IndexName, Position FROM \"MSysIndexes\" WHERE TableName = ?");
  p.Bind(1, table);
  while (p.Step()) positions[Lower(p.Text(0))] = p.Int(1);
  return positions;
}

// ---- Writing ------------------------------------------------------------------------------

void Catalogue::WriteField(const std::string& table, const FieldModel& f, const std::string& declaredType,
                           const std::optional<std::string>& sqlDefault) {
  // The row is replaced whole, by table and field name. Writing a field under a new name therefore
  // adds a row and leaves the old one until ForgetField removes it.
  Statement& s = conn_.Cached(
      "INSERT OR REPLACE INTO \"MSysFields\" (TableName, FieldName, Type, Size, Attributes, DeclaredType, "
      "SqlDefault, DefaultValue, ValidationRule, ValidationText, AllowZeroLength) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, table).Bind(2, f.name).Bind(3, f.type).Bind(4, f.size).Bind(5, f.attributes).Bind(6, declaredType);
  // A nullopt default has to arrive as NULL, since Read tells it from an empty text that way.
  s.BindOptional(7, sqlDefault).Bind(8, f.defaultValue).Bind(9, f.validationRule).Bind(10, f.validationText);
  s.Bind(11, f.allowZeroLength ? 1 : 0).Run();
}

// Position is not part of the key: rewriting an index with another number moves it, so a caller
// that wants its place kept passes the old one, which IndexPositions can supply.
void Catalogue::WriteIndex(const std::string& table, const IndexModel& ix, int64_t position) {
  Statement& s = conn_.Cached(
      "INSERT OR REPLACE INTO \"MSysIndexes\" (TableName, IndexName, Position, Required, \"Foreign\") "
      "VALUES (?, ?, ?, ?, ?)");
  s.Bind(1, table).Bind(2, ix.name).Bind(3, position).Bind(4, ix.required ? 1 : 0).Bind(5, ix.foreign ? 1 : 0).Run();
}

void Catalogue::WriteProperty(PropOwner owner, const std::string& table, const std::string& object, int64_t position,
                              const PropModel& p) {
  Statement& s = conn_.Cached(
      "INSERT OR REPLACE INTO \"MSysProperties\" (ObjectType, TableName, ObjectName, PropertyName, Position, "
      "PropertyType, VarType, Value) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, ObjectTypeCode(owner)).Bind(2, table).Bind(3, object).Bind(4, p.name).Bind(5, position);
  s.Bind(6, p.type);
  // Fills parameters 7 and 8, VarType and Value, which must stay next to each other in meaning: a
  // value is decoded by the type stored with it.
  BindVariant(s, 7, 8, p.value);
  s.Run();
}

void Catalogue::SetPropertyValue(PropOwner owner, const std::string& table, const std::string& object,
                                 const std::string& name, const Variant& value) {
  // Position and PropertyType keep their values, so the property stays in its place. When no row
  // matches, nothing is changed and no row is added.
  Statement s(conn_.Get(),
              "UPDATE \"MSysProperties\" SET VarType = ?, Value = ? WHERE ObjectType = ? AND TableName = ? AND "
              "ObjectName = ? AND PropertyName = ?");
  BindVariant(s, 1, 2, value);
  s.Bind(3, ObjectTypeCode(owner)).Bind(4, table).Bind(5, object).Bind(6, name).Run();
}

void Catalogue::DeleteProperty(PropOwner owner, const std::string& table, const std::string& object,
                               const std::string& name) {
  Statement s(conn_.Get(),
              "DELETE FROM \"MSysProperties\" WHERE ObjectType = ? AND TableName = ? AND ObjectName = ? AND "
              "PropertyName = ?");
  s.Bind(1, ObjectTypeCode(owner)).Bind(2, table).Bind(3, object).Bind(4, name).Run();
}

void Catalogue::WriteRelation(const RelationModel& r, int64_t position) {
  Statement& s = conn_.Cached(
      "INSERT OR REPLACE INTO \"MSysRelations\" (RelationName, TableName, ForeignTableName, Attributes, Position) "
      "VALUES (?, ?, ?, ?, ?)");
  s.Bind(1, r.name).Bind(2, r.table).Bind(3, r.foreignTable).Bind(4, r.attributes).Bind(5, position).Run();
  // The old pairs go first: the INSERT below would clash with them on name and position, and a
  // relation cut from three fields to two would otherwise keep its third.
  Statement del(conn_.Get(), "DELETE FROM \"MSysRelationFields\" WHERE RelationName = ?");
  del.Bind(1, r.name).Run();
  Statement& f = conn_.Cached(
      "INSERT INTO \"MSysRelationFields\" (RelationName, Position, FieldName, ForeignName) VALUES (?, ?, ?, ?)");
  // Field positions start at 0 and follow the model's order, unlike the counters in CatalogueData,
  // which start at 1.
  for (size_t k = 0; k < r.fields.size(); ++k)
    f.Bind(1, r.name)
        .Bind(2, static_cast<int64_t>(k))
        .Bind(3, r.fields[k]->name)
        .Bind(4, r.fields[k]->foreignName)
        .Run();
}

void Catalogue::WriteQuery(const std::string& name, const std::string& sql, int64_t position,
                           const std::optional<std::string>& viewSql) {
  Statement& s =
      conn_.Cached("INSERT OR REPLACE INTO \"MSysQueries\" (QueryName, SQL, Position, ViewSQL) VALUES (?, ?, ?, ?)");
  s.Bind(1, name).Bind(2, sql).Bind(3, position).BindOptional(4, viewSql).Run();
  // Property rows of a query carry its name in TableName. Since this clears them, a query's
  // properties must be written after WriteQuery, and again whenever it is rewritten.
  Statement del(conn_.Get(), "DELETE FROM \"MSysProperties\" WHERE ObjectType = 'Q' AND TableName = ?");
  del.Bind(1, name).Run();
}

// ---- Forgetting and renaming ----------------------------------------------------------------

void Catalogue::ForgetTable(const std::string& table) {
  // The type filter spares the properties of a query that has the same name as the table.
  // Relations naming the table are left alone and need ForgetRelation.
  for (const char* del :
       {"DELETE FROM \"MSysFields\" WHERE TableName = ?", "DELETE FROM \"MSysIndexes\" WHERE TableName = ?",
        "DELETE FROM \"MSysProperties\" WHERE TableName = ? AND ObjectType IN ('T', 'F')"})
    conn_.Cached(del).Bind(1, table).Run();
}

void Catalogue::ForgetField(const std::string& table, const std::string& field) {
  // Both statements take the table first and the field second, so one chain of binds serves them.
  // Index and relation rows that involve the field are not touched.
  for (const char* del : {"DELETE FROM \"MSysFields\" WHERE TableName = ? AND FieldName = ?",
                          "DELETE FROM \"MSysProperties\" WHERE ObjectType = 'F' AND TableName = ? AND ObjectName = ?"})
    conn_.Cached(del).Bind(1, table).Bind(2, field).Run();
}

void Catalogue::ForgetIndex(const std::string& table, const std::string& index) {
  conn_.Cached("DELETE FROM \"MSysIndexes\" WHERE TableName = ? AND IndexName = ?").Bind(1, table).Bind(2, index).Run();
}

void Catalogue::ForgetRelation(const std::string& relation) {
  // The tables declare no foreign keys between them, so the field rows have to be deleted
  // explicitly.
  for (const char* del : {"DELETE FROM \"MSysRelations\" WHERE RelationName = ?",
                          "DELETE FROM \"MSysRelationFields\" WHERE RelationName = ?"})
    conn_.Cached(del).Bind(1, relation).Run();
}

void Catalogue::ForgetQuery(const std::string& query) {
  for (const char* del : {"DELETE FROM \"MSysQueries\" WHERE QueryName = ?",
                          "DELETE FROM \"MSysProperties\" WHERE ObjectType = 'Q' AND TableName = ?"})
    conn_.Cached(del).Bind(1, query).Run();
}

void Catalogue::RenameTable(const std::string& oldName, const std::string& newName) {
  // The numbered parameters let one pair of binds serve all the updates. A table related to itself
  // has both of its relation columns changed by the last two. Rows already filed under the new
  // name would clash on the primary keys, so they must be forgotten first; a change of letter case
  // alone meets no such clash, as the row is its own match.
  for (const char* upd :
       {"UPDATE \"MSysFields\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysIndexes\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysProperties\" SET TableName = ?1 WHERE TableName = ?2 AND ObjectType IN ('T', 'F')",
        "UPDATE \"MSysRelations\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysRelations\" SET ForeignTableName = ?1 WHERE ForeignTableName = ?2"})
    conn_.Cached(upd).Bind(1, newName).Bind(2, oldName).Run();
}

}  // namespace sqlite_engine
