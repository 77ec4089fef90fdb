// The PostgreSQL engine's database core: one connection, the model of the
// current schema (read from pg_catalog plus the engine's catalogue in the
// schema "schemora"), and the calls that change both.
//
// Transactions: a writable database keeps one transaction open from its
// first change until Close, which commits it; BeginTrans/CommitTrans nest
// savepoints inside it, and the outermost CommitTrans commits. Closing
// inside BeginTrans rolls everything back. Every changing call runs in a
// savepoint of its own, so a failing call leaves nothing behind.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/ModelCore.h"
#include "engine/postgres/Pq.h"
#include "jet/Jet.h"

namespace sqlite_engine {
struct QueryRun;  // engine/sqlite/JetCatalog.h
}

namespace pg_engine {

using engine_model::FieldModel;
using engine_model::IndexModel;
using engine_model::PropModel;
using engine_model::PropOwner;
using engine_model::QueryModel;
using engine_model::RelationModel;
using engine_model::TableModel;
using ole::Variant;

class PgCore : public engine_model::ModelCore {
 public:
  static std::shared_ptr<PgCore> Open(const std::string& uri, bool exclusive, bool readOnly);
  static std::shared_ptr<PgCore> Create(const std::string& uri, const std::string& locale, int32_t options);
  ~PgCore() override;

  bool IsOpen() const override { return conn_ != nullptr; }
  void Close() override;

  void BeginTrans() override;
  void CommitTrans() override;
  void Rollback() override;
  void CheckPending() override;

