// The import on real database files: SQLite files made by the stock sqlite3
// shell and by the engine, and real Access files. Every kind of object,
// what the import leaves out (system tables, the engine's own field
// properties, foreign-key indexes, relations of system tables), and files
// that cannot be imported.
#include <gtest/gtest.h>

#include "MDao/MDao.h"
#include "editor/DescriptionText.h"
#include "editor/EditorFakes.h"
#include "editor/Import.h"
#include "editor/SchemoraEditor.h"
#include "editor/ShellTools.h"
#include "engine/Engines.h"

namespace {

class ImportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEngines();
    CloseEngine();
  }
  void TearDown() override { Database.reset(); }

  // Imports through the verb, as the designer runs it.
  void ImportVerb(const std::string& file) {
    dialogs.Confirm(file);
    editor.ExecuteVerb(1);
  }

  TempDir dir{"import"};
  TSchemora schemora{nullptr};
  RecordingDesigner designer;
  RecordingMessages messages;
  ScriptedDialogs dialogs;
  TSchemoraEditor editor{&schemora, &designer};
};

const char* const kShellSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE Customers (
  Region VARCHAR(10) NOT NULL,
  Number INTEGER NOT NULL,
  Name NVARCHAR(50) DEFAULT 'none',
  Notes TEXT,
  Balance MONEY DEFAULT 0,
  Joined DATETIME,
  Photo BLOB,
  Active BOOLEAN DEFAULT 1,
  CONSTRAINT CustomersKey PRIMARY KEY (Region, Number),
  CONSTRAINT NameUnique UNIQUE (Name)
);
CREATE TABLE Orders (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Region VARCHAR(10),
  Number INTEGER,
  Amount DOUBLE,
  Code CHAR(4),
  Qty SMALLINT,
  Weird FOOBAR,
  Untyped,
  UNIQUE (Code),
  CONSTRAINT OrdersCustomers FOREIGN KEY (Region, Number) REFERENCES Customers (Region, Number)
    ON UPDATE CASCADE ON DELETE CASCADE
);
CREATE UNIQUE INDEX OrdersByAmount ON Orders (Amount DESC, Qty);
CREATE INDEX OrdersByRegion ON Orders (Region, Number);
CREATE TABLE Lines (OrderID INTEGER REFERENCES Orders ON DELETE SET NULL, Item TEXT);
CREATE VIEW BigOrders AS SELECT * FROM Orders WHERE Amount > 100;
INSERT INTO Customers VALUES ('N', 1, 'Ann', NULL, 5, NULL, NULL, 1);
)sql";

// Types, sizes and attributes from declared types; composite and AUTOINCREMENT
// keys; UNIQUE constraints and unique indexes; foreign keys with their
// actions; a view. The file itself is not touched.
TEST_F(ImportFile, DatabaseMadeByTheSqliteShell) {
  std::string file = dir.File("shell.db");
  Sqlite3(file, kShellSchema);
  std::string before = vcl::ReadFileBytes(file);

  ImportVerb(file);

  const char* const expected =
      "table \"Customers\" description=\"\"\n"
      "  field \"Region\" type=10 size=10 attributes=34 required=1 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Number\" type=4 size=4 attributes=33 required=1 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Name\" type=10 size=50 attributes=34 required=0 default=\"\\\"none\\\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Notes\" type=12 size=0 attributes=34 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Balance\" type=5 size=8 attributes=33 required=0 default=\"0\" rule=\"\" text=\"\" props=0\n"
      "  field \"Joined\" type=8 size=8 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Photo\" type=11 size=0 attributes=34 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Active\" type=1 size=1 attributes=33 required=0 default=\"CAST(1 AS INTEGER)\" rule=\"\" text=\"\" "
      "props=0\n"
      "  index \"CustomersKey\" primary=1 required=1 unique=1 fields=\"Region\",\"Number\",\n"
      "  index \"NameUnique\" primary=0 required=0 unique=1 fields=\"Name\",\n"
      "table \"Orders\" description=\"\"\n"
      "  field \"ID\" type=4 size=4 attributes=49 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Region\" type=10 size=10 attributes=34 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Number\" type=4 size=4 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Amount\" type=7 size=8 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Code\" type=18 size=4 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Qty\" type=3 size=2 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Weird\" type=19 size=16 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Untyped\" type=11 size=0 attributes=34 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  index \"PrimaryKey\" primary=1 required=1 unique=1 fields=\"ID\",\n"
      "  index \"Unique1\" primary=0 required=0 unique=1 fields=\"Code\",\n"
      "  index \"OrdersByAmount\" primary=0 required=0 unique=1 fields=\"Amount DESC\",\"Qty\",\n"
      "  index \"OrdersByRegion\" primary=0 required=0 unique=0 fields=\"Region\",\"Number\",\n"
      "table \"Lines\" description=\"\"\n"
      "  field \"OrderID\" type=4 size=4 attributes=33 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "  field \"Item\" type=12 size=0 attributes=34 required=0 default=\"\" rule=\"\" text=\"\" props=0\n"
      "relation \"OrdersCustomers\" table=\"Customers\" foreign=\"Orders\" attributes=4352 "
      "fields=\"Region\"->\"Region\",\"Number\"->\"Number\",\n"
      "relation \"OrdersLines\" table=\"Orders\" foreign=\"Lines\" attributes=0 fields=\"ID\"->\"OrderID\",\n"
      "query \"BigOrders\" sql=\"SELECT * FROM Orders WHERE Amount > 100\" description=\"\"\n";
  EXPECT_EQ(desc_text::Text(*schemora.DatabaseDesc), expected);
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"3 tables, 2 relations, 1 queries"});
  EXPECT_EQ(designer.ModifiedCount, 1);
  EXPECT_EQ(vcl::ReadFileBytes(file), before);  // the import only reads
}

