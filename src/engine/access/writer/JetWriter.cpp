// Writing Jet 4 (.mdb) files: see JetWriter.h and docs/access-engine.md.
//
// The file is an array of 4096-byte pages. The writer copies the built-in
// empty database (24 pages), reads the definitions of the system tables it
// appends to (MSysObjects, MSysACEs, MSysRelationships, MSysQueries), and
// hands out new pages at the end of the file one by one. Pages whose
// content is only known at the end (table definitions, usage maps, index
// node and root pages, the system pages of the template) are held in
// memory; data and long-value pages are written out as soon as they are
// full, index leaves as soon as the next begins. Index entries and the
// keys of enforced relationships are held up to a budget per index and go
// to a scratch file in sorted runs past it, so memory stays bounded
// whatever the number of rows.
#include "engine/access/writer/JetWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "engine/access/writer/JetQueryRows.h"
#include "platform/vcl/FileChecks.h"
#include "platform/vcl/Filer.h"

extern const unsigned char jet_writer_template[];
extern const unsigned long jet_writer_template_size;
extern const unsigned char jet_writer_template_ace12[];
extern const unsigned long jet_writer_template_ace12_size;
extern const unsigned char jet_writer_template_ace14[];
extern const unsigned long jet_writer_template_ace14_size;

namespace access_writer {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxPages = 524288;  // 2 GiB
constexpr size_t kMaxRowSize = 4060;
constexpr size_t kMaxRowsPerPage = 255;
constexpr size_t kMapRowSize = 69;
constexpr uint32_t kInlineMapPages = 512;
constexpr uint32_t kRefMapPagesPerPage = (kPageSize - 4) * 8;  // 32736
constexpr size_t kIndexEntryArea = 3616;
constexpr size_t kIndexDataStart = 480;
constexpr size_t kMaxInlineLong = 64;
constexpr size_t kMaxLongRow = 4076;
constexpr size_t kLongChunk = 4072;
constexpr uint32_t kMaxLongLength = 0x3FFFFFFF;
// The largest long value this program (and mdbtools) reads back: readers
// take the header's first three bytes as the length, so a value stored in
// more than 16 MB could be written but never read again.
constexpr size_t kMaxReadableLong = 0xFFFFFF;
constexpr int32_t kTablesContainer = 0x0F000001;
constexpr int32_t kRelationshipsContainer = 0x0F000003;

// A query's MSysObjects Flags for the query type its type row gives.
int32_t QueryObjectFlags(int type) {
  switch (type) {
    case 2:
      return 80;  // make-table
    case 3:
      return 64;  // append
    case 4:
      return 48;  // update
    case 5:
      return 32;  // delete
    case 6:
      return 16;  // crosstab
    case 7:
      return 96;  // data definition
    case 8:
      return 112;  // pass-through
    case 9:
      return 128;  // union
    default:
      return 0;  // select
  }
}

// Jet type codes in table definitions.
enum : uint8_t {
  kBool = 0x01,
  kByte = 0x02,
  kInt = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kFloat = 0x06,
  kDouble = 0x07,
  kDate = 0x08,
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kGuid = 0x0F,
  kNumeric = 0x10,
};

// Everything below throws Fail; WriteJet4 adds the file name.
struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits, low byte first, and drops the rest without notice; the caller keeps the
// value in range. The other helpers here use the same byte order.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Append16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Page in the upper 24 bits, row in the lowest 8: page 30, row 2 gives 0x1E02. LoadMap takes such
// a pointer apart the same way.
uint32_t RowPointer(uint32_t page, uint32_t row) { return (page << 8) | row; }

// ---------------------------------------------------------------------------
// Text

// Strict UTF-8 to UTF-16; false on malformed input.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  // On a false return `out` may hold the characters decoded so far, so callers must not use it
  // then. Callers that ignore the result work on names that passed CheckName or EncodeProperties,
  // or that came out of the template.
  out.clear();
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is refused here, before the loop below reads its
    // continuation bytes.
    if (i + static_cast<size_t>(n) >= in.size() && n > 0) return false;
    for (int k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses forms that decode to a number but are not valid UTF-8: overlong ones (C0 80 for
    // U+0000), surrogates (ED A0 80) and values above U+10FFFF. One text thus has one spelling in
    // bytes.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Splits a character beyond the basic plane into a surrogate pair: U+1F600 leaves F600, whose
    // upper part 3D gives D83D and whose lower ten bits 200 give DE00. Lengths counted in UTF-16
    // units count it as two.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n + 1;
  }
  return true;
}

std::string Utf8FromUtf16(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Joins a high surrogate with the low one after it and steps over both. A surrogate without
    // its partner goes to AppendUtf8 as it is.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    vcl::AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return out;
}

std::u16string Utf16FromBytes(const std::string& b) {
  // Takes two bytes per unit, low byte first. An odd byte at the end is ignored.
  std::u16string s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] =
        static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) | (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  return s;
}

// Jet 4 compressed form of a text value (FF FE then one byte per character)
// when every character lies in U+0001..U+00FF and it saves space; else the
// plain UTF-16LE bytes.
std::string StoredText(const std::string& utf16, bool mayCompress, size_t maxChars) {
  // Up to two characters gain nothing, since the FF FE mark costs two bytes: "ab" takes 4 bytes
  // either way, while "abc" shrinks from 6 to 5. One character outside U+0001 to U+00FF sends the
  // whole text back unchanged. `maxChars` caps what may be compressed; AddRow passes no cap for
  // Text and the column's maxChars for Memo.
  size_t n = utf16.size() / 2;
  if (!mayCompress || n <= 2 || n > maxChars) return utf16;
  std::string out("\xFF\xFE", 2);
  out.reserve(n + 2);
  for (size_t i = 0; i < n; ++i) {
    unsigned char lo = static_cast<unsigned char>(utf16[2 * i]);
    unsigned char hi = static_cast<unsigned char>(utf16[2 * i + 1]);
    if (hi != 0 || lo == 0) return utf16;
    out.push_back(static_cast<char>(lo));
  }
  return out;
}

// StoredText of a Text column's value, in place (the compressed form is
// never longer than the plain one).
void StoreTextInPlace(std::string& utf16, bool mayCompress) {
  const size_t n = utf16.size() / 2;
  if (!mayCompress || n <= 2) return;
  for (size_t i = 0; i < n; ++i)
    if (utf16[2 * i + 1] != 0 || utf16[2 * i] == 0) return;
  // Character i moves from byte 2i to byte i + 2: from the third on, each
  // lands at or before where it was and after every one read so far.
  const char first = utf16[0], second = utf16[2];
  for (size_t i = 2; i < n; ++i) utf16[i + 2] = utf16[2 * i];
  utf16[0] = '\xFF';
  utf16[1] = '\xFE';
  utf16[2] = first;
  utf16[3] = second;
  utf16.resize(n + 2);
}

// Folds ASCII letters only and leaves the bytes of other UTF-8 characters alone. Where names must
// match the way the catalog index compares them, the code uses GeneralTextKey instead.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// ---------------------------------------------------------------------------
// Numbers and dates

bool ParseInteger(const std::string& s, int64_t lo, int64_t hi, int64_t& v) {
  // Leaves `v` untouched on failure. The sum is kept in 128 bits and stopped once it passes 2^64,
  // so neither the digits nor the negation can overflow before the range test. A leading "+" is
  // accepted, spaces are not.
  if (s.empty() || s.size() > 20) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  __int128 acc = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    acc = acc * 10 + (s[i] - '0');
    if (acc > (static_cast<__int128>(1) << 64)) return false;
  }
  if (neg) acc = -acc;
  if (acc < lo || acc > hi) return false;
  v = static_cast<int64_t>(acc);
  return true;
}

// A decimal number "[-+]digits[.digits]" as an unscaled integer with
// `scale` fractional digits; false when malformed, when it has more
// fractional digits than `scale`, or more than `maxDigits` digits in all.
bool ParseScaled(const std::string& s, int scale, int maxDigits, bool& negative, unsigned __int128& unscaled) {
  size_t i = 0;
  negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  // The whole part is [intBegin, intEnd), the fraction [fracBegin, fracEnd).
  const size_t intBegin = i;
  size_t intEnd = s.size(), fracBegin = s.size();
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && fracBegin == s.size()) {
      intEnd = i;
      fracBegin = i + 1;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  size_t fracEnd = s.size();
  if (intEnd == intBegin && fracEnd == fracBegin) return false;
  while (fracEnd > fracBegin && s[fracEnd - 1] == '0') --fracEnd;
  const int fracDigits = static_cast<int>(fracEnd - fracBegin);
  if (fracDigits > scale) return false;
  size_t lead = intBegin;
  while (lead < intEnd && s[lead] == '0') ++lead;
  if (static_cast<int>(intEnd - lead) > maxDigits - scale) return false;
  unscaled = 0;
  for (size_t k = lead; k < intEnd; ++k) unscaled = unscaled * 10 + static_cast<unsigned>(s[k] - '0');
  for (int k = 0; k < scale; ++k)
    unscaled = unscaled * 10 + (k < fracDigits ? static_cast<unsigned>(s[fracBegin + k] - '0') : 0);
  if (unscaled == 0) negative = false;
  return true;
}

