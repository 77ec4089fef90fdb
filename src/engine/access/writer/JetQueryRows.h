// The rows Access keeps in MSysQueries for a saved query.
//
// Access does not store a query's text: it stores one row per clause item,
// each with an attribute code (start, type, parameter, flags, input table,
// output column, join, WHERE, GROUP BY, HAVING, ORDER BY, end) and the
// item's parts in Name1, Name2, Expression and Flag. QueryRows cuts a query
// written in Jet SQL into those rows; the expressions keep the text as
// written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace access_writer {

struct QueryRow {
  int attribute = 0;
  std::string name1, name2, expression;
  std::optional<int> flag;
  std::optional<int> extra;  // LvExtra: the size of a Text parameter
};

// The rows of a select, union, make-table (SELECT ... INTO), append
// (INSERT INTO), update, delete, crosstab (TRANSFORM ... PIVOT) or
// data-definition (CREATE, ALTER, DROP) query, each but the last perhaps
// after PARAMETERS, in the order Access writes them (start and end rows
// included). The type row says which (1 select, 2 make-table, 3 append,
// 4 update, 5 delete, 6 crosstab, 7 data definition, 9 union) and names
// the target table of a make-table or append query; a data-definition
// query keeps its statement whole in the type row's Expression. Throws
// std::runtime_error with the reason when the text is not a query that Jet
// reads, or holds what is not written here (a target or table in another
// database, a subquery in FROM, a crosstab's fixed column headings).
std::vector<QueryRow> QueryRows(const std::string& sql);

// The rows of a pass-through query: its text, which is another database's
// and is sent there unread, whole in the type row's Expression (type 8)
// and its connect string in Name1, as Access keeps them. Throws
// std::runtime_error when either is empty.
std::vector<QueryRow> PassThroughRows(const std::string& sql, const std::string& connect);

}  // namespace access_writer
