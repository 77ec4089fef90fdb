// The engine-neutral part of emitting the Jet tree (see JetEmitter.h).
#include "jet/JetEmitter.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace jet::emit {

using namespace shared;

// Binary, Between and Call come back here for their operands, so a tree is emitted from its leaves
// up. IsNullOp differs in getting its operand already emitted.
Val Emitter::E(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Unary:
      return Unary(e);
    case Expr::Kind::Binary:
      return Binary(e);
    case Expr::Kind::Like:
      return Like(e);
    case Expr::Kind::IsNull:
      return IsNullOp(e, E(*e.args[0]));
    case Expr::Kind::In:
      return In(e);
    case Expr::Kind::Between:
      return Between(e);
    case Expr::Kind::Call:
      return Call(e);
    default:
      return Leaf(e);
  }
}

Val Emitter::IsNullOp(const Expr& e, const Val& a) {
  Val v;
  v.sql = "(" + V(a) + (e.negated ? " IS NOT NULL)" : " IS NULL)");
  v.cond = true;
  v.type = Type::Bool;
  // IS NULL answers true or false even for a NULL operand, so the result itself cannot be NULL.
  v.nonNull = true;
  return v;
}

Val Emitter::Binary(const Expr& e) {
  if (e.text == "&") return Concat(e);
  const std::string& op = e.text;
  if (implicitParams && (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=")) {
    // A form reference no PARAMETERS clause declares is asked for by Jet,
    // its value converted to the type of what it is compared with: that
    // is the parameter's type.
    for (int side = 0; side < 2; ++side) {
      // The left side is tried first. If both sides are unknown, emitting the other one below
      // refuses the query, since neither can lend the other a type.
      if (!UndeclaredFormReference(*e.args[side], params) && !UnknownName(*e.args[side])) continue;
      const Val other = E(*e.args[1 - side]);
      const std::string name = FormReferenceName(e.args[side]->parts);
      // More than two parts, as in Forms!F!C, make a form reference; a shorter name is reported as
      // a plain parameter.
      const char* what = e.args[side]->parts.size() > 2 ? "form reference" : "parameter";
      if (other.type == Type::Any || other.type == Type::Variant || other.type == Type::Binary ||
          other.type == Type::Null)
        Refuse(std::string(what) + " [" + name +
               "] is declared in no PARAMETERS clause, and what it is compared with does not tell its type");
      // Once appended, the name counts as declared: a later use finds it in params and gets the
      // same parameter instead of a second one. In [X] > 3, X takes the type of 3 and its index is
      // the old size of params.
      params.push_back({name, other.type, other.exact, JetTypeNameOf(other.type, other.exact)});
      const Val mine = Parameter(params.size() - 1);
      // The operands keep their written order, since [X] < 3 and 3 < [X] differ.
      return side == 0 ? BinaryOp(e, mine, other) : BinaryOp(e, other, mine);
    }
  }
  // A statement of its own, because C++ leaves the order of function arguments open, and emitting
  // an operand can append to params. This way the left side's parameters come first.
  Val a = E(*e.args[0]);
  return BinaryOp(e, a, E(*e.args[1]));
}

// Accepts bounds whose order is proven: two literals of one class in ascending order, or two bare
// parameters whose check is handed to the caller through ascending. Anything else is refused.
Val Emitter::Between(const Expr& e) {
  Val a = E(*e.args[0]);
  Val lo = E(*e.args[1]);
  Val hi = E(*e.args[2]);
  // The number in front is the literal's class (0 number, 1 text, 2 date). Bounds of different
  // classes do not count as ordered.
  auto literalValue = [](const Expr& x) -> std::optional<std::pair<int, std::string>> {
    if (x.kind == Expr::Kind::Number) return std::make_pair(0, std::to_string(x.number));
    if (x.kind == Expr::Kind::Unary && x.text == "-" && x.args[0]->kind == Expr::Kind::Number)
      return std::make_pair(0, std::to_string(-x.args[0]->number));
    // Upper case makes the comparison ignore case: 'a' And 'B' is in order as A, B, but would not
    // be by the raw character codes.
    if (x.kind == Expr::Kind::String) return std::make_pair(1, Upper(x.text));
    if (x.kind == Expr::Kind::Date) return std::make_pair(2, x.text);
    return std::nullopt;
  };
  auto l = literalValue(*e.args[1]), h = literalValue(*e.args[2]);
  bool ordered = false;
  // Numbers are compared as numbers, because as text 10 would sort before 9. Equal bounds count as
  // ordered.
  if (l && h && l->first == h->first)
    ordered = l->first == 0 ? std::stod(l->second) <= std::stod(h->second) : l->second <= h->second;
  // Two parameters: their values are known before the query runs, and
  // the caller checks their order then.
  auto bare = [&](const Val& x) { return x.param >= 0 && x.sql == Parameter(static_cast<size_t>(x.param)).sql; };
  if (!ordered && bare(lo) && bare(hi)) {
    ascending.emplace_back(static_cast<size_t>(lo.param), static_cast<size_t>(hi.param));
    ordered = true;
  }
  if (!ordered)
    Refuse(
        "Between whose bounds are not literals in ascending order (Jet's reading of reversed bounds is not "
        "reproduced)");
  return BetweenOp(e, a, lo, hi);
}

// Finds out by trying: the name is emitted and the refusal caught. Other refusals, such as an
// ambiguous name, give false and surface when the name is emitted for real.
bool Emitter::UnknownName(const Expr& x) {
  if (x.kind != Expr::Kind::Name || x.parts.size() != 1 || x.bang) return false;
  for (const QueryParameter& p : params)
    if (SameName(p.name, x.parts[0])) return false;
  try {
    E(x);
    return false;
  } catch (const JetError& e) {
    // Depends on the wording in NotFound: if that message began differently, undeclared parameters
    // would no longer be recognised in comparisons.
    return std::string(e.what()).rfind("unknown name [", 0) == 0;
  }
}

// Looks a name up in a fixed order: OwnField, form references, then the scopes from the innermost
// outwards, and the parameters last. Within a scope, fields come before aliases. Changing the
// order changes which of two equal names wins.
Val Emitter::Name(const Expr& e) {
  if (std::optional<Val> own = OwnField(e)) return *own;
  std::string shown = "[" + e.parts[0] + (e.parts.size() > 1 ? "].[" + e.parts[1] : "") + "]";
  if (e.parts.size() > 2) {
    const std::string param = FormReferenceName(e.parts);
    for (size_t k = 0; k < params.size(); ++k)
      if (SameName(params[k].name, param)) return Parameter(k);
    Refuse("name " + shown + "... is a form or control reference (Jet asks for it as parameter [" + param +
           "]), declared in no PARAMETERS clause");
  }
  if (!scope_) Refuse(shown + " names another field or a parameter, which cannot be used here");
  // Going on to the parent is what lets a subquery name a field of the query around it.
  for (const Scope* s = scope_; s; s = s->parent) {
    if (e.parts.size() == 2) {
      for (const Source& src : s->sources) {
        if (!SameName(src.name, e.parts[0])) continue;
        // Records which sources the query's names draw on; EmitSelect reads this set for
        // DISTINCTROW.
        s->used.insert(Upper(src.name));
        // Without a column list the field can be neither confirmed nor denied here.
        if (!src.columns) return FieldOfUnknownSource(*s, src, e.parts[1]);
        for (const Column& c : *src.columns)
          if (SameName(c.name, e.parts[1])) return ColumnOf(src, c);
        // The nearest source of that name decides. A field it lacks is refused rather than looked
        // for in an outer query.
        Refuse(shown + " is not a field of [" + src.name + "] (Jet would ask for it as a parameter)");
      }
      // No source here has the qualifier. Aliases are not tried, as they belong to one-part names.
      continue;
    }
    const std::string& name = e.parts[0];
    // The sources are all looked at, without stopping at the first match, so that a name held by
    // two tables is refused instead of resolved by their order in FROM.
    bool unknownSource = false;
    int matches = 0;
    Val found;
    for (const Source& src : s->sources) {
      if (!src.columns) {
        unknownSource = true;
        continue;
      }
      for (const Column& c : *src.columns)
        if (SameName(c.name, name)) {
          ++matches;
          found = ColumnOf(src, c);
        }
    }
    if (matches > 1) Refuse("ambiguous name " + shown + ": more than one table of the query has it");
    // One match proves nothing while another source's columns are unknown, since that source might
    // have the field too. Such a name goes to NameInUnknownSource below.
    if (matches == 1 && !unknownSource) {
      s->used.insert(Upper(found.sourceName));
      AliasClash(*s, name, "ambiguous name " + shown + ": both a field and the alias of another expression");
      return found;
    }
    if (unknownSource) return NameInUnknownSource(*s, name, shown);
    if (s->select && s == scope_) {  // aliases of the query's own select list only
      for (const SelectItem& it : s->select->items) {
        if (it.alias.empty() || !SameName(it.alias, name) || it.expr->kind == Expr::Kind::Star) continue;
        // expanding_ holds the aliases being replaced at the moment. With B+1 AS A and A+1 AS B,
        // and neither a field, emitting the first item expands B, then A, and meets B again:
        // refused instead of recursing without end.
        if (expanding_.count(it.expr.get())) Refuse("alias " + shown + " refers to itself");
        if (expanding_.size() >= 64) Refuse("aliases refer to aliases more than 64 levels deep");
        expanding_.insert(it.expr.get());
        // An alias is replaced by its expression, emitted anew at the place of use.
        Val v = E(*it.expr);
        expanding_.erase(it.expr.get());
        return v;
      }
    }
  }
  // Reached when no scope settled the name, so a field or alias hides a parameter of the same
  // name.
  if (e.parts.size() == 1)
    for (size_t k = 0; k < params.size(); ++k)
      if (SameName(params[k].name, e.parts[0])) return Parameter(k);
  return NotFound(e, shown);
}

// Refuse throws, which is why nothing is returned. UnknownName relies on how this message begins.
Val Emitter::NotFound(const Expr& /*e*/, const std::string& shown) {
  Refuse("unknown name " + shown + " (Jet would ask for it as a parameter)");
}

// An alias that merely repeats the field is harmless: T.Price AS Price passes, while Price*2 AS
// Price is refused, because Price could then mean either value.
void Emitter::AliasClash(const Scope& s, const std::string& name, const std::string& why) {
  if (s.select)
    for (const SelectItem& it : s.select->items)
      if (!it.alias.empty() && SameName(it.alias, name) &&
          !(it.expr->kind == Expr::Kind::Name && SameName(it.expr->parts.back(), name)))
        Refuse(why);
}

Val Emitter::Call(const Expr& e) {
  const std::string u = Upper(e.text);
  const std::string& name = e.text;
  Val v;
  // Comes first because this name stands for a crosstab cell and not for a function the query
  // called.
  if (e.text == kCrosstabCell) return CrosstabCell(e);
  if (!aggFilter_.empty() && (u == "COUNT" || u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX")) {
    // A crosstab's cell: the aggregate over the rows of its column.
    const std::string filter = aggFilter_;
    // Must be empty during the inner call, which would otherwise enter this branch again without
    // end. It is put back afterwards so that the next aggregate of the same cell, as in
    // Sum(a)/Sum(b), gets the filter too.
    aggFilter_.clear();
    v = Call(e);
    aggFilter_ = filter;
    v.sql += " FILTER (WHERE " + filter + ")";
    // The filter may leave an aggregate no rows, so whatever it promised about NULL no longer
    // holds.
    v.nonNull = false;
    return v;
  }
  if (u == "COUNT" || u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX") return Aggregate(e, u);
  if (u == "FIRST" || u == "LAST") Refuse(name + " depends on the order Jet reads rows in");
  if (u == "STDEV" || u == "STDEVP" || u == "VAR" || u == "VARP") Refuse(name + WhyNoStatistics());
  if (u == "DATE" || u == "NOW" || u == "TIME") {
    if (!e.args.empty()) Refuse(name + " takes no arguments");
    // Tells the caller that the SQL depends on the current time.
    usesNow = true;
    v.type = Type::Date;
    v.nonNull = true;
    v.sql = Clock(u);
    return v;
  }
  std::vector<Val> a;
  // Arguments are emitted before the function is looked up, so a bad name among them is reported
  // ahead of an unknown function.
  for (const auto& arg : e.args) a.push_back(E(*arg));
  // Jet's own functions, each rendered by its entry of the table.
  static const std::map<std::string, Renderer> renderers = {
      {"IIF", &Emitter::RenderIif},
      {"SWITCH", &Emitter::RenderSwitch},
      {"NZ", &Emitter::RenderNz},
      {"ISNULL", &Emitter::RenderIsNull},
      {"LEN", &Emitter::RenderLen},
      {"LEFT", &Emitter::RenderLeftRight},
      {"RIGHT", &Emitter::RenderLeftRight},
      {"MID", &Emitter::RenderMid},
      {"INSTR", &Emitter::RenderInStr},
      {"UCASE", &Emitter::RenderCaseOrTrim},
      {"LCASE", &Emitter::RenderCaseOrTrim},
      {"TRIM", &Emitter::RenderCaseOrTrim},
      {"LTRIM", &Emitter::RenderCaseOrTrim},
      {"RTRIM", &Emitter::RenderCaseOrTrim},
      {"SPACE", &Emitter::RenderSpace},
      {"STR", &Emitter::RenderStrCStr},
      {"CSTR", &Emitter::RenderStrCStr},
      {"CINT", &Emitter::RenderCIntCLng},
      {"CLNG", &Emitter::RenderCIntCLng},
      {"CDBL", &Emitter::RenderCDbl},
      {"CCUR", &Emitter::RenderCCur},
      {"CBOOL", &Emitter::RenderCBool},
      {"CDATE", &Emitter::RenderCDate},
      {"INT", &Emitter::RenderIntFix},
      {"FIX", &Emitter::RenderIntFix},
      {"ABS", &Emitter::RenderAbs},
      {"SGN", &Emitter::RenderSgn},
      {"ROUND", &Emitter::RenderRound},
      {"FORMAT", &Emitter::RenderFormat},
      {"CHR", &Emitter::RenderChr},
      {"DATEADD", &Emitter::DateFunction},
      {"DATEDIFF", &Emitter::DateFunction},
      {"DATEPART", &Emitter::DateFunction},
      {"DATESERIAL", &Emitter::DateFunction},
      {"WEEKDAY", &Emitter::DateFunction},
      {"YEAR", &Emitter::DateFunction},
      {"MONTH", &Emitter::DateFunction},
      {"DAY", &Emitter::DateFunction},
      {"HOUR", &Emitter::DateFunction},
      {"MINUTE", &Emitter::DateFunction},
      {"SECOND", &Emitter::DateFunction},
      {"VAL", &Emitter::RenderInexact},
      {"CSNG", &Emitter::RenderInexact},
      {"CBYTE", &Emitter::RenderInexact},
      {"CVAR", &Emitter::RenderInexact},
      {"CDEC", &Emitter::RenderInexact},
  };
  // Several names share one renderer, so it is given the upper-case name to tell, for example,
  // LEFT from RIGHT.
  if (auto it = renderers.find(u); it != renderers.end()) return (this->*it->second)(e, u, a);
  Refuse("unknown function " + name + " (not one Jet itself provides, or not translatable)");
}

Val Emitter::CrosstabCell(const Expr& e) {
  if (!aggFilter_.empty()) Refuse("a crosstab cell inside another");
  // Emitted before aggFilter_ is set, so the filter does not apply to the condition that defines
  // it.
  const std::string cond = Cond(*e.args[1]);
  aggFilter_ = cond;
  Val x = E(*e.args[0]);
  aggFilter_.clear();
  Val v = x;
  // A cell without rows has to be NULL. An aggregate alone would not do: a filtered count gives 0
  // where no row matches.
  v.sql = "(CASE WHEN count(*) FILTER (WHERE " + cond + ") = 0 THEN NULL ELSE " + V(x) + " END)";
  v.cond = false;
  v.nonNull = false;
  v.columnRef = false;
  return v;
}

// Both bounds are inclusive. With 1 and 3 the message says "takes 1 to 3 arguments"; the plural
// follows the upper bound.
void Emitter::Argc(const Expr& e, const std::vector<Val>& a, size_t lo, size_t hi) {
  if (a.size() < lo || a.size() > hi)
    Refuse(e.text + " takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
           " argument" + (hi == 1 ? "" : "s"));
}

// A literal NULL passes, having no type that could be wrong.
void Emitter::NeedNumber(const Expr& e, const Val& x) {
  if (!IsNumber(x.type) && x.type != Type::Null)
    Refuse(e.text + " of " + TypeName(x.type) + (x.type == Type::Text ? " (Jet converts text by locale)" : ""));
}

void Emitter::NeedWhole(const Expr& e, const Val& x, const char* what) {
  if (!IsWhole(x.type) && x.type != Type::Null) Refuse(e.text + " with " + what + " not known to be a whole number");
}

// A single SELECT takes the ORDER BY itself and may sort by expressions. The parts of a UNION are
// emitted without it, and the ordering is added to the whole at the end, by column position.
QueryOut Emitter::EmitQuery(const Query& q, const Scope* parent) {
  if (q.parts.size() == 1) return EmitSelect(q.parts[0], parent, &q.orderBy, false);
  QueryOut out;
  std::vector<QueryOut> parts;
  for (const Select& s : q.parts) parts.push_back(EmitSelect(s, parent, nullptr, true));
  // The first part gives the result its field names; the later parts affect types and currency.
  out.columns = parts[0].columns;
  for (size_t k = 0; k < parts.size(); ++k) {
    // unionAll[k - 1] is the operator between part k - 1 and part k, so it has one entry fewer
    // than there are parts.
    if (k) out.sql += q.unionAll[k - 1] ? " UNION ALL " : " UNION ";
    out.sql += parts[k].sql;
    // One part with unknown columns makes the whole result's columns unknown, which also skips the
    // checks below.
    if (!parts[k].columns) out.columns.reset();
  }
  if (out.columns) {
    for (size_t k = 1; k < parts.size(); ++k) {
      if (parts[k].columns->size() != out.columns->size())
        Refuse("the parts of the UNION return different numbers of fields");
      for (size_t c = 0; c < out.columns->size(); ++c) {
        Column& a = (*out.columns)[c];
        const Column& b = (*parts[k].columns)[c];
        // Worked out before the column is changed, since UnionType takes it as merged so far.
        const Type u = UnionType(a, b, c);
        a.currency = a.currency && b.currency;
        // A merged column comes from more than one SELECT, so it can no longer be traced to one
        // table's field.
        a.originTable.clear();
        a.originField.clear();
        a.type = u;
      }
    }
  }
  if (!q.orderBy.empty()) {
    std::string order;
    for (const OrderItem& o : q.orderBy) {
      if (o.expr->kind != Expr::Kind::Name || !out.columns)
        Refuse("ORDER BY of a UNION that is not a field name of its result");
      // Positions start at 1, which leaves 0 free to mean not found.
      size_t pos = 0;
      for (size_t c = 0; c < out.columns->size(); ++c)
        if (SameName((*out.columns)[c].name, o.expr->parts.back())) pos = c + 1;
      if (!pos) Refuse("ORDER BY [" + o.expr->parts.back() + "] names no field of the UNION's result");
      order += (order.empty() ? "" : ", ") + UnionOrder(pos, o.desc);
    }
    out.sql += " ORDER BY " + order;
  }
  return out;
}

// The member flag says that the SELECT is one part of a UNION: its text is then compared as in
// DISTINCT, and a TOP needs wrapping. The steps share sc, so their order matters: FROM fills in
// the sources that the select list and the conditions then resolve against.
QueryOut Emitter::EmitSelect(const Select& s, const Scope* parent, const std::vector<OrderItem>* orderBy, bool member) {
  if (!s.into.empty()) Refuse(WhyMakeTableIsNoView());
  if (s.topPercent) Refuse("TOP ... PERCENT is not translated");
  if (s.top && *s.top <= 0) Refuse("TOP with a count below 1");
  Scope sc;
  sc.parent = parent;
  sc.select = &s;
  std::string from;
  for (const FromPtr& f : s.from) from += (from.empty() ? "" : ", ") + From(*f, sc);
  std::vector<const FromItem*> leaves;
  for (const FromPtr& f : s.from) CollectLeaves(*f, leaves);
  // DISTINCTROW reads one table: nothing to do (its rows are its records).
  const bool distinctRow = s.distinctRow && leaves.size() > 1;
  ScopeSet set(*this, &sc);
  // ON conditions have already noted the tables they use. Those are dropped, so that the set
  // describes what the clauses from here on draw on.
  sc.used.clear();
  sc.usedUnknown = false;

  // DISTINCT and UNION compare whole rows: text without regard to case.
  const bool rowsCompared = s.distinct || member;
  QueryOut out;
  const std::string list = SelectList(s, sc, rowsCompared, out.columns);
  const std::string recordGroup = distinctRow ? DistinctRecords(s, sc, leaves) : "";
  std::string head = std::string("SELECT ") + (s.distinct ? "DISTINCT " : "");
  std::string body = list;
  if (!from.empty()) body += " FROM " + from;
  if (s.where) body += " WHERE " + Cond(*s.where);
  if (!s.groupBy.empty()) {
    std::string g;
    for (const ExprPtr& x : s.groupBy) g += (g.empty() ? "" : ", ") + GroupItem(*x);
    body += " GROUP BY " + g;
  }
  if (!recordGroup.empty()) body += " GROUP BY " + recordGroup;
  if (s.having) body += " HAVING " + Cond(*s.having);
  std::string order;
  // The set is copied and emptied so that after the loop it holds just the sources ORDER BY uses.
  const std::set<std::string> giving = sc.used;
  sc.used.clear();
  if (orderBy)
    for (const OrderItem& o : *orderBy) {
      if (LiteralWhole(*o.expr)) Refuse("ORDER BY a number (Jet does not read it as a column position)");
      order += (order.empty() ? "" : ", ") + Collated(E(*o.expr)) + OrderDirection(o.desc);
    }
  if (!recordGroup.empty())
    for (const std::string& src : sc.used)
      if (!giving.count(src))
        Refuse(
            "DISTINCTROW with ORDER BY a field of a table that gives the result no field (which of its rows "
            "orders a record is open)");
  // With the sort values 10, 20, 20, 30 the ranks are 1, 2, 2, 4, so TOP 2 gives three rows; a
  // LIMIT would cut the tie. The rank goes between the select list and FROM, which works because
  // body begins with exactly that list.
  if (s.top && !order.empty()) {
    if (s.distinct) Refuse("TOP with DISTINCT and ORDER BY is not translated");
    if (!out.columns) Refuse("TOP with ORDER BY needs the query's fields");
    // The outer SELECT names the fields one by one, which keeps jet_rank out of the result.
    std::string names;
    for (const Column& c : *out.columns) names += (names.empty() ? "" : ", ") + Q(c.name);
    // Jet's TOP keeps every row tied with the last one: rank, then cut.
    out.sql = "SELECT " + names + " FROM (" + head + list + ", rank() OVER (ORDER BY " + order + ") AS \"jet_rank\"" +
              body.substr(list.size()) + ")" + DerivedTableName("jet_top") +
              " WHERE \"jet_rank\" <= " + std::to_string(*s.top) + " ORDER BY \"jet_rank\"";
  } else {
    out.sql = head + body;
    if (!order.empty()) out.sql += " ORDER BY " + order;
    // Reached with a TOP only when there is no ORDER BY. No ties exist then, and a plain row limit
    // is enough.
    if (s.top) out.sql += " LIMIT " + std::to_string(*s.top);
  }
  // A LIMIT or ORDER BY written straight into a part of a UNION would be a syntax error or apply
  // to the whole, so the part becomes a derived table.
  if (member && (s.top || !order.empty())) out.sql = "SELECT * FROM (" + out.sql + ")" + DerivedTableName("jet_part");
  return out;
}

// Puts a saved query's SQL in place of its name, as a derived table. Its parameters join those of
// the outer query, and inlining_ holds the queries being expanded, in upper case, so that the same
// name in other letters is still found.
std::string Emitter::InlineQuery(const FromItem& f, const std::string& text, Scope& sc) {
  const std::string key = Upper(f.name);
  // Checked outside the try block: if A reads B and B reads A, the inner refusal must not erase
  // the entry that the outer expansion of A still holds.
  if (inlining_.count(key)) Refuse("queries read each other in a circle ([" + f.name + "])");
  if (inlining_.size() >= 16) Refuse("queries read queries more than 16 levels deep");
  Statement inner;
  QueryOut q;
  try {
    inner = ParseParameterQuery(text);
    if (inner.kind != Statement::Kind::Select) Refuse("it is not a select query");
    for (const ParameterDecl& d : inner.parameters) {
      const QueryParameter p = ParameterOf(d);
      // Parameters of the same name are one parameter, asked for once, so both declarations have
      // to agree on the type.
      bool known = false;
      for (const QueryParameter& mine : params)
        if (SameName(mine.name, p.name)) {
          known = true;
          if (mine.type != p.type || mine.exact != p.exact)
            Refuse("parameter [" + p.name + "] is declared with another type there");
        }
      if (!known) params.push_back(p);
    }
    inlining_.insert(key);
    // No parent scope is passed, because a saved query stands alone and may not pick up fields of
    // the query that reads it.
    q = EmitQuery(*inner.query, nullptr);
    inlining_.erase(key);
  } catch (const JetError& e) {
    // Without this, a later read of the same query would be taken for a circle. Erasing a key not
    // yet inserted does nothing.
    inlining_.erase(key);
    Refuse("it reads query [" + f.name + "], which cannot run with it: " + e.what());
  }
  const std::string name = f.alias.empty() ? f.name : f.alias;
  sc.sources.push_back({name, q.columns});
  return "(" + q.sql + ") AS " + Q(name);
}

// Returns the SQL and, as a side effect, appends the sources to sc from left to right. Names in
// the other clauses resolve against that list.
std::string Emitter::From(const FromItem& f, Scope& sc) {
  switch (f.kind) {
    case FromItem::Kind::Table: {
      // Queries are inlined only when undeclared parameters are allowed; otherwise the name is
      // emitted as it stands, like a table's.
      if (implicitParams && opt_.catalog)
        if (auto text = opt_.catalog->QuerySql(f.name)) return InlineQuery(f, *text, sc);
      sc.sources.push_back({f.alias.empty() ? f.name : f.alias, TableColumns(f.name), f.name});
      return Q(f.name) + (f.alias.empty() ? "" : " AS " + Q(f.alias));
    }
    case FromItem::Kind::Subquery: {
      // The parent scope is passed and not sc, as a derived table cannot see the other sources of
      // the same FROM.
      QueryOut q = EmitQuery(*f.sub, sc.parent);
      if (f.alias.empty()) Refuse("a subquery in FROM without an alias");
      sc.sources.push_back({f.alias, q.columns});
      return "(" + q.sql + ") AS " + Q(f.alias);
    }
    case FromItem::Kind::Join: {
      std::string l = From(*f.left, sc);
      std::string r = From(*f.right, sc);
      // Keeps the grouping: A JOIN (B JOIN C ON x) ON y. Without the brackets the two ON
      // conditions would follow one another.
      if (f.right->kind == FromItem::Kind::Join) r = "(" + r + ")";
      // Set after both sides are emitted, so that the ON condition can name the sources of either.
      ScopeSet set(*this, &sc);
      std::string on = Cond(*f.on);
      return l + " " + f.joinType + " JOIN " + r + " ON " + on;
    }
  }
  return "";
}

// No catalogue means unknown columns, which Name then leaves to the methods for unknown sources.
// With a catalogue, a name it does not know is an error.
std::optional<std::vector<Column>> Emitter::TableColumns(const std::string& name) const {
  if (!opt_.catalog) return std::nullopt;
  auto cols = opt_.catalog->Columns(name);
  if (!cols) {
    // The catalogue returns no columns in two cases. Asking for the reason first gives a query
    // without a view its own message instead of "unknown table".
    if (auto why = opt_.catalog->WhyNoView(name)) Refuse(ReadsQueryWithoutView(name, *why));
    Refuse("unknown table or query [" + name + "]");
  }
  return cols;
}

// Lists the tables and subqueries from left to right. The outer flag is set at the first join that
// is not INNER and not cleared here, so the caller has to start it at false.
void Emitter::CollectLeaves(const FromItem& f, std::vector<const FromItem*>& out, bool& outer) {
  if (f.kind == FromItem::Kind::Join) {
    if (f.joinType != "INNER") outer = true;
    CollectLeaves(*f.left, out, outer);
    CollectLeaves(*f.right, out, outer);
  } else {
    out.push_back(&f);
  }
}

}  // namespace jet::emit
