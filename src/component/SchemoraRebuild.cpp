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
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "MDao/StatementLog.h"
#include "component/ConvertedFile.h"
#include "component/DescriptionCheck.h"
#include "component/RebuildPlan.h"
#include "component/RebuildWays.h"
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

// True when the engine refused a statement or a call (a change it cannot
// make, an object or property that is not there, a value that breaks a
// rule): the expected failures that may choose another way. A failure of
// the database itself (storage, a lost connection, a lock, a permission)
// is not one: another way would meet it too, or worse, hide it.
bool IsEngineRefusal(const ole::EOleException& e) {
  return e.Kind != ole::ErrorKind::IO && e.Kind != ole::ErrorKind::Busy && e.Kind != ole::ErrorKind::Permission;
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
// indexes and the same table properties. A property or item one side
// lacks, and values that cannot be compared, count as a difference; any
// other failure (the database lost, say) is raised.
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
  } catch (const ole::EOleException& e) {
    if (e.Kind != ole::ErrorKind::MissingObject) throw;
    return false;
  } catch (const ole::EVariantError&) {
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
                               e.ErrorCode, e.Kind, e.NativeCode);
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
                               e.ErrorCode, e.Kind, e.NativeCode);
    }
    // The new table was empty: what it holds now is what was copied.
    Report(OnProgress, "CopyOldData", pair.NewName, RecordCount(*tableDefs->Item(pair.NewName)));
  }
}

namespace {

// The stored queries' names and whether each is described unchanged.
bool SameQuery(dao::QueryDef& stored, const TQueryDesc& desc) {
  if (!SameName(stored.Name(), desc.Name) || stored.SQL() != desc.SQL) return false;
  std::string description;
  try {
    description = stored.GetProperties()->Item(std::string("Description"))->Value().ToText();
  } catch (const ole::EOleException& e) {
    if (e.Kind != ole::ErrorKind::MissingObject) throw;  // no Description: none
  } catch (const ole::EVariantError&) {
  }
  return description == (vcl::Trim(desc.Description).empty() ? std::string() : desc.Description);
}

const TQueryDesc* DescribedQuery(const TDatabaseDesc& desc, const std::string& name) {
  for (int q = 0; q < desc.Queries.GetCount(); ++q)
    if (SameName(desc.Queries.GetQuery(q)->Name, name)) return desc.Queries.GetQuery(q);
  return nullptr;
}

const TRelationDesc* DescribedRelation(const TDatabaseDesc& desc, const std::string& name) {
  for (int r = 0; r < desc.Relations.GetCount(); ++r)
    if (SameName(desc.Relations.GetRelation(r)->Name, name)) return desc.Relations.GetRelation(r);
  return nullptr;
}

const TTableDesc* DescribedTable(const TDatabaseDesc& desc, const std::string& name) {
  for (int t = 0; t < desc.Tables.GetCount(); ++t)
    if (SameName(desc.Tables.GetTable(t)->Name, name)) return desc.Tables.GetTable(t);
  return nullptr;
}

void ShowNotes() {
  for (const std::string& note : Database->TakeNotes()) vcl::ShowNote(note);
}

// The engine's error number for "an object of that name exists already".
constexpr int32_t kObjectExistsCode = 3012;

// The description's objects in the engine's own words, when they are
// written in the dialect of the database at hand; none otherwise.
const std::vector<TNativeObject>* NativeFor(const TDatabaseDesc& desc, dao::Database& db) {
  if (desc.Native.empty()) return nullptr;
  const std::string dialect = db.NativeDialect();
  if (dialect.empty() || !SameName(dialect, desc.NativeEngine)) return nullptr;
  return &desc.Native;
}

const TNativeObject* NativeTable(const std::vector<TNativeObject>& native, const std::string& name) {
  for (const TNativeObject& o : native)
    if (o.Type == "table" && SameName(o.Name, name)) return &o;
  return nullptr;
}

// The table an object belongs to. What belongs to a partition (the
// partition itself, its index, CHECK, trigger or comment) belongs to the
// table at the top of its tree, and is made when that table is described.
std::string NativeOwner(const std::vector<TNativeObject>& native, const TNativeObject& o) {
  std::string owner = o.Table;
  for (size_t steps = 0; steps <= native.size(); ++steps) {
    const TNativeObject* up = nullptr;
    for (const TNativeObject& p : native)
      if (p.Type == "partition" && SameName(p.Name, owner)) up = &p;
    if (!up) break;
    owner = up->Table;
  }
  return owner;
}

std::string NativeKind(const TNativeObject& o) { return o.Type.empty() ? std::string("object") : o.Type; }

// A table's text that makes a virtual table (CREATE VIRTUAL TABLE ...): such
// a table is not described, only named in the native objects.
bool IsVirtualTableText(const std::string& sql) {
  std::vector<std::string> words;
  std::string word;
  for (char c : sql + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(vcl::LowerCase(word));
      word.clear();
      if (words.size() == 2) break;
    } else {
      word += c;
    }
  }
  return words.size() == 2 && words[0] == "create" && words[1] == "virtual";
}

