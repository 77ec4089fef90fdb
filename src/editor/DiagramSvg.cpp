#include "editor/DiagramSvg.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <memory>
#include <mutex>

#include "platform/vcl/Exceptions.h"

namespace {

// Graphviz keeps process-wide state (its error callback and level, the
// memory-read graph's parser), so one rendering runs at a time, whichever
// thread asks: this lock is held for the whole of one.
std::mutex graphvizMutex;

// Graphviz reports problems through a callback: the messages of the one
// rendering under way are gathered here.
std::string graphvizMessages;

int GatherMessage(char* message) {
  graphvizMessages += message;
  return 0;
}

// Installs the gathering callback for the life of the object, restoring the
// previous one after.
class TGraphvizMessages {
 public:
  TGraphvizMessages() : old_(agseterrf(GatherMessage)), oldLevel_(agseterr(AGERR)) { graphvizMessages.clear(); }
  ~TGraphvizMessages() {
    agseterrf(old_);
    agseterr(oldLevel_);
  }
  TGraphvizMessages(const TGraphvizMessages&) = delete;
  TGraphvizMessages& operator=(const TGraphvizMessages&) = delete;
  // What Graphviz said, on one line.
  static std::string Text() {
    std::string s = graphvizMessages;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
      if (c == '\n') c = ' ';
    return s.empty() ? "no message" : s;
  }

 private:
  agusererrf old_;
  agerrlevel_t oldLevel_;
};

// One Graphviz context for the life of the process, made on first use
// (under the lock). Graphviz's text measuring (its pango plugin) keeps a
// pointer to the font name of the last text it measured, which lives in
// the context's font list: a context freed after each drawing would leave
// the next drawing comparing with freed memory. With the one context the
// font names stay where they are.
GVC_t* Context() {
  static GVC_t* context = gvContext();
  return context;
}
struct GraphClose {
  void operator()(Agraph_t* g) const { agclose(g); }
};
struct RenderDataFree {
  void operator()(char* d) const { gvFreeRenderData(d); }
};

// A layout made on a graph, freed before the graph is.
class TLayout {
 public:
  TLayout(GVC_t* gvc, Agraph_t* g) : gvc_(gvc), g_(g) {
    // The engine the graph names in its layout attribute, else dot.
    const char* engine = agget(g, const_cast<char*>("layout"));
    if (gvLayout(gvc, g, engine && *engine ? engine : "dot") != 0)
      throw vcl::Exception("Graphviz could not lay out the diagram: " + TGraphvizMessages::Text());
  }
  ~TLayout() { gvFreeLayout(gvc_, g_); }
  TLayout(const TLayout&) = delete;
  TLayout& operator=(const TLayout&) = delete;

 private:
  GVC_t* gvc_;
  Agraph_t* g_;
};

}  // namespace

std::string DiagramSvg(const std::string& dot) {
  std::lock_guard<std::mutex> lock(graphvizMutex);
  TGraphvizMessages messages;
  GVC_t* gvc = Context();
  if (!gvc) throw vcl::Exception("Graphviz could not start: " + TGraphvizMessages::Text());
  std::unique_ptr<Agraph_t, GraphClose> graph(agmemread(dot.c_str()));
  if (!graph) throw vcl::Exception("Graphviz could not read the diagram: " + TGraphvizMessages::Text());
  TLayout layout(gvc, graph.get());
  char* data = nullptr;
  unsigned int length = 0;
  int rc = gvRenderData(gvc, graph.get(), "svg", &data, &length);
  std::unique_ptr<char, RenderDataFree> owned(data);
  if (rc != 0 || !data) throw vcl::Exception("Graphviz could not draw the diagram: " + TGraphvizMessages::Text());
  std::string svg(data, length);
  size_t start = svg.find("<svg");
  if (start == std::string::npos) throw vcl::Exception("Graphviz wrote no SVG element");
  return svg.substr(start);
}
