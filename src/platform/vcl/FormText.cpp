// Text form files: conversion of a text form to the binary form and back.
//
// Reading accepts the layouts of the writers in use: floats as
// 0.100000000000000000 or  1.00000000000000000E-0001, strings joined by "+"
// over several lines, #nnn and #$hh characters, doubled quotes, lists closed
// on the last item's line or on a line of their own, collections, binary
// blocks, $ hex integers, and the s, c and d suffixes of Single, Currency and
// Date values. Quoted characters above 127 are taken as UTF-8 when the whole
// file is UTF-8 (or starts with its byte-order mark), else as bytes of the
// form's code page.
#include <locale.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/vcl/FormFiles.h"
#include "platform/vcl/ViewStream.h"

namespace vcl {

namespace {

// ------------------------------------------------------------ helpers

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c); }
// Returns -1 for anything that is not a hex digit, so callers test the sign and can combine two
// results with a bitwise or.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares without regard to ASCII case. Only a is folded, so b has to be given in lower case or
// its capitals never match.
bool SameWord(std::string_view a, const char* b) {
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
bool IsIdent(std::string_view s, bool dotted) {
  if (s.empty()) return false;
  // start is true where a new part must begin: at the first character and after each dot. This
  // refuses ".a" and "a..b", and the final test refuses "a.".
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
bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes, v collects the value bits, and min is the smallest
  // value that needs this length.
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
  // A sequence cut off by the end of the text is not a character; this also keeps the loop below
  // inside s.
  if (i + n >= s.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    v = (v << 6) | (d & 0x3F);
  }
  // Refuses overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below the two-byte minimum of 0x80. i and cp are changed only after this test has
  // passed.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  cp = v;
  i += n + 1;
  return true;
}

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      // The copy into an integer avoids an unaligned read. The mask picks the top bit of every
      // byte, so the byte order of the machine does not matter.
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

// Writes the units low byte first, the order in which vaWString data is stored. U+1F600 less
// 0x10000 is 0xF600, which gives the pair D83D DE00.
void AppendUtf16(std::string& units, uint32_t cp) {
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
bool ParseFloat(std::string_view text, F& out) {
  // from_chars ignores the locale and does not accept a leading '+', so callers strip that sign
  // first.
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return true;
  // A number followed by other text also ends here, because its error code is clear but its end
  // pointer is short.
  if (r.ec != std::errc::result_out_of_range) return false;
  // Made once and kept. The explicit "C" locale keeps '.' as the decimal point whatever locale the
  // host program has set.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  F v;
  // Parsing directly in the target type rounds once; going through a wider type could round twice
  // and give a different last bit.
  if constexpr (std::is_same_v<F, float>)
    v = strtof_l(s.c_str(), &end, c);
  else if constexpr (std::is_same_v<F, double>)
    v = strtod_l(s.c_str(), &end, c);
  else
    v = strtold_l(s.c_str(), &end, c);
  // Overflow comes back as infinity and is refused, while a result too small for the type is kept
  // as a subnormal or zero.
  if (end != s.c_str() + s.size() || std::isinf(v)) return false;
  out = v;
  return true;
}

// Copies the bytes as they lie, so it relies on a little-endian host. Data shorter than T leaves
// the remaining high bytes zero.
template <class T>
T LoadLE(const std::string& data) {
  T v{};
  std::memcpy(&v, data.data(), std::min(sizeof v, data.size()));
  return v;
}

// Loading at the stored width and then widening keeps the sign: the single byte FF gives -1, not
// 255. Any type other than the three narrower ones is loaded as 64 bits.
int64_t IntValueOf(const TFormValue& v) {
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

// Splits "-1.25e-03" into negative, digits "125" and exponent -3. It expects to_chars output and
// does not check that the exponent is all digits.
SciDigits SplitScientific(std::string_view s) {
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
bool FormatExtended(const std::string& data, std::string& out) {
  long double v = 0;
  // The value takes 10 bytes of the long double; the rest is padding, which is why the comparison
  // further down also covers 10 bytes.
  std::memcpy(&v, data.data(), 10);
  char buf[80];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) return false;
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  if (s.find_first_of("ni") != std::string_view::npos) return false;  // nan, inf
  // The shortest digits are padded with zeros to 18, which does not change the value. The Extended
  // nearest 0.1 has the single digit "1" and becomes 0.100000000000000000.
  SciDigits d = SplitScientific(s);
  while (d.digits.size() < 18) d.digits += '0';
  std::string text = d.negative ? "-" : "";
  if (d.exp >= -5 && d.exp < 18) {
    if (d.exp >= 0) {
      text += d.digits.substr(0, static_cast<size_t>(d.exp) + 1);
      text += '.';
      text += d.digits.substr(static_cast<size_t>(d.exp) + 1);
    } else {
      text += "0.";
      // An exponent of -3 needs two zeros after the point: digits 125 give 0.00125, followed by
      // the padding zeros.
      text += std::string(static_cast<size_t>(-d.exp - 1), '0');
      text += d.digits;
    }
  } else {
    text += d.digits[0];
    text += '.';
    text += d.digits.substr(1);
    // The exponent has a sign and at least four digits, so 1e-6 is written as
    // 1.00000000000000000E-0006.
    text += Format("E%c%04d", d.exp < 0 ? '-' : '+', d.exp < 0 ? -d.exp : d.exp);
  }
  // Only a text that reads back to the very same bits will do.
  long double back = 0;
  if (!ParseFloat(text, back) || std::memcmp(&back, &v, 10) != 0) return false;
  out = text;
  return true;
}

// Used for Single and Date values. to_chars without a format picks the shortest text that reads
// back to the same value of type F; NaN and infinity return false and leave out unchanged.
template <class F>
bool FormatShortest(F v, char suffix, std::string& out) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  if (res.ec != std::errc()) return false;
  std::string text(buf, res.ptr);
  // A whole number gets a decimal part, so a Single of 5 is written as 5.0s; a text with an
  // exponent is left as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out = text + suffix;
  return true;
}

// scaled is the amount times 10000. 15000 gives 1.5c, -12345 gives -1.2345c, and 10000 keeps one
// zero and gives 1.0c.
std::string FormatCurrency(int64_t scaled) {
  bool neg = scaled < 0;
  // The negation is done unsigned because the lowest int64_t has no positive counterpart in the
  // signed type.
  uint64_t a = neg ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string frac = Format("%04u", static_cast<unsigned>(a % 10000));
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  return (neg ? "-" : "") + std::to_string(a / 10000) + "." + frac + "c";
}

// ------------------------------------------------------------ binary -> text

constexpr size_t LineLength = 64;

// Converts in one pass: r_ walks the binary form while the text is appended to out_, with no
// component tree in between. Names are checked before they are written, so that none can be
// mistaken for another part of the text grammar. Any problem ends the run with an exception. An
// instance is good for one Run, which moves out_ away.
class TTextWriter {
 public:
  TTextWriter(std::string_view bytes, int codePage, const std::string& eol)
      : stream_(bytes), r_(stream_, 4096, codePage), codePage_(codePage), eol_(eol) {}

  std::string Run() {
    r_.ReadSignature();
    Object(0, 1);
    // A form holds one root component, so bytes left over after it are an error and not silently
    // dropped.
    if (r_.Remaining() > 0)
      r_.Error("the end of the form", Format("%lld more bytes", static_cast<long long>(r_.Remaining())), r_.Position());
    return std::move(out_);
  }

 private:
  // For content that could be read but that the text grammar cannot express; malformed bytes are
  // reported through r_.Error instead.
  [[noreturn]] void NoText(const std::string& what, int64_t at) {
    throw EFilerError(Format("%s at byte offset %lld has no text form", what.c_str(), static_cast<long long>(at)));
  }

  void Indent(int n) { out_.append(static_cast<size_t>(n), ' '); }
  void NewLine(int indent) {
    out_ += eol_;
    Indent(indent);
  }

  // One length byte, then that many bytes, so at most 255. The content is not checked here; each
  // caller does that with IsIdent.
  std::string ReadName() {
    uint8_t len = 0;
    r_.Read(&len, 1);
    std::string s(len, '\0');
    if (len) r_.Read(s.data(), len);
    return s;
  }

  // Writes one component and, by recursion, its children two columns further in. The root has
  // depth 1, so depth 256 is accepted and 257 is refused.
  void Object(int indent, int depth) {
    int64_t at = r_.Position();
    if (depth > MaxFormNesting)
      r_.Error(Format("components nested at most %d deep", MaxFormNesting), "deeper nesting", at);
    uint8_t flags = 0;
    std::string childPos;
    // The byte is only peeked at. Without the F0 marker it is the length of the class name, which
    // ReadName still has to read.
    uint8_t first = static_cast<uint8_t>(r_.NextValue());
    if ((first & 0xF0) == 0xF0) {
      r_.ReadValue();
      flags = first & 0x0F;
      if (flags & ffChildPos) {
        int64_t posAt = r_.Position();
        // ReadFormValue accepts a value of any kind, so the type is checked before IntValueOf
        // interprets the data.
        TFormValue pos = ReadFormValue(r_);
        if (pos.Type != TValueType::vaInt8 && pos.Type != TValueType::vaInt16 && pos.Type != TValueType::vaInt32 &&
            pos.Type != TValueType::vaInt64)
          r_.Error("an Integer child position", ValueTypeName(static_cast<uint8_t>(pos.Type)), posAt);
        childPos = std::to_string(IntValueOf(pos));
      }
    }
    int64_t classAt = r_.Position();
    std::string className = ReadName();
    // Dots are refused here because the text parser does not accept a dotted class or component
    // name.
    if (!IsIdent(className, false)) NoText("The class name \"" + className + "\"", classAt);
    int64_t nameAt = r_.Position();
    std::string name = ReadName();
    if (!name.empty() && !IsIdent(name, false)) NoText("The component name \"" + name + "\"", nameAt);
    Indent(indent);
    out_ += (flags & ffInherited) ? "inherited " : (flags & ffInline) ? "inline " : "object ";
    if (!name.empty()) out_ += name + ": ";
    out_ += className;
    if (flags & ffChildPos) out_ += " [" + childPos + "]";
    out_ += eol_;
    while (r_.NextValue() != TValueType::vaNull) Property(indent + 2);
    // Steps over the Null that ends the properties. A second one ends the children, so both must
    // be consumed even when the two lists are empty.
    r_.ReadValue();
    while (r_.NextValue() != TValueType::vaNull) Object(indent + 2, depth + 1);
    r_.ReadValue();
    Indent(indent);
    out_ += "end";
    out_ += eol_;
  }

  void Property(int indent) {
    int64_t at = r_.Position();
    std::string name = ReadName();
    // Property names may be dotted, but a name equal to one of these keywords would make the
    // parser end the property list or start a child component.
    if (!IsIdent(name, true) || SameWord(name, "end") || SameWord(name, "object") || SameWord(name, "inherited") ||
        SameWord(name, "inline"))
      NoText("The property name \"" + name + "\"", at);
    // Taken before the value is read, so that an error points at its first byte. Values nested in
    // it are reported at this same offset.
    int64_t valueAt = r_.Position();
    TFormValue v = ReadFormValue(r_);
    Indent(indent);
    out_ += name;
    out_ += " = ";
    Value(v, indent, valueAt);
    out_ += eol_;
  }

  // Writes the value at the current position with no line end after it; the caller supplies that.
  // indent is the column of the line that holds the value, and nested lines are placed relative to
  // it.
  void Value(const TFormValue& v, int indent, int64_t at) {
    switch (v.Type) {
      case TValueType::vaList:
        // Each item goes on its own line and the closing parenthesis follows the last one
        // directly; an empty list comes out as "()".
        out_ += '(';
        for (const TFormValue& item : v.Items) {
          NewLine(indent + 2);
          Value(item, indent + 2, at);
        }
        out_ += ')';
        break;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
        out_ += std::to_string(IntValueOf(v));
        break;
      case TValueType::vaExtended: {
        std::string text;
        if (!FormatExtended(v.Data, text)) NoText("The Extended value (NaN, infinite or not a valid number)", at);
        out_ += text;
        break;
      }
      case TValueType::vaSingle: {
        std::string text;
        if (!FormatShortest(LoadLE<float>(v.Data), 's', text)) NoText("The Single value (NaN or infinite)", at);
        out_ += text;
        break;
      }
      case TValueType::vaDate: {
        std::string text;
        if (!FormatShortest(LoadLE<double>(v.Data), 'd', text)) NoText("The Date value (NaN or infinite)", at);
        out_ += text;
        break;
      }
      case TValueType::vaCurrency:
        out_ += FormatCurrency(LoadLE<int64_t>(v.Data));
        break;
      case TValueType::vaString:
      case TValueType::vaLString: {
        // These bytes are not decoded. Those outside 32 to 126 become numeric escapes, so the text
        // stays plain ASCII and the same bytes can be read back from it.
        std::vector<Unit> units;
        units.reserve(v.Data.size());
        for (char c : v.Data) {
          unsigned char b = static_cast<unsigned char>(c);
          units.push_back({b, static_cast<uint8_t>(b >= 32 && b <= 126 ? kChar : kByte)});
        }
        String(units, indent);
        break;
      }
      case TValueType::vaWString: {
        std::vector<uint32_t> cps;
        size_t n = v.Data.size() / 2;
        for (size_t i = 0; i < n; ++i) {
          // Each unit is stored low byte first. A high surrogate is joined only with a low one
          // right after it; a lone surrogate goes on as its own number. D83D DE00 becomes 0x1F600.
          uint32_t u = static_cast<unsigned char>(v.Data[2 * i]) | (static_cast<unsigned char>(v.Data[2 * i + 1]) << 8);
          if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t u2 =
                static_cast<unsigned char>(v.Data[2 * i + 2]) | (static_cast<unsigned char>(v.Data[2 * i + 3]) << 8);
            if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
              cps.push_back(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
              ++i;
              continue;
            }
          }
          cps.push_back(u);
        }
        WideString(cps, indent);
        break;
      }
      case TValueType::vaUTF8String: {
        std::vector<uint32_t> cps;
        size_t i = 0;
        while (i < v.Data.size()) {
          uint32_t cp;
          // A byte that does not start a well-formed character is taken as the code point of the
          // same number, so a stray E9 becomes U+00E9. Moving on by one byte keeps the loop from
          // stalling.
          if (!DecodeUtf8(v.Data, i, cp)) cp = static_cast<unsigned char>(v.Data[i++]);
          cps.push_back(cp);
        }
        WideString(cps, indent);
        break;
      }
      case TValueType::vaIdent:
        if (!IsIdent(v.Data, true)) NoText("The identifier \"" + v.Data + "\"", at);
        out_ += v.Data;
        break;
      case TValueType::vaFalse:
        out_ += "False";
        break;
      case TValueType::vaTrue:
        out_ += "True";
        break;
      case TValueType::vaNil:
        out_ += "nil";
        break;
      case TValueType::vaBinary: {
        static const char hex[] = "0123456789ABCDEF";
        out_ += '{';
        // A full line takes 64 digits, the indent plus 2 and the line end; the 80 is for the rest.
        // This is only an estimate to save reallocations of large blocks.
        out_.reserve(out_.size() + v.Data.size() / 32 * (66 + static_cast<size_t>(indent) + eol_.size()) + 80);
        char line[64];
        // Each pass writes up to 32 bytes as 64 digits, which is the size of line; the last pass
        // may be shorter.
        for (size_t i = 0; i < v.Data.size(); i += 32) {
          NewLine(indent + 2);
          size_t end = std::min(v.Data.size(), i + 32);
          char* o = line;
          for (size_t k = i; k < end; ++k) {
            unsigned char b = static_cast<unsigned char>(v.Data[k]);
            *o++ = hex[b >> 4];
            *o++ = hex[b & 15];
          }
          out_.append(line, static_cast<size_t>(o - line));
        }
        out_ += '}';
        break;
      }
      case TValueType::vaSet: {
        out_ += '[';
        bool firstItem = true;
        for (const TFormValue& id : v.Items) {
          if (!IsIdent(id.Data, false)) NoText("The set element \"" + id.Data + "\"", at);
          if (!firstItem) out_ += ", ";
          out_ += id.Data;
          firstItem = false;
        }
        out_ += ']';
        break;
      }
      case TValueType::vaCollection:
        out_ += '<';
        for (const TFormValue& item : v.Items) {
          NewLine(indent + 2);
          out_ += "item";
          // An item's optional index is held as the first entry of its Items, while its properties
          // are in Props.
          if (!item.Items.empty()) out_ += " [" + std::to_string(IntValueOf(item.Items.front())) + "]";
          out_ += eol_;
          for (const TFormProperty& p : item.Props) {
            // Here only "end" has to be refused: an item holds no components, so the parser does
            // not look for object keywords inside it.
            if (!IsIdent(p.Name, true) || SameWord(p.Name, "end")) NoText("The property name \"" + p.Name + "\"", at);
            Indent(indent + 4);
            out_ += p.Name;
            out_ += " = ";
            Value(p.Value, indent + 4, at);
            out_ += eol_;
          }
          Indent(indent + 2);
          // No line end follows, because the next item starts with one and the closing '>' belongs
          // directly after the last "end".
          out_ += "end";
        }
        out_ += '>';
        break;
      default:
        NoText("A value of kind " + ValueTypeName(static_cast<uint8_t>(v.Type)), at);
    }
  }

  // kChar is written inside quotes, kByte as an escape for a code page byte, and kCodePoint as an
  // escape for a Unicode code point.
  enum : uint8_t { kChar, kByte, kCodePoint };
  struct Unit {
    uint32_t Value;
    uint8_t Kind;
  };

  // Chooses a form for each code point and leaves the layout to String. With code page 1252,
  // U+00E9 is held as byte E9 and becomes #233, while U+4E2D is not held and becomes #20013.
  void WideString(const std::vector<uint32_t>& cps, int indent) {
    std::vector<Unit> units;
    units.reserve(cps.size());
    std::string utf8, bytes;
    for (uint32_t cp : cps) {
      if (cp >= 32 && cp <= 126) {
        units.push_back({cp, kChar});
        continue;
      }
      bool held = false;
      // Surrogates and values above U+10FFFF are not encoded; they keep their number as code
      // points.
      if (cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF)) {
        utf8.clear();
        AppendUtf8(utf8, cp);
        bytes.clear();
        held = Utf8ToCodePage(utf8, codePage_, bytes) && !bytes.empty();
      }
      if (held)
        for (char b : bytes) units.push_back({static_cast<unsigned char>(b), kByte});
      else
        units.push_back({cp, kCodePoint});
    }
    String(units, indent);
  }

  // Quoted runs of printable characters and #n escapes, split into lines of
  // about LineLength characters joined by "+".
  void String(const std::vector<Unit>& units, int indent) {
    // An empty string still needs its quotes, since the parser expects a value after '='.
    if (units.empty()) {
      out_ += "''";
      return;
    }
    // A string that will be split starts on a line of its own, so that its pieces line up. Exactly
    // 64 units still fit beside the property name.
    if (units.size() > LineLength) NewLine(indent + 2);
    bool quoted = false;
    size_t onLine = 0;
    for (const Unit& u : units) {
      // Tested before a unit is written, so " +" appears only when more follows: 65 units give
      // lines of 64 and 1. An escape counts as one unit however many digits it has.
      if (onLine >= LineLength) {
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += " +";
        NewLine(indent + 2);
        onLine = 0;
      }
      if (u.Kind == kChar) {
        if (!quoted) out_ += '\'';
        quoted = true;
        out_ += static_cast<char>(u.Value);
        if (u.Value == '\'') out_ += '\'';
      } else {
        // An escape stands outside the quotes and needs no "+" next to them, as in 'a'#233'b'.
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += '#';
        // Four digits mark a code point for the parser. A code point of 129 has to be #0129,
        // because #129 would be read as a byte of the code page.
        out_ += u.Kind == kCodePoint ? Format("%04u", u.Value) : std::to_string(u.Value);
      }
      ++onLine;
    }
    if (quoted) out_ += '\'';
  }

  // r_ is built on stream_, so stream_ has to be declared first.
  TViewStream stream_;
  TReader r_;
  int codePage_;
  std::string eol_;
  std::string out_;
};

