// Cutting a saved Jet SQL query into the rows of MSysQueries: see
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

// Query types of the type row, as the reader reads them.
enum : int {
  kSelectType = 1,
  kMakeTableType = 2,
  kAppendType = 3,
  kUpdateType = 4,
  kDeleteType = 5,
  kCrosstabType = 6,
  kDataDefinitionType = 7,
  kPassThroughType = 8,
  kUnionType = 9
};

// Column and GROUP BY rows of a crosstab: the pivot, the row headings (the
// TRANSFORM value has no flag of its own).
constexpr int kPivot = 1;
constexpr int kRowHeading = 2;

// An append query's VALUES items are column rows with this flag.
constexpr int kValuesItem = -32768;

QueryRow MakeRow(int attribute, std::string name1, std::string name2, std::string expression, std::optional<int> flag) {
  QueryRow row;
  row.attribute = attribute;
  row.name1 = std::move(name1);
  row.name2 = std::move(name2);
  row.expression = std::move(expression);
  row.flag = flag;
  return row;
}

class Cutter {
 public:
  explicit Cutter(const std::string& sql) : sql_(sql), t_(Tokenize(sql)) {
    n_ = t_.size();
    while (n_ > 0 && IsPunct(n_ - 1, ";")) --n_;
  }

  // The rows of the whole statement: PARAMETERS, then a select, union,
  // make-table, append, update, delete or crosstab query.
  std::vector<QueryRow> Rows();

 private:
  // A SELECT's parts, as rows.
  struct Body {
    int bits = 0;
    std::string top;   // TOP n: n
    std::string into;  // SELECT ... INTO target
    std::vector<QueryRow> columns, where, groupBy, having, orderBy;
  };

  bool IsWord(size_t i, const char* word) const {
    return i < t_.size() && t_[i].kind == Token::Word && Upper(t_[i].text) == word;
  }
  bool IsPunct(size_t i, const char* p) const { return i < t_.size() && t_[i].kind == Token::Punct && t_[i].text == p; }
  bool IsName(size_t i) const { return i < t_.size() && (t_[i].kind == Token::Word || t_[i].kind == Token::Bracketed); }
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
  // The first word `word` at depth 0 in [a, b), or b.
  size_t Find(size_t a, size_t b, const char* word) const {
    for (size_t i = a; i < b; ++i)
      if (t_[i].depth == 0 && IsWord(i, word)) return i;
    return b;
  }
  [[noreturn]] void Refuse(const std::string& why) const { throw std::runtime_error(why); }

