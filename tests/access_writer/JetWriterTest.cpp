// The Jet 4 writer: files it writes are read back with mdbtools' programs
// (mdb-ver, mdb-tables, mdb-schema, mdb-export) and with the project's own
// Access reader; index pages, which mdbtools does not read, are walked here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/AccessEngine.h"
#include "engine/access/AccessQuerySql.h"
#include "engine/access/AccessRows.h"
#include "engine/access/writer/JetWriter.h"
#include "support/TempDir.h"

using namespace access_writer;
using dao::Ref;

namespace {

// Runs a command through the shell and returns what it printed on standard output. Standard error
// is not captured, and the exit status from pclose is dropped, so a tool that is not installed
// shows up only as missing or different text in the caller's comparison. Callers put paths and
// table names in single quotes; a name holding a single quote would break the command.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A pipe that cannot be opened gives the same empty string as a command that prints nothing.
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// getline drops the line end, so a final newline adds no empty element: "a\nb\n" gives two lines
// and an empty string gives none. A value with a line break inside it would be counted as two
// lines.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The result has one element more than there are separators: "a||b" gives "a", "" and "b", and an
// empty string gives one empty element. Quotes mean nothing here, so a value that holds the
// separator is cut and shifts the fields after it.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  // The loop needs the one empty element the vector starts with: back() on an empty vector would
  // be undefined.
  return out;
}

