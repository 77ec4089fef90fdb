// The engine's database core: the open SQLite connection, the in-memory
// model of the schema (tables, fields, indexes, relations, queries and their
// properties, read from the file's physical schema plus the catalogue), and
// the operations that change both. The object-model classes (Objects.cpp)
// are thin handles over this core.
//
// Transactions: a writable database keeps one transaction open from its
// first change until Close (or until an explicit BeginTrans/CommitTrans
// point), so that building a schema costs one commit. Every changing call
// runs inside its own savepoint, so a call that fails leaves nothing behind
// while what earlier calls made stays. Foreign keys appended as relations
// are written into the child table's schema text in batches (one schema
// reload per batch) before the next statement that depends on them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "MDao/MDao.h"
#include "engine/model/ModelCore.h"
#include "engine/sqlite/Catalogue.h"
#include "engine/sqlite/Model.h"
#include "engine/sqlite/Sqlite.h"
#include "jet/Jet.h"

namespace sqlite_engine {

class CallScope;      // below
struct ParsedTable;   // SqlText.h
struct SchemaObject;  // Rewrite.cpp
struct Token;         // SqlText.h

// What SQLite reports of one table through its pragmas: its columns
// (pragma_table_xinfo, hidden ones too), its indexes (pragma_index_list) and
// their key columns (pragma_index_xinfo), its foreign keys
// (pragma_foreign_key_list), and the table's text as parsed. All of it
// follows from the table's schema text and its index rows alone, so a load
// keeps it and the next load (or NativeSchema) takes it again while those
// texts stand.
struct TableFacts {
  struct Column {
    std::string name, type;
    bool notNull = false;
    std::optional<std::string> dflt;
    int64_t pk = 0, hidden = 0;
  };
  struct Index {
    std::string name, origin;
    bool unique = false, partial = false;
  };
  struct KeyColumn {
    int64_t cid = 0;
    std::string name;
    bool desc = false;
  };
  struct ForeignKey {
    int64_t id = 0;
    std::string table, from;
    std::optional<std::string> to;
    std::string onUpdate, onDelete;
  };
  std::string sql, indexRows;  // what they follow from: the table's text, its index rows' names and texts
  std::vector<Column> columns;
  std::vector<Index> indexes;                                    // in the list's order
  std::unordered_map<std::string, std::vector<KeyColumn>> keys;  // by lower-case index name
  std::vector<ForeignKey> foreignKeys;                           // by id, then column
  std::shared_ptr<const ParsedTable> parsed;
};

class DbCore : public engine_model::ModelCore {
 public:
  // Opens an existing file; `create` makes a new one (refusing an existing
  // file) and writes the catalogue with the locale and format version.
  static std::shared_ptr<DbCore> Open(const std::string& fileName, bool exclusive, bool readOnly);
  static std::shared_ptr<DbCore> Create(const std::string& fileName, const std::string& locale, int32_t options);
  ~DbCore();

  bool IsOpen() const override { return conn_.Get() != nullptr; }
  void Close() override;

