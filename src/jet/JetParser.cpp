// Tokenizer and recursive-descent parser for Jet SQL. Operator precedence
// follows the Jet expression service: ^, unary minus, * /, \, Mod, + -, &,
// comparisons (= <> < > <= >= Like Is In Between), Not, And, Or, Xor, Eqv,
// Imp.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "jet/JetAst.h"

namespace jet {
namespace {

// Compares without regard to case, byte by byte, so "select" matches "SELECT". Lengths are
// compared first, which rules out prefixes and keeps both indexes in range. The casts to unsigned
// char matter: std::toupper is undefined for a negative char, which a byte from 0x80 up can be.
bool Same(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- Tokens -------------------------------------------------------------------------

struct Token {
  enum class Kind { Word, Bracket, String, Number, Date, Sym, End };
  Kind kind;
  // A keyword keeps the case it was typed in, so compare it through Is, not with ==.
  std::string text;  // words and symbols as written; strings, names and dates by value
  // The byte offset of the token's first character in the lexed text, used by Show to quote the
  // spot in an error.
  size_t pos = 0;
  // Only a bare word can be a keyword: [Select] in brackets has kind Bracket and so fails this
  // test whatever its text.
  bool Is(const char* word) const { return kind == Kind::Word && Same(text, word); }
  bool IsSym(const char* s) const { return kind == Kind::Sym && text == s; }
};

// Bytes from 0x80 up count as letters, so a name with multi-byte characters stays one token
// instead of being split or refused. Callers pass unsigned char; a plain char could be negative
// and miss the range.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Quotes up to 20 bytes from `pos` for an error message, with control characters turned into
// blanks so that the message stays on one line. `pos` may equal the text's size, as the End
// token's does, which gives "the end of the text"; beyond that substr throws.
std::string Show(const std::string& text, size_t pos) {
  std::string near = text.substr(pos, 20);
  for (char& c : near)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return near.empty() ? "the end of the text" : "'" + near + "'";
}

// Needs m from 1 to 12, since it indexes the table. By the leap rule 2000 has 29 days in February
// and 1900 has 28.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

// Reads the inside of #...#: m/d/y or y-m-d (Jet's literals are always
// month first), an optional time h:n[:s] [AM|PM], or a time alone (the
// day is then 12/30/1899). Returns 'YYYY-MM-DD HH:MM:SS'.
std::string ParseDateLiteral(const std::string& s) {
  // Throws on every call; the declared return type is only for form, so code after a bad() can
  // rely on the condition that led to it being false.
  auto bad = [&]() -> std::string {
    throw JetError("date literal #" + s + "# is not a date Jet reads the same everywhere");
  };
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  // Reads at most five digits, so `out` cannot overflow; a sixth digit stays in the text and fails
  // the check for what must follow. `digits` is the width as typed, by which the caller tells a
  // year from a month.
  auto number = [&](int& out, int& digits) {
    digits = 0;
    out = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 5)
      out = out * 10 + (s[i++] - '0'), ++digits;
    return digits > 0;
  };
  // The defaults are the day a time alone falls on and midnight, so either half of the literal may
  // be missing.
  int y = 1899, m = 12, d = 30, hh = 0, nn = 0, ss = 0;
  skip();
  int a, b, c, da, db, dc;
  // Kept because the first number may turn out to be an hour: without a date separator after it,
  // the time branch reads it again from here.
  size_t start = i;
  if (!number(a, da)) bad();
  bool haveDate = false;
  if (i < s.size() && (s[i] == '/' || s[i] == '-')) {
    // Both separators must be the same character: 1/2-2020 is refused.
    char sep = s[i++];
    if (!number(b, db) || i >= s.size() || s[i] != sep) bad();
    ++i;
    if (!number(c, dc)) bad();
    // The width of the first number decides the order: 2024-3-5 is year, month, day, and 3/5/2024
    // is month, day, year. Either order may use either separator.
    if (da == 4) {
      y = a, m = b, d = c;
      if (dc > 2 || db > 2) bad();
    } else {
      if (da > 2 || db > 2 || (dc != 2 && dc != 4)) bad();
      m = a, d = b, y = c;
      // Two-digit years below 30 fall in the 2000s, the others in the 1900s: 29 gives 2029, 30
      // gives 1930.
      if (dc == 2) y += y < 30 ? 2000 : 1900;
    }
    // The month's range is tested before DaysInMonth is called, as that indexes a table by it;
    // keep this order. 2/29/2023 fails here and 2/29/2024 passes.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) bad();
    haveDate = true;
    skip();
  } else {
    i = start;
  }
  if (i < s.size()) {
    // The hour may have one or two digits, minutes and seconds exactly two: 9:05 is read, 9:5 is
    // refused.
    if (!number(hh, da) || da > 2 || i >= s.size() || s[i] != ':') bad();
    ++i;
    if (!number(nn, db) || db != 2) bad();
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number(ss, dc) || dc != 2) bad();
    }
    skip();
    if (i < s.size()) {
      std::string ampm = s.substr(i);
      bool pm = Same(ampm, "PM"), am = Same(ampm, "AM");
      if (!pm && !am) bad();
      // With AM or PM the hour runs from 1 to 12, so 13:00 PM is refused. 12 AM becomes 0, 12 PM
      // stays 12 and 1 PM becomes 13.
      if (hh < 1 || hh > 12) bad();
      if (am && hh == 12) hh = 0;
      if (pm && hh != 12) hh += 12;
      i = s.size();
    }
    if (hh > 23 || nn > 59 || ss > 59) bad();
  } else if (!haveDate) {
    bad();
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, nn, ss);
  return buf;
}

