// Read-only access to Microsoft Access files (Jet 3, Jet 4, ACE) through
// mdbtools, behind the database object model.
#pragma once

#include <string>

#include "MDao/MDao.h"

namespace access_engine {

// True when the file's first bytes are those of an Access database.
bool IsAccessFile(const std::string& fileName);
// Opens an Access file read-only; any write raises a "read-only" error.
dao::Ref<dao::Database> OpenAccessDatabase(const std::string& fileName);

}  // namespace access_engine
