// The import's rules on hand-made object models: which tables, properties,
// indexes and relations it takes, how it reads descriptions, and what an
// error at each stage leaves behind.
#include <gtest/gtest.h>

#include "editor/EditorFakes.h"
#include "editor/Import.h"
#include "editor/MemoryModel.h"
#include "editor/SchemoraEditor.h"

namespace {

using ole::Variant;

// Each test fills the in-memory database db, runs the import through editor and then looks at
// schemora. Dialogs, messages and designer notifications are caught by the recording members.
class ImportModel : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseEngine();
    engine = std::make_shared<memdao::Engine>();
    DBEngine = engine;
    // The engine holds the same shared object as db, so tables and queries that a test adds after
    // SetUp are still found when "db.mdb" is opened.
    engine->Default->Files["db.mdb"] = db;
  }
  void TearDown() override {
    // An import leaves its database in the global handle even after closing it, so the handle is
    // dropped here to keep it out of the next test.
    Database.reset();
    CloseEngine();
  }
  // Something in every list, to see what an import replaces.
  void FillOldDescription() {
    TDatabaseDesc& d = *schemora.DatabaseDesc;
    new TTableDesc(&d.Tables, "OldTable", "old");
    new TRelationDesc(&d.Relations, "OldRelation", "A", "B", 0);
    new TQueryDesc(&d.Queries, "OldQuery", "SELECT 0", "");
  }
  std::vector<std::string> TableNames() const {
    std::vector<std::string> names;
    for (auto* t : schemora.DatabaseDesc->Tables.Items) names.push_back(t->Name);
    return names;
  }

  std::shared_ptr<memdao::Engine> engine;
  std::shared_ptr<memdao::Database> db = std::make_shared<memdao::Database>();
  TSchemora schemora{nullptr};
  RecordingDesigner designer;
  RecordingMessages messages;
  ScriptedDialogs dialogs;
  // The editor is declared last because it takes the addresses of schemora and designer. Members
  // are destroyed in reverse order, so it also goes before them and before the message and dialog
  // handlers are put back.
  TSchemoraEditor editor{&schemora, &designer};
};

// A table is skipped when its attributes share any bit with 0x80000002. Testing for the whole mask
// would let 2 and 0x80000000 through, and testing for a negative number would miss 2.
TEST_F(ImportModel, SkipsTablesCarryingEitherSystemBit) {
  struct Case {
    int32_t attributes;
    bool imported;
  };
  const Case cases[] = {
      {0, true},
      {1, true},   // hidden
      {2, false},  // bit 1
      {3, false},
      {static_cast<int32_t>(0x80000000), false},  // bit 31 alone
      {static_cast<int32_t>(0x80000002), false},
      {0x40000000, true},  // attached table
      {0x40000001, true},
      {0x00010000, true},
      {static_cast<int32_t>(0xFFFFFFFD), false},  // everything but bit 1
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // The unsigned cast keeps a minus sign out of the name: 0x80000002 gives "T2147483650". The
    // names differ because the attribute values do, and they are expected in the order the tables
    // were added.
    std::string name = "T" + std::to_string(static_cast<uint32_t>(c.attributes));
    db->AddTable(name, c.attributes);
    if (c.imported) expected.push_back(name);
  }
  editor.LoadMetadataFrom("db.mdb");
  EXPECT_EQ(TableNames(), expected);
}

