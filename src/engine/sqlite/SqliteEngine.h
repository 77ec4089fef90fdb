// The database engine on SQLite behind the object model of MDao: makes the
// engine object (with its default workspace) that the class registry hands
// out. Mapping of objects to SQLite: docs/sqlite-engine.md.
#pragma once

#include <string>

#include "MDao/MDao.h"

namespace sqlite_engine {

dao::Ref<dao::Engine> CreateEngine();

// Opens a SQLite database file behind the object model (no Access check).
dao::Ref<dao::Database> OpenSqliteDatabase(const std::string& fileName, bool exclusive, bool readOnly);

// Rewrites a damaged database file into a new valid one holding every row
// that can still be read, then puts it in the place of the damaged file.
// Returns the number of rows recovered and the number of rows that could
// not be read (as far as they can be counted).
struct RepairReport {
  int64_t rowsRecovered = 0;
  int64_t tablesWithLoss = 0;
};
RepairReport RepairFile(const std::string& fileName);

}  // namespace sqlite_engine
