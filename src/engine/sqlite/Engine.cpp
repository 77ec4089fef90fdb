// The engine object and its default workspace.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/access/AccessEngine.h"
#include "engine/sqlite/Core.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteEngine.h"

namespace sqlite_engine {

dao::Ref<dao::Database> WrapDatabase(std::shared_ptr<DbCore> core);
std::shared_ptr<DbCore> CoreOf(const dao::Ref<dao::Database>& db);

namespace {

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

class WorkspaceImpl : public dao::Workspace {
 public:
  dao::Ref<dao::Database> CreateDatabase(const std::string& fileName, const std::string& locale,
                                         int32_t options) override {
    auto core = DbCore::Create(fileName, locale, options);
    Track(core);
    return WrapDatabase(core);
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName) override { return OpenDatabase(fileName, false, false); }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName, bool exclusive, bool readOnly) override {
    // Sniffing the file would open and close it, which drops the locks this
    // process holds on it through SQLite: a file the engine holds open is
    // a SQLite file anyway.
    if (!IsOpenInProcess(fileName) && access_engine::IsAccessFile(fileName))
      return access_engine::OpenAccessDatabase(fileName);
    auto core = DbCore::Open(fileName, exclusive, readOnly);
    Track(core);
    return WrapDatabase(core);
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
    if (!any) Fail("CommitTrans without BeginTrans: no transaction is open.", 3034);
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
    if (!any) Fail("Rollback without BeginTrans: no transaction is open.", 3034);
  }

 private:
  void Track(const std::shared_ptr<DbCore>& core) {
    databases_.push_back(core);
    // A database opened inside a transaction joins it.
    for (int k = 0; k < pendingLevel_; ++k) core->BeginTrans();
  }
  std::vector<std::shared_ptr<DbCore>> Open() {
    std::vector<std::shared_ptr<DbCore>> out;
    databases_.erase(std::remove_if(databases_.begin(), databases_.end(),
                                    [](const std::weak_ptr<DbCore>& w) {
                                      auto c = w.lock();
                                      return !c || !c->IsOpen();
                                    }),
                     databases_.end());
    for (auto& w : databases_)
      if (auto c = w.lock()) out.push_back(c);
    return out;
  }
  std::vector<std::weak_ptr<DbCore>> databases_;
  int pendingLevel_ = 0;
};

class EngineImpl : public dao::Engine {
 public:
  dao::Ref<dao::Workspace> Workspaces(int32_t index) override {
    if (index != 0) Fail("Item not found in this collection: there is only workspace 0.", 3265);
    return workspace_;
  }

  void CompactDatabase(const std::string& source, const std::string& destination) override {
    if (!Exists(source)) Fail("Could not find file '" + source + "'.", 3024);
    if (Exists(destination)) Fail("Database already exists: '" + destination + "'.", 3204);
    if (!IsOpenInProcess(source) && access_engine::IsAccessFile(source))
      Fail("Cannot compact '" + source + "': Access files are read-only to this engine.", 3027);
    Connection src(source, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(src.Get(), 5000);
    try {
      src.QueryInt("SELECT count(*) FROM sqlite_schema");
      Statement vacuum(src.Get(), "VACUUM INTO ?");
      vacuum.Bind(1, destination).Run();
    } catch (const ole::EOleException& e) {
      // Leave no half-written copy behind.
      if (Exists(destination)) ::unlink(destination.c_str());
      int primary = e.ErrorCode & 0xFF;
      if (primary == SQLITE_NOTADB) Fail("Unrecognized database format '" + source + "': " + e.Message, e.ErrorCode);
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        Fail("Could not use '" + source + "'; file already in use.", e.ErrorCode);
      Fail("Cannot compact '" + source + "' into '" + destination + "': " + e.Message, e.ErrorCode);
    }
  }

  void RepairDatabase(const std::string& fileName) override {
    if (!Exists(fileName)) Fail("Could not find file '" + fileName + "'.", 3024);
    if (IsOpenInProcess(fileName))
      Fail("Cannot repair '" + fileName + "': the database is open; close it first.", 3045);
    if (access_engine::IsAccessFile(fileName))
      Fail("Cannot repair '" + fileName + "': Access files are read-only to this engine.", 3027);
    RepairFile(fileName);
  }

 private:
  dao::Ref<dao::Workspace> workspace_ = std::make_shared<WorkspaceImpl>();
};

}  // namespace

dao::Ref<dao::Engine> CreateEngine() { return std::make_shared<EngineImpl>(); }

dao::Ref<dao::Database> OpenSqliteDatabase(const std::string& fileName, bool exclusive, bool readOnly) {
  return WrapDatabase(DbCore::Open(fileName, exclusive, readOnly));
}

}  // namespace sqlite_engine
