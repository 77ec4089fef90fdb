#include "cli/Commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "cli/Json.h"
#include "component/ConvertedFile.h"
#include "component/DatabaseRows.h"
#include "component/DescriptionCheck.h"
#include "component/IndexFieldText.h"
#include "component/Schemora.h"
#include "component/Transfer.h"
#include "editor/DiagramSvg.h"
#include "editor/HtmlReport.h"
#include "editor/Import.h"
#include "editor/QueryCopy.h"
#include "editor/Report.h"
#include "editor/SchemoraEditor.h"
#include "engine/Backends.h"
#include "engine/Engines.h"
#include "platform/vcl/Designer.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FileChecks.h"

#if __has_include("component/RebuildPlan.h")
#include "component/QueryViews.h"
#include "component/RebuildPlan.h"
#define SCHEMORA_HAVE_REBUILD_PLAN 1
#endif

namespace cli {

namespace {

// Verbs of the schema component's editor, by index.
enum Verb { kInformation, kLoadMetadata, kClearMetadata, kCreateDatabase, kRebuildDatabase, kCreateDescription };
const char* const VerbCaptions[] = {"Information",        "Load metadata...",    "Clear metadata",
                                    "Create database...", "Rebuild database...", "Create metadata description..."};

// Reports "file: message" for a failure about that file, keeping one line.
// Prefixes an error with the database or file it is about; a connection
// URI is shown without its password.
[[noreturn]] void Rethrow(const std::string& file, const std::exception& e) {
  throw vcl::Exception(engine::DisplayName(file) + ": " + e.what());
}

// The designer as the command line plays it: remembers whether the form was
// modified, so that it is saved then and only then.
class TCommandLineDesigner : public vcl::TFormDesigner {
 public:
  void Modified() override { IsModified = true; }
  bool IsModified = false;
};

// Messages shown to the user go to standard output, one per line.
void PrintMessage(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Installs the command line's answers to the interactive seams for the
// life of the object: file dialogs answered with a path, messages printed.
class TSeams {
 public:
  explicit TSeams(std::string path) {
    oldDialog_ = vcl::SetFileDialogHandler([path](const vcl::TFileDialogSettings& s, std::string& fileName) {
      if (path.empty()) return false;
      // A database dialog's path takes its default extension by the
      // program's rule (DatabasePath); any other the dialog's own way.
      if (dao::IsConnectionUri(path))
        fileName = path;
      else if (vcl::LowerCase(s.DefaultExt) == "mdb")
        fileName = DatabasePath(path);
      else
        fileName = vcl::AddDefaultExt(path, s.DefaultExt);
      return true;
    });
    oldMessage_ = vcl::SetShowMessageHandler(PrintMessage);
  }
  ~TSeams() {
    vcl::SetFileDialogHandler(std::move(oldDialog_));
    vcl::SetShowMessageHandler(std::move(oldMessage_));
  }
  TSeams(const TSeams&) = delete;
  TSeams& operator=(const TSeams&) = delete;

 private:
  vcl::FileDialogHandler oldDialog_;
  vcl::ShowMessageHandler oldMessage_;
};

vcl::TFormReadOptions ReadOptions(const TOptions& options) {
  vcl::TFormReadOptions ro;
  ro.CodePage = options.CodePage;
  ro.CreateComponent = [](const std::string& className, vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
    if (const vcl::TComponentClass* cls = vcl::FindComponentClass(className); cls && cls->Create)
      return cls->Create(owner);
    if (className == "TSchemora") return std::make_unique<TSchemora>(owner);
    return nullptr;
  };
  int codePage = options.CodePage;
  ro.OnCreate = [codePage](vcl::TComponent& c) {
    if (auto* s = dynamic_cast<TSchemora*>(&c)) s->CodePage = codePage;
  };
  return ro;
}

// A database named by a connection URI is no file to check.
bool IsConnectionUri(const std::string& name) { return dao::IsConnectionUri(name); }

// A database file the command reads or changes: it must be a regular file
// holding something. Checked by its kind alone before anything opens it: a
// FIFO opened would wait for a writer, and an empty file would open as an
// empty database. A missing file is left to the engine, which names it.
void CheckDatabaseInput(const std::string& path) {
  if (!IsConnectionUri(path)) vcl::CheckInputFileIfPresent(path, "database");
}

vcl::TFormDocument LoadDocument(const std::string& fileName, const TOptions& options) {
  // An empty file is let through: the form reader names it as such.
  vcl::CheckInputFile(fileName, "form", true);
  std::string bytes;
  try {
    bytes = vcl::ReadFileBytes(fileName);
  } catch (const vcl::EInOutError&) {
    throw;  // the message names the file already
  }
  try {
    return vcl::LoadFormBytes(bytes, ReadOptions(options));
  } catch (const std::exception& e) {
    Rethrow(fileName, e);
  }
}

void SaveDocument(const vcl::TFormDocument& doc, const std::string& fileName,
                  std::optional<vcl::TFormFormat> format = std::nullopt) {
  try {
    vcl::SaveFormFile(doc, fileName, format);
  } catch (const vcl::EInOutError&) {
    throw;
  } catch (const std::exception& e) {
    Rethrow(fileName, e);
  }
}

void CollectSchemoras(vcl::TComponent& c, std::vector<TSchemora*>& out) {
  if (auto* s = dynamic_cast<TSchemora*>(&c)) out.push_back(s);
  for (int i = 0; i < c.ComponentCount(); ++i) CollectSchemoras(*c.Components(i), out);
}

vcl::TComponent* FindNamed(vcl::TComponent& c, const std::string& name) {
  if (c.Name() == name) return &c;
  for (int i = 0; i < c.ComponentCount(); ++i)
    if (vcl::TComponent* found = FindNamed(*c.Components(i), name)) return found;
  return nullptr;
}

std::string NameList(const std::vector<TSchemora*>& list) {
  std::string out;
  for (const TSchemora* s : list) {
    if (!out.empty()) out += ", ";
    out += s->Name().empty() ? "(unnamed)" : s->Name();
  }
  return out;
}

void RunVerb(TOpenForm& form, Verb verb, const std::string& path) {
  TCommandLineDesigner designer;
  std::unique_ptr<vcl::TComponentEditor> editor = vcl::GetComponentEditor(form.Schemora, &designer);
  if (!editor) throw vcl::Exception("no component editor is registered for " + form.Schemora->ClassName());
  if (editor->GetVerbCount() <= verb || editor->GetVerb(verb) != VerbCaptions[verb])
    throw vcl::Exception(vcl::Format("the editor of %s has no verb \"%s\" at index %d",
                                     form.Schemora->ClassName().c_str(), VerbCaptions[verb], static_cast<int>(verb)));
  {
    TSeams seams(path);
    try {
      editor->ExecuteVerb(verb);
    } catch (const std::exception& e) {
      Rethrow(path.empty() ? form.FileName : path, e);
    }
  }
  if (designer.IsModified) SaveDocument(form.Document, form.FileName);
}

}  // namespace

// Text for standard output. On a terminal, control characters other than
// tab and line ends would act rather than show (an escape sequence in a
// description could clear the screen, move the cursor or retitle the
// window): they are written as the symbols standing for them (U+2400 on,
// U+2421 for DEL), C1 controls as U+FFFD. Into a file or a pipe the text
// goes as it is.
std::string ForStandardOutput(const std::string& text) {
  if (!::isatty(STDOUT_FILENO)) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      const unsigned code = c == 0x7F ? 0x2421 : 0x2400 + c;
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void StartUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register();
    RegisterEngines();
  });
}

std::string DatabasePath(const std::string& path) {
  if (IsConnectionUri(path)) return path;
  const std::string withExtension = vcl::AddDefaultExt(path, "MDB");
  if (withExtension == path) return path;
  // A file under the name as given, and none under the name with .MDB: the
  // file given is meant. Wherever .MDB names something (or the name given
  // names no file), the extension is added as it always was, so a command
  // that found its database before still finds the same one.
  struct stat given {
  }, added{};
  if (::stat(path.c_str(), &given) == 0 && S_ISREG(given.st_mode) && ::lstat(withExtension.c_str(), &added) != 0)
    return path;
  return withExtension;
}

