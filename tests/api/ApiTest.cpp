// The application interface (schemora/schemora.h) as an embedding program
// uses it: no set-up call (this program never registers the engines itself),
// forms from bytes with their component chosen by name, operations that
// leave files alone when they refuse, and a dry run that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MDao/ClassIds.h"
#include "editor/ShellTools.h"
#include "engine/Backends.h"
#include "engine/Engines.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/ole/ClassRegistry.h"
#include "schemora/schemora.h"

namespace {

std::string ShopForm() { return std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt"; }

// A text form whose root holds the given components ("Name: TClass").
std::string TextForm(const std::vector<std::string>& components) {
  std::string text = "object DataModule1: TDataModule1\r\n";
  for (const std::string& c : components) text += "  object " + c + "\r\n  end\r\n";
  return text + "end\r\n";
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ApiForm, ChoosesTheSchemaComponentOrSaysWhatTheFormHolds) {
  struct Case {
    std::vector<std::string> components;
    std::string name;
    std::string chosen;  // empty: an error containing `error`
    std::string error;
  };
  const Case cases[] = {
      {{"A: TSchemora"}, "", "A", ""},
      {{"A: TSchemora", "B: TSchemora"}, "B", "B", ""},
      {{"A: TSchemora", "B: TSchemora"},
       "",
       "",
       "origin: the form holds several TSchemora components (A, B); name the one to use"},
      {{"A: TSchemora", "B: TSchemora"}, "C", "", "origin: no TSchemora component named C (schema components: A, B)"},
      {{"Other1: TOther"}, "", "", "origin: the form holds no TSchemora component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components.size() > 1 ? c.components[1] + " / " + c.name : c.components[0]);
    schemora::LoadOptions options;
    options.Component = c.name;
    if (!c.chosen.empty()) {
      schemora::Form form = schemora::Form::FromBytes(TextForm(c.components), options, "origin");
      EXPECT_EQ(form.Schemora().Name(), c.chosen);
    } else {
      EXPECT_EQ(ErrorOf([&] { schemora::Form::FromBytes(TextForm(c.components), options, "origin"); }), c.error);
    }
  }
}

TEST(ApiForm, BadBytesAreNamedByTheirOrigin) {
  for (const std::string bytes : {"", "not a form", "TPF0\x09TSchemora"}) {
    const std::string error = ErrorOf([&] { schemora::Form::FromBytes(bytes, {}, "built-in form"); });
    EXPECT_EQ(error.rfind("built-in form: ", 0), 0u) << error;
  }
  const std::string missing = "/nonexistent/form.dfm";
  EXPECT_NE(ErrorOf([&] { schemora::Form::Load(missing); }).find(missing), std::string::npos);
}

TEST(ApiForm, ADescriptionAloneMakesTheSameComponent) {
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string description = schemora::Description(shop.Schemora());
  schemora::Form bare = schemora::Form::FromDescription(description);
  EXPECT_EQ(schemora::Description(bare.Schemora()), description);
  EXPECT_EQ(schemora::Report(bare.Schemora()), schemora::Report(shop.Schemora()));
  // The bare form is a form like any other: it saves and loads back.
  schemora::Form again = schemora::Form::FromBytes(bare.Bytes(vcl::TFormFormat::Text));
  EXPECT_EQ(schemora::Description(again.Schemora()), description);
  // A damaged description is refused.
  EXPECT_NE(ErrorOf([&] { schemora::Form::FromDescription(description.substr(0, description.size() / 2)); }),
            "(no error)");
}

TEST(ApiDatabase, CreateWorksWithoutASetUpCallAndRefusesAnExistingFile) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string db = dir.File("shop.db");
  schemora::Create(shop.Schemora(), db);
  EXPECT_EQ(Sqlite3(db, "PRAGMA integrity_check; SELECT count(*) FROM Customers; SELECT count(*) FROM OrderLines;"),
            "ok\n3\n5\n");

  const std::string other = dir.File("other.db");
  vcl::WriteFileAtomically(other, "not ours to replace");
  EXPECT_NE(ErrorOf([&] { schemora::Create(shop.Schemora(), other); }), "(no error)");
  EXPECT_EQ(vcl::ReadFileBytes(other), "not ours to replace");
}

TEST(ApiDatabase, DryRunChangesNothingAndRebuildReportsProgress) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  TSchemora& schema = shop.Schemora();
  const std::string db = dir.File("shop.db");
  schemora::Create(schema, db);
  Sqlite3(db, "ALTER TABLE Customers ADD COLUMN Extra TEXT; UPDATE Customers SET Extra = 'x' WHERE ID = 1;");
  const std::string before = vcl::ReadFileBytes(db);

  schemora::RebuildOptions plan;
  plan.DryRun = true;
  const std::string text = schemora::Rebuild(schema, db, plan);
  EXPECT_NE(text.find("Customers.Extra"), std::string::npos) << text;
  EXPECT_EQ(vcl::ReadFileBytes(db), before);

  bool ownHandlerCalled = false;
  schema.OnProgress = [&](const TProgressEvent&) { ownHandlerCalled = true; };
  std::vector<std::string> steps;
  schemora::RebuildOptions options;
  options.Progress = [&](const TProgressEvent& e) { steps.push_back(e.Step + (e.Table.empty() ? "" : ":" + e.Table)); };
  EXPECT_EQ(schemora::Rebuild(schema, db, options), "");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "AlterTable:Customers"), steps.end());
  EXPECT_FALSE(ownHandlerCalled);
  ASSERT_TRUE(schema.OnProgress);  // the component's own handler is back
  EXPECT_EQ(Sqlite3(db,
                    "SELECT count(*) FROM pragma_table_info('Customers') WHERE name = 'Extra';"
                    "SELECT count(*) FROM Customers; PRAGMA foreign_key_check;"),
            "0\n3\n");
}

