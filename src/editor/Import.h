// The import of a schema description from a database file, over the
// database object model only, so that it reads any engine's databases.
#pragma once

#include <string>

#include "Mclass/Mclass.h"

// Opens fileName in the engine's default workspace (keeping the database in
// the global Database) and replaces desc's tables, relations and queries
// with the file's user tables (fields, their extra properties, indexes that
// are not foreign-key indexes), relations and stored queries, in the
// engine's order. The database is closed afterwards, also after an error.
//
// When the file cannot be opened, the engine's error passes through and desc
// is unchanged. An error while reading leaves desc with what was read so far
// (tables are replaced first, then relations, then queries).
//
// System tables are skipped, and so is a relation that joins a system table
// the import skipped: the description would otherwise name a table it does
// not hold.
void ImportMetadata(TDatabaseDesc& desc, const std::string& fileName);
