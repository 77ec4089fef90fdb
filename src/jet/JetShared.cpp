// What the emitters share that is too large to repeat inline.
#include "jet/JetShared.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace jet::shared {

// Walks the pattern once from left to right, lowercasing as it reads, so YYYY and yyyy behave
// alike. Runs of one letter become calls to piece, and the text between them becomes quoted
// literals. The results are joined with || into one parenthesised SQL expression. "yyyy-mm" gives
// piece('Y', true), the literal "-", then piece('m', true). The flag passed to piece is true for
// the doubled form, so "d" and "dd" differ only in that; years pass true at both widths.
std::string DatePattern(const std::string& fmt, const Options& opt, const DatePiece& piece) {
  // Pieces of the result, each an SQL text expression.
  std::vector<std::string> pieces;
  // Plain text gathered since the last field. Neighbouring separators collect here, so ", " ends
  // up as one literal instead of two.
  std::string literal;
  // Must run before a field's piece is pushed, and once more after the loop, or literal text would
  // land after the field it precedes or be lost at the end.
  auto flush = [&]() {
    if (!literal.empty()) pieces.push_back(Lit(literal));
    literal.clear();
  };
  // True from an hour field until the next field of another kind. Separators leave it alone, which
  // is how the m in "h:m" still sees the hour before it.
  bool afterHour = false;
  size_t i = 0;
  // Length of the run of c starting at i, without moving i. The caller stores it in n, and the end
  // of the loop advances by it.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[i + n])) == c) ++n;
    return n;
  };
  auto refuse = [&]() { Refuse("Format pattern \"" + fmt + "\" is not one that translates exactly"); };
  while (i < fmt.size()) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    size_t n;
    if (c == 'y') {
      n = run('y');
      flush();
      if (n == 4)
        pieces.push_back(piece('Y', true));
      else if (n == 2)
        pieces.push_back(piece('y', true));
      else
        refuse();
      afterHour = false;
    } else if (c == 'm') {
      n = run('m');
      flush();
      if (n > 2) refuse();
      // m right after h, or right before s, is the minute
      size_t next = i + n;
      while (next < fmt.size() && std::string(":/-., ").find(fmt[next]) != std::string::npos) ++next;
      // Looks past separators for a following s: in "mm:ss" the scan skips ":" and lands on s, so
      // mm is minutes even with no hour before it. In "mm/dd" it lands on d, and mm stays the
      // month.
      if (next < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[next])) == 's') afterHour = true;
      if (afterHour)
        pieces.push_back(piece('M', n == 2));
      else
        pieces.push_back(piece('m', n == 2));
      afterHour = false;
    } else if (c == 'd') {
      n = run('d');
      flush();
      if (n > 2) refuse();
      pieces.push_back(piece('d', n == 2));
      afterHour = false;
    } else if (c == 'h') {
      n = run('h');
      flush();
      if (n > 2) refuse();
      pieces.push_back(piece('H', n == 2));
      afterHour = true;
    } else if (c == 'n') {
      n = run('n');
      flush();
      if (n > 2) refuse();
      pieces.push_back(piece('M', n == 2));
      afterHour = false;
    } else if (c == 's') {
      n = run('s');
      flush();
      if (n > 2) refuse();
      pieces.push_back(piece('S', n == 2));
      afterHour = false;
    } else if (c == '/') {
      // The separator comes from the options, not from the pattern, so a pattern containing "/"
      // can only be translated when the option is set. The time separator below follows the same
      // rule.
      if (opt.dateSeparator.empty()) refuse();
      literal += opt.dateSeparator;
      n = 1;
    } else if (c == ':') {
      if (opt.timeSeparator.empty()) refuse();
      literal += opt.timeSeparator;
      n = 1;
    } else if (c == '\\' && i + 1 < fmt.size()) {
      // A backslash takes the next character literally, even a field letter. A backslash at the
      // very end has nothing to escape and falls through to the refusal.
      literal += fmt[i + 1];
      n = 2;
    } else if (c == '-' || c == ' ' || c == ',' || c == '.') {
      literal += fmt[i];
      n = 1;
    } else {
      // Refuse has to leave the function here, because n has no value on this path and is read
      // just below.
      refuse();
    }
    i += n;
  }
  flush();
  // Reached with no pieces only when the pattern is empty; a pattern made of separators alone
  // still yields a literal.
  if (pieces.empty()) refuse();
  std::string out;
  for (const std::string& p : pieces) out += (out.empty() ? "" : " || ") + p;
  return "(" + out + ")";
}

