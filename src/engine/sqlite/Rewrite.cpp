// Rewriting a stored table to a new definition while keeping its rows and
// everything of the old definition that the new one does not speak of, and
// finding the objects that depend on a field or table.
//
// The new table is built beside the old one under a scratch name, filled
// from it, and the two swap names in the schema itself (so the foreign keys
// of other tables, which name the table, now lead to the new one and no
// foreign-key action ever fires on the old rows); the old table is then
// dropped. What the model has no words for survives:
//   - a column whose type and size are unchanged keeps its declared type;
//     a kept column keeps its collation (or its lack of one), its default
//     where the description's default is unchanged, and its CHECKs other
//     than the ones the engine writes for sizes and validation rules;
//   - generated columns, table CHECKs, other table constraints, and the
//     options after the body (WITHOUT ROWID, STRICT) are carried as written;
//   - the foreign keys of the relations that stay keep their text (actions
//     such as SET NULL, deferral, their names or the lack of one);
//   - constraint-made unique indexes stay constraints; indexes keep their
//     names; indexes the model does not list (partial, on expressions) and
//     the table's triggers are made again from their text;
//   - the AUTOINCREMENT counter never goes back.
// What names something the new definition removes (a trigger, view, index
// or CHECK naming a dropped field) is a dependent: the rewrite refuses,
// naming each one, unless dependents may be dropped; then each is dropped
// and named in the notes.
#include <algorithm>
#include <set>

#include "engine/sqlite/Catalogue.h"
#include "engine/sqlite/Core.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

namespace {

std::string Q(const std::string& s) { return Quote(s); }

// Tokens as one comparable string: the same clause written with other
// blanks compares equal.
std::string Normal(std::string_view sql) {
  std::string out;
  for (const Token& t : Tokenize(sql)) {
    if (t.kind == TokenKind::End) break;
    if (!out.empty()) out += ' ';
    out += t.kind == TokenKind::Word ? Lower(t.text) : std::string(t.text);
  }
  return out;
}

size_t MatchParen(const std::vector<Token>& t, size_t open) {
  int depth = 0;
  for (size_t k = open; k < t.size(); ++k) {
    if (t[k].kind == TokenKind::End) return k;
    if (t[k].IsPunct('(')) ++depth;
    if (t[k].IsPunct(')') && --depth == 0) return k;
  }
  return t.size() - 1;
}

bool ClauseStart(const Token& t) {
  for (const char* w : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE", "REFERENCES",
                        "GENERATED", "AS"})
    if (t.Is(w)) return true;
  return false;
}

// One constraint of a column definition, with its text as written.
struct Clause {
  std::string kind;  // PRIMARY, NOTNULL, NULL, UNIQUE, CHECK, DEFAULT, COLLATE, REFERENCES, GENERATED, OTHER
  std::string text;
};

struct ColumnParts {
  std::string name, type;
  std::vector<Clause> clauses;
  const Clause* Find(const std::string& kind) const {
    for (const Clause& c : clauses)
      if (c.kind == kind) return &c;
    return nullptr;
  }
};

// Splits a column definition ("name type constraint...") into its parts.
ColumnParts SplitColumn(std::string_view sql) {
  ColumnParts parts;
  std::vector<Token> t = Tokenize(sql);
  if (t.empty() || t[0].kind == TokenKind::End) return parts;
  parts.name = t[0].value;
  size_t k = 1, n = t.size() - 1;  // t[n] is End
  size_t typeBegin = k;
  while (k < n && !ClauseStart(t[k])) k = t[k].IsPunct('(') ? MatchParen(t, k) + 1 : k + 1;
  if (k > typeBegin) parts.type = std::string(sql.substr(t[typeBegin].begin, t[k - 1].end - t[typeBegin].begin));
  auto conflict = [&] {
    if (k + 2 < n + 1 && t[k].Is("ON") && t[k + 1].Is("CONFLICT")) k += 3;
  };
  while (k < n) {
    size_t start = k;
    if (t[k].Is("CONSTRAINT")) k = std::min(k + 2, n);
    if (k >= n) break;
    Clause c;
    if (t[k].Is("PRIMARY")) {
      c.kind = "PRIMARY";
      k += 2;
      if (k < n && (t[k].Is("ASC") || t[k].Is("DESC"))) ++k;
      conflict();
      if (k < n && t[k].Is("AUTOINCREMENT")) ++k;
    } else if (t[k].Is("NOT") && t[k + 1].Is("NULL")) {
      c.kind = "NOTNULL";
      k += 2;
      conflict();
    } else if (t[k].Is("NULL")) {
      c.kind = "NULL";
      ++k;
      conflict();
    } else if (t[k].Is("UNIQUE")) {
      c.kind = "UNIQUE";
      ++k;
      conflict();
    } else if (t[k].Is("CHECK")) {
      c.kind = "CHECK";
      ++k;
      if (k < n && t[k].IsPunct('(')) k = MatchParen(t, k) + 1;
    } else if (t[k].Is("DEFAULT")) {
      c.kind = "DEFAULT";
      ++k;
      if (k < n && t[k].IsPunct('(')) {
        k = MatchParen(t, k) + 1;
      } else {
        if (k < n && (t[k].IsPunct('+') || t[k].IsPunct('-'))) ++k;
        if (k < n) ++k;
      }
    } else if (t[k].Is("COLLATE")) {
      c.kind = "COLLATE";
      k = std::min(k + 2, n);
    } else if (t[k].Is("REFERENCES")) {
      c.kind = "REFERENCES";
      ++k;
      while (k < n) {
        if (t[k].IsPunct('(')) {
          k = MatchParen(t, k) + 1;
          continue;
        }
        bool inside = (t[k].Is("NOT") && t[k + 1].Is("DEFERRABLE")) ||
                      ((t[k].Is("NULL") || t[k].Is("DEFAULT")) && t[k - 1].Is("SET"));
        if (ClauseStart(t[k]) && !inside) break;
        ++k;
      }
    } else if (t[k].Is("GENERATED") || t[k].Is("AS")) {
      c.kind = "GENERATED";
      while (k < n && !t[k].IsPunct('(')) ++k;
      if (k < n) k = MatchParen(t, k) + 1;
      if (k < n && (t[k].Is("STORED") || t[k].Is("VIRTUAL"))) ++k;
    } else {
      c.kind = "OTHER";
      k = t[k].IsPunct('(') ? MatchParen(t, k) + 1 : k + 1;
    }
    k = std::min(k, n);
    if (k <= start) k = start + 1;
    c.text = std::string(sql.substr(t[start].begin, t[k - 1].end - t[start].begin));
    parts.clauses.push_back(std::move(c));
  }
  return parts;
}

// True when a statement's text names `name` as an identifier.
bool Mentions(std::string_view sql, const std::string& name) {
  for (const Token& t : Tokenize(sql))
    if ((t.kind == TokenKind::Word || t.kind == TokenKind::Quoted) && SameName(t.value, name)) return true;
  return false;
}

}  // namespace

// A schema object (trigger, index, view) with its text.
struct SchemaObject {
  std::string type, name, table, sql;
};

