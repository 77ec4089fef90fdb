/*
 * Builds a read-only tree of dao objects (database, tables, fields, indexes, relations, queries
 * and their properties) from a RawSchema already in memory. Builder reads the catalogue objects
 * first, then makes the tables, the queries and last the relations, which take their field types
 * from the tables made before them. The finished objects hold their own copies of what they show,
 * and methods that would change something go through ReadOnly. In a salvaging read, damage to a
 * table's definition is noted and the damaged part left out where a normal read raises. Rows are
 * not part of the tree; ReadRows goes back to the file by name.
 */
#include "engine/access/AccessModel.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessQuerySql.h"
#include "engine/access/AccessRows.h"
#include "engine/access/writer/JetQueryRows.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "platform/vcl/Exceptions.h"

namespace access_engine {

using dao::Ref;
using ole::Variant;

std::string ReadOnlyMessage(const std::string& fileName) { return "Database '" + fileName + "' is read-only."; }

namespace {

// The Source of the errors this engine's objects raise.
const char* const kErrorSource = "Schemora.Access";
const char* const kNotFound = "Item not found in this collection.";
const char* const kPropertyNotFound = "Property not found.";

// Every change is refused as the other engines refuse a write to a
// read-only database: Permission, under this engine's name.
[[noreturn]] void ReadOnly(const std::string& db) {
  // Since this cannot return, overrides with a result, such as CreateField, can consist of this
  // call alone without a return statement.
  throw ole::EOleException(ReadOnlyMessage(db), kErrorSource, sqlite_engine::err::kReadOnly,
                           ole::ErrorKind::Permission);
}

// Names are equal without regard to ASCII letter case (as vcl::LowerCase
// folds them), compared in place: the model's lookups run for every
// property of every field.
bool SameName(std::string_view a, std::string_view b) {
  // Folding ASCII letters does not change a length, so names of different sizes cannot match and
  // the loop needs one bound for both.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside A to Z are compared as they are, so ID equals id, while accented letters in
    // UTF-8 match only in the same case.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The database's name, for the read-only refusal: one string shared by
// every property of a file rather than a copy in each.
using DbName = std::shared_ptr<const std::string>;

// One property whose name, type and value stay as they were built. The type is held apart from the
// variant because the two can differ: a field's Value property has the field's type but an empty
// variant. The shared name must not be null, as SetValue dereferences it for its message.
class PropertyImpl : public dao::Property {
 public:
  PropertyImpl(DbName db, std::string name, int32_t type, Variant value)
      : db_(std::move(db)), name_(std::move(name)), type_(type), value_(std::move(value)) {}
  std::string Name() override { return name_; }
  int32_t Type() override { return type_; }
  Variant Value() override { return value_; }
  void SetValue(const Variant&) override { ReadOnly(*db_); }

 private:
  DbName db_;
  std::string name_;
  int32_t type_;
  Variant value_;
};

// A fixed collection: walked by position, found by name without regard to
// case; Append and Delete refuse.
template <class T>
class ListImpl : public dao::Collection<T> {
 public:
  // The not-found text is kept as a pointer and not copied, so it must outlive the collection; the
  // callers here pass string constants.
  ListImpl(std::string db, std::vector<Ref<T>> items, const char* notFoundByName = kNotFound)
      : db_(std::move(db)), items_(std::move(items)), notFoundByName_(notFoundByName) {}
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  Ref<T> Item(int32_t index) override {
    // The sign is tested before the cast, since a negative index turned into size_t would be a
    // huge number. Valid positions run from 0 to Count() - 1, and an empty list refuses every
    // index.
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
      throw ole::EOleException(kNotFound, kErrorSource, sqlite_engine::err::kItemNotFound,
                               ole::ErrorKind::MissingObject);
    return items_[static_cast<size_t>(index)];
  }
  Ref<T> Item(const std::string& name) override {
    // A linear search in list order, so of two items whose names differ only in case the first one
    // is returned.
    for (const auto& item : items_)
      if (SameName(item->Name(), name)) return item;
    throw ole::EOleException(notFoundByName_, kErrorSource, sqlite_engine::err::kItemNotFound,
                             ole::ErrorKind::MissingObject);
  }
  void Append(const Ref<T>&) override { ReadOnly(db_); }
  void Delete(const std::string&) override { ReadOnly(db_); }

 private:
  std::string db_;
  std::vector<Ref<T>> items_;
  const char* notFoundByName_;
};

using PropertyList = std::vector<Ref<dao::Property>>;

// Gives property collections their own wording for a name that is missing. A position out of range
// still raises the general item message.
Ref<dao::Properties> MakeProperties(const std::string& db, PropertyList list) {
  return std::make_shared<ListImpl<dao::Property>>(db, std::move(list), kPropertyNotFound);
}

// The values of one field, passed by copy to the field object, to its properties and to the
// builder's list of table columns. The zero defaults remain visible for a relation field whose
// column is not found: it keeps type 0 and size 0.
struct FieldData {
  std::string name;
  int32_t type = 0;
  int32_t size = 0;
  int32_t attributes = 0;
  bool required = false;
  bool allowZeroLength = false;
  std::string defaultValue, validationRule, validationText, foreignName;
};

// A field's properties: the twenty built-in ones, made when first asked
// for (an import reads only the stored ones after them, and a file holds
// thousands of fields), then the stored ones in stored order. Found by
// name without regard to case; Append and Delete refuse.
class FieldPropertiesImpl : public dao::Properties {
 public:
  // The position of a name here is the case number in Make, and the array's length fixes where the
  // stored properties begin. Adding or moving a name needs the same change in that switch.
  // Builder::FieldProperties also checks stored names against this list.
  static constexpr const char* kBuiltIn[] = {"Value",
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
  static constexpr int32_t kBuiltInCount = static_cast<int32_t>(std::size(kBuiltIn));

  FieldPropertiesImpl(DbName db, const FieldData& f, std::string table, int ordinal, int32_t langId,
                      std::vector<Ref<dao::Property>> stored)
      : db_(std::move(db)),
        f_(f),
        table_(std::move(table)),
        ordinal_(ordinal),
        langId_(langId),
        stored_(std::move(stored)) {}

  // Counts the built-in properties without making them, so asking for the count costs nothing
  // extra.
  int32_t Count() override { return kBuiltInCount + static_cast<int32_t>(stored_.size()); }
  Ref<dao::Property> Item(int32_t index) override {
    if (index < 0 || index >= Count())
      throw ole::EOleException(kNotFound, kErrorSource, sqlite_engine::err::kItemNotFound,
                               ole::ErrorKind::MissingObject);
    // Positions from 20 on belong to the stored properties: with three of them, index 20 is the
    // first and 22 the last.
    if (index >= kBuiltInCount) return stored_[static_cast<size_t>(index - kBuiltInCount)];
    // The array of slots is allocated at the first built-in property asked for, and each slot is
    // filled once, so later calls return the same object. Reading thus changes the collection, and
    // callers on several threads need a lock of their own.
    if (!made_) made_ = std::make_unique<std::array<Ref<dao::Property>, kBuiltInCount>>();
    Ref<dao::Property>& made = (*made_)[static_cast<size_t>(index)];
    if (!made) made = Make(index);
    return made;
  }
  Ref<dao::Property> Item(const std::string& name) override {
    // Names are compared with the constant list, so a search makes no property but the one it
    // finds. Built-in names come first and would win over a stored property of the same name.
    for (int32_t i = 0; i < kBuiltInCount; ++i)
      if (SameName(kBuiltIn[i], name)) return Item(i);
    for (const auto& p : stored_)
      if (SameName(p->Name(), name)) return p;
    throw ole::EOleException(kPropertyNotFound, kErrorSource, sqlite_engine::err::kItemNotFound,
                             ole::ErrorKind::MissingObject);
  }
  void Append(const Ref<dao::Property>&) override { ReadOnly(*db_); }
  void Delete(const std::string&) override { ReadOnly(*db_); }

 private:
  // Makes the built-in property at a position, which must be within kBuiltIn because the name is
  // read from there unchecked; Item has tested it. Value, OriginalValue and VisibleValue carry the
  // field's type with an empty variant, since a field of a schema stands on no row.
  Ref<dao::Property> Make(int32_t index) const {
    auto prop = [&](int32_t type, Variant v) {
      return std::make_shared<PropertyImpl>(db_, kBuiltIn[index], type, std::move(v));
    };
    switch (index) {
      case 0:
        return prop(f_.type, Variant());
      case 1:
        return prop(dao::dbLong, Variant::I4(f_.attributes));
      case 2:
        return prop(dao::dbLong, Variant::I4(langId_));
      case 3:
        return prop(dao::dbInteger, Variant::I2(static_cast<int16_t>(f_.type)));
      case 4:
        return prop(dao::dbText, Variant::Str(f_.name));
      case 5:
        return prop(dao::dbInteger, Variant::I2(static_cast<int16_t>(ordinal_)));
      case 6:
        return prop(dao::dbLong, Variant::I4(f_.size));
      case 7:
        return prop(dao::dbText, Variant::Str(f_.name));
      case 8:
        return prop(dao::dbText, Variant::Str(table_));
      case 9:
        return prop(dao::dbBoolean, Variant::Bool(false));
      case 10:
        return prop(dao::dbBoolean, Variant::Bool(false));
      case 11:
        return prop(dao::dbText, Variant::Str(f_.foreignName));
      case 12:
        return prop(dao::dbText, Variant::Str(f_.defaultValue));
      case 13:
        return prop(dao::dbText, Variant::Str(f_.validationRule));
      case 14:
        return prop(dao::dbText, Variant::Str(f_.validationText));
      case 15:
        return prop(dao::dbBoolean, Variant::Bool(f_.required));
      case 16:
        return prop(dao::dbBoolean, Variant::Bool(f_.allowZeroLength));
      case 17:
        return prop(dao::dbLong, Variant::I4(0));
      default:
        return prop(f_.type, Variant());  // OriginalValue, VisibleValue
    }
  }

  DbName db_;
  FieldData f_;
  std::string table_;
  int ordinal_;
  int32_t langId_;
  std::vector<Ref<dao::Property>> stored_;
  // The built-in properties made so far (none until one is asked for).
  std::unique_ptr<std::array<Ref<dao::Property>, kBuiltInCount>> made_;
};

// Serves table columns, index keys and relation fields alike; what differs is the FieldData given
// to it. The attributes of an index key, for instance, say only whether it is descending. The
// property collection holds a second copy of the same data, so both must be built from one
// FieldData or the getters and the properties would disagree.
class FieldImpl : public dao::Field {
 public:
  FieldImpl(std::string db, FieldData d, Ref<dao::Properties> props)
      : db_(std::move(db)), d_(std::move(d)), props_(std::move(props)) {}
  std::string Name() override { return d_.name; }
  int32_t Type() override { return d_.type; }
  int32_t Size() override { return d_.size; }
  int32_t Attributes() override { return d_.attributes; }
  void SetAttributes(int32_t) override { ReadOnly(db_); }
  bool Required() override { return d_.required; }
  void SetRequired(bool) override { ReadOnly(db_); }
  std::string DefaultValue() override { return d_.defaultValue; }
  void SetDefaultValue(const std::string&) override { ReadOnly(db_); }
  std::string ValidationRule() override { return d_.validationRule; }
  void SetValidationRule(const std::string&) override { ReadOnly(db_); }
  std::string ValidationText() override { return d_.validationText; }
  void SetValidationText(const std::string&) override { ReadOnly(db_); }
  std::string ForeignName() override { return d_.foreignName; }
  void SetForeignName(const std::string&) override { ReadOnly(db_); }
  Ref<dao::Properties> GetProperties() override { return props_; }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { ReadOnly(db_); }

 private:
  std::string db_;
  FieldData d_;
  Ref<dao::Properties> props_;
};

class IndexImpl : public dao::Index {
 public:
  // Five flags of the same type stand side by side in the order primary, unique, required,
  // foreign, ignore nulls. A call with two of them swapped still compiles, so check the order when
  // changing one.
  IndexImpl(std::string db, std::string name, bool primary, bool unique, bool required, bool foreign, bool ignoreNulls,
            Ref<dao::Fields> fields)
      : db_(std::move(db)),
        name_(std::move(name)),
        primary_(primary),
        unique_(unique),
        required_(required),
        foreign_(foreign),
        ignoreNulls_(ignoreNulls),
        fields_(std::move(fields)) {}
  std::string Name() override { return name_; }
  bool Foreign() override { return foreign_; }
  bool Primary() override { return primary_; }
  void SetPrimary(bool) override { ReadOnly(db_); }
  bool Required() override { return required_; }
  void SetRequired(bool) override { ReadOnly(db_); }
  bool Unique() override { return unique_; }
  void SetUnique(bool) override { ReadOnly(db_); }
  bool IgnoreNulls() override { return ignoreNulls_; }
  Ref<dao::Fields> GetFields() override { return fields_; }
  Ref<dao::Field> CreateField(const std::string&) override { ReadOnly(db_); }

 private:
  std::string db_, name_;
  bool primary_, unique_, required_, foreign_, ignoreNulls_;
  Ref<dao::Fields> fields_;
};

// Holds a table's finished collections. Its attributes also appear among the properties as
// Attributes, and BuildTable hands the same computed value to both places.
class TableDefImpl : public dao::TableDef {
 public:
  TableDefImpl(std::string db, std::string name, int32_t attributes, Ref<dao::Fields> fields, Ref<dao::Indexes> indexes,
               Ref<dao::Properties> props)
      : db_(std::move(db)),
        name_(std::move(name)),
        attributes_(attributes),
        fields_(std::move(fields)),
        indexes_(std::move(indexes)),
        props_(std::move(props)) {}
  std::string Name() override { return name_; }
  void SetName(const std::string&) override { ReadOnly(db_); }
  int32_t Attributes() override { return attributes_; }
  Ref<dao::Fields> GetFields() override { return fields_; }
  Ref<dao::Indexes> GetIndexes() override { return indexes_; }
  Ref<dao::Properties> GetProperties() override { return props_; }
  Ref<dao::Field> CreateField(const std::string&, int32_t, int32_t) override { ReadOnly(db_); }
  Ref<dao::Index> CreateIndex(const std::string&) override { ReadOnly(db_); }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { ReadOnly(db_); }

 private:
  std::string db_, name_;
  int32_t attributes_;
  Ref<dao::Fields> fields_;
  Ref<dao::Indexes> indexes_;
  Ref<dao::Properties> props_;
};

// Table is the referenced side and ForeignTable the side that holds the foreign key. Each field's
// Name is a column of the first and its ForeignName the matching column of the second.
class RelationImpl : public dao::Relation {
 public:
  RelationImpl(std::string db, std::string name, std::string table, std::string foreignTable, int32_t attributes,
               Ref<dao::Fields> fields)
      : db_(std::move(db)),
        name_(std::move(name)),
        table_(std::move(table)),
        foreignTable_(std::move(foreignTable)),
        attributes_(attributes),
        fields_(std::move(fields)) {}
  std::string Name() override { return name_; }
  std::string Table() override { return table_; }
  std::string ForeignTable() override { return foreignTable_; }
  int32_t Attributes() override { return attributes_; }
  Ref<dao::Fields> GetFields() override { return fields_; }
  Ref<dao::Field> CreateField(const std::string&) override { ReadOnly(db_); }

 private:
  std::string db_, name_, table_, foreignTable_;
  int32_t attributes_;
  Ref<dao::Fields> fields_;
};

// Keeps the query's text next to its properties. BuildQuery settles the final text before it makes
// either, so SQL() and the SQL property agree.
class QueryDefImpl : public dao::QueryDef {
 public:
  QueryDefImpl(std::string db, std::string name, std::string sql, Ref<dao::Properties> props)
      : db_(std::move(db)), name_(std::move(name)), sql_(std::move(sql)), props_(std::move(props)) {}
  std::string Name() override { return name_; }
  std::string SQL() override { return sql_; }
  Ref<dao::Properties> GetProperties() override { return props_; }
  Ref<dao::Property> CreateProperty(const std::string&, int32_t, const Variant&) override { ReadOnly(db_); }

 private:
  std::string db_, name_, sql_;
  Ref<dao::Properties> props_;
};

// The root of the tree. Its name is the file's name and has two uses: it appears in the refusals,
// and ReadRows passes it on to open the file again.
class DatabaseImpl : public dao::Database {
 public:
  DatabaseImpl(std::string name, Ref<dao::TableDefs> tables, Ref<dao::Relations> relations, Ref<dao::QueryDefs> queries)
      : name_(std::move(name)),
        tables_(std::move(tables)),
        relations_(std::move(relations)),
        queries_(std::move(queries)) {}
  std::string Name() override { return name_; }
  Ref<dao::TableDefs> GetTableDefs() override { return tables_; }
  Ref<dao::Relations> GetRelations() override { return relations_; }
  Ref<dao::QueryDefs> GetQueryDefs() override { return queries_; }
  Ref<dao::TableDef> CreateTableDef(const std::string&) override { ReadOnly(name_); }
  Ref<dao::Relation> CreateRelation(const std::string&, const std::string&, const std::string&, int32_t) override {
    ReadOnly(name_);
  }
  Ref<dao::QueryDef> CreateQueryDef(const std::string&, const std::string&) override { ReadOnly(name_); }
  void Execute(const std::string&) override { ReadOnly(name_); }
  // Everything was read when the file was opened; the file is not held.
  void Close() override {}
  // Rows are read from the file anew, by a child process of their own.
  std::unique_ptr<dao::RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) override {
    // A calculated field (Access 2010 and later) carries its expression as
    // a property; its stored values are the engine's cache, not data.
    std::set<std::pair<std::string, std::string>> calculated;
    // Gathers the calculated fields as pairs of lower-case table and field name, such as
    // ("orders", "total"), so that case does not matter when they are looked up.
    for (int32_t t = 0; t < tables_->Count(); ++t) {
      Ref<dao::TableDef> table = tables_->Item(t);
      Ref<dao::Fields> fields = table->GetFields();
      for (int32_t f = 0; f < fields->Count(); ++f) {
        Ref<dao::Field> field = fields->Item(f);
        Ref<dao::Properties> props = field->GetProperties();
        // Walks the properties by position because Item by name raises when there is no such
        // property, and that is the normal case here.
        for (int32_t p = 0; p < props->Count(); ++p)
          if (SameName(props->Item(p)->Name(), "Expression"))
            calculated.insert({vcl::LowerCase(table->Name()), vcl::LowerCase(field->Name())});
      }
    }
    return std::make_unique<RowReader>(name_, tables, withRows, std::move(calculated));
  }
  // Stored queries are read as text only; a run is refused under this
  // engine's name.
  std::unique_ptr<dao::RowReader> RunQuery(const std::string&, const std::map<std::string, std::string>&) override {
    throw ole::EOleException("Running a stored query is not supported by this engine.", kErrorSource,
                             dao::Database::kNotSupported);
  }
  dao::ActionResult ExecuteQuery(const std::string&, const std::map<std::string, std::string>&, bool) override {
    throw ole::EOleException("Executing a stored query is not supported by this engine.", kErrorSource,
                             dao::Database::kNotSupported);
  }

 private:
  std::string name_;
  Ref<dao::TableDefs> tables_;
  Ref<dao::Relations> relations_;
  Ref<dao::QueryDefs> queries_;
};

// ---------------------------------------------------------------------------
// Building

class Builder {
 public:
  // Version 0 selects the Jet 3 layouts and code page text; any other version uses Jet 4. Members
  // are initialised in the order they are declared, so db_ has to stay declared before dbName_,
  // which copies it.
  Builder(const extract::RawSchema& raw, std::string fileName)
      : raw_(raw),
        db_(std::move(fileName)),
        dbName_(std::make_shared<const std::string>(db_)),
        text_(raw.version == 0 ? format::Version::Jet3 : format::Version::Jet4, raw.codePage) {}

  Ref<dao::Database> Build();

 private:
  // One row of MSysObjects. The id ties it to its definition pages, its query rows and its complex
  // columns; the type decides whether Build makes a table (1) or a query (5) of it. The property
  // blob is kept undecoded until the object is built.
  struct Object {
    int32_t id = 0;
    std::string name;
    int32_t type = 0;
    int32_t flags = 0;
    std::string lvProp;
  };

  // Wraps a reason into the full message and adds the final period, so reasons are passed without
  // one: Cannot read Access file 'a.mdb': table 'T' has no definition.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ole::EOleException("Cannot read Access file '" + db_ + "': " + what + ".", kErrorSource, 0,
                             ole::ErrorKind::IO);
  }
  int32_t ToInt(const std::optional<std::string>& s, const std::string& what) const;

