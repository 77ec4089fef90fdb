// TSchemora's database operations over the object model: compact, repair,
// run the script, create tables, relations and stored queries, delete
// relations and stored queries, and create a whole database file.
//
// Every operation that works on a schema takes the database from the
// module-level Database handle and leaves opening, committing and closing
// to the caller (CreateDatabase, the rebuild, the import). Collections are
// walked by position with their count read once; deleting walks run from
// the last position down so that the positions still to visit stay valid.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "component/ConvertedFile.h"
#include "component/IndexFieldText.h"
#include "component/Schemora.h"
#include "engine/Backends.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FileChecks.h"

namespace {

// DAO's property type code for text, used for the "Description" property.
constexpr int32_t kTextProperty = 10;

// Swaps the names of two files in one step (the kernel's exchanging
// rename); false when the file system does not offer it or it fails.
bool ExchangeNames(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

// A file's identity and last change, to see whether it was written between
// two moments.
struct FileState {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};
  bool operator==(const FileState& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
           Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec &&
           Changed.tv_nsec == o.Changed.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// True when the engine's journal or write-ahead log beside the database
// holds anything: some program is writing to it, or crashed while writing.
bool HasPendingWrites(const std::string& path) {
  for (const std::string& suffix : engine::PendingWriteFiles(path)) {
    struct stat st {};
    if (::stat((path + suffix).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

// Copies the file `from` to `to` (replacing it) through a temporary file
// beside `to`, flushed to disk with from's owner and permissions, then
// renamed into place; a failure leaves `to` as it was.
void CopyFileReplacing(const std::string& from, const std::string& to) {
  vcl::TFileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.Get(), &st) != 0)
    throw vcl::EInOutError(vcl::Format("Cannot read \"%s\": %s", from.c_str(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    throw vcl::EInOutError("Cannot copy \"" + from + "\": it is " + vcl::FileKindName(st.st_mode));
  vcl::TTempFile temp;
  vcl::TFileDescriptor out;
  vcl::MakeTempBeside(to, "copy", temp, &out);
  auto fail = [&](const std::string& file) {
    throw vcl::EInOutError(vcl::Format("Cannot copy \"%s\" to \"%s\": %s: %s", from.c_str(), to.c_str(), file.c_str(),
                                       std::strerror(errno)));
  };
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(from);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(temp.Path());
      done += w;
    }
  }
  vcl::CopyOwnerAndMode(out.Get(), st);
  if (::fsync(out.Get()) != 0 || out.Close() != 0) fail(temp.Path());
  if (::rename(temp.Path().c_str(), to.c_str()) != 0) fail(to);
  temp.Keep();
  vcl::SyncFolder(to);
}

// The text of a property value for the "error creating property" message:
// empty for Null, and for a value that has no text form its type's name, so
// that showing the message never replaces the error being reported.
std::string ValueText(const ole::Variant& value) {
  if (value.IsNull()) return "";
  try {
    return value.ToText();
  } catch (const std::exception&) {
    return "<" + ole::VarTypeName(value.Type()) + ">";
  }
}

}  // namespace

// Compacts the database in place and keeps the uncompacted file as
// fileName.bak. The order makes every moment safe to stop at: the database
// is made consistent through the engine (a journal left by a crashed writer
// rolled back) before anything else, the compacted copy is written whole
// under a temporary name beside it, and only then do the names move, in
// one exchange: fileName becomes the compacted file, the temporary name the
// original, which is then renamed to the backup. A failure or a kill
// leaves the database under its own name (the original or the compacted
// one, both complete) and at worst a temporary file ".NAME.compact-..." to
// remove. A link given as fileName is followed: its target is compacted
// (the backup goes beside the target) and the link stays.
void TSchemora::CompactDatabase(const std::string& fileName) {
  if (dao::IsConnectionUri(fileName)) {
    // A server compacts in place (VACUUM), its own work kept safe by its log.
    OpenEngine();
    DBEngine->CompactDatabase(fileName, "");
    return;
  }
  // A file its engine writes whole (an Access file) is written anew.
  if (auto backend = RewrittenBackendFor(fileName)) {
    RewriteConvertedFile(*backend, fileName, "compact");
    return;
  }
  const std::string path = vcl::ResolveOutputPath(fileName);
  vcl::CheckInputFile(path, "database");
  const std::string backup = path + ".bak";
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0)
    throw vcl::EInOutError("Cannot compact \"" + fileName + "\": the backup \"" + backup +
                           "\" exists already (left by an earlier compact?); move or remove it first. Nothing was "
                           "changed.");
  vcl::CheckOutputPath(path);

  OpenEngine();
  {
    // Opening reads the file, and SQLite rolls back a hot journal then.
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(path, false, false);
    db->Close();
  }
  const FileState before = StateOf(path);

  vcl::TTempFile temp;
  vcl::MakeTempBeside(path, "compact", temp);
  ::unlink(temp.Path().c_str());  // the engine writes a new file under the name
  DBEngine->CompactDatabase(path, temp.Path());

  // The engine held the file locked while it copied; a program that wrote to
  // it before or since would lose that write to the backup.
  if (!(StateOf(path) == before) || HasPendingWrites(path))
    throw vcl::EInOutError("Cannot compact \"" + fileName +
                           "\": another program changed the database while it was compacted; nothing was changed. "
                           "Try again when it is not in use.");

  if (ExchangeNames(temp.Path(), path)) {
    // fileName is the compacted database now; the temporary name holds the
    // original, which must not be removed.
    const std::string original = temp.Path();
    temp.Keep();
    vcl::SyncFolder(path);
    if (!vcl::RenameNoReplace(original, backup))
      throw vcl::EInOutError("Compacted \"" + fileName + "\", but the uncompacted database could not be named \"" +
                             backup + "\" (" + std::strerror(errno) + "); it is kept as \"" + original + "\".");
    vcl::SyncFolder(path);
    return;
  }
  // Without the exchanging rename: the original gets the backup's name as a
  // second link first, then the compacted file replaces the first name.
  if (::link(path.c_str(), backup.c_str()) != 0)
    throw vcl::EInOutError("Cannot compact \"" + fileName + "\": cannot make the backup \"" + backup +
                           "\": " + std::strerror(errno) + ". Nothing was changed.");
  vcl::SyncFolder(path);
  if (::rename(temp.Path().c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(backup.c_str());
    throw vcl::EInOutError("Cannot compact \"" + fileName + "\": cannot put the compacted file in place: " +
                           std::strerror(err) + ". Nothing was changed.");
  }
  temp.Keep();
  vcl::SyncFolder(path);
}

// Keeps a copy of the database as fileName.bak, then lets the engine
// repair it. The copy is of a consistent file: the database is opened
// through the engine first, so that SQLite rolls back a journal left by a
// crashed writer. A file the engine cannot open (damaged, which is why it
// is repaired) is copied as it is, together with its journal when one is
// left: under the backup's name ("NAME.bak-journal") SQLite rolls it back
// when the backup is opened. Each copy is written under a temporary name
// and renamed into place, so a failure never leaves a partial backup.
void TSchemora::RepairDatabase(const std::string& fileName) {
  if (dao::IsConnectionUri(fileName)) {
    OpenEngine();
    DBEngine->RepairDatabase(fileName);
    return;
  }
  // A file its engine writes whole (an Access file): read to salvage it
  // and written anew, the old file kept as fileName.bak.
  if (auto backend = RewrittenBackendFor(fileName)) {
    RewriteConvertedFile(*backend, fileName, "repair");
    return;
  }
  const std::string path = vcl::ResolveOutputPath(fileName);
  vcl::CheckInputFile(path, "database");
  // The backup is an output like any other: a link to it is followed, and a
  // folder, device or FIFO under its name is refused.
  const std::string backup = vcl::CheckOutputPath(path + ".bak", {path});
  OpenEngine();
  // An engine that does not repair its files refuses before any copy is
  // made: a refused repair leaves nothing beside the file, and an earlier
  // backup stays as it was.
  if (auto backend = engine::BackendForDatabase(path); backend && !backend->repair) {
    DBEngine->RepairDatabase(path);
    return;
  }
  bool consistent = false;
  try {
    dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(path, false, false);
    db->Close();
    consistent = true;
  } catch (const std::exception&) {
    // Damaged: copied as found.
  }
  // A journal left beside an earlier backup belongs to that backup only.
  const std::vector<std::string> journals = engine::JournalFiles(path);
  for (const std::string& suffix : journals) ::unlink((backup + suffix).c_str());
  CopyFileReplacing(path, backup);
  for (const std::string& suffix : journals) {
    const std::string journal = path + suffix;
    struct stat js {};
    if (!consistent && ::stat(journal.c_str(), &js) == 0 && S_ISREG(js.st_mode) && js.st_size > 0)
      CopyFileReplacing(journal, backup + suffix);
  }
  DBEngine->RepairDatabase(path);
}

void TSchemora::ProcessScript() {
  const vcl::TStrings& script = Script();
  const int count = script.GetCount();
  for (int i = 0; i < count; ++i) {
    const std::string& line = script.Get(i);
    // A line holding "//" anywhere is a comment as a whole; each other
    // non-blank line is one statement, sent as stored.
    if (line.find("//") != std::string::npos) continue;
    if (vcl::Trim(line).empty()) continue;
    Database->Execute(line);
  }
}

dao::Ref<dao::Index> MakeIndex(dao::TableDef& tableDef, const TTableDesc& table, const TIndexDesc& desc) {
  std::vector<std::string> fieldNames;
  for (int f = 0; f < table.Fields.GetCount(); ++f) fieldNames.push_back(table.Fields.GetField(f)->Name);
  dao::Ref<dao::Index> index = tableDef.CreateIndex(desc.Name);
  index->SetPrimary(desc.Primary);
  index->SetRequired(desc.Required);
  index->SetUnique(desc.Unique);
  const int indexFieldCount = desc.Fields.GetCount();
  for (int k = 0; k < indexFieldCount; ++k) {
    // "Name DESC" is a descending field (IndexFieldText.h).
    const TIndexFieldOrder order = ParseIndexFieldText(desc.Fields.GetField(k)->Name, fieldNames);
    dao::Ref<dao::Field> indexField = index->CreateField(order.Name);
    if (order.Descending) indexField->SetAttributes(dao::dbDescending);
    index->GetFields()->Append(indexField);
  }
  return index;
}

void AddFieldProperties(dao::Field& field, const TTableDesc& table, const TFieldDesc& desc) {
  if (desc.PropCount <= 0) return;
  if (static_cast<size_t>(desc.PropCount) > desc.Props.size())
    throw vcl::EListError(vcl::Format("Field '%s' of table '%s' announces %d properties but holds %zu",
                                      desc.Name.c_str(), table.Name.c_str(), desc.PropCount, desc.Props.size()));
  for (int p = 0; p < desc.PropCount; ++p) {
    const TVariantRecord& record = desc.Props[static_cast<size_t>(p)];
    try {
      field.GetProperties()->Append(field.CreateProperty(record.Name, record.PropType, record.Value));
    } catch (...) {
      vcl::ShowMessage("error creating property " + record.Name + " " + std::to_string(record.PropType) + " " +
                       std::to_string(record.Value.Type()) + " " + ValueText(record.Value));
      throw;
    }
  }
}

dao::Ref<dao::TableDef> MakeTableDef(const TTableDesc& table) {
  dao::Ref<dao::TableDef> tableDef = Database->CreateTableDef(table.Name);
  const int fieldCount = table.Fields.GetCount();
  for (int f = 0; f < fieldCount; ++f) {
    const TFieldDesc& desc = *table.Fields.GetField(f);
    dao::Ref<dao::Field> field = tableDef->CreateField(desc.Name, desc.FieldType, desc.Size);
    field->SetAttributes(desc.Attributes);
    field->SetRequired(desc.Required);
    field->SetDefaultValue(desc.DefaultValue);
    field->SetValidationRule(desc.ValidationRule);
    field->SetValidationText(desc.ValidationText);
    // The field's properties come with it: the engine reads some of them
    // when it makes the column (a calculated field's Expression).
    AddFieldProperties(*field, table, desc);
    tableDef->GetFields()->Append(field);
  }

  const int indexCount = table.Indexes.GetCount();
  for (int x = 0; x < indexCount; ++x)
    tableDef->GetIndexes()->Append(MakeIndex(*tableDef, table, *table.Indexes.GetIndex(x)));
  return tableDef;
}

void AddTableProperties(dao::TableDef& tableDef, const TTableDesc& table) {
  if (!vcl::Trim(table.Description).empty()) {
    dao::Ref<dao::Property> property =
        tableDef.CreateProperty("Description", kTextProperty, ole::Variant::Str(table.Description));
    tableDef.GetProperties()->Append(property);
  }
  // The fields' own properties came with them (MakeTableDef).
}

void TSchemora::CreateTables() {
  const TTableDescList& tables = DatabaseDesc->Tables;
  const int tableCount = tables.GetCount();
  for (int t = 0; t < tableCount; ++t) {
    const TTableDesc& table = *tables.GetTable(t);
    dao::Ref<dao::TableDef> tableDef = MakeTableDef(table);
    Database->GetTableDefs()->Append(tableDef);
    AddTableProperties(*tableDef, table);
  }
  // A default or rule the engine keeps but cannot apply is told, never
  // dropped without a word.
  for (const std::string& note : Database->TakeNotes()) vcl::ShowNote(note);
}

void TSchemora::CreateRelations() {
  const TRelationDescList& relations = DatabaseDesc->Relations;
  const int count = relations.GetCount();
  for (int r = 0; r < count; ++r) {
    const TRelationDesc& desc = *relations.GetRelation(r);
    dao::Ref<dao::Relation> relation =
        Database->CreateRelation(desc.Name, desc.Table, desc.ForeignTable, desc.Attributes);
    const int fieldCount = desc.Fields.GetCount();
    for (int f = 0; f < fieldCount; ++f) {
      const TRelationField& pair = *desc.Fields.GetField(f);
      dao::Ref<dao::Field> field = relation->CreateField(pair.Name);
      field->SetForeignName(pair.ForeignName);
      relation->GetFields()->Append(field);
    }
    Database->GetRelations()->Append(relation);
  }
}

namespace {
std::string NoViewWords(const std::string& engine) {
  return "' has no view" + (engine.empty() ? std::string() : " on " + engine) + ": ";
}
}  // namespace

std::string NoViewNote(const std::string& name, const std::string& why, dao::QueryDef& stored,
                       const std::string& engine) {
  const std::string run = stored.RunNote();
  std::string line = "Query '" + name + NoViewWords(engine) + why;
  if (run.empty()) return line + "; it is kept and runs with the same meaning (schemora query)";
  if (run == why) return line + "; nor can it run with the same meaning";
  return line + "; nor can it run with the same meaning: " + run;
}

bool IsNoViewNote(const std::string& text, const std::string& engine) {
  return text.rfind("Query '", 0) == 0 && text.find(NoViewWords(engine)) != std::string::npos;
}

void TSchemora::CreateQueries() {
  const TQueryDescList& queries = DatabaseDesc->Queries;
  const int count = queries.GetCount();
  for (int q = 0; q < count; ++q) {
    const TQueryDesc& desc = *queries.GetQuery(q);
    dao::Ref<dao::QueryDef> stored = Database->CreateQueryDef(desc.Name, desc.SQL);  // stored at once under its name
    // A query is also a view only when its SQL means the same to the engine
    // underneath; the user is told of every one that is not.
    const std::string note = stored ? stored->ViewNote() : std::string();
    if (!note.empty()) vcl::ShowNote(NoViewNote(desc.Name, note, *stored, Database->EngineName()));
    if (vcl::Trim(desc.Description).empty()) continue;
    dao::Ref<dao::Property> property = Database->GetQueryDefs()->Item(desc.Name)->CreateProperty(
        "Description", kTextProperty, ole::Variant::Str(desc.Description));
    Database->GetQueryDefs()->Item(desc.Name)->GetProperties()->Append(property);
  }
}

void TSchemora::DeleteRelations() {
  const int last = Database->GetRelations()->Count() - 1;
  for (int i = last; i >= 0; --i) {
    const std::string name = Database->GetRelations()->Item(i)->Name();
    Database->GetRelations()->Delete(name);
  }
}

void TSchemora::DeleteQueries() {
  const int last = Database->GetQueryDefs()->Count() - 1;
  for (int i = last; i >= 0; --i) {
    const std::string name = Database->GetQueryDefs()->Item(i)->Name();
    Database->GetQueryDefs()->Delete(name);
  }
}

// Builds the whole database under a temporary name beside the target
// (".NAME.create-XXXXXX", made by the engine with O_EXCL) and puts it in
// place only when every step succeeded: tables, relations, queries and the
// script. The finished file is closed (committed), flushed, given the
// owner and permissions of the file it replaces, and renamed over it; the
// folder is flushed. On any failure the temporary file and its journal are
// removed and the target is left exactly as it was (missing, or the old
// database byte for byte). Without `overwrite` an existing file is refused
// by the engine before anything is built, and the new file takes the name
// only if it is still free then.
void CheckCreatable(TSchemora& schemora) {
  const TDBLanguage order = schemora.CollatingOrder();
  if (static_cast<int>(order) >= DBLanguageCount)
    throw vcl::Exception(vcl::Format("Invalid collating order %d", static_cast<int>(order)));
  // A table name the engine keeps for its own catalogue is refused before
  // any file is touched (the engine would refuse it only halfway through).
  for (const TTableDesc* table : schemora.DatabaseDesc->Tables.Items)
    if (vcl::LowerCase(table->Name).rfind("msys", 0) == 0)
      throw vcl::Exception("Table '" + table->Name +
                           "': names beginning with \"MSys\" belong to the database engine's system tables; rename "
                           "the table. Nothing was created.");
}

void NoteNativeNotMade(const TDatabaseDesc& desc, const std::string& why) {
  // One note naming each object with what stands in for it. No text is
  // translated into another dialect: a CHECK, trigger or index means exactly
  // the same elsewhere only after a translation this program does not make.
  if (desc.Native.empty()) return;
  std::string list;
  for (const TNativeObject& o : desc.Native) {
    std::string item = "the " + (o.Type.empty() ? std::string("object") : o.Type) + " '" + o.Name + "'";
    if (!o.Table.empty() && o.Table != o.Name) item += " of '" + o.Table + "'";
    if (o.Type == "table")
      item += " (made from its description, without what only its text says)";
    else if (o.Type == "view")
      item += " (its query made from the description)";
    else if (o.Type == "foreign key")
      item += " (its relation made from the description)";
    else
      item += " (not made)";
    list += (list.empty() ? "" : ", ") + item;
  }
  vcl::ShowNote("The description's " + std::to_string(desc.Native.size()) + " objects in " +
                (desc.NativeEngine.empty() ? std::string("an engine's") : desc.NativeEngine + "'s") +
                " own words are not made " + why + ": " + list + ".");
}

void BuildDatabaseFile(TSchemora& schemora, dao::Workspace& workspace, const std::string& path, bool withScript,
                       bool withNative, const std::string& target,
                       std::vector<const TNativeObject*>* deferredTriggers) {
  const std::string locale = sDBLang[schemora.CollatingOrder()];
  // A temporary name says nothing of the engine: the final name does.
  std::shared_ptr<const engine::Backend> forTarget = target.empty() ? nullptr : engine::BackendForNew(target);
  if (forTarget && forTarget != engine::BackendForNew(path))
    Database = workspace.CreateDatabaseWith(forTarget->name, path, locale, dao::dbVersion30);
  else
    Database = workspace.CreateDatabase(path, locale, dao::dbVersion30);
  const TDatabaseDesc& desc = *schemora.DatabaseDesc;
  const bool sameDialect =
      !desc.NativeEngine.empty() && vcl::LowerCase(Database->NativeDialect()) == vcl::LowerCase(desc.NativeEngine);
  if (!withNative || !sameDialect)
    NoteNativeNotMade(desc, !sameDialect ? "by this engine"
                                         : "when rows are loaded into a new file (triggers would "
                                           "fire on them)");
  if (withNative && sameDialect && !desc.Native.empty()) {
    // Objects in the file's own dialect: the file is made the way a
    // rebuild makes a database from the description.
    Database->Close();
    BuildFromNative(schemora, path, deferredTriggers);
    if (!withScript) return;
    Database = workspace.OpenDatabase(path, true, false);
    try {
      schemora.ProcessScript();
    } catch (...) {
      dao::CloseAfterError(Database);
      throw;
    }
    Database->Close();
    return;
  }
  try {
    schemora.CreateTables();
    schemora.CreateRelations();
    schemora.CreateQueries();
    if (withScript) schemora.ProcessScript();
  } catch (...) {
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}

void BuildServerDatabase(TSchemora& schemora, dao::Workspace& workspace, const std::string& uri, bool overwrite,
                         bool withScript, const std::function<void()>& fill, bool trial) {
  int32_t options = dao::dbVersion30 | (overwrite ? dao::dbReplaceSchema : 0);
  Database = workspace.CreateDatabase(uri, sDBLang[schemora.CollatingOrder()], options);
  const TDatabaseDesc& desc = *schemora.DatabaseDesc;
  if (vcl::LowerCase(Database->NativeDialect()) != vcl::LowerCase(desc.NativeEngine))
    NoteNativeNotMade(desc, "by this engine");
  try {
    workspace.BeginTrans();
    // Objects in the server's own words: made the way a rebuild makes a
    // database from the description, so create and rebuild agree.
    if (!BuildServerFromNative(schemora, workspace, withScript, fill)) {
      schemora.CreateTables();
      schemora.CreateRelations();
      schemora.CreateQueries();
      if (withScript) schemora.ProcessScript();
      if (fill) fill();
    }
    if (trial) {
      // Closed inside the transaction: the replaced schema stays as well.
      Database->CheckPending();
      Database->Close();
      return;
    }
    workspace.CommitTrans();
  } catch (...) {
    // Closed inside the transaction: nothing of it stays, the replaced
    // schema included.
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}

void TSchemora::CreateDatabase(const std::string& fileName, bool overwrite) {
  CheckCreatable(*this);
  if (dao::IsConnectionUri(fileName)) {
    // On a server the whole database is made in one transaction: a failure
    // leaves the schema as it was.
    OpenEngine();
    BuildServerDatabase(*this, *DBEngine->Workspaces(0), fileName, overwrite, true, nullptr);
    return;
  }
  // A file its engine writes whole (a new .mdb: an Access file) is built
  // as a scratch database of another engine and written once complete.
  if (std::shared_ptr<const engine::Backend> converting = engine::ConvertingBackendFor(fileName)) {
    CreateConvertedDatabase(*this, *converting, fileName, overwrite);
    return;
  }
  const TDBLanguage order = CollatingOrder();
  std::string path = fileName;
  struct stat replaced {};
  bool replacing = false;
  OpenEngine();
  dao::Ref<dao::Workspace> workspace = DBEngine->Workspaces(0);
  if (overwrite) {
    // Only a regular file is replaced: a link's target is (the link stays),
    // and a folder, device or FIFO, or a read-only file, is refused.
    path = vcl::CheckOutputPath(fileName);
    replacing = ::lstat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  } else {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
      // The engine refuses an existing file in its own words, without
      // touching it. Should the file have gone in the meantime, the engine
      // made an empty database under the name: that one is removed again
      // and the database is built as below.
      dao::Ref<dao::Database> made = workspace->CreateDatabase(path, sDBLang[order], dao::dbVersion30);
      made->Close();
      const std::vector<std::string> journals = engine::JournalFiles(path);
      ::unlink(path.c_str());
      for (const std::string& suffix : journals) ::unlink((path + suffix).c_str());
    }
  }

  vcl::TTempFile temp;
  vcl::MakeTempBeside(path, "create", temp);
  ::unlink(temp.Path().c_str());  // the engine makes the file itself, exclusively
  // What the engine may leave beside the temporary file goes with it.
  std::deque<vcl::TTempFile> sideFiles;
  for (const std::string& suffix : engine::SideFiles(path)) sideFiles.emplace_back(temp.Path() + suffix);
  BuildDatabaseFile(*this, *workspace, temp.Path(), true, true, path);

  auto fail = [&](const std::string& what) {
    throw vcl::EInOutError("Cannot create \"" + fileName + "\": " + what + ": " + std::strerror(errno) +
                           ". Nothing was changed.");
  };
  {
    vcl::TFileDescriptor fd(::open(temp.Path().c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) fail("cannot open the new database \"" + temp.Path() + "\"");
    // The new database takes the place of the old one: same owner, same
    // permissions.
    if (replacing) vcl::CopyOwnerAndMode(fd.Get(), replaced);
    if (::fsync(fd.Get()) != 0 || fd.Close() != 0) fail("cannot write the new database \"" + temp.Path() + "\"");
  }
  if (overwrite) {
    if (::rename(temp.Path().c_str(), path.c_str()) != 0) fail("cannot put the new database in place");
  } else if (!vcl::RenameNoReplace(temp.Path(), path)) {
    if (errno == EEXIST)
      throw vcl::EInOutError("Cannot create \"" + fileName +
                             "\": another program made a file of that name while the database was built; it was "
                             "left as it is.");
    fail("cannot put the new database in place");
  }
  temp.Keep();
  vcl::SyncFolder(path);
}