// Every row of a table through the project's reader, each cell as text:
// NULL, integers and text as they are, reals with 17 digits, blobs in hex.
std::vector<std::vector<std::string>> ReadWithEngine(const std::string& file, const std::string& table) {
  // The reader is limited to the one table, so a single NextTable call is enough to reach it.
  access_engine::RowReader reader(file, {table});
  std::string name;
  std::vector<access_engine::SourceColumn> columns;
  int64_t declared = 0;
  std::vector<std::vector<std::string>> rows;
  // No table gives an empty result, the same as a table without rows; most tests therefore assert
  // the row count before they index into the result.
  if (!reader.NextTable(name, columns, declared)) return rows;
  std::vector<access_engine::Cell> cells;
  while (reader.NextRow(cells)) {
    std::vector<std::string> row;
    for (const auto& c : cells) {
      char buf[64];
      switch (c.kind) {
        case access_engine::Cell::Null:
          row.push_back("NULL");
          break;
        case access_engine::Cell::Integer:
          row.push_back(std::to_string(c.integer));
          break;
        case access_engine::Cell::Real:
          // 17 significant digits are enough to tell any two doubles apart, so the text shows just
          // what was stored: 0.15 kept as a Single comes out as 0.15000000596046448. Currency
          // values take this path too, which is why the largest ones lose their last decimals in
          // the expected texts.
          std::snprintf(buf, sizeof buf, "%.17g", c.real);
          row.push_back(buf);
          break;
        // Dates, GUIDs and Decimals come this way as well, going by the texts the tests expect: a
        // Decimal zero of scale 2 reads "0.00", which the Real case would print as "0".
        case access_engine::Cell::Text:
          row.push_back(c.bytes);
          break;
        case access_engine::Cell::Blob: {
          std::string hex;
          // The loop variable has to be unsigned: a plain char of 0x80 or more could be negative
          // and would print as eight hex digits instead of two.
          for (unsigned char ch : c.bytes) {
            std::snprintf(buf, sizeof buf, "%02x", ch);
            hex += buf;
          }
          row.push_back(hex);
          break;
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// mdb-export's rows: '|' between values, no quotes, Null as NULL.
std::vector<std::vector<std::string>> ReadWithMdbExport(const std::string& file, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  // -H leaves out the header line, so element i is row i of the table. -b hex keeps raw bytes from
  // putting line breaks into the output, and -T prints dates in the form in which the tests hand
  // them to the writer. The split at '|' holds only for values without that character.
  for (const auto& line :
       Lines(Shell("mdb-export -H -Q -b hex -d '|' -0 NULL -T '%Y-%m-%d %H:%M:%S' '" + file + "' '" + table + "'")))
    rows.push_back(Split(line, '|'));
  return rows;
}

// Binary mode and a stream copy keep zero bytes and line ends as they are, which the page offsets
// computed from the result depend on. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Little-endian. The casts to unsigned char stop bytes of 0x80 and above from being sign-extended
// over the other byte. There is no bounds check: at + 1 must lie inside the file.
uint32_t U16(const std::string& f, size_t at) {
  return static_cast<unsigned char>(f[at]) | (static_cast<unsigned char>(f[at + 1]) << 8);
}
// The low half comes first. U16 already returns uint32_t, so shifting the upper half by 16 cannot
// overflow a signed int. Page numbers in table definitions are read with this, while those inside
// index entries are big-endian and are put together by hand below.
uint32_t U32(const std::string& f, size_t at) { return U16(f, at) | (U16(f, at + 2) << 16); }

// The leaf entries of an index in tree order, checking on the way that
// every node entry repeats the last entry under its child and that every
// page belongs to the table.
struct IndexWalk {
  // A reference, so the file's bytes are not copied for each walk; the string has to outlive the
  // walk.
  const std::string& file;
  // The page of the table definition that owns the index, which each index page names at offset 4.
  uint32_t tdef;
  std::vector<std::string> entries;  // key + row pointer
  // Levels visited so far: 1 when the root is itself a leaf, 2 when a node stands above the
  // leaves.
  int depth = 0;

  // Goes down depth first and appends leaf entries as it meets them, so `entries` ends up in tree
  // order. The ASSERT macros need a function that returns void, which is why results go to the
  // members. A failed one leaves only the current call: the callers go on with what has been
  // gathered.
  void Walk(uint32_t page, int level) {
    size_t base = static_cast<size_t>(page) * 4096;
    ASSERT_LT(base, file.size());
    uint8_t type = static_cast<uint8_t>(file[base]);
    // 3 is a node page, whose entries lead to other pages; 4 is a leaf, whose entries lead to
    // rows.
    ASSERT_TRUE(type == 3 || type == 4) << "page " << page;
    ASSERT_EQ(U32(file, base + 4), tdef);
    depth = std::max(depth, level + 1);
    std::vector<std::string> list;
    // Start of the current entry, counted from offset 480, where the entry data begins.
    size_t start = 0;
    // The 453 bytes from offset 27 up to 480 are a bit mask with one bit for each byte of entry
    // data. A set bit marks where an entry ends and the next begins: with bits 9 and 18 set, the
    // entries are bytes 0 to 8 and 9 to 17 after offset 480.
    for (size_t bit = 0; bit < 453 * 8; ++bit)
      if (static_cast<unsigned char>(file[base + 27 + bit / 8]) & (1u << (bit % 8))) {
        list.push_back(file.substr(base + 480 + start, bit - start));
        // Moved only after the entry has been cut; the next set bit then gives the length of the
        // following entry.
        start = bit;
      }
    // A prefix shared by the page's entries would be stored once and be missing from the later
    // ones. The entries cut out above are whole only because this length is zero.
    ASSERT_EQ(U16(file, base + 24), 0u);  // written without shared prefixes
    if (type == 4) {
      entries.insert(entries.end(), list.begin(), list.end());
      return;
    }
    // A node entry is a copy of a leaf entry, key and row pointer, followed by four bytes with the
    // child page, most significant byte first.
    for (const auto& e : list) {
      uint32_t child = (static_cast<unsigned char>(e[e.size() - 4]) << 24) |
                       (static_cast<unsigned char>(e[e.size() - 3]) << 16) |
                       (static_cast<unsigned char>(e[e.size() - 2]) << 8) | static_cast<unsigned char>(e.back());
      Walk(child, level + 1);
      // After the child has been walked, the last entry gathered is the greatest one below it. The
      // node entry without its four child bytes must equal it; otherwise a search going down from
      // this node would turn into the wrong child.
      ASSERT_EQ(entries.back(), e.substr(0, e.size() - 4));
    }
    // The page at offset 20 is a child that has no entry in the node's list. It holds the entries
    // after the last listed child, so it must be walked last; zero means there is none.
    uint32_t tail = U32(file, base + 20);
    if (tail) Walk(tail, level + 1);
  }
};

// Index `n` of the table whose definition starts on page `tdef`: its leaf
// entries, in order, after checking them against the rows they point at.
std::vector<std::string> IndexEntries(const std::string& file, uint32_t tdef, size_t n, int* depth = nullptr) {
  // Offsets count on from this page without following any chain, so the table's definition has to
  // lie on one page as far as the index blocks reach.
  size_t base = static_cast<size_t>(tdef) * 4096;
  // The counts of real indexes and of columns set the size of the parts that come before the index
  // blocks, so both are needed before any index can be found.
  uint32_t numReal = U32(file, base + 0x33);
  uint32_t numCols = U16(file, base + 0x2D);
  // A 63-byte header, 12 bytes for each real index and 25 for each column come before the names.
  // With one real index and two columns the names start at 63 + 12 + 50 = 125.
  size_t off = base + 63 + 12 * numReal + 25 * numCols;
  // Names vary in length: a two-byte length in bytes, then the text. They can only be stepped over
  // one at a time.
  for (uint32_t i = 0; i < numCols; ++i) off += 2 + U16(file, off);
  // Each real index has a block of 52 bytes after the names; `n` counts real indexes, not the
  // named logical ones, which may share a tree.
  off += 52 * n;
  // The root page number stands 38 bytes into the index's block.
  uint32_t root = U32(file, off + 38);
  IndexWalk walk{file, tdef, {}, 0};
  walk.Walk(root, 0);
  if (depth) *depth = walk.depth;
  for (size_t i = 0; i < walk.entries.size(); ++i) {
    const std::string& e = walk.entries[i];
    // The last four bytes of a leaf entry are the row pointer: three bytes of page number, most
    // significant first, and one byte with the row's number on that page. The key is what stands
    // before them.
    uint32_t page = (static_cast<unsigned char>(e[e.size() - 4]) << 16) |
                    (static_cast<unsigned char>(e[e.size() - 3]) << 8) | static_cast<unsigned char>(e[e.size() - 2]);
    uint32_t row = static_cast<unsigned char>(e.back());
    size_t pb = static_cast<size_t>(page) * 4096;
    // Page type 1 is a data page. Together with the two checks that follow it shows that the entry
    // points at a row slot that exists on a page of this same table.
    EXPECT_EQ(file[pb], 1) << "entry " << i << " points at page " << page;
    EXPECT_EQ(U32(file, pb + 4), tdef);
    EXPECT_LT(row, U16(file, pb + 12));
    // Keys are compared apart from the row pointers. As keys differ in length, comparing whole
    // entries could set the pointer bytes of a short key against key bytes of a longer one.
    // std::string compares bytes as unsigned, which is the order the tree needs; equal keys must
    // be ordered by their row pointer.
    if (i > 0) {
      std::string a = walk.entries[i - 1].substr(0, walk.entries[i - 1].size() - 4);
      std::string b = e.substr(0, e.size() - 4);
      EXPECT_TRUE(a < b || (a == b && walk.entries[i - 1] < e)) << "entries " << i - 1 << " and " << i;
    }
  }
  return walk.entries;
}

// Without these options WriteJet4 throws when the target exists, which
// ExistingTargetsSymlinksAndDevices checks.
WriteOptions Replacing() {
  WriteOptions o;
  o.replace = true;
  return o;
}

// Takes ints so that values from 0x80 up can be listed without a narrowing error, and appends them
// one by one so that zero bytes are kept, where a string literal would end at the first one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The Id (TDEF page) of a table from MSysObjects, through mdb-export.
uint32_t TableId(const std::string& file, const std::string& name) {
  // The export's first column is the Id and its third the Name. The comparison is exact, and the
  // first object of that name wins, system tables included. Each call runs mdb-export again.
  for (const auto& row : ReadWithMdbExport(file, "MSysObjects"))
    if (row.size() > 2 && row[2] == name) return static_cast<uint32_t>(std::stoul(row[0]));
  // Zero stands for "not found". Page 0 is the start of the file and no table's definition, so
  // tests can check for it.
  return 0;
}

// ---------------------------------------------------------------------------

struct TypeCase {
  // Name, type, size, precision, scale, required, autonumber and properties, in this order, as the
  // initializers in the tests show: {"decneg", J::Decimal, 0, 18, 4} has size 0, precision 18 and
  // scale 4.
  JetColumn column;
  // Given as text whatever the column's type; std::nullopt is Null, which differs from an empty
  // text.
  Value value;
  std::string engine;                  // what the project's reader gives
  std::optional<std::string> export_;  // what mdb-export prints; nullopt: not compared
};

TEST(JetWriter, EveryTypeReadsBackExactly) {
  using J = JetType;
  std::string bytes3 = Bytes({0x00, 0x01, 0xFF});
  // All cases go into one table, a column each, so one written file covers them. The engine text
  // of the Currency limits shows a double's precision: near 922337203685477 doubles lie 0.125
  // apart, so .5808 becomes .625 and prints as .62 with 17 digits, while mdb-export prints the
  // exact decimals.
  std::vector<TypeCase> cases = {
      {{"yes", J::Boolean}, "true", "-1", "1"},
      {{"no", J::Boolean}, "0", "0", "0"},
      {{"nullbool", J::Boolean}, std::nullopt, "0", "0"},
      {{"bytemax", J::Byte}, "255", "255", "255"},
      {{"bytemin", J::Byte}, "0", "0", "0"},
      {{"intmin", J::Integer}, "-32768", "-32768", "-32768"},
      {{"intmax", J::Integer}, "32767", "32767", "32767"},
      {{"longmin", J::Long}, "-2147483648", "-2147483648", "-2147483648"},
      {{"longmax", J::Long}, "2147483647", "2147483647", "2147483647"},
      {{"moneyneg", J::Currency}, "-1234.5678", "-1234.5678", "-1234.5678"},
      {{"moneymin", J::Currency}, "-922337203685477.5808", "-922337203685477.62", "-922337203685477.5808"},
      {{"moneymax", J::Currency}, "922337203685477.5807", "922337203685477.62", "922337203685477.5807"},
      {{"single", J::Single}, "0.15", "0.15000000596046448", "0.15000001"},
      {{"singlemax", J::Single}, "-3.4e38", "-3.3999999521443642e+38", "-3.4e+38"},
      {{"double", J::Double}, "-1.25", "-1.25", "-1.25"},
      {{"doublemax", J::Double}, "1.7976931348623157e308", "1.7976931348623157e+308", "1.797693134862316e+308"},
      {{"date", J::DateTime}, "2024-02-29 23:59:59", "2024-02-29 23:59:59", "2024-02-29 23:59:59"},
      {{"dateonly", J::DateTime}, "1899-12-30", "1899-12-30 00:00:00", "1899-12-30 00:00:00"},
      // mdbtools prints days before 1899-12-30 wrongly; the reader does not.
      {{"datebefore", J::DateTime}, "1800-01-01 06:30:00", "1800-01-01 06:30:00", std::nullopt},
      {{"dateearly", J::DateTime}, "0100-01-01", "0100-01-01 00:00:00", std::nullopt},
      {{"datefirstday", J::DateTime}, "0100-01-01 12:00:00", "0100-01-01 12:00:00", std::nullopt},
      {{"text", J::Text, 20}, "héllo € ✓", "héllo € ✓", "héllo € ✓"},
      {{"textlatin", J::Text, 20}, "plain latin text", "plain latin text", "plain latin text"},
      {{"textfull", J::Text, 3}, "ÄÖÜ", "ÄÖÜ", "ÄÖÜ"},
      // Compressed from three characters on, and only when every one is
      // U+0001 to U+00FF.
      {{"textone", J::Text, 5}, "a", "a", "a"},
      {{"texttwo", J::Text, 5}, "ab", "ab", "ab"},
      {{"textthree", J::Text, 5}, "abc", "abc", "abc"},
      {{"textwide", J::Text, 5}, "abcĀ", "abcĀ", "abcĀ"},
      // mdbtools prints a zero-length value as Null; the reader tells them apart.
      {{"textempty", J::Text, 10}, "", "", std::nullopt},
      {{"textnull", J::Text, 10}, std::nullopt, "NULL", "NULL"},
      {{"astral", J::Text, 10}, "a😀b", "a😀b", std::nullopt},
      {{"memoshort", J::Memo}, "short memo", "short memo", "short memo"},
      {{"memoempty", J::Memo}, "", "", std::nullopt},
      {{"memonull", J::Memo}, std::nullopt, "NULL", "NULL"},
      // mdbtools' export leaves out Binary columns.
      {{"binary", J::Binary, 10}, bytes3, "0001ff", std::nullopt},
      {{"binaryempty", J::Binary, 10}, "", "", std::nullopt},
      {{"ole", J::OLE}, bytes3, "0001ff", std::nullopt},
      {{"olenull", J::OLE}, std::nullopt, "NULL", "NULL"},
      // mdb-export gives a GUID as the bytes of its text (in hex with -b hex),
      // and without the text's fourth hyphen.
      {{"guid", J::GUID},
       "{00112233-4455-6677-8899-AABBCCDDEEFF}",
       "{00112233-4455-6677-8899-AABBCCDDEEFF}",
       "7B30303131323233332D343435352D363637372D383839394141424243434444454546467D"},
      {{"decneg", J::Decimal, 0, 18, 4}, "-12345678901234.5678", "-12345678901234.5678", "-12345678901234.5678"},
      {{"deczero", J::Decimal, 0, 10, 2}, "0", "0.00", "0.00"},
      {{"decbig", J::Decimal, 0, 28, 0},
       "9999999999999999999999999999",
       "9999999999999999999999999999",
       "9999999999999999999999999999"},
  };
  // The four parts are the table's name, its columns, the primary key's columns and the rows.
  JetTable t{"Cases", {}, {}, {}};
  Row row;
  for (const auto& c : cases) {
    t.columns.push_back(c.column);
    row.push_back(c.value);
  }
  // Row(n) holds n empty optionals. Text, Memo, Binary and the other types must give NULL there,
  // but a Boolean has no Null and reads back as 0.
  t.rows = {row, Row(cases.size())};  // the values, then all Null
  TempDir dir;
  std::string f = dir.File("types.mdb");
  WriteJet4(f, {t});

  EXPECT_EQ(Shell("mdb-ver '" + f + "'"), "JET4\n");
  EXPECT_EQ(Shell("mdb-tables -1 '" + f + "'"), "Cases\n");
  auto engine = ReadWithEngine(f, "Cases");
  auto exported = ReadWithMdbExport(f, "Cases");
  // Both counts are asserted, not just expected, because the loop below indexes rows 0 and 1 of
  // each result.
  ASSERT_EQ(engine.size(), 2u);
  ASSERT_EQ(exported.size(), 2u);
  // mdb-export drops Binary columns: map its columns by the header.
  auto header = Split(Lines(Shell("mdb-export -Q -d '|' '" + f + "' Cases"))[0], '|');
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(engine[0][i], c.engine) << c.column.name;
    bool isBool = c.column.type == J::Boolean;
    EXPECT_EQ(engine[1][i], isBool ? "0" : "NULL") << c.column.name;
    if (!c.export_) continue;
    // Binary columns are missing from the export, so a column's place in it can be lower than its
    // place in `cases`; the place is looked up by name for that reason.
    auto at = std::find(header.begin(), header.end(), c.column.name);
    ASSERT_NE(at, header.end()) << c.column.name;
    size_t k = static_cast<size_t>(at - header.begin());
    EXPECT_EQ(exported[0][k], *c.export_) << c.column.name;
    EXPECT_EQ(exported[1][k], isBool ? "0" : "NULL") << c.column.name;
  }

  // mdb-schema shows every column with its type.
  std::string schema = Shell("mdb-schema -T Cases '" + f + "' access");
  // Matched as substrings, so the order of the columns and the text around them are left open. The
  // sizes and the precision and scale in brackets must come back from the file, such as (18, 4)
  // for `decneg`.
  for (const char* expected :
       {"[yes]\t\t\tBoolean NOT NULL", "[bytemax]\t\t\tByte", "[intmin]\t\t\tInteger", "[longmin]\t\t\tLong Integer",
        "[moneyneg]\t\t\tCurrency", "[single]\t\t\tSingle", "[double]\t\t\tDouble", "[date]\t\t\tDateTime",
        "[text]\t\t\tText (20)", "[memoshort]\t\t\tMemo/Hyperlink (255)", "[binary]\t\t\tBinary",
        "[ole]\t\t\tOLE (255)", "[guid]\t\t\tReplication ID", "[decneg]\t\t\tNumeric (18, 4)"})
    EXPECT_NE(schema.find(expected), std::string::npos) << expected << "\n" << schema;

  // The project's schema reader sees the table and its fields.
  auto db = access_engine::OpenAccessDatabase(f);
  auto table = db->GetTableDefs()->Item(std::string("Cases"));
  ASSERT_TRUE(table);
  // The count takes in the Binary columns that mdb-export leaves out.
  EXPECT_EQ(table->GetFields()->Count(), static_cast<int32_t>(cases.size()));
}

// Money and decimal values given as text in any of the forms a number's
// text takes read back as the same number as their plain form; malformed
// ones and those with more decimals or digits than the column keeps are
// refused naming the column.
TEST(JetWriter, NumberTextsReadBackOrRefuse) {
  using J = JetType;
  // `given` goes into the first row and `plain` into the second row of the same column. The test
  // then compares the two rows with each other, which keeps it independent of how each reader
  // prints a Currency or a Decimal.
  struct Accepted {
    JetColumn column;
    std::string given, plain;
  };
  // Zeros beyond the column's scale do no harm: "1.234500000" fits Currency's four decimals and
  // "9999.000" fits a Decimal(4, 0). Leading zeros and a plus sign are dropped, and a negative
  // zero reads back as zero.
  const std::vector<Accepted> accepted = {
      {{"plus", J::Currency}, "+1.50", "1.5"},
      {{"zeros", J::Currency}, "007.2500", "7.25"},
      {{"nowhole", J::Currency}, ".5", "0.5"},
      {{"nofraction", J::Currency}, "5.", "5"},
      {{"negzero", J::Currency}, "-0.0000", "0"},
      {{"trailing", J::Currency}, "1.234500000", "1.2345"},
      {{"decplus", J::Decimal, 0, 6, 2}, "+0012.10", "12.1"},
      {{"decneg", J::Decimal, 0, 6, 2}, "-.05", "-0.05"},
      {{"decwhole", J::Decimal, 0, 4, 0}, "9999.000", "9999"},
  };
  JetTable t{"N", {}, {}, {}};
  Row given, plain;
  for (const auto& c : accepted) {
    t.columns.push_back(c.column);
    given.push_back(c.given);
    plain.push_back(c.plain);
  }
  t.rows = {given, plain};
  TempDir dir;
  const std::string f = dir.File("numbers.mdb");
  WriteJet4(f, {t});
  auto engine = ReadWithEngine(f, "N");
  auto exported = ReadWithMdbExport(f, "N");
  // Guards the indexing of rows 0 and 1 below.
  ASSERT_EQ(engine.size(), 2u);
  ASSERT_EQ(exported.size(), 2u);
  for (size_t i = 0; i < accepted.size(); ++i) {
    EXPECT_EQ(engine[0][i], engine[1][i]) << accepted[i].column.name;
    EXPECT_EQ(exported[0][i], exported[1][i]) << accepted[i].column.name;
  }

  struct Refused {
    JetColumn column;
    std::string given, message;
  };
  const std::string money = "not a Currency value";
  // Some of these sit just past a limit. "922337203685477.5808" is one unit above the largest
  // Currency value, ending in .5807. Precision 6 with scale 2 leaves four whole digits, so
  // "12345.1" has one too many, and "1.001" needs a third decimal that is not zero.
  const std::vector<Refused> refused = {
      {{"m", J::Currency}, "", money},
      {{"m", J::Currency}, ".", money},
      {{"m", J::Currency}, "-", money},
      {{"m", J::Currency}, "1.2.3", money},
      {{"m", J::Currency}, "1e5", money},
      {{"m", J::Currency}, " 1", money},
      {{"m", J::Currency}, "1.23456", money},
      {{"m", J::Currency}, "922337203685477.5808", money},
      {{"d", J::Decimal, 0, 6, 2}, "12345.1", "not a Decimal with precision 6 and scale 2"},
      {{"d", J::Decimal, 0, 6, 2}, "1.001", "not a Decimal with precision 6 and scale 2"},
      {{"d", J::Decimal, 0, 6, 2}, "1,5", "not a Decimal with precision 6 and scale 2"},
  };
  for (const auto& c : refused) {
    TempDir where;
    const std::string out = where.File("bad.mdb");
    JetTable bad{"B", {c.column}, {}, {}};
    bad.rows = {{c.given}};
    try {
      WriteJet4(out, {bad});
      // Reached only when no exception came. An exception other than WriteError is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "'" << c.given << "': no error";
    } catch (const WriteError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("column '" + c.column.name + "': " + c.message), std::string::npos) << m;
    }
    // The folder was new, so being empty shows that neither the target nor a temporary file beside
    // it was left.
    EXPECT_TRUE(std::filesystem::is_empty(where.Path())) << c.given;
  }
}

TEST(JetWriter, CatalogIndexesHoldTheNewTables) {
  std::vector<JetTable> tables;
  for (const char* name : {"Zeta", "alpha", "Mid table", "Ärger"})
    tables.push_back({name, {{"id", JetType::Long}}, {}, {{"1"}}});
  TempDir dir;
  std::string f = dir.File("catalog.mdb");
  WriteJet4(f, tables);
  // The tables come back in the order in which they were given, not sorted by name.
  EXPECT_EQ(Shell("mdb-tables -1 '" + f + "'"), "Zeta\nalpha\nMid table\nÄrger\n");
  std::string file = ReadFile(f);
  // A Jet 4 file is made of 4096-byte pages; a partial last page would break the page arithmetic
  // of the index walk.
  ASSERT_EQ(file.size() % 4096, 0u);
  size_t catalogRows = std::stoul(Shell("mdb-count '" + f + "' MSysObjects"));
  // 18 objects are there before any table is added; each table adds one row to the catalog.
  EXPECT_EQ(catalogRows, 18u + tables.size());
  // MSysObjects: index 0 on ParentId+Name, index 1 on Id (as in the template).
  auto byName = IndexEntries(file, 2, 0);
  auto byId = IndexEntries(file, 2, 1);
  // One entry for each catalog row in both indexes: a row missing from either could not be found
  // through it.
  EXPECT_EQ(byName.size(), catalogRows);
  EXPECT_EQ(byId.size(), catalogRows);
  for (const auto& t : tables) {
    uint32_t id = TableId(f, t.name);
    ASSERT_NE(id, 0u) << t.name;
    // An ascending key has 7F before a value that is not Null, then the Long with its sign bit
    // flipped, high byte first: Id 40 gives 7F 80 00 00 28. Flipping the sign bit makes byte order
    // equal number order. Only the last byte is filled from the Id, so this holds while Ids stay
    // below 256.
    std::string key = Bytes({0x7F, 0x80, 0, 0}) + static_cast<char>(id);
    // rfind(key, 0) == 0 tests whether the entry starts with the key; the row pointer that follows
    // the key is left out of the comparison.
    EXPECT_EQ(std::count_if(byId.begin(), byId.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; }), 1);
  }
  // "Zeta" keyed under the Tables container with its General sort key.
  auto zeta = GeneralTextKey(u"Zeta");
  // The two columns of the index stand one after the other. ParentId 0x0F000001 with its sign bit
  // flipped is 8F 00 00 01, and each column's part has its own 7F in front; the text key of the
  // name follows.
  std::string key = Bytes({0x7F, 0x8F, 0, 0, 1, 0x7F}) + std::string(zeta.begin(), zeta.end());
  EXPECT_EQ(std::count_if(byName.begin(), byName.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; }), 1);
  // Each new table has the access entries of the Tables container.
  auto aces = ReadWithMdbExport(f, "MSysACEs");
  for (const auto& t : tables) {
    std::string id = std::to_string(TableId(f, t.name));
    // The first column of MSysACEs is compared with the object's Id, and four rows must carry it.
    EXPECT_EQ(std::count_if(aces.begin(), aces.end(), [&](const auto& r) { return r[0] == id; }), 4) << t.name;
  }
}

// Enough tables that the catalog's rows take new pages and its indexes
// (and that of MSysACEs) grow past one page.
TEST(JetWriter, ManyTablesGrowTheCatalog) {
  std::vector<JetTable> tables;
  std::string expected;
  for (int i = 0; i < 150; ++i) {
    std::string name = "Table number " + std::to_string(i);
    // Each table has a primary key and one row, so besides its catalog entry it brings a data page
    // and an index tree of its own.
    tables.push_back({name, {{"id", JetType::Long}, {"t", JetType::Memo}}, {"id"}, {{std::to_string(i), "m"}}});
    expected += name + "\n";
  }
  TempDir dir;
  std::string f = dir.File("tables.mdb");
  WriteJet4(f, tables);
  EXPECT_EQ(Shell("mdb-tables -1 '" + f + "'"), expected);
  std::string file = ReadFile(f);
  size_t objects = std::stoul(Shell("mdb-count '" + f + "' MSysObjects"));
  EXPECT_EQ(objects, 18u + tables.size());
  int depth = 0;
  EXPECT_EQ(IndexEntries(file, 2, 0, &depth).size(), objects);
  EXPECT_EQ(IndexEntries(file, 2, 1).size(), objects);
  uint32_t acesPage = TableId(f, "MSysACEs");
  size_t aces = std::stoul(Shell("mdb-count '" + f + "' MSysACEs"));
  // 52 access entries exist beforehand and each table adds four, so 150 tables give 652.
  EXPECT_EQ(aces, 52u + 4 * tables.size());
  // `depth` is set anew by each walk that gets its address, so the check after this line is about
  // MSysACEs and not about the catalog's name index.
  EXPECT_EQ(IndexEntries(file, acesPage, 0, &depth).size(), aces);
  EXPECT_GE(depth, 2);
  // The last table is read as a sample to show that its rows are still reachable after the catalog
  // has grown. Without -Q, mdb-export puts text in quotes, hence the quoted m.
  EXPECT_EQ(Shell("mdb-export -H '" + f + "' 'Table number 149'"), "149,\"m\"\n");
}

TEST(JetWriter, GeneralSortKeys) {
  // Each byte is followed by a space, so the expected strings end in one too.
  auto hex = [](const std::vector<uint8_t>& k) {
    std::string s;
    char buf[4];
    for (uint8_t b : k) {
      std::snprintf(buf, sizeof buf, "%02X ", b);
      s += buf;
    }
    return s;
  };
  // One byte for each letter here, then 01 and 00 as the end. Upper and lower case give the same
  // bytes, which is what makes names that differ only in case clash elsewhere.
  EXPECT_EQ(hex(GeneralTextKey(u"Tables")), "6D 4A 4C 5E 51 6B 01 00 ");
  // é has the same letter byte as the e in "Tables", 51. The accent shows only after the 01, where
  // each letter has a byte of its own: 02 for c, a and f, and 0E for é. Accents thus decide only
  // between texts whose letters are equal.
  EXPECT_EQ(hex(GeneralTextKey(u"café")), "4D 4A 53 51 01 02 02 02 0E 00 ");
  EXPECT_EQ(hex(GeneralTextKey(u"Café")), hex(GeneralTextKey(u"café")));
  EXPECT_EQ(hex(GeneralTextKey(u"a b")), "4A 07 4C 01 00 ");
  // Spaces at the end do not count, while the space inside the text has its own byte, 07. Two
  // texts that differ only in trailing spaces therefore have the same key.
  EXPECT_EQ(hex(GeneralTextKey(u"a b   ")), hex(GeneralTextKey(u"a b")));
}

// 100,000 rows over many data pages, with an autonumber primary key whose
// index takes more than one level.
TEST(JetWriter, ManyRowsOverManyPages) {
  const int kRows = 100000;
  // ID is both required and an autonumber. The source below passes Null for it, so the writer has
  // to number the rows itself before the required check can hold.
  JetTable t{"Big",
             {{"ID", JetType::Long, 0, 18, 0, true, true},
              {"Label", JetType::Text, 40},
              {"Amount", JetType::Double},
              {"Flag", JetType::Boolean}},
             {"ID"},
             {}};
  JetTable small{"Small", {{"Code", JetType::Text, 10}, {"N", JetType::Integer}}, {"Code"}, {}};
  int next = 0, nextSmall = 0;
  // Called with the table's place in the list and a row to fill; returning false ends that table.
  // The counters live outside the lambda and are separate for each table, so it does not matter
  // here how calls for the two tables follow one another.
  RowSource source = [&](size_t table, Row& row) {
    if (table == 0) {
      if (next >= kRows) return false;
      ++next;
      row = {std::nullopt, "row " + std::to_string(next), std::to_string(next) + ".5", next % 2 ? "1" : "0"};
      return true;
    }
    if (nextSmall >= 3000) return false;
    ++nextSmall;
    // 7919 times the row number modulo the prime 100003 gives distinct keys in scattered order:
    // row 1 gives k7919 and row 13 gives k2944, from 102947 - 100003. The index on Code must
    // therefore really be sorted, whereas Big's keys arrive in order.
    row = {"k" + std::to_string(nextSmall * 7919 % 100003), std::to_string(nextSmall % 30000)};
    return true;
  };
  TempDir dir;
  std::string f = dir.File("big.mdb");
  // The tables' own row lists are empty; the rows come from `source`, which spares holding all of
  // them in memory.
  WriteJet4(f, {t, small}, source);

  EXPECT_EQ(Shell("mdb-count '" + f + "' Big"), std::to_string(kRows) + "\n");
  auto exported = ReadWithMdbExport(f, "Big");
  ASSERT_EQ(exported.size(), static_cast<size_t>(kRows));
  auto engine = ReadWithEngine(f, "Big");
  ASSERT_EQ(engine.size(), static_cast<size_t>(kRows));
  // Steps of 997 check 101 rows spread over the table instead of comparing all of them one by one;
  // the row counts above cover the rest. The last row is checked separately after the loop,
  // because the steps end at index 99700.
  for (int i = 0; i < kRows; i += 997) {
    std::string n = std::to_string(i + 1);
    std::vector<std::string> expected = {n, "row " + n, n + ".5", (i + 1) % 2 ? "1" : "0"};
    EXPECT_EQ(exported[i], expected) << i;
    // Yes reads as 1 from mdb-export but as -1, its value in Access, through the project's reader.
    expected[3] = (i + 1) % 2 ? "-1" : "0";
    EXPECT_EQ(engine[i], expected) << i;
  }
  EXPECT_EQ(exported.back()[0], std::to_string(kRows));

  std::string file = ReadFile(f);
  int depth = 0;
  auto entries = IndexEntries(file, TableId(f, "Big"), 0, &depth);
  EXPECT_EQ(entries.size(), static_cast<size_t>(kRows));
  EXPECT_GE(depth, 2);
  auto texts = IndexEntries(file, TableId(f, "Small"), 0, &depth);
  EXPECT_EQ(texts.size(), 3000u);
  // The last autonumber handed out is kept in the definition.
  EXPECT_EQ(U32(file, static_cast<size_t>(TableId(f, "Big")) * 4096 + 20), static_cast<uint32_t>(kRows));
  // Offset 16 of the definition holds the number of rows and offset 20 the last autonumber. They
  // are equal here because the numbers start at 1 and each row takes one.
  EXPECT_EQ(U32(file, static_cast<size_t>(TableId(f, "Big")) * 4096 + 16), static_cast<uint32_t>(kRows));
  // The global usage map marks every page in use.
  EXPECT_GT(file.size() / 4096, 512u);
  EXPECT_NE(Shell("mdb-schema '" + f + "' postgres").find("PRIMARY KEY (\"code\")"), std::string::npos);
}

TEST(JetWriter, LongValuesOfEverySize) {
  std::vector<std::string> memos = {std::string(10, 'm'), std::string(), std::string(), std::string(),
                                    std::string(1000000, 'x')};
  // The euro sign lies above U+00FF, so this text cannot be compressed to one byte a character;
  // 5,000 characters take 10,000 bytes, more than a page holds.
  for (int i = 0; i < 2500; ++i) memos[1] += "é€";  // 5,000 characters, stored as UTF-16
  for (int i = 0; i < 5000; ++i) memos[2] += static_cast<char>('a' + i % 26);
  // The repeating alphabet makes a swapped, lost or doubled piece of the value visible, which a
  // run of one letter would hide.
  for (int i = 0; i < 1000000; ++i) memos[3] += static_cast<char>('A' + i % 26);
  // The fifth memo is a run of x apart from this one letter, so the value comes back equal only if
  // the y keeps its exact place.
  memos[4][123456] = 'y';
  std::string blob;
  // 31 is odd, so the values run through all 256 bytes before they repeat, zero and line-break
  // bytes included.
  for (int i = 0; i < 300000; ++i) blob += static_cast<char>(i * 31 % 256);
  JetTable t{"Notes", {{"n", JetType::Integer}, {"body", JetType::Memo}, {"data", JetType::OLE}}, {}, {}};
  for (size_t i = 0; i < memos.size(); ++i)
    t.rows.push_back({std::to_string(i), memos[i], i == 4 ? Value(blob) : Value(std::string(i * 1000, 'z'))});
  TempDir dir;
  std::string f = dir.File("memo.mdb");
  WriteJet4(f, {t});
  auto engine = ReadWithEngine(f, "Notes");
  ASSERT_EQ(engine.size(), memos.size());
  auto exported = ReadWithMdbExport(f, "Notes");
  ASSERT_EQ(exported.size(), memos.size());
  for (size_t i = 0; i < memos.size(); ++i) {
    // Compared inside EXPECT_TRUE so that a failure prints the short message rather than two texts
    // of up to a million characters.
    EXPECT_TRUE(engine[i][1] == memos[i]) << "memo " << i << " of " << memos[i].size() << " bytes";
    // mdb-export cuts a value after 199,999 bytes; the reader reads it whole.
    EXPECT_TRUE(exported[i][1] == memos[i].substr(0, 199999)) << "memo " << i << " (mdb-export)";
  }
  std::string hex;
  char buf[4];
  for (unsigned char c : blob) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  EXPECT_TRUE(engine[4][2] == hex);
  std::string zs;
  // Row 3 holds 3 * 1000 letters z, each 7a in hex.
  for (int i = 0; i < 3000; ++i) zs += "7a";
  EXPECT_TRUE(engine[3][2] == zs);
  // Row 0's OLE value has length zero and must come back as an empty blob, not as "NULL".
  EXPECT_EQ(engine[0][2], "");
}

// A long value is read back only up to 16,777,215 stored bytes (readers take
// the header's first three bytes as its length): the largest is written and
// read back whole, one byte more is refused naming where it is, no file left.
TEST(JetWriter, LongValuesAreRefusedPastWhatCanBeReadBack) {
  // 0xFFFFFF is the greatest number three bytes can hold: 16,777,215.
  const size_t largest = 0xFFFFFF;
  std::string blob(largest, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with the pages and a
  // piece put in the wrong place would show.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 % 251);
  {
    JetTable t{"Blobs", {{"n", JetType::Integer}, {"data", JetType::OLE}}, {}, {}};
    t.rows.push_back({"1", Value(blob)});
    TempDir dir;
    std::string f = dir.File("largest.mdb");
    WriteJet4(f, {t});
    auto engine = ReadWithEngine(f, "Blobs");
    ASSERT_EQ(engine.size(), 1u);
    // Two hex digits stand for each byte. Asserting the length first keeps the indexing below
    // inside the string.
    ASSERT_EQ(engine[0][1].size(), 2 * largest) << "the value did not come back whole";
    static const char* digits = "0123456789abcdef";
    bool same = true;
    // Checks one byte in 4099 instead of building a second 32-million-character hex string. As
    // 4099 is three more than the page size, the sampled place within a page moves on by three
    // each time.
    for (size_t i = 0; same && i < largest; i += 4099) {
      const unsigned char b = static_cast<unsigned char>(blob[i]);
      same = engine[0][1][2 * i] == digits[b >> 4] && engine[0][1][2 * i + 1] == digits[b & 15];
    }
    EXPECT_TRUE(same);
  }
  std::string memo;
  memo.reserve(2 * 8388608);
  for (size_t i = 0; i < 8388608; ++i) memo += "\xC3\xA9";  // U+00E9, 2 bytes stored each: 16,777,216
  // The blob is the accepted one plus a single byte, and the memo is also exactly one byte over,
  // so both cases test the limit itself.
  const struct {
    const char* what;
    JetColumn column;
    std::string value;
  } cases[] = {
      {"OLE", {"data", JetType::OLE}, blob + "x"},
      {"Memo", {"body", JetType::Memo}, memo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JetTable t{"Big", {{"n", JetType::Integer}, c.column}, {}, {}};
    // A small first row makes the expected "row 2" meaningful: the message has to count rows,
    // starting at 1, and not just name the table.
    t.rows.push_back({"1", Value(std::string("x"))});
    t.rows.push_back({"2", Value(c.value)});
    TempDir dir;
    std::string f = dir.File("big.mdb");
    try {
      WriteJet4(f, {t});
      ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("table 'Big', row 2, column '" + c.column.name + "'"), std::string::npos) << m;
      EXPECT_NE(m.find("16,777,215"), std::string::npos) << m;
    }
    // The first row had already been accepted when the second failed, so output may have been
    // started; nothing of it may remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

// Every way a write can fail leaves no file at the target and nothing else
// in its folder; an existing file stays as it was.
TEST(JetWriter, FailuresLeaveNoFile) {
  // The one table that the sources below fill: a required Long as primary key and a Text of at
  // most five characters.
  JetTable t{"T", {{"id", JetType::Long, 0, 18, 0, true}, {"name", JetType::Text, 5}}, {"id"}, {}};
  struct Case {
    std::string what;
    RowSource source;
    std::string message;
  };
  // Each source counts its calls in its own captured `n`, which is why the lambdas are mutable.
  // Every case is used for one write, so the count starts from zero there.
  std::vector<Case> cases = {
      {"source throws halfway",
       [n = 0](size_t, Row& row) mutable {
         // The exception is a plain runtime_error from the caller's own code. The test catches
         // only WriteError, so the writer must turn it into one that keeps the original text. Row
         // 50,000 comes late enough for much of the file's content to have been produced.
         if (++n == 50000) throw std::runtime_error("the source broke");
         row = {std::to_string(n), "x"};
         return true;
       },
       "the source broke"},
      {"bad number",
       [n = 0](size_t, Row& row) mutable {
         ++n;
         // The row number in the message counts from 1: the third call gives "three" and the
         // message says row 3.
         row = {n == 3 ? "three" : std::to_string(n), "x"};
         return n < 10;
       },
       "table 'T', row 3, column 'id': not a Long Integer ('three')"},
      {"text too long",
       [n = 0](size_t, Row& row) mutable {
         row = {std::to_string(++n), "toolong"};
         return n < 2;
       },
       "text of 7 characters is longer than the column's 5"},
      {"required missing",
       [n = 0](size_t, Row& row) mutable {
         row = {std::nullopt, "x"};
         return ++n < 2;
       },
       "column 'id': a value is required"},
      {"duplicate key",
       [n = 0](size_t, Row& row) mutable {
         row = {"7", "x"};
         // True on the first two calls, so two rows with key 7 arrive before the third call ends
         // the table. The clash is reported with both row numbers.
         return ++n < 3;
       },
       "rows 1 and 2 have the same primary key"},
      {"wrong row width",
       [](size_t, Row& row) {
         row = {"1"};
         return true;
       },
       "1 values for 2 columns"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, {t}, c.source);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const WriteError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
      // The message has to start with the target path the caller gave, not with the name of a
      // temporary file.
      EXPECT_EQ(m.rfind("Cannot write Access file '" + f + "'", 0), 0u) << m;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.what;
  }
}

TEST(JetWriter, RefusesBadDescriptions) {
  using J = JetType;
  struct Case {
    JetTable table;
    std::string message;
  };
  // Each description breaks one rule and brings no rows, so the refusal depends on the description
  // alone. Names are compared without regard to case, for columns as well as tables: "A" clashes
  // with "a" in the fifth case.
  std::vector<Case> cases = {
      {{"", {{"a", J::Long}}, {}, {}}, "must have 1 to 64 characters"},
      {{"a.b", {{"a", J::Long}}, {}, {}}, "does not allow in names"},
      {{"MSysObjects", {{"a", J::Long}}, {}, {}}, "taken by a system object"},
      {{"T", {}, {}, {}}, "has no columns"},
      {{"T", {{"a", J::Long}, {"A", J::Text, 5}}, {}, {}}, "column 'A': named twice"},
      {{"T", {{"a", J::Text, 0}}, {}, {}}, "Text size must be 1 to 255"},
      {{"T", {{"a", J::Text, 256}}, {}, {}}, "Text size must be 1 to 255"},
      {{"T", {{"a", J::Decimal, 0, 29, 0}}, {}, {}}, "precision 1 to 28"},
      {{"T", {{"a", J::Text, 5, 18, 0, false, true}}, {}, {}}, "only a Long or GUID column can be an autonumber"},
      {{"T", {{"a", J::Long, 0, 18, 0, false, true}, {"g", J::GUID, 0, 18, 0, false, true}}, {}, {}},
       "has more than one autonumber column"},
      {{"T", {{"a", J::Long}}, {"b"}, {}}, "primary key column 'b' does not exist"},
      {{"T", {{"a", J::Memo}}, {"a"}, {}}, "Memo or OLE column cannot be in the primary key"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, {c.table});
      ADD_FAILURE() << c.message << ": no error";
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
  }
  TempDir dir;
  std::string f = dir.File("twice.mdb");
  JetTable a{"A", {{"x", J::Long}}, {}, {}};
  // The names differ only in case, so the second table would have the same key as the first in the
  // catalog's name index.
  EXPECT_THROW(WriteJet4(f, {a, JetTable{"a", {{"x", J::Long}}, {}, {}}}), WriteError);
  // Case folds beyond ASCII too: these two names are one to Access.
  try {
    WriteJet4(f, {JetTable{"Ärger", {{"x", J::Long}}, {}, {}}, JetTable{"ärger", {{"x", J::Long}}, {}, {}}});
    ADD_FAILURE() << "two tables with one name";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("table name 'ärger' is taken"), std::string::npos) << e.what();
  }
  // One folder serves both failed writes above, so a leftover of either would show here.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(JetWriter, ExistingTargetsSymlinksAndDevices) {
  TempDir dir;
  JetTable t{"T", {{"x", JetType::Long}}, {}, {{"1"}}};
  std::string f = dir.File("db.mdb");
  {
    // The inner block closes the stream, so the text is on disk before the writer looks at the
    // file.
    std::ofstream out(f);
    out << "keep me";
  }
  // The default options refuse an existing file and leave its content alone, even though it is no
  // database at all.
  EXPECT_THROW(WriteJet4(f, {t}), WriteError);
  EXPECT_EQ(ReadFile(f), "keep me");
  // The empty third argument means that no row source is given; the rows come from the table
  // itself.
  WriteJet4(f, {t}, {}, Replacing());
  EXPECT_EQ(Shell("mdb-export -H '" + f + "' T"), "1\n");

  std::string other = dir.File("other.txt");
  {
    std::ofstream out(other);
    out << "other";
  }
  std::string link = dir.File("link.mdb");
  // The link leads to a file that exists. Replacing is allowed, so the refusal can only come from
  // the link itself.
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  try {
    WriteJet4(link, {t}, {}, Replacing());
    ADD_FAILURE() << "wrote through a symbolic link";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
  }
  // The file behind the link must be untouched; a writer that followed the link would have
  // replaced its content.
  EXPECT_EQ(ReadFile(other), "other");
  // Permission to replace covers ordinary files only: a device and a folder are refused too. The
  // last case lacks the folder it should write into, which the writer does not create.
  EXPECT_THROW(WriteJet4("/dev/null", {t}, {}, Replacing()), WriteError);
  EXPECT_THROW(WriteJet4(dir.Path(), {t}, {}, Replacing()), WriteError);
  EXPECT_THROW(WriteJet4(dir.File("missing/db.mdb"), {t}), WriteError);
}

// A stored property through the project's reader, as text ("" when the
// object has no such property).
std::string ReaderProperty(const Ref<dao::Properties>& props, const std::string& name) {
  // Goes through the list by position and compares names exactly, case included. A property that
  // is there with an empty value gives the same result as one that is missing.
  for (int32_t i = 0; i < props->Count(); ++i) {
    auto p = props->Item(i);
    if (p->Name() == name) return p->Value().ToText();
  }
  return "";
}

struct PropertyCase {
  // The same property is put on a column of its own and on the table, so each case is checked in
  // two places.
  Property property;
  std::string prop;    // the line mdb-prop prints (after the tab)
  std::string reader;  // what the project's reader gives
};

// A GUID autonumber is a replication ID as Access keeps one: type 0x0F
// with the column flags 0x43 and DefaultValue GenGUID() (the one given
// when the column has none, else its own). Values given are kept and a
// Null stays Null (nothing is made up for rows that exist); a required
// one refuses a Null.
TEST(JetWriter, GuidAutoNumbers) {
  using J = JetType;
  const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  JetTable t{"Replicas", {{"id", J::GUID, 0, 18, 0, false, true}, {"name", J::Text, 20}}, {}, {}};
  // Value() is an empty optional, so the second row leaves its replication ID Null.
  t.rows = {{guid, "given"}, {Value(), "none"}};
  JetTable own{"Own", {{"key", J::GUID, 0, 18, 0, false, true}}, {}, {}};
  // This column already has the default that the writer would add. The expected mdb-prop output
  // lists DefaultValue once, followed by the Caption, so the given one must be kept and no second
  // one stored.
  own.columns[0].properties = {{"DefaultValue", "GenGUID()"}, {"Caption", "Key"}};
  TempDir dir;
  const std::string f = dir.File("guid.mdb");
  WriteJet4(f, {t, own});
  const std::string file = ReadFile(f);
  // The column descriptors follow the 63-byte header and the real-index
  // blocks (none here); the flags are byte 15 of each.
  for (const char* table : {"Replicas", "Own"}) {
    const size_t tdef = static_cast<size_t>(TableId(f, table)) * 4096;
    // Byte 0 of the descriptor is the column type. Reading at 63 works because these two tables
    // have no index; each real index would move the descriptors on by 12 bytes.
    EXPECT_EQ(static_cast<uint8_t>(file[tdef + 63]), 0x0F) << table;
    EXPECT_EQ(static_cast<uint8_t>(file[tdef + 63 + 15]), 0x43) << table;
  }
  EXPECT_EQ(Shell("mdb-prop '" + f + "' Replicas"), "name: id\n\tDefaultValue: GenGUID()\n\n");
  EXPECT_EQ(Shell("mdb-prop '" + f + "' Own"), "name: key\n\tDefaultValue: GenGUID()\n\tCaption: Key\n\n");
  auto db = access_engine::OpenAccessDatabase(f);
  EXPECT_EQ(db->GetTableDefs()->Item(std::string("Replicas"))->GetFields()->Item(std::string("id"))->DefaultValue(),
            "GenGUID()");
  auto rows = ReadWithEngine(f, "Replicas");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{guid, "given"}));
  // The Null came back as Null even though the column has GenGUID() as its default: a default
  // applies to rows that are added later, not to rows that are written.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"NULL", "none"}));

  // A copy of the table whose write succeeded, with only the required flag changed, so its second
  // row is what causes the refusal.
  JetTable required = t;
  required.columns[0].required = true;
  try {
    WriteJet4(dir.File("required.mdb"), {required});
    ADD_FAILURE() << "a Null in a required replication ID";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("table 'Replicas', row 2, column 'id': a value is required"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("required.mdb")));
}

// The database's own properties, given as the property blob another file
// stored for its MSysDb object, take the template's place; what is not a
// property blob is refused with no file left.
TEST(JetWriter, DatabaseProperties) {
  JetDatabase db;
  db.tables = {JetTable{"T", {{"a", JetType::Long}}, {}, {}}};
  // "MR2", a names chunk holding "Title", the database's own block with
  // Title = "Shop" (Text).
  db.databaseProperties =
      Bytes({'M', 'R', '2', 0, 0x12, 0, 0, 0, 0x80, 0, 10, 0,    'T', 0, 'i', 0, 't', 0, 'l', 0, 'e', 0, 0x1C, 0, 0, 0,
             0,   0,   6,   0, 0,    0, 0, 0, 0x10, 0, 0,  0x0A, 0,   0, 8,   0, 'S', 0, 'h', 0, 'o', 0, 'p',  0});
  TempDir dir;
  const std::string f = dir.File("props.mdb");
  WriteJet4(f, db);
  EXPECT_EQ(Shell("mdb-prop '" + f + "' MSysDb"), "name: (none)\n\tTitle: Shop\n\n");
  EXPECT_EQ(Shell("mdb-tables -1 '" + f + "'"), "T\n");
  // The rest of the description stays as it was for the write that succeeded, so the property
  // bytes are the only possible cause of the failure.
  db.databaseProperties = "KKD";
  const std::string g = dir.File("bad.mdb");
  try {
    WriteJet4(g, db);
    ADD_FAILURE() << "not a property blob";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("the database properties are not a Jet 4 property blob"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(g));
}

TEST(JetWriter, ColumnAndTableProperties) {
  using J = JetType;
  // The places in this list matter: column c0 must stay Description, c2 DefaultValue, c3
  // ValidationRule and c9 Required, because the checks further down use those names. New cases
  // belong at the end. A property without a type has a name the writer knows and gets the type
  // that belongs to it.
  std::vector<PropertyCase> cases = {
      {{"Description", "the key ✓"}, "Description: the key ✓", "the key ✓"},
      {{"Caption", "Größe"}, "Caption: Größe", "Größe"},
      {{"DefaultValue", "\"abc\""}, "DefaultValue: \"abc\"", "\"abc\""},
      {{"ValidationRule", "Like \"a*\""}, "ValidationRule: Like \"a*\"", "Like \"a*\""},
      {{"ValidationText", "must start with a"}, "ValidationText: must start with a", "must start with a"},
      {{"Format", ">"}, "Format: >", ">"},
      {{"InputMask", "000-000"}, "InputMask: 000-000", "000-000"},
      {{"DecimalPlaces", "2"}, "DecimalPlaces: 2", "2"},
      {{"AllowZeroLength", "yes"}, "AllowZeroLength: yes", "True"},
      {{"Required", "no"}, "Required: no", "False"},
      // Names Access does not know, with their types.
      {{"Score", "-42", J::Long}, "Score: -42", "-42"},
      {{"Small", "-3", J::Integer}, "Small: -3", "-3"},
      {{"Tiny", "200", J::Byte}, "Tiny: 200", "200"},
      {{"Flagged", "true", J::Boolean}, "Flagged: yes", "True"},
      {{"Ratio", "0.5", J::Double}, "Ratio: 0.5", "0.5"},
      {{"Note", "plain", J::Text}, "Note: plain", "plain"},
      {{"Long note", "a longer note", J::Memo}, "Long note: a longer note", "a longer note"},
      {{"When", "2020-01-02 03:04:05", J::DateTime}, "When: 01/02/20 03:04:05", "2020-01-02 03:04:05"},
      // mdbtools reads a Currency property from the wrong place; the reader
      // reads it right.
      {{"Amount", "12.34", J::Currency}, "", "12.34"},
      // mdbtools prints a GUID without its fourth hyphen.
      {{"Tag", "{00112233-4455-6677-8899-AABBCCDDEEFF}", J::GUID},
       "Tag: {00112233-4455-6677-8899AABBCCDDEEFF}",
       "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
  };
  // One column per case, and every case on the table itself as well.
  JetTable t{"Props", {}, {}, {}};
  for (size_t i = 0; i < cases.size(); ++i) {
    JetColumn c{"c" + std::to_string(i), J::Text, 20};
    // Each column carries one property alone, so a value found on a column cannot come from
    // another case; the table carries all of them together.
    c.properties.push_back(cases[i].property);
    t.columns.push_back(c);
    t.properties.push_back(cases[i].property);
  }
  // Two ways to make a column required are tested: the flag here and the stored property on
  // `reqprop`. Both have to end up the same, as a Required field and as NOT NULL.
  JetColumn req{"req", J::Long};
  req.required = true;
  t.columns.push_back(req);
  JetColumn reqProp{"reqprop", J::Text, 5};
  reqProp.properties = {{"Required", "yes"}};
  t.columns.push_back(reqProp);
  // A blob larger than a long-value page holds: a chain of pages.
  std::string longText;
  // Each hundredth character is a line break, starting with the first. In mdb-prop's output the
  // text therefore runs over many lines, which the parsing below has to pass over.
  for (int i = 0; i < 5000; ++i) longText += i % 100 ? "é" : "\n";
  JetColumn big{"big", J::Memo};
  big.properties = {{"Description", longText}};
  t.columns.push_back(big);
  // All values are "x", also in c3, whose rule asks for a text starting with a: the writer stores
  // validation rules but does not apply them to the rows.
  Row row(t.columns.size(), Value("x"));
  // Index cases.size() is `req`, the first column after the cases and the only Long, which would
  // not take "x".
  row[cases.size()] = "1";
  t.rows = {row};
  TempDir dir;
  std::string f = dir.File("props.mdb");
  WriteJet4(f, {t});

  // mdb-prop prints the table's own block first, then each column's.
  auto blocks = Split(Shell("mdb-prop '" + f + "' Props"), '\n');
  std::map<std::string, std::vector<std::string>> byName;
  std::string current;
  for (const auto& line : blocks) {
    // A "name: " line starts a block and lines with a tab belong to it. Other lines are ignored;
    // they are the continued lines of the long description of `big`.
    if (line.rfind("name: ", 0) == 0)
      current = line.substr(6);
    else if (!line.empty() && line[0] == '\t')
      byName[current].push_back(line.substr(1));
  }
  auto db = access_engine::OpenAccessDatabase(f);
  auto table = db->GetTableDefs()->Item(std::string("Props"));
  ASSERT_TRUE(table);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string col = "c" + std::to_string(i);
    // "(none)" is the name that mdb-prop gives to the table's own block.
    for (const std::string& object : {col, std::string("(none)")}) {
      if (c.prop.empty()) continue;
      // operator[] makes an empty list when the block is missing, so the find fails with a message
      // instead of reading something that is not there.
      const auto& lines = byName[object];
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.prop), lines.end()) << object << ": " << c.prop;
    }
    auto field = table->GetFields()->Item(col);
    ASSERT_TRUE(field) << col;
    EXPECT_EQ(ReaderProperty(field->GetProperties(), c.property.name), c.reader) << col;
    EXPECT_EQ(ReaderProperty(table->GetProperties(), c.property.name), c.reader) << "table";
  }
  // Required: a column flag, a stored property, NOT NULL in mdb-schema.
  EXPECT_TRUE(table->GetFields()->Item(std::string("req"))->Required());
  EXPECT_TRUE(table->GetFields()->Item(std::string("reqprop"))->Required());
  EXPECT_FALSE(table->GetFields()->Item(std::string("c9"))->Required());
  // Asks through the field's own DefaultValue rather than the property list: both routes have to
  // show the stored text with its quotes.
  EXPECT_EQ(table->GetFields()->Item(std::string("c2"))->DefaultValue(), "\"abc\"");
  EXPECT_TRUE(ReaderProperty(table->GetFields()->Item(std::string("big"))->GetProperties(), "Description") == longText);
  EXPECT_EQ(table->GetFields()->Item(std::string("c3"))->ValidationRule(), "Like \"a*\"");
  std::string schema = Shell("mdb-schema --not-null -T Props '" + f + "' access");
  EXPECT_NE(schema.find("[req]\t\t\tLong Integer NOT NULL"), std::string::npos) << schema;
  EXPECT_NE(schema.find("[reqprop]\t\t\tText (5) NOT NULL"), std::string::npos) << schema;
  // The comma directly after the size shows that this column has no NOT NULL, in contrast to the
  // two checks before it.
  EXPECT_NE(schema.find("[c0]\t\t\tText (20),"), std::string::npos) << schema;
  // Descriptions become comments, DefaultValue a default.
  std::string pg = Shell("mdb-schema --default-values --comments -T Props '" + f + "' postgres 2>/dev/null");
  for (const char* expected : {"COMMENT ON COLUMN \"props\".\"c0\" IS 'the key ✓';",
                               "COMMENT ON TABLE \"props\" IS 'the key ✓';", "\"c2\"\t\t\tVARCHAR (20) DEFAULT 'abc'"})
    EXPECT_NE(pg.find(expected), std::string::npos) << expected << "\n" << pg;
  EXPECT_EQ(Shell("mdb-export -H '" + f + "' Props").substr(0, 4), "\"x\",");
}

