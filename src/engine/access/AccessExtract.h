// Reading the raw schema of an Access file through mdbtools.
//
// mdbtools follows page numbers and lengths from the file without checking
// them, so a damaged file can make it read out of bounds, loop or allocate
// without end. The engine therefore never runs mdbtools in its own process:
// a forked child opens the file, reads the catalogue rows (MSysObjects,
// MSysRelationships, MSysQueries, MSysComplexColumns) and the raw table
// definition pages, and writes them as one binary document (every value
// length-prefixed, so nothing is escaped or encoded as text) to a pipe; the
// parent reads it under a deadline, kills the child when the deadline
// passes, and decodes everything else itself with bounds-checked code
// (AccessFormat.h). A crash, hang or runaway allocation in mdbtools ends
// the child only and becomes a clear error naming the file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace access_engine::extract {

// Rows of one catalogue table as mdbtools reads them: text as UTF-8,
// numbers in decimal, absent values as nullopt; columns asked for raw
// (long binary values such as LvProp) hold their stored bytes.
struct RawRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // Position of a column, or -1 when the table has no such column.
  int Column(std::string_view name) const;
  // Value at (row, column); nullopt when absent or the column is -1.
  std::optional<std::string> Get(size_t row, int column) const;
};

struct RawSchema {
  int version = 0;                            // page 0 version byte: 0 Jet 3, 1 Jet 4, 2+ ACE
  int codePage = 0;                           // code page of Jet 3 text
  int langId = 0;                             // sort order (collating order) of the database
  RawRows objects;                            // MSysObjects: Id, ParentId, Name, Type, Flags, LvProp (raw)
  std::map<int32_t, std::string> tableDefs;   // object Id -> definition pages, concatenated
  std::map<std::string, RawRows> catalogues;  // MSysRelationships, MSysQueries, MSysComplexColumns
  // Read to salvage (engine::SalvageRead): the definitions that could not
  // be read, by object Id, with why (they are not in tableDefs).
  std::map<int32_t, std::string> damagedDefs;
};

// Reads the raw schema in a child process. The child gets `timeout` to
// finish. Failures raise ole::EOleException naming the file.
RawSchema ReadRawSchema(const std::string& fileName, std::chrono::milliseconds timeout);

// The child's work, run in the calling process: mdbtools reads the file
// into the raw schema. Only for the child and for diagnosing a file by
// hand; raises std::runtime_error on what mdbtools reports. With
// `salvage`, a table definition whose pages cannot be read is left out and
// named (damagedDefs) instead of failing the whole read.
RawSchema ExtractSchema(const std::string& fileName, bool salvage = false);

// The document the child writes for a raw schema, or for the error that
// stopped it, and the same for the file itself (ExtractSchema, then
// EncodeSchema).
std::string EncodeSchema(const RawSchema& schema);
std::string EncodeReaderError(const std::string& why);
std::string ExtractSchemaDocument(const std::string& fileName, bool salvage = false);

// Decodes the child's document; raises std::runtime_error when it is
// incomplete or malformed (every length is checked against what is left
// before anything is reserved), or carries the child's error.
RawSchema ParseSchemaDocument(std::string_view document);

// In a reader's child process, right after the fork: the child is killed
// when `parent` (the process that forked it) ends, also when it ended
// before this call; standard streams to /dev/null (mdbtools reports on
// stderr), the pipe `out` moved to descriptor 3 and every other descriptor
// closed. Returns the pipe's descriptor.
//
// The death signal follows the thread that forked: a reader started from a
// thread that ends before the reader does is killed with it.
int SetUpReaderChild(int out, pid_t parent);

// In the process that starts a reader, before the fork: makes sure
// mdbtools is loaded. A program that loads it at its first call (the
// schemora program does) loads it here, so that a library that cannot be
// loaded fails with the loader's words instead of as a reader that failed,
// and the child loads nothing after the fork. Raises what the load raised.
void LoadReaderLibrary();

}  // namespace access_engine::extract
