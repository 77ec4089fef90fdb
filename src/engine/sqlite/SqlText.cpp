/*
 * Turns SQL text into tokens and reads from them what the schema code needs: columns, keys,
 * constraints and names from CREATE TABLE, INDEX and VIEW statements. Tokens carry byte offsets
 * into the text they were cut from, and the parsed results keep such offsets too, so they are
 * meaningful only against that same text. The parsers walk the token vector by index and rely on
 * its closing End token, which matches no keyword or name, to stop lookahead. The later functions
 * translate between declared SQL types and DAO type codes, compare names and convert default
 * expressions. Nothing here keeps state between calls.
 */
#include "engine/sqlite/SqlText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "MDao/MDao.h"
#include "MDao/Names.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/Sqlite.h"

namespace sqlite_engine {

// ---- Tokens ---------------------------------------------------------------

namespace {

// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 name stays in one Word token without
// being decoded.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Folds ASCII only, whatever the locale, so bytes of UTF-8 sequences pass through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace

// Only bare words can match a keyword. A quoted "primary" is therefore read as a name, while
// primary, Primary and PRIMARY all match.
bool Token::Is(const char* keyword) const {
  if (kind != TokenKind::Word) return false;
  size_t n = std::strlen(keyword);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(text[i]) != Upper(keyword[i])) return false;
  return true;
}

// Blanks and comments yield no token; they show only as gaps between one token's end and the next
// one's begin. The text member is a view into sql, so tokens must not outlive the caller's buffer,
// while value is an owned string. The order of the tests matters, since several token kinds can
// start with the same character.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> out;
  // Room for a token every three characters: a schema text of short quoted
  // names and types ("ID" INTEGER, "Code" VARCHAR(20)) has one in four or
  // five, and each regrowth moves every token made so far.
  out.reserve(sql.size() / 3 + 4);
  size_t i = 0, n = sql.size();
  // Offsets are half-open, [b, e). Number, Blob, Variable and Punct tokens are pushed without a
  // value, so code reading those must use text.
  auto push = [&](TokenKind k, size_t b, size_t e, std::string value = {}) {
    Token t{k, sql.substr(b, e - b), b, e, std::move(value)};
    out.push_back(std::move(t));
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    // A block comment without its closing mark runs to the end of the input.
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t e = sql.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
      continue;
    }
    size_t b = i;
    if (c == '\'' || c == '"' || c == '`') {
      char q = static_cast<char>(c);
      std::string value;
      ++i;
      bool closed = false;
      // Copies whole runs up to the next quote character. A doubled quote stands for one literal
      // quote, so 'it''s' gives the value it's, while text keeps the source spelling with its
      // quotes.
      while (i < n) {
        const size_t quote = sql.find(q, i);
        if (quote == std::string_view::npos) {
          i = n;
          break;
        }
        value.append(sql.data() + i, quote - i);
        i = quote;
        if (i + 1 < n && sql[i + 1] == q) {
          value += q;
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      // An unclosed literal stops the scan without a token, so End comes directly after the last
      // complete token. The uncovered text is then a nonblank gap, which IsEnclosableExpression
      // detects.
      if (!closed) break;
      push(q == '\'' ? TokenKind::String : TokenKind::Quoted, b, i, std::move(value));
      continue;
    }
    // Bracketed names have no escape: the first ] closes them, and the value is what lies between.
    if (c == '[') {
      size_t e = sql.find(']', i + 1);
      if (e == std::string_view::npos) break;
      i = e + 1;
      push(TokenKind::Quoted, b, i, std::string(sql.substr(b + 1, e - b - 1)));
      continue;
    }
    // Has to come before the identifier test, which would otherwise take the x as a Word and leave
    // the quoted digits as a separate String.
    if ((c == 'x' || c == 'X') && i + 1 < n && sql[i + 1] == '\'') {
      size_t e = sql.find('\'', i + 2);
      if (e == std::string_view::npos) break;
      i = e + 1;
      push(TokenKind::Blob, b, i);
      continue;
    }
    // A dot starts a number only when a digit follows, so .5 is one token but the dot in main.T is
    // punctuation. Signs are never part of the number: -5 gives a Punct and a Number.
    if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
        i += 2;
        while (i < n && std::isxdigit(static_cast<unsigned char>(sql[i]))) ++i;
      } else {
        while (i < n && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
        // The exponent is taken only if a digit follows it. 1e+5 is one token, whereas 1e+x gives
        // 1, e, + and x.
        if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
          size_t j = i + 1;
          if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
          if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
            i = j;
            while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
          }
        }
      }
      push(TokenKind::Number, b, i);
      continue;
    }
    if (IsIdentStart(c)) {
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      push(TokenKind::Word, b, i, std::string(sql.substr(b, i - b)));
      continue;
    }
    // The marker and any name or number after it form one token, as in ?1 or :id; a lone ? is a
    // token too.
    if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
      ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      push(TokenKind::Variable, b, i);
      continue;
    }
    static const char* const two[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>", "->"};
    size_t len = 1;
    for (const char* t : two)
      if (i + 1 < n && sql[i] == t[0] && sql[i + 1] == t[1]) len = 2;
    // The table holds only pairs, so ->> is recognised by extending a matched -> by one character.
    if (len == 2 && sql[i] == '-' && i + 2 < n && sql[i + 2] == '>') len = 3;
    i += len;
    push(TokenKind::Punct, b, i);
  }
  // The End token is always present, even for empty input, and sits at offset n. Parsers test a
  // token before looking at the one after it, and a failed match on End keeps those chains of &&
  // inside the vector.
  Token end{TokenKind::End, std::string_view(), n, n, {}};
  out.push_back(end);
  return out;
}

