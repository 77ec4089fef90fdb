// What the PostgreSQL tests share: the throwaway cluster's connection URIs,
// psql run on one statement, a fresh database, and the schemora program run
// with its output and exit status.
#pragma once

#include <cstdlib>
#include <string>

#include "transfer/MdbExport.h"

namespace pgtest {

// The folder of the cluster's Unix socket (scripts/pg-cluster.sh).
inline std::string Host() {
  const char* host = std::getenv("SCHEMORA_TEST_PG_HOST");
  return host ? host : "";
}

inline std::string Uri(const std::string& database) {
  return "postgresql:///" + database + "?host=" + Host() + "&user=postgres";
}

// The database with `schema` first on its search path: where the engine works.
inline std::string UriIn(const std::string& database, const std::string& schema) {
  return Uri(database) + "&options=-csearch_path%3D" + schema;
}

// psql's unaligned, tuples-only output of one statement (errors on stderr
// are kept in the output too).
inline std::string Psql(const std::string& database, const std::string& sql) {
  return mdbexport::Shell("psql -XAtq '" + Uri(database) + "' -c \"" + sql + "\" 2>&1");
}

// An empty database of that name, dropped first if it was there.
inline void NewDatabase(const std::string& name) {
  mdbexport::Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS \"" + name +
                   "\"' -c 'CREATE DATABASE \"" + name + "\"' 2>&1");
}

// The program's standard output and error, then "rc=STATUS".
inline std::string Tool(const std::string& args) {
  std::string command = SCHEMORA_BINARY;
  command += " ";
  command += args;
  command += " 2>&1; echo \"rc=$?\"";
  return mdbexport::Shell(command);
}

}  // namespace pgtest
