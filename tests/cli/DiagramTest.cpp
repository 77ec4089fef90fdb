// `schemora diagram` and `schemora report --format html|markdown` on real
// descriptions (the sample shop, the Access fixtures imported) and on one
// whose names carry markup: the SVG read back by a real XML parser
// (python3's xml.etree) names every table and relation, the Mermaid text
// passes a check of the erDiagram grammar it uses, and the HTML report,
// opened in headless Chromium, logs nothing to the console, shows every
// table's name and holds no element that came from a name.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli/Chromium.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "editor/ShellTools.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

// ------------------------------------------------------------- helpers

// The text of every <text> element of an SVG file, one per line, as
// python3's XML parser reads them; fails when the file is not well-formed.
::testing::AssertionResult SvgTexts(const fs::path& svg, std::vector<std::string>& texts) {
  int status = 0;
  std::string out = RunCommand(
      "python3 -c 'import sys, xml.etree.ElementTree as E\n"
      "for t in E.parse(sys.argv[1]).iter(\"{http://www.w3.org/2000/svg}text\"):\n"
      "  print(\"\".join(t.itertext()))' " +
          ShellQuote(svg.string()) + " 2>&1",
      &status);
  if (status != 0) return ::testing::AssertionFailure() << svg << " is not well-formed XML: " << out;
  texts.clear();
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    texts.push_back(out.substr(start, nl - start));
  return ::testing::AssertionSuccess();
}

// What a Mermaid erDiagram shows: the entities' names (alias, else the
// entity's word) and the relationships' labels, text decoded.
struct MermaidDiagram {
  std::vector<std::string> Entities, Labels;
  std::vector<std::pair<std::string, std::string>> Links;  // entity words, one side then many side
};

// Mermaid's entity codes as this program writes them: named ones and
// decimal character codes.
std::string MermaidDecode(const std::string& s) {
  std::string out = s;
  for (auto [code, c] : std::vector<std::pair<std::string, std::string>>{
           {"#quot;", "\""}, {"#lt;", "<"}, {"#gt;", ">"}, {"#amp;", "&"}}) {
    for (size_t at; (at = out.find(code)) != std::string::npos;) out.replace(at, code.size(), c);
  }
  static const std::regex number("#([0-9]+);");
  std::string decoded;
  auto end = std::sregex_iterator();
  size_t last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), number); it != end; ++it) {
    decoded += out.substr(last, it->position() - last);
    decoded += static_cast<char>(std::stoi((*it)[1]));  // the program codes ASCII characters only
    last = it->position() + it->length();
  }
  return decoded + out.substr(last);
}

