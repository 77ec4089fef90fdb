// Thin RAII layer over the SQLite C API for the engine: a connection, a
// prepared statement, a savepoint, an edit of the schema table, and the
// error conversion into ole::EOleException. Only files under engine/sqlite
// include this header, and only Sqlite.cpp prepares, finalizes, names a
// savepoint or turns writable_schema on: every other file goes through
// these types, so no path can leak a statement, leave a savepoint open or
// leave the schema table writable.
//
// Error codes: an ole::EOleException raised here carries SQLite's extended
// result code (SQLITE_CONSTRAINT_FOREIGNKEY, ...) in ErrorCode and, as
// text, in NativeCode; errors the engine raises with a message of its own
// carry one of the engine's error numbers (engine/sqlite/ErrorNumbers.h).
// Either way Kind is the portable kind (ole::ErrorKind).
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

// Raises the engine error with a message of its own. code is one of the
// engine's numbers (ErrorNumbers.h) or a SQLite result code passed on; the
// error's Kind follows from it (NativeCode holds a SQLite code).
[[noreturn]] void Fail(const std::string& message, int32_t code = 0);
// The portable kind of a SQLite result code (primary or extended). SQLite
// gives one code (SQLITE_ERROR) for a missing table or column, a name taken
// and a syntax error alike, so for that code its message decides.
ole::ErrorKind SqliteErrorKind(int code, const std::string& message);
// Raises what SQLite reported: its message, its extended result code.
[[noreturn]] void RaiseSqlite(const std::string& message, int extendedCode);
// Raises the connection's last error; `context` (may be empty) is put in front.
[[noreturn]] void FailSqlite(sqlite3* db, int rc, const std::string& context = "");

class Statement {
 public:
  Statement() = default;
  // Prepares one statement; errors raise. Text after the first statement
  // is ignored (use TryPrepare to see it).
  Statement(sqlite3* db, std::string_view sql);

  // Prepares the first statement of sql without raising.
  struct Prepared;
  static Prepared TryPrepare(sqlite3* db, std::string_view sql);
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
  // Steps once and returns SQLite's result code without raising; on an
  // error the statement is reset (the connection keeps the message).
  int TryStep();
  void Reset();

  // What the compiled statement is: it only reads; how many parameters it
  // takes.
  bool ReadOnly() const;
  int ParameterCount() const;

  int ColumnCount() const;
  int ColumnType(int i) const;
  bool IsNull(int i) const { return ColumnType(i) == SQLITE_NULL; }
  int64_t Int(int i) const;
  double Double(int i) const;
  std::string Text(int i) const;
  std::string Blob(int i) const;
  // The same into `out`, reusing its storage (a row loop reads each value
  // without allocating once the strings have grown to the row's sizes).
  void TextInto(int i, std::string& out) const;
  void BlobInto(int i, std::string& out) const;

 private:
  struct Deleter {
    void operator()(sqlite3_stmt* s) const;
  };
  std::unique_ptr<sqlite3_stmt, Deleter> stmt_;
  sqlite3* db_ = nullptr;
};

// The outcome of Statement::TryPrepare: SQLite's result code and message,
// the statement (empty when the text holds none, or on an error) and the
// text after the first statement.
struct Statement::Prepared {
  int rc = SQLITE_OK;
  std::string error;
  int32_t extendedCode = 0;
  Statement statement;
  std::string_view tail;
  bool Ok() const { return rc == SQLITE_OK; }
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
  // The same, false (and the connection keeps SQLite's message) instead of
  // raising when it fails.
  bool TryExec(const std::string& sql);
  // A statement prepared once and kept (by its text); reset before it is
  // handed out.
  Statement& Cached(std::string_view sql);
  void ClearCache() { cache_.clear(); }
  // The first column of the first row as an integer (0 when there is no row).
  int64_t QueryInt(const std::string& sql);
  void Close();

