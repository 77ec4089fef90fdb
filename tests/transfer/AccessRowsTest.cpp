// The Access row reader against mdbtools' own exporter: every row of every
// table of the Access fixtures (user tables and the system tables, which
// hold the long text, OLE, date and Yes/No values the user tables lack),
// value by value; moved rows and the slots of dropped columns; and the
// reader process ending with its parent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/AccessExtract.h"
#include "engine/access/AccessRows.h"
#include "support/TempDir.h"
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
      {0.0, "1899-12-30 00:00:00"},
      {1.5, "1899-12-31 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
      {29932.0, "1981-12-12 00:00:00"},
      {2.99998, "1900-01-01 23:59:58"},    // rounds to the second
      {2.9999999, "1900-01-02 00:00:00"},  // rounds into the next day
      {-657434.0, "0100-01-01 00:00:00"},
      {2958465.999988426, "9999-12-31 23:59:59"},
      // Times on the first day: the time of day counts forward from its day.
      {-657434.5, "0100-01-01 12:00:00"},
      {-657434.999988426, "0100-01-01 23:59:59"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(access_engine::JetDateText(c.days, text)) << c.days;
    EXPECT_EQ(text, c.text) << c.days;
  }
  std::string text;
  for (double out : {-657435.0, -657435.5, 2958466.0, double(NAN), double(INFINITY)})
    EXPECT_FALSE(access_engine::JetDateText(out, text)) << out;
}

// Date/Time Extended (Access 2019): 42 ASCII bytes, days since 0001-01-01,
// the second of the day and its 100 ns units; every digit kept in the text.
TEST(AccessRows, ExtendedDatesBecomeTheStoredTextWithEveryDigit) {
  struct Case {
    const char* raw;  // the first 41 bytes; the zero byte is added
    const char* text;
  } cases[] = {
      {"0000000000000000000:0000000000000000000:7", "0001-01-01 00:00:00"},
      {"0000000000000693593:0000000000000000000:7", "1899-12-30 00:00:00"},
      {"0000000000000719162:0000000000000000001:7", "1970-01-01 00:00:00.0000001"},
      {"0000000000000719162:0000000000005000000:7", "1970-01-01 00:00:00.5"},
      {"0000000000000738944:0000000495301234567:7", "2024-02-29 13:45:30.1234567"},
      {"0000000000003652058:0000000863999999999:7", "9999-12-31 23:59:59.9999999"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(access_engine::ExtendedDateText(std::string(c.raw) + '\0', text)) << c.raw;
    EXPECT_EQ(text, c.text) << c.raw;
  }
  std::string text;
  for (const char* bad : {
           "0000000000003652059:0000000000000000000:7",  // past 9999-12-31
           "0000000000000719162:0000000864000000000:7",  // second 86400
           "0000000000000719162 0000000000000000000:7",  // no separator
           "00000000000007191x2:0000000000000000000:7",  // not a digit
           "9999999999999999999:0000000000000000000:7",  // days beyond any year
           "0000000000000719162:000000000000000000",     // cut short
       })
    EXPECT_FALSE(access_engine::ExtendedDateText(bad, text)) << bad;
}

// extendedDate.mdb (tests/fixtures/access/make-extended-date.py): the
// values worked out by hand from the dates the script stored; mdbtools
// cannot read the type, so mdb-export has nothing to compare with.
TEST(AccessRows, AnExtendedDateColumnIsReadWhole) {
  RowReader reader(AccessFixture("extendedDate.mdb"), {"Moments"});
  std::string name;
  std::vector<SourceColumn> columns;
  int64_t declared = 0;
  ASSERT_TRUE(reader.NextTable(name, columns, declared));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_TRUE(columns[1].carried);
  EXPECT_EQ(columns[1].type, 0x14);
  const std::vector<std::pair<int64_t, const char*>> expected = {{1, "2024-02-29 13:45:30.1234567"},
                                                                 {2, "0001-01-01 00:00:00"},
                                                                 {3, "9999-12-31 23:59:59.9999999"},
                                                                 {4, "1899-12-30 00:00:00"},
                                                                 {5, nullptr},
                                                                 {6, "1970-01-01 00:00:00.5"}};
  std::vector<Cell> cells;
  size_t row = 0;
  while (reader.NextRow(cells)) {
    ASSERT_LT(row, expected.size());
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].integer, expected[row].first);
    if (expected[row].second) {
      EXPECT_EQ(cells[1].kind, Cell::Text) << row;
      EXPECT_EQ(cells[1].bytes, expected[row].second) << row;
    } else {
      EXPECT_EQ(cells[1].kind, Cell::Null) << row;
    }
    ++row;
  }
  EXPECT_EQ(row, expected.size());
  // The four finer than a Date/Time holds: fractions of a second, year 1.
  ASSERT_EQ(reader.Notes().size(), 2u);
  EXPECT_EQ(reader.Notes()[1].finerDates, 4);
  EXPECT_FALSE(reader.NextTable(name, columns, declared));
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

