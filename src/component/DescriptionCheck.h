// The check of a whole description before it is kept or built: what no
// engine can make a database from (a field named twice in a table, an index
// or relation naming a field its table lacks, a name the engines refuse,
// ...). It refuses only what every engine refuses when the database is
// created, so a description it passes fails, if at all, for a reason of one
// engine or of the data. Names compare without regard to ASCII letter case,
// as the engines compare them.
//
// Deliberately not refused: field type codes outside the engines' list and
// sizes that do not fit their type (the SQLite engine keeps both exactly and
// imports give them back), relations whose field pairs differ in type (the
// PostgreSQL engine takes those it can compare), names starting with the
// rebuild's old-table prefix (create takes them).
#pragma once

#include <string>
#include <vector>

#include "Mclass/Mclass.h"

// Every problem of the description, one line each, naming the object
// ("table 'Orders': field 'Qty' is named twice"); empty when it can be built.
std::vector<std::string> DescriptionProblems(const TDatabaseDesc& desc);

// Raises vcl::Exception "The description cannot be built: P1; P2; ..." (the
// first 20 problems, then "and N more") when there is any problem.
void CheckDescription(const TDatabaseDesc& desc);
