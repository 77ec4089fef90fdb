// Rebuilding a stored query's SQL text from its rows in MSysQueries.
//
// Access keeps a saved query not as text but as rows, one per clause item:
// an attribute code says what the row is (type, parameter, flags, table,
// column, join, where, group by, having, order by) and Name1, Name2,
// Expression and Flag carry its parts. The text here is put together in
// the shape Access writes it: clauses on their own lines (CR LF), items
// separated by ", ", the statement closed by ";".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace access_engine::queries {

// Row attribute codes.
enum Attribute : int {
  kStart = 0,
  kType = 1,
  kParameter = 2,
  kFlags = 3,
  kRemoteDb = 4,
  kTable = 5,
  kColumn = 6,
  kJoin = 7,
  kWhere = 8,
  kGroupBy = 9,
  kHaving = 10,
  kOrderBy = 11,
  kEnd = 255,
};

struct Row {
  int attribute = 0;
  std::string name1, name2, expression;
  std::optional<int> flag;
};

struct Query {
  std::string sql;
  int daoType = 0;      // dbQSelect 0, dbQCrosstab 16, dbQDelete 32, dbQUpdate 48,
                        // dbQAppend 64, dbQMakeTable 80, dbQDDL 96,
                        // dbQSQLPassThrough 112, dbQSetOperation 128
  std::string connect;  // pass-through queries: the ODBC connect string
  bool returnsRecords = true;
};

// Builds the query from its rows, given in stored order. No rows give an
// empty text.
Query BuildQuery(const std::vector<Row>& rows);

// A name as Access writes it in SQL: bracketed when it is not a plain
// identifier (letters, digits, underscore; not starting with a digit) and
// not already in brackets as the catalogue sometimes holds it.
std::string QuoteName(const std::string& name);

}  // namespace access_engine::queries
