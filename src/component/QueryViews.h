// Which described queries would have no view in a database made from the
// description, and why: a query is a view only when its Jet SQL translates
// exactly (docs/jet-sql.md).
#pragma once

#include <string>
#include <vector>

#include "Mclass/Mclass.h"

// One line per query without a view in a SQLite database made from the
// description (the SQLite emitter's verdict): "Query 'X' has no view on
// SQLite: reason".
std::vector<std::string> QueriesWithoutViews(const TDatabaseDesc& desc);

// How a database made from the description carries one query: as a view;
// else kept and run with the same meaning (schemora query, a QueryDef's
// rows or Execute), with its parameters; else not carried, with why.
struct TQueryCarriage {
  std::string Name;
  bool View = false;
  std::string NoView;      // why it has no view
  bool Runs = false;       // without a view: runs with the same meaning
  std::string Kind;        // select, crosstab, append, update, delete
  std::string Parameters;  // "[Who] TEXT, [By] DOUBLE"; empty when none
  std::string NotRun;      // why it cannot run, when it has no view and does not run
  // One line: "Query 'X' is a view", "Query 'X' has no view (...); it runs
  // as an update query with --execute, parameters [By] DOUBLE", "Query 'X'
  // has no view and cannot run with the same meaning: ...".
  std::string Line() const;
  // The same without the query's name, for a report.
  std::string Text() const;
};

std::vector<TQueryCarriage> QueryCarriages(const TDatabaseDesc& desc);
