// COPY's text format, as a server sends rows out (COPY ... TO STDOUT): one
// line per row, a tab between values, \N for NULL, backslash escapes
// (\n, \t, \\, ...). The bytes come from outside the program, so every
// value is checked against its column's type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MDao/MDao.h"

namespace pg_engine {

// Decodes one line (its newline may be there) into one cell per column,
// each by its column's type name (pg_type.typname: int4, bool, float8,
// numeric, bytea, uuid; anything else is text). A numeric value with more
// digits than a double holds is counted in `notes`. A value its type
// cannot hold, or a line with another number of values, raises naming the
// table and the column.
void DecodeCopyLine(std::string_view line, const std::vector<std::string>& kinds, const std::string& table,
                    std::vector<dao::Cell>& cells, std::vector<dao::ColumnNotes>& notes);

}  // namespace pg_engine
