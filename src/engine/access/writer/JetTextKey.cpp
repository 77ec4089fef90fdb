// Text index keys in the General sort order (LCID 1033, version 0) that Jet 4
// and Access 2007 use for text columns and that the catalog's ParentIdName
// index is built with, and in Access 2010's General order (version 1), which
// differs only by its table of codes.
//
// Each UTF-16 code unit has a class and up to three byte fields in the
// built-in table (data/text-index-general-legacy.txt, or
// data/text-index-general-2010.txt): inline bytes form the
// primary weights; accents and the like add "extra" bytes kept in a second
// section; unprintable characters add entries to a third; a few characters
// add 2-bit flags packed into a fourth. Upper- and lower-case letters share
// their entries, so keys fold case the way Access compares text.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/writer/JetWriter.h"

// Turns a UTF-16 string into the byte string that stands for it in an index, so that plain byte
// comparison of two keys gives the text order. Each of two embedded tables is parsed once, on
// first use, into an array indexed by code unit. One pass over the text then gathers the key's
// sections side by side, and they are joined with separators at the end. The two exported
// functions differ only in the table they pass down.
extern const unsigned char jet_writer_sort_codes[];
extern const unsigned long jet_writer_sort_codes_size;
extern const unsigned char jet_writer_sort_codes_2010[];
extern const unsigned long jet_writer_sort_codes_2010_size;

