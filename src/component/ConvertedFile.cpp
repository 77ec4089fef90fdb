#include "component/ConvertedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "Mconst/Mconst.h"
#include "component/Schemora.h"
#include "component/Transfer.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace {

// "The description's N objects in X's own words are not made ...": said
// once, for the target, before the build.
bool IsNativeNote(const std::string& text) {
  return text.rfind("The description's ", 0) == 0 && text.find(" own words are not made ") != std::string::npos;
}

std::string WithArticle(const std::string& noun) {
  const bool vowel = !noun.empty() && std::string("AEIOUaeiou").find(noun[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + noun;
}

// The tags of the temporary files a conversion run makes: the first one
// beside the target, the later ones beside a temporary file.
bool IsRunTag(const std::string& tag, bool first) {
  if (tag == "build" || tag == "writing" || tag == "trial") return true;
  return first ? tag == "compact" || tag == "repair" : tag == "transfer";
}

// The temporary file `name` (a file name in the target's folder) is one a
// conversion run for `target` (a file name) makes: as many leading dots as
// tags, the target's name, then ".TAG-XXXXXX" per tag (six letters or
// digits, as mkstemp makes them), and at most one side file's suffix of a
// scratch database. `single` is the tag when there is only one.
bool IsRunTemporary(const std::string& name, const std::string& target, std::string& single) {
  size_t dots = 0;
  while (dots < name.size() && name[dots] == '.') ++dots;
  if (dots == 0 || name.compare(dots, target.size(), target) != 0) return false;
  std::string rest = name.substr(dots + target.size());
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    const std::string suffix = side;
    if (rest.size() > suffix.size() && rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
      rest.erase(rest.size() - suffix.size());
      break;
    }
  }
  size_t tags = 0, at = 0;
  while (at < rest.size()) {
    if (rest[at] != '.') return false;
    const size_t dash = rest.find('-', at);
    if (dash == std::string::npos || dash + 7 > rest.size()) return false;
    const std::string tag = rest.substr(at + 1, dash - at - 1);
    if (!IsRunTag(tag, tags == 0)) return false;
    for (size_t k = dash + 1; k < dash + 7; ++k)
      if (!std::isalnum(static_cast<unsigned char>(rest[k]))) return false;
    if (tags == 0) single = tag;
    ++tags;
    at = dash + 7;
  }
  if (tags > 1) single.clear();
  return tags > 0 && tags == dots;
}

// When this process started, in seconds since the epoch, to the clock tick
// (0 when it cannot be told: then nothing counts as older).
double ProcessStart() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // Field 22 (starttime); the text after ")" starts with field 3.
  for (int k = 3; k <= 22 && fields >> field; ++k)
    if (k == 22) ticks = std::stoull(field);
  std::ifstream system("/proc/stat");
  std::string key;
  long long boot = 0;
  while (system >> key)
    if (key == "btime") {
      system >> boot;
      break;
    }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return 0;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

// Runs on this thread inside a TConvertedRun: only the outermost one
// takes the lock and clears what killed runs left.
thread_local int t_runDepth = 0;

// "Field 'T.F' is a calculated field (...): ... SQLite computes no value
// for it": about the scratch file's column; the target names its own.
bool IsUncomputedNote(const std::string& text) {
  return text.rfind("Field '", 0) == 0 && text.find("' is a calculated field (Expression ") != std::string::npos &&
         text.find(", but SQLite computes no value for it (") != std::string::npos;
}

// "Field 'T.F': the validation rule ... is kept but not enforced by SQLite
// (...)", and the same of a default: about the scratch file's column; the
// target keeps the rule or default as its own property.
bool IsUnenforcedNote(const std::string& text) {
  return text.rfind("Field '", 0) == 0 && (text.find(" is kept but not enforced by SQLite (") != std::string::npos ||
                                           text.find(" is kept but not applied by SQLite (") != std::string::npos);
}

}  // namespace

