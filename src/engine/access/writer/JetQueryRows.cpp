// Cutting a Jet SQL SELECT or UNION into the rows of MSysQueries: see
// JetQueryRows.h.
//
// The statement is first read by the project's Jet SQL parser, which
// refuses what Jet would not read; the rows are then cut from the text
// itself, so that every expression keeps the form its author wrote: the
// text is split into tokens (names, bracketed names, strings, #dates#,
// punctuation) that know their parenthesis depth, and the clauses, list
// items, aliases and joins are found among the tokens at depth 0.
#include "engine/access/writer/JetQueryRows.h"

#include <cctype>
#include <stdexcept>

#include "engine/access/AccessQuerySql.h"
#include "jet/JetAst.h"

namespace access_writer {
namespace {

// Row attribute codes: the ones the reader reads them by.
using namespace access_engine::queries;

// The bits of the flags row.
enum : int {
  kSelectStar = 0x01,
  kDistinct = 0x02,
  kOwnerAccess = 0x04,
  kDistinctRow = 0x08,
  kTop = 0x10,
  kPercent = 0x20
};

struct Token {
  enum Kind { Word, Bracketed, String, Date, Punct } kind;
  std::string text;  // words as written, bracketed names without brackets, punctuation
  size_t begin, end;
  int depth;  // parentheses open before it; for ")" the depth after it
};

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  auto wordChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    if (c == '"' || c == '\'') {
      ++i;
      while (i < s.size()) {
        if (s[i] == static_cast<char>(c)) {
          if (i + 1 < s.size() && s[i + 1] == static_cast<char>(c)) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
      out.push_back({Token::String, s.substr(start, i - start), start, i, depth});
    } else if (c == '[') {
      size_t close = s.find(']', i);
      i = close == std::string::npos ? s.size() : close + 1;
      out.push_back({Token::Bracketed, s.substr(start + 1, i - start - 2), start, i, depth});
    } else if (c == '#') {
      size_t close = s.find('#', i + 1);
      i = close == std::string::npos ? s.size() : close + 1;
      out.push_back({Token::Date, s.substr(start, i - start), start, i, depth});
    } else if (wordChar(c)) {
      while (i < s.size() && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Token::Word, s.substr(start, i - start), start, i, depth});
    } else {
      ++i;
      if (c == '(') {
        out.push_back({Token::Punct, "(", start, i, depth});
        ++depth;
      } else if (c == ')') {
        --depth;
        out.push_back({Token::Punct, ")", start, i, depth});
      } else {
        out.push_back({Token::Punct, std::string(1, static_cast<char>(c)), start, i, depth});
      }
    }
  }
  return out;
}

class Cutter {
 public:
  explicit Cutter(const std::string& sql) : sql_(sql), t_(Tokenize(sql)) {}

  std::vector<QueryRow> Rows();
  std::vector<QueryRow> UnionRows();

 private:
  bool IsWord(size_t i, const char* word) const {
    return i < t_.size() && t_[i].kind == Token::Word && Upper(t_[i].text) == word;
  }
  bool IsPunct(size_t i, const char* p) const { return i < t_.size() && t_[i].kind == Token::Punct && t_[i].text == p; }
  // The source text of tokens [a, b).
  std::string Text(size_t a, size_t b) const {
    if (a >= b) return "";
    return sql_.substr(t_[a].begin, t_[b - 1].end - t_[a].begin);
  }
  // Positions of the commas at depth `depth` in [a, b), as item bounds.
  std::vector<std::pair<size_t, size_t>> Items(size_t a, size_t b, int depth) const {
    std::vector<std::pair<size_t, size_t>> out;
    size_t start = a;
    for (size_t i = a; i < b; ++i)
      if (IsPunct(i, ",") && t_[i].depth == depth) {
        out.push_back({start, i});
        start = i + 1;
      }
    out.push_back({start, b});
    return out;
  }
  [[noreturn]] void Refuse(const std::string& why) const { throw std::runtime_error(why); }

