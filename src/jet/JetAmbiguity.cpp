// A text in double quotes that is also the name of a field: Jet reads
// "Closed" as text, SQLite (and the views other tools write) as the field.
#include <cctype>

#include "jet/Jet.h"

namespace jet {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads a quoted run starting at s[i] (the opening quote), doubled quotes
// standing for one; returns its value and moves i past it.
std::string Quoted(const std::string& s, size_t& i, char close) {
  std::string value;
  for (++i; i < s.size(); ++i) {
    if (s[i] == close) {
      if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
        value += close;
        ++i;
        continue;
      }
      ++i;
      return value;
    }
    value += s[i];
  }
  return value;
}

}  // namespace

std::string AmbiguousQuotedText(const std::string& sql, const Catalog& catalog) {
  std::vector<std::string> names, texts;
  for (size_t i = 0; i < sql.size();) {
    char c = sql[i];
    if (c == '[') {
      names.push_back(Quoted(sql, i, ']'));
    } else if (c == '"') {
      texts.push_back(Quoted(sql, i, '"'));
    } else if (c == '\'') {
      Quoted(sql, i, '\'');
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      size_t b = i;
      while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                                static_cast<unsigned char>(sql[i]) >= 0x80))
        ++i;
      names.push_back(sql.substr(b, i - b));
    } else {
      ++i;
    }
  }
  if (texts.empty()) return "";
  for (const std::string& name : names) {
    auto columns = catalog.Columns(name);
    if (!columns) continue;
    for (const Column& column : *columns)
      for (const std::string& text : texts)
        if (SameText(text, column.name))
          return "\"" + text + "\" is text in Jet SQL but also the name of field '" + name + "." + column.name +
                 "': write [" + text + "] for the field or '" + text + "' for the text";
  }
  return "";
}

}  // namespace jet
