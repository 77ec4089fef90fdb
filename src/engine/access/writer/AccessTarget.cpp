/*
 * Turns a database built as an SQLite file into an Access file. Convert reads the description
 * through the DAO objects into a JetDatabase, with a plan for each column and two lists of
 * messages: notes for what changes form, losses for what is left out. WriteAccessFromSqlite then
 * adds what an older Access file and the SQLite counters supply, and hands WriteJet4 the
 * description with a row source that turns cells into text by those plans. The built database has
 * to stay open until the last row is pulled. The remaining entry points list losses without
 * writing, carry AutoNumber counters back to SQLite and tell file kinds by the version byte.
 */
#include "engine/access/writer/AccessTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "MDao/MDao.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/AccessExtract.h"
#include "engine/access/AccessRows.h"
#include "engine/access/writer/JetQueryRows.h"
#include "engine/access/writer/JetWriter.h"
#include "engine/sqlite/Sqlite.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/vcl/FileChecks.h"

namespace access_writer {

namespace {

// The cast matters where char is signed: a byte above 127 would reach std::tolower as a negative
// number, which it does not accept. The text is folded byte by byte, so two names that differ in
// the case of a multi-byte letter stay different names in the comparisons below.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `tail` has to be given in lower case, since only the end of `s` is folded: "Stock.ACCDB" ends
// with ".accdb", but no text ends with ".ACCDB" here.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

// The first bytes of an existing regular file (empty when there is none).
std::string Head(const std::string& path, size_t n) {
  struct stat st {};
  // The kind is tested before the open, so a directory, pipe or device gives an empty head instead
  // of being read. O_NONBLOCK keeps the open from waiting should the path have become a pipe in
  // between.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  vcl::TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  std::string head(n, '\0');
  const ssize_t got = ::read(fd.Get(), head.data(), n);
  // A short file leaves a head shorter than `n`, and a failed read an empty one. Callers must
  // therefore test the size before they index into it.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

// Page 0's version byte of an existing Access file (0 Jet 3, 1 Jet 4, 2
// ACE 12, 3 and up later ACE), or -1 when `path` is not one.
int AccessVersionByte(const std::string& path) {
  const std::string head = Head(path, 32);
  // The size test comes first because byte 0x14 is read below: a head of 20 bytes ends at index
  // 0x13 and is turned away.
  if (head.size() <= 0x14 || !access_engine::IsAccessFile(path)) return -1;
  return static_cast<unsigned char>(head[0x14]);
}

// `what` comes without its final period, which is added here. The exception is a WriteError, so
// callers can tell a refusal from other failures.
[[noreturn]] void Refuse(const std::string& target, const std::string& what) {
  throw WriteError("Cannot write Access file '" + target + "': " + what + ".");
}

// The built-in properties of the object model: the rest are the stored
// (extra) ones the description carries.
const std::set<std::string>& FieldBuiltIns() {
  // The names are in lower case because AddProperties looks them up folded. A property found here
  // is passed over without a note or a loss, so one that has to reach the file needs its own
  // handling, as ConvertField gives DefaultValue, the validation pair and AllowZeroLength.
  static const std::set<std::string> names = {"value",
                                              "attributes",
                                              "collatingorder",
                                              "type",
                                              "name",
                                              "ordinalposition",
                                              "size",
                                              "sourcefield",
                                              "sourcetable",
                                              "validateonset",
                                              "dataupdatable",
                                              "foreignname",
                                              "defaultvalue",
                                              "validationrule",
                                              "validationtext",
                                              "required",
                                              "allowzerolength",
                                              "fieldsize",
                                              "originalvalue",
                                              "visiblevalue"};
  return names;
}

const std::set<std::string>& TableBuiltIns() {
  static const std::set<std::string> names = {"name",           "updatable",       "connect",
                                              "attributes",     "sourcetablename", "recordcount",
                                              "validationrule", "validationtext"};
  return names;
}

// Convert reads a query's name, text and connect string by itself; having them here keeps them
// from being stored a second time as extra properties.
const std::set<std::string>& QueryBuiltIns() {
  static const std::set<std::string> names = {"name",    "type",           "sql",        "updatable",
                                              "connect", "returnsrecords", "odbctimeout"};
  return names;
}

// Used for the wording of messages, not for any decision. A code without a word of its own still
// shows, as "type" and its number.
std::string TypeWord(int32_t type) {
  switch (type) {
    case dao::dbBoolean:
      return "Yes/No";
    case dao::dbByte:
      return "Byte";
    case dao::dbInteger:
      return "Integer";
    case dao::dbLong:
      return "Long";
    case dao::dbCurrency:
      return "Currency";
    case dao::dbSingle:
      return "Single";
    case dao::dbDouble:
      return "Double";
    case dao::dbDate:
      return "Date/Time";
    case dao::dbBinary:
      return "Binary";
    case dao::dbText:
      return "Text";
    case dao::dbLongBinary:
      return "OLE Object";
    case dao::dbMemo:
      return "Memo";
    case dao::dbGUID:
      return "GUID";
    case dao::dbBigInt:
      return "Large Number";
    case dao::dbVarBinary:
      return "VarBinary";
    case dao::dbChar:
      return "Char";
    case dao::dbNumeric:
      return "Numeric";
    case dao::dbDecimal:
      return "Decimal";
    case dao::dbFloat:
      return "Float";
    case dao::dbTime:
      return "Time";
    case dao::dbTimeStamp:
      return "TimeStamp";
    default:
      return "type " + std::to_string(type);
  }
}

// The type a stored property of `daoType` takes in the file; false for a
// kind a property blob cannot hold.
bool PropertyType(int32_t daoType, JetType& type) {
  // Large Number, Decimal, Numeric, Char and VarBinary are among the kinds that end in the
  // default, and AddProperties then reports the property as a loss. `type` is left unset in that
  // case, so it must not be read after a false.
  switch (daoType) {
    case dao::dbBoolean:
      type = JetType::Boolean;
      return true;
    case dao::dbByte:
      type = JetType::Byte;
      return true;
    case dao::dbInteger:
      type = JetType::Integer;
      return true;
    case dao::dbLong:
      type = JetType::Long;
      return true;
    case dao::dbCurrency:
      type = JetType::Currency;
      return true;
    case dao::dbSingle:
      type = JetType::Single;
      return true;
    case dao::dbDouble:
      type = JetType::Double;
      return true;
    case dao::dbDate:
      type = JetType::DateTime;
      return true;
    case dao::dbText:
      type = JetType::Text;
      return true;
    case dao::dbMemo:
      type = JetType::Memo;
      return true;
    case dao::dbBinary:
    case dao::dbLongBinary:
      type = JetType::Binary;
      return true;
    case dao::dbGUID:
      type = JetType::GUID;
      return true;
    default:
      return false;
  }
}

// A number as the shortest decimal text (no exponent) with at most `scale`
// decimals that reads back as the same double; false when it needs more.
bool ScaledText(double v, int scale, std::string& out) {
  // Infinity and NaN have no decimal text, so they are turned away before any conversion.
  if (!std::isfinite(v)) return false;
  // to_chars and from_chars round exactly as printf's %.*f and strtod do,
  // without their locale and formatting machinery (a row of money values
  // spends most of its time here).
  char buf[400];
  // Below 2^38 in magnitude with at most 4 decimals, two neighbouring
  // doubles are closer than half of the last decimal, so at most one text
  // of `scale` decimals reads back as `v`: the correctly rounded one. When
  // it does, the shortest is that text without its trailing zeros (any
  // shorter text that read back would be it, padded); when it does not, no
  // text does. One conversion instead of one per count of decimals.
  if (scale <= 4 && std::fabs(v) < 274877906944.0) {
    // For example 12.5 with scale 4 becomes "12.5000", reads back as 12.5 and is trimmed to
    // "12.5"; 0.12345 becomes a text of four decimals that reads back as another number, so the
    // answer is false and nothing is rounded silently.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, scale);
    if (ec != std::errc()) return false;
    double back = 0;
    const auto parsed = std::from_chars(buf, end, back);
    if (parsed.ec != std::errc() || parsed.ptr != end || back != v) return false;
    char* last = end;
    // With scale 0 the text has no point, and trimming would turn "100" into "1". With decimals
    // the loop stops at the point at the latest, which then goes too: "3.0000" becomes "3".
    if (scale > 0) {
      while (last[-1] == '0') --last;
      if (last[-1] == '.') --last;
    }
    out.assign(buf, last);
    return true;
  }
  // Larger scales and magnitudes try each count of decimals from none upwards, so the first text
  // that reads back is the shortest. 0.1 fails as "0" and succeeds as "0.1".
  for (int d = 0; d <= scale; ++d) {
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
    if (ec != std::errc()) return false;
    double back = 0;
    const auto parsed = std::from_chars(buf, end, back);
    if (parsed.ec == std::errc() && parsed.ptr == end && back == v) {
      out.assign(buf, end);
      return true;
    }
  }
  return false;
}

// The shortest text that reads back as the same double.
std::string RealText(double v) {
  char buf[64];
  // Seventeen significant digits bring back every finite double, so the loop ends with a faithful
  // text even when 15 and 16 fail. 0.1 is settled at 15 digits as "0.1", while the sum 0.1 + 0.2
  // needs all 17: "0.30000000000000004".
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// A property's value as the text WriteJet4 takes for its type.
bool PropertyText(const ole::Variant& v, JetType type, std::string& out) {
  // False has two meanings: there is no value, or the value does not fit the type. AddProperties
  // tells them apart by testing for Null and Empty again.
  if (v.IsNull() || v.IsEmpty()) return false;
  switch (type) {
    case JetType::Boolean:
      out = v.ToBool() ? "1" : "0";
      return true;
    case JetType::Byte:
    case JetType::Integer:
    case JetType::Long:
      out = std::to_string(v.ToInt64());
      return true;
    case JetType::Currency:
      // A VT_CY value is a whole number of ten-thousandths and is split without passing through a
      // double. -12345 gives -1 and 2345, hence "-1.2345". For -5000 the whole part is 0 and
      // carries no sign, so the minus is put in front by hand: "-0.5000".
      if (v.Type() == ole::VT_CY) {
        const int64_t scaled = v.IntValue();
        const int64_t whole = scaled / 10000, part = std::llabs(scaled % 10000);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%lld.%04lld", scaled < 0 && whole == 0 ? "-" : "",
                      static_cast<long long>(whole), static_cast<long long>(part));
        out = buf;
        return true;
      }
      // A value of another kind that needs more than four decimals gives false here, and the
      // property is reported as a loss instead of being rounded.
      return ScaledText(v.ToDouble(), 4, out);
    case JetType::Single:
    case JetType::Double:
      out = RealText(v.ToDouble());
      return true;
    case JetType::DateTime:
      // A date outside the years JetDateText covers gives false as well, so the property becomes a
      // loss.
      if (v.Type() == ole::VT_DATE) return access_engine::JetDateText(v.DoubleValue(), out);
      out = v.ToText();
      return true;
    default:
      out = v.ToText();
      return true;
  }
}

// What CellInto needs to know about a column while rows stream: the type it is written as, the
// decimals it keeps, and the name used in errors.
struct ColumnPlan {
  JetType type = JetType::Text;
  int scale = 0;
  std::string name;
};

// The description as read from the built file, with what is written
// differently named.
struct Conversion {
  // The two lists run in parallel: columns[t][i] belongs to database.tables[t].columns[i]. The row
  // source finds its plans by the writer's table number, so a table added to, or dropped from, one
  // list alone would pair rows with the wrong plans.
  JetDatabase database;
  std::vector<std::vector<ColumnPlan>> columns;  // per table, per column
  std::vector<std::string> notes;                // differences that keep every value
  std::vector<std::string> losses;               // differences that leave something out
};

void AddProperties(const dao::Ref<dao::Properties>& props, const std::set<std::string>& builtIns,
                   const std::string& where, std::vector<Property>& out, Conversion& conv) {
  const int32_t n = props->Count();
  for (int32_t i = 0; i < n; ++i) {
    dao::Ref<dao::Property> p = props->Item(i);
    const std::string name = p->Name();
    // Tested before the type and the value, so a built-in property of a kind the file cannot hold
    // causes no loss message.
    if (builtIns.count(Lower(name))) continue;
    JetType type;
    std::string text;
    const ole::Variant value = p->Value();
    if (!PropertyType(p->Type(), type)) {
      conv.losses.push_back("Property '" + name + "' of " + where + " (" + TypeWord(p->Type()) +
                            ") is not written: an Access property cannot hold that type.");
      continue;
    }
    if (!PropertyText(value, type, text)) {
      if (value.IsNull() || value.IsEmpty()) continue;  // nothing to store
      conv.losses.push_back("Property '" + name + "' of " + where + " is not written: its value is not a " +
                            TypeWord(p->Type()) + ".");
      continue;
    }
    // A whole number wider than its stored kind (a signed byte below 0, an
    // unsigned 32-bit number in a Long) takes the narrowest wider kind that
    // holds it: the value stays, the kind is named.
    if (type == JetType::Byte || type == JetType::Integer || type == JetType::Long) {
      // The text was made from the same 64-bit number, so changing the kind leaves it valid. An
      // Integer property of 40000 becomes a Long, a Byte of -1 becomes an Integer, and a Long of
      // 5000000000 fits neither candidate and becomes a Double.
      const int64_t v = value.ToInt64();
      auto fits = [v](JetType t) {
        switch (t) {
          case JetType::Byte:
            return v >= 0 && v <= 255;
          case JetType::Integer:
            return v >= -32768 && v <= 32767;
          case JetType::Long:
            return v >= INT32_MIN && v <= INT32_MAX;
          default:
            return true;
        }
      };
      if (!fits(type)) {
        JetType wider = JetType::Double;
        // Candidates are tried from narrow to wide, and the comparison of enumerator numbers skips
        // those no wider than the present kind. This relies on Byte, Integer and Long being
        // numbered in rising order of width in JetType.
        for (JetType t : {JetType::Integer, JetType::Long})
          if (static_cast<int>(t) > static_cast<int>(type) && fits(t)) {
            wider = t;
            break;
          }
        type = wider;
        conv.notes.push_back("Property '" + name + "' of " + where + ": the value " + text + " is stored as " +
                             (wider == JetType::Integer ? "an Integer"
                              : wider == JetType::Long  ? "a Long"
                                                        : "a Double") +
                             " (it does not fit a " + TypeWord(p->Type()) + " property).");
      }
    }
    out.push_back({name, text, type});
  }
}

// Chooses the type first, because the AutoNumber, AllowZeroLength and Decimal steps below depend
// on it, then gathers the properties, and takes precision and scale from those last. `plan`
// receives the same name, type and scale for the rows. A type with no counterpart throws, which
// ends the whole conversion rather than dropping the field.
JetColumn ConvertField(dao::Field& f, const std::string& table, ColumnPlan& plan, Conversion& conv) {
  JetColumn c;
  c.name = f.Name();
  plan.name = c.name;
  const std::string where = "Field '" + table + "." + c.name + "'";
  const int32_t type = f.Type();
  const int32_t size = f.Size();
  // Builds notes such as "Field 'T.a': Char(10) is written as Text(10)." The size is shown when
  // positive, and an empty `why` leaves out the reason in parentheses.
  auto changed = [&](const std::string& to, const std::string& why) {
    conv.notes.push_back(where + ": " + TypeWord(type) + (size > 0 ? "(" + std::to_string(size) + ")" : "") +
                         " is written as " + to + (why.empty() ? "" : " (" + why + ")") + ".");
  };
  switch (type) {
    case dao::dbBoolean:
      c.type = JetType::Boolean;
      break;
    case dao::dbByte:
      c.type = JetType::Byte;
      break;
    case dao::dbInteger:
      c.type = JetType::Integer;
      break;
    case dao::dbLong:
      c.type = JetType::Long;
      break;
    case dao::dbCurrency:
      c.type = JetType::Currency;
      break;
    case dao::dbSingle:
      c.type = JetType::Single;
      break;
    case dao::dbDouble:
    case dao::dbFloat:
      c.type = JetType::Double;
      if (type == dao::dbFloat) changed("Double", "");
      break;
    case dao::dbDate:
      c.type = JetType::DateTime;
      break;
    case dao::dbTime:
    case dao::dbTimeStamp:
      c.type = JetType::DateTime;
      changed("Date/Time", "");
      break;
    case dao::dbText:
    case dao::dbChar:
      // Sizes 1 to 255 are kept. 300 turns the field into a Memo so that no text is cut, and a
      // size of 0 or less, which says nothing about the length, takes the widest Text.
      if (size > 255) {
        c.type = JetType::Memo;
        changed("Memo", "an Access Text field holds at most 255 characters");
      } else {
        c.type = JetType::Text;
        c.size = size > 0 ? size : 255;
        if (size <= 0) changed("Text(255)", "an Access Text field has a size");
        if (type == dao::dbChar) changed("Text(" + std::to_string(c.size) + ")", "");
      }
      break;
    case dao::dbBinary:
    case dao::dbVarBinary:
      // A missing size goes to OLE Object too: unlike Text, no width is assumed here, and the
      // bytes are kept whatever their length.
      if (size < 1 || size > 255) {
        c.type = JetType::OLE;
        changed("OLE Object", "an Access Binary field holds 1 to 255 bytes");
      } else {
        c.type = JetType::Binary;
        c.size = size;
        if (type == dao::dbVarBinary) changed("Binary(" + std::to_string(size) + ")", "");
      }
      break;
    case dao::dbLongBinary:
      c.type = JetType::OLE;
      break;
    case dao::dbMemo:
      c.type = JetType::Memo;
      break;
    case dao::dbGUID:
      c.type = JetType::GUID;
      break;
    case dao::dbDecimal:
    case dao::dbNumeric:
      c.type = JetType::Decimal;
      // Starting values only: the field's own Precision and Scale properties replace them near the
      // end of this function, once they have been gathered.
      c.precision = 28;
      c.scale = 10;
      if (type == dao::dbNumeric) changed("Decimal", "");
      break;
    case dao::dbBigInt:
      c.type = JetType::Decimal;
      // Nineteen digits suffice for any signed 64-bit number, the largest being
      // 9223372036854775807.
      c.precision = 19;
      c.scale = 0;
      changed("Decimal(19, 0)", "an Access 2000-2010 file has no Large Number type; every value is kept");
      break;
    default:
      throw WriteError(where + " has " + TypeWord(type) +
                       ", which the Access 2000-2010 files this program writes cannot hold");
  }
  // Taken from the converted type, not the described one, so that cells are turned into text for
  // the field as it will stand in the file.
  plan.type = c.type;
  c.required = f.Required();
  const int32_t attributes = f.Attributes();
  // A GUID whose default is GenGUID() is a replication ID, as Access and
  // the reader see one; a GUID marked AutoNumber is written as one too.
  const bool genGuid = c.type == JetType::GUID && Lower(f.DefaultValue()) == "genguid()";
  // Only Long and GUID fields keep the AutoNumber. On any other type the mark is dropped with a
  // note, and the values are written like those of a plain field.
  if (attributes & dao::dbAutoIncrField) {
    if (c.type == JetType::Long) {
      c.autonumber = true;
    } else if (c.type == JetType::GUID) {
      c.autonumber = true;
      if (!genGuid)
        conv.notes.push_back(where +
                             ": a GUID AutoNumber is written as Access keeps one, a replication ID whose "
                             "DefaultValue is GenGUID(); its values are kept.");
    } else {
      conv.notes.push_back(where + ": an AutoNumber of type " + TypeWord(type) +
                           " is written as a plain field (Long and GUID AutoNumbers only); its values are kept.");
    }
  }
  // The default alone is enough, without the AutoNumber attribute. Convert may take the mark away
  // again when the table has another AutoNumber.
  if (genGuid) c.autonumber = true;
  if (attributes & dao::dbHyperlinkField)
    conv.notes.push_back(where + ": the Hyperlink flag is not written; the field is a plain Memo.");
  // These three are among the built-in names that AddProperties passes over, so this is where they
  // enter the column. An empty one is not stored.
  if (!f.DefaultValue().empty()) c.properties.push_back({"DefaultValue", f.DefaultValue()});
  if (!f.ValidationRule().empty()) c.properties.push_back({"ValidationRule", f.ValidationRule()});
  if (!f.ValidationText().empty()) c.properties.push_back({"ValidationText", f.ValidationText()});
  dao::Ref<dao::Properties> props = f.GetProperties();
  if ((c.type == JetType::Text || c.type == JetType::Memo)) {
    // Item throws when the field has no such property, and that counts as No. Only a true value is
    // stored, so No and absent look the same in the file.
    try {
      if (props->Item(std::string("AllowZeroLength"))->Value().ToBool())
        c.properties.push_back({"AllowZeroLength", "1"});
    } catch (const ole::EOleException&) {
    }
  }
  AddProperties(props, FieldBuiltIns(), "field '" + table + "." + c.name + "'", c.properties, conv);
  // Looks through the properties gathered above, so it has to follow AddProperties. An Expression
  // of nothing but white space does not make a calculated field.
  for (const Property& p : c.properties)
    if (Lower(p.name) == "expression" && p.value.find_first_not_of(" \t\r\n") != std::string::npos)
      conv.notes.push_back(where + " is a calculated field (Expression " + p.value +
                           "): an Access 2000 file computes no field, so it is a plain column holding the values "
                           "as they stand when the file is written (the Expression kept as a property).");
  // A Decimal's precision and scale from the field's properties, when it
  // carries them (else 28 digits, 10 of them decimals).
  for (const Property& p : c.properties) {
    const std::string n = Lower(p.name);
    const int v = std::atoi(p.value.c_str());
    if (c.type == JetType::Decimal && n == "precision" && v >= 1 && v <= 28) c.precision = v;
    if (c.type == JetType::Decimal && n == "scale" && v >= 0 && v <= 28) c.scale = v;
  }
  // Done after the loop because the two properties may come in either order. A field with
  // Precision 5 and no Scale still has the starting scale of 10, which is cut to 5 here.
  if (c.scale > c.precision) c.scale = c.precision;
  // Copied after the cut, since CellInto refuses a Decimal value that needs more decimals than
  // this.
  plan.scale = c.scale;
  return c;
}

// Whether `table` has its primary key or a unique index on exactly the
// second columns of `pairs`.
bool UniqueOn(const JetDatabase& database, const std::string& table,
              const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Names are compared as folded sets, so the order of the fields does not matter: an index on (y,
  // x) answers for pairs that lead to x and y. The set sizes alone would miss a column named
  // twice, hence the extra comparison with the number of pairs.
  std::set<std::string> wanted;
  for (const auto& p : pairs) wanted.insert(Lower(p.second));
  for (const JetTable& t : database.tables) {
    if (Lower(t.name) != Lower(table)) continue;
    std::set<std::string> key;
    for (const std::string& c : t.primaryKey) key.insert(Lower(c));
    if (key == wanted && key.size() == pairs.size()) return true;
    for (const JetIndex& ix : t.indexes) {
      if (!ix.unique) continue;
      key.clear();
      for (const IndexColumn& c : ix.columns) key.insert(Lower(c.name));
      if (key == wanted && ix.columns.size() == pairs.size()) return true;
    }
  }
  return false;
}

// A pass-through query of the file written anew: its text and connect
// string, by the query's lower-case name.
using PassThroughQueries = std::map<std::string, std::pair<std::string, std::string>>;

// The pass-through queries of the Access file `from` (empty: none, or no
// file). A description has no place for a connect string (a pass-through
// query's text alone reads as a Jet query, or as none), so a file written
// anew keeps each that the description holds under the same name with the
// same text; a query described with another text is the one described.
PassThroughQueries PassThroughQueriesOf(const std::string& from) {
  // Reads the whole list and closes the file before returning, so the caller may go on to replace
  // that same file. Errors from opening or reading it are not caught here.
  PassThroughQueries out;
  if (from.empty()) return out;
  dao::Ref<dao::Database> db = access_engine::OpenAccessDatabase(from);
  dao::Ref<dao::QueryDefs> queries = db->GetQueryDefs();
  for (int32_t q = 0; q < queries->Count(); ++q) {
    dao::Ref<dao::QueryDef> qd = queries->Item(q);
    dao::Ref<dao::Properties> props = qd->GetProperties();
    if (props->Item(std::string("Type"))->Value().ToInt() != 112) continue;
    const std::string connect = props->Item(std::string("Connect"))->Value().ToText();
    // A query without a connect string is left out, because Convert tells a pass-through query by
    // that string alone.
    if (!connect.empty()) out[Lower(qd->Name())] = {qd->SQL(), connect};
  }
  db->Close();
  return out;
}

// Tables come first because the check of one-to-one relations looks up their keys in the result.
// Unreadable queries and unfit properties are collected as losses, while a field of an unsupported
// type throws. The caller owns `db` and has to close it in both cases.
Conversion Convert(dao::Database& db, const PassThroughQueries& passThrough) {
  Conversion conv;
  dao::Ref<dao::TableDefs> tables = db.GetTableDefs();
  const int32_t tableCount = tables->Count();
  for (int32_t t = 0; t < tableCount; ++t) {
    dao::Ref<dao::TableDef> td = tables->Item(t);
    if (td->Attributes() & dao::dbSystemObject) continue;
    // Catches system tables by name when the attribute is not set. Searching backwards from
    // position 0 can match only at the start, so "MSysObjects" is skipped and "OldMSys" is kept.
    if (Lower(td->Name()).rfind("msys", 0) == 0) continue;
    JetTable table;
    table.name = td->Name();
    std::vector<ColumnPlan> plans;
    dao::Ref<dao::Fields> fields = td->GetFields();
    const int32_t fieldCount = fields->Count();
    std::string updatable;
    int updatableCount = 0;
    for (int32_t i = 0; i < fieldCount; ++i) {
      ColumnPlan plan;
      dao::Ref<dao::Field> field = fields->Item(i);
      table.columns.push_back(ConvertField(*field, table.name, plan, conv));
      plans.push_back(plan);
      if (field->Attributes() & dao::dbUpdatableField) {
        // Builds the quoted list for the note below, as in 'a', 'b'; the count then picks "field"
        // or "fields".
        updatable += (updatable.empty() ? "'" : ", '") + field->Name() + "'";
        ++updatableCount;
      }
    }
    // Access keeps one AutoNumber a table: replication IDs beside another
    // AutoNumber stay plain GUIDs with their DefaultValue.
    if (std::count_if(table.columns.begin(), table.columns.end(), [](const JetColumn& c) { return c.autonumber; }) > 1)
      for (JetColumn& c : table.columns)
        if (c.autonumber && c.type == JetType::GUID) {
          // A Long AutoNumber beside it is left alone. The field's DefaultValue property was
          // stored by ConvertField and stays, so only the mark changes.
          c.autonumber = false;
          conv.notes.push_back("Field '" + table.name + "." + c.name +
                               "' is written as a plain GUID: the table has another AutoNumber, and Access keeps "
                               "one a table.");
        }
    // An Access file keeps no mark of its own for this: a field read back
    // from it is not marked updatable.
    if (!updatable.empty())
      conv.notes.push_back("Table '" + table.name + "': the updatable mark of field" +
                           (updatableCount == 1 ? " " : "s ") + updatable +
                           " is not written (an Access file keeps no such mark).");
    AddProperties(td->GetProperties(), TableBuiltIns(), "table '" + table.name + "'", table.properties, conv);
    dao::Ref<dao::Indexes> indexes = td->GetIndexes();
    const int32_t indexCount = indexes->Count();
    for (int32_t x = 0; x < indexCount; ++x) {
      dao::Ref<dao::Index> ix = indexes->Item(x);
      if (ix->Foreign()) continue;  // made by the writer for each enforced relationship
      dao::Ref<dao::Fields> keyFields = ix->GetFields();
      std::vector<IndexColumn> columns;
      for (int32_t k = 0; k < keyFields->Count(); ++k) {
        dao::Ref<dao::Field> kf = keyFields->Item(k);
        columns.push_back({kf->Name(), (kf->Attributes() & dao::dbDescending) != 0});
      }
      // The primary key is held apart from the other indexes as a bare list of names, which has no
      // room for a direction. The test for an empty key lets the first index marked primary win; a
      // further one falls through and is kept as an ordinary index.
      if (ix->Primary() && table.primaryKey.empty()) {
        // Remembers where the key stood among the kept indexes: for the order a, primary key, b
        // this is 1, as only a has been added so far.
        table.primaryKeyAt = table.indexes.size();
        for (const IndexColumn& col : columns) {
          table.primaryKey.push_back(col.name);
          if (col.descending)
            conv.notes.push_back("Table '" + table.name + "': the primary key's field '" + col.name +
                                 "' is written ascending (an Access primary key is kept in ascending order).");
        }
        if (Lower(ix->Name()) != "primarykey")
          conv.notes.push_back("Table '" + table.name + "': the primary key '" + ix->Name() +
                               "' is written under the name Access gives it, PrimaryKey.");
        continue;
      }
      JetIndex index;
      index.name = ix->Name();
      index.columns = std::move(columns);
      index.unique = ix->Unique();
      index.required = ix->Required();
      table.indexes.push_back(std::move(index));
    }
    // Both lists grow in the same step and only for tables that were not skipped, which keeps
    // their positions matched.
    conv.database.tables.push_back(std::move(table));
    conv.columns.push_back(std::move(plans));
  }

  dao::Ref<dao::Relations> relations = db.GetRelations();
  for (int32_t r = 0; r < relations->Count(); ++r) {
    dao::Ref<dao::Relation> rel = relations->Item(r);
    JetRelationship out;
    out.name = rel->Name();
    out.table = rel->Table();
    out.foreignTable = rel->ForeignTable();
    dao::Ref<dao::Fields> pairs = rel->GetFields();
    for (int32_t k = 0; k < pairs->Count(); ++k) {
      dao::Ref<dao::Field> f = pairs->Item(k);
      // The first name is the field in the relation's table, the second the one in the foreign
      // table. UniqueOn depends on that order.
      out.columns.emplace_back(f->Name(), f->ForeignName());
    }
    const int32_t a = rel->Attributes();
    out.enforced = !(a & dao::dbRelationDontEnforce);
    out.cascadeUpdates = (a & dao::dbRelationUpdateCascade) != 0;
    out.cascadeDeletes = (a & dao::dbRelationDeleteCascade) != 0;
    out.oneToOne = (a & dao::dbRelationUnique) != 0;
    if (!out.enforced && (out.cascadeUpdates || out.cascadeDeletes)) {
      // Access refuses cascades on a relation it does not enforce; such a
      // relation cascades nothing anyway.
      out.cascadeUpdates = out.cascadeDeletes = false;
      conv.notes.push_back("Relation '" + out.name +
                           "': it is not enforced, so its cascade flags are not written (they have no effect).");
    }
    // The demotion changes only the kind of the relation: its fields, its enforcement and its
    // cascades stay as set above.
    if (out.oneToOne && !UniqueOn(conv.database, out.foreignTable, out.columns)) {
      out.oneToOne = false;
      conv.notes.push_back("Relation '" + out.name +
                           "' is written as one-to-many: Access makes a relation "
                           "one-to-one only when table '" +
                           out.foreignTable + "' has a unique index on exactly its fields.");
    }
    if (a & (dao::dbRelationLeft | dao::dbRelationRight | dao::dbRelationInherited))
      conv.notes.push_back("Relation '" + out.name +
                           "': its join kind (left or right) and inherited flag are not written; the relation "
                           "and its rule are.");
    conv.database.relationships.push_back(std::move(out));
  }

  dao::Ref<dao::QueryDefs> queries = db.GetQueryDefs();
  for (int32_t q = 0; q < queries->Count(); ++q) {
    dao::Ref<dao::QueryDef> qd = queries->Item(q);
    const std::string name = qd->Name();
    // A connect string makes a pass-through query: its text is another
    // database's, written unread. Without one the text is Jet's (a
    // data-definition statement too) and must be a query Jet reads.
    std::string connect;
    // A query object without a Connect property throws here, which is taken as an empty connect
    // string.
    try {
      connect = qd->GetProperties()->Item(std::string("Connect"))->Value().ToText();
    } catch (const ole::EOleException&) {
    }
    if (connect.empty()) {
      // The texts must match character for character. If the description changed the query's text,
      // the old connect string is not applied and the new text is read as a Jet query below.
      auto kept = passThrough.find(Lower(name));
      if (kept != passThrough.end() && kept->second.first == qd->SQL()) connect = kept->second.second;
    }
    // The rows are thrown away: the call serves to find out whether the text can be read. A
    // failure loses this one query and the loop goes on with the next.
    if (connect.empty()) try {
        (void)QueryRows(qd->SQL());
      } catch (const std::exception& e) {
        conv.losses.push_back("Query '" + name + "' is not written: " + e.what() + ".");
        continue;
      }
    std::vector<Property> props;
    AddProperties(qd->GetProperties(), QueryBuiltIns(), "query '" + name + "'", props, conv);
    conv.database.queries.push_back({name, qd->SQL(), std::move(props), connect});
  }
  return conv;
}

// Needs all 16 bytes, which CellInto checks before calling. Bytes 00 to 0F in order give
// {03020100-0504-0706-0809-0A0B0C0D0E0F}: the first three groups are turned round, the last two
// stay in order.
std::string GuidText(const std::string& b) {
  // Stored as Windows lays out a GUID: the first three groups little-endian.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  char buf[4];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b[order[i]]));
    out += buf;
  }
  return out + "}";
}

// The text of `v`, made present, for a value to be written into it in
// place: its storage is reused row after row.
std::string& Present(Value& v) {
  if (!v) v.emplace();
  return *v;
}

void IntegerInto(int64_t n, Value& out) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 characters hold every 64-bit number
  Present(out).assign(buf, end);
}

// One stored value as the text WriteJet4 takes for the column, into `out`.
void CellInto(const dao::Cell& cell, const ColumnPlan& col, const std::string& table, size_t row, Value& out,
              int64_t& nullsAsNo) {
  // Makes the exception without throwing it, so that each caller writes `throw fail(...)` and the
  // path visibly ends there. Row numbers count from 1 within the table.
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error("table '" + table + "', row " + std::to_string(row) + ", column '" + col.name +
                              "': " + what);
  };
  switch (cell.kind) {
    case dao::Cell::Null:
      // Whether a Null in a Yes/No column is refused or merely counted is left to the caller,
      // which knows the options; here it is only reported through `nullsAsNo`.
      if (col.type == JetType::Boolean) ++nullsAsNo;
      out.reset();
      return;
    case dao::Cell::Integer:
      switch (col.type) {
        case JetType::Boolean:
          Present(out).assign(cell.integer != 0 ? "1" : "0");
          return;
        case JetType::DateTime:
          // A whole number in a date column is a day number: 0 gives "1899-12-30 00:00:00" and 1
          // the day after.
          if (!access_engine::JetDateText(static_cast<double>(cell.integer), Present(out)))
            throw fail("the day number " + std::to_string(cell.integer) + " lies outside the years 100 to 9999");
          return;
        case JetType::Binary:
        case JetType::OLE:
        case JetType::GUID:
          throw fail("a number where the field holds " + std::string(col.type == JetType::GUID ? "a GUID" : "bytes"));
        default:
          // Decimal digits serve the number types as well as Text and Memo, so one path covers
          // them.
          IntegerInto(cell.integer, out);
          return;
      }
    case dao::Cell::Real:
      switch (col.type) {
        case JetType::Boolean:
          Present(out).assign(cell.real != 0 ? "1" : "0");
          return;
        case JetType::Byte:
        case JetType::Integer:
        case JetType::Long:
          // A fraction is refused, not rounded: 3.0 passes and 3.5 throws. NaN differs from itself
          // and so fails the first test. The bound of 9.2e18 lies just under 2^63, about 9.223e18,
          // so the cast below cannot overflow.
          if (std::nearbyint(cell.real) != cell.real || std::fabs(cell.real) > 9.2e18)
            throw fail("the value " + RealText(cell.real) + " is not a whole number");
          IntegerInto(static_cast<int64_t>(cell.real), out);
          return;
        case JetType::Currency:
        case JetType::Decimal: {
          // Currency has a fixed four decimals, whereas a Decimal keeps what its plan says. For
          // 0.12345 in a Currency column the row fails with a message, since writing 0.1235 would
          // change the value.
          const int scale = col.type == JetType::Currency ? 4 : col.scale;
          if (!ScaledText(cell.real, scale, Present(out)))
            throw fail("the value " + RealText(cell.real) + " has more than the " + std::to_string(scale) +
                       " decimals the field keeps");
          return;
        }
        case JetType::DateTime:
          if (!access_engine::JetDateText(cell.real, Present(out)))
            throw fail("the day number " + RealText(cell.real) + " lies outside the years 100 to 9999");
          return;
        case JetType::Binary:
        case JetType::OLE:
        case JetType::GUID:
          throw fail("a number where the field holds " + std::string(col.type == JetType::GUID ? "a GUID" : "bytes"));
        default:
          Present(out) = RealText(cell.real);
          return;
      }
    case dao::Cell::Text:
      // Text passes through unchanged whatever the column's type, so a date, number or GUID that
      // arrives as text is neither parsed nor checked at this point.
      Present(out).assign(cell.bytes);
      return;
    case dao::Cell::Blob:
      // Text and Memo columns take a blob's bytes as they are, without any conversion of
      // characters.
      if (col.type == JetType::Binary || col.type == JetType::OLE || col.type == JetType::Text ||
          col.type == JetType::Memo) {
        Present(out).assign(cell.bytes);
        return;
      }
      // A blob of any other length in a GUID column falls through to the error below.
      if (col.type == JetType::GUID && cell.bytes.size() == 16) {
        Present(out) = GuidText(cell.bytes);
        return;
      }
      throw fail("bytes where the field holds a " + std::string(col.type == JetType::GUID ? "GUID" : "number"));
  }
  // Every kind handled above returns or throws, so this is reached only for a kind the switch does
  // not name, which is written as Null.
  out.reset();
}

}  // namespace

