// Stand-in for the runtime's component base class: owner and owned
// components, name, tag, design position (written to forms as the defined
// properties Left and Top), a virtual DefineProperties, and a table of
// published properties that form streaming walks. Also what form streaming
// keeps of a component beyond its known properties (header flags, the
// properties its class does not know), and the component of a class that
// no one registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Filer.h"
#include "platform/vcl/FormValue.h"

namespace vcl {

class TComponent;

// One published property as form streaming sees it: how to write its value
// (only when stored and different from its default) and how to read it.
struct TPropInfo {
  std::string Name;
  // True when the current value must be written (differs from the default).
  std::function<bool(const TComponent&)> IsStored;
  // Writes the property: name(s) and value(s) through the writer. A string
  // list writes "Name.Strings" with a List.
  std::function<void(const TComponent&, TWriter&)> Write;
  // Reads the value of a property whose (possibly dotted) name matches.
  std::function<bool(TComponent&, const std::string& name, TReader&)> Read;
};

// A property found in a form that the component's class does not know. It
// is kept as read and written again right after the known property named
// After (before all known ones when After is empty), so a form that is
// loaded and saved keeps its properties in their places.
struct TUnknownProperty {
  std::string After;
  TFormProperty Property;
};

// Header flags of a component in a form file.
enum TFilerFlag : uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int32_t Tag = 0;
  // Design position, streamed as the defined properties Left and Top.
  int32_t DesignLeft = 0;
  int32_t DesignTop = 0;
  // Left and Top are written when they are not zero, and also when the form
  // the component was read from held them.
  bool DesignLeftRead = false;
  bool DesignTopRead = false;

  // Form-file details kept so that a component is written back as read: the
  // header flags (TFilerFlag bits), whether the prefix byte was there, the
  // child position value (when ffChildPos is set), and the properties the
  // class does not know, in the order they were read.
  uint8_t FilerFlags = 0;
  bool HasFilerPrefix = false;
  TFormValue ChildPos;
  std::vector<TUnknownProperty> UnknownProperties;

  virtual std::string ClassName() const { return "TComponent"; }
  // Published properties in declaration order, base class first.
  virtual std::vector<TPropInfo> PublishedProperties() const;
  // Defines Left and Top; descendants call the base first, then add theirs.
  virtual void DefineProperties(TFiler& filer);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  // Takes ownership of a component (its owner must be this).
  void InsertComponent(std::unique_ptr<TComponent> c);
  // Gives up ownership without destroying.
  std::unique_ptr<TComponent> RemoveComponent(TComponent* c);
  TComponent* FindComponent(const std::string& name) const;

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

// A component of a class that no one registered: it keeps its class name
// and every property as read (it knows none), so it is written back as it
// came.
class TUnknownComponent : public TComponent {
 public:
  TUnknownComponent(TComponent* owner, std::string className) : TComponent(owner), className_(std::move(className)) {}
  std::string ClassName() const override { return className_; }
  std::vector<TPropInfo> PublishedProperties() const override { return {}; }
  void DefineProperties(TFiler&) override {}

 private:
  std::string className_;
};

}  // namespace vcl