  // PARAMETERS name type, ...; from token `i`: its rows, and `i` after the ';'.
  std::vector<QueryRow> Parameters(size_t& i);
  // The SELECT whose keyword is token `a`, up to token `b`.
  Body Select(size_t a, size_t b);
  // FROM items and joins in [a, b), into tables_ and joins_.
  void From(size_t a, size_t b);
  // An alias-less list item as an output column row, or one with AS.
  QueryRow Column(size_t a, size_t b) const;
  QueryRow OrderItem(size_t a, size_t b) const;
  std::vector<QueryRow> UnionRows(size_t first);
  // Start, type, parameters, flags, tables, joins, the body, end.
  std::vector<QueryRow> Assemble(QueryRow type, const std::vector<QueryRow>& params, const Body& body,
                                 bool flagsRow) const;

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
  size_t n_ = 0;  // tokens before a closing ';'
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

// The data type code a PARAMETERS clause's type name stands for, as the
// parameter row keeps it; -1 for a name Jet does not know.
int ParameterType(const std::string& upper) {
  static const std::pair<const char*, int> kTypes[] = {{"BIT", 1},
                                                       {"YESNO", 1},
                                                       {"LOGICAL", 1},
                                                       {"LOGICAL1", 1},
                                                       {"BOOLEAN", 1},
                                                       {"BYTE", 2},
                                                       {"INTEGER1", 2},
                                                       {"TINYINT", 2},
                                                       {"SHORT", 3},
                                                       {"SMALLINT", 3},
                                                       {"INTEGER2", 3},
                                                       {"LONG", 4},
                                                       {"INT", 4},
                                                       {"INTEGER", 4},
                                                       {"INTEGER4", 4},
                                                       {"COUNTER", 4},
                                                       {"CURRENCY", 5},
                                                       {"MONEY", 5},
                                                       {"SINGLE", 6},
                                                       {"REAL", 6},
                                                       {"FLOAT4", 6},
                                                       {"IEEESINGLE", 6},
                                                       {"DOUBLE", 7},
                                                       {"FLOAT", 7},
                                                       {"FLOAT8", 7},
                                                       {"IEEEDOUBLE", 7},
                                                       {"NUMBER", 7},
                                                       {"NUMERIC", 7},
                                                       {"DATETIME", 8},
                                                       {"DATE", 8},
                                                       {"TIME", 8},
                                                       {"TIMESTAMP", 8},
                                                       {"BINARY", 9},
                                                       {"VARBINARY", 9},
                                                       {"TEXT", 10},
                                                       {"CHAR", 10},
                                                       {"VARCHAR", 10},
                                                       {"STRING", 10},
                                                       {"ALPHANUMERIC", 10},
                                                       {"LONGBINARY", 11},
                                                       {"OLEOBJECT", 11},
                                                       {"GENERAL", 11},
                                                       {"IMAGE", 11},
                                                       {"LONGTEXT", 12},
                                                       {"MEMO", 12},
                                                       {"LONGCHAR", 12},
                                                       {"NOTE", 12},
                                                       {"GUID", 15},
                                                       {"UNIQUEIDENTIFIER", 15},
                                                       {"DECIMAL", 20},
                                                       {"VALUE", 0}};
  for (const auto& [name, code] : kTypes)
    if (upper == name) return code;
  return -1;
}

std::vector<QueryRow> Cutter::Parameters(size_t& i) {
  std::vector<QueryRow> rows;
  if (!IsWord(i, "PARAMETERS")) return rows;
  size_t end = i + 1;
  while (end < t_.size() && !(IsPunct(end, ";") && t_[end].depth == 0)) ++end;
  if (end >= t_.size()) Refuse("PARAMETERS is not closed by ';'");
  for (auto [a, b] : Items(i + 1, end, 0)) {
    // name type, or name type(size): the type is the last word at depth 0.
    size_t type = b;
    std::optional<int> size;
    if (b >= a + 4 && IsPunct(b - 1, ")") && IsPunct(b - 3, "(")) {
      type = b - 4;
      const std::string& digits = t_[b - 2].text;
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(digits) < 1 || std::stoi(digits) > 255)
        Refuse("a parameter's Text size must be 1 to 255, not '" + digits + "'");
      size = std::stoi(digits);
    } else if (b > a) {
      type = b - 1;
    }
    if (type <= a || type >= b || t_[type].kind != Token::Word) Refuse("a parameter has no name or no type");
    QueryRow row;
    row.attribute = kParameter;
    // A lone name without its brackets; a path (Forms![Orders]!ID) as written.
    row.name1 = type == a + 1 ? t_[a].text : Text(a, type);
    const int code = ParameterType(Upper(t_[type].text));
    if (code < 0) Refuse("parameter [" + row.name1 + "] has the type '" + t_[type].text + "', which Jet does not know");
    row.flag = code;
    if (code == 10) row.extra = size.value_or(255);
    rows.push_back(std::move(row));
  }
  i = end + 1;
  return rows;
}

QueryRow Cutter::Column(size_t a, size_t b) const {
  QueryRow row;
  row.attribute = kColumn;
  row.flag = 0;
  if (b >= a + 3 && IsWord(b - 2, "AS") && t_[b - 2].depth == 0) {
    row.name1 = t_[b - 1].text;
    b -= 2;
  }
  row.expression = Text(a, b);
  return row;
}

QueryRow Cutter::OrderItem(size_t a, size_t b) const {
  QueryRow row;
  row.attribute = kOrderBy;
  if (b > a + 1 && (IsWord(b - 1, "DESC") || IsWord(b - 1, "ASC"))) {
    if (IsWord(b - 1, "DESC")) row.name1.assign(1, 'D');  // descending
    --b;
  }
  row.expression = Text(a, b);
  return row;
}

void Cutter::From(size_t at, size_t end) {
  while (at < end) {
    FromItem(at, end);
    if (at < end && !IsPunct(at, ",")) Refuse("FROM holds '" + t_[at].text + "' where a join or a comma is expected");
    if (at < end) ++at;
  }
}

