// The engine registry: which backend serves a database name, and what each
// backend does. Every engine is one backend (SQLite, PostgreSQL, the Access
// reader); the engine-neutral workspace (engine/Workspace.cpp) and the
// component and program above it choose through this registry and never
// name an engine. A backend says how it claims a name:
//
//   - by URI scheme: a name starting with one of its schemes is its own
//     ("postgresql://...");
//   - an existing file by its content (its first bytes: the SQLite header,
//     the Jet/ACE signature);
//   - a new path by its extension (".mdb"), when a backend asks for it;
//   - by its registry name, for a caller that picks the engine itself
//     (CreateDatabaseWith).
//
// A file no backend claims goes to the one backend registered as taking
// other files (SQLite), whose own open refuses what is no database. This
// header names no engine and includes none of their headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MDao/MDao.h"

namespace engine_model {
class ModelCore;
}

namespace engine {

// What a backend's create or open gives the workspace: the database, and
// for an engine with transactions the core that joins the workspace's
// BeginTrans, CommitTrans and Rollback (empty for an engine without them).
struct OpenedDatabase {
  dao::Ref<dao::Database> database;
  std::shared_ptr<engine_model::ModelCore> core;
};

// How a backend that writes its files by conversion (Backend::writeFrom)
// writes one.
struct ConvertOptions {
  bool replace = false;  // an existing regular file at the target is replaced
  // Differences from the description that touch values are refused
  // instead of named.
  bool refuseLoss = false;
  // Everything is written and checked, then the new file is removed.
  bool trial = false;
  // An existing file whose kind (an Access file's version, say) the file
  // written takes, when the target is a temporary name; empty: the
  // target's own, or what its name says.
  std::string kindOf;
  // Hears each difference from the description, one line each, before the
  // file is written. Unset: they are not told.
  std::function<void(const std::string&)> note;
  // The existing file the target is written anew from (a rebuild, compact
  // or script of it): what a description has no place for is kept from it.
  // Empty for a new database.
  std::string keepFrom;
  // The database a transfer's rows and description come from: what of its
  // queries a description has no place for (an Access file's pass-through
  // queries, say) is kept for the queries described with the same name
  // and text. Empty: none.
  std::string queriesFrom;
};

struct Backend {
  // The registry name, e.g. "SQLite"; also what CreateDatabaseWith takes.
  std::string name;
  // The Source of the errors the engine raises about names it serves.
  std::string errorSource;

  // ---- How it claims a name -------------------------------------------------
  // Name prefixes that make a name this backend's, e.g. "postgresql://".
  std::vector<std::string> schemes;
  // True when the existing file's content is this engine's. Called only for
  // a file no backend holds open in this process (holdsOpen).
  std::function<bool(const std::string& path)> ownsFile;
  // Extensions (with the dot, any letter case) that make a new path this
  // backend's when it is created.
  std::vector<std::string> extensions;
  // The backend that takes a file path no other backend claims.
  bool takesOtherFiles = false;
  // True when this process holds the file open through the engine; such a
  // file is the engine's without a look at its content (reading it by other
  // means could drop the engine's locks on it).
  std::function<bool(const std::string& path)> holdsOpen;

  // ---- Operations (one left unset is refused with `refusal`) -------------------
  std::function<OpenedDatabase(const std::string& name, const std::string& locale, int32_t options)> create;
  std::function<OpenedDatabase(const std::string& name, bool exclusive, bool readOnly)> open;
  // Writes a compacted copy of `source` as `destination` (a file engine;
  // for a file, the workspace checks first that the source is a non-empty
  // regular file not held open and that the destination does not exist).
  // A server engine compacts in place and gets an empty destination or the
  // source's own name.
  std::function<void(const std::string& source, const std::string& destination)> compact;
  std::function<void(const std::string& name)> repair;
  // A writer filling the database file just made with rows.
  std::function<std::unique_ptr<dao::RowWriter>(const std::string& fileName)> loadRows;
  // The report of the calling thread's last repair as lines for a person,
  // taken (cleared); nullopt when there is none.
  std::function<std::optional<std::string>()> takeRepairReport;
  // The name fit for messages: a URI without its password. Unset: as given.
  std::function<std::string(const std::string& name)> displayName;
  // What an operation the engine cannot do says, e.g. "Access files are
  // read-only to this engine." (the message's end, after "Cannot compact
  // 'NAME': ") and its error number.
  std::string refusal;
  int32_t refusalCode = 0;

