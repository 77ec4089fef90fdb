// Renders the Jet tree of a stored query as a PostgreSQL SELECT that means
// the same, over tables as the PostgreSQL engine makes them. Every value
// carries a static type, as in the SQLite emitter; where Jet's result
// depends on a type that is not known, or on something PostgreSQL's
// built-ins do not compute exactly as Jet does, the construct is refused
// with the reason (JetError).
//
// Conventions of the emitted SQL:
// - text is compared, grouped, ordered and made distinct through citext
//   (every text operand is cast to it: a literal or a function's result is
//   text, whose operators would respect case);
// - Yes/No values are -1 / 0 (smallint); a comparison is a boolean, turned
//   into -1 / 0 where it is used as a value;
// - Currency and Decimal are numeric and stay exact; a fractional literal
//   is a double, as in Jet; Singles are widened to double, the number Jet
//   computes with;
// - dates are timestamp(0); Jet's date serial (days since 12/30/1899, the
//   time as the fraction, negative days with a positive time) is computed
//   from it where arithmetic needs it, with the same formula as on SQLite.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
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

// The conversion is spelled out because PostgreSQL picks the arithmetic from the operand types:
// bigint / bigint cuts to a whole number, and an unadorned 2.5 is numeric, not double precision.
// Division, powers, serial arithmetic and averages pass their operands through here for that
// reason.
std::string Dbl(const std::string& x) { return "CAST(" + x + " AS double precision)"; }
std::string Big(const std::string& x) { return "CAST(" + x + " AS bigint)"; }

// Whether a number computed from a and b stays exact (numeric): Jet keeps
// Currency with whole numbers and Currency; a double makes it a double.
bool ExactOf(const Val& a, const Val& b) {
  // At least one side must already be exact, and the other must be exact or whole. Currency * Long
  // stays numeric; Currency * Double does not. Two whole numbers give false here, and the caller
  // types that result as Int instead.
  return (a.exact || b.exact) && (a.exact || IsWhole(a.type)) && (b.exact || IsWhole(b.type));
}

// A field of a source as PostgreSQL reads it (Singles widened, exact
// numbers as numeric).
Val ColumnVal(const Source& source, const Column& c);

// The base emitter walks the tree and calls these overrides for each leaf, operator and function;
// each returns a Val, which is SQL text together with its static type and flags. Callers read a
// Val through V where a value is needed and through C where a condition is needed, and not through
// v.sql directly unless they know which of the two it holds. Refuse throws, so a method that
// returns has produced SQL for the whole of its construct.
class PgEmitter final : public emit::Emitter {
 public:
  explicit PgEmitter(const Options& o) : emit::Emitter(o) {}

  // PostgreSQL casts true to 1, so the minus gives Jet's -1; false gives 0, and an unknown
  // condition stays NULL through both the cast and the sign.
  std::string V(const Val& v) const override { return v.cond ? "(-CAST(" + v.sql + " AS integer))" : v.sql; }
  // The inverse of V. A number counts as true when it is not zero, so a NULL number gives a NULL
  // condition rather than false. A bare Null gets a typed boolean NULL, since it has no number to
  // compare. Text, dates and binary data are refused.
  std::string C(const Val& v) const override {
    if (v.cond) return v.sql;
    if (v.type == Type::Null) return "CAST(NULL AS boolean)";
    if (!IsNumber(v.type)) Refuse(std::string(TypeName(v.type)) + " used as a condition");
    return "(" + v.sql + " <> 0)";
  }
  // INSERT, UPDATE or DELETE of one table; `target` gets the table it
  // changes. `returning`: each row written or removed is given back.
  std::string EmitChange(const Statement& st, bool returning, std::string& target);
  // A value stored in a field of the type: the conversion Jet makes.
  std::string Assign(const Val& v, const Column& column, const std::string& what) const;

  // A default value or a validation rule: an expression that reads no
  // table. A rule may name its own field (`fieldSql` as SQL, `fieldName`
  // as the rule names it) and starts, or not, with an operator whose left
  // operand the field is.
  bool alone = false;
  // Set together with fieldSql and fieldName for a validation rule; FieldVal takes the field's
  // type and exactness from it. For a default value it stays unset, and the column is handed to
  // Assign instead. Whether fieldSql is empty is also what tells the two cases apart in the
  // messages.
  Column field;
  Val FieldVal() const;

 private:
  [[gnu::noinline]] Val Leaf(const Expr& e) override;
  std::optional<Val> OwnField(const Expr& e) override;
  Val Parameter(size_t k) const override;
  Val ColumnOf(const Source& src, const Column& c) const override { return ColumnVal(src, c); }
  Val FieldOfUnknownSource(const Scope& s, const Source& src, const std::string& field) override;
  Val NameInUnknownSource(const Scope& s, const std::string& name, const std::string& shown) override;
  [[gnu::noinline]] Val UnaryOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val BinaryOp(const Expr& e, const Val& a, const Val& b) override;
  Val Compare(const std::string& op, const Val& a, const Val& b) override;
  [[gnu::noinline]] Val LikeOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val InOp(const Expr& e, const Val& a) override;
  [[gnu::noinline]] Val BetweenOp(const Expr& e, const Val& a, const Val& lo, const Val& hi) override;
  Val Concat(const Expr& e) override;
  std::string Clock(const std::string& u) const override;
  std::string WhyNoStatistics() const override { return " is not translated (Jet's rounding of it is not reproduced)"; }
  std::string WholeOrNull(const Val& x) const;
  void UnifyBranches(const Expr& e, Val& v, const std::vector<const Val*>& values);
  std::string Branch(const Val& v, const Val& x) const;
  Val RenderInexact(const Expr& e, const std::string& u, std::vector<Val>& a) override;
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
  Val Aggregate(const Expr& e, const std::string& u) override;
  Val DateFunction(const Expr& e, const std::string& u, std::vector<Val>& a) override;

  // The type name comes from the options. Both sides of a comparison must go through this cast;
  // with one side left as text, the server would have to choose which operators apply.
  std::string CiText(const std::string& sql) const { return "CAST(" + sql + " AS " + opt_.citextType + ")"; }
  // A value where text compares without regard to case.
  std::string Collated(const Val& v) const override {
    // The text is cast for GROUP BY, ORDER BY, MIN and MAX. Values of an unknown or mixed type are
    // refused, because the order they should take depends on the type: as text "10" sorts before
    // "9", as numbers it does not.
    if (v.type == Type::Text) return CiText(V(v));
    if (v.type == Type::Any || v.type == Type::Variant)
      Refuse(std::string("comparing or ordering ") + TypeName(v.type));
    return V(v);
  }
  // With localeDecimal false the fraction keeps its point whatever the locale is, and no separator
  // has to be known. Str asks for that; CStr, & and the others leave it true.
  std::string ToText(const Val& v, const std::string& where, bool localeDecimal = true) const;
  std::string Round(const Val& v) const;  // banker's rounding, same type
  std::string Whole(const Val& v) const;  // rounded as Jet rounds, as bigint
  // A number as Jet makes it Currency: 4 decimal places, ties to even.
  std::string ToCurrency(const Val& v) const;
  static std::string Serial(const std::string& date);
  static std::string FromSerial(const std::string& serial);

  std::string SelectList(const Select& s, Scope& sc, bool rowsCompared,
                         std::optional<std::vector<Column>>& columns) override;
  Type UnionType(Column& a, const Column& b, size_t field) override;
  // A text field groups as its own column (citext, without regard to
  // case), so that the select list may read it and expressions of it.
  std::string GroupItem(const Expr& x) override {
    // Only a plain field name is left uncast. PostgreSQL lets the select list use a grouped column
    // when the GROUP BY item is that same column; grouped as CAST(col AS citext), the bare column
    // in the select list would be rejected.
    const Val gv = E(x);
    return gv.columnRef && x.kind == Expr::Kind::Name ? V(gv) : Collated(gv);
  }
  // Jet puts Null first going up and last going down, as SQLite does;
  // PostgreSQL's default is the other way round.
  std::string OrderDirection(bool desc) const override { return desc ? " DESC NULLS LAST" : " NULLS FIRST"; }
  // The rows of a UNION are ordered by the number of a result field. The NULLS part is still
  // needed here, so the direction goes through OrderDirection as in a plain SELECT.
  std::string UnionOrder(size_t pos, bool desc) const override { return std::to_string(pos) + OrderDirection(desc); }
  // PostgreSQL names every subquery of FROM.
  std::string DerivedTableName(const char* name) const override { return std::string(" AS ") + Q(name); }
  std::string WhyMakeTableIsNoView() const override { return "a make-table query (SELECT ... INTO) cannot be a view"; }
  std::string DistinctRecords(const Select& s, const Scope& sc, const std::vector<const FromItem*>& leaves) override;
};

// ---- Helpers that build SQL ------------------------------------------------------

// Ties go to the even neighbour; x / 2 of a tie is never a tie itself, so
// round() decides it whatever its own rule for ties (platform-dependent for
// doubles, away from zero for numeric).
std::string PgEmitter::Round(const Val& v) const {
  // Whole numbers and Null have nothing to round and come back as they are, so their SQL is not
  // wrapped in a CASE.
  if (IsWhole(v.type) || v.type == Type::Null) return V(v);
  if (!IsNumber(v.type)) Refuse("rounding " + std::string(TypeName(v.type)));
  // The operand's SQL is repeated in the text up to five times, so an expression nested in several
  // roundings grows quickly. For 2.5 the tie branch gives 2 * round(1.25) = 2; for 3.5 it gives 2
  // * round(1.75) = 4; for -2.5 it gives 2 * round(-1.25) = -2. A NULL operand fails the WHEN test
  // and reaches round(NULL), which is NULL.
  const std::string x = V(v);
  return "(CASE WHEN abs(" + x + " - trunc(" + x + ")) = 0.5 THEN 2 * round(" + x + " / 2) ELSE round(" + x + ") END)";
}

// Scales by 10000, rounds ties to even with Round, then divides back in numeric. The type stored
// at the end has four decimal places already filled correctly, so the last cast changes no digits.
std::string PgEmitter::ToCurrency(const Val& v) const {
  if (IsWhole(v.type) || v.exact) {
    // numeric(19,4) rounds half away from zero: round as Jet first.
    if (v.exact) {
      // Traced for 1.00005: scaled it is 10000.5, a tie, which Round takes to 10000, so the result
      // is 1.0000. A cast straight to numeric(19,4) would give 1.0001. The product must stay
      // numeric for the tie to be recognised, hence exact is set on the helper Val.
      Val scaled;
      scaled.sql = "(" + V(v) + " * 10000)";
      scaled.type = Type::Real;
      scaled.exact = true;
      return "CAST(" + Round(scaled) + " / 10000 AS numeric(19,4))";
    }
    return "CAST(" + V(v) + " AS numeric(19,4))";
  }
  // A double is scaled and rounded as a double, and only the rounded whole number is turned into
  // numeric. The division by 10000 then happens in numeric, so the four decimal places come out
  // exactly.
  Val scaled;
  scaled.sql = "(" + V(v) + " * CAST(10000 AS double precision))";
  scaled.type = Type::Real;
  return "CAST(CAST(" + Round(scaled) + " AS numeric) / 10000 AS numeric(19,4))";
}

std::string PgEmitter::Whole(const Val& v) const {
  if (IsWhole(v.type)) return Big(V(v));
  return Big(Round(v));
}

