// The JSON form people read and write: type and flag names, members left out
// taking the values a new object gets, numbers still read; and `show` as
// git's text view of a form, so that a diff of two versions shows the
// lines that changed.
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "editor/ShellTools.h"

namespace {

using namespace clitest;
using cli::Json;

class JsonByName : public CliTest {
 protected:
  // The description of FORM as JSON.
  Json Show(const std::string& form) {
    Result r = Run({"show", form});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return cli::ParseJson(r.Out);
  }
  // Loads JSON text into a new form and returns its description as shown.
  Json Load(const std::string& json) {
    std::string form = "f" + std::to_string(++loads_) + ".txt";
    EXPECT_EQ(Run({"new", form, "--text"}).Status, 0);
    Write("in.json", json);
    Result r = Run({"load-json", form, "in.json"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return Show(form);
  }
  int loads_ = 0;
};

TEST_F(JsonByName, LeftOutMembersTakeTheValuesOfANewObject) {
  Json j = Load(R"({"tables": [{"name": "Films", "fields": [
      {"name": "ID", "type": "Long", "attributes": ["fixed", "autoIncrement"]},
      {"name": "Title", "required": true},
      {"name": "Rating", "type": "integer"},
      {"name": "Notes", "type": "dbMemo"},
      {"name": "Price", "type": 5}],
    "indexes": [{"name": "PrimaryKey", "primary": true, "fields": ["ID"]}]}]})");
  const Json& t = j["tables"][0];
  EXPECT_EQ(t["description"], "");
  struct Expected {
    const char* Name;
    const char* Type;
    int Size;
    std::vector<std::string> Attributes;
    bool Required;
  } fields[] = {
      {"ID", "Long", 4, {"fixed", "autoIncrement"}, false}, {"Title", "Text", 255, {"variable"}, true},
      {"Rating", "Integer", 2, {"fixed"}, false},           {"Notes", "Memo", 0, {"variable"}, false},
      {"Price", "Currency", 8, {"fixed"}, false},
  };
  ASSERT_EQ(t["fields"].size(), std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) {
    const Json& f = t["fields"][i];
    SCOPED_TRACE(fields[i].Name);
    EXPECT_EQ(f["name"], fields[i].Name);
    EXPECT_EQ(f["type"], fields[i].Type);
    EXPECT_EQ(f["size"], fields[i].Size);
    EXPECT_EQ(f["attributes"], Json(fields[i].Attributes));
    EXPECT_EQ(f["required"], fields[i].Required);
    EXPECT_EQ(f["defaultValue"], "");
    EXPECT_EQ(f["properties"], Json::array());
  }
  // A primary index is unique and required unless it says otherwise.
  const Json& pk = t["indexes"][0];
  EXPECT_EQ(pk["unique"], true);
  EXPECT_EQ(pk["required"], true);
  EXPECT_EQ(j["collatingOrder"], "dbLangGeneral");
  // The form makes a database.
  Result created = Run({"create", "f1.txt", "films.db"});
  EXPECT_EQ(created.Status, 0) << created.Err;
}

TEST_F(JsonByName, PropertiesTakeTheirKindFromTheValueOrSayIt) {
  Json j = Load(R"({"tables": [{"name": "T", "fields": [{"name": "A", "properties": [
      {"name": "Caption", "value": "Amount"},
      {"name": "Hidden", "value": true},
      {"name": "ColumnWidth", "value": 1440},
      {"name": "Scale", "value": 2.5},
      {"name": "DecimalPlaces", "type": "Integer", "value": 2},
      {"name": "Limit", "type": "Currency", "value": "12.3400"},
      {"name": "Since", "type": "Date", "value": {"vt": 7, "value": 45000.5}}]}]}]})");
  const Json& props = j["tables"][0]["fields"][0]["properties"];
  ASSERT_EQ(props.size(), 7u);
  // The kinds a bare value stands for show as bare values again.
  EXPECT_EQ(props[0], Json::parse(R"({"name": "Caption", "value": "Amount"})"));
  EXPECT_EQ(props[1], Json::parse(R"({"name": "Hidden", "value": true})"));
  EXPECT_EQ(props[2], Json::parse(R"({"name": "ColumnWidth", "value": 1440})"));
  EXPECT_EQ(props[3], Json::parse(R"({"name": "Scale", "value": 2.5})"));
  // The others keep their type and variant.
  EXPECT_EQ(props[4], Json::parse(R"({"name": "DecimalPlaces", "type": "Integer", "value": {"vt": 2, "value": 2}})"));
  EXPECT_EQ(props[5], Json::parse(R"({"name": "Limit", "type": "Currency", "value": {"vt": 6, "value": "12.3400"}})"));
  EXPECT_EQ(props[6], Json::parse(R"({"name": "Since", "type": "Date", "value": {"vt": 7, "value": 45000.5}})"));
}

TEST_F(JsonByName, ShowThenLoadKeepsEveryFormByteForByte) {
  // Shown with names and read back: the same description, so the same form,
  // byte for byte (the samples include descriptions no engine builds, so
  // they are read back without load-json's check).
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    fs::path form = Copy(Fixture(sample, "form.dfm"), "s.dfm");
    Result shown = Run({"show", "s.dfm"});
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    SaveUnchecked(form, shown.Out);
    EXPECT_EQ(vcl::ReadFileBytes(form.string()), vcl::ReadFileBytes(Fixture(sample, "form.dfm")));
    EXPECT_EQ(Run({"show", "s.dfm"}).Out, shown.Out);
  }
}

