// Thin RAII layer over the SQLite C API for the engine: a connection, a
// prepared statement, and the error conversion into ole::EOleException.
// Only files under engine/sqlite include this header.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ole/OleErrors.h"

namespace sqlite_engine {

// The source name carried by every error the engine raises.
inline constexpr const char* kErrorSource = "Schemora.SQLite";

// Raises the engine error with a message of its own.
[[noreturn]] void Fail(const std::string& message, int32_t code = 0);
// Raises the connection's last error; `context` (may be empty) is put in front.
[[noreturn]] void FailSqlite(sqlite3* db, int rc, const std::string& context = "");

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* Get() const { return stmt_.get(); }

  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view value);
  Statement& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  Statement& Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
  Statement& BindBlob(int index, const void* data, int size);
  Statement& BindNull(int index);
  Statement& BindOptional(int index, const std::optional<std::string>& value);

  // Steps once: true when a row is ready, false when done. Errors raise.
  bool Step();
  // Steps to the end (for statements without rows).
  void Run();
  void Reset();

  int ColumnCount() const;
  int ColumnType(int i) const;
  bool IsNull(int i) const { return ColumnType(i) == SQLITE_NULL; }
  int64_t Int(int i) const;
  double Double(int i) const;
  std::string Text(int i) const;
  std::string Blob(int i) const;

 private:
  struct Deleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Deleter> stmt_;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  // Opens a file with the given sqlite3_open_v2 flags; errors raise.
  Connection(const std::string& fileName, int flags);

  sqlite3* Get() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs one or more statements without parameters or rows.
  void Exec(const std::string& sql);
  // A statement prepared once and kept; reset before it is handed out.
  Statement& Cached(const char* sql);
  void ClearCache() { cache_.clear(); }
  // The first column of the first row as an integer (0 when there is no row).
  int64_t QueryInt(const std::string& sql);
  void Close();

 private:
  struct Deleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Deleter> db_;
  std::unordered_map<const char*, Statement> cache_;
};

// Quotes an identifier for SQL: "name" with inner quotes doubled.
std::string Quote(std::string_view name);
// Quotes a text literal for SQL: 'text' with inner quotes doubled.
std::string Literal(std::string_view text);

}  // namespace sqlite_engine