namespace {

std::vector<SchemaObject> ReadObjects(Connection& conn, const std::string& where) {
  std::vector<SchemaObject> out;
  Statement s(conn.Get(), "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE sql IS NOT NULL AND " + where +
                              " ORDER BY rowid");
  while (s.Step()) out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
  return out;
}

// The views that compile now (a view naming a missing table or column does
// not).
std::set<std::string> WorkingViews(Connection& conn) {
  std::set<std::string> out;
  for (const SchemaObject& v : ReadObjects(conn, "type = 'view'")) {
    Statement::Prepared p = Statement::TryPrepare(conn.Get(), "SELECT * FROM " + Q(v.name) + " LIMIT 0");
    if (p.Ok()) out.insert(Lower(v.name));
  }
  return out;
}

bool HasTable(Connection& conn, const std::string& name) {
  Statement s(conn.Get(), "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
  s.Bind(1, name);
  return s.Step();
}

std::string Describe(const SchemaObject& o) { return o.type + " '" + o.name + "'"; }

// A constraint as SQLite reads it: its name left out, identifiers without
// their quotes, words in one case.
std::string Loose(std::string_view sql) {
  std::vector<Token> t = Tokenize(sql);
  size_t k = t.size() > 2 && t[0].Is("CONSTRAINT") ? 2 : 0;
  std::string out;
  for (; k < t.size() && t[k].kind != TokenKind::End; ++k) {
    if (!out.empty()) out += ' ';
    out += t[k].kind == TokenKind::Word || t[k].kind == TokenKind::Quoted ? Lower(t[k].value) : std::string(t[k].text);
  }
  return out;
}

// SQLite's column affinity for a declared type.
char Affinity(const std::string& declared) {
  const std::string t = Lower(declared);
  if (t.find("int") != std::string::npos) return 'i';
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos || t.find("text") != std::string::npos)
    return 't';
  if (t.empty() || t.find("blob") != std::string::npos) return 'b';
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos || t.find("doub") != std::string::npos)
    return 'r';
  return 'n';
}

// The clauses of a column of one kind, as SQLite reads them, joined.
std::string Clauses(const ColumnParts& c, const std::string& kind) {
  std::string out;
  for (const Clause& cl : c.clauses)
    if (cl.kind == kind) out += Loose(cl.text) + ";";
  return out;
}

// What a definition change asks of the stored rows when it can be made by
// editing the schema text alone: the conditions every row must meet (new
// CHECKs and NOT NULLs), or nullopt when the change touches how values are
// stored or found (affinity, collation, keys, columns, table options).
std::optional<std::vector<std::string>> TextOnlyChange(const std::string& oldSql, const std::string& newSql) {
  ParsedTable a = ParseCreateTable(oldSql), b = ParseCreateTable(newSql);
  if (!a.ok || !b.ok || a.columns.size() != b.columns.size()) return std::nullopt;
  if (Normal(oldSql.substr(a.bodyClose)) != Normal(newSql.substr(b.bodyClose))) return std::nullopt;
  std::vector<std::string> conditions;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    ColumnParts x = SplitColumn(oldSql.substr(a.columns[i].begin, a.columns[i].end - a.columns[i].begin));
    ColumnParts y = SplitColumn(newSql.substr(b.columns[i].begin, b.columns[i].end - b.columns[i].begin));
    if (!SameName(x.name, y.name) || x.name != y.name || Affinity(x.type) != Affinity(y.type)) return std::nullopt;
    for (const char* kind : {"PRIMARY", "UNIQUE", "REFERENCES", "GENERATED", "OTHER"})
      if (Clauses(x, kind) != Clauses(y, kind)) return std::nullopt;
    if (!Clauses(x, "PRIMARY").empty() && Normal(x.type) != Normal(y.type)) return std::nullopt;  // rowid alias
    std::string cx = Clauses(x, "COLLATE"), cy = Clauses(y, "COLLATE");
    if (cx != cy && !((cx.empty() || cx == "collate binary;") && (cy.empty() || cy == "collate binary;")))
      return std::nullopt;
    if (Clauses(y, "NOTNULL") != Clauses(x, "NOTNULL") && !Clauses(y, "NOTNULL").empty())
      conditions.push_back(Quote(y.name) + " IS NULL");
    for (const Clause& c : y.clauses)
      if (c.kind == "CHECK" && Clauses(x, "CHECK").find(Loose(c.text) + ";") == std::string::npos)
        conditions.push_back("NOT " + c.text.substr(c.text.find('(')));
  }
  std::vector<std::string> ta, tb;
  for (const auto& c : a.constraints)
    if (c.kind != ParsedTableConstraint::Check) ta.push_back(Loose(oldSql.substr(c.begin, c.end - c.begin)));
  for (const auto& c : b.constraints)
    if (c.kind != ParsedTableConstraint::Check) tb.push_back(Loose(newSql.substr(c.begin, c.end - c.begin)));
  if (ta != tb) return std::nullopt;
  for (const auto& c : b.constraints) {
    if (c.kind != ParsedTableConstraint::Check) continue;
    std::string text = newSql.substr(c.begin, c.end - c.begin);
    bool had = false;
    for (const auto& o : a.constraints)
      had = had ||
            (o.kind == ParsedTableConstraint::Check && Normal(oldSql.substr(o.begin, o.end - o.begin)) == Normal(text));
    if (!had) conditions.push_back("NOT " + text.substr(text.find('(')));
  }
  return conditions;
}

// The columns of a table's stored definition, as written: the parts and
// text of each column the model lists, and for each described field the
// columns the model does not list (a tool's own) that follow it.
struct OldColumns {
  std::map<std::string, ColumnParts> parts;  // lower name -> parts
  std::map<std::string, std::string> text;   // lower name -> the definition as written
  std::vector<std::string> hiddenAfter;      // per described field: columns the model does not list after it
};

OldColumns ReadOldColumns(const std::string& oldSql, const ParsedTable& parsed, const TableModel& old,
                          const TableModel& desc) {
  OldColumns out;
  std::string lastListed;
  std::map<std::string, std::string> after;  // lower listed name -> hidden column texts following it
  std::string leading;
  for (const ParsedColumn& col : parsed.columns) {
    std::string text = oldSql.substr(col.begin, col.end - col.begin);
    bool listed = false;
    for (const auto& f : old.fields) listed = listed || SameName(f->name, col.name);
    if (listed) {
      out.parts[Lower(col.name)] = SplitColumn(text);
      out.text[Lower(col.name)] = text;
      lastListed = Lower(col.name);
      continue;
    }
    std::string& into = lastListed.empty() ? leading : after[lastListed];
    into += (into.empty() ? "" : ", ") + text;
  }
  // A hidden column follows the nearest listed column before it that is
  // still there; else it leads.
  out.hiddenAfter.assign(desc.fields.size(), "");
  std::string carried = leading;
  for (const ParsedColumn& col : parsed.columns) {
    auto a = after.find(Lower(col.name));
    if (a == after.end()) continue;
    bool kept = false;
    for (size_t i = 0; i < desc.fields.size(); ++i)
      if (SameName(desc.fields[i]->name, col.name)) {
        out.hiddenAfter[i] = a->second;
        kept = true;
      }
    if (!kept) carried += (carried.empty() ? "" : ", ") + a->second;
  }
  if (!carried.empty() && !desc.fields.empty())
    out.hiddenAfter.back() += (out.hiddenAfter.back().empty() ? "" : ", ") + carried;
  return out;
}

