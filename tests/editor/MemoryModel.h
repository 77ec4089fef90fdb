// A small in-memory database object model for the import's edge cases that
// no real engine here produces on demand: tables with arbitrary attribute
// bits, fields with a hand-made property collection (an extra property at
// exactly position 21, say), indexes without fields, "Description"
// properties that fail in different ways, and reads that fail half-way. The
// SQLite tests cover the same import on real files.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "platform/vcl/Exceptions.h"

namespace memdao {

using dao::Ref;
using ole::Variant;

// Stands in for a database engine by keeping a tree of objects in memory: an engine hands out a
// workspace, which opens databases by file name, and these lead to tables, relations, queries and
// their fields, indexes and properties. A test builds the tree with the Add methods and sets
// public data or failure switches, and code under test then reads it through the dao interfaces.
// Both sides share the same objects through Ref, so a change made after an Add call is still seen.
// Calls that would create, delete or execute throw, while the plain setters and Append do change
// the model.
[[noreturn]] inline void Fail(const std::string& message) { throw ole::EOleException(message, "memdao"); }

// Keeps objects in the order they were appended, which is also their index order. Names are not
// checked for duplicates, so a model can hold two objects of the same name.
template <class T>
class List : public dao::Collection<T> {
 public:
  int32_t Count() override { return static_cast<int32_t>(Items.size()); }
  Ref<T> Item(int32_t index) override {
    // The range check comes before the cast to size_t, since -1 would turn into a huge index. With
    // two items, 0 and 1 are valid and 2 throws.
    if (index < 0 || index >= Count()) Fail("Item not found in this collection.");
    return Items[static_cast<size_t>(index)];
  }
  Ref<T> Item(const std::string& name) override {
    // Both names are lowercased, so "description" finds "Description". When several items match,
    // the first one appended wins.
    for (auto& item : Items)
      if (vcl::LowerCase(item->Name()) == vcl::LowerCase(name)) return item;
    // Fail is declared noreturn, which is why this function and others that return a value can end
    // here without a return statement.
    Fail("Item not found in this collection.");
  }
  void Append(const Ref<T>& object) override { Items.push_back(object); }
  void Delete(const std::string&) override { Fail("read-only model"); }
  // Public so that a test can reach the stored objects directly, in any order or number the
  // interface would not offer.
  std::vector<Ref<T>> Items;
};

class Property : public dao::Property {
 public:
  Property(std::string name, int32_t type, Variant value) : name_(std::move(name)), type_(type), value_(value) {}
  std::string Name() override { return name_; }
  int32_t Type() override { return type_; }
  Variant Value() override {
    // The hook runs on every read, before the value is returned; if it throws, the caller gets the
    // exception and no value. An empty hook is skipped, because calling an empty std::function
    // would itself throw.
    if (OnValue) OnValue();
    return value_;
  }
  void SetValue(const Variant& v) override { value_ = v; }
  // Set on the Ref that Properties::Add returns. Name and Type do not run it, so a property can be
  // found by name and fail only when its value is read.
  std::function<void()> OnValue;  // may throw

 private:
  std::string name_;
  int32_t type_;
  Variant value_;
};

class Properties : public List<dao::Property> {
 public:
  // Returns the concrete type rather than the dao interface, so the caller can still set OnValue
  // on the very object that was stored.
  Ref<Property> Add(const std::string& name, int32_t type, Variant value) {
    auto p = std::make_shared<Property>(name, type, std::move(value));
    Items.push_back(p);
    return p;
  }
};

// Puts "Description" at index 1 behind a "Name" property, so code that takes the first property
// instead of searching by name gets "x" and not the text.
inline Ref<Properties> DescriptionProperties(const std::string& text) {
  auto props = std::make_shared<Properties>();
  props->Add("Name", 10, Variant::Str("x"));
  props->Add("Description", 10, Variant::Str(text));
  return props;
}

// The properties in Props are separate from the data members: changing Size_ does not change a
// property called "Size", and the reverse holds too.
class Field : public dao::Field {
 public:
  explicit Field(std::string name, int32_t type = dao::dbLong, int32_t size = 4)
      : Name_(std::move(name)), Type_(type), Size_(size) {}
  std::string Name() override { return Name_; }
  int32_t Type() override {
    // Only the type fails; the name stays readable, so an import can already have started on this
    // field when the exception arrives.
    if (FailType) Fail("Type cannot be read for field '" + Name_ + "'");
    return Type_;
  }
  int32_t Size() override { return Size_; }
  int32_t Attributes() override { return Attributes_; }
  void SetAttributes(int32_t v) override { Attributes_ = v; }
  bool Required() override { return Required_; }
  void SetRequired(bool v) override { Required_ = v; }
  std::string DefaultValue() override { return DefaultValue_; }
  void SetDefaultValue(const std::string& v) override { DefaultValue_ = v; }
  std::string ValidationRule() override { return ValidationRule_; }
  void SetValidationRule(const std::string& v) override { ValidationRule_ = v; }
  std::string ValidationText() override { return ValidationText_; }
  void SetValidationText(const std::string& v) override { ValidationText_ = v; }
  std::string ForeignName() override { return ForeignName_; }
  void SetForeignName(const std::string& v) override { ForeignName_ = v; }
  Ref<dao::Properties> GetProperties() override { return Props; }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { Fail("read-only model"); }