TEST_F(JsonByName, NumbersAreStillRead) {
  Json j = Load(R"({"tables": [{"name": "T", "fields": [{"name": "A", "type": 4, "size": 4, "attributes": 17}],
    "indexes": []}, {"name": "U", "fields": [{"name": "B", "type": 4}]}],
    "relations": [{"name": "R", "table": "T", "foreignTable": "U", "attributes": 4354,
                   "fields": [{"name": "A", "foreignName": "B"}]}]})");
  EXPECT_EQ(j["tables"][0]["fields"][0]["attributes"], Json::parse(R"(["fixed", "autoIncrement"])"));
  // 4354 = dontEnforce + updateCascade + deleteCascade.
  EXPECT_EQ(j["relations"][0]["attributes"], Json::parse(R"(["dontEnforce", "updateCascade", "deleteCascade"])"));
  // Bits without a name stay, as a number at the end of the list.
  Json k = Load(R"({"tables": [{"name": "T", "fields": [{"name": "A", "type": "Long", "attributes": 1025}]}]})");
  EXPECT_EQ(k["tables"][0]["fields"][0]["attributes"], Json::parse(R"(["fixed", 1024])"));
}

TEST_F(JsonByName, TopLevelMembersLeftOutKeepWhatTheFormHas) {
  Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "f.txt");
  Json before = Show("f.txt");
  ASSERT_FALSE(before["queries"].empty());
  // Only the collating order is given: tables, relations, queries and the
  // script stay as they were.
  Write("in.json", R"({"collatingOrder": "dbLangGeneral"})");
  ASSERT_EQ(Run({"load-json", "f.txt", "in.json"}).Status, 0);
  Json after = Show("f.txt");
  after["collatingOrder"] = before["collatingOrder"];
  EXPECT_EQ(after, before);
}

TEST_F(JsonByName, WrongNamesAreRefusedNamingThePathAndTheChoices) {
  struct Case {
    std::string Json, Message;
  } cases[] = {
      {R"({"tables": [{"name": "T", "fields": [{"name": "A", "type": "Lung"}]}]})",
       "$.tables[0].fields[0].type: unknown type \"Lung\" (expected one of Boolean, Byte, Integer, Long,"},
      {R"({"tables": [{"name": "T", "fields": [{"name": "A", "attributes": ["fixed", "autoincr"]}]}]})",
       "$.tables[0].fields[0].attributes[1]: unknown flag \"autoincr\" (expected one of fixed, variable,"},
      {R"({"tables": [{"name": "T", "fields": [{"type": "Long"}]}]})",
       "$.tables[0].fields[0]: missing member \"name\""},
      {R"({"tables": [{"name": "T", "fields": [{"name": "A", "colour": 1}]}]})",
       "$.tables[0].fields[0].colour: unexpected member (expected one of name, type, size,"},
      {R"({"tables": [{"name": "T", "fields": [{"name": "A", "properties": [{"name": "P", "value": [1]}]}]}]})",
       "$.tables[0].fields[0].properties[0].value: expected text, true or false, a number"},
      {R"({"tables": [{"name": "T", "fields": [{"name": "A", "properties": [{"name": "P", "type": "Byte",
          "value": 300}]}]}]})",
       "$.tables[0].fields[0].properties[0].value.value: expected an integer from 0 to 255, found 300"},
  };
  ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
  std::string before = vcl::ReadFileBytes((dir_ / "f.txt").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    Write("in.json", c.Json);
    Result r = Run({"load-json", "f.txt", "in.json"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(vcl::ReadFileBytes((dir_ / "f.txt").string()), before);
  }
}

// git shows a form through `schemora show` when told so (the lines the
// README gives): a diff of two versions names the field that was added.
TEST_F(JsonByName, GitDiffOfTwoFormVersionsShowsTheChangedFieldLines) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  auto git = [&](const std::string& args) {
    std::string cmd = "cd " + ShellQuote(dir_.string()) + " && git " + args + " 2>&1";
    int status = -1;
    std::string out = RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
  };
  git("init -q .");
  git("config user.email t@example.com");
  git("config user.name t");
  git("config diff.schemora.textconv " + ShellQuote(std::string(SCHEMORA_BINARY) + " show"));
  Write(".gitattributes", "*.txt diff=schemora\n");
  Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "shop.txt");
  git("add .gitattributes shop.txt");
  git("commit -q -m v1");
  Json j = Show("shop.txt");
  j["tables"][0]["fields"].push_back(Json::parse(R"({"name": "Rating", "type": "Integer"})"));
  Write("in.json", j.dump(2));
  ASSERT_EQ(Run({"load-json", "shop.txt", "in.json"}).Status, 0);
  std::string diff = git("diff shop.txt");
  EXPECT_NE(diff.find("+          \"name\": \"Rating\","), std::string::npos) << diff;
  EXPECT_NE(diff.find("+          \"type\": \"Integer\","), std::string::npos) << diff;
  // Only the new field's lines changed: no hex of the stored description.
  EXPECT_EQ(diff.find("Binary files"), std::string::npos) << diff;
  int changed = 0;
  for (size_t at = diff.find('\n'); at != std::string::npos; at = diff.find('\n', at + 1))
    if ((diff.compare(at + 1, 1, "+") == 0 && diff.compare(at + 1, 3, "+++") != 0) ||
        (diff.compare(at + 1, 1, "-") == 0 && diff.compare(at + 1, 3, "---") != 0))
      ++changed;
  EXPECT_LE(changed, 16) << diff;
}

}  // namespace