namespace {

// Locks the form file for an edit: the lock is taken on the file now under
// the name (a form saved meanwhile by another edit is a new file, so the
// lock is taken again on that one).
std::shared_ptr<vcl::TFileDescriptor> LockForEdit(const std::string& fileName) {
  vcl::CheckInputFile(fileName, "form", true);
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto fd = std::make_shared<vcl::TFileDescriptor>(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!*fd) throw vcl::EInOutError(fileName + ": cannot open the form: " + std::strerror(errno));
    if (::flock(fd->Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        throw vcl::EInOutError(fileName +
                               ": another command is editing this form; nothing was changed. Run this one again "
                               "when it has finished.");
      throw vcl::EInOutError(fileName + ": cannot lock the form: " + std::strerror(errno));
    }
    struct stat held {
    }, named{};
    if (::fstat(fd->Get(), &held) == 0 && ::stat(fileName.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      return fd;
  }
  throw vcl::EInOutError(fileName + ": the form keeps being replaced by another program; nothing was changed.");
}

}  // namespace

TOpenForm OpenForm(const std::string& fileName, const TOptions& options, bool forEdit) {
  TOpenForm form;
  form.FileName = fileName;
  if (forEdit) form.EditLock = LockForEdit(fileName);
  form.Document = LoadDocument(fileName, options);
  std::vector<TSchemora*> all;
  CollectSchemoras(*form.Document.Root, all);
  if (!options.Component.empty()) {
    int matches = 0;
    for (TSchemora* s : all)
      if (s->Name() == options.Component && !matches++) form.Schemora = s;
    if (matches > 1)
      throw vcl::Exception(vcl::Format("%s: the form holds %d TSchemora components named %s", fileName.c_str(), matches,
                                       options.Component.c_str()));
    if (!form.Schemora) {
      if (vcl::TComponent* other = FindNamed(*form.Document.Root, options.Component))
        throw vcl::Exception(fileName + ": component " + options.Component + " is a " + other->ClassName() +
                             ", not a TSchemora" + (all.empty() ? "" : " (schema components: " + NameList(all) + ")"));
      throw vcl::Exception(fileName + ": no TSchemora component named " + options.Component +
                           (all.empty() ? " (the form holds none)" : " (schema components: " + NameList(all) + ")"));
    }
    return form;
  }
  if (all.empty()) throw vcl::Exception(fileName + ": the form holds no TSchemora component");
  if (all.size() > 1)
    throw vcl::Exception(fileName + ": the form holds several TSchemora components (" + NameList(all) +
                         "); choose one with --component NAME");
  form.Schemora = all.front();
  return form;
}

namespace {

// The start of a regular file (nothing for anything else: a FIFO is not
// opened, it would wait for a writer).
std::string FileStart(const std::string& path, size_t size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  vcl::TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return "";
  std::string bytes(size, '\0');
  ssize_t n = ::read(fd.Get(), bytes.data(), size);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// A database by its name or content: a connection URI, a SQLite database or
// an Access file (as given, or with the extension the program adds).
bool LooksLikeDatabase(const std::string& name) {
  if (IsConnectionUri(name)) return true;
  for (const std::string& path : {name, DatabasePath(name)}) {
    if (engine::IsDatabaseFile(path)) return true;
  }
  return false;
}

bool LooksLikeForm(const std::string& name) {
  for (const std::string& path : {name, DatabasePath(name)})
    if (vcl::DetectFormFormat(FileStart(path, 512))) return true;
  return false;
}

}  // namespace

TOpenForm OpenFormBefore(const std::string& command, const std::string& form, const std::string& database,
                         const TOptions& options, bool forEdit) {
  try {
    return OpenForm(form, options, forEdit);
  } catch (const std::exception&) {
    // The two arguments the wrong way round: said so, rather than only
    // that FORM is no form.
    if (LooksLikeDatabase(form) && !IsConnectionUri(database) && LooksLikeForm(database))
      throw vcl::Exception("FORM comes first: schemora " + command + " FORM DATABASE (\"" + engine::DisplayName(form) +
                           "\" is a database, \"" + database + "\" a form). Nothing was changed.");
    throw;
  }
}

void New(const std::string& form, bool text, const std::string& name, bool force, const TOptions& options) {
  std::error_code ec;
  if (!force && std::filesystem::exists(form, ec))
    throw vcl::Exception(form + ": the file exists already (use --force to replace it)");
  vcl::TFormDocument doc;
  doc.Format = text ? vcl::TFormFormat::Text : vcl::TFormFormat::Binary;
  doc.CodePage = options.CodePage;
  doc.Root = std::make_unique<vcl::TUnknownComponent>(nullptr, "TDataModule1");
  doc.Root->SetName("DataModule1");
  auto schemora = std::make_unique<TSchemora>(doc.Root.get());
  schemora->SetName(name);
  schemora->CodePage = options.CodePage;
  doc.Root->InsertComponent(std::move(schemora));
  SaveDocument(doc, form);
}

namespace {

// Names as Jet compares them: letter case aside.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "  partition NAME of PARENT: BOUNDS" for a partition kept in the engine's
// own words: its text after the parent's name, on one line.
std::string PartitionLine(const TNativeObject& o, int depth) {
  std::string rest = o.SQL;
  const std::string key = "partition of ";
  size_t at = vcl::LowerCase(rest).find(key);
  if (at != std::string::npos) {
    at += key.size();
    if (at < rest.size() && rest[at] == '"') {
      for (++at; at < rest.size();) {
        if (rest[at] != '"') {
          ++at;
        } else if (at + 1 < rest.size() && rest[at + 1] == '"') {
          at += 2;
        } else {
          ++at;
          break;
        }
      }
    } else {
      while (at < rest.size() && rest[at] != ' ' && rest[at] != '\n' && rest[at] != '(') ++at;
    }
    rest = rest.substr(std::min(at, rest.size()));
  }
  std::string line(static_cast<size_t>(2 * depth), ' ');
  line += "partition " + o.Name + " of " + o.Table + ": ";
  bool blank = true;
  for (char c : rest) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space && blank) continue;
    line += space ? ' ' : c;
    blank = space;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

void Info(const std::string& form, const TOptions& options, bool views, bool list, const std::string& database) {
  TOpenForm f = OpenFormBefore("info", form, database, options);
  std::vector<TTableRows> rows;
  if (!database.empty()) {
    CheckDatabaseInput(DatabasePath(database));
    rows = TablesWithRows(DatabasePath(database));
  }
  RunVerb(f, kInformation, "");
  if (views)
    for (const TQueryCarriage& q : QueryCarriages(*f.Schemora->DatabaseDesc)) std::printf("%s\n", q.Line().c_str());
  if (!list && database.empty()) return;
  auto plural = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  const TDatabaseDesc& d = *f.Schemora->DatabaseDesc;
  for (const TTableDesc* t : d.Tables.Items) {
    std::string line = "table " + t->Name + ": " + plural(t->Fields.Items.size(), "field", "fields") + ", " +
                       plural(t->Indexes.Items.size(), "index", "indexes");
    if (!database.empty()) {
      int64_t n = 0;
      for (const TTableRows& r : rows)
        if (SameName(r.Table, t->Name)) n = r.Rows;
      line += n ? ", " + plural(static_cast<size_t>(n), "row", "rows") : ", no rows";
    }
    std::printf("%s\n", line.c_str());
    // The partitions of a partitioned table (kept in the engine's own
    // words), each under its parent, with its bounds.
    std::function<void(const std::string&, int)> partitions = [&](const std::string& parent, int depth) {
      if (depth > static_cast<int>(d.Native.size())) return;
      for (const TNativeObject& o : d.Native) {
        if (o.Type != "partition" || !SameName(o.Table, parent)) continue;
        std::printf("%s\n", PartitionLine(o, depth).c_str());
        partitions(o.Name, depth + 1);
      }
    };
    partitions(t->Name, 1);
  }
  for (const TRelationDesc* r : d.Relations.Items) {
    std::string ones, manys;
    for (const TRelationField* rf : r->Fields.Items) {
      ones += (ones.empty() ? "" : ", ") + rf->Name;
      manys += (manys.empty() ? "" : ", ") + rf->ForeignName;
    }
    std::printf("relation %s: %s (%s) -> %s (%s)\n", r->Name.c_str(), r->Table.c_str(), ones.c_str(),
                r->ForeignTable.c_str(), manys.c_str());
  }
  for (const TQueryDesc* q : d.Queries.Items) std::printf("query %s\n", q->Name.c_str());
}

void Import(const std::string& form, const std::string& database, const TOptions& options) {
  TOpenForm f = OpenFormBefore("import", form, database, options, true);
  CheckDatabaseInput(DatabasePath(database));
  RunVerb(f, kLoadMetadata, database);
}

void Clear(const std::string& form, const TOptions& options) {
  TOpenForm f = OpenForm(form, options, true);
  RunVerb(f, kClearMetadata, "");
}

namespace {

// "'A' (3 rows), 'B' (1 row)", at most a few named.
std::string TablesAndRows(const std::vector<TTableRows>& tables) {
  std::string out;
  size_t shown = 0;
  for (const TTableRows& t : tables) {
    if (shown == 5) {
      out += vcl::Format(" and %d more", static_cast<int>(tables.size() - shown));
      break;
    }
    out += (shown++ ? ", '" : "'") + t.Table + "' (" + std::to_string(t.Rows) + (t.Rows == 1 ? " row)" : " rows)");
  }
  return out;
}

// The whole description checked before a database is made from it: every
// problem named at once, nothing touched.
void CheckBuildable(TSchemora& schemora) {
  try {
    CheckDescription(*schemora.DatabaseDesc);
  } catch (const std::exception& e) {
    throw vcl::Exception(std::string(e.what()) + " Nothing was created.");
  }
}

// Whether the target's tables hold rows (a file that cannot be read counts
// as holding them); refused unless forced, as a create replaces the
// database with an empty one.
bool HoldsRows(const std::string& shown, const std::string& database, bool force) {
  std::vector<TTableRows> tables;
  try {
    tables = TablesWithRows(database);
  } catch (const std::exception& e) {
    if (IsConnectionUri(database)) return false;  // nothing to open yet: the create says what it finds
    if (force) return true;
    throw vcl::EInOutError("Cannot create \"" + shown + "\": the existing database cannot be read (" + e.what() +
                           "), so whether it holds rows is not known; use --force to replace it. Nothing was written.");
  }
  if (tables.empty() || force) return !tables.empty();
  throw vcl::EInOutError(
      "Cannot create \"" + shown + "\": the existing database holds rows in " + TablesAndRows(tables) +
      "; a create replaces it with an empty database. Use rebuild to keep "
      "them, or --force to replace it" +
      (IsConnectionUri(database) ? "" : " (the old file is kept as \"" + shown + ".bak\")") + ". Nothing was written.");
}

// "Query 'X' has no view on SQLite: ...": about the views of a scratch file.
bool IsViewNote(const std::string& text) { return IsNoViewNote(text, "SQLite"); }

// An existing Access file written anew from a scratch SQLite database the
// command prepares: the component's conversion through the Access backend
// (BuildConvertedFile), as its own create and transfer of a new .mdb use.
void WriteAccessTarget(TSchemora& schemora, const std::string& target,
                       const std::function<void(const std::string& scratch)>& build,
                       const engine::ConvertOptions& options, bool newFile = true, const bool* unchanged = nullptr) {
  std::shared_ptr<const engine::Backend> access = engine::FindBackend("Access");
  if (!access || !access->writeFrom)
    throw vcl::Exception("Cannot write \"" + target + "\": no Access writer is registered.");
  BuildConvertedFile(schemora, *access, target, build, options, newFile, unchanged);
}

bool IsReplaceableDatabase(const std::string& path) { return engine::IsDatabaseFile(path); }

// An existing Access file, kept up by rewriting it: rebuild, script,
// compact and repair read it whole into a scratch SQLite database, bring
// the scratch where the command wants it with the SQLite engine's own
// code, and write the scratch as a new Access file under a temporary name
// that replaces the old one only once complete (the component's
// ConvertedFile). Access files have no transactions: a kill at any moment
// leaves the old file or the new one.
bool IsAccessFile(const std::string& path) { return engine::IsDatabaseFileOf(path, "Access"); }

// The Access backend, which keeps an existing Access file up by writing
// it anew (engine::Backend::checkRewrite, unwritable).
std::shared_ptr<const engine::Backend> AccessBackend() {
  std::shared_ptr<const engine::Backend> access = engine::FindBackend("Access");
  if (!access || !access->writeFrom || !access->checkRewrite || !access->unwritable)
    throw vcl::Exception("No Access writer is registered.");
  return access;
}

// Refuses an Access file that written anew would not be what it was.
void CheckAccessKeptUp(const std::string& path, const std::string& command) {
  AccessBackend()->checkRewrite(path, command);
}

// The scratch's change mark (its engine's: SQLite's file change counter):
// a transaction that wrote to the database moves it.
std::string ChangeCounter(const std::string& database) {
  const std::shared_ptr<const engine::Backend> builder = engine::FindBackend(AccessBackend()->buildsWith);
  return builder && builder->changeMark ? builder->changeMark(database) : std::string();
}

}  // namespace

void Create(const std::string& form, const std::string& database, const TOptions& options, bool force) {
  TOpenForm f = OpenFormBefore("create", form, database, options);
  // A description no database can be made from is named first, whole,
  // before any file is looked at.
  CheckCreatable(*f.Schemora);
  CheckBuildable(*f.Schemora);
  if (IsConnectionUri(database)) {
    HoldsRows(engine::DisplayName(database), database, force);
    RunVerb(f, kCreateDatabase, database);
    return;
  }
  const std::string path = DatabasePath(database);
  const std::string target = vcl::CheckOutputPath(path, {form});
  // A new .mdb, or an existing Access file: an Access file is written (by
  // the component's create, through the Access backend of the registry).
  const std::shared_ptr<const engine::Backend> converting = engine::ConvertingBackendFor(target);
  const bool access = converting != nullptr;
  if (access && converting->checkNew) {
    try {
      converting->checkNew(target);
    } catch (const std::exception& e) {
      Rethrow(path, e);
    }
  }
  // Only a database or an empty file is replaced unasked: anything else
  // may be a file that is not ours.
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0 && st.st_size > 0;
  if (!force && exists && !IsReplaceableDatabase(target))
    throw vcl::EInOutError("Cannot create \"" + path + "\": the file exists and is not a SQLite or Access database (" +
                           std::to_string(st.st_size) + " bytes); use --force to replace it. Nothing was written.");
  auto make = [&] {
    if (!access) {
      RunVerb(f, kCreateDatabase, database);
      return;
    }
    try {
      f.Schemora->CreateDatabase(target, true);
    } catch (const std::exception& e) {
      Rethrow(path, e);
    }
  };
  if (!(exists && IsReplaceableDatabase(target) && HoldsRows(path, target, force))) {
    make();
    return;
  }
  // Forced over a database with rows: the old file stays as DATABASE.bak
  // (a second name for it, made before the new database takes the name).
  const std::string backup = target + ".bak";
  struct stat bs {};
  if (::lstat(backup.c_str(), &bs) == 0) {
    // A second name of the database itself is what a run killed before the
    // new database took the name leaves: it holds nothing the database does
    // not, so it goes and is made again below. Any other file is the user's.
    struct stat ts {};
    const bool secondName =
        S_ISREG(bs.st_mode) && ::stat(target.c_str(), &ts) == 0 && ts.st_ino == bs.st_ino && ts.st_dev == bs.st_dev;
    if (!secondName || ::unlink(backup.c_str()) != 0)
      throw vcl::EInOutError("Cannot create \"" + path + "\": the backup \"" + backup +
                             "\" exists already; move or remove it first. Nothing was written.");
  }
  if (::link(target.c_str(), backup.c_str()) != 0)
    throw vcl::EInOutError("Cannot create \"" + path + "\": cannot keep the old database as \"" + backup +
                           "\": " + std::strerror(errno) + ". Nothing was written.");
  vcl::SyncFolder(target);
  try {
    make();
  } catch (...) {
    // The old database is still in place: the second name goes again.
    struct stat now {};
    if (::stat(target.c_str(), &now) == 0 && ::stat(backup.c_str(), &bs) == 0 && now.st_ino == bs.st_ino &&
        now.st_dev == bs.st_dev)
      ::unlink(backup.c_str());
    throw;
  }
  std::fprintf(stderr, "The old database is kept as \"%s\".\n", backup.c_str());
}

// On a terminal, each step of a long operation on a line of standard error.
std::string ProgressText(const TProgressEvent& e) {
  const std::string rows =
      e.Rows < 0 ? std::string() : vcl::Format("%lld %s", static_cast<long long>(e.Rows), e.Rows == 1 ? "row" : "rows");
  const std::string table = "Table '" + e.Table + "'";
  for (const char* kind : {"Relation", "Query"}) {
    const std::string object = std::string(kind) + " '" + e.Table + "'";
    if (e.Step == std::string("Delete") + kind) return object + ": dropped";
    if (e.Step == std::string("Create") + kind) return object + ": created";
    if (e.Step == std::string("Replace") + kind) return object + ": replaced";
  }
  if (!e.Table.empty()) {
    if (e.Step == "KeepTable") return table + ": kept as it is";
    if (e.Step == "AlterTable") return table + ": changed in place";
    if (e.Step == "CopyOldData") return table + ": rewritten" + (rows.empty() ? "" : ", " + rows + " to copy");
    if (e.Step == "CreateTable") return table + ": created";
    if (e.Step == "DeleteTable") return table + ": dropped" + (rows.empty() ? "" : ", its " + rows + " with it");
    if (e.Step == "NoSharedField")
      return table + ": shares no field with the table it replaces" +
             (rows.empty() ? "" : ", its " + rows + " not carried over");
    if (e.Step == "CopyRows") return table + ": " + (rows.empty() ? "rows" : rows) + " copied";
    return table + ": " + e.Step + (rows.empty() ? "" : ", " + rows);
  }
  static const std::pair<const char*, const char*> kPhases[] = {
      {"DeleteQueries", "Taking away the stored queries the description changes or drops"},
      {"DeleteRelations", "Taking away the relations the description changes or drops"},
      {"DeleteTables", "Dropping the tables the description does not hold"},
      {"CreateTables", "Creating the tables the database lacks"},
      {"CopyOldData", "Bringing each table to the description, keeping its rows"},
      {"CreateRelations", "Making the relations"},
      {"CreateQueries", "Making the stored queries"},
      {"CreateNativeObjects", "Making the triggers, views and indexes the description holds as SQL"},
  };
  for (const auto& [step, words] : kPhases)
    if (e.Step == step) return words;
  return e.Step;
}

void ShowProgressOnTerminal(TSchemora& schemora) {
  if (!isatty(STDERR_FILENO)) return;
  schemora.OnProgress = [](const TProgressEvent& e) { std::fprintf(stderr, "%s\n", ProgressText(e).c_str()); };
}

namespace {

// What a rebuild did, table by table, heard from its progress events: one
// line per table, relation and query it changed and a total, on standard
// error.
class TRebuildSummary {
 public:
  void Hear(const TProgressEvent& e) {
    if (e.Table.empty()) return;
    for (const auto& [kind, count] : {std::pair{"Relation", &relations_}, std::pair{"Query", &queries_}}) {
      const std::string object = vcl::LowerCase(kind) + " '" + e.Table + "'";
      const char* done = e.Step == std::string("Delete") + kind    ? "dropped "
                         : e.Step == std::string("Create") + kind  ? "created "
                         : e.Step == std::string("Replace") + kind ? "replaced "
                                                                   : nullptr;
      if (!done) continue;
      objects_.push_back(done + object);
      ++*count;
      return;
    }
    if (e.Step == "DeleteTable") {
      Add("dropped table '" + e.Table + "'" + RowsText(e.Rows, " lost"));
    } else if (e.Step == "CreateTable") {
      created_.push_back(e.Table);
      Add("created table '" + e.Table + "'");
    } else if (e.Step == "AlterTable") {
      Add("changed table '" + e.Table + "' in place");
    } else if (e.Step == "NoSharedField") {
      Add("table '" + e.Table + "' shares no field with the old one" + RowsText(e.Rows, " not carried over"));
    } else if (e.Step == "CopyOldData") {
      if (std::find(created_.begin(), created_.end(), e.Table) != created_.end()) return;
      Add("rewrote table '" + e.Table + "'" + RowsText(e.Rows, " copied"));
      if (e.Rows > 0) copied_ += e.Rows;
    }
  }
  void Print(const std::string& database, const std::vector<std::string>& losses) const {
    if (lines_.empty() && objects_.empty() && losses.empty()) return;
    for (const std::string& line : lines_) std::fprintf(stderr, "Rebuilt: %s\n", line.c_str());
    for (const std::string& line : objects_) std::fprintf(stderr, "Rebuilt: %s\n", line.c_str());
    for (const std::string& loss : losses) std::fprintf(stderr, "Lost: %s\n", loss.c_str());
    const std::string lost = losses.empty()       ? "nothing lost"
                             : losses.size() == 1 ? "1 loss allowed (named above)"
                                                  : std::to_string(losses.size()) + " losses allowed (named above)";
    // Relations and queries are counted when the rebuild changed some.
    std::string objects;
    if (relations_) objects += vcl::Format(", %d %s changed", relations_, relations_ == 1 ? "relation" : "relations");
    if (queries_) objects += vcl::Format(", %d %s changed", queries_, queries_ == 1 ? "query" : "queries");
    std::fprintf(stderr, "Rebuilt %s: %d %s changed%s, %lld %s copied, %s.\n", database.c_str(),
                 static_cast<int>(lines_.size()), lines_.size() == 1 ? "table" : "tables", objects.c_str(),
                 static_cast<long long>(copied_), copied_ == 1 ? "row" : "rows", lost.c_str());
  }

 private:
  static std::string RowsText(int64_t rows, const std::string& what) {
    if (rows < 0) return "";
    return vcl::Format(", %lld %s%s", static_cast<long long>(rows), rows == 1 ? "row" : "rows", what.c_str());
  }
  void Add(const std::string& line) { lines_.push_back(line); }
  std::vector<std::string> lines_, created_, objects_;
  int relations_ = 0, queries_ = 0;
  int64_t copied_ = 0;
};

}  // namespace

namespace {

// A dry run's output with --sql: the plan as comments, then the statements
// (none when the run would fail), so the whole can go to sqlite3 or psql.
void PrintScript(const std::string& operation, const std::string& target, const std::string& plan,
                 const std::string& sql, bool wouldFail) {
  std::string out = "-- What " + operation + " would do to " + target + ":\n";
  size_t start = 0;
  while (start < plan.size()) {
    size_t end = plan.find('\n', start);
    if (end == std::string::npos) end = plan.size();
    const std::string line = plan.substr(start, end - start);
    out += line.empty() ? "--\n" : "-- " + line + "\n";
    start = end + 1;
  }
  if (!wouldFail) {
    out += "--\n-- The statements it would run, in order";
    out +=
        IsConnectionUri(target) ? " (PostgreSQL: psql DATABASE -f FILE):\n" : " (SQLite: sqlite3 DATABASE < FILE):\n";
    out += sql;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

namespace {

// Rebuild of an Access file: the SQLite engine's rebuild on the scratch
// holding the file (the same ways, plan, refusals and summary), then the
// scratch written as the new file. What the writer cannot write of what the
// file held is a loss: refused unless --allow-loss, then named.
int RebuildAccess(TOpenForm& f, const std::string& path, bool dryRun, const TRebuildOptions& rebuild, bool sql) {
  const std::string shown = engine::DisplayName(path);
  if (sql) {
    std::fprintf(stderr, "%s\n",
                 "rebuild --sql does not apply to an Access file: the file is written anew, by no SQL statements");
    return 2;
  }
  try {
    CheckAccessKeptUp(path, "rebuild");
  } catch (const std::exception& e) {
    Rethrow(path, e);
  }
  // What the description holds that the file cannot (action queries, say)
  // is named, as by create: the file never held it.
  engine::ConvertOptions write;
  write.replace = true;
  write.keepFrom = path;
  // What the file holds that the writer cannot write back (queries
  // another tool stored as the writer does not, say) is a loss once the
  // file is written anew: refused by default; allowed, it is named. A
  // rebuild that changes nothing writes nothing and loses nothing.
  std::vector<std::string> losses, unwritten;
  std::string counter;
  bool unchanged = false;
  auto readIn = [&](const std::string& scratch) {
    OnConvertedScratch(scratch, path, [&] {
      ReadConvertedFileInto(*AccessBackend(), path, scratch, rebuild.RefuseLoss, f.Schemora->DatabaseDesc,
                            "use --allow-loss to rebuild without them");
      unwritten = AccessBackend()->unwritable(scratch, path);
      counter = ChangeCounter(scratch);
    });
  };
  // After the rebuild of the scratch: whether it changed anything, and the
  // refusal of what the new file would leave out.
  auto rebuilt = [&](const std::string& scratch) {
    const bool same = !counter.empty() && ChangeCounter(scratch) == counter;
    if (!same && rebuild.RefuseLoss) RefuseUnwritten(unwritten, " Use --allow-loss to rebuild without it.");
    if (!same) losses.insert(losses.end(), unwritten.begin(), unwritten.end());
    return same;
  };
  if (dryRun) {
#ifdef SCHEMORA_HAVE_REBUILD_PLAN
    // The plan of the rebuild on the scratch, then the verdict of the whole
    // run: the rebuild made on the scratch and the new file written under a
    // temporary name and removed.
    std::string text;
    std::vector<std::string> notes;
    write.trial = true;
    const std::string reason = RunAsTrial(*f.Schemora, notes, [&] {
      WriteAccessTarget(
          *f.Schemora, path,
          [&](const std::string& scratch) {
            readIn(scratch);
            OnConvertedScratch(scratch, path, [&] {
              TRebuildPlan plan = PlanRebuild(*f.Schemora, scratch);
              text = AboutConvertedFile(plan.Text, scratch, path);
              // Its notes and verdict are the whole run's, below.
              for (const char* end :
                   {"\nNotes the rebuild would print:", "\nWhat stops it: ", "\nThe rebuild would "}) {
                const size_t at = text.find(end);
                if (at != std::string::npos) text.erase(at + 1);
              }
              f.Schemora->RebuildDatabase(scratch);
              unchanged = rebuilt(scratch);
            });
          },
          write, false, &unchanged);
    });
    // The notes the plan lists already are not said twice.
    notes.erase(
        std::remove_if(notes.begin(), notes.end(),
                       [&](const std::string& n) { return IsViewNote(n) || text.find(n) != std::string::npos; }),
        notes.end());
    text += TrialVerdict("rebuild", notes, reason);
    std::fputs(text.c_str(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return reason.empty() ? 0 : 1;
#else
    throw vcl::Exception("rebuild --dry-run is not available yet");
#endif
  }
  ShowProgressOnTerminal(*f.Schemora);
  TRebuildSummary summary;
  TProgressHandler shownProgress = f.Schemora->OnProgress;
  f.Schemora->OnProgress = [&summary, shownProgress](const TProgressEvent& e) {
    summary.Hear(e);
    if (shownProgress) shownProgress(e);
  };
  try {
    const std::vector<std::string> unwritten = RebuildConvertedFile(
        *f.Schemora, *AccessBackend(), path, [&](const std::string& scratch, const std::function<void()>& work) {
#ifdef SCHEMORA_HAVE_REBUILD_PLAN
          // Allowed losses are named afterwards: read before anything
          // changes.
          if (!rebuild.RefuseLoss) {
            try {
              for (const std::string& loss : AnalyseRebuild(*f.Schemora, scratch, true).Losses)
                losses.push_back(AboutConvertedFile(loss, scratch, path));
            } catch (const std::exception&) {
              // The rebuild itself names what keeps it from reading.
            }
          }
#endif
          TSeams seams(scratch);
          work();
        });
    losses.insert(losses.end(), unwritten.begin(), unwritten.end());
  } catch (const std::exception& e) {
    Rethrow(path, e);
  }
  summary.Print(shown, losses);
  return 0;
}

}  // namespace

int Rebuild(const std::string& form, const std::string& database, bool dryRun, const TOptions& options,
            const TRebuildOptions& rebuild, bool sql) {
  TOpenForm f = OpenFormBefore("rebuild", form, database, options);
  f.Schemora->RebuildOptions = rebuild;
  CheckDatabaseInput(DatabasePath(database));
  if (!IsConnectionUri(database) && IsAccessFile(DatabasePath(database)))
    return RebuildAccess(f, DatabasePath(database), dryRun, rebuild, sql);
  if (dryRun) {
#ifdef SCHEMORA_HAVE_REBUILD_PLAN
    std::string path = DatabasePath(database);
    TRebuildPlan plan;
    try {
      plan = PlanRebuild(*f.Schemora, path, sql);
    } catch (const std::exception& e) {
      Rethrow(path, e);
    }
    if (sql) {
      PrintScript("the rebuild", engine::DisplayName(path), plan.Text, plan.Sql, plan.WouldFail);
      return plan.WouldFail ? 1 : 0;
    }
    std::fputs(plan.Text.c_str(), stdout);
    if (!plan.Text.empty() && plan.Text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return plan.WouldFail ? 1 : 0;
#else
    throw vcl::Exception("rebuild --dry-run is not available yet");
#endif
  }
  ShowProgressOnTerminal(*f.Schemora);
  const std::string path = DatabasePath(database);
  // Allowed losses are named afterwards: the rebuild reads them before
  // anything changes, through its own connection.
  std::vector<std::string> losses;
  f.Schemora->RebuildOptions.Losses = &losses;
  TRebuildSummary summary;
  TProgressHandler shown = f.Schemora->OnProgress;
  f.Schemora->OnProgress = [&summary, shown](const TProgressEvent& e) {
    summary.Hear(e);
    if (shown) shown(e);
  };
  RunVerb(f, kRebuildDatabase, database);
  f.Schemora->RebuildOptions.Losses = nullptr;
  summary.Print(engine::DisplayName(path), losses);
  return 0;
}

int Transfer(const std::string& source, const std::string& target, const std::string& form, bool dryRun, bool force,
             const TOptions& options, const TRebuildOptions& rebuild, bool sql) {
  const std::string from = DatabasePath(source);
  if (!IsConnectionUri(from)) vcl::CheckInputFile(from, "database");
  // The description: the form's, or the source's own as import reads it.
  std::optional<TOpenForm> f;
  std::unique_ptr<TSchemora> own;
  TSchemora* schemora = nullptr;
  if (!form.empty()) {
    f = OpenForm(form, options);
    schemora = f->Schemora;
    CheckBuildable(*schemora);
  } else {
    own = std::make_unique<TSchemora>(nullptr);
    try {
      ImportMetadata(*own->DatabaseDesc, from);
    } catch (const std::exception& e) {
      Rethrow(from, e);
    }
    schemora = own.get();
  }
  schemora->RebuildOptions = rebuild;
  // The checks and options of the transfer, the same for its dry run.
  const std::string to = DatabasePath(target);
  std::vector<std::string> inputs{from};
  if (!form.empty()) inputs.push_back(form);
  TTransferOptions transfer;
  transfer.RefuseLoss = rebuild.RefuseLoss;
  std::string path = to;
  if (IsConnectionUri(to)) {
    // A server schema that holds tables is replaced only with --force (in
    // the transfer's own transaction).
    transfer.Overwrite = force;
  } else {
    path = vcl::CheckOutputPath(to, inputs);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!force && st.st_size > 0 && !IsReplaceableDatabase(path))
        throw vcl::EInOutError("Cannot transfer into \"" + to +
                               "\": the file exists and is not a SQLite or Access database (" +
                               std::to_string(st.st_size) + " bytes); use --force to replace it. Nothing was written.");
      transfer.Overwrite = true;
    }
  }
  // A new .mdb, or an existing Access file: the component's transfer puts
  // the rows into a scratch SQLite file built as for a SQLite target, which
  // is then written as an Access file.
  const std::shared_ptr<const engine::Backend> converting =
      IsConnectionUri(to) ? nullptr : engine::ConvertingBackendFor(path);
  const bool access = converting != nullptr;
  if (access && converting->checkNew) {
    try {
      converting->checkNew(path);
    } catch (const std::exception& e) {
      Rethrow(to, e);
    }
  }
  const std::string shown = engine::DisplayName(to);
  if (dryRun && access && sql) {
    std::fprintf(stderr, "%s\n",
                 "transfer --sql does not apply to an Access target: the Access file is written directly, by no SQL "
                 "statements");
    return 2;
  }
  if (dryRun) {
    TTransferPlan plan;
    try {
      if (access) {
#ifdef SCHEMORA_HAVE_REBUILD_PLAN
        // The plan of the rows, then the verdict of the whole run (the
        // Access file written and thrown away).
        plan = PlanTransfer(*schemora, from, path, transfer, false);
#else
        throw vcl::Exception("transfer --dry-run into an Access file is not available yet");
#endif
      } else {
        plan = PlanTransfer(*schemora, from, path, transfer, sql);
      }
    } catch (const std::exception& e) {
      Rethrow(from, e);
    }
    if (sql) {
      PrintScript("the transfer", shown, plan.Text, plan.Sql, plan.WouldFail);
      return plan.WouldFail ? 1 : 0;
    }
    std::fputs(plan.Text.c_str(), stdout);
    std::fflush(stdout);
    return plan.WouldFail ? 1 : 0;
  }
  ShowProgressOnTerminal(*schemora);
  try {
    TransferDatabase(*schemora, from, path, transfer);
  } catch (const std::exception& e) {
    Rethrow(to, e);
  }
  // What arrived, also without a terminal: the tables and rows the target
  // holds now (what was not carried is named above).
  try {
    int64_t rows = 0;
    std::vector<TTableRows> tables = TablesWithRows(path);
    for (const TTableRows& t : tables) rows += t.Rows;
    const int described = schemora->DatabaseDesc->Tables.GetCount();
    std::fprintf(stderr, "Transferred into %s: %d %s, %lld %s in %d of them.\n", shown.c_str(), described,
                 described == 1 ? "table" : "tables", static_cast<long long>(rows), rows == 1 ? "row" : "rows",
                 static_cast<int>(tables.size()));
  } catch (const std::exception&) {
    // The transfer is done; a summary that cannot be read is left out.
  }
  return 0;
}

std::string ReportFormatOf(const std::string& output) {
  const size_t dot = output.find_last_of("./");
  if (dot == std::string::npos || output[dot] != '.') return "text";
  const std::string ext = vcl::LowerCase(output.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "html";
  if (ext == "md" || ext == "markdown") return "markdown";
  return "text";
}

namespace {

// The database's name as a report's title gives it: the form's file name
// without its folder and extension, and the component's name when the
// form's does not already say it.
std::string ReportTitle(const std::string& form, const TSchemora& schemora) {
  std::string stem = form.substr(form.find_last_of('/') + 1);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  const std::string component = schemora.Name();
  if (component.empty() || vcl::LowerCase(component) == vcl::LowerCase(stem)) return stem;
  return stem + " (" + component + ")";
}

}  // namespace

void Report(const std::string& form, const std::string& output, const TOptions& options, const std::string& format) {
  TOpenForm f = OpenForm(form, options);
  if (format != "text") {
    if (format != "html" && format != "markdown") throw vcl::Exception("Unknown report format '" + format + "'");
    const TDatabaseDesc& desc = *f.Schemora->DatabaseDesc;
    if (output != "-") vcl::CheckOutputPath(output, {form});
    THtmlReportOptions html;
    html.Title = ReportTitle(form, *f.Schemora);
    html.RenderSvg = [](const std::string& dot) { return DiagramSvg(dot); };
    std::string text = format == "html" ? HtmlDescriptionReport(desc, html) : MarkdownDescriptionReport(desc);
    if (output != "-") {
      vcl::WriteFileAtomically(output, text);
    } else {
      text = ForStandardOutput(text);
      std::fwrite(text.data(), 1, text.size(), stdout);
      if (std::fflush(stdout) != 0) throw vcl::EInOutError("Cannot write the report to standard output");
    }
    return;
  }
  if (output == "-") {
    // "-" is standard output, which may be anything: a terminal, a pipe.
    std::string text = ForStandardOutput(DescriptionReport(*f.Schemora->DatabaseDesc));
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) throw vcl::EInOutError("Cannot write the report to standard output");
    return;
  }
  vcl::CheckOutputPath(vcl::AddDefaultExt(output, "TXT"), {form});
  RunVerb(f, kCreateDescription, output);
}

void Diagram(const std::string& form, const std::string& output, const TDiagramOptions& diagram,
             const TOptions& options) {
  std::optional<TDiagramFormat> format = DiagramFormatOf(output);
  if (!format) throw vcl::Exception(output + ": a diagram is written as .svg, .dot or .mmd (by the file's extension)");
  TOpenForm f = OpenForm(form, options);
  vcl::CheckOutputPath(output, {form});
  TDiagramSelection selection = SelectDiagram(*f.Schemora->DatabaseDesc, diagram);
  std::string text = *format == TDiagramFormat::Mermaid ? DiagramMermaid(selection) : DiagramDot(selection);
  // Past its size limit Mermaid shows an error box instead of the diagram:
  // such a file would look written and draw nothing.
  if (*format == TDiagramFormat::Mermaid && MermaidTextLength(text) > MermaidMaxTextSize)
    throw vcl::Exception(vcl::Format(
        "%s: the Mermaid diagram would be %zu characters, more than the %zu Mermaid draws (its maxTextSize); draw part "
        "of it with --tables A,B (and --neighbours N), or write .svg or .dot. Nothing was written.",
        output.c_str(), MermaidTextLength(text), MermaidMaxTextSize));
  if (*format == TDiagramFormat::Svg) text = DiagramSvg(text);
  vcl::WriteFileAtomically(output, text);
}

void Script(const std::string& form, const std::string& database, const TOptions& options) {
  TOpenForm f = OpenFormBefore("script", form, database, options);
  std::string path = DatabasePath(database);
  CheckDatabaseInput(path);
  if (!IsConnectionUri(path) && IsAccessFile(path)) {
    // The Script's Jet SQL runs on the scratch holding the file, with the
    // SQLite engine as on any SQLite database; the file is then written
    // anew. What the writer could not write of what the file held refuses
    // the run (a Script has no way to allow a loss).
    try {
      ScriptConvertedFile(*f.Schemora, *AccessBackend(), path,
                          [](const std::string& scratch, const std::function<void()>& work) {
                            TSeams seams(scratch);
                            work();
                          });
    } catch (const std::exception& e) {
      Rethrow(path, e);
    }
    return;
  }
  try {
    OpenEngine();
    Database = DBEngine->Workspaces(0)->OpenDatabase(path);
    try {
      f.Schemora->ProcessScript();
    } catch (...) {
      dao::CloseAfterError(Database);
      throw;
    }
    Database->Close();
  } catch (const std::exception& e) {
    Rethrow(path, e);
  }
}

namespace {

// A double as the shortest text that reads back as the same number.
std::string NumberText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string HexText(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A field of a CSV line, quoted where it holds a separator, a quote, a
// line break or blanks at its ends.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

namespace {

// Rows as "csv" (a header line, then one line per row) or "json" (an array
// of objects), each value in its field's form.
class RowsText {
 public:
  RowsText(const std::vector<dao::SourceColumn>& columns, bool json) : columns_(columns), json_(json) {
    if (json_) {
      text_ = "[";
    } else {
      for (size_t i = 0; i < columns_.size(); ++i) text_ += (i ? "," : "") + CsvField(columns_[i].name);
      text_ += "\n";
    }
  }

  void Add(const std::vector<dao::Cell>& cells) {
    text_ += json_ ? (first_ ? "\n  {" : ",\n  {") : "";
    first_ = false;
    for (size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
      const dao::Cell& c = cells[i];
      const int32_t type = columns_[i].type;
      std::string v;
      bool bare = true;  // a number, true/false or null in JSON
      switch (c.kind) {
        case dao::Cell::Null:
          v = json_ ? "null" : "";
          break;
        case dao::Cell::Integer:
          v = json_ && type == dao::dbBoolean ? (c.integer != 0 ? "true" : "false") : std::to_string(c.integer);
          break;
        case dao::Cell::Real:
          v = NumberText(c.real);
          break;
        case dao::Cell::Text:
          v = c.bytes;
          // Currency and Decimal come as their exact digits.
          bare = type == dao::dbCurrency || type == dao::dbDecimal || type == dao::dbNumeric;
          break;
        case dao::Cell::Blob:
          v = HexText(c.bytes);
          bare = false;
          break;
      }
      if (json_)
        text_ += (i ? ", " : "") + JsonString(columns_[i].name) + ": " + (bare ? v : JsonString(v));
      else
        text_ += (i ? "," : "") + CsvField(v);
    }
    text_ += json_ ? "}" : "\n";
  }

  std::string Finish() {
    if (json_) text_ += first_ ? "]\n" : "\n]\n";
    return std::move(text_);
  }

 private:
  const std::vector<dao::SourceColumn>& columns_;
  bool json_;
  bool first_ = true;
  std::string text_;
};

// "update 2 rows of 'Products'", "delete 1 row of 'Orders'", "make table
// 'Copy' with 3 rows".
std::string ActionText(const dao::ActionResult& r, bool done) {
  if (r.action == "MAKE TABLE") {
    const int64_t n = r.RowsAffected();
    return std::string(done ? "made" : "make") + " table '" + r.table + "' with " + std::to_string(n) +
           (n == 1 ? " row" : " rows");
  }
  static const std::pair<const char*, std::pair<const char*, const char*>> verbs[] = {
      {"INSERT", {"append", "appended"}}, {"UPDATE", {"update", "updated"}}, {"DELETE", {"delete", "deleted"}}};
  std::string verb = r.action;
  for (const auto& [action, forms] : verbs)
    if (r.action == action) verb = done ? forms.second : forms.first;
  const int64_t n = r.RowsAffected();
  return verb + " " + std::to_string(n) + (n == 1 ? " row" : " rows") + (r.action == "INSERT" ? " to '" : " of '") +
         r.table + "'";
}

}  // namespace

void Query(const std::string& database, const std::string& name, const std::vector<std::string>& parameters,
           const std::string& format, bool execute, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> values;
  for (const std::string& p : parameters) {
    const size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0) throw vcl::Exception("--param '" + p + "' is not NAME=VALUE");
    const std::string key = p.substr(0, eq);
    for (const auto& [k, v] : values)
      if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
          }))
        throw vcl::Exception("--param " + key + " is given twice");
    values[key] = p.substr(eq + 1);
  }
  const std::string path = DatabasePath(database);
  CheckDatabaseInput(path);
  const bool json = format == "json";
  // An Access file's queries run on a SQLite copy of it: the file itself is
  // never changed by a query, so an action query shows its plan only.
  const bool onCopy = QueriesRunOnCopy(path);
  if (onCopy && execute)
    throw vcl::Exception("Cannot run query '" + name + "' of \"" + engine::DisplayName(path) +
                         "\" with --execute: query does not change an Access file. Transfer it into a SQLite or "
                         "PostgreSQL database (schemora transfer " +
                         engine::DisplayName(path) + " COPY.db) and run the query there. Nothing was changed.");
  // The whole output is made first: a query that fails midway prints no
  // part of its rows.
  std::string text, summary;
  auto run = [&](const std::string& at) {
    OpenEngine();
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(at, false, true);
    bool action = false;
    try {
      // A name that is no query's goes on to RunQuery, which says so.
      dao::Ref<dao::QueryDefs> queries = db->GetQueryDefs();
      for (int32_t i = 0; i < queries->Count(); ++i) {
        dao::Ref<dao::QueryDef> q = queries->Item(i);
        if (!SameName(q->Name(), name)) continue;
        const int32_t type = q->GetProperties()->Item(std::string("Type"))->Value().ToInt();
        action = type == 32 || type == 48 || type == 64 || type == 80;
      }
    } catch (...) {
      dao::CloseAfterError(db);
      throw;
    }
    if (execute && !action) {
      db->Close();
      throw vcl::Exception("Query '" + name + "' is a select query: it changes nothing; run it without --execute");
    }
    if (action) {
      // Executed, or tried and undone (the plan): either way it runs on a
      // database open for writing, and a trial leaves it as it was.
      db->Close();
      db = DBEngine->Workspaces(0)->OpenDatabase(at, false, false);
      try {
        dao::ActionResult r = db->ExecuteQuery(name, values, !execute);
        RowsText rows(r.columns, json);
        for (const auto& cells : r.rows) rows.Add(cells);
        text = rows.Finish();
        const bool removes = r.action == "DELETE";
        summary = execute ? "Query '" + name + "' " + ActionText(r, true) +
                                (removes ? "; the rows it removed:" : "; the rows as they are now:")
                          : std::string(onCopy ? "Plan (not run; query does not change an Access file: transfer it "
                                                 "into a SQLite or PostgreSQL database to run it there with --execute)"
                                               : "Plan (not run; --execute runs it)") +
                                ": query '" + name + "' would " + ActionText(r, false) +
                                (removes ? "; the rows it would remove:" : "; the rows as they would be:");
      } catch (...) {
        dao::CloseAfterError(db);
        throw;
      }
      db->Close();
    } else {
      try {
        std::unique_ptr<dao::RowReader> reader = db->RunQuery(name, values);
        std::string table;
        std::vector<dao::SourceColumn> columns;
        int64_t count = 0;
        reader->NextTable(table, columns, count);
        RowsText rows(columns, json);
        std::vector<dao::Cell> cells;
        while (reader->NextRow(cells)) rows.Add(cells);
        text = rows.Finish();
      } catch (...) {
        dao::CloseAfterError(db);
        throw;
      }
      db->Close();
    }
  };
  try {
    if (onCopy)
      RunOnSqliteCopy(path, run);
    else
      run(path);
  } catch (const std::exception& e) {
    Rethrow(path, e);
  }
  if (!summary.empty()) err << summary << "\n";
  err.flush();
  out << text;
  out.flush();
}

namespace {}  // namespace

void Compact(const std::string& database) {
  std::string path = DatabasePath(database);
  try {
    TSchemora schemora(nullptr);
    schemora.CompactDatabase(path);
  } catch (const std::exception& e) {
    Rethrow(path, e);
  }
}

void Repair(const std::string& database) {
  std::string path = DatabasePath(database);
  try {
    TSchemora schemora(nullptr);
    engine::TakeRepairReport();
    schemora.RepairDatabase(path);
  } catch (const std::exception& e) {
    engine::TakeRepairReport();
    Rethrow(path, e);
  }
  // What came back and what is lost, table by table.
  if (auto report = engine::TakeRepairReport()) {
    std::fputs(report->c_str(), stdout);
    std::fflush(stdout);
  }
}

void Show(const std::string& form, std::ostream& out, const TOptions& options) {
  TOpenForm f = OpenForm(form, options);
  std::string text;
  try {
    // Names read raw from a form (a component name, a UTF8String) need not
    // be UTF-8: each byte that is not becomes U+FFFD, so that the output is
    // always valid JSON.
    text = SchemoraToJson(*f.Schemora).dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    Rethrow(form, e);
  }
  out << text << '\n';
  out.flush();
}

void LoadJson(const std::string& form, const std::string& jsonFile, const TOptions& options) {
  TOpenForm f = OpenForm(form, options, true);
  vcl::CheckInputFile(jsonFile, "JSON");
  try {
    SchemoraFromJson(*f.Schemora, ParseJson(vcl::ReadFileBytes(jsonFile)));
    // A description no database can be made from is never saved.
    CheckDescription(*f.Schemora->DatabaseDesc);
  } catch (const vcl::EInOutError&) {
    throw;
  } catch (const std::exception& e) {
    Rethrow(jsonFile, e);
  }
  SaveDocument(f.Document, form);
}

namespace {

// The position of the member named `name` in a JSON list of named objects,
// or the list's size.
size_t FindNamed(const Json& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameName(list[i]["name"].get<std::string>(), name)) return i;
  return list.size();
}

Json& TableNamed(Json& j, const std::string& table) {
  Json& tables = j["tables"];
  size_t at = FindNamed(tables, table);
  if (at == tables.size()) throw vcl::Exception("there is no table '" + table + "' in the description");
  return tables[at];
}

// Opens FORM for an edit, changes its description as JSON, reads it back
// with load-json's checks and saves the form.
void EditDescription(const std::string& form, const TOptions& options, const std::function<void(Json&)>& edit) {
  TOpenForm f = OpenForm(form, options, true);
  try {
    Json j = SchemoraToJson(*f.Schemora);
    edit(j);
    SchemoraFromJson(*f.Schemora, j);
    CheckDescription(*f.Schemora->DatabaseDesc);
  } catch (const std::exception& e) {
    Rethrow(form, e);
  }
  SaveDocument(f.Document, form);
}

}  // namespace

void AddTable(const std::string& form, const std::string& table, const std::string& description,
              const std::vector<std::string>& fields, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    if (FindNamed(j["tables"], table) != j["tables"].size())
      throw vcl::Exception("the description already has a table '" + table + "'");
    Json t;
    t["name"] = table;
    t["description"] = description;
    t["fields"] = Json::array();
    t["indexes"] = Json::array();
    if (fields.empty()) {
      // What Access adds to a table saved without a key: an AutoNumber
      // field ID as the primary key.
      t["fields"].push_back(Json::parse(R"({"name": "ID", "type": "Long", "attributes": ["fixed", "autoIncrement"],
                                            "required": true})"));
      t["indexes"].push_back(Json::parse(R"({"name": "PrimaryKey", "primary": true, "fields": ["ID"]})"));
    }
    for (const std::string& entry : fields) {
      // NAME, NAME:TYPE or NAME:TYPE:SIZE.
      size_t c1 = entry.find(':');
      size_t c2 = c1 == std::string::npos ? c1 : entry.find(':', c1 + 1);
      Json f;
      f["name"] = entry.substr(0, c1);
      if (c1 != std::string::npos) f["type"] = entry.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1);
      if (c2 != std::string::npos) {
        std::string size = entry.substr(c2 + 1);
        if (size.empty() || size.size() > 9 || size.find_first_not_of("0123456789") != std::string::npos)
          throw vcl::Exception("field '" + entry + "': the size after the second ':' must be a number");
        f["size"] = std::stoi(size);
      }
      t["fields"].push_back(std::move(f));
    }
    j["tables"].push_back(std::move(t));
  });
}

void DropTable(const std::string& form, const std::string& table, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& tables = j["tables"];
    size_t at = FindNamed(tables, table);
    if (at == tables.size()) throw vcl::Exception("there is no table '" + table + "' in the description");
    std::string name = tables[at]["name"];
    for (const Json& r : j["relations"])
      if (SameName(r["table"], name) || SameName(r["foreignTable"], name))
        throw vcl::Exception("table '" + name + "' is in relation '" + r["name"].get<std::string>() +
                             "': drop the relation first");
    tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

void AddField(const std::string& form, const std::string& table, const std::string& field, const TFieldEdit& edit,
              const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& t = TableNamed(j, table);
    if (FindNamed(t["fields"], field) != t["fields"].size())
      throw vcl::Exception("table '" + t["name"].get<std::string>() + "' already has a field '" + field + "'");
    Json f;
    f["name"] = field;
    f["type"] = edit.Type;
    if (edit.Size) f["size"] = *edit.Size;
    if (edit.AutoIncrement) f["attributes"] = Json::array({"fixed", "autoIncrement"});
    f["required"] = edit.Required;
    f["defaultValue"] = edit.DefaultValue;
    if (!edit.Description.empty())
      f["properties"] = Json::array({Json::object({{"name", "Description"}, {"value", edit.Description}})});
    t["fields"].push_back(std::move(f));
  });
}

void DropField(const std::string& form, const std::string& table, const std::string& field, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& t = TableNamed(j, table);
    std::string tableName = t["name"];
    Json& fields = t["fields"];
    size_t at = FindNamed(fields, field);
    if (at == fields.size()) throw vcl::Exception("table '" + tableName + "' has no field '" + field + "'");
    std::string name = fields[at]["name"];
    // What names the field stops the drop, named, instead of being changed
    // along with it.
    std::vector<std::string> names;
    for (const Json& f : fields) names.push_back(f["name"]);
    for (const Json& x : t["indexes"])
      for (const Json& xf : x["fields"]) {
        if (SameName(ParseIndexFieldText(xf.get<std::string>(), names).Name, name))
          throw vcl::Exception("field '" + name + "' of table '" + tableName + "' is in index '" +
                               x["name"].get<std::string>() + "': drop the index first");
      }
    for (const Json& r : j["relations"])
      for (const Json& rf : r["fields"])
        if ((SameName(r["table"], tableName) && SameName(rf["name"], name)) ||
            (SameName(r["foreignTable"], tableName) && SameName(rf["foreignName"], name)))
          throw vcl::Exception("field '" + name + "' of table '" + tableName + "' is in relation '" +
                               r["name"].get<std::string>() + "': drop the relation first");
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

void AddIndex(const std::string& form, const std::string& table, const std::string& index,
              const std::vector<std::string>& fields, const TIndexEdit& edit, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& t = TableNamed(j, table);
    if (FindNamed(t["indexes"], index) != t["indexes"].size())
      throw vcl::Exception("table '" + t["name"].get<std::string>() + "' already has an index '" + index + "'");
    Json x;
    x["name"] = index;
    x["primary"] = edit.Primary;
    x["required"] = edit.Primary || edit.Required;
    x["unique"] = edit.Primary || edit.Unique;
    // "-Name" is Name descending, written as the description writes it.
    std::vector<std::string> names;
    for (const Json& f : t["fields"]) names.push_back(f["name"]);
    x["fields"] = Json::array();
    for (const std::string& field : fields)
      x["fields"].push_back(field.size() > 1 && field[0] == '-' ? IndexFieldText(field.substr(1), true, names) : field);
    t["indexes"].push_back(std::move(x));
  });
}

