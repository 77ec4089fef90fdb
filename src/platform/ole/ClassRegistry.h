// Stand-in for the system's class registry: class identifiers mapped to
// factories that make objects. The registry counts its look-ups so a caller
// can see whether a class was asked for.
//
// One registry serves the whole process, and every call takes its lock, so
// threads may register and look up at once. A factory may be called from
// any thread (OpenEngine calls it on each thread that needs an engine).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ole {

using ClassFactory = std::function<std::shared_ptr<void>(const std::string& interfaceId)>;

class ClassRegistry {
 public:
  static ClassRegistry& Instance();
  void Register(const std::string& classId, ClassFactory factory);
  void Unregister(const std::string& classId);
  bool IsRegistered(const std::string& classId) const;
  // A copy of the factory of a class (counted as a look-up), or nothing when
  // the class is not registered. The copy stays usable whatever another
  // thread registers afterwards.
  std::optional<ClassFactory> FindFactory(const std::string& classId);
  int LookupCount() const { return lookups_; }
  void ResetLookupCount() { lookups_ = 0; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ClassFactory> classes_;
  std::atomic<int> lookups_{0};
};

}  // namespace ole