Cutter::Body Cutter::Select(size_t a, size_t n) {
  // Clause starts at depth 0.
  size_t into = n, from = n, where = n, group = n, having = n, order = n, with = n;
  for (size_t i = a + 1; i < n; ++i) {
    if (t_[i].depth != 0 || t_[i].kind != Token::Word) continue;
    std::string w = Upper(t_[i].text);
    if (w == "INTO" && into == n && from == n) into = i;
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
    for (size_t c : {into, from, where, group, having, order, with})
      if (c > at && c < out) out = c;
    return out;
  };

  Body body;
  size_t i = a + 1;
  for (;;) {
    if (IsWord(i, "DISTINCT")) {
      body.bits |= kDistinct;
      ++i;
    } else if (IsWord(i, "DISTINCTROW")) {
      body.bits |= kDistinctRow;
      ++i;
    } else if (IsWord(i, "ALL")) {
      ++i;
    } else if (IsWord(i, "TOP") && i + 1 < n) {
      body.bits |= kTop;
      body.top = t_[i + 1].text;
      i += 2;
      if (IsWord(i, "PERCENT")) {
        body.bits |= kPercent;
        ++i;
      }
    } else {
      break;
    }
  }
  if (with < n) body.bits |= kOwnerAccess;

  for (auto [x, y] : Items(i, next(i), 0)) {
    if (x >= y) Refuse("the select list has an empty item");
    if (y == x + 1 && IsPunct(x, "*")) {
      body.bits |= kSelectStar;
      continue;
    }
    body.columns.push_back(Column(x, y));
  }
  if (into < n) {
    if (next(into) != into + 2 || !IsName(into + 1))
      Refuse(IsWord(into + 2, "IN") ? "a make-table query into another database (IN) is not written"
                                    : "INTO names no single table");
    body.into = t_[into + 1].text;
  }
  if (from < n) From(from + 1, next(from));
  if (where < n) body.where.push_back(MakeRow(kWhere, "", "", Text(where + 1, next(where)), std::nullopt));
  if (group < n)
    for (auto [x, y] : Items(group + 2, next(group), 0))
      body.groupBy.push_back(MakeRow(kGroupBy, "", "", Text(x, y), 0));
  if (having < n) body.having.push_back(MakeRow(kHaving, "", "", Text(having + 1, next(having)), std::nullopt));
  if (order < n)
    for (auto [x, y] : Items(order + 2, next(order), 0)) body.orderBy.push_back(OrderItem(x, y));
  return body;
}

std::vector<QueryRow> Cutter::Assemble(QueryRow type, const std::vector<QueryRow>& params, const Body& body,
                                       bool flagsRow) const {
  std::vector<QueryRow> rows;
  rows.push_back(MakeRow(kStart, "", "", "", 0));
  type.attribute = kType;
  rows.push_back(std::move(type));
  rows.insert(rows.end(), params.begin(), params.end());
  if (flagsRow || body.bits) rows.push_back(MakeRow(kFlags, body.top, "", "", body.bits));
  rows.insert(rows.end(), tables_.begin(), tables_.end());
  rows.insert(rows.end(), joins_.begin(), joins_.end());
  for (const auto* part : {&body.columns, &body.where, &body.groupBy, &body.having, &body.orderBy})
    rows.insert(rows.end(), part->begin(), part->end());
  rows.push_back(MakeRow(kEnd, "", "", "", std::nullopt));
  for (const auto& r : rows)
    if ((r.attribute == kColumn || r.attribute == kGroupBy || r.attribute == kOrderBy || r.attribute == kWhere ||
         r.attribute == kHaving || r.attribute == kJoin) &&
        r.expression.empty())
      Refuse("a clause of the query is empty");
  return rows;
}