  std::vector<Object> ReadObjects() const;
  std::map<std::pair<int32_t, std::string>, int32_t> ReadComplexTypes(const std::vector<Object>& objects) const;
  Ref<dao::TableDef> BuildTable(const Object& o, const std::map<std::pair<int32_t, std::string>, int32_t>& complex);
  Ref<dao::Properties> FieldProperties(const FieldData& f, const std::string& table, int ordinal,
                                       const std::vector<format::StoredProperty>* stored) const;
  void AppendStored(PropertyList& list, const std::vector<format::StoredProperty>* stored) const;
  std::vector<Ref<dao::Relation>> BuildRelations();
  Ref<dao::QueryDef> BuildQuery(const Object& o);

  // A reference, not a copy: the raw schema must live as long as the builder does.
  const extract::RawSchema& raw_;
  std::string db_;
  DbName dbName_;
  format::TextDecoder text_;
  // Columns of the tables read so far, by lower-case table name, for the
  // types of relation fields.
  std::map<std::string, std::vector<FieldData>> tableFields_;
  // MSysQueries rows by the query object they belong to, read at the
  // first query.
  std::optional<std::map<int32_t, std::vector<size_t>>> queryRows_;
};

// Turns decimal text from the catalogue into 32 bits and fails with the given description when it
// is missing or not a number. Parsing in 64 bits and then narrowing keeps the bit pattern of a
// flag word written without a sign: 2147483650 (0x80000002) becomes -2147483646.
int32_t Builder::ToInt(const std::optional<std::string>& s, const std::string& what) const {
  if (!s) Fail(what + " is missing");
  try {
    size_t used = 0;
    long long v = std::stoll(*s, &used);
    // stoll stops at the first character it cannot use: for 12x it reports two of three characters
    // used. Throwing here sends that case to the same handler as text without digits or a number
    // out of range, since these exceptions derive from std::logic_error.
    if (used != s->size()) throw std::invalid_argument("trailing");
    return static_cast<int32_t>(v);
  } catch (const std::logic_error&) {
    Fail(what + " is not a number");
  }
}

// A column the table lacks reads as an absent value. A missing Id or Type stops the read, because
// the object could not be placed without them, while a missing Flags counts as 0 and a missing
// Name or LvProp as empty.
std::vector<Builder::Object> Builder::ReadObjects() const {
  const auto& rows = raw_.objects;
  int id = rows.Column("Id"), name = rows.Column("Name"), type = rows.Column("Type"), flags = rows.Column("Flags"),
      props = rows.Column("LvProp");
  std::vector<Object> out;
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    Object o;
    // Read before the numbers because their error messages name the object.
    o.name = rows.Get(r, name).value_or("");
    o.id = ToInt(rows.Get(r, id), "the Id of catalogue object '" + o.name + "'");
    o.type = ToInt(rows.Get(r, type), "the Type of catalogue object '" + o.name + "'");
    auto f = rows.Get(r, flags);
    o.flags = f ? ToInt(f, "the Flags of catalogue object '" + o.name + "'") : 0;
    o.lvProp = rows.Get(r, props).value_or("");
    out.push_back(std::move(o));
  }
  return out;
}