  // FROM: the tables of a group (their aliases or names) as parsed.
  std::vector<std::string> FromItem(size_t& i, size_t end);
  std::vector<std::string> FromPrimary(size_t& i, size_t end);
  bool JoinKeyword(size_t i) const {
    if (IsWord(i, "INNER")) return IsWord(i + 1, "JOIN");
    if (IsWord(i, "LEFT") || IsWord(i, "RIGHT")) return IsWord(i + 1, "JOIN") || IsWord(i + 1, "OUTER");
    return false;
  }

  const std::string& sql_;
  std::vector<Token> t_;
  std::vector<QueryRow> tables_, joins_;
};

bool Keyword(const std::string& upper) {
  static const char* const kWords[] = {"INNER", "LEFT",   "RIGHT", "OUTER", "JOIN",  "ON", "WHERE", "GROUP",
                                       "ORDER", "HAVING", "WITH",  "IN",    "UNION", "AS", "FROM",  "SELECT"};
  for (const char* w : kWords)
    if (upper == w) return true;
  return false;
}

// Which of a group's tables a join row names: the one the condition refers
// to, else the given fallback.
std::string Pick(const std::vector<std::string>& keys, const std::string& condition, bool last) {
  std::string cond = Upper(condition);
  for (const auto& k : keys) {
    std::string u = Upper(k);
    for (const std::string& form : {u + ".", u + "!", "[" + u + "].", "[" + u + "]!"})
      for (size_t at = cond.find(form); at != std::string::npos; at = cond.find(form, at + 1)) {
        bool boundary = at == 0 || form[0] == '[' ||
                        !(std::isalnum(static_cast<unsigned char>(cond[at - 1])) || cond[at - 1] == '_');
        if (boundary) return k;
      }
  }
  return last ? keys.back() : keys.front();
}

std::vector<std::string> Cutter::FromPrimary(size_t& i, size_t end) {
  if (IsPunct(i, "(")) {
    if (IsWord(i + 1, "SELECT")) Refuse("a subquery in FROM is not written");
    ++i;
    auto keys = FromItem(i, end);
    if (!IsPunct(i, ")")) Refuse("a parenthesis in FROM is not closed where a join ends");
    ++i;
    return keys;
  }
  if (i >= end || (t_[i].kind != Token::Word && t_[i].kind != Token::Bracketed))
    Refuse("FROM names no table where one is expected");
  QueryRow row;
  row.attribute = kTable;
  row.name1 = t_[i].text;
  ++i;
  if (IsWord(i, "IN")) Refuse("a table of another database (IN) is not written");
  if (IsWord(i, "AS")) {
    ++i;
    if (i >= end || (t_[i].kind != Token::Word && t_[i].kind != Token::Bracketed)) Refuse("AS names no alias");
    row.name2 = t_[i++].text;
  } else if (i < end &&
             (t_[i].kind == Token::Bracketed || (t_[i].kind == Token::Word && !Keyword(Upper(t_[i].text))))) {
    row.name2 = t_[i++].text;
  }
  std::string key = row.name2.empty() ? row.name1 : row.name2;
  tables_.push_back(std::move(row));
  return {key};
}

std::vector<std::string> Cutter::FromItem(size_t& i, size_t end) {
  std::vector<std::string> keys = FromPrimary(i, end);
  while (i < end && JoinKeyword(i)) {
    int kind = IsWord(i, "LEFT") ? 2 : IsWord(i, "RIGHT") ? 3 : 1;
    ++i;
    if (IsWord(i, "OUTER")) ++i;
    ++i;  // JOIN
    std::vector<std::string> right = FromPrimary(i, end);
    if (!IsWord(i, "ON")) Refuse("a join without ON is not written");
    int depth = t_[i].depth;
    size_t start = ++i;
    while (i < end && !(t_[i].depth == depth && (JoinKeyword(i) || IsPunct(i, ","))) &&
           !(IsPunct(i, ")") && t_[i].depth < depth))
      ++i;
    QueryRow row;
    row.attribute = kJoin;
    row.expression = Text(start, i);
    row.name1 = Pick(keys, row.expression, true);
    row.name2 = Pick(right, row.expression, false);
    row.flag = kind;
    joins_.push_back(std::move(row));
    keys.insert(keys.end(), right.begin(), right.end());
  }
  return keys;
}

std::vector<QueryRow> Cutter::Rows() {
  size_t n = t_.size();
  while (n > 0 && IsPunct(n - 1, ";")) --n;
  if (!IsWord(0, "SELECT")) Refuse("only select queries are written");
  // Clause starts at depth 0.
  size_t from = n, where = n, group = n, having = n, order = n, with = n;
  for (size_t i = 1; i < n; ++i) {
    if (t_[i].depth != 0 || t_[i].kind != Token::Word) continue;
    std::string w = Upper(t_[i].text);
    if (w == "FROM" && from == n) from = i;
    if (w == "WHERE" && where == n) where = i;
    if (w == "GROUP" && IsWord(i + 1, "BY") && group == n) group = i;
    if (w == "HAVING" && having == n) having = i;
    if (w == "ORDER" && IsWord(i + 1, "BY") && order == n) order = i;
    if (w == "WITH" && IsWord(i + 1, "OWNERACCESS")) with = i;
    if (w == "UNION") Refuse("a UNION where the parser read one SELECT");
  }
  auto next = [&](size_t at) {
    size_t out = n;
    for (size_t c : {from, where, group, having, order, with})
      if (c > at && c < out) out = c;
    return out;
  };

  QueryRow flags;
  flags.attribute = kFlags;
  int bits = 0;
  size_t i = 1;
  for (;;) {
    if (IsWord(i, "DISTINCT")) {
      bits |= kDistinct;
      ++i;
    } else if (IsWord(i, "DISTINCTROW")) {
      bits |= kDistinctRow;
      ++i;
    } else if (IsWord(i, "ALL")) {
      ++i;
    } else if (IsWord(i, "TOP") && i + 1 < n) {
      bits |= kTop;
      flags.name1 = t_[i + 1].text;
      i += 2;
      if (IsWord(i, "PERCENT")) {
        bits |= kPercent;
        ++i;
      }
    } else {
      break;
    }
  }
  if (with < n) bits |= kOwnerAccess;

  std::vector<QueryRow> columns;
  for (auto [a, b] : Items(i, next(i), 0)) {
    if (a >= b) Refuse("the select list has an empty item");
    if (b == a + 1 && IsPunct(a, "*")) {
      bits |= kSelectStar;
      continue;
    }
    QueryRow row;
    row.attribute = kColumn;
    row.flag = 0;
    if (b >= a + 3 && IsWord(b - 2, "AS") && t_[b - 2].depth == 0) {
      row.name1 = t_[b - 1].text;
      b -= 2;
    }
    row.expression = Text(a, b);
    columns.push_back(std::move(row));
  }
  flags.flag = bits;

  if (from < n) {
    size_t end = next(from);
    size_t at = from + 1;
    while (at < end) {
      FromItem(at, end);
      if (at < end && !IsPunct(at, ",")) Refuse("FROM holds '" + t_[at].text + "' where a join or a comma is expected");
      if (at < end) ++at;
    }
  }

  std::vector<QueryRow> rows;
  rows.push_back({kStart, "", "", "", 0});
  rows.push_back({kType, "", "", "", 1});  // a select query
  rows.push_back(flags);
  rows.insert(rows.end(), tables_.begin(), tables_.end());
  rows.insert(rows.end(), joins_.begin(), joins_.end());
  rows.insert(rows.end(), columns.begin(), columns.end());
  if (where < n) rows.push_back({kWhere, "", "", Text(where + 1, next(where)), std::nullopt});
  if (group < n)
    for (auto [a, b] : Items(group + 2, next(group), 0)) rows.push_back({kGroupBy, "", "", Text(a, b), 0});
  if (having < n) rows.push_back({kHaving, "", "", Text(having + 1, next(having)), std::nullopt});
  if (order < n)
    for (auto [a, b] : Items(order + 2, next(order), 0)) {
      QueryRow row;
      row.attribute = kOrderBy;
      if (b > a + 1 && (IsWord(b - 1, "DESC") || IsWord(b - 1, "ASC"))) {
        if (IsWord(b - 1, "DESC")) row.name1.assign(1, 'D');  // descending
        --b;
      }
      row.expression = Text(a, b);
      rows.push_back(std::move(row));
    }
  rows.push_back({kEnd, "", "", "", std::nullopt});
  for (const auto& r : rows)
    if ((r.attribute == kColumn || r.attribute == kGroupBy || r.attribute == kOrderBy || r.attribute == kWhere ||
         r.attribute == kHaving || r.attribute == kJoin) &&
        r.expression.empty())
      Refuse("a clause of the query is empty");
  return rows;
}

// A union keeps its text in two halves, cut at the last UNION: both are
// input-table rows with the names Access gives them and the SELECT text in
// Expression; the flags row says whether that last operator is UNION ALL.
// An ORDER BY after the last SELECT orders the whole and has its own rows.
std::vector<QueryRow> Cutter::UnionRows() {
  size_t n = t_.size();
  while (n > 0 && IsPunct(n - 1, ";")) --n;
  size_t last = n, order = n;
  for (size_t i = 0; i < n; ++i) {
    if (t_[i].depth != 0) continue;
    if (IsWord(i, "UNION")) {
      last = i;
      order = n;
    }
    if (IsWord(i, "ORDER") && IsWord(i + 1, "BY") && order == n) order = i;
  }
  if (last == n) Refuse("a union query without UNION");
  bool all = IsWord(last + 1, "ALL");
  size_t second = last + (all ? 2 : 1);
  std::vector<QueryRow> rows;
  rows.push_back({kStart, "", "", "", 0});
  rows.push_back({kType, "", "", "", 9});  // a union query
  rows.push_back({kFlags, "", "", "", all ? 0x01 : 0});
  rows.push_back({kTable, "", "X7YZ_____1", Text(0, last), std::nullopt});
  rows.push_back({kTable, "", "X7YZ_____2", Text(second, order), std::nullopt});
  if (order < n)
    for (auto [a, b] : Items(order + 2, n, 0)) {
      QueryRow row;
      row.attribute = kOrderBy;
      if (b > a + 1 && (IsWord(b - 1, "DESC") || IsWord(b - 1, "ASC"))) {
        if (IsWord(b - 1, "DESC")) row.name1.assign(1, 'D');  // descending
        --b;
      }
      row.expression = Text(a, b);
      if (row.expression.empty()) Refuse("a clause of the query is empty");
      rows.push_back(std::move(row));
    }
  rows.push_back({kEnd, "", "", "", std::nullopt});
  return rows;
}

}  // namespace

std::vector<QueryRow> SelectQueryRows(const std::string& sql) {
  // What Jet reads, and only one plain SELECT.
  jet::Statement st;
  try {
    st = jet::ParseStatement(sql);
  } catch (const jet::JetError& e) {
    throw std::runtime_error(e.what());
  }
  if (st.kind != jet::Statement::Kind::Select || !st.query) throw std::runtime_error("only select queries are written");
  for (const auto& part : st.query->parts)
    if (!part.into.empty()) throw std::runtime_error("a make-table query (INTO) is not written");
  if (st.query->parts.size() > 1) return Cutter(sql).UnionRows();
  return Cutter(sql).Rows();
}

}  // namespace access_writer
