// The files the engine writes are proper SQLite databases for any tool, and
// databases that other tools made open through the object model as the
// mapping documents.
#include <gtest/gtest.h>

#include "engine/EngineTestSupport.h"

using namespace engine_test;
using ole::Variant;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// Everything is set on the field before it is appended. Attributes are touched only when the
// caller passes some, so a zero argument leaves what CreateField set instead of clearing it.
dao::Ref<dao::Field> AddField(const dao::Ref<dao::TableDef>& td, const std::string& name, int32_t type, int32_t size,
                              bool required = false, int32_t attributes = 0) {
  auto f = td->CreateField(name, type, size);
  f->SetRequired(required);
  if (attributes) f->SetAttributes(attributes);
  td->GetFields()->Append(f);
  return f;
}

// The order of `fields` becomes the order of the key. The index is filled before it is appended,
// and MakeShop calls this before the table itself is appended to the database.
void AddIndex(const dao::Ref<dao::TableDef>& td, const std::string& name, bool primary, bool unique,
              std::vector<std::string> fields) {
  auto ix = td->CreateIndex(name);
  ix->SetPrimary(primary);
  ix->SetUnique(unique);
  for (const auto& f : fields) ix->GetFields()->Append(ix->CreateField(f));
  td->GetIndexes()->Append(ix);
}

// Each pair is the column in `table` first, then the matching column in `foreign`. The pair {"ID",
// "CustomerID"} ties Customers.ID to Orders.CustomerID, and swapping the two would turn the key
// round.
void AddRelation(const dao::Ref<dao::Database>& db, const std::string& name, const std::string& table,
                 const std::string& foreign, int32_t attributes,
                 std::vector<std::pair<std::string, std::string>> fields) {
  auto r = db->CreateRelation(name, table, foreign, attributes);
  for (const auto& [f, ff] : fields) {
    auto x = r->CreateField(f);
    x->SetForeignName(ff);
    r->GetFields()->Append(x);
  }
  db->GetRelations()->Append(r);
}

// A small shop through the object model.
void MakeShop(const std::string& file) {
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  auto c = db->CreateTableDef("Customers");
  AddField(c, "ID", dao::dbLong, 4, true, dao::dbAutoIncrField);
  auto name = AddField(c, "Name", dao::dbText, 20, true);
  AddIndex(c, "PrimaryKey", true, true, {"ID"});
  AddIndex(c, "ByName", false, true, {"Name"});
  db->GetTableDefs()->Append(c);
  auto o = db->CreateTableDef("Orders");
  AddField(o, "OrderID", dao::dbLong, 4, true);
  AddField(o, "CustomerID", dao::dbLong, 4);
  AddField(o, "Total", dao::dbCurrency, 8);
  AddIndex(o, "PrimaryKey", true, true, {"OrderID"});
  db->GetTableDefs()->Append(o);
  // The relation names both tables, so it comes after both have been appended.
  AddRelation(db, "CustomersOrders", "Customers", "Orders", dao::dbRelationDeleteCascade | dao::dbRelationUpdateCascade,
              {{"ID", "CustomerID"}});
  db->CreateQueryDef("BigOrders", "SELECT * FROM Orders WHERE Total > 100;");
  // No ID is given, so the autoincrement field numbers this first row 1. The order inserted next
  // refers to customer 1 and depends on that.
  db->Execute("INSERT INTO Customers (Name) VALUES ('Ann')");
  // A Total of 150 is above the 100 in BigOrders, so the view has one row to return.
  db->Execute("INSERT INTO Orders (OrderID, CustomerID, Total) VALUES (1, 1, 150)");
  db->Close();
}

