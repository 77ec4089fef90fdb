// A stored query run with values for its parameters: its translation
// prepared once, the values bound, the rows streamed as cells.
#include <cstdlib>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/JetCatalog.h"

namespace sqlite_engine {

namespace {

// Presents the result of a query as a single table. It owns both the run and the statement, so the
// rows can still be read after RunQuery has returned.
class QueryRows : public dao::RowReader {
 public:
  QueryRows(std::string name, QueryRun run, Statement statement)
      : name_(std::move(name)), run_(std::move(run)), s_(std::move(statement)) {}

  bool NextTable(std::string& name, std::vector<dao::SourceColumn>& columns, int64_t& rows) override {
    // There is just one table to give, so the second call ends the sequence.
    if (started_) return false;
    started_ = true;
    name = name_;
    columns.clear();
    for (const jet::Column& c : run_.columns) columns.push_back({c.name, FieldTypeOf(c), true, ""});
    // A query that reads tables whose fields are not all known: the
    // statement's own names.
    if (columns.empty())
      for (int i = 0; i < s_.ColumnCount(); ++i)
        columns.push_back({sqlite3_column_name(s_.Get(), i), dao::dbText, true, ""});
    // The rows are streamed and their number is not known until the last step, so -1 is given
    // instead of a count.
    rows = -1;
    notes_.assign(columns.size(), dao::ColumnNotes{});
    return true;
  }

  bool NextRow(std::vector<dao::Cell>& cells) override {
    if (!s_.Step()) return false;
    // Replaces the cells of the previous row with fresh ones. A NULL takes the default branch
    // below and leaves its cell as constructed.
    cells.assign(s_.ColumnCount(), dao::Cell{});
    for (int i = 0; i < s_.ColumnCount(); ++i) {
      dao::Cell& c = cells[i];
      // SQLite types each value, not each column, so the kind may change from row to row and
      // differ from the type NextTable announced.
      switch (s_.ColumnType(i)) {
        case SQLITE_INTEGER:
          c.kind = dao::Cell::Integer;
          c.integer = s_.Int(i);
          break;
        case SQLITE_FLOAT:
          c.kind = dao::Cell::Real;
          c.real = s_.Double(i);
          break;
        case SQLITE_TEXT:
          c.kind = dao::Cell::Text;
          c.bytes = s_.Text(i);
          break;
        case SQLITE_BLOB:
          c.kind = dao::Cell::Blob;
          c.bytes = s_.Blob(i);
          break;
        default:
          break;
      }
    }
    return true;
  }

  const std::vector<dao::ColumnNotes>& Notes() const override { return notes_; }

 private:
  std::string name_;
  QueryRun run_;
  Statement s_;
  bool started_ = false;
  std::vector<dao::ColumnNotes> notes_;
};

}  // namespace

std::unique_ptr<dao::RowReader> DbCore::RunQuery(const std::string& query,
                                                 const std::map<std::string, std::string>& values) {
  CheckOpen();
  QueryRun run = PrepareRun(*this, query, values, false);
  Statement s(conn_.Get(), run.sql);
  // Parameters and values run in step: entry k of both belongs to placeholder k + 1, since SQLite
  // counts placeholders from 1.
  for (size_t k = 0; k < run.parameters.size(); ++k) {
    const int index = static_cast<int>(k + 1);
    const std::string& v = run.values[k];
    switch (run.parameters[k].type) {
      case jet::Type::Int:
      case jet::Type::Bool:
        s.Bind(index, static_cast<int64_t>(std::strtoll(v.c_str(), nullptr, 10)));
        break;
      case jet::Type::Single:  // the float's own value, as the engine stores a Single
        // "0.1" is bound as about 0.10000000149, not as the nearest double to 0.1, so it equals a
        // stored Single of 0.1.
        s.Bind(index, static_cast<double>(std::strtof(v.c_str(), nullptr)));
        break;
      case jet::Type::Real:
        s.Bind(index, std::strtod(v.c_str(), nullptr));
        break;
      default:
        s.Bind(index, v);
        break;
    }
  }
  // Tested after preparing but before the first step, so a statement that writes is refused
  // without having run.
  if (!s.ReadOnly()) Fail("Query '" + query + "' does not only read.");
  return std::make_unique<QueryRows>(FindQuery(query)->name, std::move(run), std::move(s));
}

}  // namespace sqlite_engine
