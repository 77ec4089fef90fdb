// Opening an Access file and reading its whole schema through the engine
// (tables, fields with all their properties, indexes, relations, queries
// with their SQL), beside mdbtools' own `mdb-schema` on the same file in
// the same run. Each figure is the median of several runs; on a loaded
// machine the engine's figure moves most, since it waits for its reader
// process to be scheduled.
//
//   access_bench [fixtures-dir] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/access/AccessEngine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads every object and property the import would read.
size_t ReadAll(const std::string& file) {
  auto db = access_engine::OpenAccessDatabase(file);
  size_t items = 0;
  auto tables = db->GetTableDefs();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    auto t = tables->Item(i);
    auto fields = t->GetFields();
    for (int32_t j = 0; j < fields->Count(); ++j) {
      auto props = fields->Item(j)->GetProperties();
      for (int32_t k = 0; k < props->Count(); ++k) items += props->Item(k)->Name().size();
    }
    auto indexes = t->GetIndexes();
    for (int32_t j = 0; j < indexes->Count(); ++j) items += indexes->Item(j)->GetFields()->Count();
  }
  auto relations = db->GetRelations();
  for (int32_t i = 0; i < relations->Count(); ++i) items += relations->Item(i)->GetFields()->Count();
  auto queries = db->GetQueryDefs();
  for (int32_t i = 0; i < queries->Count(); ++i) items += queries->Item(i)->SQL().size();
  db->Close();
  return items;
}

bool RunMdbSchema(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "mdb-schema";
  std::vector<char*> argv = {prog.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "mdb-schema", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 && argv[1][0] ? argv[1] : std::string(SCHEMORA_FIXTURES) + "/access";
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const std::vector<std::string> files = {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb",
                                          "testIndexPropertiesV2003.mdb", "testV2007.accdb"};
  std::printf("%-30s %14s %14s %8s\n", "file", "engine ms", "mdb-schema ms", "ratio");
  for (const auto& name : files) {
    const std::string file = dir + "/" + name;
    std::vector<double> engine, baseline;
    size_t items = 0;
    bool baselineOk = true;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      try {
        items = ReadAll(file);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
      auto t1 = Clock::now();
      baselineOk = RunMdbSchema(file) && baselineOk;
      auto t2 = Clock::now();
      engine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      baseline.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    double e = Median(engine), b = Median(baseline);
    std::printf("%-30s %14.2f %14.2f %8.2f%s\n", name.c_str(), e, b, e / b, baselineOk ? "" : "  (mdb-schema failed)");
    if (items == 0) std::printf("  (nothing read)\n");
  }
  return 0;
}
