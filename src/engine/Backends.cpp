// The engine registry: the list of backends, and the choice among them.
#include "engine/Backends.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "engine/Engines.h"
#include "engine/sqlite/ErrorNumbers.h"

namespace engine {

namespace {

// Keeps one process-wide list of backends behind a mutex and picks the backend that serves a name.
// The lookups walk a snapshot of the list, so a backend's own callbacks, such as ownsFile, run
// without the mutex held. A URI scheme decides first; after that an existing file goes by who
// holds it open and then by its content, a new path by its extension, and the backend with
// takesOtherFiles is the fallback. Where several backends would claim a name, the earlier in the
// list usually wins, so registration order matters.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<const Backend>> backends;
};

// Built on the first call, so a registration made during another file's static initialisation
// still finds a constructed registry.
Registry& Storage() {
  static Registry registry;
  return registry;
}

// Set while the built-in backends register themselves, on that thread.
thread_local bool registeringBuiltIns = false;

// The built-in backends are registered on first use, once per process: a
// backend a test removes afterwards stays removed.
Registry& Instance() {
  static std::once_flag once;
  // RegisterBuiltInBackends calls RegisterBackend, which comes back here on the same thread;
  // entering call_once again on the same flag would deadlock. Other threads see their own flag as
  // false and wait until the built-ins are listed.
  if (!registeringBuiltIns)
    std::call_once(once, [] {
      registeringBuiltIns = true;
      RegisterBuiltInBackends();
      registeringBuiltIns = false;
    });
  return Storage();
}

// A copy of the list: a backend registered or removed meanwhile cannot pull
// one away from a caller that is using it.
std::vector<std::shared_ptr<const Backend>> Backends() {
  Registry& r = Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.backends;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/data.v1/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::shared_ptr<const Backend> TakingOtherFiles(const std::vector<std::shared_ptr<const Backend>>& all) {
  for (const auto& b : all)
    if (b->takesOtherFiles) return b;
  return nullptr;
}

std::shared_ptr<const Backend> ForFile(const std::string& path) {
  return Exists(path) ? BackendForDatabase(path) : BackendForNew(path);
}

// The member pointer selects which suffix list to copy, so the three public functions share one
// lookup. The result is empty when no backend is found.
std::vector<std::string> Beside(const std::string& path, const std::vector<std::string> Backend::*suffixes) {
  std::vector<std::string> out;
  if (IsUri(path)) return out;
  if (auto b = ForFile(path)) out = (*b).*suffixes;
  return out;
}

}  // namespace

void RegisterBackend(Backend backend) {
  auto shared = std::make_shared<const Backend>(std::move(backend));
  Registry& reg = Instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto same = std::find_if(reg.backends.begin(), reg.backends.end(),
                           [&](const std::shared_ptr<const Backend>& b) { return b->name == shared->name; });
  // Replacing in place keeps the backend's position, and with it its turn when content is tried.
  // Callers holding the old one keep it alive through their shared_ptr.
  if (same != reg.backends.end())
    *same = shared;
  else
    reg.backends.push_back(shared);
}

void UnregisterBackend(const std::string& name) {
  Registry& reg = Instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.backends.erase(std::remove_if(reg.backends.begin(), reg.backends.end(),
                                    [&](const std::shared_ptr<const Backend>& b) { return b->name == name; }),
                     reg.backends.end());
}

std::shared_ptr<const Backend> FindBackend(const std::string& name) {
  for (const auto& b : Backends())
    if (b->name == name) return b;
  return nullptr;
}

std::shared_ptr<const Backend> BackendForUri(const std::string& name) {
  for (const auto& b : Backends())
    for (const std::string& scheme : b->schemes)
      if (name.rfind(scheme, 0) == 0) return b;
  return nullptr;
}

std::shared_ptr<const Backend> BackendForDatabase(const std::string& name) {
  if (auto b = BackendForUri(name)) return b;
  const auto all = Backends();
  // Every backend is asked about open files before any looks at content, since reading a file the
  // engine has open could drop its locks.
  for (const auto& b : all)
    if (b->holdsOpen && b->holdsOpen(name)) return b;
  for (const auto& b : all)
    if (b->ownsFile && b->ownsFile(name)) return b;
  return TakingOtherFiles(all);
}

std::shared_ptr<const Backend> BackendForNew(const std::string& name) {
  if (auto b = BackendForUri(name)) return b;
  const auto all = Backends();
  const std::string ext = LowerExtension(name);
  if (!ext.empty())
    for (const auto& b : all)
      for (const std::string& e : b->extensions)
        if (LowerExtension(e.rfind('.', 0) == 0 ? e : "." + e) == ext) return b;
  return TakingOtherFiles(all);
}

std::shared_ptr<const Backend> BackendOwningFile(const std::string& path) {
  for (const auto& b : Backends())
    if (b->ownsFile && b->ownsFile(path)) return b;
  return nullptr;
}

std::shared_ptr<const Backend> ConvertingBackendFor(const std::string& path) {
  if (BackendForUri(path)) return nullptr;
  std::shared_ptr<const Backend> b;
  // There is no early exit, so the last backend holding the file open would win here. Content is
  // read only when none holds it, and the extension counts only when no content matches.
  for (const auto& held : Backends())
    if (held->holdsOpen && held->holdsOpen(path)) b = held;
  if (!b) b = BackendOwningFile(path);
  if (!b) b = BackendForNew(path);
  return b && !b->buildsWith.empty() && b->writeFrom ? b : nullptr;
}

bool IsUri(const std::string& name) { return BackendForUri(name) != nullptr; }

bool IsDatabaseFile(const std::string& path) { return BackendOwningFile(path) != nullptr; }

bool IsDatabaseFileOf(const std::string& path, const std::string& backendName) {
  auto b = FindBackend(backendName);
  return b && b->ownsFile && b->ownsFile(path);
}

std::string DisplayName(const std::string& name) {
  auto b = BackendForUri(name);
  return b && b->displayName ? b->displayName(name) : name;
}

std::vector<std::string> SideFiles(const std::string& path) { return Beside(path, &Backend::sideFiles); }
std::vector<std::string> PendingWriteFiles(const std::string& path) {
  return Beside(path, &Backend::pendingWriteFiles);
}
std::vector<std::string> JournalFiles(const std::string& path) { return Beside(path, &Backend::journalFiles); }

std::optional<std::string> TakeRepairReport() {
  std::optional<std::string> out;
  // The loop goes on after the first report, so that each backend's report is taken and none
  // lingers for a later call; the first in list order is returned.
  for (const auto& b : Backends())
    if (b->takeRepairReport)
      if (auto text = b->takeRepairReport(); text && !out) out = std::move(text);
  return out;
}

namespace {
// The calling thread's SalvageRead: one per thread, so that a repair on
// another thread reads strictly or salvages on its own.
thread_local bool t_salvaging = false;
}  // namespace

// Saving the previous state lets scopes nest: an inner one restores true, and only the outermost
// ends salvaging. Both ends must run on the same thread, as the flag is per thread.
SalvageRead::SalvageRead() : outer_(t_salvaging) { t_salvaging = true; }
SalvageRead::~SalvageRead() { t_salvaging = outer_; }
bool Salvaging() { return t_salvaging; }

void Fail(const Backend& backend, const std::string& message, int32_t code) {
  namespace err = sqlite_engine::err;
  // Only a nonzero code the engine's number table recognises carries a kind; any other is raised
  // without one.
  if (code != 0 && err::IsEngineNumber(code))
    throw ole::EOleException(message, backend.errorSource, code, err::KindOfEngineNumber(code));
  throw ole::EOleException(message, backend.errorSource, code);
}

}  // namespace engine
