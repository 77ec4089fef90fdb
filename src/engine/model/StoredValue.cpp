/*
 * Flattens a Variant into a byte string and rebuilds it, and sorts type words by the payload they
 * carry. Encoding and decoding share one fixed layout, built with shifts, so the bytes do not
 * depend on the machine's byte order. Reals pass through as raw bits, never as decimal text.
 */
#include "engine/model/StoredValue.h"

#include <cstring>

namespace engine_model {

using ole::Variant;

Payload PayloadOf(uint16_t type) {
  switch (type) {
    case ole::VT_I1:
    case ole::VT_I2:
    case ole::VT_I4:
    case ole::VT_I8:
    case ole::VT_UI1:
    case ole::VT_UI2:
    case ole::VT_UI4:
    case ole::VT_UI8:
    case ole::VT_BOOL:
    // OLE keeps currency as a 64-bit integer scaled by 10000, so it is exact here as an integer.
    case ole::VT_CY:
      return Payload::Integer;
    case ole::VT_R4:
    case ole::VT_R8:
    case ole::VT_DATE:
      return Payload::Real;
    case ole::VT_BSTR:
      return Payload::Text;
    default:
      return Payload::None;
  }
}

namespace {

void PutLittle(std::string& out, uint64_t bits, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((bits >> (8 * k)) & 0xff);
}

// Precondition: at + bytes must not pass the end of in; both callers test the size first.
uint64_t GetOrdered(std::string_view in, size_t at, int bytes, bool bigEndian) {
  uint64_t bits = 0;
  for (int k = 0; k < bytes; ++k) {
    const uint64_t byte = static_cast<unsigned char>(in[at + (bigEndian ? bytes - 1 - k : k)]);
    bits |= byte << (8 * k);
  }
  return bits;
}

uint64_t BitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

}  // namespace

std::string RealBits(double value) {
  std::string out;
  PutLittle(out, BitsOf(value), 8);
  return out;
}

double RealFromBits(std::string_view bits) { return bits.size() == 8 ? FromBits(GetOrdered(bits, 0, 8, false)) : 0; }

Variant ValueFromParts(uint16_t type, int64_t integer, double real, std::string text) {
  const Payload p = PayloadOf(type);
  return Variant::FromParts(type, p == Payload::Integer ? integer : 0, p == Payload::Real ? real : 0,
                            p == Payload::Text ? std::move(text) : std::string());
}

std::string EncodeValue(const Variant& value) {
  std::string out;
  out.reserve(18 + value.StrValue().size());
  PutLittle(out, value.Type(), 2);
  PutLittle(out, static_cast<uint64_t>(value.IntValue()), 8);
  PutLittle(out, BitsOf(value.DoubleValue()), 8);
  return out + value.StrValue();
}

Variant DecodeValue(std::string_view bytes) {
  if (bytes.size() < 18) return Variant::Empty();
  uint16_t type = static_cast<uint16_t>(GetOrdered(bytes, 0, 2, false));
  // VT_I4 is 3: written big-endian as 00 03 it reads here as 0x0300, whose low byte is 0, and the
  // shift below gives 3 back. Type 0 is the same in both orders, so it is read as little-endian.
  const bool bigEndian = (type & 0xff) == 0 && type != 0;
  if (bigEndian) type = static_cast<uint16_t>(type >> 8);
  const auto integer = static_cast<int64_t>(GetOrdered(bytes, 2, 8, bigEndian));
  const double real = FromBits(GetOrdered(bytes, 10, 8, bigEndian));
  return Variant::FromParts(type, integer, real, std::string(bytes.substr(18)));
}

}  // namespace engine_model