// Complex columns (ACE): (table object Id, lower-case column name) -> DAO
// type, from MSysComplexColumns and the name of each column's type table.
std::map<std::pair<int32_t, std::string>, int32_t> Builder::ReadComplexTypes(const std::vector<Object>& objects) const {
  // Keys are in lower case because the object's name is folded before the lookup. A type table not
  // listed here adds no entry, and the column then keeps the general complex type 101.
  static const std::map<std::string, int32_t> kTypes = {
      {"msyscomplextype_attachment", 101}, {"msyscomplextype_unsignedbyte", 102}, {"msyscomplextype_short", 103},
      {"msyscomplextype_long", 104},       {"msyscomplextype_ieeesingle", 105},   {"msyscomplextype_ieeedouble", 106},
      {"msyscomplextype_guid", 107},       {"msyscomplextype_decimal", 108},      {"msyscomplextype_text", 109},
  };
  std::map<std::pair<int32_t, std::string>, int32_t> out;
  auto it = raw_.catalogues.find("MSysComplexColumns");
  // Without this catalogue the map is empty, which is no error.
  if (it == raw_.catalogues.end()) return out;
  const auto& rows = it->second;
  int col = rows.Column("ColumnName"), typeObj = rows.Column("ComplexTypeObjectID"),
      table = rows.Column("ConceptualTableID");
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    auto name = rows.Get(r, col);
    auto t = rows.Get(r, typeObj);
    auto tab = rows.Get(r, table);
    // A row lacking one of the three values cannot be tied to a column and is passed over. A value
    // that is present but not a number still fails in ToInt.
    if (!name || !t || !tab) continue;
    int32_t typeId = ToInt(t, "a complex column's type");
    int32_t tableId = ToInt(tab, "a complex column's table");
    // The row gives the kind as an object Id, so the object's name is needed to learn it. If the
    // Id belongs to MSysComplexType_Long, the column is entered with 104.
    for (const auto& o : objects) {
      if (o.id != typeId) continue;
      auto k = kTypes.find(vcl::LowerCase(o.name));
      if (k != kTypes.end()) out[{tableId, vcl::LowerCase(*name)}] = k->second;
    }
  }
  return out;
}

