// Stand-in for the runtime's component base class: owner and owned
// components, name, tag, design position (written to forms as the defined
// properties Left and Top), a virtual DefineProperties, and a table of
// published properties that form streaming walks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Filer.h"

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

}  // namespace vcl