// Required and AllowZeroLength hold for the rows; properties that cannot be
// stored are refused with their table, column and name.
TEST(JetWriter, PropertiesThatRefuse) {
  using J = JetType;
  struct Case {
    JetColumn column;
    std::vector<Property> tableProps;
    Value value;
    std::string message;
  };
  // The first three cases refuse a row because of a property, the others refuse the property
  // itself: a No that contradicts the column's required flag, an unknown name without a type, a
  // number too large for a Byte, the same name twice in different case, and a text that is no
  // date.
  std::vector<Case> cases = {
      {{"a", J::Text, 5, 18, 0, false, false, {{"Required", "yes"}}},
       {},
       std::nullopt,
       "column 'a': a value is required"},
      {{"a", J::Text, 5, 18, 0, false, false, {{"AllowZeroLength", "no"}}},
       {},
       "",
       "row 1, column 'a': a zero-length text is not allowed"},
      {{"a", J::Memo, 0, 18, 0, false, false, {{"AllowZeroLength", "false"}}},
       {},
       "",
       "a zero-length text is not allowed"},
      {{"a", J::Text, 5, 18, 0, true, false, {{"Required", "no"}}}, {}, "x", "property 'Required': No on a required"},
      {{"a", J::Text, 5, 18, 0, false, false, {{"Mystery", "1"}}}, {}, "x", "property 'Mystery': the type"},
      {{"a", J::Text, 5, 18, 0, false, false, {{"DecimalPlaces", "300"}}}, {}, "x", "not a Byte (0 to 255) ('300')"},
      {{"a", J::Text, 5, 18, 0, false, false, {{"Format", "x"}, {"format", "y"}}}, {}, "x", "'format': given twice"},
      {{"a", J::Text, 5}, {{"Stamp", "yesterday", J::DateTime}}, "x", "table 'T', property 'Stamp': not a date"},
  };
  for (const auto& c : cases) {
    // The row is always there, also for the cases that fail on the description, where its value
    // "x" would be accepted.
    JetTable t{"T", {c.column}, {}, {{c.value}}};
    t.properties = c.tableProps;
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, {t});
      ADD_FAILURE() << c.message << ": no error";
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
  }
  // Zero-length text is fine where AllowZeroLength is Yes or not given.
  TempDir dir;
  JetTable ok{
      "T", {{"a", J::Text, 5, 18, 0, false, false, {{"AllowZeroLength", "yes"}}}, {"b", J::Text, 5}}, {}, {{"", ""}}};
  WriteJet4(dir.File("ok.mdb"), {ok});
  // Both values must come back as empty texts; a Null would read as "NULL".
  EXPECT_EQ(ReadWithEngine(dir.File("ok.mdb"), "T")[0], (std::vector<std::string>{"", ""}));
}