// True when only blanks, comments and semicolons remain, as in " ; -- done".
bool IsBlankTail(std::string_view tail) {
  for (const Token& t : Tokenize(tail)) {
    if (t.kind == TokenKind::End) return true;
    if (!t.IsPunct(';')) return false;
  }
  return true;
}

// ---- Parsed schema statements ------------------------------------------------

namespace {

// SQLite also accepts a string literal where a name is expected, hence String. Keywords are Words
// and pass as well, so a caller that must tell them apart has to test for the keyword first, as
// ParseCreateTable does with table constraints.
bool IsName(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::Quoted || t.kind == TokenKind::String;
}

// Index of the token closing the parenthesis opened at `open`.
size_t MatchParen(const std::vector<Token>& t, size_t open) {
  int depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    // With no matching parenthesis the result is the End token's index, so a caller that needs a
    // real match must check the token there, as ParseCreateTable does.
    if (t[i].kind == TokenKind::End) return i;
    if (t[i].IsPunct('(')) ++depth;
    if (t[i].IsPunct(')') && --depth == 0) return i;
  }
  return t.size() - 1;
}

// Reads "( name [COLLATE x] [ASC|DESC], ... )" starting at the '('.
std::vector<std::string> ReadColumnList(const std::vector<Token>& t, size_t& i) {
  std::vector<std::string> cols;
  // Without an opening parenthesis the list is empty and i stays put; otherwise i ends up just
  // past the closing one.
  if (!t[i].IsPunct('(')) return cols;
  size_t close = MatchParen(t, i);
  bool expectName = true;
  int depth = 0;
  for (size_t k = i + 1; k < close; ++k) {
    if (t[k].IsPunct('(')) ++depth;
    if (t[k].IsPunct(')')) --depth;
    if (depth == 0 && t[k].IsPunct(',')) {
      expectName = true;
      continue;
    }
    // Only the first token of each item can be the name; the flag then drops until the next
    // top-level comma. (a COLLATE NOCASE, b DESC) therefore gives a and b, not NOCASE or DESC.
    if (expectName && depth == 0 && IsName(t[k])) cols.push_back(t[k].value);
    expectName = false;
  }
  i = close + 1;
  return cols;
}