 private:
  // Closes the connection; a journal a failed write left hot is played
  // back then (Sqlite.cpp).
  struct Deleter {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Deleter> db_;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> cache_;
};

// While the calling thread has a statement log (MDao/StatementLog.h), adds
// to it each statement run on the connection that changes the database or
// its settings, bound values written in; a statement that fails is taken
// out again. Nothing when no log is installed.
void LogChanges(Connection& conn);

// A savepoint that rolls back what was done inside it unless Release() is
// called: an error that unwinds through it leaves the database as it was
// when the savepoint began. Names need only be unique among savepoints open
// at the same time.
class Savepoint {
 public:
  Savepoint(Connection& conn, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void Release();
  // Rolls back to the savepoint's start and closes it.
  void Rollback();

  // The same three steps for a savepoint that outlives one call (the
  // nested transactions of a workspace): begin, keep, undo.
  static void Begin(Connection& conn, const std::string& name);
  static void Release(Connection& conn, const std::string& name);
  static void Rollback(Connection& conn, const std::string& name);

 private:
  Connection& conn_;
  std::string name_;
  bool open_ = true;
};

// An edit of sqlite_schema's rows under PRAGMA writable_schema: on from
// construction until Commit() or destruction, so that no path (an error
// unwinding through it included) leaves the connection able to write its
// schema table. Commit() sets schema_version one past the value it had when
// the edit began, which makes SQLite read the edited schema anew before the
// next statement. An edit left without Commit() keeps the version; the rows
// it changed are undone by the savepoint or transaction around it.
class SchemaEdit {
 public:
  explicit SchemaEdit(Connection& conn);
  ~SchemaEdit();
  SchemaEdit(const SchemaEdit&) = delete;
  SchemaEdit& operator=(const SchemaEdit&) = delete;

  void Commit();

 private:
  Connection& conn_;
  int64_t version_;
  bool open_ = true;
};

// ---- Schema texts read from a file ------------------------------------------
//
// The text of a schema object that comes from a database file (the sql
// column of sqlite_schema, or a text built from parts of one) is outside
// input: a file can hold any text there, and SQLite itself reads only the
// first statement of it. Before such a text runs, CheckStoredSchemaText
// proves that it is the one statement it claims to be; the statement it
// prepares is the only thing that may be stepped. Connection::Exec never
// runs such a text, since it would run every statement in it.

// The kinds of object whose stored text the engine runs again.
enum class SchemaObjectKind { Table, Index, View, Trigger };

// The kind for a type of sqlite_schema ("table", "index", "view",
// "trigger"); nullopt for any other.
std::optional<SchemaObjectKind> SchemaObjectKindOf(std::string_view type);
// "table", "index", "view" or "trigger".
const char* SchemaObjectKindName(SchemaObjectKind kind);

// A stored schema text, checked: refused, or prepared and not yet stepped.
struct StoredSchemaText {
  // Why the text must never run (it holds a second statement, or is not a
  // CREATE of the kind expected); empty when it may.
  std::string refusal;
  // When not refused: the one statement, prepared on the connection given
  // to the check, or SQLite's error when SQLite cannot read it (no such
  // table, ...). Nothing of the text has run.
  Statement::Prepared prepared;
  bool Refused() const { return !refusal.empty(); }
  // Steps the prepared statement once to its end: nullopt when it ran,
  // else SQLite's message (the prepare's error included). Never call it on
  // a refused text.
  std::optional<std::string> Run();
  // Steps it, or raises: a refusal as "<context>: <refusal>." with the
  // error number for a statement that may not run here, SQLite's error as
  // Connection::Exec raises it.
  void RunOrRaise(const std::string& context);
};

// Checks a stored schema text before it runs. It must be exactly one
// complete statement (after it only blanks, comments and semicolons; a
// trigger's BEGIN ... END body is part of its one statement) that creates
// an object of `kind`: CREATE [TEMP] TABLE or CREATE VIRTUAL TABLE, CREATE
// [UNIQUE] INDEX, CREATE [TEMP] VIEW, CREATE [TEMP] TRIGGER, each perhaps
// with IF NOT EXISTS. Anything else (ATTACH, DETACH, VACUUM, PRAGMA, or any
// statement after the first) is refused before SQLite sees it. A text that
// passes is prepared, never stepped, on `db` (the connection it is to run
// on), or on a scratch in-memory connection when `db` is null (enough for
// a table or view, which stand alone); the text after the statement SQLite
// prepared must again be blank.
StoredSchemaText CheckStoredSchemaText(sqlite3* db, std::string_view sql, SchemaObjectKind kind);

// True for the first word of a statement that begins, ends or marks a
// transaction (BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT, RELEASE), any case:
// transactions belong to this layer.
bool IsTransactionWord(std::string_view word);

// Quotes an identifier for SQL: "name" with inner quotes doubled.
std::string Quote(std::string_view name);
// Quotes a text literal for SQL: 'text' with inner quotes doubled.
std::string Literal(std::string_view text);

}  // namespace sqlite_engine
