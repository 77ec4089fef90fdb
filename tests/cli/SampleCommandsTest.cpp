// The program on every sample form: convert in both directions gives the
// sample's bytes, info prints the sample's counts message, show then
// load-json then save gives the same bytes (load-json refusing, as create
// does, the samples no database can be made from); read-only commands leave
// the form untouched.
#include "cli/CliSupport.h"

namespace {

using namespace clitest;

class SampleCommands : public CliTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SampleCommands, ConvertGivesTheSampleBytesFromEitherFormat) {
  std::string dfm = vcl::ReadFileBytes(Fixture(GetParam(), "form.dfm"));
  Result r = Run({"convert", Fixture(GetParam(), "form.dfm"), "same.dfm", "--binary"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Read("same.dfm"), dfm);

  r = Run({"convert", Fixture(GetParam(), "form.txt"), "fromtext.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Read("fromtext.dfm"), dfm);

  r = Run({"convert", Fixture(GetParam(), "form.dfm"), "ours.txt"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Read("ours.txt").rfind("object Form1: TRootForm\r\n", 0), 0u);
  r = Run({"convert", "ours.txt", "back.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Read("back.dfm"), dfm);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
}

TEST_P(SampleCommands, InfoPrintsTheCountsMessageAndTouchesNothing) {
  for (const char* file : {"form.dfm", "form.txt"}) {
    fs::path form = Copy(Fixture(GetParam(), file), file);
    Snapshot before = Snap(form);
    Result r = Run({"info", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, vcl::ReadFileBytes(Fixture(GetParam(), "info.txt")));
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(Snap(form) == before);
  }
}

// Random-made samples whose descriptions no database can be made from
// (indexes on fields their tables lack, relations on tables not described):
// load-json refuses their JSON, as create refuses the forms.
bool CannotBeBuilt(const std::string& sample) {
  return sample == "random-1" || sample == "random-4" || sample == "random-6" || sample == "random-29";
}

TEST_P(SampleCommands, ShowThenLoadJsonThenSaveGivesTheSameBytes) {
  std::string dfm = vcl::ReadFileBytes(Fixture(GetParam(), "form.dfm"));
  Copy(Fixture(GetParam(), "form.dfm"), "form.dfm");
  Result shown = Run({"show", "form.dfm"});
  ASSERT_EQ(shown.Status, 0) << shown.Err;
  EXPECT_EQ(shown.Out.rfind("{\n  \"component\": \"Schemora1\",\n  \"collatingOrder\": ", 0), 0u) << shown.Out;
  Write("schema.json", shown.Out);
  // Loads the JSON into a form: through load-json, or, for a description
  // load-json refuses, without its check (the JSON itself reads back whole).
  auto load = [&](const std::string& form) {
    const std::string before = Read(form);
    Result loaded = Run({"load-json", form, "schema.json"});
    if (!CannotBeBuilt(GetParam())) {
      EXPECT_EQ(loaded.Status, 0) << loaded.Err;
      return;
    }
    EXPECT_EQ(loaded.Status, 1);
    EXPECT_TRUE(OneErrorLine(loaded));
    EXPECT_NE(loaded.Err.find("schema.json: The description cannot be built: "), std::string::npos) << loaded.Err;
    EXPECT_EQ(Read(form), before);
    Result created = Run({"create", form, "made.db"});
    EXPECT_EQ(created.Status, 1) << created.Out;
    EXPECT_FALSE(fs::exists(dir_ / "made.db"));
    SaveUnchecked(dir_ / form, shown.Out);
  };
  load("form.dfm");
  EXPECT_EQ(Read("form.dfm"), dfm);

  // A text form is saved as a text form with the same content.
  Copy(Fixture(GetParam(), "form.txt"), "form.txt");
  load("form.txt");
  EXPECT_EQ(Read("form.txt").rfind("object Form1: TRootForm\n", 0), 0u);
  ASSERT_EQ(Run({"convert", "form.txt", "again.dfm"}).Status, 0);
  EXPECT_EQ(Read("again.dfm"), dfm);
  EXPECT_EQ(Run({"show", "form.txt"}).Out, shown.Out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SampleCommands, ::testing::ValuesIn(Samples()), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
