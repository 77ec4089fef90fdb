// A description as text, one object per line with every value spelled out,
// so that two descriptions compare as strings and a failure shows the lines
// that differ. Lists keep their order.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "Mclass/Mclass.h"

namespace desc_text {

// Control characters and quotes made visible, so a line break inside a
// value does not look like the next object.
inline std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string ValueText(const ole::Variant& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "vt=%u", v.Type());
  std::string out = buf;
  switch (v.Type()) {
    case ole::VT_R4:
    case ole::VT_R8:
    case ole::VT_DATE:
      std::snprintf(buf, sizeof buf, " %a", v.DoubleValue());
      return out + buf;
    case ole::VT_BSTR:
      return out + " " + Quote(v.StrValue());
    default:
      return out + " " + std::to_string(v.IntValue());
  }
}

inline std::string Text(const TDatabaseDesc& d) {
  std::ostringstream o;
  for (const TTableDesc* t : d.Tables.Items) {
    o << "table " << Quote(t->Name) << " description=" << Quote(t->Description) << "\n";
    for (const TFieldDesc* f : t->Fields.Items) {
      o << "  field " << Quote(f->Name) << " type=" << f->FieldType << " size=" << f->Size
        << " attributes=" << f->Attributes << " required=" << f->Required << " default=" << Quote(f->DefaultValue)
        << " rule=" << Quote(f->ValidationRule) << " text=" << Quote(f->ValidationText) << " props=" << f->PropCount
        << "\n";
      for (const TVariantRecord& p : f->Props)
        o << "    property " << Quote(p.Name) << " type=" << p.PropType << " " << ValueText(p.Value) << "\n";
    }
    for (const TIndexDesc* x : t->Indexes.Items) {
      o << "  index " << Quote(x->Name) << " primary=" << x->Primary << " required=" << x->Required
        << " unique=" << x->Unique << " fields=";
      for (const TIndexField* f : x->Fields.Items) o << Quote(f->Name) << ",";
      o << "\n";
    }
  }
  for (const TRelationDesc* r : d.Relations.Items) {
    o << "relation " << Quote(r->Name) << " table=" << Quote(r->Table) << " foreign=" << Quote(r->ForeignTable)
      << " attributes=" << r->Attributes << " fields=";
    for (const TRelationField* f : r->Fields.Items) o << Quote(f->Name) << "->" << Quote(f->ForeignName) << ",";
    o << "\n";
  }
  for (const TQueryDesc* q : d.Queries.Items)
    o << "query " << Quote(q->Name) << " sql=" << Quote(q->SQL) << " description=" << Quote(q->Description) << "\n";
  return o.str();
}

}  // namespace desc_text
