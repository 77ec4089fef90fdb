// Access files as the output of create and transfer: the program writes a
// Jet 4 file for a new .mdb, read back here with mdbtools' programs
// (mdb-ver, mdb-schema, mdb-prop, mdb-export, mdb-queries), with the
// project's own reader (import, transfer back out to SQLite) and with the
// stock sqlite3 shell on the SQLite side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "component/Schemora.h"
#include "editor/Import.h"
#include "editor/RandomDescription.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/writer/AccessTarget.h"
#include "engine/access/writer/JetWriter.h"
#include "platform/vcl/Dialogs.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using nlohmann::json;

std::string Shell(const std::string& cmd) { return mdbexport::ShellWithErrors(cmd); }

std::string Quoted(const fs::path& p) { return mdbexport::Quoted(p.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Fixture(const std::string& name) { return std::string(SCHEMORA_FIXTURES) + "/access/" + name; }

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The last AutoNumber given out, as the table's definition keeps it.
uint32_t LastAutonumber(const fs::path& file, const std::string& table) {
  std::istringstream rows(Shell("mdb-export -Q -d '|' " + Quoted(file) + " MSysObjects"));
  std::string line;
  size_t id = SIZE_MAX, name = SIZE_MAX;
  uint32_t page = 0;
  while (std::getline(rows, line)) {
    std::vector<std::string> cells(1);
    for (char c : line) {
      if (c == '|')
        cells.emplace_back();
      else
        cells.back().push_back(c);
    }
    if (id == SIZE_MAX) {
      for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == "Id") id = i;
        if (cells[i] == "Name") name = i;
      }
      if (id == SIZE_MAX || name == SIZE_MAX) return 0;
      continue;
    }
    if (cells.size() > std::max(id, name) && cells[name] == table) page = std::stoul(cells[id]) & 0xFFFFFF;
  }
  if (page == 0) return 0;
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(page) * 4096 + 20);
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

class AccessTarget : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }
  // The description of a form as `show` prints it, without the Script
  // (not part of a database) and the component's name.
  json Description(const std::string& form) {
    Result r = Run({"show", form});
    EXPECT_EQ(r.Status, 0) << r.Err;
    json j = json::parse(r.Out);
    j.erase("script");
    j.erase("component");
    return j;
  }
  // The bytes of a form's Metadata property (the description as the form
  // stores it), after `drop` (names of queries) is taken out.
  static std::string MetadataBytes(const std::string& form, const std::set<std::string>& drop = {}) {
    cli::StartUp();
    cli::TOpenForm f = cli::OpenForm(form, cli::TOptions{});
    std::vector<TQueryDesc*> gone;
    for (TQueryDesc* q : f.Schemora->DatabaseDesc->Queries.Items)
      if (drop.count(q->Name)) gone.push_back(q);
    EXPECT_EQ(gone.size(), drop.size());
    for (TQueryDesc* q : gone) delete q;
    vcl::TMemoryStream stream;
    f.Schemora->SaveToStream(stream);
    return stream.Data();
  }
  TempDir tmp_{"access-target"};
  fs::path dir_ = fs::path(tmp_.Path());
};

