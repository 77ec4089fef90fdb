/*
 * Keeps the in-memory schema model with its lookups by name, and checks table and index
 * definitions before an engine makes them. Tables are found through a map that is filled late:
 * adding a table only appends it to the list, and the next lookup or change indexes the new tail.
 * Removing, replacing or renaming a table first brings the map up to date, then re-points just the
 * names involved. Queries and relations are found by walking their lists. The checks raise through
 * the shared SQLite helpers, so their public entries and CheckOpen catch the exception to put the
 * database's own Source on it.
 */
#include "engine/model/ModelStore.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/model/ModelCore.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/Sqlite.h"

namespace engine_model {

using sqlite_engine::Lower;
using sqlite_engine::Printable;
using sqlite_engine::SameName;
namespace err = sqlite_engine::err;

std::shared_ptr<TableModel> ModelStore::FindTable(const std::string& name) const {
  IndexTables();
  auto it = tableByName_.find(Lower(name));
  return it == tableByName_.end() ? nullptr : it->second;
}

void ModelStore::IndexTables() const {
  // emplace keeps the first table of a name, as a walk from the front finds.
  for (; tablesIndexed_ < tables_.size(); ++tablesIndexed_)
    tableByName_.emplace(Lower(tables_[tablesIndexed_]->name), tables_[tablesIndexed_]);
}

void ModelStore::IndexName(const std::string& lower) {
  // The entry goes first because emplace leaves an existing key alone. The walk then takes the
  // first table left: with Orders and orders held in that order, removing Orders points the key at
  // orders.
  tableByName_.erase(lower);
  for (const auto& t : tables_)
    if (SameName(t->name, lower)) {
      tableByName_.emplace(lower, t);
      return;
    }
}

void ModelStore::AddTableModel(std::shared_ptr<TableModel> table) {
  tables_.push_back(std::move(table));  // indexed at the next lookup
}

void ModelStore::RemoveTableModel(const std::shared_ptr<TableModel>& gone) {
  const std::shared_ptr<TableModel> table = gone;  // gone may be the element erased
  // The map must cover the whole list before the erase; otherwise setting tablesIndexed_ to the
  // new size would count tables as indexed that never were.
  IndexTables();
  auto it = std::find(tables_.begin(), tables_.end(), table);
  if (it == tables_.end()) return;
  tables_.erase(it);
  tablesIndexed_ = tables_.size();
  IndexName(Lower(table->name));
}

void ModelStore::ReplaceTableModel(const std::shared_ptr<TableModel>& old, std::shared_ptr<TableModel> now) {
  const std::shared_ptr<TableModel> was = old;  // old may be the element replaced
  IndexTables();
  auto it = std::find(tables_.begin(), tables_.end(), was);
  if (it == tables_.end()) return;
  *it = std::move(now);
  // The slot already holds the new table, so the old name passes to another table of that name or
  // is dropped. When both names are the same, the second call repeats the first.
  IndexName(Lower(was->name));
  IndexName(Lower((*it)->name));
}

void ModelStore::RenameTableModel(const std::shared_ptr<TableModel>& table, const std::string& name) {
  IndexTables();
  // The old key is taken before the name changes, since afterwards nothing here could tell which
  // entry is out of date.
  std::string old = Lower(table->name);
  table->name = name;
  IndexName(old);
  IndexName(Lower(name));
}

std::shared_ptr<QueryModel> ModelStore::FindQuery(const std::string& name) const {
  for (const auto& q : queries_)
    if (SameName(q->name, name)) return q;
  return nullptr;
}

std::shared_ptr<RelationModel> ModelStore::FindRelation(const std::string& name) const {
  for (const auto& r : relations_)
    if (SameName(r->name, name)) return r;
  return nullptr;
}

std::vector<std::string> ModelStore::TakeNotes() { return std::exchange(notes_, {}); }

void ModelStore::ForgetModel() {
  for (auto& t : tables_) {
    // Handles share ownership of these objects and so outlive the clearing below; the flag is how
    // they learn that their object is gone.
    t->valid = false;
    for (auto& f : t->fields) f->valid = false;
    for (auto& i : t->indexes) i->valid = false;
  }
  for (auto& r : relations_) r->valid = false;
  for (auto& q : queries_) q->valid = false;
  tables_.clear();
  tableByName_.clear();
  tablesIndexed_ = 0;
  relations_.clear();
  queries_.clear();
}

void ModelCore::CheckOpen() const {
  if (IsOpen()) return;
  try {
    sqlite_engine::Fail("Object invalid or no longer set: the database '" + fileName_ + "' is closed.",
                        err::kObjectInvalid);
  } catch (ole::EOleException& e) {
    e.Source = ErrorSource();
    throw;
  }
}

std::shared_ptr<FieldModel> FindField(const TableModel& table, const std::string& name) {
  for (const auto& f : table.fields)
    if (SameName(f->name, name)) return f;
  return nullptr;
}

namespace {

void CheckIndex(const TableModel& t, const IndexModel& ix) {
  sqlite_engine::CheckName(ix.name);
  if (ix.fields.empty())
    sqlite_engine::Fail(
        "No field defined--cannot append index '" + Printable(ix.name) + "' of table '" + Printable(t.name) + "'.",
        err::kNoFieldDefined);
  std::set<std::string> seen;
  for (const auto& f : ix.fields) {
    if (!FindField(t, f->name))
      sqlite_engine::Fail("Index '" + Printable(ix.name) + "' names field '" + Printable(f->name) + "', which table '" +
                              Printable(t.name) + "' does not have.",
                          err::kItemNotFound);
    // The set holds lower-case names, so ID and id count as the same field.
    if (!seen.insert(Lower(f->name)).second)
      sqlite_engine::Fail("Index '" + Printable(ix.name) + "' names field '" + Printable(f->name) + "' twice.");
  }
}

void CheckDefinition(const TableModel& t, const std::function<void(NameOf, const std::string&)>& rule) {
  auto name = [&](NameOf what, const std::string& n) {
    sqlite_engine::CheckName(n);
    if (rule) rule(what, n);
  };
  name(NameOf::Table, t.name);
  if (t.fields.empty())
    sqlite_engine::Fail("No field defined--cannot append table '" + Printable(t.name) + "'.", err::kNoFieldDefined);
  std::set<std::string> names;
  for (const auto& f : t.fields) {
    name(NameOf::Field, f->name);
    if (!names.insert(Lower(f->name)).second)
      sqlite_engine::Fail(
          "Field '" + Printable(f->name) + "' is defined more than once in table '" + Printable(t.name) + "'.",
          err::kDefinedTwice);
  }
  names.clear();
  int primaries = 0;
  for (const auto& ix : t.indexes) {
    CheckIndex(t, *ix);
    if (rule) rule(NameOf::Index, ix->name);
    if (!names.insert(Lower(ix->name)).second)
      sqlite_engine::Fail("Index '" + Printable(ix->name) + "' is defined more than once in table '" +
                          Printable(t.name) + "'.");
    // The && skips the increment for other indexes, so the count reaches 2 at the second primary
    // one.
    if (ix->primary && ++primaries > 1)
      sqlite_engine::Fail(
          "Primary key already exists: table '" + Printable(t.name) + "' has more than one primary index.",
          err::kPrimaryKeyExists);
  }
  for (const auto& p : t.props) sqlite_engine::CheckName(p.name);
  for (const auto& f : t.fields)
    for (const auto& p : f->props) sqlite_engine::CheckName(p.name);
}

template <typename Check>
void WithSource(const char* errorSource, Check check) {
  try {
    check();
  } catch (ole::EOleException& e) {
    e.Source = errorSource;
    throw;
  }
}

}  // namespace

void CheckIndexDefinition(const TableModel& table, const IndexModel& index, const char* errorSource) {
  WithSource(errorSource, [&] { CheckIndex(table, index); });
}

void CheckTableDefinition(const TableModel& table, const char* errorSource,
                          const std::function<void(NameOf what, const std::string& name)>& engineRule) {
  // The engine's rule runs inside the wrapper too, so an EOleException it raises also gets
  // errorSource.
  WithSource(errorSource, [&] { CheckDefinition(table, engineRule); });
}

}  // namespace engine_model
