// The editor's verbs as the designer drives them: captions, which verbs ask
// for a file and with which dialog settings, which ones notify the designer,
// and what a cancelled dialog or a wrong component does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "editor/EditorFakes.h"
#include "editor/PaletteBitmap.h"
#include "editor/SchemoraEditor.h"
#include "platform/vcl/Classes.h"

namespace {

// All four verbs that ask for a file are expected to pass this same text, whether they open or
// save. Labels and patterns alternate between the bars, three pairs in all.
const char* const kFilter = "Access database (*.mdb)|*.MDB|Text files (*.txt)|*.TXT|All files|*.*";

// The fixture hands only the component and the designer to the editor. The messages and dialogs
// objects are passed to nobody: they take effect by being alive, so they must exist before a verb
// runs.
class EditorVerbs : public ::testing::Test {
 protected:
  // The engine is reached through a free function, not through the component, so one opened by a
  // test run earlier in this process is closed first.
  void SetUp() override { CloseEngine(); }
  // Each object is given the list it belongs to and enters itself there, which is why the other
  // pointers are dropped. The result is 2 tables, 1 relation and 2 queries; the message and report
  // texts expected below spell out these counts and must change with them.
  void FillDescription() {
    auto* t = new TTableDesc(&schemora.DatabaseDesc->Tables, "Customers", "");
    new TFieldDesc(&t->Fields, "ID", 4, 4, 17, true, "", "", "", 0);
    new TTableDesc(&schemora.DatabaseDesc->Tables, "Orders", "");
    new TRelationDesc(&schemora.DatabaseDesc->Relations, "R", "Customers", "Orders", 0);
    new TQueryDesc(&schemora.DatabaseDesc->Queries, "Q1", "SELECT 1", "");
    new TQueryDesc(&schemora.DatabaseDesc->Queries, "Q2", "SELECT 2", "");
  }

  TSchemora schemora{nullptr};
  RecordingDesigner designer;
  RecordingMessages messages;
  ScriptedDialogs dialogs;
  // Declared last because it takes the addresses of the component and the designer; members are
  // destroyed in reverse order, so both outlive it.
  TSchemoraEditor editor{&schemora, &designer};
};

// The index is what identifies a verb: the other tests call ExecuteVerb with these numbers, so a
// reordered caption list breaks them too. An index just outside 0 to 5 gives an empty caption
// instead of an error.
TEST_F(EditorVerbs, OffersSixVerbsWithTheirExactCaptions) {
  FillDescription();
  EXPECT_EQ(editor.GetVerbCount(), 6);
  const char* const captions[] = {"Information",        "Load metadata...",    "Clear metadata",
                                  "Create database...", "Rebuild database...", "Create metadata description..."};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(editor.GetVerb(i), captions[i]) << "verb " << i;
  EXPECT_EQ(editor.GetVerb(-1), "");
  EXPECT_EQ(editor.GetVerb(6), "");
}

// Every verb with its dialog cancelled: what it shows, whether it asks for a
// file (and how), and whether the designer hears of a modification.
TEST_F(EditorVerbs, EachVerbWithCancelledDialog) {
  // The fields save, ext and title are compared only when asks is true; message and modified are
  // checked in every row.
  struct Case {
    int verb;
    bool asks;
    bool save;
    const char* ext;
    const char* title;
    bool message;
    int modified;
  };
  // Verb 1 expects one notification although its dialog is cancelled, while verbs 3, 4 and 5
  // expect none. The last three rows are numbers outside the range, which must do nothing and
  // raise nothing.
  const Case cases[] = {
      {0, false, false, "", "", true, 0},
      {1, true, false, "MDB", "Import metadata from database", false, 1},
      {2, false, false, "", "", true, 1},
      {3, true, true, "MDB", "Create new database", false, 0},
      {4, true, false, "MDB", "Rebuild database", false, 0},
      {5, true, true, "TXT", "Create metadata description", false, 0},
      {6, false, false, "", "", false, 0},
      {-1, false, false, "", "", false, 0},
      {1000, false, false, "", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("verb " + std::to_string(c.verb));
    // Everything is built anew for each row, so the counts start at zero. The local recorders also
    // stand in for those of the fixture while the row runs.
    TSchemora component(nullptr);
    RecordingDesigner d;
    RecordingMessages m;
    ScriptedDialogs dlg;
    TSchemoraEditor e(&component, &d);
    // The answer is prepared before the verb runs, also for verbs that never ask; for those, Seen
    // stays empty.
    dlg.Cancel();
    e.ExecuteVerb(c.verb);
    // An ASSERT, because Seen[0] is read next; when it fails, the remaining rows are not run.
    ASSERT_EQ(dlg.Seen.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      const auto& shown = dlg.Seen[0];
      EXPECT_EQ(shown.Settings.Save, c.save);
      EXPECT_EQ(shown.Settings.Filter, kFilter);
      EXPECT_EQ(shown.Settings.DefaultExt, c.ext);
      EXPECT_EQ(shown.Settings.Title, c.title);
      EXPECT_EQ(shown.InitialFileName, "");
    }
    // The component is empty in each row, so both verbs that show a message, 0 and 2, report
    // zeros.
    if (c.message)
      EXPECT_EQ(m.Texts, std::vector<std::string>{"0 tables, 0 relations, 0 queries"});
    else
      EXPECT_TRUE(m.Texts.empty());
    EXPECT_EQ(d.ModifiedCount, c.modified);
  }
}

TEST_F(EditorVerbs, InformationCountsTablesRelationsQueriesAndLeavesTheFormAlone) {
  FillDescription();
  editor.ExecuteVerb(0);
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"2 tables, 1 relations, 2 queries"});
  EXPECT_EQ(designer.ModifiedCount, 0);
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 2);
}

