// The report of a schema description as one self-contained HTML page or
// one Markdown file: the counts, a table of contents, the diagram, per table
// its description, fields (with their extra properties), indexes and the
// relations that touch it, then the queries with their SQL and whether each
// would be a view in a database made from the description. Every text from
// the description is escaped for the format: nothing in it becomes markup.
// The HTML page has no script and loads nothing (its style and the diagram
// are inline); the Markdown file carries the diagram as a Mermaid block.
#pragma once

#include <functional>
#include <string>

#include "Mclass/Mclass.h"

// diagramSvg: the diagram's <svg> element, placed in the page as it is.
std::string HtmlDescriptionReport(const TDatabaseDesc& desc, const std::string& diagramSvg);

// The page for a schema of any size. Title names the database in the
// page's title and heading. RenderSvg turns Graphviz DOT text into an <svg>
// element; with it the page draws the whole description (each table's box
// a link to its part of the page) and, in each table's part, a small
// diagram of the table and its neighbours (the table alone when it has
// more than a dozen). Table names in the relation lists link to the tables,
// relation names to the relation in the list of all of them. In the fields
// list a field's Description comes first; the properties Access keeps for
// its datasheet and form display (ColumnWidth, DisplayControl, ...) are
// folded away under their count.
struct THtmlReportOptions {
  std::string Title;
  std::function<std::string(const std::string& dot)> RenderSvg;
};
std::string HtmlDescriptionReport(const TDatabaseDesc& desc, const THtmlReportOptions& options);
std::string MarkdownDescriptionReport(const TDatabaseDesc& desc);

// Text for Markdown prose and table cells: ASCII punctuation backslash-
// escaped (so no character starts markup or HTML) except the marks that
// never do (, ; : / ? @ = % $ ' "), line ends as blanks.
std::string MarkdownText(const std::string& s);
