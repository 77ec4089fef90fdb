#include "engine/postgres/PgEngine.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/access/AccessRows.h"
#include "engine/postgres/CopyText.h"
#include "engine/postgres/PgCore.h"
#include "engine/sqlite/ErrorNumbers.h"

namespace pg_engine {

std::shared_ptr<engine_model::ModelCore> OpenCore(const std::string& uri, bool exclusive, bool readOnly) {
  return PgCore::Open(uri, exclusive, readOnly);
}

std::shared_ptr<engine_model::ModelCore> CreateCore(const std::string& uri, const std::string& locale,
                                                    int32_t options) {
  return PgCore::Create(uri, locale, options);
}

// Uses a connection of its own, because a writable PgCore keeps a transaction open and VACUUM
// refuses to run inside one.
void CompactServerDatabase(const std::string& uri) {
  Connection c(uri);
  Result schema = c.Exec("SELECT current_schema()");
  if (schema.IsNull(0, 0)) Fail("Cannot compact '" + c.Name() + "': its search path names no schema that exists.");
  // Ordinary tables and materialized views are picked, the kinds here that store rows; plain views
  // have nothing to vacuum.
  Result tables = c.Exec(
      "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
      "c.relkind IN ('r', 'm') ORDER BY c.oid",
      {schema.Text(0, 0)});
  // VACUUM runs outside a transaction, one table at a time: what a server
  // has for giving back dead rows' space and refreshing its statistics.
  for (int i = 0; i < tables.Rows(); ++i)
    c.Exec("VACUUM (ANALYZE) " + Ident(schema.Text(0, 0)) + "." + Ident(tables.Text(i, 0)));
}

// Makes no connection: the uri serves only the message, and goes through RedactUri first.
void RepairServerDatabase(const std::string& uri) {
  Fail("Cannot repair '" + RedactUri(uri) +
       "': a PostgreSQL server repairs its own databases (its write-ahead log brings them back after a crash); "
       "damage beyond that is mended from a backup, with the server's own tools.");
}

namespace {

engine::OpenedDatabase Opened(std::shared_ptr<engine_model::ModelCore> core) {
  engine::OpenedDatabase out;
  out.database = engine_model::WrapDatabase(core);
  out.core = std::move(core);
  return out;
}

}  // namespace

engine::Backend MakeBackend() {
  engine::Backend b;
  b.name = "PostgreSQL";
  b.errorSource = kErrorSource;
  b.schemes = {"postgresql://", "postgres://"};
  b.create = [](const std::string& uri, const std::string& locale, int32_t options) {
    return Opened(CreateCore(uri, locale, options));
  };
  b.open = [](const std::string& uri, bool exclusive, bool readOnly) {
    return Opened(OpenCore(uri, exclusive, readOnly));
  };
  // A server compacts a database where it is.
  b.compact = [](const std::string& source, const std::string& destination) {
    if (!destination.empty() && destination != source)
      Fail("Cannot compact '" + RedactUri(source) + "' into another database: a server database is compacted in place.",
           sqlite_engine::err::kInvalidOperation);
    CompactServerDatabase(source);
  };
  b.repair = [](const std::string& uri) { RepairServerDatabase(uri); };
  b.displayName = RedactUri;
  return b;
}

// ---- Rows through COPY ------------------------------------------------------------------

namespace {

// COPY's text format: one line per row, tab between values, \N for NULL,
// backslash escapes for the characters the format uses.
void AppendText(std::string& out, const std::string& text, const std::string& table, int64_t row) {
  // The runs between the characters the format escapes go in whole.
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\n' && c != '\r' && c != '\t' && c != '\0') continue;
    out.append(text, from, i - from);
    from = i + 1;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        Fail("Table '" + table + "', row " + std::to_string(row) +
             ": a text value holds a NUL character, which PostgreSQL cannot store.");
    }
  }
  out.append(text, from, std::string::npos);
}

void AppendBytes(std::string& out, const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  out += "\\\\x";
  size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  for (unsigned char c : bytes) {
    out[at++] = digits[c >> 4];
    out[at++] = digits[c & 15];
  }
}

