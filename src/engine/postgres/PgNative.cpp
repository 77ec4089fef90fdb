// Objects in PostgreSQL's own words: what the object model has no place
// for, read from pg_catalog as the statements that make it again
// (NativeSchema), and one such statement checked and run (CreateNative).
//
// A text comes back from a form, which may hold anything: before it runs it
// must be exactly one statement of the object's kind, naming the object and
// (for an index, a constraint, a trigger or a comment) its table without a
// schema, so it lands in the database's own schema. It is sent through the
// extended protocol, which takes one statement and no more, inside a
// savepoint; what it made is checked against what it claims before the
// savepoint is released.
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/postgres/PgCore.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"

namespace pg_engine {

namespace err = sqlite_engine::err;
using sqlite_engine::Printable;

namespace {

using Params = std::vector<std::optional<std::string>>;

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : sep) + item;
  return out;
}

// ---- Reading a statement's words -------------------------------------------------------

enum class Word { Name, QuotedName, String, Number, Punct, End };

struct Lexeme {
  Word kind = Word::End;
  std::string text;  // a name folded to lower case as PostgreSQL folds it; a quoted name as written
  int depth = 0;     // parentheses open before it
};

bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool NamePart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// The words of a statement the way PostgreSQL's scanner splits them:
// comments (nested /* */ too) skipped, quoted names with "" inside, strings
// (E'...' with backslashes, '' inside), dollar-quoted bodies. Nothing after
// an unterminated string, name or comment is trusted: nullopt.
std::optional<std::vector<Lexeme>> Words(const std::string& sql) {
  std::vector<Lexeme> out;
  const size_t n = sql.size();
  size_t i = 0;
  int depth = 0;
  auto push = [&](Word kind, std::string text) {
    const bool opens = kind == Word::Punct && text == "(", closes = kind == Word::Punct && text == ")";
    if (closes) --depth;
    out.push_back({kind, std::move(text), depth});
    if (opens) ++depth;
  };
  while (i < n) {
    const unsigned char c = sql[i];
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int nest = 0;
      do {
        if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
          ++nest;
          i += 2;
        } else if (i + 1 < n && sql[i] == '*' && sql[i + 1] == '/') {
          --nest;
          i += 2;
        } else if (i < n) {
          ++i;
        } else {
          return std::nullopt;
        }
      } while (nest > 0);
    } else if (c == '"') {
      std::string name;
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;
        if (sql[i] == '"') {
          if (i + 1 < n && sql[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        name += sql[i];
      }
      push(Word::QuotedName, name);
    } else if (c == '\'' ||
               ((c == 'e' || c == 'E' || c == 'b' || c == 'B' || c == 'x' || c == 'X' || c == 'n' || c == 'N') &&
                i + 1 < n && sql[i + 1] == '\'')) {
      const bool escapes = c == 'e' || c == 'E';
      if (c != '\'') ++i;
      std::string text;
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;
        if (escapes && sql[i] == '\\' && i + 1 < n) {
          text += sql[++i];
          continue;
        }
        if (sql[i] == '\'') {
          if (i + 1 < n && sql[i + 1] == '\'') {
            text += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        text += sql[i];
      }
      push(Word::String, text);
    } else if (c == '$' && (i + 1 >= n || !std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      size_t j = i + 1;
      while (j < n && sql[j] != '$' && NamePart(static_cast<unsigned char>(sql[j])) && sql[j] != '$') ++j;
      if (j >= n || sql[j] != '$') return std::nullopt;  // a lone '$' is no word of a statement here
      const std::string tag = sql.substr(i, j - i + 1);
      const size_t end = sql.find(tag, j + 1);
      if (end == std::string::npos) return std::nullopt;
      push(Word::String, sql.substr(j + 1, end - j - 1));
      i = end + tag.size();
    } else if (NameStart(c)) {
      size_t j = i;
      while (j < n && NamePart(static_cast<unsigned char>(sql[j]))) ++j;
      std::string name = sql.substr(i, j - i);
      for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      push(Word::Name, name);
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '.')) ++j;
      push(Word::Number, sql.substr(i, j - i));
      i = j;
    } else {
      push(Word::Punct, std::string(1, static_cast<char>(c)));
      ++i;
    }
    if (depth < 0) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  // One statement: a ';' may only end it, or end a statement inside a
  // function's BEGIN ATOMIC ... END body (where CASE ... END nests).
  bool atomic = false;
  int cases = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const Lexeme& l = out[k];
    if (l.kind == Word::Name && l.text == "begin" && k + 1 < out.size() && out[k + 1].kind == Word::Name &&
        out[k + 1].text == "atomic") {
      atomic = true;
      cases = 0;
    } else if (atomic && l.kind == Word::Name && l.text == "case") {
      ++cases;
    } else if (atomic && l.kind == Word::Name && l.text == "end") {
      if (cases > 0)
        --cases;
      else
        atomic = false;
    } else if (l.kind == Word::Punct && l.text == ";" && !atomic) {
      if (k + 1 != out.size()) return std::nullopt;
      out.pop_back();
    }
  }
  if (atomic) return std::nullopt;
  out.push_back({Word::End, "", 0});
  return out;
}

// Walks the words of a statement's head.
class Head {
 public:
  explicit Head(const std::vector<Lexeme>& words) : w_(words) {}
  bool Key(const char* word) {
    if (w_[k_].kind == Word::Name && w_[k_].text == word) {
      ++k_;
      return true;
    }
    return false;
  }
  bool Punct(const char* p) {
    if (w_[k_].kind == Word::Punct && w_[k_].text == p) {
      ++k_;
      return true;
    }
    return false;
  }
  // A name without a schema that is exactly `name` as PostgreSQL reads it.
  bool Object(const std::string& name) {
    const Lexeme& l = w_[k_];
    if ((l.kind != Word::Name && l.kind != Word::QuotedName) || l.text != name) return false;
    ++k_;
    return !(w_[k_].kind == Word::Punct && w_[k_].text == ".");
  }
  // `name` and the '.' after it (a column's table).
  bool Qualifier(const std::string& name) {
    const Lexeme& l = w_[k_];
    if ((l.kind != Word::Name && l.kind != Word::QuotedName) || l.text != name) return false;
    if (!(w_[k_ + 1].kind == Word::Punct && w_[k_ + 1].text == ".")) return false;
    k_ += 2;
    return true;
  }
  bool PeekPunct(const char* p) const { return w_[k_].kind == Word::Punct && w_[k_].text == p; }
  bool PeekName() const { return w_[k_].kind == Word::Name; }
  bool AtEnd() const { return w_[k_].kind == Word::End; }
  // Moves to the first word `word` outside parentheses; false at the end.
  bool SkipTo(const char* word) {
    for (; w_[k_].kind != Word::End; ++k_)
      if (w_[k_].depth == 0 && w_[k_].kind == Word::Name && w_[k_].text == word) return true;
    return false;
  }
  // True when the word `word` stands outside parentheses from here on.
  bool Ahead(const char* word) const {
    for (size_t k = k_; w_[k].kind != Word::End; ++k)
      if (w_[k].depth == 0 && w_[k].kind == Word::Name && w_[k].text == word) return true;
    return false;
  }
  // True when a ',' stands outside parentheses from here on (a second
  // action of ALTER TABLE).
  bool CommaAhead() const {
    for (size_t k = k_; w_[k].kind != Word::End; ++k)
      if (w_[k].depth == 0 && w_[k].kind == Word::Punct && w_[k].text == ",") return true;
    return false;
  }
  bool String() {
    if (w_[k_].kind == Word::String) {
      ++k_;
      return true;
    }
    return false;
  }

