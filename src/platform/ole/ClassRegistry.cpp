/*
 * Keeps one process-wide table from class identifier to object factory, and takes the same mutex
 * around each access to the table.
 */
#include "platform/ole/ClassRegistry.h"

namespace ole {

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry r;
  return r;
}

void ClassRegistry::Register(const std::string& classId, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering an identifier again replaces its earlier factory.
  classes_[classId] = std::move(factory);
}

void ClassRegistry::Unregister(const std::string& classId) {
  std::lock_guard<std::mutex> lock(mutex_);
  classes_.erase(classId);
}

bool ClassRegistry::IsRegistered(const std::string& classId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return classes_.count(classId) != 0;
}

std::optional<ClassFactory> ClassRegistry::FindFactory(const std::string& classId) {
  // Counted before the search, so a look-up that finds nothing counts too.
  ++lookups_;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = classes_.find(classId);
  if (it == classes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ole
