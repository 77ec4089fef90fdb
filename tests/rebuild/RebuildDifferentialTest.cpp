// The rebuild's cheap ways against its full copy. For a fixed list of seeds a
// small random description is made into a database, filled with random rows
// (nulls, text that looks like numbers, values at the text size), and the
// description is then edited at random (fields added at the end or in the
// middle, dropped, retyped, resized, made required; indexes and relations
// added and dropped; validation texts, rules and descriptions changed; or
// nothing). Two copies of the file are rebuilt to the edited description:
// one with every changed table copied whole (RebuildOptions.ForceCopy), one
// the default way. Both must fail and leave their file as it was, or both
// must succeed and leave the same database, object by object: columns,
// collations and checks, indexes, foreign keys, the engine's catalogue,
// views, triggers, every row, and SQLite's own checks. A failure names the
// seed and the edits, so that the case can be run again on its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "component/RebuildPlan.h"
#include "platform/vcl/Dialogs.h"
#include "rebuild/RebuildSupport.h"

namespace {

using namespace dao;

// splitmix64: the same numbers for a seed on every platform and library
// (the standard distributions differ from one library to another).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 when n is 0).
  int Below(size_t n) { return n == 0 ? 0 : static_cast<int>(Next() % n); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(items.size()))];
  }

 private:
  uint64_t state_;
};

const std::vector<int32_t> kTypes = {dbText, dbMemo, dbLong, dbInteger, dbDouble, dbCurrency, dbDate, dbBoolean};
const std::vector<int32_t> kTextSizes = {1, 4, 10, 50, 255};
constexpr int32_t kTextProperty = 10;

int32_t StandardSize(int32_t type) {
  switch (type) {
    case dbBoolean:
      return 1;
    case dbInteger:
      return 2;
    case dbLong:
      return 4;
    case dbMemo:
      return 0;
    default:
      return 8;
  }
}

int32_t AttributesOf(int32_t type) { return (type == dbText ? dbVariableField : dbFixedField) | dbUpdatableField; }

bool IsNumeric(int32_t type) { return type != dbText && type != dbMemo; }

// A field of the given type (a random size for text), appended to the table.
TFieldDesc* NewField(Random& random, TTableDesc* table, const std::string& name, int32_t type) {
  const int32_t size = type == dbText ? random.Pick(kTextSizes) : StandardSize(type);
  return new TFieldDesc(&table->Fields, name, type, size, AttributesOf(type), false, "", "", "", 0);
}

void SetType(Random& random, TFieldDesc* field, int32_t type) {
  field->FieldType = type;
  field->Size = type == dbText ? random.Pick(kTextSizes) : StandardSize(type);
  field->Attributes = AttributesOf(type);
}

// The key field "ID" (null once an edit dropped it).
TFieldDesc* PrimaryField(TTableDesc* table) {
  for (TFieldDesc* f : table->Fields.Items)
    if (f->Name == "ID") return f;
  return nullptr;
}

// Makes a random description: 1 to 4 tables, each with a primary key on its
// first field (a long or a short text) and 1 to 7 more fields, some of them
// indexed (unique or not); 0 to 2 relations from an earlier table's key to a
// field of a later table made for it; sometimes a stored query.
void Describe(Random& random, TSchemora& schema) {
  schema.ClearMetadata();
  const int tables = 1 + random.Below(4);
  for (int t = 0; t < tables; ++t) {
    auto* table = new TTableDesc(&schema.DatabaseDesc->Tables, "T" + std::to_string(t),
                                 random.Chance(30) ? "table " + std::to_string(t) : "");
    TFieldDesc* id = NewField(random, table, "ID", random.Chance(75) ? dbLong : dbText);
    if (id->FieldType == dbText) id->Size = 10;
    id->Required = true;
    const int fields = 1 + random.Below(7);
    for (int f = 1; f <= fields; ++f) {
      TFieldDesc* field = NewField(random, table, "F" + std::to_string(f), random.Pick(kTypes));
      field->Required = random.Chance(15);
      if (random.Chance(10)) field->ValidationText = "check F" + std::to_string(f);
      if (random.Chance(10) && IsNumeric(field->FieldType)) field->DefaultValue = "0";
      if (random.Chance(10)) {
        field->Props.push_back({"Description", kTextProperty, ole::Variant::Str("field " + std::to_string(f))});
        field->PropCount = static_cast<int32_t>(field->Props.size());
      }
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "ID");
    const int indexes = random.Below(3);
    for (int x = 1; x <= indexes; ++x) {
      auto* index = new TIndexDesc(&table->Indexes, "Ix" + std::to_string(x), false, false, random.Chance(30));
      const int width = 1 + random.Below(2);
      for (int k = 0; k < width && k < fields; ++k) {
        const std::string name = "F" + std::to_string(1 + (x + k) % fields);
        bool taken = false;
        for (TIndexField* f : index->Fields.Items) taken = taken || f->Name == name;
        if (!taken) new TIndexField(&index->Fields, name);
      }
    }
  }
  const std::vector<int32_t> kinds = {0, dbRelationDeleteCascade, dbRelationUpdateCascade,
                                      dbRelationDeleteCascade | dbRelationUpdateCascade, dbRelationDontEnforce};
  const int relations = tables < 2 ? 0 : random.Below(3);
  for (int r = 1; r <= relations; ++r) {
    const int parent = random.Below(static_cast<size_t>(tables - 1));
    const int child = parent + 1 + random.Below(static_cast<size_t>(tables - parent - 1));
    TTableDesc* p = schema.DatabaseDesc->Tables.GetTable(parent);
    TTableDesc* c = schema.DatabaseDesc->Tables.GetTable(child);
    const std::string field = "Ref" + std::to_string(r);
    TFieldDesc* ref = NewField(random, c, field, PrimaryField(p)->FieldType);
    ref->Size = PrimaryField(p)->Size;
    auto* relation = new TRelationDesc(&schema.DatabaseDesc->Relations, "R" + std::to_string(r), p->Name, c->Name,
                                       random.Pick(kinds));
    new TRelationField(&relation->Fields, "ID", field);
  }
  if (random.Chance(50)) {
    TTableDesc* first = schema.DatabaseDesc->Tables.GetTable(0);
    new TQueryDesc(&schema.DatabaseDesc->Queries, "Q1",
                   "SELECT ID, " + first->Fields.GetField(1)->Name + " FROM " + first->Name, "");
  }
}