// Finds the first property of that name with a value, passing over entries whose value could not
// be decoded. A null list stands for an object or column without a property block and finds
// nothing. The result points into the list, so the list must outlive it and stay unchanged.
const format::StoredProperty* FindStored(const std::vector<format::StoredProperty>* stored, const char* name) {
  if (!stored) return nullptr;
  for (const auto& p : *stored)
    if (SameName(p.name, name) && !p.value.IsEmpty()) return &p;
  return nullptr;
}

// Gives an empty string both when the property is absent and when its value is not text, so
// callers cannot tell these apart from a stored empty text.
std::string StoredText(const std::vector<format::StoredProperty>* stored, const char* name) {
  const auto* p = FindStored(stored, name);
  if (!p || p->value.Type() != ole::VT_BSTR) return {};
  return p->value.StrValue();
}

// The fallback covers a missing property and also a value that cannot be turned into a yes or no,
// so an odd stored value does not stop the read.
bool StoredBool(const std::vector<format::StoredProperty>* stored, const char* name, bool otherwise) {
  const auto* p = FindStored(stored, name);
  if (!p) return otherwise;
  try {
    return p->value.ToBool();
  } catch (const std::exception&) {
    return otherwise;
  }
}

Ref<dao::Property> Prop(const DbName& db, const char* name, int32_t type, Variant v) {
  return std::make_shared<PropertyImpl>(db, name, type, std::move(v));
}