bool ParseReal(const std::string& s, double& v) {
  // std::strtod skips leading spaces, so they are refused beforehand. The test on `end` refuses
  // trailing text, including anything after an embedded NUL, and the last tests refuse values out
  // of range as well as infinities and NaN.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && errno != ERANGE && std::isfinite(v);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of a year, and works in eras of
  // 400 years, or 146097 days. 1899-12-30, the zero day of Jet dates, falls in era 4 with doe
  // 109511: 584388 + 109511 - 719468 = -25569.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Accepts "YYYY-MM-DD", optionally followed by a space or "T" and "HH:MM:SS" with up to nine
// decimals. `days` is written only on success, as the number of days since 1899-12-30 with the
// time as the fraction: 1900-01-01 12:00:00 gives 2.5.
bool ParseJetDate(const std::string& text, double& days) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  double frac = 0;
  // Reads n digits at a position and checks the text's length first. The conditions below depend
  // on their order: they index a character of the text only after a length test that covers it.
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d))
    return false;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !digits(11, 2, h) || text.size() < 19 || text[13] != ':' ||
        !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s))
      return false;
    if (text.size() > 19) {
      if (text[19] != '.' || text.size() == 20 || text.size() > 29) return false;
      double scale = 0.1;
      for (size_t i = 20; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        frac += (text[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February counts as 29 days in the table, so the 29th in a common year needs a test of its own.
  // A second of 60 is refused.
  if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || s > 59)
    return false;
  int64_t day = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - DaysFromCivil(1899, 12, 30);
  double t = (h * 3600.0 + mi * 60.0 + s + frac) / 86400.0;
  // Before the zero day the time still counts away from zero, so it is subtracted: 1899-12-29
  // 06:00 has day -1 and becomes -1.25, not -0.75.
  days = day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
  return true;
}

namespace {

// Uses local time without a zone, to whole seconds. Write calls it once per file, so the creation
// date and the dates of all new objects agree.
double NowAsJetDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int64_t day = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday)) -
                DaysFromCivil(1899, 12, 30);
  return static_cast<double>(day) + (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
}

bool ParseGuid(const std::string& in, Bytes& out) {
  std::string s = in;
  // Braces are optional but must come as a pair. `out` is set only when all 32 digits are valid. A
  // GUID beginning 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66, and its last eight
  // bytes keep their order; KeyColumn undoes this swap for index keys.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    hex += s[i];
  }
  Bytes t(16);
  for (int i = 0; i < 16; ++i) t[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // Stored with its first three groups little-endian.
  out = {t[3], t[2], t[1], t[0], t[5], t[4], t[7], t[6]};
  out.insert(out.end(), t.begin() + 8, t.end());
  return true;
}

// ---------------------------------------------------------------------------
// Pages

// The file being written: page numbers handed out in order; pages kept in
// memory until released (written at once) or until the end.
class PageFile {
 public:
  // The descriptor belongs to the caller (TempFile in Write); this class writes to it but does not
  // close it.
  explicit PageFile(int fd) : fd_(fd) {}

  uint32_t Count() const { return count_; }

  // The new page is zeroed and stays in memory until it is released, so its number can be stored
  // in other pages before its content is final. Numbers are not reused.
  uint32_t Allocate() {
    if (count_ >= kMaxPages) throw Fail("the file would pass the 2 GiB limit of the format");
    held_[count_] = Bytes(kPageSize, 0);
    return count_++;
  }

  // Throws for a page already written out, because a change made now would be lost. The reference
  // is to the held copy, which Release and ReleaseAll destroy.
  Bytes& Get(uint32_t page) {
    auto it = held_.find(page);
    if (it == held_.end()) throw Fail("internal error: page " + std::to_string(page) + " is no longer held");
    return it->second;
  }

  bool Held(uint32_t page) const { return held_.count(page) != 0; }

  // Writes the page and frees its memory; from then on Get fails for it. A page that is not held
  // is left alone, so a second release does no harm.
  void Release(uint32_t page) {
    auto it = held_.find(page);
    if (it == held_.end()) return;
    WritePage(page, it->second);
    held_.erase(it);
  }

  void ReleaseAll() {
    for (auto& [page, bytes] : held_) WritePage(page, bytes);
    held_.clear();
  }

  // Numbers the template's pages from 0 and sets the count, so that Allocate continues right after
  // them. It must run before the first Allocate.
  void LoadTemplate(const uint8_t* data, size_t size) {
    if (size % kPageSize != 0) throw Fail("internal error: the built-in template is damaged");
    for (size_t p = 0; p < size / kPageSize; ++p)
      held_[static_cast<uint32_t>(p)] = Bytes(data + p * kPageSize, data + (p + 1) * kPageSize);
    count_ = static_cast<uint32_t>(size / kPageSize);
  }

 private:
  // Writes at the page's own offset, so pages can go out in any order and the gaps fill up later.
  // A short write goes on from where it stopped, and one interrupted by a signal is repeated.
  void WritePage(uint32_t page, const Bytes& bytes) {
    size_t done = 0;
    off_t at = static_cast<off_t>(page) * kPageSize;
    while (done < kPageSize) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, kPageSize - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Fail(std::string("writing failed: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  }

  int fd_;
  uint32_t count_ = 0;
  std::unordered_map<uint32_t, Bytes> held_;
};

// Data pages (type 1): rows packed downwards from the page end, an offset
// table after the 14-byte header.
namespace data_page {

// Resets the whole page. Bytes 2 and 3 count the free bytes, at first 4096 - 14 = 4082; the owner
// at byte 4 is the table's definition page, 0 for a page of usage maps, or the "LVAL" mark; the
// row count at byte 12 starts at 0.
void Init(Bytes& p, uint32_t owner) {
  std::fill(p.begin(), p.end(), 0);
  p[0] = 0x01;
  p[1] = 0x01;
  Put16(&p[2], kPageSize - 14);
  Put32(&p[4], owner);
}

uint32_t Rows(const Bytes& p) { return Get16(&p[12]); }

// Rows lie in the order of the offset table, each below the one before (Add
// puts every new row below the lowest; the empty databases the writer starts
// from are laid out so too, and RowSpan depends on it): the last row starts
// lowest.
uint32_t LowestStart(const Bytes& p) {
  const uint32_t n = Rows(p);
  return n == 0 ? kPageSize : Get16(&p[14 + 2 * (n - 1)]) & 0x1FFFu;
}

bool Fits(const Bytes& p, size_t len) {
  uint32_t n = Rows(p);
  if (n >= kMaxRowsPerPage) return false;
  uint32_t low = LowestStart(p);
  // The row must not run into the offset table, which itself grows by one slot, and the free count
  // must cover the row and that slot. On an empty page a 4060-byte row needs 4062 of the 4082 free
  // bytes.
  return low >= len && low - len >= 14 + 2 * (n + 1) && Get16(&p[2]) >= len + 2;
}

// Does not check for room: callers ask Fits first or use a fresh page. The first 69-byte row on an
// empty page starts at 4027 and lowers the free count from 4082 to 4011. The result is the row
// number that goes into row pointers.
uint32_t Add(Bytes& p, const uint8_t* data, size_t len) {
  uint32_t n = Rows(p);
  uint32_t start = LowestStart(p) - static_cast<uint32_t>(len);
  std::memcpy(&p[start], data, len);
  Put16(&p[14 + 2 * n], start);
  Put16(&p[12], n + 1);
  Put16(&p[2], Get16(&p[2]) - static_cast<uint32_t>(len) - 2);
  return n;
}

// Row `row` of the page: [start, end).
std::pair<uint32_t, uint32_t> RowSpan(const Bytes& p, uint32_t row) {
  // Only starts are stored. A row ends where the one before it starts, and row 0 ends at the page
  // end, because rows are packed downwards.
  uint32_t start = Get16(&p[14 + 2 * row]) & 0x1FFFu;
  uint32_t end = row == 0 ? kPageSize : Get16(&p[14 + 2 * (row - 1)]) & 0x1FFFu;
  if (end < start || end > kPageSize) throw Fail("internal error: bad row in the template");
  return {start, end};
}

}  // namespace data_page

// ---------------------------------------------------------------------------
// Usage maps

struct UsageMap {
  uint32_t page = 0;  // the usage-map row's place
  uint32_t row = 0;
  bool global = false;
  // Ordered, because WriteMap takes the lowest and highest page from its ends and LoadSystemTable
  // takes the last page a table owns.
  std::set<uint32_t> pages;
};

// ---------------------------------------------------------------------------
// Tables

struct Column {
  std::string name;
  uint8_t type = 0;
  uint16_t number = 0;
  uint16_t varIndex = 0;
  uint16_t fixedOffset = 0;
  uint16_t length = 0;
  uint8_t flags = 0;
  uint8_t ext = 0;
  uint8_t precision = 0, scale = 0;
  bool variable = false;
  bool isLong = false;
  bool general2010 = false;  // text sorts in Access 2010's General order (sort order version 1)
  // From the caller's description (user tables).
  bool required = false;
  bool autonumber = false;
  bool allowZeroLength = true;
  size_t maxChars = 0;
  int ownedMap = -1, freeMap = -1;  // long-value columns
  uint32_t longPage = 0;            // current long-value page, 0: none
};

struct IndexEntry {
  // The key's bytes; a string, so that the short keys of most indexes
  // (numbers, dates, short text) live inside the entry, not on the heap.
  std::string key;
  uint32_t page = 0;
  uint8_t row = 0;
  bool allNull = false;  // every key column Null
  uint32_t ordinal = 0;  // the row's number in its table, for messages
};

bool EntryLess(const IndexEntry& a, const IndexEntry& b) {
  // String comparison is byte by byte, each byte taken as unsigned.
  if (a.key != b.key) return a.key < b.key;
  if (a.page != b.page) return a.page < b.page;
  return a.row < b.row;
}

// The order EntryLess gives `v`: the places of its entries, smallest
// first (empty when `v` is in order already, as the rows mostly come in the
// order of the primary key). The entries stay where they are; slots
// holding the first eight key bytes as a number, the key's length and the
// row pointer are sorted, so that most comparisons look at no key.
std::vector<uint32_t> SortedOrder(const std::vector<IndexEntry>& v) {
  if (std::is_sorted(v.begin(), v.end(), EntryLess)) return {};
  struct Slot {
    uint64_t prefix;
    uint32_t at;
    uint32_t page;
    uint32_t size;
    uint8_t row;
  };
  // Keys of at most eight bytes (numbers, dates, short text: most
  // indexes) compare as two numbers: the prefix, then the length, data page
  // and row packed below each other.
  if (std::all_of(v.begin(), v.end(), [](const IndexEntry& e) { return e.key.size() <= 8; })) {
    struct Short {
      uint64_t prefix;
      uint64_t tail;  // length << 40 | page << 8 | row
      uint32_t at;
    };
    std::vector<Short> shorts(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      uint64_t prefix = 0;
      const std::string& k = v[i].key;
      for (size_t b = 0; b < 8; ++b) prefix = (prefix << 8) | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
      shorts[i] = {prefix, static_cast<uint64_t>(k.size()) << 40 | static_cast<uint64_t>(v[i].page) << 8 | v[i].row,
                   static_cast<uint32_t>(i)};
    }
    std::sort(shorts.begin(), shorts.end(), [](const Short& a, const Short& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.tail < b.tail;
    });
    std::vector<uint32_t> order(shorts.size());
    for (size_t i = 0; i < shorts.size(); ++i) order[i] = shorts[i].at;
    return order;
  }
  std::vector<Slot> slots(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    uint64_t prefix = 0;
    const std::string& k = v[i].key;
    for (size_t b = 0; b < 8; ++b) prefix = (prefix << 8) | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
    slots[i] = {prefix, static_cast<uint32_t>(i), v[i].page, static_cast<uint32_t>(k.size()), v[i].row};
  }
  // Keys padded with zero bytes: a smaller prefix is a smaller key. With
  // equal prefixes, two keys of at most eight bytes differ only in length
  // (the longer one goes on in zero bytes); longer ones need the keys.
  std::sort(slots.begin(), slots.end(), [&v](const Slot& a, const Slot& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.size <= 8 && b.size <= 8) {
      if (a.size != b.size) return a.size < b.size;
      if (a.page != b.page) return a.page < b.page;
      return a.row < b.row;
    }
    return EntryLess(v[a.at], v[b.at]);
  });
  std::vector<uint32_t> order(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) order[i] = slots[i].at;
  return order;
}

// A scratch file for sorted runs of index entries, beside the file being
// written (where there is room for the file itself): made on first use
// without a name where the file system allows, else unlinked at once, so it
// goes when the writer does, whatever happens.
class SpillFile {
 public:
  explicit SpillFile(std::string dir) : dir_(std::move(dir)) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Appends `bytes`; returns where they begin.
  uint64_t Append(const Bytes& bytes) {
    Open();
    const uint64_t at = size_;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Fail(std::string("writing the index sort file failed: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    size_ += bytes.size();
    return at;
  }

  // Reads up to `n` bytes at `at`; returns how many.
  size_t Read(uint64_t at, uint8_t* out, size_t n) const {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Fail(std::string("reading the index sort file failed: ") + std::strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  void Open() {
    if (fd_ >= 0) return;
#ifdef O_TMPFILE
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
      std::string pattern = (dir_ == "/" ? "" : dir_) + "/.index-sort-XXXXXX";
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ < 0) throw Fail(std::string("cannot create the index sort file: ") + std::strerror(errno));
      ::unlink(name.data());
    }
  }

  std::string dir_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The entries of one index, given in row order and handed back in key
// order. They are held in memory up to a budget; past it the held ones
// are sorted and written to the spill file as a run, and the runs are
// merged at the end. Memory stays at the budget plus a read buffer per
// run, whatever the number of rows; the order is the one sorting all the
// entries at once gives (EntryLess is a total order: no two entries share
// a row).
class EntrySorter {
 public:
  void Add(IndexEntry entry, SpillFile& spill, size_t budget) {
    held_ += sizeof(IndexEntry) + (entry.key.capacity() > 15 ? entry.key.capacity() + 1 : 0);
    entries_.push_back(std::move(entry));
    if (held_ >= budget) Spill(spill);
  }

  // Calls each(entry) for every entry in key order, then holds none.
  template <class Each>
  void Drain(SpillFile& spill, Each each) {
    Start(spill);
    while (const IndexEntry* e = Next()) each(*e);
    Clear();
  }

  // Reading the entries back in key order: Start, then Next until it gives
  // nullptr (each entry stays valid until the next call), then Clear.
  void Start(SpillFile& spill) {
    next_ = 0;
    returned_ = SIZE_MAX;
    if (runs_.empty()) {
      order_ = SortedOrder(entries_);
      return;
    }
    if (!entries_.empty()) Spill(spill);
    readers_.clear();
    readers_.reserve(runs_.size());
    for (const Run& r : runs_) readers_.emplace_back(spill, r);
    heap_.clear();
    for (size_t i = 0; i < readers_.size(); ++i)
      if (readers_[i].Next()) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Later{&readers_});
  }

  const IndexEntry* Next() {
    if (runs_.empty()) {
      if (next_ >= entries_.size()) return nullptr;
      const size_t at = order_.empty() ? next_ : order_[next_];
      ++next_;
      return &entries_[at];
    }
    if (returned_ != SIZE_MAX) {
      if (readers_[returned_].Next()) {
        heap_.push_back(returned_);
        std::push_heap(heap_.begin(), heap_.end(), Later{&readers_});
      }
      returned_ = SIZE_MAX;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Later{&readers_});
    returned_ = heap_.back();
    heap_.pop_back();
    return &readers_[returned_].head;
  }

  void Clear() {
    std::vector<IndexEntry>().swap(entries_);
    std::vector<uint32_t>().swap(order_);
    std::vector<RunReader>().swap(readers_);
    heap_.clear();
    runs_.clear();
    held_ = 0;
  }

 private:
  struct Run {
    uint64_t at = 0, size = 0;
  };

  // One run read back entry by entry through a small buffer.
  struct RunReader {
    RunReader(const SpillFile& f, const Run& r) : file(&f), at(r.at), end(r.at + r.size) {}
    bool Next() {
      if (!Want(4)) return false;
      uint32_t n = 0;
      std::memcpy(&n, &buffer[pos], 4);
      pos += 4;
      if (!Want(n + 10)) throw Fail("internal error: the index sort file is damaged");
      head.key.assign(reinterpret_cast<const char*>(&buffer[pos]), n);
      pos += n;
      std::memcpy(&head.page, &buffer[pos], 4);
      head.row = buffer[pos + 4];
      head.allNull = buffer[pos + 5] != 0;
      std::memcpy(&head.ordinal, &buffer[pos + 6], 4);
      pos += 10;
      return true;
    }
    // At least `n` unread bytes in the buffer; false at the run's end.
    bool Want(size_t n) {
      if (buffer.size() - pos >= n) return true;
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
      pos = 0;
      const size_t kept = buffer.size();
      const size_t more = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(n, kChunk), end - at));
      buffer.resize(kept + more);
      const size_t got = file->Read(at, buffer.data() + kept, more);
      buffer.resize(kept + got);
      at += got;
      return buffer.size() >= n;
    }
    static constexpr size_t kChunk = 64 * 1024;
    const SpillFile* file;
    uint64_t at, end;
    Bytes buffer;
    size_t pos = 0;
    IndexEntry head;
  };

  void Spill(SpillFile& spill) {
    const std::vector<uint32_t> order = SortedOrder(entries_);
    size_t bytes = 0;
    for (const IndexEntry& e : entries_) bytes += 14 + e.key.size();
    Bytes out(bytes);
    uint8_t* at = out.data();
    auto put32 = [&at](uint32_t v) {
      std::memcpy(at, &v, 4);
      at += 4;
    };
    for (size_t i = 0; i < entries_.size(); ++i) {
      const IndexEntry& e = entries_[order.empty() ? i : order[i]];
      put32(static_cast<uint32_t>(e.key.size()));
      std::memcpy(at, e.key.data(), e.key.size());
      at += e.key.size();
      put32(e.page);
      *at++ = e.row;
      *at++ = e.allNull ? 1 : 0;
      put32(e.ordinal);
    }
    runs_.push_back({spill.Append(out), out.size()});
    // The next run holds about as many: room for them at once instead of
    // growing (and moving every entry) step by step.
    const size_t held = entries_.size();
    std::vector<IndexEntry>().swap(entries_);
    entries_.reserve(held);
    held_ = 0;
  }

  // Which of two runs' heads comes later: a heap on it gives the smallest.
  struct Later {
    const std::vector<RunReader>* readers;
    bool operator()(size_t a, size_t b) const { return EntryLess((*readers)[b].head, (*readers)[a].head); }
  };

  std::vector<IndexEntry> entries_;
  std::vector<uint32_t> order_;  // held entries in key order (empty: as they are)
  std::vector<Run> runs_;
  std::vector<RunReader> readers_;
  std::vector<size_t> heap_;
  size_t next_ = 0, returned_ = SIZE_MAX;
  size_t held_ = 0;
};

struct RealIndex {
  std::vector<std::pair<int, bool>> columns;  // position in Table::columns, ascending
  int map = -1;
  uint32_t root = 0;
  uint8_t flags = 0;
  uint32_t uniqueAdded = 0;  // distinct new keys (system indexes)
  uint32_t distinct = 0;     // distinct keys (new tables)
  std::string name;          // the first logical index on it, for messages
  EntrySorter entries;
  std::set<std::string> existingKeys;
};

// What users see as an index: its name, its kind, the real index (B-tree)
// it uses, and for the two sides of an enforced relationship the other
// table's index.
struct LogicalIndex {
  std::string name;
  int real = 0;
  uint8_t kind = 0;     // 0 plain, 1 primary key, 2 foreign key
  uint8_t relSide = 0;  // foreign key: 1 on the referenced table, 2 on the referencing one
  int relIndex = -1;    // foreign key: the other table's logical index (its place in that list)
  int relTable = -1;    // foreign key: the other table (position in the writer's list)
  uint8_t cascadeUpdates = 0, cascadeDeletes = 0;
};

struct Table {
  std::string name;
  bool system = false;
  uint32_t tdefPage = 0;
  std::vector<uint32_t> tdefPages;
  size_t tdefLength = 0;
  std::vector<Column> columns;  // in column-number order
  uint16_t numVar = 0;
  size_t fixedSize = 0;
  int ownedMap = -1, freeMap = -1;
  uint32_t dataPage = 0;  // current data page, 0: none yet
  uint64_t rows = 0;
  int64_t lastAuto = 0;
  std::vector<RealIndex> indexes;
  std::vector<LogicalIndex> logical;  // new tables
  // Keys of enforced relationships, gathered row by row to check that every
  // foreign key has its row: per relationship, the columns and their keys.
  struct KeyCheck {
    size_t relationship = 0;
    bool referencing = false;
    std::vector<int> columns;
    EntrySorter keys;  // per row with no Null in the columns: the key and (as the ordinal) the row number
  };
  std::vector<KeyCheck> checks;
  // Points into the caller's descriptions, which must live until Run returns; the rows are read
  // through it when there is no row source.
  const JetTable* desc = nullptr;
  std::string props;  // MSysObjects.LvProp, empty: none
};

// One cell ready for a row: present (not Null; for Yes/No the value) and
// its stored bytes (fixed: exactly the column length; text: UTF-16LE).
struct Cell {
  bool present = false;
  std::string data;
};

// ---------------------------------------------------------------------------
// Properties (the LvProp blob)

// The type code of a JetType.
uint8_t TypeCode(JetType t) {
  switch (t) {
    case JetType::Boolean:
      return kBool;
    case JetType::Byte:
      return kByte;
    case JetType::Integer:
      return kInt;
    case JetType::Long:
      return kLong;
    case JetType::Currency:
      return kMoney;
    case JetType::Single:
      return kFloat;
    case JetType::Double:
      return kDouble;
    case JetType::DateTime:
      return kDate;
    case JetType::Text:
      return kText;
    case JetType::Memo:
      return kMemo;
    case JetType::Binary:
      return kBinary;
    case JetType::OLE:
      return kOle;
    case JetType::GUID:
      return kGuid;
    case JetType::Decimal:
      return kNumeric;
  }
  return 0;
}

// Property names Access knows: the type it stores them with, and whether
// the engine itself keeps them (the record's DDL flag) or only the user
// interface does.
struct KnownProperty {
  const char* name;
  uint8_t type;
  uint8_t ddl;
};
const KnownProperty kKnownProperties[] = {
    {"Description", kMemo, 0},    {"Caption", kMemo, 0},        {"DefaultValue", kMemo, 1},
    {"ValidationRule", kText, 1}, {"ValidationText", kText, 1}, {"Format", kText, 1},
    {"InputMask", kText, 1},      {"Required", kBool, 1},       {"AllowZeroLength", kBool, 1},
    {"DecimalPlaces", kByte, 1},  {"DisplayControl", kInt, 0},  {"UnicodeCompression", kBool, 1},
    {"TextFormat", kByte, 0},     {"IMEMode", kByte, 0},        {"IMESentenceMode", kByte, 0},
    {"ColumnWidth", kInt, 0},     {"ColumnOrder", kInt, 0},     {"ColumnHidden", kBool, 0},
};
const KnownProperty* FindKnown(const std::string& name) {
  // Compares without regard to ASCII case, so "caption" finds "Caption" and takes over the
  // spelling of the table.
  for (const auto& k : kKnownProperties)
    if (Lower(name) == Lower(k.name)) return &k;
  return nullptr;
}

struct StoredProp {
  std::string name;
  uint8_t type = 0;
  uint8_t ddl = 0;
  std::string data;
  bool boolValue = false;  // Yes/No properties
};

bool EncodeValue(const Column& c, const std::string& s, Cell& cell, std::string& what);

// The properties of one table or column, checked and encoded; `where`
// starts every message.
std::vector<StoredProp> EncodeProperties(const std::vector<Property>& list, const std::string& where);

// The blob: "MR2\0", the names chunk, then one chunk per object (the
// table's own with an empty name first, then each column by name).
std::string PropertyBlob(const std::vector<std::pair<std::string, std::vector<StoredProp>>>& blocks) {
  std::vector<std::string> names;
  std::map<std::string, size_t> nameIndex;
  // Gives each distinct name a number in order of first use, ignoring ASCII case. Property records
  // refer to names by this number.
  auto nameOf = [&](const std::string& n) {
    auto it = nameIndex.find(Lower(n));
    if (it != nameIndex.end()) return it->second;
    names.push_back(n);
    nameIndex[Lower(n)] = names.size() - 1;
    return names.size() - 1;
  };
  // All names must be registered before the names chunk is written; the later calls of nameOf then
  // only look numbers up.
  for (const auto& [object, props] : blocks)
    for (const auto& p : props) nameOf(p.name);
  auto utf16 = [](const std::string& s) {
    std::u16string u;
    Utf8ToUtf16(s, u);
    return Utf16Bytes(u);
  };
  Bytes b = {'M', 'R', '2', 0};
  Bytes chunk;
  // A chunk is a 4-byte length that counts its own 6 header bytes, a 2-byte type and the content.
  // A names chunk with just "Required" holds 2 + 16 bytes, so its length field says 24.
  auto endChunk = [&](uint16_t type) {
    Append32(b, static_cast<uint32_t>(chunk.size() + 6));
    Append16(b, type);
    b.insert(b.end(), chunk.begin(), chunk.end());
    chunk.clear();
  };
  for (const auto& n : names) {
    std::string u = utf16(n);
    Append16(chunk, static_cast<uint32_t>(u.size()));
    chunk.insert(chunk.end(), u.begin(), u.end());
  }
  endChunk(0x80);
  for (const auto& [object, props] : blocks) {
    // An object without properties gets no chunk. The name block's length counts itself: 4 bytes
    // of length, 2 of name size, then the name.
    if (props.empty()) continue;
    std::string u = utf16(object);
    Append32(chunk, static_cast<uint32_t>(6 + u.size()));
    Append16(chunk, static_cast<uint32_t>(u.size()));
    chunk.insert(chunk.end(), u.begin(), u.end());
    for (const auto& p : props) {
      // The record length covers the 8 bytes of fixed fields and the value, so a Yes/No property
      // with its one byte says 9. Both lengths have two bytes, which is why EncodeProperties
      // limits the value to 0xFFF0 bytes.
      Append16(chunk, static_cast<uint32_t>(8 + p.data.size()));
      chunk.push_back(p.ddl);
      chunk.push_back(p.type);
      Append16(chunk, static_cast<uint32_t>(nameOf(p.name)));
      Append16(chunk, static_cast<uint32_t>(p.data.size()));
      chunk.insert(chunk.end(), p.data.begin(), p.data.end());
    }
    endChunk(object.empty() ? 0x00 : 0x01);
  }
  return std::string(b.begin(), b.end());
}

void CheckName(const std::string& what, const std::string& name);

class Writer {
 public:
  Writer(int fd, double created, const std::string& dir, size_t sortMemory, FileFormat format)
      : file_(fd), created_(created), spill_(dir), sortMemory_(sortMemory), format_(format) {}

  void Run(const std::vector<JetTable>& descs, const std::vector<JetRelationship>& rels,
           const std::vector<JetQuery>& queries, const RowSource& source, const std::string& databaseProperties);

 private:
  // Template
  void LoadSystemTable(Table& t, uint32_t page);
  int LoadMap(uint32_t pointer);
  std::vector<std::pair<uint32_t, uint8_t>> LiveRows(const Table& t);
  std::vector<Cell> DecodeRow(const Table& t, const Bytes& page, uint32_t row);
  // Puts `blob` as the MSysDb object's LvProp.
  void ReplaceDatabaseProperties(const std::string& blob);
  int ColumnIndex(const Table& t, const std::string& name) const;

  // New tables
  void DefineTable(Table& t, const JetTable& desc);
  void AddLogicalIndex(Table& t, LogicalIndex l, const std::vector<std::pair<int, bool>>& cols, uint8_t flags);
  void PlaceTable(Table& t);
  int TableNumber(const std::string& name) const;
  void AddRelationshipIndexes(const JetRelationship& r, size_t number);
  void AddCatalogObject(int32_t id, int32_t parent, const std::string& name, int16_t type, int32_t flags,
                        const std::string& props, const std::vector<std::string>& sids);
  std::vector<Cell> SystemRow(const Table& s, const std::vector<std::pair<const char*, Value>>& values);
  void CheckIntegrity(const std::vector<JetRelationship>& rels);
  int NewMapRow(bool global = false);
  Bytes TableDefinition(const Table& t) const;
  uint32_t LogicalNumber(const Table& t, size_t i) const;
  void WriteDefinition(Table& t);

  // Rows
  void AddRow(Table& t, std::vector<Cell>& cells);
  std::string LongValue(Table& t, Column& c, const std::string& data, bool inlineOk);
  uint32_t PlaceLongRow(Table& t, Column& c, const uint8_t* data, size_t len, bool fresh);
  // Into `cell`, whose storage the previous row's value leaves for reuse.
  void Encode(const Table& t, const Column& c, const Value& v, size_t rowNumber, Cell& cell);
  void KeyColumn(const Column& c, const Cell& cell, bool ascending, std::string& out) const;

  // End
  void BuildIndex(Table& t, RealIndex& x);
  void WriteMap(UsageMap& m);
  void WriteGlobalMap();
  void WritePageZero();

  uint32_t NewDataPage(uint32_t owner);

  PageFile file_;
  double created_;
  std::deque<UsageMap> maps_;
  std::map<uint32_t, int> mapByPointer_;
  int globalMap_ = -1;
  uint32_t mapPage_ = 0;  // the usage-map page new map rows go to
  Table objects_, aces_, relationships_, queries_;
  std::deque<Table> tables_;
  std::string owner_;  // SID of new objects' owner
  SpillFile spill_;    // sorted runs of index entries
  size_t sortMemory_;  // bytes of entries an index holds before a run goes to spill_
  // AddRow's working storage, kept from row to row so that a row allocates
  // nothing once the buffers have grown to the rows' sizes.
  struct RowBuffers {
    std::vector<IndexEntry> keys;
    std::vector<const std::string*> var;
    std::vector<uint32_t> offsets;
    Bytes row, mask;
  } rowBuffers_;
  FileFormat format_;
};

int Writer::ColumnIndex(const Table& t, const std::string& name) const {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == name) return static_cast<int>(i);
  throw Fail("internal error: the template's " + t.name + " has no column " + name);
}

int Writer::LoadMap(uint32_t pointer) {
  auto found = mapByPointer_.find(pointer);
  if (found != mapByPointer_.end()) return found->second;
  UsageMap m;
  m.page = pointer >> 8;
  m.row = pointer & 0xFF;
  const Bytes& p = file_.Get(m.page);
  auto [start, end] = data_page::RowSpan(p, m.row);
  if (end - start != kMapRowSize) throw Fail("internal error: unexpected usage map in the template");
  const uint8_t* r = &p[start];
  // An inline map: the page its bits start from, then one bit per page. With first = 16, bit 3
  // stands for page 19.
  if (r[0] == 0) {
    uint32_t first = Get32(r + 1);
    for (uint32_t i = 0; i < (kMapRowSize - 5) * 8; ++i)
      if (r[5 + i / 8] & (1u << (i % 8))) m.pages.insert(first + i);
  } else if (r[0] == 1) {
    // A reference map: slot k points to a bitmap page for the 32736 pages from k * 32736 on, and 0
    // means no page in that range.
    for (uint32_t k = 0; k < 17; ++k) {
      uint32_t mp = Get32(r + 1 + 4 * k);
      if (mp == 0) continue;
      const Bytes& bp = file_.Get(mp);
      for (uint32_t i = 0; i < kRefMapPagesPerPage; ++i)
        if (bp[4 + i / 8] & (1u << (i % 8))) m.pages.insert(k * kRefMapPagesPerPage + i);
    }
  } else {
    throw Fail("internal error: unknown usage map type in the template");
  }
  maps_.push_back(std::move(m));
  mapByPointer_[pointer] = static_cast<int>(maps_.size() - 1);
  return static_cast<int>(maps_.size() - 1);
}

void Writer::LoadSystemTable(Table& t, uint32_t page) {
  const Bytes& p = file_.Get(page);
  if (p[0] != 0x02 || Get32(&p[4]) != 0) throw Fail("internal error: unexpected table definition in the template");
  t.system = true;
  t.tdefPage = page;
  t.tdefPages = {page};
  t.tdefLength = Get32(&p[8]);
  t.rows = Get32(&p[16]);
  uint32_t numCols = Get16(&p[0x2D]);
  t.numVar = static_cast<uint16_t>(Get16(&p[0x2B]));
  uint32_t numLogical = Get32(&p[0x2F]);
  uint32_t numReal = Get32(&p[0x33]);
  t.ownedMap = LoadMap(Get32(&p[0x37]));
  t.freeMap = LoadMap(Get32(&p[0x3B]));
  size_t off = 63 + 12 * numReal;
  std::vector<Column> cols;
  for (uint32_t i = 0; i < numCols; ++i, off += 25) {
    Column c;
    c.type = p[off];
    c.number = static_cast<uint16_t>(Get16(&p[off + 5]));
    c.varIndex = static_cast<uint16_t>(Get16(&p[off + 7]));
    c.flags = p[off + 15];
    c.ext = p[off + 16];
    c.fixedOffset = static_cast<uint16_t>(Get16(&p[off + 21]));
    c.length = static_cast<uint16_t>(Get16(&p[off + 23]));
    c.general2010 = c.type != kNumeric && p[off + 14] == 0x01;
    c.variable = (c.flags & 0x01) == 0;
    c.isLong = c.type == kMemo || c.type == kOle;
    c.maxChars = c.length / 2;
    if (!c.variable && c.type != kBool) t.fixedSize = std::max<size_t>(t.fixedSize, c.fixedOffset + c.length);
    cols.push_back(c);
  }
  for (auto& c : cols) {
    uint32_t len = Get16(&p[off]);
    c.name = Utf8FromUtf16(Utf16FromBytes(std::string(reinterpret_cast<const char*>(&p[off + 2]), len)));
    off += 2 + len;
  }
  // Readers order columns by number; so does the writer's row builder.
  std::vector<uint16_t> numbers;
  for (auto& c : cols) numbers.push_back(c.number);
  std::sort(cols.begin(), cols.end(), [](const Column& a, const Column& b) { return a.number < b.number; });
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].number != i) throw Fail("internal error: the template's " + t.name + " has gaps in its columns");
  t.columns = std::move(cols);
  for (uint32_t i = 0; i < numReal; ++i, off += 52) {
    RealIndex x;
    for (int s = 0; s < 10; ++s) {
      uint32_t col = Get16(&p[off + 4 + 3 * s]);
      if (col == 0xFFFF) continue;
      x.columns.push_back({static_cast<int>(col), (p[off + 6 + 3 * s] & 0x01) != 0});
    }
    x.map = LoadMap(Get32(&p[off + 34]));
    x.root = Get32(&p[off + 38]);
    x.flags = p[off + 46];
    // The template's indexes are single leaves; their entries are kept and
    // rewritten with the new ones.
    const Bytes& leaf = file_.Get(x.root);
    if (leaf[0] != 0x04 || Get32(&leaf[0x10]) != 0 || Get32(&leaf[0x0C]) != 0)
      throw Fail("internal error: the template's index is not a single leaf");
    uint32_t prefix = Get16(&leaf[0x18]);
    size_t startAt = 0;
    Bytes first;
    for (uint32_t bit = 0; bit < 453 * 8; ++bit) {
      if (!(leaf[27 + bit / 8] & (1u << (bit % 8)))) continue;
      Bytes e(leaf.begin() + kIndexDataStart + startAt, leaf.begin() + kIndexDataStart + bit);
      if (first.empty()) {
        first = e;
      } else if (prefix) {
        e.insert(e.begin(), first.begin(), first.begin() + prefix);
      }
      startAt = bit;
      if (e.size() < 4) throw Fail("internal error: bad index entry in the template");
      IndexEntry entry;
      entry.key.assign(e.begin(), e.end() - 4);
      entry.page = (static_cast<uint32_t>(e[e.size() - 4]) << 16) | (e[e.size() - 3] << 8) | e[e.size() - 2];
      entry.row = e.back();
      x.existingKeys.insert(entry.key);
      x.entries.Add(std::move(entry), spill_, sortMemory_);
    }
    t.indexes.push_back(std::move(x));
  }
  off += 28 * numLogical;
  for (uint32_t i = 0; i < numLogical; ++i) off += 2 + Get16(&p[off]);
  while (off + 2 <= kPageSize && Get16(&p[off]) != 0xFFFF) {
    uint32_t num = Get16(&p[off]);
    if (num < t.columns.size()) {
      t.columns[num].ownedMap = LoadMap(Get32(&p[off + 2]));
      t.columns[num].freeMap = LoadMap(Get32(&p[off + 6]));
    }
    off += 10;
  }
  // Rows go on after the last page the table owns, while it has room.
  if (!maps_[t.ownedMap].pages.empty()) t.dataPage = *maps_[t.ownedMap].pages.rbegin();
}