// Unique indexes that were constraints of the stored definition stay
// constraints (their names are those of the constraints): their clauses
// go to `items`; the indexes made so are returned.
std::vector<std::shared_ptr<IndexModel>> KeptUniqueConstraints(const TableModel& old, const TableModel& desc,
                                                               const ParsedTable& parsed,
                                                               std::vector<std::string>& items) {
  std::vector<std::shared_ptr<IndexModel>> constraintIndexes;
  for (const auto& ix : desc.indexes) {
    if (ix->primary) continue;
    for (const auto& o : old.indexes)
      if (SameName(o->name, ix->name) && Lower(o->physicalName).rfind("sqlite_autoindex_", 0) == 0 && ix->unique &&
          o->unique) {
        std::string cols;
        for (const auto& f : ix->fields)
          cols += (cols.empty() ? "" : ", ") + Q(f->name) + (f->attributes & dao::dbDescending ? " DESC" : "");
        bool named = false;
        for (const auto& c : parsed.constraints)
          named = named || (c.kind == ParsedTableConstraint::Unique && SameName(c.name, ix->name));
        items.push_back((named ? "CONSTRAINT " + Q(ix->name) + " " : std::string()) + "UNIQUE (" + cols + ")");
        constraintIndexes.push_back(ix);
      }
  }
  return constraintIndexes;
}

// What stands on a table and is made again after it is rewritten: its
// triggers and the indexes with a text of their own (those the model does
// not list among them). Their stored texts will run again: each must be
// the one CREATE statement of its kind, or the rewrite stops here, before
// it changes anything.
struct ObjectsOnTable {
  std::vector<SchemaObject> triggers, extraIndexes, explicitIndexes;
};

ObjectsOnTable ReadObjectsOn(Connection& conn, const TableModel& old) {
  ObjectsOnTable out;
  std::set<std::string> modelIndexes;
  for (const auto& ix : old.indexes) modelIndexes.insert(Lower(ix->physicalName));
  for (const SchemaObject& o : ReadObjects(conn, "type IN ('trigger', 'index')")) {
    if (!SameName(o.table, old.name)) continue;
    if (o.type == "trigger")
      out.triggers.push_back(o);
    else {
      out.explicitIndexes.push_back(o);
      if (!modelIndexes.count(Lower(o.name))) out.extraIndexes.push_back(o);
    }
  }
  for (const auto* list : {&out.triggers, &out.explicitIndexes})
    for (const SchemaObject& o : *list)
      if (StoredSchemaText stored = CheckStoredSchemaText(nullptr, o.sql, *SchemaObjectKindOf(o.type));
          stored.Refused())
        Fail("Cannot rewrite table '" + Printable(old.name) + "': the " + Describe(o) +
                 " on it is refused: " + stored.refusal + "; nothing of it was run.",
             err::kInvalidStatement);
  return out;
}

// Swaps the names in the schema: the old table (with its constraint
// indexes) takes the scratch name oldTemp, the new one (made as newTemp)
// the real name, and the place of the old one in the schema.
void SwapTableNames(Connection& conn, const std::string& oldName, const std::string& oldSql, const std::string& oldTemp,
                    const std::string& newTemp, const std::string& newSql, const std::string& name) {
  auto renamed = [](const std::string& sql, const std::string& to) {
    ParsedTable p = ParseCreateTable(sql);
    return sql.substr(0, p.nameBegin) + Quote(to) + sql.substr(p.nameEnd);
  };
  std::string oldRenamed = renamed(oldSql, oldTemp);
  std::string newRenamed = renamed(newSql, name);
  SchemaEdit edit(conn);
  {
    auto move = [&](const std::string& from, const std::string& to, const std::string& sql) {
      Statement t(conn.Get(),
                  "UPDATE sqlite_schema SET name = ?1, tbl_name = ?1, sql = ?2 WHERE type = 'table' AND name = ?3");
      t.Bind(1, to).Bind(2, sql).Bind(3, from).Run();
      if (sqlite3_changes(conn.Get()) != 1) Fail("Table '" + from + "' vanished while it was rewritten.");
      Statement ix(conn.Get(),
                   "UPDATE sqlite_schema SET name = 'sqlite_autoindex_' || ?1 || substr(name, ?2), tbl_name = ?1 "
                   "WHERE type = 'index' AND tbl_name = ?3 AND sql IS NULL");
      ix.Bind(1, to)
          .Bind(2, static_cast<int64_t>(std::string("sqlite_autoindex_").size() + from.size() + 1))
          .Bind(3, from)
          .Run();
    };
    move(oldName, oldTemp, oldRenamed);
    move(newTemp, name, newRenamed);
    // The new table takes the old one's place in the schema, so that the
    // tables keep their order (a file's tables are read in schema order).
    int64_t oldRow = 0, newRow = 0;
    {
      Statement r(conn.Get(), "SELECT rowid FROM sqlite_schema WHERE type = 'table' AND name = ?");
      r.Bind(1, oldTemp);
      if (r.Step()) oldRow = r.Int(0);
      r.Reset();
      r.Bind(1, name);
      if (r.Step()) newRow = r.Int(0);
    }
    if (oldRow > 0 && newRow > 0) {
      int64_t spare = conn.QueryInt("SELECT max(rowid) + 1 FROM sqlite_schema");
      Statement swap(conn.Get(), "UPDATE sqlite_schema SET rowid = ? WHERE rowid = ?");
      swap.Bind(1, spare).Bind(2, oldRow).Run();
      swap.Reset();
      swap.Bind(1, oldRow).Bind(2, newRow).Run();
      swap.Reset();
      swap.Bind(1, newRow).Bind(2, spare).Run();
      // SQLite reads an automatic index after its table: the old table's
      // ones move behind its new place.
      std::vector<int64_t> rows;
      {
        Statement ix(conn.Get(),
                     "SELECT rowid FROM sqlite_schema WHERE type = 'index' AND tbl_name = ? ORDER BY rowid");
        ix.Bind(1, oldTemp);
        while (ix.Step()) rows.push_back(ix.Int(0));
      }
      for (int64_t row : rows) {
        swap.Reset();
        swap.Bind(1, conn.QueryInt("SELECT max(rowid) + 1 FROM sqlite_schema")).Bind(2, row).Run();
      }
    }
  }
  edit.Commit();
  conn.QueryInt("SELECT count(*) FROM sqlite_schema");
}

// Moves the AUTOINCREMENT counter of the rewritten table from its old
// name (or the scratch name the new table was made under) to its name; a
// counter the old table had goes on where it was, if the new table counts.
void CarryCounter(Connection& conn, bool hasSequence, const std::optional<int64_t>& counter, const std::string& oldName,
                  const std::string& oldTemp, const std::string& newTemp, const std::string& newSql,
                  const std::string& name) {
  if (hasSequence) {
    Statement del(conn.Get(), "DELETE FROM sqlite_sequence WHERE name = ? COLLATE NOCASE OR name = ?");
    del.Bind(1, oldName).Bind(2, oldTemp).Run();
    Statement ren(conn.Get(), "UPDATE sqlite_sequence SET name = ? WHERE name = ?");
    ren.Bind(1, name).Bind(2, newTemp).Run();
  }
  if (counter && HasTable(conn, "sqlite_sequence")) {
    // Only a table that counts keeps a counter.
    Statement has(conn.Get(), "SELECT 1 FROM sqlite_sequence WHERE name = ?");
    has.Bind(1, name);
    bool counts = has.Step();
    has.Reset();
    bool autoinc = false;
    for (const ParsedColumn& c : ParseCreateTable(newSql).columns) autoinc = autoinc || c.autoincrement;
    if (counts) {
      Statement up(conn.Get(), "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?");
      up.Bind(1, *counter).Bind(2, name).Run();
    } else if (autoinc) {
      Statement ins(conn.Get(), "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
      ins.Bind(1, name).Bind(2, *counter).Run();
    }
  }
}

}  // namespace

// ---- Dependents ---------------------------------------------------------------------