 private:
  const std::vector<Lexeme>& w_;
  size_t k_ = 0;
};

// Why the text is not the one statement its object claims, or "" when it is.
std::string HeadRefusal(const dao::NativeObject& o, const std::vector<Lexeme>& words) {
  Head h(words);
  const std::string& name = o.name;
  const std::string& table = o.table;
  auto refuse = [&](const std::string& what) { return "its text is not " + what; };
  if (o.type == "table") {
    const std::string want = "one CREATE TABLE of '" + name + "' with its columns";
    if (!h.Key("create")) return refuse(want);
    h.Key("unlogged");
    if (!h.Key("table") || !h.Object(name) || !h.PeekPunct("(")) return refuse(want);
    // A table of its own: not a child of another (which would put its rows
    // into that table's). It may be partitioned (PARTITION BY after its
    // columns); its partitions are objects of their own.
    if (h.Ahead("inherits")) return refuse(want + " that inherits from no other table");
    if (h.SkipTo("partition") && !(h.Key("partition") && h.Key("by")))
      return refuse(want + " that is no partition of another");
    return "";
  }
  if (o.type == "partition") {
    const std::string want = "one CREATE TABLE '" + name + "' PARTITION OF '" + table + "' FOR VALUES or DEFAULT";
    if (!h.Key("create")) return refuse(want);
    h.Key("unlogged");
    if (!h.Key("table") || !h.Object(name) || !h.Key("partition") || !h.Key("of") || !h.Object(table))
      return refuse(want);
    // Column constraints in parentheses may follow, then the bounds.
    if (h.PeekPunct("(")) {
      if (h.Ahead("for"))
        h.SkipTo("for");
      else if (!h.SkipTo("default"))
        return refuse(want);
    }
    if (!(h.Key("default") || (h.Key("for") && h.Key("values")))) return refuse(want);
    if (h.Ahead("inherits")) return refuse(want);
    return "";
  }
  if (o.type == "index") {
    const std::string want = "one CREATE INDEX of '" + name + "' on '" + table + "'";
    if (!h.Key("create")) return refuse(want);
    h.Key("unique");
    if (!h.Key("index") || !h.Object(name) || !h.Key("on")) return refuse(want);
    h.Key("only");
    if (!h.Object(table)) return refuse(want);
    return "";
  }
  if (o.type == "view") {
    const std::string want = "one CREATE VIEW of '" + name + "'";
    if (!h.Key("create") || !h.Key("view") || !h.Object(name)) return refuse(want);
    if (h.PeekPunct("(") && !h.SkipTo("as")) return refuse(want);
    if (h.Key("with") && !h.SkipTo("as")) return refuse(want);
    if (!h.Key("as")) return refuse(want);
    return "";
  }
  if (o.type == "trigger") {
    const std::string want = "one CREATE TRIGGER of '" + name + "' on '" + table + "'";
    if (!h.Key("create")) return refuse(want);
    h.Key("constraint");
    if (!h.Key("trigger") || !h.Object(name) || !h.SkipTo("on") || !h.Key("on") || !h.Object(table))
      return refuse(want);
    return "";
  }
  if (o.type == "function") {
    const std::string want = "one CREATE FUNCTION or PROCEDURE of '" + name + "'";
    if (!h.Key("create") || !(h.Key("function") || h.Key("procedure")) || !h.Object(name) || !h.PeekPunct("("))
      return refuse(want);
    return "";
  }
  if (o.type == "type") {
    const std::string want = "one CREATE TYPE of '" + name + "' AS ENUM";
    if (!h.Key("create") || !h.Key("type") || !h.Object(name) || !h.Key("as") || !h.Key("enum")) return refuse(want);
    return "";
  }
  if (o.type == "domain") {
    const std::string want = "one CREATE DOMAIN of '" + name + "'";
    if (!h.Key("create") || !h.Key("domain") || !h.Object(name) || !h.Key("as")) return refuse(want);
    return "";
  }
  if (o.type == "sequence") {
    const std::string want = "one CREATE SEQUENCE of '" + name + "'";
    if (!h.Key("create") || !h.Key("sequence") || !h.Object(name) || h.PeekPunct("(")) return refuse(want);
    return "";
  }
  if (o.type == "constraint" || o.type == "foreign key") {
    const bool foreign = o.type == "foreign key";
    const std::string want = std::string("one ALTER TABLE '") + table + "' ADD CONSTRAINT '" + name + "' " +
                             (foreign ? "FOREIGN KEY" : "CHECK, UNIQUE, PRIMARY KEY or EXCLUDE");
    if (!h.Key("alter") || !h.Key("table")) return refuse(want);
    h.Key("only");
    if (!h.Object(table) || !h.Key("add") || !h.Key("constraint") || !h.Object(name)) return refuse(want);
    if (foreign ? !h.Key("foreign") : !(h.Key("check") || h.Key("unique") || h.Key("primary") || h.Key("exclude")))
      return refuse(want);
    if (h.CommaAhead()) return refuse(want + " and nothing else");
    return "";
  }
  if (o.type == "comment") {
    const std::string want = "one COMMENT ON '" + name + "'";
    if (!h.Key("comment") || !h.Key("on")) return refuse(want);
    if (h.Key("column")) {
      if (name.size() <= table.size() || name.compare(0, table.size() + 1, table + ".") != 0) return refuse(want);
      if (!h.Qualifier(table) || !h.Object(name.substr(table.size() + 1))) return refuse(want);
    } else if (!((h.Key("table") || h.Key("view")) && name == table && h.Object(table))) {
      return refuse(want);
    }
    if (!h.Key("is") || !(h.String() || h.Key("null")) || !h.AtEnd()) return refuse(want);
    return "";
  }
  return "PostgreSQL has no objects of that kind here";
}