// Clearing removes tables, relations and queries only. The message is shown after the clearing,
// hence its zeros although the description was filled.
TEST_F(EditorVerbs, ClearEmptiesTheDescriptionKeepsOrderAndScriptAndNotifies) {
  FillDescription();
  schemora.SetCollatingOrder(dbLangCyrillic);
  schemora.Script().Add("CREATE TABLE x (a int)");
  editor.ExecuteVerb(2);
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 0);
  EXPECT_EQ(schemora.DatabaseDesc->Relations.GetCount(), 0);
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetCount(), 0);
  EXPECT_EQ(schemora.CollatingOrder(), dbLangCyrillic);
  // GetText ends every line with CR LF, the last one included.
  EXPECT_EQ(schemora.Script().GetText(), "CREATE TABLE x (a int)\r\n");
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"0 tables, 0 relations, 0 queries"});
  EXPECT_EQ(designer.ModifiedCount, 1);
}

// The notification follows the verb, not a change: the old description must survive the cancelled
// dialog, yet the designer is told once.
TEST_F(EditorVerbs, CancelledImportKeepsTheDescriptionButStillNotifies) {
  FillDescription();
  dialogs.Cancel();
  editor.ExecuteVerb(1);
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 2);
  EXPECT_EQ(schemora.DatabaseDesc->Queries.GetCount(), 2);
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(designer.ModifiedCount, 1);
}

TEST_F(EditorVerbs, ReportVerbWritesTheChosenFileAndDoesNotNotify) {
  FillDescription();
  // The process id in the folder name keeps test runs going on at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("schemora-verbs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "report.txt").string();
  dialogs.Confirm(path);
  editor.ExecuteVerb(5);
  std::string text = vcl::ReadFileBytes(path);
  // With a start position of 0, rfind can match only at the beginning, so this checks the first
  // two lines and leaves the rest of the report open.
  EXPECT_EQ(text.rfind("Database have 2 tables, 1 relations and 2 queries\r\nTables:\r\n", 0), 0u);
  EXPECT_EQ(designer.ModifiedCount, 0);
  EXPECT_TRUE(messages.Texts.empty());
  std::filesystem::remove_all(dir);
}

