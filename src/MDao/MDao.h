// The database object model: engine, workspace, database, collections,
// table definitions, fields, indexes, relations, query definitions and
// properties, as typed interfaces. Handles are shared references, so an
// object (a closed database, say) stays valid as long as someone holds it.
//
// Conventions every engine keeps:
// - Create* returns a new object that is not yet in the database; Append on
//   the owning collection stores it. CreateQueryDef with a name stores the
//   query at once.
// - Collections are walked by 0-based position; Item(name) finds by name
//   without regard to letter case and raises "Item not found in this
//   collection." when there is none.
// - Failures are ole::EOleException carrying the engine's message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ole/OleErrors.h"
#include "platform/ole/Variant.h"

namespace dao {

using ole::Variant;

// Field type codes.
enum DataType : int32_t {
  dbBoolean = 1,
  dbByte = 2,
  dbInteger = 3,
  dbLong = 4,
  dbCurrency = 5,
  dbSingle = 6,
  dbDouble = 7,
  dbDate = 8,
  dbBinary = 9,
  dbText = 10,
  dbLongBinary = 11,
  dbMemo = 12,
  dbGUID = 15,
  dbBigInt = 16,
  dbVarBinary = 17,
  dbChar = 18,
  dbNumeric = 19,
  dbDecimal = 20,
  dbFloat = 21,
  dbTime = 22,
  dbTimeStamp = 23,
};

// Field attribute bits.
enum FieldAttribute : int32_t {
  dbFixedField = 0x1,
  dbVariableField = 0x2,
  dbAutoIncrField = 0x10,
  dbUpdatableField = 0x20,
  dbSystemField = 0x2000,
  dbHyperlinkField = 0x8000,
  dbDescending = 0x1,
};

// Table attribute bits.
constexpr int32_t dbSystemObject = static_cast<int32_t>(0x80000002);
constexpr int32_t dbHiddenObject = 0x1;
constexpr int32_t dbAttachedTable = 0x40000000;
constexpr int32_t dbAttachExclusive = 0x10000;
constexpr int32_t dbAttachedODBC = 0x20000000;

// Relation attribute bits.
enum RelationAttribute : int32_t {
  dbRelationUnique = 0x1,
  dbRelationDontEnforce = 0x2,
  dbRelationInherited = 0x4,
  dbRelationUpdateCascade = 0x100,
  dbRelationDeleteCascade = 0x1000,
  dbRelationLeft = 0x1000000,
  dbRelationRight = 0x2000000,
};

// Database options.
// A field's property naming the tables it comes from when its table
// inherits it (an engine with table inheritance sets it on reading; such a
// field is its parents' to add, change and drop).
constexpr const char* kInheritedFrom = "InheritedFrom";

constexpr int32_t dbVersion10 = 1;
constexpr int32_t dbEncrypt = 2;
constexpr int32_t dbDecrypt = 4;
constexpr int32_t dbVersion11 = 8;
constexpr int32_t dbVersion20 = 16;
constexpr int32_t dbVersion30 = 32;
constexpr int32_t dbVersion40 = 64;
// CreateDatabase on a database server: the schema's objects are replaced
// (dropped in the same transaction that makes the new ones). Not a DAO
// constant; a file is replaced by the caller's rename instead.
constexpr int32_t dbReplaceSchema = 0x40000000;

// A database named by a connection URI (a database server, such as
// postgresql://...) rather than a file: a name starting with the scheme of
// a backend in the engine registry (engine/Backends.h).
bool IsConnectionUri(const std::string& name);

template <class T>
using Ref = std::shared_ptr<T>;

template <class T>
class Collection {
 public:
  virtual ~Collection() = default;
  virtual int32_t Count() = 0;
  virtual Ref<T> Item(int32_t index) = 0;
  virtual Ref<T> Item(const std::string& name) = 0;
  // The item Item(name) gives, or nullptr when the collection holds no item
  // of that name. A collection that can tell a missing name without raising
  // an error answers here faster than Item would fail; the default asks Item
  // and takes any error it raises for a missing name.
  virtual Ref<T> Find(const std::string& name) {
    try {
      return Item(name);
    } catch (...) {
      return nullptr;
    }
  }
  virtual void Append(const Ref<T>& object) = 0;
  virtual void Delete(const std::string& name) = 0;
};

class Property {
 public:
  virtual ~Property() = default;
  virtual std::string Name() = 0;
  virtual int32_t Type() = 0;
  virtual Variant Value() = 0;
  virtual void SetValue(const Variant& value) = 0;
};
using Properties = Collection<Property>;

class Field {
 public:
  virtual ~Field() = default;
  virtual std::string Name() = 0;
  virtual int32_t Type() = 0;
  virtual int32_t Size() = 0;
  virtual int32_t Attributes() = 0;
  virtual void SetAttributes(int32_t value) = 0;
  virtual bool Required() = 0;
  virtual void SetRequired(bool value) = 0;
  virtual std::string DefaultValue() = 0;
  virtual void SetDefaultValue(const std::string& value) = 0;
  virtual std::string ValidationRule() = 0;
  virtual void SetValidationRule(const std::string& value) = 0;
  virtual std::string ValidationText() = 0;
  virtual void SetValidationText(const std::string& value) = 0;
  virtual std::string ForeignName() = 0;
  virtual void SetForeignName(const std::string& value) = 0;
  virtual Ref<Properties> GetProperties() = 0;
  virtual Ref<Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) = 0;
};
using Fields = Collection<Field>;