// The logical indexes of a table definition as the file holds them.
struct LogicalIndexInfo {
  std::string name;
  // Number of the real index whose tree this one uses. Several logical indexes may give the same
  // number, and it is what IndexEntries takes as `n`.
  uint32_t real = 0;
  // In the files written here `kind` is 0 for an ordinary index, 1 for the primary key and 2 for
  // one that serves a relationship. For the last kind `relSide` is 1 on the referenced table and 2
  // on the referencing one.
  int relSide = 0, kind = 0, cascadeUpdates = 0, cascadeDeletes = 0;
  int32_t relIndex = -1;
  // Definition page of the table at the other end of the relationship, comparable with what
  // TableId returns.
  uint32_t relTable = 0;
  uint8_t flags = 0;  // of its real index
};

// Reads the definition in the order of its parts: header, column names, 52-byte real index blocks,
// 28-byte logical index records, then the names of the logical indexes. Like IndexEntries it
// counts straight on from the first page, so the whole definition has to fit there.
std::vector<LogicalIndexInfo> LogicalIndexes(const std::string& file, uint32_t tdef, uint32_t* numReal = nullptr) {
  size_t base = static_cast<size_t>(tdef) * 4096;
  uint32_t real = U32(file, base + 0x33), logical = U32(file, base + 0x2F);
  uint32_t numCols = U16(file, base + 0x2D);
  if (numReal) *numReal = real;
  size_t off = base + 63 + 12 * real + 25 * numCols;
  for (uint32_t i = 0; i < numCols; ++i) off += 2 + U16(file, off);
  // Kept because the flags of a logical index stand in the block of its real index, which lies
  // before the records read below.
  size_t realAt = off;
  off += 52 * real;
  std::vector<LogicalIndexInfo> out(logical);
  for (auto& l : out) {
    l.real = U32(file, off + 8);
    l.relSide = static_cast<unsigned char>(file[off + 12]);
    l.relIndex = static_cast<int32_t>(U32(file, off + 13));
    l.relTable = U32(file, off + 17);
    l.cascadeUpdates = static_cast<unsigned char>(file[off + 21]);
    l.cascadeDeletes = static_cast<unsigned char>(file[off + 22]);
    l.kind = static_cast<unsigned char>(file[off + 23]);
    // Byte 46 of the real index's 52-byte block. Logical indexes that share a tree therefore also
    // show the same flags.
    l.flags = static_cast<uint8_t>(file[realAt + 52 * l.real + 46]);
    off += 28;
  }
  // The names follow only after all the records, in the same order, so a second pass has to fill
  // them in.
  for (auto& l : out) {
    uint32_t len = U16(file, off);
    // Takes the low byte of each two-byte character. That is enough for the plain ASCII index
    // names in these tests; other letters would come out wrong.
    for (uint32_t i = 0; i < len; i += 2) l.name += static_cast<char>(file[off + 2 + i]);
    off += 2 + len;
  }
  return out;
}

