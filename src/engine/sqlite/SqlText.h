// SQL text work for the engine: a tokenizer for SQLite's SQL, a tolerant
// parser of CREATE TABLE / CREATE INDEX / CREATE VIEW statements that keeps
// the text span of every part (so a clause can be cut out or added without
// rewriting the rest), object name rules, the mapping between field type
// codes and declared column types, and the reading of defaults that other
// tools wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlite_engine {

// ---- Tokens ---------------------------------------------------------------

enum class TokenKind { Word, Quoted, String, Number, Blob, Punct, Variable, End };

struct Token {
  TokenKind kind;
  std::string_view text;  // the token as written
  size_t begin = 0;       // byte offset in the statement
  size_t end = 0;
  // For Word and Quoted: the identifier without quotes; for String: the
  // literal's value.
  std::string value;
  bool Is(const char* keyword) const;  // a Word equal to keyword, any case
  bool IsPunct(char c) const { return kind == TokenKind::Punct && text.size() == 1 && text[0] == c; }
};

// Splits SQL into tokens, skipping blanks and comments; the last token is
// End. An unterminated quote or comment ends the list there.
std::vector<Token> Tokenize(std::string_view sql);

// True when sql, after one statement, holds nothing but blanks, comments
// and semicolons.
bool IsBlankTail(std::string_view tail);

// ---- Parsed schema statements ------------------------------------------------

struct ParsedForeignKey {
  std::string name;                  // CONSTRAINT name, empty when none
  std::vector<std::string> columns;  // child columns
  std::string parent;
  std::vector<std::string> parentColumns;  // empty: the parent's primary key
  std::string onUpdate = "NO ACTION";
  std::string onDelete = "NO ACTION";
  bool columnLevel = false;
  size_t begin = 0, end = 0;  // span to cut to remove the clause
};

struct ParsedColumn {
  std::string name;
  std::string declaredType;
  bool primaryKey = false;
  bool autoincrement = false;
  std::string primaryKeyName;  // CONSTRAINT name of an inline PRIMARY KEY
  size_t begin = 0, end = 0;
};

struct ParsedTableConstraint {
  enum Kind { PrimaryKey, Unique, Check, ForeignKey, Other } kind = Other;
  std::string name;
  std::vector<std::string> columns;
  size_t begin = 0, end = 0;  // from CONSTRAINT (or the keyword) to the end
};

struct ParsedTable {
  bool ok = false;
  std::string name;
  size_t nameBegin = 0, nameEnd = 0;
  size_t bodyOpen = 0, bodyClose = 0;  // offsets of the '(' and ')' of the body
  std::vector<ParsedColumn> columns;
  std::vector<ParsedTableConstraint> constraints;
  std::vector<ParsedForeignKey> foreignKeys;  // in text order
  bool withoutRowid = false;
};

ParsedTable ParseCreateTable(std::string_view sql);
// The same, from the text's tokens (Tokenize(sql)).
ParsedTable ParseCreateTable(std::string_view sql, const std::vector<Token>& tokens);

// The span of the index name in CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON.
struct ParsedIndexName {
  bool ok = false;
  size_t begin = 0, end = 0;
  size_t tableBegin = 0, tableEnd = 0;  // the table name after ON
};
ParsedIndexName ParseCreateIndex(std::string_view sql);

// The SELECT text of a CREATE VIEW statement (after AS), or nullopt.
std::optional<std::string> ViewBody(std::string_view sql);

// ---- Names --------------------------------------------------------------------

// Raises "'name' is not a valid name." with the reason when the name breaks
// the rules: 1 to 64 characters, no leading blank, no control characters,
// none of . ! ` [ ].
void CheckName(const std::string& name);
// The name as it may be shown in a message: control characters escaped.
std::string Printable(const std::string& name);
// ASCII case-insensitive equality (the comparison SQLite uses for names).
bool SameName(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);

// ---- Types ----------------------------------------------------------------------

// The declared column type for a field type code and size.
std::string DeclaredType(int32_t type, int32_t size);
// True for the type codes whose columns compare text without regard to case.
bool IsTextType(int32_t type);
// True for types whose size limits the length of a value (text, binary).
bool HasLengthLimit(int32_t type);
// The type code and size read from a declared type (no catalogue).
void InferType(const std::string& declaredType, int32_t& type, int32_t& size);
// The size the original engine reports for a fixed-size type (0 otherwise).
int32_t StandardSize(int32_t type);
// The attribute bits a stored field of this type reports without catalogue.
int32_t InferAttributes(int32_t type, bool autoIncrement);

// ---- Defaults and validation rules ------------------------------------------------
// They are Jet expressions, translated by src/jet (engine/sqlite/JetCatalog.h).

// The default text shown for a column made by another tool (from the
// dflt_value that SQLite reports).
std::string DefaultFromSql(const std::string& sqlDefault);
// True when `text` is lexically one SQL expression that cannot reach past
// the parentheses it is put in: every character is part of a token or a
// blank (no comment, no unterminated quote), no `;`, no parameter, and the
// parentheses balance without closing one that was not opened. Whether
// SQLite accepts it as a default is for SQLite to say (DbCore::DefaultSql).
bool IsEnclosableExpression(std::string_view text);
// Parentheses in a validation rule nested deeper than this are refused:
// SQLite's parser could not read the CHECK made of it.
inline constexpr int kMaxRuleNesting = 50;

}  // namespace sqlite_engine
