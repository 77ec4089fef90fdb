#include "component/RebuildWays.h"

#include <algorithm>

#include "component/IndexFieldText.h"
#include "component/RebuildPlan.h"
#include "platform/vcl/Exceptions.h"

namespace {

// The first entries of a field's Properties collection are the engine's
// own; the ones after them are the user's.
constexpr int kFirstUserProperty = 20;

bool SameName(const std::string& a, const std::string& b) { return vcl::LowerCase(a) == vcl::LowerCase(b); }

// Marks a descending index field in the comparison (no name holds it).
constexpr const char* kDescending =
    "\x01"
    "desc";

struct PropInfo {
  std::string Name;
  int32_t Type = 0;
  ole::Variant Value;
  bool operator==(const PropInfo& o) const { return Name == o.Name && Type == o.Type && Value == o.Value; }
};

struct FieldInfo {
  std::string Name;
  int32_t Type = 0, Size = 0, Attributes = 0;
  bool Required = false;
  std::string DefaultValue, Rule, Text;
  std::vector<PropInfo> Props;
  bool Inherited = false;  // inherited from a parent table (the kInheritedFrom property)
};

struct IndexInfo {
  std::string Name;
  bool Primary = false, Unique = false, Required = false, Foreign = false;
  std::vector<std::string> Fields;
};

// The storage class a value keeps in a column of the type (the affinity
// of the engine's declared type): a change between two types of one class
// leaves every stored value as it is.
char StorageClass(int32_t type) {
  switch (type) {
    case dao::dbByte:
    case dao::dbInteger:
    case dao::dbLong:
    case dao::dbBigInt:
      return 'i';
    case dao::dbText:
    case dao::dbMemo:
    case dao::dbChar:
      return 't';
    case dao::dbSingle:
    case dao::dbDouble:
    case dao::dbFloat:
      return 'r';
    case dao::dbLongBinary:
      return 'b';
    default:
      return 'n';
  }
}

bool StoredAlike(int32_t a, int32_t b) { return StorageClass(a) == StorageClass(b); }

bool SameIndex(const IndexInfo& a, const IndexInfo& b) {
  if (a.Name != b.Name || a.Primary != b.Primary || a.Unique != b.Unique || a.Required != b.Required ||
      a.Fields.size() != b.Fields.size())
    return false;
  for (size_t i = 0; i < a.Fields.size(); ++i)
    if (!SameName(a.Fields[i], b.Fields[i])) return false;
  return true;
}

std::string StoredDescription(dao::TableDef& table) {
  try {
    // Find: most tables have no Description, and a raised "not found" per
    // table is a tenth of a rebuild of thousands of them.
    dao::Ref<dao::Property> p = table.GetProperties()->Find(std::string("Description"));
    return p ? p->Value().ToText() : "";
  } catch (const ole::EOleException& e) {
    if (e.Kind != ole::ErrorKind::MissingObject) throw;  // no Description: none
    return "";
  } catch (const ole::EVariantError&) {
    return "";
  }
}

}  // namespace

std::optional<std::string> InheritedFromOf(dao::Field& field) {
  dao::Ref<dao::Properties> props = field.GetProperties();
  const int count = props->Count();
  for (int p = kFirstUserProperty; p < count; ++p) {
    dao::Ref<dao::Property> prop = props->Item(p);
    if (SameName(prop->Name(), dao::kInheritedFrom)) return prop->Value().ToText();
  }
  return std::nullopt;
}

std::string FindStoredTable(dao::Database& db, const std::string& name) {
  dao::Ref<dao::TableDefs> tableDefs = db.GetTableDefs();
  const int count = tableDefs->Count();
  for (int i = 0; i < count; ++i) {
    std::string candidate = tableDefs->Item(i)->Name();
    if (SameName(candidate, name)) return candidate;
  }
  return "";
}

void TStoredTables::Reload(dao::Database& db) {
  byLower_.clear();
  dao::Ref<dao::TableDefs> tableDefs = db.GetTableDefs();
  const int count = tableDefs->Count();
  for (int i = 0; i < count; ++i) Made(tableDefs->Item(i)->Name());
}

std::string TStoredTables::Find(const std::string& name) const {
  auto it = byLower_.find(vcl::LowerCase(name));
  return it == byLower_.end() || it->second.empty() ? std::string() : it->second.front();
}

void TStoredTables::Made(const std::string& storedName) { byLower_[vcl::LowerCase(storedName)].push_back(storedName); }

