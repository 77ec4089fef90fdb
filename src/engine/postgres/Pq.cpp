#include "engine/postgres/Pq.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

#include "MDao/MDao.h"
#include "MDao/StatementLog.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "platform/ole/OleErrors.h"

namespace pg_engine {

bool IsPostgresUri(const std::string& name) {
  return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

// Works on the text alone, so a URI that libpq would refuse can still go into a message. A name
// without "://" comes back unchanged.
std::string RedactUri(const std::string& uri) {
  std::string out = uri;
  const size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const size_t start = scheme + 3;
  size_t end = out.find_first_of("/?", start);
  if (end == std::string::npos) end = out.size();
  const size_t at = out.rfind('@', end - 1);
  if (at != std::string::npos && at >= start) {
    const size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // password=... among the query parameters.
  const size_t query = out.find('?');
  if (query != std::string::npos) {
    size_t pos = query + 1;
    while (pos < out.size()) {
      size_t amp = out.find('&', pos);
      if (amp == std::string::npos) amp = out.size();
      if (out.compare(pos, 9, "password=") == 0) {
        out.replace(pos + 9, amp - pos - 9, "***");
        // The replacement changed the length of the text, so the end of this parameter has to be
        // found again before stepping past it.
        amp = out.find('&', pos);
        if (amp == std::string::npos) amp = out.size();
      }
      pos = amp + 1;
    }
  }
  return out;
}

void Fail(const std::string& message, int32_t code) {
  throw ole::EOleException(message, kErrorSource, code, sqlite_engine::err::KindOfEngineNumber(code));
}

ole::ErrorKind SqlStateKind(const std::string& state) {
  using ole::ErrorKind;
  if (state.size() != 5) return ErrorKind::Other;
  static const std::map<std::string, ErrorKind> exact = {
      {"42P01", ErrorKind::MissingObject},  // undefined_table
      {"42703", ErrorKind::MissingObject},  // undefined_column
      {"42704", ErrorKind::MissingObject},  // undefined_object
      {"42883", ErrorKind::MissingObject},  // undefined_function
      {"3D000", ErrorKind::MissingObject},  // invalid_catalog_name: no such database
      {"3F000", ErrorKind::MissingObject},  // invalid_schema_name
      {"42P07", ErrorKind::AlreadyExists},  // duplicate_table
      {"42701", ErrorKind::AlreadyExists},  // duplicate_column
      {"42710", ErrorKind::AlreadyExists},  // duplicate_object
      {"42723", ErrorKind::AlreadyExists},  // duplicate_function
      {"42P04", ErrorKind::AlreadyExists},  // duplicate_database
      {"42P06", ErrorKind::AlreadyExists},  // duplicate_schema
      {"42601", ErrorKind::Syntax},         // syntax_error
      {"42602", ErrorKind::Syntax},         // invalid_name
      {"42622", ErrorKind::Syntax},         // name_too_long
      {"42501", ErrorKind::Permission},     // insufficient_privilege
      {"25006", ErrorKind::Permission},     // read_only_sql_transaction
      {"55P03", ErrorKind::Busy},           // lock_not_available
      {"55006", ErrorKind::Busy},           // object_in_use
      {"40P01", ErrorKind::Busy},           // deadlock_detected
      {"40001", ErrorKind::Busy},           // serialization_failure
      {"57P03", ErrorKind::Busy},           // cannot_connect_now
      {"57P01", ErrorKind::IO},             // admin_shutdown: the server ended the session
      {"57P02", ErrorKind::IO},             // crash_shutdown
      {"XX001", ErrorKind::IO},             // data_corrupted
      {"XX002", ErrorKind::IO},             // index_corrupted
  };
  if (auto it = exact.find(state); it != exact.end()) return it->second;
  const std::string cls = state.substr(0, 2);
  if (cls == "23") return ErrorKind::ConstraintViolation;               // integrity_constraint_violation
  if (cls == "28") return ErrorKind::Permission;                        // invalid_authorization_specification
  if (cls == "08" || cls == "53" || cls == "58") return ErrorKind::IO;  // connection, resources, system
  return ErrorKind::Other;
}

// NULL reads as 0, so a caller that must tell the two apart asks IsNull first. Parsing stops at
// the first character that is not part of a whole number: "12.50" gives 12, and "t" leaves 0.
int64_t Result::Int(int row, int col) const {
  if (IsNull(row, col)) return 0;
  const char* v = PQgetvalue(r_.get(), row, col);
  int64_t n = 0;
  std::from_chars(v, v + Length(row, col), n);
  return n;
}

namespace {

// The server's message without its trailing newline.
std::string Trimmed(const char* message) {
  std::string m = message ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// Notices (a name cut to 63 bytes, an object that did not exist) are not
// written to standard error: the engine says what matters in its own words.
void IgnoreNotice(void*, const char*) {}

}  // namespace

Connection::Connection(const std::string& uri) : name_(RedactUri(uri)) {
  // Each thread works on its own connections; a libpq built without thread
  // support cannot serve that.
  if (!PQisthreadsafe()) Fail("Cannot connect to '" + name_ + "': the libpq library was built without thread support.");
  // PQconnectdb returns null only when memory runs out. Other failures give a handle with a bad
  // status, which also holds the message, so both tests are needed. If Fail throws here, conn_ is
  // already built and its deleter closes the handle.
  conn_.reset(PQconnectdb(uri.c_str()));
  if (!conn_) Fail("Cannot connect to '" + name_ + "': out of memory.");
  if (PQstatus(conn_.get()) != CONNECTION_OK)
    Fail("Cannot connect to '" + name_ + "': " + Trimmed(PQerrorMessage(conn_.get())) + ".");
  PQsetNoticeProcessor(conn_.get(), IgnoreNotice, nullptr);
  // Literal doubles quotes but leaves backslashes alone, which is right only with
  // standard_conforming_strings on. The date, interval and float settings fix the text form of
  // values whatever the server's defaults are.
  Exec(
      "SET client_encoding TO 'UTF8'; SET standard_conforming_strings TO on; SET DateStyle TO 'ISO, YMD'; "
      "SET IntervalStyle TO 'postgres'; SET extra_float_digits TO 1");
}

Result Connection::Check(PGresult* raw, const std::string& sql) {
  ResultPtr r(raw);
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
    lastState_.clear();
    return Result(std::move(r));
  }
  const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  lastState_ = state ? state : "";
  std::string message = Trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get()));
  if (message.empty()) message = Trimmed(PQerrorMessage(conn_.get()));
  // A privilege refused: the first line of the server's message (the lines
  // after it point into the statement) and the statement it was refused
  // for, so the user knows what to grant (its words as written: values are
  // never in it). Of several statements sent at once, the one the server's
  // position falls in.
  if (lastState_ == "42501") {
    if (const size_t end = message.find('\n'); end != std::string::npos) message.resize(end);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    std::string_view refused = sql;
    if (const char* position = r ? PQresultErrorField(r.get(), PG_DIAG_STATEMENT_POSITION) : nullptr) {
      // The position counts characters from 1; the text is UTF-8.
      long chars = std::strtol(position, nullptr, 10);
      size_t at = 0;
      while (at < sql.size() && chars > 1) {
        ++at;
        while (at < sql.size() && (static_cast<unsigned char>(sql[at]) & 0xC0) == 0x80) ++at;
        --chars;
      }
      const size_t from = sql.rfind(';', at == 0 ? 0 : at - 1);
      const size_t to = sql.find(';', at);
      const size_t begin = from == std::string::npos || from >= at ? 0 : from + 1;
      refused = std::string_view(sql).substr(begin, (to == std::string::npos ? sql.size() : to) - begin);
    }
    std::string statement;
    for (char ch : refused) {
      if (ch == '\n' || ch == '\t' || ch == '\r') ch = ' ';
      if (ch == ' ' && (statement.empty() || statement.back() == ' ')) continue;
      statement += ch;
    }
    while (!statement.empty() && statement.back() == ' ') statement.pop_back();
    if (statement.size() > 160) {
      size_t cut = 157;
      while (cut > 0 && (static_cast<unsigned char>(statement[cut]) & 0xC0) == 0x80) --cut;
      statement = statement.substr(0, cut) + "...";
    }
    message += "; the statement refused: " + statement;
  }
  // A connection the server closed (or that broke) carries no SQLSTATE of
  // its own: it is the storage lost, not a statement refused.
  const ole::ErrorKind kind = PQstatus(conn_.get()) == CONNECTION_BAD ? ole::ErrorKind::IO : SqlStateKind(lastState_);
  throw ole::EOleException(message + " (" + name_ + ")", kErrorSource, 0, kind, lastState_);
}

namespace {

// True for a statement that only reads: what a statement log leaves out.
// A SELECT or WITH that sets a sequence or a setting, or a WITH that
// writes, changes something and stays.
bool OnlyReads(const std::string& sql) {
  const std::string word = dao::FirstSqlWord(sql);
  if (word != "SELECT" && word != "WITH" && word != "SHOW" && word != "VALUES" && word != "TABLE" && word != "EXPLAIN")
    return false;
  std::string lower;
  lower.reserve(sql.size());
  for (char c : sql) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* writes : {"setval(", "set_config(", "delete from", "insert into", "update "})
    if (lower.find(writes) != std::string::npos) return false;
  return true;
}

// The statement with its parameters ($1, $2, ...) written in as literals,
// for the log: outside quotes and names only.
std::string WithValues(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      size_t j = i + 1;
      size_t n = 0;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) n = n * 10 + (sql[j++] - '0');
      if (n >= 1 && n <= params.size()) {
        const auto& v = params[n - 1];
        out += v ? Literal(*v) : "NULL";
      } else {
        out += sql.substr(i, j - i);
      }
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out;
}

