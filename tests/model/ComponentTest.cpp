// TSchemora itself: defaults, the Script setter's update cycle, clearing the
// description, and the "Metadata" property it defines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/Schemora.h"

namespace {

// Notes the update cycles and change notifications of a string list.
struct ListEvents {
  explicit ListEvents(vcl::TStrings& l) {
    l.OnUpdateChanged = [this](bool updating) { events.push_back(updating ? "begin" : "end"); };
    l.OnChange = [this] { events.push_back("change"); };
  }
  std::vector<std::string> events;
};

vcl::TStringList Lines(std::initializer_list<const char*> lines) {
  vcl::TStringList l;
  for (const char* s : lines) l.Add(s);
  return l;
}

// A filer that records what a component defines, as the form reader and
// writer see it.
class DefinitionLog : public vcl::TFiler {
 public:
  struct Definition {
    std::string name;
    bool binary;
    bool hasData;
    std::function<void(vcl::TStream&)> readBinary, writeBinary;
  };
  void DefineProperty(const std::string& name, std::function<void(vcl::TReader&)>, std::function<void(vcl::TWriter&)>,
                      bool hasData) override {
    defs.push_back({name, false, hasData, nullptr, nullptr});
  }
  void DefineBinaryProperty(const std::string& name, std::function<void(vcl::TStream&)> readData,
                            std::function<void(vcl::TStream&)> writeData, bool hasData) override {
    defs.push_back({name, true, hasData, std::move(readData), std::move(writeData)});
  }
  std::vector<Definition> defs;
};

}  // namespace

TEST(Component, NewComponentStartsEmptyWithTheGeneralOrder) {
  TSchemora s(nullptr);
  EXPECT_EQ(s.CollatingOrder(), dbLangGeneral);
  EXPECT_EQ(s.Script().GetCount(), 0);
  EXPECT_EQ(s.DatabaseDesc->Tables.GetCount(), 0);
  EXPECT_EQ(s.DatabaseDesc->Relations.GetCount(), 0);
  EXPECT_EQ(s.DatabaseDesc->Queries.GetCount(), 0);
  EXPECT_EQ(s.CodePage, 1252);
  EXPECT_EQ(s.ClassName(), "TSchemora");
}

TEST(Component, SetScriptReplacesTheLinesOnlyWhenTheTextDiffers) {
  TSchemora s(nullptr);
  vcl::TStrings& own = s.Script();
  s.SetScript(Lines({"CREATE TABLE a (x)", "DROP TABLE b"}));
  ListEvents log(own);

  // The same text, also when it comes as other lines with the same breaks.
  s.SetScript(Lines({"CREATE TABLE a (x)", "DROP TABLE b"}));
  vcl::TStringList sameText;
  sameText.SetText("CREATE TABLE a (x)\r\nDROP TABLE b\r\n");
  s.SetScript(sameText);
  EXPECT_TRUE(log.events.empty());

  // Differing only in letter case: replaced, in one update cycle.
  s.SetScript(Lines({"create table a (x)", "DROP TABLE b"}));
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end", "change"}));
  EXPECT_EQ(own.Get(0), "create table a (x)");
  EXPECT_EQ(&s.Script(), &own) << "the owned list is never replaced";
  EXPECT_EQ(own.UpdateCount(), 0);

  s.SetScript(vcl::TStringList());
  EXPECT_EQ(own.GetCount(), 0);
}

TEST(Component, ClearMetadataEmptiesTheDescriptionOnly) {
  TSchemora s(nullptr);
  s.SetCollatingOrder(dbLangCyrillic);
  s.SetScript(Lines({"SELECT 1"}));
  auto* t = new TTableDesc(&s.DatabaseDesc->Tables, "T", "");
  new TFieldDesc(&t->Fields, "F", 4, 4, 0, false, "", "", "", 1);
  new TRelationDesc(&s.DatabaseDesc->Relations, "R", "T", "T", 0);
  new TQueryDesc(&s.DatabaseDesc->Queries, "Q", "", "");
  s.ClearMetadata();
  EXPECT_EQ(s.DatabaseDesc->Tables.GetCount(), 0);
  EXPECT_EQ(s.DatabaseDesc->Relations.GetCount(), 0);
  EXPECT_EQ(s.DatabaseDesc->Queries.GetCount(), 0);
  EXPECT_EQ(s.CollatingOrder(), dbLangCyrillic);
  EXPECT_EQ(s.Script().Text(), "SELECT 1\r\n");
}

TEST(Component, MetadataIsAlwaysDefinedAfterTheBasePropertiesAndStreamsTheDescription) {
  TSchemora s(nullptr);
  DefinitionLog filer;
  s.DefineProperties(filer);
  ASSERT_EQ(filer.defs.size(), 3u);
  EXPECT_EQ(filer.defs[0].name, "Left");
  EXPECT_EQ(filer.defs[1].name, "Top");
  EXPECT_EQ(filer.defs[2].name, "Metadata");
  EXPECT_TRUE(filer.defs[2].binary);
  EXPECT_TRUE(filer.defs[2].hasData) << "written also for an empty description";

  // The writer callback saves the description, the reader callback loads it.
  vcl::TMemoryStream out;
  filer.defs[2].writeBinary(out);
  EXPECT_EQ(out.Data(), std::string("\x02\x00\x02\x00\x02\x00", 6));

  vcl::TMemoryStream in(std::string("\x02\x00\x02\x00\x02\x01\x06\x01Q\x06\x00\x06\x00", 14));
  filer.defs[2].readBinary(in);
  ASSERT_EQ(s.DatabaseDesc->Queries.GetCount(), 1);
  EXPECT_EQ(s.DatabaseDesc->Queries.GetQuery(0)->Name, "Q");
}