TEST(SqliteFile, StockShellSeesAProperDatabase) {
  ScratchDir dir;
  std::string file = dir.File("shop.db");
  MakeShop(file);
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
  // Tables and columns in order, with their declared types and NOT NULL.
  EXPECT_EQ("ID|INTEGER|1|1\nName|VARCHAR(20)|1|0\n",
            Shell(file, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('Customers');").out);
  // CURRENCY matches none of the type names SQLite looks for, so the column gets NUMERIC affinity.
  // That is why the view further down prints the total as 150 and not 150.0.
  EXPECT_EQ("OrderID|INTEGER\nCustomerID|INTEGER\nTotal|CURRENCY\n",
            Shell(file, "SELECT name, type FROM pragma_table_info('Orders');").out);
  // The unique index, the relation's foreign key with its actions, its
  // index, the view.
  EXPECT_EQ("Customers.ByName|1\n", Shell(file,
                                          "SELECT name, \"unique\" FROM pragma_index_list('Customers') "
                                          "WHERE origin = 'c';")
                                        .out);
  EXPECT_EQ(
      "Customers|CustomerID|ID|CASCADE|CASCADE\n",
      Shell(file, "SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('Orders');")
          .out);
  // Origin 'c' keeps only indexes made by CREATE INDEX and drops those that belong to key or
  // unique constraints. Index names share one namespace in a SQLite database, so the table name in
  // front lets two tables use the same index name.
  EXPECT_EQ("Orders.CustomersOrders\n",
            Shell(file, "SELECT name FROM pragma_index_list('Orders') WHERE origin = 'c';").out);
  EXPECT_EQ("1|1|150\n", Shell(file, "SELECT * FROM BigOrders;").out);
  // AUTOINCREMENT numbered the row; text compares without regard to case.
  EXPECT_EQ("1\n", Shell(file, "SELECT ID FROM Customers WHERE Name = 'ANN';").out);
  // The foreign key is enforced: an orphan is refused, a cascade runs.
  auto orphan = Shell(file, "PRAGMA foreign_keys=ON; INSERT INTO Orders VALUES (2, 42, 1);");
  // SQLite keeps foreign_keys per connection, not in the file, so each command that counts on
  // enforcement switches it on itself.
  EXPECT_NE(0, orphan.status);
  EXPECT_NE(std::string::npos, orphan.out.find("FOREIGN KEY constraint failed")) << orphan.out;
  // The only customer goes, and its only order goes with it through ON DELETE CASCADE. Both tables
  // are empty from here on.
  EXPECT_EQ("0\n", Shell(file, "PRAGMA foreign_keys=ON; DELETE FROM Customers; SELECT count(*) FROM Orders;").out);
  // Text sizes hold.
  auto longName = Shell(file, "INSERT INTO Customers (Name) VALUES ('abcdefghijklmnopqrstuvwxyz');");
  // The name has 26 letters and the field allows 20. SQLite does not enforce the length in
  // VARCHAR(20), so the refusal has to come from a CHECK constraint in the table.
  EXPECT_NE(0, longName.status);
  EXPECT_NE(std::string::npos, longName.out.find("CHECK constraint failed")) << longName.out;
  // The catalogue tables are there, and show as system tables.
  auto db = Workspace()->OpenDatabase(file);
  auto tds = db->GetTableDefs();
  int system = 0;
  for (int i = 0; i < tds->Count(); ++i) {
    auto t = tds->Item(i);
    // With a start position of 0, rfind can match only at the beginning of the name, which makes
    // this a prefix test.
    if (t->Name().rfind("MSys", 0) == 0) {
      EXPECT_NE(0, t->Attributes() & dao::dbSystemObject) << t->Name();
      ++system;
    } else {
      EXPECT_EQ(0, t->Attributes() & dao::dbSystemObject) << t->Name();
    }
  }
  // The loop would also pass if no MSys table were listed at all. The count proves that the first
  // branch ran, and it must be changed along with the number of catalogue tables.
  EXPECT_EQ(7, system);
  // The relation's index on the foreign table reads back as Foreign, so an
  // import leaves it to the relation.
  auto ix = db->GetTableDefs()->Item("Orders")->GetIndexes()->Item("CustomersOrders");
  // The index is asked for as CustomersOrders: the "Orders." that the shell shows in front is not
  // part of the name in the object model.
  EXPECT_TRUE(ix->Foreign());
  EXPECT_FALSE(ix->Unique());
  EXPECT_FALSE(db->GetTableDefs()->Item("Orders")->GetIndexes()->Item("PrimaryKey")->Foreign());
  db->Close();
}

// A database made by hand in the shell: no catalogue, composite keys,
// unique constraints, foreign keys with actions, views, odd types.
const char* kHandMade = R"(
CREATE TABLE artist (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, born DATE, fee DECIMAL(10,2), rating REAL DEFAULT 2.5, note VARCHAR(30) DEFAULT 'none', blob_data, flag BOOLEAN DEFAULT 1);
CREATE TABLE album (artist_id INTEGER NOT NULL, seq SMALLINT NOT NULL, title NVARCHAR(100), code CHAR(4),
  PRIMARY KEY (artist_id, seq),
  CONSTRAINT album_artist FOREIGN KEY (artist_id) REFERENCES artist(id) ON DELETE CASCADE ON UPDATE CASCADE);
CREATE TABLE track (id INTEGER PRIMARY KEY, artist_id INTEGER, album_seq INTEGER, len FLOAT, at TIMESTAMP,
  owner INTEGER REFERENCES artist,
  FOREIGN KEY (artist_id, album_seq) REFERENCES album (artist_id, seq) ON DELETE SET NULL);
CREATE UNIQUE INDEX track_len ON track(len DESC, id);
CREATE INDEX expr_ix ON track(len * 2);
CREATE VIEW long_tracks AS SELECT * FROM track WHERE len > 300;
INSERT INTO artist (name) VALUES ('A');
)";

TEST(SqliteFile, HandMadeDatabaseReadsBackAsDocumented) {
  ScratchDir dir;
  std::string file = dir.File("hand.db");
  ASSERT_EQ(0, Shell(file, kHandMade).status);
  auto db = Workspace()->OpenDatabase(file, false, true);
  auto tds = db->GetTableDefs();
  // AUTOINCREMENT makes SQLite add a table of its own, sqlite_sequence. It is not counted here,
  // and neither is the view.
  ASSERT_EQ(3, tds->Count());
  // The tables come in the order they were created. Sorted by name, album would be first.
  EXPECT_EQ("artist", tds->Item(0)->Name());
  EXPECT_EQ("album", tds->Item(1)->Name());
  EXPECT_EQ("track", tds->Item(2)->Name());

  struct Expect {
    const char* name;
    int32_t type, size, attributes;
    bool required;
    const char* defaultValue;
  };
  // The rows follow the column order of the CREATE TABLE. The id has 0x31, the 0x21 of the other
  // fixed-size fields plus 0x10 for AUTOINCREMENT, while text, memo and binary fields have 0x22. A
  // column without a type reads as long binary, and only a written NOT NULL makes a field
  // required, so the key itself is not. The text default comes back in double quotes.
  const Expect artist[] = {
      {"id", dao::dbLong, 4, 0x31, false, ""},
      {"name", dao::dbMemo, 0, 0x22, true, ""},
      {"born", dao::dbDate, 8, 0x21, false, ""},
      {"fee", dao::dbDecimal, 16, 0x21, false, ""},
      {"rating", dao::dbDouble, 8, 0x21, false, "2.5"},
      {"note", dao::dbText, 30, 0x22, false, "\"none\""},
      {"blob_data", dao::dbLongBinary, 0, 0x22, false, ""},
      {"flag", dao::dbBoolean, 1, 0x21, false, "CAST(1 AS INTEGER)"},
  };
  auto fields = tds->Item("artist")->GetFields();
  ASSERT_EQ(8, fields->Count());
  // Fields are fetched by position, so their order is checked too. The assertion on the count
  // keeps the index in range.
  for (int i = 0; i < 8; ++i) {
    auto f = fields->Item(i);
    SCOPED_TRACE(artist[i].name);
    EXPECT_EQ(artist[i].name, f->Name());
    EXPECT_EQ(artist[i].type, f->Type());
    EXPECT_EQ(artist[i].size, f->Size());
    EXPECT_EQ(artist[i].attributes, f->Attributes());
    EXPECT_EQ(artist[i].required, f->Required());
    EXPECT_EQ(artist[i].defaultValue, f->DefaultValue());
  }
  auto album = tds->Item("album");
  // SMALLINT maps to the 16-bit dbInteger, while a plain INTEGER such as artist.id maps to dbLong.
  EXPECT_EQ(dao::dbInteger, album->GetFields()->Item("seq")->Type());
  EXPECT_EQ(dao::dbText, album->GetFields()->Item("title")->Type());
  EXPECT_EQ(dao::dbChar, album->GetFields()->Item("code")->Type());
  EXPECT_EQ(4, album->GetFields()->Item("code")->Size());
  auto track = tds->Item("track");
  // FLOAT reads as Single although REAL reads as Double in artist.rating. SQLite stores both the
  // same way, so only the declared name tells them apart.
  EXPECT_EQ(dao::dbSingle, track->GetFields()->Item("len")->Type());
  EXPECT_EQ(dao::dbTimeStamp, track->GetFields()->Item("at")->Type());

  // Indexes: the rowid key, the UNIQUE constraint, the composite key; an
  // index on an expression has no fields to show and is left out.
  auto ai = tds->Item("artist")->GetIndexes();
  // SQLite keeps no separate index for an INTEGER PRIMARY KEY, because the rowid serves as the
  // key. The engine still has to show one for it, ahead of the UNIQUE constraint's.
  ASSERT_EQ(2, ai->Count());
  EXPECT_EQ("PrimaryKey", ai->Item(0)->Name());
  EXPECT_TRUE(ai->Item(0)->Primary());
  // The constraint has no name in the SQL, so the engine supplies one in place of SQLite's
  // internal sqlite_autoindex name.
  EXPECT_EQ("Unique1", ai->Item(1)->Name());
  EXPECT_TRUE(ai->Item(1)->Unique());
  EXPECT_FALSE(ai->Item(1)->Primary());
  auto bi = album->GetIndexes();
  // A foreign key makes no index in SQLite, so album_artist adds none here and the composite key
  // stands alone.
  ASSERT_EQ(1, bi->Count());
  EXPECT_TRUE(bi->Item(0)->Primary());
  ASSERT_EQ(2, bi->Item(0)->GetFields()->Count());
  EXPECT_EQ("artist_id", bi->Item(0)->GetFields()->Item(0)->Name());
  EXPECT_EQ("seq", bi->Item(0)->GetFields()->Item(1)->Name());
  auto ti = track->GetIndexes();
  ASSERT_EQ(2, ti->Count());
  EXPECT_EQ("track_len", ti->Item(1)->Name());
  // The direction belongs to each field of the index: the SQL puts DESC on len only.
  EXPECT_EQ(dao::dbDescending, ti->Item(1)->GetFields()->Item("len")->Attributes());

  // Foreign keys are relations, their actions attribute bits.
  auto rs = db->GetRelations();
  ASSERT_EQ(3, rs->Count());
  // This one has a CONSTRAINT name to look it up by. The two foreign keys of track are unnamed and
  // are fetched by position below, in the order they are written in the table.
  auto r0 = rs->Item("album_artist");
  EXPECT_EQ("artist", r0->Table());
  EXPECT_EQ("album", r0->ForeignTable());
  EXPECT_EQ(dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade, r0->Attributes());
  // The SQL says only REFERENCES artist. With no column named, the key refers to the parent's
  // primary key, which is the id expected below.
  auto r2 = rs->Item(1);
  EXPECT_EQ("artist", r2->Table());
  EXPECT_EQ("id", r2->GetFields()->Item(0)->Name());  // the parent's key
  EXPECT_EQ("owner", r2->GetFields()->Item(0)->ForeignName());
  auto r1 = rs->Item(2);
  EXPECT_EQ("album", r1->Table());
  EXPECT_EQ("track", r1->ForeignTable());
  EXPECT_EQ(0, r1->Attributes());  // SET NULL has no attribute bit
  ASSERT_EQ(2, r1->GetFields()->Count());
  // Name gives the parent's column and ForeignName the child's, paired by position: seq goes with
  // album_seq.
  EXPECT_EQ("seq", r1->GetFields()->Item(1)->Name());
  EXPECT_EQ("album_seq", r1->GetFields()->Item(1)->ForeignName());

  // Views are query definitions.
  ASSERT_EQ(1, db->GetQueryDefs()->Count());
  EXPECT_EQ("long_tracks", db->GetQueryDefs()->Item(0)->Name());
  // Only the SELECT is returned, without the CREATE VIEW part in front of it.
  EXPECT_EQ("SELECT * FROM track WHERE len > 300", db->GetQueryDefs()->Item(0)->SQL());
  db->Close();
  // Opening and reading changed nothing.
  EXPECT_EQ("", Shell(file, "SELECT name FROM sqlite_schema WHERE name LIKE 'MSys%';").out);
}

TEST(SqliteFile, HandMadeDatabaseTakesChangesAndGetsACatalogue) {
  ScratchDir dir;
  std::string file = dir.File("hand.db");
  ASSERT_EQ(0, Shell(file, kHandMade).status);
  auto db = Workspace()->OpenDatabase(file);
  // Deleting a relation made by another tool edits its table's definition.
  db->GetRelations()->Delete("album_artist");
  // With album_artist gone the rest move up by one: the owner key is now item 0 and the composite
  // key item 1. It has no name in the SQL, so the name to delete is read from the collection.
  db->GetRelations()->Delete(db->GetRelations()->Item(1)->Name());  // the composite key of track
  auto t = db->GetTableDefs()->Item("track");
  // A SQLite table definition has no place for a Description, so this needs the engine's own
  // tables, which the hand-made file lacked until now.
  t->GetProperties()->Append(t->CreateProperty("Description", dao::dbText, Variant::Str("Songs")));
  db->Close();
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_EQ("0\n", Shell(file, "SELECT count(*) FROM pragma_foreign_key_list('album');").out);
  EXPECT_EQ("artist|owner\n", Shell(file, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list('track');").out);
  auto again = Workspace()->OpenDatabase(file);
  // A new open reads the file again, so the deletions and the property must have been stored and
  // not just kept in memory.
  EXPECT_EQ(1, again->GetRelations()->Count());
  EXPECT_EQ("Songs", again->GetTableDefs()->Item("track")->GetProperties()->Item("Description")->Value().ToText());
  again->Close();
}

TEST(SqliteFile, ChangesBehindTheCataloguesBackWin) {
  ScratchDir dir;
  std::string file = dir.File("shop.db");
  MakeShop(file);
  // Another tool replaces Orders with a different definition and drops the view.
  ASSERT_EQ(0, Shell(file,
                     "PRAGMA foreign_keys=OFF; DROP VIEW BigOrders; DROP TABLE Orders;"
                     "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Total TEXT, Extra BLOB);")
                   .status);
  auto db = Workspace()->OpenDatabase(file);
  auto fields = db->GetTableDefs()->Item("Orders")->GetFields();
  // The old Orders had three columns as well, so the count alone proves little. The types of Total
  // and Extra show which definition was read.
  ASSERT_EQ(3, fields->Count());
  EXPECT_EQ(dao::dbLong, fields->Item(0)->Type());
  EXPECT_EQ(dao::dbMemo, fields->Item("Total")->Type());  // no longer the catalogue's Currency
  EXPECT_EQ(dao::dbLongBinary, fields->Item("Extra")->Type());
  // The new Orders has no foreign key, so the relation is gone although it was not deleted through
  // the object model.
  EXPECT_EQ(0, db->GetRelations()->Count());
  EXPECT_EQ(0, db->GetQueryDefs()->Count());
  db->Close();
}

}  // namespace