TConvertedRun::TConvertedRun(const std::string& target) {
  if (t_runDepth++ > 0) return;
  std::string folder = std::filesystem::path(target).parent_path().string();
  if (folder.empty()) folder = ".";
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return;  // the run itself names what is wrong with the folder
  // Alone in the folder: no other run is live there, and what such runs
  // left beside this target is stale.
  if (::flock(folder_, LOCK_EX | LOCK_NB) == 0) {
    const double started = ProcessStart();
    const std::string name = std::filesystem::path(target).filename().string();
    std::vector<std::string> stale;
    if (DIR* dir = ::fdopendir(::dup(folder_))) {
      while (dirent* e = ::readdir(dir)) {
        std::string single;
        const std::string entry = e->d_name;
        if (!IsRunTemporary(entry, name, single)) continue;
        struct stat st {};
        if (::fstatat(folder_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (started == 0 ||
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 >= started)
          continue;
        // A compacted or repaired file that never took the name is whole
        // (the writer renames it there complete); anything else under that
        // name is not this run's kind of leftover.
        const std::string path = (std::filesystem::path(folder) / entry).string();
        if ((single == "compact" || single == "repair") && !engine::IsDatabaseFileOf(path, "Access")) continue;
        stale.push_back(entry);
      }
      ::closedir(dir);
    }
    for (const std::string& entry : stale) ::unlinkat(folder_, entry.c_str(), 0);
    if (!stale.empty()) ::fsync(folder_);
  }
  // Shared from here on: other runs may go on beside this one.
  while (::flock(folder_, LOCK_SH) != 0 && errno == EINTR) {
  }
}

TConvertedRun::~TConvertedRun() {
  --t_runDepth;
  if (folder_ >= 0) ::close(folder_);
}

void BuildConvertedFile(TSchemora& schemora, const engine::Backend& backend, const std::string& target,
                        const std::function<void(const std::string& scratch)>& build,
                        const engine::ConvertOptions& options, bool newFile, const bool* unchanged) {
  TConvertedRun run(target);
  if (backend.checkNew) backend.checkNew(target);
  const std::string noun = backend.fileNoun.empty() ? backend.name + " file" : backend.fileNoun;
  // A file that sorts and compares text in one order only: another order
  // of the component's would make its queries answer differently.
  if (newFile && !backend.onlyLocale.empty() && sDBLang[schemora.CollatingOrder()] != backend.onlyLocale) {
    const std::string line = "The collating order " + DBLanguageName(schemora.CollatingOrder()) +
                             " is not written: the " + noun + " sorts and compares text in the " +
                             backend.onlyLocaleName + ".";
    if (options.refuseLoss) throw vcl::Exception(line + " Refusing losses was asked; nothing was written.");
    vcl::ShowNote(line);
  }
  // Objects in the scratch engine's own words (a table's CREATE text as
  // another tool wrote it, triggers, views other tools made) have no place
  // in the target: named once; the tables themselves are made from the
  // description.
  NoteNativeNotMade(*schemora.DatabaseDesc, "in " + WithArticle(noun));
  vcl::TTempFile scratch;
  vcl::MakeTempBeside(target, "build", scratch);
  ::unlink(scratch.Path().c_str());  // the engine makes the file itself
  std::deque<vcl::TTempFile> beside;
  if (auto builder = engine::FindBackend(backend.buildsWith))
    for (const std::string& suffix : builder->sideFiles) beside.emplace_back(scratch.Path() + suffix);
  {
    // The calling thread's notes about the scratch file stay here; the
    // rest go on to whoever hears them.
    // Among them the notes about its views ("Query 'X' has no view on
    // SQLite: ..."), of no use for a file that stores its queries its own
    // way.
    const std::string scratchEngine = backend.buildsWith;
    vcl::TThreadMessageCapture passOn([](const std::string& text) { vcl::ShowMessage(text); },
                                      [scratchEngine](const std::string& text) {
                                        if (IsNoViewNote(text, scratchEngine) || IsNativeNote(text) ||
                                            IsUncomputedNote(text) || IsUnenforcedNote(text))
                                          return;
                                        vcl::ShowNote(text);
                                      });
    build(scratch.Path());
  }
  if (unchanged && *unchanged) return;
  engine::ConvertOptions write = options;
  if (!write.note) write.note = [](const std::string& text) { vcl::ShowNote(text); };
  backend.writeFrom(scratch.Path(), target, write);
}

void CreateConvertedDatabase(TSchemora& schemora, const engine::Backend& backend, const std::string& fileName,
                             bool overwrite) {
  // Only a regular file is replaced: a link's target is (the link stays),
  // and a folder, device or FIFO, or a read-only file, is refused.
  const std::string path = overwrite ? vcl::CheckOutputPath(fileName) : fileName;
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && !overwrite)
    throw vcl::EInOutError("Cannot create \"" + fileName + "\": the file exists. Nothing was changed.");
  engine::ConvertOptions options;
  options.replace = exists;
  BuildConvertedFile(
      schemora, backend, path, [&](const std::string& scratch) { schemora.CreateDatabase(scratch, false); }, options);
}

namespace {

// Names as Jet compares them: letter case aside.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::mutex g_readerLock;
TDescriptionReader& DescriptionReader() {
  static TDescriptionReader reader;
  return reader;
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

void SetDescriptionReader(TDescriptionReader reader) {
  std::lock_guard<std::mutex> hold(g_readerLock);
  DescriptionReader() = std::move(reader);
}

std::shared_ptr<const engine::Backend> RewrittenBackendFor(const std::string& path) {
  if (engine::IsUri(path)) return nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;
  auto b = engine::BackendOwningFile(path);
  return b && !b->buildsWith.empty() && b->writeFrom ? b : nullptr;
}

void ReadConvertedFileInto(const engine::Backend& backend, const std::string& path, const std::string& scratch,
                           bool refuseLoss, const TDatabaseDesc* described, const std::string& allow) {
  TDescriptionReader read;
  {
    std::lock_guard<std::mutex> hold(g_readerLock);
    read = DescriptionReader();
  }
  if (!read)
    throw vcl::Exception("Cannot read \"" + path + "\" whole: no reader of a database's description is set up.");
  TSchemora own(nullptr);
  read(*own.DatabaseDesc, path);
  // Marks a file written whole does not store: the reader marks no field
  // updatable, and each fixed or variable as its type is. A field the
  // description has with the same type takes the description's marks (so
  // that a field described as it stands is kept as it is); any other is
  // not marked updatable.
  constexpr int32_t kMarks = dao::dbUpdatableField | dao::dbFixedField | dao::dbVariableField;
  auto describedField = [described](const std::string& table, const std::string& field) -> const TFieldDesc* {
    if (!described) return nullptr;
    for (const TTableDesc* t : described->Tables.Items) {
      if (!SameName(t->Name, table)) continue;
      for (const TFieldDesc* f : t->Fields.Items)
        if (SameName(f->Name, field)) return f;
    }
    return nullptr;
  };
  for (TTableDesc* table : own.DatabaseDesc->Tables.Items)
    for (TFieldDesc* field : table->Fields.Items) {
      const TFieldDesc* same = describedField(table->Name, field->Name);
      if (!same || same->FieldType != field->FieldType) {
        field->Attributes &= ~dao::dbUpdatableField;
        continue;
      }
      field->Attributes = (field->Attributes & ~kMarks) | (same->Attributes & kMarks);
      // A number property read back in the kind the file stores it in (a
      // Byte's value as a byte) where the description holds the same
      // number in another kind: the description's value, the same number.
      for (TVariantRecord& prop : field->Props)
        for (const TVariantRecord& described : same->Props) {
          if (!SameName(prop.Name, described.Name) || prop.PropType != described.PropType ||
              prop.Value.Type() == described.Value.Type())
            continue;
          try {
            if (prop.Value.ToDouble() == described.Value.ToDouble()) prop.Value = described.Value;
          } catch (const std::exception&) {
            // Not numbers: the file's value stands.
          }
        }
    }
  TTransferOptions transfer;
  transfer.RefuseLoss = refuseLoss;
  // Refused in the words of the command that reads the file, not the
  // transfer's: no --refuse-loss was given.
  transfer.LossRefusal = "The file holds values that cannot be read, which writing it anew would leave behind" +
                         (allow.empty() ? std::string() : " (" + allow + ")") + "; nothing was changed.";
  TransferDatabase(own, path, scratch, transfer);
  if (backend.carryOver) backend.carryOver(path, scratch);
}

std::string AboutConvertedFile(std::string text, const std::string& scratch, const std::string& file) {
  const std::string shown = engine::DisplayName(file);
  for (const std::string& name : {scratch, std::filesystem::path(scratch).filename().string()}) {
    if (name.empty()) continue;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + shown.size()))
      text.replace(at, name.size(), shown);
  }
  return text;
}

void OnConvertedScratch(const std::string& scratch, const std::string& file, const std::function<void()>& work) {
  vcl::ShowMessageHandler passOn;
  passOn = vcl::SetShowNoteHandler([&](const std::string& text) {
    const std::string line = AboutConvertedFile(text, scratch, file);
    if (passOn)
      passOn(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  });
  try {
    work();
  } catch (const std::exception& e) {
    vcl::SetShowNoteHandler(std::move(passOn));
    throw vcl::Exception(AboutConvertedFile(e.what(), scratch, file));
  } catch (...) {
    vcl::SetShowNoteHandler(std::move(passOn));
    throw;
  }
  vcl::SetShowNoteHandler(std::move(passOn));
}

void RefuseUnwritten(const std::vector<std::string>& unwritten, const std::string& allow) {
  if (unwritten.empty()) return;
  std::string all;
  for (const std::string& line : unwritten) all += (all.empty() ? "" : " ") + line;
  throw vcl::Exception("The file holds what it would not hold once written anew: " + all + allow +
                       " Nothing was changed.");
}

struct stat ConvertedFileState(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw vcl::EInOutError("Cannot read \"" + path + "\": " + std::strerror(errno) + ". Nothing was changed.");
  return st;
}

void CheckConvertedFileUnchanged(const std::string& path, const struct stat& before, const std::string& command) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || !SameState(before, now))
    throw vcl::EInOutError("Cannot " + command + " \"" + engine::DisplayName(path) +
                           "\": another program changed the file while it was read; nothing was changed. Try "
                           "again when it is not in use.");
}