// Unlike a cancelled import, a failed one does not reach the notification. The description is
// filled before the import to show that its two tables outlast the error.
TEST_F(EditorVerbs, AnErrorLeavesTheVerbWithoutNotification) {
  // The report to a folder that does not exist fails, and so does the
  // import from a file that does not exist (no engine is registered here or
  // it cannot find the file): the error reaches the caller.
  dialogs.Confirm("/nonexistent-folder-for-schemora/report.txt");
  EXPECT_THROW(editor.ExecuteVerb(5), vcl::EInOutError);
  FillDescription();
  dialogs.Confirm("/nonexistent-folder-for-schemora/db.mdb");
  EXPECT_THROW(editor.ExecuteVerb(1), vcl::Exception);
  EXPECT_EQ(designer.ModifiedCount, 0);
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(schemora.DatabaseDesc->Tables.GetCount(), 2);
}

// Clear is used because it is a verb that notifies, so a null designer has to be tolerated at that
// very step. The message still appears.
TEST_F(EditorVerbs, WorksWithoutADesigner) {
  TSchemoraEditor alone(&schemora, nullptr);
  EXPECT_NO_THROW(alone.ExecuteVerb(2));
  EXPECT_EQ(messages.Texts.size(), 1u);
}

// The component's class must be checked before anything visible happens: no dialog, no message, no
// notification. The error has to name both the actual component and the expected class.
TEST(EditorOnOtherComponent, EveryVerbRefusesAComponentThatIsNotASchemora) {
  vcl::TComponent other(nullptr);
  other.SetName("Button1");
  RecordingDesigner designer;
  RecordingMessages messages;
  ScriptedDialogs dialogs;
  TSchemoraEditor editor(&other, &designer);
  for (int verb = 0; verb < 6; ++verb) {
    SCOPED_TRACE(verb);
    try {
      editor.ExecuteVerb(verb);
      ADD_FAILURE() << "no error";
    } catch (const vcl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Button1"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("TSchemora"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(dialogs.Seen.empty());
  EXPECT_TRUE(messages.Texts.empty());
  EXPECT_EQ(designer.ModifiedCount, 0);
}

// The whole name is compared without regard to case and without trimming: "VALUE" is refused,
// while "Values" and " value" pass.
TEST(AllowedProperty, RejectsTheSixEngineNamesInAnyCaseAndNothingElse) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"value", false},
      {"VALUE", false},
      {"Value", false},
      {"vAlIdAtEoNsEt", false},
      {"ValidateOnSet", false},
      {"ForeignName", false},
      {"FOREIGNNAME", false},
      {"FieldSize", false},
      {"fieldsize", false},
      {"OriginalValue", false},
      {"originalVALUE", false},
      {"VisibleValue", false},
      {"Description", true},
      {"Caption", true},
      {"Format", true},
      {"Values", true},
      {"MyValue", true},
      {"ValueList", true},
      {" value", true},
      {"value ", true},
      {"FieldSize2", true},
      {"ValidateOn", true},
      {"", true},
      {"Visible Value", true},
      {"DecimalPlaces", true},
      {"InputMask", true},
      {"Size", true},
  };
  for (const Case& c : cases) EXPECT_EQ(TSchemoraEditor::AllowedProperty(c.name), c.allowed) << "'" << c.name << "'";
}

