#include "engine/access/AccessQuerySql.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace access_engine::queries {

namespace {

const char* const kNewLine = "\r\n";

// Query types of the type row.
enum QueryType : int {
  kSelect = 1,
  kMakeTable = 2,
  kAppend = 3,
  kUpdate = 4,
  kDelete = 5,
  kCrosstab = 6,
  kDataDefinition = 7,
  kPassThrough = 8,
  kUnion = 9,
};

// Bits of the flags row.
enum SelectFlag : int {
  kSelectStar = 0x01,
  kDistinct = 0x02,
  kOwnerAccess = 0x04,
  kDistinctRow = 0x08,
  kTop = 0x10,
  kPercent = 0x20,
};

// Column and group-by rows of a crosstab.
constexpr int kCrosstabPivot = 1;
constexpr int kCrosstabRowHeading = 2;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string ParameterType(int type) {
  switch (type) {
    case 1:
      return "Bit";
    case 2:
      return "Byte";
    case 3:
      return "Short";
    case 4:
      return "Long";
    case 5:
      return "Currency";
    case 6:
      return "IEEESingle";
    case 7:
      return "IEEEDouble";
    case 8:
      return "DateTime";
    case 9:
      return "Binary";
    case 10:
      return "Text ( 255 )";
    case 11:
      return "LongBinary";
    case 12:
      return "LongText";
    case 15:
      return "Guid";
    case 16:
      return "BigInt";
    case 20:
      return "Decimal";
    default:
      return "Value";
  }
}

std::string ColumnItem(const Row& r) {
  std::string s = r.expression;
  if (!r.name1.empty()) s += " AS " + QuoteName(r.name1);
  return s;
}

// The FROM list: tables in their stored order, with the join rows folded
// into nested "a INNER JOIN b ON c" groups. A group takes the place of its
// first table; a nested group is parenthesised as Access writes it.
std::string BuildFrom(const std::vector<const Row*>& tables, const std::vector<const Row*>& joins) {
  struct Group {
    std::string text;
    bool isJoin = false;
    std::vector<std::string> members;  // lower-case table keys (alias or name)
  };
  std::vector<Group> groups;
  for (const Row* t : tables) {
    Group g;
    if (t->name1.empty() && !t->expression.empty())
      g.text = "(" + t->expression + ")";  // a table expression (subquery)
    else
      g.text = QuoteName(t->name1);
    if (!t->name2.empty()) g.text += " AS " + QuoteName(t->name2);
    g.members.push_back(Lower(t->name2.empty() ? t->name1 : t->name2));
    groups.push_back(std::move(g));
  }
  auto find = [&](const std::string& key) -> int {
    std::string k = Lower(key);
    for (size_t i = 0; i < groups.size(); ++i)
      if (std::find(groups[i].members.begin(), groups[i].members.end(), k) != groups[i].members.end())
        return static_cast<int>(i);
    Group g;
    g.text = QuoteName(key);
    g.members.push_back(k);
    groups.push_back(std::move(g));
    return static_cast<int>(groups.size()) - 1;
  };

  // Join rows between the same two tables with the same kind of join are
  // one join whose conditions are ANDed.
  struct JoinSpec {
    std::string left, right;
    int kind;
    std::vector<std::string> conditions;
  };
  std::vector<JoinSpec> specs;
  for (const Row* j : joins) {
    int kind = j->flag.value_or(1);
    auto it = std::find_if(specs.begin(), specs.end(), [&](const JoinSpec& s) {
      return Lower(s.left) == Lower(j->name1) && Lower(s.right) == Lower(j->name2) && s.kind == kind;
    });
    if (it == specs.end()) {
      specs.push_back(JoinSpec{j->name1, j->name2, kind, {}});
      it = specs.end() - 1;
    }
    it->conditions.push_back(j->expression);
  }
  for (const auto& s : specs) {
    std::string condition;
    if (s.conditions.size() == 1) {
      condition = s.conditions[0];
    } else {
      std::vector<std::string> parts;
      for (const auto& c : s.conditions) parts.push_back("(" + c + ")");
      condition = Join(parts, " AND ");
    }
    const char* kind = s.kind == 2 ? "LEFT" : s.kind == 3 ? "RIGHT" : "INNER";
    int l = find(s.left);
    int r = find(s.right);
    if (l == r) {  // both tables already joined: add the condition to that group
      groups[static_cast<size_t>(l)].text += " AND (" + condition + ")";
      continue;
    }
    auto side = [](const Group& g) { return g.isJoin ? "(" + g.text + ")" : g.text; };
    std::string text = side(groups[static_cast<size_t>(l)]) + " " + kind + " JOIN " +
                       side(groups[static_cast<size_t>(r)]) + " ON " + condition;
    int keep = std::min(l, r), drop = std::max(l, r);
    auto& k = groups[static_cast<size_t>(keep)];
    auto& d = groups[static_cast<size_t>(drop)];
    k.members.insert(k.members.end(), d.members.begin(), d.members.end());
    k.text = std::move(text);
    k.isJoin = true;
    groups.erase(groups.begin() + drop);
  }
  std::vector<std::string> items;
  for (const auto& g : groups) items.push_back(g.text);
  return Join(items, ", ");
}

}  // namespace

