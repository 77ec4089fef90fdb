// A stored query run with values for its parameters: its PostgreSQL
// translation with $n placeholders, the values sent apart from the text,
// the rows as cells by the kind of each result field.
#include <cerrno>
#include <cstdlib>

#include "engine/postgres/PgCore.h"
#include "engine/sqlite/JetCatalog.h"

namespace pg_engine {

namespace {

class QueryRows : public dao::RowReader {
 public:
  QueryRows(std::string name, sqlite_engine::QueryRun run, Result result)
      : name_(std::move(name)), run_(std::move(run)), r_(std::move(result)) {}

  bool NextTable(std::string& name, std::vector<dao::SourceColumn>& columns, int64_t& rows) override {
    if (started_) return false;
    started_ = true;
    name = name_;
    columns.clear();
    for (const jet::Column& c : run_.columns) columns.push_back({c.name, sqlite_engine::FieldTypeOf(c), true, ""});
    rows = r_.Rows();
    notes_.assign(columns.size(), dao::ColumnNotes{});
    return true;
  }

  bool NextRow(std::vector<dao::Cell>& cells) override {
    if (row_ >= r_.Rows()) return false;
    cells.assign(run_.columns.size(), dao::Cell{});
    for (size_t i = 0; i < run_.columns.size(); ++i) {
      const int col = static_cast<int>(i);
      if (r_.IsNull(row_, col)) continue;
      dao::Cell& c = cells[i];
      const std::string text = r_.Text(row_, col);
      const jet::Column& k = run_.columns[i];
      char* end = nullptr;
      if (k.type == jet::Type::Int || k.type == jet::Type::Bool) {
        // A whole number: a sum over bigint is numeric, written the same.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0') {
          c.kind = dao::Cell::Integer;
          c.integer = v;
          continue;
        }
      } else if ((k.type == jet::Type::Real && !k.exact) || k.type == jet::Type::Single) {
        c.kind = dao::Cell::Real;
        c.real = std::strtod(text.c_str(), nullptr);  // the server writes every digit a double needs
        continue;
      }
      // Currency and Decimal stay exact, as the text of the number.
      c.kind = dao::Cell::Text;
      c.bytes = text;
      if (k.type == jet::Type::Real && k.exact && c.bytes.find('.') != std::string::npos) {
        while (c.bytes.back() == '0') c.bytes.pop_back();
        if (c.bytes.back() == '.') c.bytes.pop_back();
      }
    }
    ++row_;
    return true;
  }

  const std::vector<dao::ColumnNotes>& Notes() const override { return notes_; }

 private:
  std::string name_;
  sqlite_engine::QueryRun run_;
  Result r_;
  int row_ = 0;
  bool started_ = false;
  std::vector<dao::ColumnNotes> notes_;
};

}  // namespace

std::unique_ptr<dao::RowReader> PgCore::RunQuery(const std::string& query,
                                                 const std::map<std::string, std::string>& values) {
  CheckOpen();
  EnsureTransaction();
  const sqlite_engine::FetchHeadings fetch = [this](const sqlite_engine::QueryRun& head) {
    std::vector<std::optional<std::string>> params(head.values.begin(), head.values.end());
    conn_->Exec("SAVEPOINT sch_run_query");
    std::vector<dao::Cell> out;
    try {
      Result r = conn_->Exec(head.sql, params);
      conn_->Exec("RELEASE SAVEPOINT sch_run_query");
      QueryRows rows("", head, std::move(r));
      std::string name;
      std::vector<dao::SourceColumn> columns;
      int64_t count = 0;
      rows.NextTable(name, columns, count);
      std::vector<dao::Cell> cells;
      while (rows.NextRow(cells)) out.push_back(cells.at(0));
    } catch (...) {
      try {
        conn_->Exec("ROLLBACK TO SAVEPOINT sch_run_query; RELEASE SAVEPOINT sch_run_query");
      } catch (...) {
      }
      throw;
    }
    return out;
  };
  sqlite_engine::QueryRun run = sqlite_engine::PrepareRun(*this, query, values, true, citextType_, false, &fetch);
  std::vector<std::optional<std::string>> params(run.values.begin(), run.values.end());
  // One statement (the extended protocol takes no more), in a savepoint:
  // a query the server stops leaves the session's transaction usable.
  EnsureTransaction();
  conn_->Exec("SAVEPOINT sch_run_query");
  try {
    Result rows = conn_->Exec(run.sql, params);
    conn_->Exec("RELEASE SAVEPOINT sch_run_query");
    return std::make_unique<QueryRows>(FindQuery(query)->name, std::move(run), std::move(rows));
  } catch (...) {
    try {
      conn_->Exec("ROLLBACK TO SAVEPOINT sch_run_query; RELEASE SAVEPOINT sch_run_query");
    } catch (...) {
    }
    throw;
  }
}