// Sends a COPY's bytes on a thread of its own, so that reading the source
// and making the next chunk go on while the server takes the one before;
// at most kWaiting chunks wait, so memory stays bounded when the server is
// the slower side. While it runs, it alone uses the connection.
class CopySender {
 public:
  static constexpr size_t kWaiting = 4;
  explicit CopySender(PGconn* conn) : conn_(conn), thread_([this] { Run(); }) {}
  ~CopySender() { Stop(); }
  CopySender(const CopySender&) = delete;
  CopySender& operator=(const CopySender&) = delete;

  // Queues the chunk and hands back an empty buffer (one the thread has
  // sent, its capacity kept); false when a send failed (Stop says why).
  bool Push(std::string& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < kWaiting || failed_; });
    if (failed_) return false;
    waiting_.push_back(std::move(chunk));
    chunk.clear();
    if (!spent_.empty()) {
      chunk = std::move(spent_.back());
      spent_.pop_back();
    }
    ready_.notify_one();
    return true;
  }
  // Sends what waits and ends the thread; the connection is the caller's
  // again. "" when every chunk went out, else libpq's reason.
  std::string Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
      if (waiting_.empty()) return;
      std::string chunk = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      const bool sent = failed_ || PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) == 1;
      lock.lock();
      if (!sent && !failed_) {
        failed_ = true;
        error_ = PQerrorMessage(conn_);
      }
      chunk.clear();
      spent_.push_back(std::move(chunk));
      room_.notify_one();
    }
  }

  PGconn* conn_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spent_;
  std::string error_;
  bool stopping_ = false, failed_ = false;
  std::thread thread_;  // last: started once the members it uses are made
};

class CopyWriter : public dao::RowWriter {
 public:
  explicit CopyWriter(PgCore& db) : db_(db), c_(db.Conn()) {
    c_.Exec("SAVEPOINT sch_load");
    // Foreign keys are checked once, after every table's rows are in: the
    // tables come in any order.
    Result fks = c_.Exec(
        "SELECT cl.relname, con.conname, pg_get_constraintdef(con.oid) FROM pg_constraint con JOIN pg_class cl ON "
        "cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = con.connamespace WHERE n.nspname = current_schema() "
        "AND con.contype = 'f' ORDER BY con.oid");
    for (int i = 0; i < fks.Rows(); ++i) {
      foreignKeys_.push_back({fks.Text(i, 0), fks.Text(i, 1), fks.Text(i, 2)});
      c_.Exec("ALTER TABLE " + db_.Qualified(fks.Text(i, 0)) + " DROP CONSTRAINT " + Ident(fks.Text(i, 1)));
    }
  }
  ~CopyWriter() override {
    if (sender_) sender_->Stop();
    if (copying_) PQputCopyEnd(c_.Get(), "abandoned");
    if (copying_)
      while (PGresult* r = PQgetResult(c_.Get())) PQclear(r);
    if (!finished_) {
      try {
        c_.Exec("ROLLBACK TO SAVEPOINT sch_load; RELEASE SAVEPOINT sch_load");
      } catch (...) {
      }
    }
  }

  // Runs a query, so call it before StartTable, not while that table's rows are being sent.
  std::vector<std::string> Columns(const std::string& table) override {
    std::vector<std::string> out;
    for (const auto& [name, type] : ColumnTypes(table)) out.push_back(name);
    return out;
  }

