// Property values in a SQLite file's catalogue (MSysProperties): the type
// word in VarType and the payload its type carries in Value, as an integer,
// a real (NaN and -0 as their eight bytes, little-endian, which SQLite
// would not keep as a real), a text or Null. Values written through the
// engine land as the rows files already hold; rows written so by hand read
// back exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

using ole::Variant;

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

struct StoredCase {
  std::string name;
  int32_t type;
  std::string row;  // VarType|typeof(Value)|quote(Value), as the shell prints them
  Variant value;
};

std::vector<StoredCase> Cases() {
  return {
      {"PI4", dao::dbLong, "3|integer|-2", Variant::I4(-2)},
      {"PI8", dao::dbBigInt, "20|integer|-9223372036854775808", Variant::I8(std::numeric_limits<int64_t>::min())},
      {"PBool", dao::dbBoolean, "11|integer|-1", Variant::Bool(true)},
      {"PCY", dao::dbCurrency, "6|integer|123456789", Variant::Currency(123456789)},
      {"PNaN", dao::dbDouble, "5|blob|X'000000000000F87F'", Variant::R8(std::numeric_limits<double>::quiet_NaN())},
      {"PNegZero", dao::dbDouble, "5|blob|X'0000000000000080'", Variant::R8(std::copysign(0.0, -1.0))},
      {"PR4", dao::dbSingle, "4|real|1.5", Variant::R4(1.5f)},
      {"PDate", dao::dbDate, "7|real|45000.75", Variant::Date(45000.75)},
      {"PText", dao::dbText, "8|text|'it''s \xc3\xbc'", Variant::Str("it's \xc3\xbc")},
      {"PEmpty", dao::dbText, "0|null|NULL", Variant::Empty()},
      {"PNull", dao::dbText, "1|null|NULL", Variant::Null()},
  };
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

void ExpectSame(const Variant& got, const Variant& want) {
  EXPECT_EQ(got.Type(), want.Type());
  EXPECT_EQ(got.IntValue(), want.IntValue());
  EXPECT_EQ(Bits(got.DoubleValue()), Bits(want.DoubleValue()));
  EXPECT_EQ(got.StrValue(), want.StrValue());
}

TEST(StoredValues, WrittenAsFilesHoldThemAndReadBackExactly) {
  ScratchDir dir;
  const std::string file = dir.File("values.db");
  {
    auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
    auto t = db->CreateTableDef("T");
    t->GetFields()->Append(t->CreateField("F", dao::dbLong, 4));
    db->GetTableDefs()->Append(t);
    auto field = db->GetTableDefs()->Item("T")->GetFields()->Item("F");
    for (const StoredCase& c : Cases()) field->GetProperties()->Append(field->CreateProperty(c.name, c.type, c.value));
    db->Close();
  }
  std::string want;
  for (const StoredCase& c : Cases()) want += c.name + "|" + c.row + "\n";
  ShellResult written = Shell(file,
                              "SELECT PropertyName, VarType, typeof(Value), quote(Value) FROM MSysProperties "
                              "WHERE ObjectType = 'F' ORDER BY Position;");
  ASSERT_EQ(0, written.status) << written.out;
  EXPECT_EQ(want, written.out);

  // The same rows on the table, put there by hand.
  std::string insert;
  int position = 1000;
  for (const StoredCase& c : Cases()) {
    const std::string row = c.row;
    const size_t bar = row.find('|'), bar2 = row.find('|', bar + 1);
    insert += "INSERT INTO MSysProperties VALUES ('T', 'T', '', '" + c.name + "', " + std::to_string(position++) +
              ", " + std::to_string(c.type) + ", " + row.substr(0, bar) + ", " + row.substr(bar2 + 1) + ");\n";
  }
  ShellResult put = Shell(file, insert);
  ASSERT_EQ(0, put.status) << put.out;
  auto db = Workspace()->OpenDatabase(file);
  auto table = db->GetTableDefs()->Item("T");
  for (const StoredCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto p = table->GetProperties()->Item(c.name);
    EXPECT_EQ(p->Type(), c.type);
    ExpectSame(p->Value(), c.value);
    ExpectSame(table->GetFields()->Item("F")->GetProperties()->Item(c.name)->Value(), c.value);
  }
  db->Close();
}

}  // namespace
