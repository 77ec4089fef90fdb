// Which dialect a Script line is written in (Jet or SQLite), and the
// catalogue held in memory: the parts of the translator that do not write
// any engine's SQL.
#include <functional>
#include <set>

#include "jet/Jet.h"
#include "jet/JetAst.h"
#include "jet/JetShared.h"

namespace jet {
namespace {

using namespace shared;

// ---- Script lines -----------------------------------------------------------------

// Functions SQLite does not have under the same name: a call to one marks
// a line as Jet.
bool IsJetOnlyFunction(const std::string& u, size_t args) {
  static const std::set<std::string> names = {
      "IIF",    "NZ",     "ISNULL", "LEN",     "LEFT",  "RIGHT",      "MID",     "UCASE",    "LCASE",
      "SPACE",  "STR",    "VAL",    "CINT",    "CLNG",  "CDBL",       "CSTR",    "CDATE",    "CBOOL",
      "CCUR",   "CSNG",   "CBYTE",  "INT",     "FIX",   "SGN",        "YEAR",    "MONTH",    "DAY",
      "HOUR",   "MINUTE", "SECOND", "WEEKDAY", "NOW",   "DATESERIAL", "DATEADD", "DATEDIFF", "DATEPART",
      "SWITCH", "CHR",    "FIRST",  "LAST",    "STDEV", "STDEVP",     "VAR",     "VARP"};
  // The lookup is case-sensitive, so the name must already be in upper case; HasJetMarker passes
  // it through Upper.
  if (names.count(u)) return true;
  // Date and Time count as Jet's only when called with nothing: Date() marks the line, while
  // date('now') leaves it open.
  return (u == "DATE" || u == "TIME") && args == 0;
}

// Declared ahead because expressions and queries contain each other: a subquery in an expression
// leads to QueryHasJetMarker, which comes back here for its own expressions.
bool HasJetMarker(const Expr& e);

bool QueryHasJetMarker(const Query& q) {
  for (const Select& s : q.parts) {
    // Presence is tested, not the value, so even TOP 0 marks the line.
    if (s.distinctRow || s.top) return true;
    for (const SelectItem& it : s.items)
      if (HasJetMarker(*it.expr)) return true;
    // A std::function because the lambda calls itself: joins nest on both sides, and a marker may
    // sit in an ON condition at any depth.
    std::function<bool(const FromItem&)> from = [&](const FromItem& f) -> bool {
      if (f.kind == FromItem::Kind::Join) return from(*f.left) || from(*f.right) || HasJetMarker(*f.on);
      if (f.kind == FromItem::Kind::Subquery) return QueryHasJetMarker(*f.sub);
      return false;
    };
    for (const FromPtr& f : s.from)
      if (from(*f)) return true;
    if (s.where && HasJetMarker(*s.where)) return true;
    for (const ExprPtr& g : s.groupBy)
      if (HasJetMarker(*g)) return true;
    if (s.having && HasJetMarker(*s.having)) return true;
  }
  // The ordering belongs to the whole query, so it is looked at once, after the parts of a UNION.
  for (const OrderItem& o : q.orderBy)
    if (HasJetMarker(*o.expr)) return true;
  return false;
}

// Kinds that settle the question return at once. The others break out of the switch, so their
// operands and subquery are still searched.
bool HasJetMarker(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Date:
    case Expr::Kind::Bool:
      return true;
    case Expr::Kind::Name:
      if (e.bang) return true;
      break;
    case Expr::Kind::Binary:
      // SQLite has & too, as a bitwise and, but an unmarked line with a & b is read as Jet's
      // concatenation.
      if (e.text == "&" || e.text == "\\" || e.text == "^" || e.text == "Mod" || e.text == "Xor" || e.text == "Eqv" ||
          e.text == "Imp")
        return true;
      break;
    case Expr::Kind::Like:
      // Just a literal pattern can tell: LIKE 'a*' marks the line, LIKE 'a%' does not, and a
      // pattern taken from a field leaves the decision to the operands.
      if (e.args[1]->kind == Expr::Kind::String && e.args[1]->text.find_first_of("*?#[") != std::string::npos)
        return true;
      break;
    case Expr::Kind::Call:
      if (IsJetOnlyFunction(Upper(e.text), e.args.size())) return true;
      break;
    default:
      break;
  }
  // An argument slot may be null and is then skipped.
  for (const ExprPtr& a : e.args)
    if (a && HasJetMarker(*a)) return true;
  if (e.sub && QueryHasJetMarker(*e.sub)) return true;
  return false;
}

// One marker anywhere in the statement is enough. Type names are compared exactly, so they match
// when the statement holds them in upper case.
bool StatementHasJetMarker(const Statement& st) {
  static const std::set<std::string> jetTypes = {
      "COUNTER",      "AUTOINCREMENT", "YESNO",      "LOGICAL",  "LOGICAL1", "MEMO",      "LONGTEXT",   "LONGCHAR",
      "NOTE",         "LONG",          "SHORT",      "BYTE",     "SINGLE",   "OLEOBJECT", "LONGBINARY", "GENERAL",
      "ALPHANUMERIC", "IEEESINGLE",    "IEEEDOUBLE", "INTEGER1", "INTEGER2", "INTEGER4"};
  if (st.query && QueryHasJetMarker(*st.query)) return true;
  for (const ExprPtr& v : st.values)
    if (HasJetMarker(*v)) return true;
  for (const auto& s : st.sets)
    if (HasJetMarker(*s.second)) return true;
  if (st.where && HasJetMarker(*st.where)) return true;
  if (st.deleteFields) return true;
  for (const ColumnDef& c : st.columnDefs) {
    if (jetTypes.count(c.typeName)) return true;
    if (c.typeName == "TEXT" && !c.typeArgs.empty()) return true;  // SQLite's TEXT takes no size
    if (c.defaultValue && HasJetMarker(*c.defaultValue)) return true;
  }
  if (st.kind == Statement::Kind::DropIndex) return true;  // DROP INDEX i ON t is Jet's form
  if (st.kind == Statement::Kind::CreateIndex && !st.indexOption.empty()) return true;
  return false;
}

// True when the text holds a SQLite comment (-- or /* outside quotes and
// brackets): Jet has none, so the line is SQLite's.
bool HasSqlComment(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      // Jumps to the closing character, so a -- inside quotes is not seen. A doubled quote needs
      // no special case: in 'it''s' the first string ends at the second quote and the next begins
      // right after it.
      char close = c == '[' ? ']' : c;
      size_t end = s.find(close, i + 1);
      // An unclosed quote swallows the rest of the text, so no comment can follow it.
      if (end == std::string::npos) return false;
      i = end;
      continue;
    }
    if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') || (c == '/' && i + 1 < s.size() && s[i + 1] == '*'))
      return true;
  }
  return false;
}

}  // namespace

