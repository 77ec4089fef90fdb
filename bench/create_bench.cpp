// Creating a database from a large description, and compacting it, beside
// the stock sqlite3 shell doing the same work in the same run.
//
// Create: a description of 1,000 tables (20 fields and 3 indexes each),
// 500 relations and 200 stored queries goes through TSchemora's
// CreateDatabase. The baseline (the floor for writing that file with
// SQLite) is the shell replaying the created file's own .dump into a new
// file, in one transaction. Target: at most 1.5 times the floor.
//
// Compact: the created file with rows added and half of them deleted again,
// through TSchemora's CompactDatabase, beside `sqlite3 FILE "VACUUM INTO"`.
//
//   create_bench [--dir DIR] [--runs N] [--tables N] [--only-create] [--phases]
//
// --phases times the steps of one creation separately (file, tables,
// relations, queries, close), to see where the time goes.
//
// Each figure is the best of N runs (3 unless told otherwise); the median
// is printed too.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "engine/Engines.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string Dir;
  int Runs = 3;
  int Tables = 1000;
  int Relations = 500;
  int Queries = 200;
  bool OnlyCreate = false;
  bool Phases = false;
};

std::string TableName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%04d", i);
  return buf;
}

// 20 fields: a counter, the parent key, then 18 of mixed kinds; indexes on
// the key, the parent key and two text/number fields.
void BuildDescription(TSchemora& schemora, const Options& o) {
  TDatabaseDesc& d = *schemora.DatabaseDesc;
  struct Kind {
    int32_t Type, Size, Attributes;
  };
  const Kind kinds[] = {
      {dao::dbText, 50, dao::dbVariableField},  {dao::dbLong, 4, dao::dbFixedField},
      {dao::dbDouble, 8, dao::dbFixedField},    {dao::dbCurrency, 8, dao::dbFixedField},
      {dao::dbDate, 8, dao::dbFixedField},      {dao::dbBoolean, 1, dao::dbFixedField},
      {dao::dbMemo, 0, dao::dbVariableField},   {dao::dbInteger, 2, dao::dbFixedField},
      {dao::dbText, 255, dao::dbVariableField},
  };
  for (int t = 0; t < o.Tables; ++t) {
    auto* table = new TTableDesc(&d.Tables, TableName(t), "Table number " + std::to_string(t));
    auto* id = new TFieldDesc(&table->Fields, "ID", dao::dbLong, 4, dao::dbFixedField | dao::dbAutoIncrField, true, "",
                              "", "", 1);
    id->Props[0] = {"Caption", dao::dbText, ole::Variant::Str("Number")};
    new TFieldDesc(&table->Fields, "ParentID", dao::dbLong, 4, dao::dbFixedField, false, "", "", "", 0);
    for (int f = 2; f < 20; ++f) {
      const Kind& k = kinds[(f + t) % 9];
      char name[8];
      std::snprintf(name, sizeof name, "F%02d", f);
      auto* field =
          new TFieldDesc(&table->Fields, name, k.Type, k.Size, k.Attributes, f == 2, "", "", "", f == 3 ? 1 : 0);
      if (f == 3) field->Props[0] = {"Caption", dao::dbText, ole::Variant::Str("Field " + std::string(name))};
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    auto* parent = new TIndexDesc(&table->Indexes, "ParentID", false, false, false);
    new TIndexField(&parent->Fields, "ParentID");
    auto* pair = new TIndexDesc(&table->Indexes, "F02F03", false, false, false);
    new TIndexField(&pair->Fields, "F02");
    new TIndexField(&pair->Fields, "F03");
  }
  const int half = o.Tables / 2;
  for (int r = 0; r < o.Relations; ++r) {
    int parent = r % half, child = half + r % (o.Tables - half);
    int32_t attributes = r % 2 ? 0 : dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade;
    auto* rel = new TRelationDesc(&d.Relations, "R" + TableName(parent) + TableName(child), TableName(parent),
                                  TableName(child), attributes);
    new TRelationField(&rel->Fields, "ID", "ParentID");
  }
  for (int q = 0; q < o.Queries; ++q) {
    std::string name = "Q" + std::to_string(q);
    std::string sql;
    if (q % 10 == 9) {
      sql = "UPDATE " + TableName(q % o.Tables) + " SET F03 = F03 WHERE ID < 0";
    } else if (q % 4 == 0) {
      int child = half + q % (o.Tables - half);
      sql = "SELECT c.ID, c.F02, p.F02 AS ParentF02 FROM " + TableName(child) + " AS c INNER JOIN " +
            TableName(q % half) + " AS p ON c.ParentID = p.ID";
    } else {
      sql = "SELECT ID, F02, F03 FROM " + TableName(q % o.Tables) + " WHERE ID > 10";
    }
    new TQueryDesc(&d.Queries, name, sql, q % 2 ? "" : "Query number " + std::to_string(q));
  }
}

double Seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds (user + system) of this process and of the children it has
// waited for (the sqlite3 shell runs as a child).
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage u {};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Wall-clock time is what a user waits for; CPU time is steadier on a
// machine that other work shares, and both are printed.
struct Figure {
  double Best = 0, Median = 0, Cpu = 0;
};

Figure Measure(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times, cpu;
  for (int i = 0; i < runs; ++i) {
    prepare();
    double before = CpuSeconds();
    times.push_back(Seconds(work));
    cpu.push_back(CpuSeconds() - before);
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2], *std::min_element(cpu.begin(), cpu.end())};
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void Shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status != 0 || !WIFEXITED(status)) {
    std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    std::exit(1);
  }
}