// Looks the declared type name up in a fixed table by exact, case-sensitive comparison, so the
// name must arrive in upper case. The bool beside each type is true only for CURRENCY, MONEY,
// DECIMAL and NUMERIC, which share Type::Real with the floating-point names. A name outside the
// table is refused.
QueryParameter ParameterOf(const ParameterDecl& decl) {
  static const std::pair<const char*, std::pair<Type, bool>> kinds[] = {
      {"TEXT", {Type::Text, false}},         {"VARCHAR", {Type::Text, false}},      {"CHAR", {Type::Text, false}},
      {"MEMO", {Type::Text, false}},         {"LONGTEXT", {Type::Text, false}},     {"STRING", {Type::Text, false}},
      {"ALPHANUMERIC", {Type::Text, false}}, {"BYTE", {Type::Int, false}},          {"SHORT", {Type::Int, false}},
      {"SMALLINT", {Type::Int, false}},      {"INTEGER", {Type::Int, false}},       {"LONG", {Type::Int, false}},
      {"INT", {Type::Int, false}},           {"BIGINT", {Type::Int, false}},        {"SINGLE", {Type::Single, false}},
      {"REAL", {Type::Single, false}},       {"IEEESINGLE", {Type::Single, false}}, {"DOUBLE", {Type::Real, false}},
      {"FLOAT", {Type::Real, false}},        {"IEEEDOUBLE", {Type::Real, false}},   {"NUMBER", {Type::Real, false}},
      {"CURRENCY", {Type::Real, true}},      {"MONEY", {Type::Real, true}},         {"DECIMAL", {Type::Real, true}},
      {"NUMERIC", {Type::Real, true}},       {"DATETIME", {Type::Date, false}},     {"DATE", {Type::Date, false}},
      {"TIME", {Type::Date, false}},         {"YESNO", {Type::Bool, false}},        {"BIT", {Type::Bool, false}},
      {"BOOLEAN", {Type::Bool, false}},      {"LOGICAL", {Type::Bool, false}}};
  for (const auto& [name, kind] : kinds)
    if (decl.typeName == name) return {decl.name, kind.first, kind.second, decl.typeName};
  Refuse("parameter [" + decl.name + "] of type " + decl.typeName + " (a value given as text stands for none)");
}

}  // namespace jet::shared

