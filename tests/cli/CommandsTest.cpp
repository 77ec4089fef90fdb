// The commands end to end: new, clear and report through the editor's
// verbs; create, script, import, rebuild, compact and repair on a real
// database file (checked with the stock sqlite3 shell). A form is saved
// when, and only when, a verb modified it.
#include <cstdio>

#include "cli/CliSupport.h"

namespace {

using namespace clitest;

// Standard output and error of a shell command.
std::string Shell(const std::string& cmd) {
  std::string out;
  // The 2>&1 folds error output into the returned text, so a tool that fails shows its message in
  // the failed comparison. The exit status from pclose is dropped, and when popen itself fails the
  // result is an empty string.
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    // fread does not terminate buf, so its count n bounds each append; a count of 0, at end of
    // output or on an error, ends the loop.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Output of the stock sqlite3 shell on a database (empty when it fails).
std::string Sqlite(const fs::path& db, const std::string& sql) {
  // The path sits in single quotes and the SQL in double quotes. SQL passed here may therefore
  // hold single quotes, but a double quote, dollar sign or backquote in it would be taken by the
  // shell first.
  std::string cmd = "sqlite3 '" + db.string() + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The script's one INSERT adds a single Customers row, its doubled quotes giving the name Ann 'the
// first'; the empty entry and the comment line add none. Each run of the script adds that row
// again, which is how the tests below count runs: one row after create, two after a further
// script.
const char* const kShopJson = R"json({
  "component": "Schemora1", "collatingOrder": "dbLangNorwDan",
  "script": ["INSERT INTO Customers (Name) VALUES ('Ann ''the first''')", "", "// a comment line"],
  "tables": [
    { "name": "Customers", "description": "People who buy",
      "fields": [
        { "name": "ID", "type": 4, "size": 4, "attributes": 17, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Name", "type": 10, "size": 50, "attributes": 2, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "",
          "properties": [ { "name": "Caption", "type": 10, "value": { "vt": 8, "value": "Customer name" } } ] } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "required": true, "unique": true, "fields": ["ID"] } ] },
    { "name": "Orders", "description": "",
      "fields": [
        { "name": "ID", "type": 4, "size": 4, "attributes": 17, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Customer", "type": 4, "size": 4, "attributes": 1, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Total", "type": 5, "size": 8, "attributes": 1, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "",
          "properties": [ { "name": "Format", "type": 10, "value": { "vt": 8, "value": "Currency" } } ] } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "required": true, "unique": true, "fields": ["ID"] } ] } ],
  "relations": [ { "name": "CustomersOrders", "table": "Customers", "foreignTable": "Orders", "attributes": 4096,
      "fields": [ { "name": "ID", "foreignName": "Customer" } ] } ],
  "queries": [ { "name": "AllCustomers", "sql": "SELECT * FROM Customers;", "description": "Everyone" } ] })json";

