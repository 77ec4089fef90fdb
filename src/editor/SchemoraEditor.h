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

  // Verb 0 "Information", 1 "Load metadata...", 2 "Clear metadata",
  // 3 "Create database...", 4 "Rebuild database...",
  // 5 "Create metadata description...". Verbs 1 and 2 tell the designer
  // that the form was modified once their operation returns; errors pass
  // through to the caller, and then no notification is sent.
  void ExecuteVerb(int index) override;
  // The caption of a verb; empty for an index outside 0..5.
  std::string GetVerb(int index) override;
  int GetVerbCount() override;

  // Shows "%d tables, %d relations, %d queries" for the description.
  void Information();
  // Empties the description, then shows the counts.
  void ClearMetadata();
  // Asks for a database file and imports its schema (editor/Import.h), then
  // shows the counts. A cancelled dialog does nothing.
  void LoadMetadata();
  // Asks for a file name and creates a database there, replacing a file of
  // that name.
  void CreateDatabase();
  // Asks for a database file and rebuilds it to the description.
  void RebuildDatabase();
  // Asks for a file name and writes the text report there (editor/Report.h).
  void CreateDescription();
  // False for the extra field properties the import never takes over:
  // Value, ValidateOnSet, ForeignName, FieldSize, OriginalValue and
  // VisibleValue, compared without regard to letter case.
  static bool AllowedProperty(const std::string& name);

  // The work of LoadMetadata and CreateDescription on a given file, without
  // dialog and without the counts message.
  void LoadMetadataFrom(const std::string& fileName);
  void CreateDescriptionTo(const std::string& fileName);

  // The edited component as a TSchemora; raises vcl::Exception for a
  // component of another class.
  TSchemora& Schemora() const;
};

// The filter of every file dialog the editor opens.
extern const char* const EditorFileFilter;

// The package description.
extern const char* const PackageDescription;
// Puts TSchemora on the palette page "Shareware" and binds TSchemoraEditor
// to it; also makes the package's palette bitmap known to the designer.
void Register();
