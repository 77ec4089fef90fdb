/*
 * Sits between a caller and a DAO style object model, passing calls through and noting them in a
 * shared log. Each wrapper derives from one model interface and from Node, which holds the log and
 * the path, and keeps the wrapped object in Inner. A logged call formats its line with Q, B and V
 * and goes through Run, which writes the line and then calls the engine. Plain results come back
 * unchanged, objects come back in a new wrapper with its own path. Fetching collections and their
 * items goes through Guard instead and leaves a line only on failure.
 */
#include "database/Recording.h"

#include <utility>

namespace rec {

// Doubling the quotes keeps the end of the text recognisable: O'Neill becomes 'O''Neill', and an
// empty string becomes ''. Other characters go through as they are, line breaks included, so one
// log entry can span several lines.
std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Words instead of the 1 and 0 that std::to_string would give, so a logged flag cannot be mistaken
// for a number.
std::string B(bool v) { return v ? "True" : "False"; }

// The type number in front keeps apart values that have the same text: a long 2 gives 3:2, the
// string 2 gives 8:'2'. Null is tested before any conversion, so it is written as Null whatever
// ToText would make of it.
std::string V(const ole::Variant& v) {
  std::string text;
  if (v.IsNull())
    text = "Null";
  else if (v.Type() == ole::VT_BSTR)
    text = Q(v.StrValue());
  else {
    // A value whose conversion throws is logged as its type number and a question mark. Without
    // this, formatting the log line could stop a call before it reached the engine.
    try {
      text = v.ToText();
    } catch (const std::exception&) {
      text = "?";
    }
  }
  return std::to_string(v.Type()) + ":" + text;
}

namespace {

// Common part of every wrapper: the log and the path the object was
// reached through.
struct Node {
  // The log is shared by all wrappers that descend from one root and is used without a null check,
  // so it must point to a CallLog.
  Node(LogRef log, std::string label) : Log(std::move(log)), Label(std::move(label)) {}
  LogRef Log;
  std::string Label;

