// The designer's registries: component classes by name with their palette
// page, component editors by component class, and package resources.
#include "platform/vcl/Designer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace vcl {

namespace {

struct ClassEntry {
  TComponentClass Class;
  std::string Page;
};

struct Registry {
  std::map<std::string, ClassEntry> classes;
  std::map<std::string, std::vector<std::string>> pages;  // page -> class names in order
  std::map<std::string, TComponentEditorFactory> editors;
  std::map<std::pair<std::string, std::string>, std::string_view> resources;
};

// Built on first use, so registration from another file's static initializer finds a constructed
// registry.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Guards the registry: hosts register at start-up, but form loading looks
// classes up on whichever thread loads a form.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char above 0x7F can be.
std::string UpperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Classes are entered one at a time, so when an unnamed one throws, those before it in the vector
// stay registered.
void RegisterComponents(const std::string& page, const std::vector<TComponentClass>& classes) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry& r = TheRegistry();
  for (const TComponentClass& c : classes) {
    if (c.ClassName.empty()) throw Exception("RegisterComponents: a component class has no name");
    auto old = r.classes.find(c.ClassName);
    if (old != r.classes.end()) {
      // Registering a class again moves it to the new page.
      auto& list = r.pages[old->second.Page];
      // Removing the old name first keeps the page free of duplicates. With X, Y on a page,
      // registering X there again gives Y, X.
      list.erase(std::remove(list.begin(), list.end(), c.ClassName), list.end());
    }
    r.classes[c.ClassName] = ClassEntry{c, page};
    r.pages[page].push_back(c.ClassName);
  }
}

void RegisterComponentEditor(const std::string& componentClass, TComponentEditorFactory factory) {
  // An empty factory is refused here, since calling one later in GetComponentEditor would throw
  // std::bad_function_call.
  if (!factory) throw Exception("RegisterComponentEditor: no editor given for " + componentClass);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  TheRegistry().editors[componentClass] = std::move(factory);
}

const TComponentClass* FindComponentClass(const std::string& className) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const Registry& r = TheRegistry();
  auto it = r.classes.find(className);
  // The pointer is used after the lock is gone. Map nodes do not move, so registering other
  // classes leaves it valid.
  return it == r.classes.end() ? nullptr : &it->second.Class;
}

std::string PalettePageOf(const std::string& className) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const Registry& r = TheRegistry();
  auto it = r.classes.find(className);
  return it == r.classes.end() ? std::string() : it->second.Page;
}

std::vector<std::string> PaletteClasses(const std::string& page) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const Registry& r = TheRegistry();
  auto it = r.pages.find(page);
  return it == r.pages.end() ? std::vector<std::string>() : it->second;
}

bool HasComponentEditor(const std::string& componentClass) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return TheRegistry().editors.count(componentClass) != 0;
}

// Matches the exact ClassName of the component; an editor registered for a base class is not
// picked up by its descendants.
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* component, TFormDesigner* designer) {
  if (!component) return nullptr;
  TComponentEditorFactory factory;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const Registry& r = TheRegistry();
    auto it = r.editors.find(component->ClassName());
    if (it == r.editors.end()) return nullptr;
    // Copied so that the factory runs after the lock is released. The mutex is not recursive, so a
    // factory that calls back into the registry would otherwise lock it twice on the same thread.
    factory = it->second;
  }
  return factory(component, designer);
}

void AddPackageResource(const std::string& type, const std::string& name, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Both key parts are upper-cased here and in FindPackageResource, which makes lookups ignore
  // case. Adding the same type and name again replaces the earlier view.
  TheRegistry().resources[{UpperCase(type), UpperCase(name)}] = bytes;
}

std::optional<std::string_view> FindPackageResource(const std::string& type, const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const Registry& r = TheRegistry();
  auto it = r.resources.find({UpperCase(type), UpperCase(name)});
  if (it == r.resources.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> PaletteBitmapOf(const std::string& className) {
  return FindPackageResource("BITMAP", className);
}

}  // namespace vcl
