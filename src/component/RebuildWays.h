// How a rebuild brings each table to its description, worked out from the
// stored table and the described one: the cheapest way that ends where
// copying the whole table would end. Shared by the rebuild and its dry run.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MDao/MDao.h"
#include "Mclass/Mclass.h"

enum class TTableWay {
  Keep,   // nothing to do: the table stays as it is
  Alter,  // changed in place: fields added at the end or dropped, indexes, texts
  Copy,   // rewritten: a new table filled from the old one
};

struct TTableChange {
  TTableWay Way = TTableWay::Keep;
  std::string Why;                              // for Copy: the first change that needs it
  std::vector<std::string> DroppedFields;       // stored names
  std::vector<std::string> AddedFields;         // described names, in order, all at the end
  std::vector<std::string> DroppedIndexes;      // stored names (changed ones are dropped and added)
  std::vector<std::string> AddedIndexes;        // described names
  std::vector<std::string> NewValidationTexts;  // described fields whose validation text changes
  bool DescriptionChanges = false;              // the table's "Description" property
  // For Copy: every change is to field settings that leave the stored
  // values as they are (a size, a type stored alike, a default, a rule,
  // Required), so the engine can change the definition alone once the rows
  // meet it.
  bool DefinitionOnly = false;
};

// Compares a stored table with its description. A table whose fields keep
// their order and settings, where fields are only added at the end or
// dropped, indexes other than the primary key added or dropped, or texts
// changed, is altered in place; anything else is copied. `forceCopy`
// copies every table that is not kept.
TTableChange CompareTable(dao::TableDef& stored, const TTableDesc& desc, bool forceCopy);

// True when a stored relation is the described one: same name, tables,
// attributes and field pairs (names without regard to letter case).
bool SameRelation(dao::Relation& stored, const TRelationDesc& desc);

// The stored name matching `name` without regard to letter case, or empty.
std::string FindStoredTable(dao::Database& db, const std::string& name);

// The stored tables' names by their lower case, read once: one lookup per
// name instead of a walk over every stored table. Finds what
// FindStoredTable finds (the first stored table of that name in the
// database's order) as long as whoever makes, drops or renames a table
// while it is in use says so here.
class TStoredTables {
 public:
  explicit TStoredTables(dao::Database& db) { Reload(db); }
  // Reads the names again (after a step that may have made any tables).
  void Reload(dao::Database& db);
  std::string Find(const std::string& name) const;
  // A table made under this stored name (the engine puts it last).
  void Made(const std::string& storedName);
  void Dropped(const std::string& storedName);
  // The stored table `was` now stored as `now`, in its place.
  void Renamed(const std::string& was, const std::string& now);

 private:
  // Each lower-case name's stored names in the database's order (an
  // engine that tells letter case apart may hold more than one).
  std::unordered_map<std::string, std::vector<std::string>> byLower_;
};

// The parent tables a stored field inherits from (its InheritedFrom
// property, a user-defined one), or nothing when it inherits from none.
// Read from the user-defined properties alone: asking the properties for
// the name would make the field's built-in ones first, and raise for every
// field that has none (every field of a SQLite file).
std::optional<std::string> InheritedFromOf(dao::Field& field);

// The described fields a rebuild cannot give their described type or size:
// a stored table's field that it inherits from a parent table (its
// InheritedFrom) has its parent's type, which only the parent's field
// changes. Fine where a described parent's field gives the same type and
// size, or where every parent that gives it is dropped by the description
// (the field is then the table's own). One text each, for a refusal.
std::vector<std::string> InheritedTypeRefusals(dao::Database& db, const TDatabaseDesc& desc);
// Raises "Rebuild refused: ..." naming each of those, when there are any.
void RefuseInheritedTypes(dao::Database& db, const TDatabaseDesc& desc);
