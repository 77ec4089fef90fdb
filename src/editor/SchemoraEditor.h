// TSchemoraEditor: the design-time editor of TSchemora, with six verbs
// (counts, import, clear, create, rebuild, report), and Register, which puts
// TSchemora on its palette page and binds the editor to it.
#pragma once

#include <string>

#include "component/Schemora.h"
#include "platform/vcl/Designer.h"

class TSchemoraEditor : public vcl::TComponentEditor {
 public:
  using vcl::TComponentEditor::TComponentEditor;

  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;

  void Information();
  void ClearMetadata();
  void LoadMetadata();
  void CreateDatabase();
  void RebuildDatabase();
  void CreateDescription();
  static bool AllowedProperty(const std::string& name);

 private:
  TSchemora& Schemora() const;
};

// The package description.
extern const char* const PackageDescription;
void Register();