// The serial as the SQLite emitter computes it, from the seconds since day
// zero, so that both give the same double.
std::string PgEmitter::Serial(const std::string& date) {
  // The seconds are turned into bigint before anything is divided, so that the day split below is
  // integer arithmetic with no rounding in it.
  const std::string s = "CAST(EXTRACT(EPOCH FROM " + date + " - TIMESTAMP '1899-12-30 00:00:00') AS bigint)";
  // Integer division cuts towards zero, so subtracting 86399 first turns it into a floor for
  // negative seconds. For 12/29/1899 18:00 the seconds are -21600, the day is (-21600 - 86399) /
  // 86400 = -1, and the time left is -21600 + 86400 = 64800. The ELSE branch then gives -1 - 0.75
  // = -1.75: the day negative, the time counted away from zero.
  const std::string day = "((" + s + " - 86399) / 86400)";
  return "(CASE WHEN " + s + " >= 0 THEN " + s + " / CAST(86400 AS double precision) ELSE " + day + " - (" + s + " - " +
         day + " * 86400) / CAST(86400 AS double precision) END)";
}

// Undoes Serial. The whole part is cut towards zero and added as days; the size of the fraction is
// added as seconds, forwards even for a negative serial. For -1.75 that is day -1 (12/29/1899)
// plus 0.75 * 86400 = 64800 seconds, 18:00. Rounding to whole seconds absorbs the small error a
// double fraction carries.
std::string PgEmitter::FromSerial(const std::string& x) {
  const std::string t = "trunc(" + x + ")";
  return "(TIMESTAMP '1899-12-30 00:00:00' + " + Big(t) + " * INTERVAL '1 day' + " +
         Big("round(abs(" + x + " - " + t + ") * 86400)") + " * INTERVAL '1 second')";
}

// Returns the SQL to store v in the column, or refuses through the common message at the end: a
// case that finds no conversion breaks out of the switch to reach it. The INSERT ... SELECT path
// also compares the returned text with the input to learn whether a conversion was needed, so a
// value that needs none must come back unchanged.
std::string PgEmitter::Assign(const Val& v, const Column& column, const std::string& what) const {
  if (v.type == Type::Null) return "NULL";
  switch (column.type) {
    case Type::Text:
      if (v.type == Type::Text) return V(v);
      // Yes/No is excluded although it counts as whole: its text depends on the user's settings in
      // Jet. A Currency or Decimal value is not taken by either line and ends in the refusal.
      if (IsWhole(v.type) && v.type != Type::Bool) return "CAST(" + V(v) + " AS text)";
      if (v.type == Type::Real && !v.exact) return ToText(v, what);
      break;
    case Type::Int:
      if (IsWhole(v.type)) return V(v);
      // A fraction is rounded to the even neighbour on the way in: 2.5 is stored as 2 and 3.5 as
      // 4.
      if (IsNumber(v.type)) return Whole(v);
      break;
    case Type::Real:
    case Type::Single:
      // Currency keeps 4 decimal places, rounded as Jet rounds (PostgreSQL
      // would round a tie away from zero).
      if (column.currency && (v.type == Type::Real || v.type == Type::Single) && !v.currency) return ToCurrency(v);
      if (IsNumber(v.type)) return V(v);
      break;
    case Type::Bool:
      if (v.cond || v.type == Type::Bool) return V(v);
      // There is no ELSE, so a NULL number is stored as NULL instead of turning into No. Any
      // number other than zero becomes -1, the one value that stands for Yes.
      if (IsNumber(v.type)) return "(CASE WHEN " + V(v) + " <> 0 THEN -1 WHEN " + V(v) + " = 0 THEN 0 END)";
      break;
    case Type::Date:
      if (v.type == Type::Date) return V(v);
      // A plain number is read as a date serial, so 1.5 becomes 12/31/1899 12:00. The cast makes
      // whole and numeric values doubles before the fraction is taken.
      if (IsNumber(v.type) && v.type != Type::Bool) return FromSerial(Dbl(V(v)));
      break;
    case Type::Binary:
      if (v.type == Type::Binary) return V(v);
      break;
    default:
      break;
  }
  Refuse(what + ": storing " + TypeName(v.type) + " in a field of " + TypeName(column.type) +
         " converts it in a way PostgreSQL does not");
}

// INSERT, UPDATE or DELETE of one table, with Jet's conversions on storing
// a value. `returning`: the statement gives back each row it writes (as it
// is after it) or removes, so that a trial run rolled back shows what the
// run does; a Script line runs without.
std::string PgEmitter::EmitChange(const Statement& st, bool returning, std::string& target) {
  // Looks a field up without regard to case and returns the table's own Column, so the SQL quotes
  // the name as the table spells it. Quoted names in PostgreSQL respect case, so the statement's
  // spelling would not do.
  auto columnOf = [](const std::vector<Column>& cols, const std::string& name, const std::string& table) {
    auto it = std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return SameName(c.name, name); });
    if (it == cols.end()) Refuse("[" + name + "] is not a field of [" + table + "]");
    return *it;
  };
  switch (st.kind) {
    case Statement::Kind::Insert: {
      target = st.table;
      const std::vector<Column> cols = *TableColumns(st.table);
      // Names are compared through SameName, so [ID] and [id] count as the same field.
      for (size_t a = 0; a < st.columns.size(); ++a)
        for (size_t b = a + 1; b < st.columns.size(); ++b)
          if (SameName(st.columns[a], st.columns[b])) Refuse("INSERT names field [" + st.columns[a] + "] twice");
      std::vector<Column> targets;
      // Without a field list the values go to the table's fields in their order. Either way
      // targets[k] is the field that the k-th value is stored in, and the checks below depend on
      // that pairing.
      if (st.columns.empty())
        targets = cols;
      else
        for (const std::string& n : st.columns) targets.push_back(columnOf(cols, n, st.table));
      std::string sql = "INSERT INTO " + Q(st.table);
      // The list is written out when the statement has one, and also for a trial run, where it is
      // spelled from the table's own fields.
      if (!st.columns.empty() || returning) {
        sql += " (";
        for (size_t k = 0; k < targets.size(); ++k) sql += (k ? ", " : "") + Q(targets[k].name);
        sql += ")";
      }
      const std::string tail = returning ? " RETURNING *" : "";
      if (st.query) {
        // The SELECT is emitted first because the types of its fields decide whether each one can
        // be stored as it is.
        QueryOut q = EmitQuery(*st.query, nullptr);
        if (!q.columns) Refuse("INSERT ... SELECT whose fields are not known");
        if (q.columns->size() != targets.size()) Refuse("INSERT gives a different number of values than fields");
        // Each field as it is, or rounded as Jet rounds it on storing
        // (a Double into Currency): the rows are then read through a list
        // of their fields by number.
        std::string list;
        bool rounds = false;
        for (size_t k = 0; k < targets.size(); ++k) {
          const Column& from = (*q.columns)[k];
          Val probe;
          probe.type = from.type;
          probe.exact = from.exact;
          probe.currency = from.currency;
          probe.sql = Q(std::to_string(k + 1));
          // The copy has its currency flag cleared, so this first call to Assign sees any
          // conversion except the rounding to Currency. A conversion found here, such as Double
          // into a whole number, is refused; the second call then adds the Currency rounding,
          // which is the one this path carries out.
          Column plain = targets[k];
          plain.currency = false;
          if (from.type != Type::Null && Assign(probe, plain, "INSERT ... SELECT") != probe.sql)
            Refuse("INSERT ... SELECT whose field " + std::to_string(k + 1) +
                   " needs a conversion Jet makes on storing it");
          const std::string stored = Assign(probe, targets[k], "INSERT ... SELECT");
          rounds = rounds || stored != probe.sql;
          list += (k ? ", " : "") + (from.type == Type::Null ? probe.sql : stored);
        }
        if (rounds) {
          // The subquery's fields are renamed "1", "2" and so on, matching the names the list was
          // built with. A Double read into a Currency field in second place becomes a ToCurrency
          // expression over "2", whatever the SELECT called it.
          std::string names;
          for (size_t k = 0; k < targets.size(); ++k) names += (k ? ", " : "") + Q(std::to_string(k + 1));
          return sql + " SELECT " + list + " FROM (" + q.sql + ") AS \"rows\" (" + names + ")" + tail;
        }
        return sql + " " + q.sql + tail;
      }
      if (st.values.size() != targets.size())
        Refuse(st.values.size() > targets.size() ? "INSERT gives more values than fields"
                                                 : "INSERT gives fewer values than fields");
      // The VALUES list reads no table, so its expressions are rendered in a scope that holds no
      // sources.
      Scope none;
      ScopeSet set(*this, &none);
      std::string values;
      for (size_t k = 0; k < st.values.size(); ++k)
        values += (k ? ", " : "") + Assign(E(*st.values[k]), targets[k], "INSERT");
      return sql + " VALUES (" + values + ")" + tail;
    }
    case Statement::Kind::Update: {
      std::vector<const FromItem*> leaves;
      CollectLeaves(*st.target, leaves);
      // Searches the whole join tree, not only its top, since an outer join may sit under an inner
      // one. The rest of this case relies on it: the ON conditions are moved into WHERE, which
      // gives the same rows for inner joins only.
      std::function<bool(const FromItem&)> outer = [&](const FromItem& f) {
        return f.kind == FromItem::Kind::Join && (f.joinType != "INNER" || outer(*f.left) || outer(*f.right));
      };
      if (outer(*st.target)) Refuse("UPDATE over an outer join has no PostgreSQL counterpart");
      Scope sc;
      // Called to fill the scope with the sources; the FROM text it returns is dropped, because an
      // UPDATE lists its tables in another way, built below.
      From(*st.target, sc);
      ScopeSet set(*this, &sc);
      std::string name;
      std::vector<std::pair<std::string, std::string>> sets;
      // Each name on the left of a SET is resolved as a field of the query, and its source must be
      // the same for all of them: PostgreSQL changes one table per UPDATE. The leaf found by alias
      // or name gives the real table, whose Column then decides how the value is converted.
      for (const auto& [parts, expr] : st.sets) {
        Expr ref(Expr::Kind::Name);
        ref.parts = parts;
        Val col = Name(ref);
        if (!col.columnRef) Refuse("UPDATE sets [" + parts.back() + "], which is not a field");
        if (name.empty()) name = col.sourceName;
        if (!SameName(name, col.sourceName)) Refuse("UPDATE that sets fields of more than one table");
        const FromItem* leaf = nullptr;
        for (const FromItem* l : leaves)
          if (SameName(l->alias.empty() ? l->name : l->alias, name)) leaf = l;
        if (!leaf || leaf->kind != FromItem::Kind::Table) Refuse("UPDATE of something that is not a table");
        const Column c = columnOf(*TableColumns(leaf->name), col.columnName, leaf->name);
        sets.emplace_back(c.name, Assign(E(*expr), c, "UPDATE of [" + c.name + "]"));
      }
      const FromItem* t = nullptr;
      // Finds the table again by the name the SET list used. The pointer is kept because the loop
      // below tells the target from the other leaves by address, so a table joined with itself
      // under two aliases still has one target.
      for (const FromItem* l : leaves)
        if (SameName(l->alias.empty() ? l->name : l->alias, name)) t = l;
      target = t->name;
      std::string sql = "UPDATE " + Q(t->name) + (t->alias.empty() ? "" : " AS " + Q(t->alias)) + " SET ";
      // The field on the left of = stands without its table: PostgreSQL does not take a qualified
      // name there.
      for (size_t k = 0; k < sets.size(); ++k) sql += (k ? ", " : "") + Q(sets[k].first) + " = " + sets[k].second;
      std::vector<std::string> conds;
      if (leaves.size() > 1) {
        std::string from;
        for (const FromItem* l : leaves) {
          // The target is left out of FROM. Listed there again, PostgreSQL would take it as a
          // second, independent reading of the table and join each row with all of them.
          if (l == t) continue;
          if (l->kind != FromItem::Kind::Table) Refuse("UPDATE joined with a subquery");
          from += (from.empty() ? "" : ", ") + Q(l->name) + (l->alias.empty() ? "" : " AS " + Q(l->alias));
        }
        sql += " FROM " + from;
        // Collects the ON condition of each join, the inner joins before the one that holds them.
        // Together with WHERE they are put under AND: UPDATE a JOIN b ON x WHERE y becomes UPDATE
        // a ... FROM b WHERE x AND y.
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
      // RETURNING is limited to the target's own fields. A plain * would also give back the fields
      // of the tables in FROM, and the rows would no longer have the shape of the target.
      return sql + (returning ? " RETURNING " + Q(t->alias.empty() ? t->name : t->alias) + ".*" : "");
    }
    case Statement::Kind::Delete: {
      std::vector<const FromItem*> leaves;
      CollectLeaves(*st.target, leaves);
      Scope sc;
      const std::string from = From(*st.target, sc);
      ScopeSet set(*this, &sc);
      const std::string where = st.where ? Cond(*st.where) : "";
      const std::string tail = returning ? " RETURNING *" : "";
      const FromItem* t = nullptr;
      // With one table the rows are deleted directly; the join form below needs a subquery to
      // choose them.
      if (leaves.size() == 1 && st.target->kind == FromItem::Kind::Table) {
        t = st.target.get();
        target = t->name;
        return "DELETE FROM " + from + (where.empty() ? "" : " WHERE " + where) + tail;
      }
      if (st.deleteQualifier.empty())
        Refuse("DELETE over several tables without naming the table (DELETE t.* FROM ...)");
      // The qualifier is matched against the alias where there is one, otherwise against the table
      // name. A subquery cannot be the target, since it has no rows of its own to delete.
      for (const FromItem* l : leaves)
        if (SameName(l->alias.empty() ? l->name : l->alias, st.deleteQualifier)) t = l;
      if (!t || t->kind != FromItem::Kind::Table) Refuse("DELETE " + st.deleteQualifier + ".* names no table of FROM");
      target = t->name;
      // Each record once, however many rows of the other tables it joins.
      return "DELETE FROM " + Q(t->name) + " WHERE ctid IN (SELECT " + Q(st.deleteQualifier) + ".ctid FROM " + from +
             (where.empty() ? "" : " WHERE " + where) + ")" + tail;
    }
    default:
      Refuse(returning ? "a data-definition query is not run as a stored query"
                       : "a data-definition statement in Jet SQL; PostgreSQL runs its own (CREATE TABLE, ALTER "
                         "TABLE, ...)");
  }
}

