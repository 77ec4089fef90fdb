#include "engine/sqlite/JetCatalog.h"

#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

jet::Type JetType(int32_t fieldType) {
  switch (fieldType) {
    case dao::dbBoolean:
      return jet::Type::Bool;
    case dao::dbByte:
    case dao::dbInteger:
    case dao::dbLong:
    case dao::dbBigInt:
      return jet::Type::Int;
    case dao::dbSingle:
      return jet::Type::Single;
    case dao::dbDouble:
    case dao::dbCurrency:
    case dao::dbFloat:
    case dao::dbNumeric:
    case dao::dbDecimal:
      return jet::Type::Real;
    case dao::dbText:
    case dao::dbMemo:
    case dao::dbChar:
    case dao::dbGUID:
      return jet::Type::Text;
    case dao::dbDate:
    case dao::dbTime:
    case dao::dbTimeStamp:
      return jet::Type::Date;
    case dao::dbBinary:
    case dao::dbVarBinary:
    case dao::dbLongBinary:
      return jet::Type::Binary;
    default:
      return jet::Type::Any;
  }
}

std::optional<std::vector<jet::Column>> EngineCatalog::Columns(const std::string& name) const {
  if (auto t = db_.FindTable(name)) {
    std::vector<jet::Column> out;
    for (const auto& f : t->fields) out.push_back({f->name, JetType(f->type)});
    return out;
  }
  if (auto q = db_.FindQuery(name)) {
    // A query read by another query: its result columns, as its own
    // translation gives them. Only a query that has a view can be read.
    if (!q->hasView || depth_ >= 16) return std::nullopt;
    ++depth_;
    jet::Options options;
    options.catalog = this;
    jet::Translation t = jet::TranslateQuery(q->sql, options);
    --depth_;
    if (!t.exact) return std::nullopt;
    return t.columns;
  }
  return std::nullopt;
}

namespace {

// A text in double quotes that is also the name of a field of a table the
// query names: Jet reads it as text, SQLite (and the tools that wrote a
// view imported from another database) as the field. Either reading may be
// what the author meant, so no view is made for it.
std::string AmbiguousQuotedName(const DbCore& db, const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<std::shared_ptr<TableModel>> named;
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Word || t.kind == TokenKind::Quoted)
      if (auto table = db.FindTable(t.value)) named.push_back(table);
  for (const Token& t : tokens) {
    if (t.kind != TokenKind::Quoted || t.text.empty() || t.text.front() != '"') continue;
    for (const auto& table : named)
      for (const auto& f : table->fields)
        if (SameName(f->name, t.value))
          return "\"" + t.value + "\" is text in Jet SQL but also the name of field '" + table->name + "." + f->name +
                 "': write [" + t.value + "] for the field or '" + t.value + "' for the text";
  }
  return "";
}

}  // namespace

jet::Translation TranslateView(const DbCore& db, const std::string& jetSql) {
  EngineCatalog catalog(db);
  jet::Options options;
  options.catalog = &catalog;
  jet::Translation t = jet::TranslateQuery(jetSql, options);
  if (t.exact) {
    std::string ambiguous = AmbiguousQuotedName(db, jetSql);
    if (!ambiguous.empty()) {
      t.exact = false;
      t.sql.clear();
      t.reason = ambiguous;
    }
  }
  return t;
}

}  // namespace sqlite_engine
