// The text form: what the reader accepts (both writers' layouts), what our
// writer prints, floats that read back to the same 80 bits, and errors that
// name the line and column.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "forms/FormSupport.h"

namespace {

// A one-property form around a value's bytes: class TA, name A, property P.
std::string FormWith(const std::string& valueBytes) {
  // The 11 bytes are the mark (4), TA (1 + 2), A (1 + 1) and P (1 + 1), so a value starts at
  // offset 11. The two zeros end the property list and the list of children.
  return std::string(
             "TPF0\x02TA\x01"
             "A\x01P",
             11) +
         valueBytes + std::string("\0\0", 2);
}
std::string TextWith(const std::string& valueText) { return "object A: TA\n  P = " + valueText + "\nend\n"; }

// Takes the kind byte and the first n bytes of v as they lie in memory, so the expected bytes are
// right only on a little-endian machine, as the form stores numbers low byte first.
template <class T>
std::string Raw(uint8_t type, T v, size_t n = sizeof(T)) {
  std::string s(1, static_cast<char>(type));
  s.append(reinterpret_cast<const char*>(&v), n);
  return s;
}
// An 80-bit float has 10 bytes of content, but long double is padded to a larger size; the padding
// must not get into the form.
std::string Ext(long double v) { return Raw(5, v, 10); }
// Kind 6 has a single length byte, so s may hold at most 255 bytes. The length is not checked.
std::string Str(const std::string& s) { return std::string(1, 6) + static_cast<char>(s.size()) + s; }
std::string Ident(const std::string& s) { return std::string(1, 7) + static_cast<char>(s.size()) + s; }

struct ReadCase {
  const char* Name;
  // Only what follows "P = "; TextWith adds the rest of the form.
  std::string Text;
  std::string Value;  // the bytes of the value in the binary form
};

class TextReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextReader, ReadsTheValue) {
  const ReadCase& c = GetParam();
  // Compared as hex digits so that a failure shows the bytes in readable form, NULs included.
  EXPECT_EQ(formtest::Hex(vcl::ObjectTextToBinary(TextWith(c.Text), 1252)), formtest::Hex(FormWith(c.Value))) << c.Text;
}