// Lists the rows of the table on pages still in memory. Rows whose offset slot has one of the top
// two flag bits are passed over, and so are pages that are not data pages of this table.
std::vector<std::pair<uint32_t, uint8_t>> Writer::LiveRows(const Table& t) {
  std::vector<std::pair<uint32_t, uint8_t>> out;
  for (uint32_t page : maps_[t.ownedMap].pages) {
    if (!file_.Held(page)) continue;
    const Bytes& p = file_.Get(page);
    if (p[0] != 0x01 || Get32(&p[4]) != t.tdefPage) continue;
    for (uint32_t r = 0; r < data_page::Rows(p); ++r)
      if ((Get16(&p[14 + 2 * r]) & 0xC000) == 0) out.push_back({page, static_cast<uint8_t>(r)});
  }
  return out;
}

std::vector<Cell> Writer::DecodeRow(const Table& t, const Bytes& p, uint32_t row) {
  // A row is read from both ends: the column count and fixed values from the front; the null mask,
  // the count of variable columns and their offsets from the back.
  auto [start, end] = data_page::RowSpan(p, row);
  const uint8_t* r = &p[start];
  size_t len = end - start;
  std::vector<Cell> cells(t.columns.size());
  uint32_t numCols = Get16(r);
  size_t maskLen = (numCols + 7) / 8;
  if (len < 2 + maskLen) throw Fail("internal error: short row in the template");
  const uint8_t* mask = r + len - maskLen;
  uint32_t nvar = 0;
  std::vector<uint32_t> varOff;
  if (t.numVar > 0) {
    nvar = Get16(r + len - maskLen - 2);
    // One more offset than there are variable columns is read, so that the end of the last value
    // is known too. They are stored in reverse: with a 40-byte row and a 1-byte mask, the count is
    // at 37 and the offset of column 0 at 35.
    for (uint32_t k = 0; k <= nvar; ++k) {
      size_t at = len - maskLen - 4 - 2 * k;
      varOff.push_back(Get16(r + at));  // the last one read is eod
    }
  }
  for (auto& c : t.columns) {
    Cell& cell = cells[c.number];
    // A row may have fewer columns than the table; the ones beyond its count read as Null. For a
    // Yes/No column the bit is the value itself.
    bool bit = c.number < numCols && (mask[c.number / 8] & (1u << (c.number % 8)));
    cell.present = bit;
    if (c.type == kBool || !bit) continue;
    if (!c.variable) {
      cell.data.assign(reinterpret_cast<const char*>(r + 2 + c.fixedOffset), c.length);
    } else if (c.varIndex < nvar) {
      uint32_t a = varOff[c.varIndex], b = varOff[c.varIndex + 1];
      if (a <= b && b <= len) cell.data.assign(reinterpret_cast<const char*>(r + a), b - a);
    }
  }
  return cells;
}

int Writer::NewMapRow(bool global) {
  static const uint8_t kEmpty[kMapRowSize] = {};
  // Setting mapPage_ to 0 makes the next map start a new page. The row is reserved zeroed here,
  // because definitions need its pointer long before WriteMap fills it in.
  if (mapPage_ == 0 || !data_page::Fits(file_.Get(mapPage_), kMapRowSize)) {
    mapPage_ = file_.Allocate();
    data_page::Init(file_.Get(mapPage_), 0);
  }
  UsageMap m;
  m.page = mapPage_;
  m.row = data_page::Add(file_.Get(mapPage_), kEmpty, kMapRowSize);
  m.global = global;
  maps_.push_back(std::move(m));
  return static_cast<int>(maps_.size() - 1);
}

uint32_t Writer::NewDataPage(uint32_t owner) {
  uint32_t page = file_.Allocate();
  data_page::Init(file_.Get(page), owner);
  return page;
}

