// A stored query run with values for its parameters: its translation
// prepared once, the values bound, the rows streamed as cells.
#include <cstdlib>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/JetCatalog.h"

namespace sqlite_engine {

namespace {

// The statement's current row as cells, each in the kind SQLite holds.
void ReadCells(const Statement& s, std::vector<dao::Cell>& cells) {
  cells.assign(s.ColumnCount(), dao::Cell{});
  for (int i = 0; i < s.ColumnCount(); ++i) {
    dao::Cell& c = cells[i];
    switch (s.ColumnType(i)) {
      case SQLITE_INTEGER:
        c.kind = dao::Cell::Integer;
        c.integer = s.Int(i);
        break;
      case SQLITE_FLOAT:
        c.kind = dao::Cell::Real;
        c.real = s.Double(i);
        break;
      case SQLITE_TEXT:
        c.kind = dao::Cell::Text;
        c.bytes = s.Text(i);
        break;
      case SQLITE_BLOB:
        c.kind = dao::Cell::Blob;
        c.bytes = s.Blob(i);
        break;
      default:
        break;
    }
  }
}

// Each parameter's value bound to its placeholder, in the kind of its
// declared type.
void BindValues(Statement& s, const QueryRun& run) {
  for (size_t k = 0; k < run.parameters.size(); ++k) {
    const int index = static_cast<int>(k + 1);
    const std::string& v = run.values[k];
    switch (run.parameters[k].type) {
      case jet::Type::Int:
      case jet::Type::Bool:
        s.Bind(index, static_cast<int64_t>(std::strtoll(v.c_str(), nullptr, 10)));
        break;
      case jet::Type::Single:  // the float's own value, as the engine stores a Single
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
}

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
    ReadCells(s_, cells);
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
  const FetchHeadings fetch = [this](const QueryRun& head) {
    Statement s(conn_.Get(), head.sql);
    BindValues(s, head);
    std::vector<dao::Cell> out, cells;
    while (s.Step()) {
      ReadCells(s, cells);
      out.push_back(cells.at(0));
    }
    return out;
  };
  QueryRun run = PrepareRun(*this, query, values, false, "citext", false, &fetch);
  Statement s(conn_.Get(), run.sql);
  BindValues(s, run);
  if (!s.ReadOnly()) Fail("Query '" + query + "' does not only read.");
  return std::make_unique<QueryRows>(FindQuery(query)->name, std::move(run), std::move(s));
}

std::optional<dao::ActionResult> DbCore::ExecuteQuery(const std::string& query,
                                                      const std::map<std::string, std::string>& values, bool trial) {
  CheckOpen();
  QueryRun run = PrepareRun(*this, query, values, false, "citext", true);
  EnsureWritable();
  // A make-table query: the table is made first (a trial only reads the
  // rows it would get), then filled; a fill that fails deletes it again.
  std::shared_ptr<TableModel> made;
  if (run.action == "MAKE TABLE") {
    made = MadeTable(*this, FindQuery(query)->name, run);
    if (!trial) {
      AppendTable(made);
      run.sql = FillMadeTable(Quote(made->name), *made, run);
    }
  }
  try {
    return RunAction(query, run, made, trial);
  } catch (const std::exception&) {
    if (made && !trial) DeleteTable(made->name);
    throw;
  }
}

dao::ActionResult DbCore::RunAction(const std::string& query, QueryRun& run, const std::shared_ptr<TableModel>& made,
                                    bool trial) {
  const bool ownTransaction = sqlite3_get_autocommit(conn_.Get()) != 0;
  EnsureTransaction();
  if (!pendingSql_.empty()) {
    Savepoint sp(conn_, "sch_flush");
    FlushSchema();
    sp.Release();
  }
  MakeDeferredIndexes("");
  dao::ActionResult out;
  out.action = run.action;
  out.table = run.target;
  if (auto t = made ? made : FindTable(run.target)) {
    out.table = t->name;
    for (const auto& f : t->fields) out.columns.push_back({f->name, f->type, true, ""});
  }
  // All or nothing: a row that fails undoes the rows before it; a trial
  // undoes them all.
  Savepoint sp(conn_, "sch_action");
  // What is undone (a trial, a failure) ends the transaction too where
  // this call began it, so that not even the file's change counter moves.
  auto undo = [&] {
    sp.Rollback();
    if (ownTransaction) conn_.Exec("ROLLBACK");
  };
  try {
    Statement s(conn_.Get(), run.sql);
    BindValues(s, run);
    std::vector<dao::Cell> cells;
    while (s.Step()) {
      ReadCells(s, cells);
      out.rows.push_back(cells);
    }
  } catch (const ole::EOleException& e) {
    undo();
    if (!trial) throw;
    // A trial stops where the run would, for the same reason.
    throw ole::EOleException("Query '" + FindQuery(query)->name + "' would fail (nothing was changed): " + e.what(),
                             e.Source, e.ErrorCode, e.Kind, e.NativeCode);
  }
  if (trial)
    undo();
  else
    sp.Release();
  OrderByKey(*this, out);
  return out;
}

}  // namespace sqlite_engine