void TStoredTables::Dropped(const std::string& storedName) {
  auto it = byLower_.find(vcl::LowerCase(storedName));
  if (it == byLower_.end()) return;
  std::vector<std::string>& names = it->second;
  names.erase(std::remove(names.begin(), names.end(), storedName), names.end());
  if (names.empty()) byLower_.erase(it);
}

void TStoredTables::Renamed(const std::string& was, const std::string& now) {
  if (was == now) return;
  if (SameName(was, now)) {
    std::vector<std::string>& names = byLower_[vcl::LowerCase(was)];
    std::replace(names.begin(), names.end(), was, now);
    return;
  }
  // Under another lower-case name it goes after the tables of that name.
  Dropped(was);
  Made(now);
}

TTableChange CompareTable(dao::TableDef& stored, const TTableDesc& desc, bool forceCopy) {
  TTableChange change;
  bool onlySettings = true;  // every reason to copy so far is a field setting that keeps values
  auto copy = [&](const std::string& why, bool keepsValues = false) {
    if (change.Way != TTableWay::Copy) change.Why = why;
    change.Way = TTableWay::Copy;
    onlySettings = onlySettings && keepsValues;
  };
  if (stored.Name() != desc.Name) copy("its name changes letter case");

  std::vector<FieldInfo> old, now;
  {
    dao::Ref<dao::Fields> fields = stored.GetFields();
    const int count = fields->Count();
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::Field> f = fields->Item(i);
      FieldInfo info{f->Name(),           f->Type(),           f->Size(),
                     f->Attributes(),     f->Required(),       f->DefaultValue(),
                     f->ValidationRule(), f->ValidationText(), {}};
      dao::Ref<dao::Properties> props = f->GetProperties();
      const int propCount = props->Count();
      for (int p = kFirstUserProperty; p < propCount; ++p) {
        dao::Ref<dao::Property> prop = props->Item(p);
        if (SameName(prop->Name(), dao::kInheritedFrom)) {
          info.Inherited = true;
          continue;
        }
        info.Props.push_back({prop->Name(), prop->Type(), prop->Value()});
      }
      old.push_back(std::move(info));
    }
  }
  for (int i = 0; i < desc.Fields.GetCount(); ++i) {
    const TFieldDesc& f = *desc.Fields.GetField(i);
    FieldInfo info{f.Name,           f.FieldType,      f.Size, f.Attributes, f.Required, f.DefaultValue,
                   f.ValidationRule, f.ValidationText, {}};
    for (int p = 0; p < f.PropCount && static_cast<size_t>(p) < f.Props.size(); ++p)
      if (SameName(f.Props[p].Name, dao::kInheritedFrom))
        info.Inherited = true;
      else
        info.Props.push_back({f.Props[p].Name, f.Props[p].PropType, f.Props[p].Value});
    now.push_back(std::move(info));
  }

  // A field named twice cannot be made in place; the engine refuses the
  // definition when it is copied, naming the field.
  for (size_t i = 0; i < now.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (SameName(now[i].Name, now[j].Name)) copy("the description names field '" + now[i].Name + "' twice");

  // Fields: the shared ones keep their order; new ones come after them.
  int lastOld = -1;
  bool added = false;
  for (const FieldInfo& n : now) {
    int at = -1;
    for (size_t i = 0; i < old.size(); ++i)
      if (SameName(old[i].Name, n.Name)) at = static_cast<int>(i);
    if (at < 0) {
      // Described as inherited but not there: its parent does not give it
      // (any more); the parent's field is what makes it.
      if (n.Inherited) continue;
      change.AddedFields.push_back(n.Name);
      added = true;
      continue;
    }
    const FieldInfo& o = old[static_cast<size_t>(at)];
    if (added || at < lastOld) copy("its fields change order");
    lastOld = at;
    if (o.Name != n.Name) copy("field '" + n.Name + "' changes letter case");
    // An inherited field has its parent's type: the parent changes it.
    if (!o.Inherited && (o.Type != n.Type || o.Size != n.Size))
      copy("field '" + n.Name + "' changes type or size", StoredAlike(o.Type, n.Type));
    if (!o.Inherited && o.Attributes != n.Attributes) copy("field '" + n.Name + "' changes attributes");
    if (o.Required != n.Required) copy("field '" + n.Name + "' changes whether it is required", true);
    if (o.DefaultValue != n.DefaultValue) copy("field '" + n.Name + "' changes its default value", true);
    if (o.Rule != n.Rule) copy("field '" + n.Name + "' changes its validation rule", true);
    if (o.Props != n.Props) copy("field '" + n.Name + "' changes its properties");
    if (o.Text != n.Text) change.NewValidationTexts.push_back(n.Name);
  }
  for (const FieldInfo& o : old) {
    bool kept = false;
    for (const FieldInfo& n : now) kept = kept || SameName(o.Name, n.Name);
    // A field the table inherits is its parents' to drop: one the
    // description of the table leaves out stays while a parent has it.
    if (!kept && !o.Inherited) change.DroppedFields.push_back(o.Name);
  }

  // Indexes: the primary key stays as it is or the table is copied; others
  // are dropped and added by themselves. An index the engine made for a
  // relation belongs to the relation unless the description names it.
  std::vector<IndexInfo> storedIndexes, describedIndexes;
  {
    dao::Ref<dao::Indexes> indexes = stored.GetIndexes();
    const int count = indexes->Count();
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::Index> ix = indexes->Item(i);
      IndexInfo info{ix->Name(), ix->Primary(), ix->Unique(), ix->Required(), ix->Foreign(), {}};
      dao::Ref<dao::Fields> fields = ix->GetFields();
      for (int k = 0; k < fields->Count(); ++k) {
        dao::Ref<dao::Field> f = fields->Item(k);
        info.Fields.push_back(f->Name() + ((f->Attributes() & dao::dbDescending) ? kDescending : ""));
      }
      storedIndexes.push_back(std::move(info));
    }
  }
  for (int i = 0; i < desc.Indexes.GetCount(); ++i) {
    const TIndexDesc& ix = *desc.Indexes.GetIndex(i);
    IndexInfo info{ix.Name, ix.Primary, ix.Unique, ix.Required, false, {}};
    std::vector<std::string> fieldNames;
    for (int f = 0; f < desc.Fields.GetCount(); ++f) fieldNames.push_back(desc.Fields.GetField(f)->Name);
    for (int k = 0; k < ix.Fields.GetCount(); ++k) {
      const TIndexFieldOrder order = ParseIndexFieldText(ix.Fields.GetField(k)->Name, fieldNames);
      info.Fields.push_back(order.Name + (order.Descending ? kDescending : ""));
    }
    describedIndexes.push_back(std::move(info));
  }
  const IndexInfo *oldKey = nullptr, *newKey = nullptr;
  for (const IndexInfo& ix : storedIndexes)
    if (ix.Primary) oldKey = &ix;
  for (const IndexInfo& ix : describedIndexes)
    if (ix.Primary) newKey = &ix;
  if ((oldKey == nullptr) != (newKey == nullptr) || (oldKey && !SameIndex(*oldKey, *newKey)))
    copy("its primary key changes");
  for (const IndexInfo& o : storedIndexes) {
    if (o.Primary) continue;
    const IndexInfo* n = nullptr;
    for (const IndexInfo& d : describedIndexes)
      if (SameName(d.Name, o.Name)) n = &d;
    if (!n && o.Foreign) continue;
    if (!n || n->Primary || !SameIndex(o, *n)) change.DroppedIndexes.push_back(o.Name);
  }
  for (const IndexInfo& n : describedIndexes) {
    if (n.Primary) continue;
    const IndexInfo* o = nullptr;
    for (const IndexInfo& s : storedIndexes)
      if (SameName(s.Name, n.Name)) o = &s;
    if (!o || o->Primary || !SameIndex(*o, n)) change.AddedIndexes.push_back(n.Name);
  }

  const std::string wanted = vcl::Trim(desc.Description).empty() ? std::string() : desc.Description;
  change.DescriptionChanges = StoredDescription(stored) != wanted;

  if (change.Way != TTableWay::Copy &&
      (!change.DroppedFields.empty() || !change.AddedFields.empty() || !change.DroppedIndexes.empty() ||
       !change.AddedIndexes.empty() || !change.NewValidationTexts.empty() || change.DescriptionChanges))
    change.Way = TTableWay::Alter;
  if (forceCopy && change.Way == TTableWay::Alter) copy("the full copy was asked for");
  change.DefinitionOnly = change.Way == TTableWay::Copy && onlySettings && !forceCopy && change.AddedFields.empty() &&
                          change.DroppedFields.empty() && change.AddedIndexes.empty() && change.DroppedIndexes.empty();
  return change;
}