std::vector<std::string> DbCore::Dependents(const std::string& table, const std::string& field) {
  CheckOpen();
  FlushSchema();
  std::vector<std::string> out;
  auto t = FindTable(table);
  if (!t) return out;
  std::set<std::string> modelIndexes;
  for (const auto& ix : t->indexes) modelIndexes.insert(Lower(ix->physicalName));
  for (const SchemaObject& o : ReadObjects(conn_, "type IN ('trigger', 'index', 'view')")) {
    if (o.type == "index" && modelIndexes.count(Lower(o.name))) continue;
    bool onTable = SameName(o.table, t->name);
    // Without a field: what other tables' triggers and views name the table
    // (its own triggers and indexes go with it).
    bool hit = field.empty() ? (!onTable && Mentions(o.sql, t->name))
                             : ((onTable || Mentions(o.sql, t->name)) && Mentions(o.sql, field));
    if (o.type == "view" && !Mentions(o.sql, t->name)) hit = false;
    if (hit) out.push_back(Describe(o));
  }
  if (!field.empty()) {
    ParsedTable parsed = ParseCreateTable(CurrentTableSql(t->name));
    for (const auto& c : parsed.constraints) {
      if (c.kind != ParsedTableConstraint::Check) continue;
      std::string text = CurrentTableSql(t->name).substr(c.begin, c.end - c.begin);
      if (Mentions(text, field)) out.push_back("check " + text);
    }
    for (const auto& col : parsed.columns) {
      if (SameName(col.name, field)) continue;
      ColumnParts parts = SplitColumn(CurrentTableSql(t->name).substr(col.begin, col.end - col.begin));
      for (const Clause& c : parts.clauses)
        if ((c.kind == "CHECK" || c.kind == "GENERATED") && Mentions(c.text, field))
          out.push_back((c.kind == "CHECK" ? "check " : "generated column '" + col.name + "' ") + c.text);
    }
  }
  return out;
}

std::vector<std::string> DbCore::KeptOnRewrite(const std::string& table) {
  CheckOpen();
  FlushSchema();
  std::vector<std::string> out;
  auto t = FindTable(table);
  if (!t) return out;
  std::set<std::string> listed;
  for (const auto& ix : t->indexes) listed.insert(Lower(ix->physicalName));
  for (const SchemaObject& o : ReadObjects(conn_, "type IN ('trigger', 'index')"))
    if (SameName(o.table, t->name) && (o.type == "trigger" || !listed.count(Lower(o.name)))) out.push_back(Describe(o));
  const std::string sql = CurrentTableSql(t->name);
  ParsedTable parsed = ParseCreateTable(sql);
  for (const auto& c : parsed.constraints)
    if (c.kind == ParsedTableConstraint::Check) out.push_back("check " + sql.substr(c.begin, c.end - c.begin));
  for (const auto& col : parsed.columns) {
    ColumnParts parts = SplitColumn(sql.substr(col.begin, col.end - col.begin));
    bool listedColumn = false;
    for (const auto& f : t->fields) listedColumn = listedColumn || SameName(f->name, col.name);
    auto f = FindField(*t, col.name);
    // A calculated field's own generated column is made from the
    // description, not kept.
    const bool calculated = f && !CalculatedExpression(*f).empty();
    if (parts.Find("GENERATED") && !calculated) out.push_back("generated column '" + col.name + "'");
    if (!listedColumn || !parts.Find("CHECK")) continue;
    ColumnParts ours = SplitColumn(ColumnSql(*t, *f, false, false, ""));
    for (const Clause& c : parts.clauses) {
      if (c.kind != "CHECK") continue;
      bool engineMade = false;
      for (const Clause& o : ours.clauses)
        engineMade = engineMade || (o.kind == "CHECK" && Normal(o.text) == Normal(c.text));
      if (!engineMade) out.push_back("check " + c.text + " on '" + col.name + "'");
    }
  }
  for (const auto& fk : parsed.foreignKeys) {
    std::string text = Normal(sql.substr(fk.begin, fk.end - fk.begin));
    if (fk.onDelete != "NO ACTION" && fk.onDelete != "CASCADE")
      out.push_back("ON DELETE " + fk.onDelete + " to '" + fk.parent + "'");
    if (fk.onUpdate != "NO ACTION" && fk.onUpdate != "CASCADE")
      out.push_back("ON UPDATE " + fk.onUpdate + " to '" + fk.parent + "'");
    if (text.find("deferrable") != std::string::npos && text.find("not deferrable") == std::string::npos)
      out.push_back("deferred foreign key to '" + fk.parent + "'");
  }
  std::string tail = Normal(sql.substr(parsed.bodyClose + 1));
  if (!tail.empty()) out.push_back("table options " + tail);
  if (HasTable(conn_, "sqlite_sequence")) {
    Statement s(conn_.Get(), "SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE");
    s.Bind(1, t->name);
    if (s.Step()) out.push_back("its counter at " + std::to_string(s.Int(0)));
  }
  return out;
}

// Drops the triggers, views and unlisted indexes that `names` lists (as
// Dependents describes them), noting each; a stored query whose view goes
// goes with it.
void DbCore::DropDependentObjects(const std::vector<std::string>& names) {
  for (const SchemaObject& o : ReadObjects(conn_, "type IN ('trigger', 'index', 'view')")) {
    if (std::find(names.begin(), names.end(), Describe(o)) == names.end()) continue;
    std::string kind = o.type == "trigger" ? "TRIGGER" : o.type == "index" ? "INDEX" : "VIEW";
    conn_.Exec("DROP " + kind + " " + Q(o.name));
    if (o.type == "view")
      if (auto q = FindQuery(o.name)) {
        // The stored query goes with its view; a description that keeps it
        // makes it again (without a view, saying why).
        catalogue_.ForgetQuery(q->name);
        queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
        q->valid = false;
      }
    notes_.push_back("Dropped " + Describe(o) + ": it names what the rebuild removes");
  }
}

// ---- Rewriting a table ------------------------------------------------------------

std::string DbCore::NewIndexName(const TableModel& table, const std::string& tableName, const std::string& index) {
  // Indexes are named "Table.Index" (index names are per table in the
  // model, global in SQLite), unless the table's indexes already go by
  // their bare names, as other tools name them: then the bare name, when
  // it is free.
  bool bare = false;
  for (const auto& o : table.indexes)
    if (!o->physicalName.empty() && Lower(o->physicalName).rfind("sqlite_autoindex_", 0) != 0 &&
        o->physicalName.find('.') == std::string::npos)
      bare = true;
  if (bare) {
    Statement s(conn_.Get(), "SELECT 1 FROM sqlite_schema WHERE name = ? COLLATE NOCASE");
    s.Bind(1, index);
    if (!s.Step()) return index;
  }
  return tableName + "." + index;
}