TEST(ApiDatabase, ScriptImportAndReportWorkOnARealFile) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  // The description alone has no script: its database starts empty, and the
  // shop's script then fills it.
  schemora::Form bare = schemora::Form::FromDescription(schemora::Description(shop.Schemora()));
  const std::string db = dir.File("shop.db");
  schemora::Create(bare.Schemora(), db);
  EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Customers;"), "0\n");
  schemora::RunScript(shop.Schemora(), db);
  EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Customers; SELECT count(*) FROM OrderLines;"), "3\n5\n");

  schemora::Form empty = schemora::Form::FromDescription(std::string("\x02\x00\x02\x00\x02\x00", 6));
  schemora::Import(empty.Schemora(), db);
  const TDatabaseDesc& imported = *empty.Schemora().DatabaseDesc;
  const TDatabaseDesc& described = *shop.Schemora().DatabaseDesc;
  ASSERT_EQ(imported.Tables.GetCount(), described.Tables.GetCount());
  for (int i = 0; i < described.Tables.GetCount(); ++i)
    EXPECT_EQ(imported.Tables.Items[i]->Name, described.Tables.Items[i]->Name);
  EXPECT_EQ(imported.Relations.GetCount(), described.Relations.GetCount());
  EXPECT_EQ(imported.Queries.GetCount(), described.Queries.GetCount());
  schemora::WriteReport(empty.Schemora(), dir.File("report.txt"));
  EXPECT_EQ(vcl::ReadFileBytes(dir.File("report.txt")), schemora::Report(empty.Schemora()));
}

// An application's own engine class, registered before the first database
// is opened, is the one OpenEngine uses.
TEST(ApiEngine, AnEngineClassRegisteredFirstIsKept) {
  CloseEngine();
  int made = 0;
  auto& registry = ole::ClassRegistry::Instance();
  registry.Register(CLSID_DAO35_DBEngine, [&made](const std::string& iid) -> std::shared_ptr<void> {
    if (iid != IID_DAO35_DBEngine) return nullptr;
    ++made;
    std::shared_ptr<dao::Engine> engine = engine::CreateEngine();
    return engine;
  });
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::Create(shop.Schemora(), dir.File("shop.db"));
  EXPECT_EQ(made, 1);
  CloseEngine();
  RegisterEngines();  // the built-in classes again, for the tests after this one
}

}  // namespace
