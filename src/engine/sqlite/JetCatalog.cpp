#include "engine/sqlite/JetCatalog.h"

#include "engine/sqlite/Core.h"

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

std::string DbCore::ViewNote(const QueryModel& query) {
  if (query.hasView) return "";
  if (!query.viewNote.empty()) return query.viewNote;
  jet::Translation t = TranslateView(*this, query.sql);
  return t.exact ? "SQLite did not accept its translation" : t.reason;
}

}  // namespace sqlite_engine