// Stored properties after the built-in ones, in stored order. A stored
// property that a built-in one already shows (DefaultValue, Required ...)
// is not repeated, nor one whose value has no variant form here (binary
// values: GUID, NameMap, DOL and the like).
void Builder::AppendStored(PropertyList& list, const std::vector<format::StoredProperty>* stored) const {
  if (!stored) return;
  for (const auto& p : *stored) {
    if (p.value.IsEmpty()) continue;
    bool taken = false;
    // The list grows as properties are added, so this test also catches a name stored twice: the
    // first one with a value is kept.
    for (const auto& have : list)
      if (SameName(have->Name(), p.name)) taken = true;
    if (!taken) list.push_back(std::make_shared<PropertyImpl>(dbName_, p.name, p.type, p.value));
  }
}

Ref<dao::Properties> Builder::FieldProperties(const FieldData& f, const std::string& table, int ordinal,
                                              const std::vector<format::StoredProperty>* stored) const {
  // The stored properties after the built-in ones, as AppendStored keeps
  // them: one a built-in one already shows is not repeated.
  PropertyList kept;
  // Compares with the constant names, not with property objects, so the built-in ones stay unmade.
  // With Required and Caption stored, only Caption is kept, at position 20 of the finished
  // collection.
  if (stored) {
    for (const auto& p : *stored) {
      if (p.value.IsEmpty()) continue;
      bool taken = false;
      for (const char* builtIn : FieldPropertiesImpl::kBuiltIn)
        if (SameName(builtIn, p.name)) taken = true;
      for (const auto& have : kept)
        if (SameName(have->Name(), p.name)) taken = true;
      if (!taken) kept.push_back(std::make_shared<PropertyImpl>(dbName_, p.name, p.type, p.value));
    }
  }
  return std::make_shared<FieldPropertiesImpl>(dbName_, f, table, ordinal, raw_.langId, std::move(kept));
}

// DAO type code and size of a column.
std::pair<int32_t, int32_t> DaoTypeAndSize(const format::ColumnDef& c, format::Version v) {
  // Kinds with a fixed width give that width whatever length the entry holds; memo and long binary
  // give 0, and plain binary its stored length.
  switch (c.type) {
    case 1:
      return {dao::dbBoolean, 1};
    case 2:
      return {dao::dbByte, 1};
    case 3:
      return {dao::dbInteger, 2};
    case 4:
      return {dao::dbLong, 4};
    case 5:
      return {dao::dbCurrency, 8};
    case 6:
      return {dao::dbSingle, 4};
    case 7:
      return {dao::dbDouble, 8};
    case 8:
      return {dao::dbDate, 8};
    case 9:
      return {dao::dbBinary, c.length};
    case 10:
      // Text length is stored in bytes but shown in characters. Jet 4 declares two bytes for each
      // character, so 510 gives 255; in Jet 3 the length is used as it stands.
      return {dao::dbText, v == format::Version::Jet3 ? c.length : c.length / 2};
    case 11:
      return {dao::dbLongBinary, 0};
    case 12:
      return {dao::dbMemo, 0};
    case 15:
      return {dao::dbGUID, 16};
    case 16:
      return {dao::dbDecimal, 16};
    case 18:
      return {101, 4};  // complex; the kind comes from MSysComplexColumns
    case 19:
      return {dao::dbBigInt, 8};
    case 20:
      return {dao::dbDate, 8};  // Date/Time Extended: its values come as text, every digit kept
    default:
      // A type code not listed passes through unchanged with its stored length, so the field still
      // appears. In a salvaging read BuildTable has already refused the codes it does not know.
      return {c.type, c.length};
  }
}

