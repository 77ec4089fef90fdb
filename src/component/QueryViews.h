// Which described queries would have no view in a database made from the
// description, and why: a query is a view only when its Jet SQL translates
// exactly (docs/jet-sql.md).
#pragma once

#include <string>
#include <vector>

#include "Mclass/Mclass.h"

// One line per query without a view: "Query 'X' has no view: reason".
std::vector<std::string> QueriesWithoutViews(const TDatabaseDesc& desc);