// Two rules act together on a field's properties: the position must be 20 or higher, and the name
// must not be on the rejected list. The three fields cover a mixture of extras, exactly 20
// properties, and a single one at position 0.
TEST_F(ImportModel, TakesFieldValuesAndOnlyAllowedPropertiesFromPosition20On) {
  auto t = db->AddTable("T");
  auto full = t->AddField("Amount", dao::dbCurrency, 8);
  full->Attributes_ = 0x11;
  full->Required_ = true;
  full->DefaultValue_ = "0";
  full->ValidationRule_ = ">=0";
  full->ValidationText_ = "no debts";
  full->AddStandardProperties();                                  // positions 0..19, all named like extras
  full->Props->Add("Caption", 10, Variant::Str("Amount due"));    // 20: kept
  full->Props->Add("FieldSize", 4, Variant::I4(8));               // 21: rejected
  full->Props->Add("DecimalPlaces", 2, Variant::UI1(2));          // 22: kept
  full->Props->Add("VALUE", 10, Variant::Str("x"));               // 23: rejected, any case
  full->Props->Add("Weird", 0x1000A, Variant::Currency(123456));  // 24: kept, type stored in 16 bits

  // Twenty properties fill positions 0 to 19, so there is nothing at position 20 and the result
  // must be empty. An import that started one position too early would show up here.
  auto exactly20 = t->AddField("Twenty");
  exactly20->AddStandardProperties();
  auto few = t->AddField("Few");
  few->Props->Add("Caption", 10, Variant::Str("ignored: below position 20"));

  editor.LoadMetadataFrom("db.mdb");
  ASSERT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 1);
  const TTableDesc& table = *schemora.DatabaseDesc->Tables.GetTable(0);
  ASSERT_EQ(table.Fields.GetCount(), 3);

  const TFieldDesc& f = *table.Fields.GetField(0);
  EXPECT_EQ(f.Name, "Amount");
  EXPECT_EQ(f.FieldType, dao::dbCurrency);
  EXPECT_EQ(f.Size, 8);
  EXPECT_EQ(f.Attributes, 0x11);
  EXPECT_TRUE(f.Required);
  EXPECT_EQ(f.DefaultValue, "0");
  EXPECT_EQ(f.ValidationRule, ">=0");
  EXPECT_EQ(f.ValidationText, "no debts");
  // Five extras at positions 20 to 24, less the two rejected names, leave three. PropCount is
  // stored apart from the vector, so both are checked and must agree.
  ASSERT_EQ(f.PropCount, 3);
  ASSERT_EQ(f.Props.size(), 3u);
  EXPECT_EQ(f.Props[0].Name, "Caption");
  EXPECT_EQ(f.Props[0].PropType, 10);
  EXPECT_EQ(f.Props[0].Value, Variant::Str("Amount due"));
  EXPECT_EQ(f.Props[1].Name, "DecimalPlaces");
  EXPECT_EQ(f.Props[1].PropType, 2);
  EXPECT_EQ(f.Props[1].Value, Variant::UI1(2));
  EXPECT_EQ(f.Props[2].Name, "Weird");
  // The type 0x1000A keeps only its low 16 bits, 0x000A, which is 10.
  EXPECT_EQ(f.Props[2].PropType, 10);
  EXPECT_EQ(f.Props[2].Value, Variant::Currency(123456));

  EXPECT_EQ(table.Fields.GetField(1)->PropCount, 0);
  EXPECT_TRUE(table.Fields.GetField(1)->Props.empty());
  EXPECT_EQ(table.Fields.GetField(2)->PropCount, 0);
}

// There are 20 standard properties and three extras, with the rejected one in the middle. The kept
// ones close up: B moves from position 22 to index 1, with no gap left for "FieldSize".
TEST_F(ImportModel, The23PropertyCaseFromTheFieldRules) {
  auto f = db->AddTable("T")->AddField("F");
  f->AddStandardProperties();
  f->Props->Add("A", 10, Variant::Str("a"));
  f->Props->Add("FieldSize", 4, Variant::I4(1));
  f->Props->Add("B", 3, Variant::I4(7));
  editor.LoadMetadataFrom("db.mdb");
  const TFieldDesc& d = *schemora.DatabaseDesc->Tables.GetTable(0)->Fields.GetField(0);
  ASSERT_EQ(d.PropCount, 2);
  EXPECT_EQ(d.Props[0].Name, "A");
  EXPECT_EQ(d.Props[1].Name, "B");
}