// Integers take the smallest kind that holds them: 127 is Int8, 128 is Int16, 4294967296 is Int64.
// Currency is a count of ten-thousandths, so 12.3456c is 123456. A string of 256 bytes no longer
// fits kind 6 and becomes 0C with a 4-byte length. In a collection, the index of "item [5]" is
// stored as 02 05 ahead of the 01 that opens the item.
const ReadCase kReadCases[] = {
    {"OlderFloatLayout", "0.100000000000000000", Ext(0.1L)},
    {"NewerFloatLayout", " 1.00000000000000000E-0001", Ext(0.1L)},
    {"NewerFloatLayoutPositiveExponent", " 6.80000000000000000000E+0001", Ext(68.0L)},
    {"NegativeShortExponent", "-2.5e3", Ext(-2500.0L)},
    {"SingleSuffix", "1.5s", Raw<float>(15, 1.5f)},
    {"SingleSuffixOnInteger", "3S", Raw<float>(15, 3.0f)},
    {"CurrencySuffix", "12.3456c", Raw<int64_t>(16, 123456)},
    {"NegativeCurrency", "-0.5C", Raw<int64_t>(16, -5000)},
    {"DateSuffix", "45000.25d", Raw<double>(17, 45000.25)},
    {"Int8", "127", Raw<int8_t>(2, 127)},
    {"Int16", "128", Raw<int16_t>(3, 128)},
    {"Int32", "-32769", Raw<int32_t>(4, -32769)},
    {"Int64", "4294967296", Raw<int64_t>(19, 4294967296LL)},
    {"HexInteger", "$FF", Raw<int16_t>(3, 255)},
    {"HexOf32BitsIsSigned", "$FFFFFFFF", Raw<int8_t>(2, -1)},
    {"NegativeHex", "-$10", Raw<int8_t>(2, -16)},
    {"LongHexIsInt64", "$100000000", Raw<int64_t>(19, 0x100000000LL)},
    {"QuotesAndControlCharacters", "'It''s here'#13#10'next line'", Str("It's here\r\nnext line")},
    {"JoinedOverLines", "'abc' +\n    'def' + #33", Str("abcdef!")},
    {"CharacterCodes", "#65#$42'C'", Str("ABC")},
    {"CodePageByte", "'caf'#233", Str("caf\xE9")},
    {"CodePointTheCodePageHolds", "'caf'#0233#8364", Str("caf\xE9\x80")},
    {"CodePointTheCodePageLacks", "'x'#1046", std::string("\x12\x02\0\0\0x\0\x16\x04", 9)},
    {"UTF8InQuotes", "'\xE2\x82\xAC \xD0\x96'", std::string("\x12\x03\0\0\0\xAC\x20 \0\x16\x04", 11)},
    {"CodePageBytesInQuotes", "'caf\xE9'", Str("caf\xE9")},
    {"EmptyString", "''", Str("")},
    {"LongString", "'" + std::string(256, 'z') + "'", std::string("\x0C\x00\x01\0\0", 5) + std::string(256, 'z')},
    {"True", "True", "\x09"},
    {"FalseAnyCase", "false", "\x08"},
    {"Nil", "NIL", "\x0D"},
    {"Identifier", "dbLangKorean", Ident("dbLangKorean")},
    {"DottedIdentifier", "Form1.Button1", Ident("Form1.Button1")},
    {"Set", "[flA, flC]",
     std::string("\x0B\x03"
                 "flA"
                 "\x03"
                 "flC",
                 10)},
    {"EmptySet", "[]", std::string("\x0B\0", 2)},
    {"ListClosedOnTheLastLine", "(\n    'one'\n    'two')", "\x01" + Str("one") + Str("two") + std::string(1, '\0')},
    {"ListClosedOnItsOwnLine", "(\n    'one'\n    'two'\n  )", "\x01" + Str("one") + Str("two") + std::string(1, '\0')},
    {"NestedLists", "((1) ())", std::string("\x01\x01\x02\x01\0\x01\0\0", 8)},
    {"Collection", "<\n    item\n      V = 3\n    end\n    item [5]\n    end>",
     std::string("\x0E\x01\x01V\x02\x03\0\x02\x05\x01\0\0", 12)},
    {"Binary", "{\n    0A0b\n    ff }", std::string("\x0A\x03\0\0\0\x0A\x0B\xFF", 8)},
    {"EmptyBinary", "{}", std::string("\x0A\0\0\0\0", 5)},
};

// Name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Values, TextReader, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TextWriter, WritesTheOlderLayout) {
  std::string binary = vcl::ObjectTextToBinary(
      "object Form1: TForm1\n"
      "  Caption = 'It''s here'#13#10'next'\n"
      "  Ratio = 0.1\n"
      "  Big = 1e20\n"
      "  Whole = 68.0\n"
      "  S = 1.5s\n"
      "  C = 12.3456c\n"
      "  D = -3c\n"
      "  Items.Strings = ('one' 'two')\n"
      "  Empty = ()\n"
      "  Flags = [flA, flC]\n"
      "  Col = <item V = 3 end item [5] end>\n"
      "  Data = {000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021}\n"
      "  Enabled = False\n"
      "  Link = nil\n"
      "  object Child: TChild\n"
      "  end\n"
      "end\n",
      1252);
  // Floats are printed with 18 significant digits, so 0.1 gets 18 decimals and 68 gets 16, while
  // 1e20 switches to exponent form. Data has 34 bytes: 32 fill the first line and 2 go to the
  // next. "-3c" comes back as "-3.0c", so the text is normalized and not copied.
  EXPECT_EQ(vcl::ObjectBinaryToText(binary, 1252, "\n"),
            "object Form1: TForm1\n"
            "  Caption = 'It''s here'#13#10'next'\n"
            "  Ratio = 0.100000000000000000\n"
            "  Big = 1.00000000000000000E+0020\n"
            "  Whole = 68.0000000000000000\n"
            "  S = 1.5s\n"
            "  C = 12.3456c\n"
            "  D = -3.0c\n"
            "  Items.Strings = (\n"
            "    'one'\n"
            "    'two')\n"
            "  Empty = ()\n"
            "  Flags = [flA, flC]\n"
            "  Col = <\n"
            "    item\n"
            "      V = 3\n"
            "    end\n"
            "    item [5]\n"
            "    end>\n"
            "  Data = {\n"
            "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
            "    2021}\n"
            "  Enabled = False\n"
            "  Link = nil\n"
            "  object Child: TChild\n"
            "  end\n"
            "end\n");
}

