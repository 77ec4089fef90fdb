// Stored queries of a database file whose engine does not run them (an
// Access file, read through mdbtools): run on a SQLite copy of it.
#pragma once

#include <functional>
#include <string>

// True when `path` is a database file whose engine reads it but runs no
// queries on it, so that its stored queries run on a copy (an Access file).
bool QueriesRunOnCopy(const std::string& path);

// Reads the database file `path` whole into a new SQLite database in a
// folder of its own under the system's temporary folder (its schema as
// import reads it, its queries among it, then its rows through the
// transfer), runs `work` on that copy, and removes the copy and its folder
// whatever happens. The file itself is only read. What the read cannot
// carry is named (ShowNote), as a transfer names it; notes and errors about
// the copy name the file instead.
void RunOnSqliteCopy(const std::string& path, const std::function<void(const std::string& copy)>& work);