// Sequences of their own (not an identity's, not a serial column's); a
// sequence owned by a column has that ownership named in notKept.
std::vector<dao::NativeObject> NativeSequences(Connection& c, const Params& schema,
                                               const std::set<std::string>& serialSequences,
                                               std::vector<std::string>& notKept) {
  std::vector<dao::NativeObject> out;
  Result sq = c.Exec(
      "SELECT c.relname, format_type(s.seqtypid, NULL), s.seqstart, s.seqincrement, s.seqmin, s.seqmax, "
      "s.seqcache, s.seqcycle, EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND "
      "d.objid = c.oid AND d.deptype = 'a') FROM pg_class c JOIN pg_sequence s ON s.seqrelid = c.oid JOIN "
      "pg_namespace n ON n.oid "
      "= c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'S' AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE "
      "d.classid = 'pg_class'::regclass AND d.objid = c.oid AND d.deptype IN ('i', 'e')) ORDER BY c.oid",
      schema);
  for (int i = 0; i < sq.Rows(); ++i) {
    const std::string name = sq.Text(i, 0);
    if (serialSequences.count(name)) continue;
    if (sq.Bool(i, 8)) notKept.push_back("the ownership of sequence '" + name + "' by its column");
    out.push_back({"sequence", name, name,
                   "CREATE SEQUENCE " + Ident(name) + " AS " + sq.Text(i, 1) + " START WITH " + sq.Text(i, 2) +
                       " INCREMENT BY " + sq.Text(i, 3) + " MINVALUE " + sq.Text(i, 4) + " MAXVALUE " + sq.Text(i, 5) +
                       " CACHE " + sq.Text(i, 6) + (sq.Bool(i, 7) ? " CYCLE" : "")});
  }
  return out;
}

// Comments on tables, views and their columns; notCatalogue leaves out the
// catalogue's own tables.
std::vector<dao::NativeObject> NativeComments(Connection& c, const Params& schema, const std::string& notCatalogue) {
  std::vector<dao::NativeObject> out;
  Result cm = c.Exec(
      "SELECT c.relname, a.attname, d.description, c.relkind FROM pg_description d JOIN pg_class c ON d.classoid = "
      "'pg_class'::regclass AND d.objoid = c.oid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN "
      "pg_attribute a ON a.attrelid = c.oid AND a.attnum = d.objsubid AND d.objsubid > 0 WHERE n.nspname = $1 AND "
      "c.relkind IN ('r', 'p', 'v') AND (d.objsubid = 0 OR a.attname IS NOT NULL)" +
          notCatalogue + " ORDER BY c.oid, d.objsubid",
      schema);
  for (int i = 0; i < cm.Rows(); ++i) {
    const std::string rel = cm.Text(i, 0);
    if (cm.IsNull(i, 1))
      out.push_back({"comment", rel, rel,
                     std::string("COMMENT ON ") + (cm.Text(i, 3) == "v" ? "VIEW " : "TABLE ") + Ident(rel) + " IS " +
                         Literal(cm.Text(i, 2))});
    else
      out.push_back({"comment", rel + "." + cm.Text(i, 1), rel,
                     "COMMENT ON COLUMN " + Ident(rel) + "." + Ident(cm.Text(i, 1)) + " IS " + Literal(cm.Text(i, 2))});
  }
  return out;
}

}  // namespace

// ---- Reading what the model cannot say --------------------------------------------------

