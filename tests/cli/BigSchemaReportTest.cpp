// The HTML report of a schema too big for one picture: every table's part
// has a small diagram of the table and its neighbours (those with only the
// fields that tie them to it), every link on the
// page (in the lists and in the diagrams' boxes) leads to a part that is
// there, the title names the database, a field's Description comes first
// and Access's display properties are folded away. And a relation whose
// foreign field may be Null is drawn with a zero-or-one end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli/Chromium.h"
#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
using nlohmann::json;

json Field(const std::string& name, bool required, json properties = json::array()) {
  return {{"name", name}, {"type", "Long"}, {"required", required}, {"properties", properties}};
}

// A chain T0 <- T1 <- ... (each T(i).Up refers to T(i-1), required on even
// tables only) and a hub every chain table refers to through HubID.
json BigDescription(int tables) {
  json d = {{"tables", json::array()}, {"relations", json::array()}};
  json hub = {{"name", "Hub"},
              {"fields", {{{"name", "ID"}, {"type", "Long"}, {"attributes", {"autoIncrement"}}}}},
              {"indexes", {{{"name", "PrimaryKey"}, {"primary", true}, {"fields", {"ID"}}}}}};
  d["tables"].push_back(hub);
  for (int i = 0; i < tables; ++i) {
    const std::string name = "T" + std::to_string(i);
    json t = {{"name", name},
              {"fields",
               {{{"name", "ID"}, {"type", "Long"}, {"attributes", {"autoIncrement"}}},
                Field("HubID", true,
                      {{{"name", "ColumnWidth"}, {"value", 1200}},
                       {{"name", "Description"}, {"value", "The hub this row hangs from"}},
                       {{"name", "DisplayControl"}, {"value", 109}},
                       {{"name", "Caption"}, {"value", "Hub no."}}})}},
              {"indexes", {{{"name", "PrimaryKey"}, {"primary", true}, {"fields", {"ID"}}}}}};
    if (i > 0) t["fields"].push_back(Field("Up", i % 2 == 0));
    d["tables"].push_back(t);
    d["relations"].push_back({{"name", "Hub" + name},
                              {"table", "Hub"},
                              {"foreignTable", name},
                              {"fields", {{{"name", "ID"}, {"foreignName", "HubID"}}}}});
    if (i > 0)
      d["relations"].push_back({{"name", "Up" + name},
                                {"table", "T" + std::to_string(i - 1)},
                                {"foreignTable", name},
                                {"fields", {{{"name", "ID"}, {"foreignName", "Up"}}}}});
  }
  // Queries, whose parts link to what they read: tables through a join and
  // a subquery, and another query.
  d["queries"] = {
      {{"name", "Chain"},
       {"sql", "SELECT T1.ID FROM T1 INNER JOIN T2 ON T1.ID = T2.Up WHERE T1.HubID IN (SELECT ID FROM Hub)"}},
      {{"name", "OverChain"}, {"sql", "SELECT ID FROM Chain"}}};
  return d;
}

