// A form with several schema components: --component picks one (and a
// change to it leaves the others as they were); without it the command
// fails with a message that lists their names.
#include "cli/CliSupport.h"

namespace {

using namespace clitest;

// random-1's form with random-4's schema component added as Schemora2.
std::string TwoSchemaForm() {
  std::string one = vcl::ReadFileBytes(Fixture("random-1", "form.txt"));
  std::string four = vcl::ReadFileBytes(Fixture("random-4", "form.txt"));
  // The leading two spaces and the line breaks matter: they match a direct child of the form, and
  // the end line at that same indent, not the deeper end of something nested inside it.
  size_t b = four.find("  object Schemora1: TSchemora\n");
  // The 7 is the length of the searched text, a line break, two spaces, "end" and a line break, so
  // e lies just past the component's last line and the cut piece is made of whole lines.
  size_t e = four.find("\n  end\n", b) + 7;
  std::string second = four.substr(b, e - b);
  // The first match is the one in the object line. Old and new name are both 9 characters long.
  second.replace(second.find("Schemora1"), 9, "Schemora2");
  // The last "end" closes the form itself. Inserting before it makes Schemora2 the form's last
  // child, which AChangeToOneLeavesTheOthersAsTheyWere relies on when it cuts the component off
  // again.
  size_t last = one.rfind("end\n");
  return one.substr(0, last) + second + "end\n";
}

class ComponentChoice : public CliTest {};

TEST_F(ComponentChoice, WithoutAChoiceTheCommandFailsListingTheNames) {
  fs::path form = Write("two.txt", TwoSchemaForm());
  // Taken once for all three commands, because clear would rewrite the form if it picked a
  // component by itself.
  Snapshot before = Snap(form);
  for (const char* cmd : {"info", "show", "clear"}) {
    Result r = Run({cmd, "two.txt"});
    EXPECT_EQ(r.Status, 1) << cmd;
    EXPECT_TRUE(OneErrorLine(r)) << cmd;
    EXPECT_NE(r.Err.find("two.txt: the form holds several TSchemora components (Schemora1, Schemora2); "
                         "choose one with --component NAME"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_TRUE(Snap(form) == before);
}

TEST_F(ComponentChoice, ComponentPicksOneInEitherPlace) {
  Write("two.txt", TwoSchemaForm());
  // Both components have 3 tables, so only the relation and query counts (2 and 1 against 0 and 2)
  // show which one was read.
  EXPECT_EQ(Run({"info", "two.txt", "--component", "Schemora1"}).Out, "3 tables, 2 relations, 1 queries\n");
  EXPECT_EQ(Run({"--component", "Schemora2", "info", "two.txt"}).Out, "3 tables, 0 relations, 2 queries\n");
  Result shown = Run({"show", "--component=Schemora2", "two.txt"});
  EXPECT_NE(shown.Out.find("\"component\": \"Schemora2\""), std::string::npos);
}

TEST_F(ComponentChoice, AChangeToOneLeavesTheOthersAsTheyWere) {
  Write("two.txt", TwoSchemaForm());
  Result r = Run({"clear", "two.txt", "--component", "Schemora2"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "0 tables, 0 relations, 0 queries\n");
  // Asks again in a new run, so the zeros must come from the saved form and not just from what
  // clear printed.
  EXPECT_EQ(Run({"info", "two.txt", "--component", "Schemora2"}).Out, "0 tables, 0 relations, 0 queries\n");
  EXPECT_EQ(Run({"info", "two.txt", "--component", "Schemora1"}).Out, "3 tables, 2 relations, 1 queries\n");
  // Everything else in the form is as it was: Schemora2 removed again gives random-1.
  ASSERT_EQ(Run({"convert", "two.txt", "two.dfm"}).Status, 0);
  std::string text = Read("two.txt");
  EXPECT_EQ(text.rfind("object Form1: TRootForm\n  object Other1: TOther\n", 0), 0u) << text;
  size_t b = text.find("  object Schemora2: TSchemora\n");
  ASSERT_NE(b, std::string::npos);
  // Cutting at b also drops the form's closing line, so it is put back.
  Write("one.txt", text.substr(0, b) + "end\n");
  ASSERT_EQ(Run({"convert", "one.txt", "one.dfm"}).Status, 0);
  // Compared in binary form, after convert has parsed the text.
  EXPECT_EQ(Read("one.dfm"), vcl::ReadFileBytes(Fixture("random-1", "form.dfm")));
}

TEST_F(ComponentChoice, AWrongNameIsAnError) {
  Write("two.txt", TwoSchemaForm());
  struct Case {
    const char* Name;
    const char* Message;
  } cases[] = {
      {"Other1", "two.txt: component Other1 is a TOther, not a TSchemora (schema components: Schemora1, Schemora2)"},
      {"Nothing", "two.txt: no TSchemora component named Nothing (schema components: Schemora1, Schemora2)"},
  };
  for (const Case& c : cases) {
    Result r = Run({"info", "two.txt", "--component", c.Name});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // The same name twice (in a frame, say) is not a choice either.
  Write("twice.txt",
        "object Form1: TForm1\n  object Schemora1: TSchemora\n    Metadata = {020002000200}\n  end\n"
        "  inline Frame1: TFrame1\n    object Schemora1: TSchemora\n      Metadata = {020002000200}\n    end\n"
        "  end\nend\n");
  // One of the two sits inside a frame, so nested components count as well.
  Result twice = Run({"info", "twice.txt", "--component", "Schemora1"});
  EXPECT_EQ(twice.Status, 1);
  EXPECT_NE(twice.Err.find("twice.txt: the form holds 2 TSchemora components named Schemora1"), std::string::npos)
      << twice.Err;

  Write("none.txt", "object Form1: TForm1\nend\n");
  Result r = Run({"info", "none.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("none.txt: the form holds no TSchemora component"), std::string::npos) << r.Err;
}

}  // namespace