namespace jet {

// Checks text supplied for a parameter and returns it in one normal form for its type. On failure
// it returns nullopt and sets why; on success why is left untouched. Every type but Text works on
// the trimmed copy, while messages quote the input as given.
std::optional<std::string> ParameterValue(const QueryParameter& p, const std::string& given, std::string& why) {
  const std::string text = shared::Trimmed(given);
  auto bad = [&](const std::string& what) -> std::optional<std::string> {
    why = "\"" + given + "\" is not " + what;
    return std::nullopt;
  };
  // An empty range counts as a failure, so a lone sign or an exponent with no digits is rejected.
  auto digits = [](const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
  };
  switch (p.type) {
    case Type::Text:
      // Text goes back untrimmed, since its blanks are part of the value.
      return given;
    case Type::Int: {
      const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
      if (!digits(text, start, text.size())) return bad("a whole number");
      // strtoll does not clear errno on success, so an ERANGE left by an earlier call would
      // otherwise reject a good number.
      errno = 0;
      const long long v = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == ERANGE) return bad("a whole number within 64 bits");
      // Printing the parsed value normalises it: "+007" becomes "7".
      return std::to_string(v);
    }
    case Type::Real:
    case Type::Single: {
      // Digits with an optional sign and point (and, for a double, an
      // exponent): the same number on both engines.
      size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
      const size_t intStart = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
      bool any = i > intStart;
      if (i < text.size() && text[i] == '.') {
        const size_t f = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        any = any || i > f;
      }
      if (!any) return bad("a number");
      // An exact type takes no exponent, so for it "1e3" stops at the e and fails the full-length
      // check below.
      if (i < text.size() && !p.exact && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '-' || text[e] == '+')) ++e;
        if (!digits(text, e, text.size())) return bad("a number");
        i = text.size();
      }
      if (i != text.size()) return bad("a number");
      if (!p.exact) {
        // Parsed only to catch overflow, as with "1e999"; the converted value is then dropped.
        const double d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(d)) return bad("a number within a double's range");
      }
      // The original digits are returned instead of a reprinted double, so no precision is lost.
      // Only a leading plus is removed.
      return text[0] == '+' ? text.substr(1) : text;
    }
    case Type::Date: {
      // YYYY-MM-DD, then optionally HH:MM or HH:MM:SS after a blank or T.
      if (text.size() < 10 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 7) || text[7] != '-' ||
          !digits(text, 8, 10))
        return bad("a date written YYYY-MM-DD [HH:MM[:SS]]");
      int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(5, 2).c_str()),
          d = std::atoi(text.substr(8, 2).c_str());
      int hh = 0, mm = 0, ss = 0;
      if (text.size() > 10) {
        // Past the date, only lengths 16 and 19 are accepted. The length test comes before the
        // digit tests so that they stay inside the string.
        if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || !digits(text, 11, 13) || text[13] != ':' ||
            !digits(text, 14, 16) ||
            (text.size() != 16 && (text.size() != 19 || text[16] != ':' || !digits(text, 17, 19))))
          return bad("a date written YYYY-MM-DD [HH:MM[:SS]]");
        hh = std::atoi(text.substr(11, 2).c_str());
        mm = std::atoi(text.substr(14, 2).c_str());
        if (text.size() == 19) ss = std::atoi(text.substr(17, 2).c_str());
      }
      static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // 2000 is a leap year because 400 divides it; 1900 is not, so 1900-02-29 is rejected.
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      // The month is tested before days[m - 1] is read, which keeps the index in range.
      if (y < 100 || m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && leap ? 1 : 0) || hh > 23 || mm > 59 ||
          ss > 59)
        return bad("a date that exists (years from 100 on)");
      char out[64];
      // The time is always written, so "2024-02-29" becomes "2024-02-29 00:00:00".
      std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mm, ss);
      return std::string(out);
    }
    case Type::Bool: {
      const std::string u = shared::Upper(text);
      // True is normalised to -1, the value Jet uses for Yes, even when given as 1.
      if (u == "TRUE" || u == "YES" || u == "ON" || u == "-1" || u == "1") return std::string("-1");
      if (u == "FALSE" || u == "NO" || u == "OFF" || u == "0") return std::string("0");
      return bad("a Yes/No value (True or False)");
    }
    default:
      // Sets why directly because the parameter's type is the obstacle here, whatever text was
      // given.
      why = "parameter [" + p.name + "] takes no value given as text";
      return std::nullopt;
  }
}

// Translates a make-table query as an ordinary query, then labels the result with the action and
// target table. The statement is changed: its first part no longer has an into name afterwards. It
// needs st.query to be set and to hold at least one part.
Translation shared::MakeTable(Statement& st, const Options& options, bool postgres) {
  Select& first = st.query->parts.at(0);
  // Copied before the clear below, which would otherwise lose the table name.
  const std::string target = first.into;
  first.into.clear();
  Translation t = postgres ? RunPostgres(st, {}, options) : RunSqlite(st, {}, options);
  // A translation that is not exact is passed back as it is, without action or target.
  if (!t.exact) return t;
  if (t.columns.empty()) return Failed("a make-table query whose fields are not all known");
  // Each column of the new table needs a definite type, so a single Any, Variant or Null column
  // fails the whole query.
  for (const Column& c : t.columns)
    if (c.type == Type::Any || c.type == Type::Variant || c.type == Type::Null)
      return Failed("field [" + c.name + "] of the table it makes has no type Jet would give it (" + TypeName(c.type) +
                    ")");
  t.action = "MAKE TABLE";
  t.target = target;
  return t;
}

}  // namespace jet
