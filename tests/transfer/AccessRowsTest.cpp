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

namespace {

using access_engine::Cell;
using access_engine::RowReader;
using access_engine::SourceColumn;

const char* const kNull = "@@NULL@@";

std::string Fixture(const std::string& name) { return std::string(SCHEMORA_FIXTURES) + "/access/" + name; }

std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(command.c_str(), "r"), &pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// mdb-export's CSV: quoted fields may hold commas, doubled quotes and line
// breaks. Each field keeps whether it was quoted.
struct Field {
  std::string text;
  bool quoted = false;
};
std::vector<std::vector<Field>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<Field>> rows;
  std::vector<Field> row;
  Field f;
  size_t i = 0;
  bool fieldStarted = false;
  while (i < csv.size()) {
    char c = csv[i];
    if (c == '"' && !fieldStarted) {
      f.quoted = true;
      ++i;
      while (i < csv.size()) {
        if (csv[i] == '"') {
          if (i + 1 < csv.size() && csv[i + 1] == '"') {
            f.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        f.text += csv[i++];
      }
      fieldStarted = true;
      continue;
    }
    if (c == ',') {
      row.push_back(f);
      f = {};
      fieldStarted = false;
    } else if (c == '\n') {
      row.push_back(f);
      rows.push_back(row);
      row.clear();
      f = {};
      fieldStarted = false;
    } else {
      f.text += c;
      fieldStarted = true;
    }
    ++i;
  }
  if (fieldStarted || !row.empty()) {
    row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// mdb-export writes text and binary values as C strings: its output stops
// at the first NUL byte (and a binary value that starts with one comes out
// as Null). Ours goes on: `theirs` must then be what comes before that byte.
bool CutAtNul(const std::string& ours, const std::string& theirs, size_t width) {
  return ours.size() > theirs.size() / width && ours[theirs.size() / width] == '\0' &&
         (width == 1 ? ours.compare(0, theirs.size(), theirs) == 0 : Hex(ours).rfind(theirs, 0) == 0);
}

// Compares one of our cells with mdb-export's text for it; empty when equal,
// else what differs.
std::string Compare(const SourceColumn& c, const Cell& cell, const Field& f) {
  const bool binary = c.type == 9 || c.type == 11;
  if (f.text == kNull && !f.quoted) {
    if (cell.kind == Cell::Null || (binary && CutAtNul(cell.bytes, "", 2))) return "";
    return "expected Null, got " + Hex(cell.bytes);
  }
  if (cell.kind == Cell::Null) return "got Null, expected " + f.text;
  char buf[64];
  switch (c.type) {
    case 1:
      return cell.integer == (f.text == "1" ? -1 : 0) ? "" : "Yes/No " + std::to_string(cell.integer);
    case 2:
    case 3:
    case 4:
    case 19:
      return std::to_string(cell.integer) == f.text ? "" : "integer " + std::to_string(cell.integer);
    case 5:
      std::snprintf(buf, sizeof buf, "%.4f", cell.real);
      return f.text == buf ? "" : std::string("currency ") + buf;
    case 6:
    case 7: {
      double theirs = std::strtod(f.text.c_str(), nullptr);
      return std::fabs(theirs - cell.real) <= 1e-6 * std::max(1.0, std::fabs(theirs))
                 ? ""
                 : "real " + std::to_string(cell.real);
    }
    case 9:
    case 11:
      return Upper(f.text) == Hex(cell.bytes) || CutAtNul(cell.bytes, Upper(f.text), 2) ? ""
                                                                                        : "bytes " + Hex(cell.bytes);
    case 15:
      return Upper(f.text) == Upper(cell.bytes) ? "" : "GUID " + cell.bytes;
    default:  // text, memo, decimal, dates
      return f.text == cell.bytes || CutAtNul(cell.bytes, f.text, 1) ? "" : "text [" + cell.bytes + "]";
  }
}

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
    const std::string file = Fixture(f);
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
