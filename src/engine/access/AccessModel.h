// The read-only database objects of an Access file, built from the raw
// schema that the reader brought back (AccessExtract.h).
#pragma once

#include <string>

#include "MDao/MDao.h"
#include "engine/access/AccessExtract.h"

namespace access_engine {

// Builds the database object for `fileName` from its raw schema. A
// structure that does not decode raises ole::EOleException naming the file
// and the object.
dao::Ref<dao::Database> BuildDatabase(const extract::RawSchema& raw, const std::string& fileName);

// The message of every write on a database of this engine.
std::string ReadOnlyMessage(const std::string& fileName);

}  // namespace access_engine
