/*
 * Builds two reports of a schema description, one HTML page and one Markdown text, each appended
 * piece by piece to a single string. Both walk the description in the same order: contents,
 * overall diagram, tables with their fields, indexes and relations, then all relations, then
 * queries with their SQL and what they read. Links work because every section is named by its
 * position in the description, so the code that writes an id and the code that links to it must
 * count alike. Description text passes through the escaping of its format on the way in, while
 * finished diagrams are inserted as they are.
 */
#include "editor/HtmlReport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/QueryViews.h"
#include "editor/Diagram.h"
#include "jet/JetAst.h"
#include "platform/vcl/Exceptions.h"

namespace {

// A field's extra property value as text.
std::string PropertyValueText(const TVariantRecord& p) {
  // Null is written out as a word, so that it does not look like a property without a value.
  if (p.Value.IsNull()) return "Null";
  try {
    return p.Value.ToText();
  } catch (const std::exception&) {
    // A value that cannot be turned into text is shown by its type in parentheses, so one odd
    // property does not abort the whole report.
    return "(" + ole::VarTypeName(p.Value.Type()) + ")";
  }
}

// Per query in order: empty when it would be a view, else how it is
// carried without one (run with its parameters, or not, and why).
std::vector<std::string> QueryViewNotes(const TDatabaseDesc& desc) {
  // Both reports index the result by a query's position, so a view gets an empty entry here
  // instead of being skipped; skipping one would shift every later note onto the wrong query.
  std::vector<std::string> notes;
  for (const TQueryCarriage& q : QueryCarriages(desc)) {
    // Empty text is the mark for a view: the reports test only for that when they choose between
    // the view sentence and the "No view" one.
    std::string text = q.View ? "" : q.Text();
    // "no view (...)": the report's own words start it.
    if (text.rfind("no view ", 0) == 0) text = text.substr(8);
    // A text "no view (needs a value)" is stored as "(needs a value)", and the report then prints
    // "No view (needs a value)" without doubling the words.
    notes.push_back(text);
  }
  return notes;
}

// The relations that touch each table (as its table or its foreign
// table), in the description's order, found in one pass: a report of many
// tables then costs the same per table however many relations there are.
class TRelationsByTable {
 public:
  // Keys are lower-cased names, so a relation finds its table whatever the case it was written in.
  // Only pointers are kept: the description must outlive this object and its relations must stay
  // in place.
  explicit TRelationsByTable(const TDatabaseDesc& desc) {
    for (const TRelationDesc* r : desc.Relations.Items) {
      const std::string table = vcl::LowerCase(r->Table), foreign = vcl::LowerCase(r->ForeignTable);
      byTable_[table].push_back(r);
      // A relation from a table to itself has one key for both ends and is filed once; without the
      // test it would appear twice under that table.
      if (foreign != table) byTable_[foreign].push_back(r);
    }
  }
  // Returns a reference into this object, valid as long as the object lives. A table without
  // relations gets the shared empty list, so callers need no null check.
  const std::vector<const TRelationDesc*>& Of(const TTableDesc& t) const {
    auto it = byTable_.find(vcl::LowerCase(t.Name));
    return it == byTable_.end() ? none_ : it->second;
  }

