// The SQLite backend of the engine registry: how it claims a file, and its
// create, open, compact, repair and row loading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/Backends.h"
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

std::string LowerJournalMode(Connection& c) {
  Statement s(c.Get(), "PRAGMA journal_mode");
  std::string mode = s.Step() ? s.Text(0) : std::string();
  for (char& ch : mode) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return mode;
}

// Writes a compacted copy of source under the name destination (the
// workspace has checked that the source is a non-empty regular file no one
// in this process holds open, and that destination does not exist). The
// source is opened read-write first, so that SQLite rolls back a journal
// left by a writer that crashed (and checkpoints a write-ahead log) before
// anything is copied, and it stays locked against writers until the copy
// is complete. The copy is made under a temporary name beside destination,
// flushed to disk with the source's owner and permissions, and only then
// given its name: a failure or a kill leaves at most that temporary file,
// never a partial destination.
void CompactFile(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) Fail("Could not find file '" + source + "'.", err::kFileNotFound);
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

// True when the file starts as every SQLite database does: "SQLite format 3"
// and its NUL, the first 16 bytes.
bool IsSqliteFile(const std::string& fileName) {
  static const char kHeader[] = "SQLite format 3";
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  vcl::TFileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char head[sizeof kHeader] = {};
  return fd && ::read(fd.Get(), head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kHeader, sizeof kHeader) == 0;
}

// The object model's database over the core, with the core's own switch
// for dao::Database::SetCopyWhole.
dao::Ref<dao::Database> Wrap(const std::shared_ptr<DbCore>& core) {
  return WrapDatabase(core, [weak = std::weak_ptr<DbCore>(core)](bool on) {
    if (auto c = weak.lock()) c->SetCopyWhole(on);
  });
}

engine::OpenedDatabase Opened(std::shared_ptr<DbCore> core) {
  engine::OpenedDatabase out;
  out.database = Wrap(core);
  out.core = std::move(core);
  return out;
}

}  // namespace

engine::Backend MakeBackend() {
  engine::Backend b;
  b.name = "SQLite";
  b.errorSource = kErrorSource;
  b.ownsFile = IsSqliteFile;
  b.takesOtherFiles = true;
  b.holdsOpen = IsOpenInProcess;
  b.create = [](const std::string& name, const std::string& locale, int32_t options) {
    return Opened(DbCore::Create(name, locale, options));
  };
  b.open = [](const std::string& name, bool exclusive, bool readOnly) {
    return Opened(DbCore::Open(name, exclusive, readOnly));
  };
  b.compact = CompactFile;
  b.repair = [](const std::string& name) { RepairFile(name); };
  b.loadRows = [](const std::string& name) -> std::unique_ptr<dao::RowWriter> {
    return std::make_unique<BulkLoad>(name);
  };
  b.takeRepairReport = []() -> std::optional<std::string> {
    if (auto report = TakeLastRepairReport()) return FormatRepairReport(*report);
    return std::nullopt;
  };
  // The header's file change counter (bytes 24 to 27).
  b.changeMark = [](const std::string& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    char head[28];
    if (!in.read(head, sizeof head)) return {};
    return std::string(head + 24, 4);
  };
  b.sideFiles = {"-journal", "-wal", "-shm"};
  b.pendingWriteFiles = {"-journal", "-wal"};
  b.journalFiles = {"-journal"};
  return b;
}

dao::Ref<dao::Database> OpenSqliteDatabase(const std::string& fileName, bool exclusive, bool readOnly) {
  return Wrap(DbCore::Open(fileName, exclusive, readOnly));
}

}  // namespace sqlite_engine
