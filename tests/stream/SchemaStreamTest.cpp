// The "Metadata" value: the sample forms load and save byte for byte, the
// layout of each group, random descriptions round-trip item by item, and
// bad streams (cut, corrupted, absurd counts) end in a clean error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "component/Schemora.h"
#include "filer/FilerHelpers.h"
#include "stream/FormFixtures.h"
#include "stream/RandomSchema.h"

using filertest::Bytes;
using filertest::Hex;

namespace {

// Checks how a whole description is written to and read from a byte string, with Save and Load
// wrapping the component's stream methods around a memory stream. FillSmall and kSmallBytes are
// two forms of the same description, one built by calls and one written out by hand, so a change
// to either needs the same change in the other. Several tests cut kSmallBytes at fixed offsets and
// put bad bytes in, which ties them to its exact layout. The last tests use random descriptions
// and damaged copies to reach cases that the hand-written ones do not.
std::string Save(TSchemora& s) {
  vcl::TMemoryStream m;
  s.SaveToStream(m);
  return m.Data();
}

// Reads from the start of a fresh stream into s, and lets an error pass to the caller with s left
// as far as the load got.
void Load(TSchemora& s, const std::string& bytes) {
  vcl::TMemoryStream m(bytes);
  s.LoadFromStream(m);
}

// Returns the message, or "no error" when the load succeeds. Exceptions of other types are not
// caught and fail the calling test.
std::string LoadError(TSchemora& s, const std::string& bytes) {
  try {
    Load(s, bytes);
  } catch (const vcl::Exception& e) {
    return e.Message;
  }
  return "no error";
}

// The wording has to match the info.txt of the sample forms, so the plural stays even for one: "1
// tables, 1 relations, 1 queries".
std::string Counts(const TSchemora& s) {
  const TDatabaseDesc& d = *s.DatabaseDesc;
  return std::to_string(d.Tables.GetCount()) + " tables, " + std::to_string(d.Relations.GetCount()) + " relations, " +
         std::to_string(d.Queries.GetCount()) + " queries";
}

// A small description with one of everything (used for the layout and for
// the truncation tests).
void FillSmall(TDatabaseDesc& d) {
  auto* t = new TTableDesc(&d.Tables, "T", "d");
  // The final 2 creates the two property records, which is what allows Props[0] and Props[1] to be
  // assigned next.
  auto* f = new TFieldDesc(&t->Fields, "F", 4, 4, 17, true, "a", "b", "c", 2);
  // 200 is above 127, the largest signed 8-bit value, so it is written in the 16-bit kind as 3,
  // 200, 0 and covers a second integer size.
  f->Props[0] = {"P1", 3, ole::Variant::I4(200)};
  f->Props[1] = {"P2", 10, ole::Variant::Str("x")};
  auto* x = new TIndexDesc(&t->Indexes, "PK", true, false, true);
  new TIndexField(&x->Fields, "F");
  auto* r = new TRelationDesc(&d.Relations, "R", "T", "U", 4096);
  new TRelationField(&r->Fields, "F", "G");
  new TQueryDesc(&d.Queries, "Q", "SELECT 1", "");
}

// clang-format off
const std::string kSmallBytes = Bytes({
    2, 1,                                            // 1 table
    6, 1, 'T', 6, 1, 'd', 2, 1,                      // "T", "d", 1 field
    6, 1, 'F', 2, 4, 2, 4, 2, 17, 9,                 // "F", type 4, size 4, attributes 17, required
    6, 1, 'a', 6, 1, 'b', 6, 1, 'c', 2, 2,           // default, rule, text, 2 properties
    6, 2, 'P', '1', 2, 3, 2, 3, 3, 200, 0,           // "P1", type 3, VT_I4 200
    6, 2, 'P', '2', 2, 10, 2, 8, 6, 1, 'x',          // "P2", type 10, VT_BSTR "x"
    2, 1, 6, 2, 'P', 'K', 9, 8, 9, 2, 1, 6, 1, 'F',  // 1 index: "PK", primary, not required, unique, ["F"]
    2, 1, 6, 1, 'R', 6, 1, 'T', 6, 1, 'U', 3, 0, 0x10, 2, 1, 6, 1, 'F', 6, 1, 'G',  // 1 relation
    2, 1, 6, 1, 'Q', 6, 8, 'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 6, 0,            // 1 query
});
// clang-format on

}  // namespace