TEST(AccessRows, SinglesKeepTheirOwnExactValue) {
  struct Case {
    float single;
    double stored;
  } cases[] = {
      {0.1f, 0.100000001490116119384765625},
      {0.15f, 0.1500000059604644775390625},
      {-2.5f, -2.5},
      {16777216.0f, 16777216.0},
      {3.4028235e38f, 340282346638528859811704183484516925440.0},
      {1e-45f, 1.40129846432481707092372958328991613128026194187651577e-45},
      {123.456f, 123.45600128173828125},
  };
  for (const Case& c : cases) EXPECT_EQ(access_engine::SingleAsDouble(c.single), c.stored) << c.single;
  EXPECT_TRUE(std::signbit(access_engine::SingleAsDouble(-0.0f)));
  EXPECT_TRUE(std::isnan(access_engine::SingleAsDouble(NAN)));
  EXPECT_TRUE(std::isinf(access_engine::SingleAsDouble(INFINITY)));
  // What Jet computes with them: the sum of two discounts of 0.15 is
  // 0.300000011920929 (not 0.3), and one of them is not equal to 0.15.
  const double discount = access_engine::SingleAsDouble(0.15f);
  EXPECT_EQ(discount + discount, 0.300000011920928955078125);
  EXPECT_NE(discount, 0.15);
  // 13.9 * 21 * (1 - Discount) / 100 as Jet reckons a line of an order.
  EXPECT_LT(13.9 * 21 * (1 - discount) / 100, 2.48115);
  // Compared with mdb-export's text for it, a Single is its own value once
  // that text is rounded to a float; a shortest-decimal double is not.
  SourceColumn single{"Discount", 6, true, ""};
  Cell exact{Cell::Real, 0, discount, ""}, shortest{Cell::Real, 0, 0.15, ""};
  EXPECT_EQ(Compare(single, exact, Field{"0.15", false}), "");
  EXPECT_EQ(Compare(single, exact, Field{"0.150000006", false}), "");
  EXPECT_NE(Compare(single, exact, Field{"0.1500001", false}), "");
  EXPECT_NE(Compare(single, shortest, Field{"0.15", false}), "");
}

}  // namespace

