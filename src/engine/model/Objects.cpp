// The object-model classes of the engines: thin handles over a database
// core's model (ModelCore.h). A handle of a stored object reads the model as it
// is now; a handle made by a Create* call holds its own model until Append
// stores it.
#include <algorithm>
#include <functional>
#include <utility>

#include "engine/model/ModelCore.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/Sqlite.h"

namespace engine_model {

// Names, messages and error numbers are the engines' common ones.
using sqlite_engine::InferAttributes;
using sqlite_engine::IsTextType;
using sqlite_engine::Printable;
using sqlite_engine::SameName;
using sqlite_engine::Token;
using sqlite_engine::Tokenize;
using sqlite_engine::TokenKind;
namespace err = sqlite_engine::err;

namespace {

using dao::Ref;

// The model is both engines': what it raises carries the Source of the
// engine whose database the object belongs to (SQLite's for an object of
// none yet).
void SetSource(const ModelCore* core, ole::EOleException& e) {
  if (core) e.Source = core->ErrorSource();
}

// Raises through the shared helper, then changes Source on the same exception and passes it on.
// Being noreturn, it lets functions that return a value end in a call to it.
[[noreturn]] void Fail(const ModelCore* core, const std::string& message, int32_t code = 0) {
  try {
    sqlite_engine::Fail(message, code);
  } catch (ole::EOleException& e) {
    SetSource(core, e);
    throw;
  }
}

void CheckName(const ModelCore* core, const std::string& name) {
  try {
    sqlite_engine::CheckName(name);
  } catch (ole::EOleException& e) {
    SetSource(core, e);
    throw;
  }
}

[[noreturn]] void NotFound(const ModelCore* core, const std::string& what) {
  Fail(core, "Item not found in this collection." + (what.empty() ? std::string() : " (" + what + ")"),
       err::kItemNotFound);
}

[[noreturn]] void Invalid(const ModelCore* core, const std::string& what) {
  Fail(core, "Object invalid or no longer set: " + what + ".", err::kObjectInvalid);
}

// Valid positions run from 0 to count - 1: with a count of 3, both -1 and 3 raise, and an empty
// collection refuses any index.
void CheckIndex(const ModelCore* core, int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count) NotFound(core, "index " + std::to_string(index));
}

// ---- Properties --------------------------------------------------------------------

// Where a property list lives.
struct PropTarget {
  // Keeps the core alive for as long as a property handle needs it, even after the database handle
  // is dropped.
  std::shared_ptr<ModelCore> core;
  PropOwner owner = PropOwner::Table;
  std::shared_ptr<TableModel> table;
  std::shared_ptr<FieldModel> field;
  std::shared_ptr<QueryModel> query;

  // Points at the live list inside the model, not at a copy. Null means that the object takes no
  // user-defined properties, as for a field of an index or a relation.
  std::vector<PropModel>* List() const {
    if (owner == PropOwner::Field) return field ? &field->props : nullptr;
    if (owner == PropOwner::Query) return query ? &query->props : nullptr;
    return table ? &table->props : nullptr;
  }
  // Decides the path of a change: a stored object's properties are changed through the core, the
  // others directly in the list. A stored field also needs its table here, because TableName reads
  // the table's name.
  bool Stored() const {
    if (owner == PropOwner::Field) return field && field->stored && table;
    if (owner == PropOwner::Query) return query && query->stored;
    return table && table->stored;
  }
  // Reads the model without a null test, so call it only after Stored() has returned true. A query
  // gives its own name here, and ObjectName stays empty for tables and queries.
  std::string TableName() const { return owner == PropOwner::Query ? query->name : table->name; }
  std::string ObjectName() const { return owner == PropOwner::Field ? field->name : std::string(); }
};

// A built-in property: its name, type, and how to read (and maybe write) it.
struct BuiltIn {
  std::string name;
  int32_t type;
  // Runs at each read. A closure that holds the model shows its present state; one that holds a
  // copied value shows what it was when the list was made.
  std::function<Variant()> get;
  std::function<void(const Variant&)> set;  // empty: read-only
};

// A property handle in one of three states: a new one that holds its own value, a user-defined one
// looked up by name in its object's list, or a built-in one that works through closures. Append
// moves a handle from the first state to the second.
class PropertyImpl : public dao::Property {
 public:
  // A new, unattached user-defined property.
  PropertyImpl(std::string name, int32_t type, Variant value) {
    own_ = PropModel{std::move(name), type, std::move(value)};
  }
  // A built-in property.
  explicit PropertyImpl(BuiltIn b) : builtIn_(std::move(b)), isBuiltIn_(true) {}
  // A stored user-defined property, found by name in its list.
  PropertyImpl(PropTarget target, std::string name) : target_(std::move(target)), attached_(true) {
    // Only the name is kept, as the key for Current(). A pointer to the list's element would
    // dangle once the vector grows or loses an entry.
    own_.name = std::move(name);
  }

  std::string Name() override { return isBuiltIn_ ? builtIn_.name : Current().name; }
  int32_t Type() override { return isBuiltIn_ ? builtIn_.type : Current().type; }
  Variant Value() override { return isBuiltIn_ ? builtIn_.get() : Current().value; }
  void SetValue(const Variant& value) override {
    if (isBuiltIn_) {
      if (!builtIn_.set)
        Fail(target_.core.get(), "Property '" + builtIn_.name + "' is read-only.", err::kPropertyReadOnly);
      // The closure decides whether the object's state allows the change; a stored field's Name,
      // for one, raises there.
      builtIn_.set(value);
      return;
    }
    // Nothing is stored yet, so the value stays in the handle until Append copies it into a list.
    if (!attached_) {
      own_.value = value;
      return;
    }
    // Looking the property up first makes a deleted one raise before the core is called. The core
    // gets the reference so that it can change the model together with the catalogue row.
    PropModel& p = Current();
    if (target_.Stored())
      target_.core->SetPropertyValue(target_.owner, target_.TableName(), target_.ObjectName(), p, value);
    else
      p.value = value;
  }

  // Built-in properties count as attached, so one read from an object cannot be appended to
  // another.
  bool Attached() const { return attached_ || isBuiltIn_; }
  const PropModel& Own() const { return own_; }
  // From here on the handle reads and writes through the list. own_ then serves only as the lookup
  // key; its type and value are no longer read.
  void Attach(PropTarget target) {
    target_ = std::move(target);
    attached_ = true;
  }

 private:
  // Finds the property afresh at each use, letter case aside. The reference holds only until the
  // list changes, so don't keep it across an append or a delete.
  PropModel& Current() {
    if (!attached_) return own_;
    std::vector<PropModel>* list = target_.List();
    if (list)
      for (auto& p : *list)
        if (SameName(p.name, own_.name)) return p;
    Invalid(target_.core.get(), "property '" + own_.name + "' has been deleted");
  }