// Reads a REFERENCES clause starting at the REFERENCES token; returns the
// index after it and fills fk.
size_t ReadReferences(const std::vector<Token>& t, size_t i, ParsedForeignKey& fk) {
  ++i;  // REFERENCES
  // Both the parent name and its column list are read from unquoted values. When the list is
  // omitted parentColumns stays empty, which in SQLite refers to the parent's primary key.
  if (IsName(t[i])) fk.parent = t[i++].value;
  if (t[i].IsPunct('(')) fk.parentColumns = ReadColumnList(t, i);
  size_t last = i;
  // Actions, MATCH and deferral clauses may come in any order, so the loop takes whichever is next
  // and stops at the first token that belongs to none. If an action is repeated, the last one
  // stays.
  while (true) {
    if (t[i].Is("ON") && (t[i + 1].Is("DELETE") || t[i + 1].Is("UPDATE"))) {
      bool del = t[i + 1].Is("DELETE");
      size_t k = i + 2;
      std::string action;
      if (t[k].Is("SET") && (t[k + 1].Is("NULL") || t[k + 1].Is("DEFAULT"))) {
        action = "SET " + UpperCopy(t[k + 1].text);
        k += 2;
      } else if (t[k].Is("CASCADE") || t[k].Is("RESTRICT")) {
        action = UpperCopy(t[k].text);
        k += 1;
      } else if (t[k].Is("NO") && t[k + 1].Is("ACTION")) {
        action = "NO ACTION";
        k += 2;
      } else {
        break;
      }
      (del ? fk.onDelete : fk.onUpdate) = action;
      i = k;
    } else if (t[i].Is("MATCH") && IsName(t[i + 1])) {
      // MATCH and the deferral clauses are stepped over without being stored, but they still count
      // towards the clause's end offset.
      i += 2;
    } else if (t[i].Is("DEFERRABLE") || (t[i].Is("NOT") && t[i + 1].Is("DEFERRABLE"))) {
      i += t[i].Is("NOT") ? 2 : 1;
      if (t[i].Is("INITIALLY") && (t[i + 1].Is("DEFERRED") || t[i + 1].Is("IMMEDIATE"))) i += 2;
    } else {
      break;
    }
    last = i;
  }
  (void)last;
  // i is one past the clause, so the previous token gives the end offset, without trailing blanks
  // or comments.
  fk.end = t[i - 1].end;
  return i;
}

