#include "MDao/MDao.h"

#include <optional>

#include "MDao/ClassIds.h"
#include "engine/Backends.h"
#include "engine/Engines.h"
#include "platform/ole/ClassRegistry.h"

thread_local dao::Ref<dao::Engine> DBEngine;

bool dao::IsConnectionUri(const std::string& name) { return engine::IsUri(name); }

namespace {
// The private reference to the thread's engine, released before DBEngine
// at unload.
dao::Ref<dao::Engine>& EngineReference() {
  thread_local dao::Ref<dao::Engine> ref;
  return ref;
}

// Makes the engine object from a class's factory, asking for the interface.
dao::Ref<dao::Engine> CreateFrom(const ole::ClassFactory& factory, const char* interfaceId) {
  std::shared_ptr<void> object = factory(interfaceId);
  if (!object) ole::OleCheck(ole::E_NOINTERFACE);
  return std::static_pointer_cast<dao::Engine>(object);
}
}  // namespace

void OpenEngine() {
  if (DBEngine) return;
  // The built-in engines register themselves on first use, so that no
  // program has to remember a set-up call.
  EnsureEnginesRegistered();
  auto& registry = ole::ClassRegistry::Instance();
  dao::Ref<dao::Engine> engine;
  // Only whether the DAO 3.5 class object is found decides the version: when
  // it is found but making the object fails, DAO 3.0 is not tried.
  // The factories are copies, so another thread may register or unregister
  // a class meanwhile.
  if (std::optional<ole::ClassFactory> dao35 = registry.FindFactory(CLSID_DAO35_DBEngine)) {
    engine = CreateFrom(*dao35, IID_DAO35_DBEngine);
  } else {
    std::optional<ole::ClassFactory> dao30 = registry.FindFactory(CLSID_DAO30_DBEngine);
    if (!dao30) ole::OleCheck(ole::REGDB_E_CLASSNOTREG);
    engine = CreateFrom(*dao30, IID_DAO30_DBEngine);
  }
  EngineReference() = engine;
  DBEngine = engine;
}

void CloseEngine() {
  EngineReference().reset();
  DBEngine.reset();
}

namespace dao {

int64_t QueryDef::Execute(const std::map<std::string, std::string>& values) {
  (void)values;
  throw ole::EOleException("Executing a stored query is not supported by this engine.", "DAO", Database::kNotSupported);
}

std::unique_ptr<RowReader> QueryDef::OpenRows(const std::map<std::string, std::string>& values) {
  (void)values;
  throw ole::EOleException("Running a stored query is not supported by this engine.", "DAO", Database::kNotSupported);
}

}  // namespace dao