  // The engine's own 20 leading properties, then the given extra ones.
  void AddStandardProperties() {
    // The order fixes the positions: these take indexes 0 to 19, so on an empty collection the
    // next Add lands at index 20, the twenty-first place. Call this once and before adding extra
    // properties, as a second call would append all twenty again.
    static const char* const names[20] = {"Value",
                                          "Attributes",
                                          "CollatingOrder",
                                          "Type",
                                          "Name",
                                          "OrdinalPosition",
                                          "Size",
                                          "SourceField",
                                          "SourceTable",
                                          "ValidateOnSet",
                                          "DataUpdatable",
                                          "ForeignName",
                                          "DefaultValue",
                                          "ValidationRule",
                                          "ValidationText",
                                          "Required",
                                          "AllowZeroLength",
                                          "FieldSize",
                                          "OriginalValue",
                                          "VisibleValue"};
    // Each property has its own name as its value, so a test can tell from a value which position
    // was read.
    for (const char* n : names) Props->Add(n, 10, Variant::Str(n));
  }

  // The trailing underscore keeps the data apart from the accessor of the same name. Tests may
  // write these members directly.
  std::string Name_;
  int32_t Type_;
  int32_t Size_;
  int32_t Attributes_ = 0;
  bool Required_ = false;
  std::string DefaultValue_, ValidationRule_, ValidationText_, ForeignName_;
  // Starts as an empty collection of its own, not null, so a field without properties can be
  // walked like any other.
  Ref<Properties> Props = std::make_shared<Properties>();
  bool FailType = false;
};

class Index : public dao::Index {
 public:
  explicit Index(std::string name) : Name_(std::move(name)) {}
  std::string Name() override { return Name_; }
  bool Foreign() override { return Foreign_; }
  bool Primary() override { return Primary_; }
  void SetPrimary(bool v) override { Primary_ = v; }
  bool Required() override { return Required_; }
  void SetRequired(bool v) override { Required_ = v; }
  bool Unique() override { return Unique_; }
  void SetUnique(bool v) override { Unique_ = v; }
  Ref<dao::Fields> GetFields() override { return Fields; }
  Ref<dao::Field> CreateField(const std::string&) override { Fail("read-only model"); }
  // The new field carries just the name, with the default type and size, and no table is asked
  // whether it has such a field. An index that never gets this call has an empty field list, not a
  // null one.
  void AddField(const std::string& name) { Fields->Append(std::make_shared<Field>(name)); }

  std::string Name_;
  bool Foreign_ = false, Primary_ = false, Required_ = false, Unique_ = false;
  Ref<List<dao::Field>> Fields = std::make_shared<List<dao::Field>>();
};

class TableDef : public dao::TableDef {
 public:
  explicit TableDef(std::string name, int32_t attributes = 0) : Name_(std::move(name)), Attributes_(attributes) {}
  std::string Name() override { return Name_; }
  void SetName(const std::string& v) override { Name_ = v; }
  int32_t Attributes() override { return Attributes_; }
  Ref<dao::Fields> GetFields() override { return Fields; }
  Ref<dao::Indexes> GetIndexes() override { return Indexes; }
  Ref<dao::Properties> GetProperties() override {
    // Throws a standard exception instead of the ole::EOleException that Fail uses, so a handler
    // for EOleException alone does not catch it.
    if (FailProperties) throw std::runtime_error("properties unavailable");
    return Props;
  }
  Ref<dao::Field> CreateField(const std::string&, int32_t, int32_t) override { Fail("read-only model"); }
  Ref<dao::Index> CreateIndex(const std::string&) override { Fail("read-only model"); }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { Fail("read-only model"); }

  // The returned Ref is the stored field, so attributes, rules or FailType can be set on it
  // afterwards.
  Ref<Field> AddField(const std::string& name, int32_t type = dao::dbLong, int32_t size = 4) {
    auto f = std::make_shared<Field>(name, type, size);
    Fields->Append(f);
    return f;
  }
  Ref<Index> AddIndex(const std::string& name) {
    auto x = std::make_shared<Index>(name);
    Indexes->Append(x);
    return x;
  }