// A value for a field as an SQL literal.
std::string Literal(Random& random, const TFieldDesc& field) {
  if (!field.Required && random.Chance(20)) return "NULL";
  if (random.Chance(4)) return random.Chance(50) ? "'0042'" : "'abc'";  // text in any column, as other tools leave
  switch (field.FieldType) {
    case dbText:
    case dbMemo: {
      const std::vector<std::string> pool = {"", "0042", "42", "abc", "ABC", "12.50", "1e3", " 7", "x y", "Zürich"};
      std::string value = random.Pick(pool);
      const size_t limit = field.FieldType == dbText ? static_cast<size_t>(field.Size) : 300;
      if (random.Chance(15)) value = std::string(limit, random.Chance(50) ? 'x' : 'X');
      if (field.FieldType == dbText && value.size() > limit) value = value == "Zürich" ? "z" : value.substr(0, limit);
      return "'" + value + "'";
    }
    case dbLong:
      return random.Pick(std::vector<std::string>{"0", "1", "-1", "42", "2147483647", "-2147483648", "123456"});
    case dbInteger:
      return random.Pick(std::vector<std::string>{"0", "7", "-32768", "32767", "300"});
    case dbDouble:
      return random.Pick(std::vector<std::string>{"0.0", "1.5", "-0.25", "1e10", "3.0", "0.1"});
    case dbCurrency:
      return random.Pick(std::vector<std::string>{"0", "12.3456", "100", "-5.5", "0.0001"});
    case dbDate:
      return random.Pick(std::vector<std::string>{"36000.5", "0", "45000.25", "-1.0", "40000"});
    case dbBoolean:
      return random.Chance(50) ? "0" : "-1";
  }
  return "NULL";
}

// Fills every table with 0 to 6 rows through a connection of our own with
// foreign keys enforced, parents first. A row the table refuses (a repeated
// key, a missing parent) is left out; a reference names an existing parent
// key most of the time.
void Fill(Random& random, TSchemora& schema, const std::string& path) {
  rb::Sqlite db(path);
  db.Exec("PRAGMA foreign_keys=ON");
  for (TTableDesc* table : schema.DatabaseDesc->Tables.Items) {
    const int rows = random.Below(7);
    for (int r = 0; r < rows; ++r) {
      std::string names, values;
      for (TFieldDesc* field : table->Fields.Items) {
        std::string value = Literal(random, *field);
        for (TRelationDesc* relation : schema.DatabaseDesc->Relations.Items) {
          if (relation->ForeignTable != table->Name || relation->Fields.GetField(0)->ForeignName != field->Name)
            continue;
          auto keys = db.Rows("SELECT quote(ID) FROM \"" + relation->Table + "\"");
          if (!keys.empty() && random.Chance(80)) value = random.Pick(keys)[0];
        }
        names += (names.empty() ? "\"" : ", \"") + field->Name + "\"";
        values += (values.empty() ? "" : ", ") + value;
      }
      try {
        db.Exec("INSERT INTO \"" + table->Name + "\" (" + names + ") VALUES (" + values + ")");
      } catch (const std::runtime_error&) {
      }
    }
  }
}

// The non-key fields of a table (all fields when `withKey`).
std::vector<TFieldDesc*> Fields(TTableDesc* table, bool withKey) {
  std::vector<TFieldDesc*> out;
  for (TFieldDesc* f : table->Fields.Items)
    if (withKey || f != PrimaryField(table)) out.push_back(f);
  return out;
}

bool IndexNames(TIndexDesc* index, const std::string& field) {
  for (TIndexField* f : index->Fields.Items)
    if (f->Name == field) return true;
  return false;
}

bool RelationNames(TRelationDesc* relation, const std::string& table, const std::string& field) {
  for (TRelationField* f : relation->Fields.Items)
    if ((relation->Table == table && f->Name == field) || (relation->ForeignTable == table && f->ForeignName == field))
      return true;
  return false;
}

