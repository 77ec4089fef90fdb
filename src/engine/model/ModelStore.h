// The engine-neutral half of a database core: the model of the schema
// (tables, relations, queries) with its lookups by name, the notes of the
// last calls, the switch a rebuild sets for dependents, the transaction
// level, and the checks every new table definition passes on every engine.
// An engine's core (ModelCore.h) adds only what needs its database: DDL in
// its dialect, catalogue rows, rows in and out, maintenance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/Model.h"

namespace engine_model {

class ModelStore {
 public:
  explicit ModelStore(const char* errorSource) : errorSource_(errorSource) {}
  virtual ~ModelStore() = default;
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  // The name the database was opened by (a file name, a URI without its
  // password).
  const std::string& FileName() const { return fileName_; }
  // Opened read-only: the workspace's transactions pass it by (there is
  // nothing of it to commit or roll back).
  bool IsReadOnly() const { return readOnly_; }
  // The Source that errors about this database carry: the engine's name.
  const char* ErrorSource() const { return errorSource_; }
  // How many BeginTrans are open.
  int TransactionLevel() const { return explicitLevel_; }

  // ---- The model -------------------------------------------------------------
  // The tables in the order the engine read or made them. Changed only
  // through AddTableModel, RemoveTableModel, ReplaceTableModel,
  // RenameTableModel and
  // ForgetModel, which keep the lookup by name true.
  const std::vector<std::shared_ptr<TableModel>>& Tables() const { return tables_; }
  std::vector<std::shared_ptr<RelationModel>>& Relations() { return relations_; }
  std::vector<std::shared_ptr<QueryModel>>& Queries() { return queries_; }
  // By name, letter case aside (ASCII letters); nullptr when there is none.
  // Where two tables differ only in letter case (PostgreSQL can hold both),
  // the one earlier in Tables() answers.
  std::shared_ptr<TableModel> FindTable(const std::string& name) const;
  std::shared_ptr<QueryModel> FindQuery(const std::string& name) const;
  std::shared_ptr<RelationModel> FindRelation(const std::string& name) const;

  // What the last calls made differently from what was asked, for the
  // user (a default or rule kept but not applied); emptied when taken.
  std::vector<std::string> TakeNotes();

  // While on, a change that removes what other objects name drops them
  // (noting each); while off it is refused, naming them.
  void SetDropDependents(bool on) { dropDependents_ = on; }

 protected:
  // Marks every object of the model invalid (a handle to one then says so)
  // and empties the model, before it is read again.
  void ForgetModel();

  // The changes of the model's tables. Each keeps the lookup by name as a
  // walk over Tables() would answer it.
  void AddTableModel(std::shared_ptr<TableModel> table);
  void RemoveTableModel(const std::shared_ptr<TableModel>& table);
  // `now` takes `was`'s place in the order.
  void ReplaceTableModel(const std::shared_ptr<TableModel>& was, std::shared_ptr<TableModel> now);
  void RenameTableModel(const std::shared_ptr<TableModel>& table, const std::string& name);

  std::string fileName_;
  bool readOnly_ = false;
  bool dropDependents_ = false;
  int explicitLevel_ = 0;
  std::vector<std::string> notes_;
  std::vector<std::shared_ptr<RelationModel>> relations_;
  std::vector<std::shared_ptr<QueryModel>> queries_;

 private:
  // Brings the lookup by name up to every table of tables_.
  void IndexTables() const;
  // Points the lookup of one lower-case name at the first table of that
  // name, or drops it when no table has it.
  void IndexName(const std::string& lower);

  const char* errorSource_;
  std::vector<std::shared_ptr<TableModel>> tables_;
  // Lower-case name to the first table of that name in tables_; it covers
  // tables_[0, tablesIndexed_).
  mutable std::unordered_map<std::string, std::shared_ptr<TableModel>> tableByName_;
  mutable size_t tablesIndexed_ = 0;
};

// The field of the table of that name, letter case aside; nullptr when
// there is none.
std::shared_ptr<FieldModel> FindField(const TableModel& table, const std::string& name);

// What a name names, for an engine's own rule on names beyond the common
// one (dao::NameProblem).
enum class NameOf { Table, Field, Index };

// The checks every new table definition passes before anything is made,
// on every engine: valid names (and the engine's own rule on them, which
// raises), at least one field, no field or index named twice, at most one
// primary index, every index naming fields of the table, each once. What it
// raises carries `errorSource`.
void CheckTableDefinition(const TableModel& table, const char* errorSource,
                          const std::function<void(NameOf what, const std::string& name)>& engineRule = {});

// The checks of one index of the table: a valid name, at least one field,
// every field the table's, each once.
void CheckIndexDefinition(const TableModel& table, const IndexModel& index, const char* errorSource);

}  // namespace engine_model