namespace {

bool PlainIdentifier(std::string_view name) {
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_')) plain = false;
  return plain;
}

// How a name is written when it is already Jet SQL: parts joined by '!' or
// '.', each a plain identifier or a bracketed name without ']' inside
// ("[Beginning Date]", "[Forms]![Orders]![OrderID]", "Forms!Orders!OrderID").
// Returns the number of parts, 0 when the text is not such a path, and
// whether any part is bracketed.
size_t PathParts(std::string_view name, bool& bracketed) {
  bracketed = false;
  size_t parts = 0, i = 0;
  while (true) {
    size_t end;
    if (i < name.size() && name[i] == '[') {
      end = name.find(']', i + 1);
      if (end == std::string_view::npos || end == i + 1) return 0;
      if (name.substr(i + 1, end - i - 1).find('[') != std::string_view::npos) return 0;
      bracketed = true;
      ++end;
    } else {
      end = i;
      while (end < name.size() && name[end] != '!' && name[end] != '.') ++end;
      if (!PlainIdentifier(name.substr(i, end - i))) return 0;
    }
    ++parts;
    if (end == name.size()) return parts;
    if (name[end] != '!' && name[end] != '.') return 0;
    i = end + 1;
  }
}

}  // namespace

std::string QuoteName(const std::string& name) {
  if (PlainIdentifier(name)) return name;
  // A name the catalogue already holds in brackets stays as it is: a
  // second pair would make it another name ("[[Beginning Date]]").
  bool bracketed = false;
  if (PathParts(name, bracketed) && bracketed) return name;
  return "[" + name + "]";
}

