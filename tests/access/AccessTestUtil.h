// Helpers shared by the Access engine tests: fixture paths, scratch copies
// of fixtures, and a compact text form of a schema for comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MDao/MDao.h"
#include "support/TempDir.h"

namespace access_test {

inline std::string Fixture(const std::string& name) { return std::string(SCHEMORA_FIXTURES) + "/access/" + name; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

using ScratchDir = ::TempDir;

inline bool IsSystem(int32_t attributes) { return (attributes & dao::dbSystemObject) != 0; }

// Every user table with its fields, indexes and index fields, every
// relation and query, one line each: a complete picture of what an import
// would read, for comparing two opens of the same file.
inline std::string SchemaText(dao::Database& db) {
  std::ostringstream s;
  auto tables = db.GetTableDefs();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    auto t = tables->Item(i);
    s << "table " << t->Name() << " " << t->Attributes() << "\n";
    auto fields = t->GetFields();
    for (int32_t j = 0; j < fields->Count(); ++j) {
      auto f = fields->Item(j);
      s << "  field " << f->Name() << " " << f->Type() << " " << f->Size() << " " << f->Attributes() << " "
        << f->Required() << " [" << f->DefaultValue() << "]";
      auto props = f->GetProperties();
      for (int32_t k = 20; k < props->Count(); ++k) {
        auto p = props->Item(k);
        s << " " << p->Name() << ":" << p->Type() << "=" << p->Value().ToText();
      }
      s << "\n";
    }
    auto indexes = t->GetIndexes();
    for (int32_t j = 0; j < indexes->Count(); ++j) {
      auto x = indexes->Item(j);
      s << "  index " << x->Name() << " " << x->Primary() << x->Unique() << x->Required() << x->Foreign();
      auto xf = x->GetFields();
      for (int32_t k = 0; k < xf->Count(); ++k) s << " " << xf->Item(k)->Name() << "/" << xf->Item(k)->Attributes();
      s << "\n";
    }
  }
  auto rels = db.GetRelations();
  for (int32_t i = 0; i < rels->Count(); ++i) {
    auto r = rels->Item(i);
    s << "relation " << r->Name() << " " << r->Table() << " " << r->ForeignTable() << " " << r->Attributes();
    auto rf = r->GetFields();
    for (int32_t k = 0; k < rf->Count(); ++k) s << " " << rf->Item(k)->Name() << "=" << rf->Item(k)->ForeignName();
    s << "\n";
  }
  auto queries = db.GetQueryDefs();
  for (int32_t i = 0; i < queries->Count(); ++i) {
    auto q = queries->Item(i);
    s << "query " << q->Name() << "\n" << q->SQL() << "\n";
  }
  return s.str();
}

}  // namespace access_test