// Makes one table in steps: decode the definition, decode the property blob, make the fields, then
// the indexes that refer to them, and last the table's own properties. A null result means the
// table was left out, which happens only in a salvaging read; otherwise damage raises through
// Fail.
Ref<dao::TableDef> Builder::BuildTable(const Object& o,
                                       const std::map<std::pair<int32_t, std::string>, int32_t>& complex) {
  // Read to salvage, a table whose definition cannot be read is left out,
  // and one damaged after its columns keeps them without its indexes; each
  // is named in the repair report.
  const bool salvage = engine::Salvaging();
  // The shared way out for a table that cannot be made. Outside a salvaging read Fail does not
  // return, so the note and the null result are reached only when salvaging.
  auto lost = [&](const std::string& why) -> Ref<dao::TableDef> {
    if (!salvage) Fail("table '" + o.name + "': " + why);
    NoteSalvage("Table '" + o.name + "' could not be made again (its definition is damaged: " + why +
                    "); its rows are not in the new file.",
                o.name);
    return nullptr;
  };
  auto tdefIt = raw_.tableDefs.find(o.id);
  // A missing definition is looked for in damagedDefs, which holds the reason why its pages could
  // not be read. A table found in neither map raises in both modes.
  if (tdefIt == raw_.tableDefs.end()) {
    auto damaged = raw_.damagedDefs.find(o.id);
    if (damaged != raw_.damagedDefs.end()) return lost(damaged->second);
    Fail("table '" + o.name + "' has no definition");
  }
  format::TableDef def;
  std::vector<format::PropertyBlock> blocks;
  try {
    def = format::ParseTableDef(tdefIt->second, text_);
  } catch (const format::FormatError& e) {
    if (!salvage) Fail("table '" + o.name + "': " + e.what());
    try {
      // The second attempt stops after the column names, so damage in the index part no longer
      // matters. If it fails too, the columns themselves are unreadable and the table is lost.
      def = format::ParseTableDef(tdefIt->second, text_, false);
    } catch (const format::FormatError& again) {
      return lost(again.what());
    }
    NoteSalvage("Table '" + o.name + "': its definition is damaged after its columns (" + e.what() +
                "); its indexes are not in the new file.");
  }
  // Read to salvage, columns that decode but cannot be a table's (a type
  // no Access file has, a name empty or holding control characters, one
  // number twice) are a damaged definition too.
  if (salvage) {
    // The set finds repeated column numbers: insert reports false for a number already there, so
    // columns numbered 0, 1, 1 lose the table. Index keys find their columns by number, and a
    // repeated one would make that choice arbitrary.
    std::set<int> numbers;
    for (const auto& c : def.columns) {
      const bool known = (c.type >= 1 && c.type <= 12) || (c.type >= 15 && c.type <= 20);
      // The cast makes bytes of 0x80 and above large values, so UTF-8 names pass and only control
      // characters below 0x20 are refused.
      const bool named = !c.name.empty() && std::none_of(c.name.begin(), c.name.end(),
                                                         [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
      if (!known || !named || !numbers.insert(c.number).second) return lost("its columns do not make sense");
    }
    if (def.columns.empty()) return lost("it has no columns");
  }
  try {
    // When the blob cannot be read in a salvaging read, blocks stays empty. The lookups below then
    // find nothing and the fields take their fallback values.
    blocks = format::ParsePropertyBlob(o.lvProp, text_);
  } catch (const format::FormatError& e) {
    if (!salvage) Fail("table '" + o.name + "': " + e.what());
    NoteSalvage("Table '" + o.name + "': its stored properties cannot be read (" + std::string(e.what()) +
                "); they are not in the new file.");
  }
  // Tries the exact name before one that differs in case, so the closest block wins. An empty name
  // finds the table's own properties. The pointer it returns leads into blocks, which must not
  // change while it is in use.
  auto blockFor = [&](const std::string& name) -> const std::vector<format::StoredProperty>* {
    for (const auto& b : blocks)
      if (b.name == name) return &b.properties;
    for (const auto& b : blocks)
      if (SameName(b.name, name)) return &b.properties;
    return nullptr;
  };

  std::vector<FieldData> fieldData;
  std::vector<Ref<dao::Field>> fields;
  // This list runs parallel to def.columns, one entry at each position; the index loop below
  // relies on that to get from a column to its field data.
  fieldData.reserve(def.columns.size());
  fields.reserve(def.columns.size());
  int ordinal = 0;
  for (const auto& c : def.columns) {
    FieldData f;
    f.name = c.name;
    std::tie(f.type, f.size) = DaoTypeAndSize(c, text_.GetVersion());
    if (c.type == 18) {
      // Type 18 says only that the column is complex. The kind is looked up by table Id and
      // lower-case name, and without an entry the field keeps the general code 101.
      auto k = complex.find({o.id, vcl::LowerCase(c.name)});
      if (k != complex.end()) f.type = k->second;
    }
    // What the column stores: fixed or variable length, and the flags of its
    // kind. Whether a field can be written to is the object model's, not the
    // file's, so dbUpdatableField is not added.
    f.attributes = (c.flags & format::kColumnFixed) ? dao::dbFixedField : dao::dbVariableField;
    if (c.flags & format::kColumnAutoLong) f.attributes |= dao::dbAutoIncrField;
    if ((c.flags & format::kColumnHyperlink) && c.type == 12) f.attributes |= dao::dbHyperlinkField;
    if (c.flags & format::kColumnReplication) f.attributes |= dao::dbSystemField;
    const auto* stored = blockFor(c.name);
    f.required = StoredBool(stored, "Required", false);
    f.allowZeroLength = StoredBool(stored, "AllowZeroLength", false);
    f.defaultValue = StoredText(stored, "DefaultValue");
    // The file marks such a column by a flag, so the default is supplied here, unless a stored
    // DefaultValue already gives one.
    if (f.defaultValue.empty() && (c.flags & format::kColumnAutoGuid)) f.defaultValue = "GenGUID()";
    f.validationRule = StoredText(stored, "ValidationRule");
    f.validationText = StoredText(stored, "ValidationText");
    // The field and its properties each take a copy of f here. The move into fieldData comes after
    // that and must stay last, as it empties f.
    fields.push_back(std::make_shared<FieldImpl>(db_, f, FieldProperties(f, o.name, ordinal++, stored)));
    fieldData.push_back(std::move(f));
  }

  // Indexes in the order they were made (their numbers); the definition
  // keeps them in name order.
  std::vector<format::IndexDef> byNumber = def.indexes;
  std::stable_sort(byNumber.begin(), byNumber.end(),
                   [](const format::IndexDef& a, const format::IndexDef& b) { return a.number < b.number; });
  std::vector<Ref<dao::Index>> indexes;
  for (const auto& idx : byNumber) {
    std::vector<Ref<dao::Field>> keyFields;
    bool missing = false;
    for (const auto& k : idx.keys) {
      // Keys hold column numbers, not positions, and numbers may have gaps. With columns numbered
      // 0, 2 and 3, a key on 3 is found at position 2.
      auto col = std::find_if(def.columns.begin(), def.columns.end(),
                              [&](const format::ColumnDef& c) { return c.number == k.columnNumber; });
      // One missing column drops the whole index, since an index on the remaining columns would be
      // a different one and, if unique, would refuse other rows.
      if (col == def.columns.end() && salvage) {
        missing = true;
        break;
      }
      if (col == def.columns.end())
        Fail("table '" + o.name + "': index '" + idx.name + "' refers to a column that does not exist");
      // A copy, because the attributes of a key field are replaced below: they hold the sort
      // direction, not the column's storage flags. The table's own field must keep its attributes.
      FieldData f = fieldData[static_cast<size_t>(col - def.columns.begin())];
      f.attributes = k.descending ? dao::dbDescending : 0;
      int ord = static_cast<int>(keyFields.size());
      // The ordinal is the field's place in the index, not in the table. With no stored list
      // given, a key field shows just the built-in properties.
      keyFields.push_back(std::make_shared<FieldImpl>(db_, f, FieldProperties(f, o.name, ord, nullptr)));
    }
    if (missing) {
      NoteSalvage("The index '" + idx.name + "' of table '" + o.name +
                  "' could not be made again (its definition names a column the table does not have).");
      continue;
    }
    // Primary and foreign come from the logical index's type, the other three from the flags of
    // its real index. Type 1 with flags 0x09 gives a primary, unique and required index.
    indexes.push_back(std::make_shared<IndexImpl>(
        db_, idx.name, idx.indexType == 1, (idx.flags & format::kIndexUnique) != 0,
        (idx.flags & format::kIndexRequired) != 0, idx.indexType == 2, (idx.flags & format::kIndexIgnoreNulls) != 0,
        std::make_shared<ListImpl<dao::Field>>(db_, std::move(keyFields))));
  }

  // System objects: the MSys catalogue tables, and whatever carries either
  // bit of the system-object value in its stored flags.
  int32_t attributes = o.flags;
  // substr stops at the end of a shorter name, so a name under four characters is harmless here
  // and simply does not match. The bitwise or sets the whole system-object value even when the
  // stored flags had just one of its bits.
  if (SameName(o.name.substr(0, 4), "MSys") || (o.flags & dao::dbSystemObject) != 0) attributes |= dao::dbSystemObject;

  const auto* own = blockFor("");
  PropertyList props = {
      Prop(dbName_, "Name", dao::dbText, Variant::Str(o.name)),
      Prop(dbName_, "Updatable", dao::dbBoolean, Variant::Bool(false)),
      Prop(dbName_, "Connect", dao::dbText, Variant::Str("")),
      Prop(dbName_, "Attributes", dao::dbLong, Variant::I4(attributes)),
      Prop(dbName_, "SourceTableName", dao::dbText, Variant::Str("")),
      Prop(dbName_, "RecordCount", dao::dbLong, Variant::I4(static_cast<int32_t>(def.rowCount))),
      // The engine's own: where the table's AutoNumber stands (the last
      // number given out, rows since deleted included).
      Prop(dbName_, "LastAutoNumber", dao::dbLong, Variant::I4(static_cast<int32_t>(def.lastAutonumber))),
      Prop(dbName_, "ValidationRule", dao::dbText, Variant::Str(StoredText(own, "ValidationRule"))),
      Prop(dbName_, "ValidationText", dao::dbText, Variant::Str(StoredText(own, "ValidationText"))),
  };
  // Done after the built-in entries are in place, so a stored ValidationRule does not appear a
  // second time.
  AppendStored(props, own);

  // Recorded for BuildRelations, which looks up field types here. A table given up earlier in this
  // method leaves no entry.
  tableFields_[vcl::LowerCase(o.name)] = fieldData;
  return std::make_shared<TableDefImpl>(
      db_, o.name, attributes, std::make_shared<ListImpl<dao::Field>>(db_, std::move(fields)),
      std::make_shared<ListImpl<dao::Index>>(db_, std::move(indexes)), MakeProperties(db_, std::move(props)));
}

// Works in two passes: the first gathers the catalogue rows into one entry per relation, the
// second sorts each entry's field pairs and makes the objects. Tables must have been built before,
// or the relation fields would have no type and size.
std::vector<Ref<dao::Relation>> Builder::BuildRelations() {
  std::vector<Ref<dao::Relation>> out;
  auto it = raw_.catalogues.find("MSysRelationships");
  if (it == raw_.catalogues.end()) return out;
  const auto& rows = it->second;
  int nameCol = rows.Column("szRelationship"), grbit = rows.Column("grbit"), icolumn = rows.Column("icolumn"),
      object = rows.Column("szObject"), column = rows.Column("szColumn"), refObject = rows.Column("szReferencedObject"),
      refColumn = rows.Column("szReferencedColumn");
  struct Pair {
    int32_t position;
    std::string name, foreignName;
  };
  struct Rel {
    std::string name, table, foreignTable;
    int32_t attributes;
    std::vector<Pair> pairs;
  };
  std::vector<Rel> rels;
  // Each relation's place in rels by its name in lower case: one row per
  // field pair, gathered under the relation's first row.
  std::map<std::string, size_t> byName;
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    std::string name = rows.Get(r, nameCol).value_or("");
    // rels.size() is the position the new entry will get when it is pushed just below; for a name
    // already known the stored position stays as it is. Rows of one relation are thus joined even
    // when other relations stand between them.
    auto [place, isNew] = byName.try_emplace(vcl::LowerCase(name), rels.size());
    if (isNew)
      rels.push_back(Rel{name,
                         rows.Get(r, refObject).value_or(""),
                         rows.Get(r, object).value_or(""),
                         ToInt(rows.Get(r, grbit), "the attributes of relation '" + name + "'"),
                         {}});
    // Looked up again for each row by position, because adding to rels may move its entries and
    // make an older iterator invalid.
    auto rel = rels.begin() + static_cast<std::ptrdiff_t>(place->second);
    auto pos = rows.Get(r, icolumn);
    // The referenced column becomes the field's name and the other one its foreign name. For
    // orders.customer_id referring to customers.id, the field is id with the foreign name
    // customer_id. A missing position counts as 0.
    rel->pairs.push_back(Pair{pos ? ToInt(pos, "a field position of relation '" + name + "'") : 0,
                              rows.Get(r, refColumn).value_or(""), rows.Get(r, column).value_or("")});
  }
  for (auto& rel : rels) {
    // The catalogue rows may come in any order, while the pairs of a key over several columns have
    // to line up by position. Pairs with equal positions keep their row order.
    std::stable_sort(rel.pairs.begin(), rel.pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.position < b.position; });
    std::vector<Ref<dao::Field>> fields;
    // The types come from the referenced table, the one the field names belong to. If that table
    // was not read, the fields keep type 0 and size 0 and the relation is still made.
    const auto tf = tableFields_.find(vcl::LowerCase(rel.table));
    int ordinal = 0;
    for (const auto& p : rel.pairs) {
      FieldData f;
      f.name = p.name;
      f.foreignName = p.foreignName;
      if (tf != tableFields_.end())
        for (const auto& col : tf->second)
          if (SameName(col.name, p.name)) {
            f.type = col.type;
            f.size = col.size;
          }
      fields.push_back(std::make_shared<FieldImpl>(db_, f, FieldProperties(f, rel.table, ordinal++, nullptr)));
    }
    out.push_back(std::make_shared<RelationImpl>(db_, rel.name, rel.table, rel.foreignTable, rel.attributes,
                                                 std::make_shared<ListImpl<dao::Field>>(db_, std::move(fields))));
  }
  return out;
}