std::vector<QueryRow> Cutter::Rows() {
  size_t at = 0;
  const std::vector<QueryRow> params = Parameters(at);
  const size_t n = n_;
  QueryRow type;

  if (IsWord(at, "SELECT")) {
    if (Find(at, n, "UNION") < n) {
      std::vector<QueryRow> rows = UnionRows(at);
      rows.insert(rows.begin() + 2, params.begin(), params.end());
      return rows;
    }
    Body body = Select(at, n);
    type.flag = body.into.empty() ? kSelectType : kMakeTableType;
    type.name1 = body.into;
    return Assemble(type, params, body, true);
  }

  if (IsWord(at, "TRANSFORM")) {
    // TRANSFORM value [AS name] SELECT row headings ... PIVOT column.
    const size_t select = Find(at, n, "SELECT"), pivot = Find(at, n, "PIVOT");
    if (select >= pivot || pivot + 1 >= n) Refuse("a crosstab query without SELECT or PIVOT");
    // Access keeps fixed column headings outside the query's rows, and no
    // Access-made file at hand shows how: they are not written.
    if (Find(pivot + 1, n, "IN") < n) Refuse("a crosstab's fixed column headings (PIVOT ... IN) are not written");
    Body body = Select(select, pivot);
    if (body.bits & kSelectStar) Refuse("a crosstab query with SELECT *");
    QueryRow value = Column(at + 1, select);
    for (auto& c : body.columns) c.flag = kRowHeading;
    body.columns.insert(body.columns.begin(), value);
    body.columns.push_back(MakeRow(kColumn, "", "", Text(pivot + 1, n), kPivot));
    for (auto& g : body.groupBy) g.flag = kRowHeading;
    body.groupBy.push_back(MakeRow(kGroupBy, "", "", Text(pivot + 1, n), kPivot));
    type.flag = kCrosstabType;
    return Assemble(type, params, body, false);
  }

  if (IsWord(at, "INSERT")) {
    // INSERT INTO target [( columns )] SELECT ... | VALUES ( ... ).
    size_t i = at + 2;
    if (!IsWord(at + 1, "INTO") || !IsName(i)) Refuse("INSERT INTO names no table");
    type.flag = kAppendType;
    type.name1 = t_[i++].text;
    if (IsWord(i, "IN")) Refuse("an append query into another database (IN) is not written");
    std::vector<std::string> targets;
    if (IsPunct(i, "(")) {
      size_t close = i + 1;
      while (close < n && !(IsPunct(close, ")") && t_[close].depth == t_[i].depth)) ++close;
      for (auto [x, y] : Items(i + 1, close, t_[i].depth + 1)) {
        if (y != x + 1 || !IsName(x)) Refuse("the column list of INSERT INTO holds what is not a column name");
        targets.push_back(t_[x].text);
      }
      i = close + 1;
    }
    Body body;
    if (IsWord(i, "VALUES")) {
      if (!IsPunct(i + 1, "(") || !IsPunct(n - 1, ")")) Refuse("VALUES without its parenthesised list");
      for (auto [x, y] : Items(i + 2, n - 1, t_[i + 1].depth + 1)) {
        body.columns.push_back(MakeRow(kColumn, "", "", Text(x, y), kValuesItem));
      }
    } else if (IsWord(i, "SELECT")) {
      if (Find(i, n, "UNION") < n) Refuse("an append query of a union is not written");
      body = Select(i, n);
      if (!body.into.empty()) Refuse("INSERT INTO with SELECT ... INTO");
      if ((body.bits & kSelectStar) && !targets.empty())
        Refuse("the columns of INSERT INTO cannot be paired with SELECT *");
    } else {
      Refuse("INSERT INTO without SELECT or VALUES");
    }
    if (!targets.empty()) {
      if (targets.size() != body.columns.size())
        Refuse("INSERT INTO names " + std::to_string(targets.size()) + " columns for " +
               std::to_string(body.columns.size()) + " values");
      for (size_t k = 0; k < targets.size(); ++k) body.columns[k].name2 = targets[k];
    }
    return Assemble(type, params, body, false);
  }

  if (IsWord(at, "UPDATE")) {
    // UPDATE [DISTINCTROW] tables SET target = value, ... [WHERE ...].
    Body body;
    size_t i = at + 1;
    if (IsWord(i, "DISTINCTROW")) {
      body.bits |= kDistinctRow;
      ++i;
    }
    const size_t set = Find(i, n, "SET"), where = Find(i, n, "WHERE");
    if (set >= n || where < set) Refuse("UPDATE without SET");
    From(i, set);
    for (auto [x, y] : Items(set + 1, where, 0)) {
      size_t eq = x;
      while (eq < y && !(IsPunct(eq, "=") && t_[eq].depth == 0)) ++eq;
      if (eq == x || eq + 1 >= y) Refuse("a SET item is not 'field = value'");
      body.columns.push_back(MakeRow(kColumn, "", Text(x, eq), Text(eq + 1, y), 0));
    }
    if (where < n) body.where.push_back(MakeRow(kWhere, "", "", Text(where + 1, n), std::nullopt));
    type.flag = kUpdateType;
    return Assemble(type, params, body, true);
  }

  if (IsWord(at, "DELETE")) {
    // DELETE [DISTINCTROW] [fields] FROM tables [WHERE ...]: no fields is
    // the whole row, as DELETE *.
    Body body;
    size_t i = at + 1;
    if (IsWord(i, "DISTINCTROW")) {
      body.bits |= kDistinctRow;
      ++i;
    }
    const size_t from = Find(i, n, "FROM"), where = Find(i, n, "WHERE");
    if (from >= n || where < from) Refuse("DELETE without FROM");
    if (from == i || (from == i + 1 && IsPunct(i, "*"))) {
      body.bits |= kSelectStar;
    } else {
      for (auto [x, y] : Items(i, from, 0)) body.columns.push_back(Column(x, y));
    }
    From(from + 1, where);
    if (where < n) body.where.push_back(MakeRow(kWhere, "", "", Text(where + 1, n), std::nullopt));
    type.flag = kDeleteType;
    return Assemble(type, params, body, true);
  }
  Refuse("only select, union, make-table, append, update, delete and crosstab queries are written");
}

