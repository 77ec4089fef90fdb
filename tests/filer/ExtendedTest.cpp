// The Extended kind carries the x87 80-bit float bit for bit, both ways.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "filer/FilerHelpers.h"

using namespace filertest;

namespace {

// Only the first ten bytes of a long double hold the x87 value. The rest is padding with no
// defined contents, so keeping it would make equal values compare as different.
std::string TenBytes(long double v) {
  char b[16] = {};
  std::memcpy(b, &v, sizeof v);
  return std::string(b, 10);
}

long double FromTenBytes(const std::string& b) {
  // The ten copied bytes replace the whole value, so b must hold at least ten. The starting zero
  // has no effect on the result.
  long double v = 0;
  std::memcpy(&v, b.data(), 10);
  return v;
}

// sign+exponent (16 bits) and the 64-bit mantissa, as in the stream.
std::string Pattern(uint16_t signExp, uint64_t mantissa) {
  // The mantissa goes first because the layout is little-endian: Pattern(0x7FFF,
  // 0xC000000000012345) gives 45 23 01 00 00 00 00 C0 FF 7F.
  char b[10];
  std::memcpy(b, &mantissa, 8);
  std::memcpy(b + 8, &signExp, 2);
  return std::string(b, 10);
}

}  // namespace

TEST(Extended, EveryValueAndEncodingSurvivesBitForBit) {
  struct Case {
    const char* name;
    std::string bits;
  };
  const std::vector<Case> cases = {
      {"0.1", TenBytes(0.1L)},
      {"1/3", TenBytes(1.0L / 3.0L)},
      {"negative zero", TenBytes(-0.0L)},
      {"smallest normal", TenBytes(LDBL_MIN)},
      {"largest", TenBytes(LDBL_MAX)},
      {"smallest denormal", TenBytes(std::numeric_limits<long double>::denorm_min())},
      {"a denormal", TenBytes(LDBL_MIN / 3.0L)},
      {"infinity", TenBytes(std::numeric_limits<long double>::infinity())},
      {"minus infinity", TenBytes(-std::numeric_limits<long double>::infinity())},
      {"quiet NaN with a payload", Pattern(0x7FFF, 0xC000000000012345ULL)},
      {"signalling NaN with a payload", Pattern(0xFFFF, 0x8000000000000001ULL)},
      {"pseudo-denormal", Pattern(0x0000, 0x8000000000000001ULL)},
      {"unnormal", Pattern(0x1234, 0x0000000000000001ULL)},
      {"a double's value widened", TenBytes(static_cast<long double>(0.1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long double v = FromTenBytes(c.bits);
    std::string written = Written([&](vcl::TWriter& w) { w.WriteFloat(v); });
    // A kind byte of 5 comes first, then the ten bytes unchanged.
    EXPECT_EQ(Hex(written), Hex("\x05" + c.bits));
    vcl::TMemoryStream s(written);
    vcl::TReader r(s);
    // Bytes are compared, not values: a NaN is unequal even to itself, and negative zero equals
    // zero, so comparing numbers would misjudge both rows.
    EXPECT_EQ(Hex(TenBytes(r.ReadFloat())), Hex(c.bits));
  }
}

TEST(Extended, RandomBitPatternsRoundTrip) {
  // The fixed seed makes a failing pattern come up again on the next run.
  std::mt19937_64 rng(20240607);
  for (int i = 0; i < 2000; ++i) {
    std::string bits = Pattern(static_cast<uint16_t>(rng()), rng());
    std::string written = Written([&](vcl::TWriter& w) { w.WriteFloat(FromTenBytes(bits)); });
    vcl::TMemoryStream s(written);
    vcl::TReader r(s);
    ASSERT_EQ(Hex(TenBytes(r.ReadFloat())), Hex(bits));
  }
}
