// Seeded random descriptions made only of objects a database can hold:
// valid names (unique without regard to case), every field type with a
// size that fits it, attributes, Required, defaults and validation rules,
// extra field properties of every variant type the form stream carries,
// primary, unique and multi-field indexes on indexable fields, relations
// from a primary key to fields of the same types with every kind of
// attribute, select and action queries, descriptions with line breaks and
// letters outside ASCII. The same seed gives the same description.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Mclass/Mclass.h"
#include "platform/vcl/Exceptions.h"

// Builds a random but well-formed description from a seed. Fill adds tables first, then relations,
// then queries, because the later steps choose among tables that already exist and relations also
// need a key recorded in keys_. All choices draw on the single engine rng_, so adding, removing or
// reordering one draw changes everything generated after it. Names come from one running counter,
// and a set of lower-cased names guards each scope. keys_ holds pointers into the description
// being filled, so an instance belongs to one description, which must stay alive while it is used.
class RandomDescription {
 public:
  // A seed repeats its result only with the same standard library, because the standard fixes the
  // numbers of mt19937 but not what the distributions and std::shuffle make of them.
  explicit RandomDescription(uint32_t seed) : rng_(seed) {}

  // There is always at least one table, which AddRelation and AddQuery rely on when they pick an
  // index up to GetCount() - 1. The relation count is an upper limit: AddRelation adds nothing
  // when no table has a key.
  void Fill(TDatabaseDesc& d) {
    int tables = Between(1, 6);
    for (int t = 0; t < tables; ++t) AddTable(d);
    int relations = Between(0, 4);
    for (int r = 0; r < relations; ++r) AddRelation(d);
    int queries = Between(0, 4);
    for (int q = 0; q < queries; ++q) AddQuery(d);
  }

  // Field type codes the generator uses: every code the engine knows.
  static std::vector<int32_t> FieldTypes() {
    // Codes 13 and 14 are left out. The table in AnyType lists the same codes separately, so a
    // code added here has to be added there too.
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  }