TEST(SchemaStream, SampleFormsLoadAndSaveByteForByte) {
  auto forms = formtest::SampleForms();
  // With no forms the loop would check nothing and the test would still pass.
  ASSERT_FALSE(forms.empty());
  for (const auto& path : forms) {
    SCOPED_TRACE(path.string());
    std::string form = vcl::ReadFileBytes(path.string());
    auto metadata = formtest::FindBinaryProperty(form, "Schemora1", "Metadata");
    ASSERT_TRUE(metadata) << "no Metadata of Schemora1";
    TSchemora s(nullptr);
    Load(s, metadata->bytes);
    std::string saved = Save(s);
    // Compared inside EXPECT_TRUE so that a failure prints one position instead of two binary
    // strings. The mismatch call is given both ends and so also copes with different lengths: if
    // the saved bytes are only a prefix, their length is reported.
    EXPECT_TRUE(saved == metadata->bytes)
        << "first difference at byte "
        << std::mismatch(saved.begin(), saved.end(), metadata->bytes.begin(), metadata->bytes.end()).first -
               saved.begin();
    // Trimmed because the text file may end in a line break, which Counts does not produce.
    std::string info = vcl::Trim(vcl::ReadFileBytes((path.parent_path() / "info.txt").string()));
    EXPECT_EQ(Counts(s), info);
    // Loading again into the filled component gives the same description.
    Load(s, metadata->bytes);
    EXPECT_EQ(Counts(s), info);
    EXPECT_TRUE(Save(s) == metadata->bytes);
  }
}

TEST(SchemaStream, EachGroupHasItsLayout) {
  TSchemora empty(nullptr);
  // Three integers of 0: the counts of tables, relations and queries, in stream order.
  EXPECT_EQ(Hex(Save(empty)), "02 00 02 00 02 00");

  TSchemora bare(nullptr);
  new TTableDesc(&bare.DatabaseDesc->Tables, "T", "");
  // After the name "T" and the empty description come four zero counts: the table's fields and
  // indexes, then the relations and queries.
  EXPECT_EQ(Hex(Save(bare)), Hex(Bytes({2, 1, 6, 1, 'T', 6, 0, 2, 0, 2, 0, 2, 0, 2, 0})));

  TSchemora small(nullptr);
  FillSmall(*small.DatabaseDesc);
  EXPECT_EQ(Hex(Save(small)), Hex(kSmallBytes));

  TSchemora back(nullptr);
  // Reads the hand-written bytes and not the saved ones, so a mistake made alike in writing and
  // reading cannot cancel out.
  Load(back, kSmallBytes);
  schematest::ExpectSameDescription(*small.DatabaseDesc, *back.DatabaseDesc);
}

TEST(SchemaStream, LoadReplacesTheWholeDescription) {
  TSchemora s(nullptr);
  schematest::RandomSchema(1).Fill(*s.DatabaseDesc, 6, 4);
  // The random part may come out empty, so these two make sure there is at least one old table and
  // one old query to replace.
  new TTableDesc(&s.DatabaseDesc->Tables, "old", "");
  new TQueryDesc(&s.DatabaseDesc->Queries, "old", "", "");
  Load(s, kSmallBytes);
  TSchemora expected(nullptr);
  FillSmall(*expected.DatabaseDesc);
  schematest::ExpectSameDescription(*expected.DatabaseDesc, *s.DatabaseDesc);

  // Three zero counts are a complete stream, and loading it empties the description instead of
  // leaving it alone.
  Load(s, Bytes({2, 0, 2, 0, 2, 0}));
  EXPECT_EQ(Counts(s), "0 tables, 0 relations, 0 queries");
}

TEST(SchemaStream, RandomDescriptionsRoundTripItemByItem) {
  for (int cp : {1252, 1251, 932}) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE("code page " + std::to_string(cp) + ", seed " + std::to_string(seed));
      TSchemora a(nullptr);
      // The code page takes part in how text is stored, so it is set before anything is saved, and
      // b and c get the same one before they load.
      a.CodePage = cp;
      schematest::RandomSchema(seed).Fill(*a.DatabaseDesc, 8, 12);
      std::string first = Save(a);
      TSchemora b(nullptr);
      b.CodePage = cp;
      Load(b, first);
      schematest::ExpectSameDescription(*a.DatabaseDesc, *b.DatabaseDesc);
      // A fatal failure inside the helper returns only from the helper; without this line the
      // loops would go on with descriptions known to differ.
      if (HasFatalFailure()) return;
      // After one cycle (bytes have become integers) a save is a fixed point.
      std::string second = Save(b);
      TSchemora c(nullptr);
      c.CodePage = cp;
      Load(c, second);
      EXPECT_TRUE(Save(c) == second);
    }
  }
}

