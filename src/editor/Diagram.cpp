#include "editor/Diagram.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "MDao/MDao.h"
#include "component/IndexFieldText.h"
#include "platform/vcl/Exceptions.h"

namespace {

bool IsSystemTableName(const std::string& name) { return vcl::LowerCase(name).rfind("msys", 0) == 0; }

// The length of the valid UTF-8 sequence at s[i], or 0 when none starts
// there (overlong forms, surrogates and code points past U+10FFFF are not
// valid).
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// The drawn tables by lower-case name (the first of a name wins).
using TableIndex = std::map<std::string, size_t>;

TableIndex IndexOf(const std::vector<const TTableDesc*>& tables) {
  TableIndex index;
  for (size_t i = 0; i < tables.size(); ++i) index.emplace(vcl::LowerCase(tables[i]->Name), i);
  return index;
}

// Field names of a table that its primary index holds, lower case.
std::set<std::string> PrimaryKeyFields(const TTableDesc& table) {
  std::set<std::string> keys;
  std::vector<std::string> names;
  for (const TFieldDesc* f : table.Fields.Items) names.push_back(f->Name);
  for (const TIndexDesc* index : table.Indexes.Items)
    if (index->Primary)
      for (const TIndexField* f : index->Fields.Items)
        keys.insert(vcl::LowerCase(ParseIndexFieldText(f->Name, names).Name));
  return keys;
}

// Per drawn table, the lower-case names of its fields on the foreign side
// of a drawn relation.
std::vector<std::set<std::string>> ForeignKeyFields(const TDiagramSelection& sel, const TableIndex& index) {
  std::vector<std::set<std::string>> out(sel.Tables.size());
  for (const TRelationDesc* r : sel.Relations) {
    auto it = index.find(vcl::LowerCase(r->ForeignTable));
    if (it == index.end()) continue;
    for (const TRelationField* pair : r->Fields.Items) out[it->second].insert(vcl::LowerCase(pair->ForeignName));
  }
  return out;
}

int FieldPosition(const TTableDesc& table, const std::string& name) {
  std::string lower = vcl::LowerCase(name);
  for (int i = 0; i < table.Fields.GetCount(); ++i)
    if (vcl::LowerCase(table.Fields.GetField(i)->Name) == lower) return i;
  return -1;
}

// True when a row of the foreign table may have no parent: one of the
// relation's fields there may be Null (not required, not in the primary
// key), and a row holding Null there matches no row of the table. Its
// "one" end is then zero-or-one, not exactly one.
bool ParentOptional(const TRelationDesc& r, const TTableDesc& foreign) {
  const std::set<std::string> keys = PrimaryKeyFields(foreign);
  for (const TRelationField* pair : r.Fields.Items) {
    const int at = FieldPosition(foreign, pair->ForeignName);
    if (at < 0) continue;
    const TFieldDesc& field = *foreign.Fields.GetField(at);
    if (!field.Required && !keys.count(vcl::LowerCase(field.Name))) return true;
  }
  return false;
}

}  // namespace

std::optional<TDiagramFormat> DiagramFormatOf(const std::string& path) {
  size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
  std::string ext = vcl::LowerCase(path.substr(dot + 1));
  if (ext == "svg") return TDiagramFormat::Svg;
  if (ext == "dot") return TDiagramFormat::Dot;
  if (ext == "mmd") return TDiagramFormat::Mermaid;
  return std::nullopt;
}

