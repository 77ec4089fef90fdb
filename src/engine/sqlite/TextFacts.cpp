/*
 * Works out a table's columns, primary key, indexes and foreign keys from its CREATE TABLE text
 * and its index rows, without running a query. ReadTable parses the text into a Table, ReadIndex
 * adds what each CREATE INDEX text gives, and FactsFromText joins both into a TableFacts. The
 * readers share one Reader, a cursor over tokens, and each leaves it where the next one must go
 * on. Only a narrow, plain form of SQL is taken: anything else throws NotPlain, which
 * FactsFromText turns into false.
 */
#include "engine/sqlite/TextFacts.h"

#include <cctype>
#include <optional>

#include "engine/sqlite/SqlText.h"

namespace sqlite_engine {

namespace {

// Reading stops at the first thing that is not plain; the caller then asks
// SQLite.
struct NotPlain {};

// Throwing lets a reader at any depth give up the whole parse, so no caller between it and
// FactsFromText has to check a result.
[[noreturn]] void Refuse() { throw NotPlain{}; }

class Reader {
 public:
  // Reads the tokens of `sql` (Tokenize), which must outlive the reader.
  Reader(std::string_view sql, const std::vector<Token>& tokens) : sql_(sql), t_(tokens) {}
  explicit Reader(std::string_view sql) : sql_(sql), own_(Tokenize(sql)), t_(own_) {}
  // In the second constructor t_ refers to own_, so a copied reader would refer to the tokens of
  // the one it was copied from.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Looking past the end gives the last token again. The list must not be empty, or size() - 1
  // would wrap round.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    // The End token is never passed, so reading on after the end keeps returning it instead of
    // running off the list.
    if (t.kind != TokenKind::End) ++i_;
    return t;
  }
  // Moves on only when the keyword matches. A failed Take leaves the cursor in place, which is
  // what lets the callers try one alternative after another.
  bool Take(const char* keyword) {
    if (!Peek().Is(keyword)) return false;
    ++i_;
    return true;
  }
  bool TakePunct(char c) {
    if (!Peek().IsPunct(c)) return false;
    ++i_;
    return true;
  }
  void Expect(const char* keyword) {
    if (!Take(keyword)) Refuse();
  }
  void ExpectPunct(char c) {
    if (!TakePunct(c)) Refuse();
  }
  bool AtEnd() const { return Peek().kind == TokenKind::End; }
  // A name: a word, or an identifier in quotes or brackets, as SQLite keeps it.
  std::string Name() {
    const Token& t = Next();
    if (t.kind == TokenKind::Word) return std::string(t.text);
    if (t.kind == TokenKind::Quoted) return t.value;
    Refuse();
  }
  // Steps over "( ... )", nested parentheses included; returns the offsets
  // just inside them.
  std::pair<size_t, size_t> SkipParens() {
    const Token& open = Next();
    if (!open.IsPunct('(')) Refuse();
    // For "(a (b) c)" the depth goes 1, 2, 1, 0, and the offsets returned span "a (b) c".
    int depth = 1;
    for (;;) {
      const Token& t = Next();
      // Without this an unclosed parenthesis would loop for ever, since Next stays on End.
      if (t.kind == TokenKind::End) Refuse();
      if (t.IsPunct('(')) ++depth;
      if (t.IsPunct(')') && --depth == 0) return {open.end, t.begin};
    }
  }
  std::string_view Text(size_t begin, size_t end) const { return sql_.substr(begin, end - begin); }