// Cuts the whole text into tokens in one pass, or throws JetError at the first piece that fits no
// token. Keywords are not told apart here: they come out as Word and the parser decides by
// position. The list ends with an End token, which Peek and Next depend on.
std::vector<Token> Lex(const std::string& s) {
  // SQL text ends at a NUL for SQLite and for the original engine alike:
  // one inside a literal or a name would cut the translation short.
  if (size_t nul = s.find('\0'); nul != std::string::npos)
    throw JetError("the text holds a NUL character at " + Show(s, nul));
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t start = i;
    // Control characters count as blanks along with the space, so tabs and line breaks only
    // separate tokens.
    if (c <= ' ') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string v;
      ++i;
      bool closed = false;
      while (i < n) {
        if (s[i] == static_cast<char>(c)) {
          // A doubled quote of the kind that opened the literal stands for one quote: 'it''s'
          // gives it's. The other kind of quote is plain text, so "it's" needs no doubling.
          if (i + 1 < n && s[i + 1] == static_cast<char>(c)) {
            v += s[i];
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        v += s[i++];
      }
      if (!closed) throw JetError("text literal starting at " + Show(s, start) + " has no closing quote");
      out.push_back({Token::Kind::String, v, start});
      continue;
    }
    if (c == '[') {
      // The name runs to the first ']' with no way to escape one, and its content is kept as
      // typed, blanks included. An empty [] passes here and is refused later by Name.
      size_t close = s.find(']', i + 1);
      if (close == std::string::npos) throw JetError("name starting at " + Show(s, start) + " has no closing ']'");
      out.push_back({Token::Kind::Bracket, s.substr(i + 1, close - i - 1), start});
      i = close + 1;
      continue;
    }
    if (c == '#') {
      size_t close = s.find('#', i + 1);
      if (close == std::string::npos)
        throw JetError("date literal starting at " + Show(s, start) + " has no closing '#'");
      // The date is checked and normalised here, so the parser and the tree only hold the
      // 'YYYY-MM-DD HH:MM:SS' form.
      out.push_back({Token::Kind::Date, ParseDateLiteral(s.substr(i + 1, close - i - 1)), start});
      i = close + 1;
      continue;
    }
    // A point starts a number only when a digit follows, so the point in t.f remains a symbol. A
    // sign is not part of the number: -5 is a unary minus over 5.
    if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        // The exponent is taken only when it has a digit: 2E+3 is one number. In 2E the position
        // stays before the E, and the check below refuses the text as a number running into a
        // name.
        if (e < n && std::isdigit(static_cast<unsigned char>(s[e]))) {
          i = e;
          while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      if (i < n && IsWordChar(static_cast<unsigned char>(s[i])))
        throw JetError("number at " + Show(s, start) + " runs into a name");
      out.push_back({Token::Kind::Number, s.substr(start, i - start), start});
      continue;
    }
    if (IsWordStart(c)) {
      while (i < n && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Token::Kind::Word, s.substr(start, i - start), start});
      continue;
    }
    // Two-character operators are tried before single ones, or <= would come out as < followed by
    // =.
    static const char* two[] = {"<>", "<=", ">="};
    bool matched = false;
    for (const char* t : two)
      if (s.compare(i, 2, t) == 0) {
        out.push_back({Token::Kind::Sym, t, start});
        i += 2;
        matched = true;
        break;
      }
    if (matched) continue;
    if (std::string("=<>+-*/\\^&(),.;!").find(static_cast<char>(c)) != std::string::npos) {
      out.push_back({Token::Kind::Sym, std::string(1, static_cast<char>(c)), start});
      ++i;
      continue;
    }
    throw JetError("character '" + std::string(1, static_cast<char>(c)) + "' at " + Show(s, start) + " is not Jet SQL");
  }
  // The End token sits at the text's size, which Show reports as the end of the text.
  out.push_back({Token::Kind::End, "", n});
  return out;
}

// Words that end an expression or a name list; a bare word among them is
// never taken as an alias or a field.
bool IsReserved(const Token& t) {
  // A word added here can no longer be a bare field, table or alias name, only a bracketed one.
  // Words left out, such as KEY or PERCENT, stay usable as names and are recognised only where the
  // grammar looks for them. LEFT and RIGHT are listed for joins, and Primary lets them through as
  // functions.
  static const char* words[] = {
      "SELECT",  "FROM", "WHERE",  "GROUP", "HAVING", "ORDER",  "UNION", "INTO",     "ON",       "INNER",       "LEFT",
      "RIGHT",   "JOIN", "AND",    "OR",    "NOT",    "XOR",    "EQV",   "IMP",      "LIKE",     "IS",          "IN",
      "BETWEEN", "MOD",  "AS",     "BY",    "SET",    "VALUES", "OUTER", "WITH",     "DISTINCT", "DISTINCTROW", "TOP",
      "ASC",     "DESC", "EXISTS", "NULL",  "FULL",   "CROSS",  "PIVOT", "TRANSFORM"};
  if (t.kind != Token::Kind::Word) return false;
  for (const char* w : words)
    if (Same(t.text, w)) return true;
  return false;
}

// Recursive descent over the token list: each method starts at the token `i_` points to, consumes
// what belongs to its construct and leaves `i_` on the first token after it. Nothing backtracks;
// choices are made by peeking one or two tokens ahead. Errors leave as JetError, after which the
// parser is not meant to be used again.
class Parser {
 public:
  // Lexing happens in the constructor, so a bad literal throws before any parsing. The parser
  // keeps a reference to `text` for its error messages: the string must outlive it.
  Parser(const std::string& text, bool ruleMode) : text_(text), t_(Lex(text)), ruleMode_(ruleMode) {}