  void StartTable(const std::string& table, const std::vector<std::string>& columns) override {
    EndCopy();
    table_ = table;
    row_ = 0;
    auto types = ColumnTypes(table);
    bytea_.assign(columns.size(), false);
    boolean_.assign(columns.size(), false);
    dated_.assign(columns.size(), false);
    // A timestamp keeps the digits of a second its precision says (six
    // when it says none); a time of day is rounded the same way.
    secondDigits_.assign(columns.size(), -1);
    Result precision = c_.Exec(
        "SELECT a.attname, a.atttypmod FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = "
        "($1)::regclass AND a.attnum > 0 AND NOT a.attisdropped AND t.typname IN ('timestamp', 'timestamptz', "
        "'time', 'timetz')",
        {db_.Qualified(table)});
    for (size_t i = 0; i < columns.size(); ++i)
      for (int r = 0; r < precision.Rows(); ++r)
        if (precision.Text(r, 0) == columns[i]) {
          const int mod = std::atoi(precision.Text(r, 1).c_str());
          secondDigits_[i] = mod < 0 ? 6 : mod;
        }
    // A generated column takes no value: the server computes it from the
    // row's other values, as it did in the source.
    Result generated = c_.Exec(
        "SELECT attname FROM pg_attribute WHERE attrelid = ($1)::regclass AND attnum > 0 AND attgenerated <> ''",
        {db_.Qualified(table)});
    generated_.assign(columns.size(), false);
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i) {
      for (const auto& [name, type] : types)
        if (name == columns[i]) {
          bytea_[i] = type == "bytea";
          boolean_[i] = type == "bool";
          dated_[i] = type == "timestamp" || type == "timestamptz" || type == "date";
        }
      for (int g = 0; g < generated.Rows(); ++g) generated_[i] = generated_[i] || generated.Text(g, 0) == columns[i];
      if (!generated_[i]) list += (list.empty() ? "" : ", ") + Ident(columns[i]);
    }
    c_.Exec("COPY " + db_.Qualified(table) + " (" + list + ") FROM STDIN");
    copying_ = true;
  }

  void Insert(const std::vector<dao::Cell>& cells) override {
    ++row_;
    bool first = true;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i < generated_.size() && generated_[i]) continue;
      if (!first) buffer_ += '\t';
      first = false;
      const dao::Cell& cell = cells[i];
      // A number in a date's column is Jet's day number (days since
      // 1899-12-30, the time as the fraction), as a Date/Time field holds it.
      if (i < dated_.size() && dated_[i] && (cell.kind == dao::Cell::Integer || cell.kind == dao::Cell::Real)) {
        const double days = cell.kind == dao::Cell::Integer ? static_cast<double>(cell.integer) : cell.real;
        std::string text;
        if (!access_engine::JetDateText(days, text)) {
          char shown[32];
          auto end = std::to_chars(shown, shown + sizeof shown, days).ptr;
          Fail("Table '" + table_ + "', row " + std::to_string(row_) + ": the date's day number " +
               std::string(shown, end) + " lies outside the years 100 to 9999, which a date holds.");
        }
        buffer_ += text;
        continue;
      }
      switch (cell.kind) {
        case dao::Cell::Null:
          buffer_ += "\\N";
          break;
        case dao::Cell::Integer:
          if (i < boolean_.size() && boolean_[i])
            buffer_ += cell.integer ? "t" : "f";
          else {
            char text[24];
            buffer_.append(text, std::to_chars(text, text + sizeof text, cell.integer).ptr);
          }
          break;
        case dao::Cell::Real: {
          if (std::isnan(cell.real)) {
            buffer_ += "NaN";
          } else if (std::isinf(cell.real)) {
            buffer_ += cell.real > 0 ? "Infinity" : "-Infinity";
          } else {
            char text[32];
            auto end = std::to_chars(text, text + sizeof text, cell.real).ptr;
            buffer_.append(text, end);
          }
          break;
        }
        case dao::Cell::Text:
        case dao::Cell::Blob:
          if (i < bytea_.size() && bytea_[i])
            AppendBytes(buffer_, cell.bytes);
          else
            AppendText(buffer_, cell.bytes, table_, row_);
          break;
      }
    }
    buffer_ += '\n';
    if (buffer_.size() >= kChunk) Flush();
  }

  int SecondDigits(size_t column) const override {
    return column < secondDigits_.size() && !generated_[column] ? secondDigits_[column] : -1;
  }

  void Finish() override {
    // The last table's COPY must end before any ALTER TABLE can run on this connection.
    EndCopy();
    for (const auto& fk : foreignKeys_) {
      try {
        // Adding the constraint makes the server check the loaded rows. A failure is rethrown with
        // the relation and table named and the original codes kept; finished_ stays false, so the
        // destructor undoes the load.
        c_.Exec("ALTER TABLE " + db_.Qualified(fk.table) + " ADD CONSTRAINT " + Ident(fk.name) + " " + fk.definition);
      } catch (const ole::EOleException& e) {
        throw ole::EOleException(
            "The rows break the relation '" + fk.name + "' of table '" + fk.table + "': " + e.Message, kErrorSource,
            e.ErrorCode, e.Kind, e.NativeCode);
      }
    }
    // Counters go on after the highest value carried.
    Result identities = c_.Exec(
        "SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND a.attidentity <> '' AND NOT "
        "a.attisdropped");
    for (int i = 0; i < identities.Rows(); ++i) {
      const std::string table = db_.Qualified(identities.Text(i, 0)), col = Ident(identities.Text(i, 1));
      // With a highest value of 41 the next row gets 42; an empty table yields no row here, so its
      // counter is left alone. pg_get_serial_sequence parses its first argument as an identifier
      // but takes the second literally, hence the quoted table and the unquoted column name.
      c_.Exec("SELECT setval(pg_get_serial_sequence($1, $2), m) FROM (SELECT max(" + col + ") AS m FROM " + table +
                  ") x WHERE m IS NOT NULL",
              {table, identities.Text(i, 1)});
    }
    // Released last, so that a failure in any step above can still be rolled back.
    c_.Exec("RELEASE SAVEPOINT sch_load");
    finished_ = true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> ColumnTypes(const std::string& table) {
    Result r = c_.Exec(
        "SELECT a.attname, t.typname FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = "
        "($1)::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {db_.Qualified(table)});
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < r.Rows(); ++i) out.emplace_back(r.Text(i, 0), r.Text(i, 1));
    return out;
  }
  // A full chunk goes to the sender thread (started by a table's first
  // full chunk: a small table sends its rows at its end, as one).
  void Flush() {
    if (buffer_.size() < kChunk) return;
    if (!sender_) sender_ = std::make_unique<CopySender>(c_.Get());
    if (!sender_->Push(buffer_)) StopSender();
    buffer_.reserve(kChunk + kChunk / 4);
  }
  void StopSender() {
    if (!sender_) return;
    const std::string error = sender_->Stop();
    sender_.reset();
    if (!error.empty()) Fail("Cannot load table '" + table_ + "': " + error);
  }
  void EndCopy() {
    if (!copying_) return;
    StopSender();
    if (!buffer_.empty() && PQputCopyData(c_.Get(), buffer_.data(), static_cast<int>(buffer_.size())) != 1)
      Fail("Cannot load table '" + table_ + "': " + PQerrorMessage(c_.Get()));
    buffer_.clear();
    copying_ = false;
    if (PQputCopyEnd(c_.Get(), nullptr) != 1) Fail("Cannot load table '" + table_ + "': " + PQerrorMessage(c_.Get()));
    std::string error;
    while (PGresult* raw = PQgetResult(c_.Get())) {
      ResultPtr r(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty()) error = PQresultErrorMessage(raw);
    }
    if (!error.empty()) {
      while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
      Fail("Table '" + table_ + "' refused a row: " + error);
    }
  }

  struct ForeignKey {
    std::string table, name, definition;
  };
  // Big enough for few handovers, small enough that the server starts on
  // the rows early and the sender's chunks keep coming.
  static constexpr size_t kChunk = 256 << 10;
  PgCore& db_;
  Connection& c_;
  std::unique_ptr<CopySender> sender_;
  std::vector<ForeignKey> foreignKeys_;
  std::string table_, buffer_;
  std::vector<bool> generated_;
  std::vector<bool> bytea_, boolean_, dated_;
  std::vector<int> secondDigits_;
  int64_t row_ = 0;
  bool copying_ = false, finished_ = false;
};

