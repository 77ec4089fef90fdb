// Filling a database that was just made from a description with rows from
// elsewhere, fast: one transaction, the indexes made after the rows, the
// foreign keys checked once at the end.
//
// Only for a new file under a temporary name, which its caller removes when
// anything fails: the load writes without a rollback journal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MDao/MDao.h"

namespace sqlite_engine {

class BulkLoad : public dao::RowWriter {
 public:
  // Opens the file, starts the transaction and drops the indexes that a
  // CREATE INDEX made (to be made again by Finish).
  explicit BulkLoad(const std::string& fileName);
  ~BulkLoad() override;
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;

  // The columns of a table, in order (hidden and generated columns left out).
  std::vector<std::string> Columns(const std::string& table) override;
  // Starts the rows of a table; they fill the named columns, the others get
  // their defaults.
  void StartTable(const std::string& table, const std::vector<std::string>& columns) override;
  // Adds one row: one cell per column named by StartTable. A row the table
  // refuses (a NOT NULL or CHECK constraint, a duplicate key) raises an
  // error naming the table and the row's position.
  void Insert(const std::vector<dao::Cell>& cells) override;
  // Makes the indexes again, checks every foreign key (an error names each
  // table whose rows lack their parent row, with the count), commits and
  // closes the file.
  void Finish() override;
  // The values of `columns` in the row just inserted (by its rowid).
  bool ReadBack(const std::vector<std::string>& columns, std::vector<dao::Cell>& cells) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sqlite_engine