std::string PgEmitter::ToText(const Val& v, const std::string& where, bool localeDecimal) const {
  // Puts the locale's separator into finished text. Nothing is done when the caller wants a point
  // or the locale uses one; when the separator is not known the construct is refused, even if the
  // value at run time would turn out to be whole.
  auto decimal = [&](const std::string& text) {
    if (!localeDecimal || opt_.decimalSeparator == ".") return text;
    if (opt_.decimalSeparator.empty())
      Refuse(where + " turns a fraction into text, which needs the locale's decimal separator");
    return "replace(" + text + ", '.', " + Lit(opt_.decimalSeparator) + ")";
  };
  switch (v.type) {
    case Type::Null:
      return "CAST(NULL AS text)";
    case Type::Text:
      return "CAST(" + V(v) + " AS text)";
    case Type::Int:
      return "CAST(" + V(v) + " AS text)";
    case Type::Real: {
      // trim_scale drops the trailing zeros that numeric keeps, so 12.5000 is written as 12.5 and
      // 3.0000 as 3.
      if (v.exact) return decimal("CAST(trim_scale(" + V(v) + ") AS text)");
      // Fifteen significant digits, as Jet writes a double: the cast to
      // numeric keeps fifteen; an exponent below -4 or from 15 on is
      // written as Jet writes it (1.5E-07, 1E+20).
      const std::string n = "CAST(" + V(v) + " AS numeric)";
      return decimal("(CASE WHEN " + n + " = 0 OR (abs(" + n + ") >= 0.0001 AND abs(" + n +
                     ") < 1e15) THEN CAST(trim_scale(" + n + ") AS text) ELSE upper(regexp_replace(ltrim(to_char(" + n +
                     ", '9.99999999999999EEEE')), '\\.?0*e', 'e')) END)");
    }
    case Type::Single:
      Refuse(where + " turns a Single into text (seven significant digits), which is not carried to PostgreSQL");
    case Type::Variant:
      Refuse(where + " of a value whose type differs from row to row");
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

// ---- Names ------------------------------------------------------------------------

Val ColumnVal(const Source& source, const Column& c) {
  // The origin table and field name are kept beside the SQL. SelectList passes them on to the
  // result's columns, and EmitChange uses the source and field name to find what a SET refers to.
  Val v;
  v.columnRef = true;
  v.sourceName = source.name;
  v.originTable = source.table;
  v.columnName = c.name;
  v.type = c.type;
  v.sql = Q(source.name) + "." + Q(c.name);
  // Jet computes with a Single's own value as a double; an exact column
  // is read as numeric whatever its own type (money included).
  if (c.type == Type::Single) v.sql = Dbl(v.sql);
  if (c.type == Type::Real && c.exact) {
    v.exact = true;
    v.sql = "CAST(" + v.sql + " AS numeric)";
  }
  v.currency = c.currency;
  return v;
}

Val PgEmitter::Parameter(size_t k) const {
  // The index counts from 0 while PostgreSQL's placeholders count from 1, so params[0] is $1. The
  // order of params is therefore part of the emitted SQL: an entry inserted or moved after a
  // placeholder was written would bind the wrong value. The explicit cast fixes the type, which
  // the server would otherwise guess from the context.
  const Type t = params[k].type;
  Val v;
  v.type = t;
  v.exact = params[k].exact;
  const char* type = t == Type::Int               ? "bigint"
                     : t == Type::Bool            ? "smallint"
                     : t == Type::Date            ? "timestamp(0)"
                     : t == Type::Text            ? "text"
                     : t == Type::Real && v.exact ? "numeric"
                                                  : "double precision";
  // A Single parameter is the float's own value, as Jet holds it.
  v.sql = t == Type::Single ? "CAST(CAST($" + std::to_string(k + 1) + " AS real) AS double precision)"
                            : "CAST($" + std::to_string(k + 1) + " AS " + type + ")";
  v.param = static_cast<int>(k);
  return v;
}

// The field a rule is about, read as a column is read in a query.
Val PgEmitter::FieldVal() const {
  // Built from fieldSql instead of a source name, with the same widening of Singles and cast of
  // exact numbers as ColumnVal. The two should stay in step, or a rule and a query would compute
  // differently with the same field. The field's SQL may stand in several places of one rule, and
  // each gets its own Val.
  Val v;
  v.type = field.type;
  v.sql = fieldSql;
  if (field.type == Type::Single) v.sql = Dbl(v.sql);
  if (field.type == Type::Real && field.exact) {
    v.exact = true;
    v.sql = "CAST(" + v.sql + " AS numeric)";
  }
  return v;
}

std::optional<Val> PgEmitter::OwnField(const Expr& e) {
  // An empty result sends the name on to the ordinary search through the query's sources. When
  // alone is set there is no such search: the name is either the rule's own field, written without
  // a qualifier, or it is refused.
  if (!alone) return std::nullopt;
  if (!fieldSql.empty() && e.parts.size() == 1 && SameName(e.parts[0], fieldName)) return FieldVal();
  Refuse(fieldSql.empty() ? "a default value cannot refer to a field"
                          : "a field's validation rule refers to another field");
}

Val PgEmitter::FieldOfUnknownSource(const Scope& s, const Source& src, const std::string& field) {
  // Leaves a mark on the scope that a field was taken from a source whose fields are not listed.
  // DistinctRecords refuses when it finds the mark, since it must know which tables give fields.
  s.usedUnknown = true;
  Val v;
  v.columnRef = true;
  v.sourceName = src.name;
  v.sql = Q(src.name) + "." + Q(field);
  v.columnName = field;
  return v;
}

// The view is checked here, not by the server: a name whose source is not
// known is refused.
Val PgEmitter::NameInUnknownSource(const Scope& /*s*/, const std::string& /*name*/, const std::string& shown) {
  Refuse("cannot tell which source of the query gives " + shown + " (its fields are not known)");
}

// ---- Expressions ------------------------------------------------------------------

Val PgEmitter::Leaf(const Expr& e) {
  Val v;
  switch (e.kind) {
    case Expr::Kind::Null:
      v.sql = "NULL";
      v.type = Type::Null;
      return v;
    case Expr::Kind::Number: {
      if (!std::isfinite(e.number)) Refuse("number " + e.text + " is out of range");
      // A literal such as .5 gets a leading zero.
      std::string text = e.text[0] == '.' ? "0" + e.text : e.text;
      v.nonNull = true;
      // A whole literal within a bigint is one; anything else is a double
      // in Jet (PostgreSQL would read 2.5 as numeric).
      if (e.isInteger && std::fabs(e.number) < 9.2e18) {
        v.sql = text;
        v.type = Type::Int;
      } else {
        v.sql = Dbl(text);
        v.type = Type::Real;
      }
      return v;
    }
    case Expr::Kind::String:
      // The cast gives the literal a type at once; a bare quoted literal has type unknown in
      // PostgreSQL until its context settles one.
      v.sql = "CAST(" + Lit(e.text) + " AS text)";
      v.type = Type::Text;
      v.nonNull = true;
      return v;
    case Expr::Kind::Date:
      v.sql = "TIMESTAMP " + Lit(e.text);
      v.type = Type::Date;
      v.nonNull = true;
      return v;
    case Expr::Kind::Bool:
      v.sql = e.number != 0 ? "-1" : "0";
      v.type = Type::Bool;
      v.nonNull = true;
      return v;
    case Expr::Kind::Field:
      // This node stands for the missing left operand of a rule such as > 0, which is read as if
      // the field were written in front of the operator. A default value has no field to put
      // there.
      if (fieldSql.empty()) Refuse("a rule operator without its left operand");
      return FieldVal();
    case Expr::Kind::Name: {
      // A form or control reference declared in PARAMETERS is that
      // parameter, named as Jet names it (Forms!Orders!OrderID).
      if (e.bang || e.parts.size() > 2) {
        const std::string param = FormReferenceName(e.parts);
        // Parameters are tried before sources, so a declared name with ! is taken as the parameter
        // even where a source of that name exists.
        for (size_t k = 0; k < params.size(); ++k)
          if (SameName(params[k].name, param)) return Parameter(k);
      }
      // After the parameters, the one form with ! that can still be a field is [Source]![Field]
      // inside a query.
      if (e.bang && !(e.parts.size() == 2 && scope_))
        Refuse("a reference to a form or control ([" + FormReferenceName(e.parts) +
               "]), which Jet asks for as a parameter; declared in no PARAMETERS clause");
      if (e.bang) {
        bool isSource = false;
        // The enclosing queries are searched too, since a subquery may name a source of the query
        // around it. The loop only establishes that the first part is a source; Name then resolves
        // the field.
        for (const Scope* s = scope_; s; s = s->parent)
          for (const Source& src : s->sources) isSource |= SameName(src.name, e.parts[0]);
        if (!isSource) Refuse("a reference to a form or control ([" + e.parts[0] + "]![...])");
      }
      return Name(e);
    }
    case Expr::Kind::Star:
      Refuse("'*' outside a select list or Count(*)");
    case Expr::Kind::Subquery: {
      if (alone)
        Refuse(fieldSql.empty() ? "a default value cannot hold a subquery"
                                : "a CHECK constraint cannot hold a subquery");
      // The current scope is passed as the parent, so the subquery can refer to fields of the
      // query that holds it.
      QueryOut q = EmitQuery(*e.sub, scope_);
      if (!q.columns) Refuse("a subquery used as a value whose fields are not known");
      if (q.columns->size() != 1) Refuse("a subquery used as a value returns more than one field");
      v.sql = "(" + q.sql + ")";
      // The value takes the type of the subquery's one field. It is not marked as never Null,
      // because a subquery that finds no row gives NULL even when its field cannot be Null.
      v.type = (*q.columns)[0].type;
      v.exact = (*q.columns)[0].exact;
      return v;
    }
    case Expr::Kind::Exists: {
      if (alone)
        Refuse(fieldSql.empty() ? "a default value cannot hold a subquery"
                                : "a CHECK constraint cannot hold a subquery");
      QueryOut q = EmitQuery(*e.sub, scope_);
      v.sql = "(EXISTS (" + q.sql + "))";
      v.cond = true;
      v.type = Type::Bool;
      // EXISTS answers true or false and never NULL, so the result can be marked; & then needs no
      // coalesce around it.
      v.nonNull = true;
      return v;
    }
    default:
      break;
  }
  Refuse("unsupported expression");
}

Val PgEmitter::UnaryOp(const Expr& e, const Val& a) {
  Val v;
  if (e.text == "Not") {
    // For a condition or a Yes/No value, Not is logical, and Not Null stays Null. The result is a
    // boolean, which V turns back into -1 / 0 if it is used as a number.
    if (a.cond || a.type == Type::Bool || a.type == Type::Null) {
      v.sql = "(NOT " + C(a) + ")";
      v.cond = true;
      v.type = Type::Bool;
      v.nonNull = a.nonNull;
      return v;
    }
    if (a.type == Type::Int) {  // Jet's Not on a whole number is bitwise
      // Not 5 gives -6: each bit is turned over, and in two's complement that is -x - 1. Here -1
      // and 0 change places as Yes and No do.
      v.sql = "(~" + Big(V(a)) + ")";
      v.type = Type::Int;
      return v;
    }
    Refuse("Not applied to " + std::string(TypeName(a.type)));
  }
  if (e.text == "+" && !IsNumber(a.type)) {
    if (a.type == Type::Binary) Refuse("sign + applied to binary data");
    // A plus sign before text or a date changes nothing, so the operand is passed through. It is
    // no longer a plain field, though: without clearing columnRef, SelectList would treat the text
    // as a column's own and skip the cast to citext.
    v = a;
    v.columnRef = false;
    return v;
  }
  if (!IsNumber(a.type) && a.type != Type::Null) Refuse("sign " + e.text + " applied to " + TypeName(a.type));
  // A signed Yes/No value is a whole number: -True is 1, which is not a Yes/No value.
  v.type = a.type == Type::Bool ? Type::Int : a.type;
  v.exact = a.exact;
  // The widening to bigint comes before the minus, because the lowest smallint, -32768, has no
  // positive counterpart in its own type.
  v.sql = e.text == "-" ? "(-" + (IsWhole(a.type) ? Big(V(a)) : V(a)) + ")" : V(a);
  v.nonNull = a.nonNull;
  return v;
}

// Renders a comparison and, just as important, refuses pairs of types Jet would convert. InOp and
// BetweenOp call it and drop the result, only to have their operands checked, so a refusal added
// or removed here changes what In and Between accept as well.
Val PgEmitter::Compare(const std::string& op, const Val& a, const Val& b) {
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  // The NULL is typed as boolean so that it can stand under AND, OR or NOT like any other
  // condition.
  if (a.type == Type::Null || b.type == Type::Null) {
    v.sql = "CAST(NULL AS boolean)";
    return v;
  }
  std::string l = V(a), r = V(b);
  const Type ta = a.type, tb = b.type;
  auto refuse = [&]() {
    Refuse(std::string("comparing ") + TypeName(ta) + " with " + TypeName(tb) + " (Jet converts one of them)");
  };
  if (ta == Type::Variant || tb == Type::Variant || ta == Type::Any || tb == Type::Any) refuse();
  if (ta == Type::Binary || tb == Type::Binary) Refuse("comparing binary data");
  if (ta == Type::Text || tb == Type::Text) {
    if (ta != tb) refuse();
    l = CiText(l);
    r = CiText(r);
  } else if (ta == Type::Date || tb == Type::Date) {
    // A date against a number is compared on the number line: the date becomes its serial, so a
    // date of 12/31/1899 12:00 equals 1.5. Two dates are compared directly as timestamps.
    if (ta != tb) {
      if (!IsNumber(ta == Type::Date ? tb : ta)) refuse();
      if (ta == Type::Date) l = Serial(l);
      if (tb == Type::Date) r = Serial(r);
    }
  }
  v.sql = "(" + l + " " + op + " " + r + ")";
  v.nonNull = a.nonNull && b.nonNull;
  return v;
}

Val PgEmitter::BinaryOp(const Expr& e, const Val& a, const Val& b) {
  const std::string& op = e.text;
  Val v;
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") return Compare(op, a, b);
  if (op == "And" || op == "Or" || op == "Xor" || op == "Eqv" || op == "Imp") {
    // The check admits logical operands only. On numbers Jet works bit by bit, 6 And 3 being 2,
    // which AND over conditions would not give.
    for (const Val* x : {&a, &b})
      if (!(x->cond || x->type == Type::Bool || x->type == Type::Null))
        Refuse(op + " applied to " + TypeName(x->type) + " (Jet's " + op + " is bitwise on numbers)");
    const std::string l = C(a), r = C(b);
    v.cond = true;
    v.type = Type::Bool;
    v.nonNull = a.nonNull && b.nonNull;
    // Xor and Eqv are comparisons of two booleans, so a Null on either side gives Null. Imp is
    // written as (NOT l) OR r, where a true right side gives true even if the left is Null, and so
    // does a false left side whatever the right is.
    if (op == "And" || op == "Or")
      v.sql = "(" + l + (op == "And" ? " AND " : " OR ") + r + ")";
    else if (op == "Xor")
      v.sql = "(" + l + " <> " + r + ")";
    else if (op == "Eqv")
      v.sql = "(" + l + " = " + r + ")";
    else
      v.sql = "((NOT " + l + ") OR " + r + ")";
    return v;
  }
  v.nonNull = a.nonNull && b.nonNull;
  // A literal Null settles the result before any types are compared. The operators that reach this
  // point all give Null for it; & does not come this way but goes to Concat.
  if (a.type == Type::Null || b.type == Type::Null) {
    v.sql = "NULL";
    v.type = Type::Null;
    return v;
  }
  const Type ta = a.type, tb = b.type;
  auto mismatch = [&]() -> Val { Refuse("operator " + op + " between " + TypeName(ta) + " and " + TypeName(tb)); };
  // Whole numbers compute in bigint: Jet's Integer and Long results that
  // fit in their own type are the same, and no smallint overflows midway.
  auto num = [&](const Val& x) { return IsWhole(x.type) ? Big(V(x)) : V(x); };
  // Shared by +, - and *. Two whole numbers give Int; otherwise the result is Real, marked exact
  // when ExactOf allows it. Currency + Long stays numeric, Currency + Double is a double.
  auto numeric = [&](const std::string& sym) {
    v.sql = "(" + num(a) + " " + sym + " " + num(b) + ")";
    v.type = IsWhole(ta) && IsWhole(tb) ? Type::Int : Type::Real;
    v.exact = v.type == Type::Real && ExactOf(a, b);
    return v;
  };
  if (op == "+") {
    if (ta == Type::Text && tb == Type::Text) {
      // With + a Null on either side makes the whole text Null, which || does by itself. That is
      // the difference from &, where Concat reads Null as empty text.
      v.sql = "(" + ToText(a, "+") + " || " + ToText(b, "+") + ")";
      v.type = Type::Text;
      return v;
    }
    if (IsNumber(ta) && IsNumber(tb)) return numeric("+");
    if ((ta == Type::Date && IsNumber(tb)) || (tb == Type::Date && IsNumber(ta))) {
      const Val& d = ta == Type::Date ? a : b;
      const Val& n = ta == Type::Date ? b : a;
      // The sum is made on serials, not with an interval, so a fraction of a day counts as time
      // and dates before day zero behave as Jet's numbers do. Adding 0.5 to noon on 1/1/2024 gives
      // midnight on 1/2/2024. The same holds for subtraction below.
      v.sql = FromSerial("(" + Serial(V(d)) + " + " + Dbl(V(n)) + ")");
      v.type = Type::Date;
      return v;
    }
    return mismatch();
  }
  if (op == "-") {
    if (IsNumber(ta) && IsNumber(tb)) return numeric("-");
    if (ta == Type::Date && IsNumber(tb)) {
      v.sql = FromSerial("(" + Serial(V(a)) + " - " + Dbl(V(b)) + ")");
      v.type = Type::Date;
      return v;
    }
    if (ta == Type::Date && tb == Type::Date) {
      // The difference of two dates is a number of days with the time as its fraction, not an
      // interval: from noon to 18:00 of the same day is 0.25.
      v.sql = "(" + Serial(V(a)) + " - " + Serial(V(b)) + ")";
      v.type = Type::Real;
      return v;
    }
    return mismatch();
  }
  if (!IsNumber(ta) || !IsNumber(tb)) return mismatch();
  if (op == "*") return numeric("*");
  if (op == "/") {
    // Always a double in Jet, Currency included.
    v.sql = "(" + Dbl(V(a)) + " / " + Dbl(V(b)) + ")";
    v.type = Type::Real;
    v.nonNull = false;
    return v;
  }
  if (op == "\\" || op == "Mod") {
    // Operands rounded to whole numbers first; bigint division and % cut
    // towards zero, as Jet's do (-7 \ 2 = -3, -7 Mod 2 = -1).
    v.sql = "(" + Whole(a) + (op == "Mod" ? " % " : " / ") + Whole(b) + ")";
    v.type = Type::Int;
    v.nonNull = false;
    return v;
  }
  if (op == "^") {
    v.sql = "power(" + Dbl(V(a)) + ", " + Dbl(V(b)) + ")";
    v.type = Type::Real;
    v.nonNull = false;
    return v;
  }
  Refuse("operator " + op);
}

// a & b & c: text of each operand, Null read as "", Null only when every
// operand is Null.
Val PgEmitter::Concat(const Expr& e) {
  std::vector<const Expr*> operands;
  const Expr* cur = &e;
  // & groups to the left, so a & b & c is (a & b) & c. The loop walks down the left side
  // collecting right operands, then reverses them. Handling the chain as one list gives a single
  // Null test for it instead of one CASE nested in another per operator.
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
    // A literal Null adds nothing to the text, nor to the test for all operands being Null. If
    // nothing else remains, the result is Null itself.
    if (x.type == Type::Null) continue;
    std::string t = ToText(x, "&");
    // nonNull must be set only on SQL that cannot give NULL: here it removes both the coalesce and
    // the CASE, so a wrong mark would turn the whole text into NULL.
    if (x.nonNull) {
      anyNonNull = true;
      texts.push_back(t);
    } else {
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
  // For a & " " & b the literal is never Null, so plain joining is enough. For a & b with two
  // nullable fields the CASE gives Null when both are Null, and otherwise joins the operands with
  // each Null read as ''.
  v.sql = anyNonNull ? "(" + joined + ")" : "(CASE WHEN " + allNull + " THEN NULL ELSE " + joined + " END)";
  return v;
}

// Jet's Like pattern as a regular expression over lower-cased text: * ? #
// [abc] [!abc] [a-z]; every other character stands for itself.
std::string RegexFromLike(const std::string& p) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  // Letters and digits go in bare, because a backslash before one of them is a command in
  // PostgreSQL's regular expressions (\d is a digit). Punctuation always gets the backslash, so a
  // point or a plus in the pattern stands for itself. Bytes of a multi-byte character are copied
  // without change.
  auto plain = [&](char c) {
    const char l = lower(c);
    if (std::isalnum(static_cast<unsigned char>(l)) || static_cast<unsigned char>(l) >= 0x80) return std::string(1, l);
    return std::string("\\") + l;
  };
  // The expression is tied to both ends because Like must match the whole text, while ~ is content
  // with a match anywhere. Traced for [!A-C]*#: the list becomes [^a-c], the star .*, and the #
  // [0-9], giving ^[^a-c].*[0-9]$.
  std::string out = "^";
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += ".";
    } else if (c == '#') {
      out += "[0-9]";
    } else if (c == '[') {
      size_t close = p.find(']', i + 1);
      if (close == std::string::npos) Refuse("Like pattern \"" + p + "\" has '[' without ']'");
      std::string body = p.substr(i + 1, close - i - 1);
      i = close;
      bool neg = false;
      // The ! negates only when something follows it; [!] is a list holding the exclamation mark
      // itself.
      if (!body.empty() && body[0] == '!' && body.size() > 1) {
        neg = true;
        body.erase(0, 1);
      }
      if (body.empty()) Refuse("Like pattern \"" + p + "\" has an empty []");
      std::string items;
      for (size_t k = 0; k < body.size(); ++k) {
        char a = body[k];
        // A hyphen makes a range only with a character on both sides. At the end of the list, as
        // in [a-], it falls through to the plain case and is escaped.
        if (k + 2 < body.size() && body[k + 1] == '-') {
          char b = body[k + 2];
          k += 2;
          auto ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
          if (ua >= 0x80 || ub >= 0x80 || a == ']' || a == '^' || a == '-' || b == ']' || b == '-')
            Refuse("Like pattern \"" + p + "\" has a range this translation does not take");
          if (a > b) Refuse("Like pattern \"" + p + "\" has a range out of order");
          bool la = isLetter(a), lb = isLetter(b);
          // Both ends must be letters of the same case, since the range is lowered with the text:
          // [A-Z] becomes [a-z]. A range such as [Z-a] has no such lowered form and is refused.
          if (la && lb && (std::isupper(ua) != 0) == (std::isupper(ub) != 0)) {
            items += std::string(1, lower(a)) + "-" + lower(b);
          } else if (!la && !lb && !((a <= 'z' && b >= 'a') || (a <= 'Z' && b >= 'A'))) {
            items += plain(a) + "-" + plain(b);
          } else {
            Refuse("Like pattern \"" + p + "\" has a range that spans letters and other characters");
          }
          continue;
        }
        items += plain(a);
      }
      out += std::string("[") + (neg ? "^" : "") + items + "]";
    } else {
      out += plain(c);
    }
  }
  return out + "$";
}