void Writer::DefineTable(Table& t, const JetTable& desc) {
  t.name = desc.name;
  t.desc = &desc;
  uint16_t fixedOffset = 0;
  std::vector<Column*> shortVar, longVar;
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const JetColumn& s = desc.columns[i];
    Column c;
    c.name = s.name;
    c.number = static_cast<uint16_t>(i);
    c.general2010 = format_ == FileFormat::Ace14;
    c.required = s.required;
    c.autonumber = s.autonumber;
    switch (s.type) {
      case JetType::Boolean:
        c.type = kBool, c.length = 1;
        break;
      case JetType::Byte:
        c.type = kByte, c.length = 1;
        break;
      case JetType::Integer:
        c.type = kInt, c.length = 2;
        break;
      case JetType::Long:
        c.type = kLong, c.length = 4;
        break;
      case JetType::Currency:
        c.type = kMoney, c.length = 8;
        break;
      case JetType::Single:
        c.type = kFloat, c.length = 4;
        break;
      case JetType::Double:
        c.type = kDouble, c.length = 8;
        break;
      case JetType::DateTime:
        c.type = kDate, c.length = 8;
        break;
      case JetType::GUID:
        c.type = kGuid, c.length = 16;
        break;
      case JetType::Text:
        c.type = kText, c.length = static_cast<uint16_t>(2 * s.size), c.variable = true, c.maxChars = s.size;
        c.ext = 0x01;
        break;
      case JetType::Binary:
        c.type = kBinary, c.length = static_cast<uint16_t>(s.size), c.variable = true;
        break;
      case JetType::Decimal:
        c.type = kNumeric, c.length = 17, c.variable = true;
        c.precision = static_cast<uint8_t>(s.precision), c.scale = static_cast<uint8_t>(s.scale);
        break;
      case JetType::Memo:
        c.type = kMemo, c.variable = true, c.isLong = true, c.ext = 0x01, c.maxChars = 1024;
        break;
      case JetType::OLE:
        c.type = kOle, c.variable = true, c.isLong = true;
        break;
    }
    c.flags = c.variable ? 0x02 : 0x03;
    // A Long autonumber 0x04; a GUID one (a replication ID) 0x40.
    if (c.autonumber) c.flags |= c.type == kGuid ? 0x40 : 0x04;
    if (!c.variable && c.type != kBool) {
      c.fixedOffset = fixedOffset;
      fixedOffset = static_cast<uint16_t>(fixedOffset + c.length);
    }
    t.columns.push_back(c);
  }
  t.fixedSize = fixedOffset;
  // Stored properties: Required follows the column's flag; AllowZeroLength
  // No refuses zero-length text.
  std::vector<std::pair<std::string, std::vector<StoredProp>>> blocks;
  blocks.push_back({"", EncodeProperties(desc.properties, "table '" + desc.name + "', ")});
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const JetColumn& s = desc.columns[i];
    Column& c = t.columns[i];
    std::string where = "table '" + desc.name + "', column '" + s.name + "', ";
    std::vector<Property> own = s.properties;
    // A replication ID takes its values from GenGUID(), as Access stores it.
    if (s.autonumber && s.type == JetType::GUID &&
        std::none_of(own.begin(), own.end(), [](const Property& p) { return Lower(p.name) == "defaultvalue"; }))
      own.push_back({"DefaultValue", "GenGUID()"});
    auto props = EncodeProperties(own, where);
    bool haveRequired = false;
    for (const auto& p : props) {
      if (p.name == "Required" && p.type == kBool) {
        haveRequired = true;
        if (s.required && !p.boolValue) throw Fail(where + "property 'Required': No on a required column");
        if (p.boolValue) c.required = true;
      }
      if (p.name == "AllowZeroLength" && p.type == kBool && !p.boolValue) c.allowZeroLength = false;
    }
    if (s.required && !haveRequired) {
      StoredProp r;
      r.name = "Required";
      r.type = kBool;
      r.ddl = 1;
      r.data = std::string(1, '\x01');
      r.boolValue = true;
      props.push_back(std::move(r));
    }
    blocks.push_back({s.name, std::move(props)});
  }
  bool anyProps = false;
  for (const auto& b : blocks) anyProps = anyProps || !b.second.empty();
  if (anyProps) t.props = PropertyBlob(blocks);
  // Variable columns: the short ones first, the long values after them.
  uint16_t v = 0;
  for (auto& c : t.columns)
    if (c.variable && !c.isLong) c.varIndex = v++;
  for (auto& c : t.columns)
    if (c.isLong) c.varIndex = v++;
  t.numVar = v;

  // Indexes in their order, the primary key at its place among them: the
  // order they are made in is the order of their numbers.
  auto columnOf = [&](const std::string& name) {
    for (size_t i = 0; i < desc.columns.size(); ++i)
      if (Lower(desc.columns[i].name) == Lower(name)) return static_cast<int>(i);
    throw Fail("internal error: no column " + name);
  };
  auto addPrimaryKey = [&] {
    if (desc.primaryKey.empty()) return;
    std::vector<std::pair<int, bool>> cols;
    for (const auto& name : desc.primaryKey) cols.push_back({columnOf(name), true});
    LogicalIndex l;
    l.name = "PrimaryKey";
    l.kind = 1;
    AddLogicalIndex(t, l, cols, 0x89);  // unique, required, and the flag Access 2000+ sets on all
  };
  const size_t primaryAt = std::min(desc.primaryKeyAt, desc.indexes.size());
  for (size_t i = 0; i <= desc.indexes.size(); ++i) {
    if (i == primaryAt) addPrimaryKey();
    if (i == desc.indexes.size()) break;
    const JetIndex& ix = desc.indexes[i];
    std::vector<std::pair<int, bool>> cols;
    for (const auto& c : ix.columns) cols.push_back({columnOf(c.name), !c.descending});
    LogicalIndex l;
    l.name = ix.name;
    AddLogicalIndex(
        t, l, cols,
        static_cast<uint8_t>(0x80 | (ix.unique ? 0x01 : 0) | (ix.ignoreNulls ? 0x02 : 0) | (ix.required ? 0x08 : 0)));
  }
}

// A logical index on `t` over `cols`: it shares the real index that has the
// same columns, orders and flags, else gets a real index of its own.
void Writer::AddLogicalIndex(Table& t, LogicalIndex l, const std::vector<std::pair<int, bool>>& cols, uint8_t flags) {
  // Sharing needs equal columns, directions and flags. A plain index on the primary key's column
  // has flags 80 against 89 and so gets a B-tree of its own. A shared real index keeps the name of
  // its first logical index for messages.
  int real = -1;
  for (size_t i = 0; i < t.indexes.size() && real < 0; ++i)
    if (t.indexes[i].columns == cols && t.indexes[i].flags == flags) real = static_cast<int>(i);
  if (real < 0) {
    RealIndex x;
    x.columns = cols;
    x.flags = flags;
    x.name = l.name;
    t.indexes.push_back(std::move(x));
    real = static_cast<int>(t.indexes.size() - 1);
  }
  l.real = real;
  t.logical.push_back(std::move(l));
}

// Pages: the definition (and continuations), its usage maps, index roots.
void Writer::PlaceTable(Table& t) {
  // Needs the size before the page numbers are known: the map pointers, roots and page numbers are
  // still 0 in this trial, but their fields have fixed widths. Every index must therefore exist
  // already, those of relationships included.
  t.tdefLength = TableDefinition(t).size();
  // The first page holds 4096 bytes, a further one 4088 after its header of 8, rounded up. A
  // definition of 5000 bytes leaves 904 over and gets 2 pages.
  size_t pages = 1 + (t.tdefLength > kPageSize ? (t.tdefLength - kPageSize + kPageSize - 9) / (kPageSize - 8) : 0);
  for (size_t i = 0; i < pages; ++i) t.tdefPages.push_back(file_.Allocate());
  t.tdefPage = t.tdefPages[0];
  mapPage_ = 0;  // each table's maps start on a page of their own
  t.ownedMap = NewMapRow();
  t.freeMap = NewMapRow();
  for (auto& x : t.indexes) {
    x.map = NewMapRow();
    x.root = file_.Allocate();
    // The root is the only page of the index that BuildIndex does not allocate itself, so it is
    // entered in the index's map here.
    maps_[x.map].pages.insert(x.root);
  }
  for (auto& c : t.columns) {
    if (!c.isLong) continue;
    // Starts a new page unless two map rows still fit, so that NewMapRow does not put the column's
    // second map on another page than its first.
    if (!file_.Held(mapPage_) || data_page::Rows(file_.Get(mapPage_)) + 2 > kMaxRowsPerPage ||
        !data_page::Fits(file_.Get(mapPage_), 2 * (kMapRowSize + 2)))
      mapPage_ = 0;  // both maps of a column on one page
    c.ownedMap = NewMapRow();
    c.freeMap = NewMapRow();
  }
}

// The number of logical index `i` (its position in t.logical): the first
// logical index on each real index has the real index's number, the ones
// that share a real index come after them. Access numbers them so, and
// mdbtools relies on it to find an index's columns.
uint32_t Writer::LogicalNumber(const Table& t, size_t i) const {
  // Example: logical indexes on real indexes 0, 0 and 1, with two real indexes in all. The first
  // gets 0, the second shares and gets 2 + 0 = 2, the third gets 1.
  uint32_t shared = 0;
  for (size_t k = 0; k < t.logical.size(); ++k) {
    bool owner = true;
    for (size_t j = 0; j < k; ++j)
      if (t.logical[j].real == t.logical[k].real) owner = false;
    if (k == i)
      return owner ? static_cast<uint32_t>(t.logical[k].real) : static_cast<uint32_t>(t.indexes.size()) + shared;
    if (!owner) ++shared;
  }
  return 0;
}

Bytes Writer::TableDefinition(const Table& t) const {
  Bytes b(63, 0);
  b[0] = 0x02;
  b[1] = 0x01;
  Put32(&b[12], 1625);
  Put32(&b[16], static_cast<uint32_t>(t.rows));
  Put32(&b[20], static_cast<uint32_t>(t.lastAuto));
  b[24] = 0x01;
  b[40] = 0x4E;
  Put16(&b[41], static_cast<uint32_t>(t.columns.size()));
  Put16(&b[43], t.numVar);
  Put16(&b[45], static_cast<uint32_t>(t.columns.size()));
  Put32(&b[47], static_cast<uint32_t>(t.logical.size()));
  Put32(&b[51], static_cast<uint32_t>(t.indexes.size()));
  auto mapPointer = [&](int m) { return m < 0 ? 0u : RowPointer(maps_[m].page, maps_[m].row); };
  Put32(&b[55], mapPointer(t.ownedMap));
  Put32(&b[59], mapPointer(t.freeMap));
  for (const auto& x : t.indexes) {
    Append32(b, 0);
    Append32(b, x.distinct);
    Append32(b, 0);
  }
  for (const auto& c : t.columns) {
    b.push_back(c.type);
    Append32(b, 1625);
    Append16(b, c.number);
    Append16(b, c.variable ? c.varIndex : 0);
    Append16(b, c.number);
    if (c.type == kNumeric) {
      b.push_back(c.precision);
      b.push_back(c.scale);
      Append16(b, 0);
    } else {
      // Sort order General (1033), version 0 or (Access 2010) 1, which
      // Access writes on every column.
      Append32(b, c.general2010 ? 0x01000409u : 0x0409u);
    }
    b.push_back(c.flags);
    b.push_back(c.ext);
    Append32(b, 0);
    Append16(b, c.variable ? 0 : c.fixedOffset);
    Append16(b, c.length);
  }
  for (const auto& c : t.columns) {
    std::u16string name;
    Utf8ToUtf16(c.name, name);
    Append16(b, static_cast<uint32_t>(name.size() * 2));
    std::string bytes = Utf16Bytes(name);
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  for (const auto& x : t.indexes) {
    Append32(b, 1923);
    for (size_t s = 0; s < 10; ++s) {
      if (s < x.columns.size()) {
        Append16(b, t.columns[x.columns[s].first].number);
        b.push_back(x.columns[s].second ? 0x01 : 0x00);
      } else {
        Append16(b, 0xFFFF);
        b.push_back(0x00);
      }
    }
    Append32(b, mapPointer(x.map));
    Append32(b, x.root);
    Append32(b, 0);
    b.push_back(x.flags);
    b.insert(b.end(), 5, 0);
  }
  // Logical indexes in name order, as Access lists them; each carries its
  // number (see LogicalNumber).
  std::vector<size_t> order(t.logical.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Lower(t.logical[a].name) < Lower(t.logical[b].name); });
  for (size_t i : order) {
    const LogicalIndex& l = t.logical[i];
    Append32(b, 1625);
    Append32(b, LogicalNumber(t, i));
    Append32(b, static_cast<uint32_t>(l.real));
    b.push_back(l.relSide);
    if (l.relTable >= 0) {
      const Table& other = tables_[static_cast<size_t>(l.relTable)];
      Append32(b, LogicalNumber(other, static_cast<size_t>(l.relIndex)));
      Append32(b, other.tdefPage);
    } else {
      Append32(b, 0xFFFFFFFF);
      Append32(b, 0);
    }
    // Access writes 04 04 where a foreign key keeps its cascades.
    b.push_back(l.kind == 2 ? l.cascadeUpdates : 0x04);
    b.push_back(l.kind == 2 ? l.cascadeDeletes : 0x04);
    b.push_back(l.kind);
    Append32(b, 0);
  }
  for (size_t i : order) {
    std::u16string u;
    Utf8ToUtf16(t.logical[i].name, u);
    std::string name = Utf16Bytes(u);
    Append16(b, static_cast<uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
  }
  for (const auto& c : t.columns) {
    if (!c.isLong) continue;
    Append16(b, c.number);
    Append32(b, mapPointer(c.ownedMap));
    Append32(b, mapPointer(c.freeMap));
  }
  Append16(b, 0xFFFF);
  Put32(&b[8], static_cast<uint32_t>(b.size()));
  return b;
}

void Writer::WriteDefinition(Table& t) {
  Bytes b = TableDefinition(t);
  // The pages were allocated for the earlier length, so a definition of another size could leave a
  // page unused or lose its end.
  if (b.size() != t.tdefLength) throw Fail("internal error: table definition changed size");
  size_t at = 0;
  for (size_t i = 0; i < t.tdefPages.size(); ++i) {
    Bytes& p = file_.Get(t.tdefPages[i]);
    size_t used;
    if (i == 0) {
      used = std::min<size_t>(b.size(), kPageSize);
      std::memcpy(p.data(), b.data(), used);
      at = used;
    } else {
      // A continuation page repeats the type bytes and has 8 header bytes before its share of the
      // definition; bytes 4 to 7 chain the pages, with 0 in the last one.
      p[0] = 0x02;
      p[1] = 0x01;
      size_t n = std::min<size_t>(b.size() - at, kPageSize - 8);
      std::memcpy(p.data() + 8, b.data() + at, n);
      at += n;
      used = n + 8;
    }
    Put16(&p[2], static_cast<uint32_t>(used + 8 <= kPageSize ? kPageSize - used - 8 : 0));
    Put32(&p[4], i + 1 < t.tdefPages.size() ? t.tdefPages[i + 1] : 0);
  }
}

// ---------------------------------------------------------------------------
// Values

// The stored bytes of value `s` in a column like `c`; on a value that does
// not fit, false with `what` saying why.
bool EncodeValue(const Column& c, const std::string& s, Cell& cell, std::string& what) {
  cell.present = true;
  cell.data.clear();
  auto bad = [&](const std::string& why) {
    what = why;
    if (c.type != kBinary && c.type != kOle && c.type != kMemo && c.type != kText) {
      std::string shown = s.size() > 40 ? s.substr(0, 40) + "..." : s;
      what += " ('" + shown + "')";
    }
    return false;
  };
  auto fixed = [&](uint64_t bits, size_t n) {
    cell.data.resize(n);
    for (size_t i = 0; i < n; ++i) cell.data[i] = static_cast<char>(bits >> (8 * i));
    return true;
  };
  int64_t n = 0;
  switch (c.type) {
    case kBool: {
      std::string l = Lower(s);
      if (l == "1" || l == "-1" || l == "true" || l == "yes")
        cell.present = true;
      else if (l == "0" || l == "false" || l == "no")
        cell.present = false;
      else
        return bad("not a Yes/No value");
      return true;
    }
    case kByte:
      if (!ParseInteger(s, 0, 255, n)) return bad("not a Byte (0 to 255)");
      return fixed(static_cast<uint64_t>(n), 1);
    case kInt:
      if (!ParseInteger(s, -32768, 32767, n)) return bad("not an Integer (-32768 to 32767)");
      return fixed(static_cast<uint64_t>(n), 2);
    case kLong:
      if (!ParseInteger(s, INT32_MIN, INT32_MAX, n)) return bad("not a Long Integer");
      return fixed(static_cast<uint64_t>(n), 4);
    case kMoney: {
      bool neg;
      unsigned __int128 u;
      if (!ParseScaled(s, 4, 19, neg, u) || u > static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0))
        return bad("not a Currency value (at most 4 decimals, within +-922337203685477.5807)");
      int64_t x = neg ? static_cast<int64_t>(-static_cast<__int128>(u)) : static_cast<int64_t>(u);
      return fixed(static_cast<uint64_t>(x), 8);
    }
    case kFloat: {
      double d;
      if (!ParseReal(s, d) || std::fabs(d) > std::numeric_limits<float>::max()) return bad("not a Single");
      float f = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return fixed(bits, 4);
    }
    case kDouble:
    case kDate: {
      double d;
      if (c.type == kDouble ? !ParseReal(s, d) : !ParseJetDate(s, d))
        return bad(c.type == kDouble ? "not a Double" : "not a date (YYYY-MM-DD [HH:MM:SS], years 100 to 9999)");
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return fixed(bits, 8);
    }
    case kGuid: {
      Bytes g;
      if (!ParseGuid(s, g)) return bad("not a GUID");
      cell.data.assign(g.begin(), g.end());
      return true;
    }
    case kNumeric: {
      bool neg;
      unsigned __int128 u;
      if (!ParseScaled(s, c.scale, c.precision, neg, u))
        return bad("not a Decimal with precision " + std::to_string(c.precision) + " and scale " +
                   std::to_string(c.scale));
      cell.data.assign(17, '\0');
      cell.data[0] = static_cast<char>(neg ? 0x80 : 0x00);
      for (int w = 0; w < 4; ++w) {
        uint32_t word = static_cast<uint32_t>(u >> (32 * (3 - w)));
        for (int i = 0; i < 4; ++i) cell.data[1 + 4 * w + i] = static_cast<char>(word >> (8 * i));
      }
      return true;
    }
    case kText:
    case kMemo: {
      // ASCII text (the usual case) is its own UTF-16, a byte per
      // character; other text goes through a buffer kept per thread, so
      // that a row loop converts each value without allocating.
      const bool ascii = std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      thread_local std::u16string u;
      if (!ascii && !Utf8ToUtf16(s, u)) return bad("not valid UTF-8 text");
      const size_t chars = ascii ? s.size() : u.size();
      if (c.type == kText && chars > c.maxChars)
        return bad("text of " + std::to_string(chars) + " characters is longer than the column's " +
                   std::to_string(c.maxChars));
      if (chars * 2 > kMaxLongLength) return bad("the value is larger than the format allows");
      if (chars == 0 && !c.allowZeroLength) return bad("a zero-length text is not allowed (AllowZeroLength is No)");
      cell.data.assign(chars * 2, '\0');
      for (size_t i = 0; i < chars; ++i) {
        const char16_t ch = ascii ? static_cast<char16_t>(s[i]) : u[i];
        cell.data[2 * i] = static_cast<char>(ch & 0xFF);
        cell.data[2 * i + 1] = static_cast<char>(ch >> 8);
      }
      return true;
    }
    case kBinary:
      if (s.size() > c.length)
        return bad(std::to_string(s.size()) + " bytes are more than the column's " + std::to_string(c.length));
      cell.data = s;
      return true;
    case kOle:
      if (s.size() > kMaxLongLength) return bad("the value is larger than the format allows");
      cell.data = s;
      return true;
  }
  return bad("unsupported column type");
}

