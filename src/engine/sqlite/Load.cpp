/*
 * Fills a fresh SQLite file in one transaction. The constructor opens that transaction and drops
 * the indexes whose CREATE INDEX text it has saved. For each table, StartTable prepares one INSERT
 * that Insert runs again for each row, and ReadBack can fetch the row just inserted. Finish must
 * come last: it rebuilds the indexes, checks the relations and commits. Destroying the object
 * before that commit attempts a rollback instead.
 */
#include "engine/sqlite/Load.h"

#include <map>

#include "engine/sqlite/Sqlite.h"

namespace sqlite_engine {

// The connection is declared first, so it is destroyed last, after the statements prepared on it.
struct BulkLoad::Impl {
  Connection conn;
  std::vector<std::string> indexes;  // CREATE INDEX texts, in schema order
  Statement insert;
  Statement readBack;  // the columns last read back, of the row just inserted
  std::vector<std::string> readColumns;
  std::string table;
  // Rows started in the current table, counting from 1; used in the error for a refused row.
  int64_t row = 0;
  // True from BEGIN until COMMIT succeeds; tells the destructor whether there is a transaction to
  // roll back.
  bool open = false;
};

BulkLoad::BulkLoad(const std::string& fileName) : impl_(std::make_unique<Impl>()) {
  Connection& c = impl_->conn = Connection(fileName, SQLITE_OPEN_READWRITE);
  LogChanges(c);
  // Foreign keys are checked once, at the end; the file is new and is thrown
  // away on failure, so no journal is kept.
  c.Exec("PRAGMA foreign_keys = OFF; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN");
  impl_->open = true;
  std::vector<std::string> names;
  {
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a NULL sql and
    // stay, so duplicate keys are still refused row by row.
    Statement s(c.Get(), "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL");
    while (s.Step()) {
      names.push_back(s.Text(0));
      impl_->indexes.push_back(s.Text(1));
    }
  }
  // The names are collected first because SQLite refuses to drop an index while a SELECT is still
  // running on the connection.
  for (const std::string& n : names) c.Exec("DROP INDEX " + Quote(n));
}

BulkLoad::~BulkLoad() {
  if (impl_->open) {
    impl_->insert = Statement();
    try {
      impl_->conn.Exec("ROLLBACK");
    } catch (...) {  // the file is removed by its caller
    }
  }
}

std::vector<std::string> BulkLoad::Columns(const std::string& table) {
  std::vector<std::string> out;
  Statement s(impl_->conn.Get(), "SELECT name, hidden FROM pragma_table_xinfo(?)");
  s.Bind(1, table);
  while (s.Step())
    if (s.Int(1) == 0) out.push_back(s.Text(0));
  return out;
}

void BulkLoad::StartTable(const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "INSERT INTO " + Quote(table) + " (";
  std::string values;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      sql += ", ";
      values += ", ";
    }
    sql += Quote(columns[i]);
    values += "?";
  }
  sql += columns.empty() ? "" : ") VALUES (" + values + ")";
  // An empty column list is not valid SQL, so such a row is made of defaults alone. With columns a
  // and b the text is, quoting aside, INSERT INTO t (a, b) VALUES (?, ?).
  if (columns.empty()) sql = "INSERT INTO " + Quote(table) + " DEFAULT VALUES";
  impl_->insert = Statement(impl_->conn.Get(), sql);
  // The old read-back statement names the previous table; clearing its columns too makes ReadBack
  // prepare a new one.
  impl_->readBack = Statement();
  impl_->readColumns.clear();
  impl_->table = table;
  impl_->row = 0;
}