  PropModel own_;
  PropTarget target_;
  BuiltIn builtIn_;
  bool isBuiltIn_ = false;
  bool attached_ = false;
};

class PropertiesImpl : public dao::Properties {
 public:
  // For a list that is cheap to build and made at once, as tables and queries do. make_ stays
  // empty, so BuiltIns() returns the vector as it is.
  PropertiesImpl(PropTarget target, std::vector<BuiltIn> builtIns)
      : target_(std::move(target)), builtInCount_(builtIns.size()), builtIns_(std::move(builtIns)) {}
  // The built-ins made only when one of them is asked for: a caller that
  // reads the user-defined properties alone (an import) pays nothing for
  // them. make() returns exactly count entries.
  PropertiesImpl(PropTarget target, size_t count, std::function<std::vector<BuiltIn>()> make)
      : target_(std::move(target)), builtInCount_(count), make_(std::move(make)) {}

  // Uses the announced number of built-ins, so counting does not build them.
  int32_t Count() override { return static_cast<int32_t>(builtInCount_ + UserList().size()); }
  // Built-ins come first and user-defined properties follow. With 20 built-ins and 2 of the
  // user's, index 19 is the last built-in and index 21 the second user-defined one.
  Ref<dao::Property> Item(int32_t index) override {
    CheckIndex(target_.core.get(), index, static_cast<size_t>(Count()));
    if (static_cast<size_t>(index) < builtInCount_) return std::make_shared<PropertyImpl>(BuiltIns()[index]);
    return std::make_shared<PropertyImpl>(target_, UserList()[index - builtInCount_].name);
  }
  Ref<dao::Property> Item(const std::string& name) override {
    if (Ref<dao::Property> p = Find(name)) return p;
    Fail(target_.core.get(), "Property not found: '" + Printable(name) + "'.", err::kPropertyNotFound);
  }
  // Built-ins are searched first, so one of them would hide a user-defined property of the same
  // name. Returns nullptr when neither list has the name, where Item raises.
  Ref<dao::Property> Find(const std::string& name) override {
    for (const auto& b : BuiltIns())
      if (SameName(b.name, name)) return std::make_shared<PropertyImpl>(b);
    for (const auto& p : UserList())
      if (SameName(p.name, name)) return std::make_shared<PropertyImpl>(target_, p.name);
    return nullptr;
  }
  // All checks come before the change, and the handle is attached last. If the core refuses the
  // property, the handle is still unattached and can be appended again.
  void Append(const Ref<dao::Property>& object) override {
    // A property of another implementation, or a null one, gives null here and is refused, since
    // its own value could not be read.
    auto p = std::dynamic_pointer_cast<PropertyImpl>(object);
    if (!p)
      Fail(target_.core.get(), "Cannot append: the property was not made by this engine's CreateProperty.",
           err::kAlreadyAppended);
    if (p->Attached())
      Fail(target_.core.get(), "Cannot append: property '" + Printable(p->Name()) + "' already belongs to an object.",
           err::kAlreadyAppended);
    const PropModel& own = p->Own();
    CheckName(target_.core.get(), own.name);
    // Built-in names are taken even though they are not in the model's list; without this check
    // the new property could never be found by name.
    for (const auto& b : BuiltIns())
      if (SameName(b.name, own.name))
        Fail(target_.core.get(),
             "Cannot append. An object with that name already exists in the collection: built-in property '" + b.name +
                 "'.",
             err::kAlreadyAppended);
    for (const auto& u : UserList())
      if (SameName(u.name, own.name))
        Fail(target_.core.get(),
             "Cannot append. An object with that name already exists in the collection: property '" +
                 Printable(u.name) + "'.",
             err::kAlreadyAppended);
    std::vector<PropModel>* list = target_.List();
    if (!list) Fail(target_.core.get(), "This object takes no user-defined properties.", err::kAlreadyAppended);
    // The core gets the list because it adds the catalogue row and the model's entry in one call;
    // adding the entry here as well would double it.
    if (target_.Stored())
      target_.core->AppendProperty(target_.owner, target_.TableName(), target_.ObjectName(), *list, own);
    else
      list->push_back(own);
    p->Attach(target_);
  }
  void Delete(const std::string& name) override {
    for (const auto& b : BuiltIns())
      if (SameName(b.name, name))
        Fail(target_.core.get(), "Cannot delete built-in property '" + b.name + "'.", err::kBuiltInProperty);
    std::vector<PropModel>* list = target_.List();
    // Checked here for both paths, so the core is asked to delete only a property that the model
    // has.
    bool found =
        list && std::any_of(list->begin(), list->end(), [&](const PropModel& p) { return SameName(p.name, name); });
    if (!found) Fail(target_.core.get(), "Property not found: '" + Printable(name) + "'.", err::kPropertyNotFound);
    if (target_.Stored()) {
      target_.core->DeleteProperty(target_.owner, target_.TableName(), target_.ObjectName(), *list, name);
    } else {
      list->erase(
          std::remove_if(list->begin(), list->end(), [&](const PropModel& p) { return SameName(p.name, name); }),
          list->end());
    }
  }

 private:
  // Gives an empty list in place of a null one, so callers can count and walk it without a test.
  // The static object keeps the returned reference valid.
  const std::vector<PropModel>& UserList() const {
    static const std::vector<PropModel> none;
    std::vector<PropModel>* list = target_.List();
    return list ? *list : none;
  }
  const std::vector<BuiltIn>& BuiltIns() {
    if (make_) {
      // The exchange empties make_ before running it, so the list is built once and later calls
      // return the kept one. It also lets go of the models the closure held.
      builtIns_ = std::exchange(make_, nullptr)();
      builtInCount_ = builtIns_.size();
    }
    return builtIns_;
  }
  PropTarget target_;
  // Must stay declared before builtIns_: members are initialized in this order, and the first
  // constructor reads the vector's size before the vector is moved from.
  size_t builtInCount_;
  std::vector<BuiltIn> builtIns_;
  std::function<std::vector<BuiltIn>()> make_;
};

// The name is not checked here; an invalid or duplicate one is refused when the property is
// appended.
Ref<dao::Property> NewProperty(const std::string& name, int32_t type, const Variant& value) {
  return std::make_shared<PropertyImpl>(name, type, value);
}

// ---- Fields ------------------------------------------------------------------------------

enum class FieldKind { Table, Index, Relation };

// A handle to one field model, shared with the list that holds it. Setters work freely until the
// field is stored; after that only ValidationText, and AllowZeroLength through the properties, can
// change on a table's field.
class FieldImpl : public dao::Field {
 public:
  FieldImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<FieldModel> m, FieldKind kind,
            std::shared_ptr<TableModel> table)
      : core_(std::move(core)), m_(std::move(m)), kind_(kind), table_(std::move(table)) {}

