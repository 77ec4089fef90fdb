// The texts diagrams and reports are made of: cleaning and escaping of any
// bytes a description may hold, field types, relation attributes, the
// choice of format by extension and of tables by --tables/--neighbours.
#include <gtest/gtest.h>

#include "MDao/MDao.h"
#include "editor/Diagram.h"
#include "editor/HtmlReport.h"

namespace {

TEST(DiagramText, CleanTextKeepsValidUtf8Only) {
  struct Case {
    std::string In, Out;
  };
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xE9z", "a" + bad + "z"},                     // a Latin-1 byte
      {"\xC0\xAF", bad + bad},                         // overlong '/'
      {"\xED\xA0\x80", bad + bad + bad},               // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},     // past U+10FFFF
      {"\xEF\xBF\xBE", bad + bad + bad},               // U+FFFE, not a character
      {"cut \xE2\x82", "cut " + bad + bad},            // truncated at the end
      {std::string("a\0b\x01\x1F\x7F", 6), "a b   "},  // control characters
      {"tab\tline\r\nend", "tab\tline\r\nend"},        // kept
  };
  for (const Case& c : cases) EXPECT_EQ(CleanText(c.In), c.Out) << testing::PrintToString(c.In);
}

TEST(DiagramText, EscapingForEachFormat) {
  EXPECT_EQ(XmlText("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(XmlText(std::string("\x01\xFF", 2)), " \xEF\xBF\xBD");
  EXPECT_EQ(MarkdownText("*a* _b_ [c](d) <e> `f` | #g \\ &h"),
            "\\*a\\* \\_b\\_ \\[c\\]\\(d\\) \\<e\\> \\`f\\` \\| \\#g \\\\ \\&h");
  EXPECT_EQ(MarkdownText("two\nlines"), "two lines");
  EXPECT_EQ(MarkdownText("1, 2; a: b/c? d@e = 5% $6 'f' \"g\""), "1, 2; a: b/c? d@e = 5% $6 'f' \"g\"");
  EXPECT_EQ(MarkdownText("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

TEST(DiagramText, FieldTypesAndRelationAttributes) {
  TTableDescList tables;
  auto* t = new TTableDesc(&tables, "T", "");
  struct Case {
    int32_t Type, Size;
    const char* Text;
  };
  const Case types[] = {{dao::dbText, 50, "Text(50)"}, {dao::dbLong, 4, "Long"},  {dao::dbMemo, 0, "Memo"},
                        {9, 16, "Binary(16)"},         {dao::dbGUID, 16, "GUID"}, {13, 8, "Type13(8)"},
                        {99, 3, "Type99(3)"},          {-2, 0, "Type-2(0)"},      {dao::dbBoolean, 1, "Boolean"}};
  for (const Case& c : types) {
    auto* f = new TFieldDesc(&t->Fields, "F", c.Type, c.Size, 0, false, "", "", "", 0);
    EXPECT_EQ(DiagramFieldType(*f), c.Text);
  }
  EXPECT_EQ(RelationAttributeText(0), "enforced");
  EXPECT_EQ(RelationAttributeText(dao::dbRelationDontEnforce), "not enforced");
  EXPECT_EQ(RelationAttributeText(dao::dbRelationUnique | dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade),
            "enforced, one-to-one, cascade update, cascade delete");
}

// Mermaid's size limit counts UTF-16 units, as JavaScript strings do.
TEST(DiagramText, MermaidCountsUtf16Units) {
  struct Case {
    std::string Text;
    size_t Length;
  };
  const Case cases[] = {{"", 0},
                        {"abc", 3},
                        {"Gr\xC3\xB6\xC3\x9F"
                         "e",
                         5},                       // two bytes each, one unit
                        {"\xE8\xA1\xA8", 1},       // three bytes, one unit
                        {"\xF0\x9F\x98\x80!", 3},  // past U+FFFF: a surrogate pair
                        {"a\xE9z", 3}};            // an invalid byte, shown as U+FFFD
  for (const Case& c : cases) EXPECT_EQ(MermaidTextLength(c.Text), c.Length) << testing::PrintToString(c.Text);
  EXPECT_EQ(MermaidMaxTextSize, 50000u);
}

TEST(DiagramText, FormatByExtension) {
  struct Case {
    const char* Path;
    std::optional<TDiagramFormat> Format;
  };
  const Case cases[] = {{"a.svg", TDiagramFormat::Svg},  {"dir/A.SVG", TDiagramFormat::Svg},
                        {"a.dot", TDiagramFormat::Dot},  {"a.b.mmd", TDiagramFormat::Mermaid},
                        {"svg", std::nullopt},           {"a.svg/b", std::nullopt},
                        {"dir.svg/b.txt", std::nullopt}, {"a.", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(DiagramFormatOf(c.Path), c.Format) << c.Path;
}

// A chain A - B - C - D, a relation to a table the description lacks and
// one from a system table: neighbours are counted through relations either
// way, and only relations between drawn tables are drawn.
TEST(DiagramText, SelectionFollowsRelations) {
  TDatabaseDesc d;
  for (const char* name : {"A", "B", "C", "D", "MSysX"}) new TTableDesc(&d.Tables, name, "");
  new TRelationDesc(&d.Relations, "AB", "A", "B", 0);
  new TRelationDesc(&d.Relations, "CB", "C", "B", 0);
  new TRelationDesc(&d.Relations, "CD", "c", "d", 0);
  new TRelationDesc(&d.Relations, "DGone", "D", "Gone", 0);
  new TRelationDesc(&d.Relations, "SysA", "MSysX", "A", 0);
  auto names = [](const TDiagramSelection& s) {
    std::string out;
    for (const TTableDesc* t : s.Tables) out += t->Name;
    out += "/";
    for (const TRelationDesc* r : s.Relations) out += r->Name + " ";
    return out;
  };
  struct Case {
    std::vector<std::string> Tables;
    int Neighbours;
    const char* Drawn;
  };
  const Case cases[] = {
      {{}, 0, "ABCD/AB CB CD "},    {{"b"}, 0, "B/"},       {{"B"}, 1, "ABC/AB CB "}, {{"A"}, 2, "ABC/AB CB "},
      {{"A"}, 3, "ABCD/AB CB CD "}, {{"A", "D"}, 0, "AD/"}, {{"D"}, 1, "CD/CD "},
  };
  for (const Case& c : cases) {
    TDiagramOptions o;
    o.Tables = c.Tables;
    o.Neighbours = c.Neighbours;
    EXPECT_EQ(names(SelectDiagram(d, o)), c.Drawn) << testing::PrintToString(c.Tables) << " " << c.Neighbours;
  }
  TDiagramOptions missing;
  missing.Tables = {"A", "Gone", "MSysX"};
  try {
    SelectDiagram(d, missing);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The description has no table 'Gone', 'MSysX' to draw");
  }
}

}  // namespace