TEST(TextWriter, SplitsLongStringsAtAReadableWidth) {
  std::string s;
  for (int i = 0; i < 300; ++i) s += static_cast<char>('a' + i % 26);
  // A quote has to be doubled and a line feed has to leave the quotes as a character code, so both
  // make the text longer than the data, which the line width must allow for.
  s[70] = '\'';
  s[150] = '\n';
  // The length bytes 2C 01 are 0x012C = 300, low byte first.
  std::string value = "\x0C" + std::string("\x2C\x01\0\0", 4) + s;
  std::string text = vcl::ObjectBinaryToText(FormWith(value), 1252, "\n");
  size_t lines = 0;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
    EXPECT_LE(nl - start, 80u) << text.substr(start, nl - start);
  // The object line, the "P =" line and the end line are counted too, so at least five lines
  // remain for the string.
  EXPECT_GE(lines, 8u) << text;
  // A split string starts on its own line, and the blank after "=" stays at the end of the line
  // before.
  EXPECT_NE(text.find("  P = \n    '"), std::string::npos) << text;
  EXPECT_NE(text.find("' +\n    '"), std::string::npos) << text;
  // The pieces joined by + must give the one original string again.
  EXPECT_EQ(vcl::ObjectTextToBinary(text, 1252), FormWith(value));
}

TEST(TextWriter, FloatsReadBackToTheSame80Bits) {
  // Covers the largest, the smallest normal and the smallest denormal value, both zeros, the
  // neighbour of 1, and numbers around the change between plain and exponent form.
  const long double values[] = {0.1L,
                                1.0L / 3,
                                2.0L / 3,
                                LDBL_MAX,
                                -LDBL_MAX,
                                LDBL_MIN,
                                LDBL_TRUE_MIN,
                                -0.0L,
                                0.0L,
                                1e-4000L,
                                1e4000L,
                                123456789012345678901.0L,
                                1.74E17L,  // 18 integer digits: nothing after the point
                                999999999999999999.0L,
                                std::nextafter(1.0L, 2.0L),
                                68.0L,
                                -92.25L,
                                3.14159265358979323846L};
  for (long double v : values) {
    std::string binary = FormWith(Ext(v));
    std::string text = vcl::ObjectBinaryToText(binary, 1252);
    // Bytes are compared and not numbers, since -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(formtest::Hex(vcl::ObjectTextToBinary(text, 1252)), formtest::Hex(binary)) << text;
  }
  // 16777217 is 2^24 + 1, which a Single cannot hold, so the literal is already rounded to
  // 16777216 before it is written.
  for (float v : {0.1f, FLT_MAX, FLT_TRUE_MIN, -0.0f, 16777217.0f}) {
    std::string binary = FormWith(Raw<float>(15, v));
    EXPECT_EQ(vcl::ObjectTextToBinary(vcl::ObjectBinaryToText(binary, 1252), 1252), binary);
  }
  for (double v : {0.1, 1.0 / 3, -45000.999999, DBL_TRUE_MIN}) {
    std::string binary = FormWith(Raw<double>(17, v));
    EXPECT_EQ(vcl::ObjectTextToBinary(vcl::ObjectBinaryToText(binary, 1252), 1252), binary);
  }
  // These are raw counts of ten-thousandths, so 10000 is 1.0. The magnitude of INT64_MIN is one
  // more than INT64_MAX, so it cannot be negated within the type.
  for (int64_t v : {INT64_MIN, INT64_MAX, int64_t(-1), int64_t(0), int64_t(10000)}) {
    std::string binary = FormWith(Raw<int64_t>(16, v));
    EXPECT_EQ(vcl::ObjectTextToBinary(vcl::ObjectBinaryToText(binary, 1252), 1252), binary);
  }
}