class Index {
 public:
  virtual ~Index() = default;
  virtual std::string Name() = 0;
  virtual bool Foreign() = 0;
  virtual bool Primary() = 0;
  virtual void SetPrimary(bool value) = 0;
  virtual bool Required() = 0;
  virtual void SetRequired(bool value) = 0;
  virtual bool Unique() = 0;
  virtual void SetUnique(bool value) = 0;
  // Rows whose key fields are all Null get no entry. Only Access files
  // store it; other engines' indexes say false.
  virtual bool IgnoreNulls() { return false; }
  virtual Ref<Fields> GetFields() = 0;
  virtual Ref<Field> CreateField(const std::string& name) = 0;
};
using Indexes = Collection<Index>;

class TableDef {
 public:
  virtual ~TableDef() = default;
  virtual std::string Name() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual int32_t Attributes() = 0;
  virtual Ref<Fields> GetFields() = 0;
  virtual Ref<Indexes> GetIndexes() = 0;
  virtual Ref<Properties> GetProperties() = 0;
  virtual Ref<Field> CreateField(const std::string& name, int32_t type, int32_t size) = 0;
  virtual Ref<Index> CreateIndex(const std::string& name) = 0;
  virtual Ref<Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) = 0;
};
using TableDefs = Collection<TableDef>;

class Relation {
 public:
  virtual ~Relation() = default;
  virtual std::string Name() = 0;
  virtual std::string Table() = 0;
  virtual std::string ForeignTable() = 0;
  virtual int32_t Attributes() = 0;
  virtual Ref<Fields> GetFields() = 0;
  virtual Ref<Field> CreateField(const std::string& name) = 0;
};
using Relations = Collection<Relation>;

struct ActionResult;
class RowReader;

class QueryDef {
 public:
  virtual ~QueryDef() = default;
  virtual std::string Name() = 0;
  virtual std::string SQL() = 0;
  virtual Ref<Properties> GetProperties() = 0;
  virtual Ref<Property> CreateProperty(const std::string& name, int32_t type, const Variant& value) = 0;
  // Why the query is not also a view that other tools can read (an engine
  // that makes views of queries whose SQL translates exactly); empty when
  // it is one, or when the engine makes no views.
  virtual std::string ViewNote() { return ""; }
  // Why the query cannot be run with the same meaning (opened with values
  // for its parameters, or executed); empty when it can.
  virtual std::string RunNote() { return "this engine runs no stored queries"; }
  // DAO's Execute of an action query, with values for its parameters (see
  // Database::ExecuteQuery): the number of rows it changed.
  virtual int64_t Execute(const std::map<std::string, std::string>& values = {});
  // The rows of a select query (see Database::RunQuery).
  virtual std::unique_ptr<RowReader> OpenRows(const std::map<std::string, std::string>& values = {});
};
using QueryDefs = Collection<QueryDef>;

// ---- Rows on their way from one database to another (a transfer) ----

// One value in the form the SQLite engine stores: an integer, a real, UTF-8
// text or bytes, or Null.
struct Cell {
  enum Kind : uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text (UTF-8) or Blob
};

// A column of a source table as its file stores it.
struct SourceColumn {
  std::string name;
  int32_t type = 0;      // the source engine's own type code
  bool carried = false;  // false: a kind whose values are not read
  std::string kind;      // that kind's name, for messages ("attachment or multi-value", ...)
};

