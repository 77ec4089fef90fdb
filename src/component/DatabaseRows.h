// What an existing database holds, read before a command replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TTableRows {
  std::string Table;
  int64_t Rows = 0;
};

// The user tables of the database (a file or a connection URI) that hold
// at least one row, with their row counts, in the engine's order. The
// database is opened read-only and closed again; errors of the engine (a
// file it cannot read) pass to the caller.
std::vector<TTableRows> TablesWithRows(const std::string& database);
