// Stand-in for the form designer's side of design-time editing: the
// component-editor base class, the designer's "form modified" notification,
// and registration of components on palette pages and of editors for
// component classes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Component.h"

namespace vcl {

// The form designer as an editor sees it.
class TFormDesigner {
 public:
  virtual ~TFormDesigner() = default;
  // Tells the designer that the form changed and must be saved.
  virtual void Modified() = 0;
};

class TComponentEditor {
 public:
  TComponentEditor(TComponent* component, TFormDesigner* designer) : component_(component), designer_(designer) {}
  virtual ~TComponentEditor() = default;
  virtual void Edit() {}
  virtual void ExecuteVerb(int index) { (void)index; }
  virtual std::string GetVerb(int index) {
    (void)index;
    return "";
  }
  virtual int GetVerbCount() { return 0; }
  virtual void Copy() {}
  TComponent* Component() const { return component_; }
  TFormDesigner* Designer() const { return designer_; }

 private:
  TComponent* component_;
  TFormDesigner* designer_;
};

using TComponentFactory = std::function<std::unique_ptr<TComponent>(TComponent* owner)>;
using TComponentEditorFactory = std::function<std::unique_ptr<TComponentEditor>(TComponent*, TFormDesigner*)>;

struct TComponentClass {
  std::string ClassName;
  TComponentFactory Create;
};

// The registries serve the whole process and take a lock on every call, so
// forms may be loaded on several threads at once. Registration belongs at
// start-up: the class FindComponentClass points to stays valid until that
// class is registered again.
//
// Puts component classes on a palette page (and in the class registry that
// form loading uses to create components by class name).
void RegisterComponents(const std::string& page, const std::vector<TComponentClass>& classes);
void RegisterComponentEditor(const std::string& componentClass, TComponentEditorFactory factory);

// Look-ups for hosts: the class registered under a name, the palette page of
// a class, and the editor for a component (nullptr when none is registered).
const TComponentClass* FindComponentClass(const std::string& className);
std::string PalettePageOf(const std::string& className);
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* component, TFormDesigner* designer);

// The classes registered on a palette page, in registration order.
std::vector<std::string> PaletteClasses(const std::string& page);
// True when an editor is registered for the class.
bool HasComponentEditor(const std::string& componentClass);

// Resources that a loaded package carries (what the designer finds in its
// resource section): typed, named byte blocks. The bytes are not copied and
// must outlive the registration (packages hand in static data).
void AddPackageResource(const std::string& type, const std::string& name, std::string_view bytes);
std::optional<std::string_view> FindPackageResource(const std::string& type, const std::string& name);
// The palette image of a component class: the BITMAP resource named after
// the class in capitals.
std::optional<std::string_view> PaletteBitmapOf(const std::string& className);

}  // namespace vcl
