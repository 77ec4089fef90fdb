// The database engine on SQLite behind the object model of MDao: the
// registry's backend for SQLite files, and for any file no other backend
// claims (engine/Backends.h). Mapping of objects to SQLite:
// docs/sqlite-engine.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "engine/Backends.h"

namespace sqlite_engine {

// The backend as the engine registry lists it.
engine::Backend MakeBackend();

// Opens a SQLite database file behind the object model (no Access check).
dao::Ref<dao::Database> OpenSqliteDatabase(const std::string& fileName, bool exclusive, bool readOnly);

// Rewrites a damaged database file into a new valid one holding every row
// that can still be read, then puts it in the place of the damaged file.
// The file is read page by page (engine/sqlite/PageFile.h); the report
// tells, table by table, what came back and what is known to be lost.
struct RepairTableReport {
  std::string name;
  int64_t rowsRecovered = 0;      // rows in the new file
  int64_t cellsLost = 0;          // cells of readable pages that did not decode
  int64_t rowsTruncated = 0;      // rows kept with a value cut short (overflow chain damaged)
  int64_t rowsRefused = 0;        // rows the new table refused (a constraint)
  int64_t pagesDamaged = 0;       // pages of its tree that could not be read; their rows are not counted
  int64_t pagesAdopted = 0;       // pages no readable page pointed to, given back to this table
  int64_t duplicatesSkipped = 0;  // rows whose rowid was already recovered; the copy a walk reached is kept
  int64_t valuesLost = 0;         // rows kept with a long value Null: its own pages damaged (Access files)
  bool HasLoss() const { return cellsLost || rowsTruncated || rowsRefused || pagesDamaged || valuesLost; }
};
// An object whose schema text repair refused: the text was never run and
// the object is not in the new file.
struct RepairRefusal {
  std::string type, name;  // as sqlite_schema names them
  std::string reason;      // why the text was refused
  int64_t rowsKept = -1;   // a table's rows, kept in lost_and_found; -1 for other objects
};
struct RepairReport {
  int64_t rowsRecovered = 0;  // all tables, lost_and_found not included
  int64_t tablesWithLoss = 0;
  std::vector<RepairTableReport> tables;
  // Rows of pages that belong to no table that can be told apart: kept in
  // a table of their own (page, row_id, ncol, c0, c1, ...).
  std::string lostAndFoundTable;  // empty when none was needed
  int64_t lostAndFoundRows = 0;
  int64_t lostAndFoundPages = 0;
  // What could not be kept besides rows: objects not made again, header
  // fields that could not be read.
  std::vector<std::string> notes;
  // Objects whose schema text is not one CREATE statement of their kind.
  std::vector<RepairRefusal> refused;
};
RepairReport RepairFile(const std::string& fileName);
// The report of the last repair the calling thread made and took no report
// of; nullopt when there is none. Taking it clears it.
std::optional<RepairReport> TakeLastRepairReport();
// The report as lines for a person: one per table, then the notes and a total.
std::string FormatRepairReport(const RepairReport& report);

}  // namespace sqlite_engine
