// The engine object and its default workspace, the same for every engine:
// each call asks the registry (engine/Backends.h) which backend serves the
// name and hands the work to it. The workspace keeps the list of databases
// it opened, for its transactions over all of them.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/Backends.h"
#include "engine/Engines.h"
#include "engine/model/ModelCore.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "platform/vcl/FileChecks.h"

namespace engine {

namespace err = sqlite_engine::err;

namespace {

// Errors about a file before an engine has it, and about the workspace's
// own rules, carry the Source of the engine that takes database files.
[[noreturn]] void FailHere(const std::string& message, int32_t code) {
  if (auto b = BackendForNew("")) Fail(*b, message, code);
  Backend none;
  none.errorSource = "Schemora";
  Fail(none, message, code);
}

std::shared_ptr<const Backend> Need(std::shared_ptr<const Backend> backend, const std::string& name) {
  if (!backend) FailHere("No engine is registered for '" + DisplayName(name) + "'.", err::kInvalidOperation);
  return backend;
}

bool HeldOpen(const std::string& path) {
  auto b = BackendForDatabase(path);
  return b && b->holdsOpen && b->holdsOpen(path);
}

class WorkspaceImpl : public dao::Workspace {
 public:
  dao::Ref<dao::Database> CreateDatabase(const std::string& fileName, const std::string& locale,
                                         int32_t options) override {
    return Create(*Need(BackendForNew(fileName), fileName), fileName, locale, options);
  }
  dao::Ref<dao::Database> CreateDatabaseWith(const std::string& engineName, const std::string& fileName,
                                             const std::string& locale, int32_t options) override {
    auto backend = FindBackend(engineName);
    if (!backend) FailHere("No engine named '" + engineName + "' is registered.", err::kInvalidOperation);
    return Create(*backend, fileName, locale, options);
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName) override {
    return OpenDatabase(fileName, false, false);
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName, bool exclusive, bool readOnly) override {
    auto backend = Need(BackendForDatabase(fileName), fileName);
    if (!backend->open)
      FailHere("Cannot open '" + DisplayName(fileName) + "': " + backend->refusal, backend->refusalCode);
    return Took(backend->open(fileName, exclusive, readOnly));
  }
  void BeginTrans() override {
    auto open = Open();
    if (open.empty()) {
      ++pendingLevel_;
      return;
    }
    // All databases of the workspace, or none.
    size_t done = 0;
    try {
      for (; done < open.size(); ++done) open[done]->BeginTrans();
    } catch (...) {
      for (size_t k = 0; k < done; ++k) {
        try {
          open[k]->Rollback();
        } catch (...) {
        }
      }
      throw;
    }
  }
  void CommitTrans() override {
    auto open = Open();
    if (open.empty() && pendingLevel_ > 0) {
      --pendingLevel_;
      return;
    }
    bool any = false;
    for (auto& db : open)
      if (db->TransactionLevel() > 0) {
        db->CommitTrans();
        any = true;
      }
    if (!any) FailHere("CommitTrans without BeginTrans: no transaction is open.", err::kNoTransaction);
  }
  void Rollback() override {
    auto open = Open();
    if (open.empty() && pendingLevel_ > 0) {
      --pendingLevel_;
      return;
    }
    bool any = false;
    std::optional<ole::EOleException> error;
    for (auto& db : open)
      if (db->TransactionLevel() > 0) {
        any = true;
        try {
          db->Rollback();
        } catch (const ole::EOleException& e) {
          if (!error) error = e;
        }
      }
    if (error) throw *error;
    if (!any) FailHere("Rollback without BeginTrans: no transaction is open.", err::kNoTransaction);
  }

