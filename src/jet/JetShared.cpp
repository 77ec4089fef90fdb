// What the emitters share that is too large to repeat inline.
#include "jet/JetShared.h"

#include <cctype>
#include <vector>

namespace jet::shared {

std::string DatePattern(const std::string& fmt, const Options& opt, const DatePiece& piece) {
  // Pieces of the result, each an SQL text expression.
  std::vector<std::string> pieces;
  std::string literal;
  auto flush = [&]() {
    if (!literal.empty()) pieces.push_back(Lit(literal));
    literal.clear();
  };
  bool afterHour = false;
  size_t i = 0;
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
      if (opt.dateSeparator.empty()) refuse();
      literal += opt.dateSeparator;
      n = 1;
    } else if (c == ':') {
      if (opt.timeSeparator.empty()) refuse();
      literal += opt.timeSeparator;
      n = 1;
    } else if (c == '\\' && i + 1 < fmt.size()) {
      literal += fmt[i + 1];
      n = 2;
    } else if (c == '-' || c == ' ' || c == ',' || c == '.') {
      literal += fmt[i];
      n = 1;
    } else {
      refuse();
    }
    i += n;
  }
  flush();
  if (pieces.empty()) refuse();
  std::string out;
  for (const std::string& p : pieces) out += (out.empty() ? "" : " || ") + p;
  return "(" + out + ")";
}

}  // namespace jet::shared
