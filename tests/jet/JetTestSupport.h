// A small SQLite file with Jet-shaped tables (text columns COLLATE NOCASE,
// Yes/No as -1/0, dates as 'YYYY-MM-DD HH:MM:SS' text, as the engine makes
// them) and helpers that run translated SQL on it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/sqlite/Sqlite.h"
#include "jet/Jet.h"
#include "support/TempDir.h"

namespace jet_test {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// People and Orders; the values exercise Null, case, leap days and dates
// before 12/30/1899.
inline const char* kSchema = R"sql(
CREATE TABLE "People" (
  "id" INTEGER PRIMARY KEY, "Name" VARCHAR(50) COLLATE NOCASE, "City" VARCHAR(50) COLLATE NOCASE,
  "Born" DATETIME, "Active" BOOLEAN, "Score" DOUBLE, "Qty" INTEGER, "Note" TEXT COLLATE NOCASE);
INSERT INTO "People" VALUES (1, 'Alice', 'Oslo', '1990-03-15 00:00:00', -1, 12.5, 5, 'abc');
INSERT INTO "People" VALUES (2, 'bob', NULL, '2020-01-31 10:30:00', 0, 13.5, NULL, NULL);
INSERT INTO "People" VALUES (3, NULL, 'Bergen', NULL, -1, NULL, 7, '');
INSERT INTO "People" VALUES (4, 'Cora', 'oslo', '2020-02-29 23:59:59', 0, -2.5, -3, '12');
INSERT INTO "People" VALUES (5, 'ALBERT', 'Rome', '1899-12-29 06:00:00', -1, 2.675, 0, 'x y');
CREATE TABLE "Orders" (
  "id" INTEGER PRIMARY KEY, "PersonId" INTEGER, "Amount" CURRENCY, "Placed" DATETIME);
INSERT INTO "Orders" VALUES (1, 1, 10.5, '2020-01-31 00:00:00');
INSERT INTO "Orders" VALUES (2, 1, 20, '2020-02-29 00:00:00');
INSERT INTO "Orders" VALUES (3, 2, 5, '2021-03-01 00:00:00');
INSERT INTO "Orders" VALUES (4, 9, 7, NULL);
)sql";

inline jet::MapCatalog MakeCatalog() {
  using jet::Type;
  jet::MapCatalog c;
  c.Add("People", {{"id", Type::Int},
                   {"Name", Type::Text},
                   {"City", Type::Text},
                   {"Born", Type::Date},
                   {"Active", Type::Bool},
                   {"Score", Type::Real},
                   {"Qty", Type::Int},
                   {"Note", Type::Text}});
  c.Add("Orders",
        {{"id", Type::Int}, {"PersonId", Type::Int}, {"Amount", Type::Real, true, true}, {"Placed", Type::Date}});
  return c;
}

inline std::string CellText(const sqlite_engine::Statement& s, int i) {
  switch (s.ColumnType(i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(s.Int(i));
    case SQLITE_FLOAT: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", s.Double(i));
      return buf;
    }
    default:
      return s.Text(i);
  }
}

class TestDb {
 public:
  explicit TestDb(const std::string& tag = "jet")
      : dir_(tag), path_(dir_.File("jet.db")), conn_(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    conn_.Exec(kSchema);
  }
  const std::string& Path() const { return path_; }
  sqlite_engine::Connection& Conn() { return conn_; }

  Rows Query(const std::string& sql) {
    sqlite_engine::Statement s(conn_.Get(), sql);
    Rows rows;
    while (s.Step()) {
      Row r;
      for (int i = 0; i < s.ColumnCount(); ++i) r.push_back(CellText(s, i));
      rows.push_back(r);
    }
    return rows;
  }
  std::vector<std::string> ColumnNames(const std::string& sql) {
    sqlite_engine::Statement s(conn_.Get(), sql);
    std::vector<std::string> names;
    for (int i = 0; i < s.ColumnCount(); ++i) names.push_back(sqlite3_column_name(s.Get(), i));
    return names;
  }

 private:
  TempDir dir_;
  std::string path_;
  sqlite_engine::Connection conn_;
};

// Runs the stock sqlite3 shell on a file; returns what it printed (rows
// separated by '|', one per line) and whether it exited with status 0.
inline std::pair<bool, std::string> Shell(const std::string& file, const std::string& sql) {
  // The pipe is closed by its owner; Close() hands back the exit status.
  class Pipe {
   public:
    explicit Pipe(const std::string& cmd) : f_(popen(cmd.c_str(), "r")) {}
    ~Pipe() {
      if (f_) pclose(f_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    FILE* Get() const { return f_; }
    int Close() {
      int status = pclose(f_);
      f_ = nullptr;
      return status;
    }

   private:
    FILE* f_;
  };
  Pipe pipe("sqlite3 -bail '" + file + "' \"" + sql + "\" 2>&1");
  if (!pipe.Get()) return {false, "popen failed"};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.Get())) > 0) out.append(buf, n);
  return {pipe.Close() == 0, out};
}

}  // namespace jet_test