// The native objects the file holds as a rebuild begins, by kind and name
// (lower case): one of them missing later was dropped by the rebuild (a
// dependent of a removed field), not lacking, and is not made again.
std::set<std::string> NativeKeys(dao::Database& db) {
  std::set<std::string> keys;
  for (const dao::NativeObject& o : db.NativeSchema()) keys.insert(o.type + " " + vcl::LowerCase(o.name));
  return keys;
}

// Makes one native object; true when it was made, false when an object of
// its name is there already. Any other failure is told as a note: the
// object stays in the description, and the rest of the database is made.
// The objects told as not made, while a create gathers them (see
// BuildServerFromNative).
thread_local std::set<const TNativeObject*>* refusedNative = nullptr;

bool MakeNative(const TNativeObject& o) {
  try {
    Database->CreateNative({o.Type, o.Name, o.Table, o.SQL});
    return true;
  } catch (const ole::EOleException& e) {
    if (e.ErrorCode == kObjectExistsCode) return false;
    if (refusedNative) refusedNative->insert(&o);
    vcl::ShowNote("The " + NativeKind(o) + " '" + o.Name + "' of the description was not made: " + e.what());
    return false;
  }
}

// Makes several native objects at once (the engine reads its model again
// once), each failure told as MakeNative tells it.
void MakeNatives(const std::vector<const TNativeObject*>& objects) {
  if (objects.empty()) return;
  std::vector<dao::NativeObject> texts;
  texts.reserve(objects.size());
  for (const TNativeObject* o : objects) texts.push_back({o->Type, o->Name, o->Table, o->SQL});
  std::vector<std::optional<ole::EOleException>> errors = Database->CreateNatives(texts);
  for (size_t i = 0; i < objects.size() && i < errors.size(); ++i) {
    if (!errors[i] || errors[i]->ErrorCode == kObjectExistsCode) continue;
    const TNativeObject& o = *objects[i];
    if (refusedNative) refusedNative->insert(&o);
    vcl::ShowNote("The " + NativeKind(o) + " '" + o.Name + "' of the description was not made: " + errors[i]->what());
  }
}

// Deletes the relations that are not described as they stand (before the
// tables are made, and again after tables were made from their own text,
// whose foreign keys are read back as relations).
// The relations and queries a database holds, each with whether it is
// described as it stands; what a rebuild did to them is told from this
// taken before and after it, whichever step (a table dropped, a native
// text, the description's objects) did it.
struct TStoredObjects {
  std::vector<std::pair<std::string, bool>> relations, queries;
};

TStoredObjects StoredObjects(const TDatabaseDesc& desc) {
  TStoredObjects held;
  dao::Ref<dao::Relations> relations = Database->GetRelations();
  for (int i = 0; i < relations->Count(); ++i) {
    dao::Ref<dao::Relation> r = relations->Item(i);
    const TRelationDesc* d = DescribedRelation(desc, r->Name());
    held.relations.emplace_back(r->Name(), d && SameRelation(*r, *d));
  }
  dao::Ref<dao::QueryDefs> queries = Database->GetQueryDefs();
  for (int i = 0; i < queries->Count(); ++i) {
    dao::Ref<dao::QueryDef> q = queries->Item(i);
    const TQueryDesc* d = DescribedQuery(desc, q->Name());
    held.queries.emplace_back(q->Name(), d && SameQuery(*q, *d));
  }
  return held;
}

// Each relation or query the rebuild dropped, created or replaced (made
// anew from a changed description), as a progress event: DeleteRelation,
// CreateRelation, ReplaceRelation and the same of Query.
void ReportObjectChanges(const TProgressHandler& progress, const TStoredObjects& before, const TStoredObjects& after,
                         const char* kind) {
  if (!progress) return;
  const bool relations = std::string(kind) == "Relation";
  const auto& was = relations ? before.relations : before.queries;
  const auto& now = relations ? after.relations : after.queries;
  auto find = [](const std::vector<std::pair<std::string, bool>>& in, const std::string& name) {
    return std::find_if(in.begin(), in.end(), [&](const auto& o) { return SameName(o.first, name); });
  };
  for (const auto& [name, same] : was) {
    const auto there = find(now, name);
    if (there == now.end())
      Report(progress, std::string("Delete") + kind, name);
    else if (!same)
      Report(progress, std::string("Replace") + kind, there->first);
  }
  for (const auto& o : now)
    if (find(was, o.first) == was.end()) Report(progress, std::string("Create") + kind, o.first);
}

void DeleteUndescribedRelations(const TDatabaseDesc& desc) {
  dao::Ref<dao::Relations> relations = Database->GetRelations();
  for (int i = relations->Count() - 1; i >= 0; --i) {
    dao::Ref<dao::Relation> r = relations->Item(i);
    const TRelationDesc* d = DescribedRelation(desc, r->Name());
    if (!d || !SameRelation(*r, *d)) relations->Delete(r->Name());
  }
}

void DeleteUndescribedQueries(const TDatabaseDesc& desc) {
  dao::Ref<dao::QueryDefs> queries = Database->GetQueryDefs();
  for (int i = queries->Count() - 1; i >= 0; --i) {
    dao::Ref<dao::QueryDef> q = queries->Item(i);
    const TQueryDesc* d = DescribedQuery(desc, q->Name());
    if (!d || !SameQuery(*q, *d)) queries->Delete(q->Name());
  }
}

