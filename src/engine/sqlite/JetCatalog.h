// An engine's tables and stored queries as the Jet translator sees them
// (the SQLite and the PostgreSQL engine's alike):
// names with their column types, so that a stored query becomes a view
// only when its Jet SQL translates with exactly the same meaning.
#pragma once

#include <string>

#include "engine/model/ModelCore.h"
#include "jet/Jet.h"
#include "jet/JetTypes.h"

namespace sqlite_engine {

class EngineCatalog : public jet::Catalog {
 public:
  explicit EngineCatalog(const engine_model::ModelCore& db) : db_(db) {}
  std::optional<std::vector<jet::Column>> Columns(const std::string& name) const override;
  std::optional<jet::RecordKey> KeyOf(const std::string& name) const override;
  std::optional<std::string> WhyNoView(const std::string& name) const override;

 private:
  const engine_model::ModelCore& db_;
  mutable int depth_ = 0;  // queries over queries, bounded
};

// The stored query's Jet SQL as the SELECT of its view, or the reason why
// it has none.
jet::Translation TranslateView(const engine_model::ModelCore& db, const std::string& jetSql);

}  // namespace sqlite_engine
