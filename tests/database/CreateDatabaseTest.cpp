// CreateDatabase end to end: the order of its steps, the file it leaves,
// checked with the stock sqlite3 shell, and what it leaves after errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "database/Shop.h"
#include "database/Support.h"

using namespace dbtest;
using rec::Q;
using Lines = std::vector<std::string>;

namespace {

// Builds a database from the description held by schemora_, then judges the result from outside
// the code that made it: by what the sqlite3 shell reads from the file, by the logged engine calls
// and by what the folder holds. Tests that read Calls() run RecordEngine before CreateDatabase.
// ExpectSchemaInFile takes the description as the reference, so it serves both the direct call and
// the command-line run. The failure tests end with the folder listing, which also shows up a stray
// temporary file.
class CreateDatabase : public DatabaseTest {
 protected:
  // Returned by reference, so tables and queries added through it land in the description that
  // schemora_ itself holds.
  TDatabaseDesc& Desc() { return *schemora_->DatabaseDesc; }

  // Tables of the file, without the catalogue and SQLite's own.
  std::set<std::string> UserTables(const std::string& file) {
    // In LIKE an underscore matches any one character, so it is escaped with '!'; otherwise a user
    // table such as "sqliteX" would be hidden as well.
    std::string out = SqliteOk(file,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'MSys%' "
                               "AND name NOT LIKE 'sqlite!_%' ESCAPE '!';");
    std::set<std::string> names;
    size_t at = 0;
    // Relies on the shell ending each row with a newline. For "A\nBC\n" the first pass takes "A"
    // and moves to 2, the second takes "BC" and moves to 5, the length, which ends the loop. Empty
    // output gives an empty set.
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      names.insert(out.substr(at, nl - at));
      at = nl + 1;
    }
    return names;
  }

  // A logged line with the temporary name CreateDatabase builds under
  // (".NAME.create-XXXXXX" beside `file`) replaced by "<temporary>".
  static std::string WithoutTemporary(std::string line, const std::string& file) {
    // For "/d/shop.db" the prefix becomes "/d/.shop.db.create-". Without a slash rfind gives npos,
    // npos + 1 wraps to 0, and the whole string counts as the name.
    const size_t slash = file.rfind('/');
    const std::string prefix = file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".create-";
    const size_t at = line.find(prefix);
    // The 6 covers the varying characters after the prefix, so they must stay as many as the X's
    // in the pattern. A line without the prefix comes back unchanged.
    if (at != std::string::npos) line.replace(at, prefix.size() + 6, "<temporary>");
    return line;
  }
};

