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
#include <string>

#include "component/Schemora.h"
#include "platform/vcl/Dialogs.h"

namespace {

// DAO's property type code for text, used for the "Description" property.
constexpr int32_t kTextProperty = 10;

// Renames from -> to, never replacing an existing `to`: fails instead. Uses
// the kernel's no-replace rename; on a file system that does not offer it,
// a hard link (which also refuses an existing target) and an unlink.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Copies from -> to, replacing an existing `to`. The copy is written under a
// temporary name beside `to` and renamed over it only once complete, so a
// failed copy never leaves a truncated backup under the backup's name.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  std::string temp = to + ".XXXXXX";
  int out = ::mkstemp(temp.data());
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ok = ok && std::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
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

void TSchemora::CompactDatabase(const std::string& fileName) {
  const std::string backup = fileName + ".bak";
  // The outcome is ignored: when the backup name is taken, the engine gets
  // the old backup as source and the untouched file as destination, and
  // refuses the existing destination.
  RenameNoReplace(fileName, backup);
  OpenEngine();
  DBEngine->CompactDatabase(backup, fileName);
}

void TSchemora::RepairDatabase(const std::string& fileName) {
  const std::string backup = fileName + ".bak";
  CopyFileReplacing(fileName, backup);  // outcome ignored; the engine reports what matters
  OpenEngine();
  DBEngine->RepairDatabase(fileName);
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

void TSchemora::CreateTables() {
  const TTableDescList& tables = DatabaseDesc->Tables;
  const int tableCount = tables.GetCount();
  for (int t = 0; t < tableCount; ++t) {
    const TTableDesc& table = *tables.GetTable(t);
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
      tableDef->GetFields()->Append(field);
    }

    const int indexCount = table.Indexes.GetCount();
    for (int x = 0; x < indexCount; ++x) {
      const TIndexDesc& desc = *table.Indexes.GetIndex(x);
      dao::Ref<dao::Index> index = tableDef->CreateIndex(desc.Name);
      index->SetPrimary(desc.Primary);
      index->SetRequired(desc.Required);
      index->SetUnique(desc.Unique);
      const int indexFieldCount = desc.Fields.GetCount();
      for (int k = 0; k < indexFieldCount; ++k) {
        dao::Ref<dao::Field> indexField = index->CreateField(desc.Fields.GetField(k)->Name);
        index->GetFields()->Append(indexField);
      }
      tableDef->GetIndexes()->Append(index);
    }

    Database->GetTableDefs()->Append(tableDef);

    if (!vcl::Trim(table.Description).empty()) {
      dao::Ref<dao::Property> property =
          tableDef->CreateProperty("Description", kTextProperty, ole::Variant::Str(table.Description));
      tableDef->GetProperties()->Append(property);
    }

    // Extra field properties go onto the stored table's fields, found again
    // by position. A rejected property is shown with its details, then the
    // same error leaves the operation.
    for (int f = 0; f < fieldCount; ++f) {
      const TFieldDesc& desc = *table.Fields.GetField(f);
      if (desc.PropCount <= 0) continue;
      if (static_cast<size_t>(desc.PropCount) > desc.Props.size())
        throw vcl::EListError(vcl::Format("Field '%s' of table '%s' announces %d properties but holds %zu",
                                          desc.Name.c_str(), table.Name.c_str(), desc.PropCount,
                                          desc.Props.size()));
      for (int p = 0; p < desc.PropCount; ++p) {
        const TVariantRecord& record = desc.Props[static_cast<size_t>(p)];
        try {
          dao::Ref<dao::Property> property =
              tableDef->GetFields()->Item(f)->CreateProperty(record.Name, record.PropType, record.Value);
          tableDef->GetFields()->Item(f)->GetProperties()->Append(property);
        } catch (...) {
          vcl::ShowMessage("error creating property " + record.Name + " " + std::to_string(record.PropType) +
                           " " + std::to_string(record.Value.Type()) + " " + ValueText(record.Value));
          throw;
        }
      }
    }
  }
  // A default or rule the engine keeps but cannot apply is told, never
  // dropped without a word.
  for (const std::string& note : Database->TakeNotes()) vcl::ShowMessage(note);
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

void TSchemora::CreateQueries() {
  const TQueryDescList& queries = DatabaseDesc->Queries;
  const int count = queries.GetCount();
  for (int q = 0; q < count; ++q) {
    const TQueryDesc& desc = *queries.GetQuery(q);
    dao::Ref<dao::QueryDef> stored = Database->CreateQueryDef(desc.Name, desc.SQL);  // stored at once under its name
    // A query is also a view only when its SQL means the same to the engine
    // underneath; the user is told of every one that is not.
    const std::string note = stored ? stored->ViewNote() : std::string();
    if (!note.empty()) vcl::ShowMessage("Query '" + desc.Name + "' has no view: " + note);
    if (vcl::Trim(desc.Description).empty()) continue;
    dao::Ref<dao::Property> property =
        Database->GetQueryDefs()->Item(desc.Name)->CreateProperty("Description", kTextProperty,
                                                                  ole::Variant::Str(desc.Description));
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

void TSchemora::CreateDatabase(const std::string& fileName, bool overwrite) {
  const TDBLanguage order = CollatingOrder();
  if (static_cast<int>(order) >= DBLanguageCount)
    throw vcl::Exception(vcl::Format("Invalid collating order %d", static_cast<int>(order)));
  if (overwrite) {
    // Deleting is best effort: when it fails the engine refuses the
    // existing file below and says so. A directory is never removed.
    struct stat st{};
    if (::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(fileName.c_str());
  }

  OpenEngine();
  {
    dao::Ref<dao::Workspace> workspace = DBEngine->Workspaces(0);
    Database = workspace->CreateDatabase(fileName, sDBLang[order], dao::dbVersion30);
  }
  try {
    CreateTables();
    CreateRelations();
    CreateQueries();
    ProcessScript();
  } catch (...) {
    // The file keeps what was made before the error, and is closed.
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}
