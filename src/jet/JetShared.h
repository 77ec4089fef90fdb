// What the emitters share (the SQLite and the PostgreSQL one): names and
// literals as SQL, the value kinds and Jet's rules over them, literal
// arguments of the tree, and how a translation is finished or refused.
// Internal to src/jet.
#pragma once

#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "jet/Jet.h"
#include "jet/JetAst.h"

namespace jet::shared {

inline constexpr size_t kMaxSqlSize = 1 << 20;

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// A name of more than two parts, [Forms]![Orders]![OrderID], as Jet names
// the parameter it asks for: Forms!Orders!OrderID.
inline std::string FormReferenceName(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "!") + p;
  return out;
}

// A form or control reference, [Forms]![Orders]![OrderID] (a name of more
// than two parts), that no PARAMETERS clause declares: Jet asks for it.
inline bool UndeclaredFormReference(const Expr& e, const std::vector<QueryParameter>& params) {
  if (e.kind != Expr::Kind::Name || e.parts.size() < 3) return false;
  const std::string name = FormReferenceName(e.parts);
  for (const QueryParameter& p : params)
    if (SameName(p.name, name)) return false;
  return true;
}

// The Jet type name of a kind of value, as a PARAMETERS clause writes it.
inline const char* JetTypeNameOf(Type t, bool exact) {
  switch (t) {
    case Type::Bool:
      return "YESNO";
    case Type::Int:
      return "LONG";
    case Type::Real:
      return exact ? "CURRENCY" : "DOUBLE";
    case Type::Single:
      return "SINGLE";
    case Type::Text:
      return "TEXT";
    case Type::Date:
      return "DATETIME";
    default:
      return "VALUE";
  }
}

// The call the crosstab's rewrite puts in the select list for one cell:
// args[0] the TRANSFORM expression, args[1] the condition for its column.
// The emitters render it as the expression over the rows of that column
// (each aggregate filtered), Null where the column has no row.
inline const char* const kCrosstabCell = "\x01CROSSTAB CELL";

inline std::string Q(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

inline std::string Lit(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

[[noreturn]] inline void Refuse(const std::string& reason) { throw JetError(reason); }

inline const char* TypeName(Type t) {
  switch (t) {
    case Type::Null:
      return "Null";
    case Type::Bool:
      return "a Yes/No value";
    case Type::Int:
      return "a whole number";
    case Type::Real:
    case Type::Single:
      return "a number";
    case Type::Text:
      return "text";
    case Type::Date:
      return "a date";
    case Type::Binary:
      return "binary data";
    case Type::Variant:
      return "a value whose type differs from row to row";
    case Type::Any:
      return "a value of unknown type";
  }
  return "a value";
}

inline bool IsNumber(Type t) { return t == Type::Int || t == Type::Real || t == Type::Single || t == Type::Bool; }
inline bool IsWhole(Type t) { return t == Type::Int || t == Type::Bool; }
inline bool IsTextual(Type t) { return t == Type::Text || t == Type::Variant || t == Type::Any; }

// Jet's rule for the type of a value that may come from either of two
// expressions (IIf, Nz, UNION).
inline Type Unify(Type a, Type b) {
  if (a == Type::Null) return b;
  if (b == Type::Null) return a;
  if (a == b) return a;
  if (a == Type::Any || b == Type::Any) return Type::Any;
  if (IsNumber(a) && IsNumber(b)) return (IsWhole(a) && IsWhole(b)) ? Type::Int : Type::Real;
  if (a == Type::Date || b == Type::Date || a == Type::Bool || b == Type::Bool || a == Type::Binary ||
      b == Type::Binary)
    return Type::Any;
  return Type::Variant;  // text and numbers mixed
}

inline std::optional<std::string> LiteralText(const Expr& e) {
  if (e.kind == Expr::Kind::String) return e.text;
  return std::nullopt;
}

inline std::optional<long long> LiteralWhole(const Expr& e) {
  if (e.kind == Expr::Kind::Number && e.isInteger) return std::llround(e.number);
  if (e.kind == Expr::Kind::Unary && e.text == "-" && e.args[0]->kind == Expr::Kind::Number && e.args[0]->isInteger)
    return -std::llround(e.args[0]->number);
  return std::nullopt;
}

inline Translation Finish(const std::string& sql) {
  Translation t;
  if (sql.size() > kMaxSqlSize) {
    t.reason = "the translation would be larger than " + std::to_string(kMaxSqlSize) + " bytes";
    return t;
  }
  t.exact = true;
  t.sql = sql;
  return t;
}

// Why a statement that is not a SELECT returns no rows to run.
inline std::string NotASelect(const Statement& st) {
  if (st.kind == Statement::Kind::Insert || st.kind == Statement::Kind::Update || st.kind == Statement::Kind::Delete)
    return "an action query returns no rows: it changes them (execute it)";
  return "a data-definition query is not run as a stored query: it would change the schema the description gives";
}

inline Translation Failed(const std::string& reason) {
  Translation t;
  t.reason = reason;
  return t;
}

inline std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A date's Format pattern (yyyy yy m mm d dd h hh n nn s ss, m after h as
// minutes, the separators, \x) as SQL text: `piece` gives the SQL of one
// part of the date: 'Y' the four-digit year, 'y' its last two digits, 'm'
// month, 'd' day, 'H' hour, 'M' minute, 'S' second, with a leading zero
// when padded. Refuses what it does not translate exactly.
// A declared parameter's kind of value, from its Jet type name; refuses
// a type no value given as text stands for (Binary, Value).
QueryParameter ParameterOf(const ParameterDecl& decl);

// A select statement (its PARAMETERS and `extra` parameters after them)
// rendered to run with values, by the SQLite or the PostgreSQL emitter.
Translation RunSqlite(const Statement& st, const std::vector<QueryParameter>& extra, const Options& options);
Translation RunPostgres(const Statement& st, const std::vector<QueryParameter>& extra, const Options& options);
// A make-table query (SELECT ... INTO table) to run: its SELECT through the
// engine's emitter, the table it makes as `target`.
Translation MakeTable(Statement& st, const Options& options, bool postgres);

using DatePiece = std::function<std::string(char what, bool padded)>;
std::string DatePattern(const std::string& fmt, const Options& opt, const DatePiece& piece);

}  // namespace jet::shared