// A database the engine made: its catalogue tables, the first 20 (built-in)
// properties of each field and the index the engine adds for a relation are
// in the file, and the import leaves every one of them out.
TEST_F(ImportFile, DatabaseMadeByTheEngineLeavesOutWhatTheEngineAdds) {
  TDatabaseDesc& d = *schemora.DatabaseDesc;
  auto* customers = new TTableDesc(&d.Tables, "Customers", "Who buys");
  auto* id = new TFieldDesc(&customers->Fields, "ID", 4, 4, 0x11, true, "", "", "", 2);
  id->Props[0] = {"Caption", 10, ole::Variant::Str("Customer number")};
  id->Props[1] = {"ColumnWidth", 3, ole::Variant::I2(1440)};
  new TFieldDesc(&customers->Fields, "Name", 10, 50, 2, false, "\"unknown\"", "Is Not Null", "Name needed", 0);
  auto* pk = new TIndexDesc(&customers->Indexes, "PrimaryKey", true, true, true);
  new TIndexField(&pk->Fields, "ID");
  auto* orders = new TTableDesc(&d.Tables, "Orders", "");
  new TFieldDesc(&orders->Fields, "OrderID", 4, 4, 0x11, true, "", "", "", 0);
  new TFieldDesc(&orders->Fields, "CustomerID", 4, 4, 1, false, "", "", "", 0);
  auto* opk = new TIndexDesc(&orders->Indexes, "PrimaryKey", true, true, true);
  new TIndexField(&opk->Fields, "OrderID");
  auto* rel = new TRelationDesc(&d.Relations, "CustomersOrders", "Customers", "Orders", 0x1100);
  new TRelationField(&rel->Fields, "ID", "CustomerID");
  new TQueryDesc(&d.Queries, "Big customers", "SELECT * FROM Customers WHERE ID > 100", "Over a hundred");
  const std::string original = desc_text::Text(d);

  std::string file = dir.File("engine.db");
  schemora.CreateDatabase(file, true);

  // What the file holds beside the described objects.
  std::string indexes = Sqlite3(file, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL;");
  EXPECT_NE(indexes.find("Orders.CustomersOrders"), std::string::npos) << indexes;
  std::string tables = Sqlite3(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name LIKE 'MSys%';");
  EXPECT_NE(std::stoi(tables), 0);
  {
    OpenEngine();
    auto db = DBEngine->Workspaces(0)->OpenDatabase(file);
    auto field = db->GetTableDefs()->Item(std::string("Customers"))->GetFields()->Item(0);
    EXPECT_EQ(field->GetProperties()->Count(), 22);
    auto fkIndex = db->GetTableDefs()->Item(std::string("Orders"))->GetIndexes()->Item(std::string("CustomersOrders"));
    EXPECT_TRUE(fkIndex->Foreign());
    db->Close();
  }

  schemora.ClearMetadata();
  ImportVerb(file);
  EXPECT_EQ(desc_text::Text(d), original);
  EXPECT_EQ(messages.Texts.back(), "2 tables, 1 relations, 1 queries");
}

// A primary key is unique in the file whatever the description says, so a
// primary index reads back unique; its Required flag is kept as given.
TEST_F(ImportFile, PrimaryIndexReadsBackUnique) {
  TDatabaseDesc& d = *schemora.DatabaseDesc;
  const bool required[] = {false, true};
  for (bool r : required) {
    auto* t = new TTableDesc(&d.Tables, r ? "Required" : "Optional", "");
    new TFieldDesc(&t->Fields, "A", 10, 10, 2, false, "", "", "", 0);
    auto* pk = new TIndexDesc(&t->Indexes, "Key", true, r, false);
    new TIndexField(&pk->Fields, "A");
  }
  std::string file = dir.File("primary.db");
  schemora.CreateDatabase(file, true);
  editor.LoadMetadataFrom(file);
  ASSERT_EQ(d.Tables.GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const TIndexDesc& back = *d.Tables.GetTable(i)->Indexes.GetIndex(0);
    EXPECT_TRUE(back.Primary);
    EXPECT_EQ(back.Required, required[i]);
    EXPECT_TRUE(back.Unique);
  }
}

// Tables whose names make them system tables, related to each other and to
// user tables: the import skips them and every relation that joins one.
TEST_F(ImportFile, RelationsOfSystemTablesAreLeftOut) {
  std::string file = dir.File("system.db");
  Sqlite3(file, R"sql(
CREATE TABLE MSysNavPaneGroupCategories (Id INTEGER PRIMARY KEY, Name TEXT);
CREATE TABLE MSysNavPaneGroups (Id INTEGER PRIMARY KEY, GroupCategoryID INTEGER,
  CONSTRAINT MSysNavPaneGroupCategoriesMSysNavPaneGroups FOREIGN KEY (GroupCategoryID)
  REFERENCES MSysNavPaneGroupCategories (Id) ON DELETE CASCADE);
CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Cat INTEGER REFERENCES msysnavpanegroupcategories (Id));
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Cust INTEGER REFERENCES Customers);
)sql");
  {
    OpenEngine();
    auto db = DBEngine->Workspaces(0)->OpenDatabase(file);
    EXPECT_EQ(db->GetTableDefs()->Item(0)->Attributes(), dao::dbSystemObject);
    EXPECT_EQ(db->GetRelations()->Count(), 3);
    db->Close();
  }
  ImportVerb(file);
  const TDatabaseDesc& d = *schemora.DatabaseDesc;
  ASSERT_EQ(d.Tables.GetCount(), 2);
  EXPECT_EQ(d.Tables.GetTable(0)->Name, "Customers");
  ASSERT_EQ(d.Relations.GetCount(), 1);
  EXPECT_EQ(d.Relations.GetRelation(0)->Name, "CustomersOrders");
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"2 tables, 1 relations, 0 queries"});
}

