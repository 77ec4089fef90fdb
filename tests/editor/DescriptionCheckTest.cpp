// The check of a whole description refuses only what no engine builds:
// every sample form create builds, every description imported from a real Access file or
// from SQLite files (made by the stock shell and by the engine), and every
// seeded random description of valid objects gives no problem. Each fault
// gives exactly one line naming the object; the error lists at most 20.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "component/DescriptionCheck.h"
#include "editor/Import.h"
#include "editor/RandomDescription.h"
#include "editor/ShellTools.h"

namespace {

namespace fs = std::filesystem;

// These tests hand descriptions to DescriptionProblems and compare the lines it returns, joined
// into one string, with the lines expected, so a failure prints the whole list and a description
// without problems compares equal to "". The descriptions are read from forms, imported from
// database files, generated from seeds or built by hand. Where forms, imports and the odd but
// valid description are concerned, CreateDatabase also runs on the same description, so that check
// and engine are held against each other. CheckDescription, which throws instead of returning the
// list, is tested for its message at the end.
std::string Joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += p + "\n";
  return out;
}

class DescriptionCheck : public ::testing::Test {
 protected:
  void SetUp() override { cli::StartUp(); }
  // Database is global and outlives a test, so it is reset here; otherwise the next test would
  // start with what this one left in it.
  void TearDown() override { Database.reset(); }
  TempDir dir{"check"};
};

// The example forms pass and build. The random-made sample forms of the
// fixtures mostly describe what no database holds (indexes on fields their
// tables lack, relations on tables not described): each one the check
// refuses, create refuses as well, and each one create builds passes.
TEST_F(DescriptionCheck, EverySampleFormPassesOrCannotBeCreated) {
  // These two must stay first in the list: the loop below knows them by index, i < 2, and demands
  // more of them than of the fixtures.
  std::vector<std::string> forms = {std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt",
                                    std::string(SCHEMORA_SOURCE_DIR) + "/examples/embed/addressbook.txt"};
  // The directory iterator gives no fixed order, so a fixture form may have a different index on
  // each machine; SCOPED_TRACE prints the path for that reason.
  for (const auto& e : fs::directory_iterator(std::string(SCHEMORA_FIXTURES) + "/forms"))
    if (e.is_directory())
      for (const char* file : {"form.dfm", "form.txt"}) forms.push_back((e.path() / file).string());
  int refused = 0;
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i]);
    cli::TOpenForm f = cli::OpenForm(forms[i], {});
    // Taken before the create, so the verdict rests on the description as the form gave it.
    const std::vector<std::string> problems = DescriptionProblems(*f.Schemora->DatabaseDesc);
    bool created = true;
    try {
      // The index goes into the file name because the fixture forms share the names form.dfm and
      // form.txt; each create gets a file of its own.
      f.Schemora->CreateDatabase(dir.File("form" + std::to_string(i) + ".db"), true);
    } catch (const std::exception&) {
      created = false;
    }
    if (i < 2) {
      EXPECT_EQ(Joined(problems), "");
      EXPECT_TRUE(created);
    }
    // A form that fails to create and shows no problems is accepted: creation can fail for reasons
    // the check does not cover. What may not happen is a problem reported for a form that was
    // built.
    if (created) {
      EXPECT_EQ(Joined(problems), "");
    }
    if (!problems.empty()) {
      EXPECT_FALSE(created);
      EXPECT_THROW(CheckDescription(*f.Schemora->DatabaseDesc), vcl::Exception);
      ++refused;
    }
  }
  // The count keeps the loop from passing emptily. If the check stopped finding anything, the
  // conditions above would all still hold, but this would be 0 instead of 4 forms times 2 files.
  EXPECT_EQ(refused, 8);  // random-1, -4, -6 and -29, binary and text
}

// Imports a file and checks the description; then the database the engine
// makes from it, imported again, passes too.
void ImportedPasses(const std::string& file, const std::string& scratch) {
  TSchemora s(nullptr);
  ImportMetadata(*s.DatabaseDesc, file);
  // An import that yields no tables would pass the check without testing anything. ASSERT returns
  // from this helper only, so the calling loop goes on with its next file.
  ASSERT_GT(s.DatabaseDesc->Tables.GetCount(), 0);
  EXPECT_EQ(Joined(DescriptionProblems(*s.DatabaseDesc)), "");
  s.CreateDatabase(scratch, true);  // the engine agrees: it builds
  // A fresh component, so the second check sees only what was read back from scratch.
  TSchemora again(nullptr);
  ImportMetadata(*again.DatabaseDesc, scratch);
  EXPECT_EQ(Joined(DescriptionProblems(*again.DatabaseDesc)), "");
}

