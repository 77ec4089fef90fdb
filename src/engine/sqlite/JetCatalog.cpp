/*
 * Answers the query translator's questions about a database model and turns stored queries into
 * SQL ready to run on SQLite or PostgreSQL. The catalogue hands itself to the translator, which
 * asks it back about the tables and queries a statement reads, so translations nest and a shared
 * depth counter bounds them. Preparing a run finds the query, translates it and puts checked
 * parameter values in order; it executes nothing itself, though a crosstab's headings may first be
 * fetched through the caller's callback. Other functions tell why a query has no view or cannot
 * run, sort an action's rows by key, and describe and fill the table a make-table query creates.
 */
#include "engine/sqlite/JetCatalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"
#include "platform/ole/OleErrors.h"

namespace sqlite_engine {

// Tables are looked up first, so a table hides a query of the same name. No value means the
// columns cannot be told: the name is unknown, or the query has no view, is nested too deep or has
// no exact translation.
std::optional<std::vector<jet::Column>> EngineCatalog::Columns(const std::string& name) const {
  if (auto t = db_.FindTable(name)) {
    std::vector<jet::Column> out;
    for (const auto& f : t->fields) out.push_back(jet::ColumnOfField(f->name, f->type));
    return out;
  }
  if (auto q = db_.FindQuery(name)) {
    // A query read by another query: its result columns, as its own
    // translation gives them. Only a query that has a view can be read.
    if (!q->hasView || depth_ >= 16) return std::nullopt;
    // Translate passes this same object on as the catalogue, so a query that reads another comes
    // back here with the count one higher. Two queries that read each other would otherwise
    // recurse without end; at 16 the answer is no value and the chain unwinds.
    ++depth_;
    jet::Translation t = Translate(q->sql);
    --depth_;
    if (!t.exact) return std::nullopt;
    return t.columns;
  }
  return std::nullopt;
}

// A key with no fields stands for the rowid, while no value at all means that the name is not a
// table. A primary index without fields is passed over, so it also ends in the rowid.
std::optional<jet::RecordKey> EngineCatalog::KeyOf(const std::string& name) const {
  auto t = db_.FindTable(name);
  if (!t) return std::nullopt;
  // The primary key where there is one (it reads the same on every
  // engine), else the rowid.
  jet::RecordKey key;
  for (const auto& index : t->indexes)
    if (index->primary && !index->fields.empty()) {
      for (const auto& f : index->fields) key.fields.push_back(f->name);
      break;
    }
  return key;
}

// No value means there is nothing to explain: the name is a table, is unknown, or is a query that
// has its view. Otherwise a stored note comes first, as it needs no new translation; then the
// depth limit, then the translator's reason. An exact translation without a view leaves only the
// engine's own refusal as the cause.
std::optional<std::string> EngineCatalog::WhyNoView(const std::string& name) const {
  if (db_.FindTable(name)) return std::nullopt;
  auto q = db_.FindQuery(name);
  if (!q || q->hasView) return std::nullopt;
  if (!q->viewNote.empty()) return q->viewNote;
  if (depth_ >= 16) return "queries read queries more than 16 levels deep";
  ++depth_;
  jet::Translation t = Translate(q->sql);
  --depth_;
  if (!t.exact) return t.reason;
  return "the engine did not accept its translation";
}

// Gives the text of a query only when it has no view; one with a view, like a table, can be read
// by its name.
std::optional<std::string> EngineCatalog::QuerySql(const std::string& name) const {
  if (db_.FindTable(name)) return std::nullopt;
  auto q = db_.FindQuery(name);
  if (!q || q->hasView) return std::nullopt;
  return q->sql;
}

jet::Translation EngineCatalog::Translate(const std::string& sql) const {
  jet::Options options;
  options.catalog = this;
  options.citextType = citextType_;
  return postgres_ ? jet::TranslateQueryForPostgres(sql, options) : jet::TranslateQuery(sql, options);
}

namespace {

jet::Translation ViewOf(const EngineCatalog& catalog, const std::string& jetSql) {
  jet::Translation t = catalog.Translate(jetSql);
  if (t.exact) {
    std::string ambiguous = jet::AmbiguousQuotedText(jetSql, catalog);
    if (!ambiguous.empty()) {
      // An exact translation is still turned down when the quoted text in it could be read in two
      // ways. The SQL is cleared along with the flag, so a caller cannot use it by mistake and
      // finds only the reason.
      t.exact = false;
      t.sql.clear();
      t.reason = ambiguous;
    }
  }
  return t;
}

}  // namespace

// Each call builds a new catalogue, so the nesting count starts afresh and is not shared between
// calls.
jet::Translation TranslateView(const engine_model::ModelCore& db, const std::string& jetSql) {
  return ViewOf(EngineCatalog(db), jetSql);
}

jet::Translation TranslateViewForPostgres(const engine_model::ModelCore& db, const std::string& jetSql,
                                          const std::string& citextType) {
  return ViewOf(EngineCatalog(db, true, citextType), jetSql);
}

namespace {

bool SameText(const std::string& a, const std::string& b) {
  // The comparison goes byte by byte, so the lengths must agree before the loop may index b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A run refused under the Source of the engine whose database it is.
[[noreturn]] void RunFails(const engine_model::ModelCore& db, const std::string& message, int32_t code) {
  throw ole::EOleException(message, db.ErrorSource(), code, err::KindOfEngineNumber(code));
}

// The values of parameters that bound a Between, in the form ParameterValue
// gives, must be in ascending order: Jet's reading of reversed bounds is
// not reproduced. Text compares without regard to case, as the query does.
void CheckAscending(const engine_model::ModelCore& db, const engine_model::QueryModel& q, const jet::Translation& t,
                    const std::vector<std::string>& values) {
  // Each pair holds two positions that index both the parameters and the values, so values must be
  // in the order of t.parameters. Equal bounds pass, since only a strictly greater lower bound
  // counts as reversed.
  for (const auto& [lo, hi] : t.ascending) {
    if (lo >= values.size() || hi >= values.size()) continue;
    const jet::QueryParameter& p = t.parameters[lo];
    const std::string &a = values[lo], &b = values[hi];
    bool reversed = false;
    // Numbers arrive as text and must be compared as numbers: 9 and 10 are in order, but as text
    // "10" sorts before "9" and the pair would be refused. Likewise "apple" and "Banana" are in
    // order only because case is ignored; by bytes, "B" comes before "a".
    if (p.type == jet::Type::Int || p.type == jet::Type::Bool || p.type == jet::Type::Real ||
        p.type == jet::Type::Single)
      reversed = std::strtod(a.c_str(), nullptr) > std::strtod(b.c_str(), nullptr);
    else if (p.type == jet::Type::Text)
      reversed = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
      });
    else
      reversed = b < a;  // dates in the stored form sort as the dates do
    if (reversed)
      RunFails(db,
               "Query '" + q.name + "': parameters [" + p.name + "] and [" + t.parameters[hi].name +
                   "] bound a Between and are given in descending order (\"" + a + "\", \"" + b +
                   "\"); give the lower bound first (Jet's reading of reversed bounds is not reproduced).",
               err::kTooFewParameters);
  }
}

}  // namespace