std::vector<StoredProp> EncodeProperties(const std::vector<Property>& list, const std::string& where) {
  std::vector<StoredProp> out;
  std::set<std::string> seen;
  for (const auto& p : list) {
    // Refuses empty, overlong and badly encoded names before they are used in messages or stored.
    std::u16string u;
    if (!Utf8ToUtf16(p.name, u) || u.empty() || u.size() > 64)
      throw Fail(where + "a property name must be 1 to 64 characters of UTF-8");
    std::string at = where + "property '" + p.name + "': ";
    // Names are compared without regard to ASCII case, in line with PropertyBlob, which would give
    // both spellings one name number.
    if (!seen.insert(Lower(p.name)).second) throw Fail(at + "given twice");
    const KnownProperty* known = FindKnown(p.name);
    StoredProp sp;
    sp.name = known ? known->name : p.name;
    // A type given by the caller wins over the one in kKnownProperties, while the DDL flag still
    // comes from there. An unknown name needs a type, as there is nothing to derive it from.
    if (p.type) {
      sp.type = TypeCode(*p.type);
      sp.ddl = known ? known->ddl : 0;
    } else if (known) {
      sp.type = known->type;
      sp.ddl = known->ddl;
    } else {
      throw Fail(at + "the type of a property Access does not know must be given");
    }
    if (sp.type == kOle) sp.type = kBinary;
    // A stand-alone column description that lets EncodeValue check and encode the value. Its
    // limits are those of a property: 0xFFF0 bytes, or 0x7FF0 characters of Text.
    Column c;
    c.name = sp.name;
    c.type = sp.type;
    c.length = 0xFFF0;
    c.maxChars = 0x7FF0;
    c.precision = 28;
    c.scale = 0;
    Cell cell;
    std::string what;
    if (sp.type == kNumeric) throw Fail(at + "a Decimal property is not supported");
    if (!EncodeValue(c, p.value, cell, what)) throw Fail(at + what);
    if (sp.type == kBool) {
      sp.boolValue = cell.present;
      // A row keeps Yes/No in its null mask, but a property record has no mask, so here the value
      // becomes a byte 01 or 00.
      cell.data = std::string(1, cell.present ? '\x01' : '\x00');
    }
    if (cell.data.size() > 0xFFF0) throw Fail(at + "the value is too long for a property");
    sp.data = std::move(cell.data);
    out.push_back(std::move(sp));
  }
  return out;
}

void Writer::Encode(const Table& t, const Column& c, const Value& v, size_t rowNumber, Cell& cell) {
  auto where = [&] {
    return "table '" + t.name + "', row " + std::to_string(rowNumber) + ", column '" + c.name + "': ";
  };
  if (!v) {
    cell.present = false;  // a Yes/No field: No
    cell.data.clear();
    if (c.type == kBool) return;
    if (c.required && !(c.autonumber && c.type == kLong)) throw Fail(where() + "a value is required");
    return;
  }
  std::string what;
  if (!EncodeValue(c, *v, cell, what)) throw Fail(where() + what);
}

// One column's part of an index key (the flag byte and the encoded value),
// appended to `out`.
void Writer::KeyColumn(const Column& c, const Cell& cell, bool ascending, std::string& out) const {
  auto append = [&out](const uint8_t* b, size_t n) { out.append(reinterpret_cast<const char*>(b), n); };
  if (c.type != kBool && !cell.present) {
    out.push_back(static_cast<char>(ascending ? 0x00 : 0xFF));
    return;
  }
  out.push_back(static_cast<char>(ascending ? 0x7F : 0x80));
  // Fixed-size values (at most 8 bytes) are encoded here, the rest append
  // their own encoding.
  uint8_t v[16];
  size_t n = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(cell.data.data());
  switch (c.type) {
    case kBool:
      v[n++] = cell.present ? 0x00 : 0xFF;
      break;
    case kByte:
      v[n++] = d[0];
      break;
    case kInt:
    case kLong:
    case kMoney:
      if (cell.data.size() > sizeof v) throw Fail("internal error: column '" + c.name + "' has a wide value");
      for (size_t i = cell.data.size(); i-- > 0;) v[n++] = d[i];
      v[0] ^= 0x80;
      break;
    case kFloat:
    case kDouble:
    case kDate:
      if (cell.data.size() > sizeof v) throw Fail("internal error: column '" + c.name + "' has a wide value");
      for (size_t i = cell.data.size(); i-- > 0;) v[n++] = d[i];
      if (v[0] & 0x80)
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(~v[i]);
      else
        v[0] ^= 0x80;
      break;
    case kGuid:
    case kBinary: {
      Bytes raw(d, d + cell.data.size());
      if (c.type == kGuid)
        raw = {d[3], d[2], d[1], d[0], d[5], d[4], d[7], d[6], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]};
      Bytes w;
      size_t i = 0;
      do {
        size_t m = std::min<size_t>(8, raw.size() - i);
        for (size_t j = 0; j < 8; ++j) w.push_back(j < m ? raw[i + j] : 0);
        i += m;
        bool last = i >= raw.size();
        w.push_back(last ? static_cast<uint8_t>(m) : 0x09);
        if (!ascending) {
          for (size_t j = w.size() - 9; j < w.size() - (last ? 0 : 1); ++j) w[j] = static_cast<uint8_t>(~w[j]);
        }
      } while (i < raw.size());
      append(w.data(), w.size());
      return;
    }
    case kNumeric: {
      Bytes be(17);
      be[0] = d[0];
      for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) be[1 + 4 * w + i] = d[1 + 4 * w + (3 - i)];
      bool neg = (d[0] & 0x80) != 0;
      // Jet 4 sets the sign byte after inverting (so a descending positive
      // key keeps an inverted magnitude behind FF, as Access 2000 writes
      // it); ACE sets it first and inverts the whole key.
      if (format_ != FileFormat::Jet4) be[0] = 0xFF;
      if (neg == ascending)
        for (auto& b : be) b = static_cast<uint8_t>(~b);
      if (format_ == FileFormat::Jet4) be[0] = neg ? 0x00 : 0xFF;
      append(be.data(), be.size());
      return;
    }
    case kText: {
      Bytes t = c.general2010 ? General2010TextKey(Utf16FromBytes(cell.data), ascending)
                              : GeneralTextKey(Utf16FromBytes(cell.data), ascending);
      append(t.data(), t.size());
      return;
    }
    default:
      throw Fail("internal error: column '" + c.name + "' cannot be indexed");
  }
  if (!ascending)
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(~v[i]);
  append(v, n);
}

// ---------------------------------------------------------------------------
// Rows

uint32_t Writer::PlaceLongRow(Table& t, Column& c, const uint8_t* data, size_t len, bool fresh) {
  (void)t;
  // Values are packed on one current page per column. When the next does not fit, the page leaves
  // the free map and is written out at once, which keeps long values from piling up in memory.
  if (c.longPage != 0 && (fresh || !data_page::Fits(file_.Get(c.longPage), len))) {
    if (c.freeMap >= 0) maps_[c.freeMap].pages.erase(c.longPage);
    file_.Release(c.longPage);
    c.longPage = 0;
  }
  if (c.longPage == 0) {
    c.longPage = NewDataPage(0x4C41564C);  // "LVAL"
    if (c.ownedMap >= 0) maps_[c.ownedMap].pages.insert(c.longPage);
    if (c.freeMap >= 0) maps_[c.freeMap].pages.insert(c.longPage);
  }
  uint32_t row = data_page::Add(file_.Get(c.longPage), data, len);
  return RowPointer(c.longPage, row);
}

// The 12-byte long-value header (with the value itself when inline).
std::string Writer::LongValue(Table& t, Column& c, const std::string& data, bool inlineOk) {
  // Bytes 0 to 3 hold the length with the storage form in the top byte, bytes 4 to 7 the row
  // pointer of the first part. Three forms follow: inline, one row on a shared page, or a chain.
  Bytes h(12, 0);
  uint32_t len = static_cast<uint32_t>(data.size());
  Put32(&h[0], len);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // `inlineOk` is AddRow's decision, since it alone knows how much room the row has left.
  if (inlineOk && data.size() <= kMaxInlineLong) {
    h[3] = 0x80;
    std::string out(h.begin(), h.end());
    return out + data;
  }
  if (data.size() <= kMaxLongRow) {
    h[3] = 0x40;
    Put32(&h[4], PlaceLongRow(t, c, bytes, data.size(), false));
    return std::string(h.begin(), h.end());
  }
  // A chain: every part on a page of its own, the first maybe on the
  // current page when that is still empty. The next part's page is taken
  // before the current part is written, so that its pointer is known.
  size_t chunks = (data.size() + kLongChunk - 1) / kLongChunk;
  uint32_t first = 0;
  Bytes part;
  bool currentEmpty = c.longPage != 0 && data_page::Rows(file_.Get(c.longPage)) == 0;
  if (!currentEmpty) {
    if (c.longPage != 0) {
      if (c.freeMap >= 0) maps_[c.freeMap].pages.erase(c.longPage);
      file_.Release(c.longPage);
    }
    c.longPage = NewDataPage(0x4C41564C);
    if (c.ownedMap >= 0) maps_[c.ownedMap].pages.insert(c.longPage);
  }
  for (size_t i = 0; i < chunks; ++i) {
    size_t at = i * kLongChunk;
    size_t n = std::min(kLongChunk, data.size() - at);
    uint32_t next = 0;
    uint32_t nextPage = 0;
    // The last part keeps the pointer 0, which ends the chain. The next part can be addressed as
    // row 0 beforehand, because nothing else is put on its page until then.
    if (i + 1 < chunks) {
      nextPage = NewDataPage(0x4C41564C);
      if (c.ownedMap >= 0) maps_[c.ownedMap].pages.insert(nextPage);
      next = RowPointer(nextPage, 0);
    }
    part.assign(4, 0);
    Put32(part.data(), next);
    part.insert(part.end(), bytes + at, bytes + at + n);
    uint32_t row = data_page::Add(file_.Get(c.longPage), part.data(), part.size());
    if (i == 0) first = RowPointer(c.longPage, row);
    if (nextPage) {
      // The part is complete, pointer included, so its page can leave memory before the next one
      // is filled. However long the value, at most two of its pages are held.
      file_.Release(c.longPage);
      c.longPage = nextPage;
    }
  }
  // The page of the last part may still have room and stays the column's current page, so it is
  // listed as free; the next shorter value can go there.
  if (c.freeMap >= 0) maps_[c.freeMap].pages.insert(c.longPage);
  Put32(&h[4], first);
  return std::string(h.begin(), h.end());
}

void Writer::AddRow(Table& t, std::vector<Cell>& cells) {
  // Index keys come from the values, before text is stored compressed.
  std::vector<IndexEntry>& keys = rowBuffers_.keys;
  keys.assign(t.indexes.size(), IndexEntry{});
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    keys[i].allNull = true;
    for (auto [col, asc] : t.indexes[i].columns) {
      const Column& c = t.columns[col];
      const Cell& cell = cells[c.number];
      bool isNull = !cell.present && c.type != kBool;
      if (isNull && (t.indexes[i].flags & 0x08))
        throw Fail("table '" + t.name + "', row " + std::to_string(t.rows + 1) + ", column '" + c.name +
                   "': a value is required by index '" + t.indexes[i].name + "'");
      keys[i].allNull = keys[i].allNull && isNull;
      KeyColumn(c, cell, asc, keys[i].key);
    }
  }
  for (auto& check : t.checks) {
    IndexEntry e;
    bool anyNull = false;
    for (int col : check.columns) {
      const Column& c = t.columns[col];
      const Cell& cell = cells[c.number];
      anyNull = anyNull || (!cell.present && c.type != kBool);
      KeyColumn(c, cell, true, e.key);
    }
    // A foreign key with a Null in it refers to nothing and is not checked.
    if (!anyNull) {
      e.ordinal = static_cast<uint32_t>(t.rows + 1);
      check.keys.Add(std::move(e), spill_, sortMemory_);
    }
  }
  // Long values: stored text compressed where it saves space, then inline
  // when small, else on long-value pages.
  std::vector<const std::string*>& var = rowBuffers_.var;  // the variable-length values, Null: none
  var.assign(t.numVar, nullptr);
  size_t base = 2 + t.fixedSize + (t.numVar ? 2 + 2 * t.numVar + 2 : 0) + (t.columns.size() + 7) / 8;
  size_t shortBytes = 0;
  for (auto& c : t.columns) {
    Cell& cell = cells[c.number];
    if (!c.variable || !cell.present) continue;
    if (c.type == kText) StoreTextInPlace(cell.data, (c.ext & 0x01) != 0);
    if (!c.isLong) shortBytes += cell.data.size();
  }
  size_t room = base + shortBytes > kMaxRowSize ? 0 : kMaxRowSize - base - shortBytes;
  for (auto& c : t.columns) {
    Cell& cell = cells[c.number];
    if (!c.isLong || !cell.present) continue;
    std::string stored = c.type == kMemo ? StoredText(cell.data, (c.ext & 0x01) != 0, c.maxChars) : cell.data;
    if (stored.size() > kMaxReadableLong)
      throw Fail("table '" + t.name + "', row " + std::to_string(t.rows + 1) + ", column '" + c.name + "': the " +
                 (c.type == kMemo ? "text" : "value") + " takes " + std::to_string(stored.size()) +
                 " bytes stored, more than the 16,777,215 an Access file's long value can hold and still be read "
                 "back (by this program or mdbtools)");
    bool inlineOk = stored.size() <= kMaxInlineLong && room >= 12 + stored.size();
    std::string slot = LongValue(t, c, stored, inlineOk);
    room = room >= slot.size() ? room - slot.size() : 0;
    cell.data = slot;
  }
  Bytes& row = rowBuffers_.row;
  row.clear();
  row.reserve(base + shortBytes + 64);
  Append16(row, static_cast<uint32_t>(t.columns.size()));
  row.resize(2 + t.fixedSize, 0);
  Bytes& mask = rowBuffers_.mask;
  mask.assign((t.columns.size() + 7) / 8, 0);
  for (auto& c : t.columns) {
    Cell& cell = cells[c.number];
    if (cell.present) mask[c.number / 8] |= static_cast<uint8_t>(1u << (c.number % 8));
    if (!c.variable && c.type != kBool && cell.present)
      std::memcpy(&row[2 + c.fixedOffset], cell.data.data(), c.length);
    if (c.variable && cell.present) var[c.varIndex] = &cell.data;
  }
  if (t.numVar) {
    std::vector<uint32_t>& offsets = rowBuffers_.offsets;
    offsets.clear();
    for (const std::string* value : var) {
      offsets.push_back(static_cast<uint32_t>(row.size()));
      if (value) row.insert(row.end(), value->begin(), value->end());
    }
    uint32_t eod = static_cast<uint32_t>(row.size());
    if (row.size() + 2 + 2 * offsets.size() + 2 + mask.size() > kMaxRowSize)
      throw Fail("table '" + t.name + "', row " + std::to_string(t.rows + 1) + ": the row takes more than " +
                 std::to_string(kMaxRowSize) + " bytes");
    Append16(row, eod);
    for (size_t k = offsets.size(); k-- > 0;) Append16(row, offsets[k]);
    Append16(row, static_cast<uint32_t>(offsets.size()));
  }
  row.insert(row.end(), mask.begin(), mask.end());
  if (row.size() > kMaxRowSize)
    throw Fail("table '" + t.name + "', row " + std::to_string(t.rows + 1) + ": the row takes more than " +
               std::to_string(kMaxRowSize) + " bytes");

  if (t.dataPage != 0 && (!file_.Held(t.dataPage) || !data_page::Fits(file_.Get(t.dataPage), row.size()))) {
    maps_[t.freeMap].pages.erase(t.dataPage);
    file_.Release(t.dataPage);
    t.dataPage = 0;
  }
  if (t.dataPage == 0) {
    t.dataPage = NewDataPage(t.tdefPage);
    maps_[t.ownedMap].pages.insert(t.dataPage);
    maps_[t.freeMap].pages.insert(t.dataPage);
  }
  uint8_t rowNumber = static_cast<uint8_t>(data_page::Add(file_.Get(t.dataPage), row.data(), row.size()));
  ++t.rows;

  for (size_t i = 0; i < t.indexes.size(); ++i) {
    auto& x = t.indexes[i];
    if (keys[i].allNull && (x.flags & 0x02)) continue;  // ignore nulls
    IndexEntry e = std::move(keys[i]);
    e.page = t.dataPage;
    e.row = rowNumber;
    e.ordinal = static_cast<uint32_t>(t.rows);
    if (t.system && !x.existingKeys.count(e.key)) {
      x.existingKeys.insert(e.key);
      ++x.uniqueAdded;
    }
    x.entries.Add(std::move(e), spill_, sortMemory_);
  }
}