// Rows an update moved, and rows that keep the slots of dropped columns:
// real ones where the fixtures have them, else made by patching a copy of a
// fixture the way Access leaves such rows.
namespace {

using mdbexport::AccessFixture;
using mdbexport::Field;

constexpr size_t kPage = 4096;  // Jet 4 / ACE

// A copy of a fixture, patched byte by byte.
class PatchedFile {
 public:
  explicit PatchedFile(const std::string& fixture) {
    std::ifstream in(AccessFixture(fixture), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }
  unsigned U16(size_t at) const {
    return static_cast<unsigned char>(bytes_[at]) | static_cast<unsigned char>(bytes_[at + 1]) << 8;
  }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  void Put16(size_t at, unsigned v) {
    bytes_[at] = static_cast<char>(v);
    bytes_[at + 1] = static_cast<char>(v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
  }

  // Data pages: 12 the number of rows, 14 the row offset table.
  unsigned Rows(uint32_t page) const { return U16(page * kPage + 12); }
  size_t EntryAt(uint32_t page, unsigned slot) const { return page * kPage + 14 + 2 * slot; }
  unsigned Entry(uint32_t page, unsigned slot) const { return U16(EntryAt(page, slot)); }
  size_t Start(uint32_t page, unsigned slot) const { return Entry(page, slot) & 0x1FFF; }
  size_t End(uint32_t page, unsigned slot) const { return slot == 0 ? kPage : Start(page, slot - 1); }

  // A new, empty data page of the table whose definition is on `owner`,
  // at the end of the file (not in the table's usage map: only a pointer
  // leads there).
  uint32_t NewDataPage(uint32_t owner) {
    const uint32_t page = static_cast<uint32_t>(bytes_.size() / kPage);
    bytes_.append(kPage, '\0');
    bytes_[page * kPage] = 0x01;
    bytes_[page * kPage + 1] = 0x01;
    Put16(page * kPage + 2, kPage - 14);
    Put32(page * kPage + 4, owner);
    return page;
  }

  // What Access does when an update makes a row outgrow its place: the
  // row's bytes go to a new slot on `target` (flagged deleted, so that a
  // scan skips them), and its own slot keeps a pointer to them (row number,
  // 3-byte page number) with the moved flag.
  void MoveRow(uint32_t page, unsigned slot, uint32_t target) {
    const std::string row = bytes_.substr(page * kPage + Start(page, slot), End(page, slot) - Start(page, slot));
    const unsigned n = Rows(target);
    const size_t at = (n == 0 ? kPage : Start(target, n - 1)) - row.size();
    ASSERT_GE(at, 14 + 2 * (n + 1u)) << "no room on page " << target;
    bytes_.replace(target * kPage + at, row.size(), row);
    Put16(EntryAt(target, n), static_cast<unsigned>(at) | 0x8000);
    Put16(target * kPage + 12, n + 1);
    Put16(target * kPage + 2, U16(target * kPage + 2) - static_cast<unsigned>(row.size()) - 2);
    PointAt(page, slot, target, n);
  }
  // Makes a slot the header of a moved row, pointing at (page, row).
  void PointAt(uint32_t page, unsigned slot, uint32_t toPage, unsigned toRow) {
    const size_t at = page * kPage + Start(page, slot);
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              bytes_.begin() + static_cast<std::ptrdiff_t>(page * kPage + End(page, slot)), '\0');
    bytes_[at] = static_cast<char>(toRow);
    bytes_[at + 1] = static_cast<char>(toPage);
    bytes_[at + 2] = static_cast<char>(toPage >> 8);
    bytes_[at + 3] = static_cast<char>(toPage >> 16);
    Put16(EntryAt(page, slot), Entry(page, slot) | 0x4000);
  }

  // Drops column `number` from the one-page table definition on `page` the
  // way Access does without compacting: its descriptor and name go, the
  // table's maximum column count stays, and the rows keep its slot.
  void DropColumn(uint32_t page, unsigned number) {
    const size_t t = page * kPage;
    const unsigned columns = U16(t + 0x2D);
    const size_t descriptors = t + 63 + 12 * U32(t + 0x33);
    unsigned index = 0;
    while (index < columns && U16(descriptors + 25 * index + 5) != number) ++index;
    ASSERT_LT(index, columns) << "no column " << number;
    const bool fixed = bytes_[descriptors + 25 * index + 15] & 0x01;
    size_t name = descriptors + 25 * columns;
    for (unsigned i = 0; i < index; ++i) name += 2 + U16(name);
    const size_t nameLen = 2 + U16(name);
    bytes_.erase(name, nameLen);
    bytes_.erase(descriptors + 25 * index, 25);
    bytes_.insert(t + kPage - 25 - nameLen, 25 + nameLen, '\0');  // the page keeps its size
    Put16(t + 0x2D, columns - 1);
    if (!fixed) Put16(t + 0x2B, U16(t + 0x2B) - 1);
    Put32(t + 8, U32(t + 8) - static_cast<uint32_t>(25 + nameLen));
    Put16(t + 2, U16(t + 2) + static_cast<unsigned>(25 + nameLen));
  }

  std::string Save(const TempDir& dir, const std::string& name) const {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes_;
    return path;
  }

 private:
  std::string bytes_;
};

struct TableRows {
  std::vector<SourceColumn> columns;
  std::vector<std::vector<Cell>> rows;
  int64_t counted = 0;  // what the reader counts without rows
};

TableRows ReadTable(const std::string& file, const std::string& table) {
  TableRows out;
  std::string name;
  int64_t declared = 0;
  {
    RowReader reader(file, {table});
    EXPECT_TRUE(reader.NextTable(name, out.columns, declared));
    std::vector<Cell> cells;
    while (reader.NextRow(cells)) out.rows.push_back(cells);
    EXPECT_FALSE(reader.NextTable(name, out.columns, declared));
  }
  std::vector<SourceColumn> columns;
  RowReader counter(file, {table}, false);
  EXPECT_TRUE(counter.NextTable(name, columns, out.counted));
  return out;
}

// What differs between one of our rows and one of mdb-export's (empty: nothing).
std::string RowDiff(const std::vector<SourceColumn>& columns, const std::vector<Cell>& ours,
                    const std::vector<Field>& theirs) {
  if (theirs.size() != columns.size()) return "mdb-export gives " + std::to_string(theirs.size()) + " columns";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].carried) continue;
    std::string d = Compare(columns[i], ours[i], theirs[i]);
    if (!d.empty()) return columns[i].name + ": " + d + ", mdb-export gives [" + theirs[i].text + "]";
  }
  return "";
}

