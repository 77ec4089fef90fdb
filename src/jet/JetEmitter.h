// The walk over the Jet tree that every engine's emitter shares, and the
// values it passes around. The walk picks each expression node's kind,
// resolves names (fields of the query's sources and of the queries around
// it, parameters, select-list aliases), makes undeclared references
// compared with a value parameters when a query runs, checks Between's
// bounds, dispatches function calls through one table of renderers, walks
// FROM (tables, stored queries read with their parameters, subqueries,
// joins), a SELECT's clauses and a UNION's parts. An engine's emitter
// (JetSqlite.cpp, JetPostgres.cpp) derives from Emitter and implements the
// hooks, which are what differs by dialect: operators, literals, casts,
// each function's rendering, truth values, collation, the select list, and
// its own refusals. Internal to src/jet.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/Jet.h"
#include "jet/JetAst.h"
#include "jet/JetShared.h"

namespace jet::emit {

// A rendered expression: its SQL in the engine's dialect and what the walk
// knows of its value.
struct Val {
  std::string sql;
  Type type = Type::Any;
  bool cond = false;     // sql is the engine's truth value, not Jet's -1 / 0
  bool exact = false;    // a Real held as an exact decimal (Currency, Decimal), where the engine has one
  bool nonNull = false;  // never Null
  bool columnRef = false;
  int param = -1;           // a parameter's placeholder: its index
  std::string columnName;   // for column references: the field's name
  std::string sourceName;   // and its table's
  bool currency = false;    // a Currency field or CCur: already 4 decimal places at most
  std::string originTable;  // a field of a table or query read by its name: that name
  int decimals = -1;        // a number written without an exponent: its digits after the point
};

// A table, stored query or subquery of FROM.
struct Source {
  std::string name;  // as referenced: the alias, else the table name
  std::optional<std::vector<Column>> columns;
  std::string table = {};  // a table or query read by its name: that name
};

struct Scope {
  std::vector<Source> sources;
  const Scope* parent = nullptr;
  const Select* select = nullptr;
  // The sources names were found in (upper-cased), and whether a name was
  // left unresolved (a source whose fields are not known): what DISTINCTROW
  // needs to know which tables give the result its fields.
  mutable std::set<std::string> used;
  mutable bool usedUnknown = false;
};

struct QueryOut {
  std::string sql;
  std::optional<std::vector<Column>> columns;
};

class Emitter {
 public:
  explicit Emitter(const Options& o) : opt_(o) {}
  virtual ~Emitter() = default;
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // An expression rendered: the walk picks the node's kind, the engine
  // renders it (the hooks below).
  Val E(const Expr& e);
  // A value as Jet's value (a truth value as -1 / 0).
  virtual std::string V(const Val& v) const = 0;
  // A value as the engine's truth value; refuses one that is none.
  virtual std::string C(const Val& v) const = 0;
  std::string Cond(const Expr& e) { return C(E(e)); }
  // A query: one SELECT, or its parts joined by UNION [ALL] with the
  // result's types unified and its ORDER BY by the result's field names.
  QueryOut EmitQuery(const Query& q, const Scope* parent);

  // A query run with values: its declared parameters, each a placeholder.
  std::vector<QueryParameter> params;
  // Running (not a view): a form reference compared with a value of a
  // known type is a parameter of that type even when undeclared.
  bool implicitParams = false;
  std::vector<std::pair<size_t, size_t>> ascending;  // Between bounded by two parameters
  std::set<std::string> inlining_;                   // stored queries being read as subqueries

  // A default value or a validation rule: the rule's own field as SQL
  // (`fieldSql`) and as the rule names it (`fieldName`).
  std::string fieldSql, fieldName;
  bool usesNow = false;  // reads the clock: Date(), Time(), Now()

  // A one-part name no table of the query has, nor a parameter: Jet asks
  // for it as a parameter.
  bool UnknownName(const Expr& x);
  // A stored query read in FROM by a query run with values: its text as a
  // subquery, its parameters joined to the reader's.
  std::string InlineQuery(const FromItem& f, const std::string& text, Scope& sc);

