// The schema description: an ordered tree of tables (with fields, the
// fields' extra properties and indexes), relations and stored queries.
//
// Ownership: an item is created with `new` against its holding list, which
// it joins at the end; `delete item` removes it from that list again. A list
// owns its items: Clear destroys them, last first. List order is creation
// order and is significant everywhere (stream order, creation order in a
// database).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Exceptions.h"
#include "varhandle/VariantRecord.h"

template <class Item>
class TDescList {
 public:
  TDescList() = default;
  ~TDescList() { Clear(); }
  TDescList(const TDescList&) = delete;
  TDescList& operator=(const TDescList&) = delete;

  int GetCount() const { return static_cast<int>(Items.size()); }
  Item* Get(int index) const {
    if (index < 0 || index >= GetCount()) throw vcl::EListError(vcl::Format("List index out of bounds (%d)", index));
    return Items[static_cast<size_t>(index)];
  }
  // Destroys every item, the last one first.
  void Clear() {
    while (!Items.empty()) delete Items.back();
  }

  // Used by the items' constructors and destructors only.
  void Attach(Item* item) { Items.push_back(item); }
  void Detach(Item* item) {
    auto it = std::find(Items.rbegin(), Items.rend(), item);
    if (it != Items.rend()) Items.erase(std::next(it).base());
  }

  std::vector<Item*> Items;
};

// Base of every item: records the holding list and joins it; leaves it on
// destruction.
template <class Item, class List>
class TDescItem {
 public:
  explicit TDescItem(List* owner) : Owner(owner) {}
  virtual ~TDescItem() {
    if (self_) Owner->Detach(self_);
  }
  TDescItem(const TDescItem&) = delete;
  TDescItem& operator=(const TDescItem&) = delete;
  List* const Owner;

 protected:
  // Called last in each item's constructor, so an item whose construction
  // fails never joins its list.
  void Join() {
    Item* self = static_cast<Item*>(this);
    Owner->Attach(self);
    self_ = self;
  }

 private:
  Item* self_ = nullptr;
};

class TIndexField;
class TIndexFieldList : public TDescList<TIndexField> {
 public:
  TIndexField* GetField(int index) const { return Get(index); }
};

class TIndexField : public TDescItem<TIndexField, TIndexFieldList> {
 public:
  TIndexField(TIndexFieldList* owner, std::string name) : TDescItem(owner), Name(std::move(name)) { Join(); }
  std::string Name;
};

class TIndexDesc;
class TIndexDescList : public TDescList<TIndexDesc> {
 public:
  TIndexDesc* GetIndex(int index) const { return Get(index); }
};

class TIndexDesc : public TDescItem<TIndexDesc, TIndexDescList> {
 public:
  TIndexDesc(TIndexDescList* owner, std::string name, bool primary, bool required, bool unique)
      : TDescItem(owner), Name(std::move(name)), Primary(primary), Required(required), Unique(unique) {
    Join();
  }
  std::string Name;
  bool Primary;
  bool Required;
  bool Unique;
  TIndexFieldList Fields;
};

class TFieldDesc;
class TFieldDescList : public TDescList<TFieldDesc> {
 public:
  TFieldDesc* GetField(int index) const { return Get(index); }
};

class TFieldDesc : public TDescItem<TFieldDesc, TFieldDescList> {
 public:
  // Note the argument order of the last four: DefaultValue, ValidationRule,
  // ValidationText, PropCount. Props gets PropCount empty records.
  TFieldDesc(TFieldDescList* owner, std::string name, int32_t fieldType, int32_t size, int32_t attributes,
             bool required, std::string defaultValue, std::string validationRule, std::string validationText,
             int32_t propCount)
      : TDescItem(owner),
        Name(std::move(name)),
        FieldType(fieldType),
        Size(size),
        Attributes(attributes),
        Required(required),
        ValidationRule(std::move(validationRule)),
        ValidationText(std::move(validationText)),
        DefaultValue(std::move(defaultValue)),
        PropCount(propCount < 0 ? 0 : propCount),
        Props(static_cast<size_t>(PropCount)) {
    Join();
  }
  std::string Name;
  int32_t FieldType;
  int32_t Size;
  int32_t Attributes;
  bool Required;
  std::string ValidationRule;
  std::string ValidationText;
  std::string DefaultValue;
  int32_t PropCount;
  TVariantList Props;
};

