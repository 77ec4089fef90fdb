// The database engine on PostgreSQL behind the object model: a database
// named by a libpq connection URI (postgresql://... or postgres://...) is
// opened, made, compacted and loaded here. Mapping of objects to
// PostgreSQL: docs/postgresql-engine.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MDao/MDao.h"
#include "engine/Backends.h"
#include "engine/model/ModelCore.h"

namespace pg_engine {

// The backend as the engine registry lists it: the schemes postgresql://
// and postgres://.
engine::Backend MakeBackend();

bool IsPostgresUri(const std::string& name);
// The URI with any password replaced by "***", fit for messages.
std::string RedactUri(const std::string& uri);

// CreateCore's option dao::dbReplaceSchema: the schema's tables, views and
// sequences (and the engine's catalogue) are dropped first, in the same
// transaction as everything that follows.
constexpr int32_t kReplaceExisting = dao::dbReplaceSchema;

// Opens the database's current schema (the first of its search path).
// `exclusive` takes the engine's advisory lock for the schema, refusing
// when another connection holds it.
std::shared_ptr<engine_model::ModelCore> OpenCore(const std::string& uri, bool exclusive, bool readOnly);
// Makes the engine's catalogue in an empty schema (refusing one that holds
// tables or views, unless kReplaceExisting). Everything runs in one
// transaction, committed when the database is closed outside BeginTrans.
std::shared_ptr<engine_model::ModelCore> CreateCore(const std::string& uri, const std::string& locale, int32_t options);

// VACUUM (ANALYZE) of the schema's tables: what compacting is on a server.
void CompactServerDatabase(const std::string& uri);
// A server recovers its own database after a crash; refused with the reason.
[[noreturn]] void RepairServerDatabase(const std::string& uri);

}  // namespace pg_engine