  std::string Name_;
  int32_t Attributes_;
  Ref<List<dao::Field>> Fields = std::make_shared<List<dao::Field>>();
  Ref<List<dao::Index>> Indexes = std::make_shared<List<dao::Index>>();
  Ref<Properties> Props = std::make_shared<Properties>();
  bool FailProperties = false;
};

// Tables are held by name only and are not looked up, so a relation may name a table the database
// does not have.
class Relation : public dao::Relation {
 public:
  Relation(std::string name, std::string table, std::string foreignTable, int32_t attributes)
      : Name_(std::move(name)),
        Table_(std::move(table)),
        ForeignTable_(std::move(foreignTable)),
        Attributes_(attributes) {}
  std::string Name() override { return Name_; }
  std::string Table() override {
    // ForeignTable and Name still work when this fails, which leaves the relation half readable.
    if (FailTable) Fail("Table of relation '" + Name_ + "' cannot be read");
    return Table_;
  }
  std::string ForeignTable() override { return ForeignTable_; }
  int32_t Attributes() override { return Attributes_; }
  Ref<dao::Fields> GetFields() override { return Fields; }
  Ref<dao::Field> CreateField(const std::string&) override { Fail("read-only model"); }
  // One Field holds both sides of a pair: AddPair("id", "pid") gives a field with Name "id" and
  // ForeignName "pid". For a key of several fields, call it once per pair; the call order is the
  // pair order.
  void AddPair(const std::string& name, const std::string& foreignName) {
    auto f = std::make_shared<Field>(name);
    f->ForeignName_ = foreignName;
    Fields->Append(f);
  }

  std::string Name_, Table_, ForeignTable_;
  int32_t Attributes_;
  Ref<List<dao::Field>> Fields = std::make_shared<List<dao::Field>>();
  bool FailTable = false;
};

class QueryDef : public dao::QueryDef {
 public:
  QueryDef(std::string name, std::string sql) : Name_(std::move(name)), SQL_(std::move(sql)) {}
  std::string Name() override { return Name_; }
  std::string SQL() override { return SQL_; }
  Ref<dao::Properties> GetProperties() override { return Props; }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { Fail("read-only model"); }

  std::string Name_, SQL_;
  Ref<Properties> Props = std::make_shared<Properties>();
};

class Database : public dao::Database {
 public:
  std::string Name() override { return "memory"; }
  Ref<dao::TableDefs> GetTableDefs() override { return Tables; }
  Ref<dao::Relations> GetRelations() override { return Relations; }
  Ref<dao::QueryDefs> GetQueryDefs() override { return Queries; }
  Ref<dao::TableDef> CreateTableDef(const std::string&) override { Fail("read-only model"); }
  Ref<dao::Relation> CreateRelation(const std::string&, const std::string&, const std::string&, int32_t) override {
    Fail("read-only model");
  }
  Ref<dao::QueryDef> CreateQueryDef(const std::string&, const std::string&) override { Fail("read-only model"); }
  void Execute(const std::string&) override { Fail("read-only model"); }
  // Only counts. The collections stay readable, and the same object can be opened again.
  void Close() override { ++CloseCount; }

  Ref<TableDef> AddTable(const std::string& name, int32_t attributes = 0) {
    auto t = std::make_shared<TableDef>(name, attributes);
    Tables->Append(t);
    return t;
  }
  Ref<Relation> AddRelation(const std::string& name, const std::string& table, const std::string& foreignTable,
                            int32_t attributes = 0) {
    auto r = std::make_shared<Relation>(name, table, foreignTable, attributes);
    Relations->Append(r);
    return r;
  }
  Ref<QueryDef> AddQuery(const std::string& name, const std::string& sql) {
    auto q = std::make_shared<QueryDef>(name, sql);
    Queries->Append(q);
    return q;
  }

  Ref<List<dao::TableDef>> Tables = std::make_shared<List<dao::TableDef>>();
  Ref<List<dao::Relation>> Relations = std::make_shared<List<dao::Relation>>();
  Ref<List<dao::QueryDef>> Queries = std::make_shared<List<dao::QueryDef>>();
  int CloseCount = 0;
};

// Opens the databases it was given by file name; any other name fails as a
// missing file does.
class Workspace : public dao::Workspace {
 public:
  Ref<dao::Database> CreateDatabase(const std::string&, const std::string&, int32_t) override {
    Fail("read-only model");
  }
  Ref<dao::Database> OpenDatabase(const std::string& fileName) override {
    // The lookup is an exact, case-sensitive match, unlike the lookup by name in List.
    auto it = Files.find(fileName);
    if (it == Files.end()) Fail("Could not find file '" + fileName + "'.");
    // Reached only by successful opens and summed over all files, whereas CloseCount belongs to
    // one database. To check that everything was closed, add up the CloseCount of each database
    // opened.
    ++OpenCount;
    return it->second;
  }
  // The two flags are ignored, and going through the other overload means both kinds of open are
  // counted and fail alike.
  Ref<dao::Database> OpenDatabase(const std::string& fileName, bool, bool) override { return OpenDatabase(fileName); }
  std::map<std::string, Ref<Database>> Files;
  int OpenCount = 0;
};

class Engine : public dao::Engine {
 public:
  Ref<dao::Workspace> Workspaces(int32_t index) override {
    // There is just one workspace, at index 0; a test registers its databases in Default->Files
    // before the code under test opens them.
    if (index != 0) Fail("Item not found in this collection.");
    return Default;
  }
  void CompactDatabase(const std::string&, const std::string&) override { Fail("read-only model"); }
  void RepairDatabase(const std::string&) override { Fail("read-only model"); }
  Ref<Workspace> Default = std::make_shared<Workspace>();
};

}  // namespace memdao