// ---------------------------------------------------------------------------
// Indexes

// Builds the B-tree of an index from its entries, bottom up: leaves filled in
// key order and chained, then node levels whose entries repeat the greatest
// entry under each child, the right-most child of a node going into its tail
// field, until one page remains; that one is written into the root page.
void Writer::BuildIndex(Table& t, RealIndex& x) {
  struct Item {
    Bytes entry;  // key + row pointer (+ child page on node levels)
    Bytes last;   // greatest leaf entry (key + row pointer) under it
  };
  auto leafEntry = [](const IndexEntry& e) {
    Bytes b(e.key.begin(), e.key.end());
    b.push_back(static_cast<uint8_t>(e.page >> 16));
    b.push_back(static_cast<uint8_t>(e.page >> 8));
    b.push_back(static_cast<uint8_t>(e.page));
    b.push_back(e.row);
    return b;
  };
  auto writePage = [&](uint32_t page, uint8_t type, const std::vector<Bytes>& entries, uint32_t prev, uint32_t next,
                       uint32_t tail) {
    Bytes& p = file_.Get(page);
    std::fill(p.begin(), p.end(), 0);
    p[0] = type;
    p[1] = 0x01;
    Put32(&p[4], t.tdefPage);
    Put32(&p[12], prev);
    Put32(&p[16], next);
    Put32(&p[20], tail);
    size_t at = 0;
    for (const auto& e : entries) {
      std::memcpy(&p[kIndexDataStart + at], e.data(), e.size());
      at += e.size();
      p[27 + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
    Put16(&p[2], static_cast<uint32_t>(kPageSize - kIndexDataStart - at));
  };

  // Leaves, filled in key order as the entries come: a leaf is written
  // (and its page leaves memory) once the next entry does not fit, when the
  // page after it is known. Leaf pages are handed out one after the other;
  // an index of one leaf has it in its root page.
  x.distinct = 0;
  std::vector<uint32_t> pages;  // the leaves' pages, but for a lone leaf in the root
  std::vector<Item> level;      // one per leaf, for the node levels
  std::vector<Bytes> group;     // entries of the leaf being filled
  size_t used = 0;
  bool first = true;
  std::string lastKey;  // the previous entry, for the duplicates check
  uint32_t lastOrdinal = 0;
  auto leafPage = [&] {
    pages.push_back(file_.Allocate());
    maps_[x.map].pages.insert(pages.back());
  };
  auto writeLeaf = [&](bool last) {
    uint32_t page = x.root;
    if (!last || !pages.empty()) {
      if (pages.empty()) leafPage();
      page = pages.back();
    }
    const uint32_t prev = pages.size() > 1 ? pages[pages.size() - 2] : 0;
    if (!last) leafPage();
    writePage(page, 0x04, group, prev, last ? 0 : pages.back(), 0);
    if (page != x.root) file_.Release(page);
    Item it;
    it.last = group.empty() ? Bytes() : group.back();
    it.entry = it.last;
    for (int s = 3; s >= 0; --s) it.entry.push_back(static_cast<uint8_t>(page >> (8 * s)));
    level.push_back(std::move(it));
    group.clear();
    used = 0;
  };
  x.entries.Drain(spill_, [&](const IndexEntry& e) {
    if (!first && e.key == lastKey) {
      // A unique index holds each key once; keys of Null only may repeat.
      if ((x.flags & 0x01) && !e.allNull && !t.system) {
        uint32_t a = std::min(lastOrdinal, e.ordinal);
        uint32_t b = std::max(lastOrdinal, e.ordinal);
        throw Fail("table '" + t.name + "': rows " + std::to_string(a) + " and " + std::to_string(b) +
                   " have the same " +
                   (x.flags & 0x08 && x.name == "PrimaryKey" ? std::string("primary key")
                                                             : "key in unique index '" + x.name + "'"));
      }
    } else {
      ++x.distinct;
    }
    first = false;
    lastKey = e.key;
    lastOrdinal = e.ordinal;
    const size_t size = e.key.size() + 4;
    if (size > kIndexEntryArea) throw Fail("table '" + t.name + "': an index key is too long");
    if (used + size > kIndexEntryArea) writeLeaf(false);
    used += size;
    group.push_back(leafEntry(e));
  });
  writeLeaf(true);
  if (pages.empty()) pages.push_back(x.root);
  auto pagesFor = [&](size_t n) {
    std::vector<uint32_t> out;
    if (n == 1) {
      out.push_back(x.root);
    } else {
      for (size_t i = 0; i < n; ++i) {
        out.push_back(file_.Allocate());
        maps_[x.map].pages.insert(out.back());
      }
    }
    return out;
  };
  std::vector<uint32_t> levelPages = pages;
  bool childrenAreLeaves = true;  // leaves are chained along the whole level
  // Node levels.
  while (level.size() > 1) {
    // Group children: every child but a node's last is an entry; the last
    // goes to the tail.
    std::vector<std::pair<size_t, size_t>> ranges;  // [first, last] children
    size_t i = 0;
    while (i < level.size()) {
      size_t first = i, bytes = 0;
      size_t j = i;
      while (j + 1 < level.size() && bytes + level[j].entry.size() <= kIndexEntryArea) {
        bytes += level[j].entry.size();
        ++j;
      }
      // Children first..j-1 as entries, j as the tail.
      ranges.push_back({first, j});
      i = j + 1;
    }
    std::vector<uint32_t> nodePages = pagesFor(ranges.size());
    std::vector<Item> up;
    for (size_t r = 0; r < ranges.size(); ++r) {
      auto [first, last] = ranges[r];
      std::vector<Bytes> entries;
      uint32_t tail = 0;
      if (first == last) {
        entries.push_back(level[first].entry);
      } else {
        for (size_t k = first; k < last; ++k) entries.push_back(level[k].entry);
        tail = levelPages[last];
      }
      writePage(nodePages[r], 0x03, entries, 0, 0, tail);
      Item it;
      it.last = level[last].last;
      it.entry = it.last;
      uint32_t pg = nodePages[r];
      for (int s = 3; s >= 0; --s) it.entry.push_back(static_cast<uint8_t>(pg >> (8 * s)));
      up.push_back(std::move(it));
    }
    // Children of one node are linked to each other only.
    for (const auto& [first, last] : ranges) {
      if (childrenAreLeaves) break;
      for (size_t k = first; k <= last; ++k) {
        Bytes& p = file_.Get(levelPages[k]);
        Put32(&p[12], k > first ? levelPages[k - 1] : 0);
        Put32(&p[16], k < last ? levelPages[k + 1] : 0);
      }
    }
    level = std::move(up);
    levelPages = nodePages;
    childrenAreLeaves = false;
  }
}

// ---------------------------------------------------------------------------
// Usage maps and page 0

void Writer::WriteMap(UsageMap& m) {
  // Fills the row that NewMapRow reserved, or the template's own. It may allocate bitmap pages, so
  // it must run after all other pages exist and before WriteGlobalMap counts them.
  Bytes& p = file_.Get(m.page);
  auto [start, end] = data_page::RowSpan(p, m.row);
  if (end - start != kMapRowSize) throw Fail("internal error: usage map row of the wrong size");
  uint8_t* r = &p[start];
  std::memset(r, 0, kMapRowSize);
  // An empty map stays all zero, which is an inline map without pages.
  if (m.pages.empty()) return;
  // The start is rounded down to a multiple of 8. Pages 30 to 45 give lo = 24, and page 30 is bit
  // 6 of the first byte. The inline form is used if the highest page lies less than 512 after lo.
  uint32_t lo = *m.pages.begin() & ~7u, hi = *m.pages.rbegin();
  if (hi - lo < kInlineMapPages) {
    Put32(r + 1, lo);
    for (uint32_t pg : m.pages) r[5 + (pg - lo) / 8] |= static_cast<uint8_t>(1u << ((pg - lo) % 8));
    return;
  }
  r[0] = 0x01;
  std::map<uint32_t, uint32_t> bitmapPages;
  for (uint32_t pg : m.pages) {
    uint32_t k = pg / kRefMapPagesPerPage;
    // A bitmap page is made only for ranges of 32736 pages that hold a page of this map; the slots
    // of other ranges stay 0.
    if (!bitmapPages.count(k)) {
      uint32_t bp = file_.Allocate();
      Bytes& b = file_.Get(bp);
      b[0] = 0x05;
      b[1] = 0x01;
      bitmapPages[k] = bp;
    }
  }
  // Allocating may have moved the row's page in memory: look it up again.
  uint8_t* row = &file_.Get(m.page)[start];
  for (auto [k, bp] : bitmapPages) Put32(row + 1 + 4 * k, bp);
  for (uint32_t pg : m.pages) {
    Bytes& b = file_.Get(bitmapPages[pg / kRefMapPagesPerPage]);
    uint32_t i = pg % kRefMapPagesPerPage;
    b[4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
}

// Page 1, row 0: a set bit means "free". Every page of the file is in use.
void Writer::WriteGlobalMap() {
  // Must come after everything else that allocates, since it marks as used the pages that exist at
  // this moment.
  uint32_t count = file_.Count();
  Bytes& p1 = file_.Get(1);
  auto [start, end] = data_page::RowSpan(p1, 0);
  if (end - start != kMapRowSize) throw Fail("internal error: the template's global usage map is unexpected");
  if (count <= kInlineMapPages) {
    uint8_t* r = &p1[start];
    std::memset(r, 0, kMapRowSize);
    // The inline map starts at page 0. Pages past the end of the file, up to 511, are marked free;
    // the used ones keep a 0 bit.
    for (uint32_t pg = count; pg < kInlineMapPages; ++pg) r[5 + pg / 8] |= static_cast<uint8_t>(1u << (pg % 8));
    return;
  }
  // A reference map whose bitmap pages cover the file, their own pages
  // included.
  std::vector<uint32_t> bitmaps;
  while (bitmaps.size() * kRefMapPagesPerPage < file_.Count()) bitmaps.push_back(file_.Allocate());
  // Counted again because the bitmap pages are part of the file. At 32736 pages the first bitmap
  // makes it 32737, one more than it covers, so the loop adds a second.
  count = file_.Count();
  Bytes& row1 = file_.Get(1);
  uint8_t* r = &row1[start];
  std::memset(r, 0, kMapRowSize);
  r[0] = 0x01;
  for (size_t k = 0; k < bitmaps.size(); ++k) {
    Put32(r + 1 + 4 * k, bitmaps[k]);
    Bytes& b = file_.Get(bitmaps[k]);
    b[0] = 0x05;
    b[1] = 0x01;
    // Starts with every page free and clears the bits of those that exist, so the rest of the last
    // bitmap reads as free space beyond the file.
    std::fill(b.begin() + 4, b.end(), 0xFF);
    for (uint32_t i = 0; i < kRefMapPagesPerPage; ++i) {
      uint32_t pg = static_cast<uint32_t>(k) * kRefMapPagesPerPage + i;
      if (pg < count) b[4 + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    }
  }
}

// XOR-ed over bytes 18 to 97 (hex) of page 0. Applying it a second time restores the bytes, which
// is how WritePageZero first uncovers the fields and then covers them again.
const uint8_t kPageZeroMask[128] = {
    0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55, 0xEB, 0xA9, 0x67, 0x72, 0x43, 0x3F, 0x00, 0x9C, 0x7A, 0x9F, 0x90,
    0xFF, 0x80, 0x9A, 0x31, 0xC5, 0x79, 0xBA, 0xED, 0x30, 0xBC, 0xDF, 0xCC, 0x9D, 0x63, 0xD9, 0xE4, 0xC3, 0x7B, 0x42,
    0xFB, 0x8A, 0xBC, 0x4E, 0x86, 0xFB, 0xEC, 0x37, 0x5D, 0x44, 0x9C, 0xFA, 0xC6, 0x5E, 0x28, 0xE6, 0x13, 0xB6, 0x8A,
    0x60, 0x54, 0x94, 0x7B, 0x36, 0xF5, 0x72, 0xDF, 0xB1, 0x77, 0xF4, 0x13, 0x43, 0xCF, 0xAF, 0xB1, 0x33, 0x34, 0x61,
    0x79, 0x5B, 0x92, 0xB5, 0x7C, 0x2A, 0x05, 0xF1, 0x7C, 0x99, 0x01, 0x1B, 0x98, 0xFD, 0x12, 0x4F, 0x4A, 0x94, 0x6C,
    0x3E, 0x60, 0x26, 0x5F, 0x95, 0xF8, 0xD0, 0x89, 0x24, 0x85, 0x67, 0xC6, 0x1F, 0x27, 0x44, 0xD2, 0xEE, 0xCF, 0x65,
    0xED, 0xFF, 0x07, 0xC7, 0x46, 0xA1, 0x78, 0x16, 0x0C, 0xED, 0xE9, 0x2D, 0x62, 0xD4};

// Page 0 keeps the template's fields; the creation date changes, and with
// it the (empty) password, which is stored XOR-ed with the date's day.
void Writer::WritePageZero() {
  Bytes& p = file_.Get(0);
  for (int i = 0; i < 128; ++i) p[0x18 + i] ^= kPageZeroMask[i];
  std::memcpy(&p[0x72], &created_, 8);
  // Rounded down to the whole day, so a creation date of 45000.5 gives 45000. The fields can be
  // changed only between the two passes of the mask.
  uint32_t day = static_cast<uint32_t>(static_cast<int32_t>(std::floor(created_)));
  for (int i = 0; i < 10; ++i) Put32(&p[0x42 + 4 * i], day);
  for (int i = 0; i < 128; ++i) p[0x18 + i] ^= kPageZeroMask[i];
}

// ---------------------------------------------------------------------------

int Writer::TableNumber(const std::string& name) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (Lower(tables_[i].name) == Lower(name)) return static_cast<int>(i);
  throw Fail("internal error: no table " + name);
}

// The foreign-key indexes of an enforced relationship: on the referenced
// table one over its columns (".rC", ".rD", ... as Access names them) that
// uses the unique index there, on the referencing table one named after
// the relationship over the foreign columns that uses an index over the same
// columns or gets one of its own. Each points at the other. Every
// relationship's keys are gathered for the integrity check.
void Writer::AddRelationshipIndexes(const JetRelationship& r, size_t number) {
  // Runs when all tables are defined, as it needs the columns and indexes of both sides, and
  // before PlaceTable, as it adds indexes that enlarge the definitions. A relationship that is not
  // enforced gets no index and no check.
  if (!r.enforced) return;
  int ti = TableNumber(r.table), fi = TableNumber(r.foreignTable);
  Table& table = tables_[static_cast<size_t>(ti)];
  Table& foreign = tables_[static_cast<size_t>(fi)];
  auto columnOf = [](const Table& t, const std::string& name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (Lower(t.columns[i].name) == Lower(name)) return static_cast<int>(i);
    throw Fail("internal error: no column " + name);
  };
  std::vector<int> refCols, fkCols;
  for (const auto& [a, b] : r.columns) {
    refCols.push_back(columnOf(table, a));
    fkCols.push_back(columnOf(foreign, b));
  }
  // A real index over exactly these columns (in either direction), a
  // unique one when asked for.
  auto findReal = [](const Table& t, const std::vector<int>& cols, bool unique) {
    for (size_t i = 0; i < t.indexes.size(); ++i) {
      const auto& x = t.indexes[i];
      if (x.columns.size() != cols.size() || (unique && !(x.flags & 0x01))) continue;
      bool same = true;
      // The columns must match in the same order; their direction does not matter.
      for (size_t k = 0; k < cols.size(); ++k) same = same && x.columns[k].first == cols[k];
      if (same) return static_cast<int>(i);
    }
    return -1;
  };
  int refReal = findReal(table, refCols, true);
  if (refReal < 0)
    throw Fail("relationship '" + r.name + "': table '" + r.table +
               "' needs a primary key or unique index on exactly the related columns");
  std::string primaryName;
  // The letters C to Z allow 24 names, so a table can be the referenced side of that many
  // relationships at most, fewer if its own indexes use such names.
  for (char letter = 'C'; letter <= 'Z' && primaryName.empty(); ++letter) {
    std::string candidate = std::string(".r") + letter;
    bool taken = false;
    for (const auto& l : table.logical) taken = taken || Lower(l.name) == Lower(candidate);
    if (!taken) primaryName = candidate;
  }
  if (primaryName.empty()) throw Fail("table '" + r.table + "' is the referenced side of too many relationships");
  LogicalIndex primary;
  primary.name = primaryName;
  primary.real = refReal;
  primary.kind = 2;
  primary.relSide = 1;
  primary.relTable = fi;
  primary.cascadeUpdates = r.cascadeUpdates ? 0x01 : 0;
  primary.cascadeDeletes = r.cascadeDeletes ? 0x01 : 0;
  table.logical.push_back(primary);
  size_t primaryAt = table.logical.size() - 1;

  LogicalIndex secondary = primary;
  secondary.name = r.name;
  secondary.relSide = 2;
  secondary.relTable = ti;
  // The two sides point at each other by position. This one is known already; the referenced side
  // gets its counterpart below, after the second index has been appended. A table related to
  // itself has both in one list, for example at places 1 and 2.
  secondary.relIndex = static_cast<int>(primaryAt);
  int fkReal = findReal(foreign, fkCols, r.oneToOne);
  if (fkReal < 0 && r.oneToOne)
    throw Fail("relationship '" + r.name +
               "': a one-to-one relationship needs a primary key or unique index on "
               "exactly the related columns of table '" +
               r.foreignTable + "'");
  // No index covers the foreign columns yet, so a plain ascending one is added. Flags 80 leave it
  // neither unique nor required, as many rows may refer to one and a foreign key may be Null.
  if (fkReal < 0) {
    RealIndex x;
    for (int c : fkCols) x.columns.push_back({c, true});
    x.flags = 0x80;
    x.name = r.name;
    foreign.indexes.push_back(std::move(x));
    fkReal = static_cast<int>(foreign.indexes.size() - 1);
  }
  secondary.real = fkReal;
  foreign.logical.push_back(secondary);
  tables_[static_cast<size_t>(ti)].logical[primaryAt].relIndex = static_cast<int>(foreign.logical.size() - 1);

  // Each side notes its own columns in the order of the pairs. AddRow gathers the keys from these
  // lists, so they must be in place before the first row.
  Table::KeyCheck referenced, referencing;
  referenced.relationship = referencing.relationship = number;
  referenced.columns = refCols;
  referencing.columns = fkCols;
  referencing.referencing = true;
  table.checks.push_back(std::move(referenced));
  foreign.checks.push_back(std::move(referencing));
}

// Every foreign key of an enforced relationship has its row.
void Writer::CheckIntegrity(const std::vector<JetRelationship>& rels) {
  for (size_t i = 0; i < rels.size(); ++i) {
    const JetRelationship& r = rels[i];
    if (!r.enforced) continue;
    Table::KeyCheck* referenced = nullptr;
    for (auto& c : tables_[static_cast<size_t>(TableNumber(r.table))].checks)
      if (c.relationship == i && !c.referencing) referenced = &c;
    if (!referenced) throw Fail("internal error: relationship '" + r.name + "' has no keys to check against");
    // Both sides in key order, walked together: a foreign key is missing
    // when the referenced side has passed it without meeting it. The row
    // named is the first that refers to nothing.
    for (auto& c : tables_[static_cast<size_t>(TableNumber(r.foreignTable))].checks) {
      if (c.relationship != i || !c.referencing) continue;
      uint32_t missing = UINT32_MAX;
      referenced->keys.Start(spill_);
      c.keys.Start(spill_);
      const IndexEntry* have = referenced->keys.Next();
      while (const IndexEntry* want = c.keys.Next()) {
        while (have && have->key < want->key) have = referenced->keys.Next();
        if (!have || have->key != want->key) missing = std::min(missing, want->ordinal);
      }
      c.keys.Clear();
      if (missing != UINT32_MAX)
        throw Fail("relationship '" + r.name + "': row " + std::to_string(missing) + " of table '" + r.foreignTable +
                   "' refers to no row of table '" + r.table + "'");
    }
    referenced->keys.Clear();
  }
}

// A catalog object (MSysObjects row) and its access entries.
void Writer::AddCatalogObject(int32_t id, int32_t parent, const std::string& name, int16_t type, int32_t flags,
                              const std::string& props, const std::vector<std::string>& sids) {
  // Adds the object's row and one MSysACEs row per SID. The id must be final: for a table it is
  // the definition page, so PlaceTable has to come first.
  auto row = SystemRow(objects_, {{"Id", std::to_string(id)},
                                  {"ParentId", std::to_string(parent)},
                                  {"Name", name},
                                  {"Type", std::to_string(type)},
                                  {"Flags", std::to_string(flags)}});
  // Dates, owner and properties are ready-made bytes and are put straight into the cells, without
  // passing through EncodeValue.
  for (const char* date : {"DateCreate", "DateUpdate"}) {
    Cell& c = row[ColumnIndex(objects_, date)];
    c.present = true;
    c.data.resize(8);
    std::memcpy(c.data.data(), &created_, 8);
  }
  Cell& owner = row[ColumnIndex(objects_, "Owner")];
  owner.present = true;
  owner.data = owner_;
  if (!props.empty()) {
    Cell& c = row[ColumnIndex(objects_, "LvProp")];
    c.present = true;
    c.data = props;
  }
  AddRow(objects_, row);
  for (const auto& sid : sids) {
    auto ace = SystemRow(aces_, {{"ObjectId", std::to_string(id)}, {"ACM", "1048575"}});  // full access
    Cell& c = ace[ColumnIndex(aces_, "SID")];
    c.present = true;
    c.data = sid;
    AddRow(aces_, ace);
  }
}

// A row of a system table from values as text (see JetType); the columns
// not named are Null (No for Yes/No).
std::vector<Cell> Writer::SystemRow(const Table& s, const std::vector<std::pair<const char*, Value>>& values) {
  std::vector<Cell> row(s.columns.size());
  for (const auto& [name, value] : values) {
    // An absent value leaves its cell not present, which is Null, or No in a Yes/No column.
    if (!value) continue;
    const Column& c = s.columns[static_cast<size_t>(ColumnIndex(s, name))];
    std::string what;
    if (!EncodeValue(c, *value, row[c.number], what)) throw Fail(s.name + "." + name + ": " + what);
  }
  return row;
}

// The template's MSysDb row keeps its LvProp on a long-value page (a
// 12-byte header in the row): the header is written over with one for the
// new blob, whose bytes go to a long-value page as any new value's, and
// the old value's row is marked deleted. The row itself keeps its size.
void Writer::ReplaceDatabaseProperties(const std::string& blob) {
  if (blob.size() < 4 || blob.compare(0, 4, std::string("MR2\0", 4)) != 0)
    throw Fail("the database properties are not a Jet 4 property blob");
  const int colName = ColumnIndex(objects_, "Name"), colType = ColumnIndex(objects_, "Type");
  const int colProps = ColumnIndex(objects_, "LvProp");
  Column& props = objects_.columns[static_cast<size_t>(colProps)];
  for (auto [page, row] : LiveRows(objects_)) {
    auto cells = DecodeRow(objects_, file_.Get(page), row);
    if (Utf8FromUtf16(Utf16FromBytes(cells[colName].data)) != "MSysDb" || cells[colType].data.size() != 2 ||
        Get16(reinterpret_cast<const uint8_t*>(cells[colType].data.data())) != 2)
      continue;
    // Where the value lies in the row, found as DecodeRow finds it.
    auto [start, end] = data_page::RowSpan(file_.Get(page), row);
    const size_t len = end - start;
    const uint8_t* r = &file_.Get(page)[start];
    const size_t maskLen = (Get16(r) + 7) / 8;
    const uint32_t nvar = Get16(r + len - maskLen - 2);
    if (static_cast<uint32_t>(props.varIndex) + 1 > nvar) break;
    const uint32_t a = Get16(r + len - maskLen - 4 - 2 * props.varIndex);
    const uint32_t b = Get16(r + len - maskLen - 4 - 2 * (props.varIndex + 1));
    if (b != a + 12 || (r[a + 3] & 0xC0) != 0x40) break;  // not a value on a long-value page
    const uint32_t old = Get32(r + a + 4);
    {
      // The same properties as the template's: nothing to change.
      const Bytes& lvalPage = file_.Get(old >> 8);
      if ((old & 0xFF) < data_page::Rows(lvalPage)) {
        auto [from, to] = data_page::RowSpan(lvalPage, old & 0xFF);
        if (to - from == blob.size() && std::memcmp(&lvalPage[from], blob.data(), blob.size()) == 0) return;
      }
    }
    const std::string header = LongValue(objects_, props, blob, false);
    std::memcpy(&file_.Get(page)[start + a], header.data(), 12);
    Bytes& lval = file_.Get(old >> 8);
    const uint32_t oldRow = old & 0xFF;
    if (oldRow < data_page::Rows(lval)) Put16(&lval[14 + 2 * oldRow], Get16(&lval[14 + 2 * oldRow]) | 0x8000);
    return;
  }
  throw Fail("internal error: the template's MSysDb holds its properties otherwise");
}

void Writer::Run(const std::vector<JetTable>& descs, const std::vector<JetRelationship>& rels,
                 const std::vector<JetQuery>& queries, const RowSource& source, const std::string& databaseProperties) {
  if (format_ == FileFormat::Ace14)
    file_.LoadTemplate(jet_writer_template_ace14, jet_writer_template_ace14_size);
  else if (format_ == FileFormat::Ace12)
    file_.LoadTemplate(jet_writer_template_ace12, jet_writer_template_ace12_size);
  else
    file_.LoadTemplate(jet_writer_template, jet_writer_template_size);
  globalMap_ = -1;
  objects_.name = "MSysObjects";
  LoadSystemTable(objects_, 2);

  // The catalog: where MSysACEs is, the owner of new objects, and the access
  // entries of the Tables container that new tables inherit.
  int colId = ColumnIndex(objects_, "Id"), colName = ColumnIndex(objects_, "Name");
  int colOwner = ColumnIndex(objects_, "Owner");
  uint32_t acesPage = 0, relationshipsPage = 0, queriesPage = 0;
  int32_t nextSynthetic = INT32_MIN;
  std::string owner("\xA6\x33", 2);
  std::set<std::string> names;
  for (auto [page, row] : LiveRows(objects_)) {
    auto cells = DecodeRow(objects_, file_.Get(page), row);
    std::string name = Utf8FromUtf16(Utf16FromBytes(cells[colName].data));
    names.insert(Lower(name));
    int32_t id = static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(cells[colId].data.data())));
    if (name == "MSysACEs") acesPage = static_cast<uint32_t>(id) & 0x00FFFFFF;
    if (name == "MSysRelationships") relationshipsPage = static_cast<uint32_t>(id) & 0x00FFFFFF;
    if (name == "MSysQueries") queriesPage = static_cast<uint32_t>(id) & 0x00FFFFFF;
    if (id < 0) nextSynthetic = std::max(nextSynthetic, id + 1);
    if (name == "MSysDb" && cells[colOwner].present) owner = cells[colOwner].data;
  }
  if (acesPage == 0) throw Fail("internal error: the template has no MSysACEs");
  aces_.name = "MSysACEs";
  LoadSystemTable(aces_, acesPage);
  int aceObject = ColumnIndex(aces_, "ObjectId"), aceSid = ColumnIndex(aces_, "SID");
  std::vector<std::string> sids, relationshipSids;
  for (auto [page, row] : LiveRows(aces_)) {
    auto cells = DecodeRow(aces_, file_.Get(page), row);
    if (!cells[aceObject].present) continue;
    int32_t object = static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(cells[aceObject].data.data())));
    if (object == kTablesContainer) sids.push_back(cells[aceSid].data);
    if (object == kRelationshipsContainer) relationshipSids.push_back(cells[aceSid].data);
  }
  if (sids.empty()) sids.push_back(std::string("\xA6\x33", 2));
  if (relationshipSids.empty()) relationshipSids.push_back(std::string("\xA6\x33", 2));
  owner_ = owner;
  if (relationshipsPage == 0) throw Fail("internal error: the template has no MSysRelationships");
  relationships_.name = "MSysRelationships";
  LoadSystemTable(relationships_, relationshipsPage);
  if (queriesPage == 0) throw Fail("internal error: the template has no MSysQueries");
  queries_.name = "MSysQueries";
  LoadSystemTable(queries_, queriesPage);
  if (!databaseProperties.empty()) ReplaceDatabaseProperties(databaseProperties);

  // Names are compared as Access compares them: by their sort keys, which
  // fold case (also beyond ASCII) the way the catalog's unique index does,
  // in the sort order of the catalog's Name column.
  const bool names2010 = objects_.columns[static_cast<size_t>(colName)].general2010;
  auto nameKey = [names2010](const std::u16string& u) { return names2010 ? General2010TextKey(u) : GeneralTextKey(u); };
  std::set<Bytes> taken;
  for (const auto& n : names) {
    std::u16string u;
    Utf8ToUtf16(n, u);
    taken.insert(nameKey(u));
  }
  for (const auto& desc : descs) {
    std::u16string u;
    Utf8ToUtf16(desc.name, u);
    if (!taken.insert(nameKey(u)).second)
      throw Fail("table name '" + desc.name + "' is taken by a system object or another table");
  }
  // Queries live beside the tables, under the Tables container: their
  // names are taken from the same set. Their rows are cut before anything
  // is written.
  std::vector<std::vector<QueryRow>> queryRows;
  std::vector<std::string> queryProps;
  for (const auto& q : queries) {
    CheckName("query", q.name);
    std::u16string u;
    Utf8ToUtf16(q.name, u);
    if (!taken.insert(nameKey(u)).second)
      throw Fail("query name '" + q.name + "' is taken by a system object, a table or another query");
    // A pass-through query's connect string goes in a Text(255) column; it
    // may hold a password, so it is never quoted in a message.
    if (!q.connect.empty()) {
      std::u16string connect;
      Utf8ToUtf16(q.connect, connect);
      if (connect.size() > 255)
        throw Fail("query '" + q.name + "': its connect string is longer than the 255 characters Access keeps");
    }
    try {
      queryRows.push_back(q.connect.empty() ? QueryRows(q.sql) : PassThroughRows(q.sql, q.connect));
    } catch (const std::runtime_error& e) {
      throw Fail("query '" + q.name + "': " + e.what());
    }
    // The query's own properties, then its text as written; a text too long
    // for a property is left to the rows (a reader then gives it as Access
    // would write it).
    std::vector<Property> own;
    for (const auto& p : q.properties)
      if (Lower(p.name) != "sql" && Lower(p.name) != "connect") own.push_back(p);
    std::vector<StoredProp> props = EncodeProperties(own, "query '" + q.name + "', ");
    try {
      for (auto& p : EncodeProperties({{"SQL", q.sql, JetType::Memo}}, "")) props.push_back(std::move(p));
    } catch (const Fail&) {
    }
    queryProps.push_back(props.empty() ? std::string() : PropertyBlob({{"", std::move(props)}}));
  }

  // Definitions and catalog rows.
  for (const auto& desc : descs) {
    tables_.emplace_back();
    DefineTable(tables_.back(), desc);
  }
  for (size_t i = 0; i < rels.size(); ++i) AddRelationshipIndexes(rels[i], i);
  for (auto& t : tables_) {
    if (t.logical.size() > 32) throw Fail("table '" + t.name + "' has more than 32 indexes");
    PlaceTable(t);
  }
  for (auto& t : tables_)
    AddCatalogObject(static_cast<int32_t>(t.tdefPage), kTablesContainer, t.name, 1, 0, t.props, sids);
  // Relationships: objects of their own (synthetic negative ids after the
  // largest in use, under the Relationships container, with its access
  // entries) and one MSysRelationships row per column pair.
  for (size_t i = 0; i < rels.size(); ++i) {
    const JetRelationship& r = rels[i];
    int32_t grbit = (r.oneToOne ? 0x1 : 0) | (r.enforced ? 0 : 0x2) | (r.cascadeUpdates ? 0x100 : 0) |
                    (r.cascadeDeletes ? 0x1000 : 0);
    if (nextSynthetic == INT32_MAX) throw Fail("internal error: no object id left");
    AddCatalogObject(nextSynthetic++, kRelationshipsContainer, r.name, 8, 0, "", relationshipSids);
    for (size_t k = 0; k < r.columns.size(); ++k) {
      const Table& table = tables_[static_cast<size_t>(TableNumber(r.table))];
      const Table& foreign = tables_[static_cast<size_t>(TableNumber(r.foreignTable))];
      auto exact = [](const Table& t, const std::string& name) {
        for (const auto& c : t.columns)
          if (Lower(c.name) == Lower(name)) return c.name;
        return name;
      };
      auto row = SystemRow(relationships_, {{"szRelationship", r.name},
                                            {"grbit", std::to_string(grbit)},
                                            {"ccolumn", std::to_string(r.columns.size())},
                                            {"icolumn", std::to_string(k)},
                                            {"szObject", foreign.name},
                                            {"szColumn", exact(foreign, r.columns[k].second)},
                                            {"szReferencedObject", table.name},
                                            {"szReferencedColumn", exact(table, r.columns[k].first)}});
      AddRow(relationships_, row);
    }
  }

  // Saved queries: objects under the Tables container (with its access
  // entries), and their rows in MSysQueries; rows of one attribute are told
  // apart by Order, 00 00 00 01 upwards as Access numbers them.
  for (size_t i = 0; i < queries.size(); ++i) {
    if (nextSynthetic == INT32_MAX) throw Fail("internal error: no object id left");
    int32_t id = nextSynthetic++;
    // The object's flags carry the query type: 0 select, 16 crosstab,
    // 32 delete, 48 update, 64 append, 80 make-table, 96 data definition,
    // 112 pass-through, 128 union.
    int32_t flags = 0;
    for (const auto& q : queryRows[i])
      if (q.attribute == 1) flags = QueryObjectFlags(q.flag.value_or(1));
    AddCatalogObject(id, kTablesContainer, queries[i].name, 5, flags, queryProps[i], sids);
    std::map<int, uint32_t> order;
    for (const auto& q : queryRows[i]) {
      uint32_t k = ++order[q.attribute];
      std::string orderBytes = {0, static_cast<char>(k >> 16), static_cast<char>(k >> 8), static_cast<char>(k)};
      auto row = SystemRow(queries_, {{"ObjectId", std::to_string(id)},
                                      {"Attribute", std::to_string(q.attribute)},
                                      {"Order", orderBytes},
                                      {"Name1", q.name1.empty() ? Value() : Value(q.name1)},
                                      {"Name2", q.name2.empty() ? Value() : Value(q.name2)},
                                      {"Expression", q.expression.empty() ? Value() : Value(q.expression)},
                                      {"Flag", q.flag ? Value(std::to_string(*q.flag)) : Value()},
                                      {"LvExtra", q.extra ? Value(std::to_string(*q.extra)) : Value()}});
      AddRow(queries_, row);
    }
  }

  // Rows.
  for (size_t ti = 0; ti < tables_.size(); ++ti) {
    Table& t = tables_[ti];
    const JetTable& desc = *t.desc;
    size_t next = 0;
    t.lastAuto = std::max<int64_t>(t.lastAuto, std::clamp<int64_t>(desc.lastAutonumber, 0, INT32_MAX));
    // The row and its cells are filled anew for each row, in place: their
    // strings keep their storage from row to row.
    Row row;
    std::vector<Cell> cells(t.columns.size());
    for (;;) {
      if (source) {
        if (!source(ti, row)) break;
      } else {
        if (next >= desc.rows.size()) break;
        row = desc.rows[next++];
      }
      size_t rowNumber = static_cast<size_t>(t.rows) + 1;
      if (row.size() != t.columns.size())
        throw Fail("table '" + t.name + "', row " + std::to_string(rowNumber) + ": " + std::to_string(row.size()) +
                   " values for " + std::to_string(t.columns.size()) + " columns");
      for (auto& c : t.columns) {
        const bool counter = c.autonumber && c.type == kLong;
        if (counter && !row[c.number]) {
          if (t.lastAuto >= INT32_MAX) throw Fail("table '" + t.name + "': the autonumber passed 2147483647");
          row[c.number] = std::to_string(t.lastAuto + 1);
        }
        Encode(t, c, row[c.number], rowNumber, cells[c.number]);
        if (counter) {
          int64_t v = static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(cells[c.number].data.data())));
          t.lastAuto = std::max(t.lastAuto, v);
        }
      }
      if (t.rows >= UINT32_MAX) throw Fail("table '" + t.name + "' has too many rows");
      AddRow(t, cells);
    }
    // Its last pages stay as they are: write them out.
    if (t.dataPage) file_.Release(t.dataPage);
    for (auto& c : t.columns)
      if (c.longPage) file_.Release(c.longPage);
  }

  // Indexes, definitions, usage maps, page 0.
  for (auto& t : tables_)
    for (auto& x : t.indexes) BuildIndex(t, x);
  CheckIntegrity(rels);
  for (Table* s : {&objects_, &aces_, &relationships_, &queries_}) {
    for (size_t i = 0; i < s->indexes.size(); ++i) {
      BuildIndex(*s, s->indexes[i]);
      Bytes& p = file_.Get(s->tdefPage);
      uint8_t* unique = &p[63 + 12 * i + 4];
      Put32(unique, Get32(unique) + s->indexes[i].uniqueAdded);
    }
    Put32(&file_.Get(s->tdefPage)[16], static_cast<uint32_t>(s->rows));
  }
  for (auto& t : tables_) WriteDefinition(t);
  for (auto& m : maps_) WriteMap(m);
  WriteGlobalMap();
  WritePageZero();
  file_.ReleaseAll();
}

