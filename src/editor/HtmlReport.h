// The report of a schema description as one self-contained HTML page or
// one Markdown file: the counts, a table of contents, the diagram, per table
// its description, fields (with their extra properties), indexes and the
// relations that touch it, then the queries with their SQL and whether each
// would be a view in a database made from the description. Every text from
// the description is escaped for the format: nothing in it becomes markup.
// The HTML page has no script and loads nothing (its style and the diagram
// are inline); the Markdown file carries the diagram as a Mermaid block.
#pragma once

#include <string>

#include "Mclass/Mclass.h"

// diagramSvg: the diagram's <svg> element, placed in the page as it is.
std::string HtmlDescriptionReport(const TDatabaseDesc& desc, const std::string& diagramSvg);
std::string MarkdownDescriptionReport(const TDatabaseDesc& desc);

// Text for Markdown prose and table cells: ASCII punctuation backslash-
// escaped (so no character starts markup or HTML) except the marks that
// never do (, ; : / ? @ = % $ ' "), line ends as blanks.
std::string MarkdownText(const std::string& s);