  // PARAMETERS name type [, ...]; before the statement.
  std::vector<ParameterDecl> Parameters() {
    std::vector<ParameterDecl> out;
    if (!AcceptWord("PARAMETERS")) return out;
    do {
      ParameterDecl d;
      d.name = Name("a parameter's name");
      // A form reference, [Forms]![Orders]![OrderID]: Jet names the
      // parameter Forms!Orders!OrderID.
      while (Peek().IsSym("!") || Peek().IsSym(".")) {
        ++i_;
        d.name += "!" + Name("a name after '!'");
      }
      // References to tokens stay valid while the parser moves on, because the token list does not
      // change after construction.
      const Token& t = Peek();
      if (t.kind != Token::Kind::Word) Fail("the type of parameter [" + d.name + "]");
      ++i_;
      d.typeName = t.text;
      for (char& c : d.typeName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (AcceptSym("(")) {  // a size, as in Text(50): the value is text all the same
        Next();
        ExpectSym(")");
      }
      // Names are compared without regard to case. The size test comes first because this form of
      // std::equal reads as many characters from the second name as the first one has.
      for (const ParameterDecl& other : out)
        if (other.name.size() == d.name.size() &&
            std::equal(other.name.begin(), other.name.end(), d.name.begin(), [](char a, char b) {
              return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
          throw JetError("parameter [" + d.name + "] is declared twice");
      out.push_back(d);
    } while (AcceptSym(","));
    // The semicolon is required: it separates the clause from the statement, which the caller
    // parses next with this same parser.
    ExpectSym(";");
    return out;
  }

  Statement ParseStatement();
  Statement ParseCrosstab() {
    Statement st;
    ExpectWord("TRANSFORM");
    st.transform = Expression();
    // TRANSFORM Count(*) AS N: the name Access shows for the value field.
    if (AcceptWord("AS")) Name("a name after AS");
    // SELECT is only looked at here, since ParseSelect consumes it itself.
    if (!Peek().Is("SELECT")) Fail("SELECT after TRANSFORM's expression");
    st.kind = Statement::Kind::Select;
    st.query = ParseQuery();
    ExpectWord("PIVOT");
    st.pivot = Expression();
    // PIVOT x IN (a, b) reads as the expression x In (a, b): its list is
    // the columns'.
    if (st.pivot->kind == Expr::Kind::In && !st.pivot->negated && !st.pivot->sub) {
      // The In node is held in `in` while it is taken apart: its first operand becomes the pivot
      // expression, the others the fixed columns. PIVOT q In (1, 2) leaves q in `pivot` and 1 and
      // 2 in `pivotIn`. A negated In or one over a subquery stays a plain expression.
      ExprPtr in = std::move(st.pivot);
      st.pivot = std::move(in->args[0]);
      for (size_t k = 1; k < in->args.size(); ++k) st.pivotIn.push_back(std::move(in->args[k]));
    } else if (AcceptWord("IN")) {
      ExpectSym("(");
      do st.pivotIn.push_back(Expression());
      while (AcceptSym(","));
      ExpectSym(")");
    }
    ExpectEnd();
    return st;
  }
  ExprPtr ParseWholeExpression() {
    // In a rule the same '=' is a comparison with the rule's own field, so it must stay: "=5" is
    // the value 5 as a default and "field = 5" as a rule.
    if (!ruleMode_ && Peek().IsSym("=")) ++i_;  // a default value's leading '='
    auto e = Expression();
    ExpectEnd();
    return e;
  }

 private:
  // Counts nested constructs for as long as it is in scope, so that deep nesting ends in a
  // JetError and not in an exhausted stack. Every method that can recurse without passing through
  // another guarded one needs its own.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth)
        throw JetError("the text is nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    ~DepthGuard() { --p.depth_; }
  };

  const std::string& text_;
  std::vector<Token> t_;
  // The next token to read. It does not pass the End token: it moves only over tokens already
  // matched, or through Next, which stops there.
  size_t i_ = 0;
  int depth_ = 0;
  bool ruleMode_;

  // Looking past the list gives the End token, so a lookahead near the end of the text needs no
  // check of its own.
  const Token& Peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = t_[i_];
    if (i_ + 1 < t_.size()) ++i_;
    return t;
  }
  bool AcceptWord(const char* w) {
    if (!Peek().Is(w)) return false;
    ++i_;
    return true;
  }
  bool AcceptSym(const char* s) {
    if (!Peek().IsSym(s)) return false;
    ++i_;
    return true;
  }
  // Reports the current token, so call it before consuming the one that does not fit.
  [[noreturn]] void Fail(const std::string& what) const {
    throw JetError("syntax error: expected " + what + " at " + Show(text_, Peek().pos));
  }
  void ExpectWord(const char* w) {
    if (!AcceptWord(w)) Fail(w);
  }
  void ExpectSym(const char* s) {
    if (!AcceptSym(s)) Fail(std::string("'") + s + "'");
  }
  // Accepts any number of closing semicolons, none included; anything after them is an error, so a
  // text holds one statement.
  void ExpectEnd() {
    while (AcceptSym(";")) {
    }
    if (Peek().kind != Token::Kind::End) Fail("the end of the statement");
  }
  // A bracketed name may be any word, [Order] included, while a bare one must not be reserved. The
  // name comes back without its brackets, so the tree does not show which form was used.
  std::string Name(const char* what) {
    const Token& t = Peek();
    if (t.kind == Token::Kind::Bracket || (t.kind == Token::Kind::Word && !IsReserved(t))) {
      ++i_;
      if (t.text.empty()) throw JetError("empty name [] at " + Show(text_, t.pos));
      return t.text;
    }
    Fail(what);
  }
  // The same test as in Name; keep the two alike. It is how an alias without AS is noticed: a
  // reserved word such as FROM ends the item instead.
  bool PeekName() const {
    const Token& t = Peek();
    return t.kind == Token::Kind::Bracket || (t.kind == Token::Kind::Word && !IsReserved(t));
  }

  // Sets the node's height, one more than its highest operand, and limits it. DepthGuard does not
  // see operator chains, because they are parsed in loops: a + b + c nests nothing but has height
  // 3, and code that recurses over the tree goes that deep. A subquery is attached after this call
  // and is not counted.
  static ExprPtr Make(Expr::Kind k, std::vector<ExprPtr> args = {}) {
    auto e = std::make_unique<Expr>(k);
    int d = 0;
    for (auto& a : args) d = std::max(d, a ? a->depth : 0);
    e->depth = d + 1;
    if (e->depth > kMaxTreeHeight)
      throw JetError("the expression is nested more than " + std::to_string(kMaxTreeHeight) + " levels deep");
    e->args = std::move(args);
    return e;
  }
  static ExprPtr Binary(const std::string& op, ExprPtr a, ExprPtr b) {
    // The operands are pushed one at a time because an initializer list would copy them, which
    // unique_ptr does not allow.
    std::vector<ExprPtr> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    auto e = Make(Expr::Kind::Binary, std::move(v));
    e->text = op;
    return e;
  }

  // ---- Expressions ----
  ExprPtr Expression() {
    // Parenthesised expressions, call arguments and list items all come back through here, so each
    // level of them counts once.
    DepthGuard g(*this);
    return Imp();
  }
  // Precedence is the order of these calls: each level reads its operands with the next tighter
  // one, the loosest being outermost. So a Or b And c becomes a Or (b And c).
  ExprPtr Imp() { return LeftChain(&Parser::Eqv, {"IMP"}); }
  ExprPtr Eqv() { return LeftChain(&Parser::XorE, {"EQV"}); }
  ExprPtr XorE() { return LeftChain(&Parser::OrE, {"XOR"}); }
  ExprPtr OrE() { return LeftChain(&Parser::AndE, {"OR"}); }
  ExprPtr AndE() { return LeftChain(&Parser::NotE, {"AND"}); }
  // Reads operands with `next` for as long as one of `words` stands between them, grouping to the
  // left: a And b And c is (a And b) And c.
  ExprPtr LeftChain(ExprPtr (Parser::*next)(), std::initializer_list<const char*> words) {
    ExprPtr left = (this->*next)();
    while (true) {
      const char* hit = nullptr;
      for (const char* w : words)
        if (Peek().Is(w)) hit = w;
      if (!hit) return left;
      ++i_;
      std::string op = hit;
      // Brings the operator to one spelling whatever the user typed, the first letter upper and
      // the rest lower case: AND becomes And.
      op = op.substr(0, 1) + std::string(op.begin() + 1, op.end());
      for (size_t k = 1; k < op.size(); ++k) op[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[k])));
      left = Binary(op, std::move(left), (this->*next)());
    }
  }
  ExprPtr NotE() {
    // Not takes a whole comparison as its operand: Not a = b is Not (a = b). It calls itself for
    // Not Not a, hence the guard, which is entered only when a NOT is present.
    if (AcceptWord("NOT")) {
      DepthGuard g(*this);
      std::vector<ExprPtr> v;
      v.push_back(NotE());
      auto e = Make(Expr::Kind::Unary, std::move(v));
      e->text = "Not";
      return e;
    }
    return Cmp();
  }
  bool AtComparisonOperator() const {
    const Token& t = Peek();
    if (t.IsSym("=") || t.IsSym("<>") || t.IsSym("<") || t.IsSym(">") || t.IsSym("<=") || t.IsSym(">=")) return true;
    if (t.Is("LIKE") || t.Is("IS") || t.Is("IN") || t.Is("BETWEEN")) return true;
    // NOT counts here only when Like, In or Between follows, so the NOT in a column's DEFAULT 0
    // NOT NULL is left to ColumnDefinition.
    if (t.Is("NOT") && (Peek(1).Is("LIKE") || Peek(1).Is("IN") || Peek(1).Is("BETWEEN"))) return true;
    return false;
  }
  ExprPtr Cmp() {
    ExprPtr left;
    // A rule may leave out its own field, and a Field node then stands in for it. And and Or come
    // back here for each operand, so "> 0 And < 10" gets the field on both sides.
    if (ruleMode_ && AtComparisonOperator())
      left = Make(Expr::Kind::Field);
    else
      left = Concat();
    while (AtComparisonOperator()) {
      const Token& t = Next();
      if (t.kind == Token::Kind::Sym) {
        // The right side is read one level tighter, so comparisons group to the left: a = b = c is
        // (a = b) = c.
        left = Binary(t.text, std::move(left), Concat());
        continue;
      }
      if (t.Is("IS")) {
        bool neg = AcceptWord("NOT");
        ExpectWord("NULL");
        std::vector<ExprPtr> v;
        v.push_back(std::move(left));
        left = Make(Expr::Kind::IsNull, std::move(v));
        left->negated = neg;
        continue;
      }
      bool neg = false;
      const Token* op = &t;
      if (t.Is("NOT")) {
        neg = true;
        op = &Next();
      }
      if (op->Is("LIKE")) {
        std::vector<ExprPtr> v;
        v.push_back(std::move(left));
        v.push_back(Concat());
        left = Make(Expr::Kind::Like, std::move(v));
      } else if (op->Is("BETWEEN")) {
        // The bounds are read with Concat, which stops at And. That leaves the first And to
        // Between and the next to AndE: x Between 1 And 5 And y is (x Between 1 And 5) And y. The
        // operands are stored as value, lower bound, upper bound.
        std::vector<ExprPtr> v;
        v.push_back(std::move(left));
        v.push_back(Concat());
        ExpectWord("AND");
        v.push_back(Concat());
        left = Make(Expr::Kind::Between, std::move(v));
      } else {  // IN
        DepthGuard g(*this);
        ExpectSym("(");
        // The tested value is the first operand and the list follows it. With a subquery it is the
        // only operand and the query goes in `sub`.
        std::vector<ExprPtr> v;
        v.push_back(std::move(left));
        std::unique_ptr<Query> sub;
        if (Peek().Is("SELECT")) {
          sub = ParseQuery();
        } else {
          do v.push_back(Expression());
          while (AcceptSym(","));
        }
        ExpectSym(")");
        left = Make(Expr::Kind::In, std::move(v));
        left->sub = std::move(sub);
      }
      left->negated = neg;
    }
    return left;
  }
  // & binds looser than + and -, so 1 + 2 & 3 joins 3 and 3.
  ExprPtr Concat() {
    ExprPtr left = AddE();
    while (AcceptSym("&")) left = Binary("&", std::move(left), AddE());
    return left;
  }
  ExprPtr AddE() {
    ExprPtr left = ModE();
    while (Peek().IsSym("+") || Peek().IsSym("-")) {
      std::string op = Next().text;
      left = Binary(op, std::move(left), ModE());
    }
    return left;
  }
  ExprPtr ModE() {
    ExprPtr left = IntDiv();
    while (AcceptWord("MOD")) left = Binary("Mod", std::move(left), IntDiv());
    return left;
  }
  ExprPtr IntDiv() {
    ExprPtr left = MulE();
    while (AcceptSym("\\")) left = Binary("\\", std::move(left), MulE());
    return left;
  }
  ExprPtr MulE() {
    ExprPtr left = Neg();
    while (Peek().IsSym("*") || Peek().IsSym("/")) {
      std::string op = Next().text;
      left = Binary(op, std::move(left), Neg());
    }
    return left;
  }
  ExprPtr Neg() {
    // The sign is applied after the power: -2 ^ 2 is -(2 ^ 2), which is -4.
    if (Peek().IsSym("-") || Peek().IsSym("+")) {
      DepthGuard g(*this);
      std::string op = Next().text;
      std::vector<ExprPtr> v;
      v.push_back(Neg());
      auto e = Make(Expr::Kind::Unary, std::move(v));
      e->text = op;
      return e;
    }
    return Pow();
  }
  ExprPtr Pow() {
    ExprPtr left = Primary();
    // Powers group to the left: 2 ^ 3 ^ 2 is 8 ^ 2, or 64. An exponent may carry one sign,
    // covering only the operand next to it, so 2 ^ -3 ^ 2 is (2 ^ -3) ^ 2.
    while (AcceptSym("^")) {
      ExprPtr right;
      if (Peek().IsSym("-") || Peek().IsSym("+")) {
        DepthGuard g(*this);
        std::string op = Next().text;
        std::vector<ExprPtr> v;
        v.push_back(Primary());
        right = Make(Expr::Kind::Unary, std::move(v));
        right->text = op;
      } else {
        right = Primary();
      }
      left = Binary("^", std::move(left), std::move(right));
    }
    return left;
  }
  ExprPtr Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Token::Kind::Number: {
        ++i_;
        auto e = Make(Expr::Kind::Number);
        e->text = t.text;
        e->isInteger = t.text.find_first_of(".eE") == std::string::npos;
        e->number = std::strtod(t.text.c_str(), nullptr);
        // Up to 18 digits fit in a signed 64-bit integer, while 19 may not, so longer numbers are
        // marked as not whole. `text` keeps the digits as written.
        if (e->isInteger && t.text.size() > 18) e->isInteger = false;
        return e;
      }
      case Token::Kind::String: {
        ++i_;
        auto e = Make(Expr::Kind::String);
        e->text = t.text;
        return e;
      }
      case Token::Kind::Date: {
        ++i_;
        auto e = Make(Expr::Kind::Date);
        e->text = t.text;
        return e;
      }
      case Token::Kind::Sym:
        if (t.text == "(") {
          // Parentheses leave no node of their own; the grouping survives only in the shape of the
          // tree.
          DepthGuard g(*this);
          ++i_;
          ExprPtr e;
          if (Peek().Is("SELECT")) {
            e = Make(Expr::Kind::Subquery);
            e->sub = ParseQuery();
          } else {
            e = Expression();
          }
          ExpectSym(")");
          return e;
        }
        if (t.text == "*") {
          ++i_;
          return Make(Expr::Kind::Star);
        }
        Fail("an expression");
      case Token::Kind::Word:
        for (const char* w : {"TRUE", "YES", "ON"})
          if (t.Is(w)) {
            ++i_;
            auto e = Make(Expr::Kind::Bool);
            // Jet's True is -1, not 1.
            e->number = -1;
            return e;
          }
        for (const char* w : {"FALSE", "NO", "OFF"})
          if (t.Is(w)) {
            ++i_;
            auto e = Make(Expr::Kind::Bool);
            e->number = 0;
            return e;
          }
        // NULL and EXISTS are reserved words, so both must be handled before the IsReserved test
        // below refuses them.
        if (t.Is("NULL")) {
          ++i_;
          return Make(Expr::Kind::Null);
        }
        if (t.Is("EXISTS")) {
          DepthGuard g(*this);
          ++i_;
          ExpectSym("(");
          auto e = Make(Expr::Kind::Exists);
          e->sub = ParseQuery();
          ExpectSym(")");
          return e;
        }
        // Left and Right are functions when a parenthesis follows, though elsewhere the words
        // belong to joins. Only a bare word makes a call, not a bracketed name.
        if (Peek(1).IsSym("(") && (t.Is("LEFT") || t.Is("RIGHT") || !IsReserved(t))) return Call();
        if (IsReserved(t)) Fail("an expression");
        return NameRef();
      case Token::Kind::Bracket:
        return NameRef();
      case Token::Kind::End:
        Fail("an expression");
    }
    Fail("an expression");
  }
  ExprPtr Call() {
    DepthGuard g(*this);
    std::string name = Next().text;
    ExpectSym("(");
    std::vector<ExprPtr> args;
    bool distinct = false;
    if (!Peek().IsSym(")")) {
      if (Peek().Is("DISTINCT")) throw JetError(name + "(DISTINCT ...) is not Jet SQL");
      do {
        // The star of Count(*) is an argument only when the closing parenthesis follows it
        // directly.
        if (Peek().IsSym("*") && Peek(1).IsSym(")")) {
          ++i_;
          args.push_back(Make(Expr::Kind::Star));
        } else {
          args.push_back(Expression());
        }
      } while (AcceptSym(","));
    }
    ExpectSym(")");
    auto e = Make(Expr::Kind::Call, std::move(args));
    e->text = name;
    e->distinctArg = distinct;
    return e;
  }
  // Collects a dotted or banged name from the outside in: t.f gives the parts t and f. One '!'
  // anywhere sets `bang` for the whole name. t.* turns the node into a Star whose parts are the
  // qualifier.
  ExprPtr NameRef() {
    auto e = Make(Expr::Kind::Name);
    e->parts.push_back(Name("a name"));
    while (Peek().IsSym(".") || Peek().IsSym("!")) {
      if (Peek().IsSym("!")) e->bang = true;
      if (Peek().IsSym(".") && Peek(1).IsSym("*")) {
        i_ += 2;
        e->kind = Expr::Kind::Star;
        return e;
      }
      ++i_;
      e->parts.push_back(Name("a name after '.'"));
    }
    return e;
  }

  // ---- Queries ----
  std::unique_ptr<Query> ParseQuery() {
    DepthGuard g(*this);
    auto q = std::make_unique<Query>();
    q->parts.push_back(ParseSelect());
    while (AcceptWord("UNION")) {
      // One entry for each UNION: entry k tells whether ALL stands between parts k and k + 1, so
      // the list is one shorter than `parts`.
      q->unionAll.push_back(AcceptWord("ALL"));
      if (Peek().IsSym("(") || Peek().Is("TABLE")) Fail("SELECT after UNION");
      q->parts.push_back(ParseSelect());
    }
    // ORDER BY is read after the last part and belongs to the whole union, not to that SELECT.
    if (AcceptWord("ORDER")) {
      ExpectWord("BY");
      do {
        OrderItem o;
        o.expr = Expression();
        if (AcceptWord("DESC"))
          o.desc = true;
        else
          AcceptWord("ASC");
        q->orderBy.push_back(std::move(o));
      } while (AcceptSym(","));
    }
    if (Peek().Is("WITH") && Peek(1).Is("OWNERACCESS")) {
      // The clause is accepted and leaves no trace in the tree.
      i_ += 2;
      ExpectWord("OPTION");
    }
    return q;
  }
  Select ParseSelect() {
    ExpectWord("SELECT");
    Select s;
    if (AcceptWord("DISTINCT"))
      s.distinct = true;
    else if (AcceptWord("DISTINCTROW"))
      s.distinctRow = true;
    else
      AcceptWord("ALL");
    if (AcceptWord("TOP")) {
      // TOP takes a literal made of digits only. Checking the text for a point or an exponent
      // keeps 1.5 and 1e3 out, which strtoll would cut to 1.
      if (Peek().kind != Token::Kind::Number || Peek().text.find_first_of(".eE") != std::string::npos)
        Fail("a whole number after TOP");
      s.top = std::strtoll(Next().text.c_str(), nullptr, 10);
      s.topPercent = AcceptWord("PERCENT");
    }
    do {
      SelectItem item;
      item.expr = Expression();
      if (AcceptWord("AS")) {
        // After AS the alias may also be a quoted string; without AS it must be a name.
        if (Peek().kind == Token::Kind::String)
          item.alias = Next().text;
        else
          item.alias = Name("an alias after AS");
      } else if (PeekName()) {
        item.alias = Name("an alias");
      }
      s.items.push_back(std::move(item));
    } while (AcceptSym(","));
    if (AcceptWord("INTO")) {
      s.into = Name("a table name after INTO");
      if (Peek().Is("IN"))
        throw JetError("INTO ... IN another database writes into another file, which is not carried");
    }
    if (AcceptWord("FROM")) {
      do s.from.push_back(FromTree());
      while (AcceptSym(","));
    }
    if (AcceptWord("WHERE")) s.where = Expression();
    if (AcceptWord("GROUP")) {
      ExpectWord("BY");
      do s.groupBy.push_back(Expression());
      while (AcceptSym(","));
    }
    if (AcceptWord("HAVING")) s.having = Expression();
    return s;
  }
  FromPtr FromTree() {
    FromPtr left = FromPrimary();
    // Joins chain to the left: a INNER JOIN b ON x LEFT JOIN c ON y has the first join as the left
    // side of the second. The loop builds a tree as tall as the chain without nesting the parser,
    // so the chain is counted here.
    for (int joins = 0;; ++joins) {
      if (joins > kMaxDepth)
        throw JetError("the text is nested more than " + std::to_string(kMaxDepth) + " levels deep (joins)");
      std::string type;
      if (AcceptWord("INNER"))
        type = "INNER";
      else if (AcceptWord("LEFT"))
        type = "LEFT";
      else if (AcceptWord("RIGHT"))
        type = "RIGHT";
      else if (Peek().Is("JOIN") || Peek().Is("FULL") || Peek().Is("CROSS"))
        Fail("INNER, LEFT or RIGHT before JOIN");
      else
        return left;
      AcceptWord("OUTER");
      ExpectWord("JOIN");
      auto j = std::make_unique<FromItem>(FromItem::Kind::Join);
      j->joinType = type;
      j->left = std::move(left);
      j->right = FromPrimary();
      ExpectWord("ON");
      j->on = Expression();
      left = std::move(j);
    }
  }
  void Alias(FromItem& f) {
    if (AcceptWord("AS"))
      f.alias = Name("an alias after AS");
    else if (PeekName())
      f.alias = Name("an alias");
  }
  FromPtr FromPrimary() {
    DepthGuard g(*this);
    if (AcceptSym("(")) {
      if (Peek().Is("SELECT")) {
        auto f = std::make_unique<FromItem>(FromItem::Kind::Subquery);
        f->sub = ParseQuery();
        ExpectSym(")");
        Alias(*f);
        return f;
      }
      // Parentheses around joins only group them: the inner tree is returned as it is and takes no
      // alias.
      FromPtr inner = FromTree();
      ExpectSym(")");
      return inner;
    }
    // Jet's own spelling of a derived table: [SELECT ...]. AS alias
    if (Peek().kind == Token::Kind::Bracket && Peek(1).IsSym(".") && Peek().text.size() > 7 &&
        Same(Peek().text.substr(0, 6), "SELECT") && std::isspace(static_cast<unsigned char>(Peek().text[6]))) {
      // Only a bracket holding SELECT, a blank and more, with a point after it, gets here, so a
      // table named [Selected] stays a name. The copy must live as long as `sub`, which refers to
      // it.
      std::string inner = Next().text;
      ++i_;
      Parser sub(inner, false);
      // Handing the depth over keeps one limit across both parsers; otherwise each bracketed query
      // would start again from zero.
      sub.depth_ = depth_;
      auto f = std::make_unique<FromItem>(FromItem::Kind::Subquery);
      f->sub = sub.ParseQuery();
      sub.ExpectEnd();
      Alias(*f);
      return f;
    }
    auto f = std::make_unique<FromItem>(FromItem::Kind::Table);
    f->name = Name("a table name");
    if (Peek().IsSym(".") || Peek().IsSym("!")) throw JetError("table name '" + f->name + "' is followed by '.'");
    if (Peek().Is("IN") && Peek(1).kind == Token::Kind::String)
      throw JetError("a table in another database (IN '...') is not carried");
    Alias(*f);
    return f;
  }

  // ---- DDL ----
  std::vector<std::string> NameList() {
    std::vector<std::string> out;
    ExpectSym("(");
    do out.push_back(Name("a column name"));
    while (AcceptSym(","));
    ExpectSym(")");
    return out;
  }
  void References(std::string& table, std::vector<std::string>& cols, std::string& onUpdate, std::string& onDelete) {
    table = Name("a table name after REFERENCES");
    if (Peek().IsSym("(")) cols = NameList();
    while (AcceptWord("ON")) {
      // Each ON clause sets one of the two actions, and a repeated clause replaces the earlier
      // one.
      bool upd = AcceptWord("UPDATE");
      if (!upd) ExpectWord("DELETE");
      std::string action;
      if (AcceptWord("CASCADE"))
        action = "CASCADE";
      else if (AcceptWord("SET")) {
        ExpectWord("NULL");
        action = "SET NULL";
      } else if (AcceptWord("NO")) {
        ExpectWord("ACTION");
      } else {
        Fail("CASCADE, SET NULL or NO ACTION");
      }
      (upd ? onUpdate : onDelete) = action;
    }
  }
  ColumnDef ColumnDefinition() {
    ColumnDef c;
    c.name = Name("a column name");
    if (Peek().kind != Token::Kind::Word) Fail("a type name");
    c.typeName = Next().text;
    for (char& ch : c.typeName) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Types of two words are brought to one: the second word of DOUBLE PRECISION is dropped, and
    // CHARACTER VARYING becomes VARCHAR.
    if (c.typeName == "DOUBLE" && Peek().Is("PRECISION")) ++i_;
    if (c.typeName == "CHARACTER" && Peek().Is("VARYING")) ++i_, c.typeName = "VARCHAR";
    if (AcceptSym("(")) {
      do {
        if (Peek().kind != Token::Kind::Number) Fail("a number in the type's size");
        c.typeArgs.push_back(std::strtoll(Next().text.c_str(), nullptr, 10));
      } while (AcceptSym(","));
      ExpectSym(")");
    }
    // Column options come in any order and are read until a token that is none of them, normally
    // the comma or closing parenthesis, which is left for the caller.
    while (true) {
      if (AcceptWord("NOT")) {
        ExpectWord("NULL");
        c.notNull = true;
      } else if (AcceptWord("NULL")) {
      } else if (AcceptWord("CONSTRAINT")) {
        c.constraintName = Name("a constraint name");
      } else if (AcceptWord("PRIMARY")) {
        ExpectWord("KEY");
        c.primaryKey = true;
      } else if (AcceptWord("UNIQUE")) {
        c.unique = true;
      } else if (AcceptWord("DEFAULT")) {
        // Read with Concat, so a default stops before comparisons and logical operators; one that
        // uses them needs parentheses.
        c.defaultValue = Concat();
      } else if (AcceptWord("REFERENCES")) {
        References(c.refTable, c.refColumns, c.onUpdate, c.onDelete);
      } else if (Peek().Is("WITH") && Peek(1).Is("COMPRESSION")) {
        i_ += 2;  // storage of Unicode text, nothing to keep in SQLite
      } else {
        return c;
      }
    }
  }
  TableConstraint Constraint() {
    TableConstraint k;
    if (AcceptWord("CONSTRAINT")) k.name = Name("a constraint name");
    if (AcceptWord("PRIMARY")) {
      ExpectWord("KEY");
      k.kind = "PRIMARY KEY";
      k.columns = NameList();
    } else if (AcceptWord("UNIQUE")) {
      k.kind = "UNIQUE";
      k.columns = NameList();
    } else if (AcceptWord("FOREIGN")) {
      ExpectWord("KEY");
      k.kind = "FOREIGN KEY";
      k.columns = NameList();
      ExpectWord("REFERENCES");
      References(k.refTable, k.refColumns, k.onUpdate, k.onDelete);
    } else if (Peek().Is("CHECK")) {
      throw JetError("CHECK constraints in Jet DDL are not translated");
    } else {
      Fail("PRIMARY KEY, UNIQUE or FOREIGN KEY");
    }
    return k;
  }
  bool AtTableConstraint() const {
    // PRIMARY, UNIQUE, FOREIGN and CHECK are not reserved words. For the first three the next
    // token decides, so a column named Unique, as in Unique LONG, is still read as a column.
    return Peek().Is("CONSTRAINT") || (Peek().Is("PRIMARY") && Peek(1).Is("KEY")) ||
           (Peek().Is("UNIQUE") && Peek(1).IsSym("(")) || (Peek().Is("FOREIGN") && Peek(1).Is("KEY")) ||
           Peek().Is("CHECK");
  }
};

