// Code-page conversion of the filer's 8-bit text.
//
// Single-byte code pages are turned into a 256-entry table once (with the C
// library's iconv) and converted by table lookup from then on. A byte that
// the code page leaves undefined maps to the code point of the same number,
// so every byte survives a round trip (0x81 in 1252 <-> U+0081). The
// multi-byte code pages 932, 936, 949 and 950 are converted with iconv on
// every call; bytes that do not form a character there map to the code point
// of the same number as well, and a character whose bytes would not read
// back as the same character counts as one the code page cannot hold.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/vcl/Filer.h"

namespace vcl {

namespace {

bool IsMultiByte(int codePage) { return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950; }

bool IsKnownSingleByte(int codePage) {
  switch (codePage) {
    case 437:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
    case 874:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
      return true;
    default:
      return false;
  }
}

std::string IconvName(int codePage) { return "CP" + std::to_string(codePage); }

// An iconv descriptor, closed on destruction.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (Ok()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }
  void Reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Decodes one well-formed UTF-8 character at s[i]; returns its length, or 0
// when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
size_t DecodeUtf8(const unsigned char* s, size_t n, size_t i, uint32_t& cp) {
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool AllAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A single-byte code page as a table both ways.
struct SingleByteTable {
  // UTF-8 form of each byte: up to 3 bytes (every code point here is in the
  // basic plane), and its length.
  char utf8[256][3];
  uint8_t utf8Len[256];
  std::unordered_map<uint32_t, uint8_t> fromCodePoint;  // bytes 0x80..0xFF only
};

std::unique_ptr<SingleByteTable> FinishSingleByte(std::unique_ptr<SingleByteTable> t, uint32_t (&cps)[256],
                                                  const bool (&defined)[256]);

// Windows-1252, the forms' default code page, as the C library's iconv
// maps it (0 for the five bytes it leaves undefined): so that a command on
// a form of that code page loads no iconv module at its start.
// tests/filer/CodePageTest.cpp compares it with iconv.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::unique_ptr<SingleByteTable> BuildSingleByte(int codePage) {
  auto t = std::make_unique<SingleByteTable>();
  uint32_t cps[256];
  bool defined[256];
  if (codePage == 1252) {
    for (int b = 0; b < 256; ++b) {
      const uint32_t cp = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<uint32_t>(b);
      defined[b] = cp != 0 || b == 0;
      cps[b] = defined[b] ? cp : static_cast<uint32_t>(b);
    }
    return FinishSingleByte(std::move(t), cps, defined);
  }
  IconvHandle cd("UTF-32LE", IconvName(codePage).c_str());
  if (!cd.Ok()) return nullptr;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[16];
    char* ip = &in;
    size_t il = 1;
    char* op = reinterpret_cast<char*>(out);
    size_t ol = sizeof out;
    cd.Reset();
    size_t r = iconv(cd.Get(), &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) iconv(cd.Get(), nullptr, nullptr, &op, &ol);
    size_t produced = sizeof out - ol;
    uint32_t cp = 0;
    if (r != static_cast<size_t>(-1) && il == 0 && produced == 4) {
      cp = static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 | static_cast<uint32_t>(out[2]) << 16 |
           static_cast<uint32_t>(out[3]) << 24;
    }
    // Only a byte that converts to exactly one basic-plane character is
    // taken as defined; anything else stands for itself.
    defined[b] = produced == 4 && cp < 0x10000 && (b < 0x80 ? cp == static_cast<uint32_t>(b) : true);
    cps[b] = defined[b] ? cp : static_cast<uint32_t>(b);
  }
  return FinishSingleByte(std::move(t), cps, defined);
}

// The table from each byte's code point (`defined` false: the byte has
// none and stands for itself); nullptr when ASCII is not ASCII.
std::unique_ptr<SingleByteTable> FinishSingleByte(std::unique_ptr<SingleByteTable> t, uint32_t (&cps)[256],
                                                  const bool (&defined)[256]) {
  // ASCII must be ASCII: the readers and writers copy it without lookup.
  for (int b = 0; b < 0x80; ++b)
    if (cps[b] != static_cast<uint32_t>(b)) return nullptr;
  for (int b = 0x80; b < 256; ++b)
    if (defined[b]) t->fromCodePoint.emplace(cps[b], static_cast<uint8_t>(b));
  for (int b = 0x80; b < 256; ++b) {
    if (defined[b]) continue;
    // The code point of an undefined byte's own number could already belong
    // to a defined byte; then the byte keeps a private-use code point so the
    // round trip still holds.
    if (t->fromCodePoint.count(cps[b])) cps[b] = 0xF700 + static_cast<uint32_t>(b);
    t->fromCodePoint.emplace(cps[b], static_cast<uint8_t>(b));
  }
  for (int b = 0; b < 256; ++b) {
    std::string u;
    AppendUtf8(u, cps[b]);
    std::memcpy(t->utf8[b], u.data(), u.size());
    t->utf8Len[b] = static_cast<uint8_t>(u.size());
  }
  return t;
}

// Single-byte tables, built once per code page and kept for the process.
const SingleByteTable* SingleByte(int codePage) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<SingleByteTable>> tables;
  std::lock_guard<std::mutex> lock(mu);
  auto it = tables.find(codePage);
  if (it == tables.end()) it = tables.emplace(codePage, BuildSingleByte(codePage)).first;
  return it->second.get();
}

