// Errors that say what: a validation rule nested too deep or a default the
// database cannot hold names the table and the field; a table with a name
// of the engine's catalogue is refused at create and at import by name;
// JSON nested too deep is refused without a crash, and JSON of the wrong
// shape names the JSON path; show prints valid JSON for any name.
#include <functional>

#include "cli/FileSafetySupport.h"

namespace {

using namespace clitest;

class DefinitionErrors : public CliTest {
 protected:
  // F.dfm holding the given tables (JSON array text).
  Result LoadForm(const std::string& tables) {
    if (!fs::exists(dir_ / "F.dfm")) {
      EXPECT_EQ(Run({"new", "F.dfm"}).Status, 0);
    }
    Write("schema.json", SchemaJson(tables));
    return Run({"load-json", "F.dfm", "schema.json"});
  }
};

std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '(') + inner + std::string(static_cast<size_t>(depth), ')');
}

// Each field definition create and rebuild refuse, with the message naming
// table and field and the reason; create leaves no database behind that
// claims to be made, rebuild leaves the database as it was.
TEST_F(DefinitionErrors, BadFieldDefinitionsNameTableAndField) {
  struct Case {
    const char* Name;
    std::string Default, Rule;  // JSON strings
    const char* Reason;
  };
  const Case cases[] = {
      {"RuleNestedDeep", "\"\"", "\"" + Nested(8400, ">0") + "\"", "nests parentheses more than 50 deep"},
      {"RuleNestedPastParser", "\"\"", "\"" + Nested(500, ">0") + "\"", "nests parentheses more than 50 deep"},
      {"RuleJustPastLimit", "\"\"", "\"" + Nested(51, ">0") + "\"", "nests parentheses more than 50 deep"},
      {"DefaultWithNul", "\"\\\"\\u0000x\\\"\"", "\"\"", "default value holds a NUL"},
      {"RuleWithNul", "\"\"", "\"=\\\"a\\u0000\\\"\"", "validation rule holds a NUL"},
  };
  MakeRows(dir_ / "old.db", 10);
  ASSERT_EQ(Run({"new", "E.dfm"}).Status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Result load = LoadForm(OneFieldTable("Orders", "Amount", 4, c.Default, c.Rule));
    ASSERT_EQ(load.Status, 0) << load.Err;
    for (const char* command : {"create", "rebuild"}) {
      SCOPED_TRACE(command);
      fs::remove(dir_ / "new.db");
      if (std::string(command) == "rebuild") {
        ASSERT_EQ(Run({"create", "E.dfm", "new.db"}).Status, 0);
      }
      Result r = Run({command, "F.dfm", "new.db"});
      EXPECT_EQ(r.Status, 1);
      EXPECT_TRUE(OneErrorLine(r));
      EXPECT_NE(r.Err.find("Field 'Amount' of table 'Orders'"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
    }
  }
}

TEST_F(DefinitionErrors, RuleAtTheNestingLimitIsKeptAndEnforced) {
  ASSERT_EQ(LoadForm(OneFieldTable("Orders", "Amount", 4, "\"\"", "\"" + Nested(50, ">0") + "\"")).Status, 0);
  Result r = Run({"create", "F.dfm", "new.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Sqlite3(dir_ / "new.db", "INSERT INTO Orders VALUES (5); SELECT count(*) FROM Orders;"), "1");
  EXPECT_NE(Sqlite3(dir_ / "new.db", "INSERT INTO Orders VALUES (-5);").find("CHECK constraint failed"),
            std::string::npos);
}

// A user table under a catalogue name, any letter case: refused by name by
// import and load-json, and create refuses it before touching any file.
TEST_F(DefinitionErrors, CatalogueNamesAreRefusedByName) {
  for (const char* name :
       {"MSysFields", "msysfields", "MSysIndexes", "MSysRelations", "MSysQueries", "MSysProperties"}) {
    SCOPED_TRACE(name);
    fs::path db = dir_ / "plain.db";
    fs::remove(db);
    Sqlite3(db, std::string("CREATE TABLE ") + name + "(x INTEGER); CREATE TABLE Other(a TEXT);");
    ASSERT_EQ(LoadForm(OneFieldTable("Kept", "A", 4, "\"\"", "\"\"")).Status, 0);
    Snapshot form = Snap(dir_ / "F.dfm");
    Result r = Run({"import", "F.dfm", "plain.db"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find("catalogue"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("rename that table"), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);

    // load-json keeps no such description; a form holding one anyway (made
    // another way) is refused by create.
    r = LoadForm(OneFieldTable(name, "A", 4, "\"\"", "\"\""));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(std::string("table '") + name + "': names beginning with \"MSys\""), std::string::npos)
        << r.Err;
    EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);
    SaveUnchecked(dir_ / "F.dfm", SchemaJson(OneFieldTable(name, "A", 4, "\"\"", "\"\"")));
    MakeRows(dir_ / "existing.db", 10);
    Snapshot existing = Snap(dir_ / "existing.db");
    for (const char* target : {"fresh.db", "existing.db"}) {
      SCOPED_TRACE(target);
      r = Run({"create", "F.dfm", target});
      EXPECT_EQ(r.Status, 1);
      EXPECT_NE(r.Err.find(std::string("able '") + name + "'"), std::string::npos) << r.Err;  // [Tt]able 'name
      EXPECT_NE(r.Err.find("MSys"), std::string::npos) << r.Err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "fresh.db"));
    EXPECT_TRUE(Snap(dir_ / "existing.db") == existing);
    fs::remove(dir_ / "existing.db");
  }
}

// Nesting that would exhaust the stack of the JSON code: refused with the
// place, and the form stays as it was.
TEST_F(DefinitionErrors, DeeplyNestedJsonIsRefused) {
  ASSERT_EQ(LoadForm("[]").Status, 0);
  Snapshot form = Snap(dir_ / "F.dfm");
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 150000; ++i) s += "{\"a\":";
    s += "1";
    return s + std::string(150000, '}');
  }();
  const std::string inScript =
      SchemaJson("[]").replace(SchemaJson("[]").find("\"script\": []"), 12, "\"script\": [" + deep + "]");
  const std::string extraMember =
      SchemaJson("[]").replace(SchemaJson("[]").find("\"script\": []"), 12, "\"script\": [], \"x\": " + deepObject);
  for (const std::string& text : {deep, inScript, extraMember}) {
    Write("deep.json", text);
    Result r = Run({"load-json", "F.dfm", "deep.json"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find("nested more than 256 deep at line 1"), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);
  }
}

// JSON of the wrong shape: the error names the path of the wrong value.
TEST_F(DefinitionErrors, JsonErrorsNameThePath) {
  ASSERT_EQ(LoadForm("[]").Status, 0);
  Snapshot form = Snap(dir_ / "F.dfm");
  auto table = [](const std::string& name, const std::string& sizeJson) {
    return R"({"name": ")" + name + R"(", "description": "", "fields": [)" +
           R"({"name": "A", "type": 4, "size": 4, "attributes": 0, "required": false, "defaultValue": "", "validationRule": "", "validationText": "", "properties": []},)" +
           R"({"name": "B", "type": 10, "size": )" + sizeJson +
           R"(, "attributes": 2, "required": false, "defaultValue": "", "validationRule": "", "validationText": "", "properties": []}], "indexes": []})";
  };
  struct Case {
    std::string Tables;
    const char* Path;
  };
  const Case cases[] = {
      {"[" + table("T0", "50") + "," + table("T1", "\"fifty\"") + "]", "$.tables[1].fields[1].size"},
      {"[" + table("T0", "1e3") + "]", "$.tables[0].fields[1].size"},
      {"[" + table("T0", "99999999999") + "]", "$.tables[0].fields[1].size"},
      {"[" + table("T0", "50") + ", 7]", "$.tables[1]"},
      {"{}", "$.tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Write("bad.json", SchemaJson(c.Tables));
    Result r = Run({"load-json", "F.dfm", "bad.json"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(std::string(c.Path) + ":"), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);
  }
}

// A component name that is not UTF-8 (read raw from a binary form): info
// takes it, and show prints valid JSON with U+FFFD for the bad byte.
TEST_F(DefinitionErrors, ShowPrintsValidJsonForNamesThatAreNotUtf8) {
  ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
  std::string bytes = Read("F.dfm");
  size_t at = bytes.find("Schemora1");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 8] = '\xE9';  // "Schemora\xE9": Latin-1, not UTF-8
  Write("latin.dfm", bytes);
  ASSERT_EQ(Run({"info", "latin.dfm"}).Status, 0);
  Result r = Run({"show", "latin.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"component\": \"Schemora\xEF\xBF\xBD\""), std::string::npos) << r.Out;
  Write("shown.json", r.Out);
  EXPECT_EQ(Sqlite3(dir_ / "none.db", "SELECT json_valid(readfile('" + (dir_ / "shown.json").string() + "'))"), "1");
}

}  // namespace
