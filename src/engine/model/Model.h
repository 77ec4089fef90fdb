// An engine's model of a database's schema: what its core (ModelCore.h)
// reads from the database's own schema and its catalogue, hands to the
// object model's handles and writes back. Plain data; the core keeps it
// true to the database. Shared by the SQLite and PostgreSQL engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MDao/MDao.h"

namespace engine_model {

using ole::Variant;

// Which kind of object a property list belongs to.
enum class PropOwner { Table, Field, Query };

struct PropModel {
  std::string name;
  int32_t type = 0;
  Variant value;
};

// A field of a table, of an index (name and Attributes: dbDescending) or of
// a relation (name and ForeignName).
struct FieldModel {
  std::string name;
  int32_t type = dao::dbText;
  int32_t size = 0;
  int32_t attributes = 0;
  bool required = false;
  bool allowZeroLength = false;
  std::string defaultValue, validationRule, validationText, foreignName;
  std::vector<PropModel> props;
  bool stored = false;  // part of a stored table
  bool valid = true;    // false once its table is gone or the model reloaded
};

// The Expression property of a calculated field (Access 2010's), empty
// when the field has none or a blank one.
inline std::string CalculatedExpression(const FieldModel& f) {
  for (const auto& p : f.props) {
    if (p.name.size() != 10) continue;
    std::string lower;
    for (char c : p.name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "expression") continue;
    try {
      const std::string text = p.value.ToText();
      return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : text;
    } catch (const std::exception&) {
      return std::string();
    }
  }
  return std::string();
}

struct IndexModel {
  std::string name;
  bool primary = false, unique = false, required = false, foreign = false;
  std::vector<std::shared_ptr<FieldModel>> fields;
  // How SQLite holds it: "" = the table's rowid (INTEGER PRIMARY KEY), an
  // automatic index name for PRIMARY KEY/UNIQUE constraints, else the name
  // of a CREATE INDEX.
  std::string physicalName;
  bool stored = false, valid = true;
};

struct TableModel {
  std::string name;
  int32_t attributes = 0;
  std::vector<std::shared_ptr<FieldModel>> fields;
  std::vector<std::shared_ptr<IndexModel>> indexes;
  std::vector<PropModel> props;
  bool stored = false, valid = true;
};

struct RelationModel {
  std::string name, table, foreignTable;
  int32_t attributes = 0;
  std::vector<std::shared_ptr<FieldModel>> fields;
  bool physical = false;  // held as a FOREIGN KEY clause of the foreign table
  bool stored = false, valid = true;
};

struct QueryModel {
  std::string name, sql;
  std::vector<PropModel> props;
  bool hasView = false;
  // Why a query has no view, when that was found out in this session.
  std::string viewNote;
  bool stored = false, valid = true;
};

// The type code a transfer's row reader gives a column of a field of this
// type: the Access reader's codes, which differ from the field type codes
// for Decimal (16) and Large Number (19).
inline int32_t SourceTypeCode(int32_t fieldType) {
  if (fieldType == dao::dbDecimal) return 16;
  if (fieldType == dao::dbBigInt) return 19;
  return fieldType;
}

}  // namespace engine_model
