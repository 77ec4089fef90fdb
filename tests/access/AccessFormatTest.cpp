// The engine's own decoders: property blobs (with the column properties the
// fixtures do not hold: Description, Caption, validation, Required),
// table definitions and the reader's document, each cut at every length.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "access/AccessTestUtil.h"
#include "engine/access/AccessExtract.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessModel.h"
#include "engine/access/AccessQuerySql.h"

using access_test::Fixture;
namespace fmt = access_engine::format;
namespace extract = access_engine::extract;

namespace {

// --- A Jet 4 property blob written by hand -------------------------------

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Builds four bytes with the lowest first from two 16-bit halves: 0x12345678 becomes 78 56 34 12.
// The first cast deliberately drops the upper half.
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
// Follows each character with a zero byte, which is correct UTF-16 for ASCII input only. The
// result is exactly twice as long as the input, and the lengths computed in BlobWriter rely on
// that.
std::string Ucs2(const std::string& ascii) {
  std::string out;
  // The braces make a string of the two listed characters; with parentheses the arguments would be
  // taken as a count and a fill character.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The type code and the value go into the blob as given, so the caller must supply bytes that fit
// the type.
struct Prop {
  std::string name;
  uint8_t type;
  std::string value;  // stored bytes
};

// Collects blocks and turns them into one blob: signature, pool of property names, then the blocks
// in the order they were added. Each property refers to its name by its index in the pool.
class BlobWriter {
 public:
  // Adds a block: "" for the object itself, else a column name.
  void Block(const std::string& name, const std::vector<Prop>& props) { blocks_.push_back({name, props}); }

  // The pool stands before the blocks in the blob but is complete only once every block has been
  // encoded, so both parts are built separately and joined at the end.
  std::string Build() {
    std::vector<std::string> names;
    // Returns the index of a name and appends it on first use. GUID, used by both the table and
    // col1, therefore occupies one pool entry that both properties share.
    auto nameIndex = [&](const std::string& n) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == n) return static_cast<uint16_t>(i);
      names.push_back(n);
      return static_cast<uint16_t>(names.size() - 1);
    };
    std::string blocks;
    for (const auto& [name, props] : blocks_) {
      std::string body =
          U32(6 + 2 * static_cast<uint32_t>(name.size())) + U16(static_cast<uint16_t>(2 * name.size())) + Ucs2(name);
      // Each property record starts with its own total length. The 8 covers the length, a zero
      // byte, the type, the name index and the value length (2 + 1 + 1 + 2 + 2), so a one-byte
      // Boolean makes a record of 9 bytes.
      for (const auto& p : props) {
        uint16_t idx = nameIndex(p.name);
        body += U16(static_cast<uint16_t>(8 + p.value.size())) + std::string(1, '\0') +
                std::string(1, static_cast<char>(p.type)) + U16(idx) + U16(static_cast<uint16_t>(p.value.size())) +
                p.value;
      }
      // The block length counts its own header, 4 bytes of length and 2 of block type, as well as
      // the body.
      blocks += U32(static_cast<uint32_t>(6 + body.size())) + U16(0x0000) + body;
    }
    std::string namePool;
    // Pool lengths are in bytes, not characters: "Scale" is stored with length 10.
    for (const auto& n : names) namePool += U16(static_cast<uint16_t>(2 * n.size())) + Ucs2(n);
    // The explicit count of 4 keeps the zero byte of the signature, which a plain conversion from
    // the literal would drop.
    return std::string("MR2\0", 4) + U32(static_cast<uint32_t>(6 + namePool.size())) + U16(0x0080) + namePool + blocks;
  }

 private:
  std::vector<std::pair<std::string, std::vector<Prop>>> blocks_;
};

std::string Text(const std::string& s) { return Ucs2(s); }
std::string Bool(bool b) { return std::string(1, b ? '\xFF' : '\0'); }

extract::RawSchema RawOf(const std::string& fixture) {
  return extract::ReadRawSchema(Fixture(fixture), std::chrono::seconds(60));
}

