// Seeded random schema descriptions for round-trip and corruption tests,
// and an item-by-item comparison of two descriptions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "Mclass/Mclass.h"
#include "platform/ole/Variant.h"

namespace schematest {

// Builds a random but repeatable database description and compares two such descriptions item by
// item. A seed starts one generator, and each number, text and variant is drawn from it in turn,
// so Fill's result depends on the seed and on the order of the draws: one draw more or less
// changes what follows it. Fill adds to a description the caller owns and leaves what is already
// there. The comparison takes the saved description first and the loaded one second, because only
// the first side is passed through AfterRoundTrip.
class RandomSchema {
 public:
  explicit RandomSchema(uint32_t seed) : rng_(seed) {}

  // Both ends are included, so Between(0, 3) == 0 holds for one draw in four.
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Keeps the low 32 bits of a 64-bit draw, so negative values are as likely as the others.
  int32_t AnyInt32() { return static_cast<int32_t>(rng_()); }

  // Text with the characters that matter: ASCII with blanks and
  // punctuation, CR LF, 8-bit characters of 1252 (undefined ones too),
  // and characters that 1252 cannot hold (Cyrillic, CJK, an emoji).
  std::string Text(int maxLen) {
    // Wide strings draw an index from 0 to 20 and plain ones stay within the first entries, so a
    // piece added or moved needs the bounds in the loop below changed with it.
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "0",
                                         " ",
                                         "_",
                                         "'",
                                         "\"",
                                         "\\",
                                         "\r\n",
                                         "\t",
                                         "caf\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xC2\x81",
                                         "\xC3\xBF",
                                         "\xD0\x96",
                                         "\xE6\x97\xA5",
                                         "\xF0\x9F\x98\x80",
                                         "x",
                                         "y",
                                         "(",
                                         "%"};
    // The length counts pieces, not bytes: one piece can be up to five bytes of UTF-8, as
    // "caf\xC3\xA9" is.
    int len = Between(0, maxLen);
    // One string in 31 ignores maxLen, so even Text(8) can return 600 pieces. At 256 or more the
    // text no longer fits a length of one byte.
    if (Between(0, 30) == 0) len = Between(256, 600);  // now and then an LString
    std::string s;
    bool wide = Between(0, 3) == 0;  // a quarter of the strings leave ASCII
    for (int i = 0; i < len; ++i) {
      int k = wide ? Between(0, 20) : Between(0, 9);
      // In a plain string the draws 8 and 9 would pick the CR LF and the tab; they become "a"
      // instead, so line breaks and tabs occur in wide strings only.
      if (!wide && k >= 8) k = 0;
      s += pieces[k];
    }
    return s;
  }

  // Draws one of the twelve types that the stream can store. Empty, null and array variants are
  // left out because saving them raises an error, which would end a round-trip test early.
  ole::Variant AnyVariant() {
    switch (Between(0, 11)) {
      case 0:
        return ole::Variant::I2(static_cast<int16_t>(rng_()));
      case 1:
        return ole::Variant::I4(AnyInt32());
      case 2:
        // The largest magnitude is 2^31 * 2^40 = 2^71, far inside the range of a float, so neither
        // an infinity nor a NaN can appear and equality after loading is meaningful.
        return ole::Variant::R4(std::ldexp(static_cast<float>(AnyInt32()), Between(-40, 40)));
      case 3:
        // The same holds for a double: at most 2^63 * 2^300 = 2^363.
        return ole::Variant::R8(std::ldexp(static_cast<double>(static_cast<int64_t>(rng_())), Between(-300, 300)));
      case 4: {
        // Amounts of realistic size with four decimals.
        int64_t scaled = static_cast<int64_t>(rng_() % 2000000000000000ULL) - 1000000000000000LL;
        // The argument is the amount times 10000, so the range of about -10^15 to 10^15 stands for
        // amounts up to about 100 billion either way.
        return ole::Variant::Currency(scaled);
      }
      case 5:
        // Whole days plus a time of day in whole seconds: 43200 / 86400.0 adds 0.5, which is noon
        // for a day number of 0 or more.
        return ole::Variant::Date(Between(-700000, 2900000) + Between(0, 86399) / 86400.0);
      case 6:
        return ole::Variant::Str(Text(20));
      case 7:
        return ole::Variant::Bool(Between(0, 1) == 1);
      case 8:
        return ole::Variant::I1(static_cast<int8_t>(rng_()));
      case 9:
        return ole::Variant::UI1(static_cast<uint8_t>(rng_()));
      case 10:
        return ole::Variant::UI2(static_cast<uint16_t>(rng_()));
      default:
        return ole::Variant::UI4(static_cast<uint32_t>(rng_()));
    }
  }