// What reading a column noted: values kept in another form than the
// field's own.
struct ColumnNotes {
  int64_t datesOutOfRange = 0;  // kept as the stored day number
  int64_t numbersRounded = 0;   // Currency or Decimal values with more digits than a double holds
  int64_t notANumber = 0;       // NaN, which the target cannot hold: carried as Null
  int64_t negativeZeros = 0;    // -0, which the target keeps as 0
  // Date/Time Extended values with a fraction of a second or before the
  // year 100: kept whole as text, finer than a Date/Time of Access 2000 holds
  int64_t finerDates = 0;
};

// Rows read table by table, streamed.
// What an action query did, or would do (a trial): the rows it wrote, as
// they are after it (INSERT, UPDATE), or removed (DELETE), in the fields of
// the table it changes.
struct ActionResult {
  std::string action;  // INSERT, UPDATE or DELETE
  std::string table;
  std::vector<SourceColumn> columns;
  std::vector<std::vector<Cell>> rows;
  int64_t RowsAffected() const { return static_cast<int64_t>(rows.size()); }
};

class RowReader {
 public:
  virtual ~RowReader() = default;
  // Moves to the next table: false after the last. Fills its name, its
  // columns and its row count (see Database::ReadRows).
  virtual bool NextTable(std::string& name, std::vector<SourceColumn>& columns, int64_t& rows) = 0;
  // The next row of the current table, one cell per column (columns not
  // carried give Null): false after its last row.
  virtual bool NextRow(std::vector<Cell>& cells) = 0;
  // What reading the current table's columns noted so far, by column.
  virtual const std::vector<ColumnNotes>& Notes() const = 0;
};

// Rows written into a new database, table by table.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The columns of a table, in order.
  virtual std::vector<std::string> Columns(const std::string& table) = 0;
  // Starts the rows of a table; they fill the named columns, the others get
  // their defaults.
  virtual void StartTable(const std::string& table, const std::vector<std::string>& columns) = 0;
  // Adds one row, one cell per column named by StartTable; a row the table
  // refuses raises an error naming the table and the row's position.
  virtual void Insert(const std::vector<Cell>& cells) = 0;
  // Completes the load; an error names what the rows break.
  virtual void Finish() = 0;
  // How many digits of a second column `column` (of those StartTable
  // named) keeps of a date given as text: a finer fraction is rounded by
  // the database. -1: the column keeps such a text whole, or holds no date.
  virtual int SecondDigits(size_t /*column*/) const { return -1; }
  // The values the database holds in `columns` of the row Insert just
  // added (columns it computes itself, say); false when it cannot tell.
  virtual bool ReadBack(const std::vector<std::string>& /*columns*/, std::vector<Cell>& /*cells*/) { return false; }
};

// An object of a database in its engine's own words: its kind ("table",
// "index", "trigger", "view"; PostgreSQL also "type", "domain", "sequence",
// "function", "constraint", "foreign key", "comment"), its name, the table
// or view an index, trigger, constraint or comment is on (the object's own
// name otherwise) and the one statement that makes it.
struct NativeObject {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual std::string Name() = 0;
  virtual Ref<TableDefs> GetTableDefs() = 0;
  virtual Ref<Relations> GetRelations() = 0;
  virtual Ref<QueryDefs> GetQueryDefs() = 0;
  virtual Ref<TableDef> CreateTableDef(const std::string& name) = 0;
  virtual Ref<Relation> CreateRelation(const std::string& name, const std::string& table,
                                       const std::string& foreignTable, int32_t attributes) = 0;
  virtual Ref<QueryDef> CreateQueryDef(const std::string& name, const std::string& sql) = 0;
  // What the engine made differently from what it was given since the
  // last call (a default or validation rule it keeps but cannot apply),
  // one line each for the user; engines that make nothing differently
  // return none.
  virtual std::vector<std::string> TakeNotes() { return {}; }
  // The engine's name as notes about the database name it ("SQLite",
  // "PostgreSQL"); empty for an engine that gives no such notes.
  virtual std::string EngineName() { return ""; }
  // Does now what committing the open transaction would do before the
  // commit itself (indexes and schema texts that wait, checks of the rows
  // that wait), so that a trial run that then rolls back meets every error
  // the commit would meet. Engines that defer nothing do nothing.
  virtual void CheckPending() {}
  virtual void Execute(const std::string& sql) = 0;
  // Runs one read-only query and returns the first field of its first
  // record: Empty when it returns no record, Null for a null value. What is
  // not a single read-only query returning records is refused, and nothing
  // is changed. Engines that cannot read query results refuse the call
  // (error code kNotSupported).
  virtual Variant QueryValue(const std::string& sql) {
    (void)sql;
    throw ole::EOleException("Reading a query's result is not supported by this engine.", "DAO.Database",
                             kNotSupported);
  }
  virtual void Close() = 0;