// One column value as the test orders it: Null, a number or lower-case text.
struct SortValue {
  // Null is the starting state, so a cell without a value needs no assignment.
  bool null = true;
  double number = 0;
  std::string text;
};
// Gives a negative, zero or positive result for one column. `descending` turns the whole result
// round, Nulls included.
int Compare(const SortValue& a, const SortValue& b, bool descending) {
  if (a.null || b.null) {
    int c = a.null == b.null ? 0 : (a.null ? -1 : 1);  // Null first ascending, last descending
    return descending ? -c : c;
  }
  // Text decides first and the number only between equal texts. A value that is a plain number has
  // an empty text, so for number columns this comes down to the numbers.
  int c = a.text != b.text ? (a.text < b.text ? -1 : 1) : (a.number == b.number ? 0 : (a.number < b.number ? -1 : 1));
  return descending ? -c : c;
}

// Indexes of every shape over 1,500 rows: each index tree holds every row
// once (except all-Null keys of an index that ignores Nulls), in the order
// of the values, and mdb-schema and the project's reader see the indexes.
TEST(JetWriter, IndexesOfEveryShape) {
  using J = JetType;
  const int kRows = 1500;
  JetTable t{"People",
             {{"id", J::Long},
              {"name", J::Text, 30},
              {"city", J::Text, 20},
              {"born", J::DateTime},
              {"score", J::Double},
              {"amount", J::Currency},
              {"flag", J::Boolean},
              {"tiny", J::Byte},
              {"dec", J::Decimal, 0, 10, 2},
              {"tag", J::GUID}},
             {"id"},
             {}};
  // Each index has a name and its columns, then the flags unique, ignore Nulls and required. A
  // `true` beside a column name makes that column descending. ScoreDesc, for example, is unique,
  // leaves out Null keys and runs downwards.
  t.indexes = {
      {"ByName", {{"name"}}},
      {"CityBorn", {{"city"}, {"born", true}}},
      {"ScoreDesc", {{"score", true}}, true, true},
      {"ByName again", {{"name"}}},  // shares ByName's tree
      {"Amount", {{"amount"}}, false, false, true},
      {"FlagTiny", {{"flag"}, {"tiny", true}}},
      {"Dec", {{"dec"}}},
      {"Tag", {{"tag"}}, true},
      {"IdUnique", {{"id"}}, true},  // same columns as the primary key, other flags
      {"NameDesc", {{"name", true}, {"tag", true}}},
  };
  const char* names[] = {"alice", "Bob", "carol", "DAVE", "eve", "Frank", "grace"};
  const char* cities[] = {"Oslo", "bergen", "Ålesund", "Tromsø"};
  std::vector<std::vector<SortValue>> sort;  // per row, per column
  for (int i = 0; i < kRows; ++i) {
    char guid[64];
    // The product wraps at 32 bits, and since the factor is odd, no two rows get the same first
    // group. The GUIDs are therefore unique, as the Tag index needs, but come in scattered order.
    std::snprintf(guid, sizeof guid, "{%08X-0000-0000-0000-%012X}", static_cast<unsigned>(i * 2654435761u), i);
    // The name repeats after 350 rows, from 7 names and 50 numbers: rows 0 and 350 are both "alice
    // 0". ByName thus has equal keys, which only the row pointers order.
    std::string name = std::string(names[i % 7]) + " " + std::to_string(i % 50);
    // Score is Null for each row divisible by 3 and tag for each row that leaves 1, so 500 rows
    // each. In both unique indexes the Nulls must not count as duplicates.
    Row r = {std::to_string(i + 1),
             name,
             i % 5 == 0 ? Value() : Value(cities[i % 4]),
             std::to_string(1850 + i % 200) + "-01-01 " + (i % 2 ? "06:00:00" : "18:00:00"),
             i % 3 == 0 ? Value() : Value(std::to_string((i - 700) * 1.5)),
             std::to_string(i % 40 - 20) + ".25",
             i % 2 ? "1" : "0",
             std::to_string(i % 256),
             std::to_string(i % 300 - 150) + ".5",
             i % 3 == 1 ? Value() : Value(guid)};
    t.rows.push_back(r);
    std::vector<SortValue> v(r.size());
    // Sets the comparison value only where the row has one; a Null cell stays at SortValue's
    // default.
    auto num = [&](size_t k, double d) {
      if (r[k]) v[k] = {false, d, ""};
    };
    num(0, i + 1);
    std::string lower = name;
    // Lower case stands in for the case-blind order of the index. This works for the plain letters
    // of the names; the cities need the ranks below because of their accents.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    v[1] = {false, 0, lower};
    // The General order sorts Å with A: cities rank by hand.
    static const std::map<std::string, int> cityRank = {{"Ålesund", 0}, {"bergen", 1}, {"Oslo", 2}, {"Tromsø", 3}};
    if (r[2]) num(2, cityRank.at(*r[2]));
    // Each year comes with one time of day only, because i and i % 200 are both odd or both even.
    // That matters: before 1899-12-30 the time is counted away from zero, so within one day the
    // stored numbers run backwards, and this simple ranking would then be wrong.
    num(3, (1850 + i % 200) * 10 + (i % 2 ? 0 : 1));
    num(4, (i - 700) * 1.5);
    // Only the order has to agree with the stored values, not the numbers: "-20.25" is represented
    // by -19.75 and "-19.25" by -18.75, and both series rise together with i % 40. The same goes
    // for the `dec` column.
    num(5, i % 40 - 20 + 0.25);
    v[6] = {false, i % 2 ? 0.0 : 1.0, ""};  // Yes sorts before No
    num(7, i % 256);
    num(8, i % 300 - 150 + 0.5);
    if (r[9]) {
      char hex[9];
      // Eight digits with leading zeros, so that comparing the texts is the same as comparing the
      // first groups of the GUIDs.
      std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(i * 2654435761u));
      v[9] = {false, static_cast<double>(i), hex};
    }
    sort.push_back(v);
  }
  TempDir dir;
  std::string f = dir.File("indexes.mdb");
  WriteJet4(f, {t});

  std::string file = ReadFile(f);
  uint32_t tdef = TableId(f, "People");
  uint32_t numReal = 0;
  auto logical = LogicalIndexes(file, tdef, &numReal);
  ASSERT_EQ(logical.size(), 1 + t.indexes.size());
  EXPECT_EQ(numReal, logical.size() - 1);  // "ByName again" shares a tree
  // An unknown name gives a default record, so the check that follows fails on its values instead
  // of using an invalid iterator.
  auto named = [&](const std::string& name) {
    auto l = std::find_if(logical.begin(), logical.end(), [&](const auto& x) { return x.name == name; });
    return l == logical.end() ? LogicalIndexInfo{} : *l;
  };
  // Listed in name order, as Access lists them.
  EXPECT_EQ(logical[0].name, "Amount");
  EXPECT_EQ(logical.back().name, "Tag");
  EXPECT_EQ(logical[logical.size() - 2].name, "ScoreDesc");
  EXPECT_EQ(named("PrimaryKey").kind, 1);
  EXPECT_EQ(named("ByName").kind, 0);
  EXPECT_EQ(named("ByName").real, named("ByName again").real);
  EXPECT_NE(named("PrimaryKey").real, named("IdUnique").real);
  // The flags add up from 0x80, which all of them have, 0x01 for unique, 0x02 for ignoring Nulls
  // and 0x08 for required. The primary key is unique and required, 0x80 + 0x08 + 0x01 = 0x89;
  // ScoreDesc is unique and ignores Nulls, 0x83.
  std::map<std::string, uint8_t> flags = {{"PrimaryKey", 0x89}, {"ByName", 0x80}, {"ScoreDesc", 0x83},
                                          {"Amount", 0x88},     {"Tag", 0x81},    {"IdUnique", 0x81}};
  for (const auto& [name, value] : flags) EXPECT_EQ(named(name).flags, value) << name;

  // Row pointers in the order the rows were written: the primary key's
  // entries, sorted by pointer.
  auto pointerOf = [](const std::string& e) { return e.substr(e.size() - 4); };
  std::vector<std::string> pointers;
  for (const auto& e : IndexEntries(file, tdef, named("PrimaryKey").real)) pointers.push_back(pointerOf(e));
  // A pointer has its page number first, high byte in front, then the row, so sorting the bytes
  // sorts by page and then by row. This gives the writing order as long as later rows lie on later
  // pages.
  std::sort(pointers.begin(), pointers.end());
  ASSERT_EQ(pointers.size(), static_cast<size_t>(kRows));
  // Turns a row pointer back into the row's place in t.rows, which is also its place in `sort`.
  std::map<std::string, size_t> ordinal;
  for (size_t i = 0; i < pointers.size(); ++i) ordinal[pointers[i]] = i;

  // The columns by number, with true for descending, must agree with t.indexes above. "ByName
  // again" is left out because it has no tree of its own.
  std::vector<std::pair<std::string, std::vector<std::pair<int, bool>>>> shapes = {
      {"PrimaryKey", {{0, false}}},
      {"ByName", {{1, false}}},
      {"CityBorn", {{2, false}, {3, true}}},
      {"ScoreDesc", {{4, true}}},
      {"Amount", {{5, false}}},
      {"FlagTiny", {{6, false}, {7, true}}},
      {"Dec", {{8, false}}},
      {"Tag", {{9, false}}},
      {"IdUnique", {{0, false}}},
      {"NameDesc", {{1, true}, {9, true}}}};
  int depth = 0;
  for (const auto& [name, cols] : shapes) {
    auto l = std::find_if(logical.begin(), logical.end(), [&](const auto& x) { return x.name == name; });
    ASSERT_NE(l, logical.end()) << name;
    auto entries = IndexEntries(file, tdef, l->real, &depth);
    std::set<size_t> seen;
    // ScoreDesc leaves out the rows with a Null score, every third one from row 0: (1500 + 2) / 3
    // = 500, so 1,000 entries remain. The other indexes keep their Null keys and hold all rows.
    size_t expected = name == "ScoreDesc" ? kRows - (kRows + 2) / 3 : kRows;
    EXPECT_EQ(entries.size(), expected) << name;
    for (size_t i = 0; i < entries.size(); ++i) {
      // at() throws for a pointer that the primary key does not have, so an entry leading to a row
      // that does not exist cannot pass unnoticed.
      size_t row = ordinal.at(pointerOf(entries[i]));
      EXPECT_TRUE(seen.insert(row).second) << name << ": row " << row << " twice";
      if (i == 0) continue;
      size_t prev = ordinal.at(pointerOf(entries[i - 1]));
      int c = 0;
      for (auto [col, desc] : cols)
        if ((c = Compare(sort[prev][col], sort[row][col], desc)) != 0) break;
      // Neighbours may be equal, as in the indexes that are not unique. Checking each pair of
      // neighbours is enough, since the order carries over from one to the next.
      EXPECT_LE(c, 0) << name << ": rows " << prev << " and " << row << " out of order";
      // Stops after the first pair out of order, so one misplaced entry does not fill the log.
      if (c > 0) break;
    }
  }
  // Holds the depth of the last index walked, NameDesc.
  EXPECT_GE(depth, 2);

  // mdb-schema prints the indexes (not one that shares another's tree: it
  // finds an index's columns by its number, as it does in files Access made).
  std::string schema = Shell("mdb-schema --indexes -T People '" + f + "' postgres 2>/dev/null");
  for (const char* expected :
       {"CREATE INDEX \"people_byname_idx\" ON \"people\" (\"name\");",
        "CREATE INDEX \"people_cityborn_idx\" ON \"people\" (\"city\", \"born\" DESC);",
        "CREATE UNIQUE INDEX \"people_scoredesc_idx\" ON \"people\" (\"score\" DESC);",
        "CREATE UNIQUE INDEX \"people_tag_idx\" ON \"people\" (\"tag\");", "PRIMARY KEY (\"id\")"})
    EXPECT_NE(schema.find(expected), std::string::npos) << expected << "\n" << schema;

  // The project's reader: names, flags, columns and their order.
  auto db = access_engine::OpenAccessDatabase(f);
  auto indexes = db->GetTableDefs()->Item(std::string("People"))->GetIndexes();
  // The reader lists logical indexes, so the one that shares a tree is counted as well.
  ASSERT_EQ(indexes->Count(), static_cast<int32_t>(logical.size()));
  auto pk = indexes->Item(std::string("PrimaryKey"));
  ASSERT_TRUE(pk);
  EXPECT_TRUE(pk->Primary() && pk->Unique() && pk->Required());
  auto cityBorn = indexes->Item(std::string("CityBorn"));
  ASSERT_TRUE(cityBorn);
  EXPECT_FALSE(cityBorn->Unique() || cityBorn->Primary() || cityBorn->Foreign());
  ASSERT_EQ(cityBorn->GetFields()->Count(), 2);
  EXPECT_EQ(cityBorn->GetFields()->Item(0)->Name(), "city");
  // dbDescending is a bit in the field's attributes: it must be off for city and on for born,
  // which shows that the direction belongs to each column and not to the index.
  EXPECT_EQ(cityBorn->GetFields()->Item(0)->Attributes() & dao::dbDescending, 0);
  EXPECT_EQ(cityBorn->GetFields()->Item(1)->Name(), "born");
  EXPECT_NE(cityBorn->GetFields()->Item(1)->Attributes() & dao::dbDescending, 0);
  EXPECT_TRUE(indexes->Item(std::string("Amount"))->Required());
  EXPECT_TRUE(indexes->Item(std::string("Tag"))->Unique());
  EXPECT_TRUE(indexes->Item(std::string("ByName again")));
}