// Real Access files: system tables, foreign-key indexes and missing
// descriptions as Access writes them; stored queries of every kind.
TEST_F(ImportFile, RealAccessFiles) {
  const std::string access = std::string(SCHEMORA_FIXTURES) + "/access/";
  ImportVerb(access + "indexTestV1997.mdb");
  const TDatabaseDesc& d = *schemora.DatabaseDesc;
  ASSERT_EQ(d.Tables.GetCount(), 3);
  for (const TTableDesc* t : d.Tables.Items) {
    EXPECT_EQ(t->Name.rfind("MSys", 0), std::string::npos);
    EXPECT_EQ(t->Description, "");  // Access wrote no Description property
  }
  // Table1 carries the two foreign-key indexes of its relationships in the
  // file; only its own two indexes come over.
  const TTableDesc& table1 = *d.Tables.GetTable(0);
  EXPECT_EQ(table1.Name, "Table1");
  ASSERT_EQ(table1.Indexes.GetCount(), 2);
  EXPECT_EQ(table1.Indexes.GetIndex(0)->Name, "id");
  EXPECT_EQ(table1.Indexes.GetIndex(1)->Name, "PrimaryKey");
  for (const TTableDesc* t : d.Tables.Items)
    for (const TIndexDesc* x : t->Indexes.Items) EXPECT_EQ(x->Name.find(".rC"), std::string::npos) << t->Name;
  // Extra properties Access keeps on fields, from position 20 on.
  const TFieldDesc& id = *table1.Fields.GetField(0);
  ASSERT_GT(id.PropCount, 0);
  EXPECT_EQ(id.Props[0].Name, "ColumnWidth");
  for (const TVariantRecord& p : id.Props) EXPECT_TRUE(TSchemoraEditor::AllowedProperty(p.Name)) << p.Name;
  // Relations in the order of the file's MSysRelationships rows.
  ASSERT_EQ(d.Relations.GetCount(), 2);
  EXPECT_EQ(d.Relations.GetRelation(0)->Name, "Table3Table1");
  EXPECT_EQ(d.Relations.GetRelation(0)->Attributes, 0x100);
  EXPECT_EQ(d.Relations.GetRelation(1)->Name, "Table2Table1");
  EXPECT_EQ(d.Relations.GetRelation(1)->Attributes, 0x1000);
  EXPECT_EQ(messages.Texts.back(), "3 tables, 2 relations, 0 queries");

  ImportVerb(access + "queryTestV2000.mdb");
  ASSERT_EQ(d.Queries.GetCount(), 9);
  EXPECT_EQ(d.Relations.GetCount(), 0);
  // Queries in the order of the file's catalogue rows.
  EXPECT_EQ(d.Queries.GetQuery(8)->Name, "DataDefinitionQuery");
  EXPECT_EQ(d.Queries.GetQuery(8)->SQL, "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);");
  EXPECT_EQ(messages.Texts.back(), "3 tables, 0 relations, 9 queries");
  EXPECT_EQ(designer.ModifiedCount, 2);
}