// Replaces the stored property blob of the object with this name in the raw catalogue rows. It
// must run before BuildDatabase, which makes the objects from those rows. A name that matches no
// row changes nothing.
void SetLvProp(extract::RawSchema& raw, const std::string& object, const std::string& blob) {
  int name = raw.objects.Column("Name"), props = raw.objects.Column("LvProp");
  for (auto& row : raw.objects.rows)
    if (row[static_cast<size_t>(name)] == object) row[static_cast<size_t>(props)] = blob;
}

// Puts handwritten blobs into the raw schema of a real file and checks what comes out at the
// object level, so both the decoding and the assignment to table, column and query are covered.
TEST(AccessPropertyBlob, ColumnAndObjectPropertiesReachTheObjects) {
  BlobWriter w;
  w.Block("", {{"Description", 10, Text("Customers of the shop")}, {"GUID", 9, std::string(16, '\x11')}});
  w.Block("col1", {{"Required", 1, Bool(true)},
                   {"AllowZeroLength", 1, Bool(false)},
                   {"DefaultValue", 12, Text("\"none\"")},
                   {"ValidationRule", 12, Text("Like \"A*\"")},
                   {"ValidationText", 10, Text("Must start with A")},
                   {"Caption", 10, Text("First column")},
                   {"Description", 10, Text("the key")},
                   {"ColumnWidth", 3, U32(0xFFFFFFFF)},  // a short stored in four bytes
                   {"GUID", 9, std::string(16, '\x22')},
                   {"Scale", 7, std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)},      // 1.5
                   {"Created", 8, std::string("\x00\x00\x00\x00\x00\x00\xE0\x40", 8)}});  // day 32768
  extract::RawSchema raw = RawOf("queryTestV2000.mdb");
  SetLvProp(raw, "Table1", w.Build());
  BlobWriter q;
  // This description is stored under type 12, while the table's uses type 10; both must come out
  // as text.
  q.Block("", {{"Description", 12, Text("Finds foo")}});
  SetLvProp(raw, "SelectQuery", q.Build());

  auto db = access_engine::BuildDatabase(raw, "x.mdb");
  auto table = db->GetTableDefs()->Item("Table1");
  auto description = table->GetProperties()->Item("Description");
  EXPECT_EQ(description->Type(), dao::dbText);
  EXPECT_EQ(description->Value().ToText(), "Customers of the shop");
  EXPECT_THROW(table->GetProperties()->Item("GUID"), ole::EOleException);

  auto f = table->GetFields()->Item("col1");
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->DefaultValue(), "\"none\"");
  EXPECT_EQ(f->ValidationRule(), "Like \"A*\"");
  EXPECT_EQ(f->ValidationText(), "Must start with A");
  auto props = f->GetProperties();
  EXPECT_EQ(props->Item("Required")->Value().ToBool(), true);
  EXPECT_EQ(props->Item("AllowZeroLength")->Value().ToBool(), false);
  std::vector<std::string> userDefined;
  for (int32_t i = 20; i < props->Count(); ++i) userDefined.push_back(props->Item(i)->Name());
  // Eleven properties were stored for col1, but five are listed here. Five others appear among the
  // built-ins, and the binary GUID is left out.
  EXPECT_EQ(userDefined, (std::vector<std::string>{"Caption", "Description", "ColumnWidth", "Scale", "Created"}));
  EXPECT_EQ(props->Item("Caption")->Value().ToText(), "First column");
  EXPECT_EQ(props->Item("ColumnWidth")->Value().Type(), ole::VT_I2);
  // The four bytes FF FF FF FF must yield the 16-bit value -1, not 65535.
  EXPECT_EQ(props->Item("ColumnWidth")->Value().ToInt(), -1);
  EXPECT_EQ(props->Item("Scale")->Value().Type(), ole::VT_R8);
  EXPECT_EQ(props->Item("Scale")->Value().ToDouble(), 1.5);
  EXPECT_EQ(props->Item("Created")->Type(), dao::dbDate);
  EXPECT_EQ(props->Item("Created")->Value().Type(), ole::VT_DATE);
  // The bytes, lowest first, form the double 0x40E0000000000000, which is 2 to the power 15. It is
  // exact, so a plain comparison is enough.
  EXPECT_EQ(props->Item("Created")->Value().DoubleValue(), 32768.0);
  // A column without a block keeps the defaults.
  EXPECT_FALSE(table->GetFields()->Item("col2")->Required());

  auto query = db->GetQueryDefs()->Item("SelectQuery");
  EXPECT_EQ(query->GetProperties()->Item("Description")->Value().ToText(), "Finds foo");
}