// Applies one random edit to the description and says what it did; "" when
// the edit drawn does not apply (no field left to drop, say) and nothing
// changed.
std::string Edit(Random& random, TSchemora& schema, int number) {
  TDatabaseDesc& desc = *schema.DatabaseDesc;
  TTableDesc* table = random.Pick(desc.Tables.Items);
  const std::string tag = std::to_string(number);
  switch (random.Below(14)) {
    case 0:
    case 1: {
      const bool middle = random.Chance(50);
      TFieldDesc* field = NewField(random, table, "N" + tag, random.Pick(kTypes));
      std::string what = "add field " + table->Name + "." + field->Name;
      if (random.Chance(10)) {
        field->Required = true;
        what += " required";
      }
      if (random.Chance(20)) {
        // A constant default, or today's date: a default that SQLite's
        // ADD COLUMN refuses as not constant. (Today's date could only
        // differ between the two rebuilds across midnight.)
        field->DefaultValue = field->FieldType == dbDate ? "Date()" : IsNumeric(field->FieldType) ? "0" : "\"n/a\"";
        what += " default " + field->DefaultValue;
      }
      what += " type " + std::to_string(field->FieldType) + " size " + std::to_string(field->Size);
      if (middle) {
        auto& items = table->Fields.Items;
        const size_t at = static_cast<size_t>(random.Below(items.size() - 1));
        items.pop_back();
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), field);
        return what + " at position " + std::to_string(at);
      }
      return what + " at the end";
    }
    case 2:
    case 3: {
      std::vector<TFieldDesc*> fields = Fields(table, random.Chance(10));
      if (fields.empty()) return "";
      TFieldDesc* field = random.Pick(fields);
      const std::string name = field->Name;
      std::string what = "drop field " + table->Name + "." + name;
      delete field;
      if (random.Chance(75)) {
        for (TIndexDesc* index : std::vector<TIndexDesc*>(table->Indexes.Items))
          if (IndexNames(index, name)) {
            what += ", its index " + index->Name;
            delete index;
          }
        for (TRelationDesc* relation : std::vector<TRelationDesc*>(desc.Relations.Items))
          if (RelationNames(relation, table->Name, name)) {
            what += ", its relation " + relation->Name;
            delete relation;
          }
      } else {
        what += " (indexes and relations left naming it)";
      }
      return what;
    }
    case 4: {
      std::vector<TFieldDesc*> fields = Fields(table, random.Chance(10));
      if (fields.empty()) return "";
      TFieldDesc* field = random.Pick(fields);
      int32_t type = random.Pick(kTypes);
      if (type == field->FieldType) type = type == dbText ? dbMemo : dbText;
      const std::string from = std::to_string(field->FieldType) + "/" + std::to_string(field->Size);
      SetType(random, field, type);
      return "retype " + table->Name + "." + field->Name + " from " + from + " to " + std::to_string(type) + "/" +
             std::to_string(field->Size);
    }
    case 5: {
      std::vector<TFieldDesc*> texts;
      for (TFieldDesc* f : table->Fields.Items)
        if (f->FieldType == dbText) texts.push_back(f);
      if (texts.empty()) return "";
      TFieldDesc* field = random.Pick(texts);
      const int32_t from = field->Size;
      field->Size = random.Chance(50) ? std::min(255, from * 2 + 1) : std::max(1, from / 3);
      return "resize " + table->Name + "." + field->Name + " from " + std::to_string(from) + " to " +
             std::to_string(field->Size);
    }
    case 6: {
      std::vector<TFieldDesc*> fields = Fields(table, false);
      if (fields.empty()) return "";
      auto* index = new TIndexDesc(&table->Indexes, "X" + tag, false, false, random.Chance(30));
      std::string what =
          std::string("add ") + (index->Unique ? "unique " : "") + "index " + table->Name + "." + index->Name + " on";
      const int width = 1 + random.Below(2);
      for (int k = 0; k < width; ++k) {
        TFieldDesc* field = random.Pick(fields);
        if (IndexNames(index, field->Name)) continue;
        new TIndexField(&index->Fields, field->Name);
        what += " " + field->Name;
      }
      return what;
    }
    case 7: {
      std::vector<TIndexDesc*> indexes;
      for (TIndexDesc* index : table->Indexes.Items)
        if (!index->Primary) indexes.push_back(index);
      if (indexes.empty()) return "";
      TIndexDesc* index = random.Pick(indexes);
      const std::string what = "drop index " + table->Name + "." + index->Name;
      delete index;
      return what;
    }
    case 8: {
      if (desc.Tables.GetCount() < 2) return "";
      const int parent = random.Below(static_cast<size_t>(desc.Tables.GetCount() - 1));
      TTableDesc* p = desc.Tables.GetTable(parent);
      TTableDesc* c =
          desc.Tables.GetTable(parent + 1 + random.Below(static_cast<size_t>(desc.Tables.GetCount() - parent - 1)));
      if (!PrimaryField(p)) return "";
      // A field of the right type already there, or a new one at the end.
      std::vector<TFieldDesc*> candidates;
      for (TFieldDesc* f : Fields(c, false))
        if (f->FieldType == PrimaryField(p)->FieldType) candidates.push_back(f);
      std::string field;
      std::string what;
      if (!candidates.empty() && random.Chance(60)) {
        field = random.Pick(candidates)->Name;
      } else {
        field = "Ref" + tag;
        NewField(random, c, field, PrimaryField(p)->FieldType)->Size = PrimaryField(p)->Size;
        what = " (new field)";
      }
      const int32_t attributes = random.Chance(50) ? dbRelationDeleteCascade : 0;
      auto* relation = new TRelationDesc(&desc.Relations, "S" + tag, p->Name, c->Name, attributes);
      new TRelationField(&relation->Fields, "ID", field);
      return "add relation " + relation->Name + " " + p->Name + ".ID -> " + c->Name + "." + field + what +
             " attributes " + std::to_string(attributes);
    }
    case 9: {
      if (desc.Relations.Items.empty()) return "";
      TRelationDesc* relation = random.Pick(desc.Relations.Items);
      const std::string what = "drop relation " + relation->Name;
      delete relation;
      return what;
    }
    case 10: {
      TFieldDesc* field = random.Pick(table->Fields.Items);
      field->ValidationText = field->ValidationText.empty() ? "changed text " + tag : "";
      return "validation text of " + table->Name + "." + field->Name + " now '" + field->ValidationText + "'";
    }
    case 11: {
      if (random.Chance(40)) {
        table->Description = table->Description.empty() ? "described " + tag : "";
        return "description of " + table->Name + " now '" + table->Description + "'";
      }
      TFieldDesc* field = random.Pick(table->Fields.Items);
      if (field->Props.empty())
        field->Props.push_back({"Description", kTextProperty, ole::Variant::Str("described " + tag)});
      else if (random.Chance(50))
        field->Props.clear();
      else
        field->Props[0].Value = ole::Variant::Str("redescribed " + tag);
      field->PropCount = static_cast<int32_t>(field->Props.size());
      return "description property of " + table->Name + "." + field->Name +
             (field->Props.empty() ? " removed" : " set");
    }
    case 12: {
      std::vector<TFieldDesc*> fields = Fields(table, false);
      if (fields.empty()) return "";
      TFieldDesc* field = random.Pick(fields);
      field->Required = !field->Required;
      return "required of " + table->Name + "." + field->Name + " now " + (field->Required ? "true" : "false");
    }
    default: {
      const int kind = random.Below(10);
      if (kind < 4) return "no change";
      if (kind < 6) {
        TFieldDesc* field = random.Pick(table->Fields.Items);
        const std::vector<std::string> rules = {"", "Is Not Null", IsNumeric(field->FieldType) ? ">= 0" : "<> ''"};
        field->ValidationRule = random.Pick(rules);
        return "validation rule of " + table->Name + "." + field->Name + " now '" + field->ValidationRule + "'";
      }
      // An index that stays under its name but changes: made unique or not,
      // or its fields reversed or replaced.
      std::vector<TIndexDesc*> indexes;
      for (TIndexDesc* index : table->Indexes.Items)
        if (!index->Primary && !index->Fields.Items.empty()) indexes.push_back(index);
      if (indexes.empty()) return "";
      TIndexDesc* index = random.Pick(indexes);
      if (kind < 8) {
        index->Unique = !index->Unique;
        return "index " + table->Name + "." + index->Name + " now " + (index->Unique ? "unique" : "not unique");
      }
      auto& fields = index->Fields.Items;
      if (fields.size() > 1) {
        std::reverse(fields.begin(), fields.end());
        return "fields of index " + table->Name + "." + index->Name + " reversed";
      }
      std::vector<TFieldDesc*> others;
      for (TFieldDesc* f : Fields(table, false))
        if (f->Name != fields[0]->Name) others.push_back(f);
      if (others.empty()) return "";
      const std::string from = fields[0]->Name;
      fields[0]->Name = random.Pick(others)->Name;
      return "index " + table->Name + "." + index->Name + " now on " + fields[0]->Name + " instead of " + from;
    }
  }
}