TEST_F(DescriptionCheck, DescriptionsImportedFromEveryAccessFixturePass) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(std::string(SCHEMORA_FIXTURES) + "/access")) {
    const std::string ext = e.path().extension().string();
    // The comparison is case-sensitive: a fixture ending in ".MDB" would be skipped and then
    // missed by the count at the end.
    if (ext != ".mdb" && ext != ".accdb") continue;
    SCOPED_TRACE(e.path().string());
    // The old extension stays in the name, as in "a.mdb.db", so an .mdb and an .accdb of the same
    // stem do not share a scratch file.
    ImportedPasses(e.path().string(), dir.File(e.path().filename().string() + ".db"));
    ++files;
  }
  EXPECT_EQ(files, 6);
}

// SQLite files made by the stock shell: declared types of every kind (sizes
// past 255, no type, unknown types), composite and AUTOINCREMENT keys,
// unique constraints, descending index fields, foreign keys to a primary
// key and to a unique constraint, a view, names with blanks and quotes.
TEST_F(DescriptionCheck, DescriptionsImportedFromSqliteFilesPass) {
  // The second schema has a field whose own name is "Qty DESC" beside a field Qty, and one index
  // that takes both in descending order. The import must write the two so that the check still
  // tells them apart.
  const std::vector<std::string> schemas = {
      R"sql(
CREATE TABLE Customers (Region VARCHAR(10) NOT NULL, Number INTEGER NOT NULL, Name NVARCHAR(4000) DEFAULT 'none',
  Notes TEXT, Balance MONEY DEFAULT 0, Joined DATETIME, Photo BLOB, Active BOOLEAN DEFAULT 1,
  CONSTRAINT CustomersKey PRIMARY KEY (Region, Number), CONSTRAINT NameUnique UNIQUE (Name));
CREATE TABLE Orders (ID INTEGER PRIMARY KEY AUTOINCREMENT, Region VARCHAR(10), Number INTEGER, Amount DOUBLE,
  Code CHAR(4), Qty SMALLINT, Weird FOOBAR, Untyped, UNIQUE (Code),
  CONSTRAINT OrdersCustomers FOREIGN KEY (Region, Number) REFERENCES Customers (Region, Number)
    ON UPDATE CASCADE ON DELETE CASCADE);
CREATE UNIQUE INDEX OrdersByAmount ON Orders (Amount DESC, Qty);
CREATE INDEX OrdersByRegion ON Orders (Region, Number);
CREATE TABLE Lines (OrderID INTEGER REFERENCES Orders ON DELETE SET NULL, Item TEXT, Code CHAR(4) REFERENCES Orders (Code));
CREATE VIEW BigOrders AS SELECT * FROM Orders WHERE Amount > 100;
)sql",
      R"sql(
CREATE TABLE "Order Lines" ("Line No" INTEGER NOT NULL, "It's" TEXT, "Qty DESC" REAL, Qty INTEGER,
  PRIMARY KEY ("Line No"));
CREATE INDEX "By Qty" ON "Order Lines" ("Qty DESC" DESC, Qty DESC);
CREATE TABLE t (x) ;
CREATE TABLE Wide (a VARBINARY(70000), b DECIMAL(18, 4), c UNSIGNED BIG INT, d GUID PRIMARY KEY) WITHOUT ROWID;
)sql"};
  for (size_t i = 0; i < schemas.size(); ++i) {
    SCOPED_TRACE("schema " + std::to_string(i));
    const std::string file = dir.File("shell" + std::to_string(i) + ".db");
    Sqlite3(file, schemas[i]);
    ImportedPasses(file, dir.File("made" + std::to_string(i) + ".db"));
  }
}

TEST_F(DescriptionCheck, SeededDescriptionsOfValidObjectsPass) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TDatabaseDesc d;
    RandomDescription(seed).Fill(d);
    // ASSERT stops at the first bad seed, and the trace names it; that number is enough to build
    // the same description again.
    ASSERT_EQ(Joined(DescriptionProblems(d)), "");
  }
}

