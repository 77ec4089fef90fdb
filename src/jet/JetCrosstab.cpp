// Crosstabs (TRANSFORM ... PIVOT): rewritten into plain select statements
// that either emitter renders. The first lists the pivot's values (the
// columns); the second groups the rows as the crosstab's SELECT does and
// gives one cell per column, each a placeholder bound to the column's
// value, so that no value read from the data is ever written into SQL.
#include <algorithm>

#include "jet/Jet.h"
#include "jet/JetAst.h"
#include "jet/JetShared.h"

namespace jet {

using namespace shared;

namespace {

// Function names are compared in upper case and arguments are searched at each depth, so Sum(x) /
// 2 counts as holding an aggregate. A subquery held in `sub` is not entered; Parsed turns those
// away by cloning.
bool HasAggregate(const Expr& e) {
  if (e.kind == Expr::Kind::Call) {
    const std::string u = Upper(e.text);
    if (u == "COUNT" || u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX" || u == "FIRST" || u == "LAST" ||
        u == "STDEV" || u == "STDEVP" || u == "VAR" || u == "VARP")
      return true;
  }
  for (const ExprPtr& a : e.args)
    if (HasAggregate(*a)) return true;
  return false;
}

// The crosstab's text parsed and checked: one SELECT with GROUP BY (the
// row headings), an aggregate to TRANSFORM.
Statement Parsed(const std::string& jetSql) {
  Statement st = ParseCrosstabQuery(jetSql);
  if (st.query->parts.size() != 1) Refuse("a crosstab over a UNION");
  const Select& s = st.query->parts[0];
  if (s.groupBy.empty()) Refuse("a crosstab without GROUP BY (its row headings)");
  if (!HasAggregate(*st.transform)) Refuse("a crosstab whose TRANSFORM expression holds no aggregate");
  if (HasAggregate(*st.pivot)) Refuse("a crosstab whose PIVOT expression holds an aggregate");
  if (s.distinct || s.distinctRow || s.top) Refuse("a crosstab with DISTINCT, DISTINCTROW or TOP");
  if (!s.into.empty()) Refuse("a crosstab with INTO");
  // The copies the rewrite makes refuse subqueries in these.
  CloneExpr(*st.transform);
  CloneExpr(*st.pivot);
  return st;
}

// Builds an operator or call node. Its height is one more than its tallest argument's (arguments
// of height 1 and 3 give 4, no arguments give 1), and must be worked out before the move empties
// `args`.
ExprPtr Node(Expr::Kind kind, const std::string& text, std::vector<ExprPtr> args) {
  auto e = std::make_unique<Expr>(kind);
  e->text = text;
  int depth = 0;
  for (const ExprPtr& a : args) depth = std::max(depth, a->depth);
  e->depth = depth + 1;
  e->args = std::move(args);
  return e;
}

// The name under which a heading's value is bound, counted from 1: k = 0 gives "pivot 1" after a
// control character. The query text never shows it.
std::string HeadingParameter(size_t k) { return "\x01pivot " + std::to_string(k + 1); }

// `extra` holds parameters that the query's own PARAMETERS clause does not declare.
Translation Emit(const Statement& st, const std::vector<QueryParameter>& extra, const Options& options, bool postgres) {
  return postgres ? RunPostgres(st, extra, options) : RunSqlite(st, extra, options);
}

}  // namespace

// Only the parse is tried, not the checks in Parsed, so true does not promise that the crosstab
// can be translated.
bool IsCrosstab(const std::string& jetSql) {
  try {
    ParseCrosstabQuery(jetSql);
    return true;
  } catch (const JetError&) {
    return false;
  }
}

Translation TranslateCrosstabHeadings(const std::string& jetSql, const Options& options, bool postgres,
                                      std::vector<CrosstabHeading>& fixed) {
  fixed.clear();
  try {
    Statement st = Parsed(jetSql);
    if (!st.pivotIn.empty()) {
      for (const ExprPtr& v : st.pivotIn) {
        CrosstabHeading h;
        if (v->kind == Expr::Kind::String) {
          h.name = v->text;
          h.type = Type::Text;
        } else if (std::optional<long long> whole = LiteralWhole(*v)) {
          h.name = std::to_string(*whole);
          h.type = Type::Int;
        } else {
          Refuse("a crosstab's IN list holds a value that is not text or a whole number");
        }
        // A listed heading always has a value, equal to its name: IN ("Q1", 2) gives "Q1" as Text
        // and "2" as Int.
        h.value = h.name;
        for (const CrosstabHeading& other : fixed)
          if (other.type == h.type && SameName(other.name, h.name))
            Refuse("a crosstab's IN list names the column " + h.name + " twice");
        fixed.push_back(h);
      }
      // There is nothing to query, so the SQL is empty. No emitter runs on this path, so the
      // declared parameters are added here.
      Translation t = Finish("");
      for (const ParameterDecl& d : st.parameters) t.parameters.push_back(ParameterOf(d));
      return t;
    }
    // SELECT pivot FROM ... WHERE ... GROUP BY pivot ORDER BY pivot: the
    // rows WHERE keeps give the columns, in ascending order, Null first.
    Select& s = st.query->parts[0];
    s.items.clear();
    SelectItem item;
    // Nodes own their children, so the select list, GROUP BY and ORDER BY each need their own copy
    // of the pivot.
    item.expr = CloneExpr(*st.pivot);
    item.alias = "Heading";
    s.items.push_back(std::move(item));
    s.groupBy.clear();
    s.groupBy.push_back(CloneExpr(*st.pivot));
    // HAVING and the old ORDER BY were written for the row headings' groups, which this SELECT no
    // longer forms.
    s.having.reset();
    st.query->orderBy.clear();
    OrderItem order;
    order.expr = CloneExpr(*st.pivot);
    st.query->orderBy.push_back(std::move(order));
    Translation t = Emit(st, {}, options, postgres);
    if (!t.exact) return t;
    // The pivot's type is known only once the SELECT has been translated. Null passes; a type that
    // stays unknown is refused.
    const Type type = t.columns.empty() ? Type::Any : t.columns[0].type;
    if (type != Type::Text && type != Type::Int && type != Type::Null)
      return Failed(std::string("a crosstab whose column headings would be ") + TypeName(type) +
                    " (headings other than text and whole numbers Jet writes by the user's settings)");
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

Translation TranslateCrosstabToRun(const std::string& jetSql, const Options& options, bool postgres,
                                   const std::vector<CrosstabHeading>& headings) {
  try {
    Statement st = Parsed(jetSql);
    Select& s = st.query->parts[0];
    // Counted before the cells are appended. With 2 row fields and 3 headings, the cells are
    // result fields 2, 3 and 4, counting from 0.
    const size_t rowFields = s.items.size();
    std::vector<QueryParameter> extra;
    for (size_t k = 0; k < headings.size(); ++k) {
      const CrosstabHeading& h = headings[k];
      ExprPtr cond;
      // A comparison with Null is never true, so the Null column tests Is Null and takes no
      // parameter. `extra` can thus be shorter than `headings`: for A, Null, B it holds parameters
      // 1 and 3.
      if (!h.value) {
        cond = Node(Expr::Kind::IsNull, "", {});
        cond->args.push_back(CloneExpr(*st.pivot));
        // Node saw no arguments and set the height to 1, so it is corrected once the operand is in
        // place.
        cond->depth = cond->args[0]->depth + 1;
      } else {
        QueryParameter p;
        p.name = HeadingParameter(k);
        p.type = h.type;
        extra.push_back(p);
        auto value = std::make_unique<Expr>(Expr::Kind::Name);
        // The node carries the parameter's exact name, which ties this use to the entry in
        // `extra`.
        value->parts.push_back(p.name);
        std::vector<ExprPtr> sides;
        sides.push_back(CloneExpr(*st.pivot));
        sides.push_back(std::move(value));
        cond = Node(Expr::Kind::Binary, "=", std::move(sides));
      }
      std::vector<ExprPtr> args;
      args.push_back(CloneExpr(*st.transform));
      args.push_back(std::move(cond));
      SelectItem cell;
      // The cell pairs the TRANSFORM expression with the condition that picks its column's rows;
      // the emitter renders the pair under this special function name.
      cell.expr = Node(Expr::Kind::Call, kCrosstabCell, std::move(args));
      // A neutral alias keeps the heading's text, which may come from the data, out of the SQL.
      // The real name is set on the translated columns below.
      cell.alias = "Crosstab column " + std::to_string(k + 1);
      s.items.push_back(std::move(cell));
    }
    // Jet lists the rows in the order of their headings.
    if (st.query->orderBy.empty())
      for (const ExprPtr& g : s.groupBy) {
        OrderItem o;
        o.expr = CloneExpr(*g);
        st.query->orderBy.push_back(std::move(o));
      }
    Translation t = Emit(st, extra, options, postgres);
    if (!t.exact) return t;
    // The renaming below goes by position, so it is valid only when the result has exactly the row
    // fields followed by one field per heading.
    if (t.columns.size() != rowFields + headings.size()) return Failed("the crosstab's result fields are not known");
    for (size_t k = 0; k < headings.size(); ++k) t.columns[rowFields + k].name = headings[k].name;
    return t;
  } catch (const JetError& e) {
    return Failed(e.what());
  }
}

}  // namespace jet
