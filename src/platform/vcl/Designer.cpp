// Placeholder until the designer stand-in is written.
#include "platform/vcl/Designer.h"

namespace vcl {
void RegisterComponents(const std::string&, const std::vector<TComponentClass>&) {}
void RegisterComponentEditor(const std::string&, TComponentEditorFactory) {}
const TComponentClass* FindComponentClass(const std::string&) { return nullptr; }
std::string PalettePageOf(const std::string&) { return ""; }
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent*, TFormDesigner*) { return nullptr; }
}  // namespace vcl
