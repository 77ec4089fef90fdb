// mdbtools' own exporter as the reference for what an Access file holds:
// its CSV read back, and one of our values compared with its text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/AccessRows.h"

namespace mdbexport {

using access_engine::Cell;
using access_engine::SourceColumn;

inline std::string AccessFixture(const std::string& name) { return std::string(SCHEMORA_FIXTURES) + "/access/" + name; }

inline const char* const kNull = "@@NULL@@";

inline std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(command.c_str(), "r"), &pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The command's standard output and standard error together.
inline std::string ShellWithErrors(const std::string& command) { return Shell(command + " 2>&1"); }

// mdb-export's CSV: quoted fields may hold commas, doubled quotes and line
// breaks. Each field keeps whether it was quoted.
struct Field {
  std::string text;
  bool quoted = false;
};
inline std::vector<std::vector<Field>> ParseCsv(const std::string& csv) {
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

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// mdb-export writes text and binary values as C strings: its output stops
// at the first NUL byte (and a binary value that starts with one comes out
// as Null). Ours goes on: `theirs` must then be what comes before that byte.
inline bool CutAtNul(const std::string& ours, const std::string& theirs, size_t width) {
  return ours.size() > theirs.size() / width && ours[theirs.size() / width] == '\0' &&
         (width == 1 ? ours.compare(0, theirs.size(), theirs) == 0 : Hex(ours).rfind(theirs, 0) == 0);
}

// Compares one of our cells with mdb-export's text for it; empty when equal,
// else what differs.
inline std::string Compare(const SourceColumn& c, const Cell& cell, const Field& f) {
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
    case 6: {
      // A Single is stored as its own value, which a float holds exactly;
      // mdb-export's text for it, rounded to a float, is that value.
      const float ours = static_cast<float>(cell.real);
      if (static_cast<double>(ours) != cell.real) return "Single not held exactly: " + std::to_string(cell.real);
      return static_cast<float>(std::strtod(f.text.c_str(), nullptr)) == ours ? "" : "Single " + std::to_string(ours);
    }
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

// Every row of a table as mdb-export writes it (the header first): Null
// marked, binary values in hex, dates as the engine stores them.
inline std::vector<std::vector<Field>> Export(const std::string& file, const std::string& table) {
  return ParseCsv(Shell("mdb-export -0 " + std::string(kNull) + " -b hex -T '%Y-%m-%d %H:%M:%S' " + Quoted(file) + " " +
                        Quoted(table)));
}

}  // namespace mdbexport
