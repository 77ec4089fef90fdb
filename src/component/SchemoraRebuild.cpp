// The rebuild: bring an existing database to the description while keeping
// its rows. Every user table is moved aside under the old-table prefix "_",
// the described tables are created, the rows of each table pair are copied
// by one INSERT ... SELECT that the engine runs, and the old tables are
// dropped. Relations and stored queries are removed first and made again
// last.
//
// Tables pair without regard to letter case, as the engine's names do, so a
// table renamed only in case keeps its rows. Names that would collide with
// the old-table prefix are refused before anything changes. A table whose
// definition is unchanged is not copied: it keeps its storage and takes its
// name back. The whole rebuild is one transaction of the engine.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "component/Schemora.h"
#include "platform/vcl/Dialogs.h"

namespace {

constexpr char kOldPrefix = '_';

bool IsSystemTable(int32_t attributes) { return (attributes & dao::dbSystemObject) != 0; }

bool HasOldPrefix(const std::string& name) { return !name.empty() && name[0] == kOldPrefix; }

bool SameName(const std::string& a, const std::string& b) { return vcl::LowerCase(a) == vcl::LowerCase(b); }

// The number of rows in a table, as the engine counts them.
int64_t RecordCount(dao::TableDef& table) { return table.GetProperties()->Item("RecordCount")->Value().ToInt64(); }

void Report(const TProgressHandler& handler, const std::string& step, const std::string& table = "",
            int64_t rows = -1) {
  if (handler) handler(TProgressEvent{step, table, rows});
}

// True when two property lists hold the same properties in the same order,
// leaving out those named in `skip` (values that differ between an old
// table and its new twin by nature: names, row counts).
bool SameProperties(dao::Properties& a, dao::Properties& b, std::initializer_list<const char*> skip) {
  const int count = a.Count();
  if (count != b.Count()) return false;
  for (int i = 0; i < count; ++i) {
    dao::Ref<dao::Property> pa = a.Item(i), pb = b.Item(i);
    const std::string name = pa->Name();
    if (name != pb->Name()) return false;
    if (std::find_if(skip.begin(), skip.end(), [&](const char* s) { return name == s; }) != skip.end()) continue;
    if (pa->Type() != pb->Type() || pa->Value() != pb->Value()) return false;
  }
  return true;
}

bool SameFields(dao::Fields& a, dao::Fields& b, bool tableFields) {
  const int count = a.Count();
  if (count != b.Count()) return false;
  for (int i = 0; i < count; ++i) {
    dao::Ref<dao::Field> fa = a.Item(i), fb = b.Item(i);
    if (fa->Name() != fb->Name() || fa->Attributes() != fb->Attributes()) return false;
    if (!tableFields) continue;
    if (fa->Type() != fb->Type() || fa->Size() != fb->Size() || fa->Required() != fb->Required() ||
        fa->DefaultValue() != fb->DefaultValue() || fa->ValidationRule() != fb->ValidationRule() ||
        fa->ValidationText() != fb->ValidationText() ||
        !SameProperties(*fa->GetProperties(), *fb->GetProperties(), {"SourceTable"}))
      return false;
  }
  return true;
}

// True when the new table is defined exactly as its old table: the same
// fields in the same order with the same settings and properties, the same
// indexes and the same table properties. Anything that cannot be compared
// counts as a difference.
bool SameDefinition(dao::TableDef& newTable, dao::TableDef& oldTable) {
  try {
    if (newTable.Attributes() != oldTable.Attributes()) return false;
    if (!SameFields(*newTable.GetFields(), *oldTable.GetFields(), true)) return false;
    dao::Ref<dao::Indexes> a = newTable.GetIndexes(), b = oldTable.GetIndexes();
    const int count = a->Count();
    if (count != b->Count()) return false;
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::Index> ia = a->Item(i), ib = b->Item(i);
      if (ia->Name() != ib->Name() || ia->Primary() != ib->Primary() || ia->Unique() != ib->Unique() ||
          ia->Required() != ib->Required() || ia->Foreign() != ib->Foreign() ||
          !SameFields(*ia->GetFields(), *ib->GetFields(), false))
        return false;
    }
    return SameProperties(*newTable.GetProperties(), *oldTable.GetProperties(), {"Name", "RecordCount"});
  } catch (const std::exception&) {
    return false;
  }
}

