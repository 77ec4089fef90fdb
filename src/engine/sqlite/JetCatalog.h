// An engine's tables and stored queries as the Jet translator sees them
// (the SQLite and the PostgreSQL engine's alike):
// names with their column types, so that a stored query becomes a view
// only when its Jet SQL translates with exactly the same meaning.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/model/ModelCore.h"
#include "jet/Jet.h"
#include "jet/JetTypes.h"

namespace sqlite_engine {

class EngineCatalog : public jet::Catalog {
 public:
  // `postgres`: a query read by another has the columns its PostgreSQL
  // translation gives (with `citextType`), not its SQLite one.
  explicit EngineCatalog(const engine_model::ModelCore& db, bool postgres = false, std::string citextType = "citext")
      : db_(db), postgres_(postgres), citextType_(std::move(citextType)) {}
  std::optional<std::vector<jet::Column>> Columns(const std::string& name) const override;
  std::optional<jet::RecordKey> KeyOf(const std::string& name) const override;
  std::optional<std::string> WhyNoView(const std::string& name) const override;
  std::optional<std::string> QuerySql(const std::string& name) const override;
  // A query's translation for this catalogue's engine.
  jet::Translation Translate(const std::string& sql) const;

 private:
  const engine_model::ModelCore& db_;
  bool postgres_;
  std::string citextType_;
  mutable int depth_ = 0;  // queries over queries, bounded
};

// The stored query's Jet SQL as the SELECT of its view, or the reason why
// it has none.
jet::Translation TranslateView(const engine_model::ModelCore& db, const std::string& jetSql);

// The same for the PostgreSQL engine: the SELECT of its view there, text
// compared through `citextType` (the type's name with its schema).
jet::Translation TranslateViewForPostgres(const engine_model::ModelCore& db, const std::string& jetSql,
                                          const std::string& citextType);

// A stored query ready to run with values: the engine's SQL (placeholders
// for the parameters), the result's fields, and each parameter's value in
// the form ParameterValue gives, placeholder n taking values[n - 1].
struct QueryRun {
  std::string sql;
  std::vector<jet::Column> columns;
  std::vector<jet::QueryParameter> parameters;
  std::vector<std::string> values;
  // An action query: INSERT, UPDATE or DELETE, and the table it changes
  // (`columns` are its fields, `sql` returns the rows it writes or removes);
  // or MAKE TABLE, the table it makes (`columns` and `sql`: its SELECT).
  std::string action;
  std::string target;
};

// Translates the stored query for the engine (PostgreSQL's when
// `postgres`) and checks `values` against its parameters; raises an
// error naming the query, the parameter or the value that is wrong.
// `action`: the query is to be executed (an action query), else opened
// (a select query); the other kind is refused, naming it.
// A crosstab's columns come from its rows: `fetch` runs the first step
// (its SQL with its values bound) and gives the single value of each row.
using FetchHeadings = std::function<std::vector<dao::Cell>(const QueryRun&)>;
QueryRun PrepareRun(const engine_model::ModelCore& db, const std::string& query,
                    const std::map<std::string, std::string>& values, bool postgres,
                    const std::string& citextType = "citext", bool action = false,
                    const FetchHeadings* fetch = nullptr);

// Why the stored query cannot run with the same meaning on the engine
// (PostgreSQL's when `postgres`); empty when it can. Its values are not
// needed for that.
std::string WhyNotRun(const engine_model::ModelCore& db, const engine_model::QueryModel& query, bool postgres,
                      const std::string& citextType = "citext");

// The rows an action query changed in the order of the table's primary
// key (the engines return them in the order they met them).
void OrderByKey(const engine_model::ModelCore& db, dao::ActionResult& result);

// The field type code the object model gives a result field of the kind.
int32_t FieldTypeOf(const jet::Column& column);

// The table a make-table query makes, as Jet makes it: a field the query
// reads from a table as it is keeps that field's type and size (an
// AutoNumber becomes a Long, nothing else of the field is copied); any
// other field takes its value's type (a number Long, Double or, from
// CCur or a Currency field, Currency; text Text(255)). Raises an error
// naming the table when a table or query of that name exists: Jet replaces
// a table only once it is deleted.
std::shared_ptr<engine_model::TableModel> MadeTable(const engine_model::ModelCore& db, const std::string& query,
                                                    const QueryRun& run);

// The statement that fills the table MadeTable gave (`quotedTable`: its
// name as the engine's SQL writes it) with the rows of the make-table
// query's SELECT, returning them.
std::string FillMadeTable(const std::string& quotedTable, const engine_model::TableModel& table, const QueryRun& run);

}  // namespace sqlite_engine
