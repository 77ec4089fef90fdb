/*
 * Checks and rewrites object names one byte at a time, with no shared state; UTF-8 matters only
 * where the length is counted.
 */
#include "MDao/Names.h"

#include <cstdio>
#include <cstring>

namespace dao {

std::string NameProblem(const std::string& name) {
  if (name.empty()) return "A name must have at least one character.";
  size_t chars = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx): "é", stored as C3 A9, counts as one character.
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars > 64) return "A name may have at most 64 characters; this one has " + std::to_string(chars) + ".";
  if (name[0] == ' ') return "A name may not begin with a blank.";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "A name may not contain control characters.";
    // Needs the control check above first: strchr also matches the terminator, so a NUL byte would
    // be reported here.
    if (std::strchr(".!`[]", c)) return std::string("A name may not contain '") + static_cast<char>(c) + "'.";
  }
  return "";
}

std::string PrintableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass unchanged, keeping UTF-8 text whole; a tab becomes \x09.
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsSystemTableName(const std::string& name) {
  if (name.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "msys"[i]) return false;
  }
  return true;
}

}  // namespace dao
