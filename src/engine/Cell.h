// One value on its way between engines, in the form the SQLite engine
// stores: an integer, a real, UTF-8 text or bytes, or Null.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct Cell {
  enum Kind : uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text (UTF-8) or Blob
};

}  // namespace engine
