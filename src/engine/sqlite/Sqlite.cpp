#include "engine/sqlite/Sqlite.h"

#include <cctype>

namespace sqlite_engine {

void Fail(const std::string& message, int32_t code) { throw ole::EOleException(message, kErrorSource, code); }

void FailSqlite(sqlite3* db, int rc, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (!context.empty()) message = context + ": " + message;
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  throw ole::EOleException(message, kErrorSource, ext);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  stmt_.reset(raw);
  if (rc != SQLITE_OK) FailSqlite(db, rc);
}

Statement::Prepared Statement::TryPrepare(sqlite3* db, std::string_view sql) {
  Prepared out;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  out.rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  out.statement.stmt_.reset(raw);
  out.statement.db_ = db;
  if (out.rc != SQLITE_OK) {
    out.error = sqlite3_errmsg(db);
    out.extendedCode = sqlite3_extended_errcode(db);
    out.statement.stmt_.reset();
  }
  out.tail = tail ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
  return out;
}

Statement& Statement::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK) FailSqlite(db_, rc);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_.get(), index, value);
  if (rc != SQLITE_OK) FailSqlite(db_, rc);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) FailSqlite(db_, rc);
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, int size) {
  int rc = sqlite3_bind_blob(stmt_.get(), index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FailSqlite(db_, rc);
  return *this;
}

Statement& Statement::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK) FailSqlite(db_, rc);
  return *this;
}

Statement& Statement::BindOptional(int index, const std::optional<std::string>& value) {
  return value ? Bind(index, *value) : BindNull(index);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Keep the message before the reset clears it.
  std::string message = sqlite3_errmsg(db_);
  int ext = sqlite3_extended_errcode(db_);
  sqlite3_reset(stmt_.get());
  throw ole::EOleException(message, kErrorSource, ext);
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

int Statement::TryStep() {
  int rc = sqlite3_step(stmt_.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) sqlite3_reset(stmt_.get());
  return rc;
}

bool Statement::ReadOnly() const { return sqlite3_stmt_readonly(stmt_.get()) != 0; }
int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_.get()); }

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_.get()); }
int Statement::ColumnType(int i) const { return sqlite3_column_type(stmt_.get(), i); }
int64_t Statement::Int(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
double Statement::Double(int i) const { return sqlite3_column_double(stmt_.get(), i); }

std::string Statement::Text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), i);
  int n = sqlite3_column_bytes(stmt_.get(), i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string Statement::Blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_.get(), i);
  int n = sqlite3_column_bytes(stmt_.get(), i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Connection::Connection(const std::string& fileName, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(fileName.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    db_.reset();
    Fail("Cannot open '" + fileName + "': " + message, rc);
  }
  sqlite3_extended_result_codes(raw, 1);
}

void Connection::Exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw ole::EOleException(message, kErrorSource, sqlite3_extended_errcode(db_.get()));
  }
}

Statement& Connection::Cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) it = cache_.emplace(std::string(sql), Statement(db_.get(), sql)).first;
  it->second.Reset();
  return it->second;
}

int64_t Connection::QueryInt(const std::string& sql) {
  Statement s(db_.get(), sql);
  return s.Step() ? s.Int(0) : 0;
}

void Connection::Close() {
  cache_.clear();
  db_.reset();
}

std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

bool IsTransactionWord(std::string_view word) {
  for (const char* w : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    std::string_view k(w);
    if (k.size() != word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = std::toupper(static_cast<unsigned char>(word[i])) == k[i];
    if (same) return true;
  }
  return false;
}

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) { Begin(conn_, name_); }

Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    Rollback(conn_, name_);
  } catch (...) {
    // Destructors never throw; an unwinding error is the one that counts.
  }
}

void Savepoint::Release() {
  Release(conn_, name_);
  open_ = false;
}

void Savepoint::Rollback() {
  open_ = false;
  Rollback(conn_, name_);
}

void Savepoint::Begin(Connection& conn, const std::string& name) { conn.Cached("SAVEPOINT " + Quote(name)).Run(); }

void Savepoint::Release(Connection& conn, const std::string& name) { conn.Cached("RELEASE " + Quote(name)).Run(); }

void Savepoint::Rollback(Connection& conn, const std::string& name) {
  conn.Cached("ROLLBACK TO " + Quote(name)).Run();
  conn.Cached("RELEASE " + Quote(name)).Run();
}

SchemaEdit::SchemaEdit(Connection& conn) : conn_(conn), version_(conn.QueryInt("PRAGMA schema_version")) {
  conn_.Exec("PRAGMA writable_schema=ON");
}

SchemaEdit::~SchemaEdit() {
  if (!open_) return;
  try {
    conn_.Exec("PRAGMA writable_schema=OFF");
  } catch (...) {
    // Destructors never throw; an unwinding error is the one that counts.
  }
}

void SchemaEdit::Commit() {
  conn_.Exec("PRAGMA schema_version=" + std::to_string(version_ + 1));
  conn_.Exec("PRAGMA writable_schema=OFF");
  open_ = false;
}

}  // namespace sqlite_engine
