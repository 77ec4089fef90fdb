/*
 * Turns one line of COPY text into typed cells. DecodeCopyLine cuts the line at raw tabs and hands
 * each piece to Decode, which recognises NULL, undoes the escapes and then parses by the column's
 * type name. Malformed values raise through Fail; numbers that parse but lose something on the way
 * are tallied in the column's notes, which build up from line to line.
 */
#include "engine/postgres/CopyText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/postgres/Pq.h"

namespace pg_engine {

namespace {

std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    const char e = v[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += e;
    }
  }
  return out;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void Decode(std::string_view field, const std::string& kind, dao::Cell& cell, dao::ColumnNotes& notes,
            const std::string& table, size_t column) {
  // Tested before unescaping: a text that really is \N arrives with its backslash doubled, so it
  // is not taken for NULL.
  if (field == "\\N") {
    cell.kind = dao::Cell::Null;
    return;
  }
  std::string v = Unescape(field);
  auto bad = [&](const char* what) {
    Fail("Cannot read table '" + table + "', column " + std::to_string(column + 1) + ": the server sent '" +
         v.substr(0, 40) + "', which is not " + what + ".");
  };
  if (kind == "int2" || kind == "int4" || kind == "int8") {
    cell.kind = dao::Cell::Integer;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), cell.integer);
    // from_chars reports overflow in ec; stopping short, as at the x of 12x, shows only in end.
    if (ec != std::errc() || end != v.data() + v.size()) bad("a whole number");
  } else if (kind == "bool") {
    cell.kind = dao::Cell::Integer;
    if (v != "t" && v != "f") bad("t or f");
    cell.integer = v == "t" ? -1 : 0;
  } else if (kind == "float4" || kind == "float8" || kind == "numeric" || kind == "money") {
    cell.kind = dao::Cell::Real;
    char* end = nullptr;
    cell.real = std::strtod(v.c_str(), &end);
    // strtod on an empty string stops at its start, which is also its end, so emptiness needs its
    // own test.
    if (v.empty() || end != v.c_str() + v.size()) bad("a number");
    // A SQLite file holds no NaN (it would read as NULL) and keeps no sign
    // of a zero in a number's column: both named, Infinity carried.
    if (std::isnan(cell.real)) {
      cell.kind = dao::Cell::Null;
      ++notes.notANumber;
    } else if (cell.real == 0 && std::signbit(cell.real)) {
      ++notes.negativeZeros;
    }
    if (kind == "numeric") {
      size_t digits = 0;
      for (char ch : v) digits += ch >= '0' && ch <= '9';
      // More digits than a double holds; trailing zeros of the scale aside.
      std::string trimmed = v;
      // 12.500 counts 5 digits and loses two zeros, leaving 3. Without a point the zeros stay
      // counted, since they are part of the whole number.
      if (trimmed.find('.') != std::string::npos)
        while (!trimmed.empty() && (trimmed.back() == '0' || trimmed.back() == '.')) {
          if (trimmed.back() == '.') {
            trimmed.pop_back();
            break;
          }
          trimmed.pop_back();
          --digits;
        }
      if (digits > 15) ++notes.numbersRounded;
    }
  } else if (kind == "bytea") {
    // The hex form: \x and two digits per byte.
    cell.kind = dao::Cell::Blob;
    cell.bytes.clear();
    // A lone \x passes and gives an empty value.
    if (v.size() < 2 || v[0] != '\\' || v[1] != 'x' || v.size() % 2 != 0) bad("bytes in the hex form");
    for (size_t i = 2; i + 1 < v.size(); i += 2) {
      int hi = HexDigit(v[i]), lo = HexDigit(v[i + 1]);
      if (hi < 0 || lo < 0) bad("bytes in the hex form");
      cell.bytes += static_cast<char>(hi << 4 | lo);
    }
  } else if (kind == "uuid") {
    cell.kind = dao::Cell::Text;
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    cell.bytes = "{" + v + "}";
  } else {
    cell.kind = dao::Cell::Text;
    cell.bytes = std::move(v);
  }
}

}  // namespace

void DecodeCopyLine(std::string_view text, const std::vector<std::string>& kinds, const std::string& table,
                    std::vector<dao::Cell>& cells, std::vector<dao::ColumnNotes>& notes) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Cells start afresh for each line, while notes are only resized, so their counts carry over.
  cells.assign(kinds.size(), {});
  notes.resize(kinds.size());
  size_t column = 0, start = 0;
  // Runs one step past the last character, because the last value has no tab after it: a, tab, b
  // closes at i = 1 and i = 3.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t') continue;
    // Surplus values are counted but not decoded, so the message below can give the row's true
    // width.
    if (column < cells.size())
      Decode(text.substr(start, i - start), kinds[column], cells[column], notes[column], table, column);
    ++column;
    start = i + 1;
  }
  if (column != kinds.size())
    Fail("Cannot read table '" + table + "': the server sent a row of " + std::to_string(column) + " values for " +
         std::to_string(kinds.size()) + " columns.");
}

}  // namespace pg_engine