// Runs of blanks become one, and none is kept beside a parenthesis or a comma.
std::string Squeeze(const std::string& sql) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty() && out.back() != '(' && out.back() != ',' && c != ')' && c != ',') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The CHECK clauses and constraint names of a CREATE TABLE text, sorted: what
// the text says that no pragma tells.
std::vector<std::string> Constraints(const std::string& sql) {
  std::vector<std::string> out;
  const std::string text = Squeeze(sql);
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (size_t at = upper.find("CHECK"); at != std::string::npos; at = upper.find("CHECK", at + 1)) {
    size_t open = text.find('(', at);
    if (open == std::string::npos) break;
    int depth = 0;
    size_t end = open;
    for (char quote = 0; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    out.push_back("check " + text.substr(open, end + 1 - open));
  }
  for (size_t at = upper.find("CONSTRAINT "); at != std::string::npos; at = upper.find("CONSTRAINT ", at + 1)) {
    const size_t name = at + 11, end = text.find(' ', name);
    out.push_back("constraint " + text.substr(name, end - name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Join(const std::vector<std::string>& row) {
  std::string out;
  for (const std::string& v : row) out += (out.empty() ? "" : "|") + v;
  return out;
}

std::string Literal(const std::string& name) { return "'" + name + "'"; }

// Everything a database holds, object by object, in a form two files can be
// compared in: per table its columns (with collation and autoincrement), the
// checks and constraint names of its text, its indexes with their columns,
// its foreign keys and a digest of its rows; the views and triggers. Apart
// from those, the order of the tables in the file, which the engine lists
// them in: a table keeps its place whichever way it is changed.
struct Snapshot {
  std::string Objects;
  std::string TableOrder;
};

Snapshot Take(const std::string& path) {
  rb::Sqlite db(path, true);
  Snapshot s;
  for (const auto& table : db.Rows("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                   "'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
    const std::string& name = table[0];
    const std::string quoted = Literal(name);
    s.Objects += "table " + name + "\n";
    for (const auto& column : db.Rows("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM "
                                      "pragma_table_xinfo(" +
                                      quoted + ") ORDER BY cid")) {
      const char *type = nullptr, *collation = nullptr;
      int notNull = 0, pk = 0, autoincrement = 0;
      sqlite3_table_column_metadata(db.Handle(), "main", name.c_str(), column[0].c_str(), &type, &collation, &notNull,
                                    &pk, &autoincrement);
      s.Objects += "  column " + Join(column) + " collate " + (collation ? collation : "?") +
                   (autoincrement ? " autoincrement" : "") + "\n";
    }
    for (const std::string& c : Constraints(table[1])) s.Objects += "  " + c + "\n";
    for (const auto& index :
         db.Rows("SELECT name, \"unique\", origin, partial FROM pragma_index_list(" + quoted + ") ORDER BY name")) {
      s.Objects += "  index " + Join(index) + "\n";
      for (const auto& column : db.Rows("SELECT seqno, cid, name, \"desc\", coll, key FROM pragma_index_xinfo(" +
                                        Literal(index[0]) + ") ORDER BY seqno"))
        s.Objects += "    " + Join(column) + "\n";
    }
    // Foreign keys by content: their ids follow the order of the clauses.
    std::vector<std::string> keys;
    for (const auto& key : db.Rows("SELECT id, group_concat(\"from\" || '=' || \"to\", ','), \"table\", on_update, "
                                   "on_delete, match FROM pragma_foreign_key_list(" +
                                   quoted + ") GROUP BY id ORDER BY id"))
      keys.push_back("  foreign key " + Join({key.begin() + 1, key.end()}) + "\n");
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) s.Objects += k;
    if (name.rfind("MSys", 0) == 0) {
      // The engine's catalogue: its rows in full, in the order its
      // positions give them, without the positions themselves (numbers
      // handed out as entries are made, whose gaps mean nothing). A
      // position orders the entries of one owner only: the indexes of a
      // table, the properties of an object, the fields of a relation;
      // relations and queries are ordered across the file.
      const std::map<std::string, std::string> owners = {
          {"MSysIndexes", "\"TableName\", "},
          {"MSysProperties", "\"ObjectType\", \"TableName\", \"ObjectName\", "},
          {"MSysRelationFields", "\"RelationName\", "}};
      const std::string owner = owners.count(name) ? owners.at(name) : "";
      std::string columns;
      bool positioned = false;
      for (const auto& column : db.Rows("SELECT name FROM pragma_table_info(" + quoted + ") ORDER BY cid")) {
        if (column[0] == "Position") {
          positioned = true;
          continue;
        }
        columns += (columns.empty() ? "quote(\"" : ", quote(\"") + column[0] + "\")";
      }
      for (const auto& row : db.Rows("SELECT " + columns + " FROM \"" + name + "\" ORDER BY " +
                                     (positioned ? owner + "\"Position\", " : "") + columns))
        s.Objects += "  " + Join(row) + "\n";
      continue;
    }
    const rb::Digest rows = rb::TableDigest(db, name);
    s.Objects += "  rows " + std::to_string(rows.Rows) + " hash " + std::to_string(rows.Hash) + "\n";
  }
  for (const auto& entry : db.Rows("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE type IN ('view', "
                                   "'trigger') ORDER BY type, name"))
    s.Objects += entry[0] + " " + entry[1] + " on " + entry[2] + ": " + Squeeze(entry[3]) + "\n";
  for (const auto& table : db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid"))
    s.TableOrder += table[0] + " ";
  return s;
}

// SQLite's own checks on a file: "ok" and no foreign key broken.
void ExpectSound(const std::string& path, const std::string& which) {
  rb::Sqlite db(path, true);
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}})) << which;
  EXPECT_TRUE(db.Rows("PRAGMA foreign_key_check").empty()) << which;
}

// What a rebuild did: its error ("" when it succeeded), what it told the
// user, and the way each table went ("AlterTable T0", "KeepTable T1", ...).
struct Outcome {
  std::string Error;
  std::vector<std::string> Said;
  std::string Ways;
};

Outcome Rebuild(TSchemora& schema, const std::string& path, bool forceCopy, bool refuseLoss = false) {
  Outcome out;
  schema.RebuildOptions = TRebuildOptions{};
  schema.RebuildOptions.ForceCopy = forceCopy;
  schema.RebuildOptions.RefuseLoss = refuseLoss;
  schema.OnProgress = [&](const TProgressEvent& e) {
    if (!e.Table.empty()) out.Ways += (out.Ways.empty() ? "" : ", ") + e.Step + " " + e.Table;
  };
  auto messages = vcl::SetShowMessageHandler([&](const std::string& m) { out.Said.push_back("message: " + m); });
  auto notes = vcl::SetShowNoteHandler([&](const std::string& m) { out.Said.push_back("note: " + m); });
  try {
    schema.RebuildDatabase(path);
  } catch (const std::exception& e) {
    out.Error = e.what();
    if (out.Error.empty()) out.Error = "(an exception without a message)";
  }
  vcl::SetShowMessageHandler(messages);
  vcl::SetShowNoteHandler(notes);
  schema.OnProgress = nullptr;
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "    " + l + "\n";
  return out.empty() ? "    (none)\n" : out;
}

class RebuildDifferentialTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { rb::UseEngine(); }
  rb::TempDir dir;
};

TEST_P(RebuildDifferentialTest, FastRebuildEqualsFullCopy) {
  const int seed = GetParam();
  Random random(static_cast<uint64_t>(seed));
  TSchemora schema(nullptr);
  Describe(random, schema);
  const std::string base = dir.File("base.db"), copied = dir.File("copied.db"), fast = dir.File("fast.db");
  rb::CreateDatabase(schema, base);
  Fill(random, schema, base);
  rb::CopyFile(base, copied);
  rb::CopyFile(base, fast);
  const std::string before = rb::Fingerprint(base);

  std::vector<std::string> edits;
  const int count = 1 + random.Below(3);
  for (int e = 1; e <= count; ++e) {
    std::string edit;
    for (int attempt = 0; attempt < 10 && edit.empty(); ++attempt) edit = Edit(random, schema, e);
    edits.push_back(edit.empty() ? "no change" : edit);
  }
  std::string edited;
  for (const std::string& e : edits) edited += (edited.empty() ? "" : "; ") + e;
  SCOPED_TRACE("seed " + std::to_string(seed) + ": " + edited);
  RecordProperty("edits", edited);

  const Outcome copied_ = Rebuild(schema, copied, true), fast_ = Rebuild(schema, fast, false);
  const std::string told = "  full copy (" + copied_.Ways + ") said:\n" + Lines(copied_.Said) + "  default way (" +
                           fast_.Ways + ") said:\n" + Lines(fast_.Said);
  RecordProperty("ways", fast_.Ways);
  EXPECT_EQ(copied_.Ways.find("AlterTable"), std::string::npos) << "the full copy changed a table in place\n" << told;

  // The dry run's verdict and reason are the rebuild's own, with losses
  // allowed and refused, and it leaves its file as it was.
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "losses refused" : "losses allowed");
    const std::string planned = dir.File("planned.db"), real = dir.File("real.db");
    rb::CopyFile(base, planned);
    schema.RebuildOptions = TRebuildOptions{};
    schema.RebuildOptions.RefuseLoss = refuse;
    TRebuildPlan plan;
    try {
      plan = PlanRebuild(schema, planned);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the dry run itself failed: " << e.what();
    }
    EXPECT_EQ(rb::Fingerprint(planned), before) << "the dry run changed its file";
    Outcome outcome = fast_;
    if (refuse) {
      rb::CopyFile(base, real);
      outcome = Rebuild(schema, real, false, true);
    }
    EXPECT_EQ(plan.WouldFail, !outcome.Error.empty())
        << "the dry run and the rebuild disagree; the rebuild said: " << outcome.Error << "\n"
        << plan.Text;
    if (!outcome.Error.empty()) {
      std::string reason = outcome.Error;
      for (char& c : reason)
        if (c == '\n' || c == '\r') c = ' ';
      EXPECT_NE(plan.Text.find("\nWhat stops it: " + reason + "\n"), std::string::npos)
          << "the dry run gives another reason than the rebuild's: " << reason << "\n"
          << plan.Text;
    }
  }

  if (!copied_.Error.empty() || !fast_.Error.empty()) {
    EXPECT_FALSE(copied_.Error.empty()) << "only the default way failed: " << fast_.Error << "\n"
                                        << told << "the full copy made:\n"
                                        << Take(copied).Objects;
    EXPECT_FALSE(fast_.Error.empty()) << "only the full copy failed: " << copied_.Error << "\n"
                                      << told << "the default way made:\n"
                                      << Take(fast).Objects;
    EXPECT_EQ(rb::Fingerprint(copied), before) << "the failed full copy changed its file";
    EXPECT_EQ(rb::Fingerprint(fast), before) << "the failed default rebuild changed its file";
    RecordProperty("outcome", "both refused");
    return;
  }

  // What the user is warned of (rows not carried over, say) does not depend
  // on the way; notes about what was made again may.
  auto warnings = [](const Outcome& o) {
    std::vector<std::string> out;
    for (const std::string& line : o.Said)
      if (line.rfind("message: ", 0) == 0) out.push_back(line);
    return out;
  };
  EXPECT_EQ(warnings(copied_), warnings(fast_)) << told;

  const Snapshot a = Take(copied), b = Take(fast);
  EXPECT_EQ(a.Objects, b.Objects) << "full copy (expected) against the default way (actual)\n" << told;
  EXPECT_EQ(a.TableOrder, b.TableOrder) << "the tables stand in another order in the file\n" << told;
  ExpectSound(copied, "full copy");
  ExpectSound(fast, "default way");

  // Rebuilding once more to the same description changes nothing and
  // touches no table.
  const Outcome again = Rebuild(schema, fast, false);
  EXPECT_EQ(again.Error, "");
  EXPECT_EQ(Take(fast).Objects, b.Objects) << "a second rebuild to the same description changed the file";
  EXPECT_EQ(again.Ways.find("AlterTable"), std::string::npos) << again.Ways;
  EXPECT_EQ(again.Ways.find("CopyOldData"), std::string::npos) << again.Ways;
  RecordProperty("outcome", "both rebuilt");
}

