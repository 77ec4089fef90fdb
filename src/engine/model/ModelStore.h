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
  std::vector<std::shared_ptr<TableModel>>& Tables() { return tables_; }
  std::vector<std::shared_ptr<RelationModel>>& Relations() { return relations_; }
  std::vector<std::shared_ptr<QueryModel>>& Queries() { return queries_; }
  // By name, letter case aside; nullptr when there is none.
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

  std::string fileName_;
  bool readOnly_ = false;
  bool dropDependents_ = false;
  int explicitLevel_ = 0;
  std::vector<std::string> notes_;
  std::vector<std::shared_ptr<TableModel>> tables_;
  std::vector<std::shared_ptr<RelationModel>> relations_;
  std::vector<std::shared_ptr<QueryModel>> queries_;

 private:
  const char* errorSource_;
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