// Our rows against mdb-export's (its header first): the same rows in the
// same order, or, `anyOrder`, the same rows each matched once.
void ExpectRows(const TableRows& ours, const std::vector<std::vector<Field>>& csv, bool anyOrder) {
  ASSERT_FALSE(csv.empty());
  ASSERT_EQ(csv[0].size(), ours.columns.size());
  for (size_t i = 0; i < ours.columns.size(); ++i) EXPECT_EQ(ours.columns[i].name, csv[0][i].text);
  ASSERT_EQ(ours.rows.size(), csv.size() - 1);
  EXPECT_EQ(ours.counted, static_cast<int64_t>(ours.rows.size()));
  std::vector<bool> used(csv.size(), false);
  for (size_t r = 0; r < ours.rows.size(); ++r) {
    if (!anyOrder) {
      EXPECT_EQ(RowDiff(ours.columns, ours.rows[r], csv[r + 1]), "") << "row " << r;
      continue;
    }
    size_t match = 1;
    while (match < csv.size() && (used[match] || !RowDiff(ours.columns, ours.rows[r], csv[match]).empty())) ++match;
    EXPECT_LT(match, csv.size()) << "our row " << r << " is not among mdb-export's rows";
    if (match < csv.size()) used[match] = true;
  }
}

TEST(AccessRows, RowsAnUpdateMovedAreReadOnceAtTheirOwnSlot) {
  // Access moved rows of these two system tables to other pages: the
  // header's slot points there, the new place is flagged deleted.
  // mdb-export reads such a row where it now lies; the reader reads it at
  // its slot, so the rows are the same and only their order differs.
  const std::string file = AccessFixture("testV2007.accdb");
  for (const char* table : {"MSysNavPaneGroupCategories", "MSysAccessStorage"}) {
    SCOPED_TRACE(table);
    TableRows ours = ReadTable(file, table);
    ExpectRows(ours, Export(file, table), true);
  }
  // The category at slot 1 of its page lives on another page: it comes
  // second, where mdb-export gives it last.
  TableRows categories = ReadTable(file, "MSysNavPaneGroupCategories");
  ASSERT_EQ(categories.rows.size(), 3u);
  size_t id = 0;
  while (id < categories.columns.size() && categories.columns[id].name != "Id") ++id;
  ASSERT_LT(id, categories.columns.size());
  std::vector<int64_t> ids;
  for (const auto& row : categories.rows) ids.push_back(row[id].integer);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
}