std::vector<dao::NativeObject> PgCore::NativeSchema() {
  CheckOpen();
  Connection& c = *conn_;
  const Params schema{schema_};
  // pg_get_indexdef and pg_get_triggerdef name the table with its schema,
  // pg_get_functiondef the function: the texts name neither, so that they
  // make their object in the schema they are run in.
  const std::string prefix = c.Exec("SELECT quote_ident($1) || '.'", schema).Text(0, 0);
  auto unqualify = [&](std::string sql, const std::string& before) {
    const size_t at = sql.find(before + prefix);
    if (at != std::string::npos) sql.erase(at + before.size(), prefix.size());
    return sql;
  };
  const std::string notExtension = "NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = %OID% AND e.deptype = 'e')";
  auto noExt = [&](const std::string& oid) {
    std::string s = notExtension;
    s.replace(s.find("%OID%"), 5, oid);
    return s;
  };
  // This schema's catalogue rows, as Load reads them. The catalogue is the
  // schema "schemora"'s tables, or (for a role that may not make a schema)
  // tables named schemora_* in the database's own schema, which are then
  // none of another tool's.
  const std::string mine = legacy_ ? "$1::text IS NOT NULL" : "f.nsp = $1";
  const std::string cat =
      c.Exec(
           "SELECT CASE WHEN to_regclass('schemora.fields') IS NOT NULL THEN 'schemora.' WHEN to_regclass("
           "quote_ident($1) || '.schemora_fields') IS NOT NULL THEN quote_ident($1) || '.schemora_' ELSE '' END",
           schema)
          .Text(0, 0);
  const bool catalogued = hasCatalogue_ && !cat.empty();
  auto notCatalogue = [&](const std::string& column) -> std::string {
    if (cat.rfind("schemora.", 0) == 0 || cat.empty()) return "";
    return " AND " + column +
           " NOT IN ('schemora_database', 'schemora_fields', 'schemora_indexes', 'schemora_relations', "
           "'schemora_queries', 'schemora_properties')";
  };
  // Tables in an inheritance tree are described their own way: neither
  // they nor their constraints and indexes are made from texts here. A
  // partitioned table is (its text says PARTITION BY); its partitions are
  // objects of their own, made after it, and their columns, constraints
  // and indexes are the parent's.
  auto notInTree = [](const std::string& oid) {
    return " AND NOT EXISTS (SELECT 1 FROM pg_inherits h JOIN pg_class hc ON hc.oid = h.inhrelid WHERE (h.inhrelid "
           "= " +
           oid + " OR h.inhparent = " + oid + ") AND NOT hc.relispartition)";
  };

  std::vector<dao::NativeObject> types, functions, tables, later;
  // What of the schema no object here makes again, named in one note.
  std::vector<std::string> notKept;
  Result gone = c.Exec(
      "SELECT 'the grants on ' || quote_literal(c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = "
      "c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'S') AND c.relacl IS NOT NULL AND " +
          noExt("c.oid") + notCatalogue("c.relname") +
          " UNION ALL SELECT 'the row security of ' || quote_literal(c.relname) FROM pg_class c JOIN pg_namespace n ON "
          "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relrowsecurity"
          " UNION ALL SELECT 'the rule ' || quote_literal(r.rulename) || ' on ' || quote_literal(c.relname) FROM "
          "pg_rewrite r JOIN pg_class c ON c.oid = r.ev_class JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
          "n.nspname = $1 AND r.rulename <> '_RETURN'"
          " UNION ALL SELECT 'the policy ' || quote_literal(p.polname) || ' on ' || quote_literal(c.relname) FROM "
          "pg_policy p JOIN pg_class c ON c.oid = p.polrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
          "n.nspname = $1"
          " UNION ALL SELECT 'the type ' || quote_literal(t.typname) FROM pg_type t JOIN pg_namespace n ON n.oid = "
          "t.typnamespace WHERE n.nspname = $1 AND (t.typtype IN ('r', 'm') OR (t.typtype = 'c' AND (SELECT relkind "
          "FROM pg_class WHERE oid = t.typrelid) = 'c')) AND " +
          noExt("t.oid") +
          " UNION ALL SELECT 'the ' || CASE p.prokind WHEN 'a' THEN 'aggregate ' WHEN 'w' THEN 'window function ' "
          "ELSE 'function ' END || quote_literal(p.proname) || CASE WHEN p.prokind IN ('f', 'p') AND l.lanname NOT IN "
          "('sql', 'plpgsql') THEN ' "
          "in ' || l.lanname ELSE '' END FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN "
          "pg_language l ON l.oid = p.prolang WHERE n.nspname = $1 AND (p.prokind IN ('a', 'w') OR l.lanname NOT IN "
          "('sql', 'plpgsql')) AND " +
          noExt("p.oid") +
          " UNION ALL SELECT 'the extension ' || quote_literal(x.extname) FROM pg_extension x JOIN pg_namespace n ON "
          "n.oid = x.extnamespace WHERE n.nspname = $1 AND x.extname <> 'citext'",
      schema);
  for (int i = 0; i < gone.Rows(); ++i) notKept.push_back(gone.Text(i, 0));

  // Enumerations and domains, which columns may be of.
  Result ty = c.Exec(
      "SELECT t.typname, t.typtype, format_type(t.typbasetype, t.typtypmod), t.typnotnull, t.typdefault, "
      "(SELECT string_agg(quote_literal(enumlabel), ', ' ORDER BY enumsortorder) FROM pg_enum WHERE enumtypid = "
      "t.oid), (SELECT string_agg(' CONSTRAINT ' || quote_ident(conname) || ' ' || pg_get_constraintdef(oid), '' "
      "ORDER BY oid) FROM pg_constraint WHERE contypid = t.oid), (SELECT ' COLLATE ' || quote_ident(cn.nspname) || "
      "'.' || quote_ident(co.collname) FROM pg_collation co JOIN pg_namespace cn ON cn.oid = co.collnamespace WHERE "
      "co.oid = t.typcollation AND t.typcollation <> (SELECT typcollation FROM pg_type WHERE oid = t.typbasetype)) "
      "FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE n.nspname = $1 AND t.typtype IN ('e', "
      "'d') AND " +
          noExt("t.oid") + " ORDER BY t.oid",
      schema);
  for (int i = 0; i < ty.Rows(); ++i) {
    const std::string name = ty.Text(i, 0);
    if (ty.Text(i, 1) == "e") {
      types.push_back({"type", name, name, "CREATE TYPE " + Ident(name) + " AS ENUM (" + ty.Text(i, 5) + ")"});
      continue;
    }
    std::string sql = "CREATE DOMAIN " + Ident(name) + " AS " + ty.Text(i, 2) + ty.Text(i, 7);
    if (!ty.IsNull(i, 4)) sql += " DEFAULT " + ty.Text(i, 4);
    if (ty.Bool(i, 3)) sql += " NOT NULL";
    sql += ty.Text(i, 6);
    types.push_back({"domain", name, name, sql});
  }

  // Functions and procedures (trigger functions, and those CHECKs,
  // defaults, indexes and views call).
  Result fn = c.Exec(
      "SELECT p.proname, pg_get_functiondef(p.oid), l.lanname, (SELECT c.relkind::text || c.relname::text FROM "
      "pg_depend d "
      "LEFT JOIN pg_type t ON d.refclassid = 'pg_type'::regclass AND t.oid = d.refobjid JOIN pg_class c ON c.oid = "
      "CASE WHEN d.refclassid = 'pg_class'::regclass THEN d.refobjid ELSE t.typrelid END WHERE d.classid = "
      "'pg_proc'::regclass AND d.objid = p.oid AND c.relnamespace = n.oid AND c.relkind IN ('r', 'v') ORDER BY "
      "c.relkind DESC, c.oid DESC LIMIT 1) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN "
      "pg_language l ON l.oid = p.prolang WHERE n.nspname = $1 AND p.prokind IN ('f', 'p') AND " +
          noExt("p.oid") + " ORDER BY p.oid",
      schema);
  // A function whose arguments or result are a table's or view's rows, or
  // whose body (BEGIN ATOMIC) names them, is made after them: its Table is
  // that table or view (the last made, a view before a table).
  std::vector<dao::NativeObject> afterTables, afterViews;
  for (int i = 0; i < fn.Rows(); ++i) {
    if (fn.Text(i, 2) != "sql" && fn.Text(i, 2) != "plpgsql") continue;  // named above, as not kept
    std::string sql = fn.Text(i, 1);
    for (const char* kind : {"FUNCTION ", "PROCEDURE "}) {
      const std::string orReplace = std::string("CREATE OR REPLACE ") + kind;
      if (sql.rfind(orReplace, 0) == 0) sql = std::string("CREATE ") + kind + sql.substr(orReplace.size());
      sql = unqualify(sql, std::string("CREATE ") + kind);
    }
    while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.pop_back();
    const std::string uses = fn.Text(i, 3);
    if (uses.empty())
      functions.push_back({"function", fn.Text(i, 0), fn.Text(i, 0), sql});
    else
      (uses[0] == 'v' ? afterViews : afterTables).push_back({"function", fn.Text(i, 0), uses.substr(1), sql});
  }

  // Tables another tool made: a column without a catalogue row. Their
  // columns as declared, with constraints other than foreign keys.
  std::string foreignTables =
      "SELECT c.oid::bigint, c.relname, c.relpersistence, array_to_string(c.reloptions, ', '), CASE WHEN c.relkind "
      "= 'p' THEN pg_get_partkeydef(c.oid) END FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
      "n.nspname = $1 AND c.relkind IN ('r', 'p') AND NOT c.relispartition "
      "AND " +
      noExt("c.oid") + notInTree("c.oid") + notCatalogue("c.relname");
  // A partitioned table is listed also when the catalogue knows its fields
  // (one made from its text): only its text makes it partitioned again.
  if (catalogued)
    foreignTables +=
        " AND (c.relkind = 'p' OR EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 AND "
        "NOT a.attisdropped AND NOT EXISTS (SELECT 1 FROM " +
        cat + "fields f WHERE " + mine + " AND f.tbl = c.relname AND f.field = a.attname)))";
  Result ft = c.Exec(foreignTables + " ORDER BY c.oid", schema);
  std::map<int64_t, size_t> foreignByOid;        // into `tables`
  std::map<int64_t, std::string> partitionKeys;  // a partitioned table's PARTITION BY
  std::set<std::string> serialSequences;
  for (int i = 0; i < ft.Rows(); ++i) {
    const std::string name = ft.Text(i, 1);
    std::string sql = std::string("CREATE ") + (ft.Text(i, 2) == "u" ? "UNLOGGED " : "") + "TABLE " + Ident(name);
    foreignByOid[ft.Int(i, 0)] = tables.size();
    tables.push_back({"table", name, name, sql});
    if (!ft.Text(i, 3).empty()) tables.back().table = "\n" + ft.Text(i, 3);  // options, put at the end below
    if (!ft.IsNull(i, 4)) partitionKeys[ft.Int(i, 0)] = ft.Text(i, 4);
  }
  std::map<int64_t, std::vector<std::string>> parts;  // column and constraint texts per table
  if (!foreignByOid.empty()) {
    Result col = c.Exec(
        "SELECT a.attrelid::bigint, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, (SELECT ' COLLATE ' || "
        "quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co JOIN pg_namespace cn ON "
        "cn.oid = co.collnamespace WHERE co.oid = a.attcollation AND a.attcollation <> t.typcollation), t.typname, "
        "sq.relname, format_type(sq.seqtypid, NULL), sq.seqstart, sq.seqincrement, sq.seqmin, sq.seqmax, "
        "sq.seqcache, sq.seqcycle, pg_get_expr(d.adbin, d.adrelid) = 'nextval(' || "
        "quote_literal(sq.oid::regclass::text) || '::regclass)', sq.relname = c.relname || '_' || a.attname || "
        "'_seq' FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = "
        "c.relnamespace JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND "
        "d.adnum = a.attnum LEFT JOIN LATERAL (SELECT sc.oid, sc.relname, s.* FROM pg_depend dp JOIN pg_class sc "
        "ON sc.oid = dp.objid JOIN pg_sequence s ON s.seqrelid = sc.oid WHERE dp.classid = 'pg_class'::regclass "
        "AND dp.refclassid = 'pg_class'::regclass AND dp.refobjid = a.attrelid AND dp.refobjsubid = a.attnum AND "
        "dp.deptype IN ('a', 'i') LIMIT 1) sq ON true WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND a.attnum > "
        "0 "
        "AND NOT a.attisdropped ORDER BY a.attrelid, a.attnum",
        schema);
    for (int i = 0; i < col.Rows(); ++i) {
      if (!foreignByOid.count(col.Int(i, 0))) continue;
      const std::string typname = col.Text(i, 8), identity = col.Text(i, 5), generated = col.Text(i, 6);
      const std::optional<std::string> def = col.Optional(i, 4);
      const bool hasSeq = !col.IsNull(i, 9);
      // A serial column: its own sequence, named and set as serial makes it.
      const char* serial = nullptr;
      if (hasSeq && identity.empty() && col.Bool(i, 17) && col.Bool(i, 18) && col.Bool(i, 3) &&
          col.Text(i, 11) == "1" && col.Text(i, 12) == "1" && col.Text(i, 13) == "1" && col.Text(i, 15) == "1" &&
          !col.Bool(i, 16) && col.Text(i, 10) == col.Text(i, 2)) {
        if (typname == "int4" && col.Text(i, 14) == "2147483647") serial = "serial";
        if (typname == "int8" && col.Text(i, 14) == "9223372036854775807") serial = "bigserial";
        if (typname == "int2" && col.Text(i, 14) == "32767") serial = "smallserial";
      }
      if (serial) serialSequences.insert(col.Text(i, 9));
      std::string sql = Ident(col.Text(i, 1)) + " " + (serial ? std::string(serial) : col.Text(i, 2)) + col.Text(i, 7);
      if (def && !generated.empty())
        sql += " GENERATED ALWAYS AS (" + *def + ") STORED";
      else if (def && !serial)
        sql += " DEFAULT " + *def;
      if (!identity.empty() && hasSeq) {
        sql += std::string(" GENERATED ") + (identity == "a" ? "ALWAYS" : "BY DEFAULT") +
               " AS IDENTITY (SEQUENCE NAME " + Ident(col.Text(i, 9)) + " START WITH " + col.Text(i, 11) +
               " INCREMENT BY " + col.Text(i, 12) + " MINVALUE " + col.Text(i, 13) + " MAXVALUE " + col.Text(i, 14) +
               " CACHE " + col.Text(i, 15) + (col.Bool(i, 16) ? " CYCLE" : "") + ")";
        serialSequences.insert(col.Text(i, 9));
      }
      if (col.Bool(i, 3) && !serial) sql += " NOT NULL";
      parts[col.Int(i, 0)].push_back(sql);
    }
  }

  // Constraints other than foreign keys: those of another tool's tables go
  // into its text; on the engine's tables, a CHECK the engine did not make
  // (its own are named Field.kind, Field.size, Field.rule) is made after.
  Result con = c.Exec(
      "SELECT con.conrelid::bigint, cl.relname, con.conname, pg_get_constraintdef(con.oid), con.contype, "
      "(SELECT array_to_string(array_agg(attname), E'\\n') FROM pg_attribute WHERE attrelid = con.conrelid AND "
      "attnum > 0) FROM pg_constraint con JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = "
      "con.connamespace WHERE n.nspname = $1 AND cl.relkind IN ('r', 'p') AND "
      "con.contype IN ('p', 'u', 'c', 'x') AND con.conislocal" +
          notInTree("cl.oid") + notCatalogue("cl.relname") + " ORDER BY con.conrelid, con.oid",
      schema);
  std::vector<dao::NativeObject> constraints;
  for (int i = 0; i < con.Rows(); ++i) {
    const std::string table = con.Text(i, 1), name = con.Text(i, 2), def = con.Text(i, 3);
    if (foreignByOid.count(con.Int(i, 0))) {
      parts[con.Int(i, 0)].push_back("CONSTRAINT " + Ident(name) + " " + def);
      continue;
    }
    if (con.Text(i, 4) != "c") continue;
    // A partition's own CHECK is made after it, by name.
    bool engines = false;
    for (const std::string& field : Split(con.Text(i, 5), '\n'))
      for (const char* suffix : {".kind", ".size", ".rule"}) engines = engines || FitName(field + suffix) == name;
    if (!engines)
      constraints.push_back(
          {"constraint", name, table, "ALTER TABLE " + Ident(table) + " ADD CONSTRAINT " + Ident(name) + " " + def});
  }
  for (auto& [oid, at] : foreignByOid) {
    dao::NativeObject& t = tables[at];
    std::string options;
    if (!t.table.empty() && t.table[0] == '\n') options = t.table.substr(1);
    t.table = t.name;
    t.sql += " (\n    " + Join(parts[oid], ",\n    ") + "\n)";
    if (auto key = partitionKeys.find(oid); key != partitionKeys.end()) t.sql += " PARTITION BY " + key->second;
    if (!options.empty()) t.sql += " WITH (" + options + ")";
  }

  // The partitions of those partitioned tables, each after its parent (a
  // partition may be partitioned in turn): its bounds (or DEFAULT) and, for
  // one partitioned again, its own key. Columns, constraints and indexes
  // come from the parent.
  std::vector<dao::NativeObject> partitions;
  std::set<int64_t> partitionOids;
  std::vector<int64_t> partitionOrder;  // the oid of each of `partitions`
  if (!partitionKeys.empty()) {
    // What a partition says of a column beyond its parent: NOT NULL, its
    // own default.
    Result pc = c.Exec(
        "SELECT a.attrelid::bigint, a.attname, a.attnotnull AND NOT pa.attnotnull, pg_get_expr(d.adbin, d.adrelid), "
        "pg_get_expr(d.adbin, d.adrelid) IS DISTINCT FROM pg_get_expr(pd.adbin, pd.adrelid) FROM pg_attribute a JOIN "
        "pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_inherits i ON "
        "i.inhrelid = c.oid JOIN pg_attribute pa ON pa.attrelid = i.inhparent AND pa.attname = a.attname LEFT JOIN "
        "pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN pg_attrdef pd ON pd.adrelid = "
        "pa.attrelid AND pd.adnum = pa.attnum WHERE n.nspname = $1 AND c.relispartition AND a.attnum > 0 AND NOT "
        "a.attisdropped ORDER BY a.attrelid, a.attnum",
        schema);
    std::map<int64_t, std::vector<std::string>> columnOptions;
    for (int i = 0; i < pc.Rows(); ++i) {
      std::string option;
      if (pc.Bool(i, 4) && !pc.IsNull(i, 3)) option += " DEFAULT " + pc.Text(i, 3);
      if (pc.Bool(i, 2)) option += " NOT NULL";
      if (!option.empty()) columnOptions[pc.Int(i, 0)].push_back(Ident(pc.Text(i, 1)) + option);
    }
    Result pt = c.Exec(
        "SELECT c.oid::bigint, c.relname, i.inhparent::bigint, p.relname, pg_get_expr(c.relpartbound, c.oid), CASE "
        "WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END, c.relpersistence FROM pg_class c JOIN pg_namespace "
        "n ON n.oid = c.relnamespace JOIN pg_inherits i ON i.inhrelid = c.oid JOIN pg_class p ON p.oid = i.inhparent "
        "WHERE n.nspname = $1 AND c.relispartition AND p.relnamespace = n.oid ORDER BY c.oid",
        schema);
    struct Part {
      std::string name, parent, bound, key;
      int64_t parentOid;
      bool unlogged;
    };
    std::map<int64_t, Part> byOid;
    for (int i = 0; i < pt.Rows(); ++i)
      byOid[pt.Int(i, 0)] = {pt.Text(i, 1), pt.Text(i, 3),       pt.Text(i, 4), pt.IsNull(i, 5) ? "" : pt.Text(i, 5),
                             pt.Int(i, 2),  pt.Text(i, 6) == "u"};
    // Placed parent first; only the partitions of a tree whose root is
    // listed above.
    std::set<int64_t> placed;
    std::function<bool(int64_t)> place = [&](int64_t oid) -> bool {
      if (placed.count(oid)) return true;
      auto it = byOid.find(oid);
      if (it == byOid.end()) return false;
      const Part& part = it->second;
      if (!partitionKeys.count(part.parentOid) && !place(part.parentOid)) return false;
      placed.insert(oid);
      partitionOids.insert(oid);
      partitionOrder.push_back(oid);
      std::string sql = std::string("CREATE ") + (part.unlogged ? "UNLOGGED " : "") + "TABLE " + Ident(part.name) +
                        " PARTITION OF " + Ident(part.parent) + " ";
      if (auto options = columnOptions.find(oid); options != columnOptions.end())
        sql += "(\n    " + Join(options->second, ",\n    ") + "\n) ";
      sql += part.bound;
      if (!part.key.empty()) sql += " PARTITION BY " + part.key;
      partitions.push_back({"partition", part.name, part.parent, sql});
      return true;
    };
    for (const auto& entry : byOid) place(entry.first);
  }

  // Sequences of their own (not an identity's, not a serial column's).
  std::vector<dao::NativeObject> sequences = NativeSequences(c, schema, serialSequences, notKept);

  // Indexes: every one of another tool's tables but those of its
  // constraints; on the engine's tables those the model cannot list (on
  // expressions, partial).
  Result ix = c.Exec(
      "SELECT i.indrelid::bigint, tc.relname, ic.relname, pg_get_indexdef(i.indexrelid), i.indexprs IS NOT NULL OR "
      "i.indpred IS NOT NULL FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_class tc ON tc.oid = "
      "i.indrelid JOIN pg_namespace n ON n.oid = ic.relnamespace WHERE n.nspname = $1 AND tc.relkind IN ('r', 'p') "
      "AND NOT EXISTS (SELECT 1 FROM pg_inherits hi WHERE hi.inhrelid = i.indexrelid) AND NOT EXISTS (SELECT 1 FROM "
      "pg_constraint k WHERE k.conindid = i.indexrelid AND k.contype IN ('p', 'u', 'x'))" +
          notInTree("tc.oid") + notCatalogue("tc.relname") + " ORDER BY ic.oid",
      schema);
  std::map<int64_t, std::vector<dao::NativeObject>> tableIndexes;
  for (int i = 0; i < ix.Rows(); ++i) {
    // A partition's own index (not one of its parent's) is listed whole.
    const bool foreign = foreignByOid.count(ix.Int(i, 0)) > 0 || partitionOids.count(ix.Int(i, 0)) > 0;
    if (!foreign && !ix.Bool(i, 4)) continue;
    dao::NativeObject o{"index", ix.Text(i, 2), ix.Text(i, 1),
                        unqualify(unqualify(ix.Text(i, 3), " ON "), " ON ONLY ")};
    // A partitioned table's index is read as ON ONLY (as a dump makes it,
    // attaching each partition's own after); made on the whole table, it
    // makes every partition's index with it, as the source's were made.
    if (const size_t only = o.sql.find(" ON ONLY "); only != std::string::npos && partitionKeys.count(ix.Int(i, 0)))
      o.sql.erase(only + 3, 5);
    if (foreign)
      tableIndexes[ix.Int(i, 0)].push_back(o);
    else
      later.push_back(o);
  }

  // Foreign keys the catalogue does not hold as a relation of its own.
  std::string fkSql =
      "SELECT cl.relname, con.conname, pg_get_constraintdef(con.oid) FROM pg_constraint con JOIN pg_class cl ON "
      "cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = con.connamespace WHERE n.nspname = $1 AND con.contype = "
      "'f' AND cl.relkind IN ('r', 'p') AND NOT cl.relispartition";
  fkSql += notCatalogue("cl.relname");
  if (catalogued)
    fkSql += " AND NOT EXISTS (SELECT 1 FROM " + cat + "relations f WHERE " + mine +
             " AND f.foreign_tbl = cl.relname AND f.physical = con.conname)";
  Result fk = c.Exec(fkSql + " ORDER BY con.oid", schema);
  std::vector<dao::NativeObject> foreignKeys;
  for (int i = 0; i < fk.Rows(); ++i)
    foreignKeys.push_back(
        {"foreign key", fk.Text(i, 1), fk.Text(i, 0),
         "ALTER TABLE " + Ident(fk.Text(i, 0)) + " ADD CONSTRAINT " + Ident(fk.Text(i, 1)) + " " + fk.Text(i, 2)});

  // Views another tool made (a stored query's view is the engine's).
  std::string viewSql =
      "SELECT c.relname, pg_get_viewdef(c.oid), array_to_string(c.reloptions, ', ') FROM pg_class c JOIN "
      "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'v' AND " +
      noExt("c.oid");
  if (catalogued)
    viewSql +=
        " AND NOT EXISTS (SELECT 1 FROM " + cat + "queries f WHERE " + mine + " AND lower(f.name) = lower(c.relname))";
  Result vw = c.Exec(viewSql + " ORDER BY c.oid", schema);
  std::vector<dao::NativeObject> views;
  // A view is made after the views it reads (a view replaced later may
  // read one made after it).
  Result reads = c.Exec(
      "SELECT DISTINCT v.relname, r.relname FROM pg_rewrite w JOIN pg_class v ON v.oid = w.ev_class JOIN pg_depend d "
      "ON d.classid = 'pg_rewrite'::regclass AND d.objid = w.oid AND d.refclassid = 'pg_class'::regclass JOIN "
      "pg_class r ON r.oid = d.refobjid JOIN pg_namespace n ON n.oid = v.relnamespace WHERE n.nspname = $1 AND "
      "r.relkind = 'v' AND r.oid <> v.oid",
      schema);
  std::multimap<std::string, std::string> readsView;
  for (int i = 0; i < reads.Rows(); ++i) readsView.emplace(reads.Text(i, 0), reads.Text(i, 1));
  for (int i = 0; i < vw.Rows(); ++i) {
    std::string def = vw.Text(i, 1);
    while (!def.empty() && (def.back() == ';' || def.back() == ' ' || def.back() == '\n')) def.pop_back();
    std::string sql = "CREATE VIEW " + Ident(vw.Text(i, 0));
    if (!vw.Text(i, 2).empty()) sql += " WITH (" + vw.Text(i, 2) + ")";
    views.push_back({"view", vw.Text(i, 0), vw.Text(i, 0), sql + " AS\n" + def});
  }
  {
    std::vector<dao::NativeObject> ordered;
    std::set<std::string> placed, visiting;
    std::map<std::string, const dao::NativeObject*> byName;
    for (const dao::NativeObject& v : views) byName[v.name] = &v;
    std::function<void(const dao::NativeObject&)> place = [&](const dao::NativeObject& v) {
      if (placed.count(v.name) || !visiting.insert(v.name).second) return;
      auto [from, to] = readsView.equal_range(v.name);
      for (auto it = from; it != to; ++it)
        if (auto w = byName.find(it->second); w != byName.end()) place(*w->second);
      placed.insert(v.name);
      ordered.push_back(v);
    };
    for (const dao::NativeObject& v : views) place(v);
    views = std::move(ordered);
  }

  // Triggers of tables and views (not the ones constraints make).
  Result tg = c.Exec(
      "SELECT c.relname, t.tgname, pg_get_triggerdef(t.oid) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND NOT t.tgisinternal AND c.relkind IN "
      "('r', 'p', 'v') AND t.tgparentid = 0" +
          notCatalogue("c.relname") + " ORDER BY t.oid",
      schema);
  std::vector<dao::NativeObject> triggers;
  for (int i = 0; i < tg.Rows(); ++i)
    triggers.push_back({"trigger", tg.Text(i, 1), tg.Text(i, 0), unqualify(tg.Text(i, 2), " ON ")});

  // Comments on tables, views and their columns.
  std::vector<dao::NativeObject> comments = NativeComments(c, schema, notCatalogue("c.relname"));

  // In an order they can be made in: what columns and checks use, the
  // tables each with its indexes, then what refers to tables.
  if (!notKept.empty())
    notes_.push_back("Not kept in the description, and so not made by a create from it: " + Join(notKept, ", ") +
                     " (owners and grants belong to the server's roles; see the PostgreSQL engine's documentation).");
  std::vector<dao::NativeObject> out;
  for (auto* group : {&types, &sequences, &functions}) out.insert(out.end(), group->begin(), group->end());
  std::vector<int64_t> oidAt(tables.size());
  for (auto& [oid, at] : foreignByOid) oidAt[at] = oid;
  for (size_t k = 0; k < tables.size(); ++k) {
    out.push_back(tables[k]);
    const std::vector<dao::NativeObject>& indexes = tableIndexes[oidAt[k]];
    out.insert(out.end(), indexes.begin(), indexes.end());
  }
  for (size_t k = 0; k < partitions.size(); ++k) {
    out.push_back(partitions[k]);
    const std::vector<dao::NativeObject>& indexes = tableIndexes[partitionOrder[k]];
    out.insert(out.end(), indexes.begin(), indexes.end());
  }
  for (auto* group : {&later, &afterTables, &constraints, &foreignKeys, &views, &afterViews, &triggers, &comments})
    out.insert(out.end(), group->begin(), group->end());
  return out;
}

