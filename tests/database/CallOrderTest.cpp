// The operations' calls on the object model, in order and with their
// arguments, seen through the recording wrapper around the SQLite engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/Support.h"

using namespace dbtest;
using rec::Q;
using Lines = std::vector<std::string>;

namespace {

// Each test fills a schema description with tables, relations, queries or a script, runs
// operations of schemora_ on a freshly opened database file, and compares the whole recorded call
// list with an expected one. Most then look at what the engine really holds, either through the
// unwrapped database or by reading the file after closing it. The description and the call log are
// shared state within a test: a test that needs setup operations first clears the log, so that the
// expected list starts at the operation under test. Relations and queries refer to tables by name,
// so the tables are created before them.
class CallOrder : public DatabaseTest {
 protected:
  // Returned by reference, so that descriptions added through it land in the very object the
  // operations later read.
  TDatabaseDesc& Desc() { return *schemora_->DatabaseDesc; }
  // Gives the engine's own database behind the recording wrapper, for setup and for checking
  // results without going through the recorder.
  dao::Ref<dao::Database> Real() { return rec::Unwrap(::Database); }

  // Two tables: one with settings on every field, two indexes, a padded
  // description and extra properties on its first and third field; one
  // whose description is blanks only and whose field has none.
  void SmallTables() {
    // The new description is not handed to anything else afterwards: passing the Tables list to
    // the constructor is what makes CreateTables find it. The blanks around the text are
    // deliberate, since the expected property value must still carry them.
    auto* customers = new TTableDesc(&Desc().Tables, "Customers", "  Our customers  ");
    // The two attribute flags are 1 and 16, which is why the expected list shows Attributes = 17.
    // The two properties have different variant types, a string and a byte, so that the log shows
    // both kinds passing through unchanged.
    AddField(customers, "ID", dao::dbLong, 4, dao::dbFixedField | dao::dbAutoIncrField, true, "", "", "",
             {{"Caption", 10, ole::Variant::Str("Number")}, {"DecimalPlaces", 2, ole::Variant::UI1(0)}});
    AddField(customers, "Name", dao::dbText, 50, dao::dbVariableField, false, "", "", "");
    AddField(customers, "Credit", dao::dbCurrency, 8, dao::dbFixedField, false, "0", ">=0", "No debts",
             {{"Format", 10, ole::Variant::Str("Currency")}});
    AddIndex(customers, "PrimaryKey", true, true, true, {"ID"});
    AddIndex(customers, "ByName", false, false, false, {"Name", "ID"});
    // A description made of a space, a tab and a space counts as blank, so no Description property
    // may be created for this table.
    auto* notes = new TTableDesc(&Desc().Tables, "Notes", " \t ");
    AddField(notes, "Text", dao::dbMemo, 0);
  }
};

// A field's extra properties go with it, before the table is stored: the
// engine reads some of them when it makes the column (a calculated
// field's Expression). The table's own come after.
TEST_F(CallOrder, CreateTablesBuildsEachTableWithItsFieldsPropertiesThenStoresItThenAddsItsOwn) {
  OpenRecorded(dir_.File("t.db"));
  SmallTables();
  schemora_->CreateTables();

  // A field is logged as name, type and size, so ('Name', 10, 50) is a text field of 50. A
  // property is logged as name, type, then variant type and value: 8:'Number' is a string and 17:0
  // a byte. Fields and indexes are complete before TableDefs.Append. The settings of a field are
  // written even when empty, as the DefaultValue = '' lines show, while Notes ends at its Append
  // because it has no description to add.
  const Lines expected = {
      "Database.CreateTableDef('Customers')",
      "Customers.CreateField('ID', 4, 4)",
      "Customers.ID.Attributes = 17",
      "Customers.ID.Required = True",
      "Customers.ID.DefaultValue = ''",
      "Customers.ID.ValidationRule = ''",
      "Customers.ID.ValidationText = ''",
      "Customers.ID.CreateProperty('Caption', 10, 8:'Number')",
      "Customers.ID.Properties.Append(Customers.ID.Caption)",
      "Customers.ID.CreateProperty('DecimalPlaces', 2, 17:0)",
      "Customers.ID.Properties.Append(Customers.ID.DecimalPlaces)",
      "Customers.Fields.Append(Customers.ID)",
      "Customers.CreateField('Name', 10, 50)",
      "Customers.Name.Attributes = 2",
      "Customers.Name.Required = False",
      "Customers.Name.DefaultValue = ''",
      "Customers.Name.ValidationRule = ''",
      "Customers.Name.ValidationText = ''",
      "Customers.Fields.Append(Customers.Name)",
      "Customers.CreateField('Credit', 5, 8)",
      "Customers.Credit.Attributes = 1",
      "Customers.Credit.Required = False",
      "Customers.Credit.DefaultValue = '0'",
      "Customers.Credit.ValidationRule = '>=0'",
      "Customers.Credit.ValidationText = 'No debts'",
      "Customers.Credit.CreateProperty('Format', 10, 8:'Currency')",
      "Customers.Credit.Properties.Append(Customers.Credit.Format)",
      "Customers.Fields.Append(Customers.Credit)",
      "Customers.CreateIndex('PrimaryKey')",
      "Customers.PrimaryKey.Primary = True",
      "Customers.PrimaryKey.Required = True",
      "Customers.PrimaryKey.Unique = True",
      "Customers.PrimaryKey.CreateField('ID')",
      "Customers.PrimaryKey.Fields.Append(Customers.PrimaryKey.ID)",
      "Customers.Indexes.Append(Customers.PrimaryKey)",
      "Customers.CreateIndex('ByName')",
      "Customers.ByName.Primary = False",
      "Customers.ByName.Required = False",
      "Customers.ByName.Unique = False",
      "Customers.ByName.CreateField('Name')",
      "Customers.ByName.Fields.Append(Customers.ByName.Name)",
      "Customers.ByName.CreateField('ID')",
      "Customers.ByName.Fields.Append(Customers.ByName.ID)",
      "Customers.Indexes.Append(Customers.ByName)",
      "Database.TableDefs.Append(Customers)",
      "Customers.CreateProperty('Description', 10, 8:'  Our customers  ')",
      "Customers.Properties.Append(Customers.Description)",
      "Database.CreateTableDef('Notes')",
      "Notes.CreateField('Text', 12, 0)",
      "Notes.Text.Attributes = 0",
      "Notes.Text.Required = False",
      "Notes.Text.DefaultValue = ''",
      "Notes.Text.ValidationRule = ''",
      "Notes.Text.ValidationText = ''",
      "Notes.Fields.Append(Notes.Text)",
      "Database.TableDefs.Append(Notes)",
  };
  // The lists are compared whole, so an extra, missing or moved call fails the test just as a
  // wrong argument does.
  EXPECT_EQ(Calls(), expected);

  // What the calls made: the padded description kept as given, none for
  // the blank one, the extra properties on the fields they belong to.
  auto tables = Real()->GetTableDefs();
  EXPECT_EQ(tables->Item("Customers")->GetProperties()->Item("Description")->Value(),
            ole::Variant::Str("  Our customers  "));
  // Looking up an absent item by name throws, so the exception is the proof that no property was
  // made.
  EXPECT_THROW(tables->Item("Notes")->GetProperties()->Item("Description"), ole::EOleException);
  auto fields = tables->Item("Customers")->GetFields();
  EXPECT_EQ(fields->Item("ID")->GetProperties()->Item("Caption")->Value(), ole::Variant::Str("Number"));
  EXPECT_EQ(fields->Item("ID")->GetProperties()->Item("DecimalPlaces")->Value(), ole::Variant::UI1(0));
  EXPECT_EQ(fields->Item("Credit")->GetProperties()->Item("Format")->Value(), ole::Variant::Str("Currency"));
  // Name sits between two fields that have extra properties, so this shows that the properties of
  // ID did not carry over to its neighbour.
  EXPECT_THROW(fields->Item("Name")->GetProperties()->Item("Caption"), ole::EOleException);
}

TEST_F(CallOrder, RelationsAndQueriesAreMadeInDescriptionOrderWithTheirFieldPairs) {
  OpenRecorded(dir_.File("t.db"));
  auto* orders = new TTableDesc(&Desc().Tables, "Orders", "");
  AddField(orders, "ID", dao::dbLong, 4);
  AddIndex(orders, "PrimaryKey", true, true, true, {"ID"});
  auto* lines = new TTableDesc(&Desc().Tables, "Lines", "");
  AddField(lines, "OrderID", dao::dbLong, 4);
  AddField(lines, "LineNo", dao::dbInteger, 2);
  AddIndex(lines, "PrimaryKey", true, true, true, {"OrderID", "LineNo"});
  auto* shipments = new TTableDesc(&Desc().Tables, "Shipments", "");
  AddField(shipments, "Order", dao::dbLong, 4);
  AddField(shipments, "Line", dao::dbInteger, 2);
  schemora_->CreateTables();

  // In a field pair the first name belongs to the first table and the second becomes ForeignName:
  // ID in Orders is matched by OrderID in Lines.
  AddRelation(&Desc(), "OrdersLines", "Orders", "Lines", dao::dbRelationDeleteCascade, {{"ID", "OrderID"}});
  // The two flags are 256 and 4096, giving the 4352 in the expected call. The relation has two
  // pairs, which must stay in this order, because each pair is one field of a composite key.
  AddRelation(&Desc(), "LinesShipments", "Lines", "Shipments",
              dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade, {{"OrderID", "Order"}, {"LineNo", "Line"}});
  // The three queries cover an empty, a blank and a padded description; just the last one may lead
  // to a property, with its blanks kept.
  new TQueryDesc(&Desc().Queries, "AllOrders", "SELECT * FROM Orders", "");
  new TQueryDesc(&Desc().Queries, "BlankNote", "SELECT ID FROM Orders", "   ");
  new TQueryDesc(&Desc().Queries, "Padded", "SELECT * FROM Lines", " Every line ");

  // Drops the calls made by CreateTables, so that the expected list can begin with the first
  // relation.
  log_->Clear();
  schemora_->CreateRelations();
  schemora_->CreateQueries();
  // A relation gets all its fields before it is appended. A query has no Append of its own:
  // CreateQueryDef with a name already stores it, and the description is then added to the stored
  // query, looked up again by name.
  const Lines expected = {
      "Database.CreateRelation('OrdersLines', 'Orders', 'Lines', 4096)",
      "OrdersLines.CreateField('ID')",
      "OrdersLines.ID.ForeignName = 'OrderID'",
      "OrdersLines.Fields.Append(OrdersLines.ID)",
      "Database.Relations.Append(OrdersLines)",
      "Database.CreateRelation('LinesShipments', 'Lines', 'Shipments', 4352)",
      "LinesShipments.CreateField('OrderID')",
      "LinesShipments.OrderID.ForeignName = 'Order'",
      "LinesShipments.Fields.Append(LinesShipments.OrderID)",
      "LinesShipments.CreateField('LineNo')",
      "LinesShipments.LineNo.ForeignName = 'Line'",
      "LinesShipments.Fields.Append(LinesShipments.LineNo)",
      "Database.Relations.Append(LinesShipments)",
      "Database.CreateQueryDef('AllOrders', 'SELECT * FROM Orders')",
      "Database.CreateQueryDef('BlankNote', 'SELECT ID FROM Orders')",
      "Database.CreateQueryDef('Padded', 'SELECT * FROM Lines')",
      "Database.QueryDefs('Padded').CreateProperty('Description', 10, 8:' Every line ')",
      "Database.QueryDefs('Padded').Properties.Append(Database.QueryDefs('Padded').Description)",
  };
  EXPECT_EQ(Calls(), expected);

  auto relation = Real()->GetRelations()->Item("LinesShipments");
  // Stops here on a wrong count, because the lines below index items 0 and 1 directly.
  ASSERT_EQ(relation->GetFields()->Count(), 2);
  EXPECT_EQ(relation->GetFields()->Item(0)->Name(), "OrderID");
  EXPECT_EQ(relation->GetFields()->Item(0)->ForeignName(), "Order");
  EXPECT_EQ(relation->GetFields()->Item(1)->Name(), "LineNo");
  EXPECT_EQ(relation->GetFields()->Item(1)->ForeignName(), "Line");
  auto queries = Real()->GetQueryDefs();
  EXPECT_EQ(queries->Item("Padded")->GetProperties()->Item("Description")->Value(), ole::Variant::Str(" Every line "));
  EXPECT_THROW(queries->Item("BlankNote")->GetProperties()->Item("Description"), ole::EOleException);
  EXPECT_THROW(queries->Item("AllOrders")->GetProperties()->Item("Description"), ole::EOleException);
}

TEST_F(CallOrder, EmptyListsMakeNoCallsAndDeletesOnAnEmptyDatabaseOnlyCount) {
  OpenRecorded(dir_.File("t.db"));
  schemora_->CreateTables();
  schemora_->CreateRelations();
  schemora_->CreateQueries();
  schemora_->ProcessScript();
  // Nothing is cleared after opening, so this also relies on OpenRecorded leaving no calls in the
  // log.
  EXPECT_EQ(Calls(), Lines{});

  schemora_->DeleteQueries();
  schemora_->DeleteRelations();
  // With a count of zero the walk ends before reading a name. The log still spans the whole test,
  // so the two entries also confirm that the four calls above added nothing.
  EXPECT_EQ(Calls(), (Lines{"Database.QueryDefs.Count", "Database.Relations.Count"}));
}

TEST_F(CallOrder, DeletesWalkFromTheLastIndexDownByTheNameReadThere) {
  OpenRecorded(dir_.File("t.db"));
  auto* a = new TTableDesc(&Desc().Tables, "A", "");
  AddField(a, "ID", dao::dbLong, 4);
  AddIndex(a, "PrimaryKey", true, true, true, {"ID"});
  // Makes the relations AB, AC and AD, all from table A, so that the walk has three entries to go
  // through.
  for (const char* name : {"B", "C", "D"}) {
    auto* t = new TTableDesc(&Desc().Tables, name, "");
    AddField(t, "AID", dao::dbLong, 4);
    AddRelation(&Desc(), std::string("A") + name, "A", name, 0, {{"ID", "AID"}});
  }
  // The names are not in alphabetical order, and one starts with a tilde. All three must be
  // deleted, whatever their name or kind of statement.
  new TQueryDesc(&Desc().Queries, "Zeta", "SELECT * FROM A", "");
  new TQueryDesc(&Desc().Queries, "~sq_hidden", "SELECT ID FROM A", "");
  new TQueryDesc(&Desc().Queries, "Alpha", "DELETE FROM B", "");
  schemora_->CreateTables();
  schemora_->CreateRelations();
  schemora_->CreateQueries();

  // The expected walk, from the collections' own order.
  Lines expected = {"Database.QueryDefs.Count"};
  // The order is read from the collection rather than assumed, since it need not be the order of
  // creation. It has to be read now, while the queries still exist.
  auto queries = Real()->GetQueryDefs();
  ASSERT_EQ(queries->Count(), 3);
  // Starts at 2, the last index of the three items asserted above. Going down matters for the
  // operation itself: deleting item 2 leaves items 0 and 1 in place, whereas going up would shift
  // the items not yet visited.
  for (int i = 2; i >= 0; --i) {
    std::string name = queries->Item(i)->Name();
    expected.push_back("Database.QueryDefs(" + std::to_string(i) + ").Name");
    expected.push_back("Database.QueryDefs.Delete(" + Q(name) + ")");
  }
  expected.push_back("Database.Relations.Count");
  auto relations = Real()->GetRelations();
  ASSERT_EQ(relations->Count(), 3);
  for (int i = 2; i >= 0; --i) {
    std::string name = relations->Item(i)->Name();
    expected.push_back("Database.Relations(" + std::to_string(i) + ").Name");
    expected.push_back("Database.Relations.Delete(" + Q(name) + ")");
  }

  // Removes the calls of the create operations; the expected list was built beforehand from the
  // collections.
  log_->Clear();
  schemora_->DeleteQueries();
  schemora_->DeleteRelations();
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(Real()->GetQueryDefs()->Count(), 0);
  EXPECT_EQ(Real()->GetRelations()->Count(), 0);
  // Table B must survive the loss of its relation AB with its single field AID still there.
  EXPECT_EQ(Real()->GetTableDefs()->Item("B")->GetFields()->Count(), 1);
}

// The guard around extra field properties: the message names the rejected
// record, the same error then leaves the operation, the property before it
// stays attached and no later table is made. The engine rejects the second
// property because the field already holds one of that name.
TEST_F(CallOrder, RejectedPropertyIsShownThenTheSameErrorLeaves) {
  // Pairs the property to be refused with the exact text shown for it.
  struct Case {
    TVariantRecord Rejected;
    std::string Message;
  };
  // After the fixed words the message holds the name, the property type, the variant type and the
  // value. For I4(-7) declared as type 4 that gives "Caption 4 3 -7", where 3 is the variant type.
  // A null value has type 1 and prints as nothing, so that message ends in a space.
  const std::vector<Case> cases = {
      {{"Caption", 10, ole::Variant::Str("Amount")}, "error creating property Caption 10 8 Amount"},
      {{"Caption", 4, ole::Variant::I4(-7)}, "error creating property Caption 4 3 -7"},
      {{"Caption", 1, ole::Variant::Bool(true)}, "error creating property Caption 1 11 True"},
      {{"Caption", 10, ole::Variant::Null()}, "error creating property Caption 10 1 "},
      {{"Caption", 7, ole::Variant::R8(2.5)}, "error creating property Caption 7 5 2.5"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // The same schemora_ serves all cases, so without this the tables described for the previous
    // case would still be in the list.
    schemora_->ClearMetadata();
    // The counter gives each case its own file, guard0.db and onward, so no table or property of
    // an earlier case can cause the refusal.
    OpenRecorded(dir_.File("guard" + std::to_string(n++) + ".db"));
    auto* items = new TTableDesc(&Desc().Tables, "Items", "");
    AddField(items, "Code", dao::dbText, 10);
    // The rejected record stands between two others: the first Caption makes it a duplicate, and
    // Format shows whether the operation went on after the error.
    AddField(items, "Price", dao::dbCurrency, 8, 0, false, "", "", "",
             {{"Caption", 10, ole::Variant::Str("Price")}, c.Rejected, {"Format", 10, ole::Variant::Str("Fixed")}});
    auto* later = new TTableDesc(&Desc().Tables, "Later", "");
    AddField(later, "ID", dao::dbLong, 4);

    try {
      schemora_->CreateTables();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // Rethrowing a null exception pointer is undefined, so the test must stop here if the
      // recorder saw no error.
      ASSERT_TRUE(log_->LastError);
      try {
        std::rethrow_exception(log_->LastError);
      } catch (const std::exception& original) {
        // Compares addresses, not texts: throwing a copy or a new error with the same message
        // would fail.
        EXPECT_EQ(&e, &original) << "a different error object left the operation";
      }
    }
    // The message comes after the engine's error, and is the last call.
    ASSERT_GE(Calls().size(), 2u);
    EXPECT_EQ(Calls().back(), "ShowMessage(" + c.Message + ")");
    // An entry starting with "! " is how the log marks an error raised by the engine.
    EXPECT_EQ(Calls()[Calls().size() - 2].substr(0, 2), "! ");
    // CreateProperty logs the name in quotes, so no entry with 'Format' means that the properties
    // after the refused one were not tried.
    EXPECT_EQ(std::count_if(Calls().begin(), Calls().end(),
                            [](const std::string& l) { return l.find("'Format'") != std::string::npos; }),
              0);

    // The field's properties come before its table is stored: the refused
    // one stops the create before the table is made, and before the next.
    auto tables = Real()->GetTableDefs();
    EXPECT_THROW(tables->Item("Items"), ole::EOleException);
    EXPECT_THROW(tables->Item("Later"), ole::EOleException);
    CloseDatabase();
  }
}

TEST_F(CallOrder, ScriptRunsEachNonBlankLineWithoutSlashesAsStored) {
  OpenRecorded(dir_.File("t.db"));
  Real()->Execute("CREATE TABLE T (A TEXT)");
  struct Line {
    std::string Text;
    bool Executed;
  };
  const std::vector<Line> lines = {
      {"INSERT INTO T VALUES ('plain')", true},
      {"", false},
      {"    ", false},
      {"\t \t", false},
      {"   INSERT INTO T VALUES ('leading blanks')", true},
      {"INSERT INTO T VALUES ('trailing blanks')   ", true},
      {"INSERT INTO T VALUES ('x') // a trailing comment", false},
      {"INSERT INTO T VALUES ('http://quoted')", false},
      {"// INSERT INTO T VALUES ('commented out')", false},
      {"INSERT INTO T VALUES ('dashes') -- a note", true},
      {"INSERT INTO T VALUES ('a/b/c')", true},
      // Not a comment to the script: it goes to the engine, which finds no
      // statement in it and says so.
      {"-- INSERT INTO T VALUES ('dash comment')", true},
  };
  Lines expected;
  vcl::TStringList script;
  for (const auto& l : lines) {
    script.Add(l.Text);
    // The text is expected exactly as stored, with leading and trailing blanks, so trimming may
    // serve to detect a blank line but not to change what is executed.
    if (l.Executed) expected.push_back("Database.Execute(" + Q(l.Text) + ")");
  }
  schemora_->SetScript(script);
  log_->Clear();
  EXPECT_THROW(schemora_->ProcessScript(), ole::EOleException);
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().back().substr(0, 2), "! ");
  // Leaves out the final error entry, checked just above, so that the rest can be compared with
  // the executed lines alone.
  EXPECT_EQ(Lines(Calls().begin(), Calls().end() - 1), expected);
  // Closed first because the next check reads the file by its path instead of through the open
  // database.
  CloseDatabase();
  // Six lines reach the engine but five rows result, as the last line holds no statement. Sorting
  // by rowid returns the rows in the order of insertion.
  EXPECT_EQ(SqliteOk(dir_.File("t.db"), "SELECT A FROM T ORDER BY rowid;"),
            "plain\nleading blanks\ntrailing blanks\ndashes\na/b/c\n");
}

TEST_F(CallOrder, RejectedScriptLineStopsTheScriptAndKeepsEarlierLines) {
  OpenRecorded(dir_.File("t.db"));
  Real()->Execute("CREATE TABLE T (A INTEGER)");
  vcl::TStringList script;
  script.Add("INSERT INTO T VALUES (1)");
  script.Add("INSERT INTO Missing VALUES (2)");
  script.Add("INSERT INTO T VALUES (3)");
  schemora_->SetScript(script);
  log_->Clear();
  EXPECT_THROW(schemora_->ProcessScript(), ole::EOleException);
  // The three entries are the first insert, the second insert and its error. A fourth would mean
  // that the script went on to the last line.
  ASSERT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls()[1], "Database.Execute('INSERT INTO Missing VALUES (2)')");
  // The error must name the missing table, which shows that it comes from this statement.
  EXPECT_NE(Calls()[2].find("Missing"), std::string::npos) << Calls()[2];
  CloseDatabase();
  // Row 1 stays although the script failed, so the lines are not undone as a group, and row 3 was
  // never inserted.
  EXPECT_EQ(SqliteOk(dir_.File("t.db"), "SELECT A FROM T;"), "1\n");
}

}  // namespace
