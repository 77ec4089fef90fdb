// The plain-text report of a schema description: the counts, every table
// with its fields (name, type name, size), every relation with its field
// pairs, every query with its SQL. UTF-8, CR LF line ends; columns are
// padded by characters (code points), not bytes.
#pragma once

#include <cstdint>
#include <string>

#include "Mclass/Mclass.h"

// The whole report text.
std::string DescriptionReport(const TDatabaseDesc& desc);
// The type column of a field line: the type name of codes 1..15, the
// decimal number of any other code.
std::string ReportTypeName(int32_t fieldType);
// Writes the report to fileName through a temporary file renamed over it,
// so a failure leaves no half-written report. Raises vcl::EInOutError naming
// the file when it cannot be written.
void WriteDescriptionReport(const TDatabaseDesc& desc, const std::string& fileName);