void LogChange(const std::string& sql) {
  dao::TStatementLog* log = dao::TStatementLog::Current();
  if (!log || OnlyReads(sql)) return;
  // Rows sent by COPY come from the run's source, not from the script.
  if (dao::FirstSqlWord(sql) == "COPY")
    log->Add(sql + " (the rows are sent from the source)", true);
  else
    log->Add(sql);
}

}  // namespace

Result Connection::Exec(const std::string& sql) {
  Collect();
  Result r = Check(PQexec(conn_.get(), sql.c_str()), sql);
  LogChange(sql);
  return r;
}

void Connection::Send(const std::string& sql) { Send(sql, {}); }

void Connection::Send(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  if (sent_.empty() && PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_.get()) != 1)
    Fail("Cannot send to '" + name_ + "': " + Trimmed(PQerrorMessage(conn_.get())) + ".");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0) != 1) {
    // Nothing of this statement went out: what was sent before it is
    // collected (and raises first when refused), then this one's failure.
    const std::string why = Trimmed(PQerrorMessage(conn_.get()));
    Collect();
    Fail("Cannot send a statement to '" + name_ + "': " + why + ".");
  }
  sent_.push_back({sql, dao::TStatementLog::Current() ? WithValues(sql, params) : std::string()});
}

void Connection::Collect() {
  if (sent_.empty() && PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF) return;
  std::vector<Sent> sent = std::move(sent_);
  sent_.clear();
  // One round trip for all of them: the sync point ends the batch (and,
  // after a refused statement, the server's skipping of the rest).
  const bool synced = PQpipelineSync(conn_.get()) == 1;
  ResultPtr refused;
  size_t refusedAt = 0;
  bool lost = !synced;
  for (size_t i = 0; i < sent.size() && !lost; ++i) {
    PGresult* raw = PQgetResult(conn_.get());
    if (!raw) {
      lost = true;
      break;
    }
    ResultPtr r(raw);
    const ExecStatusType status = PQresultStatus(raw);
    // Each statement's results end with a null.
    while (PGresult* extra = PQgetResult(conn_.get())) PQclear(extra);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (!refused && !sent[i].logged.empty()) LogChange(sent[i].logged);
      continue;
    }
    if (status == PGRES_PIPELINE_ABORTED) continue;
    if (!refused) {
      refused = std::move(r);
      refusedAt = i;
    }
  }
  // The sync's own result, then out of pipeline mode.
  if (!lost)
    while (PGresult* raw = PQgetResult(conn_.get())) {
      const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
      PQclear(raw);
      if (sync) break;
    }
  if (PQexitPipelineMode(conn_.get()) != 1 && !refused)
    Fail("Cannot collect the results from '" + name_ + "': " + Trimmed(PQerrorMessage(conn_.get())) + ".");
  if (refused) Check(refused.release(), sent[refusedAt].sql);
  if (lost) Check(nullptr, sent.empty() ? std::string() : sent.front().sql);
}