void DropIndex(const std::string& form, const std::string& table, const std::string& index, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& t = TableNamed(j, table);
    Json& indexes = t["indexes"];
    size_t at = FindNamed(indexes, index);
    if (at == indexes.size())
      throw vcl::Exception("table '" + t["name"].get<std::string>() + "' has no index '" + index + "'");
    indexes.erase(indexes.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

void AddRelation(const std::string& form, const std::string& relation, const std::string& table,
                 const std::string& foreignTable, const std::vector<std::string>& pairs, const TRelationEdit& edit,
                 const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    if (FindNamed(j["relations"], relation) != j["relations"].size())
      throw vcl::Exception("the description already has a relation '" + relation + "'");
    Json r;
    r["name"] = relation;
    r["table"] = TableNamed(j, table)["name"];
    r["foreignTable"] = TableNamed(j, foreignTable)["name"];
    Json flags = Json::array();
    if (edit.NotEnforced) flags.push_back("dontEnforce");
    if (edit.UpdateCascade) flags.push_back("updateCascade");
    if (edit.DeleteCascade) flags.push_back("deleteCascade");
    r["attributes"] = flags;
    r["fields"] = Json::array();
    for (const std::string& pair : pairs) {
      size_t eq = pair.find('=');
      std::string name = pair.substr(0, eq), foreign = eq == std::string::npos ? name : pair.substr(eq + 1);
      if (name.empty() || foreign.empty())
        throw vcl::Exception("'" + pair + "' is not a field pair (FIELD=FOREIGNFIELD, or FIELD when both are alike)");
      r["fields"].push_back(Json::object({{"name", name}, {"foreignName", foreign}}));
    }
    j["relations"].push_back(std::move(r));
  });
}

void DropRelation(const std::string& form, const std::string& relation, const TOptions& options) {
  EditDescription(form, options, [&](Json& j) {
    Json& relations = j["relations"];
    size_t at = FindNamed(relations, relation);
    if (at == relations.size()) throw vcl::Exception("there is no relation '" + relation + "' in the description");
    relations.erase(relations.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

void Convert(const std::string& form, const std::string& out, std::optional<vcl::TFormFormat> format,
             const TOptions& options) {
  vcl::TFormDocument doc = LoadDocument(form, options);
  vcl::CheckOutputPath(out, {form});
  vcl::TFormFormat target =
      format.value_or(doc.Format == vcl::TFormFormat::Binary ? vcl::TFormFormat::Text : vcl::TFormFormat::Binary);
  SaveDocument(doc, out, target);
}

}  // namespace cli