  // ---- Changes (each one call, all or nothing) ------------------------------
  void AppendTable(const std::shared_ptr<TableModel>& table) override;
  void DeleteTable(const std::string& name) override;
  void RenameTable(const std::shared_ptr<TableModel>& table, const std::string& newName) override;
  void AppendField(const std::shared_ptr<TableModel>& table, const std::shared_ptr<FieldModel>& field) override;
  void DeleteField(const std::shared_ptr<TableModel>& table, const std::string& name) override;
  void UpdateFieldCatalogue(const std::shared_ptr<TableModel>& table,
                            const std::shared_ptr<FieldModel>& field) override;
  void AppendIndex(const std::shared_ptr<TableModel>& table, const std::shared_ptr<IndexModel>& index) override;
  void DeleteIndex(const std::shared_ptr<TableModel>& table, const std::string& name) override;
  // Rewrites the stored table of the same name (letter case aside) to the
  // unappended definition `table`, keeping the rows of the fields both
  // share and what the definition does not speak of (Rewrite.cpp).
  void ReplaceTable(const std::shared_ptr<TableModel>& table) override;
  // The triggers, views, unlisted indexes and checks that name `field` of
  // `table` (or the table, when field is empty), each as "kind 'name'".
  std::vector<std::string> Dependents(const std::string& table, const std::string& field) override;
  // What a rewrite of the table keeps that the model has no words for
  // (triggers, unlisted indexes, checks, generated columns, key actions,
  // table options, the counter), one line each.
  std::vector<std::string> KeptOnRewrite(const std::string& table) override;
  bool ComputesField(const TableModel& table, const std::string& field) const override;
  // While on, ReplaceTable always copies, never edits the definition alone
  // (the engine's own switch: dao::Database::SetCopyWhole reaches it
  // through WrapDatabase).
  void SetCopyWhole(bool on) { copyWhole_ = on; }
  void AppendRelation(const std::shared_ptr<RelationModel>& relation) override;
  void DeleteRelation(const std::string& name) override;
  std::shared_ptr<QueryModel> CreateQuery(const std::string& name, const std::string& sql) override;
  void DeleteQuery(const std::string& name) override;
  void AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                      std::vector<PropModel>& list, const PropModel& prop) override;
  void DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                      std::vector<PropModel>& list, const std::string& name) override;
  void SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName, PropModel& prop,
                        const Variant& value) override;
  void Execute(const std::string& sql) override;
  // The first column of the first row of one read-only query (Empty when
  // there is no row); anything else is refused before it runs.
  Variant QueryValue(const std::string& sql) override;
  int64_t RecordCount(const std::string& table) override;

  // ---- Objects in SQLite's own words (Core.cpp) ------------------------------------
  std::string NativeDialect() override { return "SQLite"; }
  std::string EngineName() override { return "SQLite"; }
  // The schema objects a description made by the engine would not make
  // again, in schema order: tables another tool made (a column without its
  // catalogue row), virtual tables, the indexes of those tables and the
  // indexes the model does not list, every trigger, and the views the
  // catalogue did not make.
  std::vector<dao::NativeObject> NativeSchema() override;
  // Checks the text (one CREATE of the object's kind, not TEMP, naming a
  // free name) and runs it in its own savepoint; the object it made must be
  // the one named.
  void CreateNative(const dao::NativeObject& object) override;
  // Each object as CreateNative makes it, the model read once after all of
  // them (and, when that read fails, each made again one call at a time).
  std::vector<std::optional<ole::EOleException>> CreateNatives(const std::vector<dao::NativeObject>& objects) override;

  // ---- Transactions ------------------------------------------------------------
  void BeginTrans() override;
  void CommitTrans() override;
  void Rollback() override;
  void CheckPending() override;

  std::string ViewNote(const QueryModel& query) override;
  std::string RunNote(const QueryModel& query) override;
  // The rows of the named tables (none: every user table), for a transfer
  // into another engine (Rows.cpp).
  std::unique_ptr<dao::RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) override;
  // A stored query run with values for its parameters (QueryRun.cpp).
  std::unique_ptr<dao::RowReader> RunQuery(const std::string& query,
                                           const std::map<std::string, std::string>& values) override;
  // A stored action query executed, or tried and undone (QueryRun.cpp).
  std::optional<dao::ActionResult> ExecuteQuery(const std::string& query,
                                                const std::map<std::string, std::string>& values, bool trial) override;
  // The prepared statement of an action query run (a make-table query's
  // fill of `made`), all or nothing; a trial is undone.
  dao::ActionResult RunAction(const std::string& query, struct QueryRun& run, const std::shared_ptr<TableModel>& made,
                              bool trial);

  // The connection, for the engine's own maintenance work.
  Connection& Conn() { return conn_; }

 private:
  friend class CallScope;
  friend class ModelLoader;
  DbCore() : ModelCore(kErrorSource) {}
  void Configure(bool exclusive);
  void RegisterOpen();
  void UnregisterOpen();
  void Load();
  // CreateNative without reading the model again (`reload` false); with
  // `names`, the lower-case names the schema holds (kept up to date) are
  // looked up instead of the schema.
  void MakeNative(const dao::NativeObject& object, bool reload, std::set<std::string>* names);
  void InvalidateModel();
  void EnsureWritable() const;
  void EnsureTransaction();
  void EnsureCatalogue();
  void AddCatalogueModels();
  // Writes the pending schema texts (foreign keys) in one go.
  void FlushSchema();
  std::string CurrentTableSql(const std::string& table);
  void SetPendingTableSql(const std::string& table, const std::string& sql);
  void CheckNewObjectName(const std::string& name, bool isTable);
  // How a table text is made other than from the model alone: another
  // name, a column's text reworked, items after the columns, text after the
  // body.
  struct TableSqlParts {
    std::string name;
    std::function<std::string(size_t field, std::string generated)> column;
    std::vector<std::string> items;
    std::string tail;
  };
  std::string CreateTableSql(const TableModel& table, const TableSqlParts* parts = nullptr) const;
  void CheckTableDefinition(const TableModel& table) const;
  // The name SQLite gets for a new index of a stored table (Rewrite.cpp).
  std::string NewIndexName(const TableModel& table, const std::string& tableName, const std::string& index);
  void DropDependentObjects(const std::vector<std::string>& names);
  // ReplaceTable's parts (Rewrite.cpp).
  struct ColumnGraft;
  std::string GraftColumn(ColumnGraft& graft, size_t field, std::string generated) const;
  std::vector<std::shared_ptr<IndexModel>> RemakeRelationIndexes(const TableModel& old, const TableModel& desc,
                                                                 const std::string& name);
  void RemakeStanding(const std::string& name, const std::vector<SchemaObject>& extraIndexes,
                      const std::vector<SchemaObject>& triggers, const std::vector<std::string>& named,
                      const std::set<std::string>& viewsBefore, std::vector<std::string>& dependents);
  std::vector<std::string> KeptForeignKeys(const TableModel& old, const TableModel& desc, const ParsedTable& parsed,
                                           const std::string& oldSql) const;
  std::vector<std::string> RemakeDescribedIndexes(const TableModel& old, const TableModel& desc,
                                                  const std::string& name,
                                                  const std::vector<std::shared_ptr<IndexModel>>& constraintIndexes,
                                                  const std::vector<SchemaObject>& explicitIndexes);
  void TakeRewrittenTable(const std::shared_ptr<TableModel>& old, const std::shared_ptr<TableModel>& desc,
                          const std::vector<bool>& carriedDefault, const std::vector<std::string>& physical,
                          const std::vector<std::shared_ptr<IndexModel>>& relationIndexes, CallScope& scope);
  bool ChangeTextOnly(const std::shared_ptr<TableModel>& old, const std::shared_ptr<TableModel>& desc,
                      const TableSqlParts& shape, const std::string& oldSql, const std::vector<bool>& carriedDefault,
                      CallScope& scope);
  std::string ColumnSql(const TableModel& table, const FieldModel& field, bool rowidKey, bool autoincrement,
                        const std::string& pkName) const;
  std::string IndexSql(const std::string& table, const IndexModel& index, const std::string& physicalName) const;
  void CheckDefinitionTexts(const TableModel& table, const FieldModel& field) const;
  std::optional<std::string> DefaultSql(const FieldModel& field) const;
  // The DefaultValue shown for a default another tool wrote (Core.cpp).
  std::string ForeignDefaultText(int32_t type, const std::string& declaredType, const std::string& sqlDefault) const;
  std::optional<std::string> RuleSql(const FieldModel& field) const;
  // A calculated field (its Expression property): the expression for
  // GENERATED ALWAYS AS (...) where it translates exactly and SQLite takes
  // it as a generated column; nullopt otherwise (with why, when asked).
  std::optional<std::string> GeneratedSql(const TableModel& table, const FieldModel& field,
                                          std::string* why = nullptr) const;
  jet::Options JetOptions() const;
  void NoteUntranslated(const TableModel& table, const FieldModel& field);
  // A calculated field that is not a generated column: named, with why.
  void NoteUncomputed(const TableModel& table, const FieldModel& field);
  void NoteInherited(const std::string& table, const PropModel& prop);
  void KeepOwnFields(const std::string& table, FieldModel& field);
  std::string ForeignKeyClause(const RelationModel& relation) const;
  void WriteFieldCatalogue(const std::string& table, const FieldModel& field);
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> ColumnFacts(const std::string& table);
  void WriteFieldCatalogue(const std::string& table, const FieldModel& field,
                           const std::map<std::string, std::pair<std::string, std::optional<std::string>>>& facts);
  void CheckRelation(const RelationModel& relation, std::shared_ptr<TableModel>& primary,
                     std::shared_ptr<TableModel>& foreign);
  // Deferred indexes (see deferredIndexes_): makes those of one table, or
  // of every table when `table` is empty, in a savepoint of their own.
  void MakeDeferredIndexes(const std::string& table);
  // The table a statement fills with a plain "INSERT INTO table ..." when
  // that table's indexes are deferred; empty otherwise.
  std::string DeferredInsertTarget(const std::vector<Token>& tokens) const;

  Connection conn_;
  Catalogue catalogue_{conn_};
  std::pair<dev_t, ino_t> fileId_{};
  bool registered_ = false;
  bool hasCatalogue_ = false;
  bool copyWhole_ = false;
  std::map<std::string, std::pair<std::string, std::string>> pendingSql_;  // lower name -> (name, sql)
  std::map<std::string, std::string> tableSql_;                            // lower name -> schema text, as in the file
  // What SQLite reported of each table when the model was last loaded (see
  // TableFacts).
  std::unordered_map<std::string, std::shared_ptr<const TableFacts>> tableFacts_;  // lower name -> facts
  // The catalogue as the last load read it outside any caller's
  // transaction, and the marks of the file as it stood then: the file's data
  // version (which any commit moves, this connection's or another's) and
  // this connection's count of changed rows. While both stand, the
  // catalogue's rows are those, and NativeSchema reads them from here
  // instead of asking the file again for every table.
  struct LoadedCatalogue {
    CatalogueData data;
    unsigned dataVersion = 0;
    int64_t changes = 0;
  };
  std::shared_ptr<const LoadedCatalogue> loadedCatalogue_;
  // Whether the file has not changed since the catalogue was read; called
  // inside a read transaction that this call's caller began itself.
  bool LoadedCatalogueStands() const;
  // The secondary indexes of tables appended inside BeginTrans/CommitTrans
  // that are not made yet (lower table name -> CREATE INDEX statements, in
  // order). Such a table is new and empty: its indexes are made right after
  // its first rows go in through a plain INSERT (by one sort each, instead
  // of an index update per row), inside that statement's call, so a
  // uniqueness violation fails that call as it would have without the
  // deferral. Any other use of the table, any other statement, a new
  // transaction level, a commit or a close makes them first. The model
  // lists them as stored all along; their statements were compiled (so
  // proven valid) when the table was appended. Outside an explicit
  // transaction indexes are made at once: there tables are mostly made
  // empty and stay so (a new database), and SQLite makes an index faster
  // while its schema is smaller (each CREATE reads its entry back by a scan
  // of sqlite_schema), so waiting would only cost.
  std::map<std::string, std::vector<std::string>> deferredIndexes_;
  int64_t nextIndexPos_ = 1, nextRelationPos_ = 1, nextQueryPos_ = 1, nextPropPos_ = 1;
};

// Runs one changing call inside a savepoint: Commit() keeps its work, and
// leaving the scope without Commit() undoes it.
class CallScope {
 public:
  explicit CallScope(DbCore& db, bool flushFirst = true);
  void Commit();
  // For a scope opened without flushing, before it wrote anything: undoes
  // it, writes the schema texts that wait, and opens it again.
  void FlushFirst();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  DbCore& db_;
  std::optional<Savepoint> call_;
};

bool IsSystemTableName(const std::string& name);
// Proves in a scratch database that a schema text parses: raises naming the
// table, or answers.
void CheckSchemaText(const std::string& sql, const std::string& table);
bool SchemaTextParses(const std::string& sql);
// True while the engine holds the file open in this process.
bool IsOpenInProcess(const std::string& fileName);

}  // namespace sqlite_engine
