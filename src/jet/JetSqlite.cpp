// Renders the Jet tree as SQLite SQL that means the same, using SQLite's
// built-in functions only (a view must read the same in any SQLite tool).
// Every value carries a static type; where Jet's result depends on a type
// that is not known, or on something SQLite cannot compute exactly with
// its built-ins, the construct is refused with the reason (JetError).
//
// Conventions of the emitted SQL:
// - dates are text 'YYYY-MM-DD HH:MM:SS'; Jet's date serial (days since
//   12/30/1899, the time as the fraction, negative days with a positive
//   time) is computed from it where arithmetic needs it;
// - Yes/No values are -1 / 0; a comparison used as a value is negated so
//   True reads -1 as in Jet;
// - text comparisons, sorting, grouping and DISTINCT use COLLATE NOCASE.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "jet/Jet.h"
#include "jet/JetAst.h"
#include "jet/JetEmitter.h"
#include "jet/JetShared.h"

namespace jet {
namespace {

using namespace shared;
using emit::QueryOut;
using emit::Scope;
using emit::Source;
using emit::Val;

// Turns a parsed Jet tree into SQLite text piece by piece. The base emitter's walk calls the
// overrides here, and each returns a Val: the SQL of one expression with its static type, whether
// it is a bare condition and whether it can be Null. Callers splice that text through V, C, ToText
// or Assign, which settle the form the value needs in its new place. A construct with no exact
// rendering leaves by a JetError, which the Translate functions at the end turn into a failure
// with a reason. The uses flags gather while rendering and mean something after it, so one emitter
// serves one translation.
class SqliteEmitter final : public emit::Emitter {
 public:
  explicit SqliteEmitter(const Options& o) : emit::Emitter(o) {}

  // Set for defaults and rules.
  Type fieldType = Type::Any;
  // Each flag starts false and is raised while rendering, with no place that lowers it. A caller
  // therefore renders the whole expression first and then asks whether it held a name, a subquery
  // or an aggregate. A reused emitter would still report what an earlier expression held.
  bool usesNames = false, usesSubquery = false, usesField = false, usesAggregate = false;
  // EmitStatement of INSERT, UPDATE, DELETE: the table it changes.
  std::string actionTarget;

  // The value form. SQLite gives 1 for a true comparison, so the minus sign makes it Jet's -1,
  // while 0 and NULL come through unchanged. Splicing v.sql directly where a value is wanted would
  // lose this.
  std::string V(const Val& v) const override { return v.cond ? "(-" + v.sql + ")" : v.sql; }
  // The condition form, for WHERE, WHEN, ON and CHECK. A comparison is used as SQLite wrote it,
  // without the sign V adds, and numbers and Yes/No values pass because nonzero counts as true.
  std::string C(const Val& v) const override {
    if (v.cond) return v.sql;
    if (v.type == Type::Null) return "NULL";
    // SQLite would read such a value by its leading digits, so the date '2024-05-01' would count
    // as the number 2024 and be true. Refusing is the way to keep that from passing silently.
    if (v.type == Type::Text || v.type == Type::Date || v.type == Type::Binary || v.type == Type::Variant)
      Refuse(std::string(TypeName(v.type)) + " used as a condition");
    return v.sql;
  }
  // Assignment to a column of a known type (INSERT, UPDATE, DEFAULT): the
  // conversion Jet makes when it stores the value.
  // `currency`: the field is Currency, which stores the value rounded to
  // 4 decimal places.
  std::string Assign(const Val& v, Type column, const std::string& what, bool currency = false);

  std::string EmitStatement(const Statement& st, bool& isSelect);
  // An expression over the fields of one row (a calculated field): names
  // are the fields of `scope`'s one source, written bare.
  Val InRow(const Expr& e, const Scope& scope) {
    ScopeSet set(*this, &scope);
    // Must be set before E runs, since ColumnOf and NotFound read it while names are resolved. It
    // stays set afterwards, so an emitter used for a row's own expression should not go on to
    // render a query.
    bareColumns_ = true;
    return E(e);
  }