// iconv descriptors of the multi-byte code pages, one set per thread (a
// descriptor carries conversion state).
struct MultiByteConverters {
  std::unique_ptr<IconvHandle> toUtf8, fromUtf8;
};

MultiByteConverters& MultiByte(int codePage) {
  thread_local std::map<int, MultiByteConverters> conv;
  auto& c = conv[codePage];
  if (!c.toUtf8) {
    c.toUtf8 = std::make_unique<IconvHandle>("UTF-8", IconvName(codePage).c_str());
    c.fromUtf8 = std::make_unique<IconvHandle>(IconvName(codePage).c_str(), "UTF-8");
  }
  return c;
}

std::string MultiByteToUtf8(const std::string& bytes, int codePage) {
  const IconvHandle& cd = *MultiByte(codePage).toUtf8;
  cd.Reset();
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 8);
  char* ip = const_cast<char*>(bytes.data());
  size_t il = bytes.size();
  char chunk[1024];
  while (il > 0) {
    char* op = chunk;
    size_t ol = sizeof chunk;
    size_t r = iconv(cd.Get(), &ip, &il, &op, &ol);
    out.append(chunk, static_cast<size_t>(op - chunk));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A byte that starts no character (or an incomplete one at the end)
      // stands for itself.
      AppendUtf8(out, static_cast<unsigned char>(*ip));
      ++ip;
      --il;
      cd.Reset();
    }
  }
  char* op = chunk;
  size_t ol = sizeof chunk;
  iconv(cd.Get(), nullptr, nullptr, &op, &ol);
  out.append(chunk, static_cast<size_t>(op - chunk));
  return out;
}

bool Utf8ToMultiByte(const std::string& utf8, int codePage, std::string& out) {
  const IconvHandle& cd = *MultiByte(codePage).fromUtf8;
  cd.Reset();
  std::string result;
  result.reserve(utf8.size() + 8);
  char* ip = const_cast<char*>(utf8.data());
  size_t il = utf8.size();
  char chunk[1024];
  for (;;) {
    char* op = chunk;
    size_t ol = sizeof chunk;
    size_t r = il ? iconv(cd.Get(), &ip, &il, &op, &ol) : iconv(cd.Get(), nullptr, nullptr, &op, &ol);
    result.append(chunk, static_cast<size_t>(op - chunk));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      return false;  // not UTF-8, or a character the code page has no bytes for
    }
    if (!il) break;
  }
  // iconv may map a character to the bytes of a similar one (a best fit);
  // only an exact round trip counts as holding the text.
  if (MultiByteToUtf8(result, codePage) != utf8) return false;
  out = std::move(result);
  return true;
}

}  // namespace

void CheckCodePage(int codePage) {
  if (IsKnownSingleByte(codePage)) {
    if (SingleByte(codePage)) return;
  } else if (IsMultiByte(codePage)) {
    auto& c = MultiByte(codePage);
    if (c.toUtf8->Ok() && c.fromUtf8->Ok()) return;
  }
  throw EFilerError(Format("Code page %d is not supported", codePage));
}

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
  if (AllAscii(bytes)) {
    CheckCodePage(codePage);
    return bytes;
  }
  if (IsMultiByte(codePage)) {
    CheckCodePage(codePage);
    return MultiByteToUtf8(bytes, codePage);
  }
  const SingleByteTable* t = IsKnownSingleByte(codePage) ? SingleByte(codePage) : nullptr;
  if (!t) throw EFilerError(Format("Code page %d is not supported", codePage));
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out.append(t->utf8[c], t->utf8Len[c]);
  return out;
}

bool Utf8ToCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (AllAscii(utf8)) {
    CheckCodePage(codePage);
    out = utf8;
    return true;
  }
  if (IsMultiByte(codePage)) {
    CheckCodePage(codePage);
    return Utf8ToMultiByte(utf8, codePage, out);
  }
  const SingleByteTable* t = IsKnownSingleByte(codePage) ? SingleByte(codePage) : nullptr;
  if (!t) throw EFilerError(Format("Code page %d is not supported", codePage));
  std::string result;
  result.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      result += static_cast<char>(s[i++]);
      continue;
    }
    uint32_t cp;
    size_t len = DecodeUtf8(s, n, i, cp);
    if (!len) return false;
    auto it = t->fromCodePoint.find(cp);
    if (it == t->fromCodePoint.end()) return false;
    result += static_cast<char>(it->second);
    i += len;
  }
  out = std::move(result);
  return true;
}

std::string Utf16LeToUtf8(const char* data, size_t units) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = p[2 * i] | static_cast<uint32_t>(p[2 * i + 1]) << 8;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t l = p[2 * i + 2] | static_cast<uint32_t>(p[2 * i + 3]) << 8;
      if (l >= 0xDC00 && l <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string Utf8ToUtf16Le(const std::string& utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  std::string out;
  out.reserve(n * 2);
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = DecodeUtf8(s, n, i, cp);
    if (!len) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vcl
