// The Access row reader against mdbtools' own exporter: every row of every
// table of the Access fixtures (user tables and the system tables, which
// hold the long text, OLE, date and Yes/No values the user tables lack),
// value by value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/AccessRows.h"
#include "transfer/MdbExport.h"

namespace {

using access_engine::Cell;
using access_engine::RowReader;
using access_engine::SourceColumn;
using namespace mdbexport;

void CheckTables(const std::string& file, const std::vector<std::string>& tables, int64_t& compared) {
  RowReader reader(file, tables);
  std::string name;
  std::vector<SourceColumn> columns;
  int64_t declared = 0;
  std::vector<Cell> cells;
  std::vector<int64_t> counts;
  while (reader.NextTable(name, columns, declared)) {
    SCOPED_TRACE(file + " table " + name);
    auto csv = ParseCsv(Shell("mdb-export -0 " + std::string(kNull) + " -b hex -T '%Y-%m-%d %H:%M:%S' " + Quoted(file) +
                              " " + Quoted(name)));
    ASSERT_FALSE(csv.empty());
    ASSERT_EQ(csv[0].size(), columns.size());
    size_t row = 1;
    while (reader.NextRow(cells)) {
      ASSERT_LT(row, csv.size()) << "more rows than mdb-export gives";
      ASSERT_EQ(cells.size(), csv[row].size());
      for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].carried) continue;
        EXPECT_EQ(Compare(columns[i], cells[i], csv[row][i]), "")
            << "row " << row << " column " << columns[i].name << " (type " << columns[i].type << "): mdb-export gives ["
            << csv[row][i].text << "]";
        ++compared;
      }
      ++row;
    }
    EXPECT_EQ(row, csv.size()) << "fewer rows than mdb-export gives";
    counts.push_back(static_cast<int64_t>(row - 1));
  }
  // Counting alone gives the same numbers.
  RowReader counter(file, tables, false);
  size_t t = 0;
  while (counter.NextTable(name, columns, declared)) {
    ASSERT_LT(t, counts.size());
    EXPECT_EQ(declared, counts[t++]) << name;
  }
}

TEST(AccessRows, EveryValueOfEveryFixtureAsMdbExportReadsIt) {
  for (const char* f : {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb", "testIndexPropertiesV2003.mdb",
                        "testV2007.accdb"}) {
    const std::string file = AccessFixture(f);
    int64_t compared = 0;
    CheckTables(file, {}, compared);
    // The system tables: long text (query SQL), OLE values (property
    // blobs), dates, Yes/No and binary values.
    CheckTables(file, {"MSysObjects", "MSysQueries", "MSysRelationships", "MSysACEs"}, compared);
    EXPECT_GT(compared, 0) << f;
  }
}

TEST(AccessRows, AMissingOrDamagedFileGivesAClearError) {
  for (const std::string& path :
       {std::string("/nonexistent/x.mdb"), std::string(SCHEMORA_FIXTURES) + "/access/README.md"}) {
    try {
      RowReader reader(path, {});
      std::string name;
      std::vector<SourceColumn> columns;
      int64_t declared;
      while (reader.NextTable(name, columns, declared)) {
      }
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot read Access file"), std::string::npos) << e.what();
    }
  }
}

TEST(AccessRows, JetDatesBecomeTheStoredText) {
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00"},       {1.5, "1899-12-31 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},     {29932.0, "1981-12-12 00:00:00"},
      {2.99998, "1900-01-01 23:59:58"},    // rounds to the second
      {2.9999999, "1900-01-02 00:00:00"},  // rounds into the next day
      {-657434.0, "0100-01-01 00:00:00"}, {2958465.999988426, "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(access_engine::JetDateText(c.days, text)) << c.days;
    EXPECT_EQ(text, c.text) << c.days;
  }
  std::string text;
  for (double out : {-657435.0, 2958466.0, double(NAN), double(INFINITY)})
    EXPECT_FALSE(access_engine::JetDateText(out, text)) << out;
}

}  // namespace

namespace {

TEST(AccessRows, CalculatedColumnsAreNamedAndNotRead) {
  access_engine::RowReader reader(mdbexport::AccessFixture("testV1997.mdb"), {"Table1"}, true, {{"table1", "b"}});
  std::string name;
  std::vector<access_engine::SourceColumn> columns;
  int64_t declared = 0;
  ASSERT_TRUE(reader.NextTable(name, columns, declared));
  ASSERT_GE(columns.size(), 2u);
  EXPECT_TRUE(columns[0].carried);
  EXPECT_FALSE(columns[1].carried);
  EXPECT_EQ(columns[1].kind, "calculated");
  std::vector<access_engine::Cell> cells;
  int rows = 0;
  while (reader.NextRow(cells)) {
    ++rows;
    EXPECT_EQ(cells[0].kind, access_engine::Cell::Text);
    EXPECT_EQ(cells[1].kind, access_engine::Cell::Null);
  }
  EXPECT_EQ(rows, 2);
  EXPECT_FALSE(reader.NextTable(name, columns, declared));
}

}  // namespace

namespace {

TEST(AccessRows, SinglesKeepTheirShortestDecimalForm) {
  struct Case {
    float single;
    double stored;
  } cases[] = {
      {0.1f, 0.1},     {-2.5f, -2.5}, {16777216.0f, 16777216.0}, {3.4028235e38f, 3.4028235e38},
      {1e-45f, 1e-45}, {0.3f, 0.3},   {123.456f, 123.456},
  };
  for (const Case& c : cases) EXPECT_EQ(access_engine::SingleAsDouble(c.single), c.stored) << c.single;
  EXPECT_TRUE(std::signbit(access_engine::SingleAsDouble(-0.0f)));
  EXPECT_TRUE(std::isnan(access_engine::SingleAsDouble(NAN)));
}

}  // namespace
