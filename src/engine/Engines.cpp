// Registers both engine classes with the class registry, and the built-in
// backends with the engine registry. Each class factory makes the
// engine-neutral engine when asked for its own interface and answers
// nullptr for any other.
#include "engine/Engines.h"

#include <memory>
#include <mutex>
#include <string>

#include "MDao/ClassIds.h"
#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "engine/postgres/PgEngine.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/ole/ClassRegistry.h"

namespace engine {

// The order is the order a file's content is tried in; SQLite takes the
// files no other backend claims.
void RegisterBuiltInBackends() {
  RegisterBackend(sqlite_engine::MakeBackend());
  RegisterBackend(pg_engine::MakeBackend());
  RegisterBackend(access_engine::MakeBackend());
}

}  // namespace engine

namespace {

ole::ClassFactory FactoryFor(std::string interfaceId) {
  return [interfaceId](const std::string& asked) -> std::shared_ptr<void> {
    if (asked != interfaceId) return nullptr;
    std::shared_ptr<dao::Engine> engine = engine::CreateEngine();
    return engine;
  };
}

}  // namespace

void RegisterEngines() {
  auto& registry = ole::ClassRegistry::Instance();
  registry.Register(CLSID_DAO35_DBEngine, FactoryFor(IID_DAO35_DBEngine));
  registry.Register(CLSID_DAO30_DBEngine, FactoryFor(IID_DAO30_DBEngine));
}

void EnsureEnginesRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto& registry = ole::ClassRegistry::Instance();
    if (!registry.IsRegistered(CLSID_DAO35_DBEngine) && !registry.IsRegistered(CLSID_DAO30_DBEngine)) RegisterEngines();
  });
}