// Every described table, column (in order), index, foreign key and view is
// in the file, seen by the stock shell.
void ExpectSchemaInFile(const std::string& file, const TDatabaseDesc& desc) {
  EXPECT_EQ(SqliteOk(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(SqliteOk(file, "PRAGMA foreign_key_check;"), "");
  for (const TTableDesc* t : desc.Tables.Items) {
    SCOPED_TRACE("table " + t->Name);
    std::string columns;
    for (const TFieldDesc* f : t->Fields.Items) columns += f->Name + "\n";
    // Both sides are newline-terminated lists in column order, so one string comparison catches a
    // missing, extra, renamed or misplaced column.
    EXPECT_EQ(SqliteOk(file, "SELECT name FROM pragma_table_info(" + Q(t->Name) + ") ORDER BY cid;"), columns);

    for (const TIndexDesc* x : t->Indexes.Items) {
      SCOPED_TRACE("index " + x->Name);
      std::string fields;
      for (const TIndexField* f : x->Fields.Items) fields += f->Name + "\n";
      // The primary key is read from the pk column, which is 0 outside the key and otherwise the
      // 1-based position in it. It cannot be sought among the indexes, because SQLite lists none
      // for an INTEGER PRIMARY KEY.
      if (x->Primary) {
        EXPECT_EQ(SqliteOk(file, "SELECT name FROM pragma_table_info(" + Q(t->Name) + ") WHERE pk > 0 ORDER BY pk;"),
                  fields);
        continue;
      }
      // Some index of the table covers exactly these columns, in this
      // order, unique when the description says so.
      std::string found =
          SqliteOk(file, "SELECT l.name FROM pragma_index_list(" + Q(t->Name) + ") AS l WHERE l.\"unique\" = " +
                             (x->Unique ? "1" : "0") + " AND (SELECT group_concat(name, char(10)) || char(10) FROM " +
                             "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) = " + Q(fields) + ";");
      EXPECT_NE(found, "") << "no index over " << fields;
    }
  }
  for (const TRelationDesc* r : desc.Relations.Items) {
    SCOPED_TRACE("relation " + r->Name);
    std::string expected;
    for (const TRelationField* f : r->Fields.Items) {
      expected += r->Table + "|" + f->ForeignName + "|" + f->Name + "|" +
                  ((r->Attributes & dao::dbRelationUpdateCascade) ? "CASCADE" : "NO ACTION") + "|" +
                  ((r->Attributes & dao::dbRelationDeleteCascade) ? "CASCADE" : "NO ACTION") + "\n";
    }
    // SQLite numbers the foreign keys of a table from the last declared to the first, so
    // descending id restores declaration order. Sorting by seq within an id keeps the rows of a
    // multi-field key together and in order, as the search for one block of text needs.
    std::string all = SqliteOk(file,
                               "SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM "
                               "pragma_foreign_key_list(" +
                                   Q(r->ForeignTable) + ") ORDER BY id DESC, seq;");
    // A substring search, because the table may hold keys of other relations too.
    EXPECT_NE(all.find(expected), std::string::npos) << all;
  }
  for (const TQueryDesc* q : desc.Queries.Items) {
    // Only text that starts with "select", in any case and after trimming, is expected as a view;
    // any other query must not appear as one.
    bool select = vcl::LowerCase(vcl::Trim(q->SQL)).rfind("select", 0) == 0;
    EXPECT_EQ(SqliteOk(file, "SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = " + Q(q->Name) + ";"),
              select ? "1\n" : "0\n")
        << q->Name;
  }
}

TEST_F(CreateDatabase, StepsRunInOrderOnTheNewFileAndItIsClosed) {
  shop::Build(*schemora_);
  schemora_->SetCollatingOrder(dbLangGeneral);
  RecordEngine();
  const std::string file = dir_.File("shop.db");
  schemora_->CreateDatabase(file, true);

  // The engine-level calls and the first call of each step, in order.
  const std::vector<std::string> steps = {"Database.CreateTableDef", "Database.CreateRelation",
                                          "Database.CreateQueryDef", "Database.Execute"};
  Lines heads;
  // Condenses the log: a run of calls to the same step adds one entry, so several CreateTableDef
  // calls in a row count once. A step that comes back after a different one is added again and
  // breaks the comparison, so this also proves that the steps do not interleave. Lines that match
  // nothing are skipped.
  for (const auto& line : Calls()) {
    if (line.rfind("DBEngine.", 0) == 0 || line.rfind("Workspaces(0).", 0) == 0 || line == "Database.Close()") {
      heads.push_back(WithoutTemporary(line, file));
      continue;
    }
    for (const auto& step : steps)
      if (line.rfind(step, 0) == 0 && (heads.empty() || heads.back() != step)) heads.push_back(step);
  }
  const Lines expected = {
      "DBEngine.Workspaces(0)",  "Workspaces(0).CreateDatabase('<temporary>', ';LANGID=0x0409;CP=1252;COUNTRY=0', 32)",
      "Database.CreateTableDef", "Database.CreateRelation",
      "Database.CreateQueryDef", "Database.Execute",
      "Database.Close()",
  };
  EXPECT_EQ(heads, expected);
  // Checked on the full log, since heads leaves out unmatched lines and would not show a call made
  // after the close.
  EXPECT_EQ(Calls().back(), "Database.Close()");
  // The closed database stays in the module's handle; it is in place under
  // its name, and nothing else is in the folder.
  EXPECT_TRUE(::Database);
  EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{"shop.db"});
}

TEST_F(CreateDatabase, LocaleFollowsTheCollatingOrder) {
  const std::vector<std::pair<TDBLanguage, std::string>> cases = {
      {dbLangGeneral, ";LANGID=0x0409;CP=1252;COUNTRY=0"},
      {dbLangCyrillic, ";LANGID=0x0419;CP=1251;COUNTRY=0"},
  };
  RecordEngine();
  for (const auto& [order, locale] : cases) {
    // Clearing the log makes index 1 the create call of this round; index 0 is the Workspaces
    // call.
    log_->Clear();
    schemora_->SetCollatingOrder(order);
    // The order's number keeps the file names apart; with overwrite off, a second create on the
    // same name would be refused.
    const std::string file = dir_.File("l" + std::to_string(order) + ".db");
    schemora_->CreateDatabase(file, false);
    ASSERT_GE(Calls().size(), 2u);
    EXPECT_EQ(WithoutTemporary(Calls()[1], file), "Workspaces(0).CreateDatabase('<temporary>', " + Q(locale) + ", 32)");
  }
}

TEST_F(CreateDatabase, ShopFileOpensInTheShellWithEverythingDescribed) {
  shop::Build(*schemora_);
  const std::string file = dir_.File("shop.db");
  schemora_->CreateDatabase(file, true);
  ExpectSchemaInFile(file, Desc());

  // The script's rows, and the stored select queries working as views.
  EXPECT_EQ(SqliteOk(file,
                     "SELECT (SELECT count(*) FROM Customers), (SELECT count(*) FROM Products), "
                     "(SELECT count(*) FROM Orders), (SELECT count(*) FROM OrderLines);"),
            "3|4|3|5\n");
  // The apostrophe shows that a quoted script value arrives intact.
  EXPECT_EQ(SqliteOk(file, "SELECT Name FROM Customers WHERE ID = 3;"), "Chloe O'Neill\n");
  // Rounding keeps floating-point noise in the sums out of the text comparison.
  EXPECT_EQ(SqliteOk(file, "SELECT ID, Name, round(Total, 2) FROM OrderTotals ORDER BY ID;"),
            "1|Ana Lima|24.8\n2|Berg & Sons|81.0\n3|Ana Lima|31.6\n");

  // The foreign keys are enforced: an orphan row is refused, a product
  // that was ordered cannot go, and deleting a customer cascades.
  ShellResult orphan = Sqlite(file,
                              "PRAGMA foreign_keys = ON;\n"
                              "INSERT INTO Orders (ID, CustomerID, OrderDate) VALUES (99, 42, '2024-05-01');");
  EXPECT_NE(orphan.Status, 0);
  EXPECT_NE(orphan.Error.find("FOREIGN KEY constraint failed"), std::string::npos) << orphan.Error;
  ShellResult ordered = Sqlite(file, "PRAGMA foreign_keys = ON;\nDELETE FROM Products WHERE ID = 3;");
  EXPECT_NE(ordered.Error.find("FOREIGN KEY constraint failed"), std::string::npos) << ordered.Error;
  // The delete has to pass through two levels: orders 1 and 3 go with their customer, leaving one
  // of three, and their lines follow, leaving two of five. It changes the file, so the checks of
  // the full row counts must come before it.
  EXPECT_EQ(SqliteOk(file,
                     "PRAGMA foreign_keys = ON;\nDELETE FROM Customers WHERE ID = 1;\n"
                     "SELECT (SELECT count(*) FROM Orders), (SELECT count(*) FROM OrderLines);"),
            "1|2\n");
  EXPECT_EQ(SqliteOk(file, "PRAGMA foreign_key_check;"), "");
}

// The sample form through the command line: the same file as above.
TEST_F(CreateDatabase, SampleFormCreatesTheShopFromTheCommandLine) {
  const std::string file = dir_.File("shop.db");
  // The paths are in single quotes for the shell, and both output streams go to a file so that a
  // failing run can show its text in the assertion.
  const std::string command = std::string(SCHEMORA_BINARY) + " create '" + shop::SamplePath() + "' '" + file + "' > '" +
                              dir_.File("out") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir_.File("out"));
  // Built here only as the reference to compare with; the command reads its own input from the
  // sample path.
  shop::Build(*schemora_);
  ExpectSchemaInFile(file, Desc());
  EXPECT_EQ(SqliteOk(file,
                     "SELECT (SELECT count(*) FROM Customers), (SELECT count(*) FROM Products), "
                     "(SELECT count(*) FROM Orders), (SELECT count(*) FROM OrderLines);"),
            "3|4|3|5\n");
}

