/*
 * Walks a database description once and gathers its problems as text, going on after each so that
 * one run reports them together. Tables are checked first with their fields and indexes, then
 * relations, then queries, which fixes the order of the messages. Relations and queries find
 * tables through a lookup filled when the checker is constructed. One entry point returns the
 * list, and the other joins its beginning into a single exception.
 */
#include "component/DescriptionCheck.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "MDao/MDao.h"
#include "MDao/Names.h"
#include "component/IndexFieldText.h"
#include "platform/vcl/Exceptions.h"

namespace {

// At most this many problems are listed in the error; the rest are counted.
constexpr size_t kListedProblems = 20;

std::string Quoted(const std::string& name) { return "'" + dao::PrintableName(name) + "'"; }

bool SameName(const std::string& a, const std::string& b) { return vcl::LowerCase(a) == vcl::LowerCase(b); }

// "is named twice" or "is named 3 times".
std::string NamedTimes(int count) {
  return count == 2 ? std::string("is named twice") : "is named " + std::to_string(count) + " times";
}

// Collects the problems of one description, each as one line.
class TChecker {
 public:
  // Keys are lower-cased names and values point into the description. When a name repeats, emplace
  // keeps the entry already there, so relations are checked against the first table of that name.
  explicit TChecker(const TDatabaseDesc& desc) : desc_(desc) {
    // Tables by name, the first of a name: relations and queries look them
    // up once each, however many tables there are.
    for (const TTableDesc* t : desc_.Tables.Items) tables_.emplace(vcl::LowerCase(t->Name), t);
  }

  std::vector<std::string> Run() {
    CheckTables();
    CheckRelations();
    CheckQueries();
    // Moving the list out leaves the checker without its results, so Run is meant to be called
    // once per checker.
    return std::move(problems_);
  }

 private:
  void Add(const std::string& problem) { problems_.push_back(problem); }