class BigSchemaReport : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(Run({"new", "Big.txt", "--text", "--name", "Orders"}).Status, 0);
    Write("d.json", BigDescription(30).dump());
    Result r = Run({"load-json", "Big.txt", "d.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
};

TEST_F(BigSchemaReport, EachTableHasItsDiagramAndEveryLinkLeadsSomewhere) {
  Result r = Run({"report", "Big.txt", "r.html"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  clitest::Page page;
  ASSERT_TRUE(clitest::OpenInChromium(dir_ / "r.html", dir_, page));
  EXPECT_EQ(clitest::ConsoleLines(page.Log), "");
  EXPECT_NE(page.Dom.find("<title>Schema report: Big (Orders)</title>"), std::string::npos);

  // Each table's part: its heading, then its own diagram.
  for (int t = 0; t <= 30; ++t) {
    const std::string id = "id=\"table-" + std::to_string(t) + "\"";
    const size_t at = page.Dom.find(id);
    ASSERT_NE(at, std::string::npos) << id;
    const size_t end = page.Dom.find("</section>", at);
    const std::string part = page.Dom.substr(at, end - at);
    EXPECT_NE(part.find("class=\"diagram table-diagram\""), std::string::npos) << id;
    const size_t svgAt = part.find("<svg");
    ASSERT_NE(svgAt, std::string::npos) << id;
    const std::string svg = part.substr(svgAt, part.find("</svg>", svgAt) - svgAt);
    if (t == 0) {
      // The hub has 30 neighbours: its diagram shows it alone.
      EXPECT_EQ(svg.find(">T5<"), std::string::npos) << "the hub's diagram draws its neighbours";
    } else if (t == 6) {
      // T5 (index 6) is drawn with its neighbours: the hub, T4 and T6.
      for (const char* n : {">Hub<", ">T4<", ">T6<"}) EXPECT_NE(svg.find(n), std::string::npos) << n;
      // The neighbours in brief: T4's Up ties it to T3, not drawn here.
      EXPECT_NE(svg.find(">1 more field<"), std::string::npos);
    }
  }

  // Every in-page link, in the lists and on the diagrams' boxes, has its
  // target; the relation lists link to both tables.
  std::set<std::string> ids;
  const std::regex idPattern(R"re(\sid="([^"]+)")re"), linkPattern(R"re(\s(?:xlink:)?href="#([^"]+)")re");
  for (std::sregex_iterator i(page.Dom.begin(), page.Dom.end(), idPattern), e; i != e; ++i)
    EXPECT_TRUE(ids.insert((*i)[1]).second) << "two elements have the id " << (*i)[1];
  size_t links = 0, boxLinks = 0;
  for (std::sregex_iterator i(page.Dom.begin(), page.Dom.end(), linkPattern), e; i != e; ++i) {
    ++links;
    if (i->str().find("xlink:") != std::string::npos) ++boxLinks;
    EXPECT_TRUE(ids.count((*i)[1])) << "a link to #" << (*i)[1] << " leads nowhere";
  }
  EXPECT_GT(links, 100u);
  EXPECT_GT(boxLinks, 30u);
  EXPECT_NE(page.Dom.find("<td><a href=\"#relation-0\">HubT0</a></td><td><a href=\"#table-0\">Hub</a></td>"),
            std::string::npos);

  // Each query says what it reads, linked.
  EXPECT_NE(page.Dom.find("Reads: <a href=\"#table-2\">T1</a>, <a href=\"#table-3\">T2</a>, <a "
                          "href=\"#table-0\">Hub</a>"),
            std::string::npos);
  EXPECT_NE(page.Dom.find("Reads: <a href=\"#query-0\">Chain</a>"), std::string::npos);

  // The field's Description first, the display properties folded.
  EXPECT_NE(page.Dom.find("<td>HubID</td><td class=\"description\">The hub this row hangs from</td><td>Long</td>"),
            std::string::npos);
  EXPECT_NE(page.Dom.find("Caption = Hub no.<br><details class=\"display\"><summary>2 display properties</summary>"
                          "ColumnWidth = 1200<br>DisplayControl = 109</details>"),
            std::string::npos);
}

TEST_F(BigSchemaReport, AForeignFieldThatMayBeNullIsAZeroOrOneEnd) {
  // T1.Up may be Null, T2.Up may not; HubID never may.
  ASSERT_EQ(Run({"diagram", "Big.txt", "d.dot", "--tables", "T1,T2", "--neighbours", "1"}).Status, 0);
  ASSERT_EQ(Run({"diagram", "Big.txt", "d.mmd", "--tables", "T1,T2", "--neighbours", "1"}).Status, 0);
  const std::string dot = Read("d.dot"), mmd = Read("d.mmd");
  auto edge = [&](const std::string& relation) {
    const size_t at = dot.find("<B>" + relation + "</B>");
    const size_t start = dot.rfind('\n', at);
    return dot.substr(start, at - start);
  };
  EXPECT_NE(edge("UpT1").find("arrowhead=teeodot"), std::string::npos) << dot;
  EXPECT_NE(edge("UpT2").find("arrowhead=teetee"), std::string::npos) << dot;
  EXPECT_NE(edge("HubT1").find("arrowhead=teetee"), std::string::npos) << dot;
  EXPECT_TRUE(std::regex_search(mmd, std::regex(R"(T0 \|o--o\{ T1 : "UpT1)"))) << mmd;
  EXPECT_TRUE(std::regex_search(mmd, std::regex(R"(T1 \|\|--o\{ T2 : "UpT2)"))) << mmd;
}

// The SVG of a schema past 100 tables: its first screen (960 x 600 points,
// a 1280 x 800 window at the start of the picture) shows whole tables, and
// no two tables' boxes overlap.
TEST_F(BigSchemaReport, TheFirstScreenOfALargeDiagramShowsTables) {
  Write("d.json", BigDescription(149).dump());
  ASSERT_EQ(Run({"load-json", "Big.txt", "d.json"}).Status, 0);
  Result r = Run({"diagram", "Big.txt", "d.svg"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string svg = Read("d.svg");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(svg, m, std::regex(R"(class="graph" transform="[^"]*translate\(([-\d.]+) ([-\d.]+)\))")));
  const double dx = std::stod(m[1]), dy = std::stod(m[2]);
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  const std::regex node(
      R"re(<g id="node\d+" class="node">[\s\S]*?<polygon fill="none" stroke="black" points="([^"]+)")re");
  for (std::sregex_iterator i(svg.begin(), svg.end(), node), e; i != e; ++i) {
    Box b{1e9, 1e9, -1e9, -1e9};
    const std::string points = (*i)[1];
    const std::regex point(R"(([-\d.]+),([-\d.]+))");
    for (std::sregex_iterator p(points.begin(), points.end(), point), pe; p != pe; ++p) {
      const double x = std::stod((*p)[1]) + dx, y = std::stod((*p)[2]) + dy;
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
    boxes.push_back(b);
  }
  ASSERT_EQ(boxes.size(), 150u);
  int onFirstScreen = 0;
  for (const Box& b : boxes) onFirstScreen += b.x1 <= 960 && b.y1 <= 600;
  EXPECT_GE(onFirstScreen, 6);
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const bool apart = boxes[i].x1 <= boxes[j].x0 || boxes[j].x1 <= boxes[i].x0 || boxes[i].y1 <= boxes[j].y0 ||
                         boxes[j].y1 <= boxes[i].y0;
      EXPECT_TRUE(apart) << "tables " << i << " and " << j << " overlap";
    }
}

}  // namespace