Val PgEmitter::LikeOp(const Expr& e, const Val& a) {
  const Expr& pat = *e.args[1];
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  if (pat.kind == Expr::Kind::Null || a.type == Type::Null) {
    v.sql = "CAST(NULL AS boolean)";
    return v;
  }
  // The pattern is translated while the SQL is written, so it must be known then. A field or a
  // parameter would arrive with Jet's wildcards still in it.
  if (pat.kind != Expr::Kind::String)
    Refuse("Like with a pattern that is not a text literal (its wildcards cannot be translated)");
  if (a.type != Type::Text && a.type != Type::Int) Refuse("Like applied to " + std::string(TypeName(a.type)));
  // Case is ignored by lowering the text here and the pattern in RegexFromLike; one without the
  // other would miss matches. Not Like uses !~, which gives NULL for NULL text just as ~ does.
  v.sql = "(lower(" + ToText(a, "Like") + ") " + (e.negated ? "!~ " : "~ ") + Lit(RegexFromLike(pat.text)) + ")";
  v.nonNull = a.nonNull;
  return v;
}

Val PgEmitter::InOp(const Expr& e, const Val& a) {
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  std::string list;
  if (e.sub) {
    QueryOut q = EmitQuery(*e.sub, scope_);
    if (!q.columns) Refuse("the subquery after In has fields that are not known");
    if (q.columns->size() != 1) Refuse("the subquery after In returns more than one field");
    const Column& c = (*q.columns)[0];
    // A value with the type of the subquery's field, made only so that Compare can refuse a pair
    // of types Jet would convert. Its SQL is not used.
    Val probe;
    probe.type = c.type;
    probe.sql = "NULL";
    if (a.type != Type::Null && probe.type != Type::Null) Compare("=", a, probe);
    // For text, the subquery is wrapped and its field cast to citext, to match the cast on the
    // left operand. Casting the left side alone would leave the subquery's field as whatever type
    // it has.
    list = a.type == Type::Text ? "SELECT " + CiText("\"jet_in\"." + Q(c.name)) + " FROM (" + q.sql + ") AS \"jet_in\""
                                : q.sql;
  } else {
    for (size_t k = 1; k < e.args.size(); ++k) {
      Val x = E(*e.args[k]);
      if (a.type != Type::Null && x.type != Type::Null) {
        Compare("=", a, x);
        // Compare accepts a date with a number because it turns the date into its serial. No such
        // conversion is made for the items of a list, so the pair is refused here.
        if ((a.type == Type::Date) != (x.type == Type::Date)) Refuse("In compares a date with a number");
      }
      list += (list.empty() ? "" : ", ") + (a.type == Type::Text ? CiText(V(x)) : V(x));
    }
  }
  if (a.type == Type::Null) {
    v.sql = "CAST(NULL AS boolean)";
    return v;
  }
  v.sql = "(" + (a.type == Type::Text ? CiText(V(a)) : V(a)) + (e.negated ? " NOT IN (" : " IN (") + list + "))";
  return v;
}

