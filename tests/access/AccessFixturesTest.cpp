// The five real Access files under fixtures/access, read through the
// engine and compared with their schemas as checked by hand (mdb-schema,
// mdb-tables -S, mdb-export of MSysRelationships and MSysQueries, mdb-prop).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "access/AccessTestUtil.h"
#include "engine/access/AccessEngine.h"

using access_test::Fixture;
using access_test::IsSystem;

namespace {

// One expected column. The specs are filled by position, and type, size and attributes share one
// integer type, so swapping two of them in a table below still compiles and shows up only as a
// failed comparison.
struct FieldSpec {
  std::string name;
  int32_t type;
  int32_t size;
  int32_t attributes;
  // Compared as text with what DefaultValue() returns. An empty string means the column is
  // expected to report no default, while the plain number columns expect "0".
  std::string defaultValue;
};

// One expected index. The four flags are positional: {"PrimaryKey", true, true, true, false, ...}
// reads as primary, unique, required and not foreign, and ".rC" with false, true, true, true is a
// non-primary index that has the other three.
struct IndexSpec {
  std::string name;
  bool primary, unique, required, foreign;
  // Key columns in key order. The list is compared as a whole, so the same columns in another
  // order fail.
  std::vector<std::string> fields;
};

// One expected user table. Fields and indexes are matched by position, so both lists must stand in
// the order the engine returns them, not in alphabetical or any other convenient order.
struct TableSpec {
  std::string name;
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;
};

// One expected relationship. The table is the referenced side and the foreign table holds the
// referring column: in Table3Table1 the pair {"id", "otherfk2"} means Table1.otherfk2 refers to
// Table3.id.
struct RelationSpec {
  std::string name, table, foreignTable;
  int32_t attributes;
  std::vector<std::pair<std::string, std::string>> fields;  // name, foreign name
};

// Everything one run of the parameterized test expects of a file. An empty relations or queries
// list is itself a claim that the file has none, because the counts are compared too.
struct FileSpec {
  std::string file;
  std::vector<std::string> systemTables;
  std::vector<TableSpec> tables;
  std::vector<RelationSpec> relations;
  // The SQL is checked by looking each query up by name, so this list may be in any order as long
  // as queryOrder then gives the listing order.
  std::vector<std::pair<std::string, std::string>> queries;  // name, SQL
  // The order the queries are listed in (the catalogue's), when not as above.
  std::vector<std::string> queryOrder = {};
};

constexpr int32_t kFixed = dao::dbFixedField;  // the file stores no updatable mark
constexpr int32_t kVariable = dao::dbVariableField;
// The fixed flag has to be part of this value, since the test compares attributes for equality and
// does not mask out the autonumber bit.
constexpr int32_t kCounter = kFixed | dao::dbAutoIncrField;

// The "many field types" table shared by testV1997 and testV2007.
TableSpec ManyTypesTable() {
  // Column H stands at position 7 counted from zero. The properties test further down relies on
  // that column of testV1997 for its ordinal position, its size of 8 and its default of "0".
  return {"Table1",
          {{"A", dao::dbText, 50, kVariable, ""},
           {"B", dao::dbText, 100, kVariable, ""},
           {"C", dao::dbByte, 1, kFixed, "0"},
           {"D", dao::dbInteger, 2, kFixed, "0"},
           {"E", dao::dbLong, 4, kFixed, "0"},
           {"F", dao::dbDouble, 8, kFixed, "0"},
           {"G", dao::dbDate, 8, kFixed, ""},
           {"H", dao::dbCurrency, 8, kFixed, "0"},
           {"I", dao::dbBoolean, 1, kFixed, ""}},
          {{"B", false, false, false, false, {"B"}}, {"PrimaryKey", true, true, true, false, {"A"}}}};
}

// A table with many columns and overlapping indexes, which checks that a long column list comes
// back complete and in order.
TableSpec WideTable() {
  TableSpec t{"Table2", {}, {}};
  // The upper bound is inclusive, giving column1 to column89. The names must match those in the
  // file, so the count starts at 1 and not at 0.
  for (int i = 1; i <= 89; ++i) t.fields.push_back({"column" + std::to_string(i), dao::dbText, 50, kVariable, ""});
  // "id" and "PrimaryKey" both cover column1 and must still be listed as two indexes. If they were
  // merged into one, the index count would be 4 instead of 5 and the test would stop there.
  t.indexes = {{"column10", false, false, false, false, {"column10"}},
               {"column14", false, false, false, false, {"column14"}},
               {"column75", false, false, false, false, {"column75"}},
               {"id", false, false, false, false, {"column1"}},
               {"PrimaryKey", true, true, true, false, {"column1"}}};
  return t;
}

// Both testV1997.mdb and testV2007.accdb use this list, so the two file formats must yield the
// same user schema. An edit here changes what is expected of both. In Table3 the autonumber column
// has an empty default, unlike the "0" of the plain Long columns.
std::vector<TableSpec> ManyTypesTables() {
  return {ManyTypesTable(),
          WideTable(),
          {"Table3",
           {{"a", dao::dbLong, 4, kCounter, ""}, {"b", dao::dbText, 50, kVariable, ""}},
           {{"id", false, false, false, false, {"a"}}, {"PrimaryKey", true, true, true, false, {"a"}}}},
          {"Table4",
           // A replication-ID autonumber: a GUID whose default is GenGUID().
           {{"name", dao::dbText, 50, kVariable, ""}, {"data", dao::dbGUID, 16, kFixed, "GenGUID()"}},
           {{"PrimaryKey", true, true, true, false, {"data"}}}}};
}

// primaryFirst: the primary key was made before the data index (the
// indexes are listed by their numbers, the order they were made in).
TableSpec RowDataTable(const std::string& name, bool twoData, bool unique, bool primaryFirst) {
  // The text column "row" comes first in each variant and carries the primary key. The parameters
  // change only the data columns, the DataIndex flags and the index order.
  TableSpec t{name, {{"row", dao::dbText, 50, kVariable, ""}}, {}};
  if (twoData) {
    t.fields.push_back({"data1", dao::dbText, 50, kVariable, ""});
    t.fields.push_back({"data2", dao::dbLong, 4, kFixed, "0"});
  } else {
    t.fields.push_back({"data", dao::dbText, 50, kVariable, ""});
  }
  // DataIndex spans all the data columns, in the order they were added above: data1 then data2, or
  // data alone.
  std::vector<std::string> dataFields =
      twoData ? std::vector<std::string>{"data1", "data2"} : std::vector<std::string>{"data"};
  // The unique parameter reaches DataIndex only; the primary key is unique and required whatever
  // the caller passes.
  t.indexes = {{"DataIndex", false, unique, false, false, dataFields},
               {"PrimaryKey", true, true, true, false, {"row"}}};
  // Works on the finished list, so it has to follow the assignment above. TableIgnoreNulls1 passes
  // true and expects PrimaryKey, DataIndex; TableIgnoreNulls1_temp passes false and expects
  // DataIndex, PrimaryKey.
  if (primaryFirst) std::swap(t.indexes[0], t.indexes[1]);
  return t;
}

// The empty last list means no indexes at all, not even a primary key, and the count comparison
// enforces that.
TableSpec ThreeTextColumns(const std::string& name) {
  return {name,
          {{"col1", dao::dbText, 50, kVariable, ""},
           {"col2", dao::dbText, 50, kVariable, ""},
           {"col3", dao::dbText, 50, kVariable, ""}},
          {}};
}

const std::vector<FileSpec>& Files() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. Within an entry the system and user tables are each listed in catalogue order.
  static const std::vector<FileSpec> files = {
      {"testV1997.mdb",
       {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships", "MSysModules2", "MSysModules"},
       ManyTypesTables(),
       {},
       {}},
      {"testV2007.accdb",
       {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships", "MSysComplexColumns",
        "MSysComplexType_UnsignedByte", "MSysComplexType_Short", "MSysComplexType_Long", "MSysComplexType_IEEESingle",
        "MSysComplexType_IEEEDouble", "MSysComplexType_GUID", "MSysComplexType_Decimal", "MSysComplexType_Text",
        "MSysComplexType_Attachment", "MSysNavPaneGroupCategories", "MSysNavPaneGroups", "MSysNavPaneGroupToObjects",
        "MSysAccessStorage", "MSysNavPaneObjectIDs"},
       ManyTypesTables(),
       {},
       {}},
      {"indexTestV1997.mdb",
       {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships", "MSysModules", "MSysModules2",
        "MSysAccessObjects"},
       {{"Table1",
         {{"id", dao::dbLong, 4, kFixed, "0"},
          {"otherfk1", dao::dbLong, 4, kFixed, "0"},
          {"otherfk2", dao::dbLong, 4, kFixed, "0"},
          {"data", dao::dbText, 50, kVariable, ""},
          {"otherfk3", dao::dbLong, 4, kFixed, "0"}},
         {{"id", false, false, false, false, {"id"}},
          {"PrimaryKey", true, true, true, false, {"id"}},
          // The foreign-key indexes that enforce the two relationships.
          {"Table2Table1", false, false, false, true, {"otherfk1"}},
          {"Table3Table1", false, false, false, true, {"otherfk2"}}}},
        {"Table2",
         {{"id", dao::dbLong, 4, kFixed, "0"}, {"data", dao::dbText, 50, kVariable, ""}},
         // ".rC": the referenced side's index of a relationship (Jet 3).
         {{"id", false, false, false, false, {"id"}},
          {"PrimaryKey", true, true, true, false, {"id"}},
          {".rC", false, true, true, true, {"id"}}}},
        {"Table3",
         {{"id", dao::dbLong, 4, kFixed, "0"}, {"data", dao::dbText, 50, kVariable, ""}},
         {{"id", false, false, false, false, {"id"}},
          {"PrimaryKey", true, true, true, false, {"id"}},
          {".rC", false, true, true, true, {"id"}}}}},
       // MSysRelationships holds Table3Table1's row first.
       {{"Table3Table1", "Table3", "Table1", dao::dbRelationUpdateCascade, {{"id", "otherfk2"}}},
        {"Table2Table1", "Table2", "Table1", dao::dbRelationDeleteCascade, {{"id", "otherfk1"}}}},
       {}},
      {"testIndexPropertiesV2003.mdb",
       {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships", "MSysAccessXML", "MSysNavPaneGroupCategories",
        "MSysNavPaneGroups", "MSysNavPaneGroupToObjects", "MSysNavPaneObjectIDs", "MSysAccessStorage"},
       {RowDataTable("TableIgnoreNulls1", false, false, true),
        RowDataTable("TableIgnoreNulls1_temp", false, false, false),
        RowDataTable("TableIgnoreNulls2", true, false, true),
        RowDataTable("TableIgnoreNulls2_temp", true, false, false),
        RowDataTable("TableUnique1_temp", false, true, true), RowDataTable("TableUnique2_temp", true, true, true)},
       {},
       {}},
      {"queryTestV2000.mdb",
       {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships", "MSysAccessObjects"},
       {ThreeTextColumns("Table1"), ThreeTextColumns("Table2"), ThreeTextColumns("Table3")},
       {},
       {{"AppendQuery",
         "INSERT INTO Table3 ( col2, col2, col3 )\r\n"
         "SELECT [Table1].[col2], [Table2].[col2], [Table2].[col3]\r\n"
         "FROM Table3, Table1 INNER JOIN Table2 ON [Table1].[col1]=[Table2].[col1];"},
        {"CrosstabQuery",
         "TRANSFORM Count([Table2].[col2]) AS CountOfcol2\r\n"
         "SELECT Table2_1.col1, [Table2].[col3], Avg(Table2_1.col2) AS AvgOfcol2\r\n"
         "FROM (Table1 INNER JOIN Table2 ON [Table1].[col1]=[Table2].[col1]) INNER JOIN Table2 AS Table2_1 ON "
         "[Table2].[col1]=Table2_1.col3\r\n"
         "WHERE ((([Table1].[col1])>\"10\") And ((Table2_1.col1) Is Not Null) And ((Avg(Table2_1.col2))>\"10\"))\r\n"
         "GROUP BY Table2_1.col1, [Table2].[col3]\r\n"
         "ORDER BY [Table2].[col3]\r\n"
         "PIVOT [Table1].[col1];"},
        {"DataDefinitionQuery", "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);"},
        {"DeleteQuery",
         "DELETE Table1.col1, Table1.col2, Table1.col3\r\n"
         "FROM Table1\r\n"
         "WHERE (((Table1.col1)>\"blah\"));"},
        {"MakeTableQuery",
         "SELECT Max(Table2.col1) AS MaxOfcol1, Table2.col2, Table3.col2 INTO Table4\r\n"
         "FROM (Table2 INNER JOIN Table1 ON Table2.col1 = Table1.col2) RIGHT JOIN Table3 ON Table1.col2 = "
         "Table3.col3\r\n"
         "GROUP BY Table2.col2, Table3.col2\r\n"
         "HAVING (((Max(Table2.col1))=\"buzz\") AND ((Table2.col2)<>\"blah\"));"},
        {"PassthroughQuery", "ALTER TABLE Table4 DROP COLUMN col5;"},
        {"SelectQuery",
         "SELECT DISTINCT Table1.*, Table2.col1, Table2.col2, Table3.col3\r\n"
         "FROM (Table1 LEFT JOIN Table3 ON Table1.col1 = Table3.col1) INNER JOIN Table2 ON (Table3.col1 = "
         "Table2.col1) AND (Table3.col1 = Table2.col2)\r\n"
         "WHERE (((Table2.col2)=\"foo\" Or (Table2.col2) In (\"buzz\",\"bazz\")))\r\n"
         "ORDER BY Table2.col1;"},
        // The union is kept as its two halves; the second operator is
        // UNION ALL (flag 1 of the query's flags row).
        {"UnionQuery",
         "Select Table1.col1, Table1.col2\r\n"
         "where Table1.col1 = \"foo\"\r\n"
         "UNION\r\n"
         "Select Table2.col1, Table2.col2\r\n"
         "UNION ALL\r\n"
         "Select Table3.col1, Table3.col2\r\n"
         "where Table3.col3 > \"blah\";"},
        {"UpdateQuery",
         "PARAMETERS [User Name] Text ( 255 );\r\n"
         "UPDATE Table1\r\n"
         "SET Table1.col1 = \"foo\", Table1.col2 = [Table2].[col3], [Table2].[col1] = [User Name]\r\n"
         "WHERE ((([Table2].[col1]) Is Not Null));"}},
       {"SelectQuery", "UpdateQuery", "AppendQuery", "DeleteQuery", "MakeTableQuery", "CrosstabQuery", "UnionQuery",
        "PassthroughQuery", "DataDefinitionQuery"}},
  };
  return files;
}

// Carries no state of its own. It only ties the FileSpec parameter to the test body, which runs
// once for each entry of Files().
class AccessFixture : public ::testing::TestWithParam<FileSpec> {};

// Goes from the outside in: file, table list, fields and indexes of each table, then relations and
// queries. Counts are compared with ASSERT before items are fetched by position, so a short
// collection ends the test instead of sending Item() past its end.
TEST_P(AccessFixture, ReadsTheSchemaTheFileHolds) {
  const FileSpec& want = GetParam();
  const std::string path = Fixture(want.file);
  // A file that is not recognised ends the test here, before an attempt to open it.
  ASSERT_TRUE(access_engine::IsAccessFile(path));
  auto db = access_engine::OpenAccessDatabase(path);
  EXPECT_EQ(db->Name(), path);

  // Tables: system ones flagged, all in the order of the catalogue's rows.
  auto tables = db->GetTableDefs();
  // The names are split into two lists that each keep the catalogue's order. How system and user
  // tables interleave is therefore not checked, only the order inside each group.
  std::vector<std::string> system, user;
  for (int32_t i = 0; i < tables->Count(); ++i) {
    auto t = tables->Item(i);
    (IsSystem(t->Attributes()) ? system : user).push_back(t->Name());
  }
  EXPECT_EQ(system, want.systemTables);
  std::vector<std::string> expectedUser;
  for (const auto& t : want.tables) expectedUser.push_back(t.name);
  // Fatal, unlike the system table check, because the loop below fetches each expected table by
  // name and needs all of them to exist.
  ASSERT_EQ(user, expectedUser);

  for (const auto& ts : want.tables) {
    // Adds the table name to failure messages raised in this pass of the loop; the field and index
    // loops nest their own names under it.
    SCOPED_TRACE(ts.name);
    auto t = tables->Item(ts.name);
    // Zero means that neither the system bits nor any other flag is set on a user table.
    EXPECT_EQ(t->Attributes(), 0);
    auto fields = t->GetFields();
    // A mismatch leaves the whole test, not just this table, so later tables, the relations and
    // the queries go unchecked in that run.
    ASSERT_EQ(fields->Count(), static_cast<int32_t>(ts.fields.size()));
    for (size_t i = 0; i < ts.fields.size(); ++i) {
      auto f = fields->Item(static_cast<int32_t>(i));
      const auto& fs = ts.fields[i];
      SCOPED_TRACE(fs.name);
      EXPECT_EQ(f->Name(), fs.name);
      EXPECT_EQ(f->Type(), fs.type);
      EXPECT_EQ(f->Size(), fs.size);
      EXPECT_EQ(f->Attributes(), fs.attributes);
      // Holds for key columns too: column A of Table1 in testV1997 is not required although its
      // PrimaryKey index is. The index flag must not leak into the field.
      EXPECT_FALSE(f->Required());
      EXPECT_EQ(f->DefaultValue(), fs.defaultValue);
      EXPECT_EQ(f->ValidationRule(), "");
      EXPECT_EQ(f->ValidationText(), "");
    }
    auto indexes = t->GetIndexes();
    ASSERT_EQ(indexes->Count(), static_cast<int32_t>(ts.indexes.size()));
    for (size_t i = 0; i < ts.indexes.size(); ++i) {
      auto x = indexes->Item(static_cast<int32_t>(i));
      const auto& xs = ts.indexes[i];
      SCOPED_TRACE(xs.name);
      EXPECT_EQ(x->Name(), xs.name);
      EXPECT_EQ(x->Primary(), xs.primary);
      EXPECT_EQ(x->Unique(), xs.unique);
      EXPECT_EQ(x->Required(), xs.required);
      EXPECT_EQ(x->Foreign(), xs.foreign);
      auto xf = x->GetFields();
      // Collected first and compared as one list, so a missing, extra or reordered key column is
      // reported with both full lists.
      std::vector<std::string> names;
      for (int32_t k = 0; k < xf->Count(); ++k) {
        names.push_back(xf->Item(k)->Name());
        EXPECT_EQ(xf->Item(k)->Attributes(), 0) << "ascending";
      }
      EXPECT_EQ(names, xs.fields);
    }
  }

  auto relations = db->GetRelations();
  ASSERT_EQ(relations->Count(), static_cast<int32_t>(want.relations.size()));
  for (size_t i = 0; i < want.relations.size(); ++i) {
    auto r = relations->Item(static_cast<int32_t>(i));
    const auto& rs = want.relations[i];
    EXPECT_EQ(r->Name(), rs.name);
    EXPECT_EQ(r->Table(), rs.table);
    EXPECT_EQ(r->ForeignTable(), rs.foreignTable);
    EXPECT_EQ(r->Attributes(), rs.attributes);
    auto rf = r->GetFields();
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each pair is the field on the referenced side followed by its partner in the foreign table,
    // the same order as in RelationSpec.
    for (int32_t k = 0; k < rf->Count(); ++k) pairs.emplace_back(rf->Item(k)->Name(), rf->Item(k)->ForeignName());
    EXPECT_EQ(pairs, rs.fields);
  }

  auto queries = db->GetQueryDefs();
  ASSERT_EQ(queries->Count(), static_cast<int32_t>(want.queries.size()));
  // Starts as a copy of queryOrder and falls back to the order of want.queries only when that is
  // empty. For queryTestV2000.mdb the listing must begin with SelectQuery although AppendQuery is
  // first in the spec; for a file without queries both lists stay empty.
  std::vector<std::string> names, wantNames = want.queryOrder;
  for (int32_t i = 0; i < queries->Count(); ++i) names.push_back(queries->Item(i)->Name());
  if (wantNames.empty())
    for (const auto& q : want.queries) wantNames.push_back(q.first);
  EXPECT_EQ(names, wantNames);
  // The text must match to the byte, including the "\r\n" line ends and the closing semicolon. The
  // name is streamed because no SCOPED_TRACE covers this loop.
  for (const auto& [name, sql] : want.queries) EXPECT_EQ(queries->Item(name)->SQL(), sql) << name;
}

// The lambda makes the test name suffix from the file name. GoogleTest accepts only letters,
// digits and underscores there and needs the suffixes to be unique: testV1997.mdb becomes
// testV1997_mdb.
INSTANTIATE_TEST_SUITE_P(Files, AccessFixture, ::testing::ValuesIn(Files()), [](const auto& info) {
  std::string n = info.param.file;
  // The cast to unsigned char matters because isalnum is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// ---------------------------------------------------------------------------
// Properties

TEST(AccessProperties, FieldsListTheBuiltInsThenTheStoredOnesWithTheirTypes) {
  auto db = access_engine::OpenAccessDatabase(Fixture("testV1997.mdb"));
  auto table = db->GetTableDefs()->Item("Table1");
  // Twenty names in the exact order they must be listed. The literal 20 used twice below is the
  // length of this list, so adding or removing a name means changing those as well.
  const std::vector<std::string> builtIns = {"Value",
                                             "Attributes",
                                             "CollatingOrder",
                                             "Type",
                                             "Name",
                                             "OrdinalPosition",
                                             "Size",
                                             "SourceField",
                                             "SourceTable",
                                             "ValidateOnSet",
                                             "DataUpdatable",
                                             "ForeignName",
                                             "DefaultValue",
                                             "ValidationRule",
                                             "ValidationText",
                                             "Required",
                                             "AllowZeroLength",
                                             "FieldSize",
                                             "OriginalValue",
                                             "VisibleValue"};
  auto props = table->GetFields()->Item("H")->GetProperties();
  // More than 20 makes positions 0 to 19 valid for the loop below and leaves at least one stored
  // property after them.
  ASSERT_GT(props->Count(), 20);
  for (size_t i = 0; i < builtIns.size(); ++i) EXPECT_EQ(props->Item(static_cast<int32_t>(i))->Name(), builtIns[i]);

  // The currency column H: mdb-prop lists DecimalPlaces 255, ColumnOrder 0,
  // Required no, ColumnHidden no, ColumnWidth -1, Format, DefaultValue 0
  // (in hash order; the blob stores them as listed below).
  struct Expected {
    const char* name;
    int32_t type;
    // The type word of the variant, checked apart from the DAO property type because a value could
    // have the right declared type and the wrong representation: DecimalPlaces needs both dbByte
    // and VT_UI1.
    uint16_t vt;
    std::string text;
  };
  // These are looked up by name, so their order here has no effect; the listing order is checked
  // separately through userDefined.
  const std::vector<Expected> expected = {{"DecimalPlaces", dao::dbByte, ole::VT_UI1, "255"},
                                          {"ColumnOrder", dao::dbInteger, ole::VT_I2, "0"},
                                          {"ColumnHidden", dao::dbBoolean, ole::VT_BOOL, "False"},
                                          {"ColumnWidth", dao::dbInteger, ole::VT_I2, "-1"},
                                          {"Format", dao::dbText, ole::VT_BSTR, "$#,##0.00;($#,##0.00)"}};
  std::vector<std::string> userDefined;
  // Begins at the first position after the built-ins, so only the stored properties are gathered.
  for (int32_t i = 20; i < props->Count(); ++i) userDefined.push_back(props->Item(i)->Name());
  EXPECT_EQ(userDefined,
            (std::vector<std::string>{"ColumnWidth", "ColumnOrder", "ColumnHidden", "Format", "DecimalPlaces"}))
      << "stored order; Required and DefaultValue are shown by the built-ins";
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    auto p = props->Item(e.name);
    EXPECT_EQ(p->Type(), e.type);
    EXPECT_EQ(p->Value().Type(), e.vt);
    EXPECT_EQ(p->Value().ToText(), e.text);
  }
  // Built-ins carry the field's own values.
  EXPECT_EQ(props->Item("DefaultValue")->Value().ToText(), "0");
  EXPECT_EQ(props->Item("Type")->Value().ToInt(), dao::dbCurrency);
  EXPECT_EQ(props->Item("Size")->Value().ToInt(), 8);
  EXPECT_EQ(props->Item("SourceTable")->Value().ToText(), "Table1");
  // Counted from zero: A is 0, so H, the eighth column, is 7.
  EXPECT_EQ(props->Item("OrdinalPosition")->Value().ToInt(), 7);
  EXPECT_EQ(props->Item("CollatingOrder")->Value().ToInt(), 1033);
}

TEST(AccessProperties, BinaryPropertiesAreLeftOutAndAbsentOnesRaise) {
  // Access 2000+ files give every column a binary GUID property; the
  // variant here has no byte payload, so such properties are not listed.
  auto db = access_engine::OpenAccessDatabase(Fixture("queryTestV2000.mdb"));
  auto table = db->GetTableDefs()->Item("table1");  // names match without regard to case
  auto props = table->GetFields()->Item("COL1")->GetProperties();
  // Scans the whole list, since a binary property under another name would also have to be absent.
  // VT_ARRAY is a flag bit combined with an element type, hence the mask instead of an equality
  // test.
  for (int32_t i = 0; i < props->Count(); ++i) {
    EXPECT_NE(props->Item(i)->Name(), "GUID");
    EXPECT_FALSE(props->Item(i)->Value().Type() & ole::VT_ARRAY);
  }
  EXPECT_EQ(props->Item("UnicodeCompression")->Value().ToBool(), true);
  // A try block instead of EXPECT_THROW, because the message text is checked along with the
  // exception type. FAIL is reached only when the lookup returns normally.
  try {
    props->Item("GUID");
    FAIL() << "GUID listed";
  } catch (const ole::EOleException& e) {
    EXPECT_STREQ(e.what(), "Property not found.");
  }
  // No table or query of the fixtures has a description.
  EXPECT_THROW(table->GetProperties()->Item("Description"), ole::EOleException);
  auto query = db->GetQueryDefs()->Item("SelectQuery");
  EXPECT_THROW(query->GetProperties()->Item("Description"), ole::EOleException);
  EXPECT_EQ(query->GetProperties()->Item("ODBCTimeout")->Value().ToInt(), 60);
  // The property and the accessor must give the same text, so this compares them with each other
  // and not with a literal.
  EXPECT_EQ(query->GetProperties()->Item("SQL")->Value().ToText(), query->SQL());
  auto pass = db->GetQueryDefs()->Item("PassthroughQuery");
  EXPECT_EQ(pass->GetProperties()->Item("Connect")->Value().ToText(), "ODBC;");
  EXPECT_EQ(pass->GetProperties()->Item("Type")->Value().ToInt(), 112);
}

TEST(AccessProperties, TableAttributesAreTheStoredFlagsWithTheSystemBits) {
  auto db = access_engine::OpenAccessDatabase(Fixture("testV2007.accdb"));
  auto tables = db->GetTableDefs();
  // MSysObjects Flags: 0x80000000 (catalogue), 0x80030000 (complex type
  // tables), 10 (navigation pane tables), 0 (user tables).
  EXPECT_EQ(tables->Item("MSysObjects")->Attributes(), static_cast<int32_t>(0x80000002));
  // The bit 2 is added to the stored flags: 0x80030000 becomes 0x80030002. The cast is needed
  // because the literal does not fit a signed 32-bit value, and the attribute comes back negative.
  EXPECT_EQ(tables->Item("MSysComplexType_Text")->Attributes(), static_cast<int32_t>(0x80030002));
  // Here the stored 10 (0xA) already contains the bit 2, and 0x80000000 is what gets added, giving
  // 0x8000000A.
  EXPECT_EQ(tables->Item("MSysNavPaneGroups")->Attributes(), static_cast<int32_t>(0x8000000A));
  EXPECT_EQ(tables->Item("Table3")->Attributes(), 0);
  // An empty table here and one with four rows below together show that the count comes from the
  // table and is not a constant.
  EXPECT_EQ(tables->Item("Table3")->GetProperties()->Item("RecordCount")->Value().ToInt(), 0);
  auto other = access_engine::OpenAccessDatabase(Fixture("indexTestV1997.mdb"));
  EXPECT_EQ(other->GetTableDefs()->Item("Table1")->GetProperties()->Item("RecordCount")->Value().ToInt(), 4);
}

TEST(AccessProperties, IndexAndRelationLookupsAreCaseInsensitive) {
  auto db = access_engine::OpenAccessDatabase(Fixture("indexTestV1997.mdb"));
  // The lookup ignores case, but the object found reports its stored spelling, not the one that
  // was asked for.
  EXPECT_EQ(db->GetRelations()->Item("table3table1")->Name(), "Table3Table1");
  EXPECT_EQ(db->GetTableDefs()->Item("TABLE1")->GetIndexes()->Item("primarykey")->Name(), "PrimaryKey");
  // Tables use a different message from the "Property not found." of a missing property, so the
  // text is compared as well.
  try {
    db->GetTableDefs()->Item("NoSuchTable");
    FAIL();
  } catch (const ole::EOleException& e) {
    EXPECT_STREQ(e.what(), "Item not found in this collection.");
  }
  // The two positions just outside the valid range of 0 to Count() - 1: one below the first item,
  // and Count() itself on the next line.
  EXPECT_THROW(db->GetTableDefs()->Item(-1), ole::EOleException);
  EXPECT_THROW(db->GetTableDefs()->Item(db->GetTableDefs()->Count()), ole::EOleException);
}

// A Date/Time Extended column (type 0x14) is a Date/Time field, fixed, of
// size 8 (not the Decimal its type code would be as a DAO type); its rows
// are read whole as text (tests/transfer/AccessRowsTest.cpp).
TEST(AccessProperties, AnExtendedDateColumnIsADateField) {
  auto db = access_engine::OpenAccessDatabase(Fixture("extendedDate.mdb"));
  auto fields = db->GetTableDefs()->Item("Moments")->GetFields();
  ASSERT_EQ(fields->Count(), 2);
  // Positions count from zero, so this is the second of the two columns asserted above.
  auto stamp = fields->Item(1);
  EXPECT_EQ(stamp->Name(), "Stamp");
  EXPECT_EQ(stamp->Type(), dao::dbDate);
  // The same type, size and attributes as the ordinary date column G of ManyTypesTable, so callers
  // see no difference between the two kinds.
  EXPECT_EQ(stamp->Size(), 8);
  EXPECT_EQ(stamp->Attributes(), dao::dbFixedField);
}

}  // namespace
