// Registers both engine classes with the class registry. Each factory
// makes the SQLite engine when asked for its own interface and answers
// nullptr for any other.
#include "engine/Engines.h"

#include <memory>
#include <mutex>
#include <string>

#include "MDao/ClassIds.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/ole/ClassRegistry.h"

namespace {

ole::ClassFactory FactoryFor(std::string interfaceId) {
  return [interfaceId](const std::string& asked) -> std::shared_ptr<void> {
    if (asked != interfaceId) return nullptr;
    std::shared_ptr<dao::Engine> engine = sqlite_engine::CreateEngine();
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