  // The objects in the engine's own words: the name of the dialect their
  // texts are written in ("SQLite", "PostgreSQL"), empty for an engine that
  // has none.
  virtual std::string NativeDialect() { return ""; }
  // What of the database its object model cannot describe, as the objects
  // that hold it, in an order they can be made again in (see the engine's
  // documentation for which objects it names).
  virtual std::vector<NativeObject> NativeSchema() { return {}; }
  // Makes one object from its text, after checking that the text is that
  // one CREATE statement of the object's kind and name; an engine without
  // a dialect refuses (error code kNotSupported).
  virtual void CreateNative(const NativeObject& object) {
    (void)object;
    throw ole::EOleException("Objects in an engine's own words are not supported by this engine.", "DAO.Database",
                             kNotSupported);
  }
  // Makes several objects in their order, each as CreateNative makes it
  // (an object that fails leaves nothing and the rest are still made); an
  // engine may read its model again once at the end rather than after each.
  // Returns, per object, the error it failed with (null when it was made).
  virtual std::vector<std::optional<ole::EOleException>> CreateNatives(const std::vector<NativeObject>& objects) {
    std::vector<std::optional<ole::EOleException>> out;
    for (const NativeObject& o : objects) {
      try {
        CreateNative(o);
        out.emplace_back();
      } catch (const ole::EOleException& e) {
        out.emplace_back(e);
      }
    }
    return out;
  }

  // Rebuild support. ReplaceTable rewrites the stored table of the same
  // name (letter case aside) to `table`, a definition made by
  // CreateTableDef and not appended: the rows of the fields both share are
  // carried over, and what the definition does not speak of (constraints,
  // triggers, other indexes, counters) is kept as far as the engine can.
  // Dependents lists the objects (triggers, views, indexes, checks) that
  // name `field` of `table`, or the table itself when field is empty; while
  // SetDropDependents is on, a change that removes what they name drops
  // them (each named in TakeNotes), otherwise it is refused naming them.
  // Whether the engine computes `field` of the unappended definition
  // `table` itself (a calculated field made a generated column), so that
  // a column of that name takes no stored value.
  virtual bool ComputesField(TableDef& table, const std::string& field) {
    (void)table;
    (void)field;
    return false;
  }
  virtual void ReplaceTable(TableDef& table) {
    (void)table;
    throw ole::EOleException("Rewriting a table is not supported by this engine.", "DAO.Database", kNotSupported);
  }
  virtual std::vector<std::string> Dependents(const std::string& table, const std::string& field) {
    (void)table;
    (void)field;
    return {};
  }
  virtual void SetDropDependents(bool on) { (void)on; }
  // What rewriting the table keeps that the object model has no words for
  // (triggers, other indexes, checks, ...), one line each, for a plan.
  virtual std::vector<std::string> KeptOnRewrite(const std::string& table) {
    (void)table;
    return {};
  }
  // While on, ReplaceTable always copies the rows into a new table, even
  // where editing the definition alone would end in the same place (tests
  // compare both ways).
  virtual void SetCopyWhole(bool on) { (void)on; }

