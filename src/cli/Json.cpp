/*
 * Converts a schema component's description to JSON and back. Writing walks the component's
 * tables, relations, queries and native objects straight into a Json value. Reading has two
 * phases: the whole document is checked and copied into plain structs, and only then is the
 * component cleared and rebuilt from them, so a document that fails a check leaves the component
 * as it was. A failed check raises vcl::Exception with the JSON path of the bad value. A top-level
 * member left out of the document keeps what the component already holds. Text should come in
 * through ParseJson, which limits the nesting before the parser runs.
 */
#include "cli/Json.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>

#include "MDao/MDao.h"

namespace cli {

using ole::Variant;

namespace {

// ------------------------------------------------------------ to JSON

Json FloatToJson(double d) {
  // JSON has no literal for NaN or the infinities, so they travel as strings; Float reads the same
  // three spellings back.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

// The amount is held as an integer of ten-thousandths: -123400 gives "-12.3400". The %04 padding
// keeps leading zeros of the fraction, so 5 gives "0.0005" and not "0.5".
std::string CurrencyText(int64_t scaled) {
  bool neg = scaled < 0;
  // The negation is done in unsigned arithmetic because the smallest int64_t has no positive
  // counterpart, and negating it as a signed value would overflow.
  uint64_t a = neg ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return buf;
}

// Field type names as Access shows them; "dbLong" and the number are read
// too.
struct TypeName {
  int Code;
  const char* Name;
  int32_t Size;  // the size a new field of the type gets
};
// The names are part of the JSON form: they are written for fields and properties and matched
// again by TypeByName, so a renamed entry makes documents with the old name unreadable. A size of
// 0 goes to the two types given no length of their own, OLE and Memo.
constexpr TypeName kTypes[] = {
    {dao::dbBoolean, "Boolean", 1}, {dao::dbByte, "Byte", 1},         {dao::dbInteger, "Integer", 2},
    {dao::dbLong, "Long", 4},       {dao::dbCurrency, "Currency", 8}, {dao::dbSingle, "Single", 4},
    {dao::dbDouble, "Double", 8},   {dao::dbDate, "Date", 8},         {dao::dbBinary, "Binary", 255},
    {dao::dbText, "Text", 255},     {dao::dbLongBinary, "OLE", 0},    {dao::dbMemo, "Memo", 0},
    {dao::dbGUID, "GUID", 16},      {dao::dbBigInt, "BigInt", 8},     {dao::dbVarBinary, "VarBinary", 255},
    {dao::dbChar, "Char", 255},     {dao::dbNumeric, "Numeric", 19},  {dao::dbDecimal, "Decimal", 16},
    {dao::dbFloat, "Float", 8},     {dao::dbTime, "Time", 8},         {dao::dbTimeStamp, "TimeStamp", 8},
};

// Returns a pointer into the static table, or null for a code that is not in it. Null is no error
// to the callers: they write the bare number instead, or use 0 as the default size.
const TypeName* TypeByCode(int code) {
  for (const TypeName& t : kTypes)
    if (t.Code == code) return &t;
  return nullptr;
}

// Compares byte by byte without regard to case. The casts to unsigned char are needed because
// std::tolower is undefined for a negative char, which a non-ASCII byte can be.
bool SameWord(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Takes the name by value because it rewrites it on the way to the table. Returns null when
// nothing matches.
const TypeName* TypeByName(std::string name) {
  // The prefix goes first, so that the other spellings below work with it too: "dbLongBinary"
  // becomes "LongBinary" and then "OLE". The length test keeps a bare "db" from turning into an
  // empty name.
  if (name.size() > 2 && SameWord(name.substr(0, 2), "db")) name = name.substr(2);
  if (SameWord(name, "LongBinary")) name = "OLE";
  if (SameWord(name, "YesNo")) name = "Boolean";
  if (SameWord(name, "DateTime")) name = "Date";
  for (const TypeName& t : kTypes)
    if (SameWord(name, t.Name)) return &t;
  return nullptr;
}

// Attribute bits by name: a field's and a relation's.
struct FlagName {
  int32_t Bit;
  const char* Name;
};
// These names and the relation ones below are written by FlagsToJson and matched by FlagsFromJson,
// so changing one changes the JSON form in both directions.
constexpr FlagName kFieldFlags[] = {
    {dao::dbFixedField, "fixed"},         {dao::dbVariableField, "variable"}, {dao::dbAutoIncrField, "autoIncrement"},
    {dao::dbUpdatableField, "updatable"}, {dao::dbSystemField, "system"},     {dao::dbHyperlinkField, "hyperlink"},
};
constexpr FlagName kRelationFlags[] = {
    {dao::dbRelationUnique, "unique"},
    {dao::dbRelationDontEnforce, "dontEnforce"},
    {dao::dbRelationInherited, "inherited"},
    {dao::dbRelationUpdateCascade, "updateCascade"},
    {dao::dbRelationDeleteCascade, "deleteCascade"},
    {dao::dbRelationLeft, "left"},
    {dao::dbRelationRight, "right"},
};

// The bits as a list of names; bits without a name stay as one number at
// the end, so that every value reads back as it was.
template <size_t N>
Json FlagsToJson(int32_t bits, const FlagName (&flags)[N]) {
  // Starts as an array so that zero bits give [] and not null, which FlagsFromJson would refuse.
  Json out = Json::array();
  uint32_t rest = static_cast<uint32_t>(bits);
  for (const FlagName& f : flags)
    if (rest & static_cast<uint32_t>(f.Bit)) {
      out.push_back(f.Name);
      // Clearing each named bit leaves in rest just the bits no name covers. With DAO's values of
      // 1 for fixed and 16 for autoIncrement, 21 gives ["fixed", "autoIncrement", 4].
      rest &= ~static_cast<uint32_t>(f.Bit);
    }
  // Written as a signed number because FlagsFromJson reads through Int32: with bit 31 set, the
  // unsigned form would be above the range that accepts.
  if (rest) out.push_back(static_cast<int32_t>(rest));
  return out;
}

// The exact counterpart of VariantFromJson, which demands both "vt" and "value"; a type added to
// one switch needs its case in the other.
Json VariantToJson(const Variant& v) {
  Json out;
  out["vt"] = v.Type();
  switch (v.Type()) {
    case ole::VT_I1:
    case ole::VT_I2:
    case ole::VT_I4:
    case ole::VT_I8:
    case ole::VT_UI1:
    case ole::VT_UI2:
      out["value"] = v.IntValue();
      break;
    case ole::VT_UI4:
      // The cast makes values above 2147483647 come out positive, as the reader takes only 0 to
      // 4294967295 for this type.
      out["value"] = static_cast<uint32_t>(v.IntValue());
      break;
    case ole::VT_R4:
    case ole::VT_R8:
    case ole::VT_DATE:
      out["value"] = FloatToJson(v.DoubleValue());
      break;
    case ole::VT_CY:
      // IntValue gives the scaled integer here. Text with four decimals keeps it exact, where a
      // JSON number could be rounded on its way through a double.
      out["value"] = CurrencyText(v.IntValue());
      break;
    case ole::VT_BSTR:
      out["value"] = v.StrValue();
      break;
    case ole::VT_BOOL:
      // Any nonzero value counts as true, since a COM true is stored as -1 and not 1.
      out["value"] = v.IntValue() != 0;
      break;
    // A type without a case above shows only its code. The reader accepts nothing but null for
    // such a type, so the two sides agree.
    default:
      out["value"] = nullptr;
  }
  return out;
}

// A property whose kind follows from its JSON value (text, Yes/No, Long,
// Double) is shown as {"name", "value": value}; any other keeps its type
// and variant code: {"name", "type", "value": {"vt", "value"}}.
Json PropertyToJson(const TVariantRecord& p) {
  Json jp;
  jp["name"] = p.Name;
  uint16_t vt = p.Value.Type();
  // These four pairs are the ones PropertyFromJson infers from a bare value, so the short form
  // loses nothing; change both places together. A Double that is NaN or infinite is left out
  // because it is written as a string and would come back as text. A whole Double such as 3.0
  // stays a float in the JSON and is not taken for a Long.
  bool plain = (vt == ole::VT_BSTR && p.PropType == dao::dbText) ||
               (vt == ole::VT_BOOL && p.PropType == dao::dbBoolean) ||
               (vt == ole::VT_I4 && p.PropType == dao::dbLong) ||
               (vt == ole::VT_R8 && p.PropType == dao::dbDouble && std::isfinite(p.Value.DoubleValue()));
  Json value = VariantToJson(p.Value);
  if (plain) {
    // Only the inner value is kept; the variant code is dropped because the reader can work it out
    // again.
    jp["value"] = value["value"];
    return jp;
  }
  if (const TypeName* t = TypeByCode(p.PropType))
    jp["type"] = t->Name;
  else
    jp["type"] = p.PropType;
  jp["value"] = std::move(value);
  return jp;
}

// ------------------------------------------------------------ from JSON

std::string KindOf(const Json& j) {
  // Supplies the "found ..." part of an error message. Numbers appear with their value, the other
  // kinds by kind alone, so a long text or a large array does not end up in the message.
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a Boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "the integer " + j.dump();
    case Json::value_t::number_float:
      return "the number " + j.dump();
    default:
      return "something else";
  }
}

// Messages take the form "$.tables[0].name: what is wrong". The noreturn mark here and on Expected
// lets value-returning functions end in a call to them without a return statement.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw vcl::Exception(path + ": " + what); }

[[noreturn]] void Expected(const std::string& path, const std::string& what, const Json& found) {
  Fail(path, "expected " + what + ", found " + KindOf(found));
}

// Checks that j is an object with exactly the given members, and perhaps
// the optional ones.
void CheckObject(const Json& j, const std::string& path, std::initializer_list<const char*> keys,
                 std::initializer_list<const char*> optional = {}) {
  // The kind is tested first because the loops below look at members, which only an object has.
  if (!j.is_object()) Expected(path, "an object", j);
  std::set<std::string> known(keys.begin(), keys.end());
  known.insert(optional.begin(), optional.end());
  // Unknown members are looked for before missing ones, so a misspelt required name is reported
  // under the spelling in the document and not as a missing member.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!known.count(it.key())) Fail(path + "." + it.key(), "unexpected member (expected one of the documented ones)");
  for (const char* k : keys)
    if (!j.contains(k)) Fail(path, std::string("missing member \"") + k + "\"");
}

// Checks that j is an object whose members are among `known` and that it
// has every member of `required`; the others take their defaults.
void CheckMembers(const Json& j, const std::string& path, std::initializer_list<const char*> known,
                  std::initializer_list<const char*> required) {
  // Every name in `required` must be listed in `known` as well: the two lists are not merged here
  // as in CheckObject, and a name in `required` alone would be refused both when present and when
  // absent.
  if (!j.is_object()) Expected(path, "an object", j);
  std::set<std::string> names(known.begin(), known.end());
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!names.count(it.key())) {
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
      Fail(path + "." + it.key(), "unexpected member (expected one of " + list + ")");
    }
  for (const char* k : required)
    if (!j.contains(k)) Fail(path, std::string("missing member \"") + k + "\"");
}

// Hands back the same reference it was given, so the result lives only as long as j does.
const Json& Array(const Json& j, const std::string& path) {
  if (!j.is_array()) Expected(path, "an array", j);
  return j;
}

std::string String(const Json& j, const std::string& path) {
  if (!j.is_string()) Expected(path, "a string", j);
  return j.get<std::string>();
}

bool Boolean(const Json& j, const std::string& path) {
  if (!j.is_boolean()) Expected(path, "true or false", j);
  return j.get<bool>();
}

// Reads a whole number and checks it against lo to hi, both included. A number written with a
// fraction or exponent, such as 3.0, is a float to the parser and is refused.
int64_t Integer(const Json& j, const std::string& path, int64_t lo, int64_t hi) {
  if (!j.is_number_integer()) Expected(path, "an integer", j);
  // The parser stores non-negative integers as unsigned. They are compared as unsigned because
  // 18446744073709551615 would turn into -1 as an int64_t and slip through a signed check. The
  // test for hi < 0 comes first, as a negative hi cast to unsigned would become huge. Only hi is
  // checked in this branch, so lo must be zero or below, as it is in the calls here.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (hi < 0 || u > static_cast<uint64_t>(hi))
      Fail(path, vcl::Format("expected an integer from %lld to %lld, found %s", static_cast<long long>(lo),
                             static_cast<long long>(hi), j.dump().c_str()));
    return static_cast<int64_t>(u);
  }
  int64_t v = j.get<int64_t>();
  if (v < lo || v > hi)
    Fail(path, vcl::Format("expected an integer from %lld to %lld, found %lld", static_cast<long long>(lo),
                           static_cast<long long>(hi), static_cast<long long>(v)));
  return v;
}

int32_t Int32(const Json& j, const std::string& path) {
  return static_cast<int32_t>(
      Integer(j, path, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double Float(const Json& j, const std::string& path) {
  // Any string other than these three falls through to the number test and is refused there, so
  // "1.5" in quotes is not accepted. Whole numbers are fine and become doubles.
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  if (!j.is_number()) Expected(path, "a number (or \"NaN\", \"Infinity\", \"-Infinity\")", j);
  return j.get<double>();
}

// The inverse of CurrencyText: parses the digits itself instead of going through a double, which
// could not hold every amount exactly. The result is in ten-thousandths, so "-12.3400" gives
// -123400.
int64_t Currency(const Json& j, const std::string& path) {
  const char* what = "a currency amount as a string with four decimals, such as \"-12.3400\"";
  if (!j.is_string()) Expected(path, what, j);
  std::string s = j.get<std::string>();
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == '-') neg = true, ++i;
  // Collects the digits as if the point were not there. Twenty integer digits and four decimals
  // stay below 10^24, far inside 128 bits, so the value is still exact when it is compared with
  // the limit.
  unsigned __int128 v = 0;
  size_t intDigits = 0, fracDigits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++intDigits) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Leaves i on a digit, short of the end of the text, so an overlong number is refused by the
    // check below however many digits follow.
    if (intDigits > 20) break;
  }
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fracDigits)
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
  // Refuses leftover characters, a missing integer part (".5000") and any count of decimals but
  // four. A very long fraction may wrap v, which is defined for an unsigned type, and its digit
  // count then fails here before v is used.
  if (i != s.size() || !intDigits || intDigits > 20 || fracDigits != 4)
    Fail(path, std::string("expected ") + what + ", found \"" + s + "\"");
  // The int64_t range reaches one further below zero than above it: "-922337203685477.5808" is
  // accepted, while the largest positive amount is "922337203685477.5807".
  unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (neg ? 0 : 1);
  if (v > limit) Fail(path, "the currency amount \"" + s + "\" is outside the range of a currency");
  // The sign is applied in 128 bits because 2^63, the magnitude of the lowest amount, does not fit
  // in an int64_t before it is negated.
  return neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
}