// ---- Making one object from its text --------------------------------------------------

void PgCore::CreateNative(const dao::NativeObject& o) {
  MakeNative(o);
  Load();
}

std::vector<std::optional<ole::EOleException>> PgCore::CreateNatives(const std::vector<dao::NativeObject>& objects) {
  std::vector<std::optional<ole::EOleException>> out;
  out.reserve(objects.size());
  bool made = false;
  for (const dao::NativeObject& o : objects) {
    try {
      MakeNative(o);
      made = true;
      out.emplace_back();
    } catch (const ole::EOleException& e) {
      out.emplace_back(e);
    }
  }
  if (made) Load();
  return out;
}

void PgCore::MakeNative(const dao::NativeObject& o) {
  EnsureWritable();
  const std::string what = o.type + " '" + Printable(o.name) + "'";
  std::optional<std::vector<Lexeme>> words = Words(o.sql);
  if (!words)
    Fail("Cannot make the " + what + ": its text is not one complete statement; nothing of it was run.",
         err::kInvalidStatement);
  const std::string refusal = HeadRefusal(o, *words);
  if (!refusal.empty())
    Fail("Cannot make the " + what + ": " + refusal + "; nothing of it was run.", err::kInvalidStatement);

  Connection& c = *conn_;
  const Params args{schema_, o.name, o.table};
  // Is the named object there (before the text runs, and after it)?
  auto present = [&]() -> bool {
    const char* sql = nullptr;
    // A partition: a table of that name that is a partition of the named
    // parent.
    if (o.type == "partition")
      return c
          .Exec(
              "SELECT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace JOIN "
              "pg_inherits i ON i.inhrelid = c.oid JOIN pg_class p ON p.oid = i.inhparent WHERE n.nspname = $1 AND "
              "c.relname = $2 AND c.relispartition AND p.relname = $3 AND p.relnamespace = n.oid)",
              args)
          .Bool(0, 0);
    if (o.type == "table" || o.type == "view" || o.type == "sequence" || o.type == "index") {
      const char* kind = o.type == "table"      ? "'r', 'p'"
                         : o.type == "view"     ? "'v'"
                         : o.type == "sequence" ? "'S'"
                                                : "'i', 'I'";
      return c
          .Exec(std::string("SELECT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = "
                            "c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN (") +
                    kind + ") AND NOT c.relispartition AND ($3::text IS NOT NULL))",
                args)
          .Bool(0, 0);
    }
    if (o.type == "type" || o.type == "domain")
      sql =
          "SELECT EXISTS (SELECT 1 FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE n.nspname = $1 "
          "AND t.typname = $2 AND $3::text IS NOT NULL)";
    else if (o.type == "function")
      sql =
          "SELECT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = "
          "$1 AND p.proname = $2 AND $3::text IS NOT NULL)";
    else if (o.type == "constraint" || o.type == "foreign key")
      sql =
          "SELECT EXISTS (SELECT 1 FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid JOIN pg_namespace n "
          "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND k.conname = $2 AND c.relname = $3)";
    else if (o.type == "trigger")
      sql =
          "SELECT EXISTS (SELECT 1 FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON "
          "n.oid = c.relnamespace WHERE n.nspname = $1 AND t.tgname = $2 AND c.relname = $3)";
    else if (o.type == "comment")
      sql =
          "SELECT EXISTS (SELECT 1 FROM pg_description d JOIN pg_class c ON d.classoid = 'pg_class'::regclass AND "
          "d.objoid = c.oid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attribute a ON a.attrelid = "
          "c.oid AND a.attnum = d.objsubid WHERE n.nspname = $1 AND c.relname = $3 AND CASE WHEN d.objsubid = 0 "
          "THEN $2 = $3 ELSE $2 = c.relname || '.' || a.attname END)";
    return sql && c.Exec(sql, args).Bool(0, 0);
  };
  // A name already taken is the server's to refuse (duplicate object,
  // table or function, told below as such); a comment would replace one
  // already there, so that is looked for first.
  if (o.type == "comment" && present())
    Fail("Cannot make the " + what + ": an object of that name exists already.", err::kObjectExists);
  const int64_t functionsBefore =
      o.type == "function" ? c.Exec(
                                  "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                  "WHERE n.nspname = $1 AND p.proname = $2",
                                  Params{schema_, o.name})
                                 .Int(0, 0)
                           : 0;
  EnsureTransaction();
  c.Exec("SAVEPOINT sch_native");
  try {
    // A function's body is checked when it runs, as pg_dump's restore
    // does: it may name tables made after it.
    if (o.type == "function") c.Exec("SELECT set_config('check_function_bodies', 'off', true)");
    // The extended protocol runs one statement, never more.
    c.Exec(o.sql, Params{});
    if (o.type == "function") {
      c.Exec("SELECT set_config('check_function_bodies', 'on', true)");
      Result made = c.Exec(
          "SELECT count(*), count(*) FILTER (WHERE l.lanname NOT IN ('sql', 'plpgsql')) FROM pg_proc p JOIN "
          "pg_namespace n ON n.oid = p.pronamespace JOIN pg_language l ON l.oid = p.prolang WHERE n.nspname = $1 AND "
          "p.proname = $2",
          Params{schema_, o.name});
      if (made.Int(0, 0) != functionsBefore + 1)
        Fail("Cannot make the " + what + ": its text makes another object.", err::kInvalidStatement);
      if (made.Int(0, 1) > 0)
        Fail("Cannot make the " + what + ": only functions in SQL or PL/pgSQL are made from a description.",
             err::kInvalidStatement);
    } else if (!present()) {
      Fail("Cannot make the " + what + ": its text makes another object.", err::kInvalidStatement);
    }
    c.Exec("RELEASE SAVEPOINT sch_native");
  } catch (const ole::EOleException& e) {
    try {
      c.Exec("ROLLBACK TO SAVEPOINT sch_native; RELEASE SAVEPOINT sch_native");
    } catch (...) {
    }
    if (e.NativeCode == "42723" || e.NativeCode == "42710" || e.NativeCode == "42P07")
      Fail("Cannot make the " + what + ": an object of that name exists already.", err::kObjectExists);
    if (e.Message.rfind("Cannot make", 0) == 0) throw;
    throw ole::EOleException("Cannot make the " + what + ": " + e.Message, kErrorSource, e.ErrorCode, e.Kind,
                             e.NativeCode);
  }
}

}  // namespace pg_engine