TEST(Registration, PutsTSchemoraOnSharewareAndBindsItsEditor) {
  Register();
  Register();  // the designer may load the package again; nothing doubles
  EXPECT_EQ(vcl::PalettePageOf("TSchemora"), "Shareware");
  EXPECT_EQ(vcl::PaletteClasses("Shareware"), std::vector<std::string>{"TSchemora"});
  EXPECT_TRUE(vcl::HasComponentEditor("TSchemora"));
  EXPECT_STREQ(PackageDescription, "TSchemora | Delphi 3");

  const vcl::TComponentClass* cls = vcl::FindComponentClass("TSchemora");
  ASSERT_NE(cls, nullptr);
  // The owner is declared before the component made for it, so the component is destroyed first.
  vcl::TComponent owner(nullptr);
  std::unique_ptr<vcl::TComponent> made = cls->Create(&owner);
  ASSERT_NE(dynamic_cast<TSchemora*>(made.get()), nullptr);
  EXPECT_EQ(made->Owner(), &owner);

  RecordingDesigner designer;
  auto editor = vcl::GetComponentEditor(made.get(), &designer);
  auto* schemoraEditor = dynamic_cast<TSchemoraEditor*>(editor.get());
  ASSERT_NE(schemoraEditor, nullptr);
  EXPECT_EQ(schemoraEditor->Component(), made.get());
  EXPECT_EQ(schemoraEditor->Designer(), &designer);
  EXPECT_EQ(schemoraEditor->GetVerbCount(), 6);

  vcl::TComponent plain(nullptr);
  // A class without a bound editor gives null, and so does a null component; neither raises.
  EXPECT_EQ(vcl::GetComponentEditor(&plain, &designer), nullptr);
  EXPECT_EQ(vcl::GetComponentEditor(nullptr, &designer), nullptr);
}

// Copies the bytes because the offset may be unaligned. The value comes out in the machine's byte
// order, which matches the bitmap's on little-endian machines. The caller ensures that at + 4 lies
// within the data.
uint32_t U32(std::string_view b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16(std::string_view b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

TEST(Registration, PaletteBitmapIsThe24By24SixteenColourResourceFile) {
  Register();
  auto found = vcl::PaletteBitmapOf("TSchemora");
  ASSERT_TRUE(found.has_value());
  std::string_view bmp = *found;
  // The compiled-in bytes are those of the shipped resource file.
  EXPECT_EQ(std::string(bmp), vcl::ReadFileBytes(SCHEMORA_SOURCE_DIR "/src/editor/TSCHEMORA.bmp"));
  // The two headers take 14 + 40 bytes. The reads below reach up to byte 49, so the test must stop
  // here if the data is shorter.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(U32(bmp, 2), bmp.size());  // file size
  EXPECT_EQ(U32(bmp, 14), 40u);        // BITMAPINFOHEADER
  EXPECT_EQ(U32(bmp, 18), 24u);        // width
  EXPECT_EQ(U32(bmp, 22), 24u);        // height (bottom-up)
  EXPECT_EQ(U16(bmp, 26), 1u);         // planes
  EXPECT_EQ(U16(bmp, 28), 4u);         // bits per pixel: 16 colours
  EXPECT_EQ(U32(bmp, 30), 0u);         // uncompressed
  // A stored colour count of 0 means the full palette for the depth, here 2^4 = 16.
  uint32_t colours = U32(bmp, 46) ? U32(bmp, 46) : 16;
  EXPECT_EQ(colours, 16u);
  uint32_t offset = U32(bmp, 10);
  // Each palette entry takes 4 bytes, so the pixels begin at 14 + 40 + 64 = 118.
  EXPECT_EQ(offset, 14 + 40 + 4 * colours);
  // A row is 24 * 4 bits = 12 bytes, already a multiple of 4, so it has no padding: 288 bytes in
  // all.
  EXPECT_EQ(bmp.size() - offset, 24u * 12u);  // 24 rows of 12 bytes
  // Looked up by resource name without regard to case, as resources are.
  EXPECT_TRUE(vcl::FindPackageResource("bitmap", "tschemora").has_value());
  EXPECT_FALSE(vcl::PaletteBitmapOf("TOther").has_value());
}

}  // namespace