namespace {

// A stored query's catalogue rows sorted by what each says.
struct QueryParts {
  int type = kSelect;
  const Row* typeRow = nullptr;
  int flags = 0;
  const Row* flagRow = nullptr;
  const Row* remote = nullptr;
  std::vector<const Row*> params, tables, columns, joins, groupBy, orderBy;
  std::vector<std::string> where, having;
};

QueryParts SortRows(const std::vector<Row>& rows) {
  QueryParts q;
  for (const auto& r : rows) {
    switch (r.attribute) {
      case kType:
        q.typeRow = &r;
        q.type = r.flag.value_or(kSelect);
        break;
      case kParameter:
        q.params.push_back(&r);
        break;
      case kFlags:
        q.flagRow = &r;
        q.flags = r.flag.value_or(0);
        break;
      case kRemoteDb:
        q.remote = &r;
        break;
      case kTable:
        q.tables.push_back(&r);
        break;
      case kColumn:
        q.columns.push_back(&r);
        break;
      case kJoin:
        q.joins.push_back(&r);
        break;
      case kWhere:
        q.where.push_back(r.expression);
        break;
      case kGroupBy:
        q.groupBy.push_back(&r);
        break;
      case kHaving:
        q.having.push_back(r.expression);
        break;
      case kOrderBy:
        q.orderBy.push_back(&r);
        break;
      default:
        break;
    }
  }
  return q;
}

// The query's type as the object model numbers it.
int DaoQueryType(int type) {
  switch (type) {
    case kMakeTable:
      return 80;
    case kAppend:
      return 64;
    case kUpdate:
      return 48;
    case kDelete:
      return 32;
    case kCrosstab:
      return 16;
    case kDataDefinition:
      return 96;
    case kPassThrough:
      return 112;
    case kUnion:
      return 128;
    default:  // select, and anything unknown
      return 0;
  }
}

// "PARAMETERS a Text, b Long;" and a line break, or nothing.
std::string ParametersClause(const std::vector<const Row*>& params) {
  if (params.empty()) return "";
  std::vector<std::string> items;
  for (const Row* p : params) {
    // A parameter may be named by a path to a form's control
    // (Forms!Orders!OrderID): its parts are kept as they are written.
    bool bracketed = false;
    std::string name = PathParts(p->name1, bracketed) > 1 ? p->name1 : QuoteName(p->name1);
    items.push_back(name + " " + ParameterType(p->flag.value_or(0)));
  }
  return "PARAMETERS " + Join(items, ", ") + ";" + kNewLine;
}

// The two SELECTs of a union, joined (ALL when the flags say so).
std::string UnionText(const QueryParts& q, const std::vector<std::string>& orderItems) {
  std::string part1, part2, sql;
  for (const Row* t : q.tables) {
    if (t->name2 == "X7YZ_____1")
      part1 = t->expression;
    else if (t->name2 == "X7YZ_____2")
      part2 = t->expression;
  }
  sql += part1;
  if (!part1.empty() && part1.back() != '\n') sql += kNewLine;
  sql += (q.flags & kSelectStar) ? "UNION ALL" : "UNION";
  sql += kNewLine;
  sql += part2;
  if (!orderItems.empty()) sql += kNewLine + std::string("ORDER BY ") + Join(orderItems, ", ");
  return sql;
}

// DISTINCT, DISTINCTROW and TOP n [PERCENT], each followed by a blank.
std::string Predicate(const QueryParts& q) {
  std::string predicate;
  if (q.flags & kDistinct) predicate += "DISTINCT ";
  if (q.flags & kDistinctRow) predicate += "DISTINCTROW ";
  if (q.flags & kTop) {
    const Row* f = q.flagRow;
    std::string n = f && !f->name1.empty() ? f->name1 : f ? f->expression : "";
    predicate += "TOP " + n + ((q.flags & kPercent) ? " PERCENT " : " ");
  }
  return predicate;
}

}  // namespace