// Returns the SQL, its columns and its parameter values, with values[i] belonging to
// parameters[i]. Every refusal is thrown as an exception, so a returned run is complete. The
// caller says through action which kind of query it expects, and fetch is used only for a
// crosstab.
QueryRun PrepareRun(const engine_model::ModelCore& db, const std::string& query,
                    const std::map<std::string, std::string>& values, bool postgres, const std::string& citextType,
                    bool action, const FetchHeadings* fetch) {
  auto q = db.FindQuery(query);
  if (!q) RunFails(db, "Query '" + query + "' is not a stored query of this database.", err::kItemNotFound);
  if (jet::IsActionQuery(q->sql) != action)
    RunFails(db,
             action ? "Query '" + q->name + "' is a select query: it changes no rows; open its rows instead."
                    : "Query '" + q->name + "' is an action query: it changes rows and returns none; execute it.",
             3251);
  EngineCatalog catalog(db, postgres, citextType);
  jet::Options options;
  options.catalog = &catalog;
  options.citextType = citextType;
  // RunFails does not return, so neither does this: code after a call to it may rely on the
  // translation being exact.
  auto refused = [&](const std::string& reason) {
    RunFails(db, "Query '" + q->name + "' cannot be run with the same meaning: " + reason + ".", 3251);
  };
  // Each parameter's value, checked against its type; a crosstab's column
  // headings (named apart from any the user can give) come in order from
  // `headings`.
  auto valuesFor = [&](const std::vector<jet::QueryParameter>& parameters,
                       const std::vector<std::string>& headings = {}) {
    // Every name given must belong to a parameter, so a misspelt one is reported instead of being
    // ignored.
    for (const auto& [name, value] : values) {
      bool known = false;
      for (const auto& p : parameters) known = known || SameText(p.name, name);
      if (!known) RunFails(db, "Query '" + q->name + "' has no parameter [" + name + "].", err::kItemNotFound);
    }
    std::vector<std::string> out;
    size_t heading = 0;
    for (const auto& p : parameters) {
      // A leading byte 1 marks a parameter that stands for a column heading. These are filled by
      // position, not by name, and any beyond the last heading get empty text.
      if (!p.name.empty() && p.name[0] == '\x01') {
        out.push_back(heading < headings.size() ? headings[heading++] : std::string());
        continue;
      }
      const std::string* given = nullptr;
      // The map tells names apart by case but this match does not. If both "YEAR" and "Year" are
      // given, the loop runs on and the later in map order, "Year", is used.
      for (const auto& [name, value] : values)
        if (SameText(p.name, name)) given = &value;
      if (!given)
        RunFails(db, "Query '" + q->name + "' needs a value for parameter [" + p.name + "].", err::kTooFewParameters);
      std::string why;
      std::optional<std::string> value = jet::ParameterValue(p, *given, why);
      if (!value)
        RunFails(db, "Parameter [" + p.name + "] of query '" + q->name + "': " + why + ".", err::kTooFewParameters);
      out.push_back(*value);
    }
    return out;
  };
  if (!action && jet::IsCrosstab(q->sql)) {
    // Its columns come from the data (or its IN list): the first step
    // lists them, the second gives the rows.
    if (!fetch) refused("a crosstab query is not run by this engine");
    std::vector<jet::CrosstabHeading> headings;
    jet::Translation h = jet::TranslateCrosstabHeadings(q->sql, options, postgres, headings);
    if (!h.exact) refused(h.reason);
    // Empty SQL means there is nothing to fetch: the headings the translator has already put in
    // the list are used as they are.
    if (!h.sql.empty()) {
      QueryRun head;
      head.sql = h.sql;
      head.columns = h.columns;
      head.parameters = h.parameters;
      head.values = valuesFor(h.parameters);
      for (const dao::Cell& c : (*fetch)(head)) {
        jet::CrosstabHeading x;
        // The column's type survives only for a Null heading; whole numbers and text set their own
        // type below, and other kinds are refused.
        x.type = h.columns.empty() ? jet::Type::Text : h.columns[0].type;
        if (c.kind == dao::Cell::Integer) {
          x.name = std::to_string(c.integer);
          x.type = jet::Type::Int;
        } else if (c.kind == dao::Cell::Text) {
          x.name = c.bytes;
          x.type = jet::Type::Text;
        } else if (c.kind != dao::Cell::Null) {
          refused("a crosstab column heading is neither text nor a whole number");
        }
        // A Null heading gets a column named "<>" but no value, as there is nothing to bind for
        // it. Cells 1, Null, 2 give the columns "1", "<>", "2" and the heading values "1", "2".
        if (c.kind == dao::Cell::Null)
          x.name = "<>";
        else
          x.value = x.name;
        headings.push_back(x);
      }
    }
    jet::Translation t = jet::TranslateCrosstabToRun(q->sql, options, postgres, headings);
    if (!t.exact) refused(t.reason);
    QueryRun run;
    run.sql = t.sql;
    run.columns = t.columns;
    run.parameters = t.parameters;
    std::vector<std::string> headingValues;
    // The order of the headings must be kept here, because valuesFor hands these out one by one to
    // the marked parameters.
    for (const jet::CrosstabHeading& x : headings)
      if (x.value) headingValues.push_back(*x.value);
    run.values = valuesFor(t.parameters, headingValues);
    CheckAscending(db, *q, t, run.values);
    return run;
  }
  jet::Translation t = action ? (postgres ? jet::TranslateActionToRunForPostgres(q->sql, options)
                                          : jet::TranslateActionToRun(q->sql, options))
                              : (postgres ? jet::TranslateQueryToRunForPostgres(q->sql, options)
                                          : jet::TranslateQueryToRun(q->sql, options));
  if (t.exact) {
    std::string ambiguous = jet::AmbiguousQuotedText(q->sql, catalog);
    if (!ambiguous.empty()) {
      // Replacing the whole translation drops its SQL, columns and parameters, and the check below
      // then refuses with this reason. That relies on a new Translation starting out as not exact.
      t = jet::Translation{};
      t.reason = ambiguous;
    }
  }
  if (!t.exact) refused(t.reason);
  QueryRun run;
  run.sql = t.sql;
  run.columns = t.columns;
  run.parameters = t.parameters;
  run.action = t.action;
  run.target = t.target;
  run.values = valuesFor(t.parameters);
  CheckAscending(db, *q, t, run.values);
  return run;
}

