// Read-only access to Microsoft Access files (Jet 3, Jet 4, ACE) through
// mdbtools, behind the database object model.
//
// The schema is read once, when the file is opened, by a child process
// (see AccessExtract.h); the database object then holds it in memory and
// does not keep the file open. Every write raises "Database 'file' is
// read-only.".
#pragma once

#include <chrono>
#include <string>

#include "MDao/MDao.h"
#include "engine/Backends.h"

namespace access_engine {

// The Source of the errors this engine raises.
inline constexpr const char* kAccessErrorSource = "Schemora.Access";

// The backend as the engine registry lists it: existing Access files by
// their content; open only (create, compact and repair through the engine
// are refused: the component writes Access files anew).
engine::Backend MakeBackend();

// True when the file's first bytes are those of an Access database: page 0
// starts 00 01 00 00 "Standard Jet DB" with version byte 0 (Jet 3) or 1
// (Jet 4), or "Standard ACE DB" with version byte 2 to 6 (Access 2007 and
// later). The file name's extension plays no part.
bool IsAccessFile(const std::string& fileName);
// Opens an Access file read-only; any write raises a "read-only" error. A
// file that is missing, not an Access file, or damaged raises
// ole::EOleException naming it.
dao::Ref<dao::Database> OpenAccessDatabase(const std::string& fileName);

// What the calling thread's salvaging reads (engine::SalvageRead) of a
// damaged file brought back and skipped: a table read to its end, with its
// rows and what was skipped of it (a later read of the same table replaces
// the counts), and a note about an object that could not be read (said
// once). The backend's takeRepairReport gives them as a repair report.
void NoteSalvagedTable(const std::string& table, int64_t rows, int64_t pagesDamaged, int64_t rowsLost,
                       int64_t valuesLost);
// `lostTable`: the note says that table is left out; it is counted once
// (a second note about it is not said), and LostInSalvage tells it.
void NoteSalvage(const std::string& note, const std::string& lostTable = {});
// True when a salvaging read on this thread left the table out (letter
// case aside): its rows are not read either.
bool LostInSalvage(const std::string& table);

// How long the reader of a file may take before the file is reported as
// damaged (default 30 s). For tests that feed many damaged files.
void SetReadTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds GetReadTimeout();

}  // namespace access_engine