Val PgEmitter::BetweenOp(const Expr& e, const Val& a, const Val& lo, const Val& hi) {
  // Both calls are made for their refusals alone; the condition is written below as one BETWEEN.
  Compare("<=", a, lo);
  Compare("<=", a, hi);
  Val v;
  v.cond = true;
  v.type = Type::Bool;
  if (a.type == Type::Null) {
    v.sql = "CAST(NULL AS boolean)";
    return v;
  }
  std::string x = V(a), y = V(lo), z = V(hi);
  if (a.type != Type::Date && lo.type == Type::Date) {
    y = Serial(y);
    z = Serial(z);
  } else if (a.type == Type::Date && lo.type != Type::Date) {
    x = Serial(x);
  } else if (a.type == Type::Text) {
    x = CiText(x);
    y = CiText(y);
    z = CiText(z);
  }
  v.sql = "(" + x + (e.negated ? " NOT BETWEEN " : " BETWEEN ") + y + " AND " + z + ")";
  return v;
}

// ---- Functions --------------------------------------------------------------------

Val PgEmitter::DateFunction(const Expr& e, const std::string& name, std::vector<Val>& a) {
  Val v;
  auto needDate = [&](const Val& x) {
    if (x.type != Type::Date && x.type != Type::Null) Refuse(name + " of " + TypeName(x.type) + ", not a date");
  };
  // The interval decides the form of the SQL, not a value in it, so it has to be a literal. It is
  // lowered, so "YYYY" and "yyyy" are the same.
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
      const long long highest = k == from ? 7 : 3;
      if (!weeks && w && *w >= 0 && *w <= highest) continue;
      if (!w || *w != 1) Refuse(name + " with a first day of week or year other than 1 (the default)");
    }
  };
  auto field = [](const char* what, const std::string& d) {
    return "CAST(EXTRACT(" + std::string(what) + " FROM " + d + ") AS integer)";
  };
  const std::string& u = name;
  if (u == "DATEADD") {
    if (a.size() != 3) Refuse("DateAdd takes three arguments");
    std::string iv = interval();
    needDate(a[2]);
    if (!IsWhole(a[1].type) || a[1].type == Type::Bool)
      Refuse("DateAdd with a count that is not known to be a whole number");
    // The count is multiplied by an interval of one unit, so a field or a parameter can give it
    // and a negative count goes backwards. Longer units are multiples: a week is 7 days, a quarter
    // 3 months, a year 12 months. "y" and "w" add plain days, as "d" does.
    const std::string n = Big(V(a[1])), d = V(a[2]);
    // An interval of months ends on the month's last day where the day
    // does not exist (1/31 + 1 month = 2/29), as Jet's does.
    auto add = [&](const std::string& times, const char* unit) {
      return "(" + d + " + " + n + times + " * INTERVAL '1 " + unit + "')";
    };
    if (iv == "d" || iv == "y" || iv == "w")
      v.sql = add("", "day");
    else if (iv == "ww")
      v.sql = add(" * 7", "day");
    else if (iv == "h")
      v.sql = add("", "hour");
    else if (iv == "n")
      v.sql = add("", "minute");
    else if (iv == "s")
      v.sql = add("", "second");
    else if (iv == "m")
      v.sql = add("", "month");
    else if (iv == "q")
      v.sql = add(" * 3", "month");
    else if (iv == "yyyy")
      v.sql = add(" * 12", "month");
    else
      Refuse("DateAdd interval \"" + iv + "\"");
    v.type = Type::Date;
    return v;
  }
  if (u == "DATEDIFF") {
    if (a.size() < 3 || a.size() > 5) Refuse("DateDiff takes three to five arguments");
    std::string iv = interval();
    needDate(a[1]);
    needDate(a[2]);
    defaultWeek(3, iv);
    const std::string d1 = V(a[1]), d2 = V(a[2]);
    v.type = Type::Int;
    // The cast to date drops the time, so DateDiff("d") counts midnights passed: from 23:59 to
    // 00:01 the next day is 1.
    auto days = [&](const std::string& d) { return "(CAST(" + d + " AS date) - DATE '1899-12-30')"; };
    auto jdn = [&](const std::string& d) { return "CAST(to_char(" + d + ", 'J') AS integer)"; };
    auto secs = [&](const char* unit, const std::string& d) {
      return "date_trunc('" + std::string(unit) + "', " + d + ")";
    };
    // Both times are cut down to the unit before they are subtracted, so what is counted is the
    // boundaries crossed, not the time elapsed: "h" from 10:59 to 11:01 gives 1. After the cut the
    // seconds are an exact multiple of the unit and the division loses nothing.
    auto between = [&](const char* unit, const char* per) {
      return "(CAST(EXTRACT(EPOCH FROM " + secs(unit, d2) + " - " + secs(unit, d1) + ") AS bigint) / " + per + ")";
    };
    // Years, quarters and months are numbered through and subtracted, which again counts
    // boundaries. From 12/31/2023 to 1/1/2024 the quarters are 2023 * 4 + 3 = 8095 and 2024 * 4 +
    // 0 = 8096, a difference of 1.
    if (iv == "yyyy")
      v.sql = "(" + field("YEAR", d2) + " - " + field("YEAR", d1) + ")";
    else if (iv == "q")
      v.sql = "((" + field("YEAR", d2) + " * 4 + (" + field("MONTH", d2) + " - 1) / 3) - (" + field("YEAR", d1) +
              " * 4 + (" + field("MONTH", d1) + " - 1) / 3))";
    else if (iv == "m")
      v.sql = "((" + field("YEAR", d2) + " * 12 + " + field("MONTH", d2) + ") - (" + field("YEAR", d1) + " * 12 + " +
              field("MONTH", d1) + "))";
    else if (iv == "d" || iv == "y")
      v.sql = "(" + days(d2) + " - " + days(d1) + ")";
    else if (iv == "w")
      v.sql = "((" + days(d2) + " - " + days(d1) + ") / 7)";
    else if (iv == "ww")  // Sundays passed, counted on the Julian day number
      v.sql = "((" + jdn(d2) + " + 1) / 7 - (" + jdn(d1) + " + 1) / 7)";
    else if (iv == "h")
      v.sql = between("hour", "3600");
    else if (iv == "n")
      v.sql = between("minute", "60");
    else if (iv == "s")
      v.sql = between("second", "1");
    else
      Refuse("DateDiff interval \"" + iv + "\"");
    return v;
  }
  if (u == "DATEPART") {
    if (a.size() < 2 || a.size() > 4) Refuse("DatePart takes two to four arguments");
    std::string iv = interval();
    needDate(a[1]);
    defaultWeek(2, iv);
    const std::string d = V(a[1]);
    v.type = Type::Int;
    // PostgreSQL numbers the weekdays from 0 for Sunday, so "w" adds 1 to reach Jet's 1 to 7. "ww"
    // shifts the day of the year by the weekday of January 1, which makes weeks turn on Sundays.
    // In 2000, when January 1 was a Saturday (6), that day gives (0 + 6) / 7 + 1 = 1 and January 2
    // gives (1 + 6) / 7 + 1 = 2.
    if (iv == "yyyy")
      v.sql = field("YEAR", d);
    else if (iv == "q")
      v.sql = field("QUARTER", d);
    else if (iv == "m")
      v.sql = field("MONTH", d);
    else if (iv == "y")
      v.sql = field("DOY", d);
    else if (iv == "d")
      v.sql = field("DAY", d);
    else if (iv == "w")
      v.sql = "(" + field("DOW", d) + " + 1)";
    else if (iv == "ww")
      v.sql = "((" + field("DOY", d) + " - 1 + " + field("DOW", "date_trunc('year', " + d + ")") + ") / 7 + 1)";
    else if (iv == "h")
      v.sql = field("HOUR", d);
    else if (iv == "n")
      v.sql = field("MINUTE", d);
    else if (iv == "s")
      v.sql = field("SECOND", d);
    else
      Refuse("DatePart interval \"" + iv + "\"");
    return v;
  }
  if (u == "DATESERIAL") {
    if (a.size() != 3) Refuse("DateSerial takes three arguments");
    std::vector<std::string> n;
    for (Val& x : a) {
      if (!IsNumber(x.type) && x.type != Type::Null) Refuse("DateSerial of " + std::string(TypeName(x.type)));
      // A literal Null in any place makes the whole date Null, typed as a timestamp so that it can
      // be used where a date is expected.
      if (x.type == Type::Null) {
        v.sql = "CAST(NULL AS timestamp(0))";
        v.type = Type::Date;
        return v;
      }
      n.push_back(Whole(x));
    }
    // Years of one or two digits are completed: 0 to 29 belong to the 2000s and 30 to 99 to the
    // 1900s, so 29 is 2029 and 30 is 1930. Other years are taken as they stand.
    std::string y = "(CASE WHEN " + n[0] + " BETWEEN 0 AND 29 THEN " + n[0] + " + 2000 WHEN " + n[0] +
                    " BETWEEN 30 AND 99 THEN " + n[0] + " + 1900 ELSE " + n[0] + " END)";
    // Only the year goes to make_date; month and day are added as intervals, so values outside the
    // calendar carry over instead of failing. DateSerial(2024, 14, 0) starts at 1/1/2024, adds 13
    // months to reach 2/1/2025, and takes one day off: 1/31/2025.
    v.sql = "(CAST(make_date(CAST(" + y + " AS integer), 1, 1) AS timestamp(0)) + (" + n[1] +
            " - 1) * INTERVAL '1 month' + (" + n[2] + " - 1) * INTERVAL '1 day')";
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
    std::string w = field("DOW", V(a[0]));
    // Shifts the weekday so that the chosen first day becomes 1. With Monday first (2) the shift
    // is 6: Monday gives (1 + 6) % 7 + 1 = 1 and Sunday (0 + 6) % 7 + 1 = 7.
    v.sql = first == 1 ? "(" + w + " + 1)" : "((" + w + " + " + std::to_string(8 - first) + ") % 7 + 1)";
    v.type = Type::Int;
    return v;
  }
  static const std::pair<const char*, const char*> parts[] = {{"YEAR", "YEAR"},     {"MONTH", "MONTH"},
                                                              {"DAY", "DAY"},       {"HOUR", "HOUR"},
                                                              {"MINUTE", "MINUTE"}, {"SECOND", "SECOND"}};
  // The functions that take one date and give one part of it differ only in the name of the part,
  // so they share this loop. A name found nowhere in the table is refused after it.
  for (auto& p : parts)
    if (u == p.first) {
      if (a.size() != 1) Refuse(name + " takes one argument");
      needDate(a[0]);
      v.sql = field(p.second, V(a[0]));
      v.type = Type::Int;
      return v;
    }
  Refuse("function " + name);
}

