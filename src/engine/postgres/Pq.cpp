#include "engine/postgres/Pq.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include "MDao/MDao.h"
#include "platform/ole/OleErrors.h"

namespace pg_engine {

bool IsPostgresUri(const std::string& name) { return dao::IsConnectionUri(name); }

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
        amp = out.find('&', pos);
        if (amp == std::string::npos) amp = out.size();
      }
      pos = amp + 1;
    }
  }
  return out;
}

void Fail(const std::string& message, int32_t code) { throw ole::EOleException(message, kErrorSource, code); }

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
  conn_.reset(PQconnectdb(uri.c_str()));
  if (!conn_) Fail("Cannot connect to '" + name_ + "': out of memory.");
  if (PQstatus(conn_.get()) != CONNECTION_OK)
    Fail("Cannot connect to '" + name_ + "': " + Trimmed(PQerrorMessage(conn_.get())) + ".");
  PQsetNoticeProcessor(conn_.get(), IgnoreNotice, nullptr);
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
  (void)sql;
  Fail(message + " (" + name_ + ")");
}

Result Connection::Exec(const std::string& sql) { return Check(PQexec(conn_.get(), sql.c_str()), sql); }

Result Connection::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return Check(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0),
               sql);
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
  size_t cut = 63 - 17;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + hash;
}

}  // namespace pg_engine