// Fields keep the order of the index, here B before A, because that order is part of the key. The
// foreign index sits between two others, so its removal must also shift "NoFields" to index 1.
TEST_F(ImportModel, IndexesWithoutForeignOnesFieldsInOrder) {
  auto t = db->AddTable("T");
  auto pk = t->AddIndex("PrimaryKey");
  pk->Primary_ = pk->Required_ = pk->Unique_ = true;
  pk->AddField("B");
  pk->AddField("A");
  auto fk = t->AddIndex("OtherT");
  fk->Foreign_ = true;
  fk->AddField("X");
  // An index without fields is still taken, with its flags and an empty field list.
  auto empty = t->AddIndex("NoFields");
  empty->Unique_ = true;
  editor.LoadMetadataFrom("db.mdb");
  const TTableDesc& table = *schemora.DatabaseDesc->Tables.GetTable(0);
  ASSERT_EQ(table.Indexes.GetCount(), 2);
  const TIndexDesc& p = *table.Indexes.GetIndex(0);
  EXPECT_EQ(p.Name, "PrimaryKey");
  EXPECT_TRUE(p.Primary && p.Required && p.Unique);
  ASSERT_EQ(p.Fields.GetCount(), 2);
  EXPECT_EQ(p.Fields.GetField(0)->Name, "B");
  EXPECT_EQ(p.Fields.GetField(1)->Name, "A");
  const TIndexDesc& n = *table.Indexes.GetIndex(1);
  EXPECT_EQ(n.Name, "NoFields");
  EXPECT_FALSE(n.Primary || n.Required);
  EXPECT_TRUE(n.Unique);
  EXPECT_EQ(n.Fields.GetCount(), 0);
}

// A description is optional, so failing to read one must not stop the import. The failures are a
// missing property, a null value, a value that throws, and a property list that cannot be had at
// all. A number is no failure: 42 becomes the text "42".
TEST_F(ImportModel, UnreadableDescriptionsBecomeEmpty) {
  db->AddTable("Plain")->Props = memdao::DescriptionProperties("Our customers");
  db->AddTable("Missing");  // no "Description" property at all
  db->AddTable("NullValue")->Props->Add("Description", 10, Variant::Null());
  auto throwing = db->AddTable("Throwing");
  throwing->Props->Add("Description", 10, Variant::Str("x"))->OnValue = [] { throw std::runtime_error("boom"); };
  db->AddTable("NoProperties")->FailProperties = true;
  db->AddTable("Number")->Props->Add("Description", 3, Variant::I4(42));
  db->AddQuery("Q1", "SELECT 1")->Props = memdao::DescriptionProperties("first");
  db->AddQuery("Q2", "SELECT 2");
  // The engine's own exception type is tried here and a plain runtime_error on the table above,
  // since both have to be swallowed.
  db->AddQuery("Q3", "SELECT 3")->Props->Add("Description", 10, Variant::Str("y"))->OnValue = [] {
    throw ole::EOleException("Property not found.");
  };

  editor.LoadMetadataFrom("db.mdb");
  const TDatabaseDesc& d = *schemora.DatabaseDesc;
  const char* const expectedTables[][2] = {{"Plain", "Our customers"}, {"Missing", ""},      {"NullValue", ""},
                                           {"Throwing", ""},           {"NoProperties", ""}, {"Number", "42"}};
  // The count is asserted first because the loop reads six entries by index.
  ASSERT_EQ(d.Tables.GetCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(d.Tables.GetTable(i)->Name, expectedTables[i][0]);
    EXPECT_EQ(d.Tables.GetTable(i)->Description, expectedTables[i][1]);
  }
  ASSERT_EQ(d.Queries.GetCount(), 3);
  EXPECT_EQ(d.Queries.GetQuery(0)->Description, "first");
  EXPECT_EQ(d.Queries.GetQuery(1)->Description, "");
  EXPECT_EQ(d.Queries.GetQuery(2)->Description, "");
  // The failed description costs the query neither its place in the list nor its SQL.
  EXPECT_EQ(d.Queries.GetQuery(2)->SQL, "SELECT 3");
}