  void AppendTable(const std::shared_ptr<TableModel>& table) override;
  void DeleteTable(const std::string& name) override;
  void RenameTable(const std::shared_ptr<TableModel>& table, const std::string& newName) override;
  void AppendField(const std::shared_ptr<TableModel>& table, const std::shared_ptr<FieldModel>& field) override;
  void DeleteField(const std::shared_ptr<TableModel>& table, const std::string& name) override;
  void UpdateFieldCatalogue(const std::shared_ptr<TableModel>& table,
                            const std::shared_ptr<FieldModel>& field) override;
  void AppendIndex(const std::shared_ptr<TableModel>& table, const std::shared_ptr<IndexModel>& index) override;
  void DeleteIndex(const std::shared_ptr<TableModel>& table, const std::string& name) override;
  void ReplaceTable(const std::shared_ptr<TableModel>& table) override;
  std::vector<std::string> Dependents(const std::string& table, const std::string& field) override;
  std::vector<std::string> KeptOnRewrite(const std::string& table) override;
  void AppendRelation(const std::shared_ptr<RelationModel>& relation) override;
  void DeleteRelation(const std::string& name) override;
  std::shared_ptr<QueryModel> CreateQuery(const std::string& name, const std::string& sql) override;
  void DeleteQuery(const std::string& name) override;
  std::string ViewNote(const QueryModel& query) override;
  std::string RunNote(const QueryModel& query) override;
  void AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                      std::vector<PropModel>& list, const PropModel& prop) override;
  void DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                      std::vector<PropModel>& list, const std::string& name) override;
  void SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName, PropModel& prop,
                        const Variant& value) override;
  void Execute(const std::string& sql) override;
  Variant QueryValue(const std::string& sql) override;
  int64_t RecordCount(const std::string& table) override;
  std::unique_ptr<dao::RowWriter> WriteRows() override;
  std::unique_ptr<dao::RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) override;
  // A stored query run with values for its parameters (PgQueryRun.cpp).
  std::unique_ptr<dao::RowReader> RunQuery(const std::string& query,
                                           const std::map<std::string, std::string>& values) override;
  // A stored action query executed, or tried and undone (PgQueryRun.cpp).
  std::optional<dao::ActionResult> ExecuteQuery(const std::string& query,
                                                const std::map<std::string, std::string>& values, bool trial) override;
  // The prepared statement of an action query run (a make-table query's
  // fill of `made`), all or nothing; a trial is undone.
  dao::ActionResult RunAction(const std::string& query, sqlite_engine::QueryRun& run,
                              const std::shared_ptr<TableModel>& made, bool trial);

  // Objects in PostgreSQL's own words (PgNative.cpp).
  std::string NativeDialect() override { return "PostgreSQL"; }
  std::string EngineName() override { return "PostgreSQL"; }
  std::vector<dao::NativeObject> NativeSchema() override;
  void CreateNative(const dao::NativeObject& object) override;
  // Reads the model again once, after the last object.
  std::vector<std::optional<ole::EOleException>> CreateNatives(const std::vector<dao::NativeObject>& objects) override;

  Connection& Conn() { return *conn_; }
  // The schema the database's objects live in, quoted.
  std::string Schema() const { return Ident(schema_); }
  // schema.table, quoted.
  std::string Qualified(const std::string& table) const { return Schema() + "." + Ident(table); }
  // What the rows of the table are read from: the table alone, not the
  // tables that inherit from it (each is a table of its own here); a
  // partitioned table holds no rows but its partitions' (which are not).
  std::string RowSource(const std::string& table);

 private:
  friend class Scope;
  PgCore() : ModelCore(kErrorSource) {}
  void Connect(const std::string& uri, bool exclusive, bool readOnly);
  // CreateNative without reading the model again.
  void MakeNative(const dao::NativeObject& object);
  // Reads the model from pg_catalog and the catalogue, in steps (PgCore.cpp).
  struct LoadState;
  void Load();
  void ReadCatalogueRows(LoadState& st);
  void ReadCatalogueObjects(LoadState& st);
  void ReadTables(LoadState& st);
  void ReadColumns(LoadState& st);
  // Per (table oid, column): the parents that give an inherited column.
  std::map<std::pair<int64_t, std::string>, std::string> InheritedColumns();
  void ReadIndexes(LoadState& st);
  void ReadRelations(LoadState& st);
  void ReadViews(LoadState& st);
  void CheckReadNames() const;
  void EnsureWritable();
  void EnsureTransaction();
  void EnsureCatalogue();
  // Where the catalogue lives: the schema "schemora" where the role may
  // have it, else tables "schemora_*" in the database's own schema.
  void PlaceCatalogue();
  std::string CatalogueSql() const;
  // " AND column NOT IN (the catalogue's tables)" where they share the schema.
  std::string NotCatalogue(const std::string& column) const;
  // A catalogue table, qualified: schemora.fields or "sales".schemora_fields.
  std::string Cat(const std::string& table) const { return catPrefix_ + table; }
  bool LegacyCatalogue();
  std::string LegacyOwner();
  void MigrateCatalogue();
  void EnsureCitext();
  void LocateCitext();
  // A column type as written in a statement: citext with its schema.
  std::string TypeName(const std::string& bare) const;
  void CheckNewObjectName(const std::string& name) const;
  void CheckTable(const TableModel& table) const;
  std::string ColumnSql(const TableModel& table, const FieldModel& field);
  std::string IndexSql(const TableModel& table, const IndexModel& index) const;
  std::string PrimaryKeySql(const TableModel& table, const IndexModel& index) const;
  std::optional<std::string> DefaultSql(const TableModel& table, const FieldModel& field);
  template <class Render>
  jet::Translation RenderWithCitext(Render render);
  std::optional<std::string> RuleSql(const TableModel& table, const FieldModel& field);
  void MakeView(QueryModel& query, bool foreign);
  jet::Translation TranslateView(const std::string& jetSql);
  void KeepForeign(const std::string& what, const std::string& known, const std::vector<std::string>& names);
  struct SavedView {
    std::string schema, name, qualified, definition, options;
    bool materialized = false;
    bool populated = true;           // a materialized view's rows were computed
    bool ours = false;               // a stored query of this schema's catalogue
    std::vector<std::string> after;  // owner, grants, comments, triggers, ...
  };
  std::vector<SavedView> SaveViews(const TableModel& table, const std::vector<std::string>& columns);
  void RestoreViews(const std::vector<SavedView>& views);
  std::string TargetType(const TableModel& table, const FieldModel& was, const FieldModel& now, std::string& typname,
                         std::string& current);
  void ApplyFieldChanges(const TableModel& table, const FieldModel& was, const FieldModel& now);
  void WriteTableCatalogue(const TableModel& table);
  void ForgetTableCatalogue(const std::string& table);
  void WriteField(const std::string& table, const FieldModel& field);
  void WriteIndex(const std::string& table, const IndexModel& index);
  void WriteRelation(const RelationModel& relation);
  void WriteProperty(PropOwner owner, const std::string& table, const std::string& object, const PropModel& prop);
  // Inheritance: whether the table's column comes from a parent, the
  // tables that inherit from it (children, theirs, ...; of this schema), and
  // the models of those brought to what a change of the parent made of them.
  bool InheritedColumn(const std::string& table, const std::string& column);
  std::vector<std::shared_ptr<TableModel>> Descendants(const std::string& table);
  void SyncDescendants(const TableModel& parent);
  void InheritDescribed(const TableModel& table, const std::vector<std::shared_ptr<FieldModel>>& fields);
  void Inherit(const TableModel& table, const std::string& parents);
  std::string DropMode() const { return dropDependents_ ? " CASCADE" : " RESTRICT"; }

  std::unique_ptr<Connection> conn_;
  std::string schema_;  // current_schema() at open
  bool hasCatalogue_ = false;
  std::string catPrefix_ = "schemora.";
  bool catInSchema_ = false;  // the catalogue's tables are in schema_, named schemora_*
  bool legacy_ = false;       // a catalogue whose rows name no schema, not moved yet
  bool hasCitext_ = false;
  std::string citextType_ = "citext";  // schema-qualified once located
  int64_t nextPosition_ = 1;
};

// Rows into the tables through COPY, inside the open transaction (PgEngine.cpp).
std::unique_ptr<dao::RowWriter> WriteRows(PgCore& db);
// Rows out of the tables through COPY (PgEngine.cpp).
std::unique_ptr<dao::RowReader> ReadRows(PgCore& db, std::vector<std::shared_ptr<TableModel>> tables, bool withRows);

// The column type of a field.
std::string TypeSql(int32_t type, int32_t attributes);

}  // namespace pg_engine