// An empty result means that no reason was found. It uses the same translators as PrepareRun but
// takes no parameter values and fetches nothing, so a query that passes here can still be refused
// for a missing, invalid or reversed value. A crosstab is tried with only the headings its own
// text fixes.
std::string WhyNotRun(const engine_model::ModelCore& db, const engine_model::QueryModel& query, bool postgres,
                      const std::string& citextType) {
  EngineCatalog catalog(db, postgres, citextType);
  jet::Options options;
  options.catalog = &catalog;
  options.citextType = citextType;
  jet::Translation t;
  if (jet::IsCrosstab(query.sql)) {
    std::vector<jet::CrosstabHeading> fixed;
    t = jet::TranslateCrosstabHeadings(query.sql, options, postgres, fixed);
    if (!t.exact) return t.reason;
    t = jet::TranslateCrosstabToRun(query.sql, options, postgres, fixed);
  } else if (jet::IsActionQuery(query.sql)) {
    t = postgres ? jet::TranslateActionToRunForPostgres(query.sql, options)
                 : jet::TranslateActionToRun(query.sql, options);
  } else {
    t = postgres ? jet::TranslateQueryToRunForPostgres(query.sql, options)
                 : jet::TranslateQueryToRun(query.sql, options);
  }
  if (!t.exact) return t.reason;
  return jet::AmbiguousQuotedText(query.sql, catalog);
}