// Every finite value the writer writes, the reader reads back to the same
// bits: random 80-bit values over the whole exponent range (and the decades
// near the switch to exponent form), and random doubles and singles.
TEST(TextWriter, RandomFloatsReadBackToTheSameBits) {
  // The seed is fixed, so each run tests the same values and a failure can be repeated.
  uint64_t state = 0x5eed;
  // Adds a constant to the state and mixes a copy of it. The state is captured by reference, so
  // every call moves the sequence on, and an added or removed call changes all later values.
  auto next = [&state] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (int i = 0; i < 20000; ++i) {
    long double v;
    // Odd rounds build the bits directly and so reach the whole exponent range. Even rounds scale
    // a fraction from 0 up to, but not including, 1 by a power of ten from -24 to 23.
    if (i % 2) {
      unsigned char bytes[16] = {};
      // The 80-bit format stores the leading 1 of the mantissa explicitly; with that bit clear the
      // writer would refuse the pattern.
      const uint64_t mantissa = next() | (uint64_t(1) << 63);                // normal: the integer bit set
      // Gives 1 to 0x7FFE. Exponent 0 is for zero and denormals, and 0x7FFF for infinity and NaN.
      const uint16_t exponent = static_cast<uint16_t>(1 + next() % 0x7FFE);  // neither 0 nor all ones
      std::memcpy(bytes, &mantissa, 8);
      // The exponent takes bytes 8 and 9, with the sign in the top bit of byte 9. That bit is
      // still clear here; the sign is chosen below.
      std::memcpy(bytes + 8, &exponent, 2);
      std::memcpy(&v, bytes, sizeof v);
    } else {
      // Near the powers of ten where the layout changes.
      v = std::ldexp(static_cast<long double>(next() >> 11), -53) * std::pow(10.0L, static_cast<int>(next() % 48) - 24);
    }
    if (next() % 2) v = -v;
    std::string binary = FormWith(Ext(v));
    std::string text;
    ASSERT_NO_THROW(text = vcl::ObjectBinaryToText(binary, 1252));
    std::string back;
    ASSERT_NO_THROW(back = vcl::ObjectTextToBinary(text, 1252)) << text;
    // An ASSERT, so the first bad value ends the test instead of being followed by thousands of
    // messages.
    ASSERT_EQ(formtest::Hex(back), formtest::Hex(binary)) << text;
  }
  for (int i = 0; i < 5000; ++i) {
    uint64_t bits = next();
    double d;
    std::memcpy(&d, &bits, 8);
    // Random bits can form infinity or NaN, which have no text form. This also skips the Single of
    // the round, so somewhat fewer Singles than doubles are tested.
    if (!std::isfinite(d)) continue;
    std::string binary = FormWith(Raw<double>(17, d));
    ASSERT_EQ(vcl::ObjectTextToBinary(vcl::ObjectBinaryToText(binary, 1252), 1252), binary) << d;
    uint32_t fbits = static_cast<uint32_t>(next());
    float f;
    std::memcpy(&f, &fbits, 4);
    if (!std::isfinite(f)) continue;
    binary = FormWith(Raw<float>(15, f));
    ASSERT_EQ(vcl::ObjectTextToBinary(vcl::ObjectBinaryToText(binary, 1252), 1252), binary) << f;
  }
}

TEST(TextWriter, ValuesWithoutATextFormAreRefusedWithTheirOffset) {
  // An 80-bit pattern with a clear integer bit (not a number on today's
  // processors), NaN and infinity; a Single NaN; a name with a blank.
  const char unnormal[10] = {0, 0, 0, 0, 0, 0, 0, 0x40, '\xFF', 0x3F};
  // In the last case the name "P Q" would be read back as two words, so it is refused although its
  // value, True, is harmless.
  std::string cases[] = {
      FormWith("\x05" + std::string(unnormal, 10)),
      FormWith(Ext(std::nanl(""))),
      FormWith(Ext(HUGE_VALL)),
      FormWith(Raw<float>(15, std::nanf(""))),
      std::string("TPF0\x02TA\x01"
                  "A\x03P Q\x09\0\0",
                  16),
  };
  for (const std::string& binary : cases) {
    try {
      vcl::ObjectBinaryToText(binary, 1252);
      ADD_FAILURE() << "no error for " << formtest::Hex(binary);
    } catch (const vcl::EFilerError& e) {
      // The source is a binary form, so the place is given as a byte offset and not as a line and
      // column.
      EXPECT_NE(e.Message.find("at byte offset"), std::string::npos) << e.Message;
      EXPECT_NE(e.Message.find("no text form"), std::string::npos) << e.Message;
    }
  }
}

struct ErrorCase {
  std::string Text;
  std::string Message;  // part of the expected message
};

