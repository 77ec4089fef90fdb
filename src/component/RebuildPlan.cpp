#include "component/RebuildPlan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/RebuildWays.h"

std::string TypeName(int32_t type, int32_t size) {
  switch (type) {
    case dao::dbBoolean:
      return "Boolean";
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
      return "Date";
    case dao::dbBinary:
      return "Binary(" + std::to_string(size) + ")";
    case dao::dbText:
      return "Text(" + std::to_string(size) + ")";
    case dao::dbLongBinary:
      return "LongBinary";
    case dao::dbMemo:
      return "Memo";
    case dao::dbGUID:
      return "GUID";
    case dao::dbBigInt:
      return "BigInt";
    case dao::dbVarBinary:
      return "VarBinary(" + std::to_string(size) + ")";
    case dao::dbChar:
      return "Char(" + std::to_string(size) + ")";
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

// The kinds whose columns store a well-formed number given as text as a
// number (INTEGER, NUMERIC and REAL affinity).
bool NumericStorage(int32_t type) {
  switch (type) {
    case dao::dbText:
    case dao::dbMemo:
    case dao::dbChar:
    case dao::dbLongBinary:
      return false;
    default:
      return true;
  }
}

namespace {

bool IsSystemTable(int32_t attributes) { return (attributes & dao::dbSystemObject) != 0; }
bool SameName(const std::string& a, const std::string& b) { return vcl::LowerCase(a) == vcl::LowerCase(b); }

bool SizeMatters(int32_t type) {
  return type == dao::dbText || type == dao::dbBinary || type == dao::dbVarBinary || type == dao::dbChar;
}

struct FieldInfo {
  std::string Name;
  int32_t Type = 0;
  int32_t Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string Expression;  // a calculated field's
};

// The Expression property of a stored field (a calculated field), empty
// when it has none.
std::string StoredExpression(dao::Field& f) {
  try {
    // Find: most fields have no Expression, and a raised "not found" per
    // field costs more than the rest of reading it.
    dao::Ref<dao::Property> p = f.GetProperties()->Find(std::string("Expression"));
    return p ? vcl::Trim(p->Value().ToText()) : std::string();
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string DescribedExpression(const TFieldDesc& f) {
  for (int p = 0; p < f.PropCount && static_cast<size_t>(p) < f.Props.size(); ++p)
    if (SameName(f.Props[static_cast<size_t>(p)].Name, "Expression")) {
      try {
        return vcl::Trim(f.Props[static_cast<size_t>(p)].Value.ToText());
      } catch (const std::exception&) {
        return std::string();
      }
    }
  return std::string();
}

// Whether the database would compute `field` of the described table
// itself; when it cannot be asked, it is taken to (the values are then
// named as lost rather than lost unnamed).
bool Computes(dao::Database& db, const TTableDesc& table, const std::string& field) {
  try {
    dao::Ref<dao::TableDef> def = db.CreateTableDef(table.Name);
    for (const TFieldDesc* f : table.Fields.Items) {
      dao::Ref<dao::Field> made = def->CreateField(f->Name, f->FieldType, f->Size);
      made->SetAttributes(f->Attributes);
      AddFieldProperties(*made, table, *f);
      def->GetFields()->Append(made);
    }
    return db.ComputesField(*def, field);
  } catch (const std::exception&) {
    return true;
  }
}

struct TableInfo {
  std::string Name;
  std::vector<FieldInfo> Fields;
};

const FieldInfo* FindField(const std::vector<FieldInfo>& fields, const std::string& name) {
  for (const FieldInfo& f : fields)
    if (SameName(f.Name, name)) return &f;
  return nullptr;
}

// Counts through the object model. A table's rows come from its
// "RecordCount" property, the values of a field from a read-only count
// query whose result the database returns (QueryValue). Every name in those
// queries is quoted, and each column is named with its table, so a name
// that is a keyword or holds a quote is still read as a name. An engine that
// cannot return a query's result leaves those counts unknown ("?").
class Counter {
 public:
  explicit Counter(dao::Database& db) : db_(db) {}
  std::optional<int64_t> Rows(const std::string& table) {
    return db_.GetTableDefs()->Item(table)->GetProperties()->Item("RecordCount")->Value().ToInt64();
  }
  // Non-null values of a field.
  std::optional<int64_t> Values(const std::string& table, const std::string& field) {
    return Count("SELECT count(" + Column(table, field) + ") FROM " + Quote(table));
  }
  std::optional<int64_t> Nulls(const std::string& table, const std::string& field) {
    return Count("SELECT count(*) FROM " + Quote(table) + " WHERE " + Column(table, field) + " IS NULL");
  }
  // Values longer than `size`, measured as the new field's length check
  // measures them (characters of text, bytes of binary values).
  // Text values that a column of numeric affinity would store as a number
  // whose text differs ('0171' becomes 171): well-formed numbers only, as
  // SQLite converts them.
  std::optional<int64_t> Converted(const std::string& table, const std::string& field) {
    const std::string c = Column(table, field);
    return Count("SELECT count(*) FROM " + Quote(table) + " WHERE typeof(" + c + ") = 'text' AND trim(" + c +
                 ") GLOB '*[0-9]*' AND trim(" + c + ") NOT GLOB '*[^0-9.eE+-]*' AND CAST(CAST(" + c +
                 " AS NUMERIC) AS TEXT) <> " + c + " COLLATE BINARY");
  }
  // Rows of the foreign table whose fields are all set and match no row of
  // the primary table: the rows a new relation would refuse.
  std::optional<int64_t> Orphans(const std::string& primary, const std::string& foreign,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string notNull, match;
    for (size_t k = 0; k < pairs.size(); ++k) {
      if (k) notNull += " AND ", match += " AND ";
      notNull += "c." + Quote(pairs[k].second) + " IS NOT NULL";
      match += "p." + Quote(pairs[k].first) + " = c." + Quote(pairs[k].second);
    }
    return Count("SELECT count(*) FROM " + Quote(foreign) + " AS c WHERE " + notNull +
                 " AND NOT EXISTS (SELECT 1 FROM " + Quote(primary) + " AS p WHERE " + match + ")");
  }
  // A value of another kind (a number, a date) is measured as its text,
  // which is what the new text field will hold; a server has no length of
  // a date.
  std::optional<int64_t> Longer(const std::string& table, const std::string& field, int32_t size, bool asText) {
    const std::string c = asText ? "CAST(" + Column(table, field) + " AS TEXT)" : Column(table, field);
    return Count("SELECT count(*) FROM " + Quote(table) + " WHERE length(" + c + ") > " + std::to_string(size));
  }

 private:
  static std::string Quote(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + '"';
  }
  static std::string Column(const std::string& table, const std::string& field) {
    return Quote(table) + "." + Quote(field);
  }
  std::optional<int64_t> Count(const std::string& sql) {
    if (!supported_) return std::nullopt;
    try {
      return db_.QueryValue(sql).ToInt64();
    } catch (const ole::EOleException& e) {
      // A count the database cannot make (a collation this program does
      // not have, say) stays unknown: what depends on it is reported as
      // possible, with the reason.
      if (e.ErrorCode == dao::Database::kNotSupported)
        supported_ = false;
      else if (Failure.empty())
        Failure = e.Message;
      return std::nullopt;
    }
  }

  dao::Database& db_;
  bool supported_ = true;

 public:
  // Why the first count that failed could not be made; empty when none did.
  std::string Failure;
};

std::string Number(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "?"; }
std::string Plural(const std::optional<int64_t>& n, const std::string& one, const std::string& many) {
  return Number(n) + " " + (n && *n == 1 ? one : many);
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// Whether a parent that gives the stored table's inherited field keeps it
// in the description (a parent the description does not name keeps it).
// The parents a stored table inherits from (its fields' InheritedFrom in the
// database) that the description drops: the table stays, with its rows and
// columns, and no longer inherits from them.
std::vector<std::string> DroppedParents(dao::Database& db, const TableInfo& table,
                                        const std::vector<TableInfo>& oldTables,
                                        const std::vector<TableInfo>& newTables) {
  std::vector<std::string> out;
  dao::Ref<dao::Fields> fields;
  try {
    fields = db.GetTableDefs()->Item(table.Name)->GetFields();
  } catch (const ole::EOleException&) {
    return out;
  }
  for (const FieldInfo& f : table.Fields) {
    std::string parents;
    try {
      std::optional<std::string> inherited = InheritedFromOf(*fields->Item(f.Name));
      if (!inherited) continue;
      parents = *inherited;
    } catch (const ole::EOleException&) {
      continue;
    }
    size_t start = 0;
    while (start <= parents.size()) {
      size_t end = parents.find(',', start);
      if (end == std::string::npos) end = parents.size();
      const std::string name = vcl::Trim(parents.substr(start, end - start));
      start = end + 1;
      bool stored = false, kept = false;
      for (const TableInfo& o : oldTables) stored = stored || SameName(o.Name, name);
      for (const TableInfo& n : newTables) kept = kept || SameName(n.Name, name);
      bool named = false;
      for (const std::string& p : out) named = named || SameName(p, name);
      if (stored && !kept && !named) out.push_back(name);
    }
  }
  return out;
}

bool ParentKeeps(TSchemora& schemora, dao::Database& db, const std::string& table, const std::string& field) {
  std::string parents;
  try {
    std::optional<std::string> inherited = InheritedFromOf(*db.GetTableDefs()->Item(table)->GetFields()->Item(field));
    if (!inherited) return true;
    parents = *inherited;
  } catch (const ole::EOleException&) {
    return true;
  }
  size_t start = 0;
  while (start <= parents.size()) {
    size_t end = parents.find(',', start);
    if (end == std::string::npos) end = parents.size();
    std::string name = vcl::Trim(parents.substr(start, end - start));
    start = end + 1;
    const TTableDesc* described = nullptr;
    for (int t = 0; t < schemora.DatabaseDesc->Tables.GetCount(); ++t)
      if (SameName(schemora.DatabaseDesc->Tables.GetTable(t)->Name, name))
        described = schemora.DatabaseDesc->Tables.GetTable(t);
    if (!described) return true;
    for (int f = 0; f < described->Fields.GetCount(); ++f)
      if (SameName(described->Fields.GetField(f)->Name, field)) return true;
  }
  return false;
}

}  // namespace

namespace {

// "unique on (Name, Date DESC)": what an index is, in the plan's words.
std::string IndexText(const TIndexDesc& ix) {
  std::string out = ix.Primary ? "primary key on (" : ix.Unique ? "unique on (" : "on (";
  for (int k = 0; k < ix.Fields.GetCount(); ++k) out += (k ? ", " : "") + ix.Fields.GetField(k)->Name;
  return out + ")";
}

// One line per index the rebuild adds, drops or changes on a kept table.
std::string IndexChanges(const std::string& table, const TTableChange& change, const TTableDesc& desc) {
  std::string out;
  auto added = [&](const std::string& name) {
    for (const std::string& a : change.AddedIndexes)
      if (SameName(a, name)) return true;
    return false;
  };
  auto describedIndex = [&](const std::string& name) -> const TIndexDesc* {
    for (int i = 0; i < desc.Indexes.GetCount(); ++i)
      if (SameName(desc.Indexes.GetIndex(i)->Name, name)) return desc.Indexes.GetIndex(i);
    return nullptr;
  };
  for (const std::string& name : change.DroppedIndexes) {
    const TIndexDesc* now = added(name) ? describedIndex(name) : nullptr;
    out += "  " + Pad(table + "." + name, 40) + (now ? " changed, now " + IndexText(*now) : " dropped") + "\n";
  }
  for (const std::string& name : change.AddedIndexes) {
    bool wasDropped = false;
    for (const std::string& d : change.DroppedIndexes) wasDropped = wasDropped || SameName(d, name);
    const TIndexDesc* now = describedIndex(name);
    if (!wasDropped && now) out += "  " + Pad(table + "." + name, 40) + " added, " + IndexText(*now) + "\n";
  }
  return out;
}

}  // namespace

namespace {
// The plan of a rebuild of `db` (named `fileName` in the text), read as the
// database stands.
TRebuildPlan AnalyseOpen(TSchemora& schemora, const std::string& fileName, dao::Database& db, bool lossesOnly);
}  // namespace

TRebuildPlan AnalyseRebuild(TSchemora& schemora, const std::string& fileName, bool lossesOnly) {
  OpenEngine();
  dao::Ref<dao::Database> db;
  {
    dao::Ref<dao::Workspace> workspace = DBEngine->Workspaces(0);
    db = workspace->OpenDatabase(fileName, false, true);
  }
  struct Closer {
    dao::Ref<dao::Database>& Db;
    ~Closer() {
      try {
        Db->Close();
      } catch (...) {
      }
    }
  } closer{db};
  return AnalyseOpen(schemora, fileName, *db, lossesOnly);
}

TRebuildPlan AnalyseRebuild(TSchemora& schemora, dao::Database& db, bool lossesOnly) {
  return AnalyseOpen(schemora, db.Name(), db, lossesOnly);
}

namespace {

// The dry run's reading of a rebuild: what the description does to each
// table, field, index, relation and query of the database, and what would
// stop it, collected per section and written out as the plan's text.
class TPlanAnalysis {
 public:
  TPlanAnalysis(TSchemora& schemora, dao::Database& db, bool lossesOnly)
      : schemora_(schemora), db_(db), lossesOnly_(lossesOnly), options_(schemora.RebuildOptions), counter_(db) {}

  TRebuildPlan Run(const std::string& fileName) {
    ReadTables();
    {
      // Once for each earlier table of the same name.
      std::unordered_map<std::string, size_t> seen;
      for (const TableInfo& n : newTables_)
        for (size_t times = seen[vcl::LowerCase(n.Name)]++; times > 0; --times)
          failures_.push_back("the description names the table '" + n.Name + "' twice");
    }
    for (const TableInfo& n : newTables_) PlanTable(n);
    if (!lossesOnly_)
      for (const std::string& r : InheritedTypeRefusals(db_, *schemora_.DatabaseDesc)) failures_.push_back(r);
    PlanDroppedTables();
    PlanRelations();
    PlanQueries();
    return Plan(fileName);
  }

 private:
  // The database's user tables and the described ones.
  void ReadTables() {
    dao::Ref<dao::TableDefs> tableDefs = db_.GetTableDefs();
    const int count = tableDefs->Count();
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::TableDef> table = tableDefs->Item(i);
      if (IsSystemTable(table->Attributes())) continue;
      TableInfo info{table->Name(), {}};
      dao::Ref<dao::Fields> fields = table->GetFields();
      const int fieldCount = fields->Count();
      for (int j = 0; j < fieldCount; ++j) {
        dao::Ref<dao::Field> f = fields->Item(j);
        info.Fields.push_back(
            {f->Name(), f->Type(), f->Size(), f->Required(), f->DefaultValue(), StoredExpression(*f)});
      }
      oldTables_.push_back(std::move(info));
    }
    const TTableDescList& described = schemora_.DatabaseDesc->Tables;
    for (int t = 0; t < described.GetCount(); ++t) {
      const TTableDesc& desc = *described.GetTable(t);
      TableInfo info{desc.Name, {}};
      for (int f = 0; f < desc.Fields.GetCount(); ++f) {
        const TFieldDesc& field = *desc.Fields.GetField(f);
        info.Fields.push_back(
            {field.Name, field.FieldType, field.Size, field.Required, field.DefaultValue, DescribedExpression(field)});
      }
      newTables_.push_back(std::move(info));
    }
    // The lookups by name, made once: the last stored table of a name
    // (letter case aside), and the first and last described table of a
    // name as written.
    for (size_t i = 0; i < oldTables_.size(); ++i) oldByLower_[vcl::LowerCase(oldTables_[i].Name)] = &oldTables_[i];
    for (size_t i = 0; i < newTables_.size(); ++i) newLower_.insert(vcl::LowerCase(newTables_[i].Name));
    for (int t = 0; t < described.GetCount(); ++t) {
      describedFirst_.emplace(described.GetTable(t)->Name, described.GetTable(t));
      describedLast_[described.GetTable(t)->Name] = described.GetTable(t);
    }
  }

  const TableInfo* OldTable(const std::string& name) const {
    auto it = oldByLower_.find(vcl::LowerCase(name));
    return it == oldByLower_.end() ? nullptr : it->second;
  }

  // A described table: made new, or the database's table of its name and
  // what becomes of it, its rows and its fields.
  void PlanTable(const TableInfo& n) {
    const TableInfo* o = OldTable(n.Name);
    if (!o) {
      created_ += "  " + n.Name + "\n";
      auto first = describedFirst_.find(n.Name);
      const TTableDesc* t = first == describedFirst_.end() ? nullptr : first->second;
      for (int i = 0; t && i < t->Indexes.GetCount(); ++i)
        indexChanges_ += "  " + Pad(n.Name + "." + t->Indexes.GetIndex(i)->Name, 40) + " made with the new table, " +
                         IndexText(*t->Indexes.GetIndex(i)) + "\n";
      return;
    }
    bool shared = false;
    for (const FieldInfo& f : n.Fields) shared = shared || FindField(o->Fields, f.Name) != nullptr;
    // Counting a table's rows costs a pass over it: a refusal needs the
    // count only where the rows go.
    std::optional<int64_t> rows = lossesOnly_ && shared ? std::nullopt : counter_.Rows(o->Name);
    std::string note = o->Name != n.Name ? "  (now named '" + n.Name + "', was '" + o->Name + "')" : "";
    if (!shared) {
      note += "  NO SHARED FIELD: rows not carried over";
      warnings_.push_back("'" + n.Name + "' shares no field with the table it replaces: its " +
                          Plural(rows, "row is", "rows are") + " not carried over");
    }
    const TTableDesc* described = describedLast_.at(n.Name);
    TTableChange change = CompareTable(*db_.GetTableDefs()->Item(o->Name), *described, options_.ForceCopy);
    indexChanges_ += IndexChanges(n.Name, change, *described);
    std::string way = "rewritten, " + Plural(rows, "row", "rows") + " copied (" + change.Why + ")";
    if (change.Way == TTableWay::Keep) way = "kept as it is";
    if (change.Way == TTableWay::Alter) way = "changed in place";
    if (change.DefinitionOnly)
      way = "definition changed in place, " + Plural(rows, "row", "rows") + " checked (" + change.Why + ")";
    for (const std::string& parent : DroppedParents(db_, *o, oldTables_, newTables_))
      note += "; no longer inherits from '" + parent + "', which is dropped: its rows and columns stay, as its own";
    kept_ += "  " + Pad(n.Name, 32) + " " + Plural(rows, "row", "rows") + "  " + way + note + "\n";
    if (change.Way == TTableWay::Copy && !change.DefinitionOnly && !lossesOnly_)
      for (const std::string& k : db_.KeptOnRewrite(o->Name)) kept_ += "      keeps " + k + "\n";
    if (!shared && rows.value_or(1) > 0) losses_.push_back("the rows of '" + n.Name + "' (no shared field)");
    for (const std::string& field : change.DroppedFields)
      for (const std::string& d : lossesOnly_ ? std::vector<std::string>() : db_.Dependents(o->Name, field))
        (options_.DropDependents ? warnings_ : failures_)
            .push_back(d + " names " + n.Name + "." + field + ", which is dropped" +
                       (options_.DropDependents ? ": it would be dropped" : ""));
    PlanDroppedFields(n, *o, change);
    PlanFieldChanges(n, *o, *described, change, rows);
  }

  // The fields of the database's table the description no longer holds.
  void PlanDroppedFields(const TableInfo& n, const TableInfo& o, const TTableChange& change) {
    for (const FieldInfo& of : o.Fields) {
      if (FindField(n.Fields, of.Name)) continue;
      if (std::find(change.DroppedFields.begin(), change.DroppedFields.end(), of.Name) == change.DroppedFields.end()) {
        fieldChanges_ += "  " + Pad(n.Name + "." + of.Name, 40) +
                         (ParentKeeps(schemora_, db_, o.Name, of.Name)
                              ? " kept, inherited: a parent table's field goes only with the parent's\n"
                              : " dropped with the parent table's field it inherits\n");
        continue;
      }
      std::optional<int64_t> values = counter_.Values(o.Name, of.Name);
      fieldChanges_ += "  " + Pad(n.Name + "." + of.Name, 40) + " dropped, " +
                       Plural(values, "non-null value", "non-null values") + " lost\n";
      if (values.value_or(1) > 0)
        losses_.push_back(Plural(values, "value", "values") + " of " + n.Name + "." + of.Name);
    }
  }

  // The described fields: added, or the stored field of the name and
  // what its new type, size, requirement or expression does to its values.
  void PlanFieldChanges(const TableInfo& n, const TableInfo& o, const TTableDesc& described, const TTableChange& change,
                        const std::optional<int64_t>& rows) {
    for (const FieldInfo& nf : n.Fields) {
      const FieldInfo* of = FindField(o.Fields, nf.Name);
      const std::string label = Pad(n.Name + "." + nf.Name, 40);
      if (!of && std::find(change.AddedFields.begin(), change.AddedFields.end(), nf.Name) == change.AddedFields.end())
        continue;  // inherited from a parent that does not give it: not made here
      if (!of) {
        fieldChanges_ +=
            "  " + label + " added, " + TypeName(nf.Type, nf.Size) + (nf.Required ? ", required" : "") + "\n";
        if (nf.Required && vcl::Trim(nf.DefaultValue).empty() && rows.value_or(1) > 0)
          failures_.push_back("the new required field " + n.Name + "." + nf.Name + " gets no value for the existing " +
                              Plural(rows, "row", "rows"));
        continue;
      }
      if (of->Type != nf.Type || (SizeMatters(nf.Type) && of->Size != nf.Size))
        fieldChanges_ +=
            "  " + label + " type " + TypeName(of->Type, of->Size) + " -> " + TypeName(nf.Type, nf.Size) + "\n";
      if (of->Type != nf.Type && NumericStorage(nf.Type) && !NumericStorage(of->Type)) {
        std::optional<int64_t> converted = counter_.Converted(o.Name, of->Name);
        if (converted.value_or(1) > 0) {
          fieldChanges_ += "  " + label + " " + Plural(converted, "text value changes", "text values change") +
                           " to a number (as '0171' becomes 171)\n";
          losses_.push_back(Plural(converted, "text value", "text values") + " of " + n.Name + "." + nf.Name +
                            " rewritten as numbers");
        }
      }
      // A field that becomes a calculated one the database computes (a
      // generated column): the stored values give way.
      if (!nf.Expression.empty() && of->Expression.empty() && Computes(db_, described, nf.Name)) {
        std::optional<int64_t> values = counter_.Values(o.Name, of->Name);
        if (values.value_or(1) > 0) {
          fieldChanges_ += "  " + label + " becomes a calculated field (" + nf.Expression +
                           "): " + Plural(values, "stored value gives", "stored values give") +
                           " way to the values the database computes\n";
          losses_.push_back(Plural(values, "value", "values") + " of " + n.Name + "." + nf.Name +
                            ", replaced by those its Expression computes");
        }
      }
      if (lossesOnly_) continue;
      PlanStricterField(n, o, nf, *of, label);
    }
  }

  // A field that becomes required or shorter: values that would stop the
  // copy.
  void PlanStricterField(const TableInfo& n, const TableInfo& o, const FieldInfo& nf, const FieldInfo& of,
                         const std::string& label) {
    if (nf.Required && !of.Required) {
      std::optional<int64_t> nulls = counter_.Nulls(o.Name, of.Name);
      fieldChanges_ += "  " + label + " becomes required\n";
      if (!nulls)
        failures_.push_back(n.Name + "." + nf.Name + " becomes required: the rebuild fails if a row holds no value");
      else if (*nulls > 0)
        failures_.push_back(n.Name + "." + nf.Name + " becomes required but holds " + Plural(nulls, "null", "nulls"));
    }
    // The kinds whose size limits a value's length (text by characters,
    // binary by bytes): a longer value stops the copy.
    if (SizeMatters(nf.Type) && nf.Size > 0 && (of.Type != nf.Type || of.Size > nf.Size || of.Size == 0)) {
      const bool stringLike = !NumericStorage(of.Type) || of.Type == dao::dbBinary || of.Type == dao::dbVarBinary ||
                              of.Type == dao::dbLongBinary;
      std::optional<int64_t> longer = counter_.Longer(o.Name, of.Name, nf.Size, !stringLike);
      if (!longer)
        failures_.push_back(n.Name + "." + nf.Name + " gets the size " + std::to_string(nf.Size) +
                            ": the rebuild fails if a value is longer");
      else if (*longer > 0)
        failures_.push_back(n.Name + "." + nf.Name + " holds " + Plural(longer, "value", "values") +
                            " longer than its new size " + std::to_string(nf.Size));
    }
  }

  // The database's tables the description does not hold, with their rows
  // and what names them.
  void PlanDroppedTables() {
    for (const TableInfo& o : oldTables_) {
      if (newLower_.count(vcl::LowerCase(o.Name))) continue;
      std::optional<int64_t> rows = counter_.Rows(o.Name);
      dropped_ += "  " + Pad(o.Name, 32) + " " + Plural(rows, "row", "rows") + " lost\n";
      if (rows.value_or(1) > 0) losses_.push_back("the " + Plural(rows, "row", "rows") + " of table '" + o.Name + "'");
      for (const std::string& d : lossesOnly_ ? std::vector<std::string>() : db_.Dependents(o.Name, ""))
        if (d.rfind("index ", 0) != 0)
          (options_.DropDependents ? warnings_ : failures_)
              .push_back(d + " names the table '" + o.Name + "', which is dropped" +
                         (options_.DropDependents ? ": it would be dropped" : ""));
    }
  }

  // Relations kept, removed and made, and the rows a new one would refuse,
  // read from the tables as they stand (a table or field the rebuild makes
  // is empty then).
  void PlanRelations() {
    const TDatabaseDesc& d = *schemora_.DatabaseDesc;
    dao::Ref<dao::Relations> relations = db_.GetRelations();
    const int count = relations->Count();
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::Relation> r = relations->Item(i);
      bool same = false;
      for (int k = 0; k < d.Relations.GetCount(); ++k) same = same || SameRelation(*r, *d.Relations.GetRelation(k));
      (same ? keptRelations_ : oldRelations_).push_back(r->Name());
    }
    for (int k = 0; k < d.Relations.GetCount(); ++k) {
      const TRelationDesc& rd = *d.Relations.GetRelation(k);
      bool kept = false;
      for (const std::string& name : keptRelations_) kept = kept || SameName(name, rd.Name);
      if (kept) continue;
      newRelations_.push_back(rd.Name);
      const TableInfo *primary = OldTable(rd.Table), *foreign = OldTable(rd.ForeignTable);
      if (lossesOnly_ || !primary || !foreign || (rd.Attributes & dao::dbRelationDontEnforce)) continue;
      std::vector<std::pair<std::string, std::string>> pairs;
      bool fieldsThere = rd.Fields.GetCount() > 0;
      for (int f = 0; f < rd.Fields.GetCount(); ++f) {
        const TRelationField& pair = *rd.Fields.GetField(f);
        fieldsThere =
            fieldsThere && FindField(primary->Fields, pair.Name) && FindField(foreign->Fields, pair.ForeignName);
        pairs.emplace_back(pair.Name, pair.ForeignName);
      }
      if (!fieldsThere) continue;
      std::optional<int64_t> orphans = counter_.Orphans(primary->Name, foreign->Name, pairs);
      if (orphans.value_or(0) > 0)
        failures_.push_back("the relation " + rd.Name + " would refuse " + Plural(orphans, "row", "rows") + " of " +
                            foreign->Name + " without a matching row in " + primary->Name);
    }
  }

  // Stored queries kept (same name and text), removed and made.
  void PlanQueries() {
    const TDatabaseDesc& d = *schemora_.DatabaseDesc;
    dao::Ref<dao::QueryDefs> queries = db_.GetQueryDefs();
    const int queryCount = queries->Count();
    for (int i = 0; i < queryCount; ++i) {
      dao::Ref<dao::QueryDef> q = queries->Item(i);
      bool same = false;
      for (int k = 0; k < d.Queries.GetCount(); ++k)
        same = same || (SameName(q->Name(), d.Queries.GetQuery(k)->Name) && q->SQL() == d.Queries.GetQuery(k)->SQL);
      (same ? keptQueries_ : oldQueries_).push_back(q->Name());
    }
    for (int k = 0; k < d.Queries.GetCount(); ++k) {
      bool kept = false;
      for (const std::string& name : keptQueries_) kept = kept || SameName(name, d.Queries.GetQuery(k)->Name);
      if (!kept) newQueries_.push_back(d.Queries.GetQuery(k)->Name);
    }
  }

  // The plan's text, section by section, and its verdict.
  TRebuildPlan Plan(const std::string& fileName) {
    // The engine's own name for the database (a URI without its password).
    std::string out = "Rebuild plan for " + (dao::IsConnectionUri(fileName) ? db_.Name() : fileName) +
                      " (dry run: nothing is changed)\n";
    Section(out, "The rebuild would refuse to start:", refusals_);
    Section(out, "The rebuild would fail, or may fail, and then leave the database as it is:", failures_);
    Section(out, "Warnings:", warnings_);
    out += "\nTables kept (rows carried over):\n" + (kept_.empty() ? "  none\n" : kept_);
    out += "\nTables created (empty):\n" + (created_.empty() ? "  none\n" : created_);
    out += "\nTables dropped:\n" + (dropped_.empty() ? "  none\n" : dropped_);
    out += "\nField changes:\n" + (fieldChanges_.empty() ? "  none\n" : fieldChanges_);
    out += "\nIndex changes:\n" + (indexChanges_.empty() ? "  none\n" : indexChanges_);
    out += "\nRelations replaced:\n  removed: " + Join(oldRelations_) + "\n  created: " + Join(newRelations_) +
           "\n  kept: " + Join(keptRelations_) + "\n";
    out += "\nQueries replaced:\n  removed: " + Join(oldQueries_) + "\n  created: " + Join(newQueries_) +
           "\n  kept: " + Join(keptQueries_) + "\n";
    if (!counter_.Failure.empty())
      for (std::string& loss : losses_)
        if (loss.find('?') != std::string::npos) loss += " (not counted: " + counter_.Failure + ")";
    Section(out, "Values lost or changed (the rebuild refuses them unless --allow-loss):", losses_);
    out += failures_.empty() && refusals_.empty() ? "\nThe rebuild would succeed.\n" : "\nThe rebuild would fail.\n";
    TRebuildPlan plan;
    plan.Text = out;
    plan.WouldFail = !failures_.empty() || !refusals_.empty();
    plan.Losses = losses_;
    return plan;
  }

  // A titled list of the plan, left out when empty.
  static void Section(std::string& out, const std::string& title, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    out += "\n" + title + "\n";
    for (const std::string& line : lines) out += "  " + line + "\n";
  }

  TSchemora& schemora_;
  dao::Database& db_;
  const bool lossesOnly_;
  const TRebuildOptions& options_;
  Counter counter_;
  std::vector<TableInfo> oldTables_, newTables_;
  std::unordered_map<std::string, const TableInfo*> oldByLower_;
  std::unordered_set<std::string> newLower_;
  std::unordered_map<std::string, const TTableDesc*> describedFirst_, describedLast_;
  std::vector<std::string> refusals_, failures_, warnings_, losses_;
  std::string kept_, created_, dropped_, fieldChanges_, indexChanges_;
  std::vector<std::string> oldRelations_, newRelations_, keptRelations_, oldQueries_, newQueries_, keptQueries_;
};

TRebuildPlan AnalyseOpen(TSchemora& schemora, const std::string& fileName, dao::Database& database, bool lossesOnly) {
  return TPlanAnalysis(schemora, database, lossesOnly).Run(fileName);
}

}  // namespace

TRebuildPlan PlanRebuild(TSchemora& schemora, const std::string& fileName, bool withSql) {
  TRebuildPlan plan = AnalyseRebuild(schemora, fileName);
  std::vector<std::string> notes;
  std::string script;
  const std::string reason = TryRebuild(schemora, fileName, &plan, notes, withSql ? &script : nullptr);
  if (reason.empty()) plan.Sql = std::move(script);
  // The text as read from the file, its verdict replaced by the rebuild's.
  std::string& text = plan.Text;
  const std::string failHead = "\nThe rebuild would fail, or may fail, and then leave the database as it is:\n";
  const size_t verdict = text.rfind("\nThe rebuild would ");
  if (verdict != std::string::npos) text.erase(verdict);
  if (reason.empty()) {
    // What the file suggested might stop it did not: those lines go.
    const size_t head = text.find(failHead);
    if (head != std::string::npos) {
      const size_t end = text.find("\n\n", head + failHead.size() - 1);
      text.erase(head, end == std::string::npos ? std::string::npos : end + 1 - head);
    }
  }
  text += TrialVerdict("rebuild", notes, reason);
  plan.WouldFail = !reason.empty();
  return plan;
}

std::string RebuildPlan(TSchemora& schemora, const std::string& fileName) {
  return PlanRebuild(schemora, fileName).Text;
}
