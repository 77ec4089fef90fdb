// The edit verbs change one object of the description and save the form as
// load-json does: only when a database can still be made from it. A refused
// edit names the object and leaves the form byte for byte as it was.
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "editor/ShellTools.h"

namespace {

using namespace clitest;
using cli::Json;

// Runs the edit verbs of the command-line program on a copy of the shop example and checks what
// they leave in the form. The first test applies a chain of adds, reads the form back as JSON
// through show, builds a SQLite database from it, then drops everything again and compares with
// the untouched example. The second runs edits that must fail against one snapshot of the form.
// The last checks the help texts.
class EditVerbs : public CliTest {
 protected:
  // Each test edits its own copy in the test folder, so the example in the source tree stays as it
  // is and tests do not depend on each other.
  void SetUp() override {
    CliTest::SetUp();
    Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "shop.txt");
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns Json.
  Json Show() {
    Result r = Run({"show", "shop.txt"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return cli::ParseJson(r.Out);
  }
  // Returns a reference into the list, so the parsed document must outlive it; the tests keep it
  // in a local for that reason. The comparison is case-sensitive and the first match wins.
  static const Json& Named(const Json& list, const std::string& name) {
    for (const Json& e : list)
      if (e["name"] == name) return e;
    // Static because it is returned by reference: a plain local would be gone once the function
    // returns.
    static const Json none;
    return none;
  }
};

TEST_F(EditVerbs, EachVerbChangesItsObjectAndCreateMakesIt) {
  // The order matters: the relation needs both Suppliers and Products.SupplierID, and ByCode needs
  // the Code field added just before it. The bare "--" ends the options, so that "-Rating" is
  // taken as a field with a descending mark and not as an option.
  struct Step {
    std::vector<std::string> Args;
  } steps[] = {
      {{"add-field", "shop.txt", "Products", "Rating", "--type", "Integer", "--default", "0", "--description",
        "Stars, 0 to 5"}},
      {{"add-index", "shop.txt", "Products", "ByRating", "--", "-Rating"}},
      {{"add-table", "shop.txt", "Suppliers", "--description", "Who sells to us"}},
      {{"add-table", "shop.txt", "Notes", "Title:Text:80", "Body:Memo", "Seen:Date"}},
      {{"add-field", "shop.txt", "Products", "SupplierID", "--type", "dbLong"}},
      {{"add-relation", "shop.txt", "SuppliersProducts", "Suppliers", "Products", "ID=SupplierID", "--cascade-update"}},
      {{"add-field", "shop.txt", "Notes", "Code", "--size", "12", "--required"}},
      {{"add-index", "shop.txt", "Notes", "ByCode", "Code", "--unique"}},
  };
  for (const Step& s : steps) {
    Result r = Run(s.Args);
    // Stops at the first failure, since later steps build on the objects of earlier ones.
    ASSERT_EQ(r.Status, 0) << s.Args[0] << ": " << r.Err;
  }
  Json j = Show();
  const Json& products = Named(j["tables"], "Products");
  const Json& rating = Named(products["fields"], "Rating");
  EXPECT_EQ(rating["type"], "Integer");
  // No --size was given: the 2 follows from the type Integer.
  EXPECT_EQ(rating["size"], 2);
  EXPECT_EQ(rating["defaultValue"], "0");
  // A field's description is kept as an entry in its properties, whereas a table's is a member of
  // its own.
  EXPECT_EQ(rating["properties"], Json::parse(R"([{"name": "Description", "value": "Stars, 0 to 5"}])"));
  EXPECT_EQ(Named(products["indexes"], "ByRating")["fields"], Json::parse(R"(["Rating DESC"])"));
  const Json& suppliers = Named(j["tables"], "Suppliers");
  EXPECT_EQ(suppliers["description"], "Who sells to us");
  // Suppliers was added without any fields, so add-table supplied an autoincrement ID and a
  // primary key on it.
  EXPECT_EQ(Named(suppliers["fields"], "ID")["attributes"], Json::parse(R"(["fixed", "autoIncrement"])"));
  EXPECT_EQ(Named(suppliers["indexes"], "PrimaryKey")["primary"], true);
  const Json& notes = Named(j["tables"], "Notes");
  EXPECT_EQ(Named(notes["fields"], "Title")["size"], 80);
  EXPECT_EQ(Named(notes["fields"], "Body")["type"], "Memo");
  EXPECT_EQ(Named(notes["fields"], "Code")["size"], 12);
  EXPECT_EQ(Named(notes["fields"], "Code")["required"], true);
  EXPECT_EQ(Named(notes["indexes"], "ByCode")["unique"], true);
  const Json& rel = Named(j["relations"], "SuppliersProducts");
  EXPECT_EQ(rel["table"], "Suppliers");
  EXPECT_EQ(rel["foreignTable"], "Products");
  EXPECT_EQ(rel["attributes"], Json::parse(R"(["updateCascade"])"));
  // In "ID=SupplierID" the left name belongs to the first table given, Suppliers, and the right
  // one to the second, Products.
  EXPECT_EQ(rel["fields"], Json::parse(R"([{"name": "ID", "foreignName": "SupplierID"}])"));

  Result created = Run({"create", "shop.txt", "shop.db"});
  ASSERT_EQ(created.Status, 0) << created.Err;
  std::string db = (dir_ / "shop.db").string();
  // The quotes pass through two layers: C++ turns \\\" into \", and the shell's double quotes turn
  // that into a plain quote, which SQLite needs around keywords such as table and from. The final
  // 1 means ByCode is the only unique index on Notes.
  EXPECT_EQ(RunCommand("sqlite3 " + ShellQuote(db) +
                       " \"SELECT name FROM pragma_table_info('Products') WHERE name IN ('Rating', 'SupplierID');"
                       " SELECT \\\"table\\\", \\\"from\\\", \\\"to\\\", on_update FROM"
                       " pragma_foreign_key_list('Products') WHERE \\\"table\\\" = 'Suppliers';"
                       " SELECT count(*) FROM pragma_index_list('Notes') WHERE \\\"unique\\\";\""),
            "Rating\nSupplierID\nSuppliers|SupplierID|ID|CASCADE\n1\n");

  // And back: the drops undo the adds, in the order their dependents allow.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"drop-relation", "shop.txt", "SuppliersProducts"},
           {"drop-field", "shop.txt", "Products", "SupplierID"},
           {"drop-table", "shop.txt", "Suppliers"},
           {"drop-table", "shop.txt", "notes"},
           {"drop-index", "shop.txt", "Products", "ByRating"},
           {"drop-field", "shop.txt", "Products", "Rating"},
       }) {
    // Notes is dropped as "notes", which shows that the verb ignores case in table names, and its
    // ByCode index goes with it without a drop of its own.
    Result r = Run(args);
    ASSERT_EQ(r.Status, 0) << args[0] << ": " << r.Err;
  }
  Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "original.txt");
  // Compares the parsed descriptions, not the bytes, so a difference in the layout of the saved
  // text would not fail here.
  EXPECT_EQ(Show(), cli::ParseJson(Run({"show", "original.txt"}).Out));
}

