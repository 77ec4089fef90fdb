// Create a database from a description, import it again: the same
// description comes back, list order included. The only change the engine
// makes is documented in docs/import.md and applied to the expectation
// here: a description that is blank is not stored, so it reads back empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "editor/DescriptionText.h"
#include "editor/EditorFakes.h"
#include "editor/RandomDescription.h"
#include "editor/SchemoraEditor.h"
#include "engine/Engines.h"
#include "platform/vcl/Dialogs.h"

namespace {

namespace fs = std::filesystem;

// What the import gives back for a description: blank table and query
// descriptions are not stored (the component creates the "Description"
// property only for text that is not blank).
void NormaliseBlankDescriptions(TDatabaseDesc& d) {
  for (TTableDesc* t : d.Tables.Items)
    if (vcl::Trim(t->Description).empty()) t->Description.clear();
  for (TQueryDesc* q : d.Queries.Items)
    if (vcl::Trim(q->Description).empty()) q->Description.clear();
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEngines();
    CloseEngine();
    dir = fs::temp_directory_path() / ("schemora-roundtrip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    Database.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(RoundTrip, SeededDescriptionsComeBackUnchanged) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    std::string file = (dir / ("db" + std::to_string(seed) + ".db")).string();
    RecordingMessages messages;  // "error creating property ..." would land here
    std::vector<std::string> notes;
    auto oldNotes = vcl::SetShowNoteHandler([&](const std::string& text) { notes.push_back(text); });
    try {
      source.CreateDatabase(file, true);
      vcl::SetShowNoteHandler(std::move(oldNotes));
    } catch (const std::exception& e) {
      vcl::SetShowNoteHandler(std::move(oldNotes));
      ADD_FAILURE() << "create failed: " << e.what() << "\n" << desc_text::Text(*source.DatabaseDesc);
      continue;
    }
    TSchemora target(nullptr);
    RecordingDesigner designer;
    TSchemoraEditor editor(&target, &designer);
    editor.LoadMetadataFrom(file);
    NormaliseBlankDescriptions(*source.DatabaseDesc);
    EXPECT_EQ(desc_text::Text(*target.DatabaseDesc), desc_text::Text(*source.DatabaseDesc));
    EXPECT_TRUE(messages.Texts.empty());
    // The only notes are the queries that cannot be views (action,
    // parameter and crosstab queries); every plain SELECT is one.
    for (const std::string& text : notes) {
      EXPECT_EQ(0u, text.find("Query '")) << text;
      EXPECT_NE(std::string::npos, text.find("has no view on SQLite: ")) << text;
      for (int q = 0; q < source.DatabaseDesc->Queries.GetCount(); ++q) {
        const TQueryDesc& query = *source.DatabaseDesc->Queries.GetQuery(q);
        if (text.find("Query '" + query.Name + "'") == 0) {
          EXPECT_NE(0u, query.SQL.find("SELECT")) << text;
        }
      }
    }
  }
}

}  // namespace
