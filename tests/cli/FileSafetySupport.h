// Helpers for the tests of what the commands read and write: the stock
// sqlite3 shell run on a file, a database left by a writer that crashed,
// small schemas as JSON, and the names in a folder.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "cli/CliSupport.h"

namespace clitest {

// Runs the stock sqlite3 shell on a file with the SQL; its output (standard
// output and error together), without the final line break.
inline std::string Sqlite3(const fs::path& file, const std::string& sql) {
  std::string command = "sqlite3 -batch '" + file.string() + "' \"" + sql + "\" 2>&1";
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "popen failed";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// "ok|ROWS|SUM" for a database made by MakeRows: integrity and content in
// one string, to compare with what was committed.
inline std::string Content(const fs::path& file) {
  return Sqlite3(file, "PRAGMA integrity_check; SELECT count(*) || '|' || total(length(v)) FROM t;");
}

// A database with table t of `rows` committed rows, made by the shell.
inline void MakeRows(const fs::path& file, int rows) {
  Sqlite3(file,
          "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); "
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(rows) +
              ") INSERT INTO t(v) SELECT printf('%0100d', i) FROM n; "
              "DELETE FROM t WHERE id % 3 = 0;");
}

// Leaves the database as a writer that crashed in the middle of a large
// change leaves it: pages of the change written to the file and the
// journal holding the old ones (a hot journal). The change is made by a
// child process killed before it commits.
inline void CrashWhileWriting(const fs::path& file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(1);
    // A tiny cache makes SQLite write changed pages to the file before the
    // commit.
    sqlite3_exec(
        db,
        "PRAGMA synchronous=OFF; PRAGMA cache_size=2; BEGIN; UPDATE t SET v = 'changed'; DELETE FROM t WHERE id > 50;",
        nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Names in a folder (hidden ones too), sorted.
inline std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != ".stdout" && name != ".stderr") out.insert(name);
  }
  return out;
}

// The JSON that `show` prints for a component with the given tables (a JSON
// array text).
inline std::string SchemaJson(const std::string& tables) {
  return R"({"component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [], "tables": )" + tables +
         R"(, "relations": [], "queries": []})";
}

// A table of one field as JSON, with the field's default and rule.
inline std::string OneFieldTable(const std::string& table, const std::string& field, int type,
                                 const std::string& defaultJson, const std::string& ruleJson) {
  return R"([{"name": ")" + table + R"(", "description": "", "fields": [{"name": ")" + field + R"(", "type": )" +
         std::to_string(type) + R"(, "size": 50, "attributes": 2, "required": false, "defaultValue": )" + defaultJson +
         R"(, "validationRule": )" + ruleJson + R"(, "validationText": "", "properties": []}], "indexes": []}])";
}

inline struct stat StatOf(const fs::path& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st;
}

}  // namespace clitest
