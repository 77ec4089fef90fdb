// Typed values: the bytes each writer call produces, what the reader makes
// of them, the other kinds the reader accepts, and the exact messages of
// bad input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "filer/FilerHelpers.h"

using namespace filertest;
using vcl::TReader;
using vcl::TValueType;
using vcl::TWriter;

namespace {

// One row tests both directions separately. The output of write is compared with bytes, while
// check reads from bytes and not from what write produced, so a mistake made the same way in
// writer and reader can't cancel itself out.
struct KindCase {
  const char* name;
  std::function<void(TWriter&)> write;
  std::string bytes;
  std::function<void(TReader&)> check;  // reads the value back and checks it
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ValueKinds, EachKindWritesTheReferenceBytesAndReadsBack) {
  // These two lengths sit on either side of a format change. A String (kind 6) has a one-byte
  // length, so 255 is the most it can hold; 256 needs an LString (kind 12), whose four-byte length
  // is 00 01 00 00.
  const std::string x255 = Repeat('x', 255), x256 = Repeat('x', 256);
  std::string e255;  // 255 characters of two UTF-8 bytes each: still one byte each in 1252
  // The result is 510 bytes of UTF-8. A writer that measured those bytes would pick an LString,
  // but the row expects 6, 255 and then 255 bytes of E9.
  for (int i = 0; i < 255; ++i) e255 += "\xC3\xA9";
  // In most rows the first byte is the kind and the payload follows, low byte first: -129 is 3,
  // 7F, FF. The raw name and the signature have no kind byte. Integers take the smallest kind that
  // holds the value, even through the 64-bit call, where -5 is still 2, FB. For Extended, 92.25 is
  // 1.44140625 times 2 to the 6th, so the exponent field is 16383 + 6 = 0x4005, stored last as 05
  // 40.
  const std::vector<KindCase> cases = {
      {"Int8 zero", [](TWriter& w) { w.WriteInteger(0); }, Bytes({2, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), 0); }},
      {"Int8 max", [](TWriter& w) { w.WriteInteger(127); }, Bytes({2, 0x7F}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), 127); }},
      {"Int8 min", [](TWriter& w) { w.WriteInteger(-128); }, Bytes({2, 0x80}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -128); }},
      {"Int16 above Int8", [](TWriter& w) { w.WriteInteger(128); }, Bytes({3, 0x80, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), 128); }},
      {"Int16 below Int8", [](TWriter& w) { w.WriteInteger(-129); }, Bytes({3, 0x7F, 0xFF}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -129); }},
      {"Int16 min", [](TWriter& w) { w.WriteInteger(-32768); }, Bytes({3, 0x00, 0x80}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -32768); }},
      {"Int32 above Int16", [](TWriter& w) { w.WriteInteger(32768); }, Bytes({4, 0, 0x80, 0, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), 32768); }},
      {"Int32 min", [](TWriter& w) { w.WriteInteger(INT32_MIN); }, Bytes({4, 0, 0, 0, 0x80}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), INT32_MIN); }},
      {"64-bit call, small value", [](TWriter& w) { w.WriteInteger(int64_t{-5}); }, Bytes({2, 0xFB}),
       [](TReader& r) { EXPECT_EQ(r.ReadInt64(), -5); }},
      {"Int64", [](TWriter& w) { w.WriteInteger(int64_t{1} << 40); }, Bytes({19, 0, 0, 0, 0, 0, 1, 0, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadInt64(), int64_t{1} << 40); }},
      {"Int64 min", [](TWriter& w) { w.WriteInteger(INT64_MIN); }, Bytes({19, 0, 0, 0, 0, 0, 0, 0, 0x80}),
       [](TReader& r) { EXPECT_EQ(r.ReadInt64(), INT64_MIN); }},
      {"empty String", [](TWriter& w) { w.WriteString(""); }, Bytes({6, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadString(), ""); }},
      {"String in 1252", [](TWriter& w) { w.WriteString("caf\xC3\xA9\r\n"); },
       Bytes({6, 6, 'c', 'a', 'f', 0xE9, 13, 10}), [](TReader& r) { EXPECT_EQ(r.ReadString(), "caf\xC3\xA9\r\n"); }},
      {"String of 255 bytes", [&](TWriter& w) { w.WriteString(x255); }, Bytes({6, 255}) + x255,
       [&](TReader& r) { EXPECT_EQ(r.ReadString(), x255); }},
      {"LString from 256 bytes", [&](TWriter& w) { w.WriteString(x256); }, Bytes({12, 0, 1, 0, 0}) + x256,
       [&](TReader& r) { EXPECT_EQ(r.ReadString(), x256); }},
      {"length counted in code-page bytes", [&](TWriter& w) { w.WriteString(e255); },
       Bytes({6, 255}) + Repeat('\xE9', 255), [&](TReader& r) { EXPECT_EQ(r.ReadString(), e255); }},
      {"UTF8String", [](TWriter& w) { w.WriteUTF8Str("a\xC3\xA9"); }, Bytes({20, 3, 0, 0, 0, 'a', 0xC3, 0xA9}),
       [](TReader& r) { EXPECT_EQ(r.ReadString(), "a\xC3\xA9"); }},
      {"WString with a surrogate pair", [](TWriter& w) { w.WriteWideString("\xC3\xA9\xF0\x9F\x98\x80"); },
       Bytes({18, 3, 0, 0, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}),
       [](TReader& r) { EXPECT_EQ(r.ReadString(), "\xC3\xA9\xF0\x9F\x98\x80"); }},
      {"True", [](TWriter& w) { w.WriteBoolean(true); }, Bytes({9}), [](TReader& r) { EXPECT_TRUE(r.ReadBoolean()); }},
      {"False", [](TWriter& w) { w.WriteBoolean(false); }, Bytes({8}),
       [](TReader& r) { EXPECT_FALSE(r.ReadBoolean()); }},
      {"Extended 1", [](TWriter& w) { w.WriteFloat(1.0L); }, Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}),
       [](TReader& r) { EXPECT_EQ(r.ReadFloat(), 1.0L); }},
      {"Extended 92.25 as in a sample form", [](TWriter& w) { w.WriteFloat(92.25L); },
       Bytes({5, 0, 0, 0, 0, 0, 0, 0x80, 0xB8, 0x05, 0x40}), [](TReader& r) { EXPECT_EQ(r.ReadFloat(), 92.25L); }},
      {"Extended 0.1", [](TWriter& w) { w.WriteFloat(0.1L); },
       Bytes({5, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}),
       [](TReader& r) { EXPECT_EQ(r.ReadFloat(), 0.1L); }},
      {"Single", [](TWriter& w) { w.WriteSingle(1.5f); }, Bytes({15, 0, 0, 0xC0, 0x3F}),
       [](TReader& r) { EXPECT_EQ(r.ReadSingle(), 1.5f); }},
      {"Currency", [](TWriter& w) { w.WriteCurrency(12345); }, Bytes({16, 0x39, 0x30, 0, 0, 0, 0, 0, 0}),
       [](TReader& r) { EXPECT_EQ(r.ReadCurrency(), 12345); }},
      {"Date", [](TWriter& w) { w.WriteDate(1.0); }, Bytes({17, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
       [](TReader& r) { EXPECT_EQ(r.ReadDate(), 1.0); }},
      {"Char keeps its byte", [](TWriter& w) { w.WriteChar('\xE9'); }, Bytes({6, 1, 0xE9}),
       [](TReader& r) { EXPECT_EQ(r.ReadChar(), '\xE9'); }},
      {"Ident", [](TWriter& w) { w.WriteIdent("dbLangNorwDan"); }, Bytes({7, 13}) + "dbLangNorwDan",
       [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "dbLangNorwDan"); }},
      {"Ident False", [](TWriter& w) { w.WriteIdent("FALSE"); }, Bytes({8}),
       [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "False"); }},
      {"Ident True", [](TWriter& w) { w.WriteIdent("true"); }, Bytes({9}),
       [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "True"); }},
      {"Ident nil", [](TWriter& w) { w.WriteIdent("Nil"); }, Bytes({13}),
       [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "nil"); }},
      {"Ident Null", [](TWriter& w) { w.WriteIdent("null"); }, Bytes({0}),
       [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "Null"); }},
      {"List",
       [](TWriter& w) {
         // The list itself carries no count: a 1 opens it, the values follow with their own kind
         // bytes, and a 0 closes it. Each WriteListBegin therefore needs its WriteListEnd.
         w.WriteListBegin();
         w.WriteString("one");
         w.WriteListEnd();
       },
       Bytes({1, 6, 3, 'o', 'n', 'e', 0}),
       [](TReader& r) {
         r.ReadListBegin();
         // EndOfList only looks at the next byte. It must not consume it, because ReadString still
         // needs its kind byte here, and ReadListEnd still needs the closing 0 after the second
         // call.
         EXPECT_FALSE(r.EndOfList());
         EXPECT_EQ(r.ReadString(), "one");
         EXPECT_TRUE(r.EndOfList());
         r.ReadListEnd();
       }},
      {"Binary", [](TWriter& w) { w.WriteBinary(std::string("\0\xFF", 2)); }, Bytes({10, 2, 0, 0, 0, 0, 0xFF}),
       [](TReader& r) { EXPECT_EQ(r.ReadBinary(), std::string("\0\xFF", 2)); }},
      {"Set",
       [](TWriter& w) {
         // Set elements are stored as a length byte and the name, with no kind byte each. A length
         // of 0 ends the set, so an empty set is just 11, 0.
         w.WriteSet({"flA", "flC"});
       },
       Bytes({11, 3, 'f', 'l', 'A', 3, 'f', 'l', 'C', 0}),
       [](TReader& r) {
         // The extra parentheses keep the comma inside the braces from splitting the macro's
         // arguments.
         EXPECT_EQ(r.ReadSet(), (std::vector<std::string>{"flA", "flC"}));
       }},
      {"empty Set", [](TWriter& w) { w.WriteSet({}); }, Bytes({11, 0}),
       [](TReader& r) { EXPECT_TRUE(r.ReadSet().empty()); }},
      {"raw name", [](TWriter& w) { w.WriteStr("Left"); }, Bytes({4, 'L', 'e', 'f', 't'}),
       [](TReader& r) { EXPECT_EQ(r.ReadStr(), "Left"); }},
      {"signature", [](TWriter& w) { w.WriteSignature(); }, "TPF0", [](TReader& r) { r.ReadSignature(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written returns the data only after its writer has been destroyed, so anything the writer
    // still buffers has reached the stream by then. It uses code page 1252 unless told otherwise,
    // which the string rows depend on.
    std::string got = Written(c.write);
    EXPECT_EQ(Hex(got), Hex(c.bytes));
    vcl::TMemoryStream s(c.bytes);
    TReader r(s);
    c.check(r);
    // A correct value is not enough: a reader that stopped early or late would take the next
    // value's kind byte from the wrong place.
    EXPECT_EQ(r.Position(), static_cast<int64_t>(c.bytes.size())) << "the whole value is consumed";
  }
}

TEST(ValueKinds, ReaderAcceptsTheOtherKindsOfANumberOrString) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(TReader&)> check;
  };
  // These are encodings the writer would not choose for such values, but the reader must take
  // them. What counts for ReadInteger is whether the value fits in 32 bits, not which kind holds
  // it: FE followed by seven FF bytes is -2 and is accepted.
  const std::vector<Case> cases = {
      {"Integer from an Int64 that fits", Bytes({19, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -2); }},
      {"Integer from Int64 INT32_MIN", Bytes({19, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](TReader& r) { EXPECT_EQ(r.ReadInteger(), INT32_MIN); }},
      {"Int64 from Int16", Bytes({3, 0x00, 0x80}), [](TReader& r) { EXPECT_EQ(r.ReadInt64(), -32768); }},
      {"String from LString in the code page", Bytes({12, 2, 0, 0, 0, 0x80, 'x'}),
       [](TReader& r) {
         // The text is two bytes long, which the writer would store as a String, so the reader
         // must not insist on the shortest kind. Byte 0x80 is the euro sign in code page 1252,
         // which shows that LString text is decoded through the reader's code page.
         EXPECT_EQ(r.ReadString(),
                   "\xE2\x82\xAC"
                   "x");
       }},
      {"String from a WString with an unpaired surrogate", Bytes({18, 2, 0, 0, 0, 0x00, 0xD8, 'a', 0}),
       [](TReader& r) {
         // D800 is a high surrogate, and the 'a' after it is no low surrogate, so the first unit
         // becomes U+FFFD and the 'a' is kept. The literal is split because 'a' is a hex digit and
         // would otherwise be taken into the \xBD escape.
         EXPECT_EQ(r.ReadString(),
                   "\xEF\xBF\xBD"
                   "a");
       }},
      {"Float from Single", Bytes({15, 0, 0, 0xC0, 0x3F}), [](TReader& r) { EXPECT_EQ(r.ReadFloat(), 1.5L); }},
      {"Float from Int8", Bytes({2, 0xFD}), [](TReader& r) { EXPECT_EQ(r.ReadFloat(), -3.0L); }},
      {"Ident from a name", Bytes({7, 3, 'f', 'l', 'A'}), [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "flA"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vcl::TMemoryStream s(c.bytes);
    TReader r(s);
    c.check(r);
    // Reading through another kind must still consume that kind's full payload, such as all eight
    // bytes of an Int64 returned as a 32-bit integer.
    EXPECT_EQ(r.Position(), static_cast<int64_t>(c.bytes.size()));
  }
}

TEST(ValueKinds, BadInputGivesTheExpectedKindTheFoundOneAndTheOffset) {
  // Rows carry no name; the input bytes identify them in a failure. The message is compared in
  // full, so changing any wording in the reader means changing it here too.
  struct Case {
    std::string bytes;
    std::function<void(TReader&)> read;
    std::string message;
  };
  const std::string p = "Invalid stream format: expected ";
  // The offset depends on what went wrong. A wrong kind or an unsuitable value is reported at its
  // kind byte. A payload cut short is reported where the payload starts: for 4, 1, 2 that is
  // offset 1, with 2 of the 4 bytes found. A four-byte length that is negative or larger than the
  // rest of the stream is reported at the length field, also offset 1. A String's one-byte length
  // is not reported that way: 6, 5, 'a', 'b' fails at offset 2, where its text begins.
  const std::vector<Case> cases = {
      {Bytes({6, 0}), [](TReader& r) { r.ReadInteger(); }, p + "Integer, found String at byte offset 0"},
      {Bytes({2, 1, 3, 1, 0, 6, 0}),
       [](TReader& r) {
         // The first two reads succeed and move the reader on: Int8 takes bytes 0 and 1, Int16
         // takes bytes 2 to 4, so the String kind that fails the third read is at offset 5.
         r.ReadInteger();
         r.ReadInteger();
         r.ReadInteger();
       },
       p + "Integer, found String at byte offset 5"},
      {"", [](TReader& r) { r.ReadInteger(); }, p + "Integer, found end of stream at byte offset 0"},
      {Bytes({4, 1, 2}), [](TReader& r) { r.ReadInteger(); },
       p + "4 bytes of Int32 value, found end of stream after 2 bytes at byte offset 1"},
      {Bytes({19, 0, 0, 0, 0, 0, 1, 0, 0}), [](TReader& r) { r.ReadInteger(); },
       p + "Integer within 32 bits, found Int64 value 1099511627776 at byte offset 0"},
      {Bytes({21, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), [](TReader& r) { r.ReadString(); },
       p + "String, found type 21 (Double or UTF-16 string, ambiguous between writers; not supported) at byte offset "
           "0"},
      {Bytes({21, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), [](TReader& r) { r.ReadFloat(); },
       p + "Float, found type 21 (Double or UTF-16 string, ambiguous between writers; not supported) at byte offset 0"},
      {Bytes({21}), [](TReader& r) { r.SkipValue(); },
       p + "a value, found type 21 (Double or UTF-16 string, ambiguous between writers; not supported) at byte offset "
           "0"},
      {Bytes({0x7F}), [](TReader& r) { r.ReadString(); },
       p + "String, found byte 0x7F (no value kind) at byte offset 0"},
      {Bytes({12, 0xFF, 0xFF, 0xFF, 0x7F, 'A'}), [](TReader& r) { r.ReadString(); },
       p + "LString of 2147483647 bytes, found 1 byte left in the stream at byte offset 1"},
      {Bytes({12, 0xFE, 0xFF, 0xFF, 0xFF}), [](TReader& r) { r.ReadString(); },
       p + "a length of 0 or more for LString, found -2 at byte offset 1"},
      {Bytes({12, 0xFF}), [](TReader& r) { r.ReadString(); },
       p + "4 bytes of LString length, found end of stream after 1 byte at byte offset 1"},
      {Bytes({18, 0, 0, 0, 0x40, 'A', 0}), [](TReader& r) { r.ReadString(); },
       p + "WString of 1073741824 UTF-16 units, found 2 bytes left in the stream at byte offset 1"},
      {Bytes({18, 2, 0, 0, 0, 'A', 0, 'B'}), [](TReader& r) { r.ReadString(); },
       p + "WString of 2 UTF-16 units, found 3 bytes left in the stream at byte offset 1"},
      {Bytes({20, 9, 0, 0, 0, 'a'}), [](TReader& r) { r.ReadString(); },
       p + "UTF8String of 9 bytes, found 1 byte left in the stream at byte offset 1"},
      {Bytes({6, 5, 'a', 'b'}), [](TReader& r) { r.ReadString(); },
       p + "5 bytes of String, found end of stream after 2 bytes at byte offset 2"},
      {Bytes({10, 5, 0, 0, 0, 'A'}), [](TReader& r) { r.ReadBinary(); },
       p + "Binary value of 5 bytes, found 1 byte left in the stream at byte offset 1"},
      {Bytes({2, 0}), [](TReader& r) { r.ReadBoolean(); }, p + "Boolean, found Int8 at byte offset 0"},
      {Bytes({6, 2, 'A', 'B'}), [](TReader& r) { r.ReadChar(); },
       p + "Char (String of length 1), found String of length 2 at byte offset 0"},
      {Bytes({5, 0, 0, 0}), [](TReader& r) { r.ReadFloat(); },
       p + "10 bytes of Extended value, found end of stream after 3 bytes at byte offset 1"},
      {Bytes({2, 0}), [](TReader& r) { r.ReadListEnd(); }, p + "end of list, found Int8 at byte offset 0"},
      {Bytes({0}), [](TReader& r) { r.ReadListBegin(); }, p + "List, found Null at byte offset 0"},
      {"TPF1", [](TReader& r) { r.ReadSignature(); },
       p + "signature \"TPF0\", found bytes 54 50 46 31 at byte offset 0"},
      {"TP", [](TReader& r) { r.ReadSignature(); },
       p + "signature \"TPF0\", found end of stream after 2 bytes at byte offset 0"},
      {"", [](TReader& r) { r.NextValue(); }, p + "a value, found end of stream at byte offset 0"},
      {Bytes({4, 0x40, 0x42, 0x0F, 0}) + std::string(10, '\0'),
       [](TReader& r) { r.CheckCount(r.ReadInteger(), 8, "a table count"); },
       p + "a table count that the remaining 10 bytes can hold, found 1000000 at byte offset 0"},
      {Bytes({2, 1, 2, 0xFD}),
       [](TReader& r) {
         // This first read moves the count away from the start of the stream. The count is FD, or
         // -3, in the value at offset 2, and the expected message names that offset although the
         // reader has already moved on to 4. CheckCount thus reports where the last value began,
         // so it should directly follow the read of the count.
         r.ReadInteger();
         r.CheckCount(r.ReadInteger(), 1, "a field count");
       },
       p + "a field count of 0 or more, found -3 at byte offset 2"},
      {Bytes({11, 3, 'f', 'l'}), [](TReader& r) { r.ReadSet(); },
       p + "3 bytes of Set element, found end of stream after 2 bytes at byte offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    // ReadErrorOf returns a different text when nothing is thrown or when the exception is not an
    // EReadError, so both cases show up here as a mismatch.
    EXPECT_EQ(ReadErrorOf(c.bytes, c.read), c.message);
  }
}

TEST(ValueKinds, ErrorOffsetsCountFromTheStartOfTheStreamNotOfTheReader) {
  // The filler puts the Int8 value 7 at bytes 100 and 101 and the empty String at 102 and 103. An
  // offset counted from the reader's own start would be 2 instead of 102.
  vcl::TMemoryStream s(std::string(100, 'z') + Bytes({2, 7, 6, 0}));
  // The stream has to be moved before the reader is created, because the reader takes its starting
  // position from it.
  s.SetPosition(100);
  TReader r(s);
  EXPECT_EQ(r.Position(), 100);
  EXPECT_EQ(r.Remaining(), 4);
  EXPECT_EQ(r.ReadInteger(), 7);
  // ReadErrorOf can't be used here, since it builds a fresh stream and reads from byte 0. FAIL
  // returns from the test and does not throw, so the handler below never sees it.
  try {
    r.ReadInteger();
    FAIL() << "no error";
  } catch (const vcl::EReadError& e) {
    EXPECT_EQ(e.Message, "Invalid stream format: expected Integer, found String at byte offset 102");
  }
}

TEST(ValueKinds, WriterRefusesNamesItCannotStore) {
  vcl::TMemoryStream s;
  // The stream is declared before the writer, so it is destroyed after it and is still there when
  // the writer goes away.
  TWriter w(s);
  // Only an EFilerError is turned into text. Any other exception leaves the helper and fails the
  // test, and a call that is wrongly accepted gives "no error", which matches none of the expected
  // messages.
  auto messageOf = [&](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const vcl::EFilerError& e) {
      return e.Message;
    }
    return "no error";
  };
  // A name has a one-byte length and, unlike a string, no longer form to switch to, so 256 bytes
  // must be refused.
  EXPECT_EQ(messageOf([&] { w.WriteStr(std::string(256, 'n')); }),
            "Name \"" + std::string(256, 'n') + "\" is longer than 255 bytes");
  // WriteString would store this text as a UTF8String, but a raw name has no kind byte to announce
  // another encoding, so the writer must raise an error.
  EXPECT_EQ(messageOf([&] { w.WriteStr("\xE6\x97\xA5"); }),
            "Name \"\xE6\x97\xA5\" cannot be written in code page 1252");
  EXPECT_EQ(messageOf([&] { w.WriteIdent("\xE6\x97\xA5"); }),
            "Identifier \"\xE6\x97\xA5\" cannot be written in code page 1252");
  // The first element is valid, so the refusal comes from the second. Its length byte would be 0,
  // the same byte that closes a set, and a reader would stop there and take what follows as the
  // next value.
  EXPECT_EQ(messageOf([&] {
              w.WriteSet({"a", ""});
            }),
            "An empty identifier cannot be written in a set (it would end the set)");
}

TEST(ValueKinds, SkipValueSkipsEveryKindNestedOrNot) {
  // Everything up to the last integer sits inside one outer list, so a single SkipValue call has
  // to step over all of it. An error in the size of any one kind puts the skip out of step with
  // the bytes after it.
  std::string all = Written([](TWriter& w) {
    w.WriteListBegin();
    w.WriteInteger(1);
    w.WriteInteger(1000);
    w.WriteInteger(100000);
    // This value needs more than 32 bits, so it is stored as an Int64; the three integers before
    // it take one, two and four bytes.
    w.WriteInteger(int64_t{1} << 50);
    w.WriteFloat(2.5L);
    w.WriteString("short");
    // At 300 bytes this becomes an LString, so both string length formats are covered.
    w.WriteString(std::string(300, 'L'));
    w.WriteIdent("anIdent");
    w.WriteBoolean(false);
    w.WriteBoolean(true);
    // The content is all zeros, the byte that also ends a list. The skip must go by the stored
    // length, since looking for end marks inside the data would close the outer list too early.
    // The value is also larger than the 4096-byte buffer that Written gives its writer.
    w.WriteBinary(std::string(5000, '\0'));
    w.WriteSet({"a", "b"});
    w.WriteIdent("nil");
    w.WriteSingle(1.0f);
    w.WriteCurrency(1);
    w.WriteDate(2.0);
    w.WriteWideString("wide");
    w.WriteUTF8Str("utf8");
    // An empty list inside another list: the first end mark must close only the inner one.
    w.WriteListBegin();
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteListEnd();
    // A collection: one item with an index, one without.
    w.WriteValue(TValueType::vaCollection);
    // The optional index comes before the item's list, so after the collection's kind byte the
    // skip may meet either an integer or the start of a list.
    w.WriteInteger(0);
    w.WriteListBegin();
    // Inside an item, names are raw: a length byte and the text, without a kind byte. "V" is
    // stored as 01 56, and a skip that expected a value here would take the 01 for the start of a
    // list. The skip therefore has to remember whether it is in a plain list or in a collection
    // item.
    w.WriteStr("V");
    w.WriteInteger(3);
    w.WriteStr("Items.Strings");
    w.WriteListBegin();
    w.WriteString("x");
    // The end marks from here on close, in order, the Items.Strings list, the first item, the
    // empty second item, the collection and the outer list. Leaving one out would make the skip
    // swallow the final integer as well.
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteInteger(42);  // what follows the skipped value
  });
  vcl::TMemoryStream s(all);
  TReader r(s);
  r.SkipValue();
  // Reading 42 shows that the skip stopped exactly at the end of the outer list, and nothing may
  // remain after it.
  EXPECT_EQ(r.ReadInteger(), 42);
  EXPECT_EQ(r.Remaining(), 0);
}

TEST(ValueKinds, SkipValueHandlesDeepNestingWithoutRecursion) {
  // The depth is meant to be far more than a call per level could be expected to survive on an
  // ordinary stack, so the skip has to keep track of its nesting in data of its own.
  const size_t depth = 200000;
  // Each 01 opens a list and each 00 closes one, giving 200000 lists inside each other, followed
  // by the Int8 value 42. In the cut version below only the opening bytes exist, so the skip runs
  // out of input at offset 200000, just past the last of them.
  std::string deep = std::string(depth, '\x01') + std::string(depth, '\0') + Bytes({2, 42});
  {
    vcl::TMemoryStream s(deep);
    TReader r(s);
    r.SkipValue();
    EXPECT_EQ(r.ReadInteger(), 42);
  }
  // The same, cut before its end: an error, not a crash.
  EXPECT_EQ(ReadErrorOf(std::string(depth, '\x01'), [](TReader& r) { r.SkipValue(); }),
            "Invalid stream format: expected a value, found end of stream at byte offset 200000");
}
