// Property values in the PostgreSQL catalogue: one byte string per value
// (the type word, the integer payload, the real's bits, little-endian, then
// the text). Rows as an earlier catalogue holds them, written here by hand,
// read back exactly; the same values written through the engine come out
// as the same bytes; and a row written with the words big-endian reads too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "engine/Engines.h"
#include "postgres/PgSupport.h"

namespace {

using ole::Variant;
using pgtest::Host;
using pgtest::NewDatabase;
using pgtest::Psql;
using pgtest::Uri;

const std::string kZeros(16, '0');

struct StoredCase {
  std::string name;
  int32_t type;
  std::string hex;  // the catalogue's bytes
  Variant value;
};

std::vector<StoredCase> Cases() {
  return {
      {"PI4", dao::dbLong, "0300feffffffffffffff" + kZeros, Variant::I4(-2)},
      {"PI8", dao::dbBigInt, "14000000000000000080" + kZeros, Variant::I8(std::numeric_limits<int64_t>::min())},
      {"PBool", dao::dbBoolean, "0b00ffffffffffffffff" + kZeros, Variant::Bool(true)},
      {"PCY", dao::dbCurrency, "060015cd5b0700000000" + kZeros, Variant::Currency(123456789)},
      {"PNaN", dao::dbDouble, "0500" + kZeros + "000000000000f87f",
       Variant::R8(std::numeric_limits<double>::quiet_NaN())},
      {"PNegZero", dao::dbDouble, "0500" + kZeros + "0000000000000080", Variant::R8(std::copysign(0.0, -1.0))},
      {"PR4", dao::dbSingle, "0400" + kZeros + "000000000000f83f", Variant::R4(1.5f)},
      {"PDate", dao::dbDate, "0700" + kZeros + "0000000018f9e540", Variant::Date(45000.75)},
      {"PText", dao::dbText, "0800" + kZeros + kZeros + "610062c3bc", Variant::Str(std::string("a\0b\xc3\xbc", 5))},
      {"PEmpty", dao::dbText, "0000" + kZeros + kZeros, Variant::Empty()},
  };
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Equal as stored: the type, and the payload bit for bit.
void ExpectSame(const Variant& got, const Variant& want) {
  EXPECT_EQ(got.Type(), want.Type());
  EXPECT_EQ(got.IntValue(), want.IntValue());
  EXPECT_EQ(Bits(got.DoubleValue()), Bits(want.DoubleValue()));
  EXPECT_EQ(got.StrValue(), want.StrValue());
}

class StoredValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    RegisterEngines();
    CloseEngine();
    NewDatabase("storedvalues");
    TSchemora schema(nullptr);
    auto* t = new TTableDesc(&schema.DatabaseDesc->Tables, "T", "");
    new TFieldDesc(&t->Fields, "F", dao::dbLong, 4, dao::dbFixedField | dao::dbUpdatableField, false, "", "", "", 0);
    schema.CreateDatabase(Uri("storedvalues"), false);
  }
  void TearDown() override { Database.reset(); }
};

TEST_F(StoredValues, RowsWrittenBeforeReadExactlyAndAreWrittenAlike) {
  // The table's properties as an earlier catalogue holds them, and one
  // written with big-endian words.
  std::string rows;
  int position = 1000;
  for (const StoredCase& c : Cases())
    rows += std::string(rows.empty() ? "" : ", ") + "(0, 'T', '', '" + c.name + "', " + std::to_string(position++) +
            ", " + std::to_string(c.type) + ", decode('" + c.hex + "', 'hex'), 'public')";
  rows += ", (0, 'T', '', 'PBigEndian', " + std::to_string(position++) + ", 4, decode('0003fffffffffffffffe" + kZeros +
          "', 'hex'), 'public')";
  ASSERT_EQ("", Psql("storedvalues",
                     "INSERT INTO schemora.properties (owner, tbl, object, name, position, type, "
                     "value, nsp) VALUES " +
                         rows));

  OpenEngine();
  dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(Uri("storedvalues"));
  dao::Ref<dao::TableDef> table = db->GetTableDefs()->Item("T");
  for (const StoredCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    dao::Ref<dao::Property> p = table->GetProperties()->Item(c.name);
    EXPECT_EQ(p->Type(), c.type);
    ExpectSame(p->Value(), c.value);
  }
  ExpectSame(table->GetProperties()->Item("PBigEndian")->Value(), Variant::I4(-2));

  // The same values written now, on the field.
  dao::Ref<dao::Field> field = table->GetFields()->Item("F");
  for (const StoredCase& c : Cases()) field->GetProperties()->Append(field->CreateProperty(c.name, c.type, c.value));
  db->Close();
  CloseEngine();
  std::string want;
  for (const StoredCase& c : Cases()) want += c.name + ":" + c.hex + "\n";
  EXPECT_EQ(want, Psql("storedvalues",
                       "SELECT name || ':' || encode(value, 'hex') FROM schemora.properties WHERE owner = 1 AND "
                       "tbl = 'T' AND object = 'F' ORDER BY position"));
}

}  // namespace