TEST(SchemaStream, SavingAnUnsupportedValueFailsAfterItsTagAndChangesNothing) {
  struct Case {
    ole::Variant value;
    std::string message;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {ole::Variant(), "Reading/writing type 0 is not supported yet", Bytes({2, 0})},
      {ole::Variant::Null(), "Reading/writing type 1 is not supported yet", Bytes({2, 1})},
      {ole::Variant::Typed(ole::VT_ARRAY | ole::VT_VARIANT), "Reading/writing type 200C is not supported yet",
       Bytes({3, 0x0C, 0x20})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TSchemora s(nullptr);
    auto* t = new TTableDesc(&s.DatabaseDesc->Tables, "T", "");
    auto* f = new TFieldDesc(&t->Fields, "F", 10, 50, 0, false, "", "", "", 2);
    f->Props[0] = {"Caption", 10, ole::Variant::Str("x")};
    f->Props[1].Value = c.value;  // name and type left empty
    // Declared outside the try block so that the partial output can still be examined after the
    // exception.
    vcl::TMemoryStream m;
    try {
      s.SaveToStream(m);
      ADD_FAILURE() << "no error";
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    // The bytes run from the table count through the complete first property to the second one's
    // empty name, type 0 and variant tag. Nothing follows the tag, not even the table's index
    // count.
    std::string expected =
        Bytes({2, 1, 6, 1, 'T', 6, 0, 2, 1, 6, 1, 'F', 2, 10, 2, 50, 2, 0, 8, 6, 0, 6, 0, 6, 0, 2, 2}) + Bytes({6, 7}) +
        "Caption" + Bytes({2, 10, 2, 8, 6, 1, 'x'}) + Bytes({6, 0, 2, 0}) + c.tag;
    EXPECT_EQ(Hex(m.Data()), Hex(expected)) << "the values before it and its tag are in the stream";
    EXPECT_EQ(s.DatabaseDesc->Tables.GetCount(), 1);
    EXPECT_EQ(f->Props[1].Value.Type(), c.value.Type());
  }
}

TEST(SchemaStream, SavingAFieldWhoseCountDisagreesWithItsRecordsFails) {
  TSchemora s(nullptr);
  auto* t = new TTableDesc(&s.DatabaseDesc->Tables, "T", "");
  auto* f = new TFieldDesc(&t->Fields, "F", 10, 50, 0, false, "", "", "", 1);
  f->Props[0] = {"Caption", 10, ole::Variant::Str("x")};
  // The field was built with one record, so a count of 3 would promise a reader two records that
  // do not follow. The save refuses instead of writing such a stream.
  f->PropCount = 3;
  vcl::TMemoryStream m;
  try {
    s.SaveToStream(m);
    FAIL() << "no error";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message, "Field \"F\" of table \"T\" has PropCount 3 but 1 property records");
  }
}

TEST(SchemaStream, BadStreamsGiveTheReadersMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const std::string p = "Invalid stream format: expected ";
  // kSmallBytes with the property count (offset 29) replaced.
  auto withPropCount = [](std::string count) { return kSmallBytes.substr(0, 29) + count + kSmallBytes.substr(31); };
  // The offset in a message is where the bad value starts, while the remaining bytes are counted
  // after it: in the huge property count, offset 29 and 75 bytes left. Checking a count against
  // those bytes refuses 268435456 records without trying to read them.
  const std::vector<Case> cases = {
      {"empty", "", p + "Integer, found end of stream at byte offset 0"},
      {"huge table count", Bytes({4, 0xFF, 0xFF, 0xFF, 0x7F}),
       p + "a table count that the remaining 0 bytes can hold, found 2147483647 at byte offset 0"},
      {"negative table count", Bytes({2, 0xFF, 2, 0, 2, 0}),
       p + "a table count of 0 or more, found -1 at byte offset 0"},
      {"huge property count", withPropCount(Bytes({4, 0x00, 0x00, 0x00, 0x10})),
       p + "a property count that the remaining 75 bytes can hold, found 268435456 at byte offset 29"},
      {"negative property count", withPropCount(Bytes({3, 0x00, 0x80})),
       p + "a property count of 0 or more, found -32768 at byte offset 29"},
      {"unsupported variant tag", kSmallBytes.substr(0, 37) + Bytes({2, 15}) + kSmallBytes.substr(39),
       "Reading/writing type F is not supported yet"},
      {"a String where the field type belongs", kSmallBytes.substr(0, 13) + Bytes({6, 0}) + kSmallBytes.substr(15),
       p + "Integer, found String at byte offset 13"},
      {"Double kind in a name", Bytes({2, 1, 21}) + std::string(20, '\0'),
       p + "String, found type 21 (Double or UTF-16 string, ambiguous "
           "between writers; not supported) at byte offset 2"},
  };
  // These three guard the offsets used above. If kSmallBytes changed its layout, the replacements
  // would hit other values and the messages would mislead.
  ASSERT_EQ(kSmallBytes.size(), 106u);
  ASSERT_EQ(kSmallBytes.substr(29, 2), Bytes({2, 2}));
  ASSERT_EQ(kSmallBytes.substr(37, 2), Bytes({2, 3}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSchemora s(nullptr);
    EXPECT_EQ(LoadError(s, c.bytes), c.message);
  }
}

TEST(SchemaStream, ObjectsReadBeforeAnErrorStay) {
  // The second property's name replaced by two integers: the table and the
  // field exist, the field has its two records and the second is still
  // empty. (A stream cut short is mostly caught earlier, by the counts.)
  TSchemora s(nullptr);
  // Offsets 42 to 45 hold the name "P2" in four bytes, and two small integers take the same four,
  // so the length of the stream stays the same.
  std::string bad = kSmallBytes.substr(0, 42) + Bytes({2, 0, 2, 0}) + kSmallBytes.substr(46);
  EXPECT_EQ(LoadError(s, bad), "Invalid stream format: expected String, found Int8 at byte offset 42");
  // Items join the description as they are read and a failed load does not take them out again.
  ASSERT_EQ(s.DatabaseDesc->Tables.GetCount(), 1);
  const TFieldDesc* f = s.DatabaseDesc->Tables.GetTable(0)->Fields.GetField(0);
  EXPECT_EQ(f->Name, "F");
  // Both records exist although only one was read, because the list gets its full size from the
  // count before its records are filled.
  ASSERT_EQ(f->Props.size(), 2u);
  EXPECT_EQ(f->Props[0].Name, "P1");
  EXPECT_TRUE(f->Props[0].Value == ole::Variant::I4(200));
  EXPECT_EQ(f->Props[1].Name, "");
  EXPECT_EQ(f->Props[1].PropType, 0);
  EXPECT_TRUE(f->Props[1].Value.IsEmpty());
}

TEST(SchemaStream, EveryPrefixAndCorruptedCopyEndsCleanly) {
  TSchemora a(nullptr);
  schematest::RandomSchema(77).Fill(*a.DatabaseDesc, 5, 6);
  std::string good = Save(a);
  ASSERT_GT(good.size(), 1000u);

  // Every proper prefix is cut short somewhere: always an error.
  for (size_t n = 0; n < good.size(); ++n) {
    // A new component for each prefix, so nothing left by an earlier failed load can affect the
    // result.
    TSchemora s(nullptr);
    try {
      Load(s, good.substr(0, n));
      ADD_FAILURE() << "prefix of " << n << " bytes loaded";
    } catch (const vcl::EReadError&) {
    }
  }

  // Flipped bytes: either a clean error or a description that saves and
  // loads again like any other.
  std::mt19937 rng(99);
  int loaded = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bad = good;
    int flips = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < flips; ++k) {
      size_t at = rng() % bad.size();
      // Half of the changes flip a single bit and half put in a random byte. The same place can be
      // hit twice, and a random byte can equal the old one, so a copy may come out undamaged.
      bad[at] = static_cast<char>(rng() % 2 ? bad[at] ^ (1 << (rng() % 8)) : rng());
    }
    TSchemora s(nullptr);
    try {
      Load(s, bad);
      ++loaded;
      std::string again = Save(s);
      TSchemora t(nullptr);
      Load(t, again);
      // Compared with again and not with bad, since a damaged stream can load and still be written
      // differently: a variant tag of 0x00010003 is read as type 3 and saved as 2, 3.
      ASSERT_TRUE(Save(t) == again) << "copy " << i;
    } catch (const vcl::Exception&) {
      // A refused copy is as good a result as a loaded one; what must not escape is another kind
      // of exception, such as a failed allocation, which the next handler turns into a failure.
      ++refused;
    } catch (const std::exception& e) {
      FAIL() << "copy " << i << ": " << e.what();
    }
  }
  // Both outcomes must occur, otherwise the loop would have exercised only one of the two paths.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}
