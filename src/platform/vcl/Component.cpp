/*
 * Keeps owned components in insertion order and supplies the base class's streaming hooks. Tag
 * travels through the table from PublishedProperties, whose functions receive the component as an
 * argument; Left and Top travel through DefineProperties, whose callbacks capture this and so must
 * not outlive the component. Lookups hand out plain pointers, and ownership leaves only through
 * RemoveComponent.
 */
#include "platform/vcl/Component.h"

namespace vcl {

// Only records the owner; the new component is not in the owner's list until InsertComponent is
// called.
TComponent::TComponent(TComponent* owner) : owner_(owner) {}

TComponent::~TComponent() {
  // Owned components go last first, as the platform frees them.
  while (!components_.empty()) components_.pop_back();
}

std::vector<TPropInfo> TComponent::PublishedProperties() const {
  TPropInfo tag;
  tag.Name = "Tag";
  tag.IsStored = [](const TComponent& c) { return c.Tag != 0; };
  tag.Write = [](const TComponent& c, TWriter& w) {
    w.WriteStr("Tag");
    w.WriteInteger(c.Tag);
  };
  tag.Read = [](TComponent& c, const std::string& name, TReader& r) {
    if (name != "Tag") return false;
    c.Tag = r.ReadInteger();
    return true;
  };
  return {tag};
}

void TComponent::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Left",
      [this](TReader& r) {
        DesignLeft = r.ReadInteger();
        DesignLeftRead = true;
      },
      [this](TWriter& w) { w.WriteInteger(DesignLeft); }, DesignLeft != 0 || DesignLeftRead);
  filer.DefineProperty(
      "Top",
      [this](TReader& r) {
        DesignTop = r.ReadInteger();
        DesignTopRead = true;
      },
      [this](TWriter& w) { w.WriteInteger(DesignTop); }, DesignTop != 0 || DesignTopRead);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", index));
  return components_[static_cast<size_t>(index)].get();
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> c) { components_.push_back(std::move(c)); }

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* c) {
  for (auto it = components_.begin(); it != components_.end(); ++it)
    if (it->get() == c) {
      // Moved out before the erase, which would otherwise destroy the component along with its
      // slot.
      auto out = std::move(*it);
      components_.erase(it);
      return out;
    }
  return nullptr;
}

// Searches direct children only, case-sensitively; the first of several equal names wins.
TComponent* TComponent::FindComponent(const std::string& name) const {
  for (const auto& c : components_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

}  // namespace vcl
