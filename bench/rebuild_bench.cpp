// Rebuild benchmark: a database of five related tables (1,000,000 rows,
// about 200 MB by default) is rebuilt to a description that drops one field,
// beside the same change made by hand-written SQL in the stock sqlite3 shell
// (one transaction), and by `sqlite-utils transform`. Every contender runs
// as its own process on a fresh copy of the same file; the figures are wall
// time and the process's peak resident memory (from wait4).
//
//   rebuild_bench [--rows N] [--dir DIR] [--runs K] [--drop Table.Field]
//
// Hand-written SQL comes in two sizes: the table that changes only (what a
// person would write for this change), and every table (what a rebuild
// does in general). Its CREATE statements are the ones the engine itself
// writes for the target description, so both sides build the same tables.
// The last column says what each contender left of the changed table
// besides its rows (indexes, foreign keys and their cascades): sqlite-utils
// rebuilds the table without its indexes and ON DELETE actions.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "engine/Engines.h"

namespace {

struct Options {
  int64_t Rows = 1000000;
  std::string Dir;
  int Runs = 3;
  std::string DropTable = "OrderLines";
  std::string DropField = "Comment";
};

struct Field {
  const char* Name;
  int32_t Type;
  int32_t Size;
  bool Required;
};

struct Table {
  const char* Name;
  std::vector<Field> Fields;
  std::vector<const char*> Indexed;  // fields with a plain index
  double Share;                      // of the rows
};

const std::vector<Table>& Tables() {
  using namespace dao;
  static const std::vector<Table> tables = {
      {"Customers",
       {{"ID", dbLong, 4, true},
        {"Name", dbText, 80, true},
        {"Email", dbText, 120, false},
        {"City", dbText, 60, false},
        {"Notes", dbMemo, 0, false},
        {"Created", dbDate, 8, false}},
       {"City"},
       0.10},
      {"Products",
       {{"ID", dbLong, 4, true},
        {"Title", dbText, 100, true},
        {"Price", dbCurrency, 8, false},
        {"Description", dbMemo, 0, false}},
       {},
       0.02},
      {"Orders",
       {{"ID", dbLong, 4, true},
        {"CustomerID", dbLong, 4, true},
        {"OrderDate", dbDate, 8, false},
        {"Status", dbText, 20, false},
        {"Remark", dbMemo, 0, false}},
       {"CustomerID"},
       0.30},
      {"OrderLines",
       {{"ID", dbLong, 4, true},
        {"OrderID", dbLong, 4, true},
        {"ProductID", dbLong, 4, true},
        {"Qty", dbInteger, 2, false},
        {"Price", dbDouble, 8, false},
        {"Comment", dbMemo, 0, false}},
       {"OrderID", "ProductID"},
       0.50},
      {"Payments",
       {{"ID", dbLong, 4, true},
        {"OrderID", dbLong, 4, true},
        {"Amount", dbDouble, 8, false},
        {"PaidAt", dbDate, 8, false},
        {"Reference", dbText, 40, false}},
       {"OrderID"},
       0.08},
  };
  return tables;
}

// The description; without the dropped field when `dropped` is true.
void Describe(TSchemora& schema, const Options& o, bool dropped) {
  schema.ClearMetadata();
  for (const Table& t : Tables()) {
    auto* table = new TTableDesc(&schema.DatabaseDesc->Tables, t.Name, "");
    for (const Field& f : t.Fields) {
      if (dropped && o.DropTable == t.Name && o.DropField == f.Name) continue;
      int32_t attributes = (f.Type == dao::dbText ? dao::dbVariableField : dao::dbFixedField) | dao::dbUpdatableField;
      new TFieldDesc(&table->Fields, f.Name, f.Type, f.Size, attributes, f.Required, "", "", "", 0);
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    for (const char* field : t.Indexed) {
      auto* index = new TIndexDesc(&table->Indexes, field, false, false, false);
      new TIndexField(&index->Fields, field);
    }
  }
  struct R {
    const char *Name, *Table, *Foreign, *Field, *ForeignField;
    int32_t Attributes;
  };
  for (const R& r : {R{"CustomersOrders", "Customers", "Orders", "ID", "CustomerID", dao::dbRelationDeleteCascade},
                     R{"OrdersOrderLines", "Orders", "OrderLines", "ID", "OrderID", dao::dbRelationDeleteCascade},
                     R{"ProductsOrderLines", "Products", "OrderLines", "ID", "ProductID", 0},
                     R{"OrdersPayments", "Orders", "Payments", "ID", "OrderID", dao::dbRelationDeleteCascade}}) {
    auto* relation = new TRelationDesc(&schema.DatabaseDesc->Relations, r.Name, r.Table, r.Foreign, r.Attributes);
    new TRelationField(&relation->Fields, r.Field, r.ForeignField);
  }
  new TQueryDesc(&schema.DatabaseDesc->Queries, "BigOrders",
                 "SELECT ID, CustomerID FROM Orders WHERE ID IN (SELECT OrderID FROM Payments WHERE Amount > 250)",
                 "Orders paid with more than 250");
}

int64_t RowsOf(const Options& o, const Table& t) {
  return std::max<int64_t>(1, static_cast<int64_t>(o.Rows * t.Share));
}

// Fills the tables with generated rows (text of varying length, about 200
// bytes a row on average) in one transaction of the stock shell.
std::string FillSql(const Options& o) {
  auto n = [&](const char* name) {
    for (const Table& t : Tables())
      if (std::strcmp(t.Name, name) == 0) return std::to_string(RowsOf(o, t));
    return std::string("0");
  };
  auto seq = [](const std::string& count) {
    return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<" + count + ") ";
  };
  std::string customers = n("Customers"), products = n("Products"), orders = n("Orders");
  std::string sql = "PRAGMA foreign_keys=ON;\nBEGIN;\n";
  sql += seq(customers) +
         "INSERT INTO Customers SELECT i, 'Customer '||i, 'customer'||i||'@example.com', 'City '||(i%500), "
         "printf('%.*c', 120+i%160, 'n'), 36000+i%3000 FROM c;\n";
  sql += seq(products) +
         "INSERT INTO Products SELECT i, 'Product '||i, (i%1000)/10.0, printf('%.*c', 150+i%200, 'd') FROM c;\n";
  sql += seq(orders) + "INSERT INTO Orders SELECT i, 1+i%" + customers +
         ", 37000+i%2000, 'S'||(i%5), printf('%.*c', 100+i%160, 'r') FROM c;\n";
  sql += seq(n("OrderLines")) + "INSERT INTO OrderLines SELECT i, 1+i%" + orders + ", 1+i%" + products +
         ", 1+i%7, (i%500)/4.0, printf('%.*c', 90+i%180, 'x') FROM c;\n";
  sql += seq(n("Payments")) + "INSERT INTO Payments SELECT i, 1+i%" + orders +
         ", (i%900)/3.0, 38000+i%100, 'REF'||i FROM c;\n";
  sql += "COMMIT;\n";
  return sql;
}

// Reads the CREATE statements of the user tables and their indexes as the
// engine wrote them for the target description (views under "").
std::map<std::string, std::vector<std::string>> TargetSchema(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  std::map<std::string, std::vector<std::string>> schema;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT CASE type WHEN 'view' THEN '' ELSE tbl_name END, sql FROM sqlite_schema "
                     "WHERE sql IS NOT NULL AND type IN ('table', 'index', 'view') ORDER BY type DESC, rowid",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    schema[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))].push_back(
        reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return schema;
}

