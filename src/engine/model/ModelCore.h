// What the object model's handles (Objects.cpp) need of an engine's
// database core: the model of the schema and the calls that change the
// database and the model together, each all or nothing. The SQLite engine's
// DbCore and the PostgreSQL engine's PgCore implement it; the handles, their
// built-in properties and their checks are the same for both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "engine/model/Model.h"

namespace engine_model {

class ModelCore : public std::enable_shared_from_this<ModelCore> {
 public:
  virtual ~ModelCore() = default;

  // The name the database was opened by (a file name, a URI without its
  // password).
  virtual const std::string& FileName() const = 0;
  virtual bool IsOpen() const = 0;
  // Opened read-only: the workspace's transactions pass it by (there is
  // nothing of it to commit or roll back).
  virtual bool IsReadOnly() const = 0;
  virtual void CheckOpen() const = 0;
  virtual void Close() = 0;
  // The Source that errors about this database carry: the engine's name.
  virtual const char* ErrorSource() const { return "Schemora.SQLite"; }

  // ---- Transactions (the workspace's, nested) -----------------------------------
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;
  virtual int TransactionLevel() const = 0;

  // ---- The model -------------------------------------------------------------
  virtual std::vector<std::shared_ptr<TableModel>>& Tables() = 0;
  virtual std::vector<std::shared_ptr<RelationModel>>& Relations() = 0;
  virtual std::vector<std::shared_ptr<QueryModel>>& Queries() = 0;
  virtual std::shared_ptr<TableModel> FindTable(const std::string& name) const = 0;
  virtual std::shared_ptr<QueryModel> FindQuery(const std::string& name) const = 0;
  virtual std::shared_ptr<RelationModel> FindRelation(const std::string& name) const = 0;

  // ---- Changes (each one call, all or nothing) ------------------------------
  virtual void AppendTable(const std::shared_ptr<TableModel>& table) = 0;
  virtual void DeleteTable(const std::string& name) = 0;
  virtual void RenameTable(const std::shared_ptr<TableModel>& table, const std::string& newName) = 0;
  virtual void AppendField(const std::shared_ptr<TableModel>& table, const std::shared_ptr<FieldModel>& field) = 0;
  virtual void DeleteField(const std::shared_ptr<TableModel>& table, const std::string& name) = 0;
  virtual void UpdateFieldCatalogue(const std::shared_ptr<TableModel>& table,
                                    const std::shared_ptr<FieldModel>& field) = 0;
  virtual void AppendIndex(const std::shared_ptr<TableModel>& table, const std::shared_ptr<IndexModel>& index) = 0;
  virtual void DeleteIndex(const std::shared_ptr<TableModel>& table, const std::string& name) = 0;
  // Rewrites the stored table of the same name (letter case aside) to the
  // unappended definition `table`, keeping the rows of the fields both
  // share and what the definition does not speak of.
  virtual void ReplaceTable(const std::shared_ptr<TableModel>& table) = 0;
  // The objects that name `field` of `table` (or the table, when field is
  // empty), each as "kind 'name'".
  virtual std::vector<std::string> Dependents(const std::string& table, const std::string& field) = 0;
  // What a rewrite of the table keeps that the model has no words for.
  virtual std::vector<std::string> KeptOnRewrite(const std::string& table) = 0;
  // Whether the engine computes `field` of the definition `table` itself.
  virtual bool ComputesField(const TableModel& /*table*/, const std::string& /*field*/) const { return false; }
  virtual void SetDropDependents(bool on) = 0;
  virtual void SetCopyWhole(bool on) = 0;
  virtual void AppendRelation(const std::shared_ptr<RelationModel>& relation) = 0;
  virtual void DeleteRelation(const std::string& name) = 0;
  virtual std::shared_ptr<QueryModel> CreateQuery(const std::string& name, const std::string& sql) = 0;
  virtual void DeleteQuery(const std::string& name) = 0;
  // Why a stored query has no view, worked out now (the model's viewNote
  // holds what was found out earlier).
  virtual std::string ViewNote(const QueryModel& query) = 0;
  // Why a stored query cannot run with the same meaning (dao::QueryDef::
  // RunNote); empty when it can.
  virtual std::string RunNote(const QueryModel& query) {
    (void)query;
    return "this engine runs no stored queries";
  }
  virtual void AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              std::vector<PropModel>& list, const PropModel& prop) = 0;
  virtual void DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              std::vector<PropModel>& list, const std::string& name) = 0;
  virtual void SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName,
                                PropModel& prop, const Variant& value) = 0;
  virtual void Execute(const std::string& sql) = 0;
  // The first column of the first row of one read-only query (Empty when
  // there is no row); anything else is refused before it runs.
  virtual Variant QueryValue(const std::string& sql) = 0;
  virtual int64_t RecordCount(const std::string& table) = 0;
  // What the last calls made differently from what was asked; emptied
  // when taken.
  virtual std::vector<std::string> TakeNotes() = 0;
  // See dao::Database::CheckPending.
  virtual void CheckPending() {}
  // The rows of the named tables, for a transfer out of this database;
  // nullptr when the engine reads rows no such way.
  virtual std::unique_ptr<dao::RowReader> ReadRows(const std::vector<std::string>& tables, bool withRows) {
    (void)tables;
    (void)withRows;
    return nullptr;
  }
  // Rows into this database's tables, inside its open transaction (see
  // dao::Database::WriteRows); nullptr when the engine loads rows no such way.
  virtual std::unique_ptr<dao::RowWriter> WriteRows() { return nullptr; }
  // See dao::Database::NativeDialect, NativeSchema and CreateNative; an
  // engine without a dialect of its own keeps these.
  virtual std::string NativeDialect() { return ""; }
  virtual std::vector<dao::NativeObject> NativeSchema() { return {}; }
  virtual void CreateNative(const dao::NativeObject& object) {
    (void)object;
    throw ole::EOleException("Objects in an engine's own words are not supported by this engine.", "DAO.Database",
                             dao::Database::kNotSupported);
  }
  // See dao::Database::CreateNatives: by default one CreateNative each.
  virtual std::vector<std::optional<ole::EOleException>> CreateNatives(const std::vector<dao::NativeObject>& objects) {
    std::vector<std::optional<ole::EOleException>> out;
    for (const dao::NativeObject& o : objects) {
      try {
        CreateNative(o);
        out.emplace_back();
      } catch (const ole::EOleException& e) {
        out.emplace_back(e);
      }
    }
    return out;
  }
  // A stored query's rows (see dao::Database::RunQuery); nullptr when the
  // engine runs no queries.
  virtual std::unique_ptr<dao::RowReader> RunQuery(const std::string& query,
                                                   const std::map<std::string, std::string>& values) {
    (void)query;
    (void)values;
    return nullptr;
  }
  // A stored action query executed, or tried and undone (see
  // dao::Database::ExecuteQuery); nullopt when the engine runs no queries.
  virtual std::optional<dao::ActionResult> ExecuteQuery(const std::string& query,
                                                        const std::map<std::string, std::string>& values, bool trial) {
    (void)query;
    (void)values;
    (void)trial;
    return std::nullopt;
  }
};

// The object model's database over a core, and back.
dao::Ref<dao::Database> WrapDatabase(std::shared_ptr<ModelCore> core);
std::shared_ptr<ModelCore> CoreOf(const dao::Ref<dao::Database>& db);

}  // namespace engine_model