// A described table the file lacks, made from its own text together with
// its indexes (so that the comparison with the description that follows
// sees them); false when the description holds no text for it or the text
// cannot be made.
bool MakeNativeTable(const std::vector<TNativeObject>& native, const TTableDesc& table,
                     std::set<const TNativeObject*>& tried) {
  const TNativeObject* text = NativeTable(native, table.Name);
  if (!text || tried.count(text)) return false;
  tried.insert(text);
  if (!MakeNative(*text)) return false;
  for (const TNativeObject& o : native)
    if (o.Type == "index" && SameName(o.Table, text->Name)) {
      tried.insert(&o);
      MakeNative(o);
    }
  return true;
}

// What tables may need before they are made (PostgreSQL's enumerations,
// domains, sequences and functions), in their order, when the database
// lacks them.
// A function on a table's or view's rows names it as its Table, and is made
// after it.
// What MakeNativeTableRun did: Made, the tables first..End-1 made from their
// texts (each told as made); else nothing changed, and End says how far the
// run went (the tables to make one at a time).
struct TNativeRun {
  bool Made = false;
  int End = 0;
};

// The tables from `first` on that are not stored and whose text the
// description holds (not tried before), each with its indexes, made from
// those texts in one CreateNatives call, inside a nested transaction. A run
// of one table is left to MakeNativeTable; a run one of whose table texts
// fails is taken back whole, to be made one table at a time as before, so
// that its failures are met in the same order and what is then made from
// the description lands where it would.
TNativeRun MakeNativeTableRun(const std::vector<TNativeObject>& native, const TDatabaseDesc& desc, int first,
                              std::set<const TNativeObject*>& tried, const TProgressHandler& progress,
                              dao::Workspace& workspace) {
  struct Item {
    const TTableDesc* Table;
    const TNativeObject* Text;
    std::vector<const TNativeObject*> Indexes;
  };
  // By lower-case name, looked up once each (a search of the lists for
  // every table would grow with the square of the tables): the tables the
  // database holds, the description's table texts (the first of a name, as
  // NativeTable finds it) and the index texts of each table.
  std::set<std::string> stored;
  {
    dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
    const int count = tableDefs->Count();
    for (int i = 0; i < count; ++i) stored.insert(vcl::LowerCase(tableDefs->Item(i)->Name()));
  }
  std::map<std::string, const TNativeObject*> texts;
  std::map<std::string, std::vector<const TNativeObject*>> indexTexts;
  for (const TNativeObject& o : native) {
    if (o.Type == "table") texts.emplace(vcl::LowerCase(o.Name), &o);
    if (o.Type == "index") indexTexts[vcl::LowerCase(o.Table)].push_back(&o);
  }
  std::vector<Item> run;
  std::set<const TNativeObject*> inRun;
  int end = first;
  for (; end < desc.Tables.GetCount(); ++end) {
    const TTableDesc& table = *desc.Tables.GetTable(end);
    const std::string lower = vcl::LowerCase(table.Name);
    auto text = texts.find(lower);
    // A table named twice in the description: one call each.
    if (text == texts.end() || tried.count(text->second) || stored.count(lower) || !inRun.insert(text->second).second)
      break;
    auto indexes = indexTexts.find(vcl::LowerCase(text->second->Name));
    run.push_back(
        {&table, text->second, indexes == indexTexts.end() ? std::vector<const TNativeObject*>() : indexes->second});
  }
  if (run.size() < 2) return {false, end};
  std::vector<dao::NativeObject> objects;
  for (const Item& item : run) {
    objects.push_back({item.Text->Type, item.Text->Name, item.Text->Table, item.Text->SQL});
    for (const TNativeObject* o : item.Indexes) objects.push_back({o->Type, o->Name, o->Table, o->SQL});
  }
  workspace.BeginTrans();
  std::vector<std::optional<ole::EOleException>> errors;
  try {
    errors = Database->CreateNatives(objects);
  } catch (...) {
    workspace.Rollback();
    throw;
  }
  size_t at = 0;
  bool tableFailed = errors.size() != objects.size();
  for (const Item& item : run) {
    if (at < errors.size() && errors[at]) tableFailed = true;
    at += 1 + item.Indexes.size();
  }
  if (tableFailed) {
    workspace.Rollback();
    return {false, end};
  }
  workspace.CommitTrans();
  at = 0;
  for (const Item& item : run) {
    tried.insert(item.Text);
    ++at;
    for (const TNativeObject* o : item.Indexes) {
      tried.insert(o);
      const std::optional<ole::EOleException>& e = errors[at++];
      if (!e || e->ErrorCode == kObjectExistsCode) continue;
      if (refusedNative) refusedNative->insert(o);
      vcl::ShowNote("The " + NativeKind(*o) + " '" + o->Name + "' of the description was not made: " + e->what());
    }
    Report(progress, "CreateTable", item.Table->Name, 0);
  }
  return {true, end};
}

bool IsPrerequisite(const TNativeObject& o) {
  return o.Type == "type" || o.Type == "domain" || o.Type == "sequence" ||
         (o.Type == "function" && SameName(o.Table, o.Name));
}