TEST_F(CreateDatabase, OverwriteReplacesTheOldFileCompletely) {
  const std::string file = dir_.File("shop.db");
  SqliteOk(file, "CREATE TABLE Old (A INTEGER); INSERT INTO Old VALUES (1);");
  shop::Build(*schemora_);
  schemora_->CreateDatabase(file, true);
  // Old is absent from the set, so a create that merely added tables to the existing file would
  // fail.
  std::set<std::string> expected = {"Customers", "Products", "Orders", "OrderLines"};
  EXPECT_EQ(UserTables(file), expected);
}

TEST_F(CreateDatabase, ExistingFileWithoutOverwriteIsLeftUntouched) {
  const std::string file = dir_.File("shop.db");
  SqliteOk(file, "CREATE TABLE Old (A INTEGER); INSERT INTO Old VALUES (1);");
  const std::string before = ReadBytes(file);
  shop::Build(*schemora_);
  RecordEngine();
  EXPECT_THROW(schemora_->CreateDatabase(file, false), ole::EOleException);
  EXPECT_EQ(ReadBytes(file), before);
  // The engine refused the file; no step ran and nothing was closed.
  ASSERT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls()[2].substr(0, 2), "! ");
  // The global handle stays empty after a refusal, whereas after a successful run it still holds
  // the closed database.
  EXPECT_FALSE(::Database);
}

