/*
 * Supplies the rebuild tests with a sample database and with ways to inspect a file apart from the
 * engine under test. Helpers build a description in a schema object in memory, CreateDatabase
 * makes a file from it, and FillShop then inserts rows over a direct SQLite connection, so the
 * calls go DescribeShop, CreateDatabase, FillShop. Fingerprint builds on Rows and TableDigest to
 * turn a file's schema and contents into text that can be compared before and after a rebuild.
 * Failed SQL and failed lookups throw std::runtime_error, while Shell hands back whatever sqlite3
 * printed.
 */
#include "rebuild/RebuildSupport.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/Engines.h"

namespace rb {

Sqlite::Sqlite(const std::string& path, bool readOnly) {
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLite usually hands out a handle even when opening fails. The message must be copied from it
  // before it is closed, and it must be closed here because the destructor does not run for a
  // constructor that throws.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
}

Sqlite::~Sqlite() { sqlite3_close(db_); }

// Runs each statement in the text in turn, dropping result rows and stopping at the first error.
// Statements before the failing one keep their effect unless the caller opened a transaction.
void Sqlite::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before sqlite3_free releases the buffer that SQLite allocated for it.
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw std::runtime_error(message + " in: " + sql.substr(0, 200));
  }
}

namespace {

// Owns one prepared statement and finalizes it on scope exit, also when Step throws. Only the
// first statement of the SQL text is compiled. When preparing fails stmt stays null, so the
// throwing constructor leaks nothing.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql.substr(0, 200));
  }
  ~Statement() { sqlite3_finalize(stmt); }
  bool Step(sqlite3* db) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db));
  }
};

// FNV-1a over bytes.
void Mix(uint64_t& h, const void* data, size_t size) {
  // The hash is carried in h from call to call, so the result depends on the order in which values
  // are mixed.
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
}

// Makes an SQL identifier by doubling inner quotes: say "hi" becomes "say ""hi""".
std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Returns the first column of the first row. No row and a NULL both give 0, so a caller cannot
// tell them from a real zero.
int64_t Sqlite::Int(const std::string& sql) {
  Statement s(db_, sql);
  return s.Step(db_) ? sqlite3_column_int64(s.stmt, 0) : 0;
}