void MakeNativePrerequisites(const std::vector<TNativeObject>& native, std::set<const TNativeObject*>& tried,
                             const std::set<std::string>& before) {
  for (const TNativeObject& o : native) {
    if (!IsPrerequisite(o) || tried.count(&o)) continue;
    tried.insert(&o);
    if (!before.count(o.Type + " " + vcl::LowerCase(o.Name))) MakeNative(o);
  }
}

// The native objects the file lacks, in their order, once every table is
// there: virtual tables, indexes, constraints, triggers and comments of
// tables that are described (or made here), views of described queries,
// foreign keys of described relations. A view made here whose query reads
// back otherwise than described goes again, and the query is made from its
// description; so does a foreign key. With `deferred` the triggers are not
// made but put there, to be made after rows are loaded.
void MakeNativeObjects(const TDatabaseDesc& desc, const std::vector<TNativeObject>& native,
                       const std::set<const TNativeObject*>& tried, const std::set<std::string>& before,
                       std::vector<const TNativeObject*>* deferred = nullptr) {
  std::vector<std::string> made;  // virtual tables and views made or present
  auto describedOwner = [&](const std::string& name) {
    if (DescribedTable(desc, name) || DescribedQuery(desc, name)) return true;
    for (const std::string& m : made)
      if (SameName(m, name)) return true;
    return false;
  };
  bool views = false, foreignKeys = false;
  for (const TNativeObject& o : native) {
    if (tried.count(&o)) continue;  // made, or told, with its table
    if (before.count(o.Type + " " + vcl::LowerCase(o.Name))) {
      made.push_back(o.Name);  // there when the rebuild began
      continue;
    }
    if (o.Type == "table") {
      // Described tables are made with the tables; one taken out of the
      // description is not made.
      if (DescribedTable(desc, o.Name) || !IsVirtualTableText(o.SQL)) continue;
      MakeNative(o);
      made.push_back(o.Name);
    } else if (o.Type == "view") {
      if (!DescribedQuery(desc, o.Name)) continue;
      views = MakeNative(o) || views;
    } else if (o.Type == "foreign key") {
      // A relation taken out of the description takes its key with it.
      if (!DescribedRelation(desc, o.Name) || !describedOwner(o.Table)) continue;
      foreignKeys = MakeNative(o) || foreignKeys;
    } else if (describedOwner(NativeOwner(native, o))) {
      if (deferred && o.Type == "trigger")
        deferred->push_back(&o);
      else
        MakeNative(o);
    }
  }
  if (views) DeleteUndescribedQueries(desc);
  if (foreignKeys) DeleteUndescribedRelations(desc);
}

// The changes of one table made in place, each by the engine's own call:
// indexes dropped, fields dropped, fields added at the end, indexes added,
// texts set.
void AlterTable(const TTableDesc& desc, const std::string& storedName, const TTableChange& change) {
  dao::Ref<dao::TableDef> table = Database->GetTableDefs()->Item(storedName);
  for (const std::string& name : change.DroppedIndexes) table->GetIndexes()->Delete(name);
  for (const std::string& name : change.DroppedFields) table->GetFields()->Delete(name);
  for (const std::string& name : change.AddedFields)
    for (int f = 0; f < desc.Fields.GetCount(); ++f) {
      const TFieldDesc& fd = *desc.Fields.GetField(f);
      if (fd.Name != name) continue;
      dao::Ref<dao::Field> field = table->CreateField(fd.Name, fd.FieldType, fd.Size);
      field->SetAttributes(fd.Attributes);
      field->SetRequired(fd.Required);
      field->SetDefaultValue(fd.DefaultValue);
      field->SetValidationRule(fd.ValidationRule);
      field->SetValidationText(fd.ValidationText);
      // With its properties: a calculated field's column is made from one.
      AddFieldProperties(*field, desc, fd);
      table->GetFields()->Append(field);
    }
  for (const std::string& name : change.AddedIndexes)
    for (int x = 0; x < desc.Indexes.GetCount(); ++x)
      if (desc.Indexes.GetIndex(x)->Name == name)
        table->GetIndexes()->Append(MakeIndex(*table, desc, *desc.Indexes.GetIndex(x)));
  for (const std::string& name : change.NewValidationTexts)
    for (int f = 0; f < desc.Fields.GetCount(); ++f)
      if (desc.Fields.GetField(f)->Name == name)
        table->GetFields()->Item(name)->SetValidationText(desc.Fields.GetField(f)->ValidationText);
  if (change.DescriptionChanges) {
    dao::Ref<dao::Properties> props = table->GetProperties();
    bool has = false;
    try {
      props->Item(std::string("Description"));
      has = true;
    } catch (const ole::EOleException& e) {
      if (e.Kind != ole::ErrorKind::MissingObject) throw;
    }
    const bool wanted = !vcl::Trim(desc.Description).empty();
    if (has && !wanted)
      props->Delete("Description");
    else if (has)
      props->Item(std::string("Description"))->SetValue(ole::Variant::Str(desc.Description));
    else if (wanted)
      props->Append(table->CreateProperty("Description", 10, ole::Variant::Str(desc.Description)));
  }
}

