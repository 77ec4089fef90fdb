// Variants in the stream: the tag and payload of every supported type, what
// comes back, the unsupported types on both paths, and currency amounts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "filer/FilerHelpers.h"
#include "varhandle/VariantStream.h"

using filertest::Bytes;
using filertest::Hex;
using ole::Variant;

namespace {

// Checks how a single variant is written and read: an integer tag for its type, then a payload in
// the form chosen for that type. WrittenVariant and ReadVariant each use a stream of their own, so
// the expected bytes and end positions count from 0. Ext supplies the ten bytes of a stored float,
// which needs a platform whose long double is the 80-bit x87 format. The tests go from supported
// types to refused ones on both paths, and end with currency, where an integer travels as a float
// and has to come back exact.
std::string Ext(long double v) {
  char b[16] = {};
  std::memcpy(b, &v, sizeof v);
  // Only the first ten bytes carry the number; the rest of a long double is padding with no
  // defined content and would make comparisons fail at random.
  return std::string(b, 10);
}

std::string WrittenVariant(const Variant& v) {
  vcl::TMemoryStream s;
  {
    // The writer lives in an inner block, so it is gone before the stream's bytes are taken and
    // they include whatever it writes at its end.
    vcl::TWriter w(s);
    VariantToStream(w, v);
  }
  return s.Data();
}

// Pass endPos to learn where reading stopped. A read error leaves through the exception, and
// endPos is then not set.
Variant ReadVariant(const std::string& bytes, int64_t* endPos = nullptr) {
  vcl::TMemoryStream s(bytes);
  vcl::TReader r(s);
  Variant v = Variant::I4(12345);  // whatever was there is replaced
  VariantFromStream(r, v);
  if (endPos) *endPos = r.Position();
  return v;
}

// The message of the exception f raises, with the stream bytes written so far.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.Message;
  }
  // Returned when f raises nothing, so a missing error shows up as a text mismatch in the caller's
  // comparison.
  return "no error";
}

}  // namespace

