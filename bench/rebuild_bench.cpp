// Rebuild benchmark: a database of five related tables (1,000,000 rows,
// about 200 MB by default) is rebuilt to a description that drops one field
// with every changed table copied whole (RebuildOptions.ForceCopy), beside
// the same change made by hand-written SQL in the stock sqlite3 shell (one
// transaction), and by `sqlite-utils transform`. Every contender runs as its
// own process on a fresh copy of the same file; the figures are wall time
// and the process's peak resident memory (from wait4).
//
// Then the same database is rebuilt the default way to descriptions that
// change it a little (nothing, a field added at the end, a field dropped,
// an index added), each beside the cheapest statement of the stock sqlite3
// shell that makes that change on an identical copy; one table of ratios.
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
#include <utility>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "engine/Engines.h"

namespace {

// What the description changes against the database.
enum class Change { None, AddField, DropField, AddIndex };

struct Options {
  int64_t Rows = 1000000;
  std::string Dir;
  int Runs = 3;
  std::string DropTable = "OrderLines";
  std::string DropField = "Comment";
  // The field added at the end (nullable, no default) and the field given a
  // new plain index, both of the drop table.
  std::string AddField = "Priority";
  std::string IndexField = "Qty";
};

const std::vector<std::pair<Change, const char*>> kChangeNames = {
    {Change::None, "none"}, {Change::AddField, "add"}, {Change::DropField, "drop"}, {Change::AddIndex, "index"}};

Change ChangeNamed(const std::string& name) {
  for (const auto& [change, text] : kChangeNames)
    if (name == text) return change;
  throw std::runtime_error("unknown change '" + name + "' (none, add, drop, index)");
}

const char* NameOf(Change change) {
  for (const auto& [c, text] : kChangeNames)
    if (c == change) return text;
  return "?";
}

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

// The description the database was made from, changed by `change` (all in
// the drop table).
void Describe(TSchemora& schema, const Options& o, Change change) {
  schema.ClearMetadata();
  for (const Table& t : Tables()) {
    const bool changed = o.DropTable == t.Name;
    auto* table = new TTableDesc(&schema.DatabaseDesc->Tables, t.Name, "");
    for (const Field& f : t.Fields) {
      if (changed && change == Change::DropField && o.DropField == f.Name) continue;
      int32_t attributes = (f.Type == dao::dbText ? dao::dbVariableField : dao::dbFixedField) | dao::dbUpdatableField;
      new TFieldDesc(&table->Fields, f.Name, f.Type, f.Size, attributes, f.Required, "", "", "", 0);
    }
    if (changed && change == Change::AddField)
      new TFieldDesc(&table->Fields, o.AddField, dao::dbLong, 4, dao::dbFixedField | dao::dbUpdatableField, false, "",
                     "", "", 0);
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    std::vector<std::string> indexed(t.Indexed.begin(), t.Indexed.end());
    if (changed && change == Change::AddIndex) indexed.push_back(o.IndexField);
    for (const std::string& field : indexed) {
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

// The child: rebuild `path` to the description changed by `change`.
int ChildRebuild(const Options& o, const std::string& path, Change change, bool forceCopy, bool trace) {
  RegisterEngines();
  TSchemora schema(nullptr);
  Describe(schema, o, change);
  schema.RebuildOptions.ForceCopy = forceCopy;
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

// The first field of the drop table that no index reads and that is not
// the one dropped: the field the "index" change gives an index.
std::string FieldToIndex(const Options& o) {
  for (const Table& t : Tables()) {
    if (o.DropTable != t.Name) continue;
    for (const Field& f : t.Fields) {
      const std::string name = f.Name;
      bool indexed = name == "ID" || name == o.DropField;
      for (const char* i : t.Indexed) indexed = indexed || name == i;
      if (!indexed) return name;
    }
  }
  throw std::runtime_error("table " + o.DropTable + " has no field left to index");
}

// The definition of one column as a CREATE TABLE text writes it (from its
// quoted name to the comma or parenthesis that ends it).
std::string ColumnDefinition(const std::string& create, const std::string& column) {
  const std::string quoted = "\"" + column + "\"";
  size_t at = create.find("(");
  if (at == std::string::npos) throw std::runtime_error("no column list in: " + create);
  at = create.find(quoted, at);
  if (at == std::string::npos) throw std::runtime_error("no column " + column + " in: " + create);
  int depth = 0;
  char quote = 0;
  size_t end = at;
  for (; end < create.size(); ++end) {
    const char c = create[end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if ((c == ')' && depth-- == 0) || (c == ',' && depth == 0)) {
      break;
    }
  }
  return create.substr(at, end - at);
}

// Every row of a query on the file, values joined by '|', rows by ';'.
std::string Text(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* v = sqlite3_column_text(s, c);
        out += (c ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      out += ";";
    }
  else
    out = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// What a small change leaves of the changed table that both contenders must
// agree on: its columns, its indexes with their columns, and its row count.
std::string Shape(const std::string& path, const std::string& table) {
  const std::string literal = "'" + table + "'";
  return Text(path,
              "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(" + literal + ") ORDER BY cid") +
         "\n" +
         Text(path, "SELECT l.name, l.\"unique\", group_concat(x.name) FROM pragma_index_list(" + literal +
                        ") AS l, pragma_index_info(l.name) AS x GROUP BY l.name ORDER BY l.name") +
         "\n" + std::to_string(Count(path, table)) + " rows";
}

// One small change measured both ways: a schemora rebuild (the default way)
// and the cheapest statement of the stock shell, each on a fresh copy.
struct Small {
  Change What;
  std::string Label;      // the change
  std::string Statement;  // the shell's cheapest statement, for the table
  std::string Target;     // the ratio the rebuild should stay within
  double Limit;
  std::vector<std::string> ShellArgs;  // after the file name
  std::string Input;                   // standard input of the shell (a file), or empty
  std::vector<Run> Schemora, Shell;
};

double Best(const std::vector<Run>& runs) {
  double best = runs.front().Seconds;
  for (const Run& r : runs) best = std::min(best, r.Seconds);
  return best;
}

std::string Seconds(double s) {
  char text[32];
  if (s < 1)
    std::snprintf(text, sizeof text, "%.1f ms", s * 1000);
  else
    std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string child;
  std::string change = "drop";
  bool trace = false, forceCopy = false;
  try {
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
      else if (a == "--change")
        change = next();
      else if (a == "--force-copy")
        forceCopy = true;
      else if (a == "--trace")
        trace = true;
      else {
        std::fprintf(stderr,
                     "usage: rebuild_bench [--rows N] [--dir DIR] [--runs K] [--drop Table.Field]\n"
                     "       rebuild_bench --child-rebuild DB [--change none|add|drop|index] [--force-copy] "
                     "[--trace] [--drop Table.Field]\n");
        return 2;
      }
    }
    o.IndexField = FieldToIndex(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    return 2;
  }
  if (!child.empty()) {
    try {
      return ChildRebuild(o, child, ChangeNamed(change), forceCopy, trace);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
      return 1;
    }
  }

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
    const std::string added = dir + "/added.db", indexed = dir + "/indexed.db";
    const std::string addSql = dir + "/add.sql", dropSql = dir + "/drop.sql", indexSql = dir + "/index.sql";

    RegisterEngines();
    {
      TSchemora schema(nullptr);
      Describe(schema, o, Change::None);
      schema.CreateDatabase(base, true);
      Describe(schema, o, Change::DropField);
      schema.CreateDatabase(target, true);
      Describe(schema, o, Change::AddField);
      schema.CreateDatabase(added, true);
      Describe(schema, o, Change::AddIndex);
      schema.CreateDatabase(indexed, true);
    }
    std::ofstream(fill) << FillSql(o);
    auto made = Spawn({"sqlite3", base}, fill);
    std::printf("database: %lld rows in %zu tables, %.1f MB (made in %.2f s)\n", static_cast<long long>(o.Rows),
                Tables().size(), std::filesystem::file_size(base) / 1e6, made.Seconds);
    std::printf("change: drop field %s.%s, every changed table copied whole\n\n", o.DropTable.c_str(),
                o.DropField.c_str());

    auto schemaOf = TargetSchema(target);
    std::vector<std::string> all;
    for (const Table& t : Tables()) all.push_back(t.Name);
    std::ofstream(handOne) << HandSql(schemaOf, {o.DropTable}, o);
    std::ofstream(handAll) << HandSql(schemaOf, all, o);

    std::vector<Contender> contenders = {
        {"schemora RebuildDatabase, full copy", {}, "", ""},
        {"(a) sqlite3 shell, hand SQL, changed table", {}, "", ""},
        {"(a') sqlite3 shell, hand SQL, every table", {}, "", ""},
        {"(b) sqlite-utils transform --drop", {}, "", ""},
    };
    const std::string dropArg = o.DropTable + "." + o.DropField;
    const int64_t before = Count(base, o.DropTable);
    for (int r = 0; r < o.Runs; ++r) {
      for (size_t c = 0; c < contenders.size(); ++c) {
        if (!contenders[c].Failure.empty()) continue;
        Copy(base, run);
        Run result{};
        try {
          if (c == 0) result = Spawn({Self(), "--child-rebuild", run, "--drop", dropArg, "--force-copy"});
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
        "Targets: <= 1.20 against (a), < 1.00 against (b), schemora peak RSS < 64 MB.\n\n");

    // The small changes, the default way, each beside the cheapest statement.
    const std::string table = "\"" + o.DropTable + "\"";
    std::ofstream(addSql) << "ALTER TABLE " << table << " ADD COLUMN "
                          << ColumnDefinition(TargetSchema(added).at(o.DropTable).front(), o.AddField) << ";\n";
    std::ofstream(dropSql) << "ALTER TABLE " << table << " DROP COLUMN \"" << o.DropField << "\";\n";
    {
      // The engine's own CREATE INDEX for the new index: the one the base
      // file does not have.
      const std::vector<std::string> has = TargetSchema(base).at(o.DropTable),
                                     wants = TargetSchema(indexed).at(o.DropTable);
      std::string create;
      for (const std::string& statement : wants)
        if (std::find(has.begin(), has.end(), statement) == has.end()) create = statement;
      if (create.empty()) throw std::runtime_error("the index change made no new index");
      std::ofstream(indexSql) << create << ";\n";
    }
    const std::string field = o.DropTable + "." + o.AddField;
    std::vector<Small> smalls = {
        {Change::None,
         "none (description equals the database)",
         "`sqlite3 FILE .schema`",
         "<= 3x",
         3.0,
         {".schema"},
         "",
         {},
         {}},
        {Change::AddField,
         "field " + field + " added at the end (nullable, no default)",
         "`ALTER TABLE ... ADD COLUMN`",
         "<= 3x",
         3.0,
         {},
         addSql,
         {},
         {}},
        {Change::DropField,
         "field " + dropArg + " dropped (not indexed, in no relation)",
         "`ALTER TABLE ... DROP COLUMN`",
         "<= 1.2x",
         1.2,
         {},
         dropSql,
         {},
         {}},
        {Change::AddIndex,
         "index on " + o.DropTable + "." + o.IndexField + " added",
         "`CREATE INDEX`",
         "<= 1.2x",
         1.2,
         {},
         indexSql,
         {},
         {}},
    };
    long peakKb = contenders[0].PeakKb();
    const std::string none = Text(base, "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid");
    for (int r = 0; r < o.Runs; ++r) {
      for (Small& s : smalls) {
        Copy(base, run);
        s.Schemora.push_back(Spawn({Self(), "--child-rebuild", run, "--drop", dropArg, "--change", NameOf(s.What)}));
        peakKb = std::max(peakKb, s.Schemora.back().PeakKb);
        const std::string rebuilt = Shape(run, o.DropTable);
        if (s.What == Change::None && Text(run, "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid") != none)
          throw std::runtime_error("a rebuild to the same description changed the schema");
        Copy(base, run);
        std::vector<std::string> argv = {"sqlite3", run};
        argv.insert(argv.end(), s.ShellArgs.begin(), s.ShellArgs.end());
        s.Shell.push_back(Spawn(argv, s.Input));
        // Both must leave the changed table alike, or the figures compare
        // different work.
        const std::string statement = Shape(run, o.DropTable);
        if (rebuilt != statement)
          throw std::runtime_error(std::string("change '") + NameOf(s.What) + "': the rebuild left\n" + rebuilt +
                                   "\nthe statement left\n" + statement);
      }
    }
    std::filesystem::remove(run);

    std::printf("Small changes, the default way (best wall time of %d runs, %lld rows):\n\n", o.Runs,
                static_cast<long long>(o.Rows));
    std::printf("| change | schemora rebuild | cheapest statement | ratio | target |\n|---|---|---|---|---|\n");
    for (const Small& s : smalls) {
      const double ratio = Best(s.Schemora) / Best(s.Shell);
      std::printf("| %s | %s | %s %s | %.2f | %s (%s) |\n", s.Label.c_str(), Seconds(Best(s.Schemora)).c_str(),
                  s.Statement.c_str(), Seconds(Best(s.Shell)).c_str(), ratio, s.Target.c_str(),
                  ratio <= s.Limit ? "met" : "not met");
    }
    if (contenders[1].Failure.empty()) {
      const double ratio = contenders[0].BestWall() / contenders[1].BestWall();
      std::printf(
          "| field %s dropped, every changed table copied whole | %s | hand-written SQL (a) %s | %.2f | "
          "<= 1.2x (%s) |\n",
          dropArg.c_str(), Seconds(contenders[0].BestWall()).c_str(), Seconds(contenders[1].BestWall()).c_str(), ratio,
          ratio <= 1.2 ? "met" : "not met");
    }
    std::printf("| peak memory of any schemora rebuild above | %.1f MB | | | < 64 MB (%s) |\n", peakKb / 1024.0,
                peakKb < 64 * 1024 ? "met" : "not met");
    if (ownDir) std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