// Index rows that break an index's flags, and index descriptions that
// cannot be written, are refused.
TEST(JetWriter, IndexesThatRefuse) {
  using J = JetType;
  std::vector<JetColumn> cols = {{"a", J::Long}, {"b", J::Text, 5}, {"m", J::Memo}};
  struct Case {
    std::vector<JetIndex> indexes;
    std::vector<Row> rows;
    std::string message;
  };
  // In the first case rows 2 and 4 hold "y" and "Y", which have the same key, while "x" and "X"
  // stand beside different numbers and are allowed. So both columns count and case does not. The
  // row numbers in the messages start at 1.
  std::vector<Case> cases = {
      {{{"U", {{"a"}, {"b"}}, true}},
       {{"1", "x", "m"}, {"1", "y", "m"}, {"2", "X", "m"}, {"1", "Y", "m"}},
       "rows 2 and 4 have the same key in unique index 'U'"},
      // Keys of Null only may repeat; a key Null in one column only may not.
      {{{"U", {{"a"}, {"b"}}, true}},
       {{std::nullopt, std::nullopt, "m"},
        {std::nullopt, std::nullopt, "m"},
        {"1", std::nullopt, "m"},
        {"1", std::nullopt, "m"}},
       "rows 3 and 4 have the same key in unique index 'U'"},
      {{{"R", {{"b"}}, false, false, true}},
       {{"1", "x", "m"}, {"2", std::nullopt, "m"}},
       "row 2, column 'b': a value is required by index 'R'"},
      {{{"I", {{"z"}}}}, {}, "index 'I': column 'z' does not exist"},
      {{{"I", {{"m"}}}}, {}, "index 'I': a Memo or OLE column cannot be indexed"},
      {{{"I", {}}}, {}, "index 'I': an index has 1 to 10 columns"},
      {{{"I", {{"a"}, {"A"}}}}, {}, "index 'I': column 'A' is named twice"},
      {{{"I", {{"a"}}}, {"i", {{"b"}}}}, {}, "index 'i': the name is taken"},
      {{{"PrimaryKey", {{"b"}}}}, {}, "index 'PrimaryKey': the name is taken"},
      {{{"a.b", {{"b"}}}}, {}, "does not allow in names"},
  };
  // A case without rows gets a primary key on "a" instead. The case with an index called
  // PrimaryKey relies on that, since the name is taken only when the table has such a key.
  for (const auto& c : cases) {
    // Rows that repeat or leave out "a" need a table without a primary key.
    JetTable t{"T", cols, c.rows.empty() ? std::vector<std::string>{"a"} : std::vector<std::string>{}, c.rows};
    t.indexes = c.indexes;
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, {t});
      ADD_FAILURE() << c.message << ": no error";
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
  }
}

// Tables that relationships join, with rows that keep every relationship.
JetDatabase RelatedTables() {
  using J = JetType;
  JetTable customers{"Customers", {{"id", J::Long}, {"code", J::Text, 10}, {"name", J::Text, 40}}, {"id"}, {}};
  // The unique index on `code` is what allows a relationship to refer to this column, which is not
  // the primary key.
  customers.indexes = {{"CodeUnique", {{"code"}}, true}};
  JetTable orders{"Orders",
                  {{"id", J::Long}, {"customer", J::Long}, {"customerCode", J::Text, 10}, {"note", J::Text, 20}},
                  {"id"},
                  {}};
  // Adds `customer` to the primary key's column so that the pair (id, customer) is unique and
  // Details can refer to both columns together.
  orders.indexes = {{"IdCustomer", {{"id"}, {"customer"}}, true}};
  JetTable details{"Details", {{"orderId", J::Long}, {"customerId", J::Long}, {"line", J::Integer}}, {}, {}};
  JetTable passports{"Passports", {{"personId", J::Long}, {"number", J::Text, 12}}, {"personId"}, {}};
  JetTable employees{"Employees", {{"id", J::Long}, {"manager", J::Long}}, {"id"}, {}};
  for (int i = 1; i <= 300; ++i) {
    std::string n = std::to_string(i);
    customers.rows.push_back({n, "C" + n, "customer " + n});
    // Gives customers 1 to 50, all of which exist among the 300. The rows of Orders and Details
    // with a Null instead break no relationship.
    int c = i % 50 + 1;
    orders.rows.push_back({n, i % 7 == 0 ? Value() : Value(std::to_string(c)), "c" + std::to_string(c), "order"});
    // Repeats the order's number and its customer, Null in the same rows, so that each pair
    // matches the order it belongs to. Changing the formula in one of the two tables alone would
    // break OrderDetails.
    details.rows.push_back({n, i % 7 == 0 ? Value() : Value(std::to_string(c)), std::to_string(i % 4)});
    if (i % 3 == 0) passports.rows.push_back({n, "P" + n});
    // Employee i reports to i / 2: 2 and 3 to 1, 300 to 150. The first has no manager, so the
    // references within the table always end.
    employees.rows.push_back({n, i == 1 ? Value() : Value(std::to_string(i / 2))});
  }
  return {{customers, orders, details, passports, employees}, {}, {}};
}

struct RelationshipCase {
  JetRelationship rel;
  // The number stored in MSysRelationships, made up of 0x1 for one-to-one, 0x2 for not enforced,
  // 0x100 for cascading updates and 0x1000 for cascading deletes. OneToOne has both cascades,
  // which gives 0x1101.
  int grbit;
  // What mdb-schema prints for it: only enforced ones, one foreign key per
  // column pair, column names in lower case.
  std::vector<std::string> schema;
};

TEST(JetWriter, RelationshipsOfEveryKind) {
  // A relationship is given as name, referenced table, referencing table and column pairs, then
  // enforced, cascade updates, cascade deletes and one-to-one. Leaving the flags out means
  // enforced without cascades, as Manager and OrderDetails show with a stored value of 0.
  std::vector<RelationshipCase> cases = {
      {{"CustomersOrders", "Customers", "Orders", {{"id", "customer"}}, true, true, false},
       0x100,
       {"\"orders_customer_fk\" FOREIGN KEY (\"customer\") REFERENCES \"Customers\"(\"id\") ON UPDATE CASCADE "
        "DEFERRABLE"}},
      // Text keys compare as Access compares them: "c7" refers to "C7".
      {{"ByCode", "Customers", "Orders", {{"code", "customerCode"}}, true, false, true},
       0x1000,
       {"FOREIGN KEY (\"customercode\") REFERENCES \"Customers\"(\"code\") ON DELETE CASCADE DEFERRABLE"}},
      {{"Loose", "Orders", "Details", {{"id", "orderId"}}, false}, 0x2, {}},
      {{"OneToOne", "Customers", "Passports", {{"id", "personId"}}, true, true, true, true},
       0x1101,
       {"FOREIGN KEY (\"personid\") REFERENCES \"Customers\"(\"id\") ON UPDATE CASCADE ON DELETE CASCADE "
        "DEFERRABLE"}},
      {{"Manager", "Employees", "Employees", {{"id", "manager"}}},
       0,
       {"FOREIGN KEY (\"manager\") REFERENCES \"Employees\"(\"id\") DEFERRABLE"}},
      {{"OrderDetails", "Orders", "Details", {{"id", "orderId"}, {"customer", "customerId"}}},
       0,
       {"FOREIGN KEY (\"orderid\") REFERENCES \"Orders\"(\"id\") DEFERRABLE",
        "FOREIGN KEY (\"customerid\") REFERENCES \"Orders\"(\"customer\") DEFERRABLE"}},
  };
  JetDatabase db = RelatedTables();
  for (const auto& c : cases) db.relationships.push_back(c.rel);
  TempDir dir;
  std::string f = dir.File("related.mdb");
  WriteJet4(f, db);

  // MSysRelationships: one row per column pair.
  auto rows = ReadWithMdbExport(f, "MSysRelationships");
  size_t pairs = 0;
  for (const auto& c : cases) {
    for (size_t k = 0; k < c.rel.columns.size(); ++k, ++pairs) {
      // In the table's column order: name, flags, number of pairs, place of this pair, then the
      // referencing table and column before the referenced ones.
      std::vector<std::string> expected = {
          c.rel.name,        std::to_string(c.grbit), std::to_string(c.rel.columns.size()),
          std::to_string(k), c.rel.foreignTable,      c.rel.columns[k].second,
          c.rel.table,       c.rel.columns[k].first};
      EXPECT_EQ(std::count(rows.begin(), rows.end(), expected), 1) << c.rel.name << " pair " << k;
    }
  }
  // Seven rows in all, as OrderDetails has two pairs and the other five relationships one each.
  // The equal count shows that nothing else was stored.
  EXPECT_EQ(rows.size(), pairs);
  // Each is an object under the Relationships container, with the access
  // entries that container gives.
  auto objects = ReadWithMdbExport(f, "MSysObjects");
  auto aces = ReadWithMdbExport(f, "MSysACEs");
  for (const auto& c : cases) {
    auto o = std::find_if(objects.begin(), objects.end(), [&](const auto& r) { return r[2] == c.rel.name; });
    ASSERT_NE(o, objects.end()) << c.rel.name;
    EXPECT_EQ((*o)[1], std::to_string(0x0F000003));
    EXPECT_EQ((*o)[3], "8");
    // Relationships have negative Ids, whereas a table's Id is the page of its definition; the two
    // kinds cannot clash.
    EXPECT_LT(std::stol((*o)[0]), 0);
    EXPECT_GE(std::count_if(aces.begin(), aces.end(), [&](const auto& r) { return r[0] == (*o)[0]; }), 1);
  }
  std::string file = ReadFile(f);
  EXPECT_EQ(IndexEntries(file, 2, 0).size(), objects.size());
  EXPECT_EQ(IndexEntries(file, 2, 1).size(), objects.size());
  uint32_t relTdef = TableId(f, "MSysRelationships");
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(IndexEntries(file, relTdef, n).size(), pairs) << n;

  // mdb-schema prints the enforced ones as foreign keys.
  std::string schema = Shell("mdb-schema --relations '" + f + "' postgres 2>/dev/null");
  size_t printed = 0;
  for (const auto& c : cases)
    for (const auto& expected : c.schema) {
      EXPECT_NE(schema.find(expected), std::string::npos) << expected << "\n" << schema;
      ++printed;
    }
  size_t foreignKeys = 0;
  // Counts the foreign keys actually printed, so that one which should not be there is noticed as
  // well; the searches above would miss it. Six are expected.
  for (size_t at = schema.find("FOREIGN KEY"); at != std::string::npos; at = schema.find("FOREIGN KEY", at + 1))
    ++foreignKeys;
  EXPECT_EQ(foreignKeys, printed);  // not the one that is not enforced

  // The foreign-key indexes on both sides point at each other.
  for (const auto& c : cases) {
    // For Manager both are the same page, since the table refers to itself. Its two index records
    // then stand in one list and only `relSide` tells them apart.
    uint32_t tdef = TableId(f, c.rel.table), ftdef = TableId(f, c.rel.foreignTable);
    auto logical = LogicalIndexes(file, tdef);
    auto flogical = LogicalIndexes(file, ftdef);
    // On the referencing side the index has the relationship's name, which is why that name must
    // not belong to another index of the table.
    auto fk = std::find_if(flogical.begin(), flogical.end(), [&](const auto& l) { return l.name == c.rel.name; });
    if (!c.rel.enforced) {
      // A relationship that is not enforced leaves no index behind, only its rows in
      // MSysRelationships.
      EXPECT_EQ(fk, flogical.end()) << c.rel.name;
      continue;
    }
    ASSERT_NE(fk, flogical.end()) << c.rel.name;
    EXPECT_EQ(fk->kind, 2);
    EXPECT_EQ(fk->relSide, 2);
    EXPECT_EQ(fk->relTable, tdef);
    EXPECT_EQ(fk->cascadeUpdates, c.rel.cascadeUpdates ? 1 : 0);
    EXPECT_EQ(fk->cascadeDeletes, c.rel.cascadeDeletes ? 1 : 0);
    // Its number is the other's logical number, not its place in the list.
    uint32_t numReal = 0;
    LogicalIndexes(file, tdef, &numReal);
    // The index on the referenced side is not called after the relationship; its name starts with
    // ".r". It is found by what it has to agree on with its partner: side, table and both cascade
    // flags.
    auto primary = std::find_if(logical.begin(), logical.end(), [&](const auto& l) {
      return l.kind == 2 && l.relSide == 1 && l.relTable == ftdef && l.cascadeUpdates == fk->cascadeUpdates &&
             l.cascadeDeletes == fk->cascadeDeletes && l.name.rfind(".r", 0) == 0;
    });
    ASSERT_NE(primary, logical.end()) << c.rel.name;
    EXPECT_EQ(primary->flags & 0x01, 1) << c.rel.name;  // on the unique index
    // Only a one-to-one relationship makes the referencing side unique. The others must not, or a
    // second order of the same customer would be refused.
    EXPECT_EQ(fk->flags & 0x01, c.rel.oneToOne ? 1 : 0) << c.rel.name;
    // The referencing table's index holds every row.
    EXPECT_EQ(IndexEntries(file, ftdef, fk->real).size(),
              std::stoul(Shell("mdb-count '" + f + "' '" + c.rel.foreignTable + "'")))
        << c.rel.name;
  }

  // The project's reader: every relationship with its attributes and pairs.
  auto read = access_engine::OpenAccessDatabase(f);
  auto relations = read->GetRelations();
  ASSERT_EQ(relations->Count(), static_cast<int32_t>(cases.size()));
  for (const auto& c : cases) {
    auto r = relations->Item(c.rel.name);
    ASSERT_TRUE(r) << c.rel.name;
    EXPECT_EQ(r->Table(), c.rel.table);
    EXPECT_EQ(r->ForeignTable(), c.rel.foreignTable);
    EXPECT_EQ(r->Attributes(), c.grbit) << c.rel.name;
    ASSERT_EQ(r->GetFields()->Count(), static_cast<int32_t>(c.rel.columns.size()));
    for (size_t k = 0; k < c.rel.columns.size(); ++k) {
      EXPECT_EQ(r->GetFields()->Item(static_cast<int32_t>(k))->Name(), c.rel.columns[k].first);
      EXPECT_EQ(r->GetFields()->Item(static_cast<int32_t>(k))->ForeignName(), c.rel.columns[k].second);
    }
  }
  auto orderIndexes = read->GetTableDefs()->Item(std::string("Orders"))->GetIndexes();
  ASSERT_TRUE(orderIndexes->Item(std::string("CustomersOrders")));
  EXPECT_TRUE(orderIndexes->Item(std::string("CustomersOrders"))->Foreign());
  EXPECT_EQ(ReadWithEngine(f, "Orders").size(), 300u);
}

