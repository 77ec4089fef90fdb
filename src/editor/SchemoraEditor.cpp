// Placeholder until the editor is written.
#include "editor/SchemoraEditor.h"

const char* const PackageDescription = "TSchemora | Delphi 3";
void TSchemoraEditor::ExecuteVerb(int) {}
std::string TSchemoraEditor::GetVerb(int) { return ""; }
int TSchemoraEditor::GetVerbCount() { return 6; }
void TSchemoraEditor::Information() {}
void TSchemoraEditor::ClearMetadata() {}
void TSchemoraEditor::LoadMetadata() {}
void TSchemoraEditor::CreateDatabase() {}
void TSchemoraEditor::RebuildDatabase() {}
void TSchemoraEditor::CreateDescription() {}
bool TSchemoraEditor::AllowedProperty(const std::string&) { return true; }
TSchemora& TSchemoraEditor::Schemora() const { return static_cast<TSchemora&>(*Component()); }
void Register() {}