// These words end a column's declared type. Since Is rejects quoted tokens, a quoted word in the
// type does not end it.
bool IsColumnConstraintStart(const Token& t) {
  static const char* const words[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",      "UNIQUE", "CHECK",
                                      "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
  for (const char* w : words)
    if (t.Is(w)) return true;
  return false;
}

// Skips a qualified name "[schema .] name" and returns the name token index.
size_t SkipQualified(const std::vector<Token>& t, size_t i) {
  // The schema part is dropped: for main.T the result is the index of T, so recorded name offsets
  // cover T alone.
  if (IsName(t[i]) && t[i + 1].IsPunct('.') && IsName(t[i + 2])) return i + 2;
  return i;
}

// Index of the top-level comma ending the body item that starts at
// `item`, or `close` for the last item.
size_t ItemEnd(const std::vector<Token>& t, size_t item, size_t close) {
  size_t e = item;
  int depth = 0;
  while (e < close) {
    if (t[e].IsPunct('(')) ++depth;
    if (t[e].IsPunct(')')) --depth;
    // Commas inside parentheses do not separate items, so DECIMAL(10,2) stays within its column.
    if (depth == 0 && t[e].IsPunct(',')) break;
    ++e;
  }
  return e;
}

// Decides whether a body item is a constraint or a column. A column called check must be quoted to
// be read as a column.
bool IsTableConstraintStart(const Token& first) {
  return first.Is("CONSTRAINT") || first.Is("PRIMARY") || first.Is("UNIQUE") || first.Is("CHECK") ||
         first.Is("FOREIGN");
}

// Reads the table constraint in tokens [item, e); `prevComma` is the offset
// of the comma in front of it (npos for the first item).
void ReadTableConstraint(const std::vector<Token>& t, size_t item, size_t e, size_t prevComma, ParsedTable& p) {
  ParsedTableConstraint c;
  size_t k = item;
  // The constraint's span starts at its own first token, CONSTRAINT if it is named, and leaves out
  // the surrounding commas.
  c.begin = t[item].begin;
  c.end = t[e - 1].end;
  if (t[k].Is("CONSTRAINT") && IsName(t[k + 1])) {
    c.name = t[k + 1].value;
    k += 2;
  }
  if (t[k].Is("PRIMARY")) {
    c.kind = ParsedTableConstraint::PrimaryKey;
    k += 2;
    c.columns = ReadColumnList(t, k);
  } else if (t[k].Is("UNIQUE")) {
    c.kind = ParsedTableConstraint::Unique;
    ++k;
    c.columns = ReadColumnList(t, k);
  } else if (t[k].Is("CHECK")) {
    // The expression is not parsed; it can be found through begin and end, and columns stays
    // empty.
    c.kind = ParsedTableConstraint::Check;
  } else if (t[k].Is("FOREIGN")) {
    c.kind = ParsedTableConstraint::ForeignKey;
    k += 2;  // FOREIGN KEY
    ParsedForeignKey fk;
    // A foreign key is recorded twice: as a ParsedForeignKey with its parent and actions, and as a
    // general constraint with the same name and columns.
    fk.name = c.name;
    fk.columns = ReadColumnList(t, k);
    c.columns = fk.columns;
    if (t[k].Is("REFERENCES")) {
      ReadReferences(t, k, fk);
      // Removing a table constraint takes the comma in front of it.
      fk.begin = prevComma != std::string_view::npos ? prevComma : c.begin;
      // Overrides the end set by ReadReferences so that the span reaches the end of the whole
      // item.
      fk.end = c.end;
      p.foreignKeys.push_back(fk);
    }
  }
  p.constraints.push_back(std::move(c));
}

// Reads the column definition in tokens [item, e): its name, declared type
// and the constraints the model needs (primary key, autoincrement,
// references).
void ReadColumn(std::string_view sql, const std::vector<Token>& t, size_t item, size_t e, ParsedTable& p) {
  const Token& first = t[item];
  ParsedColumn col;
  col.name = first.value;
  col.begin = first.begin;
  col.end = t[e - 1].end;
  size_t k = item + 1;
  size_t typeBegin = k;
  // The declared type is everything between the name and the first constraint word. Parenthesised
  // parts are jumped over as a unit, so a word inside them cannot end the type.
  while (k < e && !IsColumnConstraintStart(t[k])) {
    if (t[k].IsPunct('(')) {
      k = MatchParen(t, k) + 1;
      continue;
    }
    ++k;
  }
  // Sliced from the source rather than joined from tokens, so spacing and case survive: Code
  // VarChar (20) NOT NULL gives "VarChar (20)". A column without a type leaves the field
  // untouched.
  if (k > typeBegin) col.declaredType = std::string(sql.substr(t[typeBegin].begin, t[k - 1].end - t[typeBegin].begin));
  // A CONSTRAINT name applies to the one constraint that follows it. It is held here with its
  // offset until that constraint is reached, then cleared.
  std::string pendingName;
  size_t pendingBegin = std::string_view::npos;
  while (k < e) {
    if (t[k].Is("CONSTRAINT") && IsName(t[k + 1])) {
      pendingName = t[k + 1].value;
      pendingBegin = t[k].begin;
      k += 2;
      continue;
    }
    if (t[k].Is("PRIMARY") && t[k + 1].Is("KEY")) {
      col.primaryKey = true;
      col.primaryKeyName = pendingName;
      k += 2;
      while (k < e && !IsColumnConstraintStart(t[k]) && !t[k].Is("AUTOINCREMENT")) ++k;
      if (k < e && t[k].Is("AUTOINCREMENT")) {
        col.autoincrement = true;
        ++k;
      }
      pendingName.clear();
      pendingBegin = std::string_view::npos;
      continue;
    }
    if (t[k].Is("REFERENCES")) {
      ParsedForeignKey fk;
      fk.name = pendingName;
      fk.columnLevel = true;
      fk.columns = {col.name};
      // A column-level clause has no comma of its own, so its span starts at CONSTRAINT if named,
      // otherwise at REFERENCES.
      fk.begin = pendingBegin != std::string_view::npos ? pendingBegin : t[k].begin;
      k = ReadReferences(t, k, fk);
      p.foreignKeys.push_back(fk);
      pendingName.clear();
      pendingBegin = std::string_view::npos;
      continue;
    }
    // Jumps over CHECK and DEFAULT expressions, so that words inside them are not taken for
    // constraints of the column.
    if (t[k].IsPunct('(')) {
      k = MatchParen(t, k) + 1;
      continue;
    }
    // Any other constraint uses up the pending name. In CONSTRAINT nn NOT NULL REFERENCES P, the
    // NOT clears nn, so the foreign key stays unnamed.
    if (IsColumnConstraintStart(t[k]) && !t[k].Is("CONSTRAINT")) {
      pendingName.clear();
      pendingBegin = std::string_view::npos;
    }
    ++k;
  }
  p.columns.push_back(std::move(col));
}

}  // namespace