 private:
  // Both ends are included, and lo must not exceed hi.
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Chance(30) is true for the draws 1 to 30 out of 1 to 100, so 0 never succeeds and 100 always
  // does.
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // The list must not be empty, since the range would then be 0 to -1. The result refers into
    // the list, so it lives only as long as the list does.
    return v[static_cast<size_t>(Between(0, static_cast<int>(v.size()) - 1))];
  }

  // A name of 1 to 64 characters: no leading blank, no control characters,
  // none of . ! ` [ ]; unique among `used` without regard to case (the
  // prefix and a running number make it so).
  std::string Name(const std::string& prefix, std::set<std::string>& used) {
    static const std::vector<std::string> pieces = {"a", "B", "z", "Q", "x", "7", "0", " ", "_", "-", "'",  "\"", "#",
                                                    "$", "%", "&", "(", ")", "+", ",", "/", ":", ";", "<",  "=",  ">",
                                                    "?", "@", "^", "{", "}", "|", "~", "é", "ß", "Ж", "数", "ñ",  "Ø"};
    std::string name;
    // The counter moves on at every attempt, so a name that is already taken is retried with a new
    // number.
    for (;;) {
      name = prefix + std::to_string(counter_++);
      if (Chance(70)) {
        // Mostly short tails, with one in ten long enough to bring names near the length limit.
        int extra = Chance(10) ? Between(20, 50) : Between(1, 10);
        for (int i = 0; i < extra; ++i)
          name += Chance(10) ? Pick(pieces) : std::string(1, static_cast<char>('a' + Between(0, 25)));
      }
      // At most 64 characters (counted as code points).
      size_t chars = 0, cut = name.size();
      // In UTF-8 a continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 and it
      // is not counted: "é" is two bytes but adds one. The cut falls on the first byte of the 65th
      // character, which keeps 64 whole characters and never splits one.
      for (size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars == 65) {
          cut = i;
          break;
        }
      name.resize(cut);
      // The number alone does not make a name unique, because the tail may contain digits: "T1"
      // with the tail "0" equals the plain "T10" made later. The set holds lower-cased names, so
      // names that differ only in case also collide.
      if (used.insert(vcl::LowerCase(name)).second) return name;
    }
  }

  // Includes texts that are easily damaged on a round trip: line breaks, a tab, outer blanks,
  // blanks only, both quote characters and 300 characters in one line.
  std::string Text() {
    static const std::vector<std::string> texts = {
        "",           "Customers of the shop",  "Zeile 1\r\nZeile 2", "  padded  ",
        "   ",        "Prix en €, TVA incluse", "tab\there",          "quote ' and \" both",
        "数量と価格", std::string(300, 'L')};
    return Pick(texts);
  }

  struct TypeSpec {
    int32_t type;
    // AnyType replaces -1 before returning, so its callers see only real sizes.
    int32_t size;  // the size to give; -1 = 1..255
    // Selects attribute 2 instead of 1 in AddTable.
    bool variable;
    // False for types 11 and 12 only; AddTable keeps such fields out of every index, and so out of
    // every key.
    bool indexable;
  };

  TypeSpec AnyType() {
    static const std::vector<TypeSpec> specs = {
        {1, 1, false, true},  {2, 1, false, true},   {3, 2, false, true},   {4, 4, false, true},  {5, 8, false, true},
        {6, 4, false, true},  {7, 8, false, true},   {8, 8, false, true},   {9, -1, true, true},  {10, -1, true, true},
        {11, 0, true, false}, {12, 0, true, false},  {15, 16, false, true}, {16, 8, false, true}, {17, -1, true, true},
        {18, -1, true, true}, {19, 16, false, true}, {20, 16, false, true}, {21, 8, false, true}, {22, 8, false, true},
        {23, 8, false, true}};
    // A copy, so that filling in the size leaves the -1 in the shared table for the next draw.
    TypeSpec s = Pick(specs);
    if (s.size < 0) s.size = Between(1, 255);
    return s;
  }

  // Picks an expression that suits the type. Types 9, 11 and 17 get no default at all, and codes
  // without a case of their own use the numeric list.
  std::string Default(int32_t type) {
    static const std::vector<std::string> numeric = {"", "0", "1", "-5", "3.25", "Null", "=2+3"};
    static const std::vector<std::string> text = {"", "\"abc\"", "'single'", "\"it's\"", "Null", "\"\""};
    static const std::vector<std::string> boolean = {"", "True", "No", "0", "-1"};
    static const std::vector<std::string> date = {"", "Now()", "Date()", "#2001-02-03#"};
    switch (type) {
      case 1:
        return Pick(boolean);
      case 8:
      case 22:
      case 23:
        return Pick(date);
      case 10:
      case 12:
      case 18:
        return Pick(text);
      case 9:
      case 11:
      case 17:
        return "";
      default:
        return Pick(numeric);
    }
  }

  std::string Rule(int32_t type) {
    static const std::vector<std::string> numeric = {
        "", ">0", ">=0 And <100", "Between 1 And 10", "Is Not Null", "In (1, 2, 3)", "<>5", "Not (<0)"};
    static const std::vector<std::string> text = {"",       "Is Not Null", "<>\"\"", "In (\"a\", \"b\")", "Like \"A*\"",
                                                  ">=\"M\""};
    switch (type) {
      case 10:
      case 12:
      case 18:
        return Pick(text);
      case 9:
      case 11:
      case 17:
      case 8:
      case 22:
      case 23:
      case 15:
        // These types get no rule that compares with a literal; a test for Null works whatever the
        // value type is.
        return Chance(30) ? "Is Not Null" : "";
      default:
        return Pick(numeric);
    }
  }

  // The field must have been constructed with at least count property slots, since the records are
  // filled in place and none are added. AddTable passes the same number to the constructor and to
  // this method.
  void AddProperties(TFieldDesc& f, int count) {
    static const std::vector<std::string> names = {"Caption",     "Format",       "DecimalPlaces", "InputMask",
                                                   "ColumnWidth", "ColumnHidden", "Hint",          "Smart Tag",
                                                   "Maßeinheit",  "X'1"};
    std::set<std::string> used;
    for (int i = 0; i < count; ++i) {
      TVariantRecord& p = f.Props[static_cast<size_t>(i)];
      std::string name;
      // Repeats until the name is new for this field, ignoring case. AddTable asks for at most
      // four properties and there are ten base names, so the loop always finds a free one.
      do name = Pick(names) + (Chance(30) ? std::to_string(Between(1, 9)) : "");
      while (!used.insert(vcl::LowerCase(name)).second);
      p.Name = name;
      // PropType is coarser than the variant type: 2 goes with I1 and UI1, 3 with I2 and UI2, 4
      // with I4 and UI4. Signed and unsigned values of the same width thus differ only in the
      // variant.
      switch (Between(0, 11)) {
        case 0:
          p.PropType = 3;
          p.Value = ole::Variant::I2(static_cast<int16_t>(Between(-32768, 32767)));
          break;
        case 1:
          p.PropType = 4;
          // The engine gives 32 unsigned bits; the cast turns the upper half into negative
          // numbers, so the whole range occurs.
          p.Value = ole::Variant::I4(static_cast<int32_t>(rng_()));
          break;
        case 2:
          p.PropType = 6;
          // Dividing by 7 gives mostly fractions that have no exact binary form, which shows up
          // any loss of digits when the value is written as text.
          p.Value = ole::Variant::R4(static_cast<float>(Between(-100000, 100000)) / 7.0f);
          break;
        case 3:
          p.PropType = 7;
          p.Value = ole::Variant::R8(std::uniform_real_distribution<double>(-1e12, 1e12)(rng_));
          break;
        case 4:
          p.PropType = 5;
          // The cast to 64 bits comes before the multiplication, so the largest draw gives
          // 4294967295 * 1000 - 7 = 4294967294993 without overflow.
          p.Value = ole::Variant::Currency(static_cast<int64_t>(rng_()) * 1000 - 7);
          break;
        case 5:
          p.PropType = 8;
          // The whole part counts days and the fraction is the time of day in seconds over 86400:
          // a draw of 43200 adds 0.5, which is noon.
          p.Value = ole::Variant::Date(36526.0 + Between(0, 20000) + Between(0, 86399) / 86400.0);
          break;
        case 6:
          // Both codes carry a string, so either may stand beside the same variant type.
          p.PropType = Chance(50) ? 10 : 12;
          p.Value = ole::Variant::Str(Text());
          break;
        case 7:
          p.PropType = 1;
          p.Value = ole::Variant::Bool(Chance(50));
          break;
        case 8:
          p.PropType = 2;
          p.Value = ole::Variant::I1(static_cast<int8_t>(Between(-128, 127)));
          break;
        case 9:
          p.PropType = 2;
          p.Value = ole::Variant::UI1(static_cast<uint8_t>(Between(0, 255)));
          break;
        case 10:
          p.PropType = 3;
          p.Value = ole::Variant::UI2(static_cast<uint16_t>(Between(0, 65535)));
          break;
        default:
          p.PropType = 4;
          p.Value = ole::Variant::UI4(static_cast<uint32_t>(rng_()));
          break;
      }
    }
  }

  void AddTable(TDatabaseDesc& d) {
    auto* table = new TTableDesc(&d.Tables, Name("T", objectNames_), Text());
    std::set<std::string> fieldNames, indexNames;
    std::vector<std::pair<TFieldDesc*, TypeSpec>> indexable;
    int fields = Between(1, 8);
    for (int i = 0; i < fields; ++i) {
      TypeSpec s = AnyType();
      // The lowest bits tell fixed size (1) from variable size (2); exactly one of them is set,
      // and the optional flags are added to it.
      int32_t attributes = s.variable ? 2 : 1;
      if (Chance(60)) attributes |= 0x20;                    // updatable
      if (s.type == 4 && Chance(30)) attributes |= 0x10;     // autoincrement
      if (s.type == 12 && Chance(20)) attributes |= 0x8000;  // hyperlink
      int props = Chance(40) ? Between(1, 4) : 0;
      auto* f = new TFieldDesc(&table->Fields, Name("F", fieldNames), s.type, s.size, attributes, Chance(30),
                               Default(s.type), Rule(s.type), Chance(50) ? Text() : "", props);
      AddProperties(*f, props);
      if (s.indexable) indexable.push_back({f, s});
    }
    // A table whose fields are all of types 11 or 12 gets no index and no entry in keys_, so it
    // can be the child of a relation but never the parent.
    if (indexable.empty()) return;
    // A primary key of one or two fields, first in the index list or not.
    if (Chance(25)) AddIndex(*table, indexable, indexNames);
    if (Chance(75)) {
      auto* pk = new TIndexDesc(&table->Indexes, Chance(50) ? "PrimaryKey" : Name("PK", indexNames), true, true, true);
      // The fixed name "PrimaryKey" does not pass through Name, so it is entered here to keep
      // later index names clear of it. For a generated name the insert changes nothing.
      indexNames.insert(vcl::LowerCase(pk->Name));
      // Limited to the fields there are; with the shuffled order below, no field appears twice in
      // the key.
      int n = std::min<int>(static_cast<int>(indexable.size()), Between(1, 2));
      std::vector<size_t> order = Shuffled(indexable.size());
      for (int i = 0; i < n; ++i) new TIndexField(&pk->Fields, indexable[order[static_cast<size_t>(i)]].first->Name);
      keys_[table].push_back(pk);
    }
    int others = Between(0, 2);
    for (int i = 0; i < others; ++i) AddIndex(*table, indexable, indexNames);
  }

  // A unique or plain index on one to three indexable fields.
  void AddIndex(TTableDesc& table, const std::vector<std::pair<TFieldDesc*, TypeSpec>>& indexable,
                std::set<std::string>& indexNames) {
    bool unique = Chance(50);
    auto* x = new TIndexDesc(&table.Indexes, Name("I", indexNames), false, Chance(30), unique);
    int n = std::min<int>(static_cast<int>(indexable.size()), Between(1, 3));
    std::vector<size_t> order = Shuffled(indexable.size());
    for (int k = 0; k < n; ++k) new TIndexField(&x->Fields, indexable[order[static_cast<size_t>(k)]].first->Name);
    // Only unique indexes may be the parent side of a relation; a plain one is left out of keys_.
    if (unique) keys_[&table].push_back(x);
  }

  // Returns the numbers 0 to n-1 in random order. Taking the first few gives distinct positions
  // without a check for repeats.
  std::vector<size_t> Shuffled(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i;
    std::shuffle(v.begin(), v.end(), rng_);
    return v;
  }

  // Compares names exactly, case included. That is enough for index fields, whose names were
  // copied from the fields of the same table.
  static const TFieldDesc* FieldNamed(const TTableDesc& t, const std::string& name) {
    for (const TFieldDesc* f : t.Fields.Items)
      if (f->Name == name) return f;
    return nullptr;
  }

  // A relation from a table's primary key or unique index to fields of the
  // same types (and sizes) in another table, or in the same one.
  void AddRelation(TDatabaseDesc& d) {
    if (keys_.empty()) return;
    std::vector<TTableDesc*> parents;
    for (auto& [t, keys] : keys_) parents.push_back(t);
    // The map is ordered by pointer, which can differ from run to run. Sorting by position in the
    // description makes the same draw pick the same table each time.
    std::sort(parents.begin(), parents.end(),
              [&](TTableDesc* a, TTableDesc* b) { return IndexOf(d, a) < IndexOf(d, b); });
    TTableDesc* parent = Pick(parents);
    // Any table can be the child, including the parent itself and tables without a key.
    TTableDesc* child = d.Tables.GetTable(Between(0, d.Tables.GetCount() - 1));
    const TIndexDesc* pk = Pick(keys_[parent]);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Keeps two fields of one key from being paired with the same child field.
    std::set<std::string> taken;
    for (const TIndexField* kf : pk->Fields.Items) {
      // Never null here, since each key field was named after a field of this table.
      const TFieldDesc* key = FieldNamed(*parent, kf->Name);
      const TFieldDesc* match = nullptr;
      // Takes the first field that fits in list order. In a self-relation a key field may not
      // refer to itself, but it may refer to the other field of the same key.
      for (const TFieldDesc* f : child->Fields.Items)
        if (f->FieldType == key->FieldType && f->Size == key->Size && !taken.count(f->Name) &&
            !(child == parent && f->Name == key->Name)) {
          match = f;
          break;
        }
      if (!match) {
        // Give the child a field to refer with.
        std::set<std::string> names;
        // The set used by AddTable is gone by now, so the names are gathered again from the child,
        // including fields added by earlier relations.
        for (const TFieldDesc* f : child->Fields.Items) names.insert(vcl::LowerCase(f->Name));
        // Clears the autoincrement bit, because a referring field must take its values from the
        // key instead of counting by itself: 0x31 becomes 0x21.
        match = new TFieldDesc(&child->Fields, Name("FK", names), key->FieldType, key->Size, key->Attributes & ~0x10,
                               false, "", "", "", 0);
      }
      taken.insert(match->Name);
      pairs.push_back({key->Name, match->Name});
    }
    static const std::vector<int32_t> attributes = {0, 0x1, 0x100, 0x1000, 0x1100, 0x2, 0x1000000, 0x2000000, 0x1102};
    auto* r = new TRelationDesc(&d.Relations, Name("R", objectNames_), parent->Name, child->Name, Pick(attributes));
    for (auto& [name, foreign] : pairs) new TRelationField(&r->Fields, name, foreign);
  }

  static int IndexOf(const TDatabaseDesc& d, const TTableDesc* t) {
    for (int i = 0; i < d.Tables.GetCount(); ++i)
      if (d.Tables.GetTable(i) == t) return i;
    return -1;
  }

  void AddQuery(TDatabaseDesc& d) {
    const TTableDesc* t = d.Tables.GetTable(Between(0, d.Tables.GetCount() - 1));
    // Field 0 exists because AddTable gives every table at least one field.
    const TFieldDesc* f = t->Fields.GetField(0);
    // Names may hold blanks, quotes and operators but never a bracket, so enclosing them in
    // brackets is enough and nothing needs escaping.
    std::string T = "[" + t->Name + "]", F = "[" + f->Name + "]";
    std::vector<std::string> sql = {"SELECT * FROM " + T,
                                    "SELECT " + T + "." + F + " FROM " + T + " ORDER BY " + F + ";",
                                    "SELECT COUNT(*) AS N\r\nFROM " + T,
                                    "SELECT DISTINCT " + F + " FROM " + T + " WHERE " + F + " IS NOT NULL",
                                    "UPDATE " + T + " SET " + F + " = Null",
                                    "DELETE FROM " + T + " WHERE " + F + " Is Null;",
                                    "PARAMETERS [Which] Long;\r\nSELECT * FROM " + T + " WHERE " + F + " = [Which]",
                                    "INSERT INTO " + T + " (" + F + ") VALUES (Null)",
                                    "TRANSFORM Count(*) SELECT " + F + " FROM " + T + " GROUP BY " + F + " PIVOT " + F};
    new TQueryDesc(&d.Queries, Name("Q", objectNames_), Pick(sql), Text());
  }

  std::mt19937 rng_;
  // Shared by names of every kind, so the numbers within one table or index list have gaps.
  int counter_ = 0;
  std::set<std::string> objectNames_;                     // tables, queries and relations share one set
  std::map<TTableDesc*, std::vector<TIndexDesc*>> keys_;  // primary keys and unique indexes
};