// ------------------------------------------------------------ text -> binary

enum class Tk { End, Symbol, String, Integer, Float, Char };

// A piece of a string literal: bytes of the code page, or code points.
struct TextRun {
  // Says which of the two containers is in use; the other stays empty. A literal that mixes both
  // kinds becomes several runs, whose order is the order of the text.
  bool Unicode = false;
  std::string Bytes;
  std::vector<uint32_t> CodePoints;
};

// Line and Column are where the token starts. Int is filled for Integer tokens only; a float stays
// as text until its suffix has decided which type to parse it as.
struct Token {
  Tk Kind = Tk::End;
  int Line = 1, Column = 1;
  std::string Text;  // symbol; number without its suffix
  char Ch = 0;       // Char tokens
  char Suffix = 0;   // float suffix: s, c, d or 0
  int64_t Int = 0;
  std::vector<TextRun> Runs;
};

// A recursive-descent parser with one token of look-ahead, tok_. A grammar method starts with tok_
// on its first token and leaves it on the token after its last; Binary is the exception and reads
// the characters itself. The binary form is appended to out_ as the parse goes on, and the first
// error throws. An instance is good for one Parse, which moves out_ away.
class TTextParser {
 public:
  TTextParser(std::string_view text, int codePage, std::vector<TTextMark>* marks)
      : s_(text), codePage_(codePage), marks_(marks) {
    CheckCodePage(codePage);
    if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
      // The line start moves along with the position, so the first character after the mark is
      // column 1. Setting utf8_ skips the check of the whole text, which is why a bad byte in a
      // quoted string can still turn up later.
      p_ = lineStart_ = 3;
      utf8_ = 1;
    }
  }

  std::string Parse() {
    // The signature is in out_ from the start, so the size of out_ is at any time an offset in the
    // finished binary form.
    out_ = "TPF0";
    Next();
    if (!IsObjectKeyword()) Fail("object, inherited or inline");
    Object(1);
    if (tok_.Kind != Tk::End) Fail("the end of the form");
    return std::move(out_);
  }

 private:
  // ---- errors
  std::string Describe(const Token& t) const {
    switch (t.Kind) {
      case Tk::End:
        return "the end of the file";
      case Tk::Symbol:
        return "'" + t.Text + "'";
      case Tk::String:
        return "a string";
      case Tk::Integer:
      case Tk::Float:
        return "the number " + t.Text + (t.Suffix ? std::string(1, t.Suffix) : "");
      case Tk::Char:
        return "'" + std::string(1, t.Ch) + "'";
    }
    return "?";
  }
  [[noreturn]] void FailAt(int line, int col, const std::string& msg) const {
    throw EReadError(Format("Invalid text form: %s at line %d, column %d", msg.c_str(), line, col));
  }
  [[noreturn]] void Fail(const std::string& expected) const {
    FailAt(tok_.Line, tok_.Column, "expected " + expected + ", found " + Describe(tok_));
  }
  // Counts bytes, not characters: a two-byte UTF-8 character moves the column by two.
  int Col() const { return static_cast<int>(p_ - lineStart_) + 1; }
  bool Utf8() {
    if (utf8_ < 0) utf8_ = IsUtf8(s_) ? 1 : 0;
    return utf8_ == 1;
  }

  // ---- scanner
  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      // LF, CR and CR LF each count as one line end, and lineStart_ is moved with each so that Col
      // stays right.
      if (c == '\n') {
        ++line_;
        lineStart_ = ++p_;
      } else if (c == '\r') {
        ++p_;
        if (p_ < s_.size() && s_[p_] == '\n') ++p_;
        ++line_;
        // Tested before the general blank test, which would otherwise skip a NUL like a space.
        lineStart_ = p_;
      } else if (c == '\0') {
        FailAt(line_, Col(), "found a NUL byte");
      } else if (static_cast<unsigned char>(c) <= ' ') {
        ++p_;
      } else {
        break;
      }
    }
  }

  void Next() {
    SkipBlanks();
    // Clears everything the last token held, including its string runs, so a caller that still
    // needs them must take them before calling Next.
    tok_ = Token();
    tok_.Line = line_;
    tok_.Column = Col();
    // The fresh token already has the kind End, so reaching the end of the text needs nothing more
    // and can be repeated.
    if (p_ >= s_.size()) return;
    char c = s_[p_];
    if (IsLetter(c)) {
      size_t b = p_;
      // A dot belongs to the symbol only when a letter follows, so "Font.Name" is one symbol and a
      // trailing dot is left for the next token.
      while (p_ < s_.size() && (IsIdentChar(s_[p_]) || (s_[p_] == '.' && p_ + 1 < s_.size() && IsLetter(s_[p_ + 1]))))
        ++p_;
      tok_.Kind = Tk::Symbol;
      tok_.Text = std::string(s_.substr(b, p_ - b));
    } else if (IsDigit(c) || c == '$' ||
               ((c == '-' || c == '+') && p_ + 1 < s_.size() && (IsDigit(s_[p_ + 1]) || s_[p_ + 1] == '$'))) {
      Number();
    } else if (c == '\'' || c == '#') {
      StringLiteral();
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      FailAt(line_, Col(), "found a character that has no place outside quotes");
    } else {
      // Any other character becomes a Char token, including a '+' that is not followed by a
      // number; whether it fits is up to the grammar.
      tok_.Kind = Tk::Char;
      tok_.Ch = c;
      ++p_;
    }
  }

  void Number() {
    size_t b = p_;
    bool negative = false;
    // Next has made sure that a digit or '$' follows the sign, so the reads after it stay inside
    // the text.
    if (s_[p_] == '-' || s_[p_] == '+') negative = s_[p_++] == '-';
    if (s_[p_] == '$') {
      ++p_;
      size_t h = p_;
      uint64_t v = 0;
      while (p_ < s_.size() && HexDigit(s_[p_]) >= 0) {
        // Checked before the shift, so that a 17th digit cannot push the first one out of v.
        if (p_ - h >= 16) FailAt(tok_.Line, tok_.Column, "a hex number of more than 16 digits");
        v = (v << 4) | static_cast<uint64_t>(HexDigit(s_[p_++]));
      }
      if (p_ == h) FailAt(tok_.Line, tok_.Column, "expected hex digits after '$'");
      if (p_ < s_.size() && IsIdentChar(s_[p_])) FailAt(line_, Col(), "expected the end of the hex number");
      // Up to 8 digits is a 32-bit value ($FFFFFFFF is -1), as the platform reads it.
      int64_t value =
          p_ - h <= 8 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))) : static_cast<int64_t>(v);
      // The number of digits decides the width, not the value: $FFFFFFFF is -1, but $0FFFFFFFF has
      // nine digits and is 4294967295.
      tok_.Kind = Tk::Integer;
      tok_.Int = negative ? -value : value;
      tok_.Text = std::string(s_.substr(b, p_ - b));
      return;
    }
    bool isFloat = false;
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    // The point is taken only with a digit after it; "1." stops before the point and fails at the
    // check below.
    if (p_ < s_.size() && s_[p_] == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1])) {
      isFloat = true;
      ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      // q looks ahead so that an 'e' without digits is not consumed; it then fails as a character
      // that cannot follow the number.
      size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && IsDigit(s_[q])) {
        isFloat = true;
        p_ = q;
        while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
      }
    }
    tok_.Text = std::string(s_.substr(b, p_ - b));
    // The suffix must end the word, so "5cm" is an error and not a Currency value. strchr also
    // finds the terminating NUL, hence the separate test for it.
    if (p_ < s_.size() && std::strchr("sScCdD", s_[p_]) && s_[p_] != '\0' &&
        !(p_ + 1 < s_.size() && IsIdentChar(s_[p_ + 1]))) {
      tok_.Suffix = static_cast<char>(s_[p_] | 0x20);
      // The suffix alone makes the number a float: 5c is a Currency value although it has no
      // decimals.
      isFloat = true;
      ++p_;
    }
    if (p_ < s_.size() && (IsIdentChar(s_[p_]) || s_[p_] == '.'))
      FailAt(line_, Col(), "expected the end of the number " + tok_.Text);
    if (isFloat) {
      tok_.Kind = Tk::Float;
      return;
    }
    tok_.Kind = Tk::Integer;
    std::string_view digits(tok_.Text);
    // from_chars takes '-' but not '+'. Parsing the minus sign together with the digits lets the
    // lowest 64-bit value through.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), tok_.Int);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
      FailAt(tok_.Line, tok_.Column, "the integer " + tok_.Text + " is outside the 64-bit range");
  }

  // Extends the last run when it is of the same kind and starts a new one otherwise, as
  // AddCodePoint does; this keeps bytes and code points in text order.
  void AddBytes(std::vector<TextRun>& runs, const char* b, size_t n) {
    if (runs.empty() || runs.back().Unicode) runs.push_back(TextRun{});
    runs.back().Bytes.append(b, n);
  }
  void AddCodePoint(std::vector<TextRun>& runs, uint32_t cp) {
    if (runs.empty() || !runs.back().Unicode) runs.push_back(TextRun{true, {}, {}});
    runs.back().CodePoints.push_back(cp);
  }

  void StringLiteral() {
    tok_.Kind = Tk::String;
    std::vector<TextRun>& runs = tok_.Runs;
    // Quoted parts and escapes that touch each other form one token, as in 'a'#13#10'b'. Parts
    // joined by "+" are separate tokens, which StringValue puts together.
    while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
      if (s_[p_] == '\'') {
        ++p_;
        for (;;) {
          if (p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r')
            FailAt(line_, Col(), "a string that is not closed on its line (a quote is missing)");
          char c = s_[p_];
          if (c == '\'') {
            // Two quotes inside a string stand for one; a single quote closes it.
            if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
              AddBytes(runs, "'", 1);
              p_ += 2;
              continue;
            }
            ++p_;
            break;
          }
          // A stretch of ASCII is added in one step. It is kept as code page bytes even in a UTF-8
          // file, so a plain string never needs converting.
          if (static_cast<unsigned char>(c) < 0x80) {
            size_t b = p_;
            while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) < 0x80 && s_[p_] != '\'' && s_[p_] != '\n' &&
                   s_[p_] != '\r')
              ++p_;
            AddBytes(runs, s_.data() + b, p_ - b);
          } else if (Utf8()) {
            uint32_t cp;
            size_t q = p_;
            // This can fail when a byte-order mark has declared the file UTF-8; without one, the
            // whole text was checked before this branch was chosen.
            if (!DecodeUtf8(s_, q, cp)) FailAt(line_, Col(), "a byte that is not UTF-8");
            p_ = q;
            AddCodePoint(runs, cp);
          } else {
            AddBytes(runs, s_.data() + p_, 1);
            ++p_;
          }
        }
      } else {
        int col = Col();
        ++p_;
        uint64_t v = 0;
        size_t digits = 0;
        bool hex = p_ < s_.size() && s_[p_] == '$';
        if (hex) ++p_;
        while (p_ < s_.size() && (hex ? HexDigit(s_[p_]) >= 0 : IsDigit(s_[p_]))) {
          v = v * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? HexDigit(s_[p_]) : s_[p_] - '0');
          // Checked after every digit, so v stays far from overflowing however many digits follow.
          if (v > 0x10FFFF) FailAt(line_, col, "a character code above 1114111 (U+10FFFF)");
          ++p_;
          ++digits;
        }
        if (!digits) FailAt(line_, col, "expected a character code after '#'");
        // Up to three digits (two in hex) name a byte of the code page; a
        // longer code, or one above 255, is a Unicode code point.
        if (v <= 255 && digits < (hex ? 3u : 4u)) {
          char b = static_cast<char>(v);
          AddBytes(runs, &b, 1);
        } else {
          AddCodePoint(runs, static_cast<uint32_t>(v));
        }
      }
    }
  }

  // ---- output
  void Mark(const Token& t) {
    // Called before the first byte of the item is written, so the size is its offset. The offsets
    // come out in ascending order because the marked items are written one after another.
    if (marks_) marks_->push_back({static_cast<int64_t>(out_.size()), t.Line, t.Column});
  }
  void Byte(uint8_t b) { out_ += static_cast<char>(b); }
  void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  void ShortStr(const std::string& s, const char* what) {
    // The length is stored in a single byte.
    if (s.size() > 255) FailAt(tok_.Line, tok_.Column, Format("%s longer than 255 bytes", what));
    Byte(static_cast<uint8_t>(s.size()));
    out_ += s;
  }
  // Picks the smallest type that holds the value: 127 takes vaInt8, while 200 needs vaInt16 and
  // the bytes C8 00.
  void Integer(int64_t v) {
    if (v >= -128 && v <= 127) {
      Byte(static_cast<uint8_t>(TValueType::vaInt8));
      int8_t x = static_cast<int8_t>(v);
      Bytes(&x, 1);
    } else if (v >= -32768 && v <= 32767) {
      Byte(static_cast<uint8_t>(TValueType::vaInt16));
      int16_t x = static_cast<int16_t>(v);
      Bytes(&x, 2);
    } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
      Byte(static_cast<uint8_t>(TValueType::vaInt32));
      int32_t x = static_cast<int32_t>(v);
      Bytes(&x, 4);
    } else {
      Byte(static_cast<uint8_t>(TValueType::vaInt64));
      Bytes(&v, 8);
    }
  }

  void Float() {
    std::string_view text(tok_.Text);
    // ParseFloat does not accept a leading '+'.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto bad = [&](const char* kind) {
      FailAt(tok_.Line, tok_.Column, Format("the number %s is not a valid %s value", tok_.Text.c_str(), kind));
    };
    switch (tok_.Suffix) {
      case 's': {
        float v;
        if (!ParseFloat(text, v)) bad("Single");
        Byte(static_cast<uint8_t>(TValueType::vaSingle));
        Bytes(&v, 4);
        break;
      }
      case 'd': {
        double v;
        if (!ParseFloat(text, v)) bad("Date");
        Byte(static_cast<uint8_t>(TValueType::vaDate));
        Bytes(&v, 8);
        break;
      }
      case 'c': {
        int64_t scaled = 0;
        // False only means that the text is not in the simple layout or does not fit, for example
        // because of an exponent or a fifth decimal. The long double path then rounds or refuses
        // it: 1.23456 becomes 12345.6 and, to the nearest, 12346.
        if (!ExactCurrency(text, scaled)) {
          long double v;
          if (!ParseFloat(text, v)) bad("Currency");
          long double s = std::nearbyint(v * 10000.0L);
          if (!(s >= -9223372036854775807.0L && s <= 9223372036854775807.0L)) bad("Currency");
          scaled = static_cast<int64_t>(s);
        }
        Byte(static_cast<uint8_t>(TValueType::vaCurrency));
        Bytes(&scaled, 8);
        break;
      }
      default: {
        long double v = 0;
        if (!ParseFloat(text, v)) bad("Extended");
        Byte(static_cast<uint8_t>(TValueType::vaExtended));
        Bytes(&v, 10);
      }
    }
  }

  // A currency amount of at most four decimals, taken exactly.
  static bool ExactCurrency(std::string_view t, int64_t& scaled) {
    bool neg = false;
    size_t i = 0;
    if (i < t.size() && t[i] == '-') neg = true, ++i;
    unsigned __int128 v = 0;
    size_t intDigits = 0, fracDigits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i, ++intDigits) {
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
      // Stopping above 2^64 is well past any valid amount and leaves room in the 128 bits for the
      // four decimal places that follow.
      if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    if (i < t.size() && t[i] == '.')
      for (++i; i < t.size() && IsDigit(t[i]); ++i, ++fracDigits) {
        if (fracDigits >= 4) return false;
        v = v * 10 + static_cast<unsigned>(t[i] - '0');
      }
    if (i != t.size() || !intDigits) return false;
    // Brings the number to four decimals: "1.5" has been read as 15 with one decimal and becomes
    // 15000.
    for (size_t k = fracDigits; k < 4; ++k) v *= 10;
    // The negative side reaches one unit further than the positive one, as in any 64-bit two's
    // complement number.
    unsigned __int128 limit =
        neg ? (static_cast<unsigned __int128>(1) << 63) : ((static_cast<unsigned __int128>(1) << 63) - 1);
    if (v > limit) return false;
    scaled = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
    return true;
  }

  void StringValue() {
    // Taken out of tok_ first, because Next resets the token. All joined parts are gathered before
    // anything is written, since the type byte depends on the whole string.
    std::vector<TextRun> runs = std::move(tok_.Runs);
    Next();
    while (tok_.Kind == Tk::Char && tok_.Ch == '+') {
      Next();
      if (tok_.Kind != Tk::String) Fail("a string after '+'");
      for (TextRun& r : tok_.Runs) {
        // Joins runs of the same kind across the "+", so that a character whose bytes are split
        // between two parts is decoded as a whole further down.
        if (!runs.empty() && runs.back().Unicode == r.Unicode) {
          runs.back().Bytes += r.Bytes;
          runs.back().CodePoints.insert(runs.back().CodePoints.end(), r.CodePoints.begin(), r.CodePoints.end());
        } else {
          runs.push_back(std::move(r));
        }
      }
      Next();
    }
    // 8-bit text when the code page holds every character, else UTF-16.
    std::string bytes;
    bool held = true;
    for (const TextRun& r : runs) {
      if (!r.Unicode) {
        bytes += r.Bytes;
        continue;
      }
      std::string utf8, enc;
      for (uint32_t cp : r.CodePoints) {
        // A surrogate has no 8-bit form, so a single one turns the whole string into UTF-16.
        if (cp >= 0xD800 && cp <= 0xDFFF) held = false;
        AppendUtf8(utf8, cp);
      }
      if (!held || !Utf8ToCodePage(utf8, codePage_, enc)) {
        held = false;
        // One character that the code page cannot hold is enough; the bytes gathered so far are
        // dropped and the runs are encoded again below.
        break;
      }
      bytes += enc;
    }
    if (held) {
      // vaString has a one-byte length and vaLString a four-byte one, so 255 bytes is the last
      // size that takes the short form.
      if (bytes.size() <= 255) {
        Byte(static_cast<uint8_t>(TValueType::vaString));
        Byte(static_cast<uint8_t>(bytes.size()));
      } else {
        Byte(static_cast<uint8_t>(TValueType::vaLString));
        Length(bytes.size());
      }
      out_ += bytes;
      return;
    }
    std::string units;
    for (const TextRun& r : runs) {
      if (r.Unicode) {
        // Surrogates written as two separate escapes become two adjacent units, so #55357#56832
        // gives the pair for U+1F600.
        for (uint32_t cp : r.CodePoints) AppendUtf16(units, cp);
        continue;
      }
      // Escapes such as #233 name code page bytes, so they are decoded through the code page
      // before they can stand beside UTF-16 text.
      std::string utf8 = CodePageToUtf8(r.Bytes, codePage_);
      size_t i = 0;
      while (i < utf8.size()) {
        uint32_t cp;
        // Whatever does not decode is replaced by U+FFFD, one byte at a time, so the loop keeps
        // moving.
        if (!DecodeUtf8(utf8, i, cp)) cp = 0xFFFD, ++i;
        AppendUtf16(units, cp);
      }
    }
    Byte(static_cast<uint8_t>(TValueType::vaWString));
    // The length counts 16-bit units, not bytes.
    Length(units.size() / 2);
    out_ += units;
  }

  void Length(size_t n) {
    // The length field is a signed 32-bit number.
    if (n > 0x7FFFFFFF) FailAt(tok_.Line, tok_.Column, "a value too long for a form");
    int32_t len = static_cast<int32_t>(n);
    Bytes(&len, 4);
  }

  // ---- grammar
  bool IsSymbol(const char* word) const { return tok_.Kind == Tk::Symbol && SameWord(tok_.Text, word); }
  bool IsChar(char c) const { return tok_.Kind == Tk::Char && tok_.Ch == c; }
  bool IsObjectKeyword() const { return IsSymbol("object") || IsSymbol("inherited") || IsSymbol("inline"); }
  void Expect(char c) {
    if (!IsChar(c)) Fail(std::string("'") + c + "'");
    Next();
  }
  void CheckDepth(int depth) const {
    // Components and values share one count: the value of a property is one level below its
    // component. The limit also bounds the recursion of Object and Value.
    if (depth > MaxFormNesting) FailAt(tok_.Line, tok_.Column, Format("nesting deeper than %d levels", MaxFormNesting));
  }

  // Starts with tok_ on object, inherited or inline and leaves it after the matching "end".
  void Object(int depth) {
    CheckDepth(depth);
    Mark(tok_);
    uint8_t flags = IsSymbol("inherited") ? ffInherited : IsSymbol("inline") ? ffInline : 0;
    Next();
    // The scanner joins dotted names into one symbol, so they have to be refused here.
    if (tok_.Kind != Tk::Symbol || tok_.Text.find('.') != std::string::npos) Fail("a component name or class name");
    std::string first = tok_.Text, name, className;
    Next();
    // Only the colon tells what the first word was: with it the name, without it the class of a
    // component that has no name.
    if (IsChar(':')) {
      Next();
      if (tok_.Kind != Tk::Symbol || tok_.Text.find('.') != std::string::npos) Fail("a class name");
      name = first;
      className = tok_.Text;
      Next();
    } else {
      className = first;
    }
    int64_t pos = 0;
    if (IsChar('[')) {
      Next();
      if (tok_.Kind != Tk::Integer) Fail("the child position (an integer)");
      pos = tok_.Int;
      Next();
      Expect(']');
      flags |= ffChildPos;
    }
    // A plain component has no prefix byte. When there is one, the child position comes right
    // after it and before the class name.
    if (flags) {
      Byte(static_cast<uint8_t>(0xF0 | flags));
      if (flags & ffChildPos) Integer(pos);
    }
    // The binary form puts the class before the name, the reverse of the text. "object Btn:
    // TButton end" becomes 7, TButton, 3, Btn, 0, 0.
    ShortStr(className, "a class name");
    ShortStr(name, "a component name");
    while (!IsSymbol("end") && !IsObjectKeyword()) {
      if (tok_.Kind != Tk::Symbol) Fail("a property name, object or end");
      Property(depth);
    }
    Byte(0);
    // Once the first child has begun, only further children may follow; a property here is an
    // error, because the Null that ends the properties is already written.
    while (!IsSymbol("end")) {
      if (!IsObjectKeyword()) Fail("object, inherited, inline or end");
      Object(depth + 1);
    }
    Byte(0);
    Next();
  }

  void Property(int depth) {
    Mark(tok_);
    // The callers have checked that tok_ is a symbol. It has to be written before Next replaces
    // it.
    ShortStr(tok_.Text, "a property name");
    Next();
    Expect('=');
    Value(depth + 1);
  }

  void Value(int depth) {
    CheckDepth(depth);
    Mark(tok_);
    switch (tok_.Kind) {
      case Tk::Integer:
        Integer(tok_.Int);
        Next();
        return;
      case Tk::Float:
        Float();
        Next();
        return;
      case Tk::String:
        // Moves past its own tokens, since it must look ahead for a "+"; another Next here would
        // lose a token.
        StringValue();
        return;
      case Tk::Symbol:
        if (SameWord(tok_.Text, "true"))
          Byte(static_cast<uint8_t>(TValueType::vaTrue));
        else if (SameWord(tok_.Text, "false"))
          Byte(static_cast<uint8_t>(TValueType::vaFalse));
        else if (SameWord(tok_.Text, "nil"))
          Byte(static_cast<uint8_t>(TValueType::vaNil));
        else {
          // Any other word is kept as an identifier; what it stands for is not checked here.
          Byte(static_cast<uint8_t>(TValueType::vaIdent));
          ShortStr(tok_.Text, "an identifier");
        }
        Next();
        return;
      case Tk::Char:
        break;
      case Tk::End:
        Fail("a value");
    }
    switch (tok_.Ch) {
      case '[':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaSet));
        // The elements are bare length-prefixed names without type bytes. None can be empty, so
        // the zero byte after them is a clear end. A comma must be followed by another element.
        if (!IsChar(']'))
          for (;;) {
            if (tok_.Kind != Tk::Symbol) Fail("a set element (an identifier)");
            ShortStr(tok_.Text, "a set element");
            Next();
            if (IsChar(']')) break;
            Expect(',');
          }
        Byte(0);
        Next();
        return;
      case '(':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaList));
        while (!IsChar(')')) {
          // Without the test for "end", a missing ')' would let the list swallow that word as an
          // identifier and the error would appear much later.
          if (tok_.Kind == Tk::End || IsSymbol("end")) Fail("a list value or ')'");
          Value(depth + 1);
        }
        Byte(0);
        Next();
        return;
      case '{':
        Binary();
        // Binary stops right after the closing brace with tok_ still on the opening one, so this
        // fetches the first token after the block.
        Next();
        return;
      case '<':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaCollection));
        while (!IsChar('>')) {
          if (!IsSymbol("item")) Fail("item or '>'");
          Next();
          // The index is optional and goes before the vaList byte that opens the item's
          // properties.
          if (IsChar('[')) {
            Next();
            if (tok_.Kind != Tk::Integer) Fail("the item's index (an integer)");
            Integer(tok_.Int);
            Next();
            Expect(']');
          }
          Byte(static_cast<uint8_t>(TValueType::vaList));
          while (!IsSymbol("end")) {
            if (tok_.Kind != Tk::Symbol) Fail("a property name or end");
            Property(depth + 1);
          }
          // This zero ends the properties of one item; the one after the loop ends the collection.
          Byte(0);
          Next();
        }
        Byte(0);
        Next();
        return;
      default:
        Fail("a value");
    }
  }

  // The hex digits of a binary value, up to the closing brace; the scanner
  // stands right after the opening one.
  void Binary() {
    int line = tok_.Line, col = tok_.Column;
    Byte(static_cast<uint8_t>(TValueType::vaBinary));
    // An offset and not a pointer, because out_ may be reallocated as it grows. The zero length
    // written next holds the place until the size is known.
    size_t lenAt = out_.size();
    Length(0);
    // The data is at most half as long as the text up to the closing brace.
    size_t close = s_.find('}', p_);
    if (close == std::string_view::npos) {
      // Report the first thing that is not a hex digit, else the missing brace.
      for (; p_ < s_.size(); ++p_) {
        char c = s_[p_];
        if (c == '\n') {
          ++line_;
          lineStart_ = p_ + 1;
        } else if (HexDigit(c) < 0 && (static_cast<unsigned char>(c) > ' ' || c == '\0')) {
          FailAt(line_, Col(), Format("expected a hex digit or '}', found '%c'", c));
        }
      }
      FailAt(line, col, "a binary value that is not closed (a '}' is missing)");
    }
    // Pairs of digits are the common case; blanks and line ends may come
    // between any two digits.
    static const auto table = [] {
      std::array<int8_t, 256> t{};
      for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(HexDigit(static_cast<char>(c)));
      return t;
    }();
    auto digit = [](char c) { return table[static_cast<unsigned char>(c)]; };
    size_t start = out_.size();
    // The size is set once to an upper bound, so o stays valid throughout the loop; the surplus is
    // cut off afterwards.
    out_.resize(start + (close - p_) / 2 + 1);
    char* o = out_.data() + start;
    const char* text = s_.data();
    size_t i = p_;
    // The first digit of a byte whose second one has not been seen yet, or -1. It survives blanks
    // and line ends, so a 4 at the end of one line and a 1 on the next give 0x41.
    int pending = -1;
    while (i < close) {
      if (pending < 0) {
        for (; i + 1 < close; i += 2) {
          int hi = digit(text[i]), lo = digit(text[i + 1]);
          // A non-digit is -1, so the combined value is negative if either is one. The pair is
          // then left to the slower path below, which takes one character at a time.
          if ((hi | lo) < 0) break;
          *o++ = static_cast<char>(hi << 4 | lo);
        }
        if (i >= close) break;
      }
      char c = text[i];
      int d = digit(c);
      if (d >= 0) {
        if (pending < 0) {
          pending = d;
        } else {
          *o++ = static_cast<char>(pending << 4 | d);
          pending = -1;
        }
      } else if (c == '\n') {
        ++line_;
        lineStart_ = i + 1;
      } else if (c == '\r') {
        // Skips the LF of a CR LF pair so that the line is counted once.
        if (i + 1 < s_.size() && text[i + 1] == '\n') ++i;
        ++line_;
        lineStart_ = i + 1;
      } else if (c == '\0' || static_cast<unsigned char>(c) > ' ') {
        // Col works from p_, so the position must be stored before the error is raised.
        p_ = i;
        out_.resize(static_cast<size_t>(o - out_.data()));
        FailAt(line_, Col(), Format("expected a hex digit or '}', found '%c'", c));
      }
      ++i;
    }
    p_ = i;
    out_.resize(static_cast<size_t>(o - out_.data()));
    if (pending >= 0) FailAt(line_, Col(), "an odd number of hex digits in a binary value");
    ++p_;  // the closing brace
    // The four bytes of the length field lie between lenAt and the data and are not part of it.
    size_t n = out_.size() - lenAt - 4;
    if (n > 0x7FFFFFFF) FailAt(line, col, "a binary value too long for a form");
    int32_t len = static_cast<int32_t>(n);
    // Copied bytewise, since the field may lie at any alignment within out_.
    std::memcpy(out_.data() + lenAt, &len, 4);
  }

  // A view, so the caller's text must outlive the parser.
  std::string_view s_;
  // p_ is the next character to scan and is already past tok_, so errors about a token use the
  // position stored in it and not Col.
  size_t p_ = 0, lineStart_ = 0;
  int line_ = 1;
  // Whether the file is UTF-8: 1 yes, 0 no, -1 not looked at yet (only a
  // quoted character above 127 needs to know).
  int utf8_ = -1;
  int codePage_;
  // May be null, in which case no marks are collected.
  std::vector<TTextMark>* marks_;
  Token tok_;
  std::string out_;
};

}  // namespace

// Marks are appended to what the vector already holds. If the text is invalid, those made up to
// the error stay in it.
std::string ObjectTextToBinary(std::string_view text, int codePage, std::vector<TTextMark>* marks) {
  return TTextParser(text, codePage, marks).Parse();
}

std::string ObjectBinaryToText(std::string_view bytes, int codePage, const std::string& eol) {
  return TTextWriter(bytes, codePage, eol).Run();
}

}  // namespace vcl