// The key is present but empty, which is what sets a table apart from a query and lets SetKey fill
// it. Adding a name again replaces the entry, its key included.
void MapCatalog::Add(const std::string& name, std::vector<Column> columns) {
  objects_[Upper(name)] = Entry{std::move(columns), RecordKey{}, ""};
}

// Call it after Add. An unknown name, or a query, which holds no key, is silently left as it is.
void MapCatalog::SetKey(const std::string& table, std::vector<std::string> fields) {
  auto it = objects_.find(Upper(table));
  if (it != objects_.end() && it->second.key) it->second.key->fields = std::move(fields);
}

void MapCatalog::AddQuery(const std::string& name, std::vector<Column> columns) {
  objects_[Upper(name)] = Entry{std::move(columns), std::nullopt, ""};
}

// The absent columns are what mark the entry as having no view; WhyNoView tests for that before
// giving the reason.
void MapCatalog::AddQueryWithoutView(const std::string& name, const std::string& reason) {
  objects_[Upper(name)] = Entry{std::nullopt, std::nullopt, reason};
}

// Empty both for an unknown name and for a query without a view. WhyNoView tells the two apart.
std::optional<std::vector<Column>> MapCatalog::Columns(const std::string& name) const {
  auto it = objects_.find(Upper(name));
  if (it == objects_.end()) return std::nullopt;
  return it->second.columns;
}

std::optional<RecordKey> MapCatalog::KeyOf(const std::string& name) const {
  auto it = objects_.find(Upper(name));
  if (it == objects_.end()) return std::nullopt;
  return it->second.key;
}

std::optional<std::string> MapCatalog::WhyNoView(const std::string& name) const {
  auto it = objects_.find(Upper(name));
  if (it == objects_.end() || it->second.columns) return std::nullopt;
  return it->second.whyNoView;
}

// Keeps a chain of queries readable as one sentence. With query A and the reason "it reads query
// [B], which has no view: R", the result is "it reads query [A], which reads query [B], which has
// no view: R".
std::string ReadsQueryWithoutView(const std::string& query, const std::string& reason) {
  static const std::string chained = "it reads query [";
  if (reason.compare(0, chained.size(), chained) == 0)
    return chained + query + "], which reads query [" + reason.substr(chained.size());
  return chained + query + "], which has no view: " + reason;
}

Dialect ScriptLineDialect(const std::string& line) {
  const std::string text = Trimmed(line);
  static const std::string marker = "/*jet*/";
  // Tested before HasSqlComment, which would take the marker itself for a SQLite comment and
  // settle on the wrong dialect.
  if (text.size() >= marker.size() && Upper(text.substr(0, marker.size())) == Upper(marker)) return Dialect::Jet;
  if (HasSqlComment(text)) return Dialect::Sqlite;
  try {
    // A line that parses but shows no marker is valid in both dialects as far as can be told, and
    // goes to SQLite.
    Statement st = ParseStatement(text);
    return StatementHasJetMarker(st) ? Dialect::Jet : Dialect::Sqlite;
  } catch (const JetError&) {
    return Dialect::Sqlite;  // not Jet SQL: the engine's own text
  }
}

ScriptLine TranslateScriptLine(const std::string& line, const Options& options) {
  ScriptLine out;
  out.dialect = ScriptLineDialect(line);
  if (out.dialect == Dialect::Sqlite) {
    out.translation.exact = true;
    // The line is passed on as given, not even trimmed.
    out.translation.sql = line;
    return out;
  }
  std::string text = Trimmed(line);
  static const std::string marker = "/*jet*/";
  // The marker has done its work in ScriptLineDialect and is cut off, so the translator sees the
  // statement alone.
  if (text.size() >= marker.size() && Upper(text.substr(0, marker.size())) == Upper(marker))
    text = text.substr(marker.size());
  out.translation = TranslateStatement(text, options);
  return out;
}

}  // namespace jet