Query BuildQuery(const std::vector<Row>& rows) {
  Query q;
  // A query without rows (a damaged catalogue) has no text to rebuild.
  if (rows.empty()) return q;
  const QueryParts parts = SortRows(rows);
  const int type = parts.type;
  const int flags = parts.flags;
  const Row* typeRow = parts.typeRow;
  q.daoType = DaoQueryType(type);
  q.returnsRecords = type == kSelect || type == kCrosstab || type == kUnion || type == kPassThrough;

  // Statements kept as text.
  if (type == kDataDefinition || type == kPassThrough) {
    if (typeRow) {
      q.sql = typeRow->expression;
      if (type == kPassThrough) q.connect = typeRow->name1;
    }
    return q;
  }

  std::string sql = ParametersClause(parts.params);
  std::vector<std::string> orderItems;
  for (const Row* o : parts.orderBy) {
    std::string item = o->expression;
    if (Lower(o->name1) == "d") item += " DESC";
    orderItems.push_back(item);
  }

  if (type == kUnion) {
    q.sql = sql + UnionText(parts, orderItems) + ";";
    return q;
  }

  std::string from = BuildFrom(parts.tables, parts.joins);
  if (parts.remote) {
    from += " IN '" + parts.remote->name1 + "'";
    if (!parts.remote->expression.empty()) from += "[" + parts.remote->expression + "]";
  }
  std::string target;
  if (typeRow && !typeRow->name1.empty()) {
    target = QuoteName(typeRow->name1);
    if (!typeRow->name2.empty()) target += " IN '" + typeRow->name2 + "'";
  }
  const std::string predicate = Predicate(parts);

  std::vector<std::string> selectItems, transformItems, pivotItems, assignments, targets;
  if ((flags & kSelectStar) && type != kUpdate) selectItems.push_back("*");
  for (const Row* c : parts.columns) {
    if (type == kCrosstab) {
      int f = c->flag.value_or(0);
      if (f == kCrosstabPivot)
        pivotItems.push_back(c->expression);
      else if (f == kCrosstabRowHeading)
        selectItems.push_back(ColumnItem(*c));
      else
        transformItems.push_back(ColumnItem(*c));
    } else if (type == kUpdate) {
      assignments.push_back(c->name2 + " = " + c->expression);
    } else {
      selectItems.push_back(ColumnItem(*c));
      if (type == kAppend && !c->name2.empty()) targets.push_back(QuoteName(c->name2));
    }
  }
  std::vector<std::string> groupItems;
  for (const Row* g : parts.groupBy)
    if (!(type == kCrosstab && g->flag.value_or(0) == kCrosstabPivot)) groupItems.push_back(g->expression);

  auto tail = [&](std::string& s) {
    if (!parts.where.empty()) s += kNewLine + std::string("WHERE ") + Join(parts.where, " AND ");
    if (!groupItems.empty()) s += kNewLine + std::string("GROUP BY ") + Join(groupItems, ", ");
    if (!parts.having.empty()) s += kNewLine + std::string("HAVING ") + Join(parts.having, " AND ");
    if (!orderItems.empty()) s += kNewLine + std::string("ORDER BY ") + Join(orderItems, ", ");
  };

  switch (type) {
    case kUpdate:
      sql += "UPDATE " + from;
      if (!assignments.empty()) sql += kNewLine + std::string("SET ") + Join(assignments, ", ");
      tail(sql);
      break;
    case kDelete:
      sql += "DELETE " + predicate + (selectItems.empty() ? std::string("*") : Join(selectItems, ", "));
      if (!from.empty()) sql += kNewLine + std::string("FROM ") + from;
      tail(sql);
      break;
    case kAppend:
      sql += "INSERT INTO " + target;
      if (!targets.empty()) sql += " ( " + Join(targets, ", ") + " )";
      if (parts.tables.empty()) {
        sql += kNewLine + std::string("VALUES (") + Join(selectItems, ", ") + ")";
      } else {
        sql += kNewLine + std::string("SELECT ") + predicate + Join(selectItems, ", ");
        sql += kNewLine + std::string("FROM ") + from;
        tail(sql);
      }
      break;
    case kCrosstab:
      sql += "TRANSFORM " + Join(transformItems, ", ") + kNewLine;
      sql += "SELECT " + predicate + Join(selectItems, ", ");
      if (!from.empty()) sql += kNewLine + std::string("FROM ") + from;
      tail(sql);
      if (!pivotItems.empty()) sql += kNewLine + std::string("PIVOT ") + Join(pivotItems, ", ");
      break;
    default:  // select and make-table
      sql += "SELECT " + predicate + Join(selectItems, ", ");
      if (type == kMakeTable) sql += " INTO " + target;
      if (!from.empty()) sql += kNewLine + std::string("FROM ") + from;
      tail(sql);
      break;
  }
  if (flags & kOwnerAccess) sql += kNewLine + std::string("WITH OWNERACCESS OPTION");
  q.sql = sql + ";";
  return q;
}

}  // namespace access_engine::queries
