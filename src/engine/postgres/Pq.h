// A thin layer over libpq: a connection and its results as owned handles,
// errors as the engine's exceptions (never carrying a password), quoting of
// names and texts for the statements the engine writes itself.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ole/OleErrors.h"

namespace pg_engine {

// The source name carried by every error the engine raises.
inline constexpr const char* kErrorSource = "Schemora.PostgreSQL";

// True for a database named by a libpq connection URI.
bool IsPostgresUri(const std::string& name);
// The URI with any password replaced by "***", fit for messages.
std::string RedactUri(const std::string& uri);

// Raises the engine error with a message of its own; code is one of the
// engine numbers (engine/sqlite/ErrorNumbers.h), which give its Kind.
// What the server reports carries its SQLSTATE in NativeCode instead.
[[noreturn]] void Fail(const std::string& message, int32_t code = 0);
// The portable kind of a SQLSTATE: by the exact code, else by its class
// (23: constraint, 28: authorisation, 08/53/58: connection and system).
ole::ErrorKind SqlStateKind(const std::string& state);

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// A statement's result: rows of text values (NULL as nullopt).
class Result {
 public:
  explicit Result(ResultPtr r) : r_(std::move(r)) {}
  int Rows() const { return PQntuples(r_.get()); }
  int Columns() const { return PQnfields(r_.get()); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string Text(int row, int col) const { return std::string(PQgetvalue(r_.get(), row, col), Length(row, col)); }
  std::optional<std::string> Optional(int row, int col) const {
    if (IsNull(row, col)) return std::nullopt;
    return Text(row, col);
  }
  int64_t Int(int row, int col) const;
  bool Bool(int row, int col) const { return !IsNull(row, col) && PQgetvalue(r_.get(), row, col)[0] == 't'; }
  int Length(int row, int col) const { return PQgetlength(r_.get(), row, col); }
  std::string ColumnName(int col) const { return PQfname(r_.get(), col); }
  Oid ColumnType(int col) const { return PQftype(r_.get(), col); }
  PGresult* Get() const { return r_.get(); }

 private:
  ResultPtr r_;
};

class Connection {
 public:
  // Connects; a failure raises naming the URI without its password.
  explicit Connection(const std::string& uri);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* Get() const { return conn_.get(); }
  const std::string& Name() const { return name_; }
  // Runs one or more statements of the engine's own; an error raises.
  Result Exec(const std::string& sql);
  // Runs one statement with text parameters ($1, $2, ...; nullopt is NULL).
  Result Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Sends one statement (a single one: no ';' between statements) without
  // waiting for its result: statements sent go out together in libpq's
  // pipeline mode, and their results are collected by Collect or by the
  // next Exec, in order. The first one refused raises there as Exec would
  // have raised it (the ones after it were not run); the statement log
  // gets each as Exec gives it, once collected.
  void Send(const std::string& sql);
  void Send(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Waits for the results of what Send sent; nothing to do when none is due.
  void Collect();
  // The SQLSTATE of the last error raised by Exec ("" when none).
  const std::string& LastState() const { return lastState_; }
  bool InTransaction() {
    Collect();
    return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
  }

 private:
  Result Check(PGresult* r, const std::string& sql);
  struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, ConnDeleter> conn_;
  std::string name_;
  std::string lastState_;
  // Statements sent and not yet collected: the text sent, and the one the
  // statement log gets (its parameters written in; empty without a log).
  struct Sent {
    std::string sql, logged;
  };
  std::vector<Sent> sent_;
};

// "name" with inner quotes doubled; a name PostgreSQL cannot hold (a NUL,
// more than 63 bytes) raises naming it.
std::string Ident(const std::string& name);
// 'text' with inner quotes doubled (standard_conforming_strings is on in
// every session the engine opens); a NUL raises.
std::string Literal(const std::string& text);
// A name made by the engine (an index, a constraint) that fits PostgreSQL's
// 63 bytes: kept when it fits, else cut at a character boundary and ended
// with a hash of the whole name, so two long names never meet.
std::string FitName(const std::string& name);

}  // namespace pg_engine