  // Lets FieldsImpl::Append put this same model in its list, so that later changes through this
  // handle show there too.
  std::shared_ptr<FieldModel> Model() const { return m_; }
  std::string Name() override { return m_->name; }
  int32_t Type() override { return m_->type; }
  int32_t Size() override { return m_->size; }
  int32_t Attributes() override { return m_->attributes; }
  void SetAttributes(int32_t value) override {
    Unstored("Attributes");
    m_->attributes = value;
  }
  bool Required() override { return m_->required; }
  void SetRequired(bool value) override {
    Unstored("Required");
    m_->required = value;
  }
  std::string DefaultValue() override { return m_->defaultValue; }
  void SetDefaultValue(const std::string& value) override {
    Unstored("DefaultValue");
    m_->defaultValue = value;
  }
  std::string ValidationRule() override { return m_->validationRule; }
  void SetValidationRule(const std::string& value) override {
    Unstored("ValidationRule");
    m_->validationRule = value;
  }
  std::string ValidationText() override { return m_->validationText; }
  void SetValidationText(const std::string& value) override {
    // Only the catalogue holds it, so a stored field may change it.
    if (m_->stored && kind_ == FieldKind::Table && table_) {
      // The core is handed the whole field model, so the new text must be in it before the call.
      // If the call raises, the old text goes back and the model still agrees with the catalogue.
      std::string old = m_->validationText;
      m_->validationText = value;
      try {
        core_->UpdateFieldCatalogue(table_, m_);
      } catch (...) {
        m_->validationText = old;
        throw;
      }
      return;
    }
    Unstored("ValidationText");
    m_->validationText = value;
  }
  std::string ForeignName() override { return m_->foreignName; }
  void SetForeignName(const std::string& value) override {
    Unstored("ForeignName");
    m_->foreignName = value;
  }
  Ref<dao::Properties> GetProperties() override {
    // For a field of an index or a relation both pointers stay null. PropTarget::List() then gives
    // null, so its user-defined properties count as none and Append refuses new ones.
    PropTarget target{core_, PropOwner::Field, kind_ == FieldKind::Table ? table_ : nullptr,
                      kind_ == FieldKind::Table ? m_ : nullptr, nullptr};
    // What the built-ins show of the field's place is taken now, as when
    // they were made at once.
    return std::make_shared<PropertiesImpl>(target, kBuiltInCount,
                                            [core = core_, m = m_, kind = kind_, table = table_, ordinal = Ordinal(),
                                             tableName = table_ ? table_->name : std::string()] {
                                              return BuiltIns(core, m, kind, table, ordinal, tableName);
                                            });
  }
  Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) override {
    return NewProperty(name, type, value);
  }

 private:
  // Must equal the number of entries BuiltIns() adds. Count() and Item() rely on it before the
  // list is made, so a wrong number would shift the positions of the user-defined properties.
  static constexpr size_t kBuiltInCount = 20;
  // Guards the setters whose values are fixed once the object is stored. Validity is tested first,
  // so a field whose table is gone is reported as invalid rather than as fixed.
  void Unstored(const char* what) {
    if (!m_->valid) Invalid(core_.get(), "field '" + m_->name + "'");
    if (m_->stored)
      Fail(core_.get(),
           std::string("Cannot change ") + what + " of field '" + Printable(m_->name) + "'" +
               (table_ ? " of stored table '" + Printable(table_->name) + "'" : std::string()) +
               ": the engine fixes it when the object is stored.",
           err::kInvalidOperation);
  }

  // Compares the models themselves, not their names. The result is 0 for the first field and also
  // for a field that is not in its table yet.
  int32_t Ordinal() const {
    if (!table_) return 0;
    for (size_t i = 0; i < table_->fields.size(); ++i)
      if (table_->fields[i] == m_) return static_cast<int32_t>(i);
    return 0;
  }

  // The 20 built-in field properties, in their fixed order.
  static std::vector<BuiltIn> BuiltIns(const std::shared_ptr<ModelCore>& core, const std::shared_ptr<FieldModel>& m,
                                       FieldKind kind, const std::shared_ptr<TableModel>& table, int32_t ordinal,
                                       const std::string& tableName) {
    // Captures by value because the setters keep copies of it long after this function has
    // returned.
    auto unstored = [m, core](const char* what) {
      if (m->stored)
        Fail(core.get(), std::string("Cannot change ") + what + " of stored field '" + Printable(m->name) + "'.",
             err::kInvalidOperation);
    };
    std::vector<BuiltIn> b;
    b.reserve(kBuiltInCount);
    // A field model describes a column and holds no row, so this and the later OriginalValue and
    // VisibleValue read as Null and cannot be set.
    b.push_back({"Value", m->type, [] { return Variant::Null(); }, {}});
    b.push_back({"Attributes", dao::dbLong, [m] { return Variant::I4(m->attributes); },
                 [m, unstored](const Variant& v) {
                   // The refusal comes before the conversion, so a stored field raises the same
                   // error whatever value is given.
                   unstored("Attributes");
                   m->attributes = v.ToInt();
                 }});
    b.push_back({"CollatingOrder", dao::dbLong, [m] { return Variant::I4(IsTextType(m->type) ? 1033 : -1); }, {}});
    b.push_back({"Type", dao::dbInteger, [m] { return Variant::I2(static_cast<int16_t>(m->type)); }, {}});
    b.push_back({"Name", dao::dbText, [m] { return Variant::Str(m->name); },
                 [m, unstored](const Variant& v) {
                   unstored("Name");
                   // The name is not checked here. Appending the field checks it, and the check of
                   // the whole table definition catches a name that clashes after a later change.
                   m->name = v.ToText();
                 }});
    // Shows the position taken when GetProperties was called. The list handed out then does not
    // follow fields added or deleted since.
    b.push_back(
        {"OrdinalPosition", dao::dbInteger, [ordinal] { return Variant::I2(static_cast<int16_t>(ordinal)); }, {}});
    b.push_back({"Size", dao::dbLong, [m] { return Variant::I4(m->size); }, {}});
    b.push_back({"SourceField", dao::dbText, [m] { return Variant::Str(m->name); }, {}});
    // Empty for a field of an index or a relation, since those handles carry no table.
    b.push_back({"SourceTable", dao::dbText, [tableName] { return Variant::Str(tableName); }, {}});
    b.push_back({"ValidateOnSet", dao::dbBoolean, [] { return Variant::Bool(false); }, {}});
    b.push_back({"DataUpdatable", dao::dbBoolean, [] { return Variant::Bool(false); }, {}});
    b.push_back({"ForeignName", dao::dbText, [m] { return Variant::Str(m->foreignName); },
                 [m, unstored](const Variant& v) {
                   unstored("ForeignName");
                   m->foreignName = v.ToText();
                 }});
    b.push_back({"DefaultValue", dao::dbText, [m] { return Variant::Str(m->defaultValue); },
                 [m, unstored](const Variant& v) {
                   unstored("DefaultValue");
                   m->defaultValue = v.ToText();
                 }});
    b.push_back({"ValidationRule", dao::dbText, [m] { return Variant::Str(m->validationRule); },
                 [m, unstored](const Variant& v) {
                   unstored("ValidationRule");
                   m->validationRule = v.ToText();
                 }});
    b.push_back({"ValidationText", dao::dbText, [m] { return Variant::Str(m->validationText); },
                 [m, core, table, kind](const Variant& v) {
                   // Works like SetValidationText: the model takes the new text first because the
                   // core reads it from there, and gets the old one back if the catalogue cannot
                   // be updated.
                   std::string old = m->validationText;
                   m->validationText = v.ToText();
                   if (m->stored && kind == FieldKind::Table && table) {
                     try {
                       core->UpdateFieldCatalogue(table, m);
                     } catch (...) {
                       m->validationText = old;
                       throw;
                     }
                   }
                 }});
    b.push_back({"Required", dao::dbBoolean, [m] { return Variant::Bool(m->required); },
                 [m, unstored](const Variant& v) {
                   unstored("Required");
                   m->required = v.ToBool();
                 }});
    b.push_back({"AllowZeroLength", dao::dbBoolean, [m] { return Variant::Bool(m->allowZeroLength); },
                 [m, core, table, kind](const Variant& v) {
                   // One of the two settings that a stored table field can still change. The old
                   // value is kept so that a failed catalogue update leaves the model as it was.
                   bool old = m->allowZeroLength;
                   m->allowZeroLength = v.ToBool();
                   if (m->stored && kind == FieldKind::Table && table) {
                     try {
                       core->UpdateFieldCatalogue(table, m);
                     } catch (...) {
                       m->allowZeroLength = old;
                       throw;
                     }
                   }
                 }});
    b.push_back({"FieldSize", dao::dbLong, [] { return Variant::Null(); }, {}});
    b.push_back({"OriginalValue", m->type, [] { return Variant::Null(); }, {}});
    b.push_back({"VisibleValue", m->type, [] { return Variant::Null(); }, {}});
    return b;
  }

  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<FieldModel> m_;
  FieldKind kind_;
  std::shared_ptr<TableModel> table_;
};