// Names of tables and columns: 1 to 64 characters, no control characters,
// none of . ! ` [ ], not starting with a space.
void CheckName(const std::string& what, const std::string& name) {
  // The length is counted in UTF-16 units. This runs before a name is converted elsewhere, so
  // later conversions of these names cannot fail.
  std::u16string u;
  if (!Utf8ToUtf16(name, u)) throw Fail(what + " name is not valid UTF-8");
  if (u.empty() || u.size() > 64) throw Fail(what + " name '" + name + "' must have 1 to 64 characters");
  for (char16_t c : u)
    if (c < 0x20 || c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']')
      throw Fail(what + " name '" + name + "' holds a character Access does not allow in names");
  if (u[0] == u' ') throw Fail(what + " name '" + name + "' starts with a space");
}

void CheckRelationships(const std::vector<JetTable>& descs, const std::vector<JetRelationship>& rels);

void CheckDefinitions(const std::vector<JetTable>& descs, const std::vector<JetRelationship>& rels) {
  std::set<std::string> tables;
  for (const auto& t : descs) {
    CheckName("table", t.name);
    if (!tables.insert(Lower(t.name)).second) throw Fail("table '" + t.name + "' is named twice");
    if (t.columns.empty()) throw Fail("table '" + t.name + "' has no columns");
    if (t.columns.size() > 255) throw Fail("table '" + t.name + "' has more than 255 columns");
    std::set<std::string> cols;
    int autos = 0;
    for (const auto& c : t.columns) {
      CheckName("column", c.name);
      std::string where = "table '" + t.name + "', column '" + c.name + "': ";
      if (!cols.insert(Lower(c.name)).second) throw Fail(where + "named twice");
      if (c.type == JetType::Text && (c.size < 1 || c.size > 255))
        throw Fail(where + "a Text size must be 1 to 255 characters");
      if (c.type == JetType::Binary && (c.size < 1 || c.size > 255))
        throw Fail(where + "a Binary size must be 1 to 255 bytes");
      if (c.type == JetType::Decimal && (c.precision < 1 || c.precision > 28 || c.scale < 0 || c.scale > c.precision))
        throw Fail(where + "a Decimal needs precision 1 to 28 and scale 0 to the precision");
      if (c.autonumber && c.type != JetType::Long && c.type != JetType::GUID)
        throw Fail(where + "only a Long or GUID column can be an autonumber");
      autos += c.autonumber ? 1 : 0;
    }
    if (autos > 1) throw Fail("table '" + t.name + "' has more than one autonumber column");
    if (t.primaryKey.size() > 10) throw Fail("table '" + t.name + "': a primary key has at most 10 columns");
    std::set<std::string> keyCols;
    for (const auto& k : t.primaryKey) {
      auto it = std::find_if(t.columns.begin(), t.columns.end(),
                             [&](const JetColumn& c) { return Lower(c.name) == Lower(k); });
      if (it == t.columns.end()) throw Fail("table '" + t.name + "': primary key column '" + k + "' does not exist");
      if (it->type == JetType::Memo || it->type == JetType::OLE)
        throw Fail("table '" + t.name + "': a Memo or OLE column cannot be in the primary key");
      if (!keyCols.insert(Lower(k)).second)
        throw Fail("table '" + t.name + "': primary key column '" + k + "' is named twice");
    }
    std::set<std::string> indexNames;
    if (!t.primaryKey.empty()) indexNames.insert("primarykey");
    for (const auto& ix : t.indexes) {
      CheckName("index", ix.name);
      std::string where = "table '" + t.name + "', index '" + ix.name + "': ";
      if (!indexNames.insert(Lower(ix.name)).second) throw Fail(where + "the name is taken by another index");
      if (ix.columns.empty() || ix.columns.size() > 10) throw Fail(where + "an index has 1 to 10 columns");
      std::set<std::string> seen;
      for (const auto& k : ix.columns) {
        auto it = std::find_if(t.columns.begin(), t.columns.end(),
                               [&](const JetColumn& c) { return Lower(c.name) == Lower(k.name); });
        if (it == t.columns.end()) throw Fail(where + "column '" + k.name + "' does not exist");
        if (it->type == JetType::Memo || it->type == JetType::OLE)
          throw Fail(where + "a Memo or OLE column cannot be indexed");
        if (!seen.insert(Lower(k.name)).second) throw Fail(where + "column '" + k.name + "' is named twice");
      }
    }
  }
  CheckRelationships(descs, rels);
}