// A missing file, or one that is not an Access file, has version -1 and so does not count as
// newer.
bool IsNewerAceFile(const std::string& path) { return AccessVersionByte(path) >= 4; }

// An existing Access file decides by its content, whatever its name: a file called "a.mdb" with
// version byte 2 gives Ace12. Version 0, Jet 3, moves up to Jet4, and versions above 3 come down
// to Ace14. Only when there is no such file does the suffix choose, with anything but ".accdb"
// giving Jet4.
FileFormat FormatOf(const std::string& path) {
  const int version = AccessVersionByte(path);
  if (version >= 3) return FileFormat::Ace14;
  if (version == 2) return FileFormat::Ace12;
  if (version >= 0) return FileFormat::Jet4;
  return EndsWith(path, ".accdb") ? FileFormat::Ace12 : FileFormat::Jet4;
}

// Runs the same conversion as a write would and keeps only the losses, so both report alike. No
// rows are read, which means that Nulls in Yes/No fields do not show up in this list.
std::vector<std::string> AccessLosses(const std::string& built, const std::string& from) {
  const PassThroughQueries passThrough = PassThroughQueriesOf(from);
  dao::Ref<dao::Database> db = sqlite_engine::OpenSqliteDatabase(built, false, true);
  Conversion conv;
  try {
    conv = Convert(*db, passThrough);
  } catch (...) {
    dao::CloseAfterError(db);
    throw;
  }
  db->Close();
  return conv.losses;
}