// The fields of a table, an index or a relation.
class FieldsImpl : public dao::Fields {
 public:
  // The list belongs to the caller's model. ownerStored must capture that model's shared_ptr,
  // because the raw list pointer does not keep it alive.
  FieldsImpl(std::shared_ptr<ModelCore> core, FieldKind kind, std::shared_ptr<TableModel> table,
             std::vector<std::shared_ptr<FieldModel>>* list, std::function<bool()> ownerStored, std::string ownerName)
      : core_(std::move(core)),
        kind_(kind),
        table_(std::move(table)),
        list_(list),
        ownerStored_(std::move(ownerStored)),
        ownerName_(std::move(ownerName)) {}

  int32_t Count() override { return static_cast<int32_t>(list_->size()); }
  Ref<dao::Field> Item(int32_t index) override {
    CheckIndex(core_.get(), index, list_->size());
    return Wrap((*list_)[index]);
  }
  // Walks the list from the front, letter case aside; NotFound does not return, so the function
  // needs no value at its end.
  Ref<dao::Field> Item(const std::string& name) override {
    for (const auto& f : *list_)
      if (SameName(f->name, name)) return Wrap(f);
    NotFound(core_.get(), "no field '" + Printable(name) + "' in " + ownerName_);
  }
  void Append(const Ref<dao::Field>& object) override {
    auto f = std::dynamic_pointer_cast<FieldImpl>(object);
    if (!f) Fail(core_.get(), "Cannot append: the field was not made by this engine.", err::kAlreadyAppended);
    auto m = f->Model();
    // A model belongs to one object once it is stored. Sharing it would let a change in one table
    // show up in another.
    if (m->stored)
      Fail(core_.get(), "Cannot append: field '" + Printable(m->name) + "' already belongs to a stored object.",
           err::kAlreadyAppended);
    // The same handle appended twice is caught by identity, which gives a clearer message than the
    // clash of names below.
    if (std::find(list_->begin(), list_->end(), m) != list_->end())
      Fail(core_.get(), "Cannot append: field '" + Printable(m->name) + "' is already in " + ownerName_ + ".",
           err::kAlreadyAppended);
    CheckName(core_.get(), m->name);
    for (const auto& other : *list_)
      if (SameName(other->name, m->name))
        Fail(core_.get(), "Field '" + Printable(m->name) + "' is defined more than once in " + ownerName_ + ".",
             err::kDefinedTwice);
    // Asked at each call, not when the collection was made, because the owner may have been stored
    // in between.
    if (ownerStored_()) {
      if (kind_ != FieldKind::Table)
        Fail(core_.get(), "Cannot append a field to stored " + ownerName_ + ": its fields are fixed when it is stored.",
             err::kInvalidOperation);
      // The core changes the database and the model together, so the field is not added to the
      // list here.
      core_->AppendField(table_, m);
      return;
    }
    list_->push_back(m);
  }
  // For a stored table the name goes to the core as given, so a missing field is the core's to
  // report. Otherwise the entry just leaves the list, and handles to it keep their model.
  void Delete(const std::string& name) override {
    if (ownerStored_()) {
      if (kind_ != FieldKind::Table)
        Fail(core_.get(), "Cannot delete a field of stored " + ownerName_ + ": its fields are fixed when it is stored.",
             err::kInvalidOperation);
      core_->DeleteField(table_, name);
      return;
    }
    auto it = std::find_if(list_->begin(), list_->end(), [&](const auto& f) { return SameName(f->name, name); });
    if (it == list_->end()) NotFound(core_.get(), "no field '" + Printable(name) + "' in " + ownerName_);
    list_->erase(it);
  }

 private:
  // Only a table's field gets the table. Without it an index's field reports position 0 and is
  // never sent to UpdateFieldCatalogue, which is meant for columns.
  Ref<dao::Field> Wrap(const std::shared_ptr<FieldModel>& m) {
    return std::make_shared<FieldImpl>(core_, m, kind_, kind_ == FieldKind::Table ? table_ : nullptr);
  }
  std::shared_ptr<ModelCore> core_;
  FieldKind kind_;
  std::shared_ptr<TableModel> table_;
  // Points into the model of the table, index or relation. The shared_ptr captured by ownerStored_
  // keeps that model alive for as long as this collection exists.
  std::vector<std::shared_ptr<FieldModel>>* list_;
  std::function<bool()> ownerStored_;
  // Taken when the collection was made and used only in messages, so it does not follow a later
  // rename.
  std::string ownerName_;
};