Val PgEmitter::Aggregate(const Expr& e, const std::string& u) {
  const std::string& name = e.text;
  Val v;
  if (alone)
    Refuse(std::string(fieldSql.empty() ? "a default value" : "a validation rule") +
           " cannot hold an aggregate function (Count, Sum, Avg, Min, Max)");
  if (e.args.size() != 1) Refuse(name + " takes one argument");
  if (e.distinctArg) Refuse(name + "(DISTINCT ...) is not Jet SQL");
  if (e.args[0]->kind == Expr::Kind::Star) {
    if (u != "COUNT" || !e.args[0]->parts.empty()) Refuse(name + "(*)");
    v.sql = "count(*)";
    v.type = Type::Int;
    v.nonNull = true;
    return v;
  }
  Val x = E(*e.args[0]);
  if (x.type == Type::Any || x.type == Type::Variant || x.type == Type::Binary)
    Refuse(name + " of " + TypeName(x.type));
  if (u == "COUNT") {
    // count of an expression skips the rows where it is NULL and gives 0 when none is left, hence
    // the result is never Null.
    v.sql = "count(" + V(x) + ")";
    v.type = Type::Int;
    v.nonNull = true;
    return v;
  }
  if (u == "SUM" || u == "AVG") {
    if (!IsNumber(x.type) && x.type != Type::Null) Refuse(name + " of " + TypeName(x.type));
    if (u == "AVG" && x.exact)
      Refuse("Avg of Currency or Decimal values (the type and rounding of Jet's result are not reproduced)");
    if (u == "SUM") {
      // Sum keeps the type and exactness of its operand, so Currency adds up in numeric. Yes/No
      // values add up as numbers: three Yes give -3.
      v.sql = "sum(" + V(x) + ")";
      v.type = x.type == Type::Bool ? Type::Int : x.type;
      v.exact = x.exact;
    } else {
      // The cast makes PostgreSQL average in double precision; over whole numbers avg would
      // otherwise work in numeric.
      v.sql = "avg(" + Dbl(V(x)) + ")";
      v.type = Type::Real;
    }
    return v;
  }
  // Text goes through citext here as well, so that "apple" and "Banana" are ordered without regard
  // to case, the same way ORDER BY sorts them.
  v.sql = (u == "MIN" ? "min(" : "max(") + Collated(x) + ")";
  v.type = x.type;
  v.exact = x.exact;
  return v;
}

// The TRANSFORM expression over the rows whose pivot falls in one column;
// Null where no row does (also for Count, as Jet leaves such a cell empty).

// ---- Functions, one renderer each ------------------------------------------------

std::string PgEmitter::WholeOrNull(const Val& x) const {
  // The Null case gets a type of its own because a bare NULL as an argument leaves PostgreSQL to
  // choose between versions of a function.
  return x.type == Type::Null ? std::string("CAST(NULL AS integer)") : Big(V(x));
}

// The values of IIf, Switch, Nz: PostgreSQL needs one type for them, which
// `v` (the result) takes.
void PgEmitter::UnifyBranches(const Expr& e, Val& v, const std::vector<const Val*>& values) {
  // A Null value takes no part in either decision: it fits any type and does not spoil exactness.
  // The result is exact only if each other value is exact or whole, so IIf(c, CCur(x), 1) is
  // numeric, while 2.5 in place of the 1 makes it a double. Mixed types, where Jet's conversion
  // depends on the row, are refused.
  Type t = Type::Null;
  bool exact = true, any = false;
  for (const Val* x : values) {
    t = Unify(t, x->type);
    if (x->type != Type::Null) {
      any = true;
      exact = exact && (x->exact || IsWhole(x->type));
    }
  }
  if (t == Type::Variant || t == Type::Any)
    Refuse(e.text + " whose values have different types (Jet gives them one it converts to)");
  v.type = t;
  v.exact = any && t == Type::Real && exact;
}

// One of those values, in the type the result took.
std::string PgEmitter::Branch(const Val& v, const Val& x) const {
  if (x.type == Type::Null) return std::string("NULL");
  // Each value is cast to the common type, so that the CASE or coalesce has one type whichever
  // branch is taken. A Null is left bare and takes the type of the others. This must be called
  // after UnifyBranches, which sets the type and exactness read here.
  if (v.type == Type::Real && !v.exact) return Dbl(V(x));
  if (v.type == Type::Real) return "CAST(" + V(x) + " AS numeric)";
  if (v.type == Type::Int) return Big(V(x));
  return V(x);
}

// Functions of Jet's whose PostgreSQL counterparts differ in what they give.
Val PgEmitter::RenderInexact(const Expr& e, const std::string& u, std::vector<Val>& /*a*/) {
  if (u == "VAL") Refuse("Val has no exact PostgreSQL counterpart (it skips blanks and reads &H numbers)");
  Refuse(e.text + " has no exact PostgreSQL counterpart");
}

std::string PgEmitter::Clock(const std::string& u) const {
  // A timestamp stands for each of the three: the date alone is midnight of that day, and the time
  // alone is that time on day zero, 12/30/1899, as Jet stores it. The local forms carry no time
  // zone, like the timestamp(0) fields they are compared with.
  return u == "NOW"    ? "LOCALTIMESTAMP(0)"
         : u == "DATE" ? "CAST(CURRENT_DATE AS timestamp(0))"
                       : "(TIMESTAMP '1899-12-30 00:00:00' + LOCALTIME(0))";
}

Val PgEmitter::RenderIif(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 3, 3);
  UnifyBranches(e, v, {&a[1], &a[2]});
  // A Null condition takes the ELSE value, since CASE asks only whether the condition is true. The
  // result is marked as never Null only when that holds for both values, whichever is chosen.
  v.sql = "(CASE WHEN " + C(a[0]) + " THEN " + Branch(v, a[1]) + " ELSE " + Branch(v, a[2]) + " END)";
  v.nonNull = a[1].nonNull && a[2].nonNull;
  return v;
}

Val PgEmitter::RenderSwitch(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  if (a.empty() || a.size() % 2) Refuse("Switch takes pairs of arguments");
  std::vector<const Val*> values;
  for (size_t k = 1; k < a.size(); k += 2) values.push_back(&a[k]);
  UnifyBranches(e, v, values);
  // The pairs keep their order, so the first true condition wins. There is no ELSE: if none is
  // true the result is NULL, and nonNull is therefore not set even when each value has it.
  v.sql = "(CASE";
  for (size_t k = 0; k < a.size(); k += 2) v.sql += " WHEN " + C(a[k]) + " THEN " + Branch(v, a[k + 1]);
  v.sql += " END)";
  return v;
}

Val PgEmitter::RenderNz(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 2);
  // With one argument the replacement is empty text. It then goes through UnifyBranches like a
  // written one, so whether it fits beside the first argument is decided by the types there.
  Val def;
  if (a.size() == 2)
    def = a[1];
  else
    def.sql = "CAST('' AS text)", def.type = Type::Text, def.nonNull = true;
  UnifyBranches(e, v, {&a[0], &def});
  v.sql = "coalesce(" + Branch(v, a[0]) + ", " + Branch(v, def) + ")";
  v.nonNull = def.nonNull;
  return v;
}

Val PgEmitter::RenderIsNull(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  // V and not C is used, so a condition as the argument is tested as the value it stands for.
  v.sql = "(" + V(a[0]) + " IS NULL)";
  v.cond = true;
  v.type = Type::Bool;
  v.nonNull = true;
  return v;
}

