// Rows read out of a SQLite database for a transfer into another engine:
// table by table, each value as SQLite stores it.
#include <algorithm>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

namespace {

// Hands out the contents of chosen tables one after another, for a copy into another engine.
// ReadRows settles the list of tables first, then returns a reader that holds it and a reference
// to the database core, which must outlive the reader. The caller alternates between the two
// steps: NextTable describes a table and opens its query, then NextRow is called until it returns
// false. Both follow the order of the model's fields, so cell i belongs to column i.
std::string Q(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class SqliteRows : public dao::RowReader {
 public:
  SqliteRows(DbCore& db, std::vector<std::shared_ptr<TableModel>> tables, bool withRows)
      : db_(db), tables_(std::move(tables)), withRows_(withRows) {}

  bool NextTable(std::string& name, std::vector<dao::SourceColumn>& columns, int64_t& rows) override {
    if (next_ >= tables_.size()) return false;
    const TableModel& t = *tables_[next_++];
    name = t.name;
    columns.clear();
    std::string list;
    for (const auto& f : t.fields) {
      columns.push_back({f->name, engine_model::SourceTypeCode(f->type), true, ""});
      list += (list.empty() ? "" : ", ") + Q(f->name);
    }
    rows = db_.RecordCount(t.name);
    notes_.assign(columns.size(), {});
    // Replaces the previous table's query, so rows not yet read from it are dropped. Without
    // withRows_ no query is opened and NextRow returns false at once.
    if (withRows_) rows_ = Statement(db_.Conn().Get(), "SELECT " + list + " FROM " + Q(t.name));
    return true;
  }

  bool NextRow(std::vector<dao::Cell>& cells) override {
    if (!rows_ || !rows_.Step()) return false;
    const int n = rows_.ColumnCount();
    cells.resize(n);
    for (int i = 0; i < n; ++i) {
      dao::Cell& c = cells[i];
      // Asked for each value, not once per column: SQLite lets one column hold an integer in one
      // row and text in the next.
      switch (rows_.ColumnType(i)) {
        case SQLITE_INTEGER:
          c.kind = dao::Cell::Integer;
          c.integer = rows_.Int(i);
          break;
        case SQLITE_FLOAT:
          c.kind = dao::Cell::Real;
          c.real = rows_.Double(i);
          break;
        case SQLITE_TEXT:
          c.kind = dao::Cell::Text;
          rows_.TextInto(i, c.bytes);
          break;
        case SQLITE_BLOB:
          c.kind = dao::Cell::Blob;
          rows_.BlobInto(i, c.bytes);
          break;
        default:
          // Cells are reused between rows, so the other members may still hold an earlier row's
          // value; only kind tells which one counts.
          c.kind = dao::Cell::Null;
      }
    }
    return true;
  }

  const std::vector<dao::ColumnNotes>& Notes() const override { return notes_; }

 private:
  DbCore& db_;
  std::vector<std::shared_ptr<TableModel>> tables_;
  bool withRows_;
  // Already one past the table being read, since NextTable advances it on opening.
  size_t next_ = 0;
  Statement rows_;
  std::vector<dao::ColumnNotes> notes_;
};

}  // namespace

std::unique_ptr<dao::RowReader> DbCore::ReadRows(const std::vector<std::string>& names, bool withRows) {
  CheckOpen();
  std::vector<std::shared_ptr<TableModel>> tables;
  // No names means all tables but the system ones. Named tables skip that filter, keep the
  // caller's order, and are read twice if named twice.
  if (names.empty()) {
    for (const auto& t : Tables())
      if (!(t->attributes & dao::dbSystemObject) && !IsSystemTableName(t->name)) tables.push_back(t);
  } else {
    for (const auto& name : names) {
      auto t = FindTable(name);
      // One unknown name fails the whole call before a reader exists.
      if (!t)
        Fail("Item not found in this collection: there is no table '" + Printable(name) + "'.", err::kItemNotFound);
      tables.push_back(t);
    }
  }
  return std::make_unique<SqliteRows>(*this, std::move(tables), withRows);
}

}  // namespace sqlite_engine