// Gathers the query's rows, lets queries::BuildQuery make SQL text, type and connection from them,
// and then decides whether the stored text may replace the generated one. Only after that are the
// properties made, so they show the text finally chosen.
Ref<dao::QueryDef> Builder::BuildQuery(const Object& o) {
  std::vector<queries::Row> rows;
  auto it = raw_.catalogues.find("MSysQueries");
  if (it != raw_.catalogues.end()) {
    const auto& q = it->second;
    int objectId = q.Column("ObjectId"), attribute = q.Column("Attribute"), name1 = q.Column("Name1"),
        name2 = q.Column("Name2"), expression = q.Column("Expression"), flag = q.Column("Flag");
    // The first query reads every row's object (and fails on the first
    // that is not a number, as a row-by-row scan does) and keeps the rows
    // of each object; the others take theirs from it, so that a file of
    // many queries is not read once per query.
    auto take = [&](size_t r) {
      queries::Row row;
      // The attribute is required and its absence stops the read. Missing texts become empty
      // strings and a missing flag keeps the row's default, so the comparison with the stored text
      // below has plain values to work on.
      row.attribute = ToInt(q.Get(r, attribute), "a row attribute of query '" + o.name + "'");
      row.name1 = q.Get(r, name1).value_or("");
      row.name2 = q.Get(r, name2).value_or("");
      row.expression = q.Get(r, expression).value_or("");
      if (auto f = q.Get(r, flag)) row.flag = ToInt(f, "a row flag of query '" + o.name + "'");
      rows.push_back(std::move(row));
    };
    if (!queryRows_) {
      // Rows for objects 7, 9, 7 give the entries 7 with rows 0 and 2, and 9 with row 1. Positions
      // are added in rising order, so the first query, which takes its rows during this scan, and
      // the later ones see them in the same order.
      queryRows_.emplace();
      for (size_t r = 0; r < q.rows.size(); ++r) {
        auto id = q.Get(r, objectId);
        // A row without an object belongs to no query and is left out of the index.
        if (!id) continue;
        const int32_t owner = ToInt(id, "a query row's object");
        (*queryRows_)[owner].push_back(r);
        if (owner == o.id) take(r);
      }
    } else if (auto found = queryRows_->find(o.id); found != queryRows_->end()) {
      for (size_t r : found->second) take(r);
    }
  }
  queries::Query built = queries::BuildQuery(rows);
  std::vector<format::PropertyBlock> blocks;
  try {
    blocks = format::ParsePropertyBlob(o.lvProp, text_);
  } catch (const format::FormatError& e) {
    Fail("query '" + o.name + "': " + e.what());
  }
  const std::vector<format::StoredProperty>* own = nullptr;
  for (const auto& b : blocks)
    if (b.name.empty()) own = &b.properties;
  // A query's text as written, kept beside its rows as the stored property
  // SQL (this engine's writer keeps it so), is its SQL when the text cuts
  // into exactly the rows the file holds: then it says what the file runs.
  // A text that does not (the query was changed since, or the property
  // says something else) is not used.
  const std::string storedSql = StoredText(own, "SQL");
  if (!storedSql.empty()) {
    try {
      const std::vector<access_writer::QueryRow> cut = access_writer::QueryRows(storedSql);
      // The comparison needs the same number of rows, in the same order, with each of the five
      // values equal, and stops at the first difference. One extra or moved row is enough to keep
      // the generated text.
      bool same = cut.size() == rows.size();
      for (size_t i = 0; same && i < cut.size(); ++i)
        same = cut[i].attribute == rows[i].attribute && cut[i].name1 == rows[i].name1 &&
               cut[i].name2 == rows[i].name2 && cut[i].expression == rows[i].expression && cut[i].flag == rows[i].flag;
      // Only the text is replaced; the type, the connection and the fallback for ReturnsRecords
      // still come from the rows.
      if (same) built.sql = storedSql;
    } catch (const std::exception&) {
      // Not a text the rows come from: the rows say what the query is.
    }
  }
  PropertyList props = {
      Prop(dbName_, "Name", dao::dbText, Variant::Str(o.name)),
      Prop(dbName_, "Type", dao::dbInteger, Variant::I2(static_cast<int16_t>(built.daoType))),
      Prop(dbName_, "SQL", dao::dbMemo, Variant::Str(built.sql)),
      Prop(dbName_, "Updatable", dao::dbBoolean, Variant::Bool(false)),
      Prop(dbName_, "Connect", dao::dbText, Variant::Str(built.connect)),
      Prop(dbName_, "ReturnsRecords", dao::dbBoolean,
           Variant::Bool(StoredBool(own, "ReturnsRecords", built.returnsRecords))),
  };
  // A stored SQL property is not repeated, because the list already has an entry of that name,
  // whichever text was chosen for it.
  AppendStored(props, own);
  return std::make_shared<QueryDefImpl>(db_, o.name, built.sql, MakeProperties(db_, std::move(props)));
}

