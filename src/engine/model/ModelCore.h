// What the object model's handles (Objects.cpp) need of an engine's
// database core: the engine-neutral model store (ModelStore.h: the model,
// its lookups, notes, the checks of a definition) and, as the virtual calls
// below, the narrow part each engine implements in its own words: open and
// close, transactions, the calls that change the database and the model
// together (each all or nothing: DDL in its dialect and catalogue rows),
// statements, rows in and out, stored queries and objects in its own words.
// The SQLite engine's DbCore and the PostgreSQL engine's PgCore implement
// it; the handles, their built-in properties and their checks are the same
// for both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "engine/model/Model.h"
#include "engine/model/ModelStore.h"

namespace engine_model {

class ModelCore : public ModelStore, public std::enable_shared_from_this<ModelCore> {
 public:
  using ModelStore::ModelStore;

  // ---- Open and close ----------------------------------------------------------
  virtual bool IsOpen() const = 0;
  // Raises "Object invalid or no longer set" naming the database once it
  // is closed.
  void CheckOpen() const;
  virtual void Close() = 0;

  // ---- Transactions (the workspace's, nested) -----------------------------------
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;
  // See dao::Database::CheckPending.
  virtual void CheckPending() {}

  // ---- Changes: DDL in the engine's dialect and catalogue rows, each one
  // call, all or nothing --------------------------------------------------------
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
  virtual void AppendRelation(const std::shared_ptr<RelationModel>& relation) = 0;
  virtual void DeleteRelation(const std::string& name) = 0;
  virtual std::shared_ptr<QueryModel> CreateQuery(const std::string& name, const std::string& sql) = 0;
  virtual void DeleteQuery(const std::string& name) = 0;
  virtual void AppendProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              std::vector<PropModel>& list, const PropModel& prop) = 0;
  virtual void DeleteProperty(PropOwner owner, const std::string& tableName, const std::string& objectName,
                              std::vector<PropModel>& list, const std::string& name) = 0;
  virtual void SetPropertyValue(PropOwner owner, const std::string& tableName, const std::string& objectName,
                                PropModel& prop, const Variant& value) = 0;

  // ---- Statements ------------------------------------------------------------
  virtual void Execute(const std::string& sql) = 0;
  // The first column of the first row of one read-only query (Empty when
  // there is no row); anything else is refused before it runs.
  virtual Variant QueryValue(const std::string& sql) = 0;
  virtual int64_t RecordCount(const std::string& table) = 0;

  // ---- Rows in and out --------------------------------------------------------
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

  // ---- Stored queries -------------------------------------------------------------
  // Why a stored query has no view, worked out now (the model's viewNote
  // holds what was found out earlier).
  virtual std::string ViewNote(const QueryModel& query) = 0;
  // Why a stored query cannot run with the same meaning (dao::QueryDef::
  // RunNote); empty when it can.
  virtual std::string RunNote(const QueryModel& query) {
    (void)query;
    return "this engine runs no stored queries";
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

  // ---- Objects in the engine's own words ----------------------------------------
  // See dao::Database::NativeDialect, NativeSchema and CreateNative; an
  // engine without a dialect of its own keeps these.
  virtual std::string NativeDialect() { return ""; }
  // See dao::Database::EngineName.
  virtual std::string EngineName() { return ""; }
  virtual std::vector<dao::NativeObject> NativeSchema() { return {}; }
  virtual void CreateNative(const dao::NativeObject& object) {
    (void)object;
    throw ole::EOleException("Objects in an engine's own words are not supported by this engine.", ErrorSource(),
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
};

// The object model's database over a core, and back. `setCopyWhole` is
// what dao::Database::SetCopyWhole does on the engine (a switch of the
// engine's own rewrite); unset, it does nothing (an engine whose rewrite
// has no cheaper way to leave).
dao::Ref<dao::Database> WrapDatabase(std::shared_ptr<ModelCore> core, std::function<void(bool on)> setCopyWhole = {});
std::shared_ptr<ModelCore> CoreOf(const dao::Ref<dao::Database>& db);

}  // namespace engine_model