TDiagramSelection SelectDiagram(const TDatabaseDesc& desc, const TDiagramOptions& options) {
  if (options.Neighbours < 0)
    throw vcl::Exception(vcl::Format("The number of neighbours must not be negative (%d given)", options.Neighbours));
  std::vector<const TTableDesc*> tables;
  for (const TTableDesc* t : desc.Tables.Items)
    if (!IsSystemTableName(t->Name)) tables.push_back(t);
  TableIndex index = IndexOf(tables);
  // Relations whose both tables are drawable, as pairs of table positions.
  std::vector<std::pair<size_t, size_t>> ends(desc.Relations.Items.size(), {SIZE_MAX, SIZE_MAX});
  for (size_t r = 0; r < desc.Relations.Items.size(); ++r) {
    const TRelationDesc* rel = desc.Relations.Items[r];
    auto a = index.find(vcl::LowerCase(rel->Table)), b = index.find(vcl::LowerCase(rel->ForeignTable));
    if (a != index.end() && b != index.end()) ends[r] = {a->second, b->second};
  }

  std::vector<bool> chosen(tables.size(), options.Tables.empty());
  if (!options.Tables.empty()) {
    std::vector<std::string> unknown;
    std::vector<size_t> frontier;
    for (const std::string& name : options.Tables) {
      auto it = index.find(vcl::LowerCase(name));
      if (it == index.end()) {
        unknown.push_back("'" + name + "'");
      } else if (!chosen[it->second]) {
        chosen[it->second] = true;
        frontier.push_back(it->second);
      }
    }
    if (!unknown.empty()) {
      std::string list;
      for (const std::string& u : unknown) list += (list.empty() ? "" : ", ") + u;
      throw vcl::Exception("The description has no table " + list + " to draw");
    }
    // Neighbours: tables reached through at most N relations, either way.
    std::vector<std::vector<size_t>> adjacent(tables.size());
    for (const auto& [a, b] : ends)
      if (a != SIZE_MAX) {
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
      }
    for (int step = 0; step < options.Neighbours && !frontier.empty(); ++step) {
      std::vector<size_t> next;
      for (size_t t : frontier)
        for (size_t n : adjacent[t])
          if (!chosen[n]) {
            chosen[n] = true;
            next.push_back(n);
          }
      frontier = std::move(next);
    }
  }

  TDiagramSelection sel;
  for (size_t i = 0; i < tables.size(); ++i)
    if (chosen[i]) sel.Tables.push_back(tables[i]);
  for (size_t r = 0; r < ends.size(); ++r)
    if (ends[r].first != SIZE_MAX && chosen[ends[r].first] && chosen[ends[r].second])
      sel.Relations.push_back(desc.Relations.Items[r]);
  return sel;
}

std::string DiagramFieldType(const TFieldDesc& field) {
  static const char* const names[] = {
      "",       "Boolean",   "Byte", "Integer",    "Long",    "Currency", "Single", "Double",
      "Date",   "Binary",    "Text", "LongBinary", "Memo",    "",         "",       "GUID",
      "BigInt", "VarBinary", "Char", "Numeric",    "Decimal", "Float",    "Time",   "TimeStamp",
  };
  constexpr int count = sizeof names / sizeof names[0];
  int32_t t = field.FieldType;
  bool known = t >= 1 && t < count && names[t][0] != '\0';
  std::string name = known ? names[t] : "Type" + std::to_string(t);
  bool sized = !known || t == 9 || t == 10 || t == 17 || t == 18;
  if (sized) name += "(" + std::to_string(field.Size) + ")";
  return name;
}

std::string RelationAttributeText(int32_t attributes) {
  std::string out = (attributes & dao::dbRelationDontEnforce) ? "not enforced" : "enforced";
  struct Flag {
    int32_t bit;
    const char* text;
  };
  static const Flag flags[] = {{dao::dbRelationUnique, "one-to-one"},
                               {dao::dbRelationUpdateCascade, "cascade update"},
                               {dao::dbRelationDeleteCascade, "cascade delete"},
                               {dao::dbRelationLeft, "left join"},
                               {dao::dbRelationRight, "right join"},
                               {dao::dbRelationInherited, "inherited"}};
  for (const Flag& f : flags)
    if (attributes & f.bit) out += std::string(", ") + f.text;
  return out;
}

std::string RelationPairsText(const TRelationDesc& relation) {
  std::string out;
  for (const TRelationField* pair : relation.Fields.Items)
    out += (out.empty() ? "" : ", ") + pair->Name + " = " + pair->ForeignName;
  return out;
}

std::string CleanText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1 && (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n' && c != '\r')
      out += ' ';
    else
      out.append(s, i, n);
    i += n;
  }
  return out;
}