// Runs the steps in the order they depend on each other. Complex types need the objects' names,
// relations need the columns of the finished tables, and the set of lost tables must be complete
// before a relation can be judged.
Ref<dao::Database> Builder::Build() {
  std::vector<Object> objects = ReadObjects();
  auto complex = ReadComplexTypes(objects);
  std::vector<Ref<dao::TableDef>> tables;
  std::vector<Ref<dao::QueryDef>> queryDefs;
  // Local tables (type 1); linked tables (4, 6) are not read: their
  // definitions live in another database.
  std::set<std::string> lost;  // tables a salvaging read left out
  for (const auto& o : objects)
    if (o.type == 1) {
      // A null table means that a salvaging read gave it up and has already noted why. The name is
      // kept in lower case to match the lookup for relations below.
      if (Ref<dao::TableDef> t = BuildTable(o, complex))
        tables.push_back(std::move(t));
      else
        lost.insert(vcl::LowerCase(o.name));
    }
  for (const auto& o : objects)
    if (o.type == 5) queryDefs.push_back(BuildQuery(o));
  std::vector<Ref<dao::Relation>> relations;
  for (Ref<dao::Relation>& r : BuildRelations()) {
    // A relation of a table a salvaging read left out goes with it.
    std::string gone;
    // Both ends are tested and the first lost one is named. A relation needs its two tables, so
    // losing either is enough to leave it out.
    for (const std::string& t : {r->Table(), r->ForeignTable()})
      if (gone.empty() && lost.count(vcl::LowerCase(t))) gone = t;
    if (gone.empty()) {
      relations.push_back(std::move(r));
      continue;
    }
    NoteSalvage("The relation '" + r->Name() + "' could not be made again (its table '" + gone + "' is lost).");
  }

  // Collections are listed in the order of the catalogue's rows, the order
  // the objects were made in (as a SQLite database lists its schema), so a
  // description written to a file reads back in its own order.
  return std::make_shared<DatabaseImpl>(db_, std::make_shared<ListImpl<dao::TableDef>>(db_, std::move(tables)),
                                        std::make_shared<ListImpl<dao::Relation>>(db_, std::move(relations)),
                                        std::make_shared<ListImpl<dao::QueryDef>>(db_, std::move(queryDefs)));
}

}  // namespace

// The builder lives only for this call. The objects it returns hold copies and refer neither to it
// nor to raw, so the caller may release the raw schema afterwards.
Ref<dao::Database> BuildDatabase(const extract::RawSchema& raw, const std::string& fileName) {
  return Builder(raw, fileName).Build();
}

}  // namespace access_engine
