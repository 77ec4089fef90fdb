#include "engine/sqlite/Sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "MDao/StatementLog.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

namespace {
// A case-sensitive substring search, so the tests below depend on SQLite's exact English wording.
bool Says(const std::string& message, const char* words) { return message.find(words) != std::string::npos; }
}  // namespace

ole::ErrorKind SqliteErrorKind(int code, const std::string& message) {
  using ole::ErrorKind;
  // The low byte of an extended code is its primary code. SQLITE_CONSTRAINT_FOREIGNKEY, for
  // example, is 787 = 3 * 256 + 19, and 787 & 0xFF gives 19, SQLITE_CONSTRAINT.
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
      return ErrorKind::ConstraintViolation;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::Busy;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
      return ErrorKind::IO;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return ErrorKind::Permission;
    case SQLITE_NOTFOUND:
      return ErrorKind::MissingObject;
    case SQLITE_ERROR:
      // The missing-collation test needs the full code, because the mask above has already reduced
      // it to plain SQLITE_ERROR in the switch.
      if (code == SQLITE_ERROR_MISSING_COLLSEQ || Says(message, "no such ") || Says(message, "unknown database"))
        return ErrorKind::MissingObject;
      if (Says(message, "already exists")) return ErrorKind::AlreadyExists;
      if (Says(message, "syntax error") || Says(message, "incomplete input") || Says(message, "unrecognized token"))
        return ErrorKind::Syntax;
      return ErrorKind::Other;
    default:
      return ErrorKind::Other;
  }
}

void RaiseSqlite(const std::string& message, int extendedCode) {
  throw ole::EOleException(message, kErrorSource, extendedCode, SqliteErrorKind(extendedCode, message),
                           std::to_string(extendedCode));
}

// Three routes: code 0 leaves Kind and NativeCode to the exception's defaults, an engine number
// takes its kind from KindOfEngineNumber, and any other value is treated as a SQLite code. Only
// the last route fills NativeCode.
void Fail(const std::string& message, int32_t code) {
  if (code == 0) throw ole::EOleException(message, kErrorSource, code);
  if (err::IsEngineNumber(code)) throw ole::EOleException(message, kErrorSource, code, err::KindOfEngineNumber(code));
  RaiseSqlite(message, code);
}

// With a connection, the message and code come from its last error and rc is not used, so no other
// call may be made on that connection between the failure and this one. Without one, rc alone
// supplies both.
void FailSqlite(sqlite3* db, int rc, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The kind is read from SQLite's own words, before the context goes in front.
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  const ole::ErrorKind kind = SqliteErrorKind(ext, message);
  if (!context.empty()) message = context + ": " + message;
  throw ole::EOleException(message, kErrorSource, ext, kind, std::to_string(ext));
}

namespace {

// Where the calling thread's statement log stands before a statement runs,
// and forgetting the statement again when it failed (it did nothing).
size_t LogMark() {
  dao::TStatementLog* log = dao::TStatementLog::Current();
  return log ? log->Size() : 0;
}
void ForgetFailed(size_t mark) {
  if (dao::TStatementLog* log = dao::TStatementLog::Current()) log->DropLastSince(mark);
}

// SQLite writes a bound double into a statement's expanded text with 15
// digits, which may not give back the same number; the log keeps each
// statement's bound doubles (TStatementLog::Doubles) to write them with 17.

bool IsNumberChar(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The expanded text with each double SQLite shortened written exactly:
// every number outside quotes that reads as the 15-digit form of such a
// value (and not as the value itself) becomes its 17-digit form.
std::string ExactDoubles(std::string text, const std::vector<double>& values) {
  for (double d : values) {
    char shortForm[40], exact[40];
    sqlite3_snprintf(sizeof shortForm, shortForm, "%!.15g", d);
    if (std::strtod(shortForm, nullptr) == d) continue;
    sqlite3_snprintf(sizeof exact, exact, "%!.17g", d);
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
        out += c;
        ++i;
      } else if (c == '\'' || c == '"') {
        quote = c;
        out += c;
        ++i;
      } else if (text.compare(i, std::strlen(shortForm), shortForm) == 0 && (i == 0 || !IsNumberChar(text[i - 1])) &&
                 !IsNumberChar(i + std::strlen(shortForm) < text.size() ? text[i + std::strlen(shortForm)] : ' ')) {
        out += exact;
        i += std::strlen(shortForm);
      } else {
        out += c;
        ++i;
      }
    }
    text = std::move(out);
  }
  return text;
}