// The name under which Database holds the old table of `name` (letter case
// as stored), or empty when there is none.
std::string FindOldTable(const std::string& name) {
  const std::string target = std::string(1, kOldPrefix) + name;
  dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
  const int count = tableDefs->Count();
  for (int i = 0; i < count; ++i) {
    std::string candidate = tableDefs->Item(i)->Name();
    if (SameName(candidate, target)) return candidate;
  }
  return "";
}

// The names of the user tables of Database that already carry the old-table
// prefix, joined for a message.
std::string PrefixedUserTables() {
  std::string names;
  dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
  const int count = tableDefs->Count();
  for (int i = 0; i < count; ++i) {
    dao::Ref<dao::TableDef> table = tableDefs->Item(i);
    if (IsSystemTable(table->Attributes())) continue;
    std::string name = table->Name();
    if (!HasOldPrefix(name)) continue;
    if (!names.empty()) names += "', '";
    names += name;
  }
  return names;
}

// Refuses, before anything changes, a database that already holds tables
// under the old-table prefix: moving them aside once more would hide them
// from the copy and their rows would go with the old tables.
void RefusePrefixedTables() {
  std::string names = PrefixedUserTables();
  if (names.empty()) return;
  throw vcl::Exception("Cannot rebuild: the database holds table(s) '" + names +
                       "' whose names begin with \"_\", the prefix a rebuild gives the old tables "
                       "(left by an interrupted rebuild?); rename or remove them first");
}

// Refuses a description naming a table that begins with the old-table
// prefix: the rebuild would create it and drop it again with the old tables.
void RefusePrefixedDescription(const TDatabaseDesc& desc) {
  const int count = desc.Tables.GetCount();
  for (int t = 0; t < count; ++t) {
    const std::string& name = desc.Tables.GetTable(t)->Name;
    if (HasOldPrefix(name))
      throw vcl::Exception("Cannot rebuild: the described table '" + name +
                           "' begins with \"_\", the prefix a rebuild gives the old tables");
  }
}

}  // namespace

bool OldTableExists(const std::string& name) { return !FindOldTable(name).empty(); }

void TSchemora::RenameTables() {
  RefusePrefixedTables();
  dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
  const int count = tableDefs->Count();
  for (int i = 0; i < count; ++i) {
    dao::Ref<dao::TableDef> table = tableDefs->Item(i);
    if (IsSystemTable(table->Attributes())) continue;
    const std::string name = table->Name();
    try {
      table->SetName(std::string(1, kOldPrefix) + name);
    } catch (const ole::EOleException& e) {
      // The prefixed name may break a rule the name itself keeps (length).
      throw ole::EOleException("Cannot move table '" + name + "' aside for the rebuild: " + e.Message, e.Source,
                               e.ErrorCode);
    }
  }
}

void TSchemora::DeleteOldTables() {
  dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
  const int last = tableDefs->Count() - 1;
  for (int i = last; i >= 0; --i) {
    const std::string name = tableDefs->Item(i)->Name();
    if (HasOldPrefix(name)) tableDefs->Delete(name);
  }
}