// One fault per case, built on a small valid description; the problems
// found are exactly the expected lines.
TEST_F(DescriptionCheck, EachFaultIsOneLineNamingTheObject) {
  // The faults below address these objects by position: table 0 is Customers with index 0
  // PrimaryKey, table 1 is Orders, and there is one relation and one query. Each constructor adds
  // its object to the list passed first, so a new object in front of these would shift what the
  // faults hit.
  auto base = [](TDatabaseDesc& d) {
    auto* c = new TTableDesc(&d.Tables, "Customers", "");
    new TFieldDesc(&c->Fields, "ID", 4, 4, 0x11, true, "", "", "", 0);
    new TFieldDesc(&c->Fields, "Name", 10, 50, 2, false, "", "", "", 0);
    auto* pk = new TIndexDesc(&c->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    auto* o = new TTableDesc(&d.Tables, "Orders", "");
    new TFieldDesc(&o->Fields, "OrderID", 4, 4, 0x11, true, "", "", "", 0);
    new TFieldDesc(&o->Fields, "CustID", 4, 4, 1, false, "", "", "", 0);
    // Attributes 0 means enforced, so this relation needs a unique index on Customers.ID.
    // PrimaryKey provides it; without that index every case would show an extra line.
    auto* r = new TRelationDesc(&d.Relations, "CustomersOrders", "Customers", "Orders", 0);
    new TRelationField(&r->Fields, "ID", "CustID");
    new TQueryDesc(&d.Queries, "All", "SELECT * FROM Orders", "");
  };
  // The cases capture this by reference, which holds because they are run before this function
  // ends.
  auto table = [](TDatabaseDesc& d, int i) { return d.Tables.GetTable(i); };
  struct Case {
    const char* Name;
    std::function<void(TDatabaseDesc&)> Fault;
    std::vector<std::string> Problems;
  };
  const std::vector<Case> cases = {
      {"no fault", [](TDatabaseDesc&) {}, {}},
      {"table twice",
       [&](TDatabaseDesc& d) {
         // Names are compared without regard to case, and the message uses the spelling of the
         // first table. The field is there so that the table is not reported as empty too.
         auto* t = new TTableDesc(&d.Tables, "CUSTOMERS", "");
         new TFieldDesc(&t->Fields, "A", 4, 4, 0, false, "", "", "", 0);
       },
       {"table 'Customers' is named twice"}},
      {"field twice",
       [&](TDatabaseDesc& d) { new TFieldDesc(&table(d, 1)->Fields, "custid", 4, 4, 0, false, "", "", "", 0); },
       {"table 'Orders': field 'CustID' is named twice"}},
      {"index on a missing field, and one named twice",
       [&](TDatabaseDesc& d) {
         // Not primary, so the table does not also get the line about two primary indexes. As no
         // field matches, the message quotes the entry whole, " DESC" included.
         auto* x = new TIndexDesc(&table(d, 0)->Indexes, "primarykey", false, false, false);
         new TIndexField(&x->Fields, "Nmae DESC");
       },
       {"table 'Customers': index 'PrimaryKey' is named twice",
        "table 'Customers': index 'primarykey': field 'Nmae DESC' is not a field of table 'Customers'"}},
      {"index without fields, index naming a field twice",
       [&](TDatabaseDesc& d) {
         new TIndexDesc(&table(d, 0)->Indexes, "Empty", false, false, false);
         auto* x = new TIndexDesc(&table(d, 0)->Indexes, "Twice", false, false, false);
         new TIndexField(&x->Fields, "Name");
         // Here the field is found, so " DESC" is taken as the direction and dropped: 'name DESC'
         // repeats 'Name' and is reported as 'name'.
         new TIndexField(&x->Fields, "name DESC");
       },
       {"table 'Customers': index 'Empty' has no fields",
        "table 'Customers': index 'Twice' names field 'name' more than once"}},
      {"two primary indexes",
       [&](TDatabaseDesc& d) {
         auto* x = new TIndexDesc(&table(d, 0)->Indexes, "ByName", true, true, true);
         new TIndexField(&x->Fields, "Name");
       },
       {"table 'Customers' has 2 primary indexes ('PrimaryKey', 'ByName')"}},
      {"table without fields",
       [](TDatabaseDesc& d) { new TTableDesc(&d.Tables, "Empty", ""); },
       {"table 'Empty' has no fields"}},
      {"system table name",
       [](TDatabaseDesc& d) {
         auto* t = new TTableDesc(&d.Tables, "msysThings", "");
         new TFieldDesc(&t->Fields, "A", 4, 4, 0, false, "", "", "", 0);
       },
       {"table 'msysThings': names beginning with \"MSys\" belong to the database engine's system tables"}},
      {"names the engines refuse",
       [&](TDatabaseDesc& d) {
         // Renaming the table leaves the relation pointing at 'Customers', which accounts for the
         // "not described" line among the expected ones. The relation's field ID is not reported
         // as well, since there is no table to look it up in.
         table(d, 0)->Name = "Cust.omers";
         table(d, 1)->Fields.GetField(0)->Name = " OrderID";
         table(d, 0)->Indexes.GetIndex(0)->Name = "";
         d.Relations.GetRelation(0)->Name = "a\nb";
         d.Queries.GetQuery(0)->Name = std::string(65, 'q');
         // The last argument sets how many property records the field is made with, so Props[0]
         // exists at once.
         auto* f = new TFieldDesc(&table(d, 1)->Fields, "Note", 12, 0, 0, false, "", "", "", 1);
         f->Props[0].Name = "Cap[tion]";
       },
       {"table 'Cust.omers' is not a valid name: a name may not contain '.'",
        "table 'Cust.omers': index '' is not a valid name: a name must have at least one character",
        "table 'Orders': field ' OrderID' is not a valid name: a name may not begin with a blank",
        "table 'Orders': field 'Note': property 'Cap[tion]' is not a valid name: a name may not contain '['",
        "relation 'a\\x0Ab' is not a valid name: a name may not contain control characters",
        "relation 'a\\x0Ab': table 'Customers' is not described",
        "query '" + std::string(65, 'q') +
            "' is not a valid name: a name may have at most 64 characters; this one has 65"}},
      {"property twice",
       [&](TDatabaseDesc& d) {
         auto* f = new TFieldDesc(&table(d, 1)->Fields, "Note", 12, 0, 0, false, "", "", "", 2);
         f->Props[0].Name = "Caption";
         // For properties the message quotes the repeated spelling, 'CAPTION', whereas tables,
         // fields and indexes are quoted as first written.
         f->Props[1].Name = "CAPTION";
       },
       {"table 'Orders': field 'Note': property 'CAPTION' is given more than once"}},
      {"more properties announced than held, and none announced",
       [&](TDatabaseDesc& d) {
         auto* f = new TFieldDesc(&table(d, 1)->Fields, "Note", 12, 0, 0, false, "", "", "", 1);
         f->Props[0].Name = "Caption";
         f->PropCount = 2;
         auto* g = new TFieldDesc(&table(d, 1)->Fields, "Other", 12, 0, 0, false, "", "", "", 1);
         g->PropCount = -1;  // the engine adds none, so the unnamed record is no problem
       },
       {"table 'Orders': field 'Note' announces 2 properties but holds 1"}},
      {"relation tables not described",
       [](TDatabaseDesc& d) {
         auto* r = d.Relations.GetRelation(0);
         r->Table = "Clients";
         r->ForeignTable = "Order";
       },
       {"relation 'CustomersOrders': table 'Clients' is not described",
        "relation 'CustomersOrders': foreign table 'Order' is not described"}},
      {"relation fields missing",
       [](TDatabaseDesc& d) {
         // Only the Customers side of the first pair breaks, as CustID still exists; in the second
         // pair only the Orders side is missing. With fields missing, no line about a unique index
         // is expected, although the relation is enforced.
         d.Relations.GetRelation(0)->Fields.GetField(0)->Name = "CustomerID";
         new TRelationField(&d.Relations.GetRelation(0)->Fields, "Name", "CustName");
       },
       {"relation 'CustomersOrders': field 'CustomerID' is not a field of table 'Customers'",
        "relation 'CustomersOrders': field 'CustName' is not a field of table 'Orders'"}},
      {"relation without pairs, relation twice",
       [](TDatabaseDesc& d) { new TRelationDesc(&d.Relations, "customersorders", "Customers", "Orders", 0); },
       {"relation 'CustomersOrders' is named twice", "relation 'customersorders' has no field pairs"}},
      {"enforced relation without a unique index",
       [](TDatabaseDesc& d) {
         new TFieldDesc(&d.Tables.GetTable(1)->Fields, "CustName", 10, 50, 2, false, "", "", "", 0);
         // 0x1100 is cascading update and delete without the flag that turns enforcement off.
         // PrimaryKey does not help, because it covers ID and this relation joins on Name.
         auto* r = new TRelationDesc(&d.Relations, "ByName", "Customers", "Orders", 0x1100);
         new TRelationField(&r->Fields, "Name", "CustName");
         // Not enforced: no index needed.
         auto* loose =
             new TRelationDesc(&d.Relations, "ByNameLoose", "Customers", "Orders", dao::dbRelationDontEnforce);
         // The same pair as in ByName, so the flag alone makes the difference.
         new TRelationField(&loose->Fields, "Name", "CustName");
       },
       {"relation 'ByName': table 'Customers' has no unique index on exactly the related fields, which an enforced "
        "relation needs"}},
      {"queries twice, query named like a table",
       [](TDatabaseDesc& d) {
         new TQueryDesc(&d.Queries, "ALL", "SELECT 1", "");
         new TQueryDesc(&d.Queries, "orders", "SELECT 1", "");
       },
       {"query 'All' is named twice", "query 'orders' is named like table 'Orders'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDatabaseDesc d;
    base(d);
    c.Fault(d);
    // Comparing the joined text also fixes the order of the lines and fails on any extra one.
    EXPECT_EQ(Joined(DescriptionProblems(d)), Joined(c.Problems));
  }
}

// What the SQLite engine keeps exactly is not refused: type codes outside
// its list, sizes that do not fit the type, a descending index field and a
// field whose own name ends in " DESC".
TEST_F(DescriptionCheck, WhatTheEngineKeepsIsNotRefused) {
  TSchemora s(nullptr);
  auto* t = new TTableDesc(&s.DatabaseDesc->Tables, "Odd", "");
  new TFieldDesc(&t->Fields, "Code", 99, -5, 0, false, "", "", "", 0);
  new TFieldDesc(&t->Fields, "Long text", 10, 4000, 2, false, "", "", "", 0);
  new TFieldDesc(&t->Fields, "Date DESC", 8, 8, 1, false, "", "", "", 0);
  new TFieldDesc(&t->Fields, "Date", 8, 8, 1, false, "", "", "", 0);
  auto* x = new TIndexDesc(&t->Indexes, "Dates", false, false, false);
  // The full text is matched against field names first. Read as Date descending, it would make the
  // index name Date twice and be reported.
  new TIndexField(&x->Fields, "Date DESC");    // the field of that name
  new TIndexField(&x->Fields, "[Date] DESC");  // the field Date, descending
  EXPECT_EQ(Joined(DescriptionProblems(*s.DatabaseDesc)), "");
  EXPECT_NO_THROW(s.CreateDatabase(dir.File("odd.db"), true));  // and the engine builds it
}

TEST_F(DescriptionCheck, TheErrorListsTwentyProblemsAndCountsTheRest) {
  TDatabaseDesc d;
  // A table without fields gives one problem, so 23 tables give 23 lines, numbered T0 to T22.
  for (int i = 0; i < 23; ++i) new TTableDesc(&d.Tables, "T" + std::to_string(i), "");
  ASSERT_EQ(DescriptionProblems(d).size(), 23u);
  try {
    CheckDescription(d);
    FAIL() << "no error";
  } catch (const vcl::Exception& e) {
    const std::string m = e.what();
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message.
    EXPECT_EQ(m.rfind("The description cannot be built: table 'T0' has no fields; table 'T1' has no fields; ", 0), 0u)
        << m;
    // T0 to T19 are the 20 listed, which leaves 23 - 20 = 3 to be counted.
    EXPECT_NE(m.find("; table 'T19' has no fields; and 3 more"), std::string::npos) << m;
    EXPECT_EQ(m.find("T20"), std::string::npos) << m;
    // The problems are separated by "; ", which keeps the whole error on one line.
    EXPECT_EQ(m.find('\n'), std::string::npos);
  }
}

}  // namespace