TEST(JetWriter, RelationshipsThatRefuse) {
  struct Case {
    JetRelationship rel;
    std::string message;
    bool breakRow = false;  // an order refers to a customer that is not there
  };
  // The case that breaks a row is the only one that needs the data; the others fail on the
  // description. IdCustomer is refused because Orders already has an index of that name, and the
  // relationship's own index would need it.
  std::vector<Case> cases = {
      {{"R", "Customers", "Orders", {{"id", "customer"}}},
       "relationship 'R': row 5 of table 'Orders' refers to no row of table 'Customers'",
       true},
      {{"R", "Customers", "Orders", {{"name", "note"}}}, "table 'Customers' needs a primary key or unique index"},
      {{"R", "Customers", "Orders", {{"id", "customerCode"}}}, "columns 'id' and 'customerCode' are not of the same"},
      {{"R", "Customers", "Orders", {{"id", "customer"}}, false, true}, "cascading updates or deletes need"},
      {{"R", "Nobody", "Orders", {{"id", "customer"}}}, "table 'Nobody' is not written"},
      {{"R", "Customers", "Orders", {{"id", "nothing"}}}, "column 'nothing' of table 'Orders' does not exist"},
      {{"R", "Customers", "Orders", {}}, "1 to 10 column pairs"},
      {{"R", "Customers", "Orders", {{"id", "customer"}}, true, false, false, true},
       "a one-to-one relationship needs a primary key or unique index"},
      {{"IdCustomer", "Customers", "Orders", {{"id", "customer"}}}, "table 'Orders' has an index of that name"},
      {{"a!b", "Customers", "Orders", {{"id", "customer"}}}, "does not allow in names"},
  };
  for (const auto& c : cases) {
    JetDatabase db = RelatedTables();
    // Row 5 of Orders, index 4 here, had customer 6; no customer has the number 999.
    if (c.breakRow) db.tables[1].rows[4][1] = "999";
    db.relationships = {c.rel};
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, db);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
  }
  // Two relationships of one name (case folded as Access folds it).
  JetDatabase db = RelatedTables();
  // The two links join different tables and the second is not even enforced, yet the names have to
  // be unique in the whole database.
  db.relationships = {{"Link", "Customers", "Orders", {{"id", "customer"}}},
                      {"LINK", "Orders", "Details", {{"id", "orderId"}}, false}};
  TempDir dir;
  EXPECT_THROW(WriteJet4(dir.File("twice.mdb"), db), WriteError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Past the sort memory an index's entries go to a scratch file in sorted
// runs that are merged back: the file written is the same byte for byte,
// a failure names the same rows, and no scratch file stays behind.
TEST(JetWriter, IndexesSortedInRunsWriteTheSameFile) {
  using J = JetType;
  const int kRows = 20000;
  auto database = [&] {
    JetDatabase db = RelatedTables();
    JetTable big{
        "Big",
        {{"id", J::Long}, {"label", J::Text, 30}, {"amount", J::Currency}, {"customer", J::Long}, {"at", J::DateTime}},
        {"id"},
        {}};
    big.indexes = {{"ByLabel", {{"label"}}},
                   {"ByAmountDown", {{"amount", true}, {"at"}}},
                   {"LabelAt", {{"label"}, {"at"}}, true, true}};
    // Keys in no order: k runs through 0..kRows-1 as a permutation.
    for (int i = 0; i < kRows; ++i) {
      // 7919 shares no factor with 20000, so k takes each value from 0 to 19999 once, in scattered
      // order: i = 3 gives 23757 % 20000 = 3757. The product is taken in 64 bits.
      const int k = static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows);
      // Four rows share each label, but k / 5000 + 1 gives them different days: k = 0, 5000, 10000
      // and 15000 are all "label 0", on 1, 2, 3 and 4 January. This keeps the pair unique for
      // LabelAt, while ByLabel has many equal keys.
      big.rows.push_back({std::to_string(k + 1), "label " + std::to_string(k % 5000), std::to_string(k % 977) + ".25",
                          i % 11 ? Value(std::to_string(k % 300 + 1)) : Value(),
                          "2026-01-0" + std::to_string(k / 5000 + 1) + " 10:00:00"});
    }
    db.tables.push_back(std::move(big));
    db.relationships = {{"BigCustomer", "Customers", "Big", {{"id", "customer"}}}};
    return db;
  };
  auto write = [](const std::string& f, const JetDatabase& db, size_t sortMemory) {
    WriteOptions o;
    // A fixed creation time, so that two writes of the same data can be compared byte for byte.
    o.created = 46000.5;
    o.sortMemory = sortMemory;
    WriteJet4(f, db, {}, o);
  };
  {
    TempDir dir;
    const JetDatabase db = database();
    write(dir.File("held.mdb"), db, WriteOptions{}.sortMemory);
    // 2048 is far too little for the entries of 20,000 rows, so this write has to go through
    // sorted runs, while the one before it uses the default limit.
    write(dir.File("runs.mdb"), db, 2048);
    const std::string held = ReadFile(dir.File("held.mdb"));
    EXPECT_TRUE(held == ReadFile(dir.File("runs.mdb")));
    EXPECT_EQ(IndexEntries(held, TableId(dir.File("runs.mdb"), "Big"), 0).size(), static_cast<size_t>(kRows));
    EXPECT_EQ(Shell("mdb-count '" + dir.File("runs.mdb") + "' Big"), std::to_string(kRows) + "\n");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    // Just the two databases: scratch files must be gone after a successful write as well.
    EXPECT_EQ(files, 2u);
  }
  struct Case {
    std::function<void(JetTable&)> spoil;
    std::string message;
  };
  // Each change breaks one rule that is checked on sorted entries. The second spoils two rows, so
  // the writer has to choose which to report, and the choice may not depend on how the entries
  // were sorted.
  const std::vector<Case> cases = {
      {[](JetTable& t) { t.rows[15000][1] = t.rows[3][1], t.rows[15000][4] = t.rows[3][4]; },
       "have the same key in unique index 'LabelAt'"},
      {[](JetTable& t) { t.rows[12000][3] = "999", t.rows[700][3] = "998"; },
       "relationship 'BigCustomer': row 701 of table 'Big' refers to no row of table 'Customers'"},
  };
  for (const auto& c : cases) {
    JetDatabase db = database();
    c.spoil(db.tables.back());
    std::vector<std::string> messages;
    TempDir dir;
    // Both writes go to the same path on purpose: the path is part of the message, and the two
    // messages are compared as a whole below.
    for (size_t memory : {WriteOptions{}.sortMemory, size_t{2048}}) {
      try {
        write(dir.File("out.mdb"), db, memory);
        ADD_FAILURE() << c.message << ": no error";
      } catch (const WriteError& e) {
        messages.push_back(e.what());
        EXPECT_NE(messages.back().find(c.message), std::string::npos) << e.what();
      }
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
    }
    // When one of the writes did not fail, ADD_FAILURE has already reported it and there is no
    // second message to compare.
    if (messages.size() == 2) {
      EXPECT_EQ(messages[0], messages[1]);
    }
  }
}

struct QueryCase {
  JetQuery query;
  std::string reader;  // the SQL the project's reader rebuilds from the rows alone
  // What mdb-queries prints: it knows fewer of the rows (no joins, aliases,
  // GROUP BY, HAVING, DISTINCT with TOP, SELECT *; one ORDER BY item).
  std::optional<std::string> mdbtools;
  // The numbers used below are 0 for a select query, 16 crosstab, 32 delete, 48 update, 64 append,
  // 80 make-table, 96 data-definition, 112 pass-through and 128 union. A PARAMETERS clause does
  // not change the type: Asked stays 0 and AskedGrid 16.
  int flags = 0;    // MSysObjects Flags: the query type
  int daoType = 0;  // the Type the reader gives
};