  // ---- New files made by conversion ---------------------------------------------
  // A backend whose files are not built in place but written whole from a
  // database another engine built: the component builds a new database of
  // this backend in a scratch file of the engine `buildsWith` (a registry
  // name) and, once the whole operation (create with its Script, transfer
  // with its rows) succeeded, `writeFrom` writes that file as `target`
  // under a temporary name and renames it. Empty `buildsWith`: the backend
  // builds its files itself through `create`.
  std::string buildsWith;
  // What a file of this kind is called in messages ("Access file").
  std::string fileNoun;
  // The one collating order (a locale string) its files sort text in, and
  // that order's name for messages; empty: any order is kept.
  std::string onlyLocale;
  std::string onlyLocaleName;
  // Refuses (throws, naming the path and why) a target the backend cannot
  // write, before anything is built: a version it does not make, say.
  std::function<void(const std::string& target)> checkNew;
  // Writes the closed database file `built` as `target`. Every failure
  // throws naming the target; nothing is left at the target then.
  std::function<void(const std::string& built, const std::string& target, const ConvertOptions& options)> writeFrom;
  // Keeping an existing file of this kind up (rebuild, script, compact,
  // repair), by reading it whole into a scratch of `buildsWith` and
  // writing it anew:
  // refuses (throws, naming the path, `command` the operation's verb) a
  // file that written anew would not be what it was (a version the writer
  // does not make);
  std::function<void(const std::string& path, const std::string& command)> checkRewrite;
  // what the file `path` read into `built` holds that writeFrom (told to
  // keep from `path`) would not write back, one line each (empty: nothing);
  std::function<std::vector<std::string>(const std::string& built, const std::string& path)> unwritable;
  // and carries into `built` what the reading of rows does not (the
  // engine's own counters, say).
  std::function<void(const std::string& file, const std::string& built)> carryOver;

  // A mark of the closed file's content that every transaction that wrote
  // to it moves (SQLite's file change counter): the same mark before and
  // after an operation says it changed nothing. Unset: not known.
  std::function<std::string(const std::string& path)> changeMark;

  // ---- Files beside a database ----------------------------------------------
  // Suffixes of the files the engine may keep beside a database file
  // ("-journal", "-wal", "-shm"): a database made under a temporary name
  // takes them away with it.
  std::vector<std::string> sideFiles;
  // Of those, the ones that hold writes not yet in the database when they
  // are not empty: some program is writing, or crashed while writing.
  std::vector<std::string> pendingWriteFiles;
  // Of those, the ones that belong to the database file's own state (a
  // rollback journal the engine applies when the file next opens): a copy
  // of a damaged database takes them along under its new name, and a
  // database removed again takes them away.
  std::vector<std::string> journalFiles;
};

// The engine object behind DBEngine, the same for every engine: its
// workspace, compact, repair and row loading choose the backend by name.
dao::Ref<dao::Engine> CreateEngine();

// Registers a backend, replacing one of the same name. Registration
// belongs at start-up; the registry is safe to read from several threads.
void RegisterBackend(Backend backend);
// Removes the backend of that name (for a test's own backend).
void UnregisterBackend(const std::string& name);
// The registered backend of that name; nullptr when there is none.
std::shared_ptr<const Backend> FindBackend(const std::string& name);

// The backend whose scheme starts the name; nullptr for any other name.
std::shared_ptr<const Backend> BackendForUri(const std::string& name);
// The backend for an existing database: its URI scheme, the engine that
// holds the file open, or the file's content; else the one that takes other
// files.
std::shared_ptr<const Backend> BackendForDatabase(const std::string& name);
// The backend for a database about to be made under `name`: its URI scheme,
// else its extension, else the one that takes other files.
std::shared_ptr<const Backend> BackendForNew(const std::string& name);
// The backend whose content the existing file is (no scheme, no open-file
// check, no fallback); nullptr when no backend claims it.
std::shared_ptr<const Backend> BackendOwningFile(const std::string& path);
// The backend that writes its files by conversion (Backend::writeFrom) and
// that a database made at `path` (not a URI) is to be: the existing file's
// by its content, else (a new or empty file, or one no engine claims) by
// its extension; nullptr when that backend builds its files itself.
std::shared_ptr<const Backend> ConvertingBackendFor(const std::string& path);

// True when a backend's URI scheme starts the name: a database on a server,
// no file.
bool IsUri(const std::string& name);
// True when the existing file is a database of one of the engines.
bool IsDatabaseFile(const std::string& path);
// True when the existing file is the named backend's by its content.
bool IsDatabaseFileOf(const std::string& path, const std::string& backendName);
// The name fit for messages, as its backend shows it (a URI's password
// left out).
std::string DisplayName(const std::string& name);
// The suffixes of the side files the engine of `path` may keep beside it
// (Backend::sideFiles, pendingWriteFiles, journalFiles): of the backend of
// the existing file, or of the one a new file at `path` would get; none
// for a URI.
std::vector<std::string> SideFiles(const std::string& path);
std::vector<std::string> PendingWriteFiles(const std::string& path);
std::vector<std::string> JournalFiles(const std::string& path);
// The report of the calling thread's last repair, from whichever engine
// made it, taken; nullopt when none did.
std::optional<std::string> TakeRepairReport();

// Reading a damaged file to repair it. While a SalvageRead lives on the
// calling thread, a backend that can (the Access reader) reads what it can
// of a damaged file instead of failing the whole read: a page, a value or
// a table definition that does not make sense is skipped and counted, and
// the count is the thread's repair report (TakeRepairReport). Outside one,
// every read is strict: damage fails the read, naming it.
class SalvageRead {
 public:
  SalvageRead();
  ~SalvageRead();
  SalvageRead(const SalvageRead&) = delete;
  SalvageRead& operator=(const SalvageRead&) = delete;

 private:
  bool outer_;
};
// True while a SalvageRead lives on the calling thread.
bool Salvaging();

// Raises the engine's error about `name` with the backend's Source; the
// kind follows from the engine's number.
[[noreturn]] void Fail(const Backend& backend, const std::string& message, int32_t code);

}  // namespace engine