std::vector<std::vector<std::string>> Sqlite::Rows(const std::string& sql) {
  Statement s(db_, sql);
  std::vector<std::vector<std::string>> rows;
  while (s.Step(db_)) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(s.stmt); ++c) {
      // The pointer holds only until the next step, so the text is copied into the row. An SQL
      // NULL becomes the word NULL and then looks the same as a text with that value.
      const unsigned char* text = sqlite3_column_text(s.stmt, c);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Hashes the rows in the order of their values rather than of their storage, so that a copied
// table can be compared with its source. The column list goes into the SQL as it stands, which
// allows expressions, but names in it must already be quoted where needed.
Digest TableDigest(Sqlite& db, const std::string& table, const std::string& columns) {
  std::string select = "SELECT " + columns + " FROM " + Quote(table);
  int count;
  {
    // Preparing is enough to learn the column count; no row is read.
    Statement probe(db.Handle(), select);
    count = sqlite3_column_count(probe.stmt);
  }
  std::string order;
  // Sorts by column position, so 2 columns give "1 COLLATE BINARY, 2 COLLATE BINARY". The explicit
  // collation overrides one declared on a column, such as NOCASE, under which 'a' and 'A' would
  // tie and their order would be left open.
  for (int c = 1; c <= count; ++c) order += (c > 1 ? ", " : "") + std::to_string(c) + " COLLATE BINARY";
  Statement s(db.Handle(), select + (count ? " ORDER BY " + order : ""));
  Digest d;
  d.Hash = 14695981039346656037ull;
  while (s.Step(db.Handle())) {
    ++d.Rows;
    for (int c = 0; c < count; ++c) {
      int type = sqlite3_column_type(s.stmt, c);
      // The type goes in first, so the integer 1 and the text '1' hash differently. A NULL adds
      // nothing but its type.
      Mix(d.Hash, &type, sizeof type);
      if (type == SQLITE_INTEGER) {
        sqlite3_int64 v = sqlite3_column_int64(s.stmt, c);
        Mix(d.Hash, &v, sizeof v);
      } else if (type == SQLITE_FLOAT) {
        double v = sqlite3_column_double(s.stmt, c);
        Mix(d.Hash, &v, sizeof v);
      } else if (type != SQLITE_NULL) {
        const void* p = sqlite3_column_blob(s.stmt, c);
        int n = sqlite3_column_bytes(s.stmt, c);
        // The length marks where a value ends. The bytes are skipped when it is 0, since SQLite
        // may return a null pointer for an empty blob.
        Mix(d.Hash, &n, sizeof n);
        if (n) Mix(d.Hash, p, static_cast<size_t>(n));
      }
    }
  }
  return d;
}

std::string Fingerprint(const std::string& path) {
  Sqlite db(path, true);
  std::string out;
  // Indexes that SQLite makes itself have a NULL sql, shown here as empty. Root pages are left
  // out, so moving a table within the file does not change the fingerprint.
  for (const auto& row : db.Rows("SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_schema "
                                 "ORDER BY type, name")) {
    out += row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "\n";
    if (row[0] == "table") {
      Digest d = TableDigest(db, row[1]);
      out += "  rows " + std::to_string(d.Rows) + " hash " + std::to_string(d.Hash) + "\n";
    }
  }
  return out;
}

// Feeds the input to the sqlite3 program as a file on standard input, so quotes in the SQL never
// meet the command shell. Errors are merged into the returned text and the exit status is not
// checked: callers expect an empty string for a script that prints nothing.
std::string Shell(const std::string& path, const std::string& input) {
  TempDir dir;
  const std::string script = dir.File("input.sql");
  {
    // The inner block closes the stream, which flushes the script before sqlite3 reads it.
    std::ofstream out(script);
    out << input;
  }
  const std::string command = "sqlite3 '" + path + "' < '" + script + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run the sqlite3 shell");
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

TTableDesc* AddTable(TSchemora& schema, const std::string& name, std::initializer_list<F> fields,
                     const std::string& description) {
  // The constructor enters the object in the collection it is given, where FindTable later finds
  // it.
  auto* table = new TTableDesc(&schema.DatabaseDesc->Tables, name, description);
  for (const F& f : fields) {
    int32_t attributes = f.Attributes;
    // Zero stands for "derive from the type": a dbText field becomes variable and updatable, a
    // dbLong field fixed and updatable. Other values are passed on unchanged.
    if (attributes == 0)
      attributes = (f.Type == dao::dbText || f.Type == dao::dbBinary ? dao::dbVariableField : dao::dbFixedField) |
                   dao::dbUpdatableField;
    new TFieldDesc(&table->Fields, f.Name, f.Type, f.Size, attributes, f.Required, f.DefaultValue, "", "", 0);
  }
  return table;
}

void AddIndex(TTableDesc* table, const std::string& name, std::initializer_list<std::string> fields, bool primary,
              bool unique) {
  // A primary index is made unique whatever the caller passes for unique.
  auto* index = new TIndexDesc(&table->Indexes, name, primary, primary, primary || unique);
  for (const std::string& f : fields) new TIndexField(&index->Fields, f);
}

void AddRelation(TSchemora& schema, const std::string& name, const std::string& table, const std::string& foreignTable,
                 const std::string& field, const std::string& foreignField, int32_t attributes) {
  auto* relation = new TRelationDesc(&schema.DatabaseDesc->Relations, name, table, foreignTable, attributes);
  new TRelationField(&relation->Fields, field, foreignField);
}

void AddQuery(TSchemora& schema, const std::string& name, const std::string& sql) {
  new TQueryDesc(&schema.DatabaseDesc->Queries, name, sql, "");
}

void CreateDatabase(TSchemora& schema, const std::string& path) {
  UseEngine();
  schema.CreateDatabase(path, true);
}

void UseEngine() {
  // A local static is initialized once, so the engines are registered on the first call and later
  // calls do nothing.
  static bool registered = [] {
    RegisterEngines();
    return true;
  }();
  (void)registered;
}

// Names are compared with exact case: once a test renames Products to PRODUCTS, only the new
// spelling is found. A miss throws, so callers may use the result without a null check.
TTableDesc* FindTable(TSchemora& schema, const std::string& name) {
  for (TTableDesc* t : schema.DatabaseDesc->Tables.Items)
    if (t->Name == name) return t;
  throw std::runtime_error("no described table " + name);
}

TFieldDesc* FindField(TSchemora& schema, const std::string& table, const std::string& field) {
  for (TFieldDesc* f : FindTable(schema, table)->Fields.Items)
    if (f->Name == field) return f;
  throw std::runtime_error("no described field " + table + "." + field);
}

void DescribeShop(TSchemora& schema) {
  using namespace dao;
  // Clears first, so a schema that was used before starts empty. Table and field names below must
  // match the INSERT statements in FillShop.
  schema.ClearMetadata();
  TTableDesc* customers = AddTable(schema, "Customers",
                                   {{"ID", dbLong, 4, true},
                                    {"Name", dbText, 60, true},
                                    {"City", dbText, 40},
                                    {"Email", dbText, 100},
                                    {"Balance", dbCurrency, 8},
                                    {"Active", dbBoolean, 1},
                                    {"Joined", dbDate, 8},
                                    {"Notes", dbMemo, 0}},
                                   "People who buy");
  AddIndex(customers, "PrimaryKey", {"ID"}, true);
  AddIndex(customers, "City", {"City"});
  TTableDesc* products = AddTable(schema, "Products",
                                  {{"ID", dbLong, 4, true},
                                   {"Code", dbText, 20, true},
                                   {"Title", dbText, 80},
                                   {"Price", dbDouble, 8},
                                   {"Photo", dbLongBinary, 0}});
  AddIndex(products, "PrimaryKey", {"ID"}, true);
  AddIndex(products, "Code", {"Code"}, false, true);
  TTableDesc* orders = AddTable(schema, "Orders",
                                {{"ID", dbLong, 4, true},
                                 {"CustomerID", dbLong, 4, true},
                                 {"OrderDate", dbDate, 8},
                                 {"Status", dbText, 10},
                                 {"Total", dbDouble, 8}});
  AddIndex(orders, "PrimaryKey", {"ID"}, true);
  AddIndex(orders, "CustomerID", {"CustomerID"});
  TTableDesc* lines = AddTable(schema, "OrderLines",
                               {{"ID", dbLong, 4, true},
                                {"OrderID", dbLong, 4, true},
                                {"ProductID", dbLong, 4, true},
                                {"Qty", dbInteger, 2},
                                {"Note", dbText, 50}});
  AddIndex(lines, "PrimaryKey", {"ID"}, true);
  AddIndex(lines, "OrderID", {"OrderID"});
  AddIndex(lines, "ProductID", {"ProductID"});
  TTableDesc* payments = AddTable(
      schema, "Payments",
      {{"ID", dbLong, 4, true}, {"OrderID", dbLong, 4, true}, {"Amount", dbCurrency, 8}, {"Method", dbText, 12}});
  AddIndex(payments, "PrimaryKey", {"ID"}, true);
  AddIndex(payments, "OrderID", {"OrderID"});
  AddRelation(schema, "CustomersOrders", "Customers", "Orders", "ID", "CustomerID", dbRelationDeleteCascade);
  AddRelation(schema, "OrdersOrderLines", "Orders", "OrderLines", "ID", "OrderID", dbRelationDeleteCascade);
  AddRelation(schema, "ProductsOrderLines", "Products", "OrderLines", "ID", "ProductID", 0);
  AddRelation(schema, "OrdersPayments", "Orders", "Payments", "ID", "OrderID", dbRelationDeleteCascade);
  AddQuery(schema, "OpenOrders", "SELECT ID, CustomerID, Total FROM Orders WHERE Status = 'open'");
}

// Integer division rounds the other shares down and OrderLines takes the remainder, so the sum is
// exactly the total. 1000 gives 200 customers, 20 products, 300 orders, 80 payments and 400 lines;
// 99 gives 19, 1, 29, 7 and 43.
ShopSize ShopRows(int64_t total) {
  ShopSize s;
  s.Customers = total / 5;
  s.Products = total / 50;
  s.Orders = total * 3 / 10;
  s.Payments = total * 8 / 100;
  s.OrderLines = total - s.Customers - s.Products - s.Orders - s.Payments;
  return s;
}

void FillShop(const std::string& path, int64_t total) {
  const ShopSize n = ShopRows(total);
  // Yields the numbers 1 to count. The first row comes out before the limit is tested, so count
  // must be at least 1, which for Products means a total of 50 or more.
  auto seq = [](int64_t count) {
    return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<" + std::to_string(count) + ") ";
  };
  const std::string customers = std::to_string(n.Customers), products = std::to_string(n.Products),
                    orders = std::to_string(n.Orders);
  Sqlite db(path);
  db.Exec("PRAGMA foreign_keys=ON; BEGIN");
  // Values follow from i, mixing nulls, letter case and non-ASCII text. Customer 44 is 'customer
  // 44' in Zürich; customer 77 has no city, because the test for 7 comes before the one for 11.
  db.Exec(seq(n.Customers) +
          "INSERT INTO Customers (ID, Name, City, Email, Balance, Active, Joined, Notes) "
          "SELECT i, CASE i%4 WHEN 0 THEN 'customer ' ELSE 'Customer ' END || i, "
          "CASE WHEN i%7=0 THEN NULL WHEN i%11=0 THEN 'Zürich' ELSE 'City ' || (i%300) END, "
          "'c' || i || '@example.com', (i%10000)/100.0, CASE i%3 WHEN 0 THEN 0 ELSE -1 END, 36000 + i%5000 + 0.25, "
          "CASE WHEN i%3=0 THEN NULL ELSE printf('%.*c', 10 + i%90, 'n') END FROM c");
  // Every fifth product gets a photo whose length is fixed by i (product 5 has 21 bytes) but whose
  // bytes are random, so two filled files do not share a fingerprint.
  db.Exec(seq(n.Products) +
          "INSERT INTO Products (ID, Code, Title, Price, Photo) "
          "SELECT i, 'P' || i, 'Product ' || i, (i%1000)/8.0, "
          "CASE WHEN i%5=0 THEN randomblob(16 + i%64) ELSE NULL END FROM c");
  // The remainder plus 1 stays within the existing IDs: with 200 customers, order 199 goes to
  // customer 200 and order 200 to customer 1.
  db.Exec(seq(n.Orders) + "INSERT INTO Orders (ID, CustomerID, OrderDate, Status, Total) SELECT i, 1 + i%" + customers +
          ", 37000 + i%2000, CASE i%4 WHEN 0 THEN 'open' WHEN 1 THEN 'paid' WHEN 2 THEN NULL ELSE 'Shipped' END, "
          "(i%777)/4.0 FROM c");
  db.Exec(seq(n.OrderLines) + "INSERT INTO OrderLines (ID, OrderID, ProductID, Qty, Note) SELECT i, 1 + i%" + orders +
          ", 1 + i%" + products + ", 1 + i%9, CASE WHEN i%2=0 THEN NULL ELSE 'note ' || i END FROM c");
  // The factor 7 spreads payments over the orders: payment 1 belongs to order 8 and payment 2 to
  // order 15 when there are 300.
  db.Exec(seq(n.Payments) + "INSERT INTO Payments (ID, OrderID, Amount, Method) SELECT i, 1 + (i*7)%" + orders +
          ", (i%5000)/100.0, CASE i%3 WHEN 0 THEN 'card' WHEN 1 THEN 'Cash' ELSE NULL END FROM c");
  // If an insert above throws, this is not reached, and closing the connection rolls the whole
  // fill back.
  db.Exec("COMMIT");
}

}  // namespace rb