// Cases the random ones reach only now and then, each of which must succeed
// both ways and leave the same database with every row: tables whose key is
// not the rowid (a text key, a key of two fields, which SQLite keeps in an
// index of its own) changed in place or copied whole.
TEST(RebuildDifferentialFixed, KeysOutsideTheRowidSurviveBothWays) {
  rb::UseEngine();
  auto textKey = [](TSchemora& s) {
    TTableDesc* t = rb::AddTable(s, "K", {{"Code", dbText, 10, true}, {"A", dbLong, 4}, {"B", dbText, 20}});
    rb::AddIndex(t, "PrimaryKey", {"Code"}, true);
    rb::AddIndex(t, "B", {"B"});
  };
  auto twoFieldKey = [](TSchemora& s) {
    TTableDesc* t = rb::AddTable(s, "K", {{"X", dbLong, 4, true}, {"Y", dbText, 5, true}, {"B", dbMemo}});
    rb::AddIndex(t, "PrimaryKey", {"X", "Y"}, true);
  };
  auto addAt = [](TSchemora& s, size_t at) {
    TFieldDesc* f = new TFieldDesc(&rb::FindTable(s, "K")->Fields, "New", dbLong, 4, dbFixedField | dbUpdatableField,
                                   false, "", "", "", 0);
    auto& items = rb::FindTable(s, "K")->Fields.Items;
    items.pop_back();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), f);
  };
  struct Case {
    const char* Name;
    std::function<void(TSchemora&)> Describe, Edit;
  };
  const std::vector<Case> cases = {
      {"text key, a field added at the end", textKey, [&](TSchemora& s) { addAt(s, 99); }},
      {"text key, a field added in the middle", textKey, [&](TSchemora& s) { addAt(s, 1); }},
      {"text key, a field dropped", textKey, [](TSchemora& s) { delete rb::FindField(s, "K", "A"); }},
      {"text key, a field retyped", textKey,
       [](TSchemora& s) {
         rb::FindField(s, "K", "A")->FieldType = dbDouble;
         rb::FindField(s, "K", "A")->Size = 8;
       }},
      {"two-field key, a field dropped", twoFieldKey, [](TSchemora& s) { delete rb::FindField(s, "K", "B"); }},
      {"two-field key, a field added in the middle", twoFieldKey, [&](TSchemora& s) { addAt(s, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rb::TempDir dir;
    TSchemora schema(nullptr);
    c.Describe(schema);
    const std::string base = dir.File("base.db"), copied = dir.File("copied.db"), fast = dir.File("fast.db");
    rb::CreateDatabase(schema, base);
    {
      rb::Sqlite db(base);
      const bool text = schema.DatabaseDesc->Tables.GetTable(0)->Fields.GetField(0)->FieldType == dbText;
      db.Exec(text ? "INSERT INTO K VALUES ('0042', 1, 'x'), ('a', NULL, NULL), ('B', -7, '12.50')"
                   : "INSERT INTO K VALUES (1, '0042', 'x'), (1, 'a', NULL), (2, 'a', '12.50')");
    }
    rb::CopyFile(base, copied);
    rb::CopyFile(base, fast);
    c.Edit(schema);
    const Outcome a = Rebuild(schema, copied, true), b = Rebuild(schema, fast, false);
    EXPECT_EQ(a.Error, "") << "full copy (" << a.Ways << ")";
    EXPECT_EQ(b.Error, "") << "default way (" << b.Ways << ")";
    if (!a.Error.empty() || !b.Error.empty()) continue;
    EXPECT_EQ(Take(copied).Objects, Take(fast).Objects);
    EXPECT_EQ(rb::Sqlite(fast, true).Int("SELECT count(*) FROM K"), 3);
    ExpectSound(copied, "full copy");
    ExpectSound(fast, "default way");
  }
}

// Seeds 1 to 100, and seeds up to 1000 whose cases set the two ways apart
// when they were first run (an index re-made in place moving to the end of
// its table's indexes; a field described twice).
std::vector<int> Seeds() {
  std::vector<int> seeds;
  for (int seed = 1; seed <= 100; ++seed) seeds.push_back(seed);
  for (int seed : {114, 166, 183, 188, 222, 272, 355, 358, 417, 449, 489, 490, 515,
                   533, 537, 539, 576, 595, 655, 717, 754, 784, 835, 913, 925})
    seeds.push_back(seed);
  return seeds;
}

// The switch reaches the engine: a longer text field changes the table's
// definition alone by default (the table stays where it is), and with
// ForceCopy the table is copied whole (a new table in new pages), the rows
// kept both ways.
TEST(RebuildForceCopy, CopiesWhatTheDefaultWayChangesInPlace) {
  rb::UseEngine();
  rb::TempDir dir;
  TSchemora schema(nullptr);
  auto* t = new TTableDesc(&schema.DatabaseDesc->Tables, "t", "");
  new TFieldDesc(&t->Fields, "ID", dbLong, 4, dbFixedField, true, "", "", "", 0);
  auto* name = new TFieldDesc(&t->Fields, "Name", dbText, 20, dbVariableField, false, "", "", "", 0);
  const std::string base = dir.File("base.db");
  rb::CreateDatabase(schema, base);
  rb::Sqlite(base).Exec("INSERT INTO t VALUES (1, 'kept')");
  const std::string rootBefore =
      rb::Sqlite(base, true).Rows("SELECT rootpage FROM sqlite_schema WHERE name = 't'")[0][0];
  name->Size = 40;
  for (bool forceCopy : {false, true}) {
    SCOPED_TRACE(forceCopy ? "copied whole" : "the default way");
    const std::string path = dir.File(forceCopy ? "copied.db" : "fast.db");
    rb::CopyFile(base, path);
    EXPECT_EQ(Rebuild(schema, path, forceCopy).Error, "");
    rb::Sqlite db(path, true);
    EXPECT_EQ(db.Rows("SELECT ID, Name FROM t"), (std::vector<std::vector<std::string>>{{"1", "kept"}}));
    const std::string root = db.Rows("SELECT rootpage FROM sqlite_schema WHERE name = 't'")[0][0];
    if (forceCopy)
      EXPECT_NE(root, rootBefore);
    else
      EXPECT_EQ(root, rootBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RebuildDifferentialTest, ::testing::ValuesIn(Seeds()));

// The comparison itself: two files made by plain SQL count as the same
// database exactly when they hold the same objects and rows, however their
// schema texts are written (a column dropped or added by ALTER TABLE against
// a table written whole) and whatever positions the catalogue hands out.
TEST(RebuildDifferentialSnapshot, SeesWhatTheTextsHideAndIgnoresHowTheyAreWritten) {
  const std::string table = "CREATE TABLE \"T\" (\"ID\" INTEGER PRIMARY KEY, \"A\" VARCHAR(4) COLLATE NOCASE ";
  const std::string check = "CHECK (length(\"A\") <= 4)";
  const std::string rows = "INSERT INTO \"T\" (\"ID\", \"A\") VALUES (1, 'ab'), (2, NULL);";
  struct Case {
    const char* Name;
    std::string A, B;
    bool Same;
  };
  const std::vector<Case> cases = {
      {"a column dropped by ALTER TABLE or never written",
       table + check + ", \"B\" TEXT);" + rows + "ALTER TABLE \"T\" DROP COLUMN \"B\";", table + check + ");" + rows,
       true},
      {"a column added by ALTER TABLE or written with the table",
       table + check + ");" + rows + "ALTER TABLE \"T\" ADD COLUMN \"C\" INTEGER DEFAULT (0);",
       table + check + ",\n  \"C\" INTEGER DEFAULT (0));" + rows, true},
      {"a size check lost", table + check + ");" + rows, table + ");" + rows, false},
      {"another collation", table + check + ");" + rows,
       "CREATE TABLE \"T\" (\"ID\" INTEGER PRIMARY KEY, \"A\" VARCHAR(4) " + check + ");" + rows, false},
      {"another default", table + check + ", \"C\" INTEGER DEFAULT (0));" + rows,
       table + check + ", \"C\" INTEGER DEFAULT (1));" + rows, false},
      {"a constraint named otherwise", table + "CONSTRAINT \"x\" " + check + ");" + rows,
       table + "CONSTRAINT \"y\" " + check + ");" + rows, false},
      {"an index column descending", table + ");" + rows + "CREATE INDEX \"T.A\" ON \"T\" (\"A\");",
       table + ");" + rows + "CREATE INDEX \"T.A\" ON \"T\" (\"A\" DESC);", false},
      {"an index unique", table + ");" + rows + "CREATE INDEX \"T.A\" ON \"T\" (\"A\");",
       table + ");" + rows + "CREATE UNIQUE INDEX \"T.A\" ON \"T\" (\"A\");", false},
      {"another delete action",
       table + ");" + rows + "CREATE TABLE \"U\" (\"R\" INTEGER REFERENCES \"T\" (\"ID\") ON DELETE CASCADE);",
       table + ");" + rows + "CREATE TABLE \"U\" (\"R\" INTEGER REFERENCES \"T\" (\"ID\"));", false},
      {"a value of another storage class", "CREATE TABLE \"W\" (\"V\"); INSERT INTO \"W\" VALUES (42);",
       "CREATE TABLE \"W\" (\"V\"); INSERT INTO \"W\" VALUES ('42');", false},
      {"catalogue positions renumbered in the same order",
       "CREATE TABLE \"MSysX\" (\"Name\" TEXT, \"Position\" INTEGER); INSERT INTO \"MSysX\" VALUES ('b', 1), ('a', 2);",
       "CREATE TABLE \"MSysX\" (\"Name\" TEXT, \"Position\" INTEGER); INSERT INTO \"MSysX\" VALUES ('b', 7), ('a', 9);",
       true},
      {"catalogue entries in another order",
       "CREATE TABLE \"MSysX\" (\"Name\" TEXT, \"Position\" INTEGER); INSERT INTO \"MSysX\" VALUES ('b', 1), ('a', 2);",
       "CREATE TABLE \"MSysX\" (\"Name\" TEXT, \"Position\" INTEGER); INSERT INTO \"MSysX\" VALUES ('b', 2), ('a', 1);",
       false},
      {"a view written otherwise", table + ");CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\";",
       table + ");CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\";", false},
  };
  rb::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string a = dir.File("a.db"), b = dir.File("b.db");
    std::remove(a.c_str());
    std::remove(b.c_str());
    rb::Sqlite(a).Exec(c.A);
    rb::Sqlite(b).Exec(c.B);
    EXPECT_EQ(Take(a).Objects == Take(b).Objects, c.Same) << Take(a).Objects << "\n" << Take(b).Objects;
  }
}

}  // namespace