  // The rows of the named tables (in that order; none named: every user
  // table), streamed. Without rows, each table comes with its columns and
  // its counted rows only; with rows, the count is what the source declares
  // (for progress). Engines that cannot refuse.
  virtual std::unique_ptr<RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) {
    (void)tables;
    (void)withRows;
    throw ole::EOleException("Reading rows is not supported by this engine.", "DAO", kNotSupported);
  }

  // The rows of a stored query run with values for its parameters (its
  // PARAMETERS clause), as one table named as the query. Values are given
  // as text by parameter name and bound to the query as values, never
  // written into its SQL (see jet::ParameterValue for their forms). A
  // parameter without a value, a value for no parameter, a value not of its
  // parameter's type, and a query that cannot run with the same meaning are
  // refused, naming them. Engines that cannot refuse.
  virtual std::unique_ptr<RowReader> RunQuery(const std::string& query,
                                              const std::map<std::string, std::string>& values) {
    (void)query;
    (void)values;
    throw ole::EOleException("Running a stored query is not supported by this engine.", "DAO", kNotSupported);
  }

  // Runs a stored action query (INSERT, UPDATE, DELETE) with values for
  // its parameters, bound as RunQuery binds them, all or nothing: a row
  // that fails (a key, a rule) leaves no row changed. `trial`: the query
  // runs inside the open transaction and is undone, the database left as
  // it was; the answer is what the run would do. A select query, and an
  // action query that cannot run with the same meaning, are refused naming
  // the reason. Engines that cannot refuse.
  virtual ActionResult ExecuteQuery(const std::string& query, const std::map<std::string, std::string>& values,
                                    bool trial) {
    (void)query;
    (void)values;
    (void)trial;
    throw ole::EOleException("Executing a stored query is not supported by this engine.", "DAO", kNotSupported);
  }

  // Rows into this database's tables, inside the transaction the database
  // has open (BeginTrans ... CommitTrans): a failure leaves nothing of them.
  // Engines that cannot refuse; the SQLite engine loads a new file through
  // Engine::LoadRows instead.
  virtual std::unique_ptr<RowWriter> WriteRows() {
    throw ole::EOleException("Loading rows into an open database is not supported by this engine.", "DAO",
                             kNotSupported);
  }

  // "Operation is not supported for this type of object."
  static constexpr int32_t kNotSupported = 3251;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual Ref<Database> CreateDatabase(const std::string& fileName, const std::string& locale, int32_t options) = 0;
  // Creates the database with the engine of that registry name ("SQLite",
  // "PostgreSQL", ...; engine/Backends.h) rather than the one the name
  // calls for: for a caller that builds the database under a temporary
  // name, or wants an engine of its own choice. Not a DAO call.
  virtual Ref<Database> CreateDatabaseWith(const std::string& engineName, const std::string& fileName,
                                           const std::string& locale, int32_t options) {
    (void)fileName, (void)locale, (void)options;
    throw ole::EOleException("Choosing the engine ('" + engineName + "') is not supported by this workspace.");
  }
  virtual Ref<Database> OpenDatabase(const std::string& fileName) = 0;
  virtual Ref<Database> OpenDatabase(const std::string& fileName, bool exclusive, bool readOnly) = 0;
  // Transactions over the databases open in this workspace: everything
  // between BeginTrans and CommitTrans is kept or, after Rollback (or a
  // Close or a crash before CommitTrans), none of it is. They nest.
  // Engines without transactions refuse them.
  virtual void BeginTrans() { throw ole::EOleException("Transactions are not supported by this engine."); }
  virtual void CommitTrans() { throw ole::EOleException("Transactions are not supported by this engine."); }
  virtual void Rollback() { throw ole::EOleException("Transactions are not supported by this engine."); }
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Ref<Workspace> Workspaces(int32_t index) = 0;
  virtual void CompactDatabase(const std::string& source, const std::string& destination) = 0;
  virtual void RepairDatabase(const std::string& fileName) = 0;
  // Fills the database file just made (not yet in use, removed by the
  // caller on failure) with rows, in one transaction. Engines that cannot
  // refuse.
  virtual std::unique_ptr<RowWriter> LoadRows(const std::string& fileName) {
    (void)fileName;
    throw ole::EOleException("Loading rows is not supported by this engine.");
  }
};

// Closes a database after an earlier error: that error is the one the caller
// must see, so a failing Close here is dropped rather than allowed to hide it.
inline void CloseAfterError(const Ref<Database>& db) noexcept {
  if (!db) return;
  try {
    db->Close();
  } catch (...) {
  }
}

}  // namespace dao

// The engine of the calling thread, made by OpenEngine on the thread's first
// use; empty until then. Each thread has its own engine object (with its
// own workspace, its list of open databases and their transactions), so
// independent work on separate threads never shares one: a thread's
// BeginTrans, Rollback or Close reaches only the databases that thread
// opened. A thread may replace its engine (tests put a recording wrapper
// around it); that changes no other thread's.
extern thread_local dao::Ref<dao::Engine> DBEngine;
// Creates the calling thread's DBEngine on first use from the class
// registry: the DAO 3.5 class first, the DAO 3.0 class only when 3.5 is not
// registered. A failure is raised as ole::EOleSysError and leaves DBEngine
// empty. The built-in engine classes are registered first when neither
// class is (once per process, whichever thread comes first:
// EnsureEnginesRegistered in engine/Engines.h).
void OpenEngine();
// Releases the calling thread's engine (what unloading the module does).
void CloseEngine();