// Sorts the rows in place, and leaves them as they are when the table is unknown or has no primary
// key. The positions come from the table's field list, so the cells of a row must follow that
// order.
void OrderByKey(const engine_model::ModelCore& db, dao::ActionResult& result) {
  auto t = db.FindTable(result.table);
  if (!t) return;
  // Positions are kept in the index's order, not the table's: for fields A, B, C and a primary key
  // on C, A this holds 2, 0, and rows sort by C first.
  std::vector<size_t> key;
  for (const auto& index : t->indexes)
    if (index->primary) {
      for (const auto& f : index->fields)
        for (size_t i = 0; i < t->fields.size(); ++i)
          if (SameText(t->fields[i]->name, f->name)) key.push_back(i);
      break;
    }
  if (key.empty()) return;
  // Null sorts first, then numbers, then everything else by its bytes, so text is ordered with
  // regard to case. Two integers are compared as integers because a double cannot hold every large
  // whole number, and two different keys could look equal.
  auto less = [](const dao::Cell& a, const dao::Cell& b) {
    const bool an = a.kind == dao::Cell::Integer || a.kind == dao::Cell::Real;
    const bool bn = b.kind == dao::Cell::Integer || b.kind == dao::Cell::Real;
    if (a.kind == dao::Cell::Null || b.kind == dao::Cell::Null) return a.kind == dao::Cell::Null && b.kind != a.kind;
    if (an && bn) {
      if (a.kind == dao::Cell::Integer && b.kind == dao::Cell::Integer) return a.integer < b.integer;
      const double x = a.kind == dao::Cell::Integer ? static_cast<double>(a.integer) : a.real;
      const double y = b.kind == dao::Cell::Integer ? static_cast<double>(b.integer) : b.real;
      return x < y;
    }
    if (an != bn) return an;
    return a.bytes < b.bytes;
  };
  // A row too short to hold a key cell is treated as equal to the other, which keeps the indexing
  // in range; the stable sort leaves equal rows in the order they came.
  std::stable_sort(result.rows.begin(), result.rows.end(), [&](const auto& a, const auto& b) {
    for (size_t k : key) {
      if (k >= a.size() || k >= b.size()) return false;
      if (less(a[k], b[k])) return true;
      if (less(b[k], a[k])) return false;
    }
    return false;
  });
}

