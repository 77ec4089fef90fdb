/*
 * Gives a TSchemora component its design-time menu and registers both with the designer. A chosen
 * verb arrives as an index in ExecuteVerb, which calls the matching action; the actions that need
 * a file ask for it in a dialog and do nothing more when it is cancelled. The work itself is done
 * by the component, the import and the report writer, on the description the component holds. Each
 * action reaches that component through Schemora(), which checks its type first.
 */
#include "editor/SchemoraEditor.h"

#include <memory>

#include "component/ConvertedFile.h"
#include "editor/Import.h"
#include "editor/PaletteBitmap.h"
#include "editor/Report.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"

const char* const PackageDescription = "TSchemora | Delphi 3";
// Pairs of caption and mask, separated by bars; the open and save dialogs share them.
const char* const EditorFileFilter = "Access database (*.mdb)|*.MDB|Text files (*.txt)|*.TXT|All files|*.*";

namespace {

// The position is the verb's index: the order must match the cases in ExecuteVerb, so that "Clear
// metadata" at 2 runs case 2.
const char* const VerbCaptions[] = {
    "Information",        "Load metadata...",    "Clear metadata",
    "Create database...", "Rebuild database...", "Create metadata description...",
};
// GetVerb checks an index against this count before it reads the captions, so it must not exceed
// their number.
constexpr int VerbCount = 6;

// Runs a file dialog of the given kind and settings; the chosen name, or
// empty when the user cancelled. The dialog is released on every path.
template <class Dialog>
std::string AskFileName(const char* defaultExt, const char* title) {
  auto dialog = std::make_unique<Dialog>();
  dialog->Settings.Filter = EditorFileFilter;
  dialog->Settings.DefaultExt = defaultExt;
  dialog->Settings.Title = title;
  dialog->FileName.clear();
  std::string fileName;
  if (dialog->Execute()) fileName = dialog->FileName;
  return fileName;
}

}  // namespace

int TSchemoraEditor::GetVerbCount() { return VerbCount; }

std::string TSchemoraEditor::GetVerb(int index) {
  // An index out of range gives an empty caption: with six verbs, 0 to 5 are valid, while -1 and 6
  // are not.
  if (index < 0 || index >= VerbCount) return std::string();
  return VerbCaptions[index];
}

void TSchemoraEditor::ExecuteVerb(int index) {
  bool modifies = false;
  switch (index) {
    case 0:
      Information();
      break;
    case 1:
      LoadMetadata();
      modifies = true;
      break;
    case 2:
      ClearMetadata();
      modifies = true;
      break;
    case 3:
      CreateDatabase();
      break;
    case 4:
      RebuildDatabase();
      break;
    case 5:
      CreateDescription();
      break;
    default:
      // An unknown index leaves at once, without reaching the designer.
      return;
  }
  // The designer hears of a change after the action has returned, so an action that throws reports
  // none. Without a designer the verbs still work.
  if (modifies && Designer()) Designer()->Modified();
}

void TSchemoraEditor::Information() {
  const TDatabaseDesc& desc = *Schemora().DatabaseDesc;
  vcl::ShowMessage(vcl::Format("%d tables, %d relations, %d queries", desc.Tables.GetCount(), desc.Relations.GetCount(),
                               desc.Queries.GetCount()));
}

void TSchemoraEditor::ClearMetadata() {
  Schemora().ClearMetadata();
  Information();
}

void TSchemoraEditor::LoadMetadata() {
  // Fetched before the dialog opens, so that a wrong component raises its error before the user is
  // asked for a file.
  TSchemora& schemora = Schemora();
  std::string fileName = AskFileName<vcl::TOpenDialog>("MDB", "Import metadata from database");
  if (fileName.empty()) return;
  // When the import throws, the counts below are not shown and the exception goes on to the
  // caller.
  ImportMetadata(*schemora.DatabaseDesc, fileName);
  Information();
}

// For callers that already have a name: no dialog, no message with the counts and no notice to the
// designer, which comes from ExecuteVerb.
void TSchemoraEditor::LoadMetadataFrom(const std::string& fileName) {
  ImportMetadata(*Schemora().DatabaseDesc, fileName);
}

void TSchemoraEditor::CreateDatabase() {
  TSchemora& schemora = Schemora();
  std::string fileName = AskFileName<vcl::TSaveDialog>("MDB", "Create new database");
  if (fileName.empty()) return;
  schemora.CreateDatabase(fileName, true);
}

void TSchemoraEditor::RebuildDatabase() {
  TSchemora& schemora = Schemora();
  std::string fileName = AskFileName<vcl::TOpenDialog>("MDB", "Rebuild database");
  if (fileName.empty()) return;
  schemora.RebuildDatabase(fileName);
}

void TSchemoraEditor::CreateDescription() {
  TSchemora& schemora = Schemora();
  std::string fileName = AskFileName<vcl::TSaveDialog>("TXT", "Create metadata description");
  if (fileName.empty()) return;
  WriteDescriptionReport(*schemora.DatabaseDesc, fileName);
}

void TSchemoraEditor::CreateDescriptionTo(const std::string& fileName) {
  WriteDescriptionReport(*Schemora().DatabaseDesc, fileName);
}

// Decides which field properties the import carries over; ImportField asks it for each entry from
// FirstExtraProperty on. Whole names are compared without regard to case: "ForeignName" becomes
// "foreignname" and is rejected, while "Description" passes. New entries in the list must be lower
// case, or they would not match.
bool TSchemoraEditor::AllowedProperty(const std::string& name) {
  static const char* const rejected[] = {"value",     "validateonset", "foreignname",
                                         "fieldsize", "originalvalue", "visiblevalue"};
  std::string lower = vcl::LowerCase(name);
  for (const char* r : rejected)
    if (lower == r) return false;
  return true;
}

TSchemora& TSchemoraEditor::Schemora() const {
  vcl::TComponent* component = Component();
  // The cast of a null pointer gives null too, so one check covers a missing component and one of
  // another class; the message tells them apart.
  auto* schemora = dynamic_cast<TSchemora*>(component);
  if (!schemora)
    throw vcl::Exception(component ? "Invalid class typecast: the edited component " + component->Name() + " is a " +
                                         component->ClassName() + ", not a TSchemora"
                                   : std::string("Invalid class typecast: the editor has no component"));
  return *schemora;
}

void Register() {
  // What loading the package makes visible to the designer: its resources.
  vcl::AddPackageResource(PaletteBitmapType, PaletteBitmapName, PaletteBitmap());
  vcl::RegisterComponents(
      "Shareware", {vcl::TComponentClass{"TSchemora", [](vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
                                           // The new component belongs to the caller through the
                                           // returned pointer; the owner is merely passed on to
                                           // its constructor.
                                           return std::make_unique<TSchemora>(owner);
                                         }}});
  vcl::RegisterComponentEditor("TSchemora", [](vcl::TComponent* component, vcl::TFormDesigner* designer) {
    return std::make_unique<TSchemoraEditor>(component, designer);
  });
  // The component keeps a file written whole (an Access file) up by
  // reading it through the import.
  SetDescriptionReader(ImportMetadata);
}
