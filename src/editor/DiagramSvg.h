// The SVG rendering of a diagram: DOT text (as DiagramDot writes it) laid
// out by Graphviz's own library (gvc, cgraph) in this process, with the
// layout engine the graph's layout attribute names (dot when none). Built apart from the library proper (it needs
// Graphviz); the schemora program links it.
#pragma once

#include <string>

// The SVG document of the laid-out graph, starting at its <svg> element
// (no XML declaration or document type, so that it can stand inside an HTML
// page as it is). Raises vcl::Exception with Graphviz's message when the
// text cannot be read, laid out or rendered.
std::string DiagramSvg(const std::string& dot);
