// Reading the sample binary forms far enough to find a component's binary
// "Metadata" value: the signature, then each component's optional prefix
// byte, class and name, properties (name, then one value) up to a 0, and its
// children up to a 0.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Filer.h"

namespace formtest {

struct FoundValue {
  std::string bytes;   // the Binary value's payload
  int64_t offset = 0;  // stream offset of the payload
};

// Walks one component (and its children); fills *found when the component
// named `component` has a binary property named `property`.
inline void WalkComponent(vcl::TReader& r, const std::string& component, const std::string& property,
                          std::optional<FoundValue>& found) {
  if ((static_cast<uint8_t>(r.NextValue()) & 0xF0) == 0xF0) {
    uint8_t prefix = static_cast<uint8_t>(r.ReadValue());
    if (prefix & 2) r.ReadInteger();  // child position
  }
  r.ReadStr();  // class name
  std::string name = r.ReadStr();
  while (!r.EndOfList()) {
    std::string prop = r.ReadStr();
    if (name == component && prop == property && r.NextValue() == vcl::TValueType::vaBinary) {
      FoundValue v;
      v.offset = r.Position() + 5;
      v.bytes = r.ReadBinary();
      found = std::move(v);
    } else {
      r.SkipValue();
    }
  }
  r.ReadListEnd();
  while (!r.EndOfList()) WalkComponent(r, component, property, found);
  r.ReadListEnd();
}

inline std::optional<FoundValue> FindBinaryProperty(const std::string& formBytes, const std::string& component,
                                                    const std::string& property) {
  vcl::TMemoryStream s(formBytes);
  vcl::TReader r(s);
  r.ReadSignature();
  std::optional<FoundValue> found;
  WalkComponent(r, component, property, found);
  return found;
}

// Every sample form folder (those holding a form.dfm), sorted by name.
inline std::vector<std::filesystem::path> SampleForms() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::string(SCHEMORA_FIXTURES) + "/forms"))
    if (e.is_directory() && std::filesystem::exists(e.path() / "form.dfm")) out.push_back(e.path() / "form.dfm");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace formtest
