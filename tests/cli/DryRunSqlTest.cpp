// rebuild --dry-run --sql and transfer --dry-run --sql print the statements
// the run would execute, in order: the stock sqlite3 shell running that
// output on a copy of the database gives exactly the database the run
// gives (schema, catalogue and rows alike), and the dry run itself changes
// nothing. A run that would fail prints no statement at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
using clitest::Snap;
using nlohmann::json;
namespace fs = std::filesystem;

// Fixture for comparing a printed script with a real run. The tests build a database with the
// stock shell, import it into F.dfm, edit that form, then run the dry run's output on a copy and
// compare the two dumps. The helpers are public because the lambdas in kChanges, which are not
// members, call Named.
class DryRunSql : public CliTest {
 public:
  // Runs a script with the stock shell on a database; its exit status, and
  // what it printed in `printed`.
  int Shell(const std::string& db, const std::string& sql, std::string* printed = nullptr) {
    // Each call overwrites shell.sql and shell.out, so a caller that needs the output must take it
    // through `printed`.
    Write("shell.sql", sql);
    const std::string out = (dir_ / "shell.out").string();
    // With -bail the shell stops at the first failing statement instead of carrying on with the
    // rest. Errors go to the same file as the output, so a caller can show them. The result is the
    // raw status of std::system, useful here only as zero or not zero.
    const int rc = std::system(
        ("sqlite3 -bail '" + (dir_ / db).string() + "' < '" + (dir_ / "shell.sql").string() + "' > '" + out + "' 2>&1")
            .c_str());
    if (printed) *printed = vcl::ReadFileBytes(out);
    return rc;
  }
  // Everything the file holds, as the shell dumps it.
  std::string Dump(const std::string& db) {
    std::string out;
    // The integrity check's answer joins the dump, so comparing two dumps compares it too. EXPECT
    // is used because ASSERT needs a function that returns void.
    EXPECT_EQ(Shell(db, ".dump\nPRAGMA integrity_check;\n", &out), 0) << out;
    return out;
  }
  json Description() {
    Result show = Run({"show", "F.dfm"});
    EXPECT_EQ(show.Status, 0) << show.Err;
    return json::parse(show.Out);
  }
  // The way back from Description: the edited JSON replaces the description held in F.dfm.
  void Save(const json& d) {
    Write("f.json", d.dump());
    Result r = Run({"load-json", "F.dfm", "f.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // Returns a reference into the list, so assigning through it changes the document itself, and
  // calls can be nested to go from table to field. The first match wins; a name that is not there
  // throws, so a mistyped change fails instead of doing nothing.
  static json& Named(json& list, const std::string& name) {
    for (json& item : list)
      if (item["name"] == name) return item;
    throw std::runtime_error("nothing named " + name);
  }
};

// One change of the description each: the rebuild's ways (in place,
// definition only, rewritten, created, dropped), indexes and relations.
struct Change {
  const char* name;
  std::vector<std::vector<std::string>> verbs;  // edit verbs run on F.dfm, in order
  // A plain function pointer, so the lambdas given here cannot capture anything.
  void (*edit)(json&);                          // then this edit of its JSON (may be null)
  // Matched as whole lines, column padding included. An empty list leaves only the checks made for
  // every change.
  std::vector<std::string> planSays;            // lines the plan (as comments) holds
};

// The rows hold values a rewrite could spoil: '0042', which becomes 42 as a number, a quote inside
// a name, and NULLs in text and number columns. The trigger and the index have to come through the
// rebuild as well.
const char* kStart =
    "CREATE TABLE Customers(ID INTEGER PRIMARY KEY, Name TEXT(40), Code TEXT(10), Note TEXT);"
    "CREATE TABLE Orders(ID INTEGER PRIMARY KEY, Customer INTEGER, Total REAL);"
    "CREATE INDEX ByName ON Customers(Name);"
    "CREATE TRIGGER NoBlank BEFORE INSERT ON Customers WHEN NEW.Name = '' BEGIN SELECT RAISE(ABORT, 'blank'); END;"
    "INSERT INTO Customers VALUES (1, 'Ann', '0042', 'x'), (2, 'Bob', '17', NULL), (3, 'Cy''s', NULL, 'z');"
    "INSERT INTO Orders VALUES (10, 1, 2.5), (11, 2, 7), (12, 1, NULL);";

// Each entry starts from a fresh kStart database and form, so entries do not build on one another.
// Within an entry the verbs depend on their order: ByRating can be added only once Rating exists.
const Change kChanges[] = {
    {"field and index added",
     {{"add-field", "F.dfm", "Customers", "Rating", "--type", "Long"},
      {"add-index", "F.dfm", "Customers", "ByRating", "Rating"}},
     nullptr,
     {"--   Customers.ByRating                       added, on (Rating)"}},
    {"field dropped", {{"drop-field", "F.dfm", "Customers", "Note"}}, nullptr, {}},
    {"index dropped and a unique one added",
     {{"drop-index", "F.dfm", "Customers", "ByName"},
      {"add-index", "F.dfm", "Orders", "Once", "Customer", "Total", "--unique"}},
     nullptr,
     {"--   Customers.ByName                         dropped",
      "--   Orders.Once                              added, unique on (Customer, Total)"}},
    {"table added and table dropped",
     {{"add-table", "F.dfm", "Notes"}, {"drop-table", "F.dfm", "Orders"}},
     nullptr,
     {"--   Notes.PrimaryKey                         made with the new table, primary key on (ID)"}},
    {"relation added",
     {{"add-index", "F.dfm", "Orders", "ByCustomer", "Customer"},
      {"add-relation", "F.dfm", "CustomerOrders", "Customers", "Orders", "ID=Customer"}},
     nullptr,
     {}},
    {"text made longer",
     {},
     [](json& d) { DryRunSql::Named(DryRunSql::Named(d["tables"], "Customers")["fields"], "Name")["size"] = 100; },
     {}},
    {"text field made a number, rows rewritten",
     {},
     [](json& d) { DryRunSql::Named(DryRunSql::Named(d["tables"], "Customers")["fields"], "Code")["type"] = "Long"; },
     {}},
    {"a property whose value 15 digits do not hold",
     {},
     [](json& d) {
       json& name = DryRunSql::Named(DryRunSql::Named(d["tables"], "Customers")["fields"], "Name");
       // One third cut to 15 digits reads back as a different double, so the script has to write
       // these values with more digits.
       name["properties"] = {{{"name", "Ratio"}, {"value", 0.1234567890123456789}},
                             {{"name", "Third"}, {"value", 1.0 / 3.0}}};
       name["size"] = 60;
     },
     {}},
    {"fields reordered",
     {},
     [](json& d) {
       json& fields = DryRunSql::Named(d["tables"], "Orders")["fields"];
       // ID, Customer, Total becomes ID, Total, Customer.
       std::swap(fields[1], fields[2]);
     },
     {}},
};

TEST_F(DryRunSql, TheShellRunningTheScriptOnACopyGivesTheRebuiltDatabase) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    // kStart's CREATE TABLE statements would fail on the database left by the previous change.
    fs::remove(dir_ / "a.db");
    ASSERT_EQ(Shell("a.db", kStart), 0);
    ASSERT_EQ(Run({"new", "F.dfm", "--force"}).Status, 0);
    ASSERT_EQ(Run({"import", "F.dfm", "a.db"}).Status, 0);
    for (const auto& verb : change.verbs) {
      Result r = Run(verb);
      ASSERT_EQ(r.Status, 0) << verb[0] << ": " << r.Err;
    }
    if (change.edit) {
      json d = Description();
      change.edit(d);
      Save(d);
    }
    const auto before = Snap(dir_ / "a.db");
    // Some changes drop columns or tables that hold rows. The real run below gets the same
    // --allow-loss, so both do the same work.
    Result dry = Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--sql", "--allow-loss"});
    ASSERT_EQ(dry.Status, 0) << dry.Out << dry.Err;
    EXPECT_TRUE(Snap(dir_ / "a.db") == before) << "the dry run changed the file";
    EXPECT_NE(dry.Out.find("\nCOMMIT;\n"), std::string::npos) << dry.Out;
    for (const std::string& line : change.planSays)
      EXPECT_NE(dry.Out.find("\n" + line + "\n"), std::string::npos) << dry.Out;

    // The copy has to be taken before the real rebuild alters a.db, so that script and run start
    // from the same state.
    fs::copy_file(dir_ / "a.db", dir_ / "copy.db", fs::copy_options::overwrite_existing);
    std::string printed;
    ASSERT_EQ(Shell("copy.db", dry.Out, &printed), 0) << printed << "\n" << dry.Out;
    Result real = Run({"rebuild", "F.dfm", "a.db", "--allow-loss"});
    ASSERT_EQ(real.Status, 0) << real.Err;
    EXPECT_EQ(Dump("copy.db"), Dump("a.db")) << dry.Out;
    // Every value exactly (a dump may round a double): no row of one file
    // that the other lacks.
    std::string differ;
    // EXCEPT compares stored values, not printed text, and works one way only, hence the two
    // queries. Unqualified names mean copy.db. Equal tables print nothing.
    ASSERT_EQ(Shell("copy.db",
                    "ATTACH '" + (dir_ / "a.db").string() +
                        "' AS run;\n"
                        "SELECT 'only in the script: ' || ObjectName || '.' || PropertyName FROM (SELECT * FROM "
                        "MSysProperties EXCEPT SELECT * FROM run.MSysProperties);\n"
                        "SELECT 'only in the run: ' || ObjectName || '.' || PropertyName FROM (SELECT * FROM "
                        "run.MSysProperties EXCEPT SELECT * FROM MSysProperties);\n",
                    &differ),
              0);
    EXPECT_EQ(differ, "");
  }
}

// Dropping Note would lose 'x' and 'z', and here --allow-loss is not given, so the rebuild is
// refused with status 1.
TEST_F(DryRunSql, ARebuildThatWouldBeRefusedPrintsItsReasonAndNoStatement) {
  ASSERT_EQ(Shell("a.db", kStart), 0);
  ASSERT_EQ(Run({"new", "F.dfm", "--force"}).Status, 0);
  ASSERT_EQ(Run({"import", "F.dfm", "a.db"}).Status, 0);
  ASSERT_EQ(Run({"drop-field", "F.dfm", "Customers", "Note"}).Status, 0);
  const auto before = Snap(dir_ / "a.db");
  Result dry = Run({"rebuild", "F.dfm", "a.db", "--dry-run", "--sql"});
  EXPECT_EQ(dry.Status, 1);
  EXPECT_NE(dry.Out.find("-- What stops it: "), std::string::npos) << dry.Out;
  EXPECT_NE(dry.Out.find("Customers.Note"), std::string::npos) << dry.Out;
  // Only comments: the whole output can go to the shell and does nothing.
  std::string out = dry.Out;
  // Goes line by line; a last line without a newline ends the loop too. An empty line would fail
  // the check.
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    EXPECT_EQ(out.compare(at, 2, "--"), 0) << out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  fs::copy_file(dir_ / "a.db", dir_ / "copy.db");
  ASSERT_EQ(Shell("copy.db", dry.Out), 0);
  EXPECT_EQ(Dump("copy.db"), Dump("a.db"));
  EXPECT_TRUE(Snap(dir_ / "a.db") == before);
  // --sql belongs to the dry run.
  EXPECT_EQ(Run({"rebuild", "F.dfm", "a.db", "--sql"}).Status, 2);
}

// Note is dropped here without --allow-loss, and the transfer still succeeds: the source keeps its
// data.
TEST_F(DryRunSql, ATransferScriptRunOnACopyOfTheSourceGivesTheTarget) {
  ASSERT_EQ(Shell("src.db", kStart), 0);
  ASSERT_EQ(Run({"new", "F.dfm", "--force"}).Status, 0);
  ASSERT_EQ(Run({"import", "F.dfm", "src.db"}).Status, 0);
  ASSERT_EQ(Run({"drop-field", "F.dfm", "Customers", "Note"}).Status, 0);
  ASSERT_EQ(Run({"add-field", "F.dfm", "Orders", "Paid", "--type", "Boolean"}).Status, 0);
  Result dry = Run({"transfer", "src.db", "out.db", "--form", "F.dfm", "--dry-run", "--sql"});
  ASSERT_EQ(dry.Status, 0) << dry.Out << dry.Err;
  EXPECT_FALSE(fs::exists(dir_ / "out.db"));
  EXPECT_NE(dry.Out.find("-- The target begins as a copy of the source's database file"), std::string::npos) << dry.Out;
  fs::copy_file(dir_ / "src.db", dir_ / "copy.db");
  std::string printed;
  ASSERT_EQ(Shell("copy.db", dry.Out, &printed), 0) << printed << "\n" << dry.Out;
  Result real = Run({"transfer", "src.db", "out.db", "--form", "F.dfm"});
  ASSERT_EQ(real.Status, 0) << real.Err;
  EXPECT_EQ(Dump("copy.db"), Dump("out.db")) << dry.Out;
}

TEST_F(DryRunSql, AnAccessTransferScriptBuildsTheSchemaAndNamesTheRowsItCannotCarry) {
  const std::string access = std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb";
  Result dry = Run({"transfer", access, "out.db", "--dry-run", "--sql"});
  ASSERT_EQ(dry.Status, 0) << dry.Out << dry.Err;
  EXPECT_NE(dry.Out.find(" of the source's table '"), std::string::npos) << dry.Out;
  // No row of the source is spelt out: the rows go by the reader, not SQL.
  EXPECT_EQ(dry.Out.find("INSERT INTO \"Table"), std::string::npos) << dry.Out;
  std::string printed;
  // There is no copy.db yet, so the shell starts from an empty database and the script must create
  // everything itself.
  ASSERT_EQ(Shell("copy.db", dry.Out, &printed), 0) << printed << "\n" << dry.Out;
  Result real = Run({"transfer", access, "out.db"});
  ASSERT_EQ(real.Status, 0) << real.Err;
  std::string fromScript, fromRun;
  // The script carries no source rows, so full dumps would differ. Only the schema and two
  // catalogue tables are compared, sorted so that insertion order does not matter.
  const std::string schema =
      ".schema\nSELECT * FROM MSysFields ORDER BY 1, 2;\nSELECT * FROM MSysIndexes ORDER BY 1, 2;\n";
  ASSERT_EQ(Shell("copy.db", schema, &fromScript), 0);
  ASSERT_EQ(Shell("out.db", schema, &fromRun), 0);
  EXPECT_EQ(fromScript, fromRun);
}

}  // namespace