// The foreign keys of the relations that stay and have their foreign key
// in the table being rewritten: each as the stored definition wrote it
// (a column-level REFERENCES made a table-level clause), else as the
// engine writes it.
std::vector<std::string> DbCore::KeptForeignKeys(const TableModel& old, const TableModel& desc,
                                                 const ParsedTable& parsed, const std::string& oldSql) const {
  std::vector<std::string> items;
  for (const auto& r : relations_) {
    if (!r->physical || !SameName(r->foreignTable, old.name)) continue;
    for (const auto& rf : r->fields)
      if (!FindField(desc, rf->foreignName))
        Fail("Cannot rewrite table '" + Printable(desc.name) + "': relationship '" + Printable(r->name) +
                 "' uses field '" + Printable(rf->foreignName) + "', which the new definition lacks.",
             err::kInRelationship);
    const ParsedForeignKey* hit = nullptr;
    for (const auto& fk : parsed.foreignKeys)
      if (!fk.name.empty() && SameName(fk.name, r->name)) hit = &fk;
    for (const auto& fk : parsed.foreignKeys) {
      if (hit || !fk.name.empty() || !SameName(fk.parent, r->table) || fk.columns.size() != r->fields.size()) continue;
      bool same = true;
      for (size_t k = 0; k < fk.columns.size(); ++k) same = same && SameName(fk.columns[k], r->fields[k]->foreignName);
      if (same) hit = &fk;
    }
    if (!hit) {
      items.push_back(ForeignKeyClause(*r));
      continue;
    }
    std::string text = oldSql.substr(hit->begin, hit->end - hit->begin);
    // A span that starts at the comma before the clause.
    size_t from = text.find_first_not_of(" \t\r\n,");
    text = from == std::string::npos ? "" : text.substr(from);
    if (hit->columnLevel) {
      std::string cols;
      for (const auto& c : hit->columns) cols += (cols.empty() ? "" : ", ") + Q(c);
      std::vector<Token> t = Tokenize(text);
      if (t[0].Is("CONSTRAINT") && t.size() > 2)
        text = std::string(text.substr(0, t[1].end)) + " FOREIGN KEY (" + cols + ") " + text.substr(t[2].begin);
      else
        text = "FOREIGN KEY (" + cols + ") " + text;
    }
    items.push_back(text);
  }
  return items;
}

// Makes the described indexes of the rewritten table `name` again, under
// their old names where they had one (or the file's naming): the primary
// key and unique constraints are the table's own, an index described as it
// was is made from its own text. Returns the physical name of each.
std::vector<std::string> DbCore::RemakeDescribedIndexes(
    const TableModel& old, const TableModel& desc, const std::string& name,
    const std::vector<std::shared_ptr<IndexModel>>& constraintIndexes,
    const std::vector<SchemaObject>& explicitIndexes) {
  auto freeName = [&](const std::string& n) {
    Statement s(conn_.Get(), "SELECT 1 FROM sqlite_schema WHERE name = ? COLLATE NOCASE");
    s.Bind(1, n);
    return !s.Step();
  };
  std::vector<std::string> physical(desc.indexes.size());
  std::string pkIndex;
  {
    Statement s(conn_.Get(), "SELECT name FROM pragma_index_list(?) WHERE origin = 'pk'");
    s.Bind(1, name);
    if (s.Step()) pkIndex = s.Text(0);
  }
  for (size_t i = 0; i < desc.indexes.size(); ++i) {
    const auto& ix = desc.indexes[i];
    if (ix->primary) {
      physical[i] = pkIndex;
      continue;
    }
    if (std::find(constraintIndexes.begin(), constraintIndexes.end(), ix) != constraintIndexes.end()) {
      Statement s(conn_.Get(),
                  "SELECT il.name FROM pragma_index_list(?1) il WHERE il.origin = 'u' AND (SELECT group_concat(name, "
                  "char(1)) FROM pragma_index_info(il.name)) = ?2");
      std::string cols;
      for (const auto& f : ix->fields) cols += (cols.empty() ? "" : "\x01") + FindField(desc, f->name)->name;
      s.Bind(1, name).Bind(2, cols);
      if (s.Step()) physical[i] = s.Text(0);
      continue;
    }
    std::string target;
    std::shared_ptr<IndexModel> was;
    for (const auto& o : old.indexes)
      if (SameName(o->name, ix->name) && !o->physicalName.empty() &&
          Lower(o->physicalName).rfind("sqlite_autoindex_", 0) != 0) {
        target = o->physicalName;
        was = o;
      }
    if (was && was->unique == ix->unique && was->fields.size() == ix->fields.size()) {
      // An index the description keeps as it was is made again from its own
      // text (collations, order and spelling as written).
      bool same = true;
      for (size_t k = 0; k < ix->fields.size(); ++k)
        same = same && SameName(was->fields[k]->name, ix->fields[k]->name) &&
               ((was->fields[k]->attributes ^ ix->fields[k]->attributes) & dao::dbDescending) == 0;
      for (const SchemaObject& o : explicitIndexes)
        if (same && o.name == target) {
          CheckStoredSchemaText(conn_.Get(), o.sql, SchemaObjectKind::Index)
              .RunOrRaise("Cannot rewrite table '" + Printable(name) + "': the " + Describe(o) + " on it is refused");
          physical[i] = target;
          target.clear();
        }
      if (target.empty()) continue;
    }
    if (target.empty() || !freeName(target)) target = NewIndexName(old, name, ix->name);
    conn_.Exec(IndexSql(name, *ix, target));
    physical[i] = target;
  }
  return physical;
}

// The catalogue and the model after a table is rewritten: the old table's
// rows go, the new definition's come (an index that stays keeps its place),
// `scope` is committed, and the new table takes the old one's place in the
// model.
void DbCore::TakeRewrittenTable(const std::shared_ptr<TableModel>& old, const std::shared_ptr<TableModel>& desc,
                                const std::vector<bool>& carriedDefault, const std::vector<std::string>& physical,
                                const std::vector<std::shared_ptr<IndexModel>>& relationIndexes, CallScope& scope) {
  const std::string& name = desc->name;
  // An index that stays as it was keeps its place among the table's
  // indexes; a new or changed one comes after them, as it would when
  // made by itself.
  std::map<std::string, int64_t> positions;
  if (hasCatalogue_) positions = catalogue_.IndexPositions(old->name);
  auto position = [&](const IndexModel& ix) {
    for (const auto& o : old->indexes) {
      if (!SameName(o->name, ix.name) || o->primary != ix.primary || o->unique != ix.unique ||
          o->fields.size() != ix.fields.size())
        continue;
      bool same = true;
      for (size_t k = 0; k < ix.fields.size(); ++k)
        same = same && SameName(o->fields[k]->name, ix.fields[k]->name) &&
               ((o->fields[k]->attributes ^ ix.fields[k]->attributes) & dao::dbDescending) == 0;
      auto at = positions.find(Lower(ix.name));
      if (same && at != positions.end()) return at->second;
    }
    return nextIndexPos_++;
  };
  std::vector<int64_t> indexPositions;
  for (const auto& ix : desc->indexes) indexPositions.push_back(position(*ix));
  for (const auto& ix : relationIndexes) indexPositions.push_back(position(*ix));
  catalogue_.ForgetTable(old->name);
  auto facts = ColumnFacts(name);
  for (const auto& f : desc->fields) WriteFieldCatalogue(name, *f, facts);
  size_t at = 0;
  for (const auto& ix : desc->indexes) catalogue_.WriteIndex(name, *ix, indexPositions[at++]);
  for (const auto& ix : relationIndexes) catalogue_.WriteIndex(name, *ix, indexPositions[at++]);
  int64_t pos = nextPropPos_;
  for (const auto& p : desc->props) catalogue_.WriteProperty(PropOwner::Table, name, "", pos++, p);
  for (const auto& f : desc->fields)
    for (const auto& p : f->props) catalogue_.WriteProperty(PropOwner::Field, name, f->name, pos++, p);
  for (size_t i = 0; i < desc->fields.size(); ++i) {
    // A default carried over as written needs no translation.
    FieldModel told = *desc->fields[i];
    if (carriedDefault[i]) told.defaultValue.clear();
    NoteUntranslated(*desc, told);
  }
  scope.Commit();

  nextPropPos_ = pos;
  for (size_t i = 0; i < desc->indexes.size(); ++i) {
    desc->indexes[i]->physicalName = physical[i];
    desc->indexes[i]->stored = true;
    for (auto& f : desc->indexes[i]->fields) f->stored = true;
  }
  for (const auto& ix : relationIndexes) desc->indexes.push_back(ix);
  for (auto& f : desc->fields) f->stored = true;
  desc->stored = true;
  desc->valid = true;
  ReplaceTableModel(old, desc);
  old->valid = false;
  for (auto& f : old->fields) f->valid = false;
  for (auto& ix : old->indexes)
    if (std::find(relationIndexes.begin(), relationIndexes.end(), ix) == relationIndexes.end()) ix->valid = false;
  for (auto& r : relations_) {
    if (SameName(r->table, old->name)) r->table = name;
    if (SameName(r->foreignTable, old->name)) r->foreignTable = name;
  }
}

