/*
 * Writes and reads the sort order kept inside an index field's text. Both directions consult the
 * table's field names, so the same list must be given to each for a text to read back as written.
 */
#include "component/IndexFieldText.h"

#include <algorithm>
#include <cctype>

namespace {

// Names compare without regard to ASCII letter case, as the engines do.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsField(const std::string& name, const std::vector<std::string>& tableFields) {
  return std::any_of(tableFields.begin(), tableFields.end(), [&](const std::string& f) { return SameName(f, name); });
}

}  // namespace

std::string IndexFieldText(const std::string& name, bool descending, const std::vector<std::string>& tableFields) {
  if (!descending) return name;
  const std::string plain = name + " DESC";
  return IsField(plain, tableFields) ? "[" + name + "] DESC" : plain;
}

TIndexFieldOrder ParseIndexFieldText(const std::string& text, const std::vector<std::string>& tableFields) {
  // Comes before the suffix test, or a field really named "Date DESC" would be read as Date,
  // descending.
  if (IsField(text, tableFields)) return {text, false};
  const std::string suffix = " DESC";
  if (text.size() > suffix.size() && SameName(text.substr(text.size() - suffix.size()), suffix)) {
    std::string stem = text.substr(0, text.size() - suffix.size());
    // "[Date] DESC" leaves the stem "[Date]" and the inner name "Date". If that is no field, the
    // whole text is returned as the name.
    if (stem.size() > 2 && stem.front() == '[' && stem.back() == ']') {
      std::string inner = stem.substr(1, stem.size() - 2);
      if (IsField(inner, tableFields)) return {inner, true};
    } else if (IsField(stem, tableFields)) {
      return {stem, true};
    }
  }
  return {text, false};
}