// The code points of a UTF-8 text (the program writes valid UTF-8 only).
std::vector<uint32_t> CodePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// A name Mermaid's erDiagram reads as one word where an entity or an
// attribute stands: ASCII letters, digits, '_' and '-', and characters from
// U+00C0 on other than JavaScript's white space; the first no digit, '-' or
// '_'. Mermaid matches its key words with "\b", so the word must not begin
// with one followed by a character that is no ASCII letter, digit or '_'.
bool IsMermaidWord(const std::string& word, const std::set<std::string>& keywords) {
  std::vector<uint32_t> cps = CodePoints(word);
  if (cps.empty()) return false;
  auto ascii = [](uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (uint32_t c : cps) {
    bool space = c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                 c == 0x205F || c == 0x3000 || c == 0xFEFF;
    if (!(ascii(c) || c == '-' || (c >= 0xC0 && !space))) return false;
  }
  if ((cps[0] >= '0' && cps[0] <= '9') || cps[0] == '-' || cps[0] == '_') return false;
  std::string lead;
  for (size_t i = 0; i < cps.size() && ascii(cps[i]); ++i) lead += static_cast<char>(std::tolower(cps[i]));
  return !keywords.count(lead);
}

// A Mermaid string as the program writes it: nothing Mermaid reads as its
// own inside: no quote, no < or > (markup is written as entity codes), no
// '%' ("%%" starts a comment, "%%{" a directive, anywhere), no '\' (an
// alias may not hold one), and no "direction" (a line holding "direction
// LR" is read as the direction statement, losing what else it holds).
bool IsMermaidString(const std::string& s) {
  std::string lower = s;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find_first_of("\"<>%\\\n\r") == std::string::npos && lower.find("direction") == std::string::npos;
}

// Checks the erDiagram lines the program writes against the grammar of
// Mermaid's erDiagram (version 11), line by line:
//   diagram   := "erDiagram" (entity | relation)*
//   entity    := "  " ENTITY [ "[" STRING "]" ] " {" attribute* "  }"
//   attribute := "    " TYPE " " NAME [ " " KEY (", " KEY)* ] [ " " STRING ]
//   relation  := "  " ENTITY " " LEFT ("--" | "..") RIGHT " " ENTITY " : " STRING
// with ENTITY and NAME words (IsMermaidWord) that begin with none of the
// key words of their place, STRING a double-quoted IsMermaidString (an
// alias holds at least one character), and a relation naming declared
// entities only. Every name is kept for the caller: the entities' shown
// names, the attributes' NAME and comment.
struct MermaidAttribute {
  std::string Name, Comment;
};
::testing::AssertionResult ParseMermaid(const std::string& text, MermaidDiagram& d,
                                        std::vector<std::vector<MermaidAttribute>>* attributes = nullptr) {
  static const std::set<std::string> entityKeywords = {
      "erdiagram",  "direction", "title", "acctitle", "accdescr", "style", "classdef",
      "class",      "subgraph",  "one",   "zero",     "many",     "only",  "to",
      "optionally", "md",        "u",     "pk",       "fk",       "uk",    "end"};
  static const std::set<std::string> attributeKeywords = {"pk", "fk", "uk"};
  static const std::regex entity("  ([^ \\[\"]+)(?:\\[\"([^\"]*)\"\\])? \\{");
  static const std::regex attribute(
      "    [A-Za-z][A-Za-z0-9_()\\[\\]-]* ([^ \"]+)(?: (?:PK|FK|UK)(?:, (?:PK|FK|UK))*)?(?: \"([^\"]*)\")?");
  static const std::regex relation(
      "  ([^ ]+) (\\|\\||\\|o|\\}\\||\\}o)(?:--|\\.\\.)(\\|\\||o\\||\\|\\{|o\\{) ([^ ]+) : "
      "\"([^\"]*)\"");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start != text.size()) return ::testing::AssertionFailure() << "the text does not end with a line end";
  if (lines.empty() || lines[0] != "erDiagram") return ::testing::AssertionFailure() << "no erDiagram header";
  std::set<std::string> declared;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, entity)) {
      if (!IsMermaidWord(m[1], entityKeywords))
        return ::testing::AssertionFailure() << "line " << i + 1 << ": not an entity's name: " << m[1];
      if (m[2].matched && (m[2].length() == 0 || !IsMermaidString(m[2])))
        return ::testing::AssertionFailure() << "line " << i + 1 << ": not an alias: " << m[2];
      if (!declared.insert(m[1]).second) return ::testing::AssertionFailure() << "entity twice: " << lines[i];
      d.Entities.push_back(m[2].matched ? MermaidDecode(m[2]) : std::string(m[1]));
      if (attributes) attributes->emplace_back();
      for (++i; i < lines.size() && lines[i] != "  }"; ++i) {
        std::smatch a;
        if (!std::regex_match(lines[i], a, attribute) || !IsMermaidWord(a[1], attributeKeywords) ||
            (a[2].matched && !IsMermaidString(a[2])))
          return ::testing::AssertionFailure() << "line " << i + 1 << " is no attribute: " << lines[i];
        if (attributes) attributes->back().push_back({a[1], MermaidDecode(a[2])});
      }
      if (i == lines.size()) return ::testing::AssertionFailure() << "entity not closed: " << m[1];
    } else if (std::regex_match(lines[i], m, relation)) {
      if (!declared.count(m[1]) || !declared.count(m[4]))
        return ::testing::AssertionFailure() << "relation names an undeclared entity: " << lines[i];
      if (!IsMermaidString(m[5])) return ::testing::AssertionFailure() << "line " << i + 1 << ": not a label";
      d.Links.emplace_back(m[1], m[4]);
      d.Labels.push_back(MermaidDecode(m[5]));
    } else {
      return ::testing::AssertionFailure() << "line " << i + 1 << " fits no rule: " << lines[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The folder holding Mermaid (node_modules/mermaid), when it is installed
// (scripts/install-mermaid.sh): $SCHEMORA_MERMAID_DIR, else
// ~/.cache/schemora/mermaid. Empty when neither holds it, or node is
// missing.
std::string MermaidDir() {
  std::vector<std::string> places;
  if (const char* env = std::getenv("SCHEMORA_MERMAID_DIR"); env && *env) places.push_back(env);
  if (const char* home = std::getenv("HOME"); home && *home)
    places.push_back(std::string(home) + "/.cache/schemora/mermaid");
  int status = 0;
  RunCommand("command -v node >/dev/null 2>&1", &status);
  if (status != 0) return "";
  for (const std::string& p : places)
    if (fs::exists(fs::path(p) / "node_modules" / "mermaid" / "package.json")) return p;
  return "";
}

// What Mermaid's own parser reads from a file (tests/cli/mermaid-read.mjs).
::testing::AssertionResult ReadWithMermaid(const std::string& mermaidDir, const fs::path& file, Json& read) {
  int status = 0;
  std::string out = RunCommand("node " + ShellQuote(std::string(SCHEMORA_SOURCE_DIR) + "/tests/cli/mermaid-read.mjs") +
                                   " " + ShellQuote(mermaidDir) + " " + ShellQuote(file.string()) + " 2>&1",
                               &status);
  if (status != 0) return ::testing::AssertionFailure() << "Mermaid does not read " << file << ": " << out;
  read = Json::parse(out);
  return ::testing::AssertionSuccess();
}

// Mermaid's own reading of a diagram (its texts as it shows them) agrees
// with the grammar check's: the same entities shown under the same names, the same attributes with the
// same names and comments, the same relationships with the same labels.
void ExpectMermaidReadsAsChecked(const Json& read, const MermaidDiagram& d,
                                 const std::vector<std::vector<MermaidAttribute>>& attributes) {
  std::vector<std::string> shown;
  std::vector<std::vector<MermaidAttribute>> attrs;
  for (const Json& e : read["entities"]) {
    std::string alias = e["alias"].get<std::string>();
    shown.push_back(alias.empty() ? e["name"].get<std::string>() : alias);
    attrs.emplace_back();
    for (const Json& a : e["attributes"])
      attrs.back().push_back({a["name"].get<std::string>(), a["comment"].get<std::string>()});
  }
  EXPECT_EQ(shown, d.Entities);
  ASSERT_EQ(attrs.size(), attributes.size());
  for (size_t t = 0; t < attrs.size(); ++t) {
    ASSERT_EQ(attrs[t].size(), attributes[t].size()) << d.Entities[t];
    for (size_t f = 0; f < attrs[t].size(); ++f) {
      EXPECT_EQ(attrs[t][f].Name, attributes[t][f].Name);
      EXPECT_EQ(attrs[t][f].Comment, attributes[t][f].Comment);
    }
  }
  std::vector<std::string> labels;
  for (const Json& r : read["relationships"]) labels.push_back(r["label"].get<std::string>());
  EXPECT_EQ(labels, d.Labels);
}

// The grammar check and Mermaid itself read the diagram file alike.
void ExpectMermaidReadsFile(const std::string& mermaid, const fs::path& file) {
  MermaidDiagram d;
  std::vector<std::vector<MermaidAttribute>> attributes;
  ASSERT_TRUE(ParseMermaid(vcl::ReadFileBytes(file.string()), d, &attributes));
  Json read;
  ASSERT_TRUE(ReadWithMermaid(mermaid, file, read));
  ExpectMermaidReadsAsChecked(read, d, attributes);
}

// Text as Chromium serialises a text node.
std::string DomText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The tables (other than system tables) and relations a form describes,
// from `show`.
struct Described {
  std::vector<std::string> Tables, Relations;
};

Described Describe(const Result& show) {
  Json j = Json::parse(show.Out);
  Described d;
  std::set<std::string> drawn;
  for (const Json& t : j["tables"]) {
    std::string name = t["name"];
    if (vcl::LowerCase(name).rfind("msys", 0) == 0) continue;
    d.Tables.push_back(name);
    drawn.insert(vcl::LowerCase(name));
  }
  for (const Json& r : j["relations"])
    if (drawn.count(vcl::LowerCase(r["table"].get<std::string>())) &&
        drawn.count(vcl::LowerCase(r["foreignTable"].get<std::string>())))
      d.Relations.push_back(r["name"]);
  return d;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// ----------------------------------------------- real descriptions drawn

// A form to draw: the sample shop as it is, or a new form with an Access
// fixture imported into it.
struct Sample {
  const char* Name;
  const char* Access;  // fixture file under access/, or nullptr for the shop
};

const Sample kSamples[] = {
    {"shop", nullptr},
    {"testV1997", "testV1997.mdb"},
    {"indexTestV1997", "indexTestV1997.mdb"},
    {"queryTestV2000", "queryTestV2000.mdb"},
    {"testIndexPropertiesV2003", "testIndexPropertiesV2003.mdb"},
    {"testV2007", "testV2007.accdb"},
};

class DrawnSample : public CliTest, public ::testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const Sample& s = GetParam();
    if (!s.Access) {
      Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "F.txt");
    } else {
      ASSERT_EQ(Run({"new", "F.txt", "--text"}).Status, 0);
      Copy(std::string(SCHEMORA_FIXTURES) + "/access/" + s.Access, s.Access);
      Result r = Run({"import", "F.txt", s.Access});
      ASSERT_EQ(r.Status, 0) << r.Err;
    }
    Result show = Run({"show", "F.txt"});
    ASSERT_EQ(show.Status, 0) << show.Err;
    described_ = Describe(show);
    ASSERT_FALSE(described_.Tables.empty());
  }
  Described described_;
};