TEST_F(ImportModel, RelationsAndQueriesAreAllTakenExceptRelationsOfSkippedSystemTables) {
  db->AddTable("Customers");
  db->AddTable("Orders");
  db->AddTable("MSysNavPaneGroups", static_cast<int32_t>(0x80000002));
  db->AddTable("MSysNavPaneGroupCategories", static_cast<int32_t>(0x80000000));
  auto r1 = db->AddRelation("CustomersOrders", "Customers", "Orders", dao::dbRelationUpdateCascade);
  r1->AddPair("ID", "CustomerID");
  r1->AddPair("Region", "CustomerRegion");
  // The relation spells the first table in lower case, so skipped names must be matched without
  // regard to case. In "ToSystem" below only the foreign side is a system table, which is enough
  // to exclude the relation.
  db->AddRelation("MSysNavPaneGroupsMSysNavPaneGroupCategories", "msysnavpanegroupcategories", "MSysNavPaneGroups",
                  dao::dbRelationDeleteCascade);
  db->AddRelation("ToSystem", "Customers", "MSYSNAVPANEGROUPS");
  // A relation naming a table the file does not hold is still taken: only
  // tables the import itself skipped as system tables exclude a relation.
  db->AddRelation("~odd name", "Elsewhere", "Orders", dao::dbRelationDontEnforce);
  // A leading tilde does not exclude a query, just as it does not exclude the relation above.
  db->AddQuery("~sq_hidden", "SELECT 1");
  db->AddQuery("Totals", "SELECT COUNT(*) FROM Orders");

  editor.LoadMetadataFrom("db.mdb");
  const TDatabaseDesc& d = *schemora.DatabaseDesc;
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customers", "Orders"}));
  // Of the four relations, two touch a skipped table and two remain.
  ASSERT_EQ(d.Relations.GetCount(), 2);
  const TRelationDesc& r = *d.Relations.GetRelation(0);
  EXPECT_EQ(r.Name, "CustomersOrders");
  EXPECT_EQ(r.Table, "Customers");
  EXPECT_EQ(r.ForeignTable, "Orders");
  EXPECT_EQ(r.Attributes, dao::dbRelationUpdateCascade);
  ASSERT_EQ(r.Fields.GetCount(), 2);
  EXPECT_EQ(r.Fields.GetField(0)->Name, "ID");
  EXPECT_EQ(r.Fields.GetField(0)->ForeignName, "CustomerID");
  EXPECT_EQ(r.Fields.GetField(1)->Name, "Region");
  EXPECT_EQ(r.Fields.GetField(1)->ForeignName, "CustomerRegion");
  EXPECT_EQ(d.Relations.GetRelation(1)->Name, "~odd name");
  EXPECT_EQ(d.Relations.GetRelation(1)->Attributes, dao::dbRelationDontEnforce);
  ASSERT_EQ(d.Queries.GetCount(), 2);
  EXPECT_EQ(d.Queries.GetQuery(0)->Name, "~sq_hidden");
  EXPECT_EQ(d.Queries.GetQuery(1)->SQL, "SELECT COUNT(*) FROM Orders");
}

// This is the full path of a successful import: the dialog gives the file, the three lists are
// replaced, the file is closed, and the counts message and one notification follow.
TEST_F(ImportModel, VerbReplacesEveryListClosesTheFileShowsCountsAndNotifies) {
  FillOldDescription();
  db->AddTable("A");
  db->AddTable("B");
  db->AddTable("C");
  db->AddRelation("R1", "A", "B");
  db->AddRelation("R2", "B", "C");
  db->AddQuery("Q", "SELECT 1");
  // The answer has to be queued before the verb runs, because a dialog without an answer counts as
  // cancelled.
  dialogs.Confirm("db.mdb");
  editor.ExecuteVerb(1);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(schemora.DatabaseDesc->Relations.GetRelation(0)->Name, "R1");
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetCount(), 1);
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"3 tables, 2 relations, 1 queries"});
  EXPECT_EQ(designer.ModifiedCount, 1);
  EXPECT_EQ(db->CloseCount, 1);
  EXPECT_EQ(Database, db);  // the global handle keeps the closed database
}

