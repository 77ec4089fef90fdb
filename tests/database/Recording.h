// A recording wrapper around the object model: every wrapper logs each call
// made on it, with its arguments, into a shared call log and delegates to
// the real object underneath (the SQLite engine in these tests). Objects
// created or looked up through a wrapper come back wrapped, and wrapped
// objects handed to Append are unwrapped before they reach the engine.
//
// Log lines name the object by the path it was reached through, e.g.
//   Database.CreateTableDef('Orders')
//   Orders.CreateField('ID', 4, 0)
//   Orders.ID.Required = True
//   Orders.Fields.Append(Orders.ID)
//   Database.TableDefs.Append(Orders)
//   Orders.Fields(0).CreateProperty('Caption', 10, 8:'Number')
// An error leaving the engine is logged as "! <message>" after the call.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "MDao/MDao.h"

namespace rec {

struct CallLog {
  std::vector<std::string> Calls;
  // The last error that left the engine through a wrapper.
  std::exception_ptr LastError;
  void Add(std::string line) { Calls.push_back(std::move(line)); }
  void Clear() {
    Calls.clear();
    LastError = nullptr;
  }
};
using LogRef = std::shared_ptr<CallLog>;

// Argument formatting shared by the wrappers and by expected call lists.
std::string Q(const std::string& s);   // 'text' with quotes doubled
std::string B(bool v);                 // True / False
std::string V(const ole::Variant& v);  // vt:text, e.g. 8:'Amount', 3:2, 1:Null

// Wraps an engine; the workspaces, databases and everything reached from
// them log into log.
dao::Ref<dao::Engine> WrapEngine(const dao::Ref<dao::Engine>& engine, const LogRef& log);
// Wraps an open database directly, labelled "Database".
dao::Ref<dao::Database> WrapDatabase(const dao::Ref<dao::Database>& database, const LogRef& log);
// The real database under a wrapped one (or the object itself).
dao::Ref<dao::Database> Unwrap(const dao::Ref<dao::Database>& database);

}  // namespace rec
