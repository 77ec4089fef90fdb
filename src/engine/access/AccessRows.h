// Reading the rows of an Access file's tables through mdbtools, streamed.
//
// As for the schema (AccessExtract.h), mdbtools never runs in this
// process: a forked child opens the file and writes each row's stored
// bytes, column by column, to a pipe as it reads them; the parent decodes
// every value itself with bounds-checked code and turns it into the form
// the SQLite engine stores. Memory stays bounded by the largest single
// value, whatever the file's size. A child that stops sending for longer
// than the read timeout is killed; a crash or a damaged row becomes a clear
// error naming the file and the table.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MDao/MDao.h"

namespace access_engine {

// A column's type is its Jet type code (1 Yes/No ... 19 Large Number).
using dao::Cell;
using dao::ColumnNotes;
using dao::SourceColumn;

// Streams the rows of the named tables (in that order; names as the file
// spells them; none named: every user table) from a child process.
class RowReader : public dao::RowReader {
 public:
  // Without rows, each table comes with its columns and its counted rows
  // only (with rows, the count its definition declares, which may be off).
  // Columns named in `calculated` (lower-case table and column names) are
  // calculated fields: not carried, their cells Null.
  RowReader(const std::string& fileName, const std::vector<std::string>& tables, bool withRows = true,
            std::set<std::pair<std::string, std::string>> calculated = {});
  // Reads the stream a reader child writes from `fd` (a pipe's read end or
  // a file; taken, closed with the reader), with no child behind it: the
  // same decoding, for bytes from anywhere (tests try it on damaged
  // streams). `label` names the source in errors.
  RowReader(int fd, const std::string& label);
  ~RowReader() override;
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Moves to the next table: false after the last. Fills its name, its
  // columns and the number of rows its definition declares.
  bool NextTable(std::string& name, std::vector<SourceColumn>& columns, int64_t& declaredRows) override;
  // The next row of the current table, one cell per column (columns not
  // carried give Null): false after its last row.
  bool NextRow(std::vector<Cell>& cells) override;
  // What decoding the current table's columns noted, by column.
  const std::vector<ColumnNotes>& Notes() const override { return notes_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<ColumnNotes> notes_;
};

// The Jet date (days since 1899-12-30, the time as the fraction, which adds
// also before that day) as the engine's stored text "YYYY-MM-DD HH:MM:SS",
// to the nearest second; false when the value lies outside years 100 to 9999.
bool JetDateText(double days, std::string& text);

// A Date/Time Extended value as stored (42 ASCII bytes: days since
// 0001-01-01, the second of the day and its 100 ns units) as the stored text
// "YYYY-MM-DD HH:MM:SS" followed by "." and the fraction's digits when it
// has one (up to 7, trailing zeros left out); false when malformed.
bool ExtendedDateText(const std::string& raw, std::string& text);

// A Single value as the double that holds exactly its own value: 0.15f is
// 0.150000005960464..., the number Jet computes with (sums, products and
// comparisons over it then give what they give in Access), not the 0.15
// Access shows.
double SingleAsDouble(float value);

}  // namespace access_engine