 protected:
  const Options& opt_;
  const Scope* scope_ = nullptr;
  std::set<const Expr*> expanding_;  // select-list aliases being inlined
  std::string aggFilter_;            // inside a crosstab's cell: the condition of its column

  struct ScopeSet {
    Emitter& e;
    const Scope* old;
    ScopeSet(Emitter& em, const Scope* s) : e(em), old(em.scope_) { em.scope_ = s; }
    ~ScopeSet() { e.scope_ = old; }
  };

  // A name of the tree: the rule's own field, a parameter, a field of a
  // source of this query or of a query around it, an alias of the select
  // list; refuses one that is ambiguous or that Jet would ask for.
  Val Name(const Expr& e);

  // What differs by engine when a name is resolved.
  // The field of a default or rule before anything else: its value, or
  // none to resolve the name in the query (may refuse a name a default or
  // rule cannot read).
  virtual std::optional<Val> OwnField(const Expr& e) = 0;
  // Parameter k of `params`, as its placeholder.
  virtual Val Parameter(size_t k) const = 0;
  // Field `c` of a source, as read by the engine.
  virtual Val ColumnOf(const Source& src, const Column& c) const = 0;
  // A field named with a source whose fields are not known.
  virtual Val FieldOfUnknownSource(const Scope& s, const Source& src, const std::string& field) = 0;
  // A one-part name found in no source whose fields are known, where some
  // source's fields are not known.
  virtual Val NameInUnknownSource(const Scope& s, const std::string& name, const std::string& shown) = 0;
  // A name found nowhere (refused by default: Jet would ask for it).
  virtual Val NotFound(const Expr& e, const std::string& shown);
  // Refuses with `why` when an expression of the select list of `s` other
  // than the field itself has `name` as its alias.
  static void AliasClash(const Scope& s, const std::string& name, const std::string& why);

  // The engine's rendering of each kind of node, its operands rendered.
  // E recurses as deep as the expression tree is high: the frames on that
  // path stay small, the work is done in these.
  virtual Val Leaf(const Expr& e) = 0;  // names, literals, subqueries
  virtual Val UnaryOp(const Expr& e, const Val& a) = 0;
  virtual Val BinaryOp(const Expr& e, const Val& a, const Val& b) = 0;
  virtual Val Concat(const Expr& e) = 0;  // a chain of &
  virtual Val LikeOp(const Expr& e, const Val& a) = 0;
  virtual Val InOp(const Expr& e, const Val& a) = 0;
  // Between whose bounds are known to be in order.
  virtual Val BetweenOp(const Expr& e, const Val& a, const Val& lo, const Val& hi) = 0;
  // A comparison of a and b, refused where the engine would not compare
  // them as Jet does.
  virtual Val Compare(const std::string& op, const Val& a, const Val& b) = 0;

  [[gnu::noinline]] Val Unary(const Expr& e) { return UnaryOp(e, E(*e.args[0])); }
  [[gnu::noinline]] Val Like(const Expr& e) { return LikeOp(e, E(*e.args[0])); }
  [[gnu::noinline]] Val In(const Expr& e) { return InOp(e, E(*e.args[0])); }
  [[gnu::noinline]] Val IsNullOp(const Expr& e, const Val& a);
  // A binary operator; running, a form reference or unknown name compared
  // with a value of a known type becomes a parameter of that type.
  Val Binary(const Expr& e);
  // Refuses bounds not known to be in order (Jet's reading of reversed
  // ones is not reproduced): literals in order, or two parameters whose
  // values are checked when given (`ascending`).
  Val Between(const Expr& e);

