// Text form files: what the writer (FormTextWriter.cpp) and the parser
// (FormTextParser.cpp) share: character classes, UTF-8 and UTF-16 steps, and
// the exact text forms of floats and currency.
#pragma once

#include <locale.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/vcl/FormFiles.h"
#include "platform/vcl/ViewStream.h"

namespace vcl::formtext {

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c); }
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool SameWord(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// An identifier, optionally dotted (a.b.c).
inline bool IsIdent(std::string_view s, bool dotted) {
  if (s.empty()) return false;
  bool start = true;
  for (char c : s) {
    if (start) {
      if (!IsLetter(c)) return false;
      start = false;
    } else if (c == '.' && dotted) {
      start = true;
    } else if (!IsIdentChar(c)) {
      return false;
    }
  }
  return !start;
}

// Decodes one well-formed UTF-8 character at s[i]; false (i unchanged) when
// the bytes there are not one.
inline bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t v, min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    n = 1, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, v = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n >= s.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    v = (v << 6) | (d & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  cp = v;
  i += n + 1;
  return true;
}

inline bool IsUtf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!(w & 0x8080808080808080ULL)) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!DecodeUtf8(s, i, cp)) return false;
  }
  return true;
}

inline void AppendUtf16(std::string& units, uint32_t cp) {
  auto unit = [&](uint32_t u) {
    units += static_cast<char>(u & 0xFF);
    units += static_cast<char>((u >> 8) & 0xFF);
  };
  if (cp < 0x10000) {
    unit(cp);  // lone surrogates too, so they come back as they were
  } else {
    cp -= 0x10000;
    unit(0xD800 | (cp >> 10));
    unit(0xDC00 | (cp & 0x3FF));
  }
}

// Reads a decimal float (digits, point, exponent) correctly rounded,
// subnormal results included (which from_chars reports as out of range).
// False when the text is not all one number or overflows.
template <class F>
inline bool ParseFloat(std::string_view text, F& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  F v;
  if constexpr (std::is_same_v<F, float>)
    v = strtof_l(s.c_str(), &end, c);
  else if constexpr (std::is_same_v<F, double>)
    v = strtod_l(s.c_str(), &end, c);
  else
    v = strtold_l(s.c_str(), &end, c);
  if (end != s.c_str() + s.size() || std::isinf(v)) return false;
  out = v;
  return true;
}

template <class T>
inline T LoadLE(const std::string& data) {
  T v{};
  std::memcpy(&v, data.data(), std::min(sizeof v, data.size()));
  return v;
}

inline int64_t IntValueOf(const TFormValue& v) {
  switch (v.Type) {
    case TValueType::vaInt8:
      return LoadLE<int8_t>(v.Data);
    case TValueType::vaInt16:
      return LoadLE<int16_t>(v.Data);
    case TValueType::vaInt32:
      return LoadLE<int32_t>(v.Data);
    default:
      return LoadLE<int64_t>(v.Data);
  }
}

// Digits and exponent of a number printed by to_chars in scientific form:
// value = d.ddd x 10^exp.
struct SciDigits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

inline SciDigits SplitScientific(std::string_view s) {
  SciDigits r;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') r.negative = true, ++i;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i)
    if (IsDigit(s[i])) r.digits += s[i];
  if (i < s.size()) {
    ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    int e = 0;
    for (; i < s.size(); ++i) e = e * 10 + (s[i] - '0');
    r.exp = sign * e;
  }
  return r;
}

// An Extended value in the older writer's layout (at least 18 significant
// digits) with as many digits as it takes to read back the same 80 bits.
inline bool FormatExtended(const std::string& data, std::string& out) {
  long double v = 0;
  std::memcpy(&v, data.data(), 10);
  char buf[80];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) return false;
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  if (s.find_first_of("ni") != std::string_view::npos) return false;  // nan, inf
  SciDigits d = SplitScientific(s);
  while (d.digits.size() < 18) d.digits += '0';
  std::string text = d.negative ? "-" : "";
  if (d.exp >= -5 && d.exp < 18) {
    if (d.exp >= 0) {
      text += d.digits.substr(0, static_cast<size_t>(d.exp) + 1);
      text += '.';
      text += d.digits.substr(static_cast<size_t>(d.exp) + 1);
      // 18 integer digits leave none after the point, which the reader
      // needs.
      if (text.back() == '.') text += '0';
    } else {
      text += "0.";
      text += std::string(static_cast<size_t>(-d.exp - 1), '0');
      text += d.digits;
    }
  } else {
    text += d.digits[0];
    text += '.';
    text += d.digits.substr(1);
    text += Format("E%c%04d", d.exp < 0 ? '-' : '+', d.exp < 0 ? -d.exp : d.exp);
  }
  // Only a text that reads back to the very same bits will do.
  long double back = 0;
  if (!ParseFloat(text, back) || std::memcmp(&back, &v, 10) != 0) return false;
  out = text;
  return true;
}

template <class F>
inline bool FormatShortest(F v, char suffix, std::string& out) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  if (res.ec != std::errc()) return false;
  std::string text(buf, res.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out = text + suffix;
  return true;
}

inline std::string FormatCurrency(int64_t scaled) {
  bool neg = scaled < 0;
  uint64_t a = neg ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string frac = Format("%04u", static_cast<unsigned>(a % 10000));
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  return (neg ? "-" : "") + std::to_string(a / 10000) + "." + frac + "c";
}

}  // namespace vcl::formtext