void RewriteConvertedFile(const engine::Backend& backend, const std::string& fileName, const std::string& command) {
  const bool repair = command == "repair";
  const std::string path = vcl::ResolveOutputPath(fileName);
  vcl::CheckInputFile(path, "database");
  const std::string backup = path + ".bak";
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0)
    throw vcl::EInOutError("Cannot " + command + " \"" + fileName + "\": the backup \"" + backup +
                           "\" exists already (left by an earlier " + command +
                           "?); move or remove it first. Nothing was changed.");
  vcl::CheckOutputPath(path);
  if (backend.checkRewrite) backend.checkRewrite(path, command);
  // What killed runs left beside the file goes first; this run's own
  // temporary files are then held against the next one's clearing.
  TConvertedRun run(path);
  const struct stat before = ConvertedFileState(path);
  vcl::TTempFile temp;
  vcl::MakeTempBeside(path, command, temp);
  ::unlink(temp.Path().c_str());  // the writer makes the file itself
  TSchemora own(nullptr);
  engine::ConvertOptions write;
  write.refuseLoss = true;
  write.kindOf = path;    // the new file is of the same kind as the old one
  write.keepFrom = path;  // and keeps what of the old one the description has no place for
  {
    std::optional<engine::SalvageRead> salvage;
    if (repair) salvage.emplace();
    BuildConvertedFile(
        own, backend, temp.Path(),
        [&](const std::string& scratch) {
          OnConvertedScratch(scratch, path, [&] {
            ReadConvertedFileInto(backend, path, scratch, true);
            if (backend.unwritable) RefuseUnwritten(backend.unwritable(scratch, path), "");
          });
        },
        write, false);
  }
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0 || !SameState(before, after))
    throw vcl::EInOutError(
        "Cannot " + command + " \"" + fileName + "\": another program changed the database while it was " +
        (repair ? "repaired" : "compacted") + "; nothing was changed. Try again when it is not in use.");
  {
    vcl::TFileDescriptor fd(::open(temp.Path().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) vcl::CopyOwnerAndMode(fd.Get(), before);
  }
  if (::link(path.c_str(), backup.c_str()) != 0)
    throw vcl::EInOutError("Cannot " + command + " \"" + fileName + "\": cannot make the backup \"" + backup +
                           "\": " + std::strerror(errno) + ". Nothing was changed.");
  vcl::SyncFolder(path);
  if (::rename(temp.Path().c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(backup.c_str());
    throw vcl::EInOutError("Cannot " + command + " \"" + fileName + "\": cannot put the " +
                           (repair ? "repaired" : "compacted") + " file in place: " + std::strerror(err) +
                           ". Nothing was changed.");
  }
  temp.Keep();
  vcl::SyncFolder(path);
}

std::vector<std::string> RebuildConvertedFile(TSchemora& schemora, const engine::Backend& backend,
                                              const std::string& fileName, const TScratchWork& around) {
  const std::string& path = fileName;
  if (backend.checkRewrite) backend.checkRewrite(path, "rebuild");
  TConvertedRun run(path);
  const struct stat before = ConvertedFileState(path);
  const std::shared_ptr<const engine::Backend> builder = engine::FindBackend(backend.buildsWith);
  auto markOf = [&](const std::string& scratch) {
    return builder && builder->changeMark ? builder->changeMark(scratch) : std::string();
  };
  // What the description holds that the file cannot (action queries, say)
  // is named, as by create: the file never held it.
  engine::ConvertOptions write;
  write.replace = true;
  write.keepFrom = path;
  const bool refuseLoss = schemora.RebuildOptions.RefuseLoss;
  std::vector<std::string> losses, unwritten;
  std::string mark;
  bool unchanged = false;
  BuildConvertedFile(
      schemora, backend, path,
      [&](const std::string& scratch) {
        OnConvertedScratch(scratch, path, [&] {
          ReadConvertedFileInto(backend, path, scratch, refuseLoss, schemora.DatabaseDesc,
                                "use --allow-loss to rebuild without them");
          if (backend.unwritable) unwritten = backend.unwritable(scratch, path);
          mark = markOf(scratch);
        });
        OnConvertedScratch(scratch, path, [&] {
          const std::function<void()> rebuild = [&] { schemora.RebuildDatabase(scratch); };
          if (around)
            around(scratch, rebuild);
          else
            rebuild();
          // What the new file would leave out is a loss only when it is
          // written: a rebuild that changed nothing writes nothing.
          unchanged = !mark.empty() && markOf(scratch) == mark;
          if (!unchanged && refuseLoss) RefuseUnwritten(unwritten, " Use --allow-loss to rebuild without it.");
          if (!unchanged) losses = unwritten;
          CheckConvertedFileUnchanged(path, before, "rebuild");
        });
      },
      write, false, &unchanged);
  return losses;
}

void ScriptConvertedFile(TSchemora& schemora, const engine::Backend& backend, const std::string& fileName,
                         const TScratchWork& around) {
  const std::string& path = fileName;
  if (backend.checkRewrite) backend.checkRewrite(path, "run the script on");
  TConvertedRun run(path);
  const struct stat before = ConvertedFileState(path);
  TSchemora own(nullptr);
  engine::ConvertOptions write;
  write.replace = true;
  write.refuseLoss = true;
  write.keepFrom = path;
  BuildConvertedFile(
      own, backend, path,
      [&](const std::string& scratch) {
        OnConvertedScratch(scratch, path, [&] {
          ReadConvertedFileInto(backend, path, scratch, true);
          if (backend.unwritable) RefuseUnwritten(backend.unwritable(scratch, path), "");
          OpenEngine();
          Database = DBEngine->Workspaces(0)->OpenDatabase(scratch);
          try {
            const std::function<void()> script = [&] { schemora.ProcessScript(); };
            if (around)
              around(scratch, script);
            else
              script();
          } catch (...) {
            dao::CloseAfterError(Database);
            throw;
          }
          Database->Close();
          CheckConvertedFileUnchanged(path, before, "run the script on");
        });
      },
      write, false);
}