// A file with nothing to import still counts as a success: the old entries are cleared and the
// message reports zeros.
TEST_F(ImportModel, OnlySystemTablesGiveZeroTables) {
  FillOldDescription();
  db->AddTable("MSysObjects", static_cast<int32_t>(0x80000002));
  dialogs.Confirm("db.mdb");
  editor.ExecuteVerb(1);
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 0);
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"0 tables, 0 relations, 0 queries"});
}

// The engine knows only "db.mdb", so opening fails. The old lists must survive, which means that
// nothing may be cleared before the file is open.
TEST_F(ImportModel, AFileThatCannotBeOpenedChangesNothing) {
  FillOldDescription();
  dialogs.Confirm("missing.mdb");
  try {
    editor.ExecuteVerb(1);
    FAIL() << "no error";
  } catch (const ole::EOleException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not find file 'missing.mdb'.");
  }
  EXPECT_EQ(TableNames(), std::vector<std::string>{"OldTable"});
  EXPECT_EQ(schemora.DatabaseDesc->Relations.GetCount(), 1);
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetCount(), 1);
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(designer.ModifiedCount, 0);
}

// An error while the tables are read: the file is closed, the error passes
// through, tables hold what was read, relations and queries are untouched.
TEST_F(ImportModel, AnErrorWhileReadingTablesKeepsThePartAlreadyRead) {
  // The old entries show how far the import got: a list that still holds them was not yet started.
  FillOldDescription();
  auto a = db->AddTable("A");
  a->AddField("A1");
  auto b = db->AddTable("B");
  b->AddField("B1");
  // Reading this field's type throws, after table A and field B1 are complete and before B3 and
  // table C are reached.
  b->AddField("B2")->FailType = true;
  b->AddField("B3");
  db->AddTable("C");
  db->AddRelation("R", "A", "B");
  dialogs.Confirm("db.mdb");
  try {
    editor.ExecuteVerb(1);
    FAIL() << "no error";
  } catch (const ole::EOleException& e) {
    EXPECT_EQ(std::string(e.what()), "Type cannot be read for field 'B2'");
  }
  EXPECT_EQ(db->CloseCount, 1);
  // Table B stays although it is incomplete, and OldTable is gone. Field B2 leaves no entry, so B
  // has one field.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetTable(1)->Fields.GetCount(), 1);
  EXPECT_EQ(schemora.DatabaseDesc->Relations.GetRelation(0)->Name, "OldRelation");
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetQuery(0)->Name, "OldQuery");
  // The message and the notification come only after a complete import, so a partial one must
  // produce neither, although the tables have changed.
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(designer.ModifiedCount, 0);
}

// The lists are read in the order tables, relations, queries. A failure in the second therefore
// leaves new tables, the relations read so far and the old queries.
TEST_F(ImportModel, AnErrorWhileReadingRelationsLeavesTheOldQueries) {
  FillOldDescription();
  db->AddTable("A");
  db->AddRelation("R1", "A", "A");
  db->AddRelation("R2", "A", "A")->FailTable = true;
  db->AddQuery("Q", "SELECT 1");
  EXPECT_THROW(editor.LoadMetadataFrom("db.mdb"), ole::EOleException);
  EXPECT_EQ(db->CloseCount, 1);
  EXPECT_EQ(TableNames(), std::vector<std::string>{"A"});
  // OldRelation was cleared before reading began, and R2 failed without leaving an entry, so R1 is
  // the only one.
  ASSERT_EQ(schemora.DatabaseDesc->Relations.GetCount(), 1);
  EXPECT_EQ(schemora.DatabaseDesc->Relations.GetRelation(0)->Name, "R1");
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetQuery(0)->Name, "OldQuery");
}

}  // namespace
