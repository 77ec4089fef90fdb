// The sort order of index fields in a description: the import writes a
// descending field as "Name DESC" (or "[Name] DESC" when the table has a
// field called "Name DESC"), and create reads it back into a DESC index
// column. Field names that look like the marker stay names.
#include <gtest/gtest.h>

#include "component/IndexFieldText.h"
#include "component/Schemora.h"
#include "editor/DescriptionText.h"
#include "editor/Import.h"
#include "editor/ShellTools.h"
#include "engine/Engines.h"

namespace {

TEST(IndexFieldText, ReadsBackWhatItWrites) {
  struct Case {
    std::string name;
    bool descending;
    std::vector<std::string> fields;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Amount", false, {"Amount"}, "Amount"},
      {"Amount", true, {"Amount"}, "Amount DESC"},
      {"Order Date", true, {"Order Date"}, "Order Date DESC"},
      {"x", true, {"x", "x DESC"}, "[x] DESC"},      // the plain form names another field
      {"x DESC", false, {"x", "x DESC"}, "x DESC"},  // a field of that name, ascending
      {"x DESC", true, {"x", "x DESC"}, "x DESC DESC"},
      {"Trailing ", true, {"Trailing "}, "Trailing  DESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IndexFieldText(c.name, c.descending, c.fields), c.text);
    TIndexFieldOrder back = ParseIndexFieldText(c.text, c.fields);
    EXPECT_EQ(back.Name, c.name);
    EXPECT_EQ(back.Descending, c.descending);
  }
}

TEST(IndexFieldText, TextsThatNameNoFieldStayNames) {
  const std::vector<std::string> fields = {"a", "b"};
  for (const std::string text : {"c DESC", "[c] DESC", "a desc", "[a] desc", "a  DESC", "DESC", "[a]", "a ASC"}) {
    SCOPED_TRACE(text);
    TIndexFieldOrder back = ParseIndexFieldText(text, fields);
    bool descendingA = text == "a desc" || text == "[a] desc";
    EXPECT_EQ(back.Name, descendingA ? "a" : text);
    EXPECT_EQ(back.Descending, descendingA);
  }
}

// Through a real file: the shell makes the DESC columns, the import writes
// the markers, create makes them again, and the engine reads them back.
TEST(IndexFieldText, ShellFileThroughImportAndCreate) {
  RegisterEngines();
  TempDir dir{"order"};
  const std::string a = dir.File("a.db"), b = dir.File("b.db");
  Sqlite3(a,
          "CREATE TABLE t (x INTEGER, \"x DESC\" TEXT, y TEXT, PRIMARY KEY (y DESC));"
          "CREATE INDEX t_1 ON t (x DESC, \"x DESC\");"
          "CREATE INDEX t_2 ON t (\"x DESC\" DESC, x);");
  TSchemora first(nullptr), second(nullptr);
  ImportMetadata(*first.DatabaseDesc, a);
  const TTableDesc& t = *first.DatabaseDesc->Tables.GetTable(0);
  auto fieldsOf = [&](int index) {
    std::vector<std::string> names;
    for (const TIndexField* f : t.Indexes.GetIndex(index)->Fields.Items) names.push_back(f->Name);
    return names;
  };
  EXPECT_EQ(fieldsOf(0), std::vector<std::string>{"y DESC"});
  EXPECT_EQ(fieldsOf(1), (std::vector<std::string>{"[x] DESC", "x DESC"}));
  EXPECT_EQ(fieldsOf(2), (std::vector<std::string>{"x DESC DESC", "x"}));
  first.CreateDatabase(b, true);
  const std::string query =
      "SELECT group_concat(name || \"desc\", ',') FROM (SELECT x.name, x.\"desc\" FROM pragma_index_list('t') l, "
      "pragma_index_xinfo(l.name) x WHERE x.key = 1 ORDER BY l.name, x.seqno);";
  EXPECT_EQ(Sqlite3(b, query), Sqlite3(a, query));
  ImportMetadata(*second.DatabaseDesc, b);
  EXPECT_EQ(desc_text::Text(*second.DatabaseDesc), desc_text::Text(*first.DatabaseDesc));
  Database.reset();
}

}  // namespace