Val PgEmitter::RenderLen(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  v.sql = "length(" + ToText(a[0], "Len") + ")";
  v.type = a[0].type == Type::Null ? Type::Null : Type::Int;
  return v;
}

Val PgEmitter::RenderLeftRight(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 2);
  NeedWhole(e, a[1], "a length");
  // The inner cast refuses nothing and only narrows: PostgreSQL's left, right, substr and repeat
  // take an integer, and a bigint is not narrowed to it implicitly.
  v.sql = (u == "LEFT" ? "left(" : "right(") + ToText(a[0], e.text) + ", CAST(" + WholeOrNull(a[1]) + " AS integer))";
  v.type = Type::Text;
  return v;
}

Val PgEmitter::RenderMid(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 3);
  NeedWhole(e, a[1], "a start");
  if (a.size() == 3) NeedWhole(e, a[2], "a length");
  v.sql = "substr(" + ToText(a[0], e.text) + ", CAST(" + WholeOrNull(a[1]) + " AS integer)" +
          (a.size() == 3 ? ", CAST(" + WholeOrNull(a[2]) + " AS integer)" : "") + ")";
  v.type = Type::Text;
  return v;
}

Val PgEmitter::RenderInStr(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  if (a.size() != 2) Refuse("InStr with a start or a compare argument");
  // Both texts are lowered, so the search ignores case: InStr("Banana", "AN") is 2. Positions
  // count from 1, and 0 means not found, in strpos as in Jet.
  v.sql = "strpos(lower(" + ToText(a[0], e.text) + "), lower(" + ToText(a[1], e.text) + "))";
  v.type = Type::Int;
  return v;
}

Val PgEmitter::RenderCaseOrTrim(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  std::string s = ToText(a[0], e.text);
  // The trimming functions are told to remove spaces only, so tabs and line ends at the edges
  // stay.
  v.sql = u == "UCASE"   ? "upper(" + s + ")"
          : u == "LCASE" ? "lower(" + s + ")"
          : u == "TRIM"  ? "btrim(" + s + ", ' ')"
          : u == "LTRIM" ? "ltrim(" + s + ", ' ')"
                         : "rtrim(" + s + ", ' ')";
  v.type = Type::Text;
  v.nonNull = a[0].nonNull;
  return v;
}

Val PgEmitter::RenderSpace(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedWhole(e, a[0], "a count");
  v.sql = "repeat(' ', CAST(" + WholeOrNull(a[0]) + " AS integer))";
  v.type = Type::Text;
  return v;
}

Val PgEmitter::RenderStrCStr(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  if (u == "STR") NeedNumber(e, a[0]);
  // Str differs from CStr in two ways: it writes the fraction with a point in any locale, and it
  // leaves a space where the minus sign would be, so Str(5) is " 5" and Str(-5) is "-5". A NULL
  // number still gives NULL, as || passes it on.
  std::string s = ToText(a[0], e.text, u != "STR");
  v.sql = u == "STR" ? "(CASE WHEN " + V(a[0]) + " >= 0 THEN ' ' ELSE '' END || " + s + ")" : s;
  v.type = Type::Text;
  return v;
}

Val PgEmitter::RenderCIntCLng(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // Whole rounds ties to even, so CInt(2.5) is 2 and CInt(3.5) is 4. The argument's exactness is
  // not carried over, since the result is a bigint.
  v.sql = a[0].type == Type::Null ? "NULL" : Whole(a[0]);
  v.type = a[0].type == Type::Null ? Type::Null : Type::Int;
  return v;
}

Val PgEmitter::RenderCDbl(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  if (a[0].type == Type::Date) {
    v.sql = Serial(V(a[0]));
  } else {
    NeedNumber(e, a[0]);
    v.sql = Dbl(V(a[0]));
  }
  v.type = Type::Real;
  return v;
}

Val PgEmitter::RenderCCur(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  v.type = Type::Real;
  v.exact = true;
  // The currency flag tells Assign that the value already has four decimal places rounded as Jet
  // rounds, so storing it in a Currency field does not round again.
  v.currency = true;
  v.sql = ToCurrency(a[0]);
  return v;
}

Val PgEmitter::RenderCBool(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // Without an ELSE, a NULL argument gives NULL rather than No.
  v.sql = "(CASE WHEN " + V(a[0]) + " <> 0 THEN -1 WHEN " + V(a[0]) + " = 0 THEN 0 END)";
  v.type = Type::Bool;
  return v;
}

Val PgEmitter::RenderCDate(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  if (a[0].type == Type::Date || a[0].type == Type::Null) return a[0];
  if (!IsNumber(a[0].type) || a[0].type == Type::Bool)
    Refuse("CDate of " + std::string(TypeName(a[0].type)) + " (Jet reads text dates by locale)");
  // The number is read as a date serial, so CDate(1.5) is 12/31/1899 12:00. Dates and Null were
  // handed back unchanged above.
  v.sql = FromSerial(V(a[0]));
  v.type = Type::Date;
  return v;
}

Val PgEmitter::RenderIntFix(const Expr& e, const std::string& u, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  if (IsWhole(a[0].type) || a[0].type == Type::Null) {
    v.sql = V(a[0]);
    v.type = a[0].type == Type::Bool ? Type::Int : a[0].type;
  } else {
    // Jet keeps the type: a double stays a double, Currency Currency.
    v.sql = (u == "INT" ? "floor(" : "trunc(") + V(a[0]) + ")";
    v.type = Type::Real;
    v.exact = a[0].exact;
  }
  return v;
}

Val PgEmitter::RenderAbs(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  // Whole numbers are widened first, because the lowest value of a smallint or integer has no
  // positive counterpart in its own type.
  v.sql = "abs(" + (IsWhole(a[0].type) ? Big(V(a[0])) : V(a[0])) + ")";
  v.type = a[0].type == Type::Bool ? Type::Int : a[0].type;
  v.exact = a[0].exact;
  return v;
}

Val PgEmitter::RenderSgn(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  NeedNumber(e, a[0]);
  std::string x = V(a[0]);
  // The three tests name each case and leave NULL to none of them, so a NULL number stays NULL.
  v.sql = "(CASE WHEN " + x + " > 0 THEN 1 WHEN " + x + " < 0 THEN -1 WHEN " + x + " = 0 THEN 0 END)";
  v.type = Type::Int;
  return v;
}

Val PgEmitter::RenderRound(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 2);
  NeedNumber(e, a[0]);
  long long digits = 0;
  if (a.size() == 2) {
    auto d = LiteralWhole(*e.args[1]);
    if (!d || *d < 0 || *d > 15) Refuse("Round with a number of decimals that is not a literal from 0 to 15");
    digits = *d;
  }
  // The result keeps the argument's type and exactness, so a rounded Currency value stays numeric.
  // The number of decimals must be a literal because the scale is written into the SQL below.
  v.type = a[0].type == Type::Bool ? Type::Int : a[0].type;
  v.exact = a[0].exact;
  if (IsWhole(a[0].type) || a[0].type == Type::Null) {
    v.sql = V(a[0]);
    return v;
  }
  if (digits == 0) {
    v.sql = Round(a[0]);
    return v;
  }
  // A double is scaled as a double (as the SQLite emitter does), an
  // exact value exactly.
  const std::string scale =
      a[0].exact ? "1" + std::string(static_cast<size_t>(digits), '0') : Dbl("1e" + std::to_string(digits));
  Val scaled;
  scaled.sql = "(" + V(a[0]) + " * " + scale + ")";
  scaled.type = Type::Real;
  scaled.exact = a[0].exact;
  // The scaled value is rounded to a whole number with ties to even, then divided back.
  // Round(2.345, 2) on a Decimal gives 234.5, a tie, so 234 and then 2.34.
  v.sql = "(" + Round(scaled) + " / " + scale + ")";
  return v;
}

Val PgEmitter::RenderFormat(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 2, 2);
  auto fmt = LiteralText(*e.args[1]);
  if (!fmt) Refuse("Format with a pattern that is not a text literal");
  if (a[0].type == Type::Null) return a[0];
  v.type = Type::Text;
  if (a[0].type == Type::Date) {
    const std::string x = V(a[0]);
    // DatePattern splits the pattern and asks for each date part in turn; the letters here are its
    // own codes, with M for minutes and m for months. FM takes away the leading zero where the
    // pattern asks for an unpadded part.
    v.sql = DatePattern(*fmt, opt_, [&](char what, bool padded) -> std::string {
      const char* f = what == 'Y'   ? "YYYY"
                      : what == 'y' ? "YY"
                      : what == 'm' ? "MM"
                      : what == 'd' ? "DD"
                      : what == 'H' ? "HH24"
                      : what == 'M' ? "MI"
                                    : "SS";
      return "to_char(" + x + ", '" + (padded ? "" : "FM") + f + "')";
    });
    return v;
  }
  if (a[0].type == Type::Int) {
    std::string f = *fmt, x = V(a[0]);
    if (f == "0")
      v.sql = "CAST(" + x + " AS text)";
    else if (f.size() > 2 && f.substr(0, 2) == "0." && f.find_first_not_of('0', 2) == std::string::npos) {
      if (opt_.decimalSeparator.empty()) Refuse("Format pattern \"" + f + "\" needs the locale's decimal separator");
      v.sql = "(CAST(" + x + " AS text) || " + Lit(opt_.decimalSeparator + f.substr(2)) + ")";
    } else {
      Refuse("Format pattern \"" + f + "\" for a number is not one that translates exactly");
    }
    return v;
  }
  Refuse("Format of " + std::string(TypeName(a[0].type)));
}

Val PgEmitter::RenderChr(const Expr& e, const std::string& /*u*/, std::vector<Val>& a) {
  Val v;
  Argc(e, a, 1, 1);
  auto n = LiteralWhole(*e.args[0]);
  if (!n || *n < 1 || *n > 127)
    Refuse("Chr of anything but a literal code from 1 to 127 (other codes depend on the code page)");
  v.sql = "chr(" + std::to_string(*n) + ")";
  v.type = Type::Text;
  v.nonNull = true;
  return v;
}

// ---- Queries ----------------------------------------------------------------------

// A stored query without a view read by a query that is run: its text as
// a subquery, its PARAMETERS joining the reader's (a parameter declared by
// both must have one type), run together.