// A union keeps its text in two halves, cut at the last UNION: both are
// input-table rows with the names Access gives them and the SELECT text in
// Expression; the flags row says whether that last operator is UNION ALL.
// An ORDER BY after the last SELECT orders the whole and has its own rows.
std::vector<QueryRow> Cutter::UnionRows(size_t first) {
  size_t n = n_;
  size_t last = n, order = n;
  for (size_t i = first; i < n; ++i) {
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
  rows.push_back(MakeRow(kStart, "", "", "", 0));
  rows.push_back(MakeRow(kType, "", "", "", kUnionType));
  rows.push_back(MakeRow(kFlags, "", "", "", all ? 0x01 : 0));
  rows.push_back(MakeRow(kTable, "", "X7YZ_____1", Text(first, last), std::nullopt));
  rows.push_back(MakeRow(kTable, "", "X7YZ_____2", Text(second, order), std::nullopt));
  if (order < n)
    for (auto [a, b] : Items(order + 2, n, 0)) {
      QueryRow row = OrderItem(a, b);
      if (row.expression.empty()) Refuse("a clause of the query is empty");
      rows.push_back(std::move(row));
    }
  rows.push_back(MakeRow(kEnd, "", "", "", std::nullopt));
  return rows;
}

}  // namespace

std::vector<QueryRow> QueryRows(const std::string& sql) {
  // What Jet reads: the statement as the parser takes it (a crosstab by
  // its first word after any PARAMETERS), then cut.
  const std::vector<Token> tokens = Tokenize(sql);
  size_t first = 0;
  if (!tokens.empty() && tokens[0].kind == Token::Word && Upper(tokens[0].text) == "PARAMETERS")
    while (first < tokens.size() && !(tokens[first].kind == Token::Punct && tokens[first].text == ";")) ++first;
  if (first < tokens.size() && first > 0) ++first;
  const bool crosstab =
      first < tokens.size() && tokens[first].kind == Token::Word && Upper(tokens[first].text) == "TRANSFORM";
  jet::Statement st;
  try {
    st = crosstab ? jet::ParseCrosstabQuery(sql) : jet::ParseParameterQuery(sql);
  } catch (const jet::JetError& e) {
    throw std::runtime_error(e.what());
  }
  switch (st.kind) {
    case jet::Statement::Kind::Select:
    case jet::Statement::Kind::Insert:
    case jet::Statement::Kind::Update:
    case jet::Statement::Kind::Delete:
      break;
    default:
      // A data-definition query keeps its statement whole in the type
      // row: Jet runs the text, there is nothing to cut.
      if (!st.parameters.empty()) throw std::runtime_error("a data-definition query takes no PARAMETERS");
      return {MakeRow(kStart, "", "", "", 0), MakeRow(kType, "", "", sql, kDataDefinitionType),
              MakeRow(kEnd, "", "", "", std::nullopt)};
  }
  if (st.query && st.query->parts.size() > 1)
    for (const auto& part : st.query->parts)
      if (!part.into.empty()) throw std::runtime_error("a make-table query of a union is not written");
  return Cutter(sql).Rows();
}

std::vector<QueryRow> PassThroughRows(const std::string& sql, const std::string& connect) {
  if (sql.find_first_not_of(" \t\r\n") == std::string::npos)
    throw std::runtime_error("a pass-through query has no text");
  if (connect.empty()) throw std::runtime_error("a pass-through query has no connect string");
  return {MakeRow(kStart, "", "", "", 0), MakeRow(kType, connect, "", sql, kPassThroughType),
          MakeRow(kEnd, "", "", "", std::nullopt)};
}

}  // namespace access_writer
