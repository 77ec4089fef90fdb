/*
 * Decides, for queries of a description, whether their Jet SQL can become SQLite views and, if
 * not, whether they can still run with the same meaning. A catalog built from the description
 * answers the translator's questions about names; a question about another query translates that
 * query first, so translation recurses through the catalog. Finished translations are kept in the
 * catalog, which both list functions create once and use for their whole loop. The carriage list
 * tries a second, run-only translation for queries without a view, and the text methods turn its
 * outcome into words.
 */
#include "component/QueryViews.h"

#include <cctype>
#include <map>
#include <set>

#include "jet/Jet.h"
#include "jet/JetTypes.h"

namespace {

// Makes names compare without regard to letter case: "Orders" and "ORDERS" give the same key. The
// cast to unsigned char is needed because toupper is undefined for negative char values.
std::string Key(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The described tables and queries as the translator sees them. A query is
// translated when it is first asked for, also by a query that reads it, so
// a query may read any other, before or after it in the list.
class DescCatalog : public jet::Catalog {
 public:
  explicit DescCatalog(const TDatabaseDesc& desc) {
    for (int t = 0; t < desc.Tables.GetCount(); ++t) {
      const TTableDesc& table = *desc.Tables.GetTable(t);
      std::vector<jet::Column> columns;
      for (int f = 0; f < table.Fields.GetCount(); ++f) {
        const TFieldDesc& field = *table.Fields.GetField(f);
        columns.push_back(jet::ColumnOfField(field.Name, field.FieldType));
      }
      tables_.emplace(Key(table.Name), std::move(columns));
    }
    for (int q = 0; q < desc.Queries.GetCount(); ++q) {
      const TQueryDesc& query = *desc.Queries.GetQuery(q);
      // The map borrows the query from the description, so the description must outlive the
      // catalog and stay unchanged meanwhile.
      queries_.emplace(Key(query.Name), &query);
    }
  }

  // A table is looked for before a query of the same name. A query has columns here only when its
  // own translation is exact, so a query without a view looks like an unknown name; WhyNoView and
  // QuerySql tell the two apart.
  std::optional<std::vector<jet::Column>> Columns(const std::string& name) const override {
    auto t = tables_.find(Key(name));
    if (t != tables_.end()) return t->second;
    auto q = queries_.find(Key(name));
    if (q == queries_.end()) return std::nullopt;
    const jet::Translation r = Translate(*q->second);
    if (!r.exact) return std::nullopt;
    return r.columns;
  }

  // Tables are told apart by SQLite's rowid in a database made from the
  // description.
  std::optional<jet::RecordKey> KeyOf(const std::string& name) const override {
    if (tables_.count(Key(name))) return jet::RecordKey{};
    return std::nullopt;
  }

  std::optional<std::string> WhyNoView(const std::string& name) const override {
    if (tables_.count(Key(name))) return std::nullopt;
    auto q = queries_.find(Key(name));
    if (q == queries_.end()) return std::nullopt;
    const jet::Translation r = Translate(*q->second);
    if (r.exact) return std::nullopt;
    return r.reason;
  }

  // Gives the Jet text only of a query that has no view; tables, unknown names and queries with a
  // view give nothing.
  std::optional<std::string> QuerySql(const std::string& name) const override {
    if (tables_.count(Key(name))) return std::nullopt;
    auto q = queries_.find(Key(name));
    if (q == queries_.end() || Translate(*q->second).exact) return std::nullopt;
    return q->second->SQL;
  }

  // The query's view, or why it has none; each query is translated once.
  jet::Translation Translate(const TQueryDesc& query) const {
    const std::string key = Key(query.Name);
    auto done = results_.find(key);
    if (done != results_.end()) return done->second;
    jet::Translation t;
    // If A reads B and B reads A, translating A asks for B, which asks for A while A is still in
    // the set. This answer is not stored, as A's own translation is still under way.
    if (reading_.count(key)) {
      t.reason = "queries read each other in a circle";
      return t;
    }
    // Bounds the recursion: with 64 translations under way, the next one is refused.
    if (reading_.size() >= 64) {
      t.reason = "queries read queries more than 64 levels deep";
      return t;
    }
    reading_.insert(key);
    jet::Options options;
    options.catalog = this;
    t = jet::TranslateQuery(query.SQL, options);
    if (t.exact) {
      // Even an exact translation is withdrawn when the query's quoted text is ambiguous; starting
      // from a fresh Translation drops its columns too.
      std::string ambiguous = jet::AmbiguousQuotedText(query.SQL, *this);
      if (!ambiguous.empty()) {
        t = jet::Translation{};
        t.reason = ambiguous;
      }
    }
    reading_.erase(key);
    return results_[key] = t;
  }

 private:
  std::map<std::string, std::vector<jet::Column>> tables_;
  std::map<std::string, const TQueryDesc*> queries_;
  mutable std::map<std::string, jet::Translation> results_;
  mutable std::set<std::string> reading_;  // queries whose translation is under way
};

}  // namespace

std::vector<std::string> QueriesWithoutViews(const TDatabaseDesc& desc) {
  DescCatalog catalog(desc);
  std::vector<std::string> lines;
  for (int q = 0; q < desc.Queries.GetCount(); ++q) {
    const TQueryDesc& query = *desc.Queries.GetQuery(q);
    const jet::Translation t = catalog.Translate(query);
    if (!t.exact) lines.push_back("Query '" + query.Name + "' has no view on SQLite: " + t.reason);
  }
  return lines;
}

namespace {

std::string ParameterList(const std::vector<jet::QueryParameter>& parameters) {
  std::string out;
  for (const jet::QueryParameter& p : parameters)
    if (!p.name.empty() && p.name[0] != '\x01') out += (out.empty() ? "[" : ", [") + p.name + "] " + p.declared;
  return out;
}

}  // namespace

std::vector<TQueryCarriage> QueryCarriages(const TDatabaseDesc& desc) {
  DescCatalog catalog(desc);
  jet::Options options;
  options.catalog = &catalog;
  std::vector<TQueryCarriage> out;
  for (int q = 0; q < desc.Queries.GetCount(); ++q) {
    const TQueryDesc& query = *desc.Queries.GetQuery(q);
    TQueryCarriage c;
    c.Name = query.Name;
    const jet::Translation view = catalog.Translate(query);
    c.View = view.exact;
    // Added before the view test so that views get an entry too; the reference taken below stays
    // valid because nothing more is added in this pass.
    out.push_back(c);
    if (c.View) continue;
    TQueryCarriage& k = out.back();
    k.NoView = view.reason;
    jet::Translation run;
    if (jet::IsCrosstab(query.SQL)) {
      k.Kind = "crosstab";
      std::vector<jet::CrosstabHeading> fixed;
      // The headings found here are handed to the second step. When this step fails, its reason
      // stays in run and ends up in NotRun.
      run = jet::TranslateCrosstabHeadings(query.SQL, options, false, fixed);
      // The columns' step and the rows' step read the same tables.
      if (run.exact) run = jet::TranslateCrosstabToRun(query.SQL, options, false, fixed);
    } else if (jet::IsActionQuery(query.SQL)) {
      run = jet::TranslateActionToRun(query.SQL, options);
      k.Kind = run.action == "INSERT"       ? "append"
               : run.action == "UPDATE"     ? "update"
               : run.action == "MAKE TABLE" ? "make-table"
                                            : "delete";
    } else {
      k.Kind = "select";
      run = jet::TranslateQueryToRun(query.SQL, options);
    }
    if (run.exact) {
      // The same test as for views, since a query that runs must keep its meaning as well.
      std::string ambiguous = jet::AmbiguousQuotedText(query.SQL, catalog);
      if (!ambiguous.empty()) {
        run = jet::Translation{};
        run.reason = ambiguous;
      }
    }
    k.Runs = run.exact;
    if (k.Runs)
      k.Parameters = ParameterList(run.parameters);
    else
      k.NotRun = run.reason;
  }
  return out;
}

std::string TQueryCarriage::Text() const {
  if (View) return "a view";
  if (!Runs) return "no view and cannot run with the same meaning: " + NotRun;
  const bool action = Kind == "append" || Kind == "update" || Kind == "delete" || Kind == "make-table";
  // Picks the article by the first letter: "an append query", "an update query", but "a select
  // query".
  const bool vowel = !Kind.empty() && std::string("aeiou").find(Kind[0]) != std::string::npos;
  return "no view (" + NoView + "); it runs as " + (vowel ? "an " : "a ") + Kind + " query" +
         (action ? " with --execute" : "") + (Parameters.empty() ? "" : ", parameters " + Parameters);
}

std::string TQueryCarriage::Line() const {
  if (View) return "Query '" + Name + "' is a view";
  return "Query '" + Name + "' has " + Text();
}