int TraceChange(unsigned type, void*, void* p, void* x) {
  dao::TStatementLog* log = dao::TStatementLog::Current();
  if (type != SQLITE_TRACE_STMT || !log) return 0;
  const char* text = static_cast<const char*>(x);
  if (text && text[0] == '-' && text[1] == '-') return 0;  // a trigger's body, part of its statement
  sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(p);
  const char* sql = sqlite3_sql(stmt);
  if (!sql) return 0;
  const std::string word = dao::FirstSqlWord(sql);
  const bool setting = word == "PRAGMA" && std::string_view(sql).find('=') != std::string_view::npos;
  if (sqlite3_stmt_readonly(stmt) && !setting && !IsTransactionWord(word)) return 0;
  char* expanded = sqlite3_expanded_sql(stmt);
  std::string written = expanded ? expanded : sql;
  sqlite3_free(expanded);
  auto doubles = log->Doubles.find(stmt);
  log->Add(doubles == log->Doubles.end() ? written : ExactDoubles(std::move(written), doubles->second));
  return 0;
}

}  // namespace

void LogChanges(Connection& conn) {
  dao::TStatementLog* log = dao::TStatementLog::Current();
  if (!log || !conn) return;
  sqlite3_trace_v2(conn.Get(), SQLITE_TRACE_STMT, TraceChange, nullptr);
}

// The length is passed explicitly, so the view needs no terminating NUL. A text of only blanks or
// comments prepares without error but yields no statement, which operator bool shows as false.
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
  // The error text is copied now because the next call on the connection may overwrite it.
  if (out.rc != SQLITE_OK) {
    out.error = sqlite3_errmsg(db);
    out.extendedCode = sqlite3_extended_errcode(db);
    out.statement.stmt_.reset();
  }
  // SQLite's tail pointer becomes an offset into sql, so the resulting view points into the
  // caller's buffer and is valid only as long as that buffer is.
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
  if (dao::TStatementLog* log = dao::TStatementLog::Current()) log->Doubles[stmt_.get()].push_back(value);
  return *this;
}

void Statement::Deleter::operator()(sqlite3_stmt* s) const {
  if (dao::TStatementLog* log = dao::TStatementLog::Current()) log->Doubles.erase(s);
  sqlite3_finalize(s);
}

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
  // statement is stepped. Parameter indexes start at 1.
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
  // An empty string and nullopt stay distinct: the first is bound as '' and the second as NULL.
  return value ? Bind(index, *value) : BindNull(index);
}

bool Statement::Step() {
  const size_t mark = LogMark();
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Keep the message before the reset clears it.
  std::string message = sqlite3_errmsg(db_);
  int ext = sqlite3_extended_errcode(db_);
  sqlite3_reset(stmt_.get());
  ForgetFailed(mark);
  RaiseSqlite(message, ext);
}

void Statement::Run() {
  while (Step()) {
  }
  // Also clears the bindings, so a statement run in a loop must have its parameters bound again
  // each time. When Step raises, this line is skipped, and Cached clears the leftovers the next
  // time it hands the statement out.
  Reset();
}

int Statement::TryStep() {
  const size_t mark = LogMark();
  int rc = sqlite3_step(stmt_.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    sqlite3_reset(stmt_.get());
    ForgetFailed(mark);
  }
  return rc;
}

