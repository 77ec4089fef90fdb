// The rows Access keeps in MSysQueries for a saved select or union query.
//
// Access does not store a query's text: it stores one row per clause item,
// each with an attribute code (start, type, flags, input table, output
// column, join, WHERE, GROUP BY, HAVING, ORDER BY, end) and the item's parts
// in Name1, Name2, Expression and Flag. These functions cut a SELECT written
// in Jet SQL into those rows; the expressions keep the text as written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace access_writer {

struct QueryRow {
  int attribute = 0;
  std::string name1, name2, expression;
  std::optional<int> flag;
};

// The rows of a select or union query, in the order Access writes them
// (start and end rows included); the type row says 1 for a select query,
// 9 for a union. Throws std::runtime_error with the reason when the
// text is not a SELECT or UNION that Jet reads, or holds what is not
// written here (INTO, PARAMETERS, TRANSFORM, a subquery in FROM).
std::vector<QueryRow> SelectQueryRows(const std::string& sql);

}  // namespace access_writer