TEST(VariantStream, EachSupportedTypeHasItsTagPayloadAndReadBackValue) {
  struct Case {
    const char* name;
    Variant value;
    std::string bytes;
    Variant back;
  };
  // Integers take the smallest signed kind that holds them: 200 needs 16 bits and 65535 needs 32.
  // A UI4 is stored by its bit pattern, so 0xFFFFFFFE is written as -2 in one byte, and the tag
  // turns it back into an unsigned value. An I1 is written as a string of one character, and text
  // that the code page lacks goes out as UTF-8 under kind 20.
  const std::vector<Case> cases = {
      {"VT_I2 -5", Variant::I2(-5), Bytes({2, 2, 2, 0xFB}), Variant::I2(-5)},
      {"VT_I2 min", Variant::I2(-32768), Bytes({2, 2, 3, 0x00, 0x80}), Variant::I2(-32768)},
      {"VT_I4", Variant::I4(100000), Bytes({2, 3, 4, 0xA0, 0x86, 1, 0}), Variant::I4(100000)},
      {"VT_R4", Variant::R4(1.5f), Bytes({2, 4, 5}) + Ext(1.5L), Variant::R4(1.5f)},
      {"VT_R8", Variant::R8(0.1), Bytes({2, 5, 5}) + Ext(static_cast<long double>(0.1)), Variant::R8(0.1)},
      {"VT_CY", Variant::Currency(12345678), Bytes({2, 6, 5}) + Ext(12345678 * 0.0001L), Variant::Currency(12345678)},
      {"VT_DATE", Variant::Date(45000.25), Bytes({2, 7, 5}) + Ext(45000.25L), Variant::Date(45000.25)},
      {"VT_BSTR", Variant::Str("caf\xC3\xA9"), Bytes({2, 8, 6, 4, 'c', 'a', 'f', 0xE9}), Variant::Str("caf\xC3\xA9")},
      {"VT_BSTR outside the code page", Variant::Str("\xE6\x97\xA5"), Bytes({2, 8, 20, 3, 0, 0, 0, 0xE6, 0x97, 0xA5}),
       Variant::Str("\xE6\x97\xA5")},
      {"VT_BOOL true", Variant::Bool(true), Bytes({2, 11, 9}), Variant::Bool(true)},
      {"VT_BOOL false", Variant::Bool(false), Bytes({2, 11, 8}), Variant::Bool(false)},
      {"VT_I1", Variant::I1(-2), Bytes({2, 16, 6, 1, 0xFE}), Variant::I1(-2)},
      {"VT_UI1 comes back as VT_I4", Variant::UI1(200), Bytes({2, 17, 3, 200, 0}), Variant::I4(200)},
      {"VT_UI2", Variant::UI2(65535), Bytes({2, 18, 4, 0xFF, 0xFF, 0, 0}), Variant::UI2(65535)},
      {"VT_UI4 above INT32_MAX", Variant::UI4(0xFFFFFFFEu), Bytes({2, 19, 2, 0xFE}), Variant::UI4(0xFFFFFFFEu)},
      {"VT_UI4 2^31", Variant::UI4(0x80000000u), Bytes({2, 19, 4, 0, 0, 0, 0x80}), Variant::UI4(0x80000000u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = WrittenVariant(c.value);
    EXPECT_EQ(Hex(bytes), Hex(c.bytes));
    int64_t end = 0;
    Variant back = ReadVariant(bytes, &end);
    // The type is checked as well as the value, since the byte row is expected to return as VT_I4
    // with the same number.
    EXPECT_EQ(back.Type(), c.back.Type());
    EXPECT_TRUE(back == c.back) << back.ToText();
    // The reader must stop exactly at the end; stopping short or running over would misplace
    // whatever follows a variant in a longer stream.
    EXPECT_EQ(end, static_cast<int64_t>(bytes.size()));
  }
  // True is all 16 bits set, whatever non-zero value was written.
  EXPECT_EQ(ReadVariant(Bytes({2, 11, 9})).IntValue(), -1);
}

TEST(VariantStream, UnsupportedTypesAreRefusedAfterTheTagIsWritten) {
  struct Case {
    Variant value;
    std::string message;
    std::string bytes;  // what the stream holds afterwards: the tag
  };
  // The messages give the type in hexadecimal and the tags here are mostly decimal: VT_I8 is 20 in
  // the stream and 14 in the text. The array type 0x200C is 8204, too large for one byte, so its
  // tag uses the 16-bit kind with the low byte first.
  const std::vector<Case> cases = {
      {Variant(), "Reading/writing type 0 is not supported yet", Bytes({2, 0})},
      {Variant::Null(), "Reading/writing type 1 is not supported yet", Bytes({2, 1})},
      {Variant::Typed(ole::VT_DECIMAL), "Reading/writing type E is not supported yet", Bytes({2, 14})},
      {Variant::I8(1), "Reading/writing type 14 is not supported yet", Bytes({2, 20})},
      {Variant::Typed(ole::VT_ARRAY | ole::VT_VARIANT), "Reading/writing type 200C is not supported yet",
       Bytes({3, 0x0C, 0x20})},
      {Variant::Typed(ole::VT_BYREF | ole::VT_I4), "Reading/writing type 4003 is not supported yet",
       Bytes({3, 0x03, 0x40})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vcl::TMemoryStream s;
    {
      vcl::TWriter w(s);
      EXPECT_EQ(MessageOf([&] { VariantToStream(w, c.value); }), c.message);
    }
    // The tag is already out when the type is refused, so a caller that catches the error is left
    // with a stream ending in a tag without a payload.
    EXPECT_EQ(Hex(s.Data()), Hex(c.bytes));
  }
}

TEST(VariantStream, UnsupportedTagsAreRefusedWithNothingReadAfterThem) {
  struct Case {
    std::string tag;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Bytes({2, 15}), "Reading/writing type F is not supported yet"},
      {Bytes({2, 0}), "Reading/writing type 0 is not supported yet"},
      {Bytes({2, 9}), "Reading/writing type 9 is not supported yet"},
      {Bytes({3, 0x0C, 0x20}), "Reading/writing type 200C is not supported yet"},
      {Bytes({2, 0xFF}), "Reading/writing type FFFF is not supported yet"},  // -1: its low 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The integer 5 after the tag would be a readable payload. If the reader took it before
    // refusing the type, the position would be two bytes further on.
    vcl::TMemoryStream s(c.tag + Bytes({2, 5}));
    vcl::TReader r(s);
    Variant v = Variant::Str("old");
    EXPECT_EQ(MessageOf([&] { VariantFromStream(r, v); }), c.message);
    // Stops at 2 for the one-byte tags and at 3 for 200C.
    EXPECT_EQ(r.Position(), static_cast<int64_t>(c.tag.size()));
  }
}

TEST(VariantStream, TagKeepsItsLow16BitsAndReaderErrorsPassThrough) {
  // Tag 0x00010003 is type 3.
  Variant v = ReadVariant(Bytes({4, 3, 0, 1, 0, 2, 7}));
  EXPECT_EQ(v.Type(), ole::VT_I4);
  EXPECT_EQ(v.IntValue(), 7);

  // The tag announces VT_I4 but a string follows. The reader's own message comes through
  // unchanged, with the offset of the payload and not of the tag.
  vcl::TMemoryStream s(Bytes({2, 3, 6, 1, 'x'}));
  vcl::TReader r(s);
  EXPECT_EQ(MessageOf([&] { VariantFromStream(r, v); }),
            "Invalid stream format: expected Integer, found String at byte offset 2");
  // A string tag at the very end of the stream, so the payload is missing altogether.
  vcl::TMemoryStream cut(Bytes({2, 8}));
  vcl::TReader rc(cut);
  EXPECT_EQ(MessageOf([&] { VariantFromStream(rc, v); }),
            "Invalid stream format: expected String, found end of stream at byte offset 2");
}

TEST(VariantStream, CurrencyAmountsComeBackAsTheSameScaledInteger) {
  // The values are amounts times 10000. 123456789012345678 needs more than the 53 bits of a
  // double, and the two limits need the 64-bit mantissa of the extended format, so the row would
  // fail if the amount passed through a double on the way.
  const int64_t cases[] = {0,
                           1,
                           -1,
                           5000,
                           12345678,
                           -12345678,
                           10000,
                           99999999999999,
                           123456789012345678,
                           -123456789012345678,
                           std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  for (int64_t scaled : cases) {
    SCOPED_TRACE(scaled);
    std::string bytes = WrittenVariant(Variant::Currency(scaled));
    // Skips three bytes, the two of the tag and the kind byte of the float, and compares the
    // number itself: 12345678 is stored as 1234.5678.
    EXPECT_EQ(Hex(bytes.substr(3)), Hex(Ext(scaled * 0.0001L))) << "the amount itself as a float";
    Variant back = ReadVariant(bytes);
    EXPECT_EQ(back.Type(), ole::VT_CY);
    EXPECT_EQ(back.IntValue(), scaled);
  }
  // A float between two scaled integers rounds to the nearest, ties to even:
  // 2^-5 is 312.5 ten-thousandths exactly, 0.09375 is 937.5.
  EXPECT_EQ(ReadVariant(Bytes({2, 6, 5}) + Ext(0.03125L)).IntValue(), 312);
  // Together with the line before it this tells ties to even from plain rounding up or down: 312.5
  // goes down to 312, while 937.5 goes up to 938. Both amounts are exact in binary, otherwise they
  // would not be ties.
  EXPECT_EQ(ReadVariant(Bytes({2, 6, 5}) + Ext(0.09375L)).IntValue(), 938);
  EXPECT_EQ(ReadVariant(Bytes({2, 6, 5}) + Ext(-0.03125L)).IntValue(), -312);
  // Just past the tie: 312.51 goes to the nearest integer, 313.
  EXPECT_EQ(ReadVariant(Bytes({2, 6, 5}) + Ext(0.031251L)).IntValue(), 313);
  // The payload is the integer 3, which is taken as the amount 3.0 and scaled to 30000.
  EXPECT_EQ(ReadVariant(Bytes({2, 6, 2, 3})).IntValue(), 30000) << "an Integer is a Float too";
}

// The largest amount is about 9.22e14, because the scaled value must fit 64 bits.
TEST(VariantStream, CurrencyOutsideTheScaledRangeIsAReadError) {
  EXPECT_EQ(MessageOf([] {
              ReadVariant(Bytes({2, 6, 5}) + Ext(1e300L));
            }),
            "Invalid stream format: expected a Currency amount within the 64-bit range, found 1e+300 at byte offset 2");
  // NaN compares false with both limits, so a check for "too small or too large" alone would let
  // it through.
  EXPECT_EQ(MessageOf([] {
              ReadVariant(Bytes({2, 6, 5}) + Ext(std::numeric_limits<long double>::quiet_NaN()));
            }),
            "Invalid stream format: expected a Currency amount within the 64-bit range, found nan at byte offset 2");
  // Only slightly out of range: -1e15 * 10000 is -1e19, below the 64-bit minimum of about
  // -9.22e18.
  EXPECT_EQ(MessageOf([] {
              ReadVariant(Bytes({2, 6, 5}) + Ext(-1e15L));
            }),
            "Invalid stream format: expected a Currency amount within the 64-bit range, found -1e+15 at byte offset 2");
}