// Rows out of the server through COPY ... TO STDOUT (text format), one
// table at a time, each value turned into the cell its column's type
// calls for.
class CopyReader : public dao::RowReader {
 public:
  // Nothing is queried until NextTable. Without withRows the tables are only described and
  // counted, and NextRow returns false at once.
  CopyReader(PgCore& db, std::vector<std::shared_ptr<TableModel>> tables, bool withRows)
      : db_(db), c_(db.Conn()), tables_(std::move(tables)), withRows_(withRows) {}
  ~CopyReader() override { Drain(); }

  bool NextTable(std::string& name, std::vector<dao::SourceColumn>& columns, int64_t& rows) override {
    Drain();
    if (next_ >= tables_.size()) return false;
    const TableModel& t = *tables_[next_++];
    name = t.name;
    table_ = t.name;
    columns.clear();
    kinds_.clear();
    Result types = c_.Exec(
        "SELECT a.attname, t.typname FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = "
        "($1)::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {db_.Qualified(t.name)});
    std::string list;
    for (const auto& f : t.fields) {
      columns.push_back({f->name, engine_model::SourceTypeCode(f->type), true, ""});
      std::string type;
      for (int i = 0; i < types.Rows(); ++i)
        if (types.Text(i, 0) == f->name) type = types.Text(i, 1);
      kinds_.push_back(type);
      // money comes out in the server's locale ("$1,234.50"): as numeric
      // it is the number.
      list += (list.empty() ? "" : ", ") + Ident(f->name) + (type == "money" ? "::numeric" : "");
    }
    notes_.assign(columns.size(), {});
    rows = db_.RecordCount(t.name);
    if (withRows_) {
      c_.Exec("COPY (SELECT " + list + " FROM " + db_.RowSource(t.name) + ") TO STDOUT");
      copying_ = true;
    }
    return true;
  }

  bool NextRow(std::vector<dao::Cell>& cells) override {
    if (!copying_) return false;
    char* raw = nullptr;
    const int n = PQgetCopyData(c_.Get(), &raw, 0);
    if (n < 0) {
      copying_ = false;
      std::string error;
      while (PGresult* r = PQgetResult(c_.Get())) {
        ResultPtr owned(r);
        if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) error = PQresultErrorMessage(r);
      }
      if (n == -2 || !error.empty()) Fail("Cannot read table '" + table_ + "': " + error);
      return false;
    }
    std::unique_ptr<char, decltype(&PQfreemem)> line(raw, &PQfreemem);
    DecodeCopyLine(std::string_view(raw, static_cast<size_t>(n)), kinds_, table_, cells, notes_);
    return true;
  }