// Files that are no database: the engine's error reaches the caller, the
// description stays as it was, no counts message, no modification.
TEST_F(ImportFile, FilesThatCannotBeImportedChangeNothing) {
  TDatabaseDesc& d = *schemora.DatabaseDesc;
  new TTableDesc(&d.Tables, "Kept", "as it was");
  new TQueryDesc(&d.Queries, "KeptQuery", "SELECT 1", "");
  const std::string before = desc_text::Text(d);

  vcl::WriteFileAtomically(dir.File("notes.txt"), "Tables:\r\nCustomers\r\n");
  std::string damaged = dir.File("damaged.db");
  Sqlite3(damaged, kShellSchema);
  {
    // Wreck the schema page after the header: the file still starts like a
    // database, but its schema cannot be read.
    std::string bytes = vcl::ReadFileBytes(damaged);
    for (size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
    vcl::WriteFileAtomically(damaged, bytes);
  }
  std::string truncated = dir.File("truncated.db");
  {
    Sqlite3(truncated, kShellSchema);
    std::string bytes = vcl::ReadFileBytes(truncated);
    vcl::WriteFileAtomically(truncated, bytes.substr(0, 1000));
  }
  struct Case {
    std::string file;
    std::string message;  // a part of the engine's message
  };
  const Case cases[] = {
      {dir.File("missing.mdb"), "Could not find file"},
      {dir.File("notes.txt"), "Unrecognized database format"},
      {damaged, ""},
      {truncated, ""},
      {dir.Path(), ""},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dialogs.Confirm(c.file);
    try {
      editor.ExecuteVerb(1);
      ADD_FAILURE() << "no error";
    } catch (const ole::EOleException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
    EXPECT_EQ(desc_text::Text(d), before);
  }
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(designer.ModifiedCount, 0);
}

// "Create database..." replaces an existing file; neither it nor
// "Rebuild database..." tells the designer of a modification.
TEST_F(ImportFile, CreateReplacesAnExistingFileAndNeitherCreateNorRebuildNotify) {
  TDatabaseDesc& d = *schemora.DatabaseDesc;
  auto* t = new TTableDesc(&d.Tables, "T", "");
  new TFieldDesc(&t->Fields, "A", 4, 4, 1, false, "", "", "", 0);
  std::string file = dir.File("made.db");
  vcl::WriteFileAtomically(file, "not a database, to be replaced");
  dialogs.Confirm(file);
  editor.ExecuteVerb(3);
  EXPECT_EQ(Sqlite3(file, "SELECT name FROM sqlite_schema WHERE name = 'T';"), "T\n");

  new TFieldDesc(&t->Fields, "B", 10, 20, 2, false, "", "", "", 0);
  dialogs.Confirm(file);
  editor.ExecuteVerb(4);
  EXPECT_EQ(Sqlite3(file, "SELECT name FROM pragma_table_info('T') ORDER BY cid;"), "A\nB\n");
  EXPECT_EQ(designer.ModifiedCount, 0);
  EXPECT_EQ(dialogs.Seen.size(), 2u);
}

}  // namespace