// A change that leaves every stored value as it is (a longer size,
// Integer to Long, a new default, a rule the rows meet) is made in the
// schema text alone, once the rows are found to meet what is new: true
// when it was. `shape` is the new definition's parts.
bool DbCore::ChangeTextOnly(const std::shared_ptr<TableModel>& old, const std::shared_ptr<TableModel>& desc,
                            const TableSqlParts& shape, const std::string& oldSql,
                            const std::vector<bool>& carriedDefault, CallScope& scope) {
  const std::string& name = desc->name;
  TableSqlParts named = shape;
  named.name = name;
  const std::string textSql = CreateTableSql(*desc, &named);
  std::optional<std::vector<std::string>> conditions = TextOnlyChange(oldSql, textSql);
  bool sameIndexes = true;
  std::vector<std::string> physical(desc->indexes.size());
  size_t oldCount = 0;
  for (const auto& o : old->indexes) oldCount += o->foreign ? 0 : 1;
  size_t matched = 0;
  for (size_t i = 0; i < desc->indexes.size() && sameIndexes; ++i) {
    const auto& ix = desc->indexes[i];
    bool found = false;
    for (const auto& o : old->indexes) {
      if (!SameName(o->name, ix->name) || o->primary != ix->primary || o->unique != ix->unique ||
          o->fields.size() != ix->fields.size())
        continue;
      bool same = true;
      for (size_t k = 0; k < ix->fields.size(); ++k)
        same = same && SameName(o->fields[k]->name, ix->fields[k]->name) &&
               ((o->fields[k]->attributes ^ ix->fields[k]->attributes) & dao::dbDescending) == 0;
      if (!same) continue;
      found = true;
      physical[i] = o->physicalName;
      matched += o->foreign ? 0 : 1;
    }
    sameIndexes = found;
  }
  if (conditions && sameIndexes && matched == oldCount) {
    for (const std::string& condition : *conditions)
      if (conn_.QueryInt("SELECT count(*) FROM (SELECT 1 FROM " + Q(old->name) + " WHERE " + condition + " LIMIT 1)"))
        Fail("Cannot change the definition of table '" + Printable(name) + "': a row fails " + condition + ".",
             err::kIntegrityViolated);
    // The new text waits with the others (FlushSchema writes them in one
    // schema edit, which SQLite reads once): an edit per table would make
    // SQLite read the whole schema again for each. It was proven to parse
    // (under the scratch name) by the caller.
    const std::string key = Lower(old->name);
    auto waiting = pendingSql_.find(key);
    std::optional<std::pair<std::string, std::string>> before;
    if (waiting != pendingSql_.end()) before = waiting->second;
    SetPendingTableSql(old->name, textSql);
    std::vector<std::shared_ptr<IndexModel>> relationIndexes;
    for (const auto& o : old->indexes) {
      bool described = false;
      for (const auto& ix : desc->indexes) described = described || SameName(ix->name, o->name);
      if (o->foreign && !described) relationIndexes.push_back(o);
    }
    try {
      TakeRewrittenTable(old, desc, carriedDefault, physical, relationIndexes, scope);
    } catch (...) {
      // The call's savepoint undoes the rest; the text goes with it.
      if (before)
        pendingSql_[key] = *before;
      else
        pendingSql_.erase(key);
      throw;
    }
    return true;
  }
  return false;
}

// What ReplaceTable grafts each described column with: the old
// definition's parts, and per field what the graft found (the old column's
// own CHECKs, a default carried as written, a generated column).
struct DbCore::ColumnGraft {
  const TableModel& oldTable;
  const TableModel& desc;
  OldColumns& old;
  bool strict;
  std::vector<std::string> columnChecks;
  std::vector<bool> carriedDefault;
  std::vector<bool> computed;
  std::shared_ptr<FieldModel> OldField(const std::string& n) const {
    for (const auto& f : oldTable.fields)
      if (SameName(f->name, n)) return f;
    return nullptr;
  }
};

// A column text of the new definition: the described one (`generated`),
// grafted with what the old column had beyond the description.
std::string DbCore::GraftColumn(ColumnGraft& g, size_t i, std::string generated) const {
  const FieldModel& f = *g.desc.fields[i];
  auto of = g.OldField(f.name);
  auto parts = g.old.parts.find(Lower(f.name));
  // A calculated field, or one that was: the column is the described
  // one (the engine made the old one, so nothing of another tool's is
  // on it); a generated column is computed, a plain one takes the old
  // column's values.
  if (!CalculatedExpression(f).empty() || (of && !CalculatedExpression(*of).empty())) {
    g.computed[i] = GeneratedSql(g.desc, f).has_value();
    if (!g.old.hiddenAfter[i].empty()) generated += ", " + g.old.hiddenAfter[i];
    return generated;
  }
  if (of && parts != g.old.parts.end() && parts->second.Find("GENERATED") && of->type == f.type && of->size == f.size) {
    // A generated column stays as it was written: its value is computed.
    g.computed[i] = true;
    generated = g.old.text[Lower(f.name)];
  } else if (of && parts != g.old.parts.end()) {
    ColumnParts mine = SplitColumn(generated);
    ColumnParts ours = SplitColumn(ColumnSql(g.oldTable, *of, false, false, ""));
    const ColumnParts& was = parts->second;
    std::string out = Q(f.name);
    std::string type = (of->type == f.type && of->size == f.size) ? was.type : mine.type;
    if (!type.empty()) out += " " + type;
    // The key clause stays as written when it says the same (so a rowid
    // key stays one, and its spelling stays).
    auto unnamed = [](const std::string& text) {
      std::vector<Token> t = Tokenize(text);
      return t.size() > 2 && t[0].Is("CONSTRAINT") ? Normal(text.substr(t[2].begin)) : Normal(text);
    };
    const Clause* oldKey = was.Find("PRIMARY");
    const Clause* newKey = mine.Find("PRIMARY");
    const bool keepKey = oldKey && newKey && unnamed(oldKey->text) == unnamed(newKey->text);
    const bool unchanged = of->type == f.type && of->size == f.size && of->required == f.required &&
                           of->defaultValue == f.defaultValue && of->validationRule == f.validationRule;
    if (unchanged) {
      // A field the description keeps as it is keeps its column as
      // written: only the key comes from the description (indexes and
      // relations make their own constraints).
      if (newKey) out += " " + (keepKey ? oldKey->text : newKey->text);
      for (const Clause& c : was.clauses)
        if (c.kind != "PRIMARY" && c.kind != "UNIQUE" && c.kind != "REFERENCES") out += " " + c.text;
      if (was.Find("DEFAULT")) g.carriedDefault[i] = true;
      generated = out;
      if (!g.old.hiddenAfter[i].empty()) generated += ", " + g.old.hiddenAfter[i];
      return generated;
    }
    for (const Clause& c : mine.clauses) {
      if (c.kind == "COLLATE") continue;
      if (c.kind == "PRIMARY" && keepKey) {
        out += " " + oldKey->text;
        continue;
      }
      if (c.kind == "DEFAULT" && f.defaultValue == of->defaultValue && was.Find("DEFAULT")) continue;
      if (c.kind == "CHECK") continue;
      out += " " + c.text;
    }
    if (const Clause* coll = was.Find("COLLATE"))
      out += " " + coll->text;
    else if (!IsTextType(of->type))
      if (const Clause* m = mine.Find("COLLATE")) out += " " + m->text;
    if (f.defaultValue == of->defaultValue)
      if (const Clause* d = was.Find("DEFAULT")) {
        out += " " + d->text;
        g.carriedDefault[i] = true;
      }
    for (const Clause& c : mine.clauses)
      if (c.kind == "CHECK") out += " " + c.text;
    // The old column's own CHECKs, other than those the engine writes
    // for its size and rule.
    for (const Clause& c : was.clauses) {
      if (c.kind != "CHECK") continue;
      bool engineMade = false;
      for (const Clause& o : ours.clauses)
        engineMade = engineMade || (o.kind == "CHECK" && Normal(o.text) == Normal(c.text));
      if (!engineMade) {
        out += " " + c.text;
        g.columnChecks[i] += (g.columnChecks[i].empty() ? "" : "\n") + c.text;
      }
    }
    generated = out;
  }
  if (g.strict) {
    // A STRICT table takes only INT, INTEGER, REAL, TEXT, BLOB and ANY: a
    // type of the engine's becomes the one of its affinity (the field's
    // own type and size stay in the catalogue; sizes keep their CHECK).
    ColumnParts p = SplitColumn(generated);
    const std::string t = Lower(p.type);
    if (!p.type.empty() && t != "int" && t != "integer" && t != "real" && t != "text" && t != "blob" && t != "any") {
      const char a = Affinity(p.type);
      const std::string to = a == 'i' ? "INTEGER" : a == 't' ? "TEXT" : a == 'r' ? "REAL" : a == 'b' ? "BLOB" : "ANY";
      size_t at = generated.find(p.type, Tokenize(generated)[0].end);
      if (at != std::string::npos) generated.replace(at, p.type.size(), to);
    }
  }
  if (!g.old.hiddenAfter[i].empty()) generated += ", " + g.old.hiddenAfter[i];
  return generated;
}