TEST(TextReader, ErrorsNameTheLineAndColumn) {
  // Columns count from 1: in "  Caption 'x'" the quote is at 2 + 7 + 1 + 1 = 11. The byte E9 in
  // quotes is accepted elsewhere as a code page byte, but after the UTF-8 mark EF BB BF the whole
  // text must be UTF-8, and the mark does not count as a column. 1114112 is one above the last
  // code point.
  const ErrorCase cases[] = {
      {"object Form1: TForm1\n  Caption 'x'\nend\n", "expected '=', found a string at line 2, column 11"},
      {"object Form1: TForm1\n  Caption = 'x\nend\n", "not closed on its line (a quote is missing) at line 2"},
      {"object Form1: TForm1\n  X = {0A0}\nend\n", "odd number of hex digits in a binary value at line 2, column 11"},
      {"object Form1: TForm1\n  X = {0A\n", "binary value that is not closed (a '}' is missing) at line 2, column 7"},
      {"object Form1: TForm1\n  X = 99999999999999999999\nend\n", "outside the 64-bit range at line 2, column 7"},
      {"object Form1: TForm1\n  X = (1 2\nend\n", "expected a list value or ')', found 'end' at line 3, column 1"},
      {"object Form1: TForm1\n", "expected a property name, object or end, found the end of the file at line 2"},
      {"object Form1: TForm1\nend\nextra", "expected the end of the form, found 'extra' at line 3, column 1"},
      {"object Form1: TForm1\n  X = #1114112\nend\n", "above 1114111"},
      {"object Form1: TForm1\n  X = [a,]\nend\n", "expected a set element (an identifier), found ']'"},
      {"object Form1: TForm1\n  X = 1.5x\nend\n", "expected the end of the number 1.5 at line 2, column 10"},
      {"object Form1: TForm1\n  X = 'a' +\nend\n", "expected a string after '+', found 'end' at line 3"},
      {"object Form1: TForm1\n  X = <item Y = 1>\nend\n", "expected a property name or end, found '>'"},
      {"object Form1: TForm1\n  X = 1\n  object A: TA\n  end\n  Y = 2\nend\n",
       "expected object, inherited, inline or end, found 'Y' at line 5"},
      {"object : TForm1\nend\n", "expected a component name or class name, found ':' at line 1, column 8"},
      {"\xEF\xBB\xBFobject A: TA\n  X = 'caf\xE9'\nend\n", "a byte that is not UTF-8 at line 2, column 11"},
      {std::string("object A: TA\n  X = 1\0\nend\n", 26), "NUL byte"},
  };
  for (const ErrorCase& c : cases) {
    try {
      vcl::ObjectTextToBinary(c.Text, 1252);
      ADD_FAILURE() << "no error for: " << c.Text;
    } catch (const vcl::EReadError& e) {
      // Only a part of the message is compared, so the wording around it may change, but the
      // quoted place may not.
      EXPECT_NE(e.Message.find(c.Message), std::string::npos) << e.Message;
    }
  }
}

TEST(TextReader, NestingDeeperThanTheLimitIsAnErrorNotACrash) {
  // Far above the limit and correctly closed, so the depth is the only thing wrong with it.
  std::string deepList = TextWith(std::string(100000, '(') + std::string(100000, ')'));
  EXPECT_THROW(vcl::ObjectTextToBinary(deepList, 1252), vcl::EReadError);
  std::string deepObjects;
  for (int i = 0; i < 1000; ++i) deepObjects += "object A: TA\n";
  for (int i = 0; i < 1000; ++i) deepObjects += "end\n";
  // Objects count towards the nesting as lists do. The test expects MaxFormNesting to be below the
  // 1000 levels used here.
  EXPECT_THROW(vcl::ObjectTextToBinary(deepObjects, 1252), vcl::EReadError);
  // At the limit it is fine.
  std::string atLimit = TextWith(std::string(vcl::MaxFormNesting - 1, '(') + std::string(vcl::MaxFormNesting - 1, ')'));
  // The object itself takes one level, so MaxFormNesting - 1 lists reach the limit exactly. Reader
  // and writer must both accept that depth, or a form could be read and then not shown as text.
  EXPECT_NO_THROW(vcl::ObjectBinaryToText(vcl::ObjectTextToBinary(atLimit, 1252), 1252));
}

}  // namespace