// Relationships: names unique, tables and columns that exist, pairs of
// the same type, cascades only where the relationship is enforced.
void CheckRelationships(const std::vector<JetTable>& descs, const std::vector<JetRelationship>& rels) {
  // Holds sort keys, so names that differ only in case count as the same, also beyond ASCII.
  std::set<Bytes> names;
  auto tableOf = [&](const std::string& name) -> const JetTable* {
    for (const auto& t : descs)
      if (Lower(t.name) == Lower(name)) return &t;
    return nullptr;
  };
  auto columnOf = [](const JetTable& t, const std::string& name) -> const JetColumn* {
    for (const auto& c : t.columns)
      if (Lower(c.name) == Lower(name)) return &c;
    return nullptr;
  };
  for (const auto& r : rels) {
    CheckName("relationship", r.name);
    std::string where = "relationship '" + r.name + "': ";
    std::u16string u;
    Utf8ToUtf16(r.name, u);
    if (!names.insert(GeneralTextKey(u)).second) throw Fail(where + "the name is given twice");
    const JetTable* table = tableOf(r.table);
    const JetTable* foreign = tableOf(r.foreignTable);
    if (!table) throw Fail(where + "table '" + r.table + "' is not written");
    if (!foreign) throw Fail(where + "table '" + r.foreignTable + "' is not written");
    if (r.columns.empty() || r.columns.size() > 10) throw Fail(where + "a relationship has 1 to 10 column pairs");
    std::set<std::string> seenA, seenB;
    for (const auto& [a, b] : r.columns) {
      const JetColumn* ca = columnOf(*table, a);
      const JetColumn* cb = columnOf(*foreign, b);
      if (!ca) throw Fail(where + "column '" + a + "' of table '" + r.table + "' does not exist");
      if (!cb) throw Fail(where + "column '" + b + "' of table '" + r.foreignTable + "' does not exist");
      // A column may stand in one pair only on each side; repeated columns would match no index,
      // as an index names a column once.
      if (!seenA.insert(Lower(a)).second || !seenB.insert(Lower(b)).second)
        throw Fail(where + "a column is named in two pairs");
      if (ca->type == JetType::Memo || ca->type == JetType::OLE || cb->type == JetType::Memo ||
          cb->type == JetType::OLE)
        throw Fail(where + "a Memo or OLE column cannot be related");
      // Both sides are compared as key bytes, so the types must agree. For Decimal the scale
      // matters because the key holds the unscaled number: 12.5 is 125 with scale 1 but 1250 with
      // scale 2. Text sizes may differ, as the key depends on the text alone.
      if (ca->type != cb->type ||
          (ca->type == JetType::Decimal && (ca->precision != cb->precision || ca->scale != cb->scale)))
        throw Fail(where + "columns '" + a + "' and '" + b + "' are not of the same type");
    }
    if (!r.enforced && (r.cascadeUpdates || r.cascadeDeletes))
      throw Fail(where + "cascading updates or deletes need an enforced relationship");
    if (r.enforced) {
      // Its foreign-key index on the referencing table is named after it.
      bool clash = Lower(r.name) == "primarykey" && !foreign->primaryKey.empty();
      // AddRelationshipIndexes appends an index with the relationship's name to this table without
      // looking for a clash, so the name must be free among the table's own indexes.
      for (const auto& ix : foreign->indexes) clash = clash || Lower(ix.name) == Lower(r.name);
      if (clash) throw Fail(where + "table '" + r.foreignTable + "' has an index of that name");
    }
  }
}

// The temporary file beside the target, removed unless it was renamed.
class TempFile {
 public:
  // The file is created in the target's own folder, so that it can later be renamed or linked
  // without crossing file systems. For "/data/a.mdb" the pattern is "/data/.a.mdb.writing-XXXXXX",
  // and mkostemp replaces the X's with a unique ending.
  explicit TempFile(const std::string& target) {
    std::string dir = ".", base = target;
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) {
      dir = slash == 0 ? "/" : target.substr(0, slash);
      base = target.substr(slash + 1);
    }
    dir_ = dir;
    std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".writing-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw Fail(std::string("cannot create a file in its folder: ") + std::strerror(errno));
    path_ = name.data();
  }
  // Cleans up on every way out, exceptions included: closes the descriptor if it is still open and
  // removes the file unless Kept was called.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  void Close() {
    // The content must be on disk before the file gets its final name, or a crash could leave that
    // name on an incomplete file.
    if (::fsync(fd_) != 0) throw Fail(std::string("flushing to disk failed: ") + std::strerror(errno));
    int fd = fd_;
    // Given up before close is called, so that the destructor does not close the same number again
    // when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) throw Fail(std::string("closing failed: ") + std::strerror(errno));
  }
  // Tells the destructor to leave the file alone. It clears the path, so a caller that still needs
  // it must copy it first.
  void Kept() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_, dir_;
};

// What lies at the target now: nothing, or a regular file that may be
// replaced; anything else is refused.
void CheckTarget(const std::string& path, bool replace) {
  struct stat st {};
  // lstat looks at the link itself and not at what it points to, so a symbolic link can be
  // recognised and refused below.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw Fail(std::string("cannot look at the target: ") + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) throw Fail("the target is a symbolic link; it is not written through");
  if (!S_ISREG(st.st_mode)) throw Fail("the target exists and is not a regular file");
  if (!replace) throw Fail("the file exists (replacing it was not asked for)");
}

}  // namespace

namespace {

void Write(const std::string& path, const std::vector<JetTable>& tables, const std::vector<JetRelationship>& rels,
           const std::vector<JetQuery>& queries, const std::string& databaseProperties, const RowSource& source,
           const WriteOptions& options) {
  try {
    if (path.empty()) throw Fail("no file name");
    CheckDefinitions(tables, rels);
    CheckTarget(path, options.replace);
    TempFile temp(path);
    {
      // The new file takes the owner and permissions of the one it
      // replaces; a new one gets 0666 less the umask, as any file the
      // program makes.
      struct stat replaced {};
      if (options.replace && ::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        vcl::CopyOwnerAndMode(temp.Fd(), replaced);
      else
        ::fchmod(temp.Fd(), 0666 & ~vcl::CurrentUmask());
    }
    double created = options.created ? *options.created : NowAsJetDate();
    {
      Writer writer(temp.Fd(), created, temp.Dir(), options.sortMemory, options.format);
      writer.Run(tables, rels, queries, source, databaseProperties);
    }
    temp.Close();
    CheckTarget(path, options.replace);
    if (options.replace) {
      if (::rename(temp.Path().c_str(), path.c_str()) != 0)
        throw Fail(std::string("renaming into place failed: ") + std::strerror(errno));
    } else {
      // link() fails when the target appeared meanwhile: never replaced.
      if (::link(temp.Path().c_str(), path.c_str()) != 0)
        throw Fail(std::string("putting the file in place failed: ") + std::strerror(errno));
    }
    std::string tempPath = temp.Path();
    temp.Kept();
    if (!options.replace) ::unlink(tempPath.c_str());
    int dirFd = ::open(temp.Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  } catch (const Fail& e) {
    throw WriteError("Cannot write Access file '" + path + "': " + e.what() + ".");
  } catch (const std::bad_alloc&) {
    throw WriteError("Cannot write Access file '" + path + "': out of memory.");
  } catch (const WriteError&) {
    throw;
  } catch (const std::exception& e) {
    throw WriteError("Cannot write Access file '" + path + "': " + e.what());
  }
}

}  // namespace

void WriteJet4(const std::string& path, const std::vector<JetTable>& tables, const RowSource& source,
               const WriteOptions& options) {
  Write(path, tables, {}, {}, {}, source, options);
}

void WriteJet4(const std::string& path, const JetDatabase& database, const RowSource& source,
               const WriteOptions& options) {
  Write(path, database.tables, database.relationships, database.queries, database.databaseProperties, source, options);
}

}  // namespace access_writer