// Replaces the table's name right after CREATE TABLE in its statement.
std::string RenameInCreate(const std::string& sql, const std::string& from, const std::string& to) {
  for (const std::string& quoted : {"\"" + from + "\"", "[" + from + "]", "`" + from + "`", from}) {
    size_t at = sql.find(quoted);
    if (at != std::string::npos) return sql.substr(0, at) + "\"" + to + "\"" + sql.substr(at + quoted.size());
  }
  throw std::runtime_error("no table name in: " + sql);
}

// The change written by hand: the documented way of changing a table in
// SQLite (make the new table under another name, copy, drop the old one,
// rename the new one, make its indexes), for the given tables, in one
// transaction with foreign keys checked before the commit. The views go
// first and come back last, as SQLite checks them when a table is renamed.
std::string HandSql(const std::map<std::string, std::vector<std::string>>& target,
                    const std::vector<std::string>& tables, const Options& o) {
  std::string sql = "PRAGMA foreign_keys=OFF;\nBEGIN;\n";
  std::vector<std::string> views;
  if (target.count("")) views = target.at("");
  for (const std::string& view : views) {
    size_t name = view.find("VIEW ") + 5, end = view.find(" AS", name);
    sql += "DROP VIEW " + view.substr(name, end - name) + ";\n";
  }
  for (const std::string& name : tables) {
    const auto& statements = target.at(name);
    std::string columns;
    for (const Table& t : Tables()) {
      if (name != t.Name) continue;
      for (const Field& f : t.Fields) {
        if (o.DropTable == t.Name && o.DropField == f.Name) continue;
        columns += (columns.empty() ? "" : ",") + std::string("\"") + f.Name + "\"";
      }
    }
    sql += RenameInCreate(statements[0], name, name + "_new") + ";\n";
    sql += "INSERT INTO \"" + name + "_new\" (" + columns + ") SELECT " + columns + " FROM \"" + name + "\";\n";
    sql += "DROP TABLE \"" + name + "\";\n";
    sql += "ALTER TABLE \"" + name + "_new\" RENAME TO \"" + name + "\";\n";
    for (size_t i = 1; i < statements.size(); ++i) sql += statements[i] + ";\n";
  }
  for (const std::string& view : views) sql += view + ";\n";
  sql += "PRAGMA foreign_key_check;\nCOMMIT;\n";
  return sql;
}

