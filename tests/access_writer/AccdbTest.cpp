// Access 2007 (ACE 12, .accdb) files: what the writer makes for a new
// .accdb, read back with mdbtools' programs (mdb-ver, mdb-tables,
// mdb-schema, mdb-prop, mdb-queries, mdb-export, mdb-count) and with the
// project's own reader, and compared with the Jet 4 (.mdb) file the same
// description gives: both formats share every page layout, so everything
// read from them but the version is the same. Index pages, which mdbtools
// does not read, are walked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/AccessRows.h"
#include "engine/access/writer/JetWriter.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

using namespace access_writer;

namespace {

namespace fs = std::filesystem;
using clitest::Result;

std::string Shell(const std::string& cmd) { return mdbexport::ShellWithErrors(cmd); }
std::string Q(const std::string& s) { return mdbexport::Quoted(s); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string Fixture(const std::string& name) { return std::string(SCHEMORA_FIXTURES) + "/access/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint32_t U16(const std::string& f, size_t at) {
  return static_cast<unsigned char>(f[at]) | (static_cast<unsigned char>(f[at + 1]) << 8);
}
uint32_t U32(const std::string& f, size_t at) { return U16(f, at) | (U16(f, at + 2) << 16); }

// The Id (first definition page) of a table, from MSysObjects.
uint32_t TableId(const std::string& file, const std::string& name) {
  std::istringstream rows(Shell("mdb-export -Q -d '|' " + Q(file) + " MSysObjects"));
  std::string line;
  std::getline(rows, line);  // header: Id|ParentId|Name|...
  while (std::getline(rows, line)) {
    const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    if (a != std::string::npos && c != std::string::npos && line.substr(b + 1, c - b - 1) == name)
      return static_cast<uint32_t>(std::stoul(line.substr(0, a)));
  }
  return 0;
}

// The leaf entries of real index `n` of the table whose definition starts
// on page `tdef`, in tree order, as (key, data page, row). On the way: every
// page is an index page of the table, every node entry repeats the last
// entry under its child, every entry points at a row of one of the table's
// data pages, and the entries are in order.
struct Entry {
  std::string key;
  uint32_t page = 0;
  uint32_t row = 0;
};
std::vector<Entry> IndexEntries(const std::string& file, uint32_t tdef, size_t n, int* depth = nullptr) {
  std::vector<std::string> raw;
  int deepest = 0;
  std::function<void(uint32_t, int)> walk = [&](uint32_t page, int level) {
    const size_t base = static_cast<size_t>(page) * 4096;
    ASSERT_LT(base, file.size());
    const auto type = static_cast<uint8_t>(file[base]);
    ASSERT_TRUE(type == 3 || type == 4) << "page " << page;
    ASSERT_EQ(U32(file, base + 4), tdef);
    ASSERT_EQ(U16(file, base + 24), 0u);  // written without shared prefixes
    deepest = std::max(deepest, level + 1);
    std::vector<std::string> list;
    size_t start = 0;
    for (size_t bit = 0; bit < 453 * 8; ++bit)
      if (static_cast<unsigned char>(file[base + 27 + bit / 8]) & (1u << (bit % 8))) {
        list.push_back(file.substr(base + 480 + start, bit - start));
        start = bit;
      }
    if (type == 4) {
      raw.insert(raw.end(), list.begin(), list.end());
      return;
    }
    for (const auto& e : list) {
      const std::string child = e.substr(e.size() - 4);
      walk((static_cast<unsigned char>(child[0]) << 24) | (static_cast<unsigned char>(child[1]) << 16) |
               (static_cast<unsigned char>(child[2]) << 8) | static_cast<unsigned char>(child[3]),
           level + 1);
      ASSERT_FALSE(raw.empty());
      ASSERT_EQ(raw.back(), e.substr(0, e.size() - 4));
    }
    if (const uint32_t tail = U32(file, base + 20)) walk(tail, level + 1);
  };
  const size_t base = static_cast<size_t>(tdef) * 4096;
  const uint32_t numReal = U32(file, base + 0x33), numCols = U16(file, base + 0x2D);
  size_t off = base + 63 + 12 * numReal + 25 * numCols;
  for (uint32_t i = 0; i < numCols; ++i) off += 2 + U16(file, off);
  walk(U32(file, off + 52 * n + 38), 0);
  if (depth) *depth = deepest;
  std::vector<Entry> out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string& e = raw[i];
    Entry x;
    x.key = e.substr(0, e.size() - 4);
    for (size_t k = e.size() - 4; k < e.size() - 1; ++k) x.page = x.page << 8 | static_cast<unsigned char>(e[k]);
    x.row = static_cast<unsigned char>(e.back());
    const size_t pb = static_cast<size_t>(x.page) * 4096;
    EXPECT_EQ(file[pb], 1) << "entry " << i << " points at page " << x.page;
    EXPECT_EQ(U32(file, pb + 4), tdef);
    EXPECT_LT(x.row, U16(file, pb + 12));
    if (i > 0) {
      EXPECT_LE(raw[i - 1], e) << "entries " << i - 1 << " and " << i;
    }
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<std::string> Keys(const std::vector<Entry>& entries) {
  std::vector<std::string> keys;
  for (const Entry& e : entries) keys.push_back(e.key);
  return keys;
}

// Every row of a table through the project's reader, each cell as text.
std::vector<std::vector<std::string>> ReadWithEngine(const std::string& file, const std::string& table) {
  access_engine::RowReader reader(file, {table});
  std::string name;
  std::vector<access_engine::SourceColumn> columns;
  int64_t declared = 0;
  std::vector<std::vector<std::string>> rows;
  if (!reader.NextTable(name, columns, declared)) return rows;
  std::vector<access_engine::Cell> cells;
  while (reader.NextRow(cells)) {
    std::vector<std::string> row;
    for (const auto& c : cells) {
      char buf[64];
      switch (c.kind) {
        case access_engine::Cell::Null:
          row.emplace_back("NULL");
          break;
        case access_engine::Cell::Integer:
          row.push_back(std::to_string(c.integer));
          break;
        case access_engine::Cell::Real:
          std::snprintf(buf, sizeof buf, "%.17g", c.real);
          row.emplace_back(buf);
          break;
        case access_engine::Cell::Text:
        case access_engine::Cell::Blob:
          row.push_back((c.kind == access_engine::Cell::Blob ? "x'" : "'") + c.bytes + "'");
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// What mdbtools reads of a table: its definition with indexes, its stored
// properties and every row.
std::string MdbtoolsTable(const std::string& file, const std::string& table) {
  return Shell("mdb-schema --indexes -T " + Q(table) + " " + Q(file) + " postgres") +
         Shell("mdb-prop " + Q(file) + " " + Q(table)) + Shell("mdb-count " + Q(file) + " " + Q(table)) +
         Shell("mdb-export -b hex -0 NULL -T '%Y-%m-%d %H:%M:%S' " + Q(file) + " " + Q(table));
}

WriteOptions Ace() {
  WriteOptions o;
  o.format = FileFormat::Ace12;
  o.created = 45000.25;
  return o;
}
WriteOptions Jet() {
  WriteOptions o;
  o.created = 45000.25;
  return o;
}

// ---------------------------------------------------------------------------

// Page 0 is Access 2007's, with the creation date asked for and the empty
// password's mask derived from it; the system tables Access 2007 expects
// are there with their rows, and mdb-ver says ACE12.
TEST(AccdbWriter, PageZeroAndTheSystemTablesAreAccess2007s) {
  TempDir dir("accdb");
  const std::string f = dir.File("small.accdb");
  JetTable t{"People", {{"ID", JetType::Long, 0, 18, 0, true, true}, {"Name", JetType::Text, 30}}, {"ID"}, {}};
  t.rows = {{std::nullopt, "Ann"}, {std::nullopt, "Bo"}};
  WriteJet4(f, {t}, {}, Ace());
  EXPECT_EQ(Shell("mdb-ver " + Q(f)), "ACE12\n");
  EXPECT_EQ(Shell("mdb-tables -1 " + Q(f)), "People\n");
  EXPECT_EQ(Shell("mdb-export " + Q(f) + " People"), "ID,Name\n1,\"Ann\"\n2,\"Bo\"\n");

  const std::string file = ReadFile(f);
  ASSERT_EQ(file.size() % 4096, 0u);
  EXPECT_EQ(file.substr(4, 16), std::string("Standard ACE DB\0", 16));
  EXPECT_EQ(file[0x14], 2);
  // The masked area, unmasked: the date, and the password area holding the
  // date's day ten times (an empty password).
  static const uint8_t kMask[] = {
      0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55, 0xEB, 0xA9, 0x67, 0x72, 0x43, 0x3F, 0x00, 0x9C, 0x7A, 0x9F, 0x90,
      0xFF, 0x80, 0x9A, 0x31, 0xC5, 0x79, 0xBA, 0xED, 0x30, 0xBC, 0xDF, 0xCC, 0x9D, 0x63, 0xD9, 0xE4, 0xC3, 0x7B, 0x42,
      0xFB, 0x8A, 0xBC, 0x4E, 0x86, 0xFB, 0xEC, 0x37, 0x5D, 0x44, 0x9C, 0xFA, 0xC6, 0x5E, 0x28, 0xE6, 0x13, 0xB6, 0x8A,
      0x60, 0x54, 0x94, 0x7B, 0x36, 0xF5, 0x72, 0xDF, 0xB1, 0x77, 0xF4, 0x13, 0x43, 0xCF, 0xAF, 0xB1, 0x33, 0x34, 0x61,
      0x79, 0x5B, 0x92, 0xB5, 0x7C, 0x2A, 0x05, 0xF1, 0x7C, 0x99, 0x01, 0x1B, 0x98, 0xFD, 0x12, 0x4F, 0x4A, 0x94, 0x6C,
      0x3E, 0x60, 0x26, 0x5F, 0x95, 0xF8, 0xD0, 0x89, 0x24, 0x85, 0x67, 0xC6, 0x1F, 0x27, 0x44, 0xD2, 0xEE, 0xCF, 0x65,
      0xED, 0xFF, 0x07, 0xC7, 0x46, 0xA1, 0x78, 0x16, 0x0C, 0xED, 0xE9, 0x2D, 0x62, 0xD4};
  static_assert(sizeof kMask == 128);
  std::string clear = file.substr(0, 0x18 + sizeof kMask);
  for (size_t i = 0; i < sizeof kMask; ++i) clear[0x18 + i] = static_cast<char>(clear[0x18 + i] ^ kMask[i]);
  double created = 0;
  std::memcpy(&created, &clear[0x72], 8);
  EXPECT_EQ(created, 45000.25);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(U32(clear, 0x42 + 4 * i), 45000u);
  EXPECT_EQ(U16(clear, 0x3C), 1252u);    // code page
  EXPECT_EQ(U32(clear, 0x6E), 0x0409u);  // General, the legacy version

  // Every system table of Access 2007's empty database, with its rows.
  const std::string empty = std::string(SCHEMORA_SOURCE_DIR) + "/src/engine/access/writer/data/empty-ace12.accdb";
  const std::string system = Shell("mdb-tables -S -1 " + Q(empty));
  for (const char* name : {"MSysComplexColumns", "MSysComplexType_Attachment", "MSysNavPaneGroups", "MSysAccessStorage",
                           "MSysRelationships", "MSysQueries"})
    EXPECT_TRUE(Has(system, std::string(name) + "\n")) << system;
  std::istringstream names(system);
  std::string name;
  while (std::getline(names, name)) {
    if (name.rfind("MSys", 0) != 0 || name == "MSysObjects" || name == "MSysACEs") continue;
    EXPECT_EQ(Shell("mdb-export " + Q(f) + " " + Q(name)), Shell("mdb-export " + Q(empty) + " " + Q(name))) << name;
  }
  EXPECT_EQ(std::stoi(Shell("mdb-count " + Q(f) + " MSysObjects")),
            std::stoi(Shell("mdb-count " + Q(empty) + " MSysObjects")) + 1);
  // The catalog's own indexes hold the new table.
  const std::string raw = ReadFile(f);
  EXPECT_EQ(IndexEntries(raw, 2, 0).size(),
            static_cast<size_t>(std::stoi(Shell("mdb-count " + Q(f) + " MSysObjects"))));
}

// A table of every type, each with Null, extremes, non-ASCII and astral
// text, indexed on every indexable column ascending and descending: the
// .accdb reads back exactly as the .mdb of the same table, through the
// project's reader and through mdbtools, and its index keys are the
// .mdb's (the order of the rows in each index too), but for Decimal, whose
// keys follow ACE's rule.
TEST(AccdbWriter, EveryTypeAndIndexReadsBackAsInAnMdb) {
  using J = JetType;
  JetTable t{"Cases",
             {{"n", J::Long},
              {"yes", J::Boolean},
              {"byte", J::Byte},
              {"int", J::Integer},
              {"money", J::Currency},
              {"single", J::Single},
              {"double", J::Double},
              {"date", J::DateTime},
              {"text", J::Text, 20},
              {"memo", J::Memo},
              {"binary", J::Binary, 10},
              {"ole", J::OLE},
              {"guid", J::GUID},
              {"dec", J::Decimal, 0, 18, 4}},
             {},
             {}};
  const std::vector<Row> values = {
      {"1", "1", "255", "-32768", "-922337203685477.5808", "0.15", "-1.25", "2024-02-29 23:59:59", "héllo € ✓",
       "memo ü", std::string("\x00\x01\xFF", 3), std::string("\x10\x00", 2), "{00112233-4455-6677-8899-AABBCCDDEEFF}",
       "-12345678901234.5678"},
      {"2", "0", "0", "32767", "922337203685477.5807", "-3.4e38", "1.7976931348623157e308", "1800-01-01 06:30:00",
       "a😀b", "", "", "", "{FFEEDDCC-BBAA-9988-7766-554433221100}", "0"},
      {"3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"4", "1", "7", "-1", "0.0001", "1", "0", "0100-01-01 12:00:00", "Ärger", "x", "ab", "c",
       "{00000000-0000-0000-0000-000000000001}", "99999999999999.9999"},
      {"5", "0", "8", "0", "-0.0001", "-1", "-0.5", "9999-12-31 23:59:59", "ärger", "y", "b", "d",
       "{10000000-0000-0000-0000-000000000000}", "-0.0001"},
  };
  t.rows = values;
  t.properties = {{"Description", "Every type, indexed"}};
  t.columns[8].properties = {{"Caption", "Größe"}, {"Format", ">"}};
  const std::vector<std::string> indexed = {"yes",  "byte", "int",    "money", "single", "double",
                                            "date", "text", "binary", "guid",  "dec"};
  for (const std::string& c : indexed) {
    t.indexes.push_back({c + "_up", {{c, false}}});
    t.indexes.push_back({c + "_down", {{c, true}}});
  }
  TempDir dir("accdb");
  const std::string mdb = dir.File("types.mdb"), accdb = dir.File("types.accdb");
  WriteJet4(mdb, {t}, {}, Jet());
  WriteJet4(accdb, {t}, {}, Ace());
  EXPECT_EQ(Shell("mdb-ver " + Q(mdb)), "JET4\n");
  EXPECT_EQ(Shell("mdb-ver " + Q(accdb)), "ACE12\n");
  const auto rows = ReadWithEngine(accdb, "Cases");
  ASSERT_EQ(rows.size(), values.size());
  EXPECT_EQ(rows, ReadWithEngine(mdb, "Cases"));
  EXPECT_EQ(rows[0][8], "'héllo € ✓'");
  EXPECT_EQ(rows[1][8], "'a😀b'");
  EXPECT_EQ(rows[1][9], "''") << "empty, not Null";
  EXPECT_EQ(rows[2][9], "NULL");
  EXPECT_EQ(rows[0][13], "'-12345678901234.5678'");
  EXPECT_EQ(MdbtoolsTable(accdb, "Cases"), MdbtoolsTable(mdb, "Cases"));
  const std::string schema = Shell("mdb-schema --indexes -T Cases " + Q(accdb) + " postgres");
  EXPECT_TRUE(Has(schema, "CREATE INDEX \"cases_dec_down_idx\" ON \"cases\" (\"dec\" DESC)")) << schema;

  const std::string a = ReadFile(accdb), m = ReadFile(mdb);
  const uint32_t ta = TableId(accdb, "Cases"), tm = TableId(mdb, "Cases");
  ASSERT_NE(ta, 0u);
  ASSERT_NE(tm, 0u);
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    SCOPED_TRACE(t.indexes[i].name);
    const auto ea = IndexEntries(a, ta, i), em = IndexEntries(m, tm, i);
    ASSERT_EQ(ea.size(), values.size());
    ASSERT_EQ(em.size(), values.size());
    std::vector<uint32_t> ra, rm;  // the rows (one data page) in index order
    for (size_t k = 0; k < ea.size(); ++k) {
      ra.push_back(ea[k].row);
      rm.push_back(em[k].row);
    }
    if (t.indexes[i].columns[0].name != "dec") {
      EXPECT_EQ(Keys(ea), Keys(em));
      EXPECT_EQ(ra, rm);
      continue;
    }
    // Decimal: rows in value order (-12345678901234.5678, -0.0001, 0,
    // 99999999999999.9999; Null first) up and reversed down.
    const bool down = t.indexes[i].columns[0].descending;
    std::vector<uint32_t> order = {2, 0, 4, 1, 3};
    if (down) std::reverse(order.begin(), order.end());
    EXPECT_EQ(ra, order);
    // The key of 0 (scale 4): present flag, sign byte FF and the magnitude
    // up; down, all of it inverted behind the descending flag (in Jet 4 the
    // sign byte stays FF there).
    const auto& zero = ea[down ? 1 : 3];
    ASSERT_EQ(zero.key.size(), 18u);
    EXPECT_EQ(static_cast<uint8_t>(zero.key[0]), down ? 0x80 : 0x7F);
    EXPECT_EQ(static_cast<uint8_t>(zero.key[1]), down ? 0x00 : 0xFF);
    for (size_t k = 2; k < 18; ++k) EXPECT_EQ(static_cast<uint8_t>(zero.key[k]), down ? 0xFF : 0x00) << k;
  }
}

// 100,000 rows over many pages with a two-level primary key, a text index
// of non-ASCII texts and a Decimal one; memos of 10, 5,000 and 1,000,000
// characters and an OLE value over many pages.
TEST(AccdbWriter, ManyRowsAndLongValues) {
  const int kRows = 100000;
  JetTable big{"Big",
               {{"ID", JetType::Long, 0, 18, 0, true, true},
                {"Label", JetType::Text, 40},
                {"Amount", JetType::Decimal, 0, 12, 2},
                {"Flag", JetType::Boolean}},
               {"ID"},
               {}};
  big.indexes = {{"Label", {{"Label", false}}}, {"Amount", {{"Amount", true}}}};
  std::vector<std::string> memos = {"ten chars!", "", "", ""};
  for (int i = 0; i < 2500; ++i) memos[1] += "é€";  // 5,000 characters
  for (int i = 0; i < 1000000; ++i) memos[2] += static_cast<char>('A' + i % 26);
  for (int i = 0; i < 500000; ++i) memos[3] += "ß";  // 1,000,000 bytes of UTF-8, 500,000 characters
  std::string blob;
  for (int i = 0; i < 300000; ++i) blob += static_cast<char>(i * 31 % 256);
  JetTable notes{"Notes", {{"n", JetType::Integer}, {"body", JetType::Memo}, {"data", JetType::OLE}}, {}, {}};
  for (size_t i = 0; i < memos.size(); ++i)
    notes.rows.push_back({std::to_string(i), memos[i], i == 2 ? Value(blob) : Value(std::nullopt)});
  int next = 0;
  size_t note = 0;
  RowSource source = [&](size_t table, Row& row) {
    if (table == 1) {
      if (note >= notes.rows.size()) return false;
      row = notes.rows[note++];
      return true;
    }
    if (next >= kRows) return false;
    ++next;
    row = {std::nullopt, "Zeile " + std::to_string(next * 7919 % 100003) + " · Größe",
           std::to_string(next % 977) + ".25", next % 2 ? "1" : "0"};
    return true;
  };
  TempDir dir("accdb");
  const std::string f = dir.File("big.accdb");
  WriteJet4(f, {big, notes}, source, Ace());
  next = 0;
  note = 0;
  const std::string mdb = dir.File("big.mdb");
  WriteJet4(mdb, {big, notes}, source, Jet());

  EXPECT_EQ(Shell("mdb-ver " + Q(f)), "ACE12\n");
  EXPECT_EQ(Shell("mdb-count " + Q(f) + " Big"), std::to_string(kRows) + "\n");
  const std::string exported = Shell("mdb-export " + Q(f) + " Big");
  EXPECT_EQ(exported, Shell("mdb-export " + Q(mdb) + " Big"));
  EXPECT_TRUE(Has(exported, "\n100000,\"Zeile " + std::to_string(100000LL * 7919 % 100003) + " · Größe\","))
      << "last row";
  const std::string file = ReadFile(f), jet = ReadFile(mdb);
  const uint32_t tdef = TableId(f, "Big");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    int depth = 0;
    const auto entries = IndexEntries(file, tdef, i, &depth);
    EXPECT_EQ(entries.size(), static_cast<size_t>(kRows));
    EXPECT_GE(depth, 2);
    // Every row once.
    std::vector<std::pair<uint32_t, uint32_t>> at;
    for (const Entry& e : entries) at.emplace_back(e.page, e.row);
    std::sort(at.begin(), at.end());
    EXPECT_EQ(std::unique(at.begin(), at.end()), at.end());
    if (i < 2) {
      EXPECT_EQ(Keys(entries), Keys(IndexEntries(jet, TableId(mdb, "Big"), i)));
    }
  }
  EXPECT_EQ(U32(file, static_cast<size_t>(tdef) * 4096 + 16), static_cast<uint32_t>(kRows));
  EXPECT_EQ(U32(file, static_cast<size_t>(tdef) * 4096 + 20), static_cast<uint32_t>(kRows));

  const auto read = ReadWithEngine(f, "Notes");
  ASSERT_EQ(read.size(), memos.size());
  for (size_t i = 0; i < memos.size(); ++i)
    EXPECT_TRUE(read[i][1] == "'" + memos[i] + "'") << "memo " << i << " of " << memos[i].size() << " bytes";
  EXPECT_TRUE(read[2][2] == "x'" + blob + "'");
  EXPECT_EQ(read, ReadWithEngine(mdb, "Notes"));
}

// The key bytes a Long and a text column give in an ascending index: the
// present flag, then the value (big-endian, sign bit flipped) or the text
// key of the column's sort order.
std::string LongKey(int32_t v) {
  const auto u = static_cast<uint32_t>(v) ^ 0x80000000u;
  return std::string{'\x7F', static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
}
std::string TextKeyOf(const std::string& utf8, bool general2010) {
  std::u16string u;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<size_t>(n);
    if (cp >= 0x10000) {
      u += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      u += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      u += static_cast<char16_t>(cp);
    }
  }
  const std::vector<uint8_t> key = general2010 ? General2010TextKey(u) : GeneralTextKey(u);
  return "\x7F" + std::string(key.begin(), key.end());
}

// Access 2010 files: Access 2010's page 0 (version 3, General 2010 as the
// sort order) and system tables; every text column sorts in Access 2010's
// General order. The catalog's ParentIdName index holds Access's own keys
// for the names Access 2010 wrote and the writer's for the new ones, each
// equal to the key the writer computes for its row; a text index of names
// in many scripts holds the 2010 key of each row's value.
TEST(AccdbWriter, Access2010FilesSortTextInAccess2010sOrder) {
  const std::vector<uint8_t> abc = General2010TextKey(u"abc");
  EXPECT_EQ(std::string(abc.begin(), abc.end()), std::string("\x0E\x02\x0E\x09\x0E\x0A\x01\x00", 8));
  const std::vector<std::string> names = {"Zeta", "alpha", "Ärger", "ärger2", "Mid table",
                                          "数据", "naïve", "Œuvre", "x-y",    "MSys2"};
  TempDir dir("accdb");
  for (const FileFormat format : {FileFormat::Ace12, FileFormat::Ace14}) {
    const bool v2010 = format == FileFormat::Ace14;
    SCOPED_TRACE(v2010 ? "ACE 14" : "ACE 12");
    std::vector<JetTable> tables;
    for (const std::string& n : names) tables.push_back({n, {{"id", JetType::Long}}, {}, {{"1"}}});
    JetTable words{"Words", {{"n", JetType::Long}, {"w", JetType::Text, 40}}, {}, {}};
    words.indexes = {{"w", {{"w", false}}}};
    std::vector<std::string> values = names;
    values.push_back("a😀b");
    values.push_back("  trailing  ");
    for (size_t i = 0; i < values.size(); ++i) words.rows.push_back({std::to_string(i), values[i]});
    tables.push_back(words);
    WriteOptions o = Ace();
    o.format = format;
    const std::string f = dir.File(v2010 ? "t14.accdb" : "t12.accdb");
    WriteJet4(f, tables, {}, o);
    EXPECT_EQ(Shell("mdb-ver " + Q(f)), v2010 ? "ACE14\n" : "ACE12\n");
    EXPECT_EQ(Shell("mdb-tables -1 " + Q(f)), [&] {
      std::string all;
      for (const std::string& n : names) all += n + "\n";
      return all + "Words\n";
    }());
    const std::string file = ReadFile(f);
    EXPECT_EQ(file[0x14], v2010 ? 3 : 2);
    // The words' text column: its sort order, and its index keys.
    const uint32_t tdef = TableId(f, "Words");
    ASSERT_NE(tdef, 0u);
    const size_t cols = static_cast<size_t>(tdef) * 4096 + 63 + 12 * U32(file, static_cast<size_t>(tdef) * 4096 + 0x33);
    for (size_t c = 0; c < 2; ++c) EXPECT_EQ(U32(file, cols + 25 * c + 11), v2010 ? 0x01000409u : 0x0409u) << c;
    std::multiset<std::string> want, got;
    for (const std::string& n : values) want.insert(TextKeyOf(n, v2010));
    for (const Entry& e : IndexEntries(file, tdef, 0)) got.insert(e.key);
    EXPECT_EQ(got, want);
    if (v2010) {
      EXPECT_NE(TextKeyOf("Zeta", true), TextKeyOf("Zeta", false));
    }

    // Every catalog row has its ParentIdName entry, keyed as computed.
    std::multiset<std::string> rows;
    for (const auto& row : ReadWithEngine(f, "MSysObjects")) {
      ASSERT_GE(row.size(), 3u);
      ASSERT_GE(row[2].size(), 2u);
      rows.insert(LongKey(std::stoi(row[1])) + TextKeyOf(row[2].substr(1, row[2].size() - 2), v2010));
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(std::stoi(Shell("mdb-count " + Q(f) + " MSysObjects"))));
    std::multiset<std::string> catalog;
    for (size_t i = 0; i < 2; ++i) {
      const auto entries = IndexEntries(file, 2, i);
      if (!entries.empty() && entries[0].key.size() > 5)
        for (const Entry& e : entries) catalog.insert(e.key);
    }
    EXPECT_EQ(catalog, rows);
  }
}

// ---------------------------------------------------------------------------
// The program: create and transfer into a new .accdb

class AccdbTarget : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  TempDir tmp_{"accdb-target"};
  fs::path dir_ = fs::path(tmp_.Path());
};

// The shop sample as an .accdb holds what its .mdb holds, as mdbtools and
// the project's import read them (tables, fields, properties, indexes,
// relations, queries with their text, the Script's rows), and names the
// same differences from the description.
TEST_F(AccdbTarget, TheShopSampleAsAnAccdbHoldsWhatItsMdbHolds) {
  const std::string sample = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  Result ace = Run({"create", sample, "shop.accdb"});
  ASSERT_EQ(ace.Status, 0) << ace.Err;
  Result jet = Run({"create", sample, "shop.mdb"});
  ASSERT_EQ(jet.Status, 0) << jet.Err;
  EXPECT_EQ(ace.Err, jet.Err);
  EXPECT_FALSE(Has(ace.Err, "Query 'RaisePrices' is not written")) << ace.Err;
  const std::string a = At("shop.accdb"), m = At("shop.mdb");
  EXPECT_EQ(Shell("mdb-ver " + Q(a)), "ACE12\n");
  EXPECT_EQ(Shell("mdb-tables -1 " + Q(a)), "Customers\nProducts\nOrders\nOrderLines\n");
  EXPECT_EQ(Shell("mdb-schema --indexes --relations " + Q(a) + " postgres"),
            Shell("mdb-schema --indexes --relations " + Q(m) + " postgres"));
  EXPECT_TRUE(Has(Shell("mdb-schema --indexes --relations " + Q(a) + " postgres"),
                  "FOREIGN KEY (\"customerid\") REFERENCES \"Customers\"(\"id\") ON UPDATE CASCADE ON DELETE CASCADE"));
  for (const char* table : {"Customers", "Products", "Orders", "OrderLines"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(MdbtoolsTable(a, table), MdbtoolsTable(m, table));
    EXPECT_EQ(ReadWithEngine(a, table), ReadWithEngine(m, table));
  }
  EXPECT_EQ(Shell("mdb-queries -1 " + Q(a)),
            "OrderTotals\nProductsToReorder\nOpenOrders\nRaisePrices\nPurgeDiscontinued\n");
  for (const char* query : {"OrderTotals", "ProductsToReorder", "OpenOrders", "RaisePrices", "PurgeDiscontinued"}) {
    EXPECT_EQ(Shell("mdb-queries " + Q(a) + " " + query), Shell("mdb-queries " + Q(m) + " " + query)) << query;
    EXPECT_EQ(Shell("mdb-prop " + Q(a) + " " + query), Shell("mdb-prop " + Q(m) + " " + query)) << query;
  }
  EXPECT_TRUE(Has(Shell("mdb-prop " + Q(a) + " OrderTotals"), "Description: Value of each order"));

  // Imported back: the same description as from the .mdb, byte for byte.
  ASSERT_EQ(Run({"new", "from-accdb.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "from-accdb.txt", "shop.accdb"}).Status, 0);
  ASSERT_EQ(Run({"new", "from-mdb.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "from-mdb.txt", "shop.mdb"}).Status, 0);
  const Result shown = Run({"show", "from-accdb.txt"});
  EXPECT_TRUE(Has(shown.Out, "OrderTotals")) << shown.Out;
  EXPECT_EQ(shown.Out, Run({"show", "from-mdb.txt"}).Out);
  EXPECT_EQ(ReadFile(At("from-accdb.txt")), ReadFile(At("from-mdb.txt")));

  // A dry run writes nothing; any case of the extension is an .accdb.
  Result dry = Run({"transfer", "shop.mdb", "dry.accdb", "--dry-run"});
  EXPECT_EQ(dry.Status, 0) << dry.Out << dry.Err;
  EXPECT_FALSE(fs::exists(dir_ / "dry.accdb"));
  ASSERT_EQ(Run({"transfer", "shop.mdb", "UPPER.ACCDB"}).Status, 0);
  EXPECT_EQ(Shell("mdb-ver " + Q(At("UPPER.ACCDB"))), "ACE12\n");
}

// Every Access fixture into a new .accdb and out again into SQLite gives
// the rows the fixture gives straight into SQLite, value by value.
TEST_F(AccdbTarget, EveryFixtureThroughAnAccdbKeepsEveryValue) {
  for (const char* name : {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb", "testIndexPropertiesV2003.mdb",
                           "testV2007.accdb"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string(name) + ".";
    Result r = Run({"transfer", Fixture(name), base + "accdb"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Shell("mdb-ver " + Q(At(base + "accdb"))), "ACE12\n");
    ASSERT_EQ(Run({"transfer", Fixture(name), base + "direct.db"}).Status, 0);
    ASSERT_EQ(Run({"transfer", base + "accdb", base + "back.db"}).Status, 0);
    const std::string tables = Shell("sqlite3 " + Q(At(base + "direct.db")) +
                                     " \"SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                     "'MSys%' AND name NOT LIKE 'sqlite%' ORDER BY 1\"");
    EXPECT_FALSE(tables.empty());
    EXPECT_EQ(Shell("sqlite3 " + Q(At(base + "back.db")) +
                    " \"SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'MSys%' AND name NOT "
                    "LIKE 'sqlite%' ORDER BY 1\""),
              tables);
    std::istringstream in(tables);
    std::string table;
    while (std::getline(in, table)) {
      const std::string query = " \"SELECT * FROM [" + table + "] ORDER BY 1, 2\"";
      EXPECT_EQ(Shell("sqlite3 -quote " + Q(At(base + "back.db")) + query),
                Shell("sqlite3 -quote " + Q(At(base + "direct.db")) + query))
          << table;
    }
  }
}

// A file replaced keeps its kind, whatever its name: an Access 2007 file
// named .mdb stays one, a Jet 4 file named .accdb stays Jet 4; a file that
// is no Access file takes the kind its name says.
TEST_F(AccdbTarget, AReplacedFileKeepsItsKind) {
  const std::string sample = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  ASSERT_EQ(Run({"create", sample, "ace.accdb"}).Status, 0);
  ASSERT_EQ(Run({"create", sample, "jet.mdb"}).Status, 0);
  fs::rename(dir_ / "ace.accdb", dir_ / "ace-named.mdb");
  fs::rename(dir_ / "jet.mdb", dir_ / "jet-named.accdb");
  for (const auto& [name, version] :
       {std::pair<std::string, std::string>{"ace-named.mdb", "ACE12\n"}, {"jet-named.accdb", "JET4\n"}}) {
    SCOPED_TRACE(name);
    Result r = Run({"create", sample, name, "--force"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Shell("mdb-ver " + Q(At(name))), version);
    EXPECT_EQ(Shell("mdb-ver " + Q(At(name + ".bak"))), version);
  }
  {
    std::ofstream(dir_ / "empty.accdb");  // an empty file: replaced unasked
  }
  ASSERT_EQ(Run({"create", sample, "empty.accdb"}).Status, 0);
  EXPECT_EQ(Shell("mdb-ver " + Q(At("empty.accdb"))), "ACE12\n");
}

}  // namespace