// ---- Indexes ---------------------------------------------------------------------------------

class IndexImpl : public dao::Index {
 public:
  IndexImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<IndexModel> m, std::shared_ptr<TableModel> table)
      : core_(std::move(core)), m_(std::move(m)), table_(std::move(table)) {}
  std::shared_ptr<IndexModel> Model() const { return m_; }

  std::string Name() override { return m_->name; }
  bool Foreign() override { return m_->foreign; }
  bool Primary() override { return m_->primary; }
  // Making an index primary also makes it unique and required. Setting it back to false leaves
  // those two on, so a caller that wants a plain index must clear them itself.
  void SetPrimary(bool value) override {
    Unstored("Primary");
    m_->primary = value;
    if (value) m_->unique = m_->required = true;
  }
  bool Required() override { return m_->required; }
  void SetRequired(bool value) override {
    Unstored("Required");
    m_->required = value;
  }
  bool Unique() override { return m_->unique; }
  void SetUnique(bool value) override {
    Unstored("Unique");
    m_->unique = value;
  }
  Ref<dao::Fields> GetFields() override {
    // A copy of the pointer for the lambda below: it keeps the model, and with it the list of
    // fields, alive even after this handle is gone.
    auto m = m_;
    return std::make_shared<FieldsImpl>(
        core_, FieldKind::Index, table_, &m_->fields, [m] { return m->stored; }, "index '" + Printable(m_->name) + "'");
  }
  Ref<dao::Field> CreateField(const std::string& name) override {
    auto f = std::make_shared<FieldModel>();
    f->name = name;
    // Replaces the model's default of dbText: an index's field is a reference by name, and the
    // type belongs to the table's field of that name.
    f->type = 0;
    return std::make_shared<FieldImpl>(core_, f, FieldKind::Index, nullptr);
  }

 private:
  void Unstored(const char* what) {
    if (m_->stored)
      Fail(core_.get(), std::string("Cannot change ") + what + " of stored index '" + Printable(m_->name) + "'.",
           err::kInvalidOperation);
  }
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<IndexModel> m_;
  std::shared_ptr<TableModel> table_;
};

class IndexesImpl : public dao::Indexes {
 public:
  IndexesImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<TableModel> table)
      : core_(std::move(core)), table_(std::move(table)) {}
  int32_t Count() override { return static_cast<int32_t>(table_->indexes.size()); }
  Ref<dao::Index> Item(int32_t index) override {
    CheckIndex(core_.get(), index, table_->indexes.size());
    return std::make_shared<IndexImpl>(core_, table_->indexes[index], table_);
  }
  Ref<dao::Index> Item(const std::string& name) override {
    for (const auto& ix : table_->indexes)
      if (SameName(ix->name, name)) return std::make_shared<IndexImpl>(core_, ix, table_);
    NotFound(core_.get(), "no index '" + Printable(name) + "' in table '" + Printable(table_->name) + "'");
  }
  void Append(const Ref<dao::Index>& object) override {
    auto ix = std::dynamic_pointer_cast<IndexImpl>(object);
    if (!ix) Fail(core_.get(), "Cannot append: the index was not made by this engine.", err::kAlreadyAppended);
    auto m = ix->Model();
    // On a stored table the core gets the index before any check here, so the checks of its name
    // and fields are the core's part.
    if (table_->stored) {
      core_->AppendIndex(table_, m);
      return;
    }
    // Refuses both an index that is stored elsewhere and the same handle appended twice to this
    // table.
    if (m->stored || std::find(table_->indexes.begin(), table_->indexes.end(), m) != table_->indexes.end())
      Fail(core_.get(), "Cannot append: index '" + Printable(m->name) + "' is already in a table.",
           err::kAlreadyAppended);
    // Only the name is checked now. Whether the index has fields, and whether the table has them,
    // is checked with the whole definition, so an index may be appended before its fields.
    CheckName(core_.get(), m->name);
    for (const auto& other : table_->indexes)
      if (SameName(other->name, m->name))
        Fail(core_.get(),
             "Index '" + Printable(m->name) + "' already exists in table '" + Printable(table_->name) + "'.",
             err::kIndexExists);
    table_->indexes.push_back(m);
  }
  // A stored table's index is dropped by the core in the database and the model; before that the
  // entry simply leaves the definition's list.
  void Delete(const std::string& name) override {
    if (table_->stored) {
      core_->DeleteIndex(table_, name);
      return;
    }
    auto& list = table_->indexes;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return SameName(i->name, name); });
    if (it == list.end())
      NotFound(core_.get(), "no index '" + Printable(name) + "' in table '" + Printable(table_->name) + "'");
    list.erase(it);
  }

 private:
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<TableModel> table_;
};

// ---- Table definitions -----------------------------------------------------------------------------

