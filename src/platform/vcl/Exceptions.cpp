/*
 * Formats, trims and lower-cases strings; each function returns a new string and leaves its
 * argument as it was.
 */
#include "platform/vcl/Exceptions.h"

#include <cstdarg>
#include <cstdio>

namespace vcl {

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Measuring uses up one argument list, so the copy serves the first pass and args stays fresh
  // for the second, which writes the text.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace vcl