class TTableDesc;
class TTableDescList : public TDescList<TTableDesc> {
 public:
  TTableDesc* GetTable(int index) const { return Get(index); }
};

class TTableDesc : public TDescItem<TTableDesc, TTableDescList> {
 public:
  TTableDesc(TTableDescList* owner, std::string name, std::string description)
      : TDescItem(owner), Name(std::move(name)), Description(std::move(description)) {
    Join();
  }
  ~TTableDesc() override {
    Indexes.Clear();
    Fields.Clear();
  }
  std::string Name;
  std::string Description;
  TFieldDescList Fields;
  TIndexDescList Indexes;
};

class TRelationField;
class TRelationFieldList : public TDescList<TRelationField> {
 public:
  TRelationField* GetField(int index) const { return Get(index); }
};

class TRelationField : public TDescItem<TRelationField, TRelationFieldList> {
 public:
  TRelationField(TRelationFieldList* owner, std::string name, std::string foreignName)
      : TDescItem(owner), Name(std::move(name)), ForeignName(std::move(foreignName)) {
    Join();
  }
  std::string Name;
  std::string ForeignName;
};

class TRelationDesc;
class TRelationDescList : public TDescList<TRelationDesc> {
 public:
  TRelationDesc* GetRelation(int index) const { return Get(index); }
};

class TRelationDesc : public TDescItem<TRelationDesc, TRelationDescList> {
 public:
  TRelationDesc(TRelationDescList* owner, std::string name, std::string table, std::string foreignTable,
                int32_t attributes)
      : TDescItem(owner),
        Name(std::move(name)),
        Table(std::move(table)),
        ForeignTable(std::move(foreignTable)),
        Attributes(attributes) {
    Join();
  }
  std::string Name;
  std::string Table;
  std::string ForeignTable;
  int32_t Attributes;
  TRelationFieldList Fields;
};

class TQueryDesc;
class TQueryDescList : public TDescList<TQueryDesc> {
 public:
  TQueryDesc* GetQuery(int index) const { return Get(index); }
};

class TQueryDesc : public TDescItem<TQueryDesc, TQueryDescList> {
 public:
  TQueryDesc(TQueryDescList* owner, std::string name, std::string sql, std::string description)
      : TDescItem(owner), Name(std::move(name)), SQL(std::move(sql)), Description(std::move(description)) {
    Join();
  }
  std::string Name;
  std::string SQL;
  std::string Description;
};

// An object of the database the description was read from, in that
// engine's own words: what the description's tables, fields, indexes,
// relations and queries cannot say (a SQLite table's declared types,
// collations, CHECKs, generated columns, key actions and options; triggers,
// partial and expression indexes, virtual tables, views with a column
// list; on PostgreSQL also enumerations, domains, sequences, functions,
// constraints, foreign keys and comments). Type is "table", "index",
// "trigger" or "view" (PostgreSQL adds "type", "domain", "sequence",
// "function", "constraint", "foreign key", "comment"); Table the table (or
// view) an index, trigger, constraint or comment is on, the object's own
// name otherwise; SQL the one statement that makes it.
struct TNativeObject {
  std::string Type;
  std::string Name;
  std::string Table;
  std::string SQL;
  // Spelt out rather than defaulted: this header reaches applications
  // through the public header, which C++17 compilers read too.
  bool operator==(const TNativeObject& o) const {
    return Type == o.Type && Name == o.Name && Table == o.Table && SQL == o.SQL;
  }
  bool operator!=(const TNativeObject& o) const { return !(*this == o); }
};

class TDatabaseDesc {
 public:
  TDatabaseDesc() = default;
  ~TDatabaseDesc() {
    Queries.Clear();
    Relations.Clear();
    Tables.Clear();
  }
  TDatabaseDesc(const TDatabaseDesc&) = delete;
  TDatabaseDesc& operator=(const TDatabaseDesc&) = delete;

  TTableDescList Tables;
  TRelationDescList Relations;
  TQueryDescList Queries;
  // The engine the native objects are written for ("SQLite", "PostgreSQL"), empty when
  // the description holds none; the objects in the order the source
  // database made them, which is an order they can be made in again.
  std::string NativeEngine;
  std::vector<TNativeObject> Native;
};