 private:
  bool bareColumns_ = false;  // a field's own row: its fields without the table's name
  // E recurses as deep as the expression tree is high: the frames on that
  // path stay small, the work is done in the *Op functions it calls.
  [[gnu::noinline]] Val Leaf(const Expr& e) override;
  std::optional<Val> OwnField(const Expr& e) override;
  Val ColumnOf(const Source& src, const Column& c) const override;
  Val FieldOfUnknownSource(const Scope& s, const Source& src, const std::string& field) override;
  Val NameInUnknownSource(const Scope& s, const std::string& name, const std::string& shown) override;
  Val NotFound(const Expr& e, const std::string& shown) override;
  // The index k counts from 0 and SQLite's numbered parameters from 1, so the first is ?1. A
  // parameter used twice gets the same number both times, and one bound value serves both. The
  // order of params is therefore part of the result and must not change once rendering has begun.
  Val Parameter(size_t k) const override {
    Val v;
    v.sql = "?" + std::to_string(k + 1);
    v.type = params[k].type;
    v.param = static_cast<int>(k);
    return v;
  }
  [[gnu::noinline]] Val UnaryOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val BinaryOp(const Expr& e, const Val& a, const Val& b) override;
  Val Compare(const std::string& op, const Val& a, const Val& b) override;
  [[gnu::noinline]] Val LikeOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val InOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val BetweenOp(const Expr& e, const Val& a, const Val& lo, const Val& hi) override;
  Val Concat(const Expr& e) override;
  Val Aggregate(const Expr& e, const std::string& u) override;
  std::string Clock(const std::string& u) const override;
  std::string WhyNoStatistics() const override { return " has no SQLite built-in counterpart"; }
  Val RenderIif(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderSwitch(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderNz(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderIsNull(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderLen(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderLeftRight(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderMid(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderInStr(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCaseOrTrim(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderSpace(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderStrCStr(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCIntCLng(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCDbl(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCCur(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCBool(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderCDate(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderIntFix(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderAbs(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderSgn(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderRound(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderFormat(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderChr(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val RenderInexact(const Expr& e, const std::string& u, std::vector<Val>& a) override;
  Val DateFunction(const Expr& e, const std::string& u, std::vector<Val>& a) override;

  // Jet's text for a value; `localeDecimal`: a fraction's point is the
  // locale's decimal separator (false for Str, which always writes '.').
  std::string ToText(const Val& v, const std::string& where, bool localeDecimal = true) const;
  std::string Round(const Val& v) const;  // banker's rounding to a whole number
  // A number as Jet makes it Currency: 4 decimal places, ties to even.
  std::string ToCurrency(const Val& v) const {
    Val scaled;
    scaled.sql = "(" + V(v) + " * 10000)";
    scaled.type = Type::Real;
    return "(" + Round(scaled) + " / 10000.0)";
  }
  static std::string Serial(const std::string& date);
  static std::string FromSerial(const std::string& serial);
  // Applied where order matters, as in Min and Max. Types that may hold text at run time (Variant,
  // Any) get the collation too, and it has no effect on the numbers among them.
  std::string Collated(const Val& v) const override { return IsTextual(v.type) ? V(v) + " COLLATE NOCASE" : V(v); }

  std::string SelectList(const Select& s, Scope& sc, bool rowsCompared,
                         std::optional<std::vector<Column>>& columns) override;
  Type UnionType(Column& a, const Column& b, size_t field) override;
  std::string OrderDirection(bool desc) const override { return desc ? " DESC" : ""; }
  // The term names a result column by its position, with the collation before the direction as
  // SQLite's grammar has it. On a column of numbers the collation changes nothing.
  std::string UnionOrder(size_t pos, bool desc) const override {
    return std::to_string(pos) + " COLLATE NOCASE" + OrderDirection(desc);
  }
  std::string DerivedTableName(const char* /*name*/) const override { return ""; }
  std::string WhyMakeTableIsNoView() const override {
    return "a make-table query (SELECT ... INTO) makes a table: it is not a view";
  }
  std::string DistinctRecords(const Select& s, const Scope& sc, const std::vector<const FromItem*>& leaves) override;
  std::string ColumnDefSql(const ColumnDef& c, bool alone, const std::vector<TableConstraint>& constraints,
                           bool& pkDone);
};

// ---- Helpers that build SQL ------------------------------------------------------

std::string SqliteEmitter::Round(const Val& v) const {
  if (IsWhole(v.type) || v.type == Type::Null) return V(v);
  if (!IsNumber(v.type) && v.type != Type::Any) Refuse("rounding " + std::string(TypeName(v.type)));
  const std::string x = V(v);
  const std::string t = "CAST(" + x + " AS INTEGER)";
  // From 2^52 on every double is whole (and CAST would saturate past 2^63).
  return "(CASE WHEN abs(" + x + ") >= 4503599627370496.0 THEN " + x + " WHEN abs(" + x + " - " + t + ") = 0.5 THEN " +
         t + " + " + t + " % 2 ELSE CAST(round(" + x + ") AS INTEGER) END)";
}

std::string SqliteEmitter::Serial(const std::string& date) {
  // Seconds since 12/30/1899. The constant is the 25569 days from that date to 1970-01-01, the
  // start of Unix time, times 86400. The date text has whole seconds, so nothing is lost by the
  // integer.
  const std::string s = "(CAST(strftime('%s', " + date + ") AS INTEGER) + 2209161600)";
  // The day number rounded down, used for dates before day zero. SQLite's integer division cuts
  // toward zero, so 86399 is subtracted first: a time of -64800 seconds gives -151199 / 86400 =
  // -1, and -86401 gives -2.
  const std::string day = "((" + s + " - 86399) / 86400)";
  // Before day zero Jet counts the day negatively but the time of day away from it, so the
  // fraction is subtracted. For 12/29/1899 06:00 the seconds are -64800, the day is -1, the time
  // is 21600 seconds or 0.25, and the serial is -1.25 rather than -0.75.
  return "(CASE WHEN " + s + " >= 0 THEN " + s + " / 86400.0 ELSE " + day + " - (" + s + " - " + day +
         " * 86400) / 86400.0 END)";
}

// The inverse of Serial. The day is the serial cut toward zero and the time is the size of the
// fraction whatever the sign: -1.25 gives day -1 and 21600 seconds, which is 12/29/1899 06:00. A
// Null serial gives NULL, because datetime does.
std::string SqliteEmitter::FromSerial(const std::string& x) {
  const std::string t = "CAST(" + x + " AS INTEGER)";
  // The time is rounded to a second rather than cut, since a time of day is seldom exact as a
  // binary fraction. Cutting could turn 21599.9999 into a second too few after a round trip
  // through Serial.
  return "datetime(" + t + " * 86400 + CAST(round(abs(" + x + " - " + t + ") * 86400) AS INTEGER) - 2209161600, " +
         "'unixepoch')";
}

std::string SqliteEmitter::ToText(const Val& v, const std::string& where, bool localeDecimal) const {
  // Swaps the point for the locale's separator. An unset separator refuses the expression instead
  // of assuming a point, because the text would then differ from what Jet shows. Str passes
  // localeDecimal as false and skips both.
  auto decimal = [&](const std::string& text) {
    if (!localeDecimal || opt_.decimalSeparator == ".") return text;
    if (opt_.decimalSeparator.empty())
      Refuse(where + " turns a fraction into text, which needs the locale's decimal separator");
    return "replace(" + text + ", '.', " + Lit(opt_.decimalSeparator) + ")";
  };
  switch (v.type) {
    case Type::Null:
      return "NULL";
    case Type::Text:
      return V(v);
    case Type::Int:
      return "CAST(" + V(v) + " AS TEXT)";
    case Type::Real:
    case Type::Single: {
      // Fifteen significant digits for a Double and seven for a Single. With 15 digits the sum 0.1
      // + 0.2 reads 0.3 instead of showing its binary error.
      const char* fmt = v.type == Type::Single ? "'%.7G'" : "'%.15G'";
      std::string x = V(v);
      std::string text = decimal("printf(" + std::string(fmt) + ", " + x + ")");
      if (v.nonNull) return text;
      // SQLite's printf reads NULL as 0 for a number format, so a Null would become the text 0.
      // The CASE keeps it Null, and it is left out when the value is known not to be Null.
      return "(CASE WHEN " + x + " IS NULL THEN NULL ELSE " + text + " END)";
    }
    // The type is known for each row but not for the column, so typeof chooses when the query
    // runs. Whole numbers, text and NULL take the plain CAST, which leaves NULL as it is.
    case Type::Variant: {
      std::string x = V(v);
      return "(CASE typeof(" + x + ") WHEN 'real' THEN " + decimal("printf('%.15G', " + x + ")") + " ELSE CAST(" + x +
             " AS TEXT) END)";
    }
    case Type::Bool:
      Refuse(where + " turns a Yes/No value into text, which Jet writes by the user's settings");
    case Type::Date:
      Refuse(where + " turns a date into text, which Jet writes by the user's regional settings");
    case Type::Binary:
      Refuse(where + " of binary data");
    case Type::Any:
      Refuse(where + " needs the type of " + (v.columnRef ? "[" + v.columnName + "]" : std::string("its operand")) +
             ", which is not known");
  }
  Refuse(where);
}

std::string SqliteEmitter::Assign(const Val& v, Type column, const std::string& what, bool currency) {
  // Null needs no conversion, and for a column whose type is not known none can be chosen, so both
  // are passed on as they are.
  if (v.type == Type::Null || column == Type::Any) return V(v);
  // Runs before the type switch, because Currency has the same Type::Real as a Double and the
  // switch would let the value through unrounded. Rounding is skipped for what already has at most
  // 4 decimals: a value marked as Currency, or a literal such as 12.5. The literal 1.23456 has 5
  // and is rounded.
  if (currency && column == Type::Real && (v.type == Type::Real || v.type == Type::Single) && !v.currency &&
      !(v.decimals >= 0 && v.decimals <= 4))
    return ToCurrency(v);
  switch (column) {
    case Type::Text:
      if (v.type == Type::Text || v.type == Type::Int) return V(v);
      if (v.type == Type::Real || v.type == Type::Single || v.type == Type::Variant) return ToText(v, what);
      break;
    case Type::Int:
      if (v.type == Type::Int) return V(v);
      // A fraction stored in a whole-number field is rounded with ties to even, so 2.5 is stored
      // as 2 and 3.5 as 4.
      if (v.type == Type::Bool || v.type == Type::Real || v.type == Type::Single) return Round(v);
      break;
    case Type::Real:
    case Type::Single:
      if (IsNumber(v.type)) return V(v);
      break;
    case Type::Bool:
      if (v.cond) return "(-" + v.sql + ")";
      if (v.type == Type::Bool) return V(v);
      // Any nonzero number becomes -1, the one value for True that the rest of the SQL expects.
      // There is no ELSE on purpose: a Null matches neither test and stays Null.
      if (IsNumber(v.type)) return "(CASE WHEN " + V(v) + " <> 0 THEN -1 WHEN " + V(v) + " = 0 THEN 0 END)";
      break;
    case Type::Date:
      if (v.type == Type::Date) return V(v);
      // A number stored in a date field is read as a serial, so 1.5 becomes 1899-12-31 12:00:00.
      // Yes/No values are kept out, although IsNumber accepts them.
      if (IsNumber(v.type) && v.type != Type::Bool) return FromSerial(V(v));
      break;
    case Type::Binary:
      if (v.type == Type::Binary) return V(v);
      break;
    default:
      break;
  }
  // Reached by each break above, so a pair of types with no case of its own is refused. A new
  // conversion has to return from the switch.
  Refuse(what + ": storing " + TypeName(v.type) + " in a field of " + TypeName(column) +
         " converts it in a way SQLite does not");
}

// ---- Names ------------------------------------------------------------------------

std::optional<Val> SqliteEmitter::OwnField(const Expr& e) {
  if (!fieldSql.empty() && e.parts.size() == 1 && !fieldName.empty() && SameName(e.parts[0], fieldName)) {
    usesField = true;
    Val v;
    v.sql = fieldSql;
    v.type = fieldType;
    return v;
  }
  // Set for a name that is not the field itself. TranslateDefault, TranslateRule and ColumnDefSql
  // read it afterwards to refuse defaults and rules that reach for other fields.
  usesNames = true;
  return std::nullopt;
}

// Besides the SQL, the Val carries where the field comes from. SelectList uses that to name result
// fields and record their origin, and UPDATE uses sourceName to find the table it changes.
Val SqliteEmitter::ColumnOf(const Source& src, const Column& c) const {
  Val v;
  v.sql = bareColumns_ ? Q(c.name) : Q(src.name) + "." + Q(c.name);
  v.type = c.type;
  v.currency = c.currency;
  v.originTable = src.table;
  v.columnRef = true;
  v.columnName = c.name;
  v.sourceName = src.name;
  return v;
}

// The source is known but its fields are not, so the name is qualified and passed on without a
// type being set. Operators that depend on the type will refuse it later.
Val SqliteEmitter::FieldOfUnknownSource(const Scope& /*s*/, const Source& src, const std::string& field) {
  Val v;
  v.columnRef = true;
  v.sourceName = src.name;
  v.sql = Q(src.name) + "." + Q(field);
  v.columnName = field;
  return v;
}

// SQLite resolves it when the view is made: the name is kept as it is.
Val SqliteEmitter::NameInUnknownSource(const Scope& s, const std::string& name, const std::string& shown) {
  // Tells later steps that something in this scope was not checked against a field list.
  // DistinctRecords refuses on it, since it could no longer tell which tables give fields, and so
  // does TranslateCalculated.
  s.usedUnknown = true;
  Val v;
  v.sql = Q(name);
  v.columnRef = true;
  v.columnName = name;
  AliasClash(s, name, "cannot tell whether " + shown + " is a field or the alias of an expression");
  return v;
}

// Without a catalogue names pass through: SQLite reports a wrong one when
// the view is made.
Val SqliteEmitter::NotFound(const Expr& e, const std::string& shown) {
  // The three outcomes depend on their order. A calculated field has its complete field list, so
  // an unfound name is an error there; with a catalogue the base class decides; with neither, the
  // name goes into the SQL unchecked.
  if (bareColumns_) Refuse(shown + " is not a field of the table");
  if (opt_.catalog) return emit::Emitter::NotFound(e, shown);
  scope_->usedUnknown = true;
  Val v;
  v.sql = e.parts.size() == 2 ? Q(e.parts[0]) + "." + Q(e.parts[1]) : Q(e.parts[0]);
  v.columnRef = true;
  v.columnName = e.parts.back();
  return v;
}

// ---- Expressions ------------------------------------------------------------------

Val SqliteEmitter::Leaf(const Expr& e) {
  Val v;
  switch (e.kind) {
    case Expr::Kind::Null:
      v.sql = "NULL";
      v.type = Type::Null;
      return v;
    case Expr::Kind::Number:
      v.sql = e.text;
      // Jet allows a number to begin with its point; .5 is written as 0.5.
      if (v.sql[0] == '.') v.sql = "0" + v.sql;
      v.type = e.isInteger ? Type::Int : Type::Real;
      v.nonNull = true;
      // A literal too large for a double, such as 1e999, is infinite once parsed. It is refused
      // here, because SQLite would take it as infinity too and calculate with it.
      if (!std::isfinite(e.number)) Refuse("number " + e.text + " is out of range");
      // Counts the digits after the point so that Assign can skip rounding into Currency: 12.50
      // has 5 characters with the point at index 2, so 5 - 2 - 1 = 2. In exponent form the written
      // digits do not tell the decimal places, so decimals is left unset and the value gets
      // rounded.
      if (e.text.find_first_of("eEdD") == std::string::npos) {
        const size_t point = e.text.find('.');
        v.decimals = point == std::string::npos ? 0 : static_cast<int>(e.text.size() - point - 1);
      }
      return v;
    case Expr::Kind::String:
      v.sql = Lit(e.text);
      v.type = Type::Text;
      v.nonNull = true;
      return v;
    case Expr::Kind::Date:
      v.sql = Lit(e.text);
      v.type = Type::Date;
      v.nonNull = true;
      return v;
    case Expr::Kind::Bool:
      v.sql = e.number != 0 ? "-1" : "0";
      v.type = Type::Bool;
      v.nonNull = true;
      return v;
    case Expr::Kind::Field:
      // The left operand a validation rule leaves out, as in a rule that reads just >0. It is the
      // column the rule belongs to, so it has a meaning only after TranslateRule has set fieldSql.
      if (fieldSql.empty()) Refuse("a rule operator without its left operand");
      usesField = true;
      v.sql = fieldSql;
      v.type = fieldType;
      return v;
    case Expr::Kind::Name: {
      // A form or control reference declared in PARAMETERS is that
      // parameter, named as Jet names it (Forms!Orders!OrderID).
      if (e.bang || e.parts.size() > 2) {
        const std::string param = FormReferenceName(e.parts);
        // Declared parameters are tried before tables, so a declared Forms!Orders!OrderID is a
        // parameter even if a source is called Forms. Case does not matter, and the first match
        // gives the number.
        for (size_t k = 0; k < params.size(); ++k)
          if (SameName(params[k].name, param)) return Parameter(k);
      }
      // With the ! form, two parts inside a query could still be a table and its field, and that
      // is tested next. Any other number of parts, or no query around it, leaves a form reference
      // as the sole reading.
      if (e.bang && !(e.parts.size() == 2 && scope_))
        Refuse("a reference to a form or control ([" + FormReferenceName(e.parts) +
               "]), which Jet asks for as a parameter; declared in no PARAMETERS clause");
      if (e.bang) {
        bool isSource = false;
        // Looks outward through the enclosing queries as well, so a correlated subquery may write
        // [Orders]![ID] for a table of the query around it.
        for (const Scope* s = scope_; s; s = s->parent)
          for (const Source& src : s->sources) isSource |= SameName(src.name, e.parts[0]);
        if (!isSource) Refuse("a reference to a form or control ([" + e.parts[0] + "]![...])");
      }
      return Name(e);
    }
    case Expr::Kind::Star:
      Refuse("'*' outside a select list or Count(*)");
    case Expr::Kind::Subquery: {
      usesSubquery = true;
      QueryOut q = EmitQuery(*e.sub, scope_);
      // The count can be tested only when the field list is known. When it is not, the subquery
      // passes with an unknown type and SQLite judges the number of fields.
      if (q.columns && q.columns->size() != 1) Refuse("a subquery used as a value returns more than one field");
      v.sql = "(" + q.sql + ")";
      v.type = q.columns ? (*q.columns)[0].type : Type::Any;
      return v;
    }
    case Expr::Kind::Exists: {
      usesSubquery = true;
      QueryOut q = EmitQuery(*e.sub, scope_);
      v.sql = "(EXISTS (" + q.sql + "))";
      v.cond = true;
      v.type = Type::Bool;
      // EXISTS gives true or false even for an empty subquery, so code that guards against Null
      // can leave its guard out.
      v.nonNull = true;
      return v;
    }
    default:
      break;  // operators and calls: E
  }
  Refuse("unsupported expression");
}

Val SqliteEmitter::UnaryOp(const Expr& e, const Val& a) {
  Val v;
  if (e.text == "Not") {
    // Logical Not for conditions, Yes/No values and Null. The result is a condition again, so V
    // will give it the sign that makes True -1.
    if (a.cond || a.type == Type::Bool || a.type == Type::Null) {
      v.sql = "(NOT " + (a.cond ? a.sql : V(a)) + ")";
      v.cond = true;
      v.type = Type::Bool;
      v.nonNull = a.nonNull;
      return v;
    }
    // Not 5 is -6, since every bit is inverted. On -1 and 0 the bitwise and the logical result
    // agree, but for other numbers a logical NOT would give the wrong value.
    if (a.type == Type::Int) {  // Jet's Not on a whole number is bitwise
      v.sql = "(~" + V(a) + ")";
      v.type = Type::Int;
      return v;
    }
    Refuse("Not applied to " + std::string(TypeName(a.type)));
  }
  if (e.text == "+" && !IsNumber(a.type)) {
    // Jet's unary + gives its operand back unchanged, whatever its type:
    // +"12" stays the text "12", +Null is Null.
    if (a.type == Type::Binary) Refuse("sign + applied to binary data");
    v = a;
    // The value is unchanged, but it is now the result of an expression and must not pass for a
    // plain field reference.
    v.columnRef = false;
    return v;
  }
  if (!IsNumber(a.type) && a.type != Type::Null) Refuse("sign " + e.text + " applied to " + TypeName(a.type));
  v.type = a.type == Type::Bool ? Type::Int : a.type;
  v.sql = e.text == "-" ? "(-" + V(a) + ")" : V(a);
  v.nonNull = a.nonNull;
  return v;
}

// Beyond building a comparison, this is the one place that says which types may be compared. InOp
// and BetweenOp call it just for its refusals and drop the text, so a rule changed here changes
// them as well.
Val SqliteEmitter::Compare(const std::string& op, const Val& a, const Val& b) {
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  // Comparing with a literal Null gives Null whatever the other side is, so no type is checked.
  // The result still counts as a condition.
  if (a.type == Type::Null || b.type == Type::Null) {
    v.sql = "NULL";
    return v;
  }
  std::string l = V(a), r = V(b);
  Type ta = a.type, tb = b.type;
  auto refuse = [&]() {
    Refuse(std::string("comparing ") + TypeName(ta) + " with " + TypeName(tb) + " (Jet converts one of them)");
  };
  // The test for Variant comes before the one for unknown types, so a Variant against an unknown
  // type is refused rather than compared as text.
  if (ta == Type::Variant || tb == Type::Variant) refuse();
  if (ta == Type::Binary || tb == Type::Binary) Refuse("comparing binary data");
  bool collate = false;
  // An operand of unknown type may turn out to be text, so it is compared without regard to case.
  // If it holds numbers the collation does nothing.
  if (ta == Type::Any || tb == Type::Any) {
    collate = true;
  } else if (ta == Type::Text || tb == Type::Text) {
    if (ta != tb) refuse();
    collate = true;
  } else if (ta == Type::Date || tb == Type::Date) {
    // Two dates are compared as text, which works because the fixed form YYYY-MM-DD HH:MM:SS sorts
    // in time order. A date against a number needs the date as its serial: 1900-01-01 00:00:00
    // equals 2. Without the conversion SQLite would place any text above any number.
    if (ta != tb) {
      if (!IsNumber(ta == Type::Date ? tb : ta)) refuse();
      if (ta == Type::Date) l = Serial(l);
      if (tb == Type::Date) r = Serial(r);
    }
  }
  // The collation is written on the right operand, but an explicit COLLATE on either side governs
  // the whole comparison in SQLite.
  v.sql = "(" + l + " " + op + " " + r + (collate ? " COLLATE NOCASE)" : ")");
  v.nonNull = a.nonNull && b.nonNull;
  return v;
}

// Comparisons and logical operators leave first, then arithmetic with a literal Null, which is
// Null whatever the other type. After that each operator decides from both types, and a pair it
// has no rule for ends in a refusal.
Val SqliteEmitter::BinaryOp(const Expr& e, const Val& a, const Val& b) {
  const std::string& op = e.text;
  Val v;
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") return Compare(op, a, b);
  if (op == "And" || op == "Or" || op == "Xor" || op == "Eqv" || op == "Imp") {
    // On numbers these operators work bit by bit in Jet: 1 And 2 is 0, whereas SQLite's AND would
    // call both true. Requiring logical operands keeps the two meanings apart.
    for (const Val* x : {&a, &b})
      if (!(x->cond || x->type == Type::Bool || x->type == Type::Null))
        Refuse(op + " applied to " + TypeName(x->type) + " (Jet's " + op + " is bitwise on numbers)");
    // Brings each operand to SQLite's 1 or 0. Xor and Eqv compare the operands directly, so a
    // stored True of -1 beside a true comparison of 1 would count as different without it.
    auto norm = [&](const Val& x) { return x.cond ? x.sql : x.type == Type::Null ? "NULL" : "(" + x.sql + " <> 0)"; };
    v.cond = true;
    v.type = Type::Bool;
    v.nonNull = a.nonNull && b.nonNull;
    if (op == "And" || op == "Or")
      v.sql = "(" + norm(a) + (op == "And" ? " AND " : " OR ") + norm(b) + ")";
    else if (op == "Xor")
      v.sql = "(" + norm(a) + " <> " + norm(b) + ")";
    else if (op == "Eqv")
      v.sql = "(" + norm(a) + " = " + norm(b) + ")";
    else
      v.sql = "((NOT " + norm(a) + ") OR " + norm(b) + ")";
    return v;
  }
  v.nonNull = a.nonNull && b.nonNull;
  if (a.type == Type::Null || b.type == Type::Null) {
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "\\" || op == "Mod" || op == "^") {
      v.sql = "NULL";
      v.type = Type::Null;
      return v;
    }
  }
  const Type ta = a.type, tb = b.type;
  auto mismatch = [&]() -> Val { Refuse("operator " + op + " between " + TypeName(ta) + " and " + TypeName(tb)); };
  if (op == "+") {
    if (ta == Type::Text && tb == Type::Text) {
      // Unlike the & operator in Concat, + on texts gives Null as soon as one side is Null.
      // SQLite's || does the same, so no coalesce is added.
      v.sql = "(" + V(a) + " || " + V(b) + ")";
      v.type = Type::Text;
      return v;
    }
    if (IsNumber(ta) && IsNumber(tb)) {
      v.sql = "(" + V(a) + " + " + V(b) + ")";
      // Whole numbers stay whole, and anything with a fraction on either side becomes a Double.
      // Yes/No values count as whole.
      v.type = IsWhole(ta) && IsWhole(tb) ? Type::Int : Type::Real;
      return v;
    }
    if ((ta == Type::Date && IsNumber(tb)) || (tb == Type::Date && IsNumber(ta))) {
      const Val& d = ta == Type::Date ? a : b;
      const Val& n = ta == Type::Date ? b : a;
      // Date arithmetic goes through the serial so that fractions of a day work: 2024-01-01
      // 00:00:00 plus 1.5 is 2024-01-02 12:00:00. The number may stand on either side of the plus.
      v.sql = FromSerial("(" + Serial(V(d)) + " + " + V(n) + ")");
      v.type = Type::Date;
      return v;
    }
    // With a Variant involved, joining or adding is chosen for each row by typeof. Two texts are
    // joined; a Null has the type null, falls to the sum and stays Null. The result is a Variant
    // as well, since rows may differ.
    if ((ta == Type::Variant || ta == Type::Text || IsNumber(ta)) &&
        (tb == Type::Variant || tb == Type::Text || IsNumber(tb)) && (ta == Type::Variant || tb == Type::Variant)) {
      std::string x = V(a), y = V(b);
      v.sql = "(CASE WHEN typeof(" + x + ") = 'text' AND typeof(" + y + ") = 'text' THEN " + x + " || " + y + " ELSE " +
              x + " + " + y + " END)";
      v.type = Type::Variant;
      return v;
    }
    return mismatch();
  }
  if (op == "-") {
    if (IsNumber(ta) && IsNumber(tb)) {
      v.sql = "(" + V(a) + " - " + V(b) + ")";
      v.type = IsWhole(ta) && IsWhole(tb) ? Type::Int : Type::Real;
      return v;
    }
    if (ta == Type::Date && IsNumber(tb)) {
      v.sql = FromSerial("(" + Serial(V(a)) + " - " + V(b) + ")");
      v.type = Type::Date;
      return v;
    }
    if (ta == Type::Date && tb == Type::Date) {
      // The difference is in days with the time as a fraction: from 2024-01-01 00:00 to 2024-01-02
      // 12:00 it is 1.5.
      v.sql = "(" + Serial(V(a)) + " - " + Serial(V(b)) + ")";
      v.type = Type::Real;
      return v;
    }
    return mismatch();
  }
  if (!IsNumber(ta) && ta != Type::Null) return mismatch();
  if (!IsNumber(tb) && tb != Type::Null) return mismatch();
  if (op == "*") {
    v.sql = "(" + V(a) + " * " + V(b) + ")";
    v.type = IsWhole(ta) && IsWhole(tb) ? Type::Int : Type::Real;
    return v;
  }
  if (op == "/") {
    // SQLite divides two integers as integers, so 7 / 2 would be 3. Casting the left side to REAL
    // gives Jet's 3.5.
    v.sql = "(CAST(" + V(a) + " AS REAL) / " + V(b) + ")";
    v.type = Type::Real;
    v.nonNull = false;  // division by zero
    return v;
  }
  if (op == "\\" || op == "Mod") {
    v.sql = "(" + Round(a) + (op == "Mod" ? " % " : " / ") + Round(b) + ")";
    v.type = Type::Int;
    // A divisor of zero gives NULL in SQLite, so the result can be Null even when neither operand
    // can.
    v.nonNull = false;
    return v;
  }
  // The power is written out as a product, so the exponent has to be known while translating. The
  // exponent is read from the tree, not from the rendered operand, and a minus sign is a Unary
  // node around the number there.
  if (op == "^") {
    const Expr& ex = *e.args[1];
    long long n = 0;
    bool lit = false;
    if (ex.kind == Expr::Kind::Number && ex.isInteger) {
      n = std::llround(ex.number);
      lit = true;
    } else if (ex.kind == Expr::Kind::Unary && ex.text == "-" && ex.args[0]->kind == Expr::Kind::Number &&
               ex.args[0]->isInteger) {
      n = -std::llround(ex.args[0]->number);
      lit = true;
    }
    if (!lit || n > 8 || n < -8)
      Refuse("^ with an exponent other than a whole number from -8 to 8 (SQLite has no built-in power function)");
    if (!IsWhole(ta)) Refuse("^ on a fractional base (SQLite has no built-in power function)");
    std::string x = V(a);
    v.type = Type::Real;
    // Writing plain 1.0 would give a value for a Null base, so the CASE keeps Null apart.
    if (n == 0) {
      v.sql = "(CASE WHEN " + x + " IS NULL THEN NULL ELSE 1.0 END)";
      return v;
    }
    // The cast on the first factor makes the whole chain floating point, as multiplication runs
    // from left to right. So 2 ^ 3 becomes CAST(2 AS REAL) * 2 * 2 = 8.0, and 2 ^ -2 becomes 1.0 /
    // (CAST(2 AS REAL) * 2) = 0.25.
    std::string prod = "CAST(" + x + " AS REAL)";
    for (long long k = 1; k < std::llabs(n); ++k) prod += " * " + x;
    v.sql = n > 0 ? "(" + prod + ")" : "(1.0 / (" + prod + "))";
    return v;
  }
  Refuse("operator " + op);
}

// a & b & c: text of each operand, Null read as "", Null only when every
// operand is Null.
Val SqliteEmitter::Concat(const Expr& e) {
  // The operator groups to the left, so the chain hangs down the left side of the tree. Walking it
  // in a loop collects the operands from last to first, hence the reverse, and keeps a long chain
  // from recursing once for each &. It also gives one flat row of || instead of nested tests for
  // Null.
  std::vector<const Expr*> operands;
  const Expr* cur = &e;
  while (cur->kind == Expr::Kind::Binary && cur->text == "&") {
    operands.push_back(cur->args[1].get());
    cur = cur->args[0].get();
  }
  operands.push_back(cur);
  std::reverse(operands.begin(), operands.end());
  std::vector<std::string> texts;
  bool anyNonNull = false;
  std::string allNull;
  for (const Expr* o : operands) {
    Val x = E(*o);
    // A literal Null adds no text. If every operand is one, texts stays empty and the whole
    // expression is a Null.
    if (x.type == Type::Null) continue;
    std::string t = ToText(x, "&");
    if (x.nonNull) {
      anyNonNull = true;
      texts.push_back(t);
    } else {
      // SQLite's || turns Null as soon as one part is, so each part that may be Null is read as
      // empty text. The condition that all of them were Null is collected beside it for the CASE
      // below.
      texts.push_back("coalesce(" + t + ", '')");
      allNull += (allNull.empty() ? "" : " AND ") + t + " IS NULL";
    }
  }
  Val v;
  v.type = texts.empty() ? Type::Null : Type::Text;
  if (texts.empty()) {
    v.sql = "NULL";
    return v;
  }
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " || ") + t;
  v.nonNull = anyNonNull;
  // One operand that cannot be Null settles the matter, and the joined text is enough. Otherwise a
  // & b becomes a CASE that gives NULL when both are Null and otherwise joins their coalesced
  // texts.
  v.sql = anyNonNull ? "(" + joined + ")" : "(CASE WHEN " + allNull + " THEN NULL ELSE " + joined + " END)";
  return v;
}

// Jet's Like pattern as a GLOB pattern over lower-cased text.
std::string GlobFromLike(const std::string& p) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*' || c == '?') {
      out += c;
    } else if (c == '#') {
      out += "[0-9]";
    } else if (c == '[') {
      size_t close = p.find(']', i + 1);
      // Jet does not accept an unclosed bracket, whereas GLOB would simply fail to match, so the
      // mistake is reported instead.
      if (close == std::string::npos) Refuse("Like pattern \"" + p + "\" has '[' without ']'");
      std::string body = p.substr(i + 1, close - i - 1);
      i = close;
      bool neg = false;
      // The ! negates when something follows it. In [!] it is the single listed character, so it
      // is kept as an item.
      if (!body.empty() && body[0] == '!' && body.size() > 1) {
        neg = true;
        body.erase(0, 1);
      }
      if (body.empty()) Refuse("Like pattern \"" + p + "\" has an empty []");
      std::string items;
      bool caret = false, dash = false, bracket = false;
      for (size_t k = 0; k < body.size(); ++k) {
        char a = body[k];
        // A hyphen with a character on each side is a range. The index moves past its end, so the
        // end is not read again as an item, and a hyphen at the start or end of the list falls
        // through to the single characters.
        if (k + 2 < body.size() && body[k + 1] == '-') {
          char b = body[k + 2];
          k += 2;
          auto ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
          if (ua >= 0x80 || ub >= 0x80 || a == ']' || a == '^' || a == '-' || b == ']' || b == '-')
            Refuse("Like pattern \"" + p + "\" has a range this translation does not take");
          if (a > b) Refuse("Like pattern \"" + p + "\" has a range out of order");
          bool la = isLetter(a), lb = isLetter(b);
          // Lowering both ends is right only when both are letters of the same case: [A-F] becomes
          // [a-f]. A range such as [A-z] also covers the signs between the two alphabets and is
          // refused.
          if (la && lb && (std::isupper(ua) != 0) == (std::isupper(ub) != 0)) {
            items += std::string(1, lower(a)) + "-" + lower(b);
          } else if (!la && !lb && !((a <= 'z' && b >= 'a') || (a <= 'Z' && b >= 'A'))) {
            // A range without letters, such as 0-9, is kept as it is. One that runs across an
            // alphabet, such as !-~, would hold capitals that the lowered subject can no longer
            // contain, so it is refused below.
            items += std::string(1, a) + "-" + b;
          } else {
            Refuse("Like pattern \"" + p + "\" has a range that spans letters and other characters");
          }
          continue;
        }
        if (a == ']')
          bracket = true;
        else if (a == '^')
          caret = true;
        else if (a == '-')
          dash = true;
        else
          items += lower(a);
      }
      // A list of just ^ cannot stay in brackets, where GLOB would read a leading ^ as negation.
      if (!neg && items.empty() && !bracket && !dash && caret) {
        out += "^";  // outside brackets GLOB reads '^' as itself
        continue;
      }
      // Jet's ! becomes GLOB's ^, so [!0-9] turns into [^0-9]. A listed ^ is put behind the items
      // and a listed hyphen last, so that they do not negate the list or form a range after an
      // item: [-a^] becomes [a^-].
      out += std::string("[") + (neg ? "^" : "") + (bracket ? "]" : "") + items + (caret ? "^" : "") +
             (dash ? "-" : "") + "]";
    } else if (c == ']') {
      out += ']';
    } else {
      out += lower(c);
    }
  }
  return out;
}

Val SqliteEmitter::LikeOp(const Expr& e, const Val& a) {
  const Expr& pat = *e.args[1];
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  // Null on either side gives Null, and this is tested before the pattern has to be a text
  // literal.
  if (pat.kind == Expr::Kind::Null || a.type == Type::Null) {
    v.sql = "NULL";
    return v;
  }
  if (pat.kind != Expr::Kind::String)
    Refuse("Like with a pattern that is not a text literal (its wildcards cannot be translated)");
  std::string subject;
  if (a.type == Type::Text || a.type == Type::Any)
    subject = V(a);
  else if (a.type == Type::Int)
    subject = "CAST(" + V(a) + " AS TEXT)";
  else
    Refuse("Like applied to " + std::string(TypeName(a.type)));
  // Both sides are in lower case: a field matched against "A*" becomes lower(field) GLOB 'a*'. The
  // pattern is quoted after its translation, so an apostrophe in it is doubled once.
  v.sql = "(lower(" + subject + ") " + (e.negated ? "NOT GLOB " : "GLOB ") + Lit(GlobFromLike(pat.text)) + ")";
  v.nonNull = a.nonNull;
  return v;
}

Val SqliteEmitter::InOp(const Expr& e, const Val& a) {
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  std::string list;
  // In SQLite the left operand's collation decides how In compares. It is therefore enough for the
  // left side or one listed value to be textual for the left side to get NOCASE.
  bool collate = IsTextual(a.type);
  if (e.sub) {
    usesSubquery = true;
    QueryOut q = EmitQuery(*e.sub, scope_);
    if (q.columns) {
      if (q.columns->size() != 1) Refuse("the subquery after In returns more than one field");
      // Carries just the type of the subquery's field into Compare, so that In refuses the pairs
      // of types that = refuses. Its SQL is not used.
      Val probe;
      probe.type = (*q.columns)[0].type;
      probe.sql = "NULL";
      if (a.type != Type::Null && probe.type != Type::Null) Compare("=", a, probe);
    }
    list = q.sql;
  } else {
    // Starts at 1 because args[0] is the tested value, which the caller has already rendered as a.
    for (size_t k = 1; k < e.args.size(); ++k) {
      Val x = E(*e.args[k]);
      if (a.type != Type::Null && x.type != Type::Null) {
        Compare("=", a, x);  // refuses mixed types
        // Compare accepts a date against a number by turning the date into a serial, but here one
        // left operand faces the whole list and cannot be converted for a single item, so the mix
        // is refused.
        if ((a.type == Type::Date) != (x.type == Type::Date) && a.type != Type::Any && x.type != Type::Any)
          Refuse("In compares a date with a number");
      }
      collate |= IsTextual(x.type);
      list += (list.empty() ? "" : ", ") + V(x);
    }
  }
  v.sql = "(" + V(a) + (collate ? " COLLATE NOCASE" : "") + (e.negated ? " NOT IN (" : " IN (") + list + "))";
  return v;
}

Val SqliteEmitter::BetweenOp(const Expr& e, const Val& a, const Val& lo, const Val& hi) {
  // Called for their refusals alone; the text they return is dropped. Both bounds are checked,
  // since each may have its own type.
  Compare("<=", a, lo);
  Compare("<=", a, hi);
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  if (a.type == Type::Null) {
    v.sql = "NULL";
    return v;
  }
  std::string x = V(a), y = V(lo), z = V(hi);
  if (a.type != Type::Date && lo.type == Type::Date) {
    y = Serial(y);
    z = Serial(z);
  } else if (a.type == Type::Date && lo.type != Type::Date && lo.type != Type::Any) {
    x = Serial(x);
  }
  // Placed on the tested value, the collation holds for both bounds, because SQLite treats BETWEEN
  // as two comparisons with that value on the left.
  bool collate = IsTextual(a.type) || lo.type == Type::Text;
  v.sql = "(" + x + (collate ? " COLLATE NOCASE" : "") + (e.negated ? " NOT BETWEEN " : " BETWEEN ") + y + " AND " + z +
          ")";
  return v;
}

// ---- Functions --------------------------------------------------------------------

// A date's Format pattern over SQLite's strftime.
std::string SqliteDatePattern(const std::string& fmt, const std::string& x, const Options& opt) {
  auto part = [&](const char* f) { return "strftime('" + std::string(f) + "', " + x + ")"; };
  return DatePattern(fmt, opt, [&](char what, bool padded) -> std::string {
    if (what == 'Y') return part("%Y");
    // The third and fourth characters of the four-digit year: 2024 gives 24.
    if (what == 'y') return "substr(" + part("%Y") + ", 3, 2)";
    const std::string f = std::string("%") + what;
    // Casting to a whole number and back drops the leading zero, so 07 becomes 7. The cast back to
    // text matters because the parts are joined into a text.
    return padded ? part(f.c_str()) : "CAST(CAST(" + part(f.c_str()) + " AS INTEGER) AS TEXT)";
  });
}

// Receives both the rendered arguments in a and the raw ones in e.args. Whatever decides which SQL
// is written (the interval, the first day of the week) is read from the raw tree, because it must
// be known now and not when the query runs. Each branch checks the number of arguments before it
// reads one.
Val SqliteEmitter::DateFunction(const Expr& e, const std::string& name, std::vector<Val>& a) {
  Val v;
  // A Null passes, since SQLite's date functions give Null for it. A value of unknown type is
  // refused, as its text might not have the fixed date form.
  auto needDate = [&](const Val& x) {
    if (x.type != Type::Date && x.type != Type::Null) Refuse(name + " of " + TypeName(x.type) + ", not a date");
  };
  auto interval = [&]() {
    auto t = LiteralText(*e.args[0]);
    if (!t) Refuse(name + " with an interval that is not a text literal");
    std::string s = *t;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The first day of the week and the first week of the year change only
  // what the week intervals ("w", "ww") count; with any other interval a
  // valid value (0 to 7, 0 to 3; 0 the system's) changes nothing.
  auto defaultWeek = [&](size_t from, const std::string& iv) {
    const bool weeks = iv == "w" || iv == "ww";
    for (size_t k = from; k < e.args.size(); ++k) {
      auto w = LiteralWhole(*e.args[k]);
      // The first of these arguments is the first day of the week and may run to 7, the second the
      // first week of the year and may run to 3. For an interval that counts no weeks a valid
      // literal is skipped; for the week intervals just the literal 1 is accepted.
      const long long highest = k == from ? 7 : 3;
      if (!weeks && w && *w >= 0 && *w <= highest) continue;
      if (!w || *w != 1) Refuse(name + " with a first day of week or year other than 1 (the default)");
    }
  };
  auto num = [](const std::string& x) { return "CAST(" + x + " AS INTEGER)"; };
  const std::string& u = name;
  if (u == "DATEADD") {
    if (a.size() != 3) Refuse("DateAdd takes three arguments");
    std::string iv = interval();
    needDate(a[2]);
    // The count is not rounded here, so it must be whole by its type. Yes/No values are excluded
    // by name because IsWhole accepts them.
    if (!IsWhole(a[1].type) || a[1].type == Type::Bool)
      Refuse("DateAdd with a count that is not known to be a whole number");
    std::string n = V(a[1]), d = V(a[2]);
    v.type = Type::Date;
    auto units = [&](const std::string& unit, const std::string& times) {
      // Builds SQLite's date modifier when the query runs, since the count may be a field: 3 gives
      // '+3 days' and -3 gives '-3 days'.
      return "datetime(" + d + ", printf('%+d " + unit + "', " + n + times + "))";
    };
    if (iv == "d" || iv == "y" || iv == "w")
      v.sql = units("days", "");
    else if (iv == "ww")
      v.sql = units("days", " * 7");
    else if (iv == "h")
      v.sql = units("hours", "");
    else if (iv == "n")
      v.sql = units("minutes", "");
    else if (iv == "s")
      v.sql = units("seconds", "");
    else if (iv == "m" || iv == "q" || iv == "yyyy") {
      std::string months = iv == "m" ? n : "(" + n + (iv == "q" ? " * 3)" : " * 12)");
      // Months are added to the first day of the month. Added to the date itself, SQLite would
      // carry a missing day over: 2024-01-31 plus one month would be 2024-03-02.
      std::string base = "date(" + d + ", 'start of month', printf('%+d months', " + months + "))";
      std::string dim = "CAST(strftime('%d', " + base + ", '+1 month', '-1 day') AS INTEGER)";
      std::string day = "CAST(strftime('%d', " + d + ") AS INTEGER)";
      // The original day is put back but held to the length of the new month. For 2024-01-31 plus
      // one month the base is 2024-02-01 with 29 days, min(31, 29) - 1 is 28, and the result is
      // 2024-02-29. Quarters and years run as 3 and 12 months, so a leap day plus a year becomes
      // February 28. The time of day is joined on again at the end.
      v.sql = "(date(" + base + ", printf('+%d days', min(" + day + ", " + dim + ") - 1)) || ' ' || time(" + d + "))";
    } else {
      Refuse("DateAdd interval \"" + iv + "\"");
    }
    // printf would read a Null count as 0 and return the date unchanged, where the answer has to
    // be Null.
    if (!a[1].nonNull) v.sql = "(CASE WHEN " + n + " IS NULL THEN NULL ELSE " + v.sql + " END)";
    return v;
  }
  if (u == "DATEDIFF") {
    if (a.size() < 3 || a.size() > 5) Refuse("DateDiff takes three to five arguments");
    std::string iv = interval();
    needDate(a[1]);
    needDate(a[2]);
    defaultWeek(3, iv);
    std::string d1 = V(a[1]), d2 = V(a[2]);
    v.type = Type::Int;
    auto f = [&](const char* fmt, const std::string& d) {
      return num("strftime('" + std::string(fmt) + "', " + d + ")");
    };
    auto secs = [&](const std::string& d) { return "CAST(strftime('%s', " + d + ") AS INTEGER)"; };
    // A Julian day begins at noon, so midnight ends in .5 and adding 0.5 gives a whole number:
    // 2000-01-01 is 2451544.5 and becomes 2451545. The date() call drops the time first.
    auto days = [&](const std::string& d) { return "CAST(julianday(date(" + d + ")) + 0.5 AS INTEGER)"; };
    // DateDiff counts the boundaries between the two dates, not the time elapsed. From 2023-12-31
    // to 2024-01-01 is one year, and from 10:59 to 11:01 one hour, which is why hours and minutes
    // are cut down before subtracting. For "ww" the expression (day + 1) / 7 steps up on Sundays:
    // 2451546 / 7 is 350220 for Saturday 2000-01-01 and 350221 the next day. The interval "w"
    // counts full spans of seven days instead.
    if (iv == "yyyy")
      v.sql = "(" + f("%Y", d2) + " - " + f("%Y", d1) + ")";
    else if (iv == "q")
      v.sql = "((" + f("%Y", d2) + " * 4 + (" + f("%m", d2) + " - 1) / 3) - (" + f("%Y", d1) + " * 4 + (" +
              f("%m", d1) + " - 1) / 3))";
    else if (iv == "m")
      v.sql = "((" + f("%Y", d2) + " * 12 + " + f("%m", d2) + ") - (" + f("%Y", d1) + " * 12 + " + f("%m", d1) + "))";
    else if (iv == "d" || iv == "y")
      v.sql = "(" + days(d2) + " - " + days(d1) + ")";
    else if (iv == "w")
      v.sql = "((" + days(d2) + " - " + days(d1) + ") / 7)";
    else if (iv == "ww")
      v.sql = "((" + days(d2) + " + 1) / 7 - (" + days(d1) + " + 1) / 7)";
    else if (iv == "h")
      v.sql = "((" + secs("strftime('%Y-%m-%d %H:00:00', " + d2 + ")") + " - " +
              secs("strftime('%Y-%m-%d %H:00:00', " + d1 + ")") + ") / 3600)";
    else if (iv == "n")
      v.sql = "((" + secs("strftime('%Y-%m-%d %H:%M:00', " + d2 + ")") + " - " +
              secs("strftime('%Y-%m-%d %H:%M:00', " + d1 + ")") + ") / 60)";
    else if (iv == "s")
      v.sql = "(" + secs(d2) + " - " + secs(d1) + ")";
    else
      Refuse("DateDiff interval \"" + iv + "\"");
    return v;
  }
  if (u == "DATEPART") {
    if (a.size() < 2 || a.size() > 4) Refuse("DatePart takes two to four arguments");
    std::string iv = interval();
    needDate(a[1]);
    defaultWeek(2, iv);
    std::string d = V(a[1]);
    v.type = Type::Int;
    // strftime returns text with leading zeros, so each part is cast to a number: 08 becomes 8.
    auto f = [&](const char* fmt) { return num("strftime('" + std::string(fmt) + "', " + d + ")"); };
    // Quarters come from whole division, so August gives (8 - 1) / 3 + 1 = 3. For "ww" the weekday
    // of January 1 shifts the count so that weeks begin on Sunday. In 2024 that day is a Monday
    // (1), so January 6 gives (5 + 1) / 7 + 1 = 1 and January 7 gives (6 + 1) / 7 + 1 = 2.
    if (iv == "yyyy")
      v.sql = f("%Y");
    else if (iv == "q")
      v.sql = "((" + f("%m") + " - 1) / 3 + 1)";
    else if (iv == "m")
      v.sql = f("%m");
    else if (iv == "y")
      v.sql = f("%j");
    else if (iv == "d")
      v.sql = f("%d");
    else if (iv == "w")
      v.sql = "(" + f("%w") + " + 1)";
    else if (iv == "ww")
      v.sql = "((" + f("%j") + " - 1 + " + num("strftime('%w', " + d + ", 'start of year')") + ") / 7 + 1)";
    else if (iv == "h")
      v.sql = f("%H");
    else if (iv == "n")
      v.sql = f("%M");
    else if (iv == "s")
      v.sql = f("%S");
    else
      Refuse("DatePart interval \"" + iv + "\"");
    return v;
  }
  if (u == "DATESERIAL") {
    if (a.size() != 3) Refuse("DateSerial takes three arguments");
    std::vector<std::string> n;
    for (Val& x : a) {
      if (!IsNumber(x.type) && x.type != Type::Null) Refuse("DateSerial of " + std::string(TypeName(x.type)));
      n.push_back(Round(x));
    }
    // Years written with two digits are placed in a century: 24 becomes 2024 and 95 becomes 1995,
    // with the change between 29 and 30. Other years are taken as written.
    std::string y = "(CASE WHEN " + n[0] + " BETWEEN 0 AND 29 THEN " + n[0] + " + 2000 WHEN " + n[0] +
                    " BETWEEN 30 AND 99 THEN " + n[0] + " + 1900 ELSE " + n[0] + " END)";
    // Starts at January 1 and adds month - 1 and day - 1, so values outside the calendar roll
    // over. Month 14 of 2024 is February 2025, and day 0 of March 2024 is February 29. The test
    // for Null is needed because printf would read a Null part as 0.
    v.sql = "(CASE WHEN " + n[0] + " IS NULL OR " + n[1] + " IS NULL OR " + n[2] +
            " IS NULL THEN NULL ELSE datetime(printf('%04d-01-01', " + y + "), printf('%+d months', " + n[1] +
            " - 1), printf('%+d days', " + n[2] + " - 1)) END)";
    v.type = Type::Date;
    return v;
  }
  if (u == "WEEKDAY") {
    if (a.size() < 1 || a.size() > 2) Refuse("Weekday takes one or two arguments");
    needDate(a[0]);
    long long first = 1;
    if (a.size() == 2) {
      auto w = LiteralWhole(*e.args[1]);
      if (!w || *w < 1 || *w > 7) Refuse("Weekday with a first day of week that is not a literal from 1 to 7");
      first = *w;
    }
    std::string w = num("strftime('%w', " + V(a[0]) + ")");
    // SQLite counts Sunday as 0. With Monday as the first day (2) the shift is 8 - 2 = 6, so
    // Monday gives (1 + 6) % 7 + 1 = 1 and Sunday gives (0 + 6) % 7 + 1 = 7.
    v.sql = first == 1 ? "(" + w + " + 1)" : "((" + w + " + " + std::to_string(8 - first) + ") % 7 + 1)";
    v.type = Type::Int;
    return v;
  }
  static const std::pair<const char*, const char*> parts[] = {{"YEAR", "%Y"}, {"MONTH", "%m"},  {"DAY", "%d"},
                                                              {"HOUR", "%H"}, {"MINUTE", "%M"}, {"SECOND", "%S"}};
  for (auto& p : parts)
    if (u == p.first) {
      if (a.size() != 1) Refuse(name + " takes one argument");
      needDate(a[0]);
      v.sql = num("strftime('" + std::string(p.second) + "', " + V(a[0]) + ")");
      v.type = Type::Int;
      return v;
    }
  Refuse("function " + name);
}

// The TRANSFORM expression over the rows whose pivot falls in one column;
// Null where no row does (also for Count, as Jet leaves such a cell empty).

// ---- Functions, one renderer each ------------------------------------------------

Val SqliteEmitter::RenderIif(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 3, 3);
  v.sql = "(CASE WHEN " + C(a[0]) + " THEN " + V(a[1]) + " ELSE " + V(a[2]) + " END)";
  v.type = Unify(a[1].type, a[2].type);
  v.nonNull = a[1].nonNull && a[2].nonNull;
  return v;
}

Val SqliteEmitter::RenderSwitch(const Expr& /*e*/, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  if (a.empty() || a.size() % 2) Refuse("Switch takes pairs of arguments");
  v.sql = "(CASE";
  // Null is the neutral start, since Unify returns the other type for it. Beginning with any real
  // type would mix that type into the result.
  v.type = Type::Null;
  for (size_t k = 0; k < a.size(); k += 2) {
    v.sql += " WHEN " + C(a[k]) + " THEN " + V(a[k + 1]);
    v.type = Unify(v.type, a[k + 1].type);
  }
  // Without an ELSE the CASE gives NULL when no condition holds, so the result is not marked as
  // free of Null. Pairs are tested in order, and the first true one decides.
  v.sql += " END)";
  return v;
}

Val SqliteEmitter::RenderNz(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 2);
  Val def;
  if (a.size() == 2)
    def = a[1];
  else
    def.sql = "''", def.type = Type::Text, def.nonNull = true;
  v.sql = "coalesce(" + V(a[0]) + ", " + V(def) + ")";
  v.type = Unify(a[0].type, def.type);
  // If the replacement cannot be Null, neither can the result, whatever the first argument is.
  v.nonNull = def.nonNull;
  return v;
}

Val SqliteEmitter::RenderIsNull(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  v.sql = "(" + V(a[0]) + " IS NULL)";
  v.cond = true;
  v.type = Type::Bool;
  v.nonNull = true;
  return v;
}

Val SqliteEmitter::RenderLen(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  // Len counts the characters of the value's text, so 12.5 has length 4. The text comes from
  // ToText, which also refuses dates and Yes/No values.
  v.sql = "length(" + ToText(a[0], "Len") + ")";
  v.type = a[0].type == Type::Null ? Type::Null : Type::Int;
  return v;
}

Val SqliteEmitter::RenderLeftRight(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 2);
  NeedWhole(e, a[1], "a length");
  std::string s = ToText(a[0], e.text), n = V(a[1]);
  // Right starts at length - n + 1: the last 2 characters of abcde begin at 5 - 2 + 1 = 4. The max
  // with 1 covers an n longer than the text. For abc and 5 the start would be -1, which SQLite
  // counts from the end, giving c instead of the whole text.
  v.sql =
      u == "LEFT" ? "substr(" + s + ", 1, " + n + ")" : "substr(" + s + ", max(length(" + s + ") - " + n + " + 1, 1))";
  v.type = Type::Text;
  return v;
}

Val SqliteEmitter::RenderMid(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 3);
  NeedWhole(e, a[1], "a start");
  if (a.size() == 3) NeedWhole(e, a[2], "a length");
  v.sql = "substr(" + ToText(a[0], e.text) + ", " + V(a[1]) + (a.size() == 3 ? ", " + V(a[2]) : "") + ")";
  v.type = Type::Text;
  return v;
}

Val SqliteEmitter::RenderInStr(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  // With three arguments the first one is a starting position and not the text, so the longer
  // forms are refused rather than read wrongly.
  if (a.size() != 2) Refuse("InStr with a start or a compare argument");
  // Both texts are lowered so that the search ignores case. Positions count from 1, and 0 means
  // not found.
  v.sql = "instr(lower(" + ToText(a[0], e.text) + "), lower(" + ToText(a[1], e.text) + "))";
  v.type = Type::Int;
  return v;
}

Val SqliteEmitter::RenderCaseOrTrim(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  std::string s = ToText(a[0], e.text);
  v.sql = u == "UCASE"   ? "upper(" + s + ")"
          : u == "LCASE" ? "lower(" + s + ")"
          : u == "TRIM"  ? "trim(" + s + ", ' ')"
          : u == "LTRIM" ? "ltrim(" + s + ", ' ')"
                         : "rtrim(" + s + ", ' ')";
  v.type = Type::Text;
  v.nonNull = a[0].nonNull;
  return v;
}

Val SqliteEmitter::RenderSpace(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedWhole(e, a[0], "a count");
  // Empty text padded to a width of n gives n spaces. A Null width would be read as 0 and give
  // empty text, so Null is sorted out first.
  v.sql = "(CASE WHEN " + V(a[0]) + " IS NULL THEN NULL ELSE printf('%*s', " + V(a[0]) + ", '') END)";
  v.type = Type::Text;
  return v;
}

Val SqliteEmitter::RenderStrCStr(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  if (u == "STR") NeedNumber(e, a[0]);
  std::string s = ToText(a[0], e.text, u != "STR");
  // Str keeps a place for the sign: 5 becomes a space and 5, while -5 begins with its minus. A
  // Null stays Null, because joining with the Null text gives Null. CStr returns the text alone,
  // with the locale's separator.
  v.sql = u == "STR" ? "(CASE WHEN " + V(a[0]) + " >= 0 THEN ' ' ELSE '' END || " + s + ")" : s;
  v.type = Type::Text;
  return v;
}

Val SqliteEmitter::RenderCIntCLng(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // Both functions round ties to even and do not cut: 2.5 gives 2 and 3.5 gives 4.
  v.sql = Round(a[0]);
  v.type = Type::Int;
  return v;
}

Val SqliteEmitter::RenderCDbl(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  if (a[0].type == Type::Date) {
    // A date becomes its serial number, with the time as the fraction of a day.
    v.sql = Serial(V(a[0]));
  } else {
    NeedNumber(e, a[0]);
    v.sql = "CAST(" + V(a[0]) + " AS REAL)";
  }
  v.type = Type::Real;
  return v;
}

Val SqliteEmitter::RenderCCur(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // A whole number has no decimals to round, so it stays a whole number. The other branch marks
  // its result as Currency, which lets Assign store it without rounding a second time.
  if (IsWhole(a[0].type)) {
    v.sql = V(a[0]);
    v.type = Type::Int;
  } else {
    v.sql = ToCurrency(a[0]);
    v.type = Type::Real;
    v.currency = true;
  }
  return v;
}

Val SqliteEmitter::RenderCBool(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // Brings every nonzero number to -1, so that the result equals a stored True. A Null passes both
  // tests and stays Null.
  v.sql = "(CASE WHEN " + V(a[0]) + " <> 0 THEN -1 WHEN " + V(a[0]) + " = 0 THEN 0 END)";
  v.type = Type::Bool;
  return v;
}

Val SqliteEmitter::RenderCDate(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  // A date or a Null is handed back as it came, with its other properties. Numbers are read as
  // serials below, and text is refused because its meaning depends on the locale.
  if (a[0].type == Type::Date || a[0].type == Type::Null) return a[0];
  if (!IsNumber(a[0].type) || a[0].type == Type::Bool)
    Refuse("CDate of " + std::string(TypeName(a[0].type)) + " (Jet reads text dates by locale)");
  v.sql = FromSerial(V(a[0]));
  v.type = Type::Date;
  return v;
}

Val SqliteEmitter::RenderIntFix(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  if (IsWhole(a[0].type) || a[0].type == Type::Null) {
    v.sql = V(a[0]);
  } else {
    std::string x = V(a[0]), t = "CAST(" + x + " AS INTEGER)";
    // From 2^52 on a double has no fraction, and the cast to an integer would stop at the largest
    // 64-bit value, so such numbers are returned as they are.
    std::string big = "abs(" + x + ") >= 4503599627370496.0 THEN " + x;
    // The cast cuts toward zero, which is all that Fix needs. Int goes down, so a negative
    // fraction takes one more step: for -2.5 the cast gives -2, -2.5 is below it, and the result
    // is -3. A whole -2 is not below its cast and stays.
    v.sql = u == "FIX" ? "(CASE WHEN " + big + " ELSE " + t + " END)"
                       : "(CASE WHEN " + big + " WHEN " + x + " < " + t + " THEN " + t + " - 1 ELSE " + t + " END)";
  }
  v.type = Type::Int;
  return v;
}

Val SqliteEmitter::RenderAbs(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  v.sql = "abs(" + V(a[0]) + ")";
  // The absolute value of True is 1, which is no Yes/No value, so the result becomes a whole
  // number.
  v.type = a[0].type == Type::Bool ? Type::Int : a[0].type;
  return v;
}

Val SqliteEmitter::RenderSgn(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  std::string x = V(a[0]);
  // A Null meets none of the three tests and gives Null; an ELSE 0 would hide it.
  v.sql = "(CASE WHEN " + x + " > 0 THEN 1 WHEN " + x + " < 0 THEN -1 WHEN " + x + " = 0 THEN 0 END)";
  v.type = Type::Int;
  return v;
}

Val SqliteEmitter::RenderRound(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 2);
  NeedNumber(e, a[0]);
  long long digits = 0;
  if (a.size() == 2) {
    auto d = LiteralWhole(*e.args[1]);
    // The number of decimals sets the scale written into the SQL, so it has to be a literal.
    if (!d || *d < 0 || *d > 15) Refuse("Round with a number of decimals that is not a literal from 0 to 15");
    digits = *d;
  }
  if (IsWhole(a[0].type) || a[0].type == Type::Null) {
    v.sql = V(a[0]);
    v.type = a[0].type == Type::Bool ? Type::Int : a[0].type;
    return v;
  }
  // Rounding to no decimals gives a whole number, and its type says so. That lets the result serve
  // where a whole number is required, as in a length.
  if (digits == 0) {
    v.sql = Round(a[0]);
    v.type = Type::Int;
    return v;
  }
  // Written as 1e2, the scale is floating point in SQLite, so the division back keeps its
  // decimals. Round(0.125, 2) scales to 12.5, a tie that goes to 12, and gives 0.12.
  std::string scale = "1e" + std::to_string(digits);
  Val scaled;
  scaled.sql = "(" + V(a[0]) + " * " + scale + ")";
  scaled.type = Type::Real;
  v.sql = "(" + Round(scaled) + " / " + scale + ")";
  v.type = Type::Real;
  return v;
}

Val SqliteEmitter::RenderFormat(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 2);
  auto fmt = LiteralText(*e.args[1]);
  if (!fmt) Refuse("Format with a pattern that is not a text literal");
  if (a[0].type == Type::Null) return a[0];
  v.type = Type::Text;
  if (a[0].type == Type::Date) {
    v.sql = SqliteDatePattern(*fmt, V(a[0]), opt_);
    return v;
  }
  if (a[0].type == Type::Int) {
    std::string f = *fmt, x = V(a[0]);
    if (f == "0")
      v.sql = "CAST(" + x + " AS TEXT)";
    else if (f.size() > 2 && f.substr(0, 2) == "0." && f.find_first_not_of('0', 2) == std::string::npos) {
      // The separator is placed inside a printf format within a quoted SQL text. A percent sign or
      // an apostrophe would break one or the other, so both are refused along with an unset
      // separator.
      if (opt_.decimalSeparator.empty() || opt_.decimalSeparator.find_first_of("%'") != std::string::npos)
        Refuse("Format pattern \"" + f + "\" needs the locale's decimal separator");
      // A whole number has nothing but zeros after the point, so they are copied from the pattern:
      // 0.00 turns 7 into 7.00, or 7,00 where the separator is a comma.
      v.sql = "printf('%d" + opt_.decimalSeparator + f.substr(2) + "', " + x + ")";
    } else
      Refuse("Format pattern \"" + f + "\" for a number is not one that translates exactly");
    if (!a[0].nonNull) v.sql = "(CASE WHEN " + x + " IS NULL THEN NULL ELSE " + v.sql + " END)";
    return v;
  }
  Refuse("Format of " + std::string(TypeName(a[0].type)));
}

Val SqliteEmitter::RenderChr(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  auto n = LiteralWhole(*e.args[0]);
  // Codes 1 to 127 are the same character in every code page in question and in SQLite's char().
  // The code must be a literal because the range is checked while translating.
  if (!n || *n < 1 || *n > 127)
    Refuse("Chr of anything but a literal code from 1 to 127 (other codes depend on the code page)");
  v.sql = "char(" + std::to_string(*n) + ")";
  v.type = Type::Text;
  v.nonNull = true;
  return v;
}

// Functions of Jet's whose SQLite counterparts differ in what they give.
Val SqliteEmitter::RenderInexact(const Expr& e, const std::string& u, std::vector<Val>& /*a*/) {
  if (u == "VAL") Refuse("Val has no exact SQLite counterpart (it skips blanks and reads &H numbers)");
  Refuse(e.text + " has no exact SQLite counterpart");
}

Val SqliteEmitter::Aggregate(const Expr& e, const std::string& u) {
  const std::string& name = e.text;
  Val v;
  // Raised before any check, and read by the functions for defaults, rules and calculated fields,
  // where an aggregate has no group of rows to work on.
  usesAggregate = true;
  if (e.args.size() != 1) Refuse(name + " takes one argument");
  // Jet reads Count(DISTINCT x) as a syntax error; dropping DISTINCT
  // would count every row.
  if (e.distinctArg) Refuse(name + "(DISTINCT ...) is not Jet SQL");
  if (e.args[0]->kind == Expr::Kind::Star) {
    // The star stands for rows and not for a value, so it goes with Count alone, and a qualified
    // star such as t.* is refused.
    if (u != "COUNT" || !e.args[0]->parts.empty()) Refuse(name + "(*)");
    v.sql = "count(*)";
    v.type = Type::Int;
    v.nonNull = true;
    return v;
  }
  Val x = E(*e.args[0]);
  // The last case takes any remaining name as max, so this must be reached with one of the five
  // names it knows.
  std::string lower = u == "COUNT" ? "count" : u == "SUM" ? "sum" : u == "AVG" ? "avg" : u == "MIN" ? "min" : "max";
  if ((u == "SUM" || u == "AVG") && !IsNumber(x.type) && x.type != Type::Any && x.type != Type::Null)
    Refuse(name + " of " + TypeName(x.type));
  if (x.type == Type::Variant && (u == "MIN" || u == "MAX")) Refuse(name + " of " + TypeName(x.type));
  // Min and Max depend on order, so text is compared without case: of a and B the smaller is a,
  // whereas by character codes it would be B. Sum, Avg and Count do not need the collation.
  v.sql = lower + "(" + ((u == "MIN" || u == "MAX") ? Collated(x) : V(x)) + ")";
  v.type = u == "COUNT"                           ? Type::Int
           : u == "AVG"                           ? Type::Real
           : (x.type == Type::Bool && u == "SUM") ? Type::Int
                                                  : x.type;
  // Count gives 0 when there are no rows; the other aggregates give Null even over a field that is
  // never empty.
  v.nonNull = u == "COUNT";
  return v;
}

// All three give the full form with date and time that comparisons and Serial rely on. Date is set
// to midnight, and Time is put on 12/30/1899, day zero, so its serial is just the fraction.
// SQLite's now is in UTC, hence the localtime.
std::string SqliteEmitter::Clock(const std::string& u) const {
  return u == "NOW"    ? "datetime('now', 'localtime')"
         : u == "DATE" ? "(date('now', 'localtime') || ' 00:00:00')"
                       : "('1899-12-30 ' || time('now', 'localtime'))";
}

// ---- Queries ----------------------------------------------------------------------

// A stored query without a view read by a query that is run: its text as
// a subquery, its PARAMETERS joining the reader's (a parameter declared by
// both must have one type), run together.

// Jet gives a field of text and numbers one type, converting some values;
// SQLite keeps each value's own and compares them unequal.
std::string SqliteEmitter::SelectList(const Select& s, Scope& sc, bool rowsCompared,
                                      std::optional<std::vector<Column>>& columns) {
  struct Item {
    std::string sql;
    std::string name;
    std::string qualifier;  // for a column: its table, used when names clash
    bool column = false;
    bool aliased = false;
    bool renamed = false;
    // Set when COLLATE was added to a plain field. The field is then an expression for SQLite and
    // no longer passes its own name on, so it needs an AS.
    bool collated = false;
    bool currency = false;
    std::string originTable, originField;
    Type type = Type::Any;
  };
  // DISTINCT and UNION compare whole rows: text without regard to case,
  // whatever collation the columns were made with.
  std::vector<Item> items;
  // Goes false when a star covers a source whose fields are not known. From then on neither
  // clashes nor the result's columns can be worked out, and columns is left empty to say so.
  bool known = true;
  // Jet names an unnamed expression after its place in the select list.
  int position = 999;
  for (const SelectItem& it : s.items) {
    // Counts every item, named or not, and a star as one. The first item has number 1000, so in
    // SELECT a, b + 1 the sum is called Expr1001.
    ++position;
    if (it.expr->kind == Expr::Kind::Star) {
      bool any = false;
      for (const Source& src : sc.sources) {
        if (!it.expr->parts.empty() && !SameName(it.expr->parts[0], src.name)) continue;
        any = true;
        if (!src.columns) {
          if (rowsCompared) Refuse("DISTINCT or UNION over [" + src.name + "].* whose fields are not known");
          known = false;
          Item star;
          star.sql = Q(src.name) + ".*";
          items.push_back(star);
          sc.usedUnknown = true;
          continue;
        }
        // Notes that this source gives fields to the result. DistinctRecords reads it after the
        // list is done.
        sc.used.insert(Upper(src.name));
        for (const Column& c : *src.columns) {
          Item item;
          item.sql = Q(src.name) + "." + Q(c.name);
          item.name = c.name;
          item.qualifier = src.name;
          item.column = true;
          item.type = c.type;
          item.currency = c.currency;
          // The origin is noted just for fields of a real table, so a reader of the result can
          // tell which record field a column shows.
          if (!src.table.empty()) item.originTable = src.table, item.originField = c.name;
          if (rowsCompared && IsTextual(c.type)) item.sql += " COLLATE NOCASE", item.collated = true;
          items.push_back(item);
        }
      }
      if (!any) {
        if (!it.expr->parts.empty()) Refuse("[" + it.expr->parts[0] + "].* names no table of the query");
        Refuse("SELECT * without a table");
      }
      if (!it.alias.empty()) Refuse("an alias after *");
      continue;
    }
    Val v = E(*it.expr);
    Item item;
    item.type = v.cond ? Type::Bool : v.type;
    item.currency = v.currency;
    // Both conditions are needed: the tree must hold a bare name, and it must have resolved to a
    // field. Anything else gets an ExprNNNN name.
    if (v.columnRef && it.expr->kind == Expr::Kind::Name) {
      item.sql = V(v);
      item.column = true;
      item.name = v.columnName;
      item.qualifier = v.sourceName;
      if (!v.originTable.empty()) item.originTable = v.originTable, item.originField = v.columnName;
      if (rowsCompared && IsTextual(item.type)) item.sql += " COLLATE NOCASE", item.collated = true;
    } else {
      // An expression has no declared collation, so textual ones get NOCASE even when rows are not
      // compared. Whoever sorts or filters the view on that field then ignores case as Jet would.
      item.sql = IsTextual(item.type) ? V(v) + " COLLATE NOCASE" : V(v);
      item.name = "Expr" + std::to_string(position);
    }
    if (!it.alias.empty()) {
      item.name = it.alias;
      item.aliased = true;
    }
    items.push_back(std::move(item));
  }
  // Jet names two fields of the same name after their tables: [T1.a], [T2.a].
  if (known) {
    // Fields whose names meet, ignoring case, are renamed after their sources, T1.a and T2.a.
    // Aliases and expressions keep their names. Selecting T1.a twice gives the same long name
    // twice, which the next check refuses.
    std::map<std::string, int> count;
    for (const Item& it : items) ++count[Upper(it.name)];
    for (Item& it : items)
      if (count[Upper(it.name)] > 1 && it.column && !it.aliased && !it.qualifier.empty()) {
        it.name = it.qualifier + "." + it.name;
        it.renamed = true;
      }
    std::set<std::string> seen;
    for (const Item& it : items)
      if (!seen.insert(Upper(it.name)).second) Refuse("two fields of the query's result are named [" + it.name + "]");
  }
  std::string list;
  // Filled only when every field is known; an empty optional tells callers that the result's
  // fields are open, which is different from a list without entries.
  if (known) columns.emplace();
  for (const Item& it : items) {
    std::string sql = it.sql;
    // A field that keeps its own name is written without AS. With unknown fields, a star has no
    // name and must stay without one.
    bool needsAs = known ? !(it.column && !it.aliased && !it.renamed && !it.collated)
                         : !it.name.empty() && (it.aliased || !it.column || it.collated);
    if (needsAs) sql += " AS " + Q(it.name);
    list += (list.empty() ? "" : ", ") + sql;
    if (known) columns->push_back({it.name, it.type, false, it.currency, it.originTable, it.originField});
  }
  return list;
}

Type SqliteEmitter::UnionType(Column& a, const Column& b, size_t field) {
  const Type u = Unify(a.type, b.type);
  // Unify answers Variant or Any for known types that have no common one, such as text with a
  // number or a date with a number. Those are refused, while Int with Double becomes Double. If
  // one side was unknown to begin with, the UNION passes with an unknown type.
  if ((u == Type::Variant || u == Type::Any) && a.type != Type::Any && b.type != Type::Any)
    Refuse("the parts of the UNION give field " + std::to_string(field + 1) + " different types (" + TypeName(a.type) +
           ", " + TypeName(b.type) + ")");
  return u;
}

// Jet's DISTINCTROW over several tables: when every table gives the result
// a field it changes nothing (each row is a different combination of
// records); otherwise one row is kept for each combination of the records
// of the tables that give fields, however many rows of the other tables
// it joins. That is a GROUP BY on what tells those records apart (their
// key or rowid): the GROUP BY text, or "" when DISTINCTROW changes nothing.
// Called after the select list is read, while sc.used holds the tables it
// took fields from.
std::string SqliteEmitter::DistinctRecords(const Select& s, const Scope& sc,
                                           const std::vector<const FromItem*>& leaves) {
  auto refName = [](const FromItem* l) { return l->alias.empty() ? l->name : l->alias; };
  for (const Source& src : sc.sources)
    if (!src.columns || sc.usedUnknown)
      Refuse("DISTINCTROW over several tables whose fields are not all known (which tables give fields is open)");
  bool all = true;
  // If every table of FROM gives a field, DISTINCTROW changes nothing and no GROUP BY is needed.
  // Names are compared in upper case, the form in which sc.used holds them.
  for (const FromItem* l : leaves) all = all && sc.used.count(Upper(refName(l)));
  if (all) return "";
  if (sc.used.empty()) Refuse("DISTINCTROW over several tables with no field of any of them in the result");
  // The lambda takes itself as an argument in order to recurse. It walks the arguments of each
  // node but does not enter a subquery, whose aggregates belong to its own rows.
  auto aggregate = [](const Expr& e, auto& self) -> bool {
    static const std::set<std::string> names = {"COUNT", "SUM",   "AVG",    "MIN", "MAX", "FIRST",
                                                "LAST",  "STDEV", "STDEVP", "VAR", "VARP"};
    if (e.kind == Expr::Kind::Call && names.count(Upper(e.text))) return true;
    for (const ExprPtr& a : e.args)
      if (a && self(*a, self)) return true;
    return false;
  };
  bool totals = !s.groupBy.empty() || s.having;
  for (const SelectItem& it : s.items) totals = totals || aggregate(*it.expr, aggregate);
  if (totals)
    Refuse(
        "DISTINCTROW in a totals query over several tables of which some give no field (whether Jet drops repeated "
        "records before it totals them is not reproduced)");
  std::string group;
  for (const FromItem* l : leaves) {
    const std::string name = refName(l);
    if (!sc.used.count(Upper(name))) continue;
    if (l->kind != FromItem::Kind::Table)
      Refuse("DISTINCTROW over several tables where subquery [" + name +
             "] gives fields: its rows have no key to tell them apart");
    std::optional<RecordKey> key = opt_.catalog ? opt_.catalog->KeyOf(l->name) : std::nullopt;
    if (!key)
      Refuse("DISTINCTROW over several tables where query [" + l->name +
             "] gives fields: its rows are not records of one table, with a key to tell them apart");
    // A key without fields stands for a table to be told apart by SQLite's rowid. Otherwise all
    // key fields join the GROUP BY, so that two records that agree in the shown fields remain two
    // rows.
    if (key->fields.empty()) group += (group.empty() ? "" : ", ") + Q(name) + ".rowid";
    for (const std::string& f : key->fields) group += (group.empty() ? "" : ", ") + Q(name) + "." + Q(f);
  }
  return group;
}

// ---- Statements -------------------------------------------------------------------

struct JetType {
  const char* names;  // '|'-separated
  const char* declared;
  // The static type that fields of this declaration have in the emitter; Assign converts a default
  // to it.
  Type type;
  // Text columns are declared COLLATE NOCASE, so comparisons and indexes on them ignore case.
  bool text;
  // The type takes a length, which ColumnDefSql limits to 255 and enforces with a CHECK.
  bool sized;
};

// Expects the name in upper case. Bars around both the list and the name make the match cover a
// whole entry, so INT does not match inside INTEGER1. Returns null for an unknown name, which the
// caller must test.
const JetType* FindJetType(const std::string& name) {
  static const JetType types[] = {
      {"TEXT|VARCHAR|CHAR|ALPHANUMERIC|STRING|NVARCHAR|NCHAR|CHARACTER", "VARCHAR", Type::Text, true, true},
      {"MEMO|LONGTEXT|LONGCHAR|NOTE|NTEXT", "TEXT", Type::Text, true, false},
      {"COUNTER|AUTOINCREMENT|IDENTITY", "INTEGER", Type::Int, false, false},
      {"YESNO|BIT|LOGICAL|LOGICAL1|BOOLEAN", "BOOLEAN", Type::Bool, false, false},
      {"BYTE|INTEGER1|TINYINT", "TINYINT", Type::Int, false, false},
      {"SHORT|SMALLINT|INTEGER2", "SMALLINT", Type::Int, false, false},
      {"LONG|INTEGER|INT|INTEGER4", "INTEGER", Type::Int, false, false},
      {"SINGLE|REAL|FLOAT4|IEEESINGLE", "FLOAT", Type::Single, false, false},
      {"DOUBLE|FLOAT|FLOAT8|IEEEDOUBLE|NUMBER", "DOUBLE", Type::Real, false, false},
      {"CURRENCY|MONEY", "CURRENCY", Type::Real, false, false},
      {"DATETIME|DATE|TIME|TIMESTAMP", "DATETIME", Type::Date, false, false},
      {"BINARY|VARBINARY", "BINARY", Type::Binary, false, true},
      {"LONGBINARY|OLEOBJECT|GENERAL|IMAGE", "BLOB", Type::Binary, false, false},
      {"GUID|UNIQUEIDENTIFIER", "GUID", Type::Text, true, false},
      {"DECIMAL|NUMERIC|DEC", "DECIMAL", Type::Real, false, false},
  };
  for (const JetType& t : types) {
    std::string all = std::string("|") + t.names + "|";
    if (all.find("|" + name + "|") != std::string::npos) return &t;
  }
  return nullptr;
}

// The flag alone is set for CREATE TABLE, where the table's constraints may name this column as
// its key, and unset for ALTER TABLE. When the primary key is written here, pkDone is raised so
// that the caller leaves the table constraint out; writing both would give the table two primary
// keys.
std::string SqliteEmitter::ColumnDefSql(const ColumnDef& c, bool alone, const std::vector<TableConstraint>& constraints,
                                        bool& pkDone) {
  const JetType* t = FindJetType(c.typeName);
  if (!t) Refuse("unknown Jet type " + c.typeName + " for column [" + c.name + "]");
  bool counter = c.typeName == "COUNTER" || c.typeName == "AUTOINCREMENT" || c.typeName == "IDENTITY";
  // COUNTER(1, 1) says no more than COUNTER and is accepted. Another start or step cannot be
  // written in a SQLite column definition.
  if (counter && !c.typeArgs.empty() && !(c.typeArgs.size() == 2 && c.typeArgs[0] == 1 && c.typeArgs[1] == 1))
    Refuse("an autonumber with a seed or step other than 1 (" + c.name + ")");
  if (!counter && !c.typeArgs.empty() && !t->sized && t->declared != std::string("DECIMAL"))
    Refuse("type " + c.typeName + " takes no size");
  bool singlePk = c.primaryKey;
  std::string pkName = c.primaryKey ? c.constraintName : "";
  if (alone)
    for (const TableConstraint& k : constraints)
      if (k.kind == "PRIMARY KEY" && k.columns.size() == 1 && SameName(k.columns[0], c.name)) {
        singlePk = true;
        pkName = k.name;
      }
  // In SQLite just a column declared exactly INTEGER and made the single primary key becomes the
  // rowid, and AUTOINCREMENT is allowed on nothing else. A SMALLINT key therefore takes the
  // ordinary path, and a counter that is not the key is refused.
  bool wholeNumberKey = singlePk && t->type == Type::Int && std::string(t->declared) == "INTEGER";
  if (counter && !wholeNumberKey)
    Refuse("autonumber column [" + c.name + "] that is not the table's single primary key");
  std::string sql = Q(c.name) + " ";
  if (t->sized) {
    long long n = c.typeArgs.empty() ? 255 : c.typeArgs[0];
    if (n < 1 || n > 255) Refuse("size " + std::to_string(n) + " of column [" + c.name + "]");
    sql += std::string(t->declared) + "(" + std::to_string(n) + ")";
  } else {
    sql += t->declared;
  }
  if (t->text) sql += " COLLATE NOCASE";
  if (wholeNumberKey) {
    if (!pkName.empty()) sql += " CONSTRAINT " + Q(pkName);
    sql += " PRIMARY KEY";
    if (counter) sql += " AUTOINCREMENT";
    pkDone = true;
  } else if (c.primaryKey) {
    if (!c.constraintName.empty()) sql += " CONSTRAINT " + Q(c.constraintName);
    sql += " PRIMARY KEY";
  }
  if (c.notNull) sql += " NOT NULL";
  if (c.unique) sql += " UNIQUE";
  if (c.defaultValue) {
    // A separate emitter, so that its flags speak of this default alone and nothing of the table
    // leaks into it.
    SqliteEmitter d(opt_);
    Val v = d.E(*c.defaultValue);
    if (d.usesNames || d.usesSubquery) Refuse("the default of [" + c.name + "] refers to a field");
    if (d.usesAggregate) Refuse("the default of [" + c.name + "] holds an aggregate function");
    sql += " DEFAULT (" + d.Assign(v, t->type, "the default of [" + c.name + "]") + ")";
  }
  // SQLite does not enforce the size in VARCHAR(50), so a CHECK does. A Null passes, since a CHECK
  // fails only on false. Without a size the limit is 255.
  if (t->sized) {
    long long n = c.typeArgs.empty() ? 255 : c.typeArgs[0];
    sql += " CHECK (length(" + Q(c.name) + ") <= " + std::to_string(n) + ")";
  }
  if (!c.refTable.empty()) {
    sql += " REFERENCES " + Q(c.refTable);
    if (!c.refColumns.empty()) {
      sql += " (";
      for (size_t k = 0; k < c.refColumns.size(); ++k) sql += (k ? ", " : "") + Q(c.refColumns[k]);
      sql += ")";
    }
    if (!c.onUpdate.empty()) sql += " ON UPDATE " + c.onUpdate;
    if (!c.onDelete.empty()) sql += " ON DELETE " + c.onDelete;
  }
  return sql;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string s = "(";
  for (size_t k = 0; k < names.size(); ++k) s += (k ? ", " : "") + Q(names[k]);
  return s + ")";
}

// Renders one statement of any kind. For INSERT, UPDATE and DELETE it also leaves the changed
// table in actionTarget, which TranslateActionToRun needs for the returned fields. The flag
// isSelect is reset first, so it is right even after a refusal.
std::string SqliteEmitter::EmitStatement(const Statement& st, bool& isSelect) {
  isSelect = false;
  switch (st.kind) {
    case Statement::Kind::Select:
      isSelect = true;
      return EmitQuery(*st.query, nullptr).sql;
    case Statement::Kind::Insert: {
      std::optional<std::vector<Column>> cols = TableColumns(st.table);
      for (size_t a = 0; a < st.columns.size(); ++a)
        for (size_t b = a + 1; b < st.columns.size(); ++b)
          if (SameName(st.columns[a], st.columns[b])) Refuse("INSERT names field [" + st.columns[a] + "] twice");
      std::vector<Column> targets;
      // The fields in the order in which values will arrive: the statement's own list, or all
      // fields of the table when it gives none. Without a known field list it stays empty and
      // values are written unconverted.
      if (cols) {
        if (st.columns.empty())
          targets = *cols;
        else
          for (const std::string& n : st.columns) {
            auto it = std::find_if(cols->begin(), cols->end(), [&](const Column& c) { return SameName(c.name, n); });
            if (it == cols->end()) Refuse("[" + n + "] is not a field of [" + st.table + "]");
            targets.push_back(*it);
          }
      }
      actionTarget = st.table;
      std::string sql = "INSERT INTO " + Q(st.table);
      if (!st.columns.empty()) sql += " " + NameList(st.columns);
      if (st.query) {
        QueryOut q = EmitQuery(*st.query, nullptr);
        // Fields that Jet rounds on storing them (a Double into Currency):
        // the rows are read through a named list and rounded there.
        std::vector<std::string> stored;
        bool rounds = false;
        if (cols && q.columns) {
          if (q.columns->size() != targets.size()) Refuse("INSERT gives a different number of values than fields");
          for (size_t k = 0; k < targets.size(); ++k) {
            Val probe;
            probe.type = (*q.columns)[k].type;
            probe.currency = (*q.columns)[k].currency;
            // A dry run: Assign is given the text x, and if it returns anything else, storing the
            // field would need a conversion. A Double going into a whole-number field is refused
            // that way. The second call, with the currency flag, is the one conversion that is
            // carried out.
            probe.sql = "x";
            if (Assign(probe, targets[k].type, "INSERT") != "x")
              Refuse("INSERT ... SELECT whose field " + std::to_string(k + 1) +
                     " needs a conversion Jet makes on storing it");
            probe.sql = Q(std::to_string(k + 1));
            stored.push_back(Assign(probe, targets[k].type, "INSERT", targets[k].currency));
            rounds = rounds || stored.back() != probe.sql;
          }
        } else if (cols) {
          Refuse("INSERT ... SELECT whose fields are not known");
        }
        // The SELECT is wrapped as "rows" with its columns named "1", "2" and so on, whatever the
        // query calls them. Each can then be read by its number and the Currency ones rounded,
        // without the original expressions being repeated.
        if (rounds) {
          std::string names, list;
          for (size_t k = 0; k < stored.size(); ++k) {
            names += (k ? ", " : "") + Q(std::to_string(k + 1));
            list += (k ? ", " : "") + stored[k];
          }
          return sql + " WITH \"rows\"(" + names + ") AS (" + q.sql + ") SELECT " + list + " FROM \"rows\"";
        }
        return sql + " " + q.sql;
      }
      Scope none;
      // An empty scope, since VALUES has no table whose fields it could name.
      ScopeSet set(*this, &none);
      std::string values;
      for (size_t k = 0; k < st.values.size(); ++k) {
        Val v = E(*st.values[k]);
        // Values are matched to fields by position. The comma expression is there to give the
        // refusing branch a type; Refuse throws, so the empty string is not reached.
        std::string x = cols ? (k < targets.size() ? Assign(v, targets[k].type, "INSERT", targets[k].currency)
                                                   : (Refuse("INSERT gives more values than fields"), std::string()))
                             : V(v);
        values += (k ? ", " : "") + x;
      }
      return sql + " VALUES (" + values + ")";
    }
    case Statement::Kind::Update: {
      std::vector<const FromItem*> leaves;
      bool outer = false;
      CollectLeaves(*st.target, leaves, outer);
      // The ON conditions are moved to WHERE further down, which is right for inner joins only. An
      // outer join would lose the rows without a partner.
      if (outer) Refuse("UPDATE over an outer join has no SQLite counterpart");
      Scope sc;
      // Called for what it does to sc, which it fills with the sources that names are resolved
      // against. It has to run before the first Name or E; the text it returns is not used.
      std::string dummy = From(*st.target, sc);
      ScopeSet set(*this, &sc);
      // The table being changed: the one every SET field belongs to.
      std::string target;
      std::vector<std::pair<std::string, std::string>> sets;
      for (const auto& [parts, expr] : st.sets) {
        Expr ref(Expr::Kind::Name);
        ref.parts = parts;
        Val col = Name(ref);
        // Without a catalogue a bare name may not lead to a source. With one table the field must
        // be its own; with several it is refused instead of guessed.
        if (!col.columnRef || col.sourceName.empty()) {
          if (leaves.size() != 1) Refuse("cannot tell which table UPDATE sets [" + parts.back() + "] in");
          col.sourceName = leaves[0]->alias.empty() ? leaves[0]->name : leaves[0]->alias;
        }
        // The first SET field decides the table, and every later one must belong to it, because
        // SQLite's UPDATE changes a single table.
        if (target.empty()) target = col.sourceName;
        if (!SameName(target, col.sourceName)) Refuse("UPDATE that sets fields of more than one table");
        Val v = E(*expr);
        sets.emplace_back(col.columnName, Assign(v, col.type, "UPDATE of [" + col.columnName + "]", col.currency));
      }
      const FromItem* t = nullptr;
      for (const FromItem* l : leaves)
        if (SameName(l->alias.empty() ? l->name : l->alias, target)) t = l;
      if (!t || t->kind != FromItem::Kind::Table) Refuse("UPDATE of something that is not a table");
      actionTarget = t->name;
      std::string sql = "UPDATE " + Q(t->name) + (t->alias.empty() ? "" : " AS " + Q(t->alias)) + " SET ";
      for (size_t k = 0; k < sets.size(); ++k) sql += (k ? ", " : "") + Q(sets[k].first) + " = " + sets[k].second;
      std::vector<std::string> conds;
      if (leaves.size() > 1) {
        // Only the other tables go into FROM. SQLite already has the changed table in scope, and
        // listing it again would join it with itself, so every row would meet every other.
        std::string from;
        for (const FromItem* l : leaves) {
          if (l == t) continue;
          if (l->kind != FromItem::Kind::Table) Refuse("UPDATE joined with a subquery");
          from += (from.empty() ? "" : ", ") + Q(l->name) + (l->alias.empty() ? "" : " AS " + Q(l->alias));
        }
        sql += " FROM " + from;
        // Gathers the ON conditions of nested joins from the inside out. Since the tables are
        // listed with commas, these conditions are all that links them, so they are joined to the
        // WHERE with AND.
        std::function<void(const FromItem&)> ons = [&](const FromItem& f) {
          if (f.kind != FromItem::Kind::Join) return;
          ons(*f.left);
          ons(*f.right);
          conds.push_back(Cond(*f.on));
        };
        ons(*st.target);
      }
      if (st.where) conds.push_back(Cond(*st.where));
      for (size_t k = 0; k < conds.size(); ++k) sql += (k ? " AND " : " WHERE ") + conds[k];
      (void)dummy;
      return sql;
    }
    case Statement::Kind::Delete: {
      std::vector<const FromItem*> leaves;
      bool outer = false;
      CollectLeaves(*st.target, leaves, outer);
      Scope sc;
      std::string from = From(*st.target, sc);
      ScopeSet set(*this, &sc);
      std::string where = st.where ? Cond(*st.where) : "";
      // A plain delete needs the table's name and condition alone, since fields qualified by the
      // table's name are valid there.
      if (leaves.size() == 1 && st.target->kind == FromItem::Kind::Table) {
        const FromItem& t = *st.target;
        actionTarget = t.name;
        if (!t.alias.empty()) {
          // SQLite's DELETE takes no alias: the condition names the alias.
          return "DELETE FROM " + Q(t.name) + " WHERE rowid IN (SELECT " + Q(t.alias) + ".rowid FROM " + from +
                 (where.empty() ? "" : " WHERE " + where) + ")";
        }
        return "DELETE FROM " + Q(t.name) + (where.empty() ? "" : " WHERE " + where);
      }
      if (st.deleteQualifier.empty())
        Refuse("DELETE over several tables without naming the table (DELETE t.* FROM ...)");
      const FromItem* t = nullptr;
      for (const FromItem* l : leaves)
        if (SameName(l->alias.empty() ? l->name : l->alias, st.deleteQualifier)) t = l;
      if (!t || t->kind != FromItem::Kind::Table) Refuse("DELETE " + st.deleteQualifier + ".* names no table of FROM");
      actionTarget = t->name;
      // The join chooses the records and the outer DELETE removes them by rowid, so a record that
      // the join finds several times is removed once. The name in DELETE t.* may be an alias,
      // which is why the inner SELECT uses it while the DELETE uses the real table name.
      return "DELETE FROM " + Q(t->name) + " WHERE rowid IN (SELECT " + Q(st.deleteQualifier) + ".rowid FROM " + from +
             (where.empty() ? "" : " WHERE " + where) + ")";
    }
    case Statement::Kind::CreateTable: {
      bool pkDone = false;
      std::string sql = "CREATE TABLE " + Q(st.table) + " (";
      std::vector<std::string> parts;
      // The columns come before the constraints because they decide whether the primary key is
      // already written. A key on one text column does not set pkDone and is written as a table
      // constraint in the loop below.
      for (const ColumnDef& c : st.columnDefs) parts.push_back(ColumnDefSql(c, true, st.constraints, pkDone));
      for (const TableConstraint& k : st.constraints) {
        if (k.kind == "PRIMARY KEY" && pkDone) continue;
        std::string s = k.name.empty() ? "" : "CONSTRAINT " + Q(k.name) + " ";
        s += k.kind + " " + NameList(k.columns);
        if (k.kind == "FOREIGN KEY") {
          s += " REFERENCES " + Q(k.refTable);
          if (!k.refColumns.empty()) s += " " + NameList(k.refColumns);
          if (!k.onUpdate.empty()) s += " ON UPDATE " + k.onUpdate;
          if (!k.onDelete.empty()) s += " ON DELETE " + k.onDelete;
        }
        parts.push_back(s);
      }
      for (size_t k = 0; k < parts.size(); ++k) sql += (k ? ", " : "") + parts[k];
      return sql + ")";
    }
    case Statement::Kind::CreateIndex: {
      if (!st.indexOption.empty()) Refuse("CREATE INDEX ... WITH " + st.indexOption + " is not translated");
      // An index name is unique within the whole database in SQLite but within its table in Jet,
      // so the table's name is put in front, as in Orders.CustomerID. DROP INDEX builds the same
      // name, and the two must stay alike.
      std::string sql = std::string("CREATE ") + (st.uniqueIndex ? "UNIQUE " : "") + "INDEX " +
                        Q(st.table + "." + st.indexName) + " ON " + Q(st.table) + " (";
      for (size_t k = 0; k < st.indexColumns.size(); ++k)
        sql += (k ? ", " : "") + Q(st.indexColumns[k].name) + (st.indexColumns[k].desc ? " DESC" : "");
      return sql + ")";
    }
    case Statement::Kind::AlterAdd: {
      const ColumnDef& c = st.columnDefs[0];
      // SQLite can add neither a primary key nor a unique column to a table that exists, so this
      // is refused before the definition is built.
      if (c.primaryKey || c.unique) Refuse("ALTER TABLE ... ADD a key column (SQLite cannot)");
      bool pkDone = false;
      return "ALTER TABLE " + Q(st.table) + " ADD COLUMN " + ColumnDefSql(c, false, {}, pkDone);
    }
    case Statement::Kind::AlterDrop:
      return "ALTER TABLE " + Q(st.table) + " DROP COLUMN " + Q(st.dropColumn);
    case Statement::Kind::DropTable:
      return "DROP TABLE " + Q(st.table);
    case Statement::Kind::DropIndex:
      return "DROP INDEX " + Q(st.table + "." + st.indexName);
  }
  Refuse("statement");
}

}  // namespace

Translation TranslateQuery(const std::string& jetSql, const Options& options) {
  try {
    Statement st = ParseStatement(jetSql);
    if (st.kind != Statement::Kind::Select) return Failed("an action or data-definition query cannot be a view");
    SqliteEmitter em(options);
    QueryOut q = em.EmitQuery(*st.query, nullptr);
    Translation t = Finish(q.sql);
    // The fields are handed over only with a finished translation and only when all are known.
    // Finish can still fail here, when the SQL is too long.
    if (t.exact && q.columns) t.columns = *q.columns;
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

// Does not catch JetError; a refusal travels on to the caller, which turns it into a failed
// translation.
Translation shared::RunSqlite(const Statement& st, const std::vector<QueryParameter>& extra, const Options& options) {
  SqliteEmitter em(options);
  em.implicitParams = true;
  // Declared parameters come first and extra ones after them, which fixes their numbers as ?1, ?2
  // and so on. The list must be filled before rendering, because names are matched against it
  // then.
  for (const ParameterDecl& d : st.parameters) em.params.push_back(ParameterOf(d));
  for (const QueryParameter& p : extra) em.params.push_back(p);
  QueryOut q = em.EmitQuery(*st.query, nullptr);
  Translation t = Finish(q.sql);
  if (t.exact && q.columns) t.columns = *q.columns;
  // Taken after rendering, so the list fits the ?N numbers in the SQL. Its order is the order in
  // which values are to be bound.
  t.parameters = em.params;
  t.ascending = em.ascending;
  return t;
}

Translation TranslateQueryToRun(const std::string& jetSql, const Options& options) {
  try {
    Statement st = ParseParameterQuery(jetSql);
    if (st.kind != Statement::Kind::Select) return Failed(NotASelect(st));
    return RunSqlite(st, {}, options);
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateActionToRun(const std::string& jetSql, const Options& options) {
  // Without a catalogue neither the conversions on storing nor the fields of the returned rows
  // could be known, so the work stops before parsing.
  if (!options.catalog) return Failed("the query's tables and their types are not known");
  try {
    Statement st = ParseParameterQuery(jetSql);
    if (st.kind == Statement::Kind::Select) {
      // A SELECT ... INTO is parsed as a select but creates a table, so it goes its own way. The
      // target is looked for in the first part of the query, which IsActionQuery does too.
      if (!st.query->parts.empty() && !st.query->parts[0].into.empty()) return MakeTable(st, options, false);
      return Failed("a select query changes no rows");
    }
    if (st.kind != Statement::Kind::Insert && st.kind != Statement::Kind::Update && st.kind != Statement::Kind::Delete)
      return Failed("a data-definition query is not run as a stored query");
    SqliteEmitter em(options);
    em.implicitParams = true;
    for (const ParameterDecl& d : st.parameters) em.params.push_back(ParameterOf(d));
    bool isSelect = false;
    std::string sql = em.EmitStatement(st, isSelect);
    // Must follow EmitStatement, which sets actionTarget.
    auto cols = options.catalog->Columns(em.actionTarget);
    if (!cols) return Failed("unknown table [" + em.actionTarget + "]");
    // RETURNING * makes the statement hand back the affected rows, so the result's fields are
    // simply those of the changed table.
    Translation t = Finish(sql + " RETURNING *");
    t.columns = *cols;
    t.parameters = em.params;
    t.action = st.kind == Statement::Kind::Insert ? "INSERT" : st.kind == Statement::Kind::Update ? "UPDATE" : "DELETE";
    t.target = em.actionTarget;
    t.ascending = em.ascending;
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

// Answers by parsing alone, without a catalogue. SELECT ... INTO counts as an action, and text
// that does not parse counts as none instead of raising an error.
bool IsActionQuery(const std::string& jetSql) {
  try {
    Statement st = ParseParameterQuery(jetSql);
    if (st.kind == Statement::Kind::Select) return !st.query->parts.empty() && !st.query->parts[0].into.empty();
    return st.kind == Statement::Kind::Insert || st.kind == Statement::Kind::Update ||
           st.kind == Statement::Kind::Delete;
  } catch (const JetError&) {
    return false;
  }
}

Translation TranslateStatement(const std::string& jetSql, const Options& options) {
  try {
    Statement st = ParseStatement(jetSql);
    SqliteEmitter em(options);
    bool isSelect = false;
    return Finish(em.EmitStatement(st, isSelect));
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateDefault(const std::string& defaultValue, Type fieldType, const Options& options, bool currency) {
  // A blank default is no default: the translation succeeds with empty SQL, and the caller has to
  // take that as nothing to write.
  if (Trimmed(defaultValue).empty()) return Finish("");
  try {
    ExprPtr e = ParseExpression(defaultValue);
    SqliteEmitter em(options);
    Val v = em.E(*e);
    // The flags are read after E has been through the whole expression, and before Assign adds the
    // conversion to the field's type.
    if (em.usesNames) return Failed("a default value cannot refer to a field");
    if (em.usesSubquery) return Failed("a default value cannot hold a subquery");
    // Jet refuses them there; SQLite takes the text and fails every insert.
    if (em.usesAggregate)
      return Failed("a default value cannot hold an aggregate function (Count, Sum, Avg, Min, Max)");
    // SQLite accepts an expression as a default only in parentheses.
    return Finish("(" + em.Assign(v, fieldType, "the default value", currency) + ")");
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateRule(const std::string& rule, const std::string& quotedColumn, Type fieldType,
                          const Options& options) {
  // Unlike a blank default, a blank rule is a failure, since an empty CHECK cannot be written.
  if (Trimmed(rule).empty()) return Failed("the rule is empty");
  try {
    ExprPtr e = ParseRule(rule);
    SqliteEmitter em(options);
    em.fieldSql = quotedColumn;
    em.fieldType = fieldType;
    // Recovers the plain name from the quoted one, so that OwnField can recognise the field when
    // the rule names it. A doubled quote counts as one character, so "a""b" yields a"b. If the
    // column comes unquoted, fieldName stays empty and a name in the rule is taken for another
    // field.
    if (quotedColumn.size() >= 2 && quotedColumn.front() == '"' && quotedColumn.back() == '"') {
      for (size_t k = 1; k + 1 < quotedColumn.size(); ++k) {
        em.fieldName += quotedColumn[k];
        if (quotedColumn[k] == '"') ++k;
      }
    }
    // A rule has to be a condition, so it goes through C, which refuses text and dates and leaves
    // out the sign that V would add.
    std::string cond = em.C(em.E(*e));
    if (em.usesNames) return Failed("a field's validation rule refers to another field");
    if (em.usesSubquery) return Failed("a CHECK constraint cannot hold a subquery");
    if (em.usesAggregate)
      return Failed("a validation rule cannot hold an aggregate function (Count, Sum, Avg, Min, Max)");
    if (em.usesNow)
      return Failed(
          "a rule that uses the current date or time (Date, Time, Now) cannot be a CHECK constraint, which must give "
          "the same answer whenever it is checked");
    return Finish(cond);
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateCalculated(const std::string& expression, const std::string& table,
                                const std::vector<Column>& fields, Type fieldType, const Options& options) {
  if (Trimmed(expression).empty()) return Failed("the expression is empty");
  try {
    ExprPtr e = ParseExpression(expression);
    SqliteEmitter em(options);
    Scope scope;
    // The table is the one source and its field list is complete, so a name that is not in it is
    // refused rather than passed on to SQLite.
    scope.sources.push_back(Source{table, fields});
    Val v = em.InRow(*e, scope);
    if (scope.usedUnknown) return Failed("the expression names what is not a field of the table");
    if (em.usesSubquery) return Failed("a calculated field cannot hold a subquery");
    if (em.usesAggregate)
      return Failed("a calculated field cannot hold an aggregate function (Count, Sum, Avg, Min, Max)");
    if (em.usesNow)
      return Failed(
          "an expression that uses the current date or time (Date, Time, Now) gives another value each time it is "
          "read, which a generated column cannot");
    // A generated column is computed by SQLite itself, with nobody there to supply a value for a
    // parameter.
    if (!em.params.empty()) return Failed("the expression takes parameters");
    return Finish("(" + em.Assign(v, fieldType, "the calculated field") + ")");
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

}  // namespace jet
