// The engine object and its default workspace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/access/AccessEngine.h"
#include "engine/postgres/PgEngine.h"
#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/Load.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace sqlite_engine {

using engine_model::WrapDatabase;

std::shared_ptr<DbCore> CoreOf(const dao::Ref<dao::Database>& db) {
  return std::dynamic_pointer_cast<DbCore>(engine_model::CoreOf(db));
}

namespace {

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::string LowerJournalMode(Connection& c) {
  Statement s(c.Get(), "PRAGMA journal_mode");
  std::string mode = s.Step() ? s.Text(0) : std::string();
  for (char& ch : mode) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return mode;
}

class WorkspaceImpl : public dao::Workspace {
 public:
  dao::Ref<dao::Database> CreateDatabase(const std::string& fileName, const std::string& locale,
                                         int32_t options) override {
    std::shared_ptr<engine_model::ModelCore> core;
    if (pg_engine::IsPostgresUri(fileName))
      core = pg_engine::CreateCore(fileName, locale, options);
    else
      core = DbCore::Create(fileName, locale, options);
    Track(core);
    return WrapDatabase(core);
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName) override {
    return OpenDatabase(fileName, false, false);
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName, bool exclusive, bool readOnly) override {
    // Sniffing the file would open and close it, which drops the locks this
    // process holds on it through SQLite: a file the engine holds open is
    // a SQLite file anyway.
    std::shared_ptr<engine_model::ModelCore> core;
    if (pg_engine::IsPostgresUri(fileName)) {
      core = pg_engine::OpenCore(fileName, exclusive, readOnly);
      Track(core);
      return WrapDatabase(core);
    }
    if (!IsOpenInProcess(fileName) && access_engine::IsAccessFile(fileName))
      return access_engine::OpenAccessDatabase(fileName);
    core = DbCore::Open(fileName, exclusive, readOnly);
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
    if (!any) Fail("CommitTrans without BeginTrans: no transaction is open.", err::kNoTransaction);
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
    if (!any) Fail("Rollback without BeginTrans: no transaction is open.", err::kNoTransaction);
  }

 private:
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
    return std::make_unique<BulkLoad>(fileName);
  }

  dao::Ref<dao::Workspace> Workspaces(int32_t index) override {
    if (index != 0) Fail("Item not found in this collection: there is only workspace 0.", err::kItemNotFound);
    return workspace_;
  }

  // Writes a compacted copy of source under the name destination, which
  // must not exist. The source is opened read-write first, so that SQLite
  // rolls back a journal left by a writer that crashed (and checkpoints a
  // write-ahead log) before anything is copied, and it stays locked against
  // writers until the copy is complete. The copy is made under a temporary
  // name beside destination, flushed to disk with the source's owner and
  // permissions, and only then given its name: a failure or a kill leaves
  // at most that temporary file, never a partial destination. The source
  // itself is never renamed or replaced here.
  void CompactDatabase(const std::string& source, const std::string& destination) override {
    if (pg_engine::IsPostgresUri(source)) {
      if (!destination.empty() && destination != source)
        Fail("Cannot compact '" + source + "' into another database: a server database is compacted in place.",
             err::kInvalidOperation);
      pg_engine::CompactServerDatabase(source);
      return;
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) Fail("Could not find file '" + source + "'.", err::kFileNotFound);
    if (!S_ISREG(st.st_mode))
      Fail("Cannot compact '" + source + "': it is " + vcl::FileKindName(st.st_mode) + ", not a database file.",
           err::kFileNotFound);
    if (st.st_size == 0)
      Fail("Cannot compact '" + source + "': the file is empty (0 bytes), not a database.", err::kEmptyFile);
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
      Fail("Database already exists: '" + destination + "'.", err::kDatabaseExists);
    if (IsOpenInProcess(source))
      Fail("Cannot compact '" + source + "': the database is open; close it first.", err::kFileInUse);
    if (access_engine::IsAccessFile(source))
      Fail("Cannot compact '" + source + "': Access files are read-only to this engine.", err::kReadOnly);

    vcl::TTempFile temp;
    try {
      vcl::MakeTempBeside(destination, "compact", temp);
    } catch (const vcl::EInOutError& e) {
      Fail("Cannot compact '" + source + "': " + e.Message, err::kCannotCreateFile);
    }
    // VACUUM INTO may journal its writes to the copy; whatever happens, that
    // journal is of no use afterwards.
    vcl::TTempFile tempJournal(temp.Path() + "-journal");
    try {
      Connection src(source, SQLITE_OPEN_READWRITE);
      sqlite3_busy_timeout(src.Get(), 2000);
      // Once read, the file stays locked (shared) until the connection
      // closes: no writer can commit while the copy is made.
      src.Exec("PRAGMA locking_mode=EXCLUSIVE");
      src.QueryInt("SELECT count(*) FROM sqlite_schema");
      if (LowerJournalMode(src) == "wal") src.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      Statement vacuum(src.Get(), "VACUUM INTO ?");
      vacuum.Bind(1, temp.Path()).Run();
      {
        vcl::TFileDescriptor out(::open(temp.Path().c_str(), O_RDWR | O_CLOEXEC));
        if (!out || ::fsync(out.Get()) != 0)
          Fail("Cannot compact '" + source + "': cannot write '" + temp.Path() + "': " + std::strerror(errno),
               err::kCannotCreateFile);
        vcl::CopyOwnerAndMode(out.Get(), st);
        if (::fsync(out.Get()) != 0 || out.Close() != 0)
          Fail("Cannot compact '" + source + "': cannot write '" + temp.Path() + "': " + std::strerror(errno),
               err::kCannotCreateFile);
      }
      if (!vcl::RenameNoReplace(temp.Path(), destination)) {
        if (errno == EEXIST) Fail("Database already exists: '" + destination + "'.", err::kDatabaseExists);
        Fail("Cannot compact '" + source + "' into '" + destination + "': " + std::strerror(errno),
             err::kCannotCreateFile);
      }
      temp.Keep();
      vcl::SyncFolder(destination);
    } catch (const ole::EOleException& e) {
      int primary = e.ErrorCode & 0xFF;
      if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        Fail("Unrecognized database format '" + source + "': " + e.Message, e.ErrorCode);
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        Fail("Could not use '" + source + "'; file already in use.", e.ErrorCode);
      if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM)
        Fail("Cannot compact '" + source + "': the database or its folder cannot be written (" + e.Message + ").",
             e.ErrorCode);
      if (primary == SQLITE_ERROR || primary == SQLITE_IOERR || primary == SQLITE_FULL)
        Fail("Cannot compact '" + source + "' into '" + destination + "': " + e.Message, e.ErrorCode);
      throw;
    }
  }

  void RepairDatabase(const std::string& fileName) override {
    if (pg_engine::IsPostgresUri(fileName)) pg_engine::RepairServerDatabase(fileName);
    if (!Exists(fileName)) Fail("Could not find file '" + fileName + "'.", err::kFileNotFound);
    if (IsOpenInProcess(fileName))
      Fail("Cannot repair '" + fileName + "': the database is open; close it first.", err::kFileInUse);
    if (access_engine::IsAccessFile(fileName))
      Fail("Cannot repair '" + fileName + "': Access files are read-only to this engine.", err::kReadOnly);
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