struct Run {
  double Seconds;     // wall time
  double CpuSeconds;  // user + system time of the process
  long PeakKb;
};

// Runs argv as a child process (standard input from `input` when given);
// fails when it does not exit with 0.
Run Spawn(const std::vector<std::string>& argv, const std::string& input = "") {
  std::fflush(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!input.empty()) {
      FILE* in = std::freopen(input.c_str(), "r", stdin);
      if (!in) ::_exit(126);
    }
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + std::string(" failed with status ") + std::to_string(status));
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss};
}

// Copies the file and waits until the copy is on disk, so that no contender
// pays for writing back the copy made for it.
void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  int fd = ::open(to.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + to);
  ::close(fd);
  ::sync();
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The child: rebuild `path` to the target description.
int ChildRebuild(const Options& o, const std::string& path, bool trace) {
  RegisterEngines();
  TSchemora schema(nullptr);
  Describe(schema, o, true);
  auto start = std::chrono::steady_clock::now();
  auto cpu = [] {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  if (trace)
    schema.OnProgress = [start, cpu](const TProgressEvent& e) {
      double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "%8.3f s  cpu %7.3f s  %s %s %lld\n", at, cpu(), e.Step.c_str(), e.Table.c_str(),
                   static_cast<long long>(e.Rows));
    };
  try {
    schema.RebuildDatabase(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild failed: %s\n", e.what());
    return 1;
  }
  if (trace)
    std::fprintf(stderr, "%8.3f s  cpu %7.3f s  done\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu());
  return 0;
}

struct Contender {
  std::string Name;
  std::vector<Run> Runs;
  std::string Failure;  // why it could not make the change, when it could not
  std::string Kept;     // what the changed table holds afterwards: indexes, foreign keys
  double BestWall() const {
    double best = Runs.front().Seconds;
    for (const Run& r : Runs) best = std::min(best, r.Seconds);
    return best;
  }
  double BestCpu() const {
    double best = Runs.front().CpuSeconds;
    for (const Run& r : Runs) best = std::min(best, r.CpuSeconds);
    return best;
  }
  long PeakKb() const {
    long peak = 0;
    for (const Run& r : Runs) peak = std::max(peak, r.PeakKb);
    return peak;
  }
};

// The first column of the first row of a query on the file (-1 on error).
int64_t Number(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

int64_t Count(const std::string& path, const std::string& table) {
  return Number(path, "SELECT count(*) FROM \"" + table + "\"");
}

// What a contender left of the changed table's definition besides its rows:
// its indexes and foreign keys (with their ON DELETE actions), so that a
// faster contender that leaves less is seen as such.
std::string Kept(const std::string& path, const std::string& table) {
  const std::string literal = "'" + table + "'";
  return std::to_string(
             Number(path, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = " + literal)) +
         " idx, " + std::to_string(Number(path, "SELECT count(*) FROM pragma_foreign_key_list(" + literal + ")")) +
         " fk (" +
         std::to_string(Number(
             path, "SELECT count(*) FROM pragma_foreign_key_list(" + literal + ") WHERE on_delete = 'CASCADE'")) +
         " cascading)";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string child;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--rows")
      o.Rows = std::stoll(next());
    else if (a == "--dir")
      o.Dir = next();
    else if (a == "--runs")
      o.Runs = std::max(1, std::stoi(next()));
    else if (a == "--drop") {
      std::string v = next();
      size_t dot = v.find('.');
      if (dot == std::string::npos) throw std::runtime_error("--drop wants Table.Field");
      o.DropTable = v.substr(0, dot);
      o.DropField = v.substr(dot + 1);
    } else if (a == "--child-rebuild")
      child = next();
    else if (a == "--trace")
      trace = true;
    else {
      std::fprintf(stderr,
                   "usage: rebuild_bench [--rows N] [--dir DIR] [--runs K] [--drop Table.Field]\n"
                   "       rebuild_bench --child-rebuild DB [--trace] [--drop Table.Field]\n");
      return 2;
    }
  }
  if (!child.empty()) return ChildRebuild(o, child, trace);

  try {
    std::string dir = o.Dir;
    bool ownDir = dir.empty();
    if (!ownDir) std::filesystem::create_directories(dir);
    if (ownDir) {
      std::string pattern = (std::filesystem::temp_directory_path() / "rebuild-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
      dir = pattern;
    }
    const std::string base = dir + "/base.db", target = dir + "/target.db", run = dir + "/run.db";
    const std::string fill = dir + "/fill.sql", handOne = dir + "/hand-one.sql", handAll = dir + "/hand-all.sql";

    RegisterEngines();
    {
      TSchemora schema(nullptr);
      Describe(schema, o, false);
      schema.CreateDatabase(base, true);
      Describe(schema, o, true);
      schema.CreateDatabase(target, true);
    }
    std::ofstream(fill) << FillSql(o);
    auto made = Spawn({"sqlite3", base}, fill);
    std::printf("database: %lld rows in %zu tables, %.1f MB (made in %.2f s)\n", static_cast<long long>(o.Rows),
                Tables().size(), std::filesystem::file_size(base) / 1e6, made.Seconds);
    std::printf("change: drop field %s.%s\n\n", o.DropTable.c_str(), o.DropField.c_str());

    auto schemaOf = TargetSchema(target);
    std::vector<std::string> all;
    for (const Table& t : Tables()) all.push_back(t.Name);
    std::ofstream(handOne) << HandSql(schemaOf, {o.DropTable}, o);
    std::ofstream(handAll) << HandSql(schemaOf, all, o);

    std::vector<Contender> contenders = {
        {"schemora RebuildDatabase", {}, "", ""},
        {"(a) sqlite3 shell, hand SQL, changed table", {}, "", ""},
        {"(a') sqlite3 shell, hand SQL, every table", {}, "", ""},
        {"(b) sqlite-utils transform --drop", {}, "", ""},
    };
    const int64_t before = Count(base, o.DropTable);
    for (int r = 0; r < o.Runs; ++r) {
      for (size_t c = 0; c < contenders.size(); ++c) {
        if (!contenders[c].Failure.empty()) continue;
        Copy(base, run);
        Run result{};
        try {
          if (c == 0) result = Spawn({Self(), "--child-rebuild", run, "--drop", o.DropTable + "." + o.DropField});
          if (c == 1) result = Spawn({"sqlite3", run}, handOne);
          if (c == 2) result = Spawn({"sqlite3", run}, handAll);
          if (c == 3) result = Spawn({"sqlite-utils", "transform", run, o.DropTable, "--drop", o.DropField});
        } catch (const std::exception& e) {
          // sqlite-utils, for one, refuses a table that a view reads.
          if (c == 0) throw;
          contenders[c].Failure = e.what();
          continue;
        }
        if (Count(run, o.DropTable) != before)
          throw std::runtime_error(contenders[c].Name + " lost rows of " + o.DropTable);
        contenders[c].Kept = Kept(run, o.DropTable);
        contenders[c].Runs.push_back(result);
      }
    }
    std::filesystem::remove(run);

    const double wall = contenders[0].BestWall(), cpu = contenders[0].BestCpu();
    std::printf("%-44s %8s %7s %8s %7s %9s  %s\n", "contender (best of runs)", "wall s", "ratio", "cpu s", "ratio",
                "peak MB", (o.DropTable + " afterwards").c_str());
    for (const Contender& c : contenders)
      if (!c.Failure.empty())
        std::printf("%-44s failed: %s\n", c.Name.c_str(), c.Failure.c_str());
      else
        std::printf("%-44s %8.3f %7.2f %8.3f %7.2f %9.1f  %s\n", c.Name.c_str(), c.BestWall(), wall / c.BestWall(),
                    c.BestCpu(), cpu / c.BestCpu(), c.PeakKb() / 1024.0, c.Kept.c_str());
    std::printf(
        "\nratio = schemora / contender (wall: elapsed time; cpu: user + system time of the process).\n"
        "Targets: <= 1.20 against (a), < 1.00 against (b), schemora peak RSS < 64 MB.\n");
    if (ownDir) std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
