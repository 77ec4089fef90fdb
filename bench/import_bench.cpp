// Import and report of a large schema.
//
// Builds a description of N tables (default 1,000), each with 20 fields of
// mixed types and 3 indexes (primary key, unique, two-field), and measures:
//   1. the import of the database the component creates from it, beside the
//      stock `sqlite3 FILE .schema` reading the same file, in the same run;
//   2. the import of an equivalent database made by the sqlite3 shell from
//      plain SQL (no catalogue of ours), beside the same baseline;
//   3. the text report of the description, in memory and written to a file.
// Each figure is the best of R runs (default 5).
//
// Usage: import_bench [--tables N] [--runs R] [--keep]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "editor/Import.h"
#include "editor/Report.h"
#include "engine/Engines.h"
#include "platform/vcl/Classes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns milliseconds. The 1e300 start value is replaced by the first run, so runs must be at
// least 1, which main checks. The work is called again without any reset in between, so each
// closure has to be repeatable by itself.
double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

struct FieldSpec {
  const char* suffix;
  int32_t type;
  int32_t size;
  int32_t attributes;
};

// The order matters: ShellScript pairs entry f with its own declared[f], so a field added, removed
// or moved here needs the same change there, and both arrays and the loop bound there are fixed at
// 20.
const FieldSpec kFields[20] = {
    {"ID", 4, 4, 17},     {"Code", 10, 20, 2},  {"Name", 10, 100, 2}, {"Note", 12, 0, 2}, {"Amount", 5, 8, 1},
    {"Price", 7, 8, 1},   {"Ratio", 6, 4, 1},   {"Count", 3, 2, 1},   {"Flags", 2, 1, 1}, {"Active", 1, 1, 1},
    {"Created", 8, 8, 1}, {"Guid", 15, 16, 1},  {"Photo", 11, 0, 2},  {"Ref", 4, 4, 1},   {"City", 10, 50, 2},
    {"Zip", 10, 10, 2},   {"Phone", 10, 30, 2}, {"Email", 10, 80, 2}, {"Total", 7, 8, 1}, {"Remark", 10, 255, 2},
};

// Each constructor is given the collection its object joins, which is why the results of new are
// kept only where something is nested below them.
void BuildDescription(TDatabaseDesc& d, int tables) {
  for (int t = 0; t < tables; ++t) {
    std::string name = "Table" + std::to_string(t);
    // Tables 0, 3, 6 and so on get a description and the others an empty one; with 1,000 tables
    // that makes 334 described.
    auto* table = new TTableDesc(&d.Tables, name, t % 3 == 0 ? "Table number " + std::to_string(t) : "");
    // The test on bit 16 is true only for ID, whose attributes are 17 (16 + 1); the other entries
    // hold 1 or 2 and give false.
    for (const FieldSpec& f : kFields)
      new TFieldDesc(&table->Fields, f.suffix, f.type, f.size, f.attributes, f.attributes & 16, "", "", "", 0);
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    // Only the last of the three flags is set here, the counterpart of CREATE UNIQUE INDEX in
    // ShellScript; CityZip below sets none.
    auto* unique = new TIndexDesc(&table->Indexes, "CodeIndex", false, false, true);
    new TIndexField(&unique->Fields, "Code");
    auto* pair = new TIndexDesc(&table->Indexes, "CityZip", false, false, false);
    new TIndexField(&pair->Fields, "City");
    new TIndexField(&pair->Fields, "Zip");
  }
}

// The same schema as plain SQL for the sqlite3 shell.
std::string ShellScript(int tables) {
  static const char* const declared[20] = {"INTEGER PRIMARY KEY AUTOINCREMENT",
                                           "VARCHAR(20)",
                                           "VARCHAR(100)",
                                           "TEXT",
                                           "DECIMAL(19,4)",
                                           "DOUBLE",
                                           "REAL",
                                           "SMALLINT",
                                           "TINYINT",
                                           "BOOLEAN",
                                           "DATETIME",
                                           "GUID",
                                           "BLOB",
                                           "INTEGER",
                                           "VARCHAR(50)",
                                           "VARCHAR(10)",
                                           "VARCHAR(30)",
                                           "VARCHAR(80)",
                                           "DOUBLE",
                                           "VARCHAR(255)"};
  // One transaction around everything: outside it SQLite would commit each statement separately,
  // 3,000 commits for 1,000 tables.
  std::string sql = "BEGIN;\n";
  for (int t = 0; t < tables; ++t) {
    std::string name = "Table" + std::to_string(t);
    sql += "CREATE TABLE \"" + name + "\" (";
    for (int f = 0; f < 20; ++f) sql += std::string(f ? ", " : "") + "\"" + kFields[f].suffix + "\" " + declared[f];
    sql += ");\n";
    // SQLite index names are unique per database, not per table, hence the table name in front, as
    // in Table0_Code. The primary key needs no statement here because the ID column's declaration
    // already makes it.
    sql += "CREATE UNIQUE INDEX \"" + name + "_Code\" ON \"" + name + "\"(\"Code\");\n";
    sql += "CREATE INDEX \"" + name + "_CityZip\" ON \"" + name + "\"(\"City\", \"Zip\");\n";
  }
  sql += "COMMIT;\n";
  return sql;
}