Variant VariantFromJson(const Json& j, const std::string& path) {
  // Has to come before the lookups below: indexing a const Json requires that the key exists.
  CheckObject(j, path, {"vt", "value"});
  std::string vp = path + ".value";
  uint16_t vt = static_cast<uint16_t>(Integer(j["vt"], path + ".vt", 0, 0xFFFF));
  const Json& v = j["value"];
  // Each case passes the full range of its target type, so the narrowing casts below cannot change
  // a value.
  auto integer = [&](int64_t lo, int64_t hi) { return Integer(v, vp, lo, hi); };
  switch (vt) {
    case ole::VT_I1:
      return Variant::I1(static_cast<int8_t>(integer(-128, 127)));
    case ole::VT_I2:
      return Variant::I2(static_cast<int16_t>(integer(-32768, 32767)));
    case ole::VT_I4:
      return Variant::I4(
          static_cast<int32_t>(integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    case ole::VT_I8:
      return Variant::I8(integer(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    case ole::VT_UI1:
      return Variant::UI1(static_cast<uint8_t>(integer(0, 255)));
    case ole::VT_UI2:
      return Variant::UI2(static_cast<uint16_t>(integer(0, 65535)));
    case ole::VT_UI4:
      return Variant::UI4(static_cast<uint32_t>(integer(0, 4294967295LL)));
    case ole::VT_R4: {
      double d = Float(v, vp);
      // Checked while still a double, since converting a finite value too large for a float, such
      // as 1e39, is undefined. NaN and the infinities pass, as a float can hold them.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        Fail(vp, "the number " + v.dump() + " is outside the range of a single");
      return Variant::R4(static_cast<float>(d));
    }
    case ole::VT_R8:
      return Variant::R8(Float(v, vp));
    case ole::VT_DATE:
      return Variant::Date(Float(v, vp));
    case ole::VT_CY:
      return Variant::Currency(Currency(v, vp));
    case ole::VT_BSTR:
      return Variant::Str(String(v, vp));
    case ole::VT_BOOL:
      return Variant::Bool(Boolean(v, vp));
    default:
      // Types without a case carry their code alone, so any value but null is an error and not
      // dropped unnoticed.
      if (!v.is_null()) Expected(vp, "null (variant type " + ole::VarTypeName(vt) + " carries no value)", v);
      return Variant::Typed(vt);
  }
}

// Builds the path of an array element for error messages, counting from zero: At("$.tables", 2)
// gives "$.tables[2]".
std::string At(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// The description as read from JSON, before it replaces the component's.
struct FieldIn {
  std::string Name, DefaultValue, ValidationRule, ValidationText;
  int32_t Type = 0, Size = 0, Attributes = 0;
  bool Required = false;
  TVariantList Props;
};
struct IndexIn {
  std::string Name;
  bool Primary = false, Required = false, Unique = false;
  std::vector<std::string> Fields;
};
struct TableIn {
  std::string Name, Description;
  std::vector<FieldIn> Fields;
  std::vector<IndexIn> Indexes;
};
// Filled by position when a relation is kept from the component, so the order of the members
// matters.
struct RelationIn {
  std::string Name, Table, ForeignTable;
  int32_t Attributes = 0;
  // Each pair is a field's name followed by its foreignName, in the order they are later created.
  std::vector<std::pair<std::string, std::string>> Fields;
};
// Both places that add a query fill these by position. All three are strings, so a changed order
// would still compile and quietly swap, say, the SQL and the description.
struct QueryIn {
  std::string Name, SQL, Description;
};

// Arrays and objects nested deeper than this are refused before parsing:
// the documented shape nests eight levels, and a deeper document would
// only exhaust the stack of the code that walks or frees it.
constexpr int kMaxJsonNesting = 256;

// Scans the text's nesting of [ and { (outside strings) and raises an error
// naming the line and column where it first goes past the limit.
void CheckJsonNesting(const std::string& text) {
  // Only depth is tracked here; whether the brackets match is left to the parser. A surplus
  // closing bracket can take the depth below zero, but the parser refuses such text at that
  // bracket or earlier.
  int depth = 0, line = 1, column = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    // Lines and columns count from 1, and a column is a byte, so a non-ASCII character in UTF-8
    // advances it by more than one.
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth 256 still passes; the 257th open bracket raises the error.
      if (++depth > kMaxJsonNesting)
        throw vcl::Exception(
            vcl::Format("not valid JSON for a schema: arrays and objects nested more than %d deep "
                        "at line %d, column %d",
                        kMaxJsonNesting, line, column));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

}  // namespace

// Leaves the component unchanged. The member names have to match the lists that SchemoraFromJson
// checks against, since it refuses a member it does not know.
Json SchemoraToJson(const TSchemora& s) {
  Json out;
  out["component"] = s.Name();
  out["collatingOrder"] = DBLanguageName(s.CollatingOrder());
  // Lists are created explicitly, here and below, so that an empty one is written as []. Left null
  // it would be refused on reading, and left out it would mean "keep the present one".
  out["script"] = Json::array();
  for (const std::string& line : s.Script().Lines()) out["script"].push_back(line);
  const TDatabaseDesc& d = *s.DatabaseDesc;
  out["tables"] = Json::array();
  for (const TTableDesc* t : d.Tables.Items) {
    Json jt;
    jt["name"] = t->Name;
    jt["description"] = t->Description;
    jt["fields"] = Json::array();
    for (const TFieldDesc* f : t->Fields.Items) {
      Json jf;
      jf["name"] = f->Name;
      // This t hides the table's t up to the end of the else branch; after it, t is the table
      // again.
      if (const TypeName* t = TypeByCode(f->FieldType))
        jf["type"] = t->Name;
      else
        jf["type"] = f->FieldType;
      jf["size"] = f->Size;
      jf["attributes"] = FlagsToJson(f->Attributes, kFieldFlags);
      jf["required"] = f->Required;
      jf["defaultValue"] = f->DefaultValue;
      jf["validationRule"] = f->ValidationRule;
      jf["validationText"] = f->ValidationText;
      jf["properties"] = Json::array();
      for (const TVariantRecord& p : f->Props) {
        jf["properties"].push_back(PropertyToJson(p));
      }
      jt["fields"].push_back(std::move(jf));
    }
    jt["indexes"] = Json::array();
    for (const TIndexDesc* i : t->Indexes.Items) {
      Json ji;
      ji["name"] = i->Name;
      ji["primary"] = i->Primary;
      ji["required"] = i->Required;
      ji["unique"] = i->Unique;
      ji["fields"] = Json::array();
      // The fields keep their order, which is part of an index's definition.
      for (const TIndexField* f : i->Fields.Items) ji["fields"].push_back(f->Name);
      jt["indexes"].push_back(std::move(ji));
    }
    out["tables"].push_back(std::move(jt));
  }
  out["relations"] = Json::array();
  for (const TRelationDesc* r : d.Relations.Items) {
    Json jr;
    jr["name"] = r->Name;
    jr["table"] = r->Table;
    jr["foreignTable"] = r->ForeignTable;
    jr["attributes"] = FlagsToJson(r->Attributes, kRelationFlags);
    jr["fields"] = Json::array();
    for (const TRelationField* f : r->Fields.Items) {
      Json jf;
      jf["name"] = f->Name;
      jf["foreignName"] = f->ForeignName;
      jr["fields"].push_back(std::move(jf));
    }
    out["relations"].push_back(std::move(jr));
  }
  out["queries"] = Json::array();
  for (const TQueryDesc* q : d.Queries.Items) {
    Json jq;
    jq["name"] = q->Name;
    jq["sql"] = q->SQL;
    jq["description"] = q->Description;
    out["queries"].push_back(std::move(jq));
  }
  // Only a description that holds objects in an engine's own words has the
  // member, so every other shows as before.
  if (!d.Native.empty() || !d.NativeEngine.empty()) {
    // Both members, and the four strings of each object, are written even when empty, because the
    // reader requires all of them.
    Json jn;
    jn["engine"] = d.NativeEngine;
    jn["objects"] = Json::array();
    for (const TNativeObject& o : d.Native) {
      Json jo;
      jo["type"] = o.Type;
      jo["name"] = o.Name;
      jo["table"] = o.Table;
      jo["sql"] = o.SQL;
      jn["objects"].push_back(std::move(jo));
    }
    out["native"] = std::move(jn);
  }
  return out;
}

namespace {

// Member `key` of j, or null when j has none.
const Json& Member(const Json& j, const char* key) {
  // Static, so that the reference returned for a missing key stays valid. To the caller a missing
  // member and one given as null look the same.
  static const Json none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

std::string OptString(const Json& j, const char* key, const std::string& path, const std::string& otherwise = "") {
  // The default applies only when the key is absent. A member given as null is passed to String
  // and refused; OptBoolean works the same way.
  return j.contains(key) ? String(j[key], path + "." + key) : otherwise;
}

bool OptBoolean(const Json& j, const char* key, const std::string& path, bool otherwise) {
  return j.contains(key) ? Boolean(j[key], path + "." + key) : otherwise;
}

// A field or property type: a name ("Long", "dbLong", "Text") or its code.
const TypeName* FieldTypeFromJson(const Json& j, const std::string& path, int32_t& code) {
  // The code goes out through `code` and the table entry is the result. An unknown name is an
  // error, but an unknown number is accepted and gives null, so types outside the table still read
  // back.
  if (j.is_string()) {
    const TypeName* t = TypeByName(j.get<std::string>());
    if (!t) {
      std::string list;
      for (const TypeName& k : kTypes) list += std::string(list.empty() ? "" : ", ") + k.Name;
      Fail(path, "unknown type \"" + j.get<std::string>() + "\" (expected one of " + list + ", or a type code)");
    }
    code = t->Code;
    return t;
  }
  if (!j.is_number_integer()) Expected(path, "a type name such as \"Long\" or \"Text\", or a type code", j);
  code = Int32(j, path);
  return TypeByCode(code);
}

// Attribute bits: a number, or a list of flag names and numbers.
template <size_t N>
int32_t FlagsFromJson(const Json& j, const std::string& path, const FlagName (&flags)[N]) {
  if (j.is_number_integer()) return Int32(j, path);
  if (!j.is_array()) Expected(path, "a list of flag names or a number", j);
  // Bits are combined with OR, so order and repeats make no difference. Unsigned arithmetic, with
  // the cast back at the end, lets the number FlagsToJson writes for bit 31 return unchanged.
  uint32_t bits = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    if (e.is_number_integer()) {
      bits |= static_cast<uint32_t>(Int32(e, At(path, i)));
      continue;
    }
    std::string name = String(e, At(path, i));
    const FlagName* found = nullptr;
    for (const FlagName& f : flags)
      if (SameWord(name, f.Name)) found = &f;
    if (!found) {
      std::string list;
      for (const FlagName& f : flags) list += std::string(list.empty() ? "" : ", ") + f.Name;
      Fail(At(path, i), "unknown flag \"" + name + "\" (expected one of " + list + ")");
    }
    bits |= static_cast<uint32_t>(found->Bit);
  }
  return static_cast<int32_t>(bits);
}

// The variant a property's type holds: what a bare JSON value becomes when
// the property names its type.
uint16_t VariantTypeOf(int32_t propType) {
  // A type without a case takes text, so a bare value for "Memo" must be a string. A property of
  // such a type with another kind of value has to be given in the {"vt", "value"} form.
  switch (propType) {
    case dao::dbBoolean:
      return ole::VT_BOOL;
    case dao::dbByte:
      return ole::VT_UI1;
    case dao::dbInteger:
      return ole::VT_I2;
    case dao::dbLong:
      return ole::VT_I4;
    case dao::dbCurrency:
      return ole::VT_CY;
    case dao::dbSingle:
      return ole::VT_R4;
    case dao::dbDouble:
      return ole::VT_R8;
    case dao::dbDate:
      return ole::VT_DATE;
    default:
      return ole::VT_BSTR;
  }
}

// The property type a variant stands for, when the JSON gives none.
std::optional<int32_t> PropTypeOf(uint16_t vt) {
  // Reverses the cases of VariantTypeOf, with a string standing for Text. An empty result makes
  // PropertyFromJson ask for the "type" member.
  switch (vt) {
    case ole::VT_BOOL:
      return dao::dbBoolean;
    case ole::VT_UI1:
      return dao::dbByte;
    case ole::VT_I2:
      return dao::dbInteger;
    case ole::VT_I4:
      return dao::dbLong;
    case ole::VT_CY:
      return dao::dbCurrency;
    case ole::VT_R4:
      return dao::dbSingle;
    case ole::VT_R8:
      return dao::dbDouble;
    case ole::VT_DATE:
      return dao::dbDate;
    case ole::VT_BSTR:
      return dao::dbText;
    default:
      return std::nullopt;
  }
}

// {"name", "value"} with the kind taken from the value (text, true/false,
// a whole number as a Long, any other number as a Double), or with "type"
// and a bare value or a {"vt", "value"} object.
TVariantRecord PropertyFromJson(const Json& jp, const std::string& pp) {
  CheckMembers(jp, pp, {"name", "type", "value"}, {"name", "value"});
  TVariantRecord r;
  r.Name = String(jp["name"], pp + ".name");
  const Json& v = jp["value"];
  std::optional<int32_t> type;
  if (jp.contains("type")) {
    int32_t code = 0;
    FieldTypeFromJson(jp["type"], pp + ".type", code);
    // The code is stored in 16 bits at the end, so a larger or negative one would be cut to a
    // different type.
    if (code < 0 || code > 0xFFFF) Fail(pp + ".type", "expected a type code from 0 to 65535");
    type = code;
  }
  if (v.is_object()) {
    r.Value = VariantFromJson(v, pp + ".value");
    // A type named in the JSON wins; the variant's own type is consulted only when there is none.
    if (!type) type = PropTypeOf(r.Value.Type());
    if (!type) Fail(pp, "missing member \"type\" (the variant type says nothing of the property's type)");
  } else if (type) {
    // The bare value is wrapped so that it passes the same checks as the long form. With type
    // "Byte" the value 300 becomes a VT_UI1 and is refused as outside 0 to 255; with "Currency" it
    // must be a string with four decimals.
    Json full;
    full["vt"] = VariantTypeOf(*type);
    full["value"] = v;
    r.Value = VariantFromJson(full, pp + ".value");
  } else if (v.is_string()) {
    r.Value = Variant::Str(v.get<std::string>());
    type = dao::dbText;
  } else if (v.is_boolean()) {
    r.Value = Variant::Bool(v.get<bool>());
    type = dao::dbBoolean;
  } else if (v.is_number_integer()) {
    // A whole number beyond 32 bits is refused, not turned into a Double. Written as 5000000000.0
    // it is a float and is read as one below.
    r.Value = Variant::I4(static_cast<int32_t>(Int32(v, pp + ".value")));
    type = dao::dbLong;
  } else if (v.is_number_float()) {
    r.Value = Variant::R8(v.get<double>());
    type = dao::dbDouble;
  } else {
    // Null and arrays end here. As Expected does not return, type is set on each path that reaches
    // the assignment below.
    Expected(pp + ".value", "text, true or false, a number, or {\"vt\": ..., \"value\": ...}", v);
  }
  r.PropType = static_cast<uint16_t>(*type);
  return r;
}

// Decides the default attribute of a field read without "attributes": variable for these four
// types, fixed for the rest.
bool IsVariableLength(int32_t type) {
  return type == dao::dbText || type == dao::dbMemo || type == dao::dbLongBinary || type == dao::dbVarBinary;
}

// The component's own description in the form read from JSON: what a
// top-level member left out of the JSON keeps.
void KeepTables(const TDatabaseDesc& d, std::vector<TableIn>& tables) {
  // Everything is copied by value, because the objects read here belong to the description that
  // SchemoraFromJson clears before it builds the new one.
  for (const TTableDesc* t : d.Tables.Items) {
    TableIn ti;
    ti.Name = t->Name;
    ti.Description = t->Description;
    for (const TFieldDesc* f : t->Fields.Items) {
      FieldIn fi;
      fi.Name = f->Name;
      fi.Type = f->FieldType;
      fi.Size = f->Size;
      fi.Attributes = f->Attributes;
      fi.Required = f->Required;
      fi.DefaultValue = f->DefaultValue;
      fi.ValidationRule = f->ValidationRule;
      fi.ValidationText = f->ValidationText;
      fi.Props = f->Props;
      ti.Fields.push_back(std::move(fi));
    }
    for (const TIndexDesc* i : t->Indexes.Items) {
      IndexIn ii;
      ii.Name = i->Name;
      ii.Primary = i->Primary;
      ii.Required = i->Required;
      ii.Unique = i->Unique;
      for (const TIndexField* f : i->Fields.Items) ii.Fields.push_back(f->Name);
      ti.Indexes.push_back(std::move(ii));
    }
    tables.push_back(std::move(ti));
  }
}

}  // namespace

void SchemoraFromJson(TSchemora& s, const Json& j) {
  const std::string root = "$";
  // No member is required, so an empty object {} is valid and leaves the content as it is, though
  // the description objects are still built anew.
  CheckMembers(j, root, {"component", "collatingOrder", "script", "tables", "relations", "queries", "native"}, {});
  // Called for its check alone: "component" must be a string if present, but its value is not used
  // and the component keeps its name.
  OptString(j, "component", root);
  TDBLanguage order = s.CollatingOrder();
  if (j.contains("collatingOrder")) {
    std::string orderName = String(j["collatingOrder"], "$.collatingOrder");
    std::optional<TDBLanguage> named = DBLanguageFromName(orderName);
    if (!named)
      Fail("$.collatingOrder",
           "expected a collating order name such as \"dbLangGeneral\", found \"" + orderName + "\"");
    order = *named;
  }

  vcl::TStringList script;
  if (j.contains("script")) {
    const Json& jscript = Array(j["script"], "$.script");
    for (size_t i = 0; i < jscript.size(); ++i) script.Add(String(jscript[i], At("$.script", i)));
  } else {
    for (const std::string& line : s.Script().Lines()) script.Add(line);
  }

  std::vector<TableIn> tables;
  // Absent and empty differ: without "tables" the present ones are kept, while "tables": []
  // removes them all. A given list replaces the old one whole; nothing is merged by name.
  if (!j.contains("tables")) KeepTables(*s.DatabaseDesc, tables);
  // One branch is a reference and the other a temporary, so the conditional makes a new Json, a
  // copy when the member exists. Binding it to a const reference keeps it alive to the end of the
  // function.
  const Json& jtables = j.contains("tables") ? Array(j["tables"], "$.tables") : Json::array();
  for (size_t ti = 0; ti < jtables.size(); ++ti) {
    std::string tp = At("$.tables", ti);
    const Json& jt = jtables[ti];
    CheckMembers(jt, tp, {"name", "description", "fields", "indexes"}, {"name"});
    TableIn t;
    t.Name = String(jt["name"], tp + ".name");
    t.Description = OptString(jt, "description", tp);
    const Json& jfields = jt.contains("fields") ? Array(jt["fields"], tp + ".fields") : Json::array();
    for (size_t fi = 0; fi < jfields.size(); ++fi) {
      std::string fp = At(tp + ".fields", fi);
      const Json& jf = jfields[fi];
      CheckMembers(jf, fp,
                   {"name", "type", "size", "attributes", "required", "defaultValue", "validationRule",
                    "validationText", "properties"},
                   {"name"});
      FieldIn f;
      f.Name = String(jf["name"], fp + ".name");
      // A new field in Access: Text of 255 characters.
      f.Type = dao::dbText;
      const TypeName* type = TypeByCode(f.Type);
      // The type must be settled before size and attributes, since both take their defaults from
      // it.
      if (jf.contains("type")) type = FieldTypeFromJson(jf["type"], fp + ".type", f.Type);
      // {"name": "Id", "type": "Long"} gets size 4, and a field without a type gets 255 as Text. A
      // type code outside the table has no entry, hence 0.
      f.Size = jf.contains("size") ? Int32(jf["size"], fp + ".size") : type ? type->Size : 0;
      // A list that is given replaces the default altogether, so "attributes": [] means no bits at
      // all, not the fixed or variable one.
      f.Attributes = jf.contains("attributes") ? FlagsFromJson(jf["attributes"], fp + ".attributes", kFieldFlags)
                                               : (IsVariableLength(f.Type) ? dao::dbVariableField : dao::dbFixedField);
      f.Required = OptBoolean(jf, "required", fp, false);
      f.DefaultValue = OptString(jf, "defaultValue", fp);
      f.ValidationRule = OptString(jf, "validationRule", fp);
      f.ValidationText = OptString(jf, "validationText", fp);
      const Json& jprops = Member(jf, "properties");
      // Null counts as no properties, the same as leaving the member out; any other value that is
      // not an array is refused. The loop repeats the array test for that null case.
      if (!jprops.is_null()) Array(jprops, fp + ".properties");
      for (size_t pi = 0; jprops.is_array() && pi < jprops.size(); ++pi)
        f.Props.push_back(PropertyFromJson(jprops[pi], At(fp + ".properties", pi)));
      t.Fields.push_back(std::move(f));
    }
    const Json& jindexes = jt.contains("indexes") ? Array(jt["indexes"], tp + ".indexes") : Json::array();
    for (size_t ii = 0; ii < jindexes.size(); ++ii) {
      std::string ip = At(tp + ".indexes", ii);
      const Json& ji = jindexes[ii];
      CheckMembers(ji, ip, {"name", "primary", "required", "unique", "fields"}, {"name", "fields"});
      IndexIn x;
      x.Name = String(ji["name"], ip + ".name");
      // Read before the two below, which take it as their default: {"primary": true} alone gives a
      // required and unique index.
      x.Primary = OptBoolean(ji, "primary", ip, false);
      // A primary index is unique and required unless the JSON says
      // otherwise.
      x.Required = OptBoolean(ji, "required", ip, x.Primary);
      x.Unique = OptBoolean(ji, "unique", ip, x.Primary);
      const Json& jf = Array(ji["fields"], ip + ".fields");
      for (size_t k = 0; k < jf.size(); ++k) x.Fields.push_back(String(jf[k], At(ip + ".fields", k)));
      t.Indexes.push_back(std::move(x));
    }
    tables.push_back(std::move(t));
  }

  std::vector<RelationIn> relations;
  if (!j.contains("relations"))
    for (const TRelationDesc* r : s.DatabaseDesc->Relations.Items) {
      // A copy, like the tables above, because the original is cleared before the new relations
      // are created.
      RelationIn ri{r->Name, r->Table, r->ForeignTable, r->Attributes, {}};
      for (const TRelationField* f : r->Fields.Items) ri.Fields.emplace_back(f->Name, f->ForeignName);
      relations.push_back(std::move(ri));
    }
  const Json& jrels = j.contains("relations") ? Array(j["relations"], "$.relations") : Json::array();
  for (size_t ri = 0; ri < jrels.size(); ++ri) {
    std::string rp = At("$.relations", ri);
    const Json& jr = jrels[ri];
    CheckMembers(jr, rp, {"name", "table", "foreignTable", "attributes", "fields"},
                 {"name", "table", "foreignTable", "fields"});
    RelationIn r;
    r.Name = String(jr["name"], rp + ".name");
    r.Table = String(jr["table"], rp + ".table");
    r.ForeignTable = String(jr["foreignTable"], rp + ".foreignTable");
    // Without "attributes" no flag is set, so "dontEnforce" and the cascades apply only when they
    // are named.
    r.Attributes = jr.contains("attributes") ? FlagsFromJson(jr["attributes"], rp + ".attributes", kRelationFlags) : 0;
    const Json& jf = Array(jr["fields"], rp + ".fields");
    for (size_t k = 0; k < jf.size(); ++k) {
      std::string fp = At(rp + ".fields", k);
      CheckMembers(jf[k], fp, {"name", "foreignName"}, {"name", "foreignName"});
      r.Fields.emplace_back(String(jf[k]["name"], fp + ".name"), String(jf[k]["foreignName"], fp + ".foreignName"));
    }
    relations.push_back(std::move(r));
  }

  std::vector<QueryIn> queries;
  if (!j.contains("queries"))
    for (const TQueryDesc* q : s.DatabaseDesc->Queries.Items) queries.push_back({q->Name, q->SQL, q->Description});
  const Json& jqs = j.contains("queries") ? Array(j["queries"], "$.queries") : Json::array();
  for (size_t qi = 0; qi < jqs.size(); ++qi) {
    std::string qp = At("$.queries", qi);
    const Json& jq = jqs[qi];
    CheckMembers(jq, qp, {"name", "sql", "description"}, {"name", "sql"});
    queries.push_back(
        {String(jq["name"], qp + ".name"), String(jq["sql"], qp + ".sql"), OptString(jq, "description", qp)});
  }

  // Left out, the objects in an engine's own words stay as they are.
  std::string nativeEngine = s.DatabaseDesc->NativeEngine;
  std::vector<TNativeObject> native = s.DatabaseDesc->Native;
  if (j.contains("native")) {
    // A given "native" replaces the engine name and all objects together; nothing of the old list
    // is kept. Null is refused, as CheckObject wants an object.
    native.clear();
    const Json& jn = j["native"];
    CheckObject(jn, "$.native", {"engine", "objects"});
    nativeEngine = String(jn["engine"], "$.native.engine");
    const Json& jos = Array(jn["objects"], "$.native.objects");
    for (size_t oi = 0; oi < jos.size(); ++oi) {
      std::string op = At("$.native.objects", oi);
      const Json& jo = jos[oi];
      CheckObject(jo, op, {"type", "name", "table", "sql"});
      // Filled by position in the order type, name, table, sql; all four are strings, so a mix-up
      // would not show when compiling.
      native.push_back({String(jo["type"], op + ".type"), String(jo["name"], op + ".name"),
                        String(jo["table"], op + ".table"), String(jo["sql"], op + ".sql")});
    }
  }

  // Everything read: now the component's description is replaced.
  s.ClearMetadata();
  TDatabaseDesc& d = *s.DatabaseDesc;
  for (TableIn& t : tables) {
    // The new objects are not deleted here. Each is given its collection as the first argument and
    // is reached through that collection afterwards, which is why the fields of an index or
    // relation can be created without keeping the pointer.
    auto* table = new TTableDesc(&d.Tables, t.Name, t.Description);
    for (FieldIn& f : t.Fields) {
      auto* field = new TFieldDesc(&table->Fields, f.Name, f.Type, f.Size, f.Attributes, f.Required, f.DefaultValue,
                                   f.ValidationRule, f.ValidationText, static_cast<int32_t>(f.Props.size()));
      // Moved only after the constructor call above has taken the number of properties; moved
      // earlier, the count would be that of an emptied list.
      field->Props = std::move(f.Props);
    }
    for (IndexIn& x : t.Indexes) {
      auto* index = new TIndexDesc(&table->Indexes, x.Name, x.Primary, x.Required, x.Unique);
      for (const std::string& name : x.Fields) new TIndexField(&index->Fields, name);
    }
  }
  for (RelationIn& r : relations) {
    auto* rel = new TRelationDesc(&d.Relations, r.Name, r.Table, r.ForeignTable, r.Attributes);
    for (auto& [name, foreign] : r.Fields) new TRelationField(&rel->Fields, name, foreign);
  }
  for (QueryIn& q : queries) new TQueryDesc(&d.Queries, q.Name, q.SQL, q.Description);
  d.NativeEngine = std::move(nativeEngine);
  d.Native = std::move(native);
  // Order and script are set after the clearing, from the values read or saved at the top.
  s.SetCollatingOrder(order);
  s.SetScript(script);
}

// Accepts the same spellings as the JSON reader, in any case and with or without "db", such as
// "dblong" or "YesNo". Type codes written as digits do not count as names.
bool IsFieldTypeName(const std::string& name) { return TypeByName(name) != nullptr; }

Json ParseJson(const std::string& text) {
  // Runs before the parser, since its purpose is to keep a deeply nested value from ever being
  // built. It stands outside the try because it raises its own vcl::Exception with the position.
  CheckJsonNesting(text);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // A parse error, or a number too large for a double ("1e999").
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    size_t at = msg.find("] ");
    if (at != std::string::npos) msg = msg.substr(at + 2);
    // Rethrown as the type the schema checks use, so callers handle malformed text and an invalid
    // schema alike.
    throw vcl::Exception("not valid JSON: " + msg);
  }
}

}  // namespace cli
