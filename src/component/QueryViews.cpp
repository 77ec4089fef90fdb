#include "component/QueryViews.h"

#include "jet/Jet.h"
#include "jet/JetTypes.h"

std::vector<std::string> QueriesWithoutViews(const TDatabaseDesc& desc) {
  // The described tables, and the queries already found to be views, as
  // the translator sees them; queries may read the queries before them.
  jet::MapCatalog catalog;
  for (int t = 0; t < desc.Tables.GetCount(); ++t) {
    const TTableDesc& table = *desc.Tables.GetTable(t);
    std::vector<jet::Column> columns;
    for (int f = 0; f < table.Fields.GetCount(); ++f) {
      const TFieldDesc& field = *table.Fields.GetField(f);
      columns.push_back({field.Name, jet::TypeOfField(field.FieldType)});
    }
    catalog.Add(table.Name, std::move(columns));
  }
  jet::Options options;
  options.catalog = &catalog;
  std::vector<std::string> lines;
  for (int q = 0; q < desc.Queries.GetCount(); ++q) {
    const TQueryDesc& query = *desc.Queries.GetQuery(q);
    jet::Translation t = jet::TranslateQuery(query.SQL, options);
    if (t.exact) {
      std::string ambiguous = jet::AmbiguousQuotedText(query.SQL, catalog);
      if (!ambiguous.empty()) t = {false, "", ambiguous, {}};
    }
    if (t.exact)
      catalog.Add(query.Name, t.columns);
    else
      lines.push_back("Query '" + query.Name + "' has no view: " + t.reason);
  }
  return lines;
}