bool Statement::ReadOnly() const { return sqlite3_stmt_readonly(stmt_.get()) != 0; }
int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_.get()); }

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  if (dao::TStatementLog* log = dao::TStatementLog::Current()) log->Doubles.erase(stmt_.get());
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_.get()); }
// Ask for the type, or IsNull, before Text or Blob on the same column: those may convert the
// value, after which SQLite no longer defines the reported type.
int Statement::ColumnType(int i) const { return sqlite3_column_type(stmt_.get(), i); }
int64_t Statement::Int(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
double Statement::Double(int i) const { return sqlite3_column_double(stmt_.get(), i); }

// The text is fetched before its byte count because the fetch may convert the value and change its
// length. Using the count keeps embedded NUL characters. NULL comes back as an empty string, so
// only IsNull tells the two apart.
std::string Statement::Text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), i);
  int n = sqlite3_column_bytes(stmt_.get(), i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string Statement::Blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_.get(), i);
  int n = sqlite3_column_bytes(stmt_.get(), i);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an empty
  // string.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void Statement::TextInto(int i, std::string& out) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), i);
  const int n = sqlite3_column_bytes(stmt_.get(), i);
  if (p)
    out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  else
    out.clear();
}

void Statement::BlobInto(int i, std::string& out) const {
  const void* p = sqlite3_column_blob(stmt_.get(), i);
  const int n = sqlite3_column_bytes(stmt_.get(), i);
  if (p)
    out.assign(static_cast<const char*>(p), static_cast<size_t>(n));
  else
    out.clear();
}

Connection::Connection(const std::string& fileName, int flags) {
  // Independent work may run on separate threads, each on its own
  // connections: a SQLite built without any thread support cannot serve
  // that, and is refused rather than used unsafely. Each connection is used
  // by one thread at a time (the library's thread rule), which is SQLite's
  // multi-thread mode; a caller may still ask for the serialized one.
  static const bool threadSafe = sqlite3_threadsafe() != 0;
  if (!threadSafe)
    Fail("Cannot open '" + fileName + "': the SQLite library was built without thread support (SQLITE_THREADSAFE=0).",
         SQLITE_MISUSE);
  // NOMUTEX drops SQLite's per-connection lock, which is sound only while one thread at a time
  // uses the connection. Callers that share one must pass SQLITE_OPEN_FULLMUTEX.
  if (!(flags & SQLITE_OPEN_FULLMUTEX)) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(fileName.c_str(), &raw, flags, nullptr);
  // Ownership is taken before rc is examined, since a failed open usually still returns a handle
  // that must be closed. The message is read from that handle before it is released.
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
  const size_t mark = LogMark();
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    ForgetFailed(mark);
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    RaiseSqlite(message, sqlite3_extended_errcode(db_.get()));
  }
}

bool Connection::TryExec(const std::string& sql) {
  const size_t mark = LogMark();
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  ForgetFailed(mark);
  return false;
}

// The key is the exact text, so a different spacing gives a second entry. If preparing raises,
// nothing is stored. The reference survives later insertions, but not ClearCache or Close. Asking
// for the same text again resets the statement, so do not do that while still reading its rows.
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

