// Drawing a large schema: a description of 1,000 tables (20 fields and 3
// indexes each) and 500 relations drawn as SVG (laid out by Graphviz's
// library in this process), beside writing the same diagram's DOT text in
// the same run (the floor: what every rendering starts from). Also the
// Mermaid text, the HTML report (diagram inline) and a part drawn with
// --tables/--neighbours. Prints seconds per step and the peak resident size
// of the process.
//
//   diagram_bench [--tables N] [--relations N] [--runs N]
//
// Each figure is the best of N runs (3 unless told otherwise).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "MDao/MDao.h"
#include "Mclass/Mclass.h"
#include "editor/Diagram.h"
#include "editor/DiagramSvg.h"
#include "editor/HtmlReport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TableName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%04d", i);
  return buf;
}

// The tables of create_bench's description: a key, a parent key, 18 fields
// of mixed kinds; each relation from one table's key to another's parent
// key, the tables picked at random.
void Build(TDatabaseDesc& d, int tables, int relations) {
  const int32_t types[] = {dao::dbText,    dao::dbLong, dao::dbDouble,  dao::dbCurrency, dao::dbDate,
                           dao::dbBoolean, dao::dbMemo, dao::dbInteger, dao::dbText};
  for (int t = 0; t < tables; ++t) {
    auto* table = new TTableDesc(&d.Tables, TableName(t), "Table number " + std::to_string(t));
    new TFieldDesc(&table->Fields, "ID", dao::dbLong, 4, dao::dbAutoIncrField, true, "", "", "", 0);
    new TFieldDesc(&table->Fields, "ParentID", dao::dbLong, 4, 0, false, "", "", "", 0);
    for (int f = 2; f < 20; ++f) {
      char name[8];
      std::snprintf(name, sizeof name, "F%02d", f);
      int32_t type = types[(f + t) % 9];
      new TFieldDesc(&table->Fields, name, type, type == dao::dbText ? 50 : 4, 0, f == 2, "", "", "", 0);
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    auto* parent = new TIndexDesc(&table->Indexes, "ParentID", false, false, false);
    new TIndexField(&parent->Fields, "ParentID");
    auto* pair = new TIndexDesc(&table->Indexes, "F02F03", false, false, false);
    new TIndexField(&pair->Fields, "F02");
    new TIndexField(&pair->Fields, "F03");
  }
  // Endpoints from a fixed pseudo-random sequence: one connected tangle with
  // crossings to untangle, not a set of separate pairs.
  uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  for (int r = 0; r < relations; ++r) {
    int parent = next(tables), child = next(tables);
    if (child == parent) child = (child + 1) % tables;
    int32_t attributes = r % 2 ? 0 : dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade;
    auto* rel = new TRelationDesc(&d.Relations, "R" + TableName(parent) + TableName(child), TableName(parent),
                                  TableName(child), attributes);
    new TRelationField(&rel->Fields, "ID", "ParentID");
  }
}

double Best(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double PeakMiB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, relations = 500, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tables"))
      tables = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--relations"))
      relations = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs"))
      runs = std::atoi(argv[i + 1]);
  }
  if (tables < 2 || relations < 0 || runs < 1) {
    std::fprintf(stderr, "usage: diagram_bench [--tables N>=2] [--relations N] [--runs N]\n");
    return 2;
  }
  TDatabaseDesc desc;
  Build(desc, tables, relations);
  std::printf("%d tables, %d relations, best of %d\n", tables, relations, runs);
  std::printf("peak resident size before drawing: %.1f MiB\n", PeakMiB());

  if (const char* keep = std::getenv("DIAGRAM_BENCH_DOT")) {
    // Writes the DOT text for a look at it with other tools, and stops.
    std::FILE* f = std::fopen(keep, "w");
    std::string text = DiagramDot(SelectDiagram(desc));
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) return 1;
    return 0;
  }
  std::string dot, svg, mmd, html;
  TDiagramSelection all = SelectDiagram(desc);
  double tDot = Best(runs, [&] { dot = DiagramDot(SelectDiagram(desc)); });
  double tSvg = Best(runs, [&] { svg = DiagramSvg(DiagramDot(SelectDiagram(desc))); });
  std::printf("DOT text (baseline): %8.3f s  %9zu bytes\n", tDot, dot.size());
  std::printf("SVG, laid out:       %8.3f s  %9zu bytes  (%.0f x the DOT text)\n", tSvg, svg.size(), tSvg / tDot);
  double tMmd = Best(runs, [&] { mmd = DiagramMermaid(SelectDiagram(desc)); });
  std::printf("Mermaid text:        %8.3f s  %9zu bytes\n", tMmd, mmd.size());
  double tHtml = Best(1, [&] { html = HtmlDescriptionReport(desc, DiagramSvg(DiagramDot(SelectDiagram(desc)))); });
  std::printf("HTML report:         %8.3f s  %9zu bytes (one run)\n", tHtml, html.size());
  // The report as the program writes it: the whole diagram and one small
  // diagram per table (the table and its neighbours), every box a link.
  THtmlReportOptions linked;
  linked.Title = "bench";
  linked.RenderSvg = [](const std::string& text) { return DiagramSvg(text); };
  double tLinked = Best(1, [&] { html = HtmlDescriptionReport(desc, linked); });
  std::printf("HTML report, a diagram per table: %8.3f s  %9zu bytes (one run)\n", tLinked, html.size());
  TDiagramOptions part;
  // The first relation's table (a table with neighbours), else the first.
  part.Tables = {desc.Relations.GetCount() ? desc.Relations.GetRelation(0)->Table : TableName(0)};
  part.Neighbours = 2;
  std::string partSvg;
  double tPart = Best(runs, [&] { partSvg = DiagramSvg(DiagramDot(SelectDiagram(desc, part))); });
  std::printf("SVG of %s with 2 neighbours (%zu tables): %.3f s\n", part.Tables[0].c_str(),
              SelectDiagram(desc, part).Tables.size(), tPart);
  std::printf("peak resident size: %.1f MiB\n", PeakMiB());
  (void)all;
  return 0;
}