// The sample shop as an Access file: every table, field, property, index,
// relation and query (its update and delete queries too) of the
// description, the Script's rows, and what the file cannot hold named on
// standard error.
TEST_F(AccessTarget, CreateFromTheShopSample) {
  const std::string sample = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  Result r = Run({"create", sample, "shop.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const fs::path mdb = dir_ / "shop.mdb";
  EXPECT_EQ(Shell("mdb-ver " + Quoted(mdb)), "JET4\n");
  struct stat st {};
  ASSERT_EQ(::stat(mdb.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "a new file gets 0666 less the umask, as any file the program makes";
  // Named: the sort order, and nothing of the queries.
  EXPECT_TRUE(Has(r.Err, "The collating order dbLangSpanish")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Query '")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "of query")) << "a query's description is written\n" << r.Err;
  EXPECT_FALSE(Has(r.Err, "has no view")) << r.Err;

  const std::string schema = Shell("mdb-schema --indexes --relations " + Quoted(mdb) + " postgres");
  for (const char* part : {"CREATE UNIQUE INDEX \"customers_email_idx\" ON \"customers\" (\"email\")",
                           "ADD CONSTRAINT \"orderlines_pkey\" PRIMARY KEY (\"orderid\", \"lineno\")",
                           "FOREIGN KEY (\"customerid\") REFERENCES \"Customers\"(\"id\") ON UPDATE CASCADE ON "
                           "DELETE CASCADE",
                           "\"id\"\t\t\tSERIAL NOT NULL"})
    EXPECT_TRUE(Has(schema, part)) << part << "\n" << schema;
  const std::string props = Shell("mdb-prop " + Quoted(mdb) + " Customers");
  for (const char* part : {"Description: People and firms that buy from the shop", "Caption: Credit limit",
                           "ValidationRule: >=0", "Format: Short Date"})
    EXPECT_TRUE(Has(props, part)) << part << "\n" << props;
  EXPECT_EQ(Shell("mdb-queries " + Quoted(mdb)),
            "OrderTotals ProductsToReorder OpenOrders RaisePrices PurgeDiscontinued \n");
  // mdb-queries rebuilds every kind as a SELECT of the same rows (it
  // leaves out SELECT *, here a delete's whole row).
  EXPECT_EQ(Shell("mdb-queries " + Quoted(mdb) + " RaisePrices"),
            "SELECT Price * 1.05 FROM [Products] WHERE Discontinued = 0 \n");
  EXPECT_EQ(Shell("mdb-queries " + Quoted(mdb) + " PurgeDiscontinued"),
            "SELECT  FROM [Products] WHERE Discontinued <> 0 AND ID NOT IN (SELECT ProductID FROM OrderLines) \n");
  // The query type in each object's flags: 48 update, 32 delete.
  std::map<std::string, std::string> flags;
  std::istringstream objects(Shell("mdb-export -H -b strip " + Quoted(mdb) + " MSysObjects"));
  for (std::string line; std::getline(objects, line);) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
    if (cells.size() > 7 && cells[3] == "5") flags[cells[2]] = cells[7];
  }
  EXPECT_EQ(flags, (std::map<std::string, std::string>{{"\"OrderTotals\"", "0"},
                                                       {"\"ProductsToReorder\"", "0"},
                                                       {"\"OpenOrders\"", "0"},
                                                       {"\"RaisePrices\"", "48"},
                                                       {"\"PurgeDiscontinued\"", "32"}}));
  EXPECT_EQ(Shell("mdb-export " + Quoted(mdb) + " Products"),
            "ID,Code,Name,Price,InStock,Discontinued\n1,\"TEA-01\",\"Green tea, 100 g\",4.5000,40,0\n"
            "2,\"CUP-02\",\"Stoneware cup\",7.9000,3,0\n3,\"POT-03\",\"Cast iron teapot\",39.0000,2,0\n"
            "4,\"OLD-04\",\"Paper filters\",1.2000,0,1\n");

  // A query keeps its text as written and its description as properties
  // of its own.
  EXPECT_EQ(Shell("mdb-prop " + Quoted(mdb) + " OrderTotals"),
            "name: (none)\n\tSQL: SELECT o.ID, o.OrderDate, c.Name, Sum(l.Quantity * l.UnitPrice) AS Total FROM "
            "(Orders AS o INNER JOIN Customers AS c ON o.CustomerID = c.ID) INNER JOIN OrderLines AS l ON l.OrderID = "
            "o.ID GROUP BY o.ID, o.OrderDate, c.Name\n\tDescription: Value of each order\n\n");

  EXPECT_EQ(Shell("mdb-prop " + Quoted(mdb) + " RaisePrices"),
            "name: (none)\n\tSQL: UPDATE Products SET Price = Price * 1.05 WHERE Discontinued = 0\n\tDescription: "
            "Raises the price of every current product by five percent\n\n");

  // Import gives back the description byte for byte, in its own order, but
  // for what is named above: the file sorts in the General order.
  // `expected` is the sample with exactly that difference, loaded into a
  // form of its own.
  json expected = Description(sample);
  expected["collatingOrder"] = "dbLangGeneral";
  ASSERT_EQ(expected["queries"].size(), 5u);
  {
    std::ofstream out(dir_ / "expected.json");
    out << expected.dump(2);
  }
  ASSERT_EQ(Run({"new", "expected.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"load-json", "expected.txt", "expected.json"}).Status, 0);
  ASSERT_EQ(Run({"new", "back.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "back.txt", "shop.mdb"}).Status, 0);
  EXPECT_EQ(Run({"show", "back.txt"}).Out, Run({"show", "expected.txt"}).Out);
  const std::string bytes = MetadataBytes((dir_ / "back.txt").string());
  EXPECT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == MetadataBytes(sample)) << "the Metadata bytes differ from the sample's";
  EXPECT_EQ(expected, Description("back.txt"));
}

// The Script's lines are Jet SQL run against the database before it is
// written: inserts, an update and a delete leave the rows they leave in a
// SQLite file; an AutoNumber goes on after them.
TEST_F(AccessTarget, TheScriptRunsBeforeTheFileIsWritten) {
  ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
  {
    std::ofstream json(dir_ / "f.json");
    json << R"json({"tables": [{"name": "Notes", "fields": [
      {"name": "ID", "type": "Long", "attributes": ["autoIncrement"]},
      {"name": "Body", "type": "Text", "size": 40},
      {"name": "At", "type": "Date"}],
      "indexes": [{"name": "PrimaryKey", "primary": true, "fields": ["ID"]}]}],
      "script": ["INSERT INTO Notes (Body, At) VALUES ('first', #2024-03-01#)",
                 "INSERT INTO Notes (Body, At) VALUES ('second', #1899-12-30 06:00:00#)",
                 "INSERT INTO Notes (Body) VALUES ('third')",
                 "UPDATE Notes SET Body = Body & ' (edited)' WHERE ID = 2",
                 "DELETE FROM Notes WHERE Body = 'third'"]})json";
  }
  Result r = Run({"load-json", "f.txt", "f.json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"create", "f.txt", "notes.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(Run({"create", "f.txt", "notes.db"}).Status, 0);
  ASSERT_EQ(Run({"transfer", "notes.mdb", "back.db"}).Status, 0);
  const std::string select = " \"SELECT * FROM Notes ORDER BY ID\"";
  EXPECT_EQ(Shell("sqlite3 -quote " + Quoted(dir_ / "back.db") + select),
            "1,'first','2024-03-01 00:00:00'\n2,'second (edited)','1899-12-30 06:00:00'\n");
  EXPECT_EQ(Shell("sqlite3 -quote " + Quoted(dir_ / "back.db") + select),
            Shell("sqlite3 -quote " + Quoted(dir_ / "notes.db") + select));
  // The Access file's counter stands where the SQLite file's does: after
  // the third row, deleted (the last number given out is kept in the
  // table definition, 20 bytes into its first page, whose number is the
  // table's MSysObjects Id).
  EXPECT_EQ(Shell("sqlite3 " + Quoted(dir_ / "notes.db") + " \"SELECT seq FROM sqlite_sequence\""), "3\n");
  EXPECT_EQ(LastAutonumber(dir_ / "notes.mdb", "Notes"), 3u);
}

// Data-definition queries of the description are written as Access keeps
// them (the statement whole in the query's type row, the object's flags
// 96): mdb-queries lists them, the reader gives their kind, and an import
// gives back their text and description; none is named as left out.
TEST_F(AccessTarget, DataDefinitionQueriesAreWritten) {
  ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
  {
    std::ofstream json(dir_ / "f.json");
    json << R"json({"tables": [{"name": "Notes", "fields": [
      {"name": "ID", "type": "Long", "attributes": ["autoIncrement"]},
      {"name": "Body", "type": "Text", "size": 40}]}],
      "queries": [
        {"name": "AddArchive", "sql": "CREATE TABLE Archive (ID Long NOT NULL, Body Text(40))",
         "description": "makes the archive"},
        {"name": "ByBody", "sql": "CREATE UNIQUE INDEX ByBody ON Notes (Body DESC) WITH IGNORE NULL;",
         "description": ""},
        {"name": "Widen", "sql": "ALTER TABLE Notes ADD COLUMN Extra Long", "description": ""},
        {"name": "DropArchive", "sql": "DROP TABLE Archive", "description": ""}]})json";
  }
  Result r = Run({"load-json", "f.txt", "f.json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"create", "f.txt", "ddl.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "is not written")) << r.Err;
  const fs::path mdb = dir_ / "ddl.mdb";
  EXPECT_EQ(Shell("mdb-queries -L " + Quoted(mdb)), "AddArchive ByBody Widen DropArchive \n");
  // Name, Type and Flags of each catalog object.
  std::map<std::string, std::string> flags;
  std::istringstream objects(Shell("mdb-export -H -Q -d '|' -b strip " + Quoted(mdb) + " MSysObjects"));
  for (std::string line; std::getline(objects, line);) {
    std::vector<std::string> cells;
    std::istringstream cut(line);
    for (std::string cell; std::getline(cut, cell, '|');) cells.push_back(cell);
    if (cells.size() > 7 && cells[3] == "5") flags[cells[2]] = cells[7];
  }
  EXPECT_EQ(flags, (std::map<std::string, std::string>{
                       {"AddArchive", "96"}, {"ByBody", "96"}, {"Widen", "96"}, {"DropArchive", "96"}}));
  auto db = access_engine::OpenAccessDatabase(mdb.string());
  EXPECT_EQ(db->GetQueryDefs()->Item("Widen")->GetProperties()->Item(std::string("Type"))->Value().ToInt(), 96);
  ASSERT_EQ(Run({"new", "back.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "back.txt", "ddl.mdb"}).Status, 0);
  EXPECT_EQ(Description("back.txt")["queries"], Description("f.txt")["queries"]);
}

// An Access file's pass-through query transferred into a new .mdb (or
// .accdb) stays one, with its text and its connect string, which no
// output shows; the data-definition query beside it is written too.
TEST_F(AccessTarget, TransferKeepsPassThroughQueries) {
  const std::string source = std::string(SCHEMORA_FIXTURES) + "/access/queryTestV2000.mdb";
  for (const char* target : {"q.mdb", "q.accdb"}) {
    SCOPED_TRACE(target);
    Result r = Run({"transfer", source, target});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(Has(r.Err, "is not written")) << r.Err;
    EXPECT_FALSE(Has(r.Out + r.Err, "ODBC;")) << r.Out << r.Err;
    auto from = access_engine::OpenAccessDatabase(source)->GetQueryDefs();
    auto to = access_engine::OpenAccessDatabase((dir_ / target).string())->GetQueryDefs();
    ASSERT_EQ(to->Count(), from->Count());
    for (const char* name : {"PassthroughQuery", "DataDefinitionQuery"}) {
      auto a = from->Item(name)->GetProperties(), b = to->Item(name)->GetProperties();
      for (const char* prop : {"Type", "SQL", "Connect"})
        EXPECT_EQ(b->Item(std::string(prop))->Value().ToText(), a->Item(std::string(prop))->Value().ToText())
            << name << " " << prop;
    }
  }
}

// Every Access fixture into a new .mdb and out again into SQLite gives the
// rows the fixture gives straight into SQLite, value by value.
// A rule SQLite keeps without enforcing, and a query SQLite makes no view
// of, are named for a SQLite file; an Access file holds both as its own
// (the rule as its property, the query as a query), so nothing about the
// scratch SQLite file is said for it.
TEST_F(AccessTarget, NotesAboutTheScratchSqliteFileAreNotPassedOn) {
  ASSERT_EQ(Run({"new", "r.txt", "--text"}).Status, 0);
  {
    std::ofstream json(dir_ / "r.json");
    json << R"json({"tables": [
      {"name": "Tasks", "fields": [{"name": "Due", "type": "Date", "validationRule": "<= Date()"}]}],
      "queries": [{"name": "Since", "sql": "PARAMETERS [From] DateTime; SELECT Due FROM Tasks WHERE Due >= [From]"}]})json";
  }
  ASSERT_EQ(Run({"load-json", "r.txt", "r.json"}).Status, 0);
  Result sqlite = Run({"create", "r.txt", "r.db"});
  ASSERT_EQ(sqlite.Status, 0) << sqlite.Err;
  EXPECT_TRUE(Has(sqlite.Err, "Field 'Tasks.Due': the validation rule <= Date() is kept but not enforced by SQLite ("))
      << sqlite.Err;
  EXPECT_TRUE(Has(sqlite.Err, "Query 'Since' has no view on SQLite: ")) << sqlite.Err;
  Result access = Run({"create", "r.txt", "r.mdb"});
  ASSERT_EQ(access.Status, 0) << access.Err;
  EXPECT_FALSE(Has(access.Err, "SQLite")) << access.Err;
  EXPECT_FALSE(Has(access.Err, "has no view")) << access.Err;
  EXPECT_TRUE(Has(Shell("mdb-prop " + Quoted(dir_ / "r.mdb") + " Tasks"), "ValidationRule: <= Date()"));
  EXPECT_TRUE(Has(Shell("mdb-queries " + Quoted(dir_ / "r.mdb")), "Since"));
}

// A GUID whose default is GenGUID() is a replication ID, written as Access
// keeps one and imported back as it was described; a GUID marked
// AutoNumber is written the same way, which is named.
TEST_F(AccessTarget, ReplicationIdsAsAccessKeepsThem) {
  ASSERT_EQ(Run({"new", "g.txt", "--text"}).Status, 0);
  {
    std::ofstream json(dir_ / "g.json");
    json << R"json({"tables": [
      {"name": "Items", "fields": [{"name": "ID", "type": "GUID", "defaultValue": "GenGUID()"},
                                   {"name": "Name", "type": "Text", "size": 40}],
       "indexes": [{"name": "ID", "primary": false, "unique": true, "fields": ["ID"]}]},
      {"name": "Marked", "fields": [{"name": "Key", "type": "GUID", "attributes": ["autoIncrement"]}]}]})json";
  }
  ASSERT_EQ(Run({"load-json", "g.txt", "g.json"}).Status, 0);
  Result r = Run({"create", "g.txt", "g.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Field 'Marked.Key': a GUID AutoNumber is written as Access keeps one")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Field 'Items.ID': a GUID")) << r.Err;
  const fs::path mdb = dir_ / "g.mdb";
  for (const char* table : {"Items", "Marked"}) {
    EXPECT_TRUE(Has(Shell("mdb-schema -T " + std::string(table) + " " + Quoted(mdb)), "Replication ID")) << table;
    EXPECT_TRUE(Has(Shell("mdb-prop " + Quoted(mdb) + " " + table), "DefaultValue: GenGUID()")) << table;
  }
  ASSERT_EQ(Run({"new", "back.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "back.txt", "g.mdb"}).Status, 0);
  json described = Description("g.txt"), back = Description("back.txt");
  EXPECT_EQ(back["tables"][0], described["tables"][0]);
  // The one marked AutoNumber comes back as Access shows a replication ID.
  json& key = described["tables"][1]["fields"][0];
  key["attributes"] = json::array({"fixed"});
  key["defaultValue"] = "GenGUID()";
  EXPECT_EQ(back["tables"][1], described["tables"][1]);
}

TEST_F(AccessTarget, EveryFixtureThroughAnMdbKeepsEveryValue) {
  for (const char* name : {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb", "testIndexPropertiesV2003.mdb",
                           "testV2007.accdb"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string(name) + ".";
    Result r = Run({"transfer", Fixture(name), base + "mdb"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Transferred into " + base + "mdb: ")) << r.Err;
    EXPECT_EQ(Shell("mdb-ver " + Quoted(dir_ / (base + "mdb"))), "JET4\n");
    ASSERT_EQ(Run({"transfer", Fixture(name), base + "direct.db"}).Status, 0);
    ASSERT_EQ(Run({"transfer", base + "mdb", base + "back.db"}).Status, 0);
    const std::string tables = Shell("sqlite3 " + Quoted(dir_ / (base + "direct.db")) +
                                     " \"SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                     "'MSys%' AND name NOT LIKE 'sqlite%' ORDER BY 1\"");
    EXPECT_FALSE(tables.empty());
    std::istringstream in(tables);
    std::string table;
    while (std::getline(in, table)) {
      const std::string query = " \"SELECT * FROM [" + table + "] ORDER BY 1, 2\"";
      EXPECT_EQ(Shell("sqlite3 -quote " + Quoted(dir_ / (base + "back.db")) + query),
                Shell("sqlite3 -quote " + Quoted(dir_ / (base + "direct.db")) + query))
          << table;
    }
  }
}

// From SQLite: the rows as they are, the counter going on after the highest
// number; a value the Access column cannot hold is refused naming table,
// row and field, and no file appears. (.accdb targets: AccdbTest.cpp.)
TEST_F(AccessTarget, TransferFromSqliteAndWhatIsRefused) {
  const fs::path db = dir_ / "src.db";
  Shell("sqlite3 " + Quoted(db) +
        " \"CREATE TABLE Items (Id INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(20) NOT NULL, Price CURRENCY, "
        "Seen DATETIME, Note TEXT); INSERT INTO Items (Id, Name, Price, Seen, Note) VALUES (1, 'tea', 4.5, "
        "'2024-03-01 10:20:30', 'Größe 数'), (7, 'cup', 0.0001, '1850-01-02 00:00:00', NULL), (41, 'pot', -12, NULL, "
        "'x'), (99, 'long', 1, NULL, replace(hex(zeroblob(400000)), '00', 'é数'));\"");
  Result r = Run({"transfer", "src.db", "items.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // mdb-export prints days before 1900 wrongly ("01/00/00"): the dates are
  // checked through the project's reader below.
  const std::string exported = Shell("mdb-export -T '%Y-%m-%d %H:%M:%S' " + Quoted(dir_ / "items.mdb") + " Items");
  EXPECT_TRUE(Has(exported,
                  "Id,Name,Price,Seen,Note\n1,\"tea\",4.5000,\"2024-03-01 10:20:30\",\"Größe 数\"\n"
                  "7,\"cup\",0.0001,\""))
      << exported;
  EXPECT_TRUE(Has(exported, "\n41,\"pot\",-12.0000,,\"x\"\n")) << exported;
  ASSERT_EQ(Run({"transfer", "items.mdb", "back.db"}).Status, 0);
  EXPECT_EQ(Shell("sqlite3 -quote " + Quoted(dir_ / "back.db") + " \"SELECT * FROM Items ORDER BY Id\""),
            Shell("sqlite3 -quote " + Quoted(db) + " \"SELECT * FROM Items ORDER BY Id\""));
  EXPECT_EQ(Shell("sqlite3 " + Quoted(dir_ / "back.db") +
                  " \"INSERT INTO Items (Name) VALUES ('new'); SELECT max(Id) FROM Items\""),
            "100\n");

  // A Null in a Yes/No field is written as No, and named; refused when
  // losses are refused.
  Shell("sqlite3 " + Quoted(dir_ / "flags.db") +
        " \"CREATE TABLE Flags (Id INTEGER PRIMARY KEY, Done BOOLEAN); INSERT INTO Flags VALUES (1, -1), (2, NULL), "
        "(3, 0), (4, NULL);\"");
  Result flags = Run({"transfer", "flags.db", "flags.mdb"});
  ASSERT_EQ(flags.Status, 0) << flags.Err;
  EXPECT_TRUE(Has(flags.Err, "Field 'Flags.Done': 2 Nulls written as No")) << flags.Err;
  EXPECT_EQ(Shell("mdb-export " + Quoted(dir_ / "flags.mdb") + " Flags"), "Id,Done\n1,1\n2,0\n3,0\n4,0\n");
  Result strict = Run({"transfer", "flags.db", "strict.mdb", "--refuse-loss"});
  EXPECT_EQ(strict.Status, 1);
  EXPECT_TRUE(Has(strict.Err, "table 'Flags', row 2, column 'Done': a Null")) << strict.Err;
  EXPECT_FALSE(fs::exists(dir_ / "strict.mdb"));

  // What SQLite holds in its own words (a trigger, a table's CREATE text
  // with its CHECK) is named, once, as for a PostgreSQL target.
  Shell("sqlite3 " + Quoted(dir_ / "native.db") +
        " \"CREATE TABLE Log (Id INTEGER PRIMARY KEY, Qty INTEGER CHECK (Qty > 0)); CREATE TRIGGER LogOne AFTER "
        "INSERT ON Log BEGIN SELECT 1; END; INSERT INTO Log VALUES (1, 5);\"");
  Result native = Run({"transfer", "native.db", "native.mdb"});
  ASSERT_EQ(native.Status, 0) << native.Err;
  EXPECT_TRUE(Has(native.Err, "trigger 'LogOne'")) << native.Err;
  EXPECT_TRUE(Has(native.Err, "not made in an Access file")) << native.Err;
  EXPECT_EQ(native.Err.find("own words"), native.Err.rfind("own words")) << "named once\n" << native.Err;
  EXPECT_EQ(Shell("mdb-export " + Quoted(dir_ / "native.mdb") + " Log"), "Id,Qty\n1,5\n");

  // Refused before the file appears: too long a text, too many decimals.
  const std::vector<std::string> before = Entries(dir_);
  struct Bad {
    std::string sql, message;
  };
  for (const Bad& bad : std::vector<Bad>{
           {"UPDATE Items SET Price = 1.23456 WHERE Id = 7",
            "table 'Items', row 2, column 'Price': the value 1.23456 has more than the 4 decimals"},
           {"UPDATE Items SET Name = 'wider than twenty characters' WHERE Id = 41",
            "table 'Items', row 3, column 'Name'"},
       }) {
    const fs::path bad_db = dir_ / "bad.db";
    fs::copy_file(db, bad_db, fs::copy_options::overwrite_existing);
    // The length CHECK is the SQLite file's own; drop it to let the value in.
    Shell("sqlite3 " + Quoted(bad_db) + " \"PRAGMA ignore_check_constraints = 1; " + bad.sql + "\"");
    Result refused = Run({"transfer", "bad.db", "bad.mdb"});
    EXPECT_EQ(refused.Status, 1) << bad.sql;
    EXPECT_TRUE(Has(refused.Err, bad.message)) << refused.Err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.mdb"));
    Result dry = Run({"transfer", "bad.db", "bad.mdb", "--dry-run"});
    EXPECT_EQ(dry.Status, 1) << dry.Out;
    EXPECT_TRUE(Has(dry.Out, bad.message)) << dry.Out;
    EXPECT_TRUE(Has(dry.Out, "The transfer would fail.")) << dry.Out;
    fs::remove(bad_db);
    EXPECT_EQ(Entries(dir_), before) << "nothing is left beside the target";
  }
  Result dry = Run({"transfer", "src.db", "dry.mdb", "--dry-run"});
  EXPECT_EQ(dry.Status, 0) << dry.Out << dry.Err;
  EXPECT_TRUE(Has(dry.Out, "The transfer would succeed.")) << dry.Out;
  EXPECT_FALSE(fs::exists(dir_ / "dry.mdb"));

  EXPECT_EQ(Entries(dir_), before);

  // An existing Access file with rows is replaced only with --force; the
  // old one stays as .bak. Any name holding an Access file is one.
  fs::copy_file(dir_ / "items.mdb", dir_ / "items.data");
  Result kept = Run({"create", std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "items.data"});
  EXPECT_EQ(kept.Status, 1);
  EXPECT_TRUE(Has(kept.Err, "holds rows in")) << kept.Err;
  Result forced = Run({"create", std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "items.data", "--force"});
  ASSERT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(Shell("mdb-tables -1 " + Quoted(dir_ / "items.data")), "Customers\nProducts\nOrders\nOrderLines\n");
  EXPECT_EQ(Shell("mdb-tables -1 " + Quoted(dir_ / "items.data.bak")), "Items\n");
  // A file of neither kind under an .mdb name is not ours: replaced only
  // with --force, and then by an Access file.
  {
    std::ofstream junk(dir_ / "junk.mdb");
    junk << "not a database";
  }
  Result notOurs = Run({"transfer", "src.db", "junk.mdb"});
  EXPECT_EQ(notOurs.Status, 1);
  EXPECT_TRUE(Has(notOurs.Err, "is not a SQLite or Access database")) << notOurs.Err;
  ASSERT_EQ(Run({"transfer", "src.db", "junk.mdb", "--force"}).Status, 0);
  EXPECT_EQ(Shell("mdb-ver " + Quoted(dir_ / "junk.mdb")), "JET4\n");
}

// Seeded random descriptions (every field type, properties of every kind,
// indexes, relations, select and action queries) written as Access files,
// each as an .mdb and as an .accdb:
// each is written, or refused with a line naming the file; what is written
// reads back with the fields, types, sizes, indexes and relations the
// description holds, types the file has no word for as the type written.
TEST(AccessTargetSeeds, RandomDescriptionsReadBack) {
  TempDir dir("access-seeds");
  auto written = [](int32_t type, int32_t size) -> std::pair<int32_t, int32_t> {
    switch (type) {
      case dao::dbBigInt:
      case dao::dbNumeric:
        return {dao::dbDecimal, 16};
      case dao::dbVarBinary:
        return {dao::dbBinary, size};
      case dao::dbChar:
        return {dao::dbText, size};
      case dao::dbFloat:
        return {dao::dbDouble, 8};
      case dao::dbTime:
      case dao::dbTimeStamp:
        return {dao::dbDate, 8};
      default:
        return {type, size};
    }
  };
  int writtenCount = 0;
  for (uint32_t run = 0; run < 120; ++run) {
    const uint32_t seed = run % 60 + 1;
    const std::string ext = run < 60 ? ".mdb" : ".accdb";
    SCOPED_TRACE("seed " + std::to_string(seed) + ext);
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    const std::string scratch = dir.File("s" + std::to_string(seed) + ext + ".db");
    const std::string target = dir.File("t" + std::to_string(seed) + ext);
    std::vector<std::string> notes;
    auto old = vcl::SetShowNoteHandler([&](const std::string& text) { notes.push_back(text); });
    try {
      source.CreateDatabase(scratch, false);
      access_writer::AccessCopyOptions options;
      options.note = [&](const std::string& text) { notes.push_back(text); };
      access_writer::WriteAccessFromSqlite(scratch, target, options);
    } catch (const access_writer::WriteError& e) {
      vcl::SetShowNoteHandler(std::move(old));
      EXPECT_EQ(std::string(e.what()).rfind("Cannot write Access file '" + target + "': ", 0), 0u) << e.what();
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    vcl::SetShowNoteHandler(std::move(old));
    ++writtenCount;
    ASSERT_EQ(Shell("mdb-ver '" + target + "'"), ext == ".mdb" ? "JET4\n" : "ACE12\n");
    TDatabaseDesc back;
    ImportMetadata(back, target);
    const TDatabaseDesc& d = *source.DatabaseDesc;
    ASSERT_EQ(back.Tables.GetCount(), d.Tables.GetCount());
    std::map<std::string, const TTableDesc*> tables;
    for (const TTableDesc* t : back.Tables.Items) tables[vcl::LowerCase(t->Name)] = t;
    for (const TTableDesc* t : d.Tables.Items) {
      SCOPED_TRACE(t->Name);
      ASSERT_TRUE(tables.count(vcl::LowerCase(t->Name)));
      const TTableDesc& b = *tables[vcl::LowerCase(t->Name)];
      // A blank description is not stored (as on every engine).
      EXPECT_EQ(b.Description, vcl::Trim(t->Description).empty() ? "" : t->Description);
      ASSERT_EQ(b.Fields.GetCount(), t->Fields.GetCount());
      for (int f = 0; f < t->Fields.GetCount(); ++f) {
        const TFieldDesc& x = *t->Fields.GetField(f);
        const TFieldDesc& y = *b.Fields.GetField(f);
        SCOPED_TRACE(x.Name);
        EXPECT_EQ(y.Name, x.Name);
        auto [type, size] = written(x.FieldType, x.Size);
        EXPECT_EQ(y.FieldType, type);
        if (type == dao::dbText || type == dao::dbBinary) {
          EXPECT_EQ(y.Size, size);
        }
        EXPECT_EQ(y.Required, x.Required);
        EXPECT_EQ(y.DefaultValue, x.DefaultValue);
        EXPECT_EQ(y.ValidationRule, x.ValidationRule);
        EXPECT_EQ(y.ValidationText, x.ValidationText);
        std::set<std::string> props;
        for (int p = 0; p < y.PropCount; ++p) props.insert(y.Props[static_cast<size_t>(p)].Name);
        for (int p = 0; p < x.PropCount; ++p) {
          const std::string& name = x.Props[static_cast<size_t>(p)].Name;
          const bool named = std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
            return Has(n, "Property '" + name + "' of field '" + t->Name + "." + x.Name + "'");
          });
          if (!named) {
            EXPECT_TRUE(props.count(name)) << name;
          }
        }
      }
      std::set<std::string> indexes, expected;
      for (const TIndexDesc* ix : b.Indexes.Items) indexes.insert(ix->Primary ? "(primary)" : ix->Name);
      for (const TIndexDesc* ix : t->Indexes.Items) expected.insert(ix->Primary ? "(primary)" : ix->Name);
      EXPECT_EQ(indexes, expected);
    }
    std::set<std::string> relations, expected;
    for (const TRelationDesc* r : back.Relations.Items)
      relations.insert(r->Name + " " + r->Table + " " + r->ForeignTable);
    for (const TRelationDesc* r : d.Relations.Items) expected.insert(r->Name + " " + r->Table + " " + r->ForeignTable);
    EXPECT_EQ(relations, expected);
    // Every query is written, whatever its kind (select, update, delete,
    // append, parameters, crosstab), and none is named as left out.
    for (const TQueryDesc* q : d.Queries.Items) {
      const bool there = std::any_of(back.Queries.Items.begin(), back.Queries.Items.end(),
                                     [&](const TQueryDesc* b) { return b->Name == q->Name; });
      const bool named = std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
        return Has(n, "Query '" + q->Name + "' is not written");
      });
      EXPECT_TRUE(there && !named) << q->Name << ": " << q->SQL << "\n"
                                   << [&] {
                                        std::string all;
                                        for (const auto& n : notes) all += n + "\n";
                                        return all;
                                      }();
    }
  }
  EXPECT_GT(writtenCount, 80) << "most descriptions are written";
}

// The same seeded descriptions (as .mdb and .accdb) imported back from the files written: the
// tables, their fields and indexes, the relations and the queries come in
// the description's order, and each query written has its text and its
// description as the description gave them.
TEST(AccessTargetSeeds, AnImportKeepsTheOrderAndTheQueriesWritten) {
  TempDir dir("access-seeds-back");
  for (uint32_t run = 0; run < 120; ++run) {
    const uint32_t seed = run % 60 + 1;
    const std::string ext = run < 60 ? ".mdb" : ".accdb";
    SCOPED_TRACE("seed " + std::to_string(seed) + ext);
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    const std::string scratch = dir.File("s" + std::to_string(seed) + ext + ".db");
    const std::string target = dir.File("t" + std::to_string(seed) + ext);
    std::vector<std::string> named;
    auto old = vcl::SetShowNoteHandler([](const std::string&) {});
    try {
      source.CreateDatabase(scratch, false);
      access_writer::AccessCopyOptions options;
      options.note = [&](const std::string& text) { named.push_back(text); };
      access_writer::WriteAccessFromSqlite(scratch, target, options);
    } catch (const access_writer::WriteError&) {
      vcl::SetShowNoteHandler(std::move(old));
      continue;  // refused, and named: RandomDescriptionsReadBack
    }
    vcl::SetShowNoteHandler(std::move(old));
    TDatabaseDesc back;
    ImportMetadata(back, target);
    const TDatabaseDesc& d = *source.DatabaseDesc;
    // Indexes come in the order they were made, but for one thing the
    // format fixes: an index with the same fields, orders and flags as one
    // before it shares that one's B-tree, and such indexes are numbered
    // after those that have a B-tree of their own.
    auto tableNames = [](const TDatabaseDesc& x) {
      std::vector<std::string> out;
      for (const TTableDesc* t : x.Tables.Items) {
        std::string line = t->Name + ":";
        for (int f = 0; f < t->Fields.GetCount(); ++f) line += " " + t->Fields.GetField(f)->Name;
        line += " /";
        std::set<std::string> keys;
        std::string sharing;
        for (const TIndexDesc* ix : t->Indexes.Items) {
          std::string key = std::to_string(ix->Primary || ix->Unique) + std::to_string(ix->Primary || ix->Required);
          for (int f = 0; f < ix->Fields.GetCount(); ++f) key += "|" + vcl::LowerCase(ix->Fields.GetField(f)->Name);
          (keys.insert(key).second ? line : sharing) += " " + (ix->Primary ? std::string("(primary)") : ix->Name);
        }
        out.push_back(line + sharing);
      }
      for (const TRelationDesc* r : x.Relations.Items) out.push_back("relation " + r->Name);
      return out;
    };
    EXPECT_EQ(tableNames(back), tableNames(d));
    std::vector<std::string> written, read;
    for (const TQueryDesc* q : d.Queries.Items)
      if (std::none_of(named.begin(), named.end(),
                       [&](const std::string& n) { return Has(n, "Query '" + q->Name + "' is not written"); }))
        // A blank description is not stored (as on every engine).
        written.push_back(q->Name + "\n" + q->SQL + "\n" + (vcl::Trim(q->Description).empty() ? "" : q->Description));
    for (const TQueryDesc* q : back.Queries.Items) read.push_back(q->Name + "\n" + q->SQL + "\n" + q->Description);
    EXPECT_EQ(read, written);
  }
}

}  // namespace