// Lifts the counters of the SQLite file `scratch` to those of the Access file and never lowers
// one. With 12 in the Access file, a scratch counter of 7 becomes 12 and one of 20 stays, so
// numbers given out before are not given out again.
void KeepAutonumberCounters(const std::string& accessFile, const std::string& scratch) {
  std::map<std::string, int64_t> counters;  // lower-case table name: last number given out
  {
    dao::Ref<dao::Database> db = access_engine::OpenAccessDatabase(accessFile);
    dao::Ref<dao::TableDefs> tables = db->GetTableDefs();
    for (int32_t t = 0; t < tables->Count(); ++t) {
      dao::Ref<dao::TableDef> td = tables->Item(t);
      if (td->Attributes() & dao::dbSystemObject) continue;
      // A table whose counter is 0 or less has nothing to carry over and is left out.
      const int64_t last = td->GetProperties()->Item(std::string("LastAutoNumber"))->Value().ToInt64();
      if (last > 0) counters[Lower(td->Name())] = last;
    }
    db->Close();
  }
  if (counters.empty()) return;
  sqlite_engine::Connection raw(scratch, SQLITE_OPEN_READWRITE);
  // SQLite makes this table together with the first AUTOINCREMENT table. Where it is absent there
  // is no counter to raise, and the queries below would fail on the missing table.
  if (raw.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'") == 0) return;
  // The updates are gathered first and run once the SELECT has ended, so the table is not changed
  // under its own reader. The names keep the spelling of sqlite_sequence, since the UPDATE
  // compares them exactly.
  std::vector<std::pair<std::string, int64_t>> raise;
  {
    sqlite_engine::Statement seq(raw.Get(), "SELECT name, seq FROM sqlite_sequence");
    while (seq.Step()) {
      auto it = counters.find(Lower(seq.Text(0)));
      if (it == counters.end()) continue;
      if (it->second > seq.Int(1)) raise.emplace_back(seq.Text(0), it->second);
      // Removed even when no raise is needed: what remains in the map afterwards is just the
      // tables without a sequence row.
      counters.erase(it);
    }
  }
  // A table whose rows are all gone has no sequence row yet.
  for (const auto& [lower, last] : counters) {
    // The row is copied from the schema, which gives the name in its true spelling. A table that
    // is missing from the scratch file, or whose definition does not say AUTOINCREMENT, selects
    // nothing, and so nothing is inserted.
    sqlite_engine::Statement add(raw.Get(),
                                 "INSERT INTO sqlite_sequence (name, seq) SELECT name, ? FROM sqlite_schema WHERE "
                                 "type = 'table' AND lower(name) = ? AND sql LIKE '%AUTOINCREMENT%'");
    add.Bind(1, last);
    add.Bind(2, lower);
    add.Step();
  }
  for (const auto& [name, last] : raise) {
    sqlite_engine::Statement set(raw.Get(), "UPDATE sqlite_sequence SET seq = ? WHERE name = ?");
    set.Bind(1, last);
    set.Bind(2, name);
    set.Step();
  }
  raw.Close();
}

// A zero at that offset proves nothing by itself, so the file must also pass as an Access file.
bool IsJet3File(const std::string& path) {
  const std::string head = Head(path, 32);
  return !head.empty() && access_engine::IsAccessFile(path) && head.size() > 0x14 && head[0x14] == 0;
}

// The IgnoreNulls flag of each index of the Access file `from` that the
// database to write holds as well: same table, same name, same fields in
// the same order and directions. The description has no place for the
// flag, so a file written anew keeps it.
void KeepIndexFlags(const std::string& from, JetDatabase& database) {
  dao::Ref<dao::Database> db = access_engine::OpenAccessDatabase(from);
  dao::Ref<dao::TableDefs> tables = db->GetTableDefs();
  for (int32_t t = 0; t < tables->Count(); ++t) {
    dao::Ref<dao::TableDef> td = tables->Item(t);
    if (td->Attributes() & dao::dbSystemObject) continue;
    auto table = std::find_if(database.tables.begin(), database.tables.end(),
                              [&](const JetTable& j) { return Lower(j.name) == Lower(td->Name()); });
    if (table == database.tables.end()) continue;
    dao::Ref<dao::Indexes> indexes = td->GetIndexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      dao::Ref<dao::Index> ix = indexes->Item(i);
      // Convert sets the primary key apart and passes over foreign indexes, so these would have no
      // counterpart to mark among the table's indexes.
      if (!ix->IgnoreNulls() || ix->Primary() || ix->Foreign()) continue;
      std::vector<IndexColumn> columns;
      dao::Ref<dao::Fields> fields = ix->GetFields();
      for (int32_t k = 0; k < fields->Count(); ++k) {
        dao::Ref<dao::Field> f = fields->Item(k);
        columns.push_back({Lower(f->Name()), (f->Attributes() & dao::dbDescending) != 0});
      }
      for (JetIndex& j : table->indexes) {
        // The test of the counts must come before the loop below, which reads j.columns at each
        // position of `columns`.
        if (Lower(j.name) != Lower(ix->Name()) || j.columns.size() != columns.size()) continue;
        bool same = true;
        for (size_t k = 0; k < columns.size(); ++k)
          same =
              same && Lower(j.columns[k].name) == columns[k].name && j.columns[k].descending == columns[k].descending;
        if (same) j.ignoreNulls = true;
      }
    }
  }
  db->Close();
}

