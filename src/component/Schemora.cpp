/*
 * Holds the component's own state and tells the form streaming how to save and load it. The
 * collating order and the script travel as published properties, each a set of callbacks that
 * receive a plain TComponent and cast it back to TSchemora; the description travels as one binary
 * property through ReadMetadata and WriteMetadata. A script read from a form goes through
 * SetScript, like one set in code.
 */
#include "component/Schemora.h"

thread_local dao::Ref<dao::Database> Database;

TSchemora::TSchemora(vcl::TComponent* owner)
    : vcl::TComponent(owner), DatabaseDesc(new TDatabaseDesc), script_(std::make_unique<vcl::TStringList>()) {}

TSchemora::~TSchemora() {
  script_.reset();
  // Owned here although the pointer is public: other code may change the description but must not
  // delete it.
  delete DatabaseDesc;
}

std::vector<vcl::TPropInfo> TSchemora::PublishedProperties() const {
  auto props = vcl::TComponent::PublishedProperties();

  vcl::TPropInfo order;
  order.Name = "CollatingOrder";
  order.IsStored = [](const vcl::TComponent& c) {
    // Must equal the member's initial value, since a form without the property leaves the
    // component at that value.
    return static_cast<const TSchemora&>(c).collatingOrder_ != dbLangGeneral;
  };
  order.Write = [](const vcl::TComponent& c, vcl::TWriter& w) {
    w.WriteStr("CollatingOrder");
    w.WriteIdent(DBLanguageName(static_cast<const TSchemora&>(c).collatingOrder_));
  };
  order.Read = [](vcl::TComponent& c, const std::string& name, vcl::TReader& r) {
    if (name != "CollatingOrder") return false;
    // Taken before the identifier is read, so that the error points at its start.
    int64_t at = r.Position();
    std::string ident = r.ReadIdent();
    auto value = DBLanguageFromName(ident);
    if (!value) r.Error("a TDBLanguage value for CollatingOrder", "'" + ident + "'", at);
    static_cast<TSchemora&>(c).collatingOrder_ = *value;
    return true;
  };
  props.push_back(order);

  vcl::TPropInfo script;
  script.Name = "Script";
  script.IsStored = [](const vcl::TComponent& c) { return static_cast<const TSchemora&>(c).script_->GetCount() > 0; };
  script.Write = [](const vcl::TComponent& c, vcl::TWriter& w) {
    const auto& lines = static_cast<const TSchemora&>(c).script_->Lines();
    w.WriteStr("Script.Strings");
    w.WriteListBegin();
    for (const auto& l : lines) w.WriteString(l);
    w.WriteListEnd();
  };
  script.Read = [](vcl::TComponent& c, const std::string& name, vcl::TReader& r) {
    // Must match the name Write puts out, which is not the property's Name.
    if (name != "Script.Strings") return false;
    // Collected apart, so a read error halfway leaves the old script whole.
    vcl::TStringList lines;
    r.ReadListBegin();
    while (!r.EndOfList()) lines.Add(r.ReadString());
    r.ReadListEnd();
    static_cast<TSchemora&>(c).SetScript(lines);
    return true;
  };
  props.push_back(script);
  return props;
}

void TSchemora::DefineProperties(vcl::TFiler& filer) {
  vcl::TComponent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Metadata", [this](vcl::TStream& s) { ReadMetadata(s); }, [this](vcl::TStream& s) { WriteMetadata(s); }, true);
}

void TSchemora::SetScript(const vcl::TStrings& value) {
  if (script_->GetText() == value.GetText()) return;
  script_->BeginUpdate();
  try {
    script_->Assign(value);
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when Assign throws.
    script_->EndUpdate();
    throw;
  }
  script_->EndUpdate();
}

void TSchemora::ClearMetadata() {
  // Emptied in place: pointers to DatabaseDesc stay valid, while the collating order and script
  // are kept.
  DatabaseDesc->Tables.Clear();
  DatabaseDesc->Relations.Clear();
  DatabaseDesc->Queries.Clear();
  DatabaseDesc->NativeEngine.clear();
  DatabaseDesc->Native.clear();
}