TEST_F(CreateDatabase, EmptyDescriptionMakesAnEmptyDatabase) {
  const std::string file = dir_.File("empty.db");
  schemora_->CreateDatabase(file, true);
  EXPECT_EQ(UserTables(file), std::set<std::string>{});
  EXPECT_EQ(SqliteOk(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(SqliteOk(file, "SELECT count(*) FROM sqlite_master WHERE type = 'view';"), "0\n");
}

// A failing step stops the steps after it; the database is closed and its
// temporary file removed, so nothing appears under the name, and the error
// reaches the caller.
TEST_F(CreateDatabase, FailingScriptLineStopsTheScriptClosesAndLeavesNoFile) {
  shop::Build(*schemora_);
  vcl::TStringList script;
  script.Add("INSERT INTO Customers (ID, Name, CreditLimit) VALUES (1, 'First', 0)");
  script.Add("INSERT INTO Customers (ID, Name, CreditLimit) VALUES (2, NULL, 0)");  // Name is required
  script.Add("INSERT INTO Customers (ID, Name, CreditLimit) VALUES (3, 'Third', 0)");
  // The first line succeeds, the second breaks a required field and the third would succeed, so
  // the test can tell stopping at the error from skipping the bad line.
  schemora_->SetScript(script);
  RecordEngine();
  const std::string file = dir_.File("shop.db");
  // Caught by hand instead of with EXPECT_THROW because the message is examined too; it must name
  // the field at fault.
  try {
    schemora_->CreateDatabase(file, true);
    ADD_FAILURE() << "no error";
  } catch (const ole::EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("Name"), std::string::npos) << e.what();
  }
  ASSERT_GE(Calls().size(), 3u);
  // Counted from the end: the failing Execute, one entry for its failure, then the close. Had the
  // third line been run, its own call would push the second out of this position.
  EXPECT_EQ(Calls()[Calls().size() - 3], "Database.Execute(" + Q(script[1]) + ")");
  EXPECT_EQ(Calls().back(), "Database.Close()");
  EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{});
}

TEST_F(CreateDatabase, FailingTableStopsTheOperationAndCloses) {
  auto* a = new TTableDesc(&Desc().Tables, "A", "");
  AddField(a, "ID", dao::dbLong, 4);
  auto* b = new TTableDesc(&Desc().Tables, "B", "");
  AddField(b, "ID", dao::dbLong, 4);
  // The index names a field that B lacks. A before it and C after it are valid, so B alone causes
  // the failure.
  AddIndex(b, "ByMissing", false, false, false, {"Missing"});
  auto* c = new TTableDesc(&Desc().Tables, "C", "");
  AddField(c, "ID", dao::dbLong, 4);
  new TQueryDesc(&Desc().Queries, "QA", "SELECT * FROM A", "");
  RecordEngine();
  const std::string file = dir_.File("t.db");
  EXPECT_THROW(schemora_->CreateDatabase(file, true), ole::EOleException);
  EXPECT_EQ(Calls().back(), "Database.Close()");
  EXPECT_EQ(FolderEntries(dir_.Path()), std::vector<std::string>{});
}

}  // namespace