  // Counts belong to the current table and are reset by NextTable, so read them after its last row
  // and before moving on.
  const std::vector<dao::ColumnNotes>& Notes() const override { return notes_; }

 private:
  // A table left before its last row: the rest of its COPY is read and
  // dropped, so the connection can be used again.
  void Drain() {
    // An error that ends the abandoned COPY is discarded along with its rows.
    if (!copying_) return;
    char* raw = nullptr;
    int n;
    while ((n = PQgetCopyData(c_.Get(), &raw, 0)) > 0) PQfreemem(raw);
    while (PGresult* r = PQgetResult(c_.Get())) PQclear(r);
    copying_ = false;
  }

  PgCore& db_;
  Connection& c_;
  std::vector<std::shared_ptr<TableModel>> tables_;
  bool withRows_;
  size_t next_ = 0;
  std::string table_;
  std::vector<std::string> kinds_;
  std::vector<dao::ColumnNotes> notes_;
  bool copying_ = false;
};

}  // namespace

// Creating the writer already changes the database, as its constructor sets the savepoint and
// drops the schema's foreign keys.
std::unique_ptr<dao::RowWriter> WriteRows(PgCore& db) { return std::make_unique<CopyWriter>(db); }

std::unique_ptr<dao::RowReader> ReadRows(PgCore& db, std::vector<std::shared_ptr<TableModel>> tables, bool withRows) {
  return std::make_unique<CopyReader>(db, std::move(tables), withRows);
}

}  // namespace pg_engine