class TableDefImpl : public dao::TableDef {
 public:
  TableDefImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<TableModel> m)
      : core_(std::move(core)), m_(std::move(m)) {}
  std::shared_ptr<TableModel> Model() const { return m_; }
  // Lets Append, ReplaceTable and ComputesField compare cores, to tell this database's definitions
  // from those of another one.
  const std::shared_ptr<ModelCore>& Core() const { return core_; }

  std::string Name() override { return m_->name; }
  // Renaming a stored table is a change to the database, so it goes through the core, and a table
  // that is gone is refused first. On a new definition the name is just kept, and is checked when
  // the table is appended.
  void SetName(const std::string& value) override {
    if (m_->stored) {
      if (!m_->valid) Invalid(core_.get(), "table '" + m_->name + "'");
      core_->RenameTable(m_, value);
      return;
    }
    m_->name = value;
  }
  int32_t Attributes() override { return m_->attributes; }
  Ref<dao::Fields> GetFields() override {
    auto m = m_;
    return std::make_shared<FieldsImpl>(
        core_, FieldKind::Table, m_, &m_->fields, [m] { return m->stored; }, "table '" + Printable(m_->name) + "'");
  }
  Ref<dao::Indexes> GetIndexes() override { return std::make_shared<IndexesImpl>(core_, m_); }
  Ref<dao::Properties> GetProperties() override {
    auto m = m_;
    auto core = core_;
    // These entries are few and cheap, so they are made at once. None has a setter, so setting any
    // of them raises the read-only error.
    std::vector<BuiltIn> b;
    b.push_back({"Name", dao::dbText, [m] { return Variant::Str(m->name); }, {}});
    // The mask picks out the system-object bit, so a system table reads as not updatable and any
    // other table as updatable.
    b.push_back(
        {"Updatable", dao::dbBoolean, [m] { return Variant::Bool(!(m->attributes & dao::dbSystemObject)); }, {}});
    b.push_back({"Connect", dao::dbText, [] { return Variant::Str(""); }, {}});
    b.push_back({"Attributes", dao::dbLong, [m] { return Variant::I4(m->attributes); }, {}});
    b.push_back({"SourceTableName", dao::dbText, [] { return Variant::Str(""); }, {}});
    b.push_back({"RecordCount",
                 dao::dbLong,
                 [m, core] {
                   // A definition not yet stored, or a table that is gone, answers 0 without a
                   // query. Otherwise the database is asked at each read, so the number is current
                   // but not free.
                   if (!m->stored || !m->valid) return Variant::I4(0);
                   return Variant::I4(static_cast<int32_t>(core->RecordCount(m->name)));
                 },
                 {}});
    b.push_back({"ValidationRule", dao::dbText, [] { return Variant::Str(""); }, {}});
    b.push_back({"ValidationText", dao::dbText, [] { return Variant::Str(""); }, {}});
    return std::make_shared<PropertiesImpl>(PropTarget{core_, PropOwner::Table, m_, nullptr, nullptr}, std::move(b));
  }
  // The new field is not part of the table until it is appended to the table's Fields. The table
  // is passed along for messages and for the field's position.
  Ref<dao::Field> CreateField(const std::string& name, int32_t type, int32_t size) override {
    auto f = std::make_shared<FieldModel>();
    f->name = name;
    f->type = type;
    f->size = size;
    // Clears the updatable bit from the attributes inferred for the type and leaves the other bits
    // as they are.
    f->attributes = InferAttributes(type, false) & ~dao::dbUpdatableField;
    return std::make_shared<FieldImpl>(core_, f, FieldKind::Table, m_);
  }
  // Like CreateField, this only makes a model of its own; Append on the table's Indexes adds it.
  Ref<dao::Index> CreateIndex(const std::string& name) override {
    auto ix = std::make_shared<IndexModel>();
    ix->name = name;
    return std::make_shared<IndexImpl>(core_, ix, m_);
  }
  Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) override {
    return NewProperty(name, type, value);
  }

 private:
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<TableModel> m_;
};

// Reads the core's list at each call, so one collection object shows tables added or deleted after
// it was made. Changes go to the core, which keeps the database and the model in step.
class TableDefsImpl : public dao::TableDefs {
 public:
  explicit TableDefsImpl(std::shared_ptr<ModelCore> core) : core_(std::move(core)) {}
  int32_t Count() override { return static_cast<int32_t>(core_->Tables().size()); }
  Ref<dao::TableDef> Item(int32_t index) override {
    CheckIndex(core_.get(), index, core_->Tables().size());
    // Makes a new handle at each call. Two handles to one table are different objects over the
    // same model, so a change through one shows in the other.
    return std::make_shared<TableDefImpl>(core_, core_->Tables()[index]);
  }
  Ref<dao::TableDef> Item(const std::string& name) override {
    if (auto t = core_->FindTable(name)) return std::make_shared<TableDefImpl>(core_, t);
    NotFound(core_.get(), "no table '" + Printable(name) + "'");
  }
  void Append(const Ref<dao::TableDef>& object) override {
    auto t = std::dynamic_pointer_cast<TableDefImpl>(object);
    // The cores are compared by identity: a definition made by another open database is refused,
    // even if that database runs on the same engine. A null object fails the first test.
    if (!t || t->Core() != core_)
      Fail(core_.get(), "Cannot append: the table definition was not made by this database.", err::kAlreadyAppended);
    // No check of the definition is made here, so an invalid name or a missing field shows only
    // when the core is called.
    core_->AppendTable(t->Model());
  }
  void Delete(const std::string& name) override { core_->DeleteTable(name); }

 private:
  std::shared_ptr<ModelCore> core_;
};

// ---- Relations --------------------------------------------------------------------------------------

class RelationImpl : public dao::Relation {
 public:
  RelationImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<RelationModel> m)
      : core_(std::move(core)), m_(std::move(m)) {}
  std::shared_ptr<RelationModel> Model() const { return m_; }
  const std::shared_ptr<ModelCore>& Core() const { return core_; }
  std::string Name() override { return m_->name; }
  std::string Table() override { return m_->table; }
  std::string ForeignTable() override { return m_->foreignTable; }
  int32_t Attributes() override { return m_->attributes; }
  // A relation's fields have no single table, so none is passed. Once the relation is stored,
  // FieldsImpl refuses to add or delete fields.
  Ref<dao::Fields> GetFields() override {
    auto m = m_;
    return std::make_shared<FieldsImpl>(
        core_, FieldKind::Relation, nullptr, &m_->fields, [m] { return m->stored; },
        "relationship '" + Printable(m_->name) + "'");
  }
  Ref<dao::Field> CreateField(const std::string& name) override {
    auto f = std::make_shared<FieldModel>();
    f->name = name;
    // A relation's field carries a name and a ForeignName, not a type, so the default of dbText is
    // replaced by 0. ForeignName must be set before the relation is stored.
    f->type = 0;
    return std::make_shared<FieldImpl>(core_, f, FieldKind::Relation, nullptr);
  }

 private:
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<RelationModel> m_;
};

class RelationsImpl : public dao::Relations {
 public:
  explicit RelationsImpl(std::shared_ptr<ModelCore> core) : core_(std::move(core)) {}
  int32_t Count() override { return static_cast<int32_t>(core_->Relations().size()); }
  Ref<dao::Relation> Item(int32_t index) override {
    CheckIndex(core_.get(), index, core_->Relations().size());
    return std::make_shared<RelationImpl>(core_, core_->Relations()[index]);
  }
  Ref<dao::Relation> Item(const std::string& name) override {
    if (auto r = core_->FindRelation(name)) return std::make_shared<RelationImpl>(core_, r);
    NotFound(core_.get(), "no relationship '" + Printable(name) + "'");
  }
  void Append(const Ref<dao::Relation>& object) override {
    auto r = std::dynamic_pointer_cast<RelationImpl>(object);
    // The same test as for table definitions: the relation must come from this very core. The
    // tables and fields it names are left for the core to check.
    if (!r || r->Core() != core_)
      Fail(core_.get(), "Cannot append: the relationship was not made by this database.", err::kAlreadyAppended);
    core_->AppendRelation(r->Model());
  }
  void Delete(const std::string& name) override { core_->DeleteRelation(name); }

 private:
  std::shared_ptr<ModelCore> core_;
};

// ---- Query definitions ---------------------------------------------------------------------------------