// An exact Real becomes Currency and any other Real a Double. Types without a case of their own,
// text among them, become Text.
int32_t FieldTypeOf(const jet::Column& column) {
  switch (column.type) {
    case jet::Type::Bool:
      return dao::dbBoolean;
    case jet::Type::Int:
      return dao::dbLong;
    case jet::Type::Real:
      return column.exact ? dao::dbCurrency : dao::dbDouble;
    case jet::Type::Single:
      return dao::dbSingle;
    case jet::Type::Date:
      return dao::dbDate;
    case jet::Type::Binary:
      return dao::dbLongBinary;
    default:
      return dao::dbText;
  }
}

// Only describes the new table; nothing is added to the database here. The name must be free among
// both tables and queries.
std::shared_ptr<engine_model::TableModel> MadeTable(const engine_model::ModelCore& db, const std::string& query,
                                                    const QueryRun& run) {
  if (db.FindTable(run.target) || db.FindQuery(run.target))
    RunFails(db,
             "Query '" + query + "' makes table '" + run.target + "', and '" + run.target +
                 "' already exists: Jet's make-table query replaces a table only once it is deleted; delete it first.",
             err::kTableExists);
  auto t = std::make_shared<engine_model::TableModel>();
  t->name = run.target;
  for (const jet::Column& c : run.columns) {
    auto f = std::make_shared<engine_model::FieldModel>();
    f->name = c.name;
    std::shared_ptr<engine_model::FieldModel> origin;
    if (auto from = c.originTable.empty() ? nullptr : db.FindTable(c.originTable))
      for (const auto& g : from->fields)
        if (SameText(g->name, c.originField)) origin = g;
    // A column read straight from a table field keeps that field's type and size even under a new
    // name: Price AS Cost gives a field Cost typed like Price. Of the attributes only the fixed or
    // variable bits are copied.
    if (origin) {
      f->type = origin->type;
      f->size = origin->size;
      f->attributes = origin->attributes & (dao::dbFixedField | dao::dbVariableField);
    } else {
      // A computed number is a Double (PostgreSQL computes some exactly,
      // as numeric, which says nothing of the type Jet gives them).
      f->type = c.type == jet::Type::Real ? (c.currency ? dao::dbCurrency : dao::dbDouble) : FieldTypeOf(c);
      f->size = StandardSize(f->type);
      // Computed text has no field to take a length from, so this replaces the standard size.
      if (f->type == dao::dbText) f->size = 255;
      f->attributes = f->type == dao::dbText || f->type == dao::dbLongBinary ? dao::dbVariableField : dao::dbFixedField;
    }
    t->fields.push_back(f);
  }
  return t;
}

// The names are listed in the table's field order, which must match the columns of run.sql;
// MadeTable ensures it by adding one field per column. The table name is inserted as given and
// must already be quoted. RETURNING * makes the statement hand back the rows it inserted.
std::string FillMadeTable(const std::string& quotedTable, const engine_model::TableModel& table, const QueryRun& run) {
  std::string names;
  for (const auto& f : table.fields) names += (names.empty() ? "" : ", ") + Quote(f->name);
  return "INSERT INTO " + quotedTable + " (" + names + ") " + run.sql + " RETURNING *";
}

std::string DbCore::RunNote(const QueryModel& query) { return WhyNotRun(*this, query, false); }

// Empty when the query has its view. A stored note is preferred to a new translation, and an exact
// translation without a view leaves SQLite's refusal as the explanation.
std::string DbCore::ViewNote(const QueryModel& query) {
  if (query.hasView) return "";
  if (!query.viewNote.empty()) return query.viewNote;
  jet::Translation t = TranslateView(*this, query.sql);
  return t.exact ? "SQLite did not accept its translation" : t.reason;
}

}  // namespace sqlite_engine