// Rewrites one table to its description through the engine; the rows of
// the shared fields go along.
void CopyTable(const TTableDesc& desc, const std::string& storedName, const TProgressHandler& progress) {
  dao::Ref<dao::TableDef> stored = Database->GetTableDefs()->Item(storedName);
  bool shared = false;
  {
    dao::Ref<dao::Fields> fields = stored->GetFields();
    for (int i = 0; i < fields->Count(); ++i)
      for (int f = 0; f < desc.Fields.GetCount(); ++f)
        shared = shared || SameName(fields->Item(i)->Name(), desc.Fields.GetField(f)->Name);
  }
  const int64_t oldRows = RecordCount(*stored);
  if (!shared) {
    Report(progress, "NoSharedField", desc.Name, oldRows);
    vcl::ShowMessage(
        vcl::Format("Table '%s' shares no field with the table it replaces: its %lld rows are not "
                    "carried over",
                    desc.Name.c_str(), static_cast<long long>(oldRows)));
  }
  dao::Ref<dao::TableDef> tableDef = MakeTableDef(desc);
  try {
    Database->ReplaceTable(*tableDef);
  } catch (const ole::EOleException& e) {
    if (e.Message.rfind("Cannot rebuild table", 0) == 0) throw;
    // A privilege the database refused is about the change, not the rows.
    if (e.Kind == ole::ErrorKind::Permission)
      throw ole::EOleException("Cannot rebuild table '" + desc.Name + "': " + e.Message, e.Source, e.ErrorCode, e.Kind,
                               e.NativeCode);
    throw ole::EOleException("Cannot carry the rows of table '" + desc.Name + "' over: " + e.Message, e.Source,
                             e.ErrorCode, e.Kind, e.NativeCode);
  }
  dao::Ref<dao::TableDef> now = Database->GetTableDefs()->Item(desc.Name);
  AddTableProperties(*now, desc);
  Report(progress, "CopyOldData", desc.Name, RecordCount(*now));
}

}  // namespace

namespace {

// A description no database can be made from (a table or field named
// twice, a relation on a field its table lacks) is refused before the
// database is opened, as the rebuild would fail on it halfway.
void CheckDescriptionBeforeRebuild(const TDatabaseDesc& desc) {
  try {
    CheckDescription(desc);
  } catch (const std::exception& e) {
    throw vcl::Exception(std::string("Cannot rebuild: ") + e.what() + " Nothing was changed.");
  }
}

// With RefuseLoss, the values the plan says the rebuild would lose or
// rewrite, named.
void RefuseLosses(const TSchemora& schemora, const TRebuildPlan& analysis) {
  if (!schemora.RebuildOptions.RefuseLoss || analysis.Losses.empty()) return;
  std::string list;
  for (const std::string& loss : analysis.Losses) list += (list.empty() ? "" : "; ") + loss;
  throw vcl::Exception("Rebuild refused: it would lose or change stored values (" + list +
                       "). Nothing was changed; --allow-loss lets it go ahead.");
}

}  // namespace

void CheckBeforeRebuild(TSchemora& schemora, const std::string& fileName, const TRebuildPlan* analysis) {
  CheckDescriptionBeforeRebuild(*schemora.DatabaseDesc);
  if (!schemora.RebuildOptions.RefuseLoss) return;
  // The plan reads the file as it stands; nothing has changed yet.
  TRebuildPlan read;
  if (!analysis) {
    read = AnalyseRebuild(schemora, fileName, true);
    analysis = &read;
  }
  RefuseLosses(schemora, *analysis);
}

