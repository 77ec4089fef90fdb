// Throughput of the schema stream: SaveToStream and LoadFromStream of a
// large description (10,000 tables of 20 fields with 2 extra properties
// each, one primary index per table), in MB/s of stream bytes, beside a
// plain memory copy of the same bytes measured in the same run.
//
// Each figure is the best of several runs, by wall clock and by the thread's
// CPU time (the second is steadier on a machine shared with other work).
//
// Usage: stream_bench [tables] [repetitions]
#include <malloc.h>
#include <time.h>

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
      auto* field =
          new TFieldDesc(&table->Fields, fname, type, type == 10 ? 50 : 4, f == 0 ? 17 : 2, f < 2,
                         f % 4 == 1 ? "0" : "", f % 7 == 3 ? ">= 0" : "", f % 7 == 3 ? "Must not be negative" : "", 2);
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

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 1e30, cpu = 1e30;
};

// Runs setup (untimed), then the timed work, reps times; keeps the best.
template <class Setup, class Work>
Timing Best(int reps, Setup&& setup, Work&& work) {
  Timing best;
  for (int i = 0; i < reps; ++i) {
    auto state = setup();
    auto t0 = Clock::now();
    double c0 = CpuSeconds();
    work(state);
    double c = CpuSeconds() - c0;
    double w = Seconds(Clock::now() - t0);
    best.wall = std::min(best.wall, w);
    best.cpu = std::min(best.cpu, c);
  }
  return best;
}

void Print(const char* what, double mb, const Timing& t) {
  std::printf("  %-15s %8.1f MB/s wall (%6.2f ms)  %8.1f MB/s cpu (%6.2f ms)\n", what, mb / t.wall, t.wall * 1e3,
              mb / t.cpu, t.cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  int tables = argc > 1 ? std::atoi(argv[1]) : 10000;
  int reps = argc > 2 ? std::atoi(argv[2]) : 15;

  TSchemora source(nullptr);
  Fill(*source.DatabaseDesc, tables);

  vcl::TMemoryStream saved;
  source.SaveToStream(saved);
  const std::string bytes = saved.Data();
  const double mb = static_cast<double>(bytes.size()) / 1e6;

  Timing save = Best(
      reps,
      [&] {
        auto out = std::make_unique<vcl::TMemoryStream>();
        out->Data().reserve(bytes.size());
        return out;
      },
      [&](std::unique_ptr<vcl::TMemoryStream>& out) {
        source.SaveToStream(*out);
        if (out->Data().size() != bytes.size()) {
          std::fprintf(stderr, "save wrote %zu bytes, %zu before\n", out->Data().size(), bytes.size());
          std::exit(1);
        }
      });

  Timing load = Best(
      reps,
      [&] { return std::make_pair(std::make_unique<vcl::TMemoryStream>(bytes), std::make_unique<TSchemora>(nullptr)); },
      [&](auto& state) {
        state.second->LoadFromStream(*state.first);
        if (state.second->DatabaseDesc->Tables.GetCount() != tables) {
          std::fprintf(stderr, "load lost tables\n");
          std::exit(1);
        }
      });

  std::vector<char> dst(bytes.size());
  Timing copy = Best(
      reps, [] { return 0; },
      [&](int&) {
        std::memcpy(dst.data(), bytes.data(), bytes.size());
        if (std::memcmp(dst.data(), bytes.data(), 64) != 0) std::exit(1);
      });

  // The heap a loaded description holds, against the stream it came from
  // (the load itself keeps no more than the reader's buffer besides it).
  double heldMb = 0;
  {
    vcl::TMemoryStream in(bytes);
    const size_t before = mallinfo2().uordblks;
    auto loaded = std::make_unique<TSchemora>(nullptr);
    loaded->LoadFromStream(in);
    heldMb = static_cast<double>(mallinfo2().uordblks - before) / 1e6;
  }

  std::printf("schema stream: %d tables x 20 fields x 2 properties, %.1f MB, best of %d\n", tables, mb, reps);
  Print("SaveToStream", mb, save);
  Print("LoadFromStream", mb, load);
  Print("memcpy (baseline)", mb, copy);
  std::printf("  the loaded description holds %.1f MB of heap, %.2f times the stream\n", heldMb, heldMb / mb);
  return 0;
}
