// Helpers for the rebuild tests: a scratch folder, a direct SQLite
// connection for filling and inspecting files independently of the engine,
// row digests that do not depend on row order or rowids, a fingerprint of a
// whole file, the stock sqlite3 shell, and a compact way to write
// descriptions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "component/Schemora.h"

struct sqlite3;

#include "support/TempDir.h"

namespace rb {

using ::TempDir;

// A connection of our own to a SQLite file, bypassing the engine.
class Sqlite {
 public:
  explicit Sqlite(const std::string& path, bool readOnly = false);
  ~Sqlite();
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  // Runs one or more statements; raises std::runtime_error with SQLite's
  // message on failure.
  void Exec(const std::string& sql);
  // The first column of the first row, as an integer (0 when no row).
  int64_t Int(const std::string& sql);
  // Every row, each value as text ("NULL" for null).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The rows of a query reduced to a count and a 64-bit hash of every value
// with its storage class. Rows are hashed in sorted order, so the digest
// does not depend on how the rows are stored or on their rowids.
struct Digest {
  int64_t Rows = 0;
  uint64_t Hash = 0;
  bool operator==(const Digest&) const = default;
};
// `columns` is a select list over `table` ("*" for every column).
Digest TableDigest(Sqlite& db, const std::string& table, const std::string& columns = "*");

// The whole content of a file: its schema entries and the digest of every
// table, the engine's catalogue tables included.
std::string Fingerprint(const std::string& path);

// Runs the stock sqlite3 shell on a file with the given input; returns its
// standard output and error together.
std::string Shell(const std::string& path, const std::string& input);

bool FileExists(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

// Describing schemas in a few lines.
struct F {
  std::string Name;
  int32_t Type;
  int32_t Size = 0;
  bool Required = false;
  int32_t Attributes = 0;
  std::string DefaultValue = "";
};
TTableDesc* AddTable(TSchemora& schema, const std::string& name, std::initializer_list<F> fields,
                     const std::string& description = "");
void AddIndex(TTableDesc* table, const std::string& name, std::initializer_list<std::string> fields,
              bool primary = false, bool unique = false);
void AddRelation(TSchemora& schema, const std::string& name, const std::string& table, const std::string& foreignTable,
                 const std::string& field, const std::string& foreignField, int32_t attributes);
void AddQuery(TSchemora& schema, const std::string& name, const std::string& sql);
// Makes the engine available and creates `path` from the description.
void CreateDatabase(TSchemora& schema, const std::string& path);
// Makes the engine available (for tests that open files without creating).
void UseEngine();

TTableDesc* FindTable(TSchemora& schema, const std::string& name);
TFieldDesc* FindField(TSchemora& schema, const std::string& table, const std::string& field);

// A shop of five related tables: Customers, Products, Orders (deleted with
// their customer), OrderLines (deleted with their order; each names a
// product) and Payments (deleted with their order), and one stored query.
void DescribeShop(TSchemora& schema);
// The number of rows FillShop puts in each table for a given total.
struct ShopSize {
  int64_t Customers, Products, Orders, OrderLines, Payments;
  int64_t Total() const { return Customers + Products + Orders + OrderLines + Payments; }
};
ShopSize ShopRows(int64_t total);
// Fills a shop made from DescribeShop with about `total` rows (nulls, mixed
// letter case, non-ASCII text, blobs and currency among them), through a
// connection of its own with foreign keys enforced.
void FillShop(const std::string& path, int64_t total);

}  // namespace rb