 private:
  std::unordered_map<std::string, std::vector<const TRelationDesc*>> byTable_;
  std::vector<const TRelationDesc*> none_;
};

// Gives for example "1 table, 2 relations, 0 queries"; only a count of exactly 1 takes the
// singular.
std::string CountsText(const TDatabaseDesc& desc) {
  auto count = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
  return count(desc.Tables.GetCount(), "table", "tables") + ", " +
         count(desc.Relations.GetCount(), "relation", "relations") + ", " +
         count(desc.Queries.GetCount(), "query", "queries");
}

// Names and values are escaped one by one with esc, but the separator and " = " go in as they are.
// The result is therefore finished text for the output format, and escaping it again would double
// the escapes.
std::string PropertiesText(const TFieldDesc& f, const std::function<std::string(const std::string&)>& esc,
                           const std::string& separator) {
  std::string out;
  for (const TVariantRecord& p : f.Props)
    out += (out.empty() ? "" : separator) + esc(p.Name) + " = " + esc(PropertyValueText(p));
  return out;
}

std::string IndexFieldsText(const TIndexDesc& index) {
  std::string out;
  for (const TIndexField* f : index.Fields.Items) out += (out.empty() ? "" : ", ") + f->Name;
  return out;
}

// The words follow a fixed order, so a primary index that is also unique reads "primary, unique";
// an index with no flag set gives an empty cell.
std::string IndexKindText(const TIndexDesc& index) {
  std::string out;
  auto add = [&](bool on, const char* word) {
    if (on) out += (out.empty() ? "" : ", ") + std::string(word);
  };
  add(index.Primary, "primary");
  add(index.Unique, "unique");
  add(index.Required, "required");
  return out;
}

// ------------------------------------------------------------------ HTML

const char* const Style = R"(body{font-family:Helvetica,Arial,sans-serif;margin:2em;color:#222;line-height:1.4}
h1{margin-top:0}h2{border-bottom:2px solid #d9e6f2;padding-bottom:.2em;margin-top:2em}
h3{margin-top:1.6em}h4{margin:1em 0 .3em}
table{border-collapse:collapse;margin:.3em 0 1em}th,td{border:1px solid #c8d3de;padding:.25em .6em;text-align:left;vertical-align:top}
th{background:#d9e6f2}code,pre{font-family:Menlo,Consolas,monospace;font-size:.92em}
pre{background:#f4f6f8;border:1px solid #dde3ea;padding:.6em;white-space:pre-wrap;word-break:break-word}
.diagram{overflow:auto;border:1px solid #dde3ea;padding:.5em}.diagram svg{max-width:100%;height:auto}
.table-diagram{max-height:24em}.note{color:#555}.noview{color:#9a3b00}nav ul{columns:2}
)";

std::string H(const std::string& s) { return XmlText(s); }

// A text that may run over lines, lines kept.
std::string HLines(const std::string& s) {
  // Escaping comes first and the break tags are added after it; the other way round the tags
  // themselves would be escaped and show up as text.
  std::string e = XmlText(s), out;
  for (size_t i = 0; i < e.size(); ++i) {
    // A carriage return followed by a line feed counts as one line end, and a lone one counts too:
    // "a\r\nb" gets one break, "a\n\rb" gets two.
    if (e[i] == '\r') {
      if (i + 1 < e.size() && e[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (e[i] == '\n') {
      out += "<br>";
    } else {
      out += e[i];
    }
  }
  return out;
}

// Where each table and relation has its part of the page: "table-3",
// "relation-2", by position in the description.
class TAnchors {
 public:
  // Tables are keyed by lower-cased name, and emplace keeps the first entry, so a repeated name
  // leads to the first table that has it. Relations are keyed by address instead, which keeps
  // relations of the same name apart.
  explicit TAnchors(const TDatabaseDesc& desc) {
    for (size_t t = 0; t < desc.Tables.Items.size(); ++t)
      tables_.emplace(vcl::LowerCase(desc.Tables.Items[t]->Name), t);
    for (size_t r = 0; r < desc.Relations.Items.size(); ++r) relations_.emplace(desc.Relations.Items[r], r);
  }
  // An empty result means the description has no such table; Linked then writes the name as plain
  // text instead of a link that leads nowhere.
  std::string Table(const std::string& name) const {
    auto it = tables_.find(vcl::LowerCase(name));
    return it == tables_.end() ? "" : "table-" + std::to_string(it->second);
  }
  // Looks the pointer up by identity, so it must come from the description this object was built
  // from; a copy of the relation would not be found.
  std::string Relation(const TRelationDesc* r) const {
    auto it = relations_.find(r);
    return it == relations_.end() ? "" : "relation-" + std::to_string(it->second);
  }

 private:
  std::unordered_map<std::string, size_t> tables_;
  std::unordered_map<const TRelationDesc*, size_t> relations_;
};

// The tables and queries a query's Jet SQL reads (its FROM items, joins and
// subqueries, the target of an action query), each once, in the order
// written; none when the text does not parse.
void NamesRead(const jet::Query& q, std::vector<std::string>& out);
// Expressions matter here only for the subqueries inside them: the walk goes down through the
// arguments and hands each subquery back to the Query overload. Null is accepted, so callers can
// pass clauses that are absent.
void NamesRead(const jet::Expr* e, std::vector<std::string>& out) {
  if (!e) return;
  if (e->sub) NamesRead(*e->sub, out);
  for (const jet::ExprPtr& a : e->args) NamesRead(a.get(), out);
}
void NamesRead(const jet::FromItem* f, std::vector<std::string>& out) {
  if (!f) return;
  if (f->kind == jet::FromItem::Kind::Table) {
    // Names are compared without regard to case and the first spelling is kept: reading Orders and
    // later ORDERS lists Orders alone. The scan also sees names that the caller put in the list
    // beforehand.
    const std::string lower = vcl::LowerCase(f->name);
    for (const std::string& seen : out)
      if (vcl::LowerCase(seen) == lower) return;
    out.push_back(f->name);
  }
  // A derived table or a join contributes through its parts: the subquery, both sides, and the
  // join condition, which may hold subqueries of its own.
  if (f->sub) NamesRead(*f->sub, out);
  NamesRead(f->left.get(), out);
  NamesRead(f->right.get(), out);
  NamesRead(f->on.get(), out);
}
// Within each part the FROM sources come first, then subqueries in the selected items, then those
// in the conditions. With a subquery on B among the items of a select from A, the list is A, B.
void NamesRead(const jet::Query& q, std::vector<std::string>& out) {
  for (const jet::Select& s : q.parts) {
    for (const jet::FromPtr& f : s.from) NamesRead(f.get(), out);
    for (const jet::SelectItem& i : s.items) NamesRead(i.expr.get(), out);
    NamesRead(s.where.get(), out);
    NamesRead(s.having.get(), out);
  }
}
std::vector<std::string> QueryReads(const std::string& sql) {
  std::vector<std::string> out;
  // The parsers are tried in turn and the first that does not throw decides the result. A failing
  // parse throws before anything is added, so the next attempt starts with an empty list.
  for (auto parse : {&jet::ParseStatement, &jet::ParseParameterQuery, &jet::ParseCrosstabQuery}) {
    try {
      const jet::Statement st = parse(sql);
      // The statement's own table goes in first and unchecked, as the list is still empty; the
      // later walks compare against it, so appending to A from a select on A lists A once.
      if (!st.table.empty()) out.push_back(st.table);
      NamesRead(st.target.get(), out);
      if (st.query) NamesRead(*st.query, out);
      NamesRead(st.where.get(), out);
      return out;
    } catch (const std::exception&) {
      // Not this form of query; the next parser may read it.
    }
  }
  // No parser accepted the text. Both reports leave out the "Reads" line for an empty list, while
  // the SQL itself is still shown.
  return {};
}

// A link to a part of the page, or the text alone when it has none.
std::string Linked(const std::string& text, const std::string& anchor) {
  // Only the text is escaped. The anchor goes in unchanged, which holds as long as callers pass
  // ids made here of a fixed word and a number, such as "table-3".
  return anchor.empty() ? H(text) : "<a href=\"#" + anchor + "\">" + H(text) + "</a>";
}

// With anchors, table names link to their tables and relation names to the
// list of all relations; `ids` gives each row the relation's own anchor.
void HtmlRelationsTable(std::string& out, const std::vector<const TRelationDesc*>& relations,
                        const TAnchors* anchors = nullptr, bool ids = false) {
  out += "<table><tr><th>Relation</th><th>Table</th><th>Foreign table</th><th>Fields</th><th>Attributes</th></tr>\n";
  for (const TRelationDesc* r : relations) {
    // A relation the anchors do not know gives an empty text, and its row then gets neither a link
    // nor an id.
    const std::string self = anchors ? anchors->Relation(r) : "";
    out += std::string(ids && !self.empty() ? "<tr id=\"" + self + "\">" : "<tr>") + "<td>" +
           (anchors && !ids ? Linked(r->Name, self) : H(r->Name)) + "</td><td>" +
           (anchors ? Linked(r->Table, anchors->Table(r->Table)) : H(r->Table)) + "</td><td>" +
           (anchors ? Linked(r->ForeignTable, anchors->Table(r->ForeignTable)) : H(r->ForeignTable)) + "</td><td>" +
           H(RelationPairsText(*r)) + "</td><td>" + H(RelationAttributeText(r->Attributes)) + "</td></tr>\n";
  }
  out += "</table>\n";
}

// The properties Access keeps for showing a field in its datasheets and
// forms, which say nothing about the data.
bool DisplayProperty(const std::string& name) {
  static const char* const kDisplay[] = {"ColumnWidth",
                                         "ColumnOrder",
                                         "ColumnHidden",
                                         "DisplayControl",
                                         "IMEMode",
                                         "IMESentenceMode",
                                         "TextAlign",
                                         "ShowDatePicker",
                                         "AggregateType",
                                         "UnicodeCompression",
                                         "SmartTags",
                                         "TextFormat",
                                         "BoundColumn",
                                         "ColumnCount",
                                         "ColumnHeads",
                                         "ColumnWidths",
                                         "ListRows",
                                         "ListWidth",
                                         "LimitToList",
                                         "RowSource",
                                         "RowSourceType",
                                         "AllowValueListEdits",
                                         "ListItemsEditForm",
                                         "ShowOnlyRowSourceValues",
                                         "GUID",
                                         "CurrencyLCID",
                                         "ResultType",
                                         "AppendOnly",
                                         "AllowMultipleValues",
                                         "DisplayAsHyperlink"};
  // Both sides are lower-cased for the comparison, so the entries above can keep their usual
  // spelling.
  const std::string lower = vcl::LowerCase(name);
  for (const char* d : kDisplay)
    if (vcl::LowerCase(d) == lower) return true;
  return false;
}

// A field's description, and the rest of its properties: those about the
// data shown, the display ones folded under their count. Both as HTML.
struct TFieldCells {
  // Both strings are already escaped and contain tags, so they go into the page unchanged; passing
  // them through H would show the tags as text.
  std::string Description, Properties;
};
TFieldCells FieldPropertyCells(const TFieldDesc& f) {
  std::string description, shown, folded;
  int foldedCount = 0;
  for (const TVariantRecord& p : f.Props) {
    const std::string line = H(p.Name) + " = " + H(PropertyValueText(p));
    // The first description with any text gets the column of its own. A further one falls through
    // to the shown properties, as it is not among the display names, so nothing is lost.
    if (vcl::LowerCase(p.Name) == "description" && description.empty())
      description = HLines(PropertyValueText(p));
    else if (DisplayProperty(p.Name))
      folded += (foldedCount++ ? "<br>" : "") + line;
    else
      shown += (shown.empty() ? "" : "<br>") + line;
  }
  // The folded block goes last, after the properties about the data, with a break before it only
  // when there are some. Three display properties give the summary "3 display properties".
  if (foldedCount)
    shown += std::string(shown.empty() ? "" : "<br>") + "<details class=\"display\"><summary>" +
             std::to_string(foldedCount) + " display " + (foldedCount == 1 ? "property" : "properties") + "</summary>" +
             folded + "</details>";
  return {description, shown};
}

// The small diagram of one table and its neighbours (the table alone when
// it has more than a dozen), each box a link; empty when it cannot be drawn.
std::string TableDiagram(const TDatabaseDesc& desc, const TTableDesc& table, const THtmlReportOptions& options,
                         const TAnchors& anchors) {
  // Without a renderer there is no drawing, and the caller leaves out the box around it.
  if (!options.RenderSvg) return "";
  try {
    TDiagramOptions around;
    around.Tables = {table.Name};
    around.Neighbours = 1;
    TDiagramSelection selection = SelectDiagram(desc, around);
    // The count includes the table itself: with twelve neighbours the selection holds 13 and is
    // kept, with thirteen it holds 14 and is made again for the table alone.
    if (selection.Tables.size() > 13) {
      around.Neighbours = 0;
      selection = SelectDiagram(desc, around);
    }
    // The neighbours show only the fields that tie them to the table.
    for (const TTableDesc* t : selection.Tables)
      if (t != &table) selection.Brief.insert(t);
    // The table's own box gets no link, since the reader is already there. It is recognised by
    // address, so the table passed in must be the description's own object, not a copy. The id
    // prefix, such as "diagram-table-3", keeps the element ids of the many drawings on one page
    // apart.
    return options.RenderSvg(DiagramDot(
        selection, [&](const TTableDesc& t) { return &t == &table ? "" : "#" + anchors.Table(t.Name); },
        "diagram-" + anchors.Table(table.Name)));
  } catch (const std::exception&) {
    return "";  // a table the diagram cannot draw (a system table's name) is listed without one
  }
}

// The diagram text is placed as markup without escaping, so callers must pass a finished element
// that can stand inside a page, or an empty text.
std::string HtmlPage(const TDatabaseDesc& desc, const std::string& diagramSvg, const THtmlReportOptions& options) {
  const auto& tables = desc.Tables.Items;
  const auto& queries = desc.Queries.Items;
  // Both lookups are built once and shared by all the sections below, instead of searching the
  // description again for each table.
  const TRelationsByTable relationsOf(desc);
  const TAnchors anchors(desc);
  const std::string heading = options.Title.empty() ? "Schema report" : "Schema report: " + options.Title;
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + H(heading) + "</title>\n";
  out += std::string("<style>\n") + Style + "</style>\n</head>\n<body>\n";
  out += "<h1>" + H(heading) + "</h1>\n<p class=\"counts\">" + H(CountsText(desc)) + "</p>\n";

  // The diagram entry is unconditional because its section is always written, even with nothing in
  // it. The entries for relations and queries use the same tests as their sections, so no link
  // leads nowhere.
  out += "<nav id=\"contents\">\n<h2>Contents</h2>\n<ul>\n<li><a href=\"#diagram\">Diagram</a></li>\n";
  for (size_t t = 0; t < tables.size(); ++t)
    out += "<li><a href=\"#table-" + std::to_string(t) + "\">Table " + H(tables[t]->Name) + "</a></li>\n";
  if (!desc.Relations.Items.empty()) out += "<li><a href=\"#relations\">Relations</a></li>\n";
  if (!queries.empty()) out += "<li><a href=\"#queries\">Queries</a></li>\n";
  out += "</ul>\n</nav>\n";

  out +=
      "<section id=\"diagram\">\n<h2>Diagram</h2>\n<div class=\"diagram\">\n" + diagramSvg + "\n</div>\n</section>\n";

  out += "<section id=\"tables\">\n";
  // The position counted here forms the section's id and must agree with the one TAnchors hands
  // out, or the links from diagrams and relation rows would miss.
  for (size_t t = 0; t < tables.size(); ++t) {
    const TTableDesc& table = *tables[t];
    out += "<section class=\"table\" id=\"table-" + std::to_string(t) + "\">\n<h2>Table " + H(table.Name) + "</h2>\n";
    if (!table.Description.empty()) out += "<p class=\"description\">" + HLines(table.Description) + "</p>\n";
    const std::string around = TableDiagram(desc, table, options, anchors);
    if (!around.empty()) out += "<div class=\"diagram table-diagram\">\n" + around + "\n</div>\n";
    out +=
        "<h4>Fields</h4>\n<table><tr><th>Field</th><th>Description</th><th>Type</th><th>Size</th><th>Required</th>"
        "<th>Default</th><th>Validation rule</th><th>Validation text</th><th>Properties</th></tr>\n";
    // The description and properties cells arrive as finished HTML and are appended as they are;
    // the other text cells are escaped on this row.
    for (const TFieldDesc* f : table.Fields.Items) {
      const TFieldCells cells = FieldPropertyCells(*f);
      out += "<tr><td>" + H(f->Name) + "</td><td class=\"description\">" + cells.Description + "</td><td>" +
             H(DiagramFieldType(*f)) + "</td><td>" + std::to_string(f->Size) + "</td><td>" +
             (f->Required ? "yes" : "") + "</td><td>" + H(f->DefaultValue) + "</td><td>" + H(f->ValidationRule) +
             "</td><td>" + H(f->ValidationText) + "</td><td>" + cells.Properties + "</td></tr>\n";
    }
    out += "</table>\n";
    if (!table.Indexes.Items.empty()) {
      out += "<h4>Indexes</h4>\n<table><tr><th>Index</th><th>Fields</th><th>Kind</th></tr>\n";
      for (const TIndexDesc* i : table.Indexes.Items)
        out += "<tr><td>" + H(i->Name) + "</td><td>" + H(IndexFieldsText(*i)) + "</td><td>" + H(IndexKindText(*i)) +
               "</td></tr>\n";
      out += "</table>\n";
    }
    const std::vector<const TRelationDesc*>& touching = relationsOf.Of(table);
    if (!touching.empty()) {
      out += "<h4>Relations</h4>\n";
      // Row ids are left off here, because a relation between two tables is listed under both and
      // an id may occur only once in a page. The relation names link to the full list instead.
      HtmlRelationsTable(out, touching, &anchors);
    }
    out += "</section>\n";
  }
  out += "</section>\n";

  if (!desc.Relations.Items.empty()) {
    out += "<section id=\"relations\">\n<h2>Relations</h2>\n";
    // This is the one list that gives rows their ids, so each relation name in the table sections
    // leads here.
    HtmlRelationsTable(out, {desc.Relations.Items.begin(), desc.Relations.Items.end()}, &anchors, true);
    out += "</section>\n";
  }

  if (!queries.empty()) {
    std::vector<std::string> notes = QueryViewNotes(desc);
    out += "<section id=\"queries\">\n<h2>Queries</h2>\n";
    for (size_t q = 0; q < queries.size(); ++q) {
      const TQueryDesc& query = *queries[q];
      out += "<section class=\"query\" id=\"query-" + std::to_string(q) + "\">\n<h3>Query " + H(query.Name) + "</h3>\n";
      if (!query.Description.empty()) out += "<p class=\"description\">" + HLines(query.Description) + "</p>\n";
      if (notes[q].empty())
        out += "<p class=\"view\">A view in a database made from the description.</p>\n";
      else
        out += "<p class=\"noview\">No view " + H(notes[q]) + "</p>\n";
      // The preformatted block keeps line ends by itself, so H is enough and break tags would
      // double the lines.
      out += "<pre><code>" + H(query.SQL) + "</code></pre>\n";
      // What it reads, linked to the tables and queries of the page.
      const std::vector<std::string> reads = QueryReads(query.SQL);
      if (!reads.empty()) {
        out += "<p class=\"reads\">Reads: ";
        for (size_t i = 0; i < reads.size(); ++i) {
          // Tables are tried first, then the queries in order until one matches. A name found in
          // neither stays plain text, for example a table that the description does not include.
          std::string anchor = anchors.Table(reads[i]);
          for (size_t other = 0; anchor.empty() && other < queries.size(); ++other)
            if (vcl::LowerCase(queries[other]->Name) == vcl::LowerCase(reads[i]))
              anchor = "query-" + std::to_string(other);
          out += (i ? ", " : "") + Linked(reads[i], anchor);
        }
        out += "</p>\n";
      }
      out += "</section>\n";
    }
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace

// Takes a drawing that is already rendered; everything else, the heading and the small table
// diagrams included, follows the default options.
std::string HtmlDescriptionReport(const TDatabaseDesc& desc, const std::string& diagramSvg) {
  return HtmlPage(desc, diagramSvg, {});
}

std::string HtmlDescriptionReport(const TDatabaseDesc& desc, const THtmlReportOptions& options) {
  std::string svg;
  // Without a renderer the drawing stays empty and the page still has its diagram section. A
  // failure to draw the whole schema is passed on to the caller, unlike one for a single table,
  // which TableDiagram swallows.
  if (options.RenderSvg) {
    // These anchors are separate from the ones HtmlPage builds, but both count positions in the
    // same description, so the links in the drawing match the ids on the page.
    const TAnchors anchors(desc);
    svg = options.RenderSvg(DiagramDot(
        SelectDiagram(desc), [&](const TTableDesc& t) { return "#" + anchors.Table(t.Name); }, "diagram-all"));
  }
  return HtmlPage(desc, svg, options);
}

// -------------------------------------------------------------- Markdown

std::string MarkdownText(const std::string& s) {
  std::string clean = CleanText(s), out;
  for (char c : clean) {
    // The character functions need a non-negative value, and bytes from 0x80 on must pass
    // untouched, since a backslash inside a UTF-8 sequence would break the character.
    unsigned char u = static_cast<unsigned char>(c);
    // Line ends and tabs become blanks because a table row must stay on one line; a line end
    // inside a cell would cut the row.
    if (c == '\n' || c == '\r' || c == '\t')
      out += ' ';
    else if (u < 0x80 && std::ispunct(u) && !std::strchr(",;:/?@=%$'\"", c)) {
      // Punctuation outside the listed characters gets a backslash, so "a_b|c" becomes "a\_b\|c":
      // the underscore starts no emphasis and the bar no new cell.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// A fenced block of text: the fence is longer than any run of backticks in
// the text, so the text cannot close it.
std::string FencedBlock(const std::string& info, const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    // Any other character resets the run, so only adjacent backticks count. A longest run of 2
    // gives the usual fence of 3, a run of 3 gives a fence of 4.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(std::max<size_t>(3, longest + 1), '`');
  std::string body = CleanText(text);
  // The closing fence must start its own line, so a missing final line end is added; an empty text
  // needs none, as the opening line already ends with one.
  if (!body.empty() && body.back() != '\n') body += '\n';
  return fence + info + "\n" + body + fence + "\n";
}

void MarkdownRelationsTable(std::string& out, const std::vector<const TRelationDesc*>& relations) {
  out += "| Relation | Table | Foreign table | Fields | Attributes |\n|---|---|---|---|---|\n";
  for (const TRelationDesc* r : relations)
    out += "| " + MarkdownText(r->Name) + " | " + MarkdownText(r->Table) + " | " + MarkdownText(r->ForeignTable) +
           " | " + MarkdownText(RelationPairsText(*r)) + " | " + MarkdownText(RelationAttributeText(r->Attributes)) +
           " |\n";
  // The blank line ends the table, so that whatever follows is not read as another row.
  out += "\n";
}

}  // namespace

std::string MarkdownDescriptionReport(const TDatabaseDesc& desc) {
  const auto& tables = desc.Tables.Items;
  const auto& queries = desc.Queries.Items;
  const TRelationsByTable relationsOf(desc);
  const auto M = MarkdownText;
  std::string out;
  // The contents link to explicit anchors written before the headings, so they do not depend on
  // how a viewer derives ids from heading text.
  out += "# Schema report\n\n" + M(CountsText(desc)) + "\n\n## Contents\n\n- [Diagram](#diagram)\n";
  for (size_t t = 0; t < tables.size(); ++t)
    out += "- [Table " + M(tables[t]->Name) + "](#table-" + std::to_string(t) + ")\n";
  if (!desc.Relations.Items.empty()) out += "- [Relations](#relations)\n";
  if (!queries.empty()) out += "- [Queries](#queries)\n";
  out += "\n<a id=\"diagram\"></a>\n## Diagram\n\n";
  // A diagram Mermaid would not draw (it would show an error box) is left
  // out, and the report says how to draw it in parts.
  std::string mermaid = DiagramMermaid(SelectDiagram(desc));
  // The limit itself still passes: a text of 50000 units is drawn, one of 50001 is replaced by the
  // note. The length is counted as Mermaid counts it, since the byte size would be too high for
  // names outside ASCII.
  if (size_t length = MermaidTextLength(mermaid); length <= MermaidMaxTextSize)
    out += FencedBlock("mermaid", mermaid) + "\n";
  else
    out += M(vcl::Format("The diagram is left out: as Mermaid text it would be %zu characters, more than the %zu "
                         "Mermaid draws. Draw parts of it with schemora diagram FORM OUT.mmd --tables A,B "
                         "--neighbours N, or the whole as .svg.",
                         length, MermaidMaxTextSize)) +
           "\n\n";
  for (size_t t = 0; t < tables.size(); ++t) {
    const TTableDesc& table = *tables[t];
    out += "<a id=\"table-" + std::to_string(t) + "\"></a>\n## Table " + M(table.Name) + "\n\n";
    if (!table.Description.empty()) out += M(table.Description) + "\n\n";
    out +=
        "### Fields\n\n| Field | Type | Size | Required | Default | Validation rule | Validation text | "
        "Properties |\n|---|---|---|---|---|---|---|---|\n";
    // Properties are escaped inside PropertiesText, so that cell alone is not wrapped in M. All
    // properties stand in it, the description and the display ones too, without the sorting the
    // HTML page does.
    for (const TFieldDesc* f : table.Fields.Items)
      out += "| " + M(f->Name) + " | " + M(DiagramFieldType(*f)) + " | " + std::to_string(f->Size) + " | " +
             (f->Required ? "yes" : "") + " | " + M(f->DefaultValue) + " | " + M(f->ValidationRule) + " | " +
             M(f->ValidationText) + " | " + PropertiesText(*f, M, "; ") + " |\n";
    out += "\n";
    if (!table.Indexes.Items.empty()) {
      out += "### Indexes\n\n| Index | Fields | Kind |\n|---|---|---|\n";
      for (const TIndexDesc* i : table.Indexes.Items)
        out += "| " + M(i->Name) + " | " + M(IndexFieldsText(*i)) + " | " + M(IndexKindText(*i)) + " |\n";
      out += "\n";
    }
    const std::vector<const TRelationDesc*>& touching = relationsOf.Of(table);
    if (!touching.empty()) {
      out += "### Relations\n\n";
      MarkdownRelationsTable(out, touching);
    }
  }
  if (!desc.Relations.Items.empty()) {
    out += "<a id=\"relations\"></a>\n## Relations\n\n";
    MarkdownRelationsTable(out, {desc.Relations.Items.begin(), desc.Relations.Items.end()});
  }
  if (!queries.empty()) {
    // Holds one note per query in the same order, which is what lets the loop below index it by
    // the query's position.
    std::vector<std::string> notes = QueryViewNotes(desc);
    out += "<a id=\"queries\"></a>\n## Queries\n\n";
    for (size_t q = 0; q < queries.size(); ++q) {
      const TQueryDesc& query = *queries[q];
      out += "### Query " + M(query.Name) + "\n\n";
      if (!query.Description.empty()) out += M(query.Description) + "\n\n";
      out += notes[q].empty() ? std::string("A view in a database made from the description.\n\n")
                              : "No view " + M(notes[q]) + "\n\n";
      // The SQL goes into the fence without Markdown escapes, as backslashes would be shown
      // literally there; the fence length is what keeps its backticks from closing the block.
      out += FencedBlock("sql", query.SQL) + "\n";
      const std::vector<std::string> reads = QueryReads(query.SQL);
      if (!reads.empty()) {
        out += "Reads: ";
        // The names are written as plain text here, without the links to tables and queries that
        // the HTML page gives them.
        for (size_t i = 0; i < reads.size(); ++i) out += (i ? ", " : "") + M(reads[i]);
        out += "\n\n";
      }
    }
  }
  return out;
}