// The indexes a relation of another table made on this one's foreign key
// (not described here, and still needed), made again on the new table.
std::vector<std::shared_ptr<IndexModel>> DbCore::RemakeRelationIndexes(const TableModel& old, const TableModel& desc,
                                                                       const std::string& name) {
  std::vector<std::shared_ptr<IndexModel>> relationIndexes;
  for (const auto& o : old.indexes) {
    if (!o->foreign) continue;
    bool described = false;
    for (const auto& ix : desc.indexes) described = described || SameName(ix->name, o->name);
    bool needed = false;
    for (const auto& r : relations_)
      needed = needed || (SameName(r->name, o->name) && SameName(r->foreignTable, old.name));
    if (described || !needed || o->physicalName.empty()) continue;
    bool fieldsKept = true;
    for (const auto& f : o->fields) fieldsKept = fieldsKept && FindField(desc, f->name);
    if (!fieldsKept) continue;
    conn_.Exec(IndexSql(name, *o, o->physicalName));
    relationIndexes.push_back(o);
  }
  return relationIndexes;
}

// What stood on the old table (indexes the model does not list, triggers)
// made again from its text unless it names a dropped field (SQLite checks a
// trigger's columns only when it fires); then what names what the
// description removes, here or elsewhere (views, other tables' triggers),
// is dropped, each noted, or stops the rewrite.
void DbCore::RemakeStanding(const std::string& name, const std::vector<SchemaObject>& extraIndexes,
                            const std::vector<SchemaObject>& triggers, const std::vector<std::string>& named_,
                            const std::set<std::string>& viewsBefore, std::vector<std::string>& dependents) {
  auto named = [&](const SchemaObject& o) {
    return std::find(named_.begin(), named_.end(), Describe(o)) != named_.end();
  };
  for (const auto* list : {&extraIndexes, &triggers})
    for (const SchemaObject& o : *list) {
      if (named(o)) continue;
      StoredSchemaText stored = CheckStoredSchemaText(conn_.Get(), o.sql, *SchemaObjectKindOf(o.type));
      if (stored.Refused())
        Fail("Cannot rewrite table '" + Printable(name) + "': the " + Describe(o) +
                 " on it is refused: " + stored.refusal + ".",
             err::kInvalidStatement);
      if (stored.Run()) dependents.push_back(Describe(o));
    }
  std::set<std::string> viewsAfter = WorkingViews(conn_);
  std::vector<std::string> brokenViews;
  for (const std::string& v : viewsBefore)
    if (!viewsAfter.count(v))
      for (const SchemaObject& o : ReadObjects(conn_, "type = 'view'"))
        if (Lower(o.name) == v) brokenViews.push_back(Describe(o));
  // What names a dropped field elsewhere (views, other tables' triggers)
  // goes too, or stops the rewrite.
  for (const std::string& d : named_)
    if (d.rfind("check ", 0) != 0 && d.rfind("generated ", 0) != 0) brokenViews.push_back(d);
  std::sort(brokenViews.begin(), brokenViews.end());
  brokenViews.erase(std::unique(brokenViews.begin(), brokenViews.end()), brokenViews.end());
  for (const std::string& d : brokenViews)
    if (std::find(dependents.begin(), dependents.end(), d) == dependents.end()) dependents.push_back(d);
  if (!dependents.empty()) {
    if (!dropDependents_) {
      std::string list;
      for (const std::string& d : dependents) list += (list.empty() ? "" : "; ") + d;
      Fail("Cannot rebuild table '" + Printable(name) +
               "': what depends on what the description removes would be lost: " + list +
               ". Rebuild with dependents dropped to let them go.",
           err::kInRelationship);
    }
    for (const std::string& d : dependents)
      if (std::find(brokenViews.begin(), brokenViews.end(), d) == brokenViews.end())
        notes_.push_back("Dropped " + d + " of table '" + name + "': it names what the rebuild removes");
    // Those still in the schema (views, other tables' triggers) are dropped
    // here, each noted.
    DropDependentObjects(brokenViews);
  }
}

