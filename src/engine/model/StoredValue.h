// How a property value is kept in an engine's catalogue, exactly: its type
// word and the payload that type carries, a real's bits as they are (NaN
// and -0 too). One set of rules for every engine; each stores the parts in
// its own columns (the SQLite catalogue: a type column and one value
// column typed by the payload; PostgreSQL's: one byte string).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ole/Variant.h"

namespace engine_model {

// Which payload of a value its type carries.
enum class Payload { None, Integer, Real, Text };
Payload PayloadOf(uint16_t type);

// A real's eight bytes, little-endian, and back (anything but eight bytes
// reads as 0).
std::string RealBits(double value);
double RealFromBits(std::string_view bits);

// The value of `type` from its payloads; those its type does not carry are
// not read.
ole::Variant ValueFromParts(uint16_t type, int64_t integer, double real, std::string text);

// One byte string: the type word (2 bytes), the integer payload (8), the
// real's bits (8), each little-endian, then the text. Decoding also takes
// the same layout written big-endian (the type word then reads as a
// multiple of 256, which no stored type is); fewer than 18 bytes read as
// Empty.
std::string EncodeValue(const ole::Variant& value);
ole::Variant DecodeValue(std::string_view bytes);

}  // namespace engine_model
