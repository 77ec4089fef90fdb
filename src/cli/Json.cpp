#include "cli/Json.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <set>

namespace cli {

using ole::Variant;

namespace {

// ------------------------------------------------------------ to JSON

Json FloatToJson(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

std::string CurrencyText(int64_t scaled) {
  bool neg = scaled < 0;
  uint64_t a = neg ? uint64_t(0) - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return buf;
}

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
      out["value"] = static_cast<uint32_t>(v.IntValue());
      break;
    case ole::VT_R4:
    case ole::VT_R8:
    case ole::VT_DATE:
      out["value"] = FloatToJson(v.DoubleValue());
      break;
    case ole::VT_CY:
      out["value"] = CurrencyText(v.IntValue());
      break;
    case ole::VT_BSTR:
      out["value"] = v.StrValue();
      break;
    case ole::VT_BOOL:
      out["value"] = v.IntValue() != 0;
      break;
    default:
      out["value"] = nullptr;
  }
  return out;
}

// ------------------------------------------------------------ from JSON

std::string KindOf(const Json& j) {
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

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw vcl::Exception(path + ": " + what); }

[[noreturn]] void Expected(const std::string& path, const std::string& what, const Json& found) {
  Fail(path, "expected " + what + ", found " + KindOf(found));
}

// Checks that j is an object with exactly the given members, and perhaps
// the optional ones.
void CheckObject(const Json& j, const std::string& path, std::initializer_list<const char*> keys,
                 std::initializer_list<const char*> optional = {}) {
  if (!j.is_object()) Expected(path, "an object", j);
  std::set<std::string> known(keys.begin(), keys.end());
  known.insert(optional.begin(), optional.end());
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!known.count(it.key())) Fail(path + "." + it.key(), "unexpected member (expected one of the documented ones)");
  for (const char* k : keys)
    if (!j.contains(k)) Fail(path, std::string("missing member \"") + k + "\"");
}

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

int64_t Integer(const Json& j, const std::string& path, int64_t lo, int64_t hi) {
  if (!j.is_number_integer()) Expected(path, "an integer", j);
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
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  if (!j.is_number()) Expected(path, "a number (or \"NaN\", \"Infinity\", \"-Infinity\")", j);
  return j.get<double>();
}

int64_t Currency(const Json& j, const std::string& path) {
  const char* what = "a currency amount as a string with four decimals, such as \"-12.3400\"";
  if (!j.is_string()) Expected(path, what, j);
  std::string s = j.get<std::string>();
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == '-') neg = true, ++i;
  unsigned __int128 v = 0;
  size_t intDigits = 0, fracDigits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++intDigits) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (intDigits > 20) break;
  }
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fracDigits)
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
  if (i != s.size() || !intDigits || intDigits > 20 || fracDigits != 4)
    Fail(path, std::string("expected ") + what + ", found \"" + s + "\"");
  unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (neg ? 0 : 1);
  if (v > limit) Fail(path, "the currency amount \"" + s + "\" is outside the range of a currency");
  return neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
}

Variant VariantFromJson(const Json& j, const std::string& path) {
  CheckObject(j, path, {"vt", "value"});
  std::string vp = path + ".value";
  uint16_t vt = static_cast<uint16_t>(Integer(j["vt"], path + ".vt", 0, 0xFFFF));
  const Json& v = j["value"];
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
      if (!v.is_null()) Expected(vp, "null (variant type " + ole::VarTypeName(vt) + " carries no value)", v);
      return Variant::Typed(vt);
  }
}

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
struct RelationIn {
  std::string Name, Table, ForeignTable;
  int32_t Attributes = 0;
  std::vector<std::pair<std::string, std::string>> Fields;
};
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
  int depth = 0, line = 1, column = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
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