Result Connection::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  Collect();
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result r = Check(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0),
                   sql);
  if (dao::TStatementLog::Current()) LogChange(WithValues(sql, params));
  return r;
}

namespace {
// text between two `quote` characters, each inner one doubled.
std::string Enclosed(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}
}  // namespace

std::string Ident(const std::string& name) {
  if (name.find('\0') != std::string::npos) Fail("The name '" + name + "' holds a NUL character.");
  // Left to itself the server would cut a longer name and send just a notice, which IgnoreNotice
  // drops, so two names could silently become one. The limit counts bytes, not characters.
  if (name.size() > 63)
    Fail("The name '" + name + "' is " + std::to_string(name.size()) +
         " bytes long; PostgreSQL names hold at most 63 bytes. Shorten it.");
  return Enclosed(name, '"');
}

std::string Literal(const std::string& text) {
  if (text.find('\0') != std::string::npos) Fail("A text holds a NUL character, which PostgreSQL cannot store.");
  return Enclosed(text, '\'');
}

std::string FitName(const std::string& name) {
  if (name.size() <= 63) return name;
  // FNV-1a over the whole name: stable across runs and builds.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hash[18];
  std::snprintf(hash, sizeof hash, "_%016llx", static_cast<unsigned long long>(h));
  // The suffix is an underscore and 16 hex digits, 17 bytes, which leaves 46 for the start of the
  // name. If byte 46 continues a two-byte character begun at 45, the cut moves to 45 and the
  // result is 62 bytes long.
  size_t cut = 63 - 17;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + hash;
}

}  // namespace pg_engine