bool SameRelation(dao::Relation& stored, const TRelationDesc& desc) {
  if (!SameName(stored.Name(), desc.Name) || !SameName(stored.Table(), desc.Table) ||
      !SameName(stored.ForeignTable(), desc.ForeignTable) || stored.Attributes() != desc.Attributes)
    return false;
  dao::Ref<dao::Fields> fields = stored.GetFields();
  const int count = fields->Count();
  if (count != desc.Fields.GetCount()) return false;
  for (int i = 0; i < count; ++i) {
    dao::Ref<dao::Field> f = fields->Item(i);
    const TRelationField& pair = *desc.Fields.GetField(i);
    if (!SameName(f->Name(), pair.Name) || !SameName(f->ForeignName(), pair.ForeignName)) return false;
  }
  return true;
}

std::vector<std::string> InheritedTypeRefusals(dao::Database& db, const TDatabaseDesc& desc) {
  auto sizeMatters = [](int32_t type) {
    return type == dao::dbText || type == dao::dbBinary || type == dao::dbVarBinary || type == dao::dbChar;
  };
  // The first described table of each lower-case name, as a walk finds it.
  std::unordered_map<std::string, const TTableDesc*> describedByLower;
  for (int t = 0; t < desc.Tables.GetCount(); ++t)
    describedByLower.emplace(vcl::LowerCase(desc.Tables.GetTable(t)->Name), desc.Tables.GetTable(t));
  auto described = [&](const std::string& name) -> const TTableDesc* {
    auto it = describedByLower.find(vcl::LowerCase(name));
    return it == describedByLower.end() ? nullptr : it->second;
  };
  const TStoredTables storedTables(db);
  std::vector<std::string> out;
  for (int t = 0; t < desc.Tables.GetCount(); ++t) {
    const TTableDesc& td = *desc.Tables.GetTable(t);
    const std::string storedName = storedTables.Find(td.Name);
    if (storedName.empty()) continue;
    dao::Ref<dao::Fields> fields = db.GetTableDefs()->Item(storedName)->GetFields();
    for (int i = 0; i < td.Fields.GetCount(); ++i) {
      const TFieldDesc& fd = *td.Fields.GetField(i);
      dao::Ref<dao::Field> stored;
      std::string parents;
      try {
        stored = fields->Item(fd.Name);
        std::optional<std::string> inherited = InheritedFromOf(*stored);
        if (!inherited) continue;  // not inherited
        parents = *inherited;
      } catch (const ole::EOleException&) {
        continue;  // not stored
      }
      if (stored->Type() == fd.FieldType && (!sizeMatters(fd.FieldType) || stored->Size() == fd.Size)) continue;
      bool given = false, kept = false;
      size_t start = 0;
      while (start <= parents.size()) {
        size_t end = parents.find(',', start);
        if (end == std::string::npos) end = parents.size();
        const std::string parent = vcl::Trim(parents.substr(start, end - start));
        start = end + 1;
        const TTableDesc* pd = described(parent);
        // A parent of another schema keeps giving the field; a parent the
        // description drops, or whose field it drops, no longer does.
        if (!pd && storedTables.Find(parent).empty()) kept = true;
        for (int k = 0; pd && k < pd->Fields.GetCount(); ++k) {
          const TFieldDesc& pf = *pd->Fields.GetField(k);
          if (!SameName(pf.Name, fd.Name)) continue;
          kept = true;
          if (pf.FieldType == fd.FieldType && (!sizeMatters(fd.FieldType) || pf.Size == fd.Size)) given = true;
        }
      }
      if (given || !kept) continue;
      out.push_back("the field '" + td.Name + "." + fd.Name + "' is inherited from '" + parents +
                    "', whose field gives its type (" + TypeName(stored->Type(), stored->Size()) + "), so " +
                    TypeName(fd.FieldType, fd.Size) +
                    " cannot be given to it; describe it as the parent table's field is, or change the parent's "
                    "field (every table that inherits it follows)");
    }
  }
  return out;
}

void RefuseInheritedTypes(dao::Database& db, const TDatabaseDesc& desc) {
  const std::vector<std::string> refused = InheritedTypeRefusals(db, desc);
  if (refused.empty()) return;
  std::string list;
  for (const std::string& r : refused) list += (list.empty() ? "" : "; ") + r;
  throw vcl::Exception("Rebuild refused: " + list + ". Nothing was changed.");
}