TEST(JetWriter, SavedQueriesOfEveryKind) {
  // The `reader` texts differ from the given SQL in layout: each clause starts on a new line ended
  // by a carriage return and line feed, and a semicolon closes the statement. Where mdbtools
  // prints something else or cannot show the query at all, its text is given as it prints it or
  // left out of the comparison.
  std::vector<QueryCase> cases = {
      {{"AllCustomers", "SELECT * FROM Customers;"}, "SELECT *\r\nFROM Customers;", std::nullopt},
      {{"Names",
        "SELECT DISTINCT TOP 10 c.name AS [Customer name], c.code FROM Customers AS c "
        "WHERE c.id > 5 AND c.name Like \"cust*\" ORDER BY c.name DESC, c.code"},
       "SELECT DISTINCT TOP 10 c.name AS [Customer name], c.code\r\nFROM Customers AS c\r\n"
       "WHERE c.id > 5 AND c.name Like \"cust*\"\r\nORDER BY c.name DESC, c.code;",
       "SELECT TOP 10 c.name,c.code FROM [Customers] WHERE c.id > 5 AND c.name Like \"cust*\" ORDER BY c.name "
       "DESCENDING"},
      {{"Joined",
        "SELECT Customers.name, Orders.id FROM Customers INNER JOIN Orders ON Customers.id = Orders.customer;"},
       "SELECT Customers.name, Orders.id\r\nFROM Customers INNER JOIN Orders ON Customers.id = Orders.customer;",
       "SELECT Customers.name,Orders.id FROM [Customers],[Orders] "},
      {{"Nested",
        "SELECT Customers.name, Details.line FROM (Customers LEFT JOIN Orders ON Customers.id = Orders.customer) "
        "LEFT JOIN Details ON Orders.id = Details.orderId;"},
       "SELECT Customers.name, Details.line\r\nFROM (Customers LEFT JOIN Orders ON Customers.id = Orders.customer) "
       "LEFT JOIN Details ON Orders.id = Details.orderId;",
       std::nullopt},
      {{"NestedRight",
        "SELECT Orders.id FROM Customers INNER JOIN (Orders INNER JOIN Details ON (Orders.id = Details.orderId)) "
        "ON Customers.id = Orders.customer"},
       "SELECT Orders.id\r\nFROM Customers INNER JOIN (Orders INNER JOIN Details ON (Orders.id = Details.orderId)) "
       "ON Customers.id = Orders.customer;",
       std::nullopt},
      {{"Totals",
        "SELECT Orders.customer, Count(*) AS N FROM Orders GROUP BY Orders.customer HAVING Count(*) > 2 "
        "ORDER BY Count(*) DESC;"},
       "SELECT Orders.customer, Count(*) AS N\r\nFROM Orders\r\nGROUP BY Orders.customer\r\nHAVING Count(*) > 2\r\n"
       "ORDER BY Count(*) DESC;",
       "SELECT Orders.customer,Count(*) FROM [Orders] ORDER BY Count(*) DESCENDING"},
      {{"Percent", "SELECT DISTINCTROW TOP 25 PERCENT Orders.* FROM Orders WITH OWNERACCESS OPTION;"},
       "SELECT DISTINCTROW TOP 25 PERCENT Orders.*\r\nFROM Orders\r\nWITH OWNERACCESS OPTION;",
       "SELECT TOP 25 PERCENT Orders.* FROM [Orders] "},
      {{"Sub",
        "SELECT Orders.id, [Orders].[note] FROM Orders RIGHT JOIN Customers ON Orders.customer = Customers.id "
        "WHERE Customers.id IN (SELECT personId FROM Passports WHERE number <> \"P, FROM\")"},
       "SELECT Orders.id, [Orders].[note]\r\nFROM Orders RIGHT JOIN Customers ON Orders.customer = Customers.id\r\n"
       "WHERE Customers.id IN (SELECT personId FROM Passports WHERE number <> \"P, FROM\");",
       "SELECT Orders.id,[Orders].[note] FROM [Orders],[Customers] WHERE Customers.id IN (SELECT personId FROM "
       "Passports WHERE number <> \"P, FROM\") "},
  };
  // Unions keep their halves as text, cut at the last UNION.
  cases.push_back({{"Both", "SELECT id FROM Orders UNION ALL SELECT id FROM Customers ORDER BY id DESC;"},
                   "SELECT id FROM Orders\r\nUNION ALL\r\nSELECT id FROM Customers\r\nORDER BY id DESC;",
                   std::nullopt});
  // The word UNION inside the quoted text must not count as a cut. Of the two real ones the last
  // is taken, so the first union stays whole in the upper half.
  cases.push_back({{"Three",
                    "SELECT id FROM Orders WHERE note = \"UNION\" UNION SELECT id FROM Customers UNION SELECT "
                    "personId FROM Passports"},
                   "SELECT id FROM Orders WHERE note = \"UNION\" UNION SELECT id FROM Customers\r\nUNION\r\n"
                   "SELECT personId FROM Passports;",
                   std::nullopt});
  for (auto& c : cases)
    if (c.query.name == "Both" || c.query.name == "Three") c.flags = c.daoType = 128;
  // Action, crosstab and parameter queries, kept as Access keeps them: the
  // target table in the type row, an update's fields and values, an
  // append's target columns beside the values, a crosstab's row headings
  // and pivot flagged in its columns and GROUP BY, each parameter with its
  // type code.
  cases.push_back({{"Rename", "UPDATE Customers SET name = UCase(name), code = \"c, d\" WHERE id > 3"},
                   "UPDATE Customers\r\nSET name = UCase(name), code = \"c, d\"\r\nWHERE id > 3;",
                   "SELECT UCase(name),\"c, d\" FROM [Customers] WHERE id > 3 ",
                   48,
                   48});
  cases.push_back({{"Shift",
                    "UPDATE Customers INNER JOIN Orders ON Customers.id = Orders.customer SET Orders.note = "
                    "Customers.name"},
                   "UPDATE Customers INNER JOIN Orders ON Customers.id = Orders.customer\r\nSET Orders.note = "
                   "Customers.name;",
                   std::nullopt,
                   48,
                   48});
  cases.push_back({{"Purge", "DELETE FROM Orders WHERE note Is Null AND id NOT IN (SELECT orderId FROM Details);"},
                   "DELETE *\r\nFROM Orders\r\nWHERE note Is Null AND id NOT IN (SELECT orderId FROM Details);",
                   std::nullopt,
                   32,
                   32});
  cases.push_back({{"PurgeJoined",
                    "DELETE Orders.* FROM Orders LEFT JOIN Details ON Orders.id = Details.orderId WHERE "
                    "Details.orderId Is Null"},
                   "DELETE Orders.*\r\nFROM Orders LEFT JOIN Details ON Orders.id = Details.orderId\r\n"
                   "WHERE Details.orderId Is Null;",
                   "SELECT Orders.* FROM [Orders],[Details] WHERE Details.orderId Is Null ",
                   32,
                   32});
  // The brackets round `number` are not kept in the rows, since a target column is stored as a
  // bare name, so the rebuilt text has none.
  cases.push_back({{"Copy", "INSERT INTO Passports ( personId, [number] ) SELECT id, code AS c FROM Customers"},
                   "INSERT INTO Passports ( personId, number )\r\nSELECT id, code AS c\r\nFROM Customers;",
                   "SELECT id,code FROM [Customers] ",
                   64,
                   64});
  cases.push_back({{"One", "INSERT INTO Details (orderId, line) VALUES (1, 2 + 3)"},
                   "INSERT INTO Details ( orderId, line )\r\nVALUES (1, 2 + 3);",
                   std::nullopt,
                   64,
                   64});
  cases.push_back({{"Keep", "SELECT DISTINCT Customers.* INTO Kept FROM Customers WHERE id < 10"},
                   "SELECT DISTINCT Customers.* INTO Kept\r\nFROM Customers\r\nWHERE id < 10;",
                   "SELECT DISTINCT Customers.* FROM [Customers] WHERE id < 10 ",
                   80,
                   80});
  cases.push_back({{"Grid",
                    "TRANSFORM Count(Orders.id) AS N SELECT Orders.customer, Count(*) AS Total FROM Orders GROUP BY "
                    "Orders.customer PIVOT Orders.note;"},
                   "TRANSFORM Count(Orders.id) AS N\r\nSELECT Orders.customer, Count(*) AS Total\r\nFROM Orders\r\n"
                   "GROUP BY Orders.customer\r\nPIVOT Orders.note;",
                   std::nullopt,
                   16,
                   16});
  // The given size of 10 becomes 255 in the rebuilt text because the rows handed to BuildQuery
  // below are made without the column that holds the size. That the 10 is stored is checked
  // separately at the end.
  cases.push_back({{"Asked",
                    "PARAMETERS [Lowest id] Long, Forms![Find Form]!Code Text ( 10 ), Since DateTime; SELECT * FROM "
                    "Customers WHERE id >= [Lowest id] AND code = Forms![Find Form]!Code"},
                   "PARAMETERS [Lowest id] Long, Forms![Find Form]!Code Text ( 255 ), Since DateTime;\r\n"
                   "SELECT *\r\nFROM Customers\r\nWHERE id >= [Lowest id] AND code = Forms![Find Form]!Code;",
                   std::nullopt,
                   0,
                   0});
  cases.push_back({{"AskedGrid",
                    "PARAMETERS Least Currency; TRANSFORM Sum(Details.line) SELECT Details.orderId FROM Details "
                    "WHERE Details.line > [Least] GROUP BY Details.orderId PIVOT Details.customerId"},
                   "PARAMETERS Least Currency;\r\nTRANSFORM Sum(Details.line)\r\nSELECT Details.orderId\r\n"
                   "FROM Details\r\nWHERE Details.line > [Least]\r\nGROUP BY Details.orderId\r\nPIVOT "
                   "Details.customerId;",
                   std::nullopt,
                   16,
                   16});
  cases.push_back({{"AskedUpdate", "PARAMETERS NewNote Text; UPDATE Orders SET note = [NewNote] WHERE id = 1"},
                   "PARAMETERS NewNote Text ( 255 );\r\nUPDATE Orders\r\nSET note = [NewNote]\r\nWHERE id = 1;",
                   std::nullopt,
                   48,
                   48});
  // Data-definition queries keep their statement whole in the type row;
  // a pass-through query its text, which is another database's and is not
  // read as Jet SQL, beside its connect string.
  cases.push_back(
      {{"Archive", "CREATE TABLE Archive (id Long NOT NULL, note Text(20), CONSTRAINT pk PRIMARY KEY (id));"},
       "CREATE TABLE Archive (id Long NOT NULL, note Text(20), CONSTRAINT pk PRIMARY KEY (id));",
       std::nullopt,
       96,
       96});
  cases.push_back({{"Widen", "ALTER TABLE Orders ADD COLUMN extra Long"},
                   "ALTER TABLE Orders ADD COLUMN extra Long",
                   std::nullopt,
                   96,
                   96});
  cases.push_back({{"Remote",
                    "SELECT TOP 5 o.* FROM dbo.Orders o WITH (NOLOCK) WHERE o.note LIKE N'%[0-9]%'",
                    {},
                    "ODBC;DRIVER={SQL Server};SERVER=sales;UID=ann;PWD=s3cret;"},
                   "SELECT TOP 5 o.* FROM dbo.Orders o WITH (NOLOCK) WHERE o.note LIKE N'%[0-9]%'",
                   std::nullopt,
                   112,
                   112});
  cases.push_back({{"RemoteProc", "EXEC dbo.Refresh @since = '2026-01-01'", {}, "ODBC;DSN=sales"},
                   "EXEC dbo.Refresh @since = '2026-01-01'",
                   std::nullopt,
                   112,
                   112});
  JetDatabase db = RelatedTables();
  for (const auto& c : cases) db.queries.push_back(c.query);
  TempDir dir;
  std::string f = dir.File("queries.mdb");
  WriteJet4(f, db);

  std::string listed = Shell("mdb-queries -L '" + f + "'");
  auto db2 = access_engine::OpenAccessDatabase(f);
  auto defs = db2->GetQueryDefs();
  ASSERT_EQ(defs->Count(), static_cast<int32_t>(cases.size()));
  // The MSysQueries rows of each query (ObjectId, Attribute, Order, Name1,
  // Name2, Expression, Flag), in stored order.
  std::map<std::string, std::vector<access_engine::queries::Row>> stored;
  // The columns are taken by position, so a '|' inside an expression would shift them; the queries
  // here contain none.
  for (const auto& r : ReadWithMdbExport(f, "MSysQueries")) {
    ASSERT_GE(r.size(), 7u);
    access_engine::queries::Row row;
    row.attribute = std::stoi(r[1]);
    // The export prints Null as the word NULL; the row structure has an empty string for it. The
    // flag is left unset instead, so that a missing flag differs from 0.
    auto text = [](const std::string& v) { return v == "NULL" ? std::string() : v; };
    row.name1 = text(r[3]);
    row.name2 = text(r[4]);
    row.expression = text(r[5]);
    if (r[6] != "NULL") row.flag = std::stoi(r[6]);
    stored[r[0]].push_back(row);
  }
  for (const auto& c : cases) {
    // The names are listed with a space after them, so "One" is not found merely as the start of a
    // longer name.
    EXPECT_NE(listed.find(c.query.name + " "), std::string::npos) << listed;
    auto q = defs->Item(c.query.name);
    ASSERT_TRUE(q) << c.query.name;
    // The text as written comes back (kept as the query's property SQL);
    // the rows alone give it as Access writes it.
    EXPECT_EQ(q->SQL(), c.query.sql) << c.query.name;
    EXPECT_EQ(Shell("mdb-prop '" + f + "' '" + c.query.name + "'"), "name: (none)\n\tSQL: " + c.query.sql + "\n\n")
        << c.query.name;
    // The rows in `stored` are keyed by the object's Id as text, so the query's name has to be
    // translated first.
    std::string id;
    for (const auto& o : ReadWithMdbExport(f, "MSysObjects"))
      if (o.size() > 2 && o[2] == c.query.name) id = o[0];
    // Rebuilds the SQL from the MSysQueries rows without the stored SQL property. Otherwise the
    // check above could pass although the rows were wrong.
    EXPECT_EQ(access_engine::queries::BuildQuery(stored[id]).sql, c.reader) << c.query.name;
    EXPECT_EQ(q->GetProperties()->Item(std::string("Type"))->Value().ToInt(), c.daoType) << c.query.name;
    EXPECT_EQ(q->GetProperties()->Item(std::string("Connect"))->Value().ToText(), c.query.connect) << c.query.name;
    if (c.flags == 96 || c.flags == 112) {
      // Start, type and end rows only: the text and the connect string in
      // the type row, as Access keeps them.
      ASSERT_EQ(stored[id].size(), 3u) << c.query.name;
      EXPECT_EQ(stored[id][1].attribute, 1);
      EXPECT_EQ(stored[id][1].flag, std::optional<int>(c.flags == 96 ? 7 : 8)) << c.query.name;
      EXPECT_EQ(stored[id][1].expression, c.query.sql) << c.query.name;
      EXPECT_EQ(stored[id][1].name1, c.query.connect) << c.query.name;
    }
    if (c.mdbtools) {
      EXPECT_EQ(Shell("mdb-queries '" + f + "' '" + c.query.name + "'"), *c.mdbtools + "\n") << c.query.name;
    }
  }
  // Objects of type 5 under the Tables container, and the query index of
  // MSysQueries holding every row once.
  auto objects = ReadWithMdbExport(f, "MSysObjects");
  for (const auto& c : cases) {
    auto o = std::find_if(objects.begin(), objects.end(), [&](const auto& r) { return r[2] == c.query.name; });
    ASSERT_NE(o, objects.end());
    EXPECT_EQ((*o)[1], std::to_string(0x0F000001));
    EXPECT_EQ((*o)[3], "5");
    // Column 7 of the exported MSysObjects rows is Flags, as column 1 is the parent and column 3
    // the type.
    EXPECT_EQ((*o)[7], std::to_string(c.flags)) << c.query.name;
  }
  // A Text parameter's size is kept beside its type (LvExtra), as Access
  // keeps it; other parameters have none.
  std::map<std::string, std::string> sizes;
  // Rows with attribute 2 describe parameters: column 3 is the name and column 7 the size. NewNote
  // was declared as Text without a size and gets 255.
  for (const auto& r : ReadWithMdbExport(f, "MSysQueries"))
    if (r.size() > 7 && r[1] == "2") sizes[r[3]] = r[7];
  EXPECT_EQ(sizes, (std::map<std::string, std::string>{{"Lowest id", "NULL"},
                                                       {"Forms![Find Form]!Code", "10"},
                                                       {"Since", "NULL"},
                                                       {"Least", "NULL"},
                                                       {"NewNote", "255"}}));
  std::string file = ReadFile(f);
  size_t rows = std::stoul(Shell("mdb-count '" + f + "' MSysQueries"));
  EXPECT_EQ(IndexEntries(file, TableId(f, "MSysQueries"), 0).size(), rows);
  EXPECT_EQ(IndexEntries(file, 2, 0).size(), objects.size());
}

TEST(JetWriter, QueriesThatRefuse) {
  struct Case {
    JetQuery query;
    std::string message;
  };
  // Where the expected text is only "query 'Q': ", the refusal and the query's name are tested but
  // not the wording of the syntax error. The last entry opens 100,000 parentheses and must end in
  // a normal error about the depth rather than exhaust the stack.
  std::vector<Case> cases = {
      {{"Q", "PARAMETERS x Long; CREATE TABLE T (a Long)"}, "query 'Q': a data-definition query takes no PARAMETERS"},
      {{"Q", "CREATE TABLE T (a Long"}, "query 'Q': "},
      {{"Q", "ALTER TABLE"}, "query 'Q': "},
      {{"Q", " \r\n", {}, "ODBC;DSN=x"}, "query 'Q': a pass-through query has no text"},
      {{"Q", "SELECT id FROM Orders UNION SELECT * INTO Copy FROM Customers"}, "a make-table query of a union"},
      {{"Q", "SELECT * INTO Copy IN 'other.mdb' FROM Orders"}, "INTO ... IN another database"},
      {{"Q", "INSERT INTO Copy IN 'other.mdb' SELECT * FROM Orders"}, "INSERT INTO ... IN another database"},
      {{"Q", "INSERT INTO Details (orderId, line) SELECT id FROM Orders"}, "names 2 columns for 1 values"},
      {{"Q", "INSERT INTO Details (orderId) SELECT * FROM Orders"}, "cannot be paired with SELECT *"},
      {{"Q", "TRANSFORM Count(*) SELECT note FROM Orders GROUP BY note PIVOT customer IN (1, 2)"},
       "fixed column headings (PIVOT ... IN) are not written"},
      {{"Q", "PARAMETERS x Whatever; SELECT * FROM Orders"}, "parameter [x] has the type 'Whatever'"},
      {{"Q", "PARAMETERS x Text(abc); SELECT * FROM Orders"}, "a parameter's Text size must be 1 to 255, not 'abc'"},
      {{"Q", "PARAMETERS x Text(99999999999); SELECT * FROM Orders"}, "Text size must be 1 to 255"},
      {{"Q", "SELECT * FROM (SELECT * FROM Orders) AS s"}, "query 'Q': a subquery in FROM is not written"},
      {{"Q", "SELECT FROM WHERE"}, "query 'Q': "},
      {{"Orders", "SELECT * FROM Customers"}, "query name 'Orders' is taken"},
      {{"MSysObjects", "SELECT * FROM Customers"}, "query name 'MSysObjects' is taken"},
      {{"a.b", "SELECT * FROM Customers"}, "does not allow in names"},
      {{"Q", "SELECT * FROM " + std::string(100000, '(') + "Orders"}, "nested more than 256 levels deep"},
  };
  // A connect string too long for Access is refused without being quoted:
  // it may hold a password.
  cases.push_back({{"Q", "SELECT 1", {}, "ODBC;DSN=x;PWD=" + std::string(250, 'p')},
                   "query 'Q': its connect string is longer than the 255 characters Access keeps"});
  for (const auto& c : cases) {
    JetDatabase db = RelatedTables();
    // RelatedTables brings the tables, so "Orders" is a taken name and the column counts of
    // Details are known; the query is the only thing that can fail.
    db.queries = {c.query};
    TempDir dir;
    std::string f = dir.File("out.mdb");
    try {
      WriteJet4(f, db);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // This applies to each case with a connect string, not only the one that is too long: no
      // part of it may appear in the message.
      if (!c.query.connect.empty()) {
        EXPECT_EQ(std::string(e.what()).find("DSN="), std::string::npos) << "the connect string is shown: " << e.what();
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.message;
  }
}

TEST(JetWriter, DatesBeforeAndAfterTheEpoch) {
  double d = 0;
  ASSERT_TRUE(ParseJetDate("1899-12-29 06:00:00", d));
  // The whole part counts days from 1899-12-30 and the time of day is always added away from zero:
  // 06:00 on day -1 is -1 - 0.25 = -1.25, not -0.75.
  EXPECT_EQ(d, -1.25);
  ASSERT_TRUE(ParseJetDate("1900-01-01 18:00:00", d));
  // From the epoch on, the time is simply added: 1 January 1900 is day 2, and 18:00 is three
  // quarters of a day.
  EXPECT_EQ(d, 2.75);
  // In order: 2023 is no leap year, there is no month 13, the year is below 100, the hour ends at
  // 23, month and day need two digits, and the last is no date at all.
  for (const char* bad : {"2023-02-29", "1999-13-01", "0099-12-31", "2000-01-01 24:00:00", "2000-1-1", "x"})
    EXPECT_FALSE(ParseJetDate(bad, d)) << bad;
}

}  // namespace