// Table1 of testV2007.accdb: definition on page 62, its two rows on page 64.
constexpr uint32_t kTable1Def = 62, kTable1Data = 64;

TEST(AccessRows, MovedRowsAreFollowedToWhereverTheyLie) {
  struct Case {
    const char* what;
    std::function<void(PatchedFile&)> patch;
    bool mdbtoolsSeesAll;  // the new places are on pages its usage map lists
  } cases[] = {
      {"moved on its own page", [](PatchedFile& f) { f.MoveRow(kTable1Data, 0, kTable1Data); }, true},
      {"both moved to another page",
       [](PatchedFile& f) {
         const uint32_t other = f.NewDataPage(kTable1Def);
         f.MoveRow(kTable1Data, 1, other);
         f.MoveRow(kTable1Data, 0, other);
       },
       false},
      {"moved twice (a chain of two pointers)",
       [](PatchedFile& f) {
         const uint32_t first = f.NewDataPage(kTable1Def);
         const uint32_t second = f.NewDataPage(kTable1Def);
         f.MoveRow(kTable1Data, 0, first);
         f.MoveRow(first, 0, second);
       },
       false},
  };
  const std::string original = AccessFixture("testV2007.accdb");
  const auto expected = Export(original, "Table1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("moved");
    PatchedFile f("testV2007.accdb");
    c.patch(f);
    const std::string file = f.Save(dir, "moved.accdb");
    TableRows ours = ReadTable(file, "Table1");
    // Every row once, in the original order.
    ExpectRows(ours, expected, false);
    if (c.mdbtoolsSeesAll) ExpectRows(ours, Export(file, "Table1"), true);
  }
}

TEST(AccessRows, BrokenMovedRowPointersGiveAClearError) {
  struct Case {
    const char* what;
    std::function<void(PatchedFile&)> patch;
    const char* error;
  } cases[] = {
      {"a pointer to itself", [](PatchedFile& f) { f.PointAt(kTable1Data, 0, kTable1Data, 0); }, "run in a loop"},
      {"two pointers to each other",
       [](PatchedFile& f) {
         f.PointAt(kTable1Data, 0, kTable1Data, 1);
         f.PointAt(kTable1Data, 1, kTable1Data, 0);
       },
       "run in a loop"},
      {"a page past the file's end", [](PatchedFile& f) { f.PointAt(kTable1Data, 1, 0xFFFFFF, 0); },
       "lies outside the file"},
      {"the file's first page", [](PatchedFile& f) { f.PointAt(kTable1Data, 1, 0, 0); },
       "points to a page that is not one of the table's"},
      {"a data page of another table", [](PatchedFile& f) { f.PointAt(kTable1Data, 0, 59, 0); },
       "points to a page that is not one of the table's"},
      {"a row its page does not have", [](PatchedFile& f) { f.PointAt(kTable1Data, 0, kTable1Data, 7); },
       "points to a row its page does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("moved");
    PatchedFile f("testV2007.accdb");
    c.patch(f);
    const std::string file = f.Save(dir, "broken.accdb");
    for (bool withRows : {true, false}) {
      try {
        RowReader reader(file, {"Table1"}, withRows);
        std::string name;
        std::vector<SourceColumn> columns;
        int64_t declared = 0;
        std::vector<Cell> cells;
        while (reader.NextTable(name, columns, declared))
          while (reader.NextRow(cells)) {
          }
        ADD_FAILURE() << "no error, with rows " << withRows;
      } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Cannot read Access file '" + file + "'"), std::string::npos) << what;
        EXPECT_NE(what.find("table 'Table1'"), std::string::npos) << what;
        EXPECT_NE(what.find(c.error), std::string::npos) << what;
      }
    }
  }
}