// DAO's query type codes: select 0, crosstab 16, delete 32, update 48,
// append 64, make-table 80, data definition 96; read past a PARAMETERS
// clause.
int32_t QueryType(const std::string& sql) {
  // The code below reads t[0] and steps forward until it meets an End token, so it relies on the
  // token list being closed by one, even for empty text.
  std::vector<Token> t = Tokenize(sql);
  size_t i = 0;
  // For PARAMETERS p Long; SELECT a FROM b the loop stops at the semicolon and the step after it
  // lands on SELECT. Without a semicolon i stays at the end and the result is 0.
  if (t[0].Is("PARAMETERS")) {
    while (t[i].kind != TokenKind::End && !t[i].IsPunct(';')) ++i;
    if (t[i].kind != TokenKind::End) ++i;
  }
  // A crosstab query also holds a SELECT, but it starts with TRANSFORM, and only the first word
  // decides.
  if (t[i].Is("TRANSFORM")) return 16;
  if (t[i].Is("DELETE")) return 32;
  if (t[i].Is("UPDATE")) return 48;
  if (t[i].Is("INSERT")) return 64;
  if (t[i].Is("CREATE") || t[i].Is("DROP") || t[i].Is("ALTER")) return 96;
  if (t[i].Is("SELECT")) {
    // SELECT ... INTO table FROM: an INTO before the first FROM at the top
    // level (not inside parentheses).
    int depth = 0;
    for (size_t k = i; t[k].kind != TokenKind::End; ++k) {
      // In SELECT (SELECT x FROM y) INTO b FROM c, the inner FROM is met at depth 1 and passed
      // over, then INTO at depth 0 gives 80. In SELECT a FROM b, the FROM ends the search and the
      // result is 0.
      if (t[k].IsPunct('(')) ++depth;
      if (t[k].IsPunct(')')) --depth;
      if (depth == 0 && t[k].Is("FROM")) break;
      if (depth == 0 && t[k].Is("INTO")) return 80;
    }
  }
  // Covers a plain SELECT and also any text that starts with none of the words above, so 0 does
  // not prove that the text is a SELECT.
  return 0;
}

class QueryDefImpl : public dao::QueryDef {
 public:
  QueryDefImpl(std::shared_ptr<ModelCore> core, std::shared_ptr<QueryModel> m)
      : core_(std::move(core)), m_(std::move(m)) {}
  std::string Name() override { return m_->name; }
  std::string SQL() override { return m_->sql; }
  Ref<dao::Properties> GetProperties() override {
    auto m = m_;
    std::vector<BuiltIn> b;
    b.push_back({"Name", dao::dbText, [m] { return Variant::Str(m->name); }, {}});
    // Worked out from the SQL text at each read, since the model keeps no type of its own.
    b.push_back({"Type", dao::dbInteger, [m] { return Variant::I2(static_cast<int16_t>(QueryType(m->sql))); }, {}});
    b.push_back({"SQL", dao::dbMemo, [m] { return Variant::Str(m->sql); }, {}});
    b.push_back({"Updatable", dao::dbBoolean, [] { return Variant::Bool(true); }, {}});
    b.push_back({"Connect", dao::dbText, [] { return Variant::Str(""); }, {}});
    b.push_back({"ReturnsRecords",
                 dao::dbBoolean,
                 [m] {
                   // Select (0) and crosstab (16) queries return rows. Text that QueryType does
                   // not recognize also gives 0 and so reads as returning records.
                   const int32_t type = QueryType(m->sql);
                   return Variant::Bool(type == 0 || type == 16);
                 },
                 {}});
    b.push_back({"ODBCTimeout", dao::dbInteger, [] { return Variant::I2(60); }, {}});
    return std::make_shared<PropertiesImpl>(PropTarget{core_, PropOwner::Query, nullptr, nullptr, m_}, std::move(b));
  }
  Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) override {
    return NewProperty(name, type, value);
  }
  std::string ViewNote() override {
    // Goes from the cheapest answer to the dearest: a query with a view needs no reason, a reason
    // found earlier is reused, and only then does the core work one out.
    if (m_->hasView) return "";
    if (!m_->viewNote.empty()) return m_->viewNote;
    return core_->ViewNote(*m_);
  }
  std::string RunNote() override {
    // The handle shares the core and can outlive the closing of the database, so this is tested
    // before the engine is asked to do anything.
    core_->CheckOpen();
    return core_->RunNote(*m_);
  }
  int64_t Execute(const std::map<std::string, std::string>& values) override {
    core_->CheckOpen();
    // The query is run by name and for real, as false means no trial. An engine that runs no
    // queries returns nullopt, and the base class then decides what happens.
    if (auto done = core_->ExecuteQuery(m_->name, values, false)) return done->RowsAffected();
    return dao::QueryDef::Execute(values);
  }
  std::unique_ptr<dao::RowReader> OpenRows(const std::map<std::string, std::string>& values) override {
    core_->CheckOpen();
    // A null reader means that the engine runs no queries; the call then falls to the base class
    // instead of handing null to the caller.
    if (auto reader = core_->RunQuery(m_->name, values)) return reader;
    return dao::QueryDef::OpenRows(values);
  }

 private:
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<QueryModel> m_;
};

class QueryDefsImpl : public dao::QueryDefs {
 public:
  explicit QueryDefsImpl(std::shared_ptr<ModelCore> core) : core_(std::move(core)) {}
  int32_t Count() override { return static_cast<int32_t>(core_->Queries().size()); }
  Ref<dao::QueryDef> Item(int32_t index) override {
    CheckIndex(core_.get(), index, core_->Queries().size());
    return std::make_shared<QueryDefImpl>(core_, core_->Queries()[index]);
  }
  Ref<dao::QueryDef> Item(const std::string& name) override {
    if (auto q = core_->FindQuery(name)) return std::make_shared<QueryDefImpl>(core_, q);
    NotFound(core_.get(), "no query '" + Printable(name) + "'");
  }
  // Raises in every case, because CreateQueryDef has already stored a query that has a name. The
  // first test only picks the more fitting error when the name is taken; a null object counts as
  // having no name.
  void Append(const Ref<dao::QueryDef>& object) override {
    std::string name = object ? object->Name() : "";
    if (!name.empty() && core_->FindQuery(name))
      Fail(core_.get(), "Object '" + Printable(name) + "' already exists.", err::kObjectExists);
    Fail(core_.get(), "Cannot append: a query definition is stored by CreateQueryDef when it is given a name.",
         err::kAlreadyAppended);
  }
  void Delete(const std::string& name) override { core_->DeleteQuery(name); }

 private:
  std::shared_ptr<ModelCore> core_;
};

// ---- Database -------------------------------------------------------------------------------------

