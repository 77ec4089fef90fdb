// The rebuild's steps and its edge cases on small real files: moving tables
// aside and dropping them, pairing old and new tables and fields, the names
// that are refused before anything changes, files that cannot be rebuilt,
// and the progress report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/vcl/Dialogs.h"
#include "rebuild/RebuildSupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Binary mode keeps the bytes exactly as stored, so two results can be compared with ==. A file
// that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh folder, description and event list. The usual path is: describe tables in
// schema, create the file at path, put rows in through rb::Sqlite, change the description,
// rebuild, then read the file back through a connection that bypasses the engine.
class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rb::UseEngine();
    // Nothing empties the list during a test, so it holds the events of the whole test in the
    // order they were raised.
    schema.OnProgress = [this](const TProgressEvent& e) { events.push_back(e); };
  }

  // Opens the file as the rebuild does, for calling single steps.
  void Open() { Database = DBEngine->Workspaces(0)->OpenDatabase(path, true, false); }

  // The user tables in the file, as SQLite names them, sorted.
  std::vector<std::string> UserTables() {
    rb::Sqlite db(path);
    std::vector<std::string> names;
    // The underscore is a wildcard in LIKE, so it is escaped to match SQLite's own "sqlite_"
    // tables and not, say, a user table "sqlites". MSys tables are left out as well, which is why
    // tests that care about the catalogue count it separately.
    for (const auto& row : db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'MSys%' "
                                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))
      names.push_back(row[0]);
    return names;
  }

  // Opens a new connection for each call and closes it on return, so the result is what the file
  // holds and not what the engine has in memory. No test calls it between Open and
  // Database->Close.
  Rows Query(const std::string& sql) {
    rb::Sqlite db(path);
    return db.Rows(sql);
  }

  // Members are built in the order declared, and path asks dir for its name, so dir has to stay
  // above it. It is also destroyed after them.
  rb::TempDir dir;
  std::string path = dir.File("shop.db");
  TSchemora schema{nullptr};
  std::vector<TProgressEvent> events;
};