 private:
  dao::Ref<dao::Database> Create(const Backend& backend, const std::string& fileName, const std::string& locale,
                                 int32_t options) {
    if (!backend.create)
      FailHere("Cannot create '" + DisplayName(fileName) + "': " + backend.refusal, backend.refusalCode);
    return Took(backend.create(fileName, locale, options));
  }
  // A database made or opened: one with transactions joins the workspace's.
  dao::Ref<dao::Database> Took(OpenedDatabase opened) {
    if (opened.core) Track(opened.core);
    return opened.database;
  }
  void Track(const std::shared_ptr<engine_model::ModelCore>& core) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      databases_.push_back(core);
    }
    // A database opened inside a transaction joins it.
    for (int k = 0; k < pendingLevel_; ++k) core->BeginTrans();
  }
  std::vector<std::shared_ptr<engine_model::ModelCore>> Open() {
    std::vector<std::shared_ptr<engine_model::ModelCore>> out;
    std::lock_guard<std::mutex> lock(mutex_);
    databases_.erase(std::remove_if(databases_.begin(), databases_.end(),
                                    [](const std::weak_ptr<engine_model::ModelCore>& w) {
                                      auto c = w.lock();
                                      return !c || !c->IsOpen();
                                    }),
                     databases_.end());
    for (auto& w : databases_)
      if (auto c = w.lock(); c && !c->IsReadOnly()) out.push_back(c);
    return out;
  }
  // The databases opened through this workspace. Each thread has its own
  // engine and so its own workspace (DBEngine is per thread), so this list
  // never holds another thread's databases; the lock keeps the list itself
  // sound should a workspace be handed from one thread to another.
  std::mutex mutex_;
  std::vector<std::weak_ptr<engine_model::ModelCore>> databases_;
  int pendingLevel_ = 0;
};

class EngineImpl : public dao::Engine {
 public:
  std::unique_ptr<dao::RowWriter> LoadRows(const std::string& fileName) override {
    auto backend = Need(BackendForDatabase(fileName), fileName);
    if (!backend->loadRows) return dao::Engine::LoadRows(fileName);
    return backend->loadRows(fileName);
  }

  dao::Ref<dao::Workspace> Workspaces(int32_t index) override {
    if (index != 0) FailHere("Item not found in this collection: there is only workspace 0.", err::kItemNotFound);
    return workspace_;
  }

  // Writes a compacted copy of source under the name destination, which
  // must not exist; the source itself is never renamed or replaced here. A
  // database on a server is compacted in place by its engine.
  void CompactDatabase(const std::string& source, const std::string& destination) override {
    if (auto server = BackendForUri(source)) {
      if (!server->compact) Refuse(*server, "compact", source);
      server->compact(source, destination);
      return;
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) FailHere("Could not find file '" + source + "'.", err::kFileNotFound);
    if (!S_ISREG(st.st_mode))
      FailHere("Cannot compact '" + source + "': it is " + vcl::FileKindName(st.st_mode) + ", not a database file.",
               err::kFileNotFound);
    if (st.st_size == 0)
      FailHere("Cannot compact '" + source + "': the file is empty (0 bytes), not a database.", err::kEmptyFile);
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
      FailHere("Database already exists: '" + destination + "'.", err::kDatabaseExists);
    if (HeldOpen(source))
      FailHere("Cannot compact '" + source + "': the database is open; close it first.", err::kFileInUse);
    auto backend = Need(BackendForDatabase(source), source);
    if (!backend->compact) Refuse(*backend, "compact", source);
    backend->compact(source, destination);
  }

  void RepairDatabase(const std::string& fileName) override {
    if (auto server = BackendForUri(fileName)) {
      if (!server->repair) Refuse(*server, "repair", fileName);
      server->repair(fileName);
      return;
    }
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) FailHere("Could not find file '" + fileName + "'.", err::kFileNotFound);
    if (HeldOpen(fileName))
      FailHere("Cannot repair '" + fileName + "': the database is open; close it first.", err::kFileInUse);
    auto backend = Need(BackendForDatabase(fileName), fileName);
    if (!backend->repair) Refuse(*backend, "repair", fileName);
    backend->repair(fileName);
  }

 private:
  [[noreturn]] static void Refuse(const Backend& backend, const std::string& what, const std::string& name) {
    FailHere("Cannot " + what + " '" + DisplayName(name) + "': " + backend.refusal, backend.refusalCode);
  }
  dao::Ref<dao::Workspace> workspace_ = std::make_shared<WorkspaceImpl>();
};

}  // namespace

dao::Ref<dao::Engine> CreateEngine() { return std::make_shared<EngineImpl>(); }

}  // namespace engine