namespace access_writer {
namespace {

enum class CodeClass : uint8_t { Ignored, Simple, Intl, Unprint, UnprintExt, IntlExt };

// The defaults describe a unit absent from the table: it is ignored and adds no bytes.
struct CharCode {
  CodeClass cls = CodeClass::Ignored;
  uint8_t flag = 0;
  std::vector<uint8_t> inl;
  std::vector<uint8_t> ext;
};

// Reads pairs of hex digits, with or without spaces between them: "0E 02" gives 0E, 02. A lone "-"
// means no bytes, and an odd last digit is dropped.
std::vector<uint8_t> ParseHexBytes(const std::string& field) {
  std::vector<uint8_t> out;
  if (field == "-") return out;
  size_t i = 0;
  while (i < field.size()) {
    while (i < field.size() && field[i] == ' ') ++i;
    if (i + 2 > field.size()) break;
    out.push_back(static_cast<uint8_t>(std::stoi(field.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

void LoadCodes(std::vector<CharCode>& codes, const unsigned char* data, unsigned long size) {
  {
    // One slot for every 16-bit value, so TextKey can index by any code unit without a range
    // check.
    codes.resize(65536);
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!eol) eol = end;
      std::string line(p, eol);
      p = eol + 1;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      size_t s = 0;
      for (;;) {
        size_t t = line.find('\t', s);
        f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
        if (t == std::string::npos) break;
        s = t + 1;
      }
      // Fields up to f[4] are read below.
      if (f.size() < 5) continue;
      unsigned code = static_cast<unsigned>(std::stoul(f[0], nullptr, 16));
      if (code > 0xFFFF) continue;
      CharCode& c = codes[code];
      const std::string& cls = f[1];
      if (cls == "SIMPLE")
        c.cls = CodeClass::Simple;
      else if (cls == "INTL")
        c.cls = CodeClass::Intl;
      else if (cls == "UNPRINT")
        c.cls = CodeClass::Unprint;
      else if (cls == "UNPRINT_EXT")
        c.cls = CodeClass::UnprintExt;
      else if (cls == "INTL_EXT")
        c.cls = CodeClass::IntlExt;
      else
        c.cls = CodeClass::Ignored;
      c.inl = ParseHexBytes(f[2]);
      c.ext = ParseHexBytes(f[3]);
      if (f[4] != "-") c.flag = static_cast<uint8_t>(std::stoi(f[4], nullptr, 16));
    }
  }
}

// call_once lets several threads ask for a table at the same time; the reference stays valid
// because the tables are static and not changed after loading.
const std::vector<CharCode>& Codes(bool general2010) {
  static std::vector<CharCode> legacy, codes2010;
  static std::once_flag legacyOnce, once2010;
  if (general2010) {
    std::call_once(once2010, [] { LoadCodes(codes2010, jet_writer_sort_codes_2010, jet_writer_sort_codes_2010_size); });
    return codes2010;
  }
  std::call_once(legacyOnce, [] { LoadCodes(legacy, jet_writer_sort_codes, jet_writer_sort_codes_size); });
  return legacy;
}

// Surrogates are not in the table: their inline bytes are computed and their
// extra byte is 3F.
CharCode SurrogateCode(char16_t c) {
  CharCode code;
  code.cls = CodeClass::Intl;
  unsigned v;
  if (c < 0xDC00) {
    v = c - 10238u;
  } else {
    unsigned o = (c - 0xDC00u) % 1024u;
    // The steps in k keep the low byte within 02 to FF: DC07 gives B4FF, and DC08 gives B502, not
    // B500.
    unsigned k = o < 8 ? 9992u : o < 262 ? 9990u : o < 516 ? 9988u : o < 770 ? 9986u : 9984u;
    v = c - k;
  }
  code.inl = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
  code.ext = {0x3F};
  return code;
}

std::vector<uint8_t> TextKey(const std::u16string& input, bool ascending, bool general2010) {
  const auto& codes = Codes(general2010);
  // Only the first 255 units count, so longer texts that differ later share a key. Trailing spaces
  // are trimmed after this cut.
  std::u16string s = input.substr(0, 255);
  while (!s.empty() && s.back() == u' ') s.pop_back();

  std::vector<uint8_t> key;
  std::vector<uint8_t> extra;
  bool haveExtra = false;
  size_t extraChars = 0;
  size_t unprintPrefix = 0;
  std::vector<uint8_t> unprint;
  bool haveUnprint = false;
  std::vector<uint8_t> crazy;
  bool haveCrazy = false;
  size_t pos = 0;

  for (char16_t c : s) {
    // Declared outside the branch because code may point to it for the rest of the iteration.
    CharCode sur;
    const CharCode* code;
    bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (surrogate) {
      sur = SurrogateCode(c);
      code = &sur;
    } else {
      code = &codes[c];
    }
    // The number of earlier characters that gave inline bytes, taken before this one is counted.
    size_t cur = pos;
    if (!code->inl.empty()) {
      key.insert(key.end(), code->inl.begin(), code->inl.end());
      ++pos;
    }
    if (code->cls == CodeClass::Simple || code->cls == CodeClass::Ignored) continue;
    bool extraClass = code->cls == CodeClass::Intl || code->cls == CodeClass::IntlExt;
    if ((extraClass && !code->ext.empty()) || code->cls == CodeClass::UnprintExt) {
      haveExtra = true;
      // Earlier characters without extra bytes get the filler 02, which keeps the section aligned:
      // an accent on the third character of a text gives 02 02, then its own bytes.
      if (extraChars < cur) {
        extra.insert(extra.end(), cur - extraChars, 0x02);
        extraChars = cur;
      }
      if (code->cls == CodeClass::UnprintExt) {
        uint8_t m = code->ext.empty() ? 0 : code->ext[0];
        // Such a character changes the weight of the one before it. With nothing before it, its
        // value stands alone, and unprintPrefix keeps that byte out of the positions computed
        // below.
        if (!extra.empty()) {
          extra.back() = static_cast<uint8_t>(extra.back() + m);
        } else {
          extra.push_back(m);
          unprintPrefix = 1;
        }
      } else {
        extra.insert(extra.end(), code->ext.begin(), code->ext.end());
        ++extraChars;
      }
    }
    if (code->cls == CodeClass::Unprint) {
      haveUnprint = true;
      // Once the extra section has begun, the position counts its bytes plus the characters it has
      // not covered yet. Position 3 gives 7 + 12 = 19, stored as 80 13.
      size_t p = !haveExtra ? cur : extra.size() + (cur - extraChars) - unprintPrefix;
      unsigned v = 0x8000u | static_cast<unsigned>(7 + 4 * p);
      unprint.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      unprint.push_back(static_cast<uint8_t>(v & 0xFF));
      unprint.push_back(0x06);
      unprint.insert(unprint.end(), code->ext.begin(), code->ext.end());
    }
    if (code->cls == CodeClass::IntlExt) {
      haveCrazy = true;
      crazy.push_back(code->flag);
    }
  }
  // Ends the primary weights, even when there are none. Trailing fillers are then dropped from the
  // extra section, which must wait until here because the positions above count them.
  key.push_back(0x01);
  while (!extra.empty() && extra.back() <= 0x02) extra.pop_back();
  if (!extra.empty() || haveUnprint || haveCrazy) {
    key.insert(key.end(), extra.begin(), extra.end());
    if (haveUnprint || haveCrazy) {
      key.push_back(0x01);
      key.push_back(0x01);
      if (haveCrazy) {
        while (!crazy.empty() && crazy.back() == 0x03) crazy.pop_back();
        // Three flags fill one byte below a set top bit: 2, 3, 1 give 80 | 20 | 0C | 01 = AD.
        // Trailing 3s have been dropped.
        for (size_t i = 0; i < crazy.size(); i += 3) {
          uint8_t b = 0x80;
          b |= static_cast<uint8_t>(crazy[i] << 4);
          if (i + 1 < crazy.size()) b |= static_cast<uint8_t>(crazy[i + 1] << 2);
          if (i + 2 < crazy.size()) b |= crazy[i + 2];
          key.push_back(b);
        }
        for (uint8_t b : {0xFF, 0x02, 0x80, 0xFF, 0x80}) key.push_back(b);
        if (haveUnprint) key.push_back(0xFF);
      }
      if (haveUnprint) {
        key.push_back(0x01);
        key.insert(key.end(), unprint.begin(), unprint.end());
      }
    }
  }
  // The 00 added here is inverted with the rest and becomes FF, while the last 00 follows the
  // inversion and is the same in both orders. An empty text gives 01 00 ascending and FE FF 00
  // descending.
  if (!ascending) {
    key.push_back(0x00);
    for (auto& b : key) b = static_cast<uint8_t>(~b);
  }
  key.push_back(0x00);
  return key;
}

}  // namespace

std::vector<uint8_t> GeneralTextKey(const std::u16string& input, bool ascending) {
  return TextKey(input, ascending, false);
}

// KeyColumn picks between the two functions by the column's general2010 flag; keys from different
// tables must not be mixed in one index.
std::vector<uint8_t> General2010TextKey(const std::u16string& input, bool ascending) {
  return TextKey(input, ascending, true);
}

}  // namespace access_writer