  // A name the engines refuse: "what 'name' is not a valid name: reason".
  void CheckName(const std::string& what, const std::string& name) {
    std::string why = dao::NameProblem(name);
    if (why.empty()) return;
    // The reason is fitted into a longer line: its capital first letter is lowered and its final
    // period dropped, so it reads on after the colon and can be followed by "; " in the joined
    // message. The return above for an empty reason is what allows access to the first and last
    // characters.
    if (why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    if (why.back() == '.') why.pop_back();
    Add(what + " " + Quoted(name) + " is not a valid name: " + why);
  }

  // Names given more than once in a list, each reported once, in the order
  // of their first use, under the spelling of their first use.
  template <class Item>
  void CheckUnique(const std::vector<Item*>& items, const std::string& prefix, const std::string& what) {
    // Counting comes first, so the message can give the total. For fields Id, Qty, QTY the count
    // of "qty" is 2; the second pass reports 'Qty' at its first use and erases the entry, so QTY
    // finds nothing and adds no second line.
    std::map<std::string, int> count;
    for (const Item* item : items) ++count[vcl::LowerCase(item->Name)];
    for (const Item* item : items) {
      auto it = count.find(vcl::LowerCase(item->Name));
      if (it == count.end() || it->second < 2) continue;
      Add(prefix + what + " " + Quoted(item->Name) + " " + NamedTimes(it->second));
      count.erase(it);
    }
  }

  const TTableDesc* FindTable(const std::string& name) const {
    auto it = tables_.find(vcl::LowerCase(name));
    return it == tables_.end() ? nullptr : it->second;
  }

  static bool HasField(const TTableDesc& table, const std::string& name) {
    for (const TFieldDesc* f : table.Fields.Items)
      if (SameName(f->Name, name)) return true;
    return false;
  }

  static std::vector<std::string> FieldNames(const TTableDesc& table) {
    std::vector<std::string> names;
    for (const TFieldDesc* f : table.Fields.Items) names.push_back(f->Name);
    return names;
  }

  void CheckTables() {
    CheckUnique(desc_.Tables.Items, "", "table");
    for (const TTableDesc* t : desc_.Tables.Items) {
      const std::string table = "table " + Quoted(t->Name);
      CheckName("table", t->Name);
      if (dao::IsSystemTableName(t->Name))
        Add(table + ": names beginning with \"MSys\" belong to the database engine's system tables");
      // An empty field list does not end the checks of this table: its name, its indexes and the
      // remaining tables are still examined.
      if (t->Fields.Items.empty()) Add(table + " has no fields");
      CheckFields(*t, table);
      CheckIndexes(*t, table);
    }
  }

  void CheckFields(const TTableDesc& t, const std::string& table) {
    CheckUnique(t.Fields.Items, table + ": ", "field");
    for (const TFieldDesc* f : t.Fields.Items) {
      CheckName(table + ": field", f->Name);
      // Serves as the prefix of the property messages, so each tells both the table and the field.
      const std::string field = table + ": field " + Quoted(f->Name);
      // The engine adds the first PropCount records as the field's properties.
      const size_t announced = f->PropCount > 0 ? static_cast<size_t>(f->PropCount) : 0;
      if (announced > f->Props.size())
        Add(vcl::Format("%s announces %d properties but holds %zu", field.c_str(), f->PropCount, f->Props.size()));
      // The loop is held to the properties really present. With PropCount 3 and two entries, the
      // mismatch is reported and two are examined; with PropCount 1 and two entries, only the
      // first is examined and nothing is reported. A negative PropCount counts as zero.
      const size_t props = std::min(announced, f->Props.size());
      std::map<std::string, int> seen;
      for (size_t p = 0; p < props; ++p) {
        const std::string& name = f->Props[p].Name;
        CheckName(field + ": property", name);
        // Comparing with exactly 2 reports a repeated property at its second use and stays silent
        // at the third and later ones.
        if (++seen[vcl::LowerCase(name)] == 2) Add(field + ": property " + Quoted(name) + " is given more than once");
      }
    }
  }

  void CheckIndexes(const TTableDesc& t, const std::string& table) {
    CheckUnique(t.Indexes.Items, table + ": ", "index");
    // The table's field names are needed to read an index field's text, since whether "Date DESC"
    // is a descending Date or a field of that name depends on them.
    const std::vector<std::string> fieldNames = FieldNames(t);
    std::vector<std::string> primaries;
    for (const TIndexDesc* x : t.Indexes.Items) {
      CheckName(table + ": index", x->Name);
      const std::string index = table + ": index " + Quoted(x->Name);
      if (x->Primary) primaries.push_back(Quoted(x->Name));
      if (x->Fields.Items.empty()) Add(index + " has no fields");
      std::map<std::string, int> seen;
      for (const TIndexField* xf : x->Fields.Items) {
        // "Name DESC" is the field Name, descending (IndexFieldText.h).
        const std::string name = ParseIndexFieldText(xf->Name, fieldNames).Name;
        // Only fields the table has are counted for repeats, so an unknown one gets the first
        // message alone each time. The count uses the parsed name: in a table with a field Date
        // and none called "Date DESC", an index on "Date" and "Date DESC" names Date twice.
        if (!HasField(t, name))
          Add(index + ": field " + Quoted(name) + " is not a field of table " + Quoted(t.Name));
        else if (++seen[vcl::LowerCase(name)] == 2)
          Add(index + " names field " + Quoted(name) + " more than once");
      }
    }
    // Primary indexes are collected over the whole table and reported in one line that lists them,
    // not one line per extra index.
    if (primaries.size() > 1) {
      std::string list;
      for (const std::string& p : primaries) list += (list.empty() ? "" : ", ") + p;
      Add(table + " has " + std::to_string(primaries.size()) + " primary indexes (" + list + ")");
    }
  }

  // True when the table has a unique (or primary) index on exactly the
  // relation's fields, in any order: an enforced relation needs one.
  static bool HasUniqueIndexOn(const TTableDesc& table, const TRelationDesc& r) {
    const std::vector<std::string> fieldNames = FieldNames(table);
    for (const TIndexDesc* x : table.Indexes.Items) {
      // Equal field counts are required before names are compared, so a unique index on A, B does
      // not serve a relation on A alone, while one on B, A serves a relation on A, B.
      if (!(x->Unique || x->Primary) || x->Fields.Items.size() != r.Fields.Items.size()) continue;
      bool all = true;
      for (const TRelationField* rf : r.Fields.Items) {
        bool in = false;
        for (const TIndexField* xf : x->Fields.Items)
          in = in || SameName(ParseIndexFieldText(xf->Name, fieldNames).Name, rf->Name);
        all = all && in;
      }
      if (all) return true;
    }
    return false;
  }

  void CheckRelations() {
    CheckUnique(desc_.Relations.Items, "", "relation");
    for (const TRelationDesc* r : desc_.Relations.Items) {
      CheckName("relation", r->Name);
      const std::string relation = "relation " + Quoted(r->Name);
      const TTableDesc* primary = FindTable(r->Table);
      const TTableDesc* foreign = FindTable(r->ForeignTable);
      if (!primary) Add(relation + ": table " + Quoted(r->Table) + " is not described");
      if (!foreign) Add(relation + ": foreign table " + Quoted(r->ForeignTable) + " is not described");
      if (r->Fields.Items.empty()) {
        Add(relation + " has no field pairs");
        // With no pairs there is nothing to look up, and the unique index check below could only
        // add a misleading second message.
        continue;
      }
      // Cleared by an unknown field on either side, which holds back the index message below: that
      // complaint would merely follow from the wrong name. A missing table is skipped in the same
      // way by the null checks.
      bool fieldsFound = true;
      for (const TRelationField* rf : r->Fields.Items) {
        if (primary && !HasField(*primary, rf->Name)) {
          Add(relation + ": field " + Quoted(rf->Name) + " is not a field of table " + Quoted(primary->Name));
          fieldsFound = false;
        }
        if (foreign && !HasField(*foreign, rf->ForeignName)) {
          Add(relation + ": field " + Quoted(rf->ForeignName) + " is not a field of table " + Quoted(foreign->Name));
          fieldsFound = false;
        }
      }
      // The index is sought on the primary table only, and relations carrying the
      // dbRelationDontEnforce flag are exempt.
      if (primary && fieldsFound && !(r->Attributes & dao::dbRelationDontEnforce) && !HasUniqueIndexOn(*primary, *r))
        Add(relation + ": table " + Quoted(primary->Name) +
            " has no unique index on exactly the related fields, which an enforced relation needs");
    }
  }

  void CheckQueries() {
    CheckUnique(desc_.Queries.Items, "", "query");
    for (const TQueryDesc* q : desc_.Queries.Items) {
      CheckName("query", q->Name);
      // A query may not share a name with a table, compared without regard to case; the message
      // gives both spellings.
      if (const TTableDesc* t = FindTable(q->Name))
        Add("query " + Quoted(q->Name) + " is named like table " + Quoted(t->Name));
    }
  }

  // Held by reference, and the table pointers below lead into it, so the description must outlive
  // the checker and stay unchanged while it runs.
  const TDatabaseDesc& desc_;
  std::unordered_map<std::string, const TTableDesc*> tables_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> DescriptionProblems(const TDatabaseDesc& desc) { return TChecker(desc).Run(); }

void CheckDescription(const TDatabaseDesc& desc) {
  const std::vector<std::string> problems = DescriptionProblems(desc);
  if (problems.empty()) return;
  std::string message = "The description cannot be built: ";
  // With 23 problems, the first 20 are joined by "; " and the message ends in "; and 3 more".
  for (size_t i = 0; i < problems.size() && i < kListedProblems; ++i) message += (i ? "; " : "") + problems[i];
  if (problems.size() > kListedProblems)
    message += "; and " + std::to_string(problems.size() - kListedProblems) + " more";
  throw vcl::Exception(message);
}