TEST_P(DrawnSample, SvgNamesEveryTableAndRelation) {
  Result r = Run({"diagram", "F.txt", "d.svg"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  std::vector<std::string> texts;
  ASSERT_TRUE(SvgTexts(dir_ / "d.svg", texts));
  for (const std::string& t : described_.Tables) EXPECT_TRUE(Contains(texts, t)) << "table " << t;
  for (const std::string& rel : described_.Relations) EXPECT_TRUE(Contains(texts, rel)) << "relation " << rel;
}

TEST_P(DrawnSample, MermaidFollowsTheGrammar) {
  Result r = Run({"diagram", "F.txt", "d.mmd"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  MermaidDiagram d;
  ASSERT_TRUE(ParseMermaid(Read("d.mmd"), d)) << Read("d.mmd");
  EXPECT_EQ(d.Entities, described_.Tables);
  ASSERT_EQ(d.Labels.size(), described_.Relations.size());
  for (size_t i = 0; i < d.Labels.size(); ++i)
    EXPECT_EQ(d.Labels[i].rfind(described_.Relations[i] + ": ", 0), 0u) << d.Labels[i];
}

// Mermaid itself reads the diagram (when it is installed: it is large and
// optional, see scripts/install-mermaid.sh).
TEST_P(DrawnSample, MermaidReadsIt) {
  std::string mermaid = MermaidDir();
  if (mermaid.empty()) GTEST_SKIP() << "Mermaid is not installed (scripts/install-mermaid.sh)";
  ASSERT_EQ(Run({"diagram", "F.txt", "d.mmd"}).Status, 0);
  ExpectMermaidReadsFile(mermaid, dir_ / "d.mmd");
}

TEST_P(DrawnSample, HtmlReportOpensInChromium) {
  Result r = Run({"report", "F.txt", "r.html", "--format", "html"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Page page;
  ASSERT_TRUE(OpenInChromium(dir_ / "r.html", dir_, page));
  EXPECT_EQ(ConsoleLines(page.Log), "");
  for (const std::string& t : described_.Tables)
    EXPECT_NE(page.Dom.find("<h2>Table " + DomText(t) + "</h2>"), std::string::npos) << "table " << t;
  // The diagram is inline: one svg element, nothing loaded from elsewhere.
  EXPECT_NE(page.Dom.find("<svg"), std::string::npos);
  for (const char* external : {"<script", "<link", "<img", "<iframe", " src=", "url("})
    EXPECT_EQ(page.Dom.find(external), std::string::npos) << external;
}

TEST_P(DrawnSample, MarkdownReportCarriesTheMermaidDiagram) {
  Result r = Run({"report", "F.txt", "r.md", "--format", "markdown"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string md = Read("r.md");
  size_t open = md.find("```mermaid\n"), close = md.find("\n```\n", open);
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  MermaidDiagram d;
  EXPECT_TRUE(ParseMermaid(md.substr(open + 11, close + 1 - (open + 11)), d));
  EXPECT_EQ(d.Entities, described_.Tables);
  Result mmd = Run({"diagram", "F.txt", "d.mmd"});
  ASSERT_EQ(mmd.Status, 0);
  EXPECT_EQ(md.substr(open + 11, close + 1 - (open + 11)), Read("d.mmd"));
}

INSTANTIATE_TEST_SUITE_P(Samples, DrawnSample, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& i) { return std::string(i.param.Name); });

// ------------------------------------------------------ hostile names

// Names, descriptions, properties and SQL that would be markup or script
// if they were not escaped.
const char* const kHostile = R"json({
  "component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [],
  "tables": [
    { "name": "<script>alert(\"t\")</script>", "description": "Fish & \"chips\" <img src=x onerror=alert(1)> 'q'",
      "fields": [
        { "name": "Key <b>\"&'", "type": 4, "size": 4, "attributes": 17, "required": true, "defaultValue": "",
          "validationRule": "<i>", "validationText": "]]> -->", "properties": [
            { "name": "Caption<script>", "type": 10, "value": { "vt": 8, "value": "</td><script>alert(2)</script>" } } ] } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "required": true, "unique": true, "fields": ["Key <b>\"&'"] } ] },
    { "name": "A & B \"quoted\" 'single' #1 | `x` [y](z)", "description": "<style>body{display:none}</style>",
      "fields": [
        { "name": "Ref", "type": 4, "size": 4, "attributes": 1, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] } ],
      "indexes": [] } ],
  "relations": [ { "name": "<script>rel</script> & \"r\"", "table": "<script>alert(\"t\")</script>",
      "foreignTable": "A & B \"quoted\" 'single' #1 | `x` [y](z)", "attributes": 4352,
      "fields": [ { "name": "Key <b>\"&'", "foreignName": "Ref" } ] } ],
  "queries": [ { "name": "Q <script>", "sql": "SELECT '</code></pre><script>alert(3)</script>' AS x",
      "description": "<iframe src=x></iframe>" } ] })json";

const std::vector<std::string> kHostileTables = {"<script>alert(\"t\")</script>",
                                                 "A & B \"quoted\" 'single' #1 | `x` [y](z)"};
const std::string kHostileRelation = "<script>rel</script> & \"r\"";

class HostileNames : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(Run({"new", "F.txt", "--text"}).Status, 0);
    // Names with brackets and a backquote are no names a database takes, so
    // load-json keeps no such description; the reports draw what a form
    // holds all the same.
    SaveUnchecked(dir_ / "F.txt", kHostile);
  }
};

TEST_F(HostileNames, SvgShowsThemAsText) {
  ASSERT_EQ(Run({"diagram", "F.txt", "d.svg"}).Status, 0);
  std::vector<std::string> texts;
  ASSERT_TRUE(SvgTexts(dir_ / "d.svg", texts));
  for (const std::string& t : kHostileTables) EXPECT_TRUE(Contains(texts, t)) << t;
  EXPECT_TRUE(Contains(texts, kHostileRelation));
  EXPECT_EQ(Read("d.svg").find("<script"), std::string::npos);
}

TEST_F(HostileNames, MermaidShowsThemAsText) {
  ASSERT_EQ(Run({"diagram", "F.txt", "d.mmd"}).Status, 0);
  MermaidDiagram d;
  ASSERT_TRUE(ParseMermaid(Read("d.mmd"), d)) << Read("d.mmd");
  EXPECT_EQ(d.Entities, kHostileTables);
  ASSERT_EQ(d.Labels.size(), 1u);
  EXPECT_EQ(d.Labels[0].rfind(kHostileRelation + ": Key <b>\"&' = Ref; enforced, cascade update, cascade delete", 0),
            0u)
      << d.Labels[0];
}

TEST_F(HostileNames, MermaidReadsThemAsText) {
  std::string mermaid = MermaidDir();
  if (mermaid.empty()) GTEST_SKIP() << "Mermaid is not installed (scripts/install-mermaid.sh)";
  ASSERT_EQ(Run({"diagram", "F.txt", "d.mmd"}).Status, 0);
  ExpectMermaidReadsFile(mermaid, dir_ / "d.mmd");
}

TEST_F(HostileNames, HtmlShowsThemAsText) {
  ASSERT_EQ(Run({"report", "F.txt", "r.html", "--format", "html"}).Status, 0);
  Page page;
  ASSERT_TRUE(OpenInChromium(dir_ / "r.html", dir_, page));
  EXPECT_EQ(ConsoleLines(page.Log), "");
  // No element came from the text: the page's only elements are its own.
  for (const char* element : {"<script", "<img", "<iframe", "<b>", "<i>"})
    EXPECT_EQ(page.Dom.find(element), std::string::npos) << element;
  EXPECT_EQ(page.Dom.find("<style>body{display:none}"), std::string::npos);
  for (const std::string& t : kHostileTables)
    EXPECT_NE(page.Dom.find("<h2>Table " + DomText(t) + "</h2>"), std::string::npos) << t;
  for (const std::string& text :
       {std::string("SELECT '&lt;/code&gt;&lt;/pre&gt;&lt;script&gt;alert(3)&lt;/script&gt;' AS x"),
        DomText("Fish & \"chips\" <img src=x onerror=alert(1)> 'q'"),
        DomText("Caption<script> = </td><script>alert(2)</script>")})
    EXPECT_NE(page.Dom.find(text), std::string::npos) << text;
}

TEST_F(HostileNames, MarkdownEscapesThem) {
  ASSERT_EQ(Run({"report", "F.txt", "r.md", "--format", "markdown"}).Status, 0);
  std::string md = Read("r.md");
  // Outside the fenced blocks (and the report's own anchors) no text from
  // the description is markup: every punctuation mark is escaped.
  std::string prose;
  bool fenced = false;
  size_t start = 0;
  for (size_t nl; (nl = md.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = md.substr(start, nl - start);
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced && line.rfind("<a id=\"", 0) != 0) prose += line + "\n";
  }
  EXPECT_FALSE(fenced);
  auto unescaped = [&](const std::string& raw) {
    for (size_t at = prose.find(raw); at != std::string::npos; at = prose.find(raw, at + 1))
      if (at == 0 || prose[at - 1] != '\\') return true;
    return false;
  };
  for (const char* raw : {"<script", "<img", "<style", "<iframe", "<b>", "<i>", "`x`", "[y](z)", "&"})
    EXPECT_FALSE(unescaped(raw)) << raw;
  for (const char* heading : {R"(## Table \<script\>alert\("t"\)\</script\>)",
                              R"(## Table A \& B "quoted" 'single' \#1 \| \`x\` \[y\]\(z\))"})
    EXPECT_NE(md.find(std::string(heading) + "\n"), std::string::npos) << heading;
  // The SQL stands in a fenced block as it is.
  EXPECT_NE(md.find("```sql\nSELECT '</code></pre><script>alert(3)</script>' AS x\n```\n"), std::string::npos);
}

// ----------------------------------------------- names Mermaid reads itself

// Names that are words Mermaid reads as its own where they stand (key marks
// where an attribute's name stands, statements where an entity's does),
// names in other scripts, characters Mermaid starts a comment, a directive
// or a direction statement with, and characters outside its words.
const std::vector<std::string> kOddTables = {"Größe", "Таблица", "one-x", "a %% b direction LR", "u", "表"};
const std::vector<std::string> kOddFields = {"pk",
                                             "FK",
                                             "Uk",
                                             "pk-x",
                                             "pkä",
                                             "pk_ok",
                                             "Größe",
                                             "°C",
                                             "a\xE3\x80\x80"
                                             "b",
                                             "a %% b",
                                             "x\\y",
                                             "\xF0\x9F\x98\x80"};
const std::string kOddRelation = "rel %%{init: {\"theme\": \"dark\"}}%% direction TB";

class OddNames : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    Json desc = {{"component", "Schemora1"}, {"collatingOrder", "dbLangGeneral"}, {"script", Json::array()},
                 {"tables", Json::array()},  {"relations", Json::array()},        {"queries", Json::array()}};
    auto field = [](const std::string& name) {
      return Json{{"name", name},
                  {"type", 4},
                  {"size", 4},
                  {"attributes", 1},
                  {"required", false},
                  {"defaultValue", ""},
                  {"validationRule", ""},
                  {"validationText", ""},
                  {"properties", Json::array()}};
    };
    for (const std::string& t : kOddTables) {
      Json table = {{"name", t}, {"description", ""}, {"fields", Json::array()}, {"indexes", Json::array()}};
      const std::vector<std::string> names = t == kOddTables[0] ? kOddFields : std::vector<std::string>{"id"};
      for (const std::string& f : names) table["fields"].push_back(field(f));
      table["indexes"].push_back({{"name", "PrimaryKey"},
                                  {"primary", true},
                                  {"required", true},
                                  {"unique", true},
                                  {"fields", Json::array({names[0]})}});
      desc["tables"].push_back(table);
    }
    desc["relations"].push_back({{"name", kOddRelation},
                                 {"table", kOddTables[1]},
                                 {"foreignTable", kOddTables[0]},
                                 {"attributes", 0},
                                 {"fields", Json::array({Json{{"name", "id"}, {"foreignName", "FK"}}})}});
    desc["relations"].push_back({{"name", "second"},
                                 {"table", kOddTables[2]},
                                 {"foreignTable", kOddTables[3]},
                                 {"attributes", 0},
                                 {"fields", Json::array({Json{{"name", "id"}, {"foreignName", "id"}}})}});
    ASSERT_EQ(Run({"new", "F.txt", "--text"}).Status, 0);
    Write("f.json", desc.dump());
    Result r = Run({"load-json", "F.txt", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = Run({"diagram", "F.txt", "d.mmd"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
};

TEST_F(OddNames, MermaidKeepsEveryNameVisible) {
  std::string text = Read("d.mmd");
  MermaidDiagram d;
  std::vector<std::vector<MermaidAttribute>> attributes;
  ASSERT_TRUE(ParseMermaid(text, d, &attributes)) << text;
  EXPECT_EQ(d.Entities, kOddTables);
  // Names in other scripts stand as they are, with no alias.
  for (const char* line : {"  Größe {\n", "  Таблица {\n", "  表 {\n", "    Long Größe\n", "    Long pk_ä \"pkä\"\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Each field is shown under its own name, or under a word with its own
  // name as the comment.
  ASSERT_EQ(attributes.size(), kOddTables.size());
  ASSERT_EQ(attributes[0].size(), kOddFields.size());
  for (size_t f = 0; f < kOddFields.size(); ++f) {
    const MermaidAttribute& a = attributes[0][f];
    if (a.Name != kOddFields[f]) {
      EXPECT_EQ(a.Comment, kOddFields[f]) << a.Name;
    }
  }
  EXPECT_EQ(attributes[0][0].Name, "pk_");
  EXPECT_EQ(attributes[0][5].Name, "pk_ok");
  EXPECT_EQ(attributes[0][6].Name, "Größe");
  ASSERT_EQ(d.Labels.size(), 2u);
  EXPECT_EQ(d.Labels[0], kOddRelation + ": id = FK; enforced");
  EXPECT_EQ(text.find("%"), std::string::npos);
}

TEST_F(OddNames, MermaidReadsThem) {
  std::string mermaid = MermaidDir();
  if (mermaid.empty()) GTEST_SKIP() << "Mermaid is not installed (scripts/install-mermaid.sh)";
  ExpectMermaidReadsFile(mermaid, dir_ / "d.mmd");
}

// ------------------------------------------------- part of a schema, errors

class DiagramCommand : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "F.txt");
  }
};

TEST_F(DiagramCommand, TablesAndNeighboursDrawPartOfTheSchema) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Tables;
    size_t Relations;
  };
  const Case cases[] = {
      {{}, {"Customers", "Products", "Orders", "OrderLines"}, 3},
      {{"--tables", "Customers"}, {"Customers"}, 0},
      {{"--tables", "customers", "--neighbours", "1"}, {"Customers", "Orders"}, 1},
      {{"--tables", "Customers", "--neighbours", "2"}, {"Customers", "Orders", "OrderLines"}, 2},
      {{"--tables", "Customers", "--neighbours", "3"}, {"Customers", "Products", "Orders", "OrderLines"}, 3},
      {{"--tables", "Customers,Products"}, {"Customers", "Products"}, 0},
      {{"--tables", "Products,OrderLines", "--neighbours", "0"}, {"Products", "OrderLines"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"diagram", "F.txt", "d.mmd"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    Result r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    MermaidDiagram d;
    ASSERT_TRUE(ParseMermaid(Read("d.mmd"), d));
    EXPECT_EQ(d.Entities, c.Tables);
    EXPECT_EQ(d.Labels.size(), c.Relations);
  }
}

TEST_F(DiagramCommand, WrongCommandLinesWriteNothing) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Message;
  };
  const Case cases[] = {
      {{"diagram", "F.txt", "d.png"}, 2, "OUT must end in .svg, .dot or .mmd"},
      {{"diagram", "F.txt", "d"}, 2, "OUT must end in .svg, .dot or .mmd"},
      {{"diagram", "F.txt", "d.svg", "--neighbours", "1"}, 2, "--neighbours requires --tables"},
      {{"diagram", "F.txt", "d.svg", "--tables", "Customers", "--neighbours", "-1"}, 2, "--neighbours"},
      {{"diagram", "F.txt", "d.svg", "--tables", "Customers,Nope,Other"},
       1,
       "The description has no table 'Nope', 'Other' to draw"},
      {{"diagram", "F.txt", "F.txt.svg", "--tables", "MSysObjects"}, 1, "no table 'MSysObjects'"},
      {{"diagram", "Missing.txt", "d.svg"}, 1, "Missing.txt"},
      {{"report", "F.txt", "r.html", "--format", "pdf"}, 2, "--format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_TRUE(OneErrorLine(r));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"F.txt"});
  }
}

// A description whose Mermaid text is longer than Mermaid draws: the .mmd
// is refused with the limit and the way out named, and nothing is written;
// part of it, or the whole as DOT, is drawn; the Markdown report says why
// it has no diagram instead of carrying one Mermaid shows as an error.
TEST_F(DiagramCommand, MermaidPastItsSizeLimitIsRefused) {
  Json desc = {{"component", "Schemora1"}, {"collatingOrder", "dbLangGeneral"}, {"script", Json::array()},
               {"tables", Json::array()},  {"relations", Json::array()},        {"queries", Json::array()}};
  for (int t = 0; t < 200; ++t) {
    Json table = {{"name", "Table" + std::to_string(t)},
                  {"description", ""},
                  {"fields", Json::array()},
                  {"indexes", Json::array()}};
    for (int f = 0; f < 15; ++f)
      table["fields"].push_back({{"name", "Field" + std::to_string(f)},
                                 {"type", 10},
                                 {"size", 50},
                                 {"attributes", 2},
                                 {"required", false},
                                 {"defaultValue", ""},
                                 {"validationRule", ""},
                                 {"validationText", ""},
                                 {"properties", Json::array()}});
    desc["tables"].push_back(table);
  }
  ASSERT_EQ(Run({"new", "B.txt", "--text"}).Status, 0);
  Write("b.json", desc.dump());
  ASSERT_EQ(Run({"load-json", "B.txt", "b.json"}).Status, 0);

  Result r = Run({"diagram", "B.txt", "b.mmd"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(OneErrorLine(r));
  for (const char* part : {"b.mmd: the Mermaid diagram would be ", "more than the 50000 Mermaid draws", "--tables",
                           "--neighbours", "Nothing was written"})
    EXPECT_NE(r.Err.find(part), std::string::npos) << part << " in " << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "b.mmd"));

  ASSERT_EQ(Run({"diagram", "B.txt", "b.mmd", "--tables", "Table1,Table2"}).Status, 0);
  MermaidDiagram d;
  ASSERT_TRUE(ParseMermaid(Read("b.mmd"), d));
  EXPECT_EQ(d.Entities, (std::vector<std::string>{"Table1", "Table2"}));
  ASSERT_EQ(Run({"diagram", "B.txt", "b.dot"}).Status, 0);

  ASSERT_EQ(Run({"report", "B.txt", "b.md", "--format", "markdown"}).Status, 0);
  std::string md = Read("b.md");
  EXPECT_EQ(md.find("```mermaid"), std::string::npos);
  EXPECT_NE(md.find("The diagram is left out"), std::string::npos);
  EXPECT_NE(md.find("## Table Table199\n"), std::string::npos);
}

TEST_F(DiagramCommand, OutputNeverReplacesTheForm) {
  fs::copy_file(dir_ / "F.txt", dir_ / "F.dot");
  Snapshot before = Snap(dir_ / "F.dot");
  Result r = Run({"diagram", "F.dot", "F.dot"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(OneErrorLine(r));
  EXPECT_TRUE(Snap(dir_ / "F.dot") == before);
}

TEST_F(DiagramCommand, SystemTablesAreLeftOut) {
  const char* json = R"json({ "component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [],
    "tables": [
      { "name": "MSysThings", "description": "", "fields": [
          { "name": "ID", "type": 4, "size": 4, "attributes": 1, "required": false, "defaultValue": "",
            "validationRule": "", "validationText": "", "properties": [] } ], "indexes": [] },
      { "name": "Things", "description": "", "fields": [
          { "name": "ID", "type": 4, "size": 4, "attributes": 1, "required": false, "defaultValue": "",
            "validationRule": "", "validationText": "", "properties": [] } ], "indexes": [] } ],
    "relations": [ { "name": "SysLink", "table": "MSysThings", "foreignTable": "Things", "attributes": 0,
        "fields": [ { "name": "ID", "foreignName": "ID" } ] } ],
    "queries": [] })json";
  ASSERT_EQ(Run({"new", "S.txt", "--text"}).Status, 0);
  // A table under a system table's name is refused by load-json (and
  // create); a form holding one anyway (saved by an earlier version, say)
  // is drawn without it.
  SaveUnchecked(dir_ / "S.txt", json);
  ASSERT_EQ(Run({"diagram", "S.txt", "s.mmd"}).Status, 0);
  MermaidDiagram d;
  ASSERT_TRUE(ParseMermaid(Read("s.mmd"), d));
  EXPECT_EQ(d.Entities, std::vector<std::string>{"Things"});
  EXPECT_TRUE(d.Labels.empty());
}

TEST_F(DiagramCommand, DotTextIsWhatTheSvgIsDrawnFrom) {
  ASSERT_EQ(Run({"diagram", "F.txt", "d.dot"}).Status, 0);
  std::string dot = Read("d.dot");
  EXPECT_EQ(dot.rfind("digraph schema {\n", 0), 0u);
  // Node and port names are positions, never the description's names.
  EXPECT_NE(dot.find("  t2:r1:e -> t0:l0:w"), std::string::npos) << dot;  // Orders.CustomerID -> Customers.ID
  // The opening line, three attribute lines, a line per table and per
  // relation, the closing brace.
  EXPECT_EQ(std::count(dot.begin(), dot.end(), '\n'), 1 + 3 + 4 + 3 + 1);
}

// Without --format the report takes its format from OUTPUT's extension (any
// case); --format given wins over the extension.
TEST_F(DiagramCommand, ReportFormatFollowsTheExtension) {
  for (const char* format : {"text", "html", "markdown"})
    ASSERT_EQ(Run({"report", "F.txt", std::string("ref-") + format + ".out", "--format", format}).Status, 0);
  struct Case {
    std::vector<std::string> Args;
    std::string Output, SameAs;
  };
  const Case cases[] = {
      {{"a.html"}, "a.html", "ref-html.out"},
      {{"b.HTM"}, "b.HTM", "ref-html.out"},
      {{"c.md"}, "c.md", "ref-markdown.out"},
      {{"d.Markdown"}, "d.Markdown", "ref-markdown.out"},
      {{"e.txt"}, "e.txt", "ref-text.out"},
      {{"f.rtf"}, "f.rtf", "ref-text.out"},
      {{"md.d/g"}, "md.d/g.TXT", "ref-text.out"},  // no extension: the verb's text report adds .TXT
      {{"h.html", "--format", "text"}, "h.html", "ref-text.out"},
      {{"i.md", "--format", "html"}, "i.md", "ref-html.out"},
      {{"j.txt", "--format", "markdown"}, "j.txt", "ref-markdown.out"},
  };
  fs::create_directory(dir_ / "md.d");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"report", "F.txt"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    Result r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Read(c.Output), Read(c.SameAs));
  }
  EXPECT_EQ(cli::ReportFormatOf("-"), "text");
  EXPECT_EQ(cli::ReportFormatOf("x.html/report"), "text");
}

TEST_F(DiagramCommand, TextReportStaysTheDefault) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"report", "F.txt", "a.txt"}, {"report", "F.txt", "b.txt", "--format", "text"}})
    ASSERT_EQ(Run(args).Status, 0);
  Result out = Run({"report", "F.txt", "-"});
  EXPECT_EQ(Read("a.txt"), Read("b.txt"));
  EXPECT_EQ(Read("a.txt"), out.Out);
  EXPECT_EQ(Read("a.txt").rfind("Database have 4 tables, 3 relations and 5 queries\r\n", 0), 0u);
}

}  // namespace
