// The engine's catalogue: the MSys* tables that hold what SQLite has no
// place for (docs/sqlite-engine.md, "The catalogue"). Their definitions and
// every statement that reads, writes, renames or forgets their rows live
// here, so that every change of an object changes its catalogue rows the
// same way and the rows' layout is written down once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/sqlite/Model.h"
#include "engine/sqlite/Sqlite.h"

namespace sqlite_engine {

// Names of the catalogue tables, ending with nullptr.
extern const char* const kCatalogueTables[];

// Whether a schema text is the one SQLite keeps for the MSysFields table the
// engine makes: one row for each table and field name in any letter case,
// as CatalogueData::Field looks them up.
bool IsEngineFieldsTableText(std::string_view sql);

// What the catalogue says of a field, an index, a relation and a query, as
// read when a database is loaded.
struct FieldCat {
  int32_t type, size, attributes;
  std::string declaredType;
  std::optional<std::string> sqlDefault;
  std::string defaultValue, rule, text;
  bool allowZeroLength;
};
struct IndexCat {
  int64_t position;
  bool required, foreign;
};
struct RelationCat {
  std::string name, table, foreignTable;
  int32_t attributes;
  int64_t position;
  std::vector<std::pair<std::string, std::string>> fields;  // field, foreign name
};
struct QueryCat {
  std::string name, sql;
  int64_t position;
  std::optional<std::string> viewSql;
};

// The catalogue's rows, read whole (whatever parts of the catalogue exist),
// and the next free position of each kind of row.
class CatalogueData {
 public:
  const FieldCat* Field(const std::string& table, const std::string& field) const;
  const IndexCat* Index(const std::string& table, const std::string& index) const;
  std::vector<PropModel> PropsOf(PropOwner owner, const std::string& table, const std::string& object) const;

  std::vector<RelationCat> relations;  // by position
  std::vector<QueryCat> queries;       // by position
  int64_t nextIndexPos = 1, nextRelationPos = 1, nextQueryPos = 1, nextPropPos = 1;

 private:
  friend class Catalogue;
  // By lower-case table name, then lower-case field name: names short
  // enough to need no allocation of their own, and one table's rows together.
  std::unordered_map<std::string, std::unordered_map<std::string, FieldCat>> fields_;
  std::unordered_map<std::string, IndexCat> indexes_;
  std::unordered_map<std::string, std::vector<PropModel>> props_;
};

class Catalogue {
 public:
  explicit Catalogue(Connection& conn) : conn_(conn) {}

  // Makes the catalogue tables that are missing.
  void Create();
  // The MSysDatabase rows of a new database.
  void WriteDatabase(const std::string& locale, int32_t options, const std::string& formatVersion);
  // The version row of a catalogue added to a database made elsewhere
  // (kept when there is one).
  void EnsureVersion();

  // Reads every catalogue table for which `exists` answers true.
  CatalogueData Read(const std::function<bool(const char* table)>& exists);
  // The positions of a table's index rows, by lower-case index name.
  std::map<std::string, int64_t> IndexPositions(const std::string& table);

  // Writes (or replaces) one row. A field's row keeps the declared type and
  // default SQLite reports for its column, so that a later change made
  // behind the catalogue's back can be told.
  void WriteField(const std::string& table, const FieldModel& field, const std::string& declaredType,
                  const std::optional<std::string>& sqlDefault);
  void WriteIndex(const std::string& table, const IndexModel& index, int64_t position);
  void WriteProperty(PropOwner owner, const std::string& table, const std::string& object, int64_t position,
                     const PropModel& prop);
  void SetPropertyValue(PropOwner owner, const std::string& table, const std::string& object, const std::string& name,
                        const Variant& value);
  void DeleteProperty(PropOwner owner, const std::string& table, const std::string& object, const std::string& name);
  // A relation's row and its field rows (replacing any of that name).
  void WriteRelation(const RelationModel& relation, int64_t position);
  // A query's row; properties left by an earlier query of that name go.
  void WriteQuery(const std::string& name, const std::string& sql, int64_t position,
                  const std::optional<std::string>& viewSql);

  // Forgets the rows of a table's fields, indexes and their properties.
  void ForgetTable(const std::string& table);
  void ForgetField(const std::string& table, const std::string& field);
  void ForgetIndex(const std::string& table, const std::string& index);
  void ForgetRelation(const std::string& relation);
  void ForgetQuery(const std::string& query);
  // Moves a table's rows (and the relations naming it) to its new name.
  void RenameTable(const std::string& oldName, const std::string& newName);

 private:
  Connection& conn_;
};

// Encodes and decodes a property value for the catalogue exactly.
void BindVariant(Statement& s, int typeIndex, int valueIndex, const Variant& v);
Variant ReadVariant(const Statement& s, int typeIndex, int valueIndex);

}  // namespace sqlite_engine
