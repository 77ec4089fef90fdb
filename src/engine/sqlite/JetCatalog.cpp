#include "engine/sqlite/JetCatalog.h"

#include <cctype>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "platform/ole/OleErrors.h"

namespace sqlite_engine {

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
    ++depth_;
    jet::Translation t = Translate(q->sql);
    --depth_;
    if (!t.exact) return std::nullopt;
    return t.columns;
  }
  return std::nullopt;
}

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
      t.exact = false;
      t.sql.clear();
      t.reason = ambiguous;
    }
  }
  return t;
}

}  // namespace

jet::Translation TranslateView(const engine_model::ModelCore& db, const std::string& jetSql) {
  return ViewOf(EngineCatalog(db), jetSql);
}

jet::Translation TranslateViewForPostgres(const engine_model::ModelCore& db, const std::string& jetSql,
                                          const std::string& citextType) {
  return ViewOf(EngineCatalog(db, true, citextType), jetSql);
}

namespace {

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

[[noreturn]] void RunFails(const std::string& message, int32_t code) {
  throw ole::EOleException(message, "DAO.Database", code, err::KindOfEngineNumber(code));
}

}  // namespace

QueryRun PrepareRun(const engine_model::ModelCore& db, const std::string& query,
                    const std::map<std::string, std::string>& values, bool postgres, const std::string& citextType) {
  auto q = db.FindQuery(query);
  if (!q) RunFails("Query '" + query + "' is not a stored query of this database.", err::kItemNotFound);
  EngineCatalog catalog(db, postgres, citextType);
  jet::Options options;
  options.catalog = &catalog;
  options.citextType = citextType;
  jet::Translation t =
      postgres ? jet::TranslateQueryToRunForPostgres(q->sql, options) : jet::TranslateQueryToRun(q->sql, options);
  if (t.exact) {
    std::string ambiguous = jet::AmbiguousQuotedText(q->sql, catalog);
    if (!ambiguous.empty()) t = jet::Translation{false, "", ambiguous, {}, {}};
  }
  if (!t.exact) RunFails("Query '" + q->name + "' cannot be run with the same meaning: " + t.reason + ".", 3251);
  QueryRun run;
  run.sql = t.sql;
  run.columns = t.columns;
  run.parameters = t.parameters;
  for (const auto& [name, value] : values) {
    bool known = false;
    for (const auto& p : t.parameters) known = known || SameText(p.name, name);
    if (!known) RunFails("Query '" + q->name + "' has no parameter [" + name + "].", err::kItemNotFound);
  }
  for (const auto& p : t.parameters) {
    const std::string* given = nullptr;
    for (const auto& [name, value] : values)
      if (SameText(p.name, name)) given = &value;
    if (!given)
      RunFails("Query '" + q->name + "' needs a value for parameter [" + p.name + "].", err::kTooFewParameters);
    std::string why;
    std::optional<std::string> value = jet::ParameterValue(p, *given, why);
    if (!value) RunFails("Parameter [" + p.name + "] of query '" + q->name + "': " + why + ".", err::kTooFewParameters);
    run.values.push_back(*value);
  }
  return run;
}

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

std::string DbCore::ViewNote(const QueryModel& query) {
  if (query.hasView) return "";
  if (!query.viewNote.empty()) return query.viewNote;
  jet::Translation t = TranslateView(*this, query.sql);
  return t.exact ? "SQLite did not accept its translation" : t.reason;
}

}  // namespace sqlite_engine
