// Entity-relationship diagrams of a schema description, as Graphviz DOT text
// and as a Mermaid erDiagram. Each table is a box listing its fields with
// their type and size, key fields marked PK, fields of a relation's foreign
// side marked FK, required fields marked; each relation is an edge from its
// foreign table to its table, labelled with its name, field pairs and
// attributes. Tables whose names begin with "MSys" (the engine's system
// tables) are left out. A diagram of more than 100 tables or relations is
// marked to be laid out by sfdp, which stays fast on large graphs. The SVG rendering of the DOT text lives apart, in
// DiagramSvg.h, as it needs the Graphviz library.
//
// Every name, description and type text is cleaned (invalid UTF-8 becomes
// U+FFFD, control characters blanks) and escaped for the output's syntax, so
// nothing in a description can add markup to what is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Mclass/Mclass.h"

enum class TDiagramFormat { Svg, Dot, Mermaid };

// The format for an output file by its extension (.svg, .dot, .mmd, any
// case); nothing for any other.
std::optional<TDiagramFormat> DiagramFormatOf(const std::string& path);

// Which part of the description to draw: all tables (Tables empty), or the
// named ones and every table within Neighbours relations of them.
struct TDiagramOptions {
  std::vector<std::string> Tables;
  int Neighbours = 0;
};

// The tables and relations drawn, in description order. A relation is drawn
// when both its tables are.
struct TDiagramSelection {
  std::vector<const TTableDesc*> Tables;
  std::vector<const TRelationDesc*> Relations;
  // Tables drawn in brief (DOT and SVG): their primary key and the fields
  // of the drawn relations, the other fields counted in one last row. The
  // neighbours in a small diagram of one table.
  std::set<const TTableDesc*> Brief;
};

// Picks the tables and relations to draw. Table names match without regard
// to ASCII case. Raises vcl::Exception naming every table of options.Tables
// that the description lacks (or that is a system table), and on a negative
// Neighbours.
TDiagramSelection SelectDiagram(const TDatabaseDesc& desc, const TDiagramOptions& options = {});

// With links, each table's box links to what links(table) gives (an empty
// text: no link), for an SVG placed in a page: "#table-3" goes to that part
// of the page. With an id (letters, digits, '-' and '_'), the drawing's
// element ids begin with it, so that several drawings share a page
// without sharing an id.
using TDiagramLinks = std::function<std::string(const TTableDesc&)>;
std::string DiagramDot(const TDiagramSelection& selection, const TDiagramLinks& links = {}, const std::string& id = "");
std::string DiagramMermaid(const TDiagramSelection& selection);

// Mermaid draws no text longer than this (its maxTextSize setting, counted
// in UTF-16 units): past it, it shows an error box instead of the diagram.
constexpr size_t MermaidMaxTextSize = 50000;
// The length of a text as Mermaid counts it: UTF-16 units (a character past
// U+FFFF counts twice; invalid UTF-8 counts as U+FFFD would).
size_t MermaidTextLength(const std::string& text);

// A field's type as drawn: the type's name, with the size for the types
// whose size varies ("Text(50)", "Long", "Type 99(4)" for an unknown code).
std::string DiagramFieldType(const TFieldDesc& field);
// A relation's attributes in words: "enforced" or "not enforced", then
// "one-to-one", "cascade update", "cascade delete", "left join", "right join",
// "inherited" as set; comma-separated.
std::string RelationAttributeText(int32_t attributes);
// "A = B, C = D": each pair's field of the relation's table, then of its
// foreign table.
std::string RelationPairsText(const TRelationDesc& relation);

// Text made safe to place in any markup: valid UTF-8 kept, each byte of an
// invalid sequence becomes U+FFFD, control characters other than tab and
// line ends become blanks (XML 1.0 cannot carry them at all).
std::string CleanText(const std::string& s);
// CleanText, then & < > " ' as XML/HTML character references.
std::string XmlText(const std::string& s);