TEST(AccessPropertyBlob, Jet3BlobsUseTheCodePage) {
  // "KKD" blobs of Jet 3 hold names and text in the database's code page.
  std::string names = U16(7) + "Caption";
  // The literal is split because a hex escape takes in every hex digit that follows, and the final
  // e would otherwise become part of \xDF.
  std::string value =
      "Gr\xF6\xDF"
      "e";  // "Größe" in code page 1252
  // Jet 3 text takes one byte per character here, so lengths are not doubled: the block name "A"
  // has length 1, and the five-byte value makes a property record of 13 bytes.
  std::string body = U32(6 + 1) + U16(1) + "A" + U16(static_cast<uint16_t>(8 + value.size())) + std::string(1, '\0') +
                     std::string(1, '\x0A') + U16(0) + U16(static_cast<uint16_t>(value.size())) + value;
  std::string blob = std::string("KKD\0", 4) + U32(6 + static_cast<uint32_t>(names.size())) + U16(0x80) + names +
                     U32(static_cast<uint32_t>(6 + body.size())) + U16(0) + body;
  fmt::TextDecoder text(fmt::Version::Jet3, 1252);
  auto blocks = fmt::ParsePropertyBlob(blob, text);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "A");
  ASSERT_EQ(blocks[0].properties.size(), 1u);
  EXPECT_EQ(blocks[0].properties[0].value.ToText(),
            "Gr\xC3\xB6\xC3\x9F"
            "e");
}