namespace {

// The steps of a rebuild, on Database inside its open transaction: what is
// not described as it stands goes, tables are made (from the engine's own
// text where the description holds one) or brought to the description,
// then the native objects, relations and queries the database lacks. With
// `deferred`, the native triggers wait there (see MakeNativeObjects).
void RebuildSteps(TSchemora& schemora, dao::Workspace& workspace, std::vector<const TNativeObject*>* deferred,
                  const std::set<const TNativeObject*>* done = nullptr) {
  const TRebuildOptions& options = schemora.RebuildOptions;
  const TProgressHandler& progress = schemora.OnProgress;
  const TDatabaseDesc& desc = *schemora.DatabaseDesc;
  Database->SetDropDependents(options.DropDependents);
  Database->SetCopyWhole(options.ForceCopy);
  const std::vector<TNativeObject>* native = NativeFor(desc, *Database);
  const std::set<std::string> nativeBefore = native ? NativeKeys(*Database) : std::set<std::string>();
  // What was made (or told) already is not tried again.
  std::set<const TNativeObject*> nativeTried = done ? *done : std::set<const TNativeObject*>();
  // What the tables' own texts use (PostgreSQL's types, sequences,
  // functions) comes first.
  if (native) MakeNativePrerequisites(*native, nativeTried, nativeBefore);

  const TStoredObjects objectsBefore = progress ? StoredObjects(desc) : TStoredObjects();
  // Queries and relations that are not described as they stand go first:
  // what stays is neither deleted nor checked again.
  Report(progress, "DeleteQueries");
  DeleteUndescribedQueries(desc);
  Report(progress, "DeleteRelations");
  DeleteUndescribedRelations(desc);
  Report(progress, "DeleteTables");
  {
    std::unordered_set<std::string> described;
    for (int t = 0; t < desc.Tables.GetCount(); ++t) described.insert(vcl::LowerCase(desc.Tables.GetTable(t)->Name));
    dao::Ref<dao::TableDefs> tableDefs = Database->GetTableDefs();
    for (int i = tableDefs->Count() - 1; i >= 0; --i) {
      dao::Ref<dao::TableDef> t = tableDefs->Item(i);
      if (IsSystemTable(t->Attributes()) || described.count(vcl::LowerCase(t->Name()))) continue;
      const std::string name = t->Name();
      Report(progress, "DeleteTable", name, RecordCount(*t));
      tableDefs->Delete(name);
    }
  }
  Report(progress, "CreateTables");
  // The stored tables by name, read once the undescribed ones are gone and
  // kept up to date below as tables are made and rewritten.
  TStoredTables stored(*Database);
  // A table the description holds in the engine's own words is made from
  // that text (what the object model cannot say comes along); the
  // comparison below then brings it to the description.
  bool nativeTablesMade = false;
  for (int i = 0; i < desc.Tables.GetCount();) {
    const TTableDesc& table = *desc.Tables.GetTable(i);
    if (!stored.Find(table.Name).empty()) {
      ++i;
      continue;
    }
    // A run of tables held in the engine's words is made in one call where
    // it can be: the engine then reads its model once for the run, not
    // once per table and index.
    int end = i + 1;
    if (native) {
      const TNativeRun run = MakeNativeTableRun(*native, desc, i, nativeTried, progress, workspace);
      if (run.Made) {
        nativeTablesMade = true;
        // The texts name their own tables: the names are read again.
        stored.Reload(*Database);
        i = run.End;
        continue;
      }
      end = std::max(end, run.End);
    }
    // One table at a time: a table the run does not take, or every table of
    // a run one of whose texts failed (so that each failure is met, and the
    // tables are made, in the order of one call each).
    for (; i < end; ++i) {
      const TTableDesc& one = *desc.Tables.GetTable(i);
      if (!stored.Find(one.Name).empty()) continue;
      if (native && MakeNativeTable(*native, one, nativeTried)) {
        nativeTablesMade = true;
        stored.Reload(*Database);
        Report(progress, "CreateTable", one.Name, 0);
        continue;
      }
      dao::Ref<dao::TableDef> tableDef = MakeTableDef(one);
      Database->GetTableDefs()->Append(tableDef);
      stored.Made(tableDef->Name());
      AddTableProperties(*tableDef, one);
      Report(progress, "CreateTable", one.Name, 0);
    }
  }
  if (nativeTablesMade) DeleteUndescribedRelations(desc);
  ShowNotes();
  Report(progress, "CopyOldData");
  for (int i = 0; i < desc.Tables.GetCount(); ++i) {
    const TTableDesc& table = *desc.Tables.GetTable(i);
    const std::string storedName = stored.Find(table.Name);
    if (storedName.empty()) continue;
    TTableChange change = CompareTable(*Database->GetTableDefs()->Item(storedName), table, options.ForceCopy);
    if (change.Way == TTableWay::Keep) {
      // Not counted: counting the rows would cost more than the table's
      // whole share of the rebuild.
      Report(progress, "KeepTable", table.Name);
      continue;
    }
    if (change.Way == TTableWay::Alter) {
      // In its own savepoint: when the engine refuses a change in place
      // (a column SQLite cannot add, say), the table is copied. Any other
      // failure stops the rebuild.
      workspace.BeginTrans();
      try {
        AlterTable(table, storedName, change);
        workspace.CommitTrans();
        Report(progress, "AlterTable", table.Name);
        ShowNotes();
        continue;
      } catch (const ole::EOleException& e) {
        if (!IsEngineRefusal(e)) throw;
        workspace.Rollback();
        Database->SetDropDependents(options.DropDependents);
        Database->SetCopyWhole(options.ForceCopy);
        Database->TakeNotes();
      }
    }
    CopyTable(table, storedName, progress);
    stored.Renamed(storedName, table.Name);
    ShowNotes();
  }
  if (native) {
    Report(progress, "CreateNativeObjects");
    MakeNativeObjects(desc, *native, nativeTried, nativeBefore, deferred);
    ShowNotes();
  }
  Report(progress, "CreateRelations");
  {
    for (int r = 0; r < desc.Relations.GetCount(); ++r) {
      const TRelationDesc& rd = *desc.Relations.GetRelation(r);
      bool present = false;
      dao::Ref<dao::Relations> relations = Database->GetRelations();
      for (int i = 0; i < relations->Count() && !present; ++i) present = SameName(relations->Item(i)->Name(), rd.Name);
      if (present) continue;
      dao::Ref<dao::Relation> relation = Database->CreateRelation(rd.Name, rd.Table, rd.ForeignTable, rd.Attributes);
      for (int f = 0; f < rd.Fields.GetCount(); ++f) {
        dao::Ref<dao::Field> field = relation->CreateField(rd.Fields.GetField(f)->Name);
        field->SetForeignName(rd.Fields.GetField(f)->ForeignName);
        relation->GetFields()->Append(field);
      }
      relations->Append(relation);
    }
  }
  Report(progress, "CreateQueries");
  for (int q = 0; q < desc.Queries.GetCount(); ++q) {
    const TQueryDesc& qd = *desc.Queries.GetQuery(q);
    bool present = false;
    dao::Ref<dao::QueryDefs> queries = Database->GetQueryDefs();
    for (int i = 0; i < queries->Count() && !present; ++i) present = SameName(queries->Item(i)->Name(), qd.Name);
    if (present) continue;
    dao::Ref<dao::QueryDef> stored = Database->CreateQueryDef(qd.Name, qd.SQL);
    const std::string note = stored ? stored->ViewNote() : std::string();
    if (!note.empty()) vcl::ShowNote(NoViewNote(qd.Name, note, *stored, Database->EngineName()));
    if (!vcl::Trim(qd.Description).empty()) {
      dao::Ref<dao::QueryDef> item = Database->GetQueryDefs()->Item(qd.Name);
      item->GetProperties()->Append(item->CreateProperty("Description", 10, ole::Variant::Str(qd.Description)));
    }
  }
  ShowNotes();
  if (progress) {
    const TStoredObjects objectsAfter = StoredObjects(desc);
    ReportObjectChanges(progress, objectsBefore, objectsAfter, "Relation");
    ReportObjectChanges(progress, objectsBefore, objectsAfter, "Query");
  }
}

// The rebuild itself, in one transaction: committed, or with `trial` taken
// to the point of the commit and rolled back. With `checkLosses`, the
// values it would lose are refused (RefuseLoss) first, read through the
// same connection before anything changes: the file is opened once.
void RunRebuild(TSchemora& schemora, const std::string& fileName, bool trial,
                std::vector<const TNativeObject*>* deferred = nullptr, bool checkLosses = false) {
  OpenEngine();
  dao::Ref<dao::Workspace> workspace = DBEngine->Workspaces(0);
  Database = workspace->OpenDatabase(fileName, true, false);
  // What the tables as they stand cannot be given is refused before any
  // change, in the words of the plan.
  try {
    if (checkLosses && schemora.RebuildOptions.RefuseLoss)
      RefuseLosses(schemora, AnalyseRebuild(schemora, *Database, true));
    if (checkLosses && !schemora.RebuildOptions.RefuseLoss && schemora.RebuildOptions.Losses) {
      try {
        *schemora.RebuildOptions.Losses = AnalyseRebuild(schemora, *Database, true).Losses;
      } catch (const std::exception&) {
        // The rebuild itself names what keeps it from reading the database.
      }
    }
    RefuseInheritedTypes(*Database, *schemora.DatabaseDesc);
  } catch (...) {
    dao::CloseAfterError(Database);
    throw;
  }
  // All or nothing: every step runs in one transaction, committed only after
  // the last one. After an error it is rolled back, and a process that dies
  // before the commit leaves the file as it was.
  bool inTransaction = false;
  try {
    workspace->BeginTrans();
    inTransaction = true;
    RebuildSteps(schemora, *workspace, deferred);
    if (trial) {
      // Everything the commit would do but the commit itself; then the
      // database is closed inside its transaction, which throws all of it
      // away (on a server also what opening it began).
      Database->CheckPending();
      ShowNotes();
      Database->Close();
    } else {
      workspace->CommitTrans();
    }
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

}  // namespace

void TSchemora::RebuildDatabase(const std::string& fileName) {
  // A file its engine writes whole (an Access file): rebuilt in a scratch
  // and written anew; what the new file leaves out (allowed, RefuseLoss
  // unset) is named.
  if (auto backend = RewrittenBackendFor(fileName)) {
    for (const std::string& loss : RebuildConvertedFile(*this, *backend, fileName)) vcl::ShowNote("Lost: " + loss);
    return;
  }
  CheckDescriptionBeforeRebuild(*DatabaseDesc);
  RunRebuild(*this, fileName, false, nullptr, true);
}

void BuildFromNative(TSchemora& schemora, const std::string& path, std::vector<const TNativeObject*>* deferred) {
  // The file is new: nothing can be lost, and what depends on a field the
  // description took away since the text was read goes (each named in a
  // note) rather than stopping the create. No rebuild progress is shown.
  const TRebuildOptions saved = schemora.RebuildOptions;
  TProgressHandler progress;
  std::swap(progress, schemora.OnProgress);
  schemora.RebuildOptions = TRebuildOptions{};
  schemora.RebuildOptions.DropDependents = true;
  try {
    RunRebuild(schemora, path, false, deferred);
  } catch (...) {
    schemora.RebuildOptions = saved;
    std::swap(progress, schemora.OnProgress);
    throw;
  }
  schemora.RebuildOptions = saved;
  std::swap(progress, schemora.OnProgress);
}

void MakeDeferredNative(dao::Workspace& workspace, const std::string& path,
                        const std::vector<const TNativeObject*>& deferred) {
  if (deferred.empty()) return;
  Database = workspace.OpenDatabase(path, true, false);
  try {
    MakeNatives(deferred);
    ShowNotes();
  } catch (...) {
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}

bool BuildServerFromNative(TSchemora& schemora, dao::Workspace& workspace, bool withScript,
                           const std::function<void()>& fill) {
  const std::vector<TNativeObject>* native = NativeFor(*schemora.DatabaseDesc, *Database);
  if (!native) return false;
  // As BuildFromNative: nothing can be lost in a new database, and what
  // depends on a field the description took away goes, named.
  const TRebuildOptions saved = schemora.RebuildOptions;
  TProgressHandler progress;
  std::swap(progress, schemora.OnProgress);
  schemora.RebuildOptions = TRebuildOptions{};
  schemora.RebuildOptions.DropDependents = true;
  struct Restore {
    TSchemora& S;
    const TRebuildOptions& Options;
    TProgressHandler& Progress;
    ~Restore() {
      S.RebuildOptions = Options;
      std::swap(Progress, S.OnProgress);
    }
  } restore{schemora, saved, progress};
  // Rows loaded into the new tables do not fire the triggers: those are
  // made once the rows are in, as a restore of a dump makes them.
  std::set<const TNativeObject*> refused;
  refusedNative = &refused;
  struct Stop {
    ~Stop() { refusedNative = nullptr; }
  } stop;
  // Everything in the server's words that the description still names is
  // made first, in its order, the model read once: the rebuild's steps
  // then find it there and bring it to the description. Triggers wait for
  // a transfer's rows.
  const TDatabaseDesc& desc = *schemora.DatabaseDesc;
  std::vector<const TNativeObject*> batch, triggers;
  for (const TNativeObject& o : *native) {
    const std::string owner = NativeOwner(*native, o);
    const bool owned = DescribedTable(desc, owner) || DescribedQuery(desc, owner);
    if (o.Type == "table"         ? !DescribedTable(desc, o.Name)
        : o.Type == "view"        ? !DescribedQuery(desc, o.Name)
        : o.Type == "foreign key" ? !DescribedRelation(desc, o.Name) || !owned
                                  : !IsPrerequisite(o) && !owned)
      continue;
    (fill && o.Type == "trigger" ? triggers : batch).push_back(&o);
  }
  std::set<const TNativeObject*> done(batch.begin(), batch.end());
  done.insert(triggers.begin(), triggers.end());
  MakeNatives(batch);
  RebuildSteps(schemora, workspace, nullptr, &done);
  if (withScript) schemora.ProcessScript();
  if (fill) fill();
  MakeNatives(triggers);
  ShowNotes();
  // What was made and then went with a field or table the description
  // removed since the import (an index on it, a CHECK naming it) is named.
  const std::set<std::string> now = NativeKeys(*Database);
  for (const TNativeObject& o : *native) {
    if (refused.count(&o) || now.count(o.Type + " " + vcl::LowerCase(o.Name))) continue;
    const std::string owner = NativeOwner(*native, o);
    const bool owned = DescribedTable(desc, owner) || DescribedQuery(desc, owner);
    if (o.Type == "table" || o.Type == "view" || IsPrerequisite(o) || !owned) continue;
    if (o.Type == "foreign key" && !DescribedRelation(desc, o.Name)) continue;
    vcl::ShowNote("The " + NativeKind(o) + " '" + o.Name +
                  "' of the description is not in the new database: it "
                  "depended on what the description no longer holds.");
  }
  return true;
}

std::string RunAsTrial(TSchemora& schemora, std::vector<std::string>& notes, const std::function<void()>& run,
                       std::string* script) {
  struct Quiet {
    TSchemora& Schemora;
    std::vector<std::string>& Notes;
    // This thread's messages and notes only: a trial on another thread
    // keeps its own.
    vcl::TThreadMessageCapture Capture{[this](const std::string& t) { Notes.push_back(t); }};
    TProgressHandler OldProgress = std::exchange(Schemora.OnProgress, nullptr);
    ~Quiet() { Schemora.OnProgress = std::move(OldProgress); }
  } quiet{schemora, notes};
  std::string reason;
  std::optional<dao::TStatementLog> log;
  if (script) log.emplace();
  try {
    run();
  } catch (const std::exception& e) {
    reason = e.what();
    if (reason.empty()) reason = "an error without a message";
  }
  if (script) *script = dao::StatementScript(log->Entries());
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return reason;
}

std::string TrialVerdict(const std::string& operation, const std::vector<std::string>& notes,
                         const std::string& reason) {
  std::string text;
  if (!notes.empty()) {
    text += "\nNotes the " + operation + " would print:\n";
    for (const std::string& note : notes) text += "  " + note + "\n";
  }
  if (reason.empty()) return text + "\nThe " + operation + " would succeed.\n";
  return text + "\nWhat stops it: " + reason + "\n\nThe " + operation + " would fail.\n";
}

std::string TryRebuild(TSchemora& schemora, const std::string& fileName, const TRebuildPlan* analysis,
                       std::vector<std::string>& notes, std::string* script) {
  return RunAsTrial(
      schemora, notes,
      [&] {
        CheckBeforeRebuild(schemora, fileName, analysis);
        RunRebuild(schemora, fileName, true);
      },
      script);
}