void BulkLoad::Insert(const std::vector<dao::Cell>& cells) {
  Statement& s = impl_->insert;
  ++impl_->row;
  for (size_t i = 0; i < cells.size(); ++i) {
    const dao::Cell& c = cells[i];
    // Placeholders count from 1, cells from 0.
    const int at = static_cast<int>(i) + 1;
    switch (c.kind) {
      case dao::Cell::Null:
        s.BindNull(at);
        break;
      case dao::Cell::Integer:
        s.Bind(at, c.integer);
        break;
      case dao::Cell::Real:
        s.Bind(at, c.real);
        break;
      case dao::Cell::Text:
        s.Bind(at, std::string_view(c.bytes));
        break;
      case dao::Cell::Blob:
        s.BindBlob(at, c.bytes.data(), static_cast<int>(c.bytes.size()));
        break;
    }
  }
  if (s.TryStep() != SQLITE_DONE)
    Fail("Table '" + impl_->table + "', row " + std::to_string(impl_->row) +
         ": the row is refused: " + sqlite3_errmsg(impl_->conn.Get()) + ".");
  s.Reset();
}

bool BulkLoad::ReadBack(const std::vector<std::string>& columns, std::vector<dao::Cell>& cells) {
  if (columns.empty()) return false;
  // The SELECT is prepared again only when the column list changes, so reading the same columns
  // after each row costs one preparation per table.
  if (impl_->readColumns != columns) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + Quote(columns[i]);
    impl_->readBack = Statement(impl_->conn.Get(), sql + " FROM " + Quote(impl_->table) + " WHERE rowid = ?");
    impl_->readColumns = columns;
  }
  Statement& s = impl_->readBack;
  s.Bind(1, static_cast<int64_t>(sqlite3_last_insert_rowid(impl_->conn.Get())));
  const bool found = s.Step();
  // Every cell starts afresh, so a NULL column needs no case below, and a missing row gives one
  // default cell per column and false.
  cells.assign(columns.size(), dao::Cell{});
  for (size_t i = 0; found && i < columns.size(); ++i) {
    dao::Cell& c = cells[i];
    const int at = static_cast<int>(i);
    switch (s.ColumnType(at)) {
      case SQLITE_INTEGER:
        c.kind = dao::Cell::Integer;
        c.integer = s.Int(at);
        break;
      case SQLITE_FLOAT:
        c.kind = dao::Cell::Real;
        c.real = s.Double(at);
        break;
      case SQLITE_TEXT:
        c.kind = dao::Cell::Text;
        c.bytes = s.Text(at);
        break;
      case SQLITE_BLOB:
        c.kind = dao::Cell::Blob;
        c.bytes = s.Blob(at);
        break;
      default:
        break;
    }
  }
  s.Reset();
  return found;
}

void BulkLoad::Finish() {
  Connection& c = impl_->conn;
  impl_->insert = Statement();
  impl_->readBack = Statement();
  for (const std::string& sql : impl_->indexes) {
    // The texts were read back from the file: each runs as the one CREATE
    // INDEX it must be, or not at all.
    StoredSchemaText text = CheckStoredSchemaText(c.Get(), sql, SchemaObjectKind::Index);
    if (auto error = text.Run()) Fail("An index cannot be made over the rows: " + *error + " (" + sql + ").");
  }
  // Rows whose parent row is missing, by table and parent table.
  std::map<std::pair<std::string, std::string>, int64_t> orphans;
  {
    // Reports violations even with foreign key enforcement off; column 0 is the child table,
    // column 2 the parent.
    Statement s(c.Get(), "PRAGMA foreign_key_check");
    while (s.Step()) ++orphans[{s.Text(0), s.Text(2)}];
  }
  if (!orphans.empty()) {
    std::string message = "The rows break their relations:";
    for (const auto& [key, count] : orphans)
      message += " table '" + key.first + "' has " + std::to_string(count) + " row" + (count == 1 ? "" : "s") +
                 " without a matching row in '" + key.second + "';";
    // Each entry ends in a semicolon; the last one becomes the full stop.
    message.back() = '.';
    Fail(message);
  }
  c.Exec("COMMIT");
  // Cleared only after COMMIT, so a failure in any earlier step leaves the rollback to the
  // destructor.
  impl_->open = false;
  c.Exec("PRAGMA synchronous = FULL");
  c.Close();
}

}  // namespace sqlite_engine