  // A call of a function: aggregates, the clock and Jet's own functions
  // (by the table of renderers), refusing those Jet has and no engine
  // renders exactly.
  Val Call(const Expr& e);
  // Count, Sum, Avg, Min, Max (`u`) of one argument.
  virtual Val Aggregate(const Expr& e, const std::string& u) = 0;
  // Date(), Time(), Now() (`u`) as the engine reads the local clock.
  virtual std::string Clock(const std::string& u) const = 0;
  // Why StDev, StDevP, Var and VarP are refused, after the function's name.
  virtual std::string WhyNoStatistics() const = 0;
  // A function of Jet's whose arguments are rendered (`a`), by its name
  // in upper case (`u`): one renderer each, found in Call's table.
  using Renderer = Val (Emitter::*)(const Expr& e, const std::string& u, std::vector<Val>& a);
  virtual Val RenderIif(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderSwitch(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderNz(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderIsNull(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderLen(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderLeftRight(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderMid(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderInStr(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCaseOrTrim(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderSpace(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderStrCStr(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCIntCLng(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCDbl(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCCur(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCBool(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderCDate(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderIntFix(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderAbs(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderSgn(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderRound(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderFormat(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderChr(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val RenderInexact(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;
  virtual Val DateFunction(const Expr& e, const std::string& u, std::vector<Val>& a) = 0;

  // One SELECT: FROM, the select list, WHERE, GROUP BY, HAVING, ORDER BY
  // and TOP; `orderBy` the query's ORDER BY (none for a part of a UNION,
  // `member`).
  QueryOut EmitSelect(const Select& s, const Scope* parent, const std::vector<OrderItem>* orderBy, bool member);
  // What the engine does differently in a SELECT.
  // The select list, its fields (none where they are not known) in
  // `columns`; `rowsCompared`: DISTINCT or a part of a UNION.
  virtual std::string SelectList(const Select& s, Scope& sc, bool rowsCompared,
                                 std::optional<std::vector<Column>>& columns) = 0;
  // DISTINCTROW over several tables: what tells their records apart, to
  // group by.
  virtual std::string DistinctRecords(const Select& s, const Scope& sc, const std::vector<const FromItem*>& leaves) = 0;
  // A value where text compares, groups and sorts without regard to case.
  virtual std::string Collated(const Val& v) const = 0;
  // An expression of GROUP BY.
  virtual std::string GroupItem(const Expr& x) { return Collated(E(x)); }
  // The direction of an ORDER BY item, Null first going up as Jet sorts.
  virtual std::string OrderDirection(bool desc) const = 0;
  // After a subquery of FROM the walk makes: its name, where the engine
  // needs one.
  virtual std::string DerivedTableName(const char* name) const = 0;
  // Why a make-table query is no view.
  virtual std::string WhyMakeTableIsNoView() const = 0;
  // The type of field `field` of a UNION's result, from what two parts give
  // (a is the result's so far, which the engine may note more of); refuses
  // types the engine would not compare as Jet does.
  virtual Type UnionType(Column& a, const Column& b, size_t field) = 0;
  // The UNION's ORDER BY of its result's field `pos` (from 1).
  virtual std::string UnionOrder(size_t pos, bool desc) const = 0;

  // One item of FROM, its sources added to `sc`.
  std::string From(const FromItem& f, Scope& sc);
  // The cell of a crosstab's column: the TRANSFORM expression over the
  // rows of its column (each aggregate filtered), Null where there is none.
  Val CrosstabCell(const Expr& e);

  static void Argc(const Expr& e, const std::vector<Val>& a, size_t lo, size_t hi);
  static void NeedNumber(const Expr& e, const Val& x);
  static void NeedWhole(const Expr& e, const Val& x, const char* what);

  // A table's or stored query's fields from the catalogue (none without
  // one); refuses a name the catalogue does not have.
  std::optional<std::vector<Column>> TableColumns(const std::string& name) const;
  // The tables, stored queries and subqueries of FROM; `outer`: set when
  // one of its joins is not an inner join.
  static void CollectLeaves(const FromItem& f, std::vector<const FromItem*>& out, bool& outer);
  static void CollectLeaves(const FromItem& f, std::vector<const FromItem*>& out) {
    bool outer = false;
    CollectLeaves(f, out, outer);
  }
};

}  // namespace jet::emit