TEST(AccessText, CompressedJet4TextAndSurrogatesDecode) {
  fmt::TextDecoder text(fmt::Version::Jet4, 0);
  // 0xFF 0xFE, one-byte run "ab", switch, UTF-16 "é", switch, "c".
  EXPECT_EQ(text.Decode(std::string("\xFF\xFE"
                                    "ab\0\xE9\x00\0c",
                                    9)),
            "ab\xC3\xA9"
            "c");
  // A pair of surrogates (U+1F600) and a lone one.
  EXPECT_EQ(text.Decode(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");
  // A high surrogate without its partner becomes the replacement character U+FFFD, so the output
  // remains valid UTF-8. The complete pair above gives a single four-byte character.
  EXPECT_EQ(text.Decode(std::string("\x3D\xD8", 2)), "\xEF\xBF\xBD");
}

// --- Cut at every length ---------------------------------------------------

TEST(AccessDecoders, EveryPrefixOfATableDefinitionDecodesOrRaises) {
  extract::RawSchema raw = RawOf("testV1997.mdb");
  fmt::TextDecoder text(fmt::Version::Jet3, raw.codePage);
  int name = raw.objects.Column("Name"), id = raw.objects.Column("Id");
  std::string tdef;
  // Table definitions are keyed by object id, so the name is first looked up in the catalogue and
  // its id, held as text, is converted to a number.
  for (size_t r = 0; r < raw.objects.rows.size(); ++r)
    if (raw.objects.Get(r, name) == "Table2") tdef = raw.tableDefs.at(std::stoi(*raw.objects.Get(r, id)));
  ASSERT_GT(tdef.size(), 2048u) << "Table2's 89 columns span several definition pages";
  EXPECT_EQ(fmt::ParseTableDef(tdef, text).columns.size(), 89u);
  size_t decoded = 0;
  // Cuts run from the empty string to one byte short of the full definition. Only FormatError is
  // caught, so an exception of another type fails the test.
  for (size_t n = 0; n < tdef.size(); ++n) {
    try {
      fmt::ParseTableDef(std::string_view(tdef).substr(0, n), text);
      ++decoded;
    } catch (const fmt::FormatError&) {
    }
  }
  // Only cuts past the index names (into the trailing usage maps) decode.
  EXPECT_LT(decoded, tdef.size() / 2);
}

TEST(AccessDecoders, EveryPrefixOfAPropertyBlobDecodesOrRaises) {
  extract::RawSchema raw = RawOf("testV2007.accdb");
  fmt::TextDecoder text(fmt::Version::Jet4, 0);
  int name = raw.objects.Column("Name"), props = raw.objects.Column("LvProp");
  std::string blob;
  for (size_t r = 0; r < raw.objects.rows.size(); ++r)
    if (raw.objects.Get(r, name) == "Table2") blob = raw.objects.Get(r, props).value_or("");
  // The blob stays empty if the row is not found or has no properties, and this check stops the
  // test before the loop could pass without trying anything.
  ASSERT_GT(blob.size(), 10000u);
  EXPECT_EQ(fmt::ParsePropertyBlob(blob, text).size(), 90u);  // the table and its 89 columns
  // A step of 7 keeps the run short yet still tries more than 1400 lengths. Being odd, it lands on
  // odd and even offsets in turn, so some cuts fall inside two-byte characters and length fields.
  for (size_t n = 0; n < blob.size(); n += 7) {
    try {
      fmt::ParsePropertyBlob(std::string_view(blob).substr(0, n), text);
    } catch (const fmt::FormatError&) {
    }
  }
}

TEST(AccessDecoders, EveryPrefixOfTheReadersDocumentIsRefused) {
  std::string doc = extract::ExtractSchemaDocument(Fixture("indexTestV1997.mdb"));
  EXPECT_NO_THROW(extract::ParseSchemaDocument(doc));
  for (size_t n = 0; n < doc.size(); n += doc.size() / 300 + 1)
    EXPECT_THROW(extract::ParseSchemaDocument(doc.substr(0, n)), std::runtime_error);
  EXPECT_THROW(extract::ParseSchemaDocument(R"({"error":"boom"})"), std::runtime_error);
  // Decoding and encoding again gives the same bytes: nothing of the
  // schema is lost on the way, and bytes after the end are refused.
  EXPECT_EQ(extract::EncodeSchema(extract::ParseSchemaDocument(doc)), doc);
  EXPECT_THROW(extract::ParseSchemaDocument(doc + '\0'), std::runtime_error);
  // The child's error comes back as the error, with its words.
  try {
    extract::ParseSchemaDocument(extract::EncodeReaderError("boom"));
    ADD_FAILURE() << "an error document was taken for a schema";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

// Text the child sends is made valid UTF-8 the way a JSON writer that
// replaces what is ill-formed does (each maximal ill-formed part one
// U+FFFD): the same bytes as nlohmann's dump for every case and for random
// bytes, so a damaged name reads as it always did.
TEST(AccessDecoders, IllFormedTextBecomesReplacementCharactersAsAJsonWriterMakesIt) {
  auto viaReader = [](const std::string& text) {
    try {
      extract::ParseSchemaDocument(extract::EncodeReaderError(text));
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  auto viaJson = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::vector<std::string> cases = {"plain",
                                    "caf\xC3\xA9",
                                    "\xC3(",
                                    "end \xE2\x82",
                                    "\xED\xA0\x80 surrogate",
                                    "\xF0\x9F\x98",
                                    "\xF0\x9F\x98\x80",
                                    "\xFF\xFE",
                                    "\xC0\xAF",
                                    "\xE0\x80\xAF",
                                    "\xF4\x90\x80\x80",
                                    "\x80\x80 lone",
                                    "a\xC2",
                                    "\xEF\xBF\xBD"};
  std::mt19937 rng(4242);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(static_cast<size_t>(rng() % 12), '\0');
    for (char& c : bytes) c = static_cast<char>(0x7F + rng() % 0x81);
    cases.push_back(bytes);
  }
  for (const std::string& text : cases) {
    std::string json = viaJson(text);
    std::string expected = nlohmann::json::parse(json).get<std::string>();
    EXPECT_EQ(viaReader(text), expected) << json;
  }
}

// --- Query text ---------------------------------------------------------

TEST(AccessQuerySql, JoinsNestOnTheRightAndDescendingOrderIsKept) {
  namespace q = access_engine::queries;
  // Each row holds a kind, two names, an expression and an optional flag. In a join row the flag
  // chooses the operator, 1 for INNER and 2 for LEFT, and in an order row the "D" asks for
  // descending order.
  std::vector<q::Row> rows = {
      {q::kType, "", "", "", 1},
      {q::kTable, "Orders", "", "", std::nullopt},
      {q::kTable, "Order Lines", "L", "", std::nullopt},
      {q::kTable, "Products", "", "", std::nullopt},
      {q::kColumn, "", "", "Orders.Id", 0},
      {q::kColumn, "Total Price", "", "Sum(L.Price)", 0},
      // Products joins Lines first; Orders then joins that group.
      {q::kJoin, "L", "Products", "L.Product = Products.Id", 1},
      {q::kJoin, "Orders", "L", "Orders.Id = L.OrderId", 2},
      {q::kGroupBy, "", "", "Orders.Id", std::nullopt},
      {q::kOrderBy, "D", "", "Orders.Id", std::nullopt},
  };
  auto built = q::BuildQuery(rows);
  EXPECT_EQ(built.daoType, 0);
  EXPECT_EQ(built.sql,
            "SELECT Orders.Id, Sum(L.Price) AS [Total Price]\r\n"
            "FROM Orders LEFT JOIN ([Order Lines] AS L INNER JOIN Products ON L.Product = Products.Id) ON Orders.Id = "
            "L.OrderId\r\n"
            "GROUP BY Orders.Id\r\n"
            "ORDER BY Orders.Id DESC;");
}

// Parameter rows hold the name as it was typed in the PARAMETERS clause,
// sometimes already in brackets; each must come out as one Jet name.
TEST(AccessQuerySql, ParameterNamesAreBracketedOnce) {
  namespace q = access_engine::queries;
  struct Case {
    const char* stored;
    const char* written;
  };
  const Case cases[] = {
      {"Beginning Date", "[Beginning Date]"},
      {"[Beginning Date]", "[Beginning Date]"},
      {"Who", "Who"},
      {"[Forms]![Orders]![OrderID]", "[Forms]![Orders]![OrderID]"},
      {"Forms!Orders!OrderID", "Forms!Orders!OrderID"},
      {"[Forms]![Order Form]!Total", "[Forms]![Order Form]!Total"},
      // Not a bracketed name: brackets in the wrong places are not trusted.
      {"[a]b", "[[a]b]"},
      {"a b]", "[a b]]"},
      {"[]", "[[]]"},
  };
  // Every case builds a complete query, so the check covers the name as it appears in the
  // PARAMETERS clause and not just the quoting function. The rest of the query is the same each
  // time.
  for (const Case& c : cases) {
    std::vector<q::Row> rows = {
        {q::kType, "", "", "", 1},
        {q::kParameter, c.stored, "", "", 8},
        {q::kTable, "Orders", "", "", std::nullopt},
        {q::kColumn, "", "", "Orders.Id", 0},
    };
    EXPECT_EQ(q::BuildQuery(rows).sql,
              std::string("PARAMETERS ") + c.written + " DateTime;\r\nSELECT Orders.Id\r\nFROM Orders;")
        << c.stored;
  }
  // Table names and aliases already in brackets are not bracketed again.
  EXPECT_EQ(q::QuoteName("[Order Details]"), "[Order Details]");
  // The space makes the brackets necessary here, whereas a simple name such as Orders is written
  // without them in the queries above.
  EXPECT_EQ(q::QuoteName("Order Details"), "[Order Details]");
}

}  // namespace