class Commands : public CliTest {
 protected:
  // A new form holding the shop description.
  void MakeShopForm(const std::string& form) {
    // ASSERT_EQ returns only from this helper, not from the test that called it. After a failure
    // here the test is marked failed but still runs on, without a usable form.
    ASSERT_EQ(Run({"new", form}).Status, 0);
    Write("shop.json", kShopJson);
    Result r = Run({"load-json", form, "shop.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
};

TEST_F(Commands, NewWritesAnEmptySchemaComponentAndRefusesToReplaceAForm) {
  Result r = Run({"new", "form.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // TPF0 is the signature of a binary form, the format written when --text is not given.
  EXPECT_EQ(Read("form.dfm").rfind("TPF0", 0), 0u);
  EXPECT_EQ(Run({"info", "form.dfm"}).Out, "0 tables, 0 relations, 0 queries\n");
  Result shown = Run({"show", "form.dfm"});
  EXPECT_EQ(shown.Out,
            "{\n  \"component\": \"Schemora1\",\n  \"collatingOrder\": \"dbLangGeneral\",\n  \"script\": [],\n"
            "  \"tables\": [],\n  \"relations\": [],\n  \"queries\": []\n}\n");

  // A snapshot holds the modification time as well as the bytes, so rewriting the file with
  // identical content would also be noticed.
  Snapshot before = Snap(dir_ / "form.dfm");
  r = Run({"new", "form.dfm", "--text"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(OneErrorLine(r));
  EXPECT_NE(r.Err.find("form.dfm: the file exists already (use --force to replace it)"), std::string::npos);
  EXPECT_TRUE(Snap(dir_ / "form.dfm") == before);

  r = Run({"new", "form.dfm", "--text", "--name", "Shop", "--force"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The whole file is compared, so the CRLF line ends, the indentation and the component name from
  // --name are all pinned.
  EXPECT_EQ(Read("form.dfm"),
            "object DataModule1: TDataModule1\r\n  object Shop: TSchemora\r\n    Metadata = {\r\n"
            "      020002000200}\r\n  end\r\nend\r\n");
  EXPECT_NE(Run({"show", "form.dfm"}).Out.find("\"component\": \"Shop\""), std::string::npos);
}

TEST_F(Commands, ClearSavesTheFormAndKeepsOrderAndScript) {
  Copy(Fixture("random-1", "form.dfm"), "form.dfm");
  std::string before = Run({"show", "form.dfm"}).Out;
  Result r = Run({"clear", "form.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "0 tables, 0 relations, 0 queries\n");
  std::string after = Run({"show", "form.dfm"}).Out;
  // show prints component, collating order and script ahead of "tables", so comparing the text
  // before that key checks that clear kept all three.
  EXPECT_EQ(after.substr(0, after.find("\"tables\"")), before.substr(0, before.find("\"tables\"")));
  EXPECT_NE(after.find("\"tables\": [],\n  \"relations\": [],\n  \"queries\": []"), std::string::npos) << after;
}

TEST_F(Commands, ReportWritesTheSampleReportAndLeavesTheForm) {
  fs::path form = Copy(Fixture("random-1", "form.dfm"), "form.dfm");
  Snapshot before = Snap(form);
  Result r = Run({"report", "form.dfm", "report"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Snap(form) == before);
  // The dialog's default extension is added to a name without one.
  std::string got = Read("report.TXT");
  std::string want = vcl::ReadFileBytes(Fixture("random-1", "report.txt"));
  // g and w are the starts of the current lines in the written and the expected report; both move
  // on by one line per turn.
  size_t g = 0, w = 0;
  while (g < got.size() && w < want.size()) {
    // On a last line without CRLF, find gives npos. The length npos - g is then huge, and substr
    // cuts it at the end of the text.
    size_t ge = got.find("\r\n", g), we = want.find("\r\n", w);
    std::string gl = got.substr(g, ge - g), wl = want.substr(w, we - w);
    // An expected line containing @@ is not compared, yet both sides still step over it, so the
    // report must have exactly one line in its place.
    if (wl.find("@@") == std::string::npos) {
      EXPECT_EQ(gl, wl);
    }
    g = ge == std::string::npos ? got.size() : ge + 2;
    w = we == std::string::npos ? want.size() : we + 2;
  }
  // The loop stops as soon as either text runs out. If the report had 5 lines and the sample 6, g
  // would reach its end but w would not, so these two checks catch missing and surplus lines.
  EXPECT_EQ(g, got.size());
  EXPECT_EQ(w, want.size());
}

TEST_F(Commands, CreateScriptImportAndMaintenanceOnARealDatabase) {
  // The steps below build on each other: every command works on the database as the one before
  // left it, so moving a step changes the row counts and backups expected later.
  MakeShopForm("shop.dfm");
  Snapshot form = Snap(dir_ / "shop.dfm");

  // A name without an extension takes the dialog's default, .MDB, and a
  // new .MDB is an Access file: its rows read by mdbtools; the Script,
  // compact and repair write it anew.
  Result r = Run({"create", "shop.dfm", "shop"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Snap(dir_ / "shop.dfm") == form) << "create does not modify the form";
  ASSERT_TRUE(fs::exists(dir_ / "shop.MDB"));
  EXPECT_EQ(Shell("mdb-ver '" + (dir_ / "shop.MDB").string() + "'"), "JET4\n");
  EXPECT_EQ(Shell("mdb-export '" + (dir_ / "shop.MDB").string() + "' Customers"), "ID,Name\n1,\"Ann 'the first'\"\n");
  r = Run({"script", "shop.dfm", "shop.MDB"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string scripted = Shell("mdb-export '" + (dir_ / "shop.MDB").string() + "' Customers");
  // Three line ends are the header and two rows: one inserted by create, one by the script run
  // just now.
  EXPECT_EQ(std::count(scripted.begin(), scripted.end(), '\n'), 3) << scripted;
  r = Run({"compact", "shop"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / "shop.MDB.bak"));
  EXPECT_EQ(Shell("mdb-export '" + (dir_ / "shop.MDB").string() + "' Customers"), scripted);
  // Repair keeps its own backup: the compact's refuses it until moved.
  r = Run({"repair", "shop.MDB"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("exists already"), std::string::npos) << r.Err;
  // The backup left by compact has the name repair wants for its own, so it must go before repair
  // can run.
  fs::remove(dir_ / "shop.MDB.bak");
  r = Run({"repair", "shop.MDB"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Table 'Customers': 2 rows recovered.\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(fs::exists(dir_ / "shop.MDB.bak"));
  EXPECT_EQ(Shell("mdb-export '" + (dir_ / "shop.MDB").string() + "' Customers"), scripted);

  r = Run({"create", "shop.dfm", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  fs::path db = dir_ / "shop.db";
  EXPECT_EQ(Sqlite(db, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Sqlite(db, "SELECT Name FROM Customers"), "Ann 'the first'\n");
  EXPECT_NE(Sqlite(db, "PRAGMA foreign_key_list(Orders)").find("|Customers|Customer|ID|"), std::string::npos);

  r = Run({"script", "shop.dfm", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM Customers"), "2\n");

  // The target is a text form, so that the check on its first line further down shows that import
  // saves a form in the format it had.
  ASSERT_EQ(Run({"new", "imported.txt", "--text"}).Status, 0);
  r = Run({"import", "imported.txt", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2 tables, 1 relations, 1 queries\n");
  std::string imported = Run({"show", "imported.txt"}).Out;
  EXPECT_NE(imported.find("\"name\": \"Customers\""), std::string::npos) << imported;
  // This value is the Caption property of the Name field; finding it shows that properties travel
  // from the form through the database and back.
  EXPECT_NE(imported.find("\"value\": \"Customer name\""), std::string::npos) << imported;
  EXPECT_EQ(Read("imported.txt").rfind("object DataModule1: TDataModule1\r\n", 0), 0u);

  r = Run({"compact", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / "shop.db.bak"));
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM Customers"), "2\n");
  // As with the Access file, the compact's backup would make repair refuse.
  fs::remove(dir_ / "shop.db.bak");
  r = Run({"repair", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM Customers"), "2\n");
}

TEST_F(Commands, RebuildKeepsRowsAndItsDryRunChangesNothing) {
  MakeShopForm("shop.dfm");
  ASSERT_EQ(Run({"create", "shop.dfm", "shop.db"}).Status, 0);
  fs::path db = dir_ / "shop.db";
  // Taken after create has filled the database, so the comparison following the dry run covers
  // that run alone.
  Snapshot dbBefore = Snap(db);
  Snapshot form = Snap(dir_ / "shop.dfm");

  Result plan = Run({"rebuild", "shop.dfm", "shop.db", "--dry-run"});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  EXPECT_NE(plan.Out.find("Customers"), std::string::npos) << plan.Out;
  EXPECT_TRUE(Snap(db) == dbBefore);

  Result r = Run({"rebuild", "shop.dfm", "shop.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "") << "no progress when standard error is not a terminal";
  EXPECT_TRUE(Snap(dir_ / "shop.dfm") == form);
  // A single line also shows that rebuild did not run the script again, since that would have
  // added a second row of the same name.
  EXPECT_EQ(Sqlite(db, "SELECT Name FROM Customers"), "Ann 'the first'\n");
}

TEST_F(Commands, EngineErrorsNameTheFileAndLeaveTheForm) {
  MakeShopForm("shop.dfm");
  Snapshot form = Snap(dir_ / "shop.dfm");
  // The last argument of each case must be the file at fault, because the loop looks for
  // args.back() in the error line. The names carry extensions, so the path in the message can
  // match the argument as typed.
  const std::vector<std::vector<std::string>> cases = {
      {"create", "shop.dfm", "no/such/folder/x.mdb"},
      {"import", "shop.dfm", "missing.mdb"},
      {"script", "shop.dfm", "missing.mdb"},
      {"rebuild", "shop.dfm", "missing.mdb"},
      {"compact", "missing.mdb"},
      {"report", "shop.dfm", "no/such/folder/r.txt"},
  };
  for (const auto& args : cases) {
    Result r = Run(args);
    EXPECT_EQ(r.Status, 1) << args[0] << ": " << r.Err;
    EXPECT_TRUE(OneErrorLine(r)) << args[0];
    EXPECT_NE(r.Err.find(args.back()), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "") << args[0];
    // This matters most for import, the one command here that would save the form if it succeeded.
    EXPECT_TRUE(Snap(dir_ / "shop.dfm") == form) << args[0];
  }
}

}  // namespace