// The property blob of the MSysDb object of the Access file `from` (the
// database's own properties), or empty when it has none.
std::string DatabaseProperties(const std::string& from) {
  const access_engine::extract::RawSchema raw =
      access_engine::extract::ReadRawSchema(from, access_engine::GetReadTimeout());
  const access_engine::extract::RawRows& objects = raw.objects;
  const int name = objects.Column("Name"), type = objects.Column("Type"), props = objects.Column("LvProp");
  // Name and Type both have to match, so another kind of object called MSysDb is not mistaken for
  // it. An entry without a blob gives the same empty text as no entry at all. The blob is handed
  // on as raw bytes, undecoded.
  for (size_t r = 0; r < objects.rows.size(); ++r)
    if (objects.Get(r, name) == std::optional<std::string>("MSysDb") &&
        objects.Get(r, type) == std::optional<std::string>("2"))
      return objects.Get(r, props).value_or("");
  return "";
}

// Whatever the description alone can decide is settled before WriteJet4 starts. Problems in the
// rows appear only while it pulls them, when the row source throws from inside that call. With
// `trial` set the same work goes to a temporary path, and the target's content is not written.
void WriteAccessFromSqlite(const std::string& built, const std::string& target, const AccessCopyOptions& options) {
  // `keepFrom` takes precedence; `queriesFrom` counts only when it is an Access file, and
  // otherwise no pass-through query is carried over. This is read before anything is written, so
  // the source may be the very file that is about to be replaced.
  const PassThroughQueries passThrough = PassThroughQueriesOf(
      !options.keepFrom.empty()                                                          ? options.keepFrom
      : !options.queriesFrom.empty() && access_engine::IsAccessFile(options.queriesFrom) ? options.queriesFrom
                                                                                         : std::string());
  dao::Ref<dao::Database> db = sqlite_engine::OpenSqliteDatabase(built, false, true);
  Conversion conv;
  try {
    conv = Convert(*db, passThrough);
  } catch (const WriteError& e) {
    // A WriteError from the conversion names a field but not the file, so it is closed off and
    // thrown again with the target's name. Other exceptions pass unchanged.
    dao::CloseAfterError(db);
    Refuse(target, e.what());
  } catch (...) {
    dao::CloseAfterError(db);
    throw;
  }
  // Covers losses in the description only. A Null in a Yes/No column is found later, while rows
  // stream, and is refused in the row source.
  if (options.refuseLoss && !conv.losses.empty()) {
    dao::CloseAfterError(db);
    std::string all;
    for (const std::string& l : conv.losses) all += (all.empty() ? "" : " ") + l;
    Refuse(target, "the Access file would leave out what the description holds, and refusing losses was asked: " + all +
                       " Nothing was written");
  }
  // Given before the write begins, so the caller hears them even if the write then fails. The
  // counts of Nulls can follow only at the end.
  if (options.note) {
    for (const std::string& n : conv.notes) options.note(n);
    for (const std::string& n : conv.losses) options.note(n);
    // An Access 2013 or later file replaced by create or transfer: the
    // new file is one of the newest kind written here.
    if (IsNewerAceFile(options.kindOf.empty() ? target : options.kindOf))
      options.note("'" + target + "' is an Access 2013 or later file; it is replaced by an Access 2010 (ACE 14) file.");
  }

  if (!options.keepFrom.empty()) {
    // Needs the converted tables to search in, hence after Convert, and has to be done before
    // WriteJet4 receives the description.
    KeepIndexFlags(options.keepFrom, conv.database);
    conv.database.databaseProperties = DatabaseProperties(options.keepFrom);
  }

  // Each AutoNumber goes on where the built file's counter stands (rows
  // since deleted included), as it would in the SQLite file.
  {
    // A second, read-only connection to the built file, because this counter table is read by
    // plain SQL. A table without a row in it keeps the lastAutonumber it was created with.
    sqlite_engine::Connection raw(built, SQLITE_OPEN_READONLY);
    if (raw.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'") > 0) {
      for (JetTable& t : conv.database.tables) {
        sqlite_engine::Statement seq(raw.Get(), "SELECT seq FROM sqlite_sequence WHERE name = ?");
        seq.Bind(1, t.name);
        if (seq.Step()) t.lastAutonumber = seq.Int(0);
      }
    }
  }

  // The rows, table by table in the order WriteJet4 asks for them.
  std::vector<std::string> names;
  // The reader gets the names in the order of database.tables, so its tables arrive in step with
  // the numbers WriteJet4 passes. The reader moves only forward: the writer must ask for tables in
  // rising order and skip none.
  for (const JetTable& t : conv.database.tables) names.push_back(t.name);
  std::unique_ptr<dao::RowReader> reader = db->ReadRows(names, true);
  // Stands for "no table yet", so that the first call opens a table and finishTable has nothing to
  // add up.
  size_t current = SIZE_MAX;
  size_t rowNumber = 0;
  std::vector<dao::Cell> cells;
  std::map<std::string, int64_t> nullsAsNo;  // "table.column" -> count
  std::vector<int64_t> counts;
  // Counting by column position while rows stream avoids building a "table.column" text for each
  // Null; the names are put together once, here, when a table is done.
  auto finishTable = [&] {
    if (current == SIZE_MAX) return;
    const auto& plans = conv.columns[current];
    for (size_t i = 0; i < plans.size() && i < counts.size(); ++i)
      if (counts[i] > 0) nullsAsNo[conv.database.tables[current].name + "." + plans[i].name] += counts[i];
  };
  RowSource source = [&](size_t table, Row& row) -> bool {
    // A new table number is the only sign that the last table ended. Its counts are added up
    // before `counts` is cleared for the next one.
    if (table != current) {
      finishTable();
      std::string name;
      std::vector<dao::SourceColumn> columns;
      int64_t declared = 0;
      // The name check catches a writer and a reader that have fallen out of step, which would
      // otherwise put one table's rows into another.
      if (!reader->NextTable(name, columns, declared) || Lower(name) != Lower(names[table]))
        throw std::runtime_error("the rows of table '" + names[table] + "' could not be read from the built database");
      current = table;
      rowNumber = 0;
      counts.assign(conv.columns[table].size(), 0);
    }
    if (!reader->NextRow(cells)) return false;
    ++rowNumber;
    const auto& plans = conv.columns[table];
    // The plans are matched to the cells by position alone, so a differing count stops the write.
    if (cells.size() != plans.size())
      throw std::runtime_error("table '" + names[table] + "': the built database gives " +
                               std::to_string(cells.size()) + " values for " + std::to_string(plans.size()) +
                               " fields");
    // The row is reused: at an unchanged width its values keep their storage, which Present then
    // writes into.
    row.resize(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
      // Starts at 0 for each cell, so after the call it tells whether this very cell was a Null in
      // a Yes/No column.
      int64_t nulls = 0;
      CellInto(cells[i], plans[i], names[table], rowNumber, row[i], nulls);
      if (nulls) {
        if (options.refuseLoss)
          throw std::runtime_error("table '" + names[table] + "', row " + std::to_string(rowNumber) + ", column '" +
                                   plans[i].name +
                                   "': a Null, which an Access Yes/No field cannot hold (it would be No), and "
                                   "refusing losses was asked");
        ++counts[i];
      }
    }
    return true;
  };

  WriteOptions write;
  write.replace = options.replace;
  write.format = FormatOf(options.kindOf.empty() ? target : options.kindOf);
  std::string path = target;
  vcl::TTempFile trial;
  if (options.trial) {
    // The temporary file reserves a name beside the target and is removed at once, so that
    // WriteJet4 creates the path itself with replacing turned off. `trial` is declared outside
    // this block so that it lives on through the write.
    vcl::MakeTempBeside(target, "trial", trial);
    ::unlink(trial.Path().c_str());
    path = trial.Path();
    write.replace = false;
  }
  try {
    // The source is called from within this call, so the reader, the plans and the built database
    // must all still be alive here.
    WriteJet4(path, conv.database, source, write);
  } catch (const WriteError& e) {
    dao::CloseAfterError(db);
    if (!options.trial) throw;
    // Named after the target the run would write.
    std::string text = e.what();
    // The message quotes the path that was written. Only its first mention is replaced, quotes
    // included, so the user reads the target's name and not that of the temporary file.
    const std::string from = "'" + path + "'";
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), "'" + target + "'");
    throw WriteError(text);
  }
  // No further table comes to trigger it for the last one, so its counts are added here; without
  // this its Nulls would go unreported.
  finishTable();
  db->Close();
  if (options.note)
    for (const auto& [column, count] : nullsAsNo)
      options.note("Field '" + column + "': " + std::to_string(count) + (count == 1 ? " Null" : " Nulls") +
                   " written as No (an Access Yes/No field holds no Null).");
}

}  // namespace access_writer
