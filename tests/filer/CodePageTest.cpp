// 8-bit text: the code-page tables, bytes the code page leaves undefined,
// multi-byte code pages, and the UTF8String fallback that keeps characters
// a code page cannot hold.
#include <gtest/gtest.h>
#include <iconv.h>

#include "filer/FilerHelpers.h"

using namespace filertest;

namespace {

// Number of characters in well-formed UTF-8 (checks the form as it goes).
int Utf8Chars(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + len > s.size()) return -1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    i += len;
    ++n;
  }
  return n;
}

std::string ReadBackString(const std::string& bytes, int codePage) {
  vcl::TMemoryStream s(bytes);
  vcl::TReader r(s, 4096, codePage);
  return r.ReadString();
}

}  // namespace

TEST(CodePage, KnownCharactersMapBothWays) {
  struct Case {
    int codePage;
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {1252, "\x80", "\xE2\x82\xAC"},                                  // euro sign
      {1252, "\x81", "\xC2\x81"},                                      // undefined: U+0081
      {1252, "\x8D\x8F\x90\x9D", "\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // the other undefined bytes
      {1252, "\x9F", "\xC5\xB8"},                                      // Y with diaeresis
      {1252, "caf\xE9", "caf\xC3\xA9"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Привет
      {1251, "\x98", "\xC2\x98"},                                                              // undefined in 1251
      {1250, "\x8A", "\xC5\xA0"},                                                              // S with caron
      {874, "\xA1", "\xE0\xB8\x81"},                                                           // Thai ko kai
      {932, "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},               // 日本語
      {932, "\xB1", "\xEF\xBD\xB1"},                                                           // half-width katakana a
      {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},                                   // 中文 (simplified)
      {950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},                                   // 中文 (traditional)
      {949, "\xC7\xD1\xB1\xB9", "\xED\x95\x9C\xEA\xB5\xAD"},                                   // 한국
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + Hex(c.bytes));
    EXPECT_EQ(Hex(vcl::CodePageToUtf8(c.bytes, c.codePage)), Hex(c.utf8));
    std::string back;
    ASSERT_TRUE(vcl::Utf8ToCodePage(c.utf8, c.codePage, back));
    EXPECT_EQ(Hex(back), Hex(c.bytes));
    // Through the writer and reader: a String of those bytes.
    std::string written = Written([&](vcl::TWriter& w) { w.WriteString(c.utf8); }, c.codePage);
    EXPECT_EQ(Hex(written), Hex(std::string{'\x06', static_cast<char>(c.bytes.size())} + c.bytes));
    EXPECT_EQ(ReadBackString(written, c.codePage), c.utf8);
  }
}

TEST(CodePage, EveryByteOfEverySingleByteCodePageSurvivesARoundTrip) {
  for (int cp : {437, 850, 852, 866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257}) {
    SCOPED_TRACE(cp);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8 = vcl::CodePageToUtf8(all, cp);
    ASSERT_EQ(Utf8Chars(utf8), 256) << "one character per byte, well-formed UTF-8";
    std::string back;
    ASSERT_TRUE(vcl::Utf8ToCodePage(utf8, cp, back));
    EXPECT_EQ(Hex(back), Hex(all));
    // Through the stream too: an LString of all 256 bytes.
    std::string written = Written([&](vcl::TWriter& w) { w.WriteString(utf8); }, cp);
    EXPECT_EQ(Hex(written.substr(5)), Hex(all));
    EXPECT_EQ(ReadBackString(written, cp), utf8);
  }
}

// Windows-1252 is built in (no iconv module to load for the default code
// page): each byte gives what the C library's iconv gives it, and a byte
// iconv leaves undefined stands for its own code point.
TEST(CodePage, TheBuiltInWindows1252IsIconvs) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char in = static_cast<char>(b), out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool converted = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    std::string expected(out, static_cast<size_t>(op - out));
    if (!converted) {
      ++undefined;
      expected = b < 0x80 ? std::string(1, in)
                          : std::string{static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    }
    EXPECT_EQ(Hex(vcl::CodePageToUtf8(std::string(1, in), 1252)), Hex(expected));
  }
  iconv_close(cd);
  EXPECT_EQ(undefined, 5);  // 0x81, 0x8D, 0x8F, 0x90, 0x9D
}

TEST(CodePage, TextTheCodePageCannotHoldIsWrittenAsUTF8String) {
  struct Case {
    int codePage;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {1252, "\xD0\x9F\xD1\x80\xD0\xB8"},                  // Cyrillic in Western
      {1252, "\xE6\x97\xA5"},                              // CJK in Western
      {1252, "\xC2\x80"},                                  // U+0080: 0x80 is the euro sign here
      {1251, "caf\xC3\xA9"},                               // é is not in 1251
      {1252, std::string(300, 'a') + "\xF0\x9F\x98\x80"},  // long, with an emoji
      {932, "\xC3\xA9"},                                   // é is not in 932
      {1252, "bad \xFF\xFE utf-8"},                        // not UTF-8 at all: kept byte for byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + Hex(c.utf8.substr(0, 40)));
    std::string unused;
    EXPECT_FALSE(vcl::Utf8ToCodePage(c.utf8, c.codePage, unused));
    std::string written = Written([&](vcl::TWriter& w) { w.WriteString(c.utf8); }, c.codePage);
    ASSERT_EQ(written[0], '\x14');
    EXPECT_EQ(written.substr(5), c.utf8);
    EXPECT_EQ(ReadBackString(written, c.codePage), c.utf8);
  }
}

TEST(CodePage, MultiByteTextComesBackAsWrittenWhateverTheWriterChose) {
  // Characters that a converter might map to a look-alike byte (a best fit)
  // must still read back as themselves.
  for (int cp : {932, 936, 949, 950}) {
    for (const std::string s : {"\xC2\xA5\\~", "\xE2\x80\x94\xE2\x80\x95", "\xEF\xBF\xA0\xC2\xA2", "x\xE3\x80\x9Cy",
                                "\xE2\x88\x92\xEF\xBC\x8D"}) {
      SCOPED_TRACE(std::to_string(cp) + ": " + Hex(s));
      std::string written = Written([&](vcl::TWriter& w) { w.WriteString(s); }, cp);
      EXPECT_EQ(ReadBackString(written, cp), s);
    }
  }
}

TEST(CodePage, BytesThatFormNoMultiByteCharacterStandForThemselves) {
  // A lone lead byte at the end, and 0x80 / 0xFF which start nothing in 932.
  EXPECT_EQ(Hex(vcl::CodePageToUtf8("a\x81", 932)), Hex("a\xC2\x81"));
  EXPECT_EQ(Utf8Chars(vcl::CodePageToUtf8("\x80\xFF\x93", 932)), 3);
}

TEST(CodePage, UnsupportedCodePageIsRefusedUpFront) {
  vcl::TMemoryStream s;
  for (int cp : {0, 12345, 65001, -1}) {
    SCOPED_TRACE(cp);
    std::string expected = "Code page " + std::to_string(cp) + " is not supported";
    try {
      vcl::TWriter w(s, 4096, cp);
      ADD_FAILURE() << "writer accepted it";
    } catch (const vcl::EFilerError& e) {
      EXPECT_EQ(e.Message, expected);
    }
    try {
      vcl::TReader r(s, 4096, cp);
      ADD_FAILURE() << "reader accepted it";
    } catch (const vcl::EFilerError& e) {
      EXPECT_EQ(e.Message, expected);
    }
  }
}

TEST(CodePage, WideStringsCarryWhatUTF16Can) {
  std::string s = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  std::string units = vcl::Utf8ToUtf16Le(s);
  EXPECT_EQ(Hex(units), "41 00 E9 00 AC 20 3D D8 00 DE");
  EXPECT_EQ(vcl::Utf16LeToUtf8(units.data(), units.size() / 2), s);
  // Malformed UTF-8 becomes U+FFFD rather than stray units.
  EXPECT_EQ(Hex(vcl::Utf8ToUtf16Le("\xC3")), "FD FF");
  // A lone low surrogate becomes U+FFFD.
  EXPECT_EQ(vcl::Utf16LeToUtf8("\x00\xDC", 1), "\xEF\xBF\xBD");
}