TEST(AccessRows, RowsKeepTheSlotsOfDroppedColumns) {
  // Table1: A, B text (variable), C Byte, D Integer, E Long, F Double,
  // G Date, H Currency (fixed), I Yes/No. Dropping columns leaves the rows
  // with nine slots; the others are found by their numbers and offsets.
  struct Case {
    std::vector<unsigned> dropped;  // column numbers
  } cases[] = {{{3}}, {{1}}, {{1, 3}}, {{0, 5}}};
  const std::string original = AccessFixture("testV2007.accdb");
  const auto whole = Export(original, "Table1");
  for (const Case& c : cases) {
    std::string what;
    for (unsigned n : c.dropped) what += " " + std::to_string(n);
    SCOPED_TRACE("dropped" + what);
    TempDir dir("dropped");
    PatchedFile f("testV2007.accdb");
    for (unsigned n : c.dropped) f.DropColumn(kTable1Def, n);
    const std::string file = f.Save(dir, "dropped.accdb");
    TableRows ours = ReadTable(file, "Table1");
    ASSERT_EQ(ours.columns.size(), 9 - c.dropped.size());
    // The original file's rows without the dropped columns ...
    auto expected = whole;
    for (auto& row : expected)
      for (auto n = c.dropped.rbegin(); n != c.dropped.rend(); ++n) row.erase(row.begin() + *n);
    ExpectRows(ours, expected, false);
    // ... as mdb-export reads the patched file.
    ExpectRows(ours, Export(file, "Table1"), false);
  }
}

}  // namespace

namespace {

// A reader must not outlive the process that started it (a transfer killed
// with SIGKILL, say): it gets SIGKILL then, also when that process was gone
// before the reader had set itself up. The test process collects the
// orphaned reader (as a subreaper) to see how it ended.
TEST(AccessRows, AReaderDiesWithTheProcessThatStartedIt) {
  // Whatever an assertion leaves: no parent left pausing, no subreaper.
  struct Cleanup {
    pid_t parent = -1;
    ~Cleanup() {
      if (parent > 0) {
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
      }
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } cleanup;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool goneBeforeSetUp : {false, true}) {
    SCOPED_TRACE(goneBeforeSetUp ? "the parent gone before the set-up" : "the parent killed while the reader runs");
    int talk[2], pids[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, talk), 0);
    ASSERT_EQ(pipe(pids), 0);
    const pid_t parent = cleanup.parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      close(talk[0]);
      close(pids[0]);
      const pid_t self = getpid();
      const pid_t reader = fork();
      if (reader == 0) {
        close(pids[1]);
        char c;
        if (goneBeforeSetUp && read(talk[1], &c, 1) != 1) _exit(2);
        const int fd = access_engine::extract::SetUpReaderChild(talk[1], self);
        if (write(fd, "r", 1) != 1) _exit(2);
        while (read(fd, &c, 1) > 0) {  // until the test hangs up
        }
        _exit(0);
      }
      if (write(pids[1], &reader, sizeof reader) != sizeof reader) _exit(2);
      close(talk[1]);
      close(pids[1]);
      for (;;) pause();
    }
    close(talk[1]);
    close(pids[1]);
    pid_t reader = -1;
    ASSERT_EQ(read(pids[0], &reader, sizeof reader), static_cast<ssize_t>(sizeof reader));
    close(pids[0]);
    char c = 0;
    if (!goneBeforeSetUp) {
      ASSERT_EQ(read(talk[0], &c, 1), 1);  // the reader has set itself up
    }
    kill(parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    cleanup.parent = -1;
    if (goneBeforeSetUp) {
      ASSERT_EQ(write(talk[0], "g", 1), 1);
    }
    // A reader still alive now reads on until this end closes, then exits.
    close(talk[0]);
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
}

}  // namespace
