// Stand-in for the system's class registry: class identifiers mapped to
// factories that make objects. The registry counts its look-ups so a caller
// can see whether a class was asked for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ole {

using ClassFactory = std::function<std::shared_ptr<void>(const std::string& interfaceId)>;

class ClassRegistry {
 public:
  static ClassRegistry& Instance();
  void Register(const std::string& classId, ClassFactory factory);
  void Unregister(const std::string& classId);
  bool IsRegistered(const std::string& classId) const;
  // The factory of a class (counted as a look-up), or nullptr when the class
  // is not registered.
  const ClassFactory* GetClassObject(const std::string& classId);
  int LookupCount() const { return lookups_; }
  void ResetLookupCount() { lookups_ = 0; }

 private:
  std::map<std::string, ClassFactory> classes_;
  int lookups_ = 0;
};

}  // namespace ole