 private:
  std::string_view sql_;
  std::vector<Token> own_;
  const std::vector<Token>& t_;
  size_t i_ = 0;
};

// isspace is undefined for negative values, which a plain char holding a UTF-8 byte can have,
// hence the cast.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The words that end a column's type (or that make it not plain).
bool EndsType(const Token& t) {
  // Without these stops "TEXT NOT NULL" would be read whole as the type. ReadDefault uses the same
  // list, so a constraint word is not taken as a default value.
  for (const char* k : {"CONSTRAINT", "DEFAULT", "NULL", "NOT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES", "COLLATE",
                        "GENERATED", "ALWAYS", "AS", "ON"})
    if (t.Is(k)) return true;
  return false;
}

// SQLite keeps the types it knows by its own spelling.
std::string ReportedType(std::string_view type) {
  for (const char* known : {"ANY", "BLOB", "INT", "INTEGER", "REAL", "TEXT"})
    if (SameName(type, known)) return known;
  return std::string(type);
}

// A signed whole or decimal number, as a type's size.
void SkipSigned(Reader& r) {
  if (!r.TakePunct('-')) r.TakePunct('+');
  if (r.Next().kind != TokenKind::Number) Refuse();
}

// integerType is set only when the type is the lone word INTEGER. INT or INTEGER(10) leaves it
// false, and a key on such a column is then not the rowid.
struct Column {
  TableFacts::Column facts;
  bool integerType = false;
};

struct Table {
  // The key and the foreign keys refer to columns by position in this vector, so it may be
  // appended to but not reordered.
  std::vector<Column> columns;
  std::vector<std::pair<size_t, bool>> pk;  // column, descending
  bool rowidKey = false;                    // the key is the rowid: no index of its own
  struct Fk {
    std::vector<size_t> from;
    std::string parent;
    // Empty when REFERENCES names no parent columns; otherwise it has as many entries as from,
    // matched by position.
    std::vector<std::string> to;
    std::string onUpdate = "NO ACTION", onDelete = "NO ACTION";
  };
  std::vector<Fk> fks;  // in text order