TEST_F(RebuildTest, RenameMovesEveryUserTableAsideWithItsRowsAndDeleteDropsThem) {
  rb::AddTable(schema, "Alpha", {{"ID", dao::dbLong, 4}, {"Name", dao::dbText, 20}});
  rb::AddTable(schema, "Beta", {{"ID", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  {
    // The inner block ends the connection before Open asks for the file with exclusive access.
    rb::Sqlite db(path);
    db.Exec("INSERT INTO Alpha VALUES (1, 'one'), (2, 'two'); INSERT INTO Beta VALUES (7)");
  }
  // Counted before any step runs, so the check at the end needs no fixed number of catalogue
  // tables.
  const int64_t catalogue = rb::Sqlite(path).Int("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'MSys%'");

  // The single steps take no file argument and work on the open Database, so each group of them is
  // framed by Open and Close. Closing also lets the SQLite helpers look at the result.
  Open();
  schema.RenameTables();
  Database->Close();
  EXPECT_EQ(UserTables(), (std::vector<std::string>{"_Alpha", "_Beta"}));
  EXPECT_EQ(Query("SELECT ID, Name FROM _Alpha ORDER BY ID"), (Rows{{"1", "one"}, {"2", "two"}}));

  Open();
  // The name is passed without its underscore: "Alpha" finds the table now stored as _Alpha, while
  // "_Alpha" finds nothing. The whole name must match, so "Alph" is not enough.
  EXPECT_TRUE(OldTableExists("Alpha"));
  EXPECT_TRUE(OldTableExists("ALPHA")) << "old tables are found without regard to letter case";
  EXPECT_FALSE(OldTableExists("_Alpha"));
  EXPECT_FALSE(OldTableExists("Alph"));
  schema.DeleteOldTables();
  Database->Close();
  EXPECT_TRUE(UserTables().empty());
  EXPECT_EQ(rb::Sqlite(path).Int("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'MSys%'"), catalogue)
      << "the engine's catalogue tables are system tables and stay";
}

TEST_F(RebuildTest, StepsOnADatabaseWithoutUserTablesChangeNothing) {
  // The description is still empty here, so the new file has no user tables for the steps to work
  // on.
  rb::CreateDatabase(schema, path);
  const std::string before = rb::Fingerprint(path);
  Open();
  schema.RenameTables();
  schema.CopyOldData();
  schema.DeleteOldTables();
  Database->Close();
  EXPECT_EQ(rb::Fingerprint(path), before);
  // The list goes back to SetUp, so this also requires that creating the file reported nothing.
  EXPECT_TRUE(events.empty());
}

// Old and new tables pair without regard to letter case, and so do their
// fields; the copy names the shared fields in the new table's order; a
// table new to the file stays empty; an old table that the description
// leaves out goes; a pair that shares no field is reported, not copied.
TEST_F(RebuildTest, CopyPairsTablesAndFieldsWithoutRegardToCase) {
  rb::AddTable(schema, "orders", {{"id", dao::dbLong, 4}, {"orderdate", dao::dbDate, 8}, {"remark", dao::dbText, 30}});
  rb::AddTable(schema, "Items", {{"A", dao::dbLong, 4}, {"B", dao::dbText, 10}, {"C", dao::dbText, 10}});
  rb::AddTable(schema, "Gone", {{"X", dao::dbLong, 4}});
  rb::AddTable(schema, "Lonely", {{"P", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  {
    rb::Sqlite db(path);
    // The nulls in orderdate and B check that missing values travel too. Gone and Lonely hold two
    // rows each, so that losing them can be told from having had none.
    db.Exec(
        "INSERT INTO orders VALUES (1, 40000.5, 'first'), (2, 40001, NULL), (3, NULL, 'third');"
        "INSERT INTO Items VALUES (10, 'b10', 'c10'), (20, NULL, 'c20');"
        "INSERT INTO Gone VALUES (1), (2); INSERT INTO Lonely VALUES (5), (6)");
  }

  // Empties the description while the file keeps its old tables. Without this the old and new
  // definitions of Orders and Items would stand side by side in it.
  schema.ClearMetadata();
  rb::AddTable(schema, "Orders", {{"ID", dao::dbLong, 4}, {"OrderDate", dao::dbDate, 8}, {"Total", dao::dbDouble, 8}});
  // C now comes before A, and B is gone. A copy by position would put 10 into C; a copy by name
  // turns (10, 'b10', 'c10') into C = 'c10', A = 10.
  rb::AddTable(schema, "Items", {{"C", dao::dbText, 10}, {"A", dao::dbLong, 4}});
  rb::AddTable(schema, "Fresh", {{"Z", dao::dbLong, 4}});
  rb::AddTable(schema, "Lonely", {{"Q", dao::dbLong, 4}});
  std::vector<std::string> messages;
  // The handler refers to the local messages, so the previous one is put back as soon as the
  // rebuild is done. The comparison is exact: dropping Gone with its two rows must produce no
  // message.
  auto previous = vcl::SetShowMessageHandler([&](const std::string& m) { messages.push_back(m); });
  schema.RebuildDatabase(path);
  vcl::SetShowMessageHandler(previous);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Table 'Lonely' shares no field with the table it replaces: its 2 rows are not carried over"}));

  EXPECT_EQ(UserTables(), (std::vector<std::string>{"Fresh", "Items", "Lonely", "Orders"}));
  // Total is new and therefore null in each old row. The date 40001 was stored as an integer and
  // must come back as "40001", not "40001.0".
  EXPECT_EQ(Query("SELECT ID, OrderDate, Total FROM Orders ORDER BY ID"),
            (Rows{{"1", "40000.5", "NULL"}, {"2", "40001", "NULL"}, {"3", "NULL", "NULL"}}));
  EXPECT_EQ(Query("SELECT name FROM pragma_table_info('Orders') ORDER BY cid"),
            (Rows{{"ID"}, {"OrderDate"}, {"Total"}}))
      << "the new table is named as described, letter case included";
  EXPECT_EQ(Query("SELECT C, A FROM Items ORDER BY A"), (Rows{{"c10", "10"}, {"c20", "20"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM Fresh"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM Lonely"), (Rows{{"0"}}));

  auto noShared =
      std::find_if(events.begin(), events.end(), [](const TProgressEvent& e) { return e.Step == "NoSharedField"; });
  // This has to be an ASSERT, because the lines below dereference the iterator.
  ASSERT_NE(noShared, events.end()) << "a pair without a shared field is reported";
  EXPECT_EQ(noShared->Table, "Lonely");
  EXPECT_EQ(noShared->Rows, 2) << "with the number of rows that are not carried over";
}

// Whatever changes in a table's definition, the rebuilt file has the new
// definition and the old rows; a table whose definition is unchanged keeps
// its rows too.
TEST_F(RebuildTest, EveryChangeOfATableDefinitionReachesTheFile) {
  // Brings the description back to the same starting point for each case. The cases share one
  // schema, so without the reset the change of one would carry over into the next.
  auto describe = [](TSchemora& s) {
    s.ClearMetadata();
    TTableDesc* t = rb::AddTable(
        s, "T", {{"ID", dao::dbLong, 4, true}, {"Name", dao::dbText, 30}, {"Price", dao::dbDouble, 8}}, "Things");
    rb::AddIndex(t, "PrimaryKey", {"ID"}, true);
    TFieldDesc* name = rb::FindField(s, "T", "Name");
    // The array and PropCount are set together; the comparison further down runs up to PropCount.
    name->Props.resize(1);
    name->PropCount = 1;
    name->Props[0] = {"Caption", dao::dbText, ole::Variant::Str("Name")};
  };
  // Change edits the description after the file has been created from the base version, so file
  // and description differ in just the aspect that What names.
  struct Case {
    const char* What;
    std::function<void(TSchemora&)> Change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TSchemora&) {}},
      {"table description", [](TSchemora& s) { rb::FindTable(s, "T")->Description = "Things sold"; }},
      {"field property",
       [](TSchemora& s) { rb::FindField(s, "T", "Name")->Props[0].Value = ole::Variant::Str("Label"); }},
      {"default value", [](TSchemora& s) { rb::FindField(s, "T", "Price")->DefaultValue = "0"; }},
      {"validation rule",
       [](TSchemora& s) {
         rb::FindField(s, "T", "Price")->ValidationRule = ">=0";
         rb::FindField(s, "T", "Price")->ValidationText = "No negative prices";
       }},
      {"required", [](TSchemora& s) { rb::FindField(s, "T", "Name")->Required = true; }},
      {"text size", [](TSchemora& s) { rb::FindField(s, "T", "Name")->Size = 40; }},
      {"index added", [](TSchemora& s) { rb::AddIndex(rb::FindTable(s, "T"), "ByName", {"Name"}); }},
      {"field order",
       [](TSchemora& s) {
         auto& items = rb::FindTable(s, "T")->Fields.Items;
         // Turns ID, Name, Price into ID, Price, Name. The read-back below compares fields by
         // position, so it notices if the file keeps the old order.
         std::swap(items[1], items[2]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    describe(schema);
    // The file of the case before must go, since each case starts from a newly created one. In the
    // first round there is nothing to remove and the result is ignored.
    std::remove(path.c_str());
    rb::CreateDatabase(schema, path);
    // These rows satisfy each changed definition: no Name is null, as "required" demands, and no
    // Price is negative. The null Price must stay null even in the "default value" case, where the
    // new default is 0. The columns are named, so the insert does not rest on their order.
    rb::Sqlite(path).Exec("INSERT INTO T (ID, Name, Price) VALUES (1, 'one', 1.5), (2, 'Two', 2), (3, 'three', NULL)");
    c.Change(schema);
    schema.RebuildDatabase(path);

    EXPECT_EQ(Query("SELECT ID, Name, Price FROM T ORDER BY ID"),
              (Rows{{"1", "one", "1.5"}, {"2", "Two", "2.0"}, {"3", "three", "NULL"}}));
    // The file as the engine reads it back holds the description.
    Open();
    dao::Ref<dao::TableDef> t = Database->GetTableDefs()->Item("T");
    const TTableDesc& d = *rb::FindTable(schema, "T");
    EXPECT_EQ(t->GetProperties()->Item("Description")->Value().ToText(), d.Description);
    // An ASSERT, since the loop uses one index for both lists and must not run past the shorter
    // one. The index count below is checked the same way.
    ASSERT_EQ(t->GetFields()->Count(), d.Fields.GetCount());
    for (int i = 0; i < d.Fields.GetCount(); ++i) {
      const TFieldDesc& fd = *d.Fields.GetField(i);
      dao::Ref<dao::Field> f = t->GetFields()->Item(i);
      EXPECT_EQ(f->Name(), fd.Name);
      EXPECT_EQ(f->Size(), fd.Size) << fd.Name;
      EXPECT_EQ(f->Required(), fd.Required) << fd.Name;
      EXPECT_EQ(f->DefaultValue(), fd.DefaultValue) << fd.Name;
      EXPECT_EQ(f->ValidationRule(), fd.ValidationRule) << fd.Name;
      EXPECT_EQ(f->ValidationText(), fd.ValidationText) << fd.Name;
      for (int p = 0; p < fd.PropCount; ++p)
        EXPECT_EQ(f->GetProperties()->Item(fd.Props[p].Name)->Value(), fd.Props[p].Value) << fd.Name;
    }
    ASSERT_EQ(t->GetIndexes()->Count(), d.Indexes.GetCount());
    for (int i = 0; i < d.Indexes.GetCount(); ++i)
      EXPECT_EQ(t->GetIndexes()->Item(i)->Name(), d.Indexes.GetIndex(i)->Name);
    // Releases the file, which the next case removes and creates again.
    Database->Close();
  }
}

// A counter field keeps counting after a rebuild, whether its table was
// copied or kept its storage: a new row gets a number above every old one.
TEST_F(RebuildTest, ACounterFieldGoesOnAfterTheRebuild) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "table copied" : "table kept");
    schema.ClearMetadata();
    TTableDesc* t = rb::AddTable(
        schema, "T",
        {{"ID", dao::dbLong, 4, true, dao::dbFixedField | dao::dbAutoIncrField}, {"Name", dao::dbText, 20}});
    rb::AddIndex(t, "PrimaryKey", {"ID"}, true);
    std::remove(path.c_str());
    rb::CreateDatabase(schema, path);
    rb::Sqlite(path).Exec("INSERT INTO T (Name) VALUES ('a'), ('b'), ('c')");
    // A larger Name is a changed definition, so the table is copied; without the change its
    // storage is kept.
    if (changed) rb::FindField(schema, "T", "Name")->Size = 30;
    schema.RebuildDatabase(path);
    rb::Sqlite db(path);
    // The row is added by plain SQLite without an ID, so the number has to come from what the file
    // itself records. After 1, 2 and 3 it must be 4.
    db.Exec("INSERT INTO T (Name) VALUES ('d')");
    EXPECT_EQ(db.Rows("SELECT ID, Name FROM T ORDER BY ID"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
  }
}

TEST_F(RebuildTest, ATableWithOneSharedFieldIsCopied) {
  rb::AddTable(schema, "T", {{"Keep", dao::dbLong, 4}, {"Old", dao::dbText, 10}});
  rb::CreateDatabase(schema, path);
  rb::Sqlite(path).Exec("INSERT INTO T VALUES (1, 'a'), (2, 'b')");
  schema.ClearMetadata();
  // Keep and KEEP pair up despite letter case and position. Old has no partner and goes, and New
  // has no source, so it is null in both rows.
  rb::AddTable(schema, "T", {{"New", dao::dbText, 10}, {"KEEP", dao::dbLong, 4}});
  schema.RebuildDatabase(path);
  EXPECT_EQ(Query("SELECT New, KEEP FROM T ORDER BY 2"), (Rows{{"NULL", "1"}, {"NULL", "2"}}));
}

// A rebuild moves no table aside, so names beginning with "_" and names of
// the greatest length are tables like any other: kept, changed in place or
// rewritten with their rows.
TEST_F(RebuildTest, UnderscoreAndLongestNamesAreOrdinaryTables) {
  const std::string longest(64, 'L');
  rb::AddTable(schema, "Orders", {{"ID", dao::dbLong, 4}});
  // RenameTables would move Orders to this very name, so the pair shows that a rebuild works
  // without that step.
  rb::AddTable(schema, "_Orders", {{"ID", dao::dbLong, 4}});
  rb::AddTable(schema, longest, {{"ID", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  rb::Sqlite(path).Exec("INSERT INTO Orders VALUES (1), (2); INSERT INTO _Orders VALUES (3); INSERT INTO \"" + longest +
                        "\" VALUES (4)");

  schema.ClearMetadata();
  rb::AddTable(schema, "Orders", {{"ID", dao::dbLong, 4}});
  // The four tables cover the different paths: Orders is unchanged, _Orders changes its type, the
  // longest name gains a field and _Audit is new.
  rb::AddTable(schema, "_Orders", {{"ID", dao::dbDouble, 8}});
  rb::AddTable(schema, longest, {{"ID", dao::dbLong, 4}, {"X", dao::dbText, 10}});
  rb::AddTable(schema, "_Audit", {{"ID", dao::dbLong, 4}});
  schema.RebuildDatabase(path);
  EXPECT_EQ(Query("SELECT count(*) FROM Orders"), (Rows{{"2"}}));
  // typeof shows that the stored value itself was converted, from integer 3 to real 3.0, and not
  // just the column's declaration.
  EXPECT_EQ(Query("SELECT typeof(ID), ID FROM _Orders"), (Rows{{"real", "3.0"}}));
  EXPECT_EQ(Query("SELECT ID, X FROM \"" + longest + "\""), (Rows{{"4", "NULL"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM _Audit"), (Rows{{"0"}}));
}

TEST_F(RebuildTest, AMissingFileIsAnErrorAndIsNotCreated) {
  rb::AddTable(schema, "T", {{"ID", dao::dbLong, 4}});
  const std::string missing = dir.File("missing.db");
  EXPECT_ANY_THROW(schema.RebuildDatabase(missing));
  // Opening a path with SQLite's default flags creates the file, so its absence is checked as well
  // as the error.
  EXPECT_FALSE(rb::FileExists(missing));
  EXPECT_TRUE(events.empty()) << "no step ran";
}

TEST_F(RebuildTest, AFileThatIsNoDatabaseIsAnErrorAndKeepsItsBytes) {
  const std::string junk = dir.File("junk.db");
  // The stream is a temporary, closed at the end of this statement, so all 5000 bytes are on disk
  // before the rebuild opens the file.
  std::ofstream(junk, std::ios::binary) << std::string(5000, 'x');
  rb::AddTable(schema, "T", {{"ID", dao::dbLong, 4}});
  EXPECT_ANY_THROW(schema.RebuildDatabase(junk));
  EXPECT_EQ(ReadBytes(junk), std::string(5000, 'x'));
}

TEST_F(RebuildTest, AnAccessFileIsRefusedAndKeepsItsBytes) {
  const std::string copy = dir.File("testV1997.mdb");
  // Works on a copy in the scratch folder, so the shared fixture stays as it is whatever the
  // rebuild does.
  rb::CopyFile(std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb", copy);
  const std::string before = ReadBytes(copy);
  rb::AddTable(schema, "T", {{"ID", dao::dbLong, 4}});
  EXPECT_ANY_THROW(schema.RebuildDatabase(copy));
  EXPECT_EQ(ReadBytes(copy), before);
}

TEST_F(RebuildTest, DoesNotRunTheScript) {
  rb::AddTable(schema, "T", {{"ID", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  vcl::TStringList script;
  // Either line would give itself away if it ran: this one would leave a row in T, and the next is
  // not valid SQL.
  script.Add("INSERT INTO T VALUES (99)");
  script.Add("this is no statement");
  schema.SetScript(script);
  schema.RebuildDatabase(path);
  EXPECT_EQ(Query("SELECT count(*) FROM T"), (Rows{{"0"}}));
}

TEST_F(RebuildTest, ReportsEachStepAndEachCopiedTableWithItsRows) {
  rb::AddTable(schema, "A", {{"ID", dao::dbLong, 4}});
  rb::AddTable(schema, "B", {{"ID", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  rb::Sqlite(path).Exec("INSERT INTO A VALUES (1), (2), (3)");
  // Added without ClearMetadata, so A and B are still described exactly as the file has them and C
  // is the one difference.
  rb::AddTable(schema, "C", {{"ID", dao::dbLong, 4}});
  schema.RebuildDatabase(path);

  std::vector<std::string> seen;
  for (const TProgressEvent& e : events)
    seen.push_back(e.Step + (e.Table.empty() ? "" : " " + e.Table + " " + std::to_string(e.Rows)));
  // A is listed with -1 although it holds three rows, so for a kept table the number is not a row
  // count. C appears twice: it is created first, and by the time of the copy it already matches
  // its description. Steps are reported even when they find nothing to do, as with the queries and
  // relations here.
  EXPECT_EQ(seen, (std::vector<std::string>{"DeleteQueries", "DeleteRelations", "DeleteTables", "CreateTables",
                                            "CreateTable C 0", "CopyOldData", "KeepTable A -1", "KeepTable B -1",
                                            "KeepTable C -1", "CreateRelations", "CreateQueries"}));
}

// After a failed rebuild the file is closed again: it opens at once for
// exclusive use.
TEST_F(RebuildTest, AFailedRebuildClosesTheFile) {
  rb::AddTable(schema, "T", {{"ID", dao::dbLong, 4}});
  rb::CreateDatabase(schema, path);
  // The relation points to a table that the description does not have, which makes the rebuild
  // fail.
  rb::AddRelation(schema, "Broken", "T", "Missing", "ID", "ID", 0);
  EXPECT_ANY_THROW(schema.RebuildDatabase(path));
  // Open asks for exclusive access, so it would throw if the failed rebuild still held the file.
  EXPECT_NO_THROW(Open());
  Database->Close();
}

}  // namespace