ParsedTable ParseCreateTable(std::string_view sql) { return ParseCreateTable(sql, Tokenize(sql)); }

// The tokens must come from this same sql, because declared types are cut out of it by token
// offset. Returning early leaves ok unset although the name fields may already be filled, for
// example for CREATE TABLE x AS SELECT, so callers must check ok first.
ParsedTable ParseCreateTable(std::string_view sql, const std::vector<Token>& t) {
  ParsedTable p;
  size_t i = 0;
  if (!t[i].Is("CREATE")) return p;
  ++i;
  if (t[i].Is("TEMP") || t[i].Is("TEMPORARY")) ++i;
  if (!t[i].Is("TABLE")) return p;
  ++i;
  if (t[i].Is("IF") && t[i + 1].Is("NOT") && t[i + 2].Is("EXISTS")) i += 3;
  i = SkipQualified(t, i);
  if (!IsName(t[i])) return p;
  p.name = t[i].value;
  p.nameBegin = t[i].begin;
  p.nameEnd = t[i].end;
  ++i;
  if (!t[i].IsPunct('(')) return p;
  size_t open = i, close = MatchParen(t, open);
  // MatchParen lands on End when the body is not closed, and the item loop must not run on such a
  // body.
  if (!t[close].IsPunct(')')) return p;
  p.bodyOpen = t[open].begin;
  p.bodyClose = t[close].begin;
  // Table options follow the body, so this scan starts after it and cannot be misled by a column
  // called rowid.
  for (size_t k = close + 1; t[k].kind != TokenKind::End; ++k)
    if (t[k].Is("ROWID") && k > 0 && t[k - 1].Is("WITHOUT")) p.withoutRowid = true;

  // Walk the comma-separated items of the body.
  size_t item = open + 1;
  size_t prevComma = std::string_view::npos;
  while (item < close) {
    size_t e = ItemEnd(t, item, close);
    if (IsTableConstraintStart(t[item]))
      ReadTableConstraint(t, item, e, prevComma, p);
    else if (IsName(t[item]))
      ReadColumn(sql, t, item, e, p);
    // Remembers the comma before the next item for ReadTableConstraint; it is npos only while the
    // first item is read.
    prevComma = e < close ? t[e].begin : prevComma;
    item = e + 1;
  }
  p.ok = true;
  return p;
}

// Finds the offsets of the index name and of the table name after ON. They include any quotes and
// leave out a schema prefix; the column list is not read.
ParsedIndexName ParseCreateIndex(std::string_view sql) {
  ParsedIndexName p;
  std::vector<Token> t = Tokenize(sql);
  size_t i = 0;
  if (!t[i++].Is("CREATE")) return p;
  if (t[i].Is("UNIQUE")) ++i;
  if (!t[i++].Is("INDEX")) return p;
  if (t[i].Is("IF") && t[i + 1].Is("NOT") && t[i + 2].Is("EXISTS")) i += 3;
  i = SkipQualified(t, i);
  if (!IsName(t[i])) return p;
  p.begin = t[i].begin;
  p.end = t[i].end;
  ++i;
  if (!t[i++].Is("ON") || !IsName(t[i])) return p;
  p.tableBegin = t[i].begin;
  p.tableEnd = t[i].end;
  p.ok = true;
  return p;
}

