// What SQLite's pragmas report of a table (pragma_table_xinfo,
// pragma_index_list, pragma_index_xinfo, pragma_foreign_key_list), read from
// the table's CREATE TABLE text and its index rows alone, for the texts
// whose reading is plain: a load then asks SQLite nothing about them.
//
// Plain means: a rowid table (no WITHOUT ROWID, no STRICT) whose columns
// have a name, a type of plain words with at most one "(n)" or "(n, m)",
// and among NOT NULL, NULL, PRIMARY KEY [ASC|DESC] [AUTOINCREMENT],
// CHECK (...), DEFAULT of a literal, a signed number, a word or (...), and
// COLLATE; table constraints PRIMARY KEY (columns), CHECK (...) and FOREIGN
// KEY (columns) REFERENCES table [(columns)] with ON DELETE / ON UPDATE
// actions; indexes made by CREATE [UNIQUE] INDEX on named columns, partial
// ones too. Anything else (UNIQUE constraints, column-level REFERENCES,
// conflict clauses, generated columns, MATCH and DEFERRABLE, an INTEGER
// primary key in descending order, a column a list names that the table
// lacks, ...) is left to SQLite's pragmas: the function says false.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sqlite/Core.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

// Fills facts' columns, indexes, keys and foreign keys as the pragmas would
// for the table of text `sql`, of tokens `tokens` (Tokenize(sql)), whose
// index rows (name and text, in schema order; an automatic index has no
// text) are `indexRows`. The indexes may come in another order than
// pragma_index_list's. False, with `facts` left as it was, when the texts
// are not plain.
bool FactsFromText(std::string_view sql, const std::vector<Token>& tokens,
                   const std::vector<std::pair<std::string_view, std::string_view>>& indexRows, TableFacts& facts);

}  // namespace sqlite_engine
