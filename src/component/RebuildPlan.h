// The plan of a rebuild, for a dry run: what RebuildDatabase would do to a
// database file, worked out from the file (opened read-only, changed in no
// way) and the component's description.
#pragma once

#include <string>
#include <vector>

#include "component/Schemora.h"

// Opens fileName read-only and returns the plan as text: the tables kept,
// created and dropped with their row counts; per kept table the fields
// dropped (with the number of non-null values that would be lost), the
// fields added and the fields whose type or size changes; the relations and
// stored queries that are replaced; and what would make the rebuild refuse
// to start or fail (reserved "_" names, a table pair without a shared field,
// values that a new required field or a shorter text size would refuse).
// The database is closed again before the plan is returned; errors of the
// engine (a missing file, say) pass to the caller.
std::string RebuildPlan(TSchemora& schemora, const std::string& fileName);

// The same plan with what it found: whether the rebuild would refuse or
// fail, and whether it would lose or change stored values (the rows of a
// dropped table, the values of a dropped field, text that a type change
// rewrites, rows of a table sharing no field), each named in Losses.
struct TRebuildPlan {
  std::string Text;
  bool WouldFail = false;
  std::vector<std::string> Losses;
};
TRebuildPlan PlanRebuild(TSchemora& schemora, const std::string& fileName);

// A field type as the plan names it: "Long", "Text(50)", ...
std::string TypeName(int32_t type, int32_t size);
// True for the kinds whose columns store a well-formed number given as text
// as a number (INTEGER, NUMERIC and REAL affinity).
bool NumericStorage(int32_t type);