std::string PgEmitter::SelectList(const Select& s, Scope& sc, bool rowsCompared,
                                  std::optional<std::vector<Column>>& columns) {
  // One field of the result while it is being named. The qualifier and the two flags are kept
  // because the final name depends on the other fields: only a plain column without an alias may
  // be renamed when names collide.
  struct Item {
    std::string sql;
    std::string name;
    std::string qualifier;
    bool column = false;
    bool aliased = false;
    Column out;
  };
  // DISTINCT and UNION compare whole rows: text through citext.
  std::vector<Item> items;
  // Incremented before use, so the first item is number 1000 and an unnamed expression there
  // becomes Expr1000. Each select item counts once, a * included, so in SELECT *, a + 1 the
  // expression is Expr1001.
  int position = 999;
  for (const SelectItem& it : s.items) {
    ++position;
    if (it.expr->kind == Expr::Kind::Star) {
      bool any = false;
      for (const Source& src : sc.sources) {
        if (!it.expr->parts.empty() && !SameName(it.expr->parts[0], src.name)) continue;
        any = true;
        if (!src.columns) Refuse("[" + src.name + "].* whose fields are not known");
        // Records that this source gives fields to the result; DistinctRecords later compares
        // these names with the tables of FROM. They are stored in upper case and must be looked up
        // the same way.
        sc.used.insert(Upper(src.name));
        for (const Column& c : *src.columns) {
          Item item;
          Val cv = ColumnVal(src, c);
          item.sql = rowsCompared && c.type == Type::Text ? CiText(cv.sql) : cv.sql;
          item.name = c.name;
          item.qualifier = src.name;
          item.column = true;
          // The members are filled by position, so their order here must follow that of Column. A
          // field of a source without a table behind it gets no origin.
          item.out = {c.name, c.type, c.exact, c.currency, src.table, src.table.empty() ? "" : c.name};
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
    if (v.type == Type::Any || v.type == Type::Variant)
      Refuse("a field of the result whose type is not known (" + std::string(TypeName(v.type)) + ")");
    Item item;
    item.out.type = v.cond ? Type::Bool : v.type;
    item.out.exact = v.exact;
    item.out.currency = v.currency;
    // An expression's text is citext, so that what reads the view compares
    // it without regard to case, as it does the table's text.
    item.sql = item.out.type == Type::Text && (rowsCompared || !v.columnRef) ? CiText(V(v)) : V(v);
    // A column of a result needs a type, so a Null field is written as text.
    if (v.type == Type::Null) item.sql = "CAST(NULL AS text)";
    if (v.columnRef && it.expr->kind == Expr::Kind::Name) {
      item.column = true;
      item.name = v.columnName;
      item.qualifier = v.sourceName;
      if (!v.originTable.empty()) item.out.originTable = v.originTable, item.out.originField = v.columnName;
    } else {
      item.name = "Expr" + std::to_string(position);
    }
    if (!it.alias.empty()) {
      item.name = it.alias;
      item.aliased = true;
    }
    items.push_back(std::move(item));
  }
  std::map<std::string, int> count;
  // The names are counted before any is changed, so each of the colliding columns gets its source
  // in front: SELECT a.ID, b.ID gives [a.ID] and [b.ID]. An alias is never altered, so in SELECT
  // a.ID AS ID, b.ID only the second is renamed.
  for (const Item& it : items) ++count[Upper(it.name)];
  for (Item& it : items)
    if (count[Upper(it.name)] > 1 && it.column && !it.aliased && !it.qualifier.empty())
      it.name = it.qualifier + "." + it.name;
  // Looks again after the renaming, without regard to case. What still collides, such as two equal
  // aliases, is refused, because a view cannot have two columns of one name.
  std::set<std::string> seen;
  for (const Item& it : items)
    if (!seen.insert(Upper(it.name)).second) Refuse("two fields of the query's result are named [" + it.name + "]");
  std::string list;
  columns.emplace();
  for (Item& it : items) {
    // Every field is named, so the view's columns are Jet's names.
    list += (list.empty() ? "" : ", ") + it.sql + " AS " + Q(it.name);
    it.out.name = it.name;
    columns->push_back(it.out);
  }
  return list;
}

Type PgEmitter::UnionType(Column& a, const Column& b, size_t field) {
  const Type u = Unify(a.type, b.type);
  if (u == Type::Variant || u == Type::Any)
    Refuse("the parts of the UNION give field " + std::to_string(field + 1) + " different types (" + TypeName(a.type) +
           ", " + TypeName(b.type) + ")");
  // numeric with whole numbers stays numeric; with a double, a double.
  const bool aExact = a.exact || IsWhole(a.type) || a.type == Type::Null;
  const bool bExact = b.exact || IsWhole(b.type) || b.type == Type::Null;
  // Only the exactness of a is changed here; the common type is returned for the caller to use. At
  // least one side must be exact and neither may be a double: Currency with Long or Null stays
  // numeric, Currency with Double does not.
  a.exact = u == Type::Real && aExact && bExact && (a.exact || b.exact);
  return u;
}

// DISTINCTROW over several tables, as in the SQLite emitter: a GROUP BY on
// the keys of the tables that give the result fields. PostgreSQL has no
// rowid a view could use: a table without a primary key is refused.
std::string PgEmitter::DistinctRecords(const Select& s, const Scope& sc, const std::vector<const FromItem*>& leaves) {
  // The name a table goes by in the query. The scope's set of used sources is filled with such
  // names in upper case, so the lookups below go through this helper and Upper together.
  auto refName = [](const FromItem* l) { return l->alias.empty() ? l->name : l->alias; };
  for (const Source& src : sc.sources)
    if (!src.columns || sc.usedUnknown)
      Refuse("DISTINCTROW over several tables whose fields are not all known (which tables give fields is open)");
  bool all = true;
  for (const FromItem* l : leaves) all = all && sc.used.count(Upper(refName(l)));
  // An empty result means no grouping is needed: when each table gives a field, no joined record
  // is dropped as a repeat.
  if (all) return "";
  if (sc.used.empty()) Refuse("DISTINCTROW over several tables with no field of any of them in the result");
  // Looks for an aggregate at any depth of an expression; the lambda is handed itself as an
  // argument because it cannot refer to its own name. Subqueries are not entered, since an
  // aggregate in one does not total the rows of this query.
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
    // The catalog answers in three ways: no key at all for a name that is not a table of records,
    // a key without fields for a table that has no primary key, and the key's fields otherwise.
    // Only the last gives something to group by.
    std::optional<RecordKey> key = opt_.catalog->KeyOf(l->name);
    if (!key)
      Refuse("DISTINCTROW over several tables where query [" + l->name +
             "] gives fields: its rows are not records of one table, with a key to tell them apart");
    if (key->fields.empty())
      Refuse("DISTINCTROW over several tables where table [" + l->name +
             "] gives fields: it has no primary key to tell its records apart");
    // Customers joined with Orders, with only customer fields in the result, gives GROUP BY on the
    // key of Customers: one row per customer. PostgreSQL lets the other fields of a table stand in
    // the select list when the table is grouped by its primary key.
    for (const std::string& f : key->fields) group += (group.empty() ? "" : ", ") + Q(name) + "." + Q(f);
  }
  return group;
}

}  // namespace

Translation TranslateStatementForPostgres(const std::string& jetSql, const Options& options) {
  if (!options.catalog) return Failed("the statement's tables and their types are not known");
  // Jet DDL is not read at all here: what the parser would say of it is
  // about the SQLite engine.
  std::string first;
  // Reads the first word, the letters up to the first other character, in upper case. It runs
  // before the parser so that the message for a data-definition statement comes from here.
  for (char c : Trimmed(jetSql)) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    first += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (first == "CREATE" || first == "ALTER" || first == "DROP")
    return Failed("a data-definition statement in Jet SQL; PostgreSQL runs its own (CREATE TABLE, ALTER TABLE, ...)");
  try {
    Statement st = ParseStatement(jetSql);
    if (st.kind == Statement::Kind::Select) return Failed("a query that returns rows");
    PgEmitter em(options);
    std::string target;
    // Emitted without RETURNING, since this is the form for a script; the table name that
    // EmitChange reports is not needed.
    return Finish(em.EmitChange(st, false, target));
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateQueryToRunForPostgres(const std::string& jetSql, const Options& options) {
  if (!options.catalog) return Failed("the query's tables and their types are not known");
  try {
    Statement st = ParseParameterQuery(jetSql);
    if (st.kind != Statement::Kind::Select) return Failed(NotASelect(st));
    // No further parameters are added to those the query declares. RunPostgres can throw JetError
    // while emitting, so the call has to stay inside this try.
    return RunPostgres(st, {}, options);
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateQueryForPostgres(const std::string& jetSql, const Options& options) {
  if (!options.catalog) return Failed("the query's tables and their types are not known");
  try {
    Statement st = ParseStatement(jetSql);
    if (st.kind != Statement::Kind::Select) return Failed("an action or data-definition query cannot be a view");
    PgEmitter em(options);
    QueryOut q = em.EmitQuery(*st.query, nullptr);
    Translation t = Finish(q.sql);
    // The columns are passed on only for a translation marked exact, and only if the fields of the
    // query are known; otherwise the list stays as it was.
    if (t.exact && q.columns) t.columns = *q.columns;
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateActionToRunForPostgres(const std::string& jetSql, const Options& options) {
  if (!options.catalog) return Failed("the query's tables and their types are not known");
  try {
    Statement st = ParseParameterQuery(jetSql);
    if (st.kind == Statement::Kind::Select) {
      // SELECT ... INTO parses as a Select but creates a table, so it counts as an action and
      // takes its own route. Any other Select is turned away.
      if (!st.query->parts.empty() && !st.query->parts[0].into.empty()) return MakeTable(st, options, true);
      return Failed("a select query changes no rows");
    }
    PgEmitter em(options);
    em.implicitParams = true;
    // The declared parameters must be in place before EmitChange runs, because Parameter numbers
    // its placeholders by their position in this list.
    for (const ParameterDecl& d : st.parameters) em.params.push_back(ParameterOf(d));
    std::string target;
    Translation t = Finish(em.EmitChange(st, true, target));
    if (!t.exact) return t;
    // EmitChange has set target by now. RETURNING gives back the fields of that table, so the
    // catalog's columns of it describe the rows the statement returns.
    t.columns = *options.catalog->Columns(target);
    t.parameters = em.params;
    t.action = st.kind == Statement::Kind::Insert ? "INSERT" : st.kind == Statement::Kind::Update ? "UPDATE" : "DELETE";
    t.target = target;
    t.ascending = em.ascending;
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateDefaultForPostgres(const std::string& defaultValue, const Column& field, const Options& options) {
  // A blank default is not an error: the translation succeeds with empty SQL, which the caller has
  // to tell from an expression.
  if (Trimmed(defaultValue).empty()) return Finish("");
  try {
    ExprPtr e = ParseExpression(defaultValue);
    PgEmitter em(options);
    // With alone set and fieldSql left empty, the emitter treats the text as a default: names,
    // subqueries and aggregates are refused. Assign then converts the value to the field's type,
    // so a default of 2.5 for a whole-number field becomes a rounding to 2.
    em.alone = true;
    const Val v = em.E(*e);
    return Finish("(" + em.Assign(v, field, "the default value") + ")");
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateRuleForPostgres(const std::string& rule, const std::string& quotedColumn, const Column& field,
                                     const Options& options) {
  if (Trimmed(rule).empty()) return Failed("the rule is empty");
  try {
    ExprPtr e = ParseRule(rule);
    PgEmitter em(options);
    em.alone = true;
    em.fieldSql = quotedColumn;
    em.fieldName = field.name;
    em.field = field;
    // Emitting has to come before the test of usesNow below, since the flag can only be known
    // after the whole rule has been walked. C turns a rule that yields a number or a Yes/No value
    // into a condition.
    const std::string cond = em.C(em.E(*e));
    if (em.usesNow)
      return Failed(
          "a rule that uses the current date or time (Date, Time, Now) cannot be a CHECK constraint, which must give "
          "the same answer whenever it is checked");
    return Finish(cond);
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

// Emits a parsed SELECT to be run with parameters. It does not catch JetError itself, so a refusal
// reaches the caller. The list of parameters goes back with the SQL, in the order of the
// placeholders.
Translation shared::RunPostgres(const Statement& st, const std::vector<QueryParameter>& extra, const Options& options) {
  if (!options.catalog) return Failed("the query's tables and their types are not known");
  PgEmitter em(options);
  em.implicitParams = true;
  for (const ParameterDecl& d : st.parameters) em.params.push_back(ParameterOf(d));
  // The extra parameters follow the declared ones, so those keep their numbers: with two declared,
  // the first extra one is $3.
  for (const QueryParameter& p : extra) em.params.push_back(p);
  QueryOut q = em.EmitQuery(*st.query, nullptr);
  Translation t = Finish(q.sql);
  if (t.exact && q.columns) t.columns = *q.columns;
  // Taken from the emitter after the query is emitted, so that the list returned is the one its
  // placeholders were numbered by.
  t.parameters = em.params;
  t.ascending = em.ascending;
  return t;
}

}  // namespace jet
