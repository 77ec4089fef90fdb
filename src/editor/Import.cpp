#include "editor/Import.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "MDao/MDao.h"
#include "component/IndexFieldText.h"
#include "component/Schemora.h"
#include "editor/SchemoraEditor.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace {

// The first entries of a field's Properties collection are the engine's own
// (name, type, size and the like); only the entries after them can be
// user-defined properties worth carrying over.
constexpr int32_t FirstExtraProperty = 20;

// The "Description" property of a table or query, or empty when it cannot be
// read for any reason (absent, Null, not convertible).
template <class Object>
std::string ReadDescription(Object& object) {
  try {
    // Most objects have none: Find tells that without an error raised.
    dao::Ref<dao::Property> description = object.GetProperties()->Find("Description");
    return description ? description->Value().ToText() : std::string();
  } catch (...) {
    return std::string();
  }
}

void ImportField(TFieldDescList& fields, dao::Field& field) {
  std::string name = field.Name();
  int32_t type = field.Type();
  int32_t size = field.Size();
  int32_t attributes = field.Attributes();
  bool required = field.Required();
  std::string defaultValue = field.DefaultValue();
  std::string validationRule = field.ValidationRule();
  std::string validationText = field.ValidationText();

  auto properties = field.GetProperties();
  int32_t count = properties->Count();
  std::vector<dao::Ref<dao::Property>> kept;
  for (int32_t i = FirstExtraProperty; i < count; ++i) {
    dao::Ref<dao::Property> property = properties->Item(i);
    if (TSchemoraEditor::AllowedProperty(property->Name())) kept.push_back(std::move(property));
  }

  auto* desc = new TFieldDesc(&fields, name, type, size, attributes, required, defaultValue, validationRule,
                              validationText, static_cast<int32_t>(kept.size()));
  for (size_t k = 0; k < kept.size(); ++k) {
    TVariantRecord& record = desc->Props[k];
    record.Name = kept[k]->Name();
    record.PropType = static_cast<uint16_t>(kept[k]->Type());
    record.Value = kept[k]->Value();
  }
}

// An index field's sort order goes into its text (see IndexFieldText.h), the
// only place a description has for it, so that create makes it again.
void ImportIndex(TIndexDescList& indexes, dao::Index& index, const std::vector<std::string>& tableFields) {
  if (index.Foreign()) return;
  auto* desc = new TIndexDesc(&indexes, index.Name(), index.Primary(), index.Required(), index.Unique());
  auto fields = index.GetFields();
  int32_t count = fields->Count();
  for (int32_t i = 0; i < count; ++i) {
    dao::Ref<dao::Field> field = fields->Item(i);
    bool descending = (field->Attributes() & dao::dbDescending) != 0;
    new TIndexField(&desc->Fields, IndexFieldText(field->Name(), descending, tableFields));
  }
}

// Fills Tables; returns the names (lower case) of the system tables skipped.
std::set<std::string> ImportTables(TDatabaseDesc& desc, dao::Database& db) {
  std::set<std::string> systemTables;
  desc.Tables.Clear();
  auto tableDefs = db.GetTableDefs();
  int32_t count = tableDefs->Count();
  for (int32_t i = 0; i < count; ++i) {
    dao::Ref<dao::TableDef> tableDef = tableDefs->Item(i);
    if ((tableDef->Attributes() & dao::dbSystemObject) != 0) {
      systemTables.insert(vcl::LowerCase(tableDef->Name()));
      continue;
    }
    std::string description = ReadDescription(*tableDef);
    auto* table = new TTableDesc(&desc.Tables, tableDef->Name(), description);

    auto fields = tableDef->GetFields();
    int32_t fieldCount = fields->Count();
    for (int32_t f = 0; f < fieldCount; ++f) ImportField(table->Fields, *fields->Item(f));
    std::vector<std::string> fieldNames;
    for (const TFieldDesc* field : table->Fields.Items) fieldNames.push_back(field->Name);

    auto indexes = tableDef->GetIndexes();
    int32_t indexCount = indexes->Count();
    for (int32_t x = 0; x < indexCount; ++x) ImportIndex(table->Indexes, *indexes->Item(x), fieldNames);
  }
  return systemTables;
}

void ImportRelations(TDatabaseDesc& desc, dao::Database& db, const std::set<std::string>& systemTables) {
  desc.Relations.Clear();
  auto relations = db.GetRelations();
  int32_t count = relations->Count();
  for (int32_t i = 0; i < count; ++i) {
    dao::Ref<dao::Relation> relation = relations->Item(i);
    std::string table = relation->Table();
    std::string foreignTable = relation->ForeignTable();
    // Files touched by later Access versions relate system tables to each
    // other; such a relation refers to tables the description does not hold
    // and could not be created again.
    if (systemTables.count(vcl::LowerCase(table)) || systemTables.count(vcl::LowerCase(foreignTable))) continue;
    auto* rd = new TRelationDesc(&desc.Relations, relation->Name(), table, foreignTable, relation->Attributes());
    auto fields = relation->GetFields();
    int32_t fieldCount = fields->Count();
    for (int32_t f = 0; f < fieldCount; ++f) {
      dao::Ref<dao::Field> field = fields->Item(f);
      new TRelationField(&rd->Fields, field->Name(), field->ForeignName());
    }
  }
}

void ImportQueries(TDatabaseDesc& desc, dao::Database& db) {
  desc.Queries.Clear();
  auto queryDefs = db.GetQueryDefs();
  int32_t count = queryDefs->Count();
  for (int32_t i = 0; i < count; ++i) {
    dao::Ref<dao::QueryDef> query = queryDefs->Item(i);
    std::string description = ReadDescription(*query);
    new TQueryDesc(&desc.Queries, query->Name(), query->SQL(), description);
  }
}

// What the object model cannot describe, in the engine's own words (see
// TNativeObject): a SQLite file's tables made by other tools as written,
// triggers, partial and expression indexes, virtual tables, views.
void ImportNative(TDatabaseDesc& desc, dao::Database& db) {
  desc.NativeEngine.clear();
  desc.Native.clear();
  std::vector<dao::NativeObject> objects = db.NativeSchema();
  // What the engine could not keep in its own words either, named.
  for (const std::string& note : db.TakeNotes()) vcl::ShowNote(note);
  if (objects.empty()) return;
  desc.NativeEngine = db.NativeDialect();
  desc.Native.reserve(objects.size());
  for (dao::NativeObject& o : objects)
    desc.Native.push_back({std::move(o.type), std::move(o.name), std::move(o.table), std::move(o.sql)});
}

}  // namespace

void ImportMetadata(TDatabaseDesc& desc, const std::string& fileName) {
  // A file is checked by its kind before it is opened: a FIFO would block
  // the open, and an empty file would open as an empty database and empty
  // the description. A missing file and a folder are the engine's to report.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) vcl::CheckInputFile(fileName, "database");
  OpenEngine();
  Database = DBEngine->Workspaces(0)->OpenDatabase(fileName);
  // Hold the database here: nothing else may replace the global while the
  // import runs, but the close must reach the object that was opened.
  dao::Ref<dao::Database> db = Database;
  try {
    std::set<std::string> systemTables = ImportTables(desc, *db);
    ImportRelations(desc, *db, systemTables);
    ImportQueries(desc, *db);
    ImportNative(desc, *db);
  } catch (...) {
    dao::CloseAfterError(db);
    throw;
  }
  db->Close();
}