std::string XmlText(const std::string& s) {
  std::string clean = CleanText(s), out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// ------------------------------------------------------------------- DOT

namespace {

// Past this many tables or relations a diagram is laid out as a large one.
constexpr size_t LargeDiagram = 100;

// Text for a Graphviz HTML-like label: XML-escaped, line ends as blanks (a
// cell holds one line).
std::string DotHtml(const std::string& s) {
  std::string out = XmlText(s);
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

// Whether a table's field is drawn: always, unless the table is drawn in
// brief; then its key and the fields of the drawn relations.
bool FieldShown(const std::string& lower, bool brief, const std::set<std::string>& keys,
                const std::set<std::string>& relationFields) {
  return !brief || keys.count(lower) > 0 || relationFields.count(lower) > 0;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Where each table of a large diagram stands (its centre, in points, y up):
// in rows from the top left, the largest group of related tables first,
// each group's tables in the order a walk along its relations meets them,
// so related tables stand near each other, the rows about 1.6 times as
// wide as the whole is high. The first screen of the picture then shows
// tables, not the empty corner of a force-directed cloud.
std::vector<std::pair<double, double>> GridPlaces(const TDiagramSelection& sel, const TableIndex& index) {
  const size_t n = sel.Tables.size();
  std::vector<std::vector<size_t>> next(n);
  for (const TRelationDesc* r : sel.Relations) {
    const size_t a = index.at(vcl::LowerCase(r->Table)), b = index.at(vcl::LowerCase(r->ForeignTable));
    next[a].push_back(b);
    next[b].push_back(a);
  }
  std::vector<std::vector<size_t>> groups;
  std::vector<bool> seen(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> group{start};
    seen[start] = true;
    for (size_t k = 0; k < group.size(); ++k)
      for (size_t m : next[group[k]])
        if (!seen[m]) {
          seen[m] = true;
          group.push_back(m);
        }
    groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<size_t> order;
  for (const auto& g : groups) order.insert(order.end(), g.begin(), g.end());

  // A box's size as Graphviz will draw it, estimated generously: 19 points
  // a row, about 6.2 points a character of 10-point Helvetica.
  std::vector<double> width(n), height(n);
  double area = 0;
  for (size_t t = 0; t < n; ++t) {
    const TTableDesc& table = *sel.Tables[t];
    size_t name = Characters(table.Name) + 2, type = 4;
    bool required = false;
    for (const TFieldDesc* f : table.Fields.Items) {
      name = std::max(name, Characters(f->Name));
      type = std::max(type, Characters(DiagramFieldType(*f)));
      required = required || f->Required;
    }
    width[t] = 30 + 6.2 * static_cast<double>(name + type) + 24 + (required ? 50 : 10);
    height[t] = 19.0 * static_cast<double>(table.Fields.GetCount() + 1) + 4;
    area += (width[t] + 80) * (height[t] + 50);
  }
  const double rowWidth = std::sqrt(area * 1.6);
  std::vector<std::pair<double, double>> places(n);
  double x = 0, top = 0, rowHeight = 0;
  for (size_t t : order) {
    if (x > 0 && x + width[t] > rowWidth) {
      x = 0;
      top += rowHeight + 50;
      rowHeight = 0;
    }
    places[t] = {x + width[t] / 2, -(top + height[t] / 2)};
    x += width[t] + 80;
    rowHeight = std::max(rowHeight, height[t]);
  }
  return places;
}

}  // namespace

std::string DiagramDot(const TDiagramSelection& sel, const TDiagramLinks& links, const std::string& id) {
  TableIndex index = IndexOf(sel.Tables);
  std::vector<std::set<std::string>> foreignKeys = ForeignKeyFields(sel, index);
  // The fields each drawn relation uses, on both sides: what a table drawn
  // in brief shows besides its key.
  std::vector<std::set<std::string>> relationFields = foreignKeys;
  for (const TRelationDesc* r : sel.Relations)
    for (const TRelationField* pair : r->Fields.Items)
      relationFields[index.at(vcl::LowerCase(r->Table))].insert(vcl::LowerCase(pair->Name));
  std::string out;
  out += "digraph schema {\n";
  out += "  graph [rankdir=LR, charset=\"UTF-8\", fontname=\"Helvetica\", nodesep=0.25, ranksep=0.9];\n";
  // A large graph is not laid out by dot's layered layout: its layering
  // puts chains of virtual nodes along every long edge and its label, and
  // its searches grow far faster than the graph (1,000 tables with 3,000
  // relations ran past five minutes and 2.5 GB). Its tables stand where
  // GridPlaces puts them, and Graphviz only draws the relations between
  // them as straight lines (the nop2 engine takes the positions as given).
  const bool large = sel.Tables.size() > LargeDiagram || sel.Relations.size() > LargeDiagram;
  std::vector<std::pair<double, double>> places;
  if (large) {
    places = GridPlaces(sel, index);
    out += "  graph [layout=nop2, splines=line, overlap=true];\n";
  }
  std::string safeId;
  for (char c : id)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') safeId += c;
  if (!safeId.empty()) out += "  graph [id=\"" + safeId + "\"];\n";
  out += "  node [shape=plaintext, fontname=\"Helvetica\", fontsize=10];\n";
  out += "  edge [fontname=\"Helvetica\", fontsize=9, color=\"#555555\", dir=both];\n";
  // Node names are positions (t0, t1, ...), port names field positions
  // (l0, r0, ...: a row's left and right ends): no name from the
  // description becomes DOT syntax.
  for (size_t t = 0; t < sel.Tables.size(); ++t) {
    const TTableDesc& table = *sel.Tables[t];
    std::set<std::string> keys = PrimaryKeyFields(table);
    const bool brief = sel.Brief.count(&table) > 0;
    out += "  t" + std::to_string(t) +
           " [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"3\">";
    out += "<TR><TD COLSPAN=\"4\" BGCOLOR=\"#d9e6f2\"><B>" + DotHtml(table.Name) + "</B></TD></TR>";
    int hidden = 0;
    for (int f = 0; f < table.Fields.GetCount(); ++f) {
      const TFieldDesc& field = *table.Fields.GetField(f);
      std::string lower = vcl::LowerCase(field.Name);
      if (!FieldShown(lower, brief, keys, relationFields[t])) {
        ++hidden;
        continue;
      }
      std::string marks;
      if (keys.count(lower)) marks = "PK";
      if (foreignKeys[t].count(lower)) marks += marks.empty() ? "FK" : " FK";
      std::string n = std::to_string(f);
      out += "<TR><TD ALIGN=\"LEFT\" PORT=\"l" + n + "\">" + marks + "</TD><TD ALIGN=\"LEFT\">" +
             (keys.count(lower) ? "<U>" + DotHtml(field.Name) + "</U>" : DotHtml(field.Name)) +
             "</TD><TD ALIGN=\"LEFT\">" + DotHtml(DiagramFieldType(field)) + "</TD><TD ALIGN=\"LEFT\" PORT=\"r" + n +
             "\">" + (field.Required ? "required" : "") + "</TD></TR>";
    }
    if (hidden)
      out += "<TR><TD COLSPAN=\"4\" ALIGN=\"LEFT\"><I>" + std::to_string(hidden) + " more field" +
             (hidden == 1 ? "" : "s") + "</I></TD></TR>";
    out += "</TABLE>>";
    if (large) out += vcl::Format(", pos=\"%.1f,%.1f!\"", places[t].first, places[t].second);
    if (links) {
      std::string link = links(table), quoted;
      for (char c : link)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) quoted += c;
      if (!quoted.empty()) out += ", URL=\"" + quoted + "\", target=\"_top\"";
    }
    out += "];\n";
  }
  for (const TRelationDesc* r : sel.Relations) {
    size_t one = index.at(vcl::LowerCase(r->Table)), many = index.at(vcl::LowerCase(r->ForeignTable));
    std::string from = "t" + std::to_string(many), to = "t" + std::to_string(one);
    // The edge leaves the foreign table from the right end of its first
    // pair's row and enters the table at the left end of its row (the
    // foreign table ranks first), when both fields exist.
    if (r->Fields.GetCount() > 0) {
      // The pair's fields are drawn also in a table drawn in brief.
      int a = FieldPosition(*sel.Tables[many], r->Fields.GetField(0)->ForeignName);
      int b = FieldPosition(*sel.Tables[one], r->Fields.GetField(0)->Name);
      if (a >= 0 && b >= 0) {
        from += ":r" + std::to_string(a) + ":e";
        to += ":l" + std::to_string(b) + ":w";
      }
    }
    bool unique = r->Attributes & dao::dbRelationUnique;
    bool enforced = !(r->Attributes & dao::dbRelationDontEnforce);
    // Marks read from the table outwards: tee then circle is zero-or-one,
    // two tees exactly one, crow then circle zero-or-many.
    const bool optional = ParentOptional(*r, *sel.Tables[many]);
    out += "  " + from + " -> " + to + " [arrowtail=" + (unique ? "teeodot" : "crowodot") +
           ", arrowhead=" + (optional ? "teeodot" : "teetee") + ", style=" + (enforced ? "solid" : "dashed") +
           ", label=<<B>" + DotHtml(r->Name) + "</B><BR/>" + DotHtml(RelationPairsText(*r)) + "<BR/>" +
           DotHtml(RelationAttributeText(r->Attributes)) + ">];\n";
  }
  out += "}\n";
  return out;
}

// --------------------------------------------------------------- Mermaid

namespace {

// The code point of the valid UTF-8 sequence of n bytes at s[i].
uint32_t CodePointAt(const std::string& s, size_t i, size_t n) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (n == 1) return at(i);
  uint32_t cp = at(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (at(i + k) & 0x3F);
  return cp;
}

// Mermaid's erDiagram reads an entity or attribute name as a word of ASCII
// letters, digits, '_' and '-', and characters from U+00C0 on (its pattern
// is a JavaScript range over UTF-16 units, so characters past U+FFFF pass as
// their surrogates). Characters below U+00C0 fall outside it, and a
// JavaScript white-space character would split the word.
bool IsMermaidWordCodePoint(uint32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-';
  if (cp < 0xC0) return false;
  return !(cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000 || cp == 0xFEFF);
}

// The text inside a Mermaid double-quoted string: no quote, no line end,
// and the characters Mermaid would read as its own as its entity codes
// (#quot; #lt; ...), which it shows as the characters themselves: markup,
// '#', '\' (an entity's alias may not hold one), '%' (a "%%" starts a
// comment, "%%{" a directive, wherever they stand) and the 'd' of
// "direction" (a line holding "direction LR" anywhere is read as the
// direction statement, and the relation on it is lost).
std::string MermaidQuoted(const std::string& s) {
  std::string clean = CleanText(s), out = "\"";
  for (size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    if ((c == 'd' || c == 'D') && vcl::LowerCase(clean.substr(i, 9)) == "direction") {
      out += c == 'd' ? "#100;" : "#68;";
      continue;
    }
    switch (c) {
      case '"':
        out += "#quot;";
        break;
      case '#':
        out += "#35;";
        break;
      case '%':
        out += "#37;";
        break;
      case '\\':
        out += "#92;";
        break;
      case '<':
        out += "#lt;";
        break;
      case '>':
        out += "#gt;";
        break;
      case '&':
        out += "#amp;";
        break;
      case '\n':
      case '\r':
      case '\t':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A name as a Mermaid word: the characters a word may hold kept (see
// IsMermaidWordCodePoint), any other '_'; starts with a letter (else "x" is
// put first).
std::string MermaidWord(const std::string& s) {
  std::string clean = CleanText(s), out;
  for (size_t i = 0; i < clean.size();) {
    size_t n = Utf8SequenceLength(clean, i);
    if (IsMermaidWordCodePoint(CodePointAt(clean, i, n)))
      out.append(clean, i, n);
    else
      out += '_';
    i += n;
  }
  unsigned char first = out.empty() ? 0 : static_cast<unsigned char>(out[0]);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first >= 0x80)) out = "x" + out;
  return out;
}

// The run of ASCII word characters a word starts with, lower case: Mermaid
// matches its key words with "\b", so "one-x" or "pkä" begin with one.
std::string LeadingAsciiWord(const std::string& word) {
  size_t n = 0;
  while (n < word.size() && (std::isalnum(static_cast<unsigned char>(word[n])) || word[n] == '_')) ++n;
  return vcl::LowerCase(word.substr(0, n));
}

// Words the erDiagram grammar reads as its own where an entity's name
// stands.
bool IsMermaidKeyword(const std::string& word) {
  static const std::set<std::string> keywords = {
      "erdiagram",  "direction", "title", "acctitle", "accdescr", "style", "classdef",
      "class",      "subgraph",  "one",   "zero",     "many",     "only",  "to",
      "optionally", "md",        "u",     "pk",       "fk",       "uk",    "end"};
  return keywords.count(LeadingAsciiWord(word)) > 0;
}

// An attribute's name as a Mermaid word. Where an attribute's name stands,
// Mermaid reads PK, FK and UK (any case) as key marks, also when the name
// only begins with one ("pk-x", "pkä"): a '_' after the mark makes the
// name a word again.
std::string MermaidAttributeWord(const std::string& name) {
  std::string word = MermaidWord(name), lead = LeadingAsciiWord(word);
  if (lead == "pk" || lead == "fk" || lead == "uk") word.insert(2, "_");
  return word;
}

}  // namespace

size_t MermaidTextLength(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8SequenceLength(text, i);
    units += n == 4 ? 2 : 1;
    i += n == 0 ? 1 : n;
  }
  return units;
}

std::string DiagramMermaid(const TDiagramSelection& sel) {
  TableIndex index = IndexOf(sel.Tables);
  std::vector<std::set<std::string>> foreignKeys = ForeignKeyFields(sel, index);
  // Entity names: the table's name when it is a plain word, else a word
  // made from it (numbered when taken), showing the real name as its alias.
  std::vector<std::string> ids(sel.Tables.size());
  std::set<std::string> taken;
  for (size_t t = 0; t < sel.Tables.size(); ++t) {
    std::string id = MermaidWord(sel.Tables[t]->Name);
    if (IsMermaidKeyword(id)) id = "t_" + id;
    std::string base = id;
    for (int n = 2; taken.count(vcl::LowerCase(id)); ++n) id = base + "_" + std::to_string(n);
    taken.insert(vcl::LowerCase(id));
    ids[t] = id;
  }
  std::string out = "erDiagram\n";
  for (size_t t = 0; t < sel.Tables.size(); ++t) {
    const TTableDesc& table = *sel.Tables[t];
    std::set<std::string> keys = PrimaryKeyFields(table);
    out += "  " + ids[t];
    // An alias must hold a character: an empty name has none to show.
    if (ids[t] != table.Name && !table.Name.empty()) out += "[" + MermaidQuoted(table.Name) + "]";
    out += " {\n";
    for (const TFieldDesc* field : table.Fields.Items) {
      std::string lower = vcl::LowerCase(field->Name);
      std::string name = MermaidAttributeWord(field->Name);
      // The type text is made of letters, digits, '-' and parentheses, which
      // a Mermaid type may hold.
      out += "    " + DiagramFieldType(*field) + " " + name;
      std::string marks;
      if (keys.count(lower)) marks = "PK";
      if (foreignKeys[t].count(lower)) marks += marks.empty() ? "FK" : ", FK";
      if (!marks.empty()) out += " " + marks;
      std::string comment;
      if (name != field->Name) comment = field->Name;
      if (field->Required) comment += comment.empty() ? "required" : ", required";
      if (!comment.empty()) out += " " + MermaidQuoted(comment);
      out += "\n";
    }
    out += "  }\n";
  }
  for (const TRelationDesc* r : sel.Relations) {
    size_t one = index.at(vcl::LowerCase(r->Table)), many = index.at(vcl::LowerCase(r->ForeignTable));
    bool unique = r->Attributes & dao::dbRelationUnique;
    bool enforced = !(r->Attributes & dao::dbRelationDontEnforce);
    const char* parent = ParentOptional(*r, *sel.Tables[many]) ? " |o" : " ||";
    out += "  " + ids[one] + parent + (enforced ? "--" : "..") + (unique ? "o|" : "o{") + " " + ids[many] + " : " +
           MermaidQuoted(r->Name + ": " + RelationPairsText(*r) + "; " + RelationAttributeText(r->Attributes)) + "\n";
  }
  return out;
}