// Returns the raw status from std::system, not the exit code: on Linux an exit code of 1 shows up
// as 256. Zero means success, and the caller decides whether a failure ends the run.
int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
  return rc;
}

void Compare(const char* what, const std::string& file, int runs, size_t* tablesRead) {
  // A new description for each run keeps tables from piling up across runs; building and
  // destroying it is part of the measured time.
  double import = BestOf(runs, [&] {
    TDatabaseDesc d;
    ImportMetadata(d, file);
    *tablesRead = static_cast<size_t>(d.Tables.GetCount());
  });
  // What the engine spends opening the file and loading its model, which
  // every import pays before it reads a single object.
  double open = BestOf(runs, [&] {
    OpenEngine();
    auto db = DBEngine->Workspaces(0)->OpenDatabase(file);
    db->Close();
  });
  // This time includes starting a shell and the sqlite3 process, while the import runs inside this
  // process. Output goes to /dev/null so that no terminal slows it.
  double shell = BestOf(runs, [&] { Shell("sqlite3 '" + file + "' .schema > /dev/null"); });
  // A ratio above 1 means the import took longer: 30 ms against 20 ms prints 1.50. The table count
  // is the one left by the last import run.
  std::printf("%-34s %10.1f ms   sqlite3 .schema %8.1f ms   ratio %5.2f   (%zu tables read)\n", what, import, shell,
              import / shell, *tablesRead);
  std::printf("%-34s %10.1f ms   (open and close alone)\n", "", open);
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, runs = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tables" && i + 1 < argc)
      tables = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: import_bench [--tables N] [--runs R] [--keep]\n");
      return 2;
    }
  }
  // atoi yields 0 for text that is not a number, so such values are refused here as well.
  if (tables < 1 || runs < 1) {
    std::fprintf(stderr, "--tables and --runs must be at least 1\n");
    return 2;
  }

  // The process id keeps benches running at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("schemora-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string ours = (dir / "ours.db").string();
  std::string shellMade = (dir / "shell.db").string();
  int status = 0;
  try {
    RegisterEngines();
    std::printf("import_bench: %d tables of 20 fields and 3 indexes, best of %d runs\n", tables, runs);

    TSchemora schemora(nullptr);
    BuildDescription(*schemora.DatabaseDesc, tables);
    // The clock starts after the description is built, so only the creation is timed, and just
    // once, unlike the other figures.
    auto start = Clock::now();
    schemora.CreateDatabase(ours, true);
    std::printf("%-34s %10.1f ms   (%.1f MB)\n", "create (for reference)",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                static_cast<double>(fs::file_size(ours)) / 1e6);

    size_t read = 0;
    Compare("import, database made by create", ours, runs, &read);

    std::string script = (dir / "shell.sql").string();
    vcl::WriteFileAtomically(script, ShellScript(tables));
    // Without this stop the second comparison would measure an incomplete database.
    if (Shell("sqlite3 '" + shellMade + "' < '" + script + "'") != 0) throw vcl::Exception("sqlite3 shell failed");
    Compare("import, database made by sqlite3", shellMade, runs, &read);

    std::string text;
    // Every run overwrites text with the whole report; the last copy supplies the line count and
    // size printed below.
    double inMemory = BestOf(runs, [&] { text = DescriptionReport(*schemora.DatabaseDesc); });
    std::string reportFile = (dir / "report.txt").string();
    double toFile = BestOf(runs, [&] { WriteDescriptionReport(*schemora.DatabaseDesc, reportFile); });
    std::printf("%-34s %10.1f ms   to a file %8.1f ms   (%zu lines, %.1f MB)\n", "report", inMemory, toFile,
                static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), text.size() / 1e6);
  } catch (const std::exception& e) {
    // Pushes out the buffered figures first, so they come before the error message when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "import_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after a failure too, since the catch only records the status; --keep therefore also
  // preserves the files of a failed run.
  if (keep)
    std::printf("files kept in %s\n", dir.string().c_str());
  else
    fs::remove_all(dir);
  return status;
}