void TSchemora::CopyOldData() {
  // The pairs are read from the catalogue first, then copied.
  struct Pair {
    std::string NewName, OldName;
  };
  std::vector<Pair> pairs;
  {
    dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
    const int count = tableDefs->Count();
    std::vector<std::string> newNames;
    std::map<std::string, std::string> oldNames;  // lower-case name without the prefix -> name
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::TableDef> table = tableDefs->Item(i);
      std::string name = table->Name();
      if (HasOldPrefix(name))
        oldNames.emplace(vcl::LowerCase(name.substr(1)), name);
      else if (!IsSystemTable(table->Attributes()))
        newNames.push_back(name);
    }
    for (const std::string& name : newNames) {
      auto old = oldNames.find(vcl::LowerCase(name));
      if (old != oldNames.end()) pairs.push_back({name, old->second});
    }
  }

  std::vector<std::string> newFields, oldFields;
  for (const Pair& pair : pairs) {
    dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
    // A table whose definition did not change keeps its storage: the empty
    // new table goes and the old one takes its name, rows, indexes and
    // properties with it. Same outcome as copying, at no cost per row.
    {
      dao::Ref<dao::TableDef> newTable = tableDefs->Item(pair.NewName), oldTable = tableDefs->Item(pair.OldName);
      if (SameDefinition(*newTable, *oldTable)) {
        tableDefs->Delete(pair.NewName);
        oldTable->SetName(pair.NewName);
        Report(OnProgress, "CopyOldData", pair.NewName, RecordCount(*oldTable));
        continue;
      }
    }
    newFields.clear();
    {
      dao::Ref<dao::Fields> fields = tableDefs->Item(pair.NewName)->GetFields();
      const int count = fields->Count();
      for (int j = 0; j < count; ++j) newFields.push_back(fields->Item(j)->Name());
    }
    oldFields.clear();
    {
      dao::Ref<dao::Fields> fields = tableDefs->Item(pair.OldName)->GetFields();
      const int count = fields->Count();
      for (int j = 0; j < count; ++j) oldFields.push_back(vcl::LowerCase(fields->Item(j)->Name()));
    }

    // The shared fields in the new table's order, named as the new table
    // writes them.
    std::string columns;
    for (const std::string& field : newFields) {
      if (std::find(oldFields.begin(), oldFields.end(), vcl::LowerCase(field)) == oldFields.end()) continue;
      if (!columns.empty()) columns += ',';
      columns += '[' + field + ']';
    }
    if (columns.empty()) {
      // Nothing to carry over, and an empty column list is no valid
      // statement: the old rows go with the old table, and the caller hears
      // how many.
      const int64_t rows = RecordCount(*tableDefs->Item(pair.OldName));
      Report(OnProgress, "NoSharedField", pair.NewName, rows);
      vcl::ShowMessage(
          vcl::Format("Table '%s' shares no field with the table it replaces: its %lld rows are not "
                      "carried over",
                      pair.NewName.c_str(), static_cast<long long>(rows)));
      continue;
    }
    const std::string statement = vcl::Format("INSERT INTO [%s] ( %s ) SELECT %s FROM [%s]", pair.NewName.c_str(),
                                              columns.c_str(), columns.c_str(), pair.OldName.c_str());
    try {
      Database->Execute(statement);
    } catch (const ole::EOleException& e) {
      // A row the new definition refuses: say which table it came from.
      throw ole::EOleException("Cannot carry the rows of table '" + pair.NewName + "' over: " + e.Message, e.Source,
                               e.ErrorCode);
    }
    // The new table was empty: what it holds now is what was copied.
    Report(OnProgress, "CopyOldData", pair.NewName, RecordCount(*tableDefs->Item(pair.NewName)));
  }
}

void TSchemora::RebuildDatabase(const std::string& fileName) {
  RefusePrefixedDescription(*DatabaseDesc);
  OpenEngine();
  dao::Ref<dao::Workspace> workspace = DBEngine->Workspaces(0);
  Database = workspace->OpenDatabase(fileName, true, false);
  // All or nothing: every step runs in one transaction, committed only after
  // the last one. After an error it is rolled back, and a process that dies
  // before the commit leaves the file as it was.
  bool inTransaction = false;
  try {
    RefusePrefixedTables();
    workspace->BeginTrans();
    inTransaction = true;
    Report(OnProgress, "DeleteQueries");
    DeleteQueries();
    Report(OnProgress, "DeleteRelations");
    DeleteRelations();
    Report(OnProgress, "RenameTables");
    RenameTables();
    Report(OnProgress, "CreateTables");
    CreateTables();
    Report(OnProgress, "CopyOldData");
    CopyOldData();
    Report(OnProgress, "DeleteOldTables");
    DeleteOldTables();
    Report(OnProgress, "CreateRelations");
    CreateRelations();
    Report(OnProgress, "CreateQueries");
    CreateQueries();
    workspace->CommitTrans();
    inTransaction = false;
  } catch (...) {
    try {
      if (inTransaction) workspace->Rollback();
    } catch (...) {
    }
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}