TEST_F(EditVerbs, RefusedEditsNameTheObjectAndKeepTheForm) {
  // Message is only a part of the expected error, found by substring search; the Orders case, for
  // instance, stops before the relation's name.
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"add-field", "shop.txt", "Nope", "X"}, "shop.txt: there is no table 'Nope' in the description"},
      {{"add-field", "shop.txt", "Products", "name"}, "shop.txt: table 'Products' already has a field 'name'"},
      {{"add-field", "shop.txt", "Products", "X", "--type", "Lung"}, "--type: unknown type Lung"},
      {{"drop-field", "shop.txt", "Products", "Nope"}, "shop.txt: table 'Products' has no field 'Nope'"},
      {{"drop-field", "shop.txt", "Products", "Code"},
       "shop.txt: field 'Code' of table 'Products' is in index 'Code': drop the index first"},
      {{"drop-field", "shop.txt", "Orders", "CustomerID"},
       "shop.txt: field 'CustomerID' of table 'Orders' is in index 'CustomerID': drop the index first"},
      {{"drop-table", "shop.txt", "Orders"}, "shop.txt: table 'Orders' is in relation"},
      {{"add-table", "shop.txt", "customers"}, "shop.txt: the description already has a table 'customers'"},
      {{"add-table", "shop.txt", "T", "A:Text:x"}, "field 'A:Text:x': the size after the second ':' must be a number"},
      {{"add-index", "shop.txt", "Products", "ByX", "X"}, "index 'ByX': field 'X' is not a field of table 'Products'"},
      {{"add-index", "shop.txt", "Products", "PK2", "Code", "--primary"}, "The description cannot be built"},
      {{"drop-index", "shop.txt", "Products", "Nope"}, "shop.txt: table 'Products' has no index 'Nope'"},
      {{"add-relation", "shop.txt", "R", "Customers", "Nope", "ID"},
       "shop.txt: there is no table 'Nope' in the description"},
      {{"add-relation", "shop.txt", "R", "Customers", "Orders", "ID=Nope"}, "relation 'R'"},
      {{"add-relation", "shop.txt", "R", "Customers", "Orders", "=X"}, "'=X' is not a field pair"},
      {{"drop-relation", "shop.txt", "Nope"}, "shop.txt: there is no relation 'Nope' in the description"},
  };
  // One snapshot serves the whole table: no case may change the form, so each starts from the same
  // state and their order is free.
  Snapshot before = Snap(dir_ / "shop.txt");
  for (const Case& c : cases) {
    // The verb alone would not tell the cases apart, so the last argument is added.
    SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
    Result r = Run(c.Args);
    EXPECT_NE(r.Status, 0);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(dir_ / "shop.txt") == before);
  }
}

TEST_F(EditVerbs, EveryVerbHasHelp) {
  for (const char* verb : {"add-table", "drop-table", "add-field", "drop-field", "add-index", "drop-index",
                           "add-relation", "drop-relation"}) {
    Result r = Run({verb, "--help"});
    EXPECT_EQ(r.Status, 0) << verb;
    // Every verb works on a form, so its usage text has to mention the FORM argument.
    EXPECT_NE(r.Out.find("FORM"), std::string::npos) << verb << r.Out;
  }
  // The general help is checked for one of the verbs only, as a sign that the group is listed.
  EXPECT_NE(Run({"--help"}).Out.find("add-field"), std::string::npos);
}

}  // namespace
