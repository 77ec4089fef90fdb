#include "platform/ole/ClassRegistry.h"

namespace ole {

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry r;
  return r;
}

void ClassRegistry::Register(const std::string& classId, ClassFactory factory) {
  classes_[classId] = std::move(factory);
}

void ClassRegistry::Unregister(const std::string& classId) { classes_.erase(classId); }

bool ClassRegistry::IsRegistered(const std::string& classId) const { return classes_.count(classId) != 0; }

const ClassFactory* ClassRegistry::GetClassObject(const std::string& classId) {
  ++lookups_;
  auto it = classes_.find(classId);
  return it == classes_.end() ? nullptr : &it->second;
}

}  // namespace ole