  // Logs line, runs f and logs an error leaving it.
  template <class F>
  auto Run(const std::string& line, F&& f) -> decltype(f()) {
    // The line goes in before the call, so a failing call leaves its own line first and the error
    // line after it.
    Log->Add(line);
    return Guard(std::forward<F>(f));
  }
  // Runs f, logging only an error leaving it (for look-ups).
  template <class F>
  auto Guard(F&& f) -> decltype(f()) {
    // f runs at once, before this function returns, which is why the lambdas of the wrappers can
    // capture their arguments by reference. Returning f() directly also compiles when f returns
    // void, so getters and setters share this path.
    try {
      return f();
    } catch (...) {
      // Keeps the exception itself, with its type, and not just its message. A later failure
      // replaces it, while a call that succeeds leaves it in place until Clear.
      Log->LastError = std::current_exception();
      // Rethrowing inside the handler is how the type of the caught exception is found out: a
      // std::exception supplies its what() text, anything else gets a fixed one.
      try {
        throw;
      } catch (const std::exception& e) {
        Log->Add(std::string("! ") + e.what());
      } catch (...) {
        Log->Add("! (unknown error)");
      }
      // The inner handlers have ended by now, so this rethrows the exception that came out of f.
      // The caller sees the same error it would get without the wrapper.
      throw;
    }
  }
  // Orders and Fields give Orders.Fields; an empty label gives the member alone. Arguments and
  // assigned values arrive as part of member, already formatted.
  std::string At(const std::string& member) const { return Label.empty() ? member : Label + "." + member; }
};

// T is the interface of the items and W the wrapper for it. W needs a constructor taking the inner
// object, the log and a label, and public Inner and Label members, because Item and Append use
// them.
template <class T, class W>
class RCollection : public dao::Collection<T>, public Node {
 public:
  RCollection(dao::Ref<dao::Collection<T>> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  // Logged on each call, so a loop that tests Count in its condition adds one line per round.
  int32_t Count() override {
    return Run(At("Count"), [&] { return Inner->Count(); });
  }
  // A successful look-up leaves no line of its own; the index shows in the path of what is called
  // on the result, as in Orders.Fields(0).Name. Each look-up makes a new wrapper, so two results
  // for the same item are different pointers.
  dao::Ref<T> Item(int32_t index) override {
    std::string label = Label + "(" + std::to_string(index) + ")";
    return std::make_shared<W>(Guard([&] { return Inner->Item(index); }), Log, label);
  }
  // The quoted name, as in Orders.Fields('ID'), keeps this path distinct from one made by index.
  dao::Ref<T> Item(const std::string& name) override {
    std::string label = Label + "(" + Q(name) + ")";
    return std::make_shared<W>(Guard([&] { return Inner->Item(name); }), Log, label);
  }
  // The engine has to receive its own object and not the wrapper around it, so a W is replaced by
  // its Inner. The log names it by its path, as in Orders.Fields.Append(Orders.ID). Anything that
  // is not a W, a null pointer included, is passed on as it came and logged as a question mark.
  void Append(const dao::Ref<T>& object) override {
    auto wrapped = std::dynamic_pointer_cast<W>(object);
    Run(At("Append(" + (wrapped ? wrapped->Label : std::string("?")) + ")"),
        [&] { Inner->Append(wrapped ? wrapped->Inner : object); });
  }
  // Wrappers handed out earlier for the deleted item are not touched; they keep their inner object
  // and their path.
  void Delete(const std::string& name) override {
    Run(At("Delete(" + Q(name) + ")"), [&] { Inner->Delete(name); });
  }
  dao::Ref<dao::Collection<T>> Inner;
};

// The path tells how the property was obtained: Orders.ID.Caption after CreateProperty,
// Orders.ID.Properties('Caption') after a look-up by name.
class RProperty : public dao::Property, public Node {
 public:
  RProperty(dao::Ref<dao::Property> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  int32_t Type() override {
    return Run(At("Type"), [&] { return Inner->Type(); });
  }
  // The log shows that the value was read, not what came back.
  ole::Variant Value() override {
    return Run(At("Value"), [&] { return Inner->Value(); });
  }
  // The new value is logged with its type, for example Orders.ID.Caption.Value = 8:'Order no.', so
  // a right text with a wrong type still shows up as a difference.
  void SetValue(const ole::Variant& value) override {
    Run(At("Value = " + V(value)), [&] { Inner->SetValue(value); });
  }
  // Public because RCollection::Append takes the inner object out of the wrapper.
  dao::Ref<dao::Property> Inner;
};
using RProperties = RCollection<dao::Property, RProperty>;

// Reads are logged as well as assignments, so a comparison with an expected call list also notices
// a change in which members are read and in what order.
class RField : public dao::Field, public Node {
 public:
  RField(dao::Ref<dao::Field> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  int32_t Type() override {
    return Run(At("Type"), [&] { return Inner->Type(); });
  }
  int32_t Size() override {
    return Run(At("Size"), [&] { return Inner->Size(); });
  }
  int32_t Attributes() override {
    return Run(At("Attributes"), [&] { return Inner->Attributes(); });
  }
  // Flag bits appear as one decimal number: 1 and 16 combined are logged as Attributes = 17.
  void SetAttributes(int32_t value) override {
    Run(At("Attributes = " + std::to_string(value)), [&] { Inner->SetAttributes(value); });
  }
  bool Required() override {
    return Run(At("Required"), [&] { return Inner->Required(); });
  }
  void SetRequired(bool value) override {
    Run(At("Required = " + B(value)), [&] { Inner->SetRequired(value); });
  }
  std::string DefaultValue() override {
    return Run(At("DefaultValue"), [&] { return Inner->DefaultValue(); });
  }
  void SetDefaultValue(const std::string& value) override {
    Run(At("DefaultValue = " + Q(value)), [&] { Inner->SetDefaultValue(value); });
  }
  std::string ValidationRule() override {
    return Run(At("ValidationRule"), [&] { return Inner->ValidationRule(); });
  }
  // The rule is logged as quoted text, ValidationRule = '>=0', with any quotes inside it doubled.
  void SetValidationRule(const std::string& value) override {
    Run(At("ValidationRule = " + Q(value)), [&] { Inner->SetValidationRule(value); });
  }
  std::string ValidationText() override {
    return Run(At("ValidationText"), [&] { return Inner->ValidationText(); });
  }
  void SetValidationText(const std::string& value) override {
    Run(At("ValidationText = " + Q(value)), [&] { Inner->SetValidationText(value); });
  }
  std::string ForeignName() override {
    return Run(At("ForeignName"), [&] { return Inner->ForeignName(); });
  }
  void SetForeignName(const std::string& value) override {
    Run(At("ForeignName = " + Q(value)), [&] { Inner->SetForeignName(value); });
  }
  // Fetching the collection is not logged unless it fails. Its path, such as Orders.ID.Properties,
  // first appears with a call made on the collection.
  dao::Ref<dao::Properties> GetProperties() override {
    return std::make_shared<RProperties>(Guard([&] { return Inner->GetProperties(); }), Log, At("Properties"));
  }
  // The wrapper does not append the new property. The caller does that through GetProperties,
  // which logs Orders.ID.Properties.Append(Orders.ID.Caption).
  dao::Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const ole::Variant& value) override {
    auto made = Run(At("CreateProperty(" + Q(name) + ", " + std::to_string(type) + ", " + V(value) + ")"),
                    [&] { return Inner->CreateProperty(name, type, value); });
    return std::make_shared<RProperty>(made, Log, At(name));
  }
  dao::Ref<dao::Field> Inner;
};
using RFields = RCollection<dao::Field, RField>;

// Setting up an index gives lines such as Orders.PrimaryKey.Primary = True, since an index made by
// a table carries the path of that table.
class RIndex : public dao::Index, public Node {
 public:
  RIndex(dao::Ref<dao::Index> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  bool Foreign() override {
    return Run(At("Foreign"), [&] { return Inner->Foreign(); });
  }
  bool Primary() override {
    return Run(At("Primary"), [&] { return Inner->Primary(); });
  }
  void SetPrimary(bool value) override {
    Run(At("Primary = " + B(value)), [&] { Inner->SetPrimary(value); });
  }
  bool Required() override {
    return Run(At("Required"), [&] { return Inner->Required(); });
  }
  void SetRequired(bool value) override {
    Run(At("Required = " + B(value)), [&] { Inner->SetRequired(value); });
  }
  bool Unique() override {
    return Run(At("Unique"), [&] { return Inner->Unique(); });
  }
  void SetUnique(bool value) override {
    Run(At("Unique = " + B(value)), [&] { Inner->SetUnique(value); });
  }
  dao::Ref<dao::Fields> GetFields() override {
    return std::make_shared<RFields>(Guard([&] { return Inner->GetFields(); }), Log, At("Fields"));
  }
  // The result has to be an RField, because the RFields from GetFields unwraps just that type on
  // Append. Its path includes the index, as in Orders.PrimaryKey.ID.
  dao::Ref<dao::Field> CreateField(const std::string& name) override {
    auto made = Run(At("CreateField(" + Q(name) + ")"), [&] { return Inner->CreateField(name); });
    return std::make_shared<RField>(made, Log, At(name));
  }
  dao::Ref<dao::Index> Inner;
};
using RIndexes = RCollection<dao::Index, RIndex>;

class RTableDef : public dao::TableDef, public Node {
 public:
  RTableDef(dao::Ref<dao::TableDef> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  // Label is not changed by a rename: a table reached as Orders and renamed to Sales still logs
  // its later calls under Orders.
  void SetName(const std::string& value) override {
    Run(At("Name = " + Q(value)), [&] { Inner->SetName(value); });
  }
  int32_t Attributes() override {
    return Run(At("Attributes"), [&] { return Inner->Attributes(); });
  }
  dao::Ref<dao::Fields> GetFields() override {
    return std::make_shared<RFields>(Guard([&] { return Inner->GetFields(); }), Log, At("Fields"));
  }
  dao::Ref<dao::Indexes> GetIndexes() override {
    return std::make_shared<RIndexes>(Guard([&] { return Inner->GetIndexes(); }), Log, At("Indexes"));
  }
  dao::Ref<dao::Properties> GetProperties() override {
    return std::make_shared<RProperties>(Guard([&] { return Inner->GetProperties(); }), Log, At("Properties"));
  }
  // All three arguments are logged, so a size of 0 is visible too, as in CreateField('ID', 4, 0).
  dao::Ref<dao::Field> CreateField(const std::string& name, int32_t type, int32_t size) override {
    auto made = Run(At("CreateField(" + Q(name) + ", " + std::to_string(type) + ", " + std::to_string(size) + ")"),
                    [&] { return Inner->CreateField(name, type, size); });
    return std::make_shared<RField>(made, Log, At(name));
  }
  // Fields, indexes and properties created by a table all get the path table.name. An index and a
  // field both called Email therefore log under the same path, and the Create lines before them
  // tell which is which.
  dao::Ref<dao::Index> CreateIndex(const std::string& name) override {
    auto made = Run(At("CreateIndex(" + Q(name) + ")"), [&] { return Inner->CreateIndex(name); });
    return std::make_shared<RIndex>(made, Log, At(name));
  }
  dao::Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const ole::Variant& value) override {
    auto made = Run(At("CreateProperty(" + Q(name) + ", " + std::to_string(type) + ", " + V(value) + ")"),
                    [&] { return Inner->CreateProperty(name, type, value); });
    return std::make_shared<RProperty>(made, Log, At(name));
  }
  dao::Ref<dao::TableDef> Inner;
};
using RTableDefs = RCollection<dao::TableDef, RTableDef>;

class RRelation : public dao::Relation, public Node {
 public:
  RRelation(dao::Ref<dao::Relation> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  std::string Table() override {
    return Run(At("Table"), [&] { return Inner->Table(); });
  }
  std::string ForeignTable() override {
    return Run(At("ForeignTable"), [&] { return Inner->ForeignTable(); });
  }
  int32_t Attributes() override {
    return Run(At("Attributes"), [&] { return Inner->Attributes(); });
  }
  dao::Ref<dao::Fields> GetFields() override {
    return std::make_shared<RFields>(Guard([&] { return Inner->GetFields(); }), Log, At("Fields"));
  }
  // The foreign side is set on the returned field, which logs CustomersOrders.ID.ForeignName =
  // 'CustomerID'.
  dao::Ref<dao::Field> CreateField(const std::string& name) override {
    auto made = Run(At("CreateField(" + Q(name) + ")"), [&] { return Inner->CreateField(name); });
    return std::make_shared<RField>(made, Log, At(name));
  }
  dao::Ref<dao::Relation> Inner;
};
using RRelations = RCollection<dao::Relation, RRelation>;

class RQueryDef : public dao::QueryDef, public Node {
 public:
  RQueryDef(dao::Ref<dao::QueryDef> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  std::string SQL() override {
    return Run(At("SQL"), [&] { return Inner->SQL(); });
  }
  dao::Ref<dao::Properties> GetProperties() override {
    return std::make_shared<RProperties>(Guard([&] { return Inner->GetProperties(); }), Log, At("Properties"));
  }
  // Labelled like a property of a field or table, with the path of the query in front, as in
  // OrderTotals.Description.
  dao::Ref<dao::Property> CreateProperty(const std::string& name, int32_t type, const ole::Variant& value) override {
    auto made = Run(At("CreateProperty(" + Q(name) + ", " + std::to_string(type) + ", " + V(value) + ")"),
                    [&] { return Inner->CreateProperty(name, type, value); });
    return std::make_shared<RProperty>(made, Log, At(name));
  }
  dao::Ref<dao::QueryDef> Inner;
};
using RQueryDefs = RCollection<dao::QueryDef, RQueryDef>;

class RDatabase : public dao::Database, public Node {
 public:
  RDatabase(dao::Ref<dao::Database> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  std::string Name() override {
    return Run(At("Name"), [&] { return Inner->Name(); });
  }
  dao::Ref<dao::TableDefs> GetTableDefs() override {
    return std::make_shared<RTableDefs>(Guard([&] { return Inner->GetTableDefs(); }), Log, At("TableDefs"));
  }
  dao::Ref<dao::Relations> GetRelations() override {
    return std::make_shared<RRelations>(Guard([&] { return Inner->GetRelations(); }), Log, At("Relations"));
  }
  dao::Ref<dao::QueryDefs> GetQueryDefs() override {
    return std::make_shared<RQueryDefs>(Guard([&] { return Inner->GetQueryDefs(); }), Log, At("QueryDefs"));
  }
  // The label is the bare name and not At(name), so the lines for a new table start with Orders
  // and not with Database.Orders. A table looked up by name starts with
  // Database.TableDefs('Orders') instead.
  dao::Ref<dao::TableDef> CreateTableDef(const std::string& name) override {
    auto made = Run(At("CreateTableDef(" + Q(name) + ")"), [&] { return Inner->CreateTableDef(name); });
    return std::make_shared<RTableDef>(made, Log, name);
  }
  // The attributes are logged even when they are 0, as in CreateRelation('ProductsOrderLines',
  // 'Products', 'OrderLines', 0). The new relation is labelled with its bare name, like a new
  // table.
  dao::Ref<dao::Relation> CreateRelation(const std::string& name, const std::string& table,
                                         const std::string& foreignTable, int32_t attributes) override {
    auto made = Run(At("CreateRelation(" + Q(name) + ", " + Q(table) + ", " + Q(foreignTable) + ", " +
                       std::to_string(attributes) + ")"),
                    [&] { return Inner->CreateRelation(name, table, foreignTable, attributes); });
    return std::make_shared<RRelation>(made, Log, name);
  }
  dao::Ref<dao::QueryDef> CreateQueryDef(const std::string& name, const std::string& sql) override {
    auto made =
        Run(At("CreateQueryDef(" + Q(name) + ", " + Q(sql) + ")"), [&] { return Inner->CreateQueryDef(name, sql); });
    return std::make_shared<RQueryDef>(made, Log, name);
  }
  // The whole statement is logged as one quoted argument, so its own quotes come out doubled: City
  // = 'Cork' reads City = ''Cork''.
  void Execute(const std::string& sql) override {
    Run(At("Execute(" + Q(sql) + ")"), [&] { Inner->Execute(sql); });
  }
  // The wrapper keeps Inner after closing, so later calls are still logged and still go to the
  // same engine object.
  void Close() override {
    Run(At("Close()"), [&] { Inner->Close(); });
  }
  dao::Ref<dao::Database> Inner;
};

// Databases made or opened here get the fixed label Database, the same as from WrapDatabase.
// Expected lines thus do not depend on the way a database was opened, but two open databases
// cannot be told apart in the log.
class RWorkspace : public dao::Workspace, public Node {
 public:
  RWorkspace(dao::Ref<dao::Workspace> inner, LogRef log, std::string label)
      : Node(std::move(log), std::move(label)), Inner(std::move(inner)) {}
  dao::Ref<dao::Database> CreateDatabase(const std::string& fileName, const std::string& locale,
                                         int32_t options) override {
    auto made = Run(At("CreateDatabase(" + Q(fileName) + ", " + Q(locale) + ", " + std::to_string(options) + ")"),
                    [&] { return Inner->CreateDatabase(fileName, locale, options); });
    return std::make_shared<RDatabase>(made, Log, "Database");
  }
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName) override {
    auto made = Run(At("OpenDatabase(" + Q(fileName) + ")"), [&] { return Inner->OpenDatabase(fileName); });
    return std::make_shared<RDatabase>(made, Log, "Database");
  }
  // The two flags in the logged line distinguish this overload from the one that takes just the
  // file name.
  dao::Ref<dao::Database> OpenDatabase(const std::string& fileName, bool exclusive, bool readOnly) override {
    auto made = Run(At("OpenDatabase(" + Q(fileName) + ", " + B(exclusive) + ", " + B(readOnly) + ")"),
                    [&] { return Inner->OpenDatabase(fileName, exclusive, readOnly); });
    return std::make_shared<RDatabase>(made, Log, "Database");
  }
  // Transaction calls share the log with the changes made on the databases, so the log shows which
  // changes lie between BeginTrans and CommitTrans or Rollback.
  void BeginTrans() override {
    Run(At("BeginTrans()"), [&] { Inner->BeginTrans(); });
  }
  void CommitTrans() override {
    Run(At("CommitTrans()"), [&] { Inner->CommitTrans(); });
  }
  void Rollback() override {
    Run(At("Rollback()"), [&] { Inner->Rollback(); });
  }
  dao::Ref<dao::Workspace> Inner;
};

class REngine : public dao::Engine, public Node {
 public:
  REngine(dao::Ref<dao::Engine> inner, LogRef log) : Node(std::move(log), "DBEngine"), Inner(std::move(inner)) {}
  // Unlike a collection look-up, this one is logged, as DBEngine.Workspaces(0). The workspace
  // drops the DBEngine prefix, so its calls read Workspaces(0).BeginTrans().
  dao::Ref<dao::Workspace> Workspaces(int32_t index) override {
    std::string label = "Workspaces(" + std::to_string(index) + ")";
    auto made = Run(At(label), [&] { return Inner->Workspaces(index); });
    return std::make_shared<RWorkspace>(made, Log, label);
  }
  void CompactDatabase(const std::string& source, const std::string& destination) override {
    Run(At("CompactDatabase(" + Q(source) + ", " + Q(destination) + ")"),
        [&] { Inner->CompactDatabase(source, destination); });
  }
  void RepairDatabase(const std::string& fileName) override {
    Run(At("RepairDatabase(" + Q(fileName) + ")"), [&] { Inner->RepairDatabase(fileName); });
  }
  dao::Ref<dao::Engine> Inner;
};

}  // namespace

// An engine that is already wrapped gets a second layer, and with the same log each call on it
// would then be logged twice.
dao::Ref<dao::Engine> WrapEngine(const dao::Ref<dao::Engine>& engine, const LogRef& log) {
  return std::make_shared<REngine>(engine, log);
}

dao::Ref<dao::Database> WrapDatabase(const dao::Ref<dao::Database>& database, const LogRef& log) {
  return std::make_shared<RDatabase>(database, log, "Database");
}

// Removes one layer. A database that is not an RDatabase comes back unchanged, and so does a null
// pointer.
dao::Ref<dao::Database> Unwrap(const dao::Ref<dao::Database>& database) {
  if (auto wrapped = std::dynamic_pointer_cast<RDatabase>(database)) return wrapped->Inner;
  return database;
}

}  // namespace rec