  // The limits are inclusive and a count may be 0, so a seed can leave the description empty. The
  // names in indexes and relations are drawn freely and need not match a table or field, since the
  // stream stores them as plain text.
  void Fill(TDatabaseDesc& d, int maxTables, int maxFields) {
    int tables = Between(0, maxTables);
    for (int t = 0; t < tables; ++t) {
      // An item adds itself to the collection passed to its constructor, which is why the pointer
      // is not stored anywhere else here.
      auto* table = new TTableDesc(&d.Tables, Text(12), Text(20));
      int fields = Between(0, maxFields);
      for (int f = 0; f < fields; ++f) {
        int props = Between(0, 3);
        // Type, size and attributes take values without meaning for a real field, negative ones
        // included: AnyInt32() % 1000 runs from -999 to 999. The last argument fixes the number of
        // records in Props, which the loop below then fills in place.
        auto* field = new TFieldDesc(&table->Fields, Text(12), Between(-5, 20), AnyInt32() % 1000, AnyInt32(),
                                     Between(0, 1) == 1, Text(8), Text(8), Text(8), props);
        for (auto& p : field->Props) {
          p.Name = Text(10);
          p.PropType = static_cast<uint16_t>(rng_());
          p.Value = AnyVariant();
        }
      }
      int indexes = Between(0, 3);
      for (int i = 0; i < indexes; ++i) {
        // The three 0 or 1 draws are the primary, required and unique flags, in that order.
        auto* index = new TIndexDesc(&table->Indexes, Text(10), Between(0, 1), Between(0, 1), Between(0, 1));
        int n = Between(0, 3);
        for (int k = 0; k < n; ++k) new TIndexField(&index->Fields, Text(8));
      }
    }
    int relations = Between(0, maxTables);
    for (int r = 0; r < relations; ++r) {
      auto* rel = new TRelationDesc(&d.Relations, Text(10), Text(10), Text(10), AnyInt32());
      int n = Between(0, 3);
      for (int k = 0; k < n; ++k) new TRelationField(&rel->Fields, Text(8), Text(8));
    }
    int queries = Between(0, maxTables);
    for (int q = 0; q < queries; ++q) new TQueryDesc(&d.Queries, Text(10), Text(200), Text(20));
  }

 private:
  // Shared by all the draws and advanced by each of them. C++ leaves the order of evaluating call
  // arguments open, so the same seed may give another description under another compiler.
  std::mt19937_64 rng_;
};

// What a value becomes after a save and a load: a byte comes back as a
// 32-bit integer.
inline ole::Variant AfterRoundTrip(const ole::Variant& v) {
  // For example, UI1 200 becomes I4 200; the number stays and only the type changes.
  if (v.Type() == ole::VT_UI1) return ole::Variant::I4(static_cast<int32_t>(v.IntValue()));
  return v;
}