Json SchemoraToJson(const TSchemora& s) {
  Json out;
  out["component"] = s.Name();
  out["collatingOrder"] = DBLanguageName(s.CollatingOrder());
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
      jf["type"] = f->FieldType;
      jf["size"] = f->Size;
      jf["attributes"] = f->Attributes;
      jf["required"] = f->Required;
      jf["defaultValue"] = f->DefaultValue;
      jf["validationRule"] = f->ValidationRule;
      jf["validationText"] = f->ValidationText;
      jf["properties"] = Json::array();
      for (const TVariantRecord& p : f->Props) {
        Json jp;
        jp["name"] = p.Name;
        jp["type"] = p.PropType;
        jp["value"] = VariantToJson(p.Value);
        jf["properties"].push_back(std::move(jp));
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
    jr["attributes"] = r->Attributes;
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

void SchemoraFromJson(TSchemora& s, const Json& j) {
  const std::string root = "$";
  CheckObject(j, root, {"component", "collatingOrder", "script", "tables", "relations", "queries"}, {"native"});
  String(j["component"], "$.component");
  std::string orderName = String(j["collatingOrder"], "$.collatingOrder");
  std::optional<TDBLanguage> order = DBLanguageFromName(orderName);
  if (!order)
    Fail("$.collatingOrder", "expected a collating order name such as \"dbLangGeneral\", found \"" + orderName + "\"");

  vcl::TStringList script;
  const Json& jscript = Array(j["script"], "$.script");
  for (size_t i = 0; i < jscript.size(); ++i) script.Add(String(jscript[i], At("$.script", i)));

  std::vector<TableIn> tables;
  const Json& jtables = Array(j["tables"], "$.tables");
  for (size_t ti = 0; ti < jtables.size(); ++ti) {
    std::string tp = At("$.tables", ti);
    const Json& jt = jtables[ti];
    CheckObject(jt, tp, {"name", "description", "fields", "indexes"});
    TableIn t;
    t.Name = String(jt["name"], tp + ".name");
    t.Description = String(jt["description"], tp + ".description");
    const Json& jfields = Array(jt["fields"], tp + ".fields");
    for (size_t fi = 0; fi < jfields.size(); ++fi) {
      std::string fp = At(tp + ".fields", fi);
      const Json& jf = jfields[fi];
      CheckObject(jf, fp,
                  {"name", "type", "size", "attributes", "required", "defaultValue", "validationRule", "validationText",
                   "properties"});
      FieldIn f;
      f.Name = String(jf["name"], fp + ".name");
      f.Type = Int32(jf["type"], fp + ".type");
      f.Size = Int32(jf["size"], fp + ".size");
      f.Attributes = Int32(jf["attributes"], fp + ".attributes");
      f.Required = Boolean(jf["required"], fp + ".required");
      f.DefaultValue = String(jf["defaultValue"], fp + ".defaultValue");
      f.ValidationRule = String(jf["validationRule"], fp + ".validationRule");
      f.ValidationText = String(jf["validationText"], fp + ".validationText");
      const Json& jprops = Array(jf["properties"], fp + ".properties");
      for (size_t pi = 0; pi < jprops.size(); ++pi) {
        std::string pp = At(fp + ".properties", pi);
        const Json& jp = jprops[pi];
        CheckObject(jp, pp, {"name", "type", "value"});
        TVariantRecord r;
        r.Name = String(jp["name"], pp + ".name");
        r.PropType = static_cast<uint16_t>(Integer(jp["type"], pp + ".type", 0, 0xFFFF));
        r.Value = VariantFromJson(jp["value"], pp + ".value");
        f.Props.push_back(std::move(r));
      }
      t.Fields.push_back(std::move(f));
    }
    const Json& jindexes = Array(jt["indexes"], tp + ".indexes");
    for (size_t ii = 0; ii < jindexes.size(); ++ii) {
      std::string ip = At(tp + ".indexes", ii);
      const Json& ji = jindexes[ii];
      CheckObject(ji, ip, {"name", "primary", "required", "unique", "fields"});
      IndexIn x;
      x.Name = String(ji["name"], ip + ".name");
      x.Primary = Boolean(ji["primary"], ip + ".primary");
      x.Required = Boolean(ji["required"], ip + ".required");
      x.Unique = Boolean(ji["unique"], ip + ".unique");
      const Json& jf = Array(ji["fields"], ip + ".fields");
      for (size_t k = 0; k < jf.size(); ++k) x.Fields.push_back(String(jf[k], At(ip + ".fields", k)));
      t.Indexes.push_back(std::move(x));
    }
    tables.push_back(std::move(t));
  }

  std::vector<RelationIn> relations;
  const Json& jrels = Array(j["relations"], "$.relations");
  for (size_t ri = 0; ri < jrels.size(); ++ri) {
    std::string rp = At("$.relations", ri);
    const Json& jr = jrels[ri];
    CheckObject(jr, rp, {"name", "table", "foreignTable", "attributes", "fields"});
    RelationIn r;
    r.Name = String(jr["name"], rp + ".name");
    r.Table = String(jr["table"], rp + ".table");
    r.ForeignTable = String(jr["foreignTable"], rp + ".foreignTable");
    r.Attributes = Int32(jr["attributes"], rp + ".attributes");
    const Json& jf = Array(jr["fields"], rp + ".fields");
    for (size_t k = 0; k < jf.size(); ++k) {
      std::string fp = At(rp + ".fields", k);
      CheckObject(jf[k], fp, {"name", "foreignName"});
      r.Fields.emplace_back(String(jf[k]["name"], fp + ".name"), String(jf[k]["foreignName"], fp + ".foreignName"));
    }
    relations.push_back(std::move(r));
  }

  std::vector<QueryIn> queries;
  const Json& jqs = Array(j["queries"], "$.queries");
  for (size_t qi = 0; qi < jqs.size(); ++qi) {
    std::string qp = At("$.queries", qi);
    const Json& jq = jqs[qi];
    CheckObject(jq, qp, {"name", "sql", "description"});
    queries.push_back({String(jq["name"], qp + ".name"), String(jq["sql"], qp + ".sql"),
                       String(jq["description"], qp + ".description")});
  }

  std::string nativeEngine;
  std::vector<TNativeObject> native;
  if (j.contains("native")) {
    const Json& jn = j["native"];
    CheckObject(jn, "$.native", {"engine", "objects"});
    nativeEngine = String(jn["engine"], "$.native.engine");
    const Json& jos = Array(jn["objects"], "$.native.objects");
    for (size_t oi = 0; oi < jos.size(); ++oi) {
      std::string op = At("$.native.objects", oi);
      const Json& jo = jos[oi];
      CheckObject(jo, op, {"type", "name", "table", "sql"});
      native.push_back({String(jo["type"], op + ".type"), String(jo["name"], op + ".name"),
                        String(jo["table"], op + ".table"), String(jo["sql"], op + ".sql")});
    }
  }

  // Everything read: now the component's description is replaced.
  s.ClearMetadata();
  TDatabaseDesc& d = *s.DatabaseDesc;
  for (TableIn& t : tables) {
    auto* table = new TTableDesc(&d.Tables, t.Name, t.Description);
    for (FieldIn& f : t.Fields) {
      auto* field = new TFieldDesc(&table->Fields, f.Name, f.Type, f.Size, f.Attributes, f.Required, f.DefaultValue,
                                   f.ValidationRule, f.ValidationText, static_cast<int32_t>(f.Props.size()));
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
  s.SetCollatingOrder(*order);
  s.SetScript(script);
}

Json ParseJson(const std::string& text) {
  CheckJsonNesting(text);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    size_t at = msg.find("] ");
    if (at != std::string::npos) msg = msg.substr(at + 2);
    throw vcl::Exception("not valid JSON: " + msg);
  }
}

}  // namespace cli