// Returns the text after AS with leading blanks removed and the rest untouched, including any
// final semicolon. nullopt means this is not a CREATE VIEW statement, whereas an empty string
// means nothing follows AS.
std::optional<std::string> ViewBody(std::string_view sql) {
  std::vector<Token> t = Tokenize(sql);
  size_t i = 0;
  if (!t[i++].Is("CREATE")) return std::nullopt;
  if (t[i].Is("TEMP") || t[i].Is("TEMPORARY")) ++i;
  if (!t[i++].Is("VIEW")) return std::nullopt;
  if (t[i].Is("IF") && t[i + 1].Is("NOT") && t[i + 2].Is("EXISTS")) i += 3;
  i = SkipQualified(t, i);
  if (!IsName(t[i])) return std::nullopt;
  ++i;
  // An explicit column list, as in CREATE VIEW v(a, b) AS, is skipped and does not appear in the
  // result.
  if (t[i].IsPunct('(')) i = MatchParen(t, i) + 1;
  if (!t[i].Is("AS")) return std::nullopt;
  std::string body(sql.substr(t[i].end));
  size_t b = body.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : body.substr(b);
}

// ---- Names --------------------------------------------------------------------

std::string Printable(const std::string& name) { return dao::PrintableName(name); }

void CheckName(const std::string& name) {
  const std::string why = dao::NameProblem(name);
  // An empty reason means the name is accepted; otherwise the reason becomes the second half of
  // the message.
  if (!why.empty()) Fail("'" + Printable(name) + "' is not a valid name. " + why, err::kInvalidName);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares as Lower would, but without making copies. Only ASCII letters fold, as in SQLite's own
// identifier comparison, so É and é are different names.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- Types ----------------------------------------------------------------------

std::string DeclaredType(int32_t type, int32_t size) {
  auto sized = [&](const char* base) {
    // A size of zero or less means no stated length, so dbText with 20 gives VARCHAR(20) and with
    // 0 plain VARCHAR.
    return size > 0 ? std::string(base) + "(" + std::to_string(size) + ")" : std::string(base);
  };
  switch (type) {
    case dao::dbBoolean:
      return "BOOLEAN";
    case dao::dbByte:
      return "TINYINT";
    case dao::dbInteger:
      return "SMALLINT";
    case dao::dbLong:
      return "INTEGER";
    case dao::dbCurrency:
      return "CURRENCY";
    case dao::dbSingle:
      return "FLOAT";
    case dao::dbDouble:
      return "DOUBLE";
    case dao::dbDate:
      return "DATETIME";
    case dao::dbBinary:
      return sized("BINARY");
    case dao::dbText:
      return sized("VARCHAR");
    case dao::dbLongBinary:
      return "BLOB";
    case dao::dbMemo:
      return "TEXT";
    case dao::dbGUID:
      return "GUID";
    case dao::dbBigInt:
      return "BIGINT";
    case dao::dbVarBinary:
      return sized("VARBINARY");
    case dao::dbChar:
      return sized("CHAR");
    case dao::dbNumeric:
      return "NUMERIC";
    case dao::dbDecimal:
      return "DECIMAL";
    case dao::dbFloat:
      return "FLOAT8";
    case dao::dbTime:
      return "TIME";
    case dao::dbTimeStamp:
      return "TIMESTAMP";
    default:
      return "";
  }
}

bool IsTextType(int32_t type) {
  return type == dao::dbText || type == dao::dbMemo || type == dao::dbChar || type == dao::dbGUID;
}

// Not the same set as IsTextType: dbMemo and dbGUID are text without a length limit, while the two
// sized binary types have a limit but are not text.
bool HasLengthLimit(int32_t type) {
  return type == dao::dbText || type == dao::dbChar || type == dao::dbBinary || type == dao::dbVarBinary;
}

// Gives the size in bytes of fixed-size types; 0 stands for types whose size comes from the
// declaration or that have none.
int32_t StandardSize(int32_t type) {
  switch (type) {
    case dao::dbBoolean:
    case dao::dbByte:
      return 1;
    case dao::dbInteger:
      return 2;
    case dao::dbLong:
    case dao::dbSingle:
      return 4;
    case dao::dbCurrency:
    case dao::dbDouble:
    case dao::dbDate:
    case dao::dbBigInt:
    case dao::dbFloat:
    case dao::dbTime:
    case dao::dbTimeStamp:
      return 8;
    case dao::dbGUID:
    case dao::dbDecimal:
    case dao::dbNumeric:
      return 16;
    default:
      return 0;
  }
}

// Tries exact names first and SQLite's substring rules only afterwards. The order matters: BIGINT
// contains INT and would otherwise become dbLong.
void InferType(const std::string& declaredType, int32_t& type, int32_t& size) {
  std::string up = UpperCopy(declaredType);
  // Split "BASE NAME (n, m)".
  std::string base = up;
  int32_t n = 0;
  size_t paren = up.find('(');
  if (paren != std::string::npos) {
    base = up.substr(0, paren);
    // strtol stops at the first non-digit, so (10,2) yields 10. Only the sized text and binary
    // types use the number; DECIMAL(10,2) still ends up with the standard 16.
    n = static_cast<int32_t>(std::strtol(up.c_str() + paren + 1, nullptr, 10));
  }
  // Normalise blanks in the base name.
  std::string norm;
  // Runs of blanks become one space and outer blanks go, so "double   precision" matches DOUBLE
  // PRECISION.
  for (char c : base) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!norm.empty() && norm.back() != ' ') norm += ' ';
    } else {
      norm += c;
    }
  }
  while (!norm.empty() && norm.back() == ' ') norm.pop_back();
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* s : names)
      if (norm == s) return true;
    return false;
  };
  size = 0;
  if (norm.empty())
    type = dao::dbLongBinary;
  else if (is({"BOOLEAN", "BOOL", "BIT", "YESNO", "LOGICAL"}))
    type = dao::dbBoolean;
  else if (is({"TINYINT", "BYTE", "INT1", "UNSIGNED TINYINT"}))
    type = dao::dbByte;
  else if (is({"SMALLINT", "INT2", "SHORT"}))
    type = dao::dbInteger;
  else if (is({"INTEGER", "INT", "INT4", "MEDIUMINT", "LONG", "COUNTER"}))
    type = dao::dbLong;
  else if (is({"BIGINT", "INT8", "UNSIGNED BIG INT"}))
    type = dao::dbBigInt;
  else if (is({"CURRENCY", "MONEY", "SMALLMONEY"}))
    type = dao::dbCurrency;
  else if (is({"FLOAT", "FLOAT4", "SINGLE"}))
    type = dao::dbSingle;
  else if (is({"DOUBLE", "DOUBLE PRECISION", "REAL"}))
    type = dao::dbDouble;
  else if (is({"FLOAT8"}))
    type = dao::dbFloat;
  else if (is({"DATETIME", "DATE", "SMALLDATETIME"}))
    type = dao::dbDate;
  else if (is({"TIME"}))
    type = dao::dbTime;
  else if (is({"TIMESTAMP"}))
    type = dao::dbTimeStamp;
  else if (is({"BINARY"}))
    type = dao::dbBinary, size = n;
  else if (is({"VARBINARY"}))
    type = dao::dbVarBinary, size = n;
  else if (is({"VARCHAR", "NVARCHAR", "VARYING CHARACTER", "NATIONAL VARYING CHARACTER", "CHARACTER VARYING",
               "VARCHAR2", "NVARCHAR2"}))
    type = dao::dbText, size = n;
  else if (is({"CHAR", "CHARACTER", "NCHAR", "NATIVE CHARACTER"}))
    type = dao::dbChar, size = n;
  else if (is({"TEXT", "CLOB", "NTEXT", "LONGTEXT", "MEDIUMTEXT", "MEMO", "LONGCHAR", "STRING"}))
    type = dao::dbMemo;
  else if (is({"BLOB", "LONGBINARY", "IMAGE", "LONGBLOB", "OLEOBJECT"}))
    type = dao::dbLongBinary;
  else if (is({"GUID", "UNIQUEIDENTIFIER", "UUID"}))
    type = dao::dbGUID;
  else if (is({"NUMERIC"}))
    type = dao::dbNumeric;
  else if (is({"DECIMAL", "DEC"}))
    type = dao::dbDecimal;
  // Anything else by SQLite's own affinity rules, so the values keep the
  // storage class they have.
  else if (up.find("INT") != std::string::npos)
    type = dao::dbLong;
  else if (up.find("CHAR") != std::string::npos || up.find("CLOB") != std::string::npos ||
           up.find("TEXT") != std::string::npos)
    type = dao::dbMemo;
  else if (up.find("BLOB") != std::string::npos)
    type = dao::dbLongBinary;
  else if (up.find("REAL") != std::string::npos || up.find("FLOA") != std::string::npos ||
           up.find("DOUB") != std::string::npos)
    type = dao::dbDouble;
  else
    type = dao::dbNumeric;
  // Fills in the size for types that took none from the declaration. For VARCHAR without a length
  // it remains 0, since StandardSize gives 0 for dbText.
  if (size == 0) size = StandardSize(type);
}

