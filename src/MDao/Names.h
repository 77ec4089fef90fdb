// The naming rule every engine applies to the objects of the object model
// (tables, fields, indexes, relations, queries, properties), kept in one
// place so that the engines and the component's check of a whole
// description refuse exactly the same names.
#pragma once

#include <string>

namespace dao {

// Why a name breaks the rule (1 to 64 characters, no leading blank, no
// control characters, none of . ! ` [ ]), as one sentence ending in a full
// stop ("A name may not contain '.'."); empty when the name is valid.
std::string NameProblem(const std::string& name);

// The name as it may be shown in a one-line message: control characters
// written as \xNN.
std::string PrintableName(const std::string& name);

// True for a table name the engines keep for their own system tables: one
// beginning with "MSys" in any letter case.
bool IsSystemTableName(const std::string& name);

}  // namespace dao