// Chooses by the first word. SELECT is peeked at, because ParseSelect expects to consume it, while
// the other branches consume their own word. A PARAMETERS clause must already have been read by
// Parameters, or it is refused here.
Statement Parser::ParseStatement() {
  Statement st;
  const Token& first = Peek();
  if (first.Is("PARAMETERS")) throw JetError("the query takes parameters (PARAMETERS clause)");
  if (first.Is("TRANSFORM"))
    throw JetError("a crosstab query (TRANSFORM ... PIVOT) cannot be a view: its columns come from the data");
  if (first.Is("PROCEDURE")) throw JetError("a PROCEDURE clause makes a parameter query");
  if (first.Is("SELECT")) {
    st.kind = Statement::Kind::Select;
    st.query = ParseQuery();
  } else if (AcceptWord("INSERT")) {
    st.kind = Statement::Kind::Insert;
    ExpectWord("INTO");
    st.table = Name("a table name after INSERT INTO");
    if (Peek().Is("IN") && Peek(1).kind == Token::Kind::String)
      throw JetError("INSERT INTO ... IN another database writes into another file, which is not carried");
    if (Peek().IsSym("(")) st.columns = NameList();
    if (AcceptWord("VALUES")) {
      ExpectSym("(");
      do st.values.push_back(Expression());
      while (AcceptSym(","));
      ExpectSym(")");
    } else if (Peek().Is("SELECT")) {
      st.query = ParseQuery();
    } else {
      Fail("VALUES or SELECT");
    }
  } else if (AcceptWord("UPDATE")) {
    st.kind = Statement::Kind::Update;
    // The target is a whole FROM tree, so an UPDATE over joined tables parses as well.
    st.target = FromTree();
    ExpectWord("SET");
    do {
      auto target = NameRef();
      if (target->bang) throw JetError("the field set by UPDATE is written with '!'");
      ExpectSym("=");
      st.sets.emplace_back(target->parts, Expression());
    } while (AcceptSym(","));
    if (AcceptWord("WHERE")) st.where = Expression();
  } else if (AcceptWord("DELETE")) {
    st.kind = Statement::Kind::Delete;
    if (!Peek().Is("FROM")) {
      st.deleteFields = true;
      // DELETE *, DELETE t.*, or a field list Jet ignores
      do {
        // In a do-while `continue` goes to the condition, so the comma after a star is still read.
        if (AcceptSym("*")) continue;
        auto e = NameRef();
        if (e->kind == Expr::Kind::Star && e->parts.size() == 1) st.deleteQualifier = e->parts[0];
      } while (AcceptSym(","));
    }
    ExpectWord("FROM");
    st.target = FromTree();
    if (AcceptWord("WHERE")) st.where = Expression();
  } else if (AcceptWord("CREATE")) {
    // UNIQUE is read before it is known what is created; the table branch then requires that it
    // was absent, so CREATE UNIQUE TABLE is an error.
    bool unique = AcceptWord("UNIQUE");
    if (AcceptWord("INDEX")) {
      st.kind = Statement::Kind::CreateIndex;
      st.uniqueIndex = unique;
      st.indexName = Name("an index name");
      ExpectWord("ON");
      st.table = Name("a table name");
      ExpectSym("(");
      do {
        IndexColumn c;
        c.name = Name("a column name");
        if (AcceptWord("DESC"))
          c.desc = true;
        else
          AcceptWord("ASC");
        st.indexColumns.push_back(c);
      } while (AcceptSym(","));
      ExpectSym(")");
      if (AcceptWord("WITH")) {
        if (AcceptWord("PRIMARY"))
          st.indexOption = "PRIMARY";
        else if (AcceptWord("DISALLOW")) {
          ExpectWord("NULL");
          st.indexOption = "DISALLOW NULL";
        } else if (AcceptWord("IGNORE")) {
          ExpectWord("NULL");
          st.indexOption = "IGNORE NULL";
        } else {
          Fail("PRIMARY, DISALLOW NULL or IGNORE NULL");
        }
      }
    } else if (!unique && AcceptWord("TABLE")) {
      st.kind = Statement::Kind::CreateTable;
      st.table = Name("a table name");
      ExpectSym("(");
      do {
        if (AtTableConstraint())
          st.constraints.push_back(Constraint());
        else
          st.columnDefs.push_back(ColumnDefinition());
      } while (AcceptSym(","));
      ExpectSym(")");
    } else {
      Fail("TABLE or [UNIQUE] INDEX after CREATE");
    }
  } else if (AcceptWord("ALTER")) {
    ExpectWord("TABLE");
    st.table = Name("a table name");
    if (AcceptWord("ADD")) {
      if (Peek().Is("CONSTRAINT") || Peek().Is("PRIMARY") || Peek().Is("FOREIGN") || Peek().Is("UNIQUE"))
        throw JetError("ALTER TABLE ... ADD CONSTRAINT is not translated (SQLite cannot add a constraint)");
      AcceptWord("COLUMN");
      st.kind = Statement::Kind::AlterAdd;
      st.columnDefs.push_back(ColumnDefinition());
    } else if (AcceptWord("DROP")) {
      if (Peek().Is("CONSTRAINT"))
        throw JetError("ALTER TABLE ... DROP CONSTRAINT is not translated (SQLite cannot drop a constraint)");
      AcceptWord("COLUMN");
      st.kind = Statement::Kind::AlterDrop;
      st.dropColumn = Name("a column name");
    } else if (Peek().Is("ALTER")) {
      throw JetError("ALTER TABLE ... ALTER COLUMN is not translated (SQLite cannot change a column)");
    } else {
      Fail("ADD or DROP");
    }
  } else if (AcceptWord("DROP")) {
    if (AcceptWord("TABLE")) {
      st.kind = Statement::Kind::DropTable;
      st.table = Name("a table name");
    } else if (AcceptWord("INDEX")) {
      st.kind = Statement::Kind::DropIndex;
      st.indexName = Name("an index name");
      ExpectWord("ON");
      st.table = Name("a table name");
    } else {
      Fail("TABLE or INDEX after DROP");
    }
  } else {
    Fail("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER or DROP");
  }
  ExpectEnd();
  return st;
}

}  // namespace