class DatabaseImpl : public dao::Database {
 public:
  // Shares the core with the handles made from it, so a table or query handle stays usable after
  // this object is dropped, until the core itself is closed.
  DatabaseImpl(std::shared_ptr<ModelCore> core, std::function<void(bool)> setCopyWhole)
      : core_(std::move(core)), setCopyWhole_(std::move(setCopyWhole)) {}
  const std::shared_ptr<ModelCore>& Core() const { return core_; }

  std::string Name() override { return core_->FileName(); }
  Ref<dao::TableDefs> GetTableDefs() override {
    core_->CheckOpen();
    return std::make_shared<TableDefsImpl>(core_);
  }
  Ref<dao::Relations> GetRelations() override {
    core_->CheckOpen();
    return std::make_shared<RelationsImpl>(core_);
  }
  Ref<dao::QueryDefs> GetQueryDefs() override {
    core_->CheckOpen();
    return std::make_shared<QueryDefsImpl>(core_);
  }
  // Makes an empty definition that only its handle knows. Fields and indexes are added to it in
  // memory, and nothing reaches the database before TableDefs' Append.
  Ref<dao::TableDef> CreateTableDef(const std::string& name) override {
    core_->CheckOpen();
    auto t = std::make_shared<TableModel>();
    t->name = name;
    return std::make_shared<TableDefImpl>(core_, t);
  }
  Ref<dao::Relation> CreateRelation(const std::string& name, const std::string& table, const std::string& foreignTable,
                                    int32_t attributes) override {
    core_->CheckOpen();
    auto r = std::make_shared<RelationModel>();
    // Kept as given: neither the tables nor the name are looked up before the relation is
    // appended.
    r->name = name;
    r->table = table;
    r->foreignTable = foreignTable;
    r->attributes = attributes;
    return std::make_shared<RelationImpl>(core_, r);
  }
  Ref<dao::QueryDef> CreateQueryDef(const std::string& name, const std::string& sql) override {
    core_->CheckOpen();
    if (name.empty()) {
      // A query without a name is a temporary one, never stored.
      auto q = std::make_shared<QueryModel>();
      // The model is never added to the core's list, so FindQuery does not find it and its stored
      // flag stays false. Properties added to it therefore live only in this model.
      q->sql = sql;
      return std::make_shared<QueryDefImpl>(core_, q);
    }
    // Unlike a table or a relation, a named query is stored by this very call, which is why
    // QueryDefs' Append has nothing left to do.
    return std::make_shared<QueryDefImpl>(core_, core_->CreateQuery(name, sql));
  }
  void Execute(const std::string& sql) override { core_->Execute(sql); }
  std::vector<std::string> TakeNotes() override { return core_->TakeNotes(); }
  void CheckPending() override { core_->CheckPending(); }
  Variant QueryValue(const std::string& sql) override { return core_->QueryValue(sql); }
  std::string NativeDialect() override { return core_->NativeDialect(); }
  std::string EngineName() override { return core_->EngineName(); }
  std::vector<dao::NativeObject> NativeSchema() override { return core_->NativeSchema(); }
  void CreateNative(const dao::NativeObject& object) override { core_->CreateNative(object); }
  std::vector<std::optional<ole::EOleException>> CreateNatives(const std::vector<dao::NativeObject>& objects) override {
    return core_->CreateNatives(objects);
  }
  void Close() override { core_->Close(); }
  void ReplaceTable(dao::TableDef& table) override {
    core_->CheckOpen();
    // A cast of the pointer gives null for another implementation, where a cast of the reference
    // would throw bad_cast instead of the error below.
    auto* impl = dynamic_cast<TableDefImpl*>(&table);
    if (!impl || impl->Core() != core_)
      Fail(core_.get(), "The table definition passed to ReplaceTable was not made by this database.");
    core_->ReplaceTable(impl->Model());
  }
  std::vector<std::string> Dependents(const std::string& table, const std::string& field) override {
    return core_->Dependents(table, field);
  }
  void SetDropDependents(bool on) override { core_->SetDropDependents(on); }
  void SetCopyWhole(bool on) override {
    // An empty function means that the engine has no such switch; calling it untested would throw
    // bad_function_call.
    if (setCopyWhole_) setCopyWhole_(on);
  }
  std::vector<std::string> KeptOnRewrite(const std::string& table) override { return core_->KeptOnRewrite(table); }
  bool ComputesField(dao::TableDef& table, const std::string& field) override {
    auto* impl = dynamic_cast<TableDefImpl*>(&table);
    // A definition of another database or implementation answers false here, where ReplaceTable
    // raises: this is a question and changes nothing.
    return impl && impl->Core() == core_ && core_->ComputesField(*impl->Model(), field);
  }
  std::unique_ptr<dao::RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) override {
    core_->CheckOpen();
    // Null means that this engine reads rows no such way, and the base class answers instead.
    // RunQuery and WriteRows below follow the same pattern.
    if (auto reader = core_->ReadRows(tables, withRows)) return reader;
    return dao::Database::ReadRows(tables, withRows);
  }
  std::unique_ptr<dao::RowReader> RunQuery(const std::string& query,
                                           const std::map<std::string, std::string>& values) override {
    core_->CheckOpen();
    if (auto reader = core_->RunQuery(query, values)) return reader;
    return dao::Database::RunQuery(query, values);
  }
  dao::ActionResult ExecuteQuery(const std::string& query, const std::map<std::string, std::string>& values,
                                 bool trial) override {
    core_->CheckOpen();
    // The result is moved out of the optional, which is not used again. An empty optional means
    // that the engine runs no queries, not that the query changed no rows.
    if (auto done = core_->ExecuteQuery(query, values, trial)) return std::move(*done);
    return dao::Database::ExecuteQuery(query, values, trial);
  }
  std::unique_ptr<dao::RowWriter> WriteRows() override {
    core_->CheckOpen();
    if (auto writer = core_->WriteRows()) return writer;
    return dao::Database::WriteRows();
  }

 private:
  std::shared_ptr<ModelCore> core_;
  std::function<void(bool)> setCopyWhole_;
};

}  // namespace

// The handle takes a share of the core, so an engine may let go of its own pointer after wrapping.
dao::Ref<dao::Database> WrapDatabase(std::shared_ptr<ModelCore> core, std::function<void(bool on)> setCopyWhole) {
  return std::make_shared<DatabaseImpl>(std::move(core), std::move(setCopyWhole));
}

std::shared_ptr<ModelCore> CoreOf(const dao::Ref<dao::Database>& db) {
  // Gives nullptr for a null handle and for a database of another implementation, so callers must
  // test the result before using it.
  auto impl = std::dynamic_pointer_cast<DatabaseImpl>(db);
  return impl ? impl->Core() : nullptr;
}

}  // namespace engine_model
