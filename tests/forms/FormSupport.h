// Helpers of the form-file tests: the sample forms, reading options that
// make TSchemora without the designer's registry, and finding components.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "component/Schemora.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FormFiles.h"

namespace formtest {

// SCHEMORA_FIXTURES must be defined as a string when the tests are built.
inline std::string SampleDir() { return std::string(SCHEMORA_FIXTURES) + "/forms"; }

// Names of the sample folders, sorted.
inline std::vector<std::string> Samples() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(SampleDir()))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  // The directory order is unspecified; sorting keeps the order of the parameterized tests stable.
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string SampleFile(const std::string& sample, const std::string& file) {
  return vcl::ReadFileBytes(SampleDir() + "/" + sample + "/" + file);
}

inline vcl::TFormReadOptions Options(int codePage = 1252) {
  vcl::TFormReadOptions o;
  o.CodePage = codePage;
  // A null result means that the class is not known here, and the reader then keeps the component
  // as a TUnknownComponent.
  o.CreateComponent = [](const std::string& cls, vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
    if (cls == "TSchemora") return std::make_unique<TSchemora>(owner);
    return nullptr;
  };
  // The code page is captured by value, because the callback is used after this function has
  // returned.
  o.OnCreate = [codePage](vcl::TComponent& c) {
    if (auto* s = dynamic_cast<TSchemora*>(&c)) s->CodePage = codePage;
  };
  return o;
}

inline vcl::TFormDocument Load(const std::string& bytes, int codePage = 1252) {
  return vcl::LoadFormBytes(bytes, Options(codePage));
}

// The binary form of whatever the bytes hold (binary or text).
inline std::string AsBinary(const std::string& bytes, int codePage = 1252) {
  return vcl::SaveFormBytes(Load(bytes, codePage), vcl::TFormFormat::Binary);
}

// Searches depth first, the component itself before its children, and returns the first exact
// match or null. The result points into the tree and is valid only as long as the tree is.
inline vcl::TComponent* Find(vcl::TComponent& c, const std::string& name) {
  if (c.Name() == name) return &c;
  for (int i = 0; i < c.ComponentCount(); ++i)
    if (auto* f = Find(*c.Components(i), name)) return f;
  return nullptr;
}

inline TSchemora* FindSchemora(const vcl::TFormDocument& doc, const std::string& name = "Schemora1") {
  // Null also when the name belongs to a component of another class. Root must be set.
  return dynamic_cast<TSchemora*>(Find(*doc.Root, name));
}

inline std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char, so that bytes from 0x80 up do not give a negative index.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Bytes from hex digits; blanks between them are ignored.
inline std::string Unhex(const std::string& spaced) {
  std::string hex, out;
  for (char c : spaced)
    if (c != ' ') hex += c;
  // Setting bit 0x20 turns a capital into a small letter: 'B' becomes 'b' and gives 11. Other
  // characters are not checked for.
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // A last digit without a partner is dropped: "0A 1" gives the single byte 0A.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(val(hex[i]) << 4 | val(hex[i + 1]));
  return out;
}

}  // namespace formtest