Statement ParseStatement(const std::string& text) {
  Parser p(text, false);
  return p.ParseStatement();
}

Statement ParseParameterQuery(const std::string& text) {
  Parser p(text, false);
  // The order matters: the clause comes first in the text, and ParseStatement refuses one it
  // finds. Without a clause the list is empty and the statement parses as usual.
  std::vector<ParameterDecl> parameters = p.Parameters();
  Statement st = p.ParseStatement();
  st.parameters = std::move(parameters);
  return st;
}

Statement ParseCrosstabQuery(const std::string& text) {
  Parser p(text, false);
  std::vector<ParameterDecl> parameters = p.Parameters();
  Statement st = p.ParseCrosstab();
  st.parameters = std::move(parameters);
  return st;
}

// Deep copy made field by field: a field added to Expr must be added here too, or copies lose it.
// Subqueries are refused because Query is not copied. The recursion is bounded by the height Make
// allows, and operands must not be null.
ExprPtr CloneExpr(const Expr& e) {
  if (e.sub) throw JetError("a subquery in a crosstab's TRANSFORM or PIVOT expression");
  auto c = std::make_unique<Expr>(e.kind);
  c->text = e.text;
  c->parts = e.parts;
  c->bang = e.bang;
  c->isInteger = e.isInteger;
  c->negated = e.negated;
  c->distinctArg = e.distinctArg;
  c->number = e.number;
  c->depth = e.depth;
  for (const ExprPtr& a : e.args) c->args.push_back(CloneExpr(*a));
  return c;
}

ExprPtr ParseExpression(const std::string& text) {
  Parser p(text, false);
  return p.ParseWholeExpression();
}

// Parses a validation rule, which may begin with an operator and then applies to its own field;
// ParseExpression refuses such a text, apart from dropping one leading '='.
ExprPtr ParseRule(const std::string& text) {
  Parser p(text, true);
  return p.ParseWholeExpression();
}

}  // namespace jet