void Connection::Deleter::operator()(sqlite3* db) const {
  const char* name = sqlite3_db_filename(db, "main");
  const std::string file = name ? name : "";
  sqlite3_close_v2(db);
  // A write that failed part way (a full disk, an I/O error) leaves the
  // file changed and its rollback journal hot, for whoever opens it next
  // to play back. It is played back now, so that the file is again the one
  // it was when the transaction began, with no journal beside it: opening
  // and reading does it, and needs no room. A journal another connection
  // still holds is not hot, and is left alone.
  struct stat st;
  if (file.empty() || ::stat((file + "-journal").c_str(), &st) != 0 || st.st_size == 0) return;
  sqlite3* again = nullptr;
  if (sqlite3_open_v2(file.c_str(), &again, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK)
    sqlite3_exec(again, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  sqlite3_close_v2(again);
}

void Connection::Close() {
  // Statements are finalized before the handle goes. sqlite3_close_v2 with statements still open
  // would only defer the real close, and the file would stay open.
  cache_.clear();
  db_.reset();
}

std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote in the name is written twice, so a"b becomes "a""b" and cannot end the identifier
    // early.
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

// Expects one bare word: the lengths must match before letters are compared, so "begin" matches
// but " BEGIN" with a leading blank does not.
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

// If Begin raises, the object was never constructed and its destructor does not run, so nothing
// tries to roll back a savepoint that was never opened.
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
  // Cleared only after RELEASE has succeeded. If it raises, the savepoint still counts as open and
  // the destructor rolls it back.
  open_ = false;
}

void Savepoint::Rollback() {
  // Cleared before the attempt, unlike in Release, so that a rollback that raises is not tried a
  // second time by the destructor.
  open_ = false;
  Rollback(conn_, name_);
}

void Savepoint::Begin(Connection& conn, const std::string& name) { conn.Cached("SAVEPOINT " + Quote(name)).Run(); }

void Savepoint::Release(Connection& conn, const std::string& name) { conn.Cached("RELEASE " + Quote(name)).Run(); }

void Savepoint::Rollback(Connection& conn, const std::string& name) {
  // SQLite rolls the whole transaction back itself after some errors (a
  // full disk, out of memory): then there is nothing left to undo, and the
  // error that did it is the one to report.
  if (sqlite3_get_autocommit(conn.Get())) return;
  conn.Cached("ROLLBACK TO " + Quote(name)).Run();
  conn.Cached("RELEASE " + Quote(name)).Run();
}

// The version is read before the schema table becomes writable, so Commit counts from the value
// that preceded the edit.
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

// ---- Schema texts read from a file ---------------------------------------------

namespace {

// True when s holds nothing but blanks, comments and semicolons. An
// unclosed /* comment runs to the end, as SQLite reads it.
bool OnlyBlanks(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      // Stops on the newline itself, which the next pass skips as a blank.
      i = s.find('\n', i);
      if (i == std::string_view::npos) return true;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i = s.find("*/", i + 2);
      if (i == std::string_view::npos) return true;
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The first characters of s as a message may show them.
std::string Excerpt(std::string_view s) {
  size_t from = 0;
  while (from < s.size() && (std::isspace(static_cast<unsigned char>(s[from])) || s[from] == ';')) ++from;
  s = s.substr(from);
  // The limit counts bytes before Printable runs, so a text with escaped control characters can
  // come out longer than this.
  constexpr size_t kMax = 60;
  std::string out = Printable(std::string(s.substr(0, kMax)));
  return s.size() > kMax ? out + "..." : out;
}

// Where the first statement ends: just past the ';' that ends it, or the
// end of the text. Read as sqlite3_complete reads it: a ';' ends a
// statement, except in CREATE TRIGGER, whose body holds statements of its
// own and which ends only at a ';' that follows "; END".
size_t FirstStatementEnd(const std::vector<Token>& tokens, std::string_view sql, bool trigger) {
  // For "... BEGIN DELETE FROM b; END;" the first ';' gives AfterSemicolon, END gives AfterEnd,
  // and the next ';' ends the statement. The END of a CASE expression does not follow a ';', so it
  // returns the state to Normal and the ';' after it does not end the trigger.
  enum { Normal, AfterSemicolon, AfterEnd } state = Normal;
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::End) break;
    if (t.IsPunct(';')) {
      if (!trigger || state == AfterEnd) return t.end;
      state = AfterSemicolon;
    } else {
      state = state == AfterSemicolon && t.Is("END") ? AfterEnd : Normal;
    }
  }
  // Reached when no ending ';' is found, including when an unterminated quote cut the token list
  // short. The caller then sees an empty rest and leaves the judgement to SQLite's prepare.
  return sql.size();
}

// Why the leading words of a stored text are not those of a CREATE of
// `kind` as a database file holds it; empty when they are.
std::string LeadingWordsRefusal(const std::vector<Token>& tokens, std::string_view sql, SchemaObjectKind kind) {
  const std::string name = SchemaObjectKindName(kind);
  std::string expected = "CREATE " + name;
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Tokens past the end read as the End token that closes the list.
  auto at = [&](size_t k) -> const Token& { return tokens[std::min(k, tokens.size() - 1)]; };
  // Tokenize skips comments, so a text of comments alone counts as empty too.
  if (at(0).kind == TokenKind::End) return "its schema text is empty";
  const std::string notExpected =
      "its schema text is not a " + expected + " statement (it begins \"" + Excerpt(sql.substr(at(0).begin)) + "\")";
  size_t i = 0;
  if (!at(i++).Is("CREATE")) return notExpected;
  if (at(i).Is("TEMP") || at(i).Is("TEMPORARY"))
    return "its schema text makes a temporary " + name + ", which a database file never holds";
  if (kind == SchemaObjectKind::Index && at(i).Is("UNIQUE")) ++i;
  const bool isVirtual = kind == SchemaObjectKind::Table && at(i).Is("VIRTUAL");
  if (isVirtual) ++i;
  const char* word = kind == SchemaObjectKind::Table   ? "TABLE"
                     : kind == SchemaObjectKind::Index ? "INDEX"
                     : kind == SchemaObjectKind::View  ? "VIEW"
                                                       : "TRIGGER";
  if (!at(i++).Is(word)) return notExpected;
  if (at(i).Is("IF") && at(i + 1).Is("NOT") && at(i + 2).Is("EXISTS")) i += 3;
  if (at(i).kind == TokenKind::End) return notExpected;
  // The object's name, perhaps after "main.": a file's schema makes its
  // objects in that file only.
  if (at(i + 1).IsPunct('.')) {
    // The comparison uses the unquoted value, so main, MAIN and "main" all pass, while a qualifier
    // such as temp is refused.
    if (!SameName(at(i).value, "main"))
      return "its schema text makes the " + name + " in another database ('" + Printable(at(i).value) + "')";
    i += 2;
  }
  // Steps over the name to the token after it. In CREATE TABLE main.t AS ..., i is 2 at "main", 4
  // at "t" and now 5 at "AS".
  ++i;
  // CREATE TABLE name AS SELECT runs a query; SQLite stores a table's
  // columns instead, never this form.
  if (kind == SchemaObjectKind::Table && !isVirtual && at(i).Is("AS"))
    return "its schema text is a CREATE TABLE ... AS SELECT, which runs a query and which SQLite never stores";
  return "";
}

Connection& ScratchConnection() {
  // One connection per thread, since it is opened without SQLite's lock. Its database stays empty,
  // so an index or trigger checked here fails with SQLite's error about the missing table.
  static thread_local Connection scratch(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  return scratch;
}

}  // namespace

// Compares exactly, in lower case, as sqlite_schema spells its types.
std::optional<SchemaObjectKind> SchemaObjectKindOf(std::string_view type) {
  if (type == "table") return SchemaObjectKind::Table;
  if (type == "index") return SchemaObjectKind::Index;
  if (type == "view") return SchemaObjectKind::View;
  if (type == "trigger") return SchemaObjectKind::Trigger;
  return std::nullopt;
}

const char* SchemaObjectKindName(SchemaObjectKind kind) {
  switch (kind) {
    case SchemaObjectKind::Table:
      return "table";
    case SchemaObjectKind::Index:
      return "index";
    case SchemaObjectKind::View:
      return "view";
    case SchemaObjectKind::Trigger:
      return "trigger";
  }
  return "object";
}

// Works in two stages: the tokens must show one CREATE of the right kind, then SQLite prepares the
// text without running it. A SQLite error is not a refusal; it stays in prepared for Run or
// RunOrRaise to report. When db is given, prepared.tail points into sql, so the text must outlive
// any use of that view.
StoredSchemaText CheckStoredSchemaText(sqlite3* db, std::string_view sql, SchemaObjectKind kind) {
  StoredSchemaText out;
  const std::vector<Token> tokens = Tokenize(sql);
  out.refusal = LeadingWordsRefusal(tokens, sql, kind);
  if (out.refusal.empty()) {
    const size_t end = FirstStatementEnd(tokens, sql, kind == SchemaObjectKind::Trigger);
    if (!OnlyBlanks(sql.substr(end)))
      out.refusal =
          "its schema text holds more than one statement (after the first comes \"" + Excerpt(sql.substr(end)) + "\")";
  }
  // A refused result keeps a default Prepared, whose Ok() is true. Callers must therefore test
  // Refused() first.
  if (out.Refused()) return out;
  // SQLite's own reading has the last word on where the statement ends.
  sqlite3* on = db ? db : ScratchConnection().Get();
  out.prepared = Statement::TryPrepare(on, sql);
  if (out.prepared.Ok() && (!out.prepared.statement || !OnlyBlanks(out.prepared.tail))) {
    out.refusal = out.prepared.statement ? "its schema text holds more than one statement (after the first comes \"" +
                                               Excerpt(out.prepared.tail) + "\")"
                                         : "its schema text holds no statement";
    // Drops the compiled statement along with the refusal, so a refused result holds nothing that
    // could be stepped.
    out.prepared = Statement::Prepared();
  }
  if (!db) {
    // Only a check: nothing is ever stepped on the scratch connection.
    out.prepared.statement = Statement();
    // rc and error remain, so the caller can still see whether SQLite could read the text. Only
    // the statement, which belongs to the scratch database, is dropped.
    out.prepared.tail = std::string_view();
  }
  return out;
}

// Reports failures as text and does not raise for them, which lets a caller go on to the next
// object. The checks run in the order refused, unreadable, checked only, because the later fields
// mean something only when the earlier tests pass.
std::optional<std::string> StoredSchemaText::Run() {
  if (Refused()) return refusal;
  if (!prepared.Ok()) return prepared.error;
  if (!prepared.statement) return std::string("the text was only checked, not prepared to run");
  sqlite3* db = sqlite3_db_handle(prepared.statement.Get());
  int rc;
  while ((rc = prepared.statement.TryStep()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::string(sqlite3_errmsg(db));
  return std::nullopt;
}

void StoredSchemaText::RunOrRaise(const std::string& context) {
  // kInvalidStatement has no case of its own in KindOfEngineNumber, so a refusal reaches the
  // caller as ErrorKind::Other. The next line raises SQLite's message without the context.
  if (Refused()) Fail(context + ": " + refusal + ".", err::kInvalidStatement);
  if (!prepared.Ok()) RaiseSqlite(prepared.error, prepared.extendedCode);
  if (!prepared.statement) Fail(context + ": the text was only checked, not prepared to run.");
  prepared.statement.Run();
}

namespace err {

// Fail relies on this list to tell engine numbers from SQLite codes. A new engine number must be
// added here, or Fail would pass it to RaiseSqlite and classify it by its low byte.
bool IsEngineNumber(int32_t code) {
  switch (code) {
    case kTableExists:
    case kObjectExists:
    case kFileNotFound:
    case kCannotCreateFile:
    case kReadOnly:
    case kNoTransaction:
    case kFileInUse:
    case kCatalogueNameTaken:
    case kTooFewParameters:
    case kCannotExecuteSelect:
    case kTableNotFound:
    case kInvalidName:
    case kInvalidStatement:
    case kCharactersAfterEnd:
    case kNoUniqueIndex:
    case kDefinedTwice:
    case kIntegrityViolated:
    case kDatabaseExists:
    case kInvalidOperation:
    case kNoFieldDefined:
    case kItemNotFound:
    case kPropertyNotFound:
    case kFieldInIndex:
    case kIndexInUse:
    case kPrimaryKeyExists:
    case kIndexExists:
    case kInRelationship:
    case kSyntaxError:
    case kPropertyReadOnly:
    case kAlreadyAppended:
    case kRelationFields:
    case kEmptyFile:
    case kBuiltInProperty:
    case kObjectInvalid:
      return true;
    default:
      return false;
  }
}

ole::ErrorKind KindOfEngineNumber(int32_t code) {
  using ole::ErrorKind;
  switch (code) {
    case kTableExists:
    case kObjectExists:
    case kDatabaseExists:
    case kPrimaryKeyExists:
    case kIndexExists:
    case kAlreadyAppended:
    case kDefinedTwice:
    case kCatalogueNameTaken:
      return ErrorKind::AlreadyExists;
    case kFileNotFound:
    case kTableNotFound:
    case kItemNotFound:
    case kPropertyNotFound:
      return ErrorKind::MissingObject;
    case kReadOnly:
    case kPropertyReadOnly:
    case kBuiltInProperty:
      return ErrorKind::Permission;
    case kFileInUse:
      return ErrorKind::Busy;
    case kCannotCreateFile:
    case kEmptyFile:
      return ErrorKind::IO;
    case kSyntaxError:
    case kCharactersAfterEnd:
    case kInvalidName:
      return ErrorKind::Syntax;
    case kIntegrityViolated:
      return ErrorKind::ConstraintViolation;
    // Numbers that fit no portable kind end here, such as kNoTransaction, kInvalidOperation and
    // kIndexInUse.
    default:
      return ErrorKind::Other;
  }
}

}  // namespace err

}  // namespace sqlite_engine