void Remove(const std::string& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm", ".bak"}) fs::remove(file + suffix, ec);
}

void Print(const char* what, const Figure& ours, const Figure& floor) {
  std::printf("%-8s wall: schemora %7.3f s (median %7.3f)  sqlite3 %7.3f s (median %7.3f)  ratio %5.2f\n", what,
              ours.Best, ours.Median, floor.Best, floor.Median, ours.Best / floor.Best);
  std::printf("%-8s cpu:  schemora %7.3f s                   sqlite3 %7.3f s                   ratio %5.2f\n", what,
              ours.Cpu, floor.Cpu, ours.Cpu / floor.Cpu);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--dir")
      o.Dir = next();
    else if (a == "--runs")
      o.Runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--tables")
      o.Tables = std::max(2, std::atoi(next().c_str()));
    else if (a == "--only-create")
      o.OnlyCreate = true;
    else if (a == "--phases")
      o.Phases = true;
    else {
      std::fprintf(stderr, "usage: create_bench [--dir DIR] [--runs N] [--tables N] [--only-create] [--phases]\n");
      return 2;
    }
  }
  o.Relations = std::min(o.Relations, o.Tables / 2);
  bool ownDir = o.Dir.empty();
  if (ownDir) {
    std::string pattern = (fs::temp_directory_path() / "create-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    o.Dir = pattern;
  }
  const std::string file = o.Dir + "/bench.db";
  const std::string dump = o.Dir + "/bench.sql";
  const std::string floorFile = o.Dir + "/floor.db";

  try {
    RegisterEngines();
    OpenEngine();
    TSchemora schemora(nullptr);
    BuildDescription(schemora, o);
    std::printf("description: %d tables x 20 fields x 3 indexes, %d relations, %d queries; best of %d runs\n", o.Tables,
                o.Relations, o.Queries, o.Runs);

    if (o.Phases) {
      Remove(file);
      double made = Seconds([&] {
        ::Database = DBEngine->Workspaces(0)->CreateDatabase(file, sDBLang[dbLangGeneral], dao::dbVersion30);
      });
      double tables = Seconds([&] { schemora.CreateTables(); });
      double relations = Seconds([&] { schemora.CreateRelations(); });
      double queries = Seconds([&] { schemora.CreateQueries(); });
      double closed = Seconds([&] { ::Database->Close(); });
      std::printf("phases: file %.3f s, tables %.3f s, relations %.3f s, queries %.3f s, close %.3f s\n", made, tables,
                  relations, queries, closed);
      ::Database.reset();
    }
    Figure create = Measure(
        o.Runs, [&] { Remove(file); }, [&] { schemora.CreateDatabase(file, true); });
    if (o.OnlyCreate) {
      std::printf("create   wall: schemora %7.3f s (median %7.3f)  cpu %7.3f s\n", create.Best, create.Median,
                  create.Cpu);
      return 0;
    }
    Shell("sqlite3 " + Quote(file) + " .dump > " + Quote(dump));
    Figure replay = Measure(
        o.Runs, [&] { Remove(floorFile); }, [&] { Shell("sqlite3 " + Quote(floorFile) + " < " + Quote(dump)); });
    Print("create", create, replay);
    const auto createdSize = static_cast<long long>(fs::file_size(file));

    // Rows to compact: 100 per table in the first 200 tables, every other
    // one deleted again.
    std::string fill = "BEGIN;\n";
    for (int t = 0; t < std::min(o.Tables, 200); ++t) {
      std::string name = TableName(t);
      fill += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO \"" + name +
              "\" (ID, F02, F03) SELECT i, printf('row %d of " + name + " with some text', i), i FROM n;\n";
      fill += "DELETE FROM \"" + name + "\" WHERE ID % 2 = 0;\n";
    }
    fill += "COMMIT;\n";
    { std::ofstream(o.Dir + "/fill.sql") << fill; }
    Shell("sqlite3 " + Quote(file) + " < " + Quote(o.Dir + "/fill.sql"));
    const std::string work = o.Dir + "/work.db";
    const std::string vacuumed = o.Dir + "/vacuumed.db";
    Figure compact = Measure(
        o.Runs,
        [&] {
          Remove(work);
          fs::copy_file(file, work);
        },
        [&] { schemora.CompactDatabase(work); });
    Figure vacuum = Measure(
        o.Runs, [&] { Remove(vacuumed); },
        [&] { Shell("sqlite3 " + Quote(file) + " \"VACUUM INTO '" + vacuumed + "'\""); });
    Print("compact", compact, vacuum);
    std::printf("sizes: created %lld bytes, dump replay %lld bytes, compacted %lld bytes, vacuumed %lld bytes\n",
                createdSize, static_cast<long long>(fs::file_size(floorFile)),
                static_cast<long long>(fs::file_size(work)), static_cast<long long>(fs::file_size(vacuumed)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  if (ownDir) {
    std::error_code ec;
    fs::remove_all(o.Dir, ec);
  }
  return 0;
}
