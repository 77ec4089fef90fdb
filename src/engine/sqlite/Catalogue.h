// The engine's catalogue: the MSys* tables that hold what SQLite has no
// place for (docs/sqlite-engine.md, "The catalogue"). Their definitions and
// the statements that forget or rename an object's rows live here, so that
// every change of an object changes its catalogue rows the same way.
#pragma once

#include <string>

#include "engine/sqlite/Sqlite.h"

namespace sqlite_engine {

// Names of the catalogue tables, ending with nullptr.
extern const char* const kCatalogueTables[];

class Catalogue {
 public:
  explicit Catalogue(Connection& conn) : conn_(conn) {}

  // Makes the catalogue tables that are missing.
  void Create();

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

}  // namespace sqlite_engine