  // Finds only columns already read. An unknown name, such as the start of an index expression,
  // refuses the whole text.
  size_t Find(std::string_view name) const {
    for (size_t c = 0; c < columns.size(); ++c)
      if (SameName(columns[c].facts.name, name)) return c;
    Refuse();
  }
};

void SkipConstraintName(Reader& r) {
  if (r.Take("CONSTRAINT")) r.Name();
}

void ReadDefault(Reader& r, Column& c) {
  const Token& t = r.Peek();
  if (t.IsPunct('(')) {
    auto [b, e] = r.SkipParens();
    // The outer parentheses and the blanks next to them are dropped: "( 1 + 2 )" is kept as "1 +
    // 2".
    c.facts.dflt = std::string(Trimmed(r.Text(b, e)));
    return;
  }
  if (t.IsPunct('-') || t.IsPunct('+')) {
    const size_t b = r.Next().begin;
    const Token& n = r.Next();
    if (n.kind != TokenKind::Number) Refuse();
    // Cut from the text from the sign to the end of the number, so blanks between the two stay as
    // written.
    c.facts.dflt = std::string(r.Text(b, n.end));
    return;
  }
  if (t.kind == TokenKind::String || t.kind == TokenKind::Number || t.kind == TokenKind::Blob || t.Is("NULL") ||
      (t.kind == TokenKind::Word && !EndsType(t))) {
    c.facts.dflt = std::string(r.Next().text);
    return;
  }
  Refuse();
}

void ReadColumn(Reader& r, Table& table) {
  Column c;
  c.facts.name = r.Name();
  size_t typeBegin = 0, typeEnd = 0;
  // Counts the words of the type: 0 for no type, 1 for a lone word that may be a known type, more
  // for a type kept as written. "VARCHAR(20)" counts 1 and is then set to 2, and its text runs up
  // to the closing parenthesis.
  int words = 0;
  while (r.Peek().kind == TokenKind::Word && !EndsType(r.Peek())) {
    const Token& w = r.Next();
    if (!words++) typeBegin = w.begin;
    typeEnd = w.end;
  }
  if (words && r.Peek().IsPunct('(')) {
    r.Next();
    SkipSigned(r);
    if (r.TakePunct(',')) SkipSigned(r);
    const Token& close = r.Next();
    if (!close.IsPunct(')')) Refuse();
    typeEnd = close.end;
    words = 2;  // not a lone word: kept as written
  }
  if (words) {
    const std::string_view type = r.Text(typeBegin, typeEnd);
    c.facts.type = words == 1 ? ReportedType(type) : std::string(type);
    c.integerType = words == 1 && SameName(type, "INTEGER");
  }
  const size_t index = table.columns.size();
  table.columns.push_back(c);
  Column& col = table.columns.back();
  // Takes the column's constraints in any order and leaves the closing comma or parenthesis for
  // ReadTable. A text that ends early matches no branch and is refused.
  for (;;) {
    const Token& t = r.Peek();
    if (t.IsPunct(',') || t.IsPunct(')')) return;
    SkipConstraintName(r);
    if (r.Take("PRIMARY")) {
      r.Expect("KEY");
      if (!table.pk.empty()) Refuse();
      const bool desc = r.Take("DESC");
      if (!desc) r.Take("ASC");
      r.Take("AUTOINCREMENT");
      if (desc && col.integerType) Refuse();  // SQLite's exception: not the rowid, yet an index
      table.pk.emplace_back(index, desc);
      table.rowidKey = col.integerType;
    } else if (r.Take("NOT")) {
      r.Expect("NULL");
      col.facts.notNull = true;
    } else if (r.Take("NULL")) {
    } else if (r.Take("CHECK")) {
      r.SkipParens();
    } else if (r.Take("DEFAULT")) {
      ReadDefault(r, col);
    } else if (r.Take("COLLATE")) {
      r.Name();
    } else {
      // UNIQUE, REFERENCES and generated columns end here. Refusing UNIQUE matters to
      // FactsFromText, which takes an index row without a text to be the primary key's.
      Refuse();
    }
    if (r.Peek().Is("ON")) Refuse();  // a conflict clause
  }
}

const char* ReadAction(Reader& r) {
  if (r.Take("CASCADE")) return "CASCADE";
  if (r.Take("RESTRICT")) return "RESTRICT";
  if (r.Take("SET")) {
    if (r.Take("NULL")) return "SET NULL";
    r.Expect("DEFAULT");
    return "SET DEFAULT";
  }
  r.Expect("NO");
  r.Expect("ACTION");
  return "NO ACTION";
}

// "( name [COLLATE x] [ASC|DESC], ... )" of a key; returns the columns and
// whether each is descending.
std::vector<std::pair<size_t, bool>> ReadKeyList(Reader& r, const Table& table, bool sortable) {
  // The closing parenthesis is left to the caller, because a table's PRIMARY KEY may have
  // AUTOINCREMENT before it.
  std::vector<std::pair<size_t, bool>> out;
  r.ExpectPunct('(');
  do {
    const size_t c = table.Find(r.Name());
    if (r.Take("COLLATE")) r.Name();
    bool desc = false;
    if (sortable) {
      desc = r.Take("DESC");
      if (!desc) r.Take("ASC");
    }
    out.emplace_back(c, desc);
  } while (r.TakePunct(','));
  return out;
}

void ReadTableConstraint(Reader& r, Table& table) {
  SkipConstraintName(r);
  if (r.Take("PRIMARY")) {
    r.Expect("KEY");
    if (!table.pk.empty()) Refuse();
    table.pk = ReadKeyList(r, table, true);
    r.Take("AUTOINCREMENT");
    r.ExpectPunct(')');
    // Only a key of one column can be the rowid. PRIMARY KEY (a, b) has an index of its own even
    // when a is INTEGER.
    if (table.pk.size() == 1 && table.columns[table.pk[0].first].integerType) {
      if (table.pk[0].second) Refuse();
      table.rowidKey = true;
    }
  } else if (r.Take("CHECK")) {
    r.SkipParens();
  } else if (r.Take("FOREIGN")) {
    r.Expect("KEY");
    Table::Fk fk;
    r.ExpectPunct('(');
    do fk.from.push_back(table.Find(r.Name()));
    while (r.TakePunct(','));
    r.ExpectPunct(')');
    r.Expect("REFERENCES");
    fk.parent = r.Name();
    if (r.TakePunct('(')) {
      do fk.to.push_back(r.Name());
      while (r.TakePunct(','));
      r.ExpectPunct(')');
      // FactsFromText pairs from and to by position, so lists of different length would read past
      // the end of to.
      if (fk.to.size() != fk.from.size()) Refuse();
    }
    // The actions may come in either order, and one not written stays NO ACTION. Clauses such as
    // MATCH or DEFERRABLE are not taken here, so ReadTable refuses them when it expects a comma or
    // a parenthesis.
    while (r.Take("ON")) {
      if (r.Take("DELETE"))
        fk.onDelete = ReadAction(r);
      else if (r.Take("UPDATE"))
        fk.onUpdate = ReadAction(r);
      else
        Refuse();
    }
    table.fks.push_back(std::move(fk));
  } else {
    Refuse();
  }
  if (r.Peek().Is("ON")) Refuse();  // a conflict clause
}

Table ReadTable(std::string_view sql, const std::vector<Token>& tokens) {
  Reader r(sql, tokens);
  r.Expect("CREATE");
  r.Expect("TABLE");
  // The name must be followed directly by the parenthesis, so IF NOT EXISTS, a schema prefix and
  // CREATE TABLE ... AS are all refused.
  r.Name();
  r.ExpectPunct('(');
  Table table;
  do {
    const Token& t = r.Peek();
    if (t.Is("CONSTRAINT") || t.Is("PRIMARY") || t.Is("UNIQUE") || t.Is("CHECK") || t.Is("FOREIGN"))
      ReadTableConstraint(r, table);
    else
      ReadColumn(r, table);
  } while (r.TakePunct(','));
  r.ExpectPunct(')');
  if (!r.AtEnd() || table.columns.empty()) Refuse();  // WITHOUT ROWID, STRICT, ...
  return table;
}

// An index row's text: CREATE [UNIQUE] INDEX name ON table (columns) [WHERE ...].
void ReadIndex(std::string_view name, std::string_view sql, const Table& table, TableFacts& facts) {
  Reader r(sql);
  r.Expect("CREATE");
  const bool unique = r.Take("UNIQUE");
  r.Expect("INDEX");
  r.Name();
  r.Expect("ON");
  // The table name is read but not compared, so the caller must pass only the index rows of this
  // table.
  r.Name();
  auto key = ReadKeyList(r, table, true);
  r.ExpectPunct(')');
  const bool partial = r.Take("WHERE");
  if (!partial && !r.AtEnd()) Refuse();
  facts.indexes.push_back({std::string(name), "c", unique, partial});
  // The condition is not read, and a partial index is listed without an entry in keys.
  if (partial) return;
  std::vector<TableFacts::KeyColumn>& k = facts.keys[Lower(name)];
  for (const auto& [c, desc] : key) k.push_back({static_cast<int64_t>(c), table.columns[c].facts.name, desc});
}

}  // namespace