int32_t InferAttributes(int32_t type, bool autoIncrement) {
  // dbChar is missing from this list on purpose of layout: it counts as fixed length, unlike
  // dbText.
  bool variable = type == dao::dbText || type == dao::dbMemo || type == dao::dbBinary || type == dao::dbVarBinary ||
                  type == dao::dbLongBinary;
  int32_t a = (variable ? dao::dbVariableField : dao::dbFixedField) | dao::dbUpdatableField;
  if (autoIncrement) a |= dao::dbAutoIncrField;
  return a;
}

// ---- Defaults ------------------------------------------------------------------------

bool IsEnclosableExpression(std::string_view text) {
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (!std::isspace(static_cast<unsigned char>(text[k]))) return false;
    return true;
  };
  std::vector<Token> tokens = Tokenize(text);
  // A lone End token means the text is empty or holds only blanks and comments.
  if (tokens.size() < 2) return false;
  size_t pos = 0;
  int depth = 0;
  for (const Token& t : tokens) {
    // Text between tokens that is not blank is a comment or an unclosed literal. Either could
    // swallow a parenthesis added after it, as the line comment in "1 -- x" would.
    if (!blank(pos, t.begin)) return false;
    if (t.kind == TokenKind::End) break;
    if (t.kind == TokenKind::Variable || t.IsPunct(';')) return false;
    if (t.IsPunct('(')) ++depth;
    // Checked at each step, not just at the end: in "1) + (2" the counts balance, but the first
    // parenthesis would close the enclosing one.
    if (t.IsPunct(')') && --depth < 0) return false;
    pos = t.end;
  }
  return depth == 0;
}

// Converts a SQL default to the double-quoted form for strings: 'say "hi"' becomes "say ""hi""".
// NULL becomes an empty string, and anything else, such as 5 or a function call, is returned as
// written.
std::string DefaultFromSql(const std::string& sqlDefault) {
  std::vector<Token> t = Tokenize(sqlDefault);
  // DEFAULT ('x') reads as DEFAULT 'x'.
  if (t.size() == 4 && t[0].IsPunct('(') && t[2].IsPunct(')'))
    return DefaultFromSql(std::string(sqlDefault.substr(t[1].begin, t[1].end - t[1].begin)));
  if (t.size() == 2 && t[0].kind == TokenKind::String) {
    std::string out = "\"";
    for (char c : t[0].value) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  }
  if (t.size() == 2 && t[0].Is("NULL")) return "";
  return sqlDefault;
}

}  // namespace sqlite_engine