std::optional<dao::ActionResult> PgCore::ExecuteQuery(const std::string& query,
                                                      const std::map<std::string, std::string>& values, bool trial) {
  CheckOpen();
  sqlite_engine::QueryRun run = sqlite_engine::PrepareRun(*this, query, values, true, citextType_, true);
  // A make-table query: the table is made first (a trial only reads the
  // rows it would get), then filled; a fill that fails deletes it again.
  std::shared_ptr<TableModel> made;
  if (run.action == "MAKE TABLE") {
    made = sqlite_engine::MadeTable(*this, FindQuery(query)->name, run);
    if (!trial) {
      AppendTable(made);
      run.sql = sqlite_engine::FillMadeTable(Qualified(made->name), *made, run);
    }
  }
  try {
    return RunAction(query, run, made, trial);
  } catch (const std::exception&) {
    if (made && !trial) DeleteTable(made->name);
    throw;
  }
}

dao::ActionResult PgCore::RunAction(const std::string& query, sqlite_engine::QueryRun& run,
                                    const std::shared_ptr<TableModel>& made, bool trial) {
  std::vector<std::optional<std::string>> params(run.values.begin(), run.values.end());
  dao::ActionResult out;
  out.action = run.action;
  out.table = run.target;
  if (auto t = made ? made : FindTable(run.target)) {
    out.table = t->name;
    for (const auto& f : t->fields) out.columns.push_back({f->name, f->type, true, ""});
  }
  // One statement in a savepoint: all or nothing, and a trial is undone.
  EnsureTransaction();
  conn_->Exec("SAVEPOINT sch_action");
  try {
    Result r = conn_->Exec(run.sql, params);
    conn_->Exec(trial ? "ROLLBACK TO SAVEPOINT sch_action; RELEASE SAVEPOINT sch_action"
                      : "RELEASE SAVEPOINT sch_action");
    // The rows as cells by the kind of each field (the table's own).
    sqlite_engine::QueryRun shape;
    shape.columns = run.columns;
    QueryRows rows(out.table, std::move(shape), std::move(r));
    std::string name;
    std::vector<dao::SourceColumn> columns;
    int64_t count = 0;
    rows.NextTable(name, columns, count);
    std::vector<dao::Cell> cells;
    while (rows.NextRow(cells)) out.rows.push_back(cells);
  } catch (const ole::EOleException& e) {
    try {
      conn_->Exec("ROLLBACK TO SAVEPOINT sch_action; RELEASE SAVEPOINT sch_action");
    } catch (...) {
    }
    // A trial stops where the run would, for the same reason.
    if (!trial) throw;
    throw ole::EOleException("Query '" + FindQuery(query)->name + "' would fail (nothing was changed): " + e.what(),
                             e.Source, e.ErrorCode, e.Kind, e.NativeCode);
  }
  sqlite_engine::OrderByKey(*this, out);
  return out;
}

std::string PgCore::RunNote(const QueryModel& query) {
  return sqlite_engine::WhyNotRun(*this, query, true, citextType_);
}

}  // namespace pg_engine