// The tokens must be those of sql. On false, out is untouched, because the facts are gathered in a
// local and moved over only at the end.
bool FactsFromText(std::string_view sql, const std::vector<Token>& tokens,
                   const std::vector<std::pair<std::string_view, std::string_view>>& indexRows, TableFacts& out) {
  TableFacts facts;
  try {
    Table table = ReadTable(sql, tokens);
    // Positions in the key count from 1: PRIMARY KEY (b, a) gives b 1 and a 2.
    for (size_t k = 0; k < table.pk.size(); ++k)
      table.columns[table.pk[k].first].facts.pk = static_cast<int64_t>(k + 1);
    for (const Column& c : table.columns) facts.columns.push_back(c.facts);
    // The one index row without a text is the primary key's own index;
    // there is one exactly when the key is not the rowid.
    const bool keyIndex = !table.pk.empty() && !table.rowidKey;
    int automatic = 0;
    for (const auto& [name, text] : indexRows) {
      if (!text.empty()) {
        ReadIndex(name, text, table, facts);
        continue;
      }
      // Refuses a row without a text when the key needs no index, and also a second such row,
      // since automatic is then already 1.
      if (!keyIndex || automatic++) Refuse();
      facts.indexes.push_back({std::string(name), "pk", true, false});
      std::vector<TableFacts::KeyColumn>& k = facts.keys[Lower(name)];
      for (const auto& [c, desc] : table.pk) k.push_back({static_cast<int64_t>(c), table.columns[c].facts.name, desc});
    }
    // The key needs an index but no row stands for it, so the text and the rows do not agree.
    if (keyIndex && !automatic) Refuse();
    // SQLite lists a table's foreign keys from the last one written.
    const int64_t count = static_cast<int64_t>(table.fks.size());
    // With keys written A, B, C, id 0 is C, id 1 is B and id 2 is A. A key over several columns
    // gives one entry per column, all with the same id.
    for (int64_t id = 0; id < count; ++id) {
      const Table::Fk& fk = table.fks[static_cast<size_t>(count - 1 - id)];
      for (size_t c = 0; c < fk.from.size(); ++c)
        facts.foreignKeys.push_back({id, fk.parent, table.columns[fk.from[c]].facts.name,
                                     fk.to.empty() ? std::nullopt : std::optional<std::string>(fk.to[c]), fk.onUpdate,
                                     fk.onDelete});
    }
  } catch (const NotPlain&) {
    return false;
  }
  out.columns = std::move(facts.columns);
  out.indexes = std::move(facts.indexes);
  out.keys = std::move(facts.keys);
  out.foreignKeys = std::move(facts.foreignKeys);
  return true;
}

}  // namespace sqlite_engine
