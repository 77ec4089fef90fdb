// The schema component as JSON (what `schemora show` prints and
// `schemora load-json` reads): name, collating order, script, and the whole
// description in list order. A property value is {"vt": code, "value": ...}
// and reads back as exactly the same variant: integers as integers (VT_UI4
// unsigned), floats with every digit they need (NaN and infinities as the
// strings "NaN", "Infinity", "-Infinity"), a currency as a decimal string
// with four places, a date as its day number, Booleans as true and false,
// kinds without a payload as null.
#pragma once

#include <nlohmann/json.hpp>

#include "component/Schemora.h"

namespace cli {

using Json = nlohmann::ordered_json;

Json SchemoraToJson(const TSchemora& schemora);

// Replaces the description, collating order and script with those of the
// JSON. The whole JSON is checked first: anything of another shape raises
// vcl::Exception naming the JSON path ("$.tables[2].fields[0].type: expected
// an integer, found a string") and leaves the component as it was.
void SchemoraFromJson(TSchemora& schemora, const Json& json);

// Whether `name` is a field type name load-json reads ("Long", "dbLong",
// "text", ...).
bool IsFieldTypeName(const std::string& name);

// Parses JSON text; vcl::Exception with the line and column on bad syntax.
Json ParseJson(const std::string& text);

}  // namespace cli