void DbCore::ReplaceTable(const std::shared_ptr<TableModel>& desc) {
  EnsureWritable();
  auto old = FindTable(desc->name);
  if (!old)
    Fail("Item not found in this collection: there is no table '" + Printable(desc->name) + "' to rewrite.",
         err::kItemNotFound);
  if (old->attributes & dao::dbSystemObject) Fail("Cannot rewrite system table '" + Printable(old->name) + "'.");
  if (desc->stored) Fail("Table '" + Printable(desc->name) + "' is already in the database.", err::kAlreadyAppended);
  CheckTableDefinition(*desc);
  for (const auto& f : desc->fields) KeepOwnFields(desc->name, *f);
  // A new letter case is a rename first, as renaming the table would make
  // it: the names of its indexes and the references to it follow.
  if (old->name != desc->name) RenameTable(old, desc->name);
  MakeDeferredIndexes(old->name);
  // Other tables' texts that wait stay waiting while this table's text alone
  // changes; a table that is copied has them written first (below).
  const bool ownTextWaits = pendingSql_.count(Lower(old->name)) != 0;
  CallScope scope(*this, ownTextWaits);
  const std::string oldSql = CurrentTableSql(old->name);
  // The stored text is the file's: its parts are carried into the new
  // definition, so it must be the one CREATE TABLE statement it claims to be.
  if (StoredSchemaText stored = CheckStoredSchemaText(nullptr, oldSql, SchemaObjectKind::Table); stored.Refused())
    Fail("Cannot rewrite table '" + Printable(old->name) + "': " + stored.refusal + "; nothing of it was run.",
         err::kInvalidStatement);
  ParsedTable parsed = ParseCreateTable(oldSql);
  if (!parsed.ok)
    Fail("Cannot rewrite table '" + Printable(old->name) + "': its definition cannot be read.", err::kSyntaxError);
  const std::string name = desc->name;
  const std::string newTemp = "sch~new~" + name, oldTemp = "sch~old~" + name;
  if (HasTable(conn_, newTemp) || HasTable(conn_, oldTemp))
    Fail("Cannot rewrite table '" + Printable(name) + "': a table named '" + newTemp + "' or '" + oldTemp +
         "' is in the way.");

  // The old definition's parts.
  OldColumns oldParts = ReadOldColumns(oldSql, parsed, *old, *desc);

  // Relations that stay and have their foreign key in this table.
  std::vector<std::string> items = KeptForeignKeys(*old, *desc, parsed, oldSql);  // table-level items after the columns
  // Unique indexes that were constraints of the definition stay
  // constraints (their names are those of the constraints).
  const std::vector<std::shared_ptr<IndexModel>> constraintIndexes = KeptUniqueConstraints(*old, *desc, parsed, items);
  std::vector<std::string> checks;  // table CHECKs and other constraints kept as written
  for (const auto& c : parsed.constraints)
    if (c.kind == ParsedTableConstraint::Check || c.kind == ParsedTableConstraint::Other)
      checks.push_back(oldSql.substr(c.begin, c.end - c.begin));
  const std::string tail = oldSql.substr(parsed.bodyClose + 1);
  bool strict = false;
  for (const Token& t : Tokenize(tail)) strict = strict || t.Is("STRICT");

  // Column texts: the described one, grafted with what the old column had
  // beyond the description.
  ColumnGraft graft{*old,
                    *desc,
                    oldParts,
                    strict,
                    std::vector<std::string>(desc->fields.size()),
                    std::vector<bool>(desc->fields.size(), false),
                    std::vector<bool>(desc->fields.size(), false)};
  std::vector<bool>& carriedDefault = graft.carriedDefault;
  const std::vector<bool>& computed = graft.computed;  // generated columns: never written to
  auto column = [&](size_t i, std::string generated) { return GraftColumn(graft, i, std::move(generated)); };
  TableSqlParts shape;
  shape.name = newTemp;
  shape.column = column;
  shape.items = checks;
  shape.items.insert(shape.items.end(), items.begin(), items.end());
  shape.tail = tail;
  std::string newSql = CreateTableSql(*desc, &shape);
  // Proven under the table's own name, so that SQLite's reasons name it.
  auto checkText = [&](const TableSqlParts& parts) {
    TableSqlParts named = parts;
    named.name = name;
    CheckSchemaText(CreateTableSql(*desc, &named), name);
  };

  // CHECKs and generated columns that name a removed field cannot be
  // carried: they are dependents.
  std::vector<std::string> dependents;
  auto parses = [](const std::string& sql) { return SchemaTextParses(sql); };
  if (!parses(newSql)) {
    std::vector<std::string> keptChecks;
    for (const std::string& c : checks) {
      TableSqlParts probe = shape;
      probe.items = {c};
      if (parses(CreateTableSql(*desc, &probe)))
        keptChecks.push_back(c);
      else
        dependents.push_back("check " + c);
    }
    if (dependents.empty()) checkText(shape);  // fails with SQLite's reason
    shape.items = keptChecks;
    shape.items.insert(shape.items.end(), items.begin(), items.end());
    newSql = CreateTableSql(*desc, &shape);
    if (!parses(newSql)) checkText(shape);
  }

  // A change that leaves every stored value as it is is made in the
  // schema text alone.
  if (dependents.empty() && !copyWhole_ && ChangeTextOnly(old, desc, shape, oldSql, carriedDefault, scope)) return;
  if (!ownTextWaits && !pendingSql_.empty()) {
    // The copy reads and renames through SQLite's schema: what waits is
    // written first, as every other call does (nothing of this one is
    // written yet).
    scope.FlushFirst();
  }

  // What stands on the old table and is made again afterwards.
  ObjectsOnTable standing = ReadObjectsOn(conn_, *old);
  const std::vector<SchemaObject>& triggers = standing.triggers;
  const std::vector<SchemaObject>& extraIndexes = standing.extraIndexes;
  const std::vector<SchemaObject>& explicitIndexes = standing.explicitIndexes;
  std::set<std::string> viewsBefore = WorkingViews(conn_);
  std::vector<std::string> named_;  // what names a field the new definition drops
  for (const auto& f : old->fields)
    if (!FindField(*desc, f->name))
      for (const std::string& d : Dependents(old->name, f->name))
        if (std::find(named_.begin(), named_.end(), d) == named_.end()) named_.push_back(d);
  std::optional<int64_t> counter;
  bool hasSequence = HasTable(conn_, "sqlite_sequence");
  if (hasSequence) {
    Statement s(conn_.Get(), "SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE");
    s.Bind(1, old->name);
    if (s.Step()) counter = s.Int(0);
  }

  // Build and fill the new table.
  CheckStoredSchemaText(conn_.Get(), newSql, SchemaObjectKind::Table)
      .RunOrRaise("Cannot rewrite table '" + Printable(name) + "'");
  {
    std::string columns;
    for (size_t i = 0; i < desc->fields.size(); ++i)
      if (graft.OldField(desc->fields[i]->name) && !computed[i])
        columns += (columns.empty() ? "" : ", ") + Q(desc->fields[i]->name);
    if (!columns.empty())
      conn_.Exec("INSERT INTO " + Q(newTemp) + " (" + columns + ") SELECT " + columns + " FROM " + Q(old->name));
  }
  for (const SchemaObject& o : triggers) conn_.Exec("DROP TRIGGER " + Q(o.name));
  for (const SchemaObject& o : explicitIndexes) conn_.Exec("DROP INDEX " + Q(o.name));

  // Swap the names in the schema: the old table (with its constraint
  // indexes) takes the scratch name, the new one the real name.
  tableSql_.clear();
  SwapTableNames(conn_, old->name, oldSql, oldTemp, newTemp, newSql, name);
  conn_.Exec("DROP TABLE " + Q(oldTemp));
  CarryCounter(conn_, hasSequence, counter, old->name, oldTemp, newTemp, newSql, name);

  // Indexes: the described ones under their old names where they had one
  // (or the file's naming), then the relations' own indexes, then the
  // indexes the model does not list.
  std::vector<std::string> physical = RemakeDescribedIndexes(*old, *desc, name, constraintIndexes, explicitIndexes);
  std::vector<std::shared_ptr<IndexModel>> relationIndexes = RemakeRelationIndexes(*old, *desc, name);
  RemakeStanding(name, extraIndexes, triggers, named_, viewsBefore, dependents);

  TakeRewrittenTable(old, desc, carriedDefault, physical, relationIndexes, scope);
}

}  // namespace sqlite_engine