// Counts are asserted before the items are visited, so a shorter b is never indexed past its end.
// A failed ASSERT leaves only this function, so a caller that must stop has to check
// HasFatalFailure itself.
inline void ExpectSameDescription(const TDatabaseDesc& a, const TDatabaseDesc& b) {
  ASSERT_EQ(a.Tables.GetCount(), b.Tables.GetCount());
  for (int t = 0; t < a.Tables.GetCount(); ++t) {
    const TTableDesc* x = a.Tables.GetTable(t);
    const TTableDesc* y = b.Tables.GetTable(t);
    SCOPED_TRACE("table " + std::to_string(t));
    EXPECT_EQ(x->Name, y->Name);
    EXPECT_EQ(x->Description, y->Description);
    ASSERT_EQ(x->Fields.GetCount(), y->Fields.GetCount());
    for (int f = 0; f < x->Fields.GetCount(); ++f) {
      const TFieldDesc* p = x->Fields.GetField(f);
      const TFieldDesc* q = y->Fields.GetField(f);
      SCOPED_TRACE("field " + std::to_string(f));
      EXPECT_EQ(p->Name, q->Name);
      EXPECT_EQ(p->FieldType, q->FieldType);
      EXPECT_EQ(p->Size, q->Size);
      EXPECT_EQ(p->Attributes, q->Attributes);
      EXPECT_EQ(p->Required, q->Required);
      EXPECT_EQ(p->DefaultValue, q->DefaultValue);
      EXPECT_EQ(p->ValidationRule, q->ValidationRule);
      EXPECT_EQ(p->ValidationText, q->ValidationText);
      ASSERT_EQ(p->PropCount, q->PropCount);
      // PropCount is kept apart from the vector, so equal counts alone would not prove that the
      // loaded field has that many records to index.
      ASSERT_EQ(q->Props.size(), static_cast<size_t>(q->PropCount));
      for (size_t k = 0; k < p->Props.size(); ++k) {
        EXPECT_EQ(p->Props[k].Name, q->Props[k].Name);
        EXPECT_EQ(p->Props[k].PropType, q->Props[k].PropType);
        ole::Variant expected = AfterRoundTrip(p->Props[k].Value);
        // Checked apart from the value, so that a number which came back in another type is
        // reported even if the two variants compare equal.
        EXPECT_EQ(expected.Type(), q->Props[k].Value.Type()) << "property " << k;
        EXPECT_TRUE(expected == q->Props[k].Value) << "property " << k << " of type " << expected.Type();
      }
    }
    ASSERT_EQ(x->Indexes.GetCount(), y->Indexes.GetCount());
    for (int i = 0; i < x->Indexes.GetCount(); ++i) {
      const TIndexDesc* p = x->Indexes.GetIndex(i);
      const TIndexDesc* q = y->Indexes.GetIndex(i);
      EXPECT_EQ(p->Name, q->Name);
      EXPECT_EQ(p->Primary, q->Primary);
      EXPECT_EQ(p->Required, q->Required);
      EXPECT_EQ(p->Unique, q->Unique);
      ASSERT_EQ(p->Fields.GetCount(), q->Fields.GetCount());
      for (int k = 0; k < p->Fields.GetCount(); ++k)
        EXPECT_EQ(p->Fields.GetField(k)->Name, q->Fields.GetField(k)->Name);
    }
  }
  ASSERT_EQ(a.Relations.GetCount(), b.Relations.GetCount());
  for (int r = 0; r < a.Relations.GetCount(); ++r) {
    const TRelationDesc* x = a.Relations.GetRelation(r);
    const TRelationDesc* y = b.Relations.GetRelation(r);
    EXPECT_EQ(x->Name, y->Name);
    EXPECT_EQ(x->Table, y->Table);
    EXPECT_EQ(x->ForeignTable, y->ForeignTable);
    EXPECT_EQ(x->Attributes, y->Attributes);
    ASSERT_EQ(x->Fields.GetCount(), y->Fields.GetCount());
    for (int k = 0; k < x->Fields.GetCount(); ++k) {
      EXPECT_EQ(x->Fields.GetField(k)->Name, y->Fields.GetField(k)->Name);
      EXPECT_EQ(x->Fields.GetField(k)->ForeignName, y->Fields.GetField(k)->ForeignName);
    }
  }
  ASSERT_EQ(a.Queries.GetCount(), b.Queries.GetCount());
  for (int q = 0; q < a.Queries.GetCount(); ++q) {
    EXPECT_EQ(a.Queries.GetQuery(q)->Name, b.Queries.GetQuery(q)->Name);
    EXPECT_EQ(a.Queries.GetQuery(q)->SQL, b.Queries.GetQuery(q)->SQL);
    EXPECT_EQ(a.Queries.GetQuery(q)->Description, b.Queries.GetQuery(q)->Description);
  }
}

}  // namespace schematest
