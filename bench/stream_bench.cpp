// Throughput of the schema stream: SaveToStream and LoadFromStream of a
// large description (10,000 tables of 20 fields with 2 extra properties
// each, one primary index per table), in MB/s of stream bytes, beside a
// plain memory copy of the same bytes measured in the same run.
//
// Usage: stream_bench [tables] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "component/Schemora.h"

namespace {

using Clock = std::chrono::steady_clock;

void Fill(TDatabaseDesc& d, int tables) {
  static const int32_t types[] = {4, 10, 10, 8, 7, 1, 12, 5, 3, 15};
  for (int t = 0; t < tables; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "Table%05d", t);
    auto* table = new TTableDesc(&d.Tables, name, t % 3 ? "" : std::string("Rows of ") + name);
    for (int f = 0; f < 20; ++f) {
      char fname[32];
      std::snprintf(fname, sizeof fname, "Field%02d", f);
      int32_t type = types[f % 10];
      auto* field = new TFieldDesc(&table->Fields, fname, type, type == 10 ? 50 : 4, f == 0 ? 17 : 2, f < 2,
                                   f % 4 == 1 ? "0" : "", f % 7 == 3 ? ">= 0" : "",
                                   f % 7 == 3 ? "Must not be negative" : "", 2);
      field->Props[0] = {"Caption", 10, ole::Variant::Str(std::string("Caption of ") + fname)};
      field->Props[1] = {"DecimalPlaces", 2, ole::Variant::UI1(static_cast<uint8_t>(f % 5))};
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "Field00");
  }
  for (int r = 0; r + 1 < tables; r += 10) {
    auto* rel = new TRelationDesc(&d.Relations, "Rel" + std::to_string(r), d.Tables.GetTable(r)->Name,
                                  d.Tables.GetTable(r + 1)->Name, 0);
    new TRelationField(&rel->Fields, "Field00", "Field01");
  }
  for (int q = 0; q < tables / 100; ++q)
    new TQueryDesc(&d.Queries, "Query" + std::to_string(q), "SELECT * FROM Table00000 WHERE Field00 > 0", "");
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Best(int reps, F&& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = argc > 1 ? std::atoi(argv[1]) : 10000;
  int reps = argc > 2 ? std::atoi(argv[2]) : 7;

  TSchemora source(nullptr);
  Fill(*source.DatabaseDesc, tables);

  vcl::TMemoryStream saved;
  source.SaveToStream(saved);
  const std::string bytes = saved.Data();
  const double mb = static_cast<double>(bytes.size()) / 1e6;

  double save = Best(reps, [&] {
    vcl::TMemoryStream out;
    out.Data().reserve(bytes.size());
    auto t0 = Clock::now();
    source.SaveToStream(out);
    double s = Seconds(Clock::now() - t0);
    if (out.Data() != bytes) {
      std::fprintf(stderr, "save is not deterministic\n");
      std::exit(1);
    }
    return s;
  });

  double load = Best(reps, [&] {
    vcl::TMemoryStream in(bytes);
    auto target = std::make_unique<TSchemora>(nullptr);
    auto t0 = Clock::now();
    target->LoadFromStream(in);
    double s = Seconds(Clock::now() - t0);
    if (target->DatabaseDesc->Tables.GetCount() != tables) {
      std::fprintf(stderr, "load lost tables\n");
      std::exit(1);
    }
    return s;
  });

  std::vector<char> dst(bytes.size());
  double copy = Best(reps, [&] {
    auto t0 = Clock::now();
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    double s = Seconds(Clock::now() - t0);
    if (std::memcmp(dst.data(), bytes.data(), 64) != 0) std::exit(1);
    return s;
  });

  std::printf("schema stream: %d tables x 20 fields x 2 properties, %.1f MB, best of %d\n", tables, mb, reps);
  std::printf("  SaveToStream   %8.1f MB/s  (%.1f ms)\n", mb / save, save * 1e3);
  std::printf("  LoadFromStream %8.1f MB/s  (%.1f ms)\n", mb / load, load * 1e3);
  std::printf("  memcpy         %8.1f MB/s  (%.2f ms)  baseline\n", mb / copy, copy * 1e3);
  return 0;
}
