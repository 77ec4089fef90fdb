// How an index field's sort order lives in a description. A description's
// index field holds only a name, so a descending field is written as its
// name followed by " DESC" ("Date DESC"), or, when the table also has a
// field of that very name, as the name in brackets followed by " DESC"
// ("[Date] DESC"; brackets cannot be part of a name). A text that names a
// field of the table as it is always means that field, ascending.
#pragma once

#include <string>
#include <vector>

// The text for an index field of a table with the given field names.
std::string IndexFieldText(const std::string& name, bool descending, const std::vector<std::string>& tableFields);

// Reads an index field's text back: the field's name and whether it is
// descending. A text that fits neither form is taken as a name, ascending
// (the engine then says when no field has it).
struct TIndexFieldOrder {
  std::string Name;
  bool Descending = false;
};
TIndexFieldOrder ParseIndexFieldText(const std::string& text, const std::vector<std::string>& tableFields);
