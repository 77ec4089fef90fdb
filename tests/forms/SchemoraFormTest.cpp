// The schema component in real form files: its published properties
// (CollatingOrder, Script), the defined ones (Left, Top, Metadata), the
// properties and classes it does not know, and component headers.
#include <gtest/gtest.h>

#include "forms/FormSupport.h"

namespace {

using formtest::Load;

// An empty description as the schema stream holds it (three zero counts).
const char* const kEmptyMetadata = "020002000200";

std::string SchemoraForm(const std::string& properties) {
  return "object Form1: TForm1\n  object Schemora1: TSchemora\n" + properties + "    Metadata = {\n      " +
         kEmptyMetadata + "}\n  end\nend\n";
}

TEST(CollatingOrder, KoreanReadsAs18InBothFormats) {
  vcl::TFormDocument text = Load(SchemoraForm("    CollatingOrder = dbLangKorean\n"));
  ASSERT_NE(formtest::FindSchemora(text), nullptr);
  EXPECT_EQ(static_cast<int>(formtest::FindSchemora(text)->CollatingOrder()), 18);
  // In the binary form the name has length byte 14, then come kind 7 for an identifier and length
  // 12 for dbLangKorean. The value is thus stored by name and not as the number 18.
  std::string binary = vcl::SaveFormBytes(text, vcl::TFormFormat::Binary);
  EXPECT_NE(binary.find(std::string("\x0E"
                                    "CollatingOrder"
                                    "\x07\x0C"
                                    "dbLangKorean",
                                    28)),
            std::string::npos);
  // The loaded document is a temporary that lives to the end of this statement, so the found
  // pointer may be used here but must not be kept.
  EXPECT_EQ(static_cast<int>(formtest::FindSchemora(Load(binary))->CollatingOrder()), 18);
}

TEST(CollatingOrder, AFormWithoutItGivesGeneralAndGeneralIsNotWritten) {
  vcl::TFormDocument doc = Load(SchemoraForm(""));
  EXPECT_EQ(formtest::FindSchemora(doc)->CollatingOrder(), dbLangGeneral);
  // A sample without the value, too.
  EXPECT_EQ(formtest::FindSchemora(Load(formtest::SampleFile("random-4", "form.dfm")))->CollatingOrder(),
            dbLangGeneral);
  // Set to its default explicitly, it is not written.
  vcl::TFormDocument expl = Load(SchemoraForm("    CollatingOrder = dbLangGeneral\n"));
  // Loading the default explicitly leaves no trace, unlike Left and Top, whose zero values are
  // kept when the form held them.
  EXPECT_EQ(vcl::SaveFormBytes(expl, vcl::TFormFormat::Binary).find("CollatingOrder"), std::string::npos);
}

TEST(CollatingOrder, AnUnknownNameIsAnErrorAtItsLine) {
  try {
    Load(SchemoraForm("    CollatingOrder = dbLangKlingon\n"));
    FAIL() << "no error";
  } catch (const vcl::EReadError& e) {
    EXPECT_NE(e.Message.find("dbLangKlingon"), std::string::npos) << e.Message;
    // The value starts after four blanks, the 14 letters of CollatingOrder and " = ", so at column
    // 22; the error points at the value and not at the property name.
    EXPECT_NE(e.Message.find("line 3, column 22"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("CollatingOrder of Schemora1"), std::string::npos) << e.Message;
  }
}

TEST(Metadata, AnEmptyDescriptionIsStillWritten) {
  // Built by hand rather than loaded, so nothing that a reader might remember about a form can
  // influence what is written.
  vcl::TFormDocument doc;
  doc.Root = std::make_unique<vcl::TUnknownComponent>(nullptr, "TForm1");
  doc.Root->SetName("Form1");
  auto s = std::make_unique<TSchemora>(doc.Root.get());
  s->SetName("Schemora1");
  // The root takes over ownership here and s is empty afterwards, so the name has to be set
  // before.
  doc.Root->InsertComponent(std::move(s));
  std::string binary = vcl::SaveFormBytes(doc, vcl::TFormFormat::Binary);
  // Looks for the length byte 8, the name and kind 0x0A, which marks a binary block. The block is
  // there although it holds only three zero counts.
  EXPECT_NE(binary.find(std::string("\x08"
                                    "Metadata"
                                    "\x0A",
                                    10)),
            std::string::npos);
  // Nothing else of a new component is stored: no Tag, order, script, or
  // position (Left and Top are zero).
  EXPECT_EQ(binary.find("Left"), std::string::npos);
  EXPECT_EQ(binary.find("Script"), std::string::npos);
  std::string text = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  EXPECT_NE(text.find("    Metadata = {"), std::string::npos) << text;
  vcl::TFormDocument loaded = Load(text);
  TSchemora* back = formtest::FindSchemora(loaded);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->DatabaseDesc->Tables.GetCount(), 0);
}

TEST(Position, LeftAndTopAreWrittenWhenSetOrWhenTheFormHeldThem) {
  // Zero values that the form holds are kept, so the form comes back as it was.
  std::string held = vcl::ObjectTextToBinary(SchemoraForm("    Left = 0\n    Top = 0\n"), 1252);
  // AsBinary loads and saves through the component, so equal bytes mean that TSchemora itself
  // remembered the zeros.
  EXPECT_EQ(formtest::AsBinary(held), held);
  vcl::TFormDocument doc = Load(SchemoraForm(""));
  // Only Top is set on a form that held neither, so Top appears and Left, still zero, does not.
  formtest::FindSchemora(doc)->DesignTop = 40;
  std::string text = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  EXPECT_EQ(text.find("Left"), std::string::npos);
  EXPECT_NE(text.find("    Top = 40\n    Metadata"), std::string::npos) << text;  // line ends as read
}

TEST(Script, LinesWithQuotesBlanksAndCharactersAbove127SurviveBothFormats) {
  // The lines are UTF-8 in memory. Among them they need an 8-bit string, a UTF-16 string for
  // characters outside the code page, and a long string, as 300 + 1 + 40 = 341 bytes do not fit a
  // one-byte length.
  std::vector<std::string> lines = {
      "INSERT INTO T VALUES ('it''s', \"double\")",
      "",
      "   ",
      "  padded\t tab  ",
      "caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC \xE2\x82\xAC",  // all in code page 1252
      "\xD0\x96 and \xE4\xB8\xAD",                       // not in code page 1252
      "#13 'quoted' #10",
      std::string(300, 'x') + "'" + std::string(40, 'y'),  // longer than a short string
      "// comment \x01 control",
  };
  vcl::TFormDocument doc = Load(SchemoraForm(""));
  vcl::TStringList script;
  for (const auto& l : lines) script.Add(l);
  formtest::FindSchemora(doc)->SetScript(script);

  std::string binary = vcl::SaveFormBytes(doc, vcl::TFormFormat::Binary);
  // Text the code page holds is stored as 8-bit bytes.
  EXPECT_NE(binary.find("caf\xE9 cr\xE8me \xFC \x80"), std::string::npos);
  std::string text = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  // Characters of the code page are printed by their byte value: é is 0xE9 = 233, and the euro
  // sign is 0x80 = 128 in code page 1252.
  EXPECT_NE(text.find("'caf'#233' cr'#232'me '#252' '#128"), std::string::npos) << text;
  // Characters outside the code page are printed by code point: U+0416 is 1046 and U+4E2D is
  // 20013.
  EXPECT_NE(text.find("#1046' and '#20013"), std::string::npos) << text;
  // The third form is the text converted to binary, which catches a loss that appears only when
  // both formats are passed in turn.
  for (const std::string& form : {binary, text, formtest::AsBinary(text)}) {
    vcl::TFormDocument loaded = Load(form);
    TSchemora* s = formtest::FindSchemora(loaded);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Script().Lines(), lines);
  }
}

// The length means something else for each kind: 06 has one length byte and 0C four, both counting
// bytes; 12 counts UTF-16 units, so 4 stands for 8 bytes; 14 counts UTF-8 bytes, so "café" has 5.
TEST(Script, LinesOfEveryStringKindAreRead) {
  // What different writers store for "café": 8-bit String and LString,
  // UTF-16 WString, UTF8String.
  std::string list = std::string("\x0EScript.Strings\x01", 16) +
                     "\x06\x04"
                     "caf\xE9" +
                     std::string("\x0C\x04\0\0\0", 5) + "caf\xE9" +
                     std::string(
                         "\x12\x04\0\0\0"
                         "c\0a\0f\0\xE9\0",
                         13) +
                     std::string("\x14\x05\0\0\0", 5) + "caf\xC3\xA9" + std::string(1, '\0');
  // The component is the root here, which FindSchemora allows because Find tests the root first.
  // The Metadata block has 6 bytes, three zero counts of two bytes each; the last two zeros end
  // the properties and the children.
  std::string binary = std::string("TPF0\x09TSchemora\x09Schemora1", 24) + list +
                       std::string("\x08Metadata\x0A\x06\0\0\0\x02\0\x02\0\x02\0\0\0", 22);
  vcl::TFormDocument doc = Load(binary);
  std::string cafe = "caf\xC3\xA9";
  // Whatever kind a line came in, it is UTF-8 once loaded, so the original kind is not kept.
  EXPECT_EQ(formtest::FindSchemora(doc)->Script().Lines(), (std::vector<std::string>{cafe, cafe, cafe, cafe}));
  // Written again, each is the 8-bit String the code page can hold.
  EXPECT_NE(vcl::SaveFormBytes(doc).find(std::string("\x01\x06\x04"
                                                     "caf\xE9\x06\x04"
                                                     "caf\xE9\x06",
                                                     14)),
            std::string::npos);
}

TEST(Script, ACodePageOtherThan1252ConvertsBothWays) {
  // Code page 1251: "Ж" is byte 0xC6, "é" is not in the code page.
  vcl::TFormDocument doc = Load(SchemoraForm("    Script.Strings = (\n      #198'x'\n      #0233)\n"), 1251);
  // #198 is a byte of the code page, but the leading zero of #0233 makes it a code point. Without
  // the zero, 233 would be read in code page 1251 and give another letter.
  EXPECT_EQ(formtest::FindSchemora(doc)->Script().Lines(), (std::vector<std::string>{"\xD0\x96x", "\xC3\xA9"}));
  std::string text = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  EXPECT_NE(text.find("#198'x'"), std::string::npos) << text;
  // The writer has to print the leading zero too, or the character would change at the next load.
  EXPECT_NE(text.find("#0233)"), std::string::npos) << text;
}

TEST(UnknownProperties, KeepTheirPlacesAmongTheKnownOnes) {
  // Unknown properties stand before the first known one, between known ones and after the last, so
  // each kind of place is covered.
  std::string text =
      "object Form1: TForm1\n"
      "  object Schemora1: TSchemora\n"
      "    Foo = 1\n"
      "    Tag = 5\n"
      "    Bar = 'x'\n"
      "    CollatingOrder = dbLangKorean\n"
      "    Script.Strings = ('a')\n"
      "    Baz = [a, b]\n"
      "    Left = 1\n"
      "    Top = 2\n"
      "    Metadata = {020002000200}\n"
      "    Qux.Deep = <item [3] X = nil end>\n"
      "  end\n"
      "end\n";
  std::string binary = vcl::ObjectTextToBinary(text, 1252);
  vcl::TFormDocument doc = Load(binary);
  TSchemora* s = formtest::FindSchemora(doc);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Tag, 5);
  std::vector<std::pair<std::string, std::string>> where;
  for (const auto& u : s->UnknownProperties) where.emplace_back(u.Property.Name, u.After);
  // After names the known property that an unknown one follows and is empty at the start.
  // Script.Strings counts as "Script", without the part after the dot.
  EXPECT_EQ(where, (std::vector<std::pair<std::string, std::string>>{
                       {"Foo", ""}, {"Bar", "Tag"}, {"Baz", "Script"}, {"Qux.Deep", "Metadata"}}));
  EXPECT_EQ(vcl::SaveFormBytes(doc, vcl::TFormFormat::Binary), binary);
  // A changed known property moves nothing.
  s->SetCollatingOrder(dbLangGeneral);
  // CollatingOrder now has its default and drops out, but Bar still follows Tag and Baz still
  // follows Script. The line ends are CR LF because the document came from a binary form.
  std::string changed = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  EXPECT_NE(changed.find("    Bar = 'x'\r\n    Script.Strings = (\r\n      'a')\r\n    Baz = [a, b]"),
            std::string::npos)
      << changed;
}

TEST(Headers, InheritedInlineChildPositionAndUnnamedComponentsComeBack) {
  std::string text =
      "inherited Form1: TForm1\n"
      "  inline Frame1: TFrame1 [2]\n"
      "    object TTimer\n"
      "    end\n"
      "  end\n"
      "  object Schemora1: TSchemora [0]\n"
      "    Metadata = {020002000200}\n"
      "  end\n"
      "end\n";
  std::string binary = vcl::ObjectTextToBinary(text, 1252);
  // The optional prefix byte stands right after the 4-byte mark: 0xF0 plus the flags, here 1 for
  // inherited.
  EXPECT_EQ(binary.substr(4, 1), "\xF1");                                // inherited
  // 0xF6 is 0xF0 with 2 for a child position and 4 for inline. The position follows as an Int8
  // value, 02 02, before the class name with its length 7.
  EXPECT_NE(binary.find("\xF6\x02\x02\x07TFrame1"), std::string::npos);  // inline + position 2
  vcl::TFormDocument doc = Load(binary);
  EXPECT_EQ(doc.Root->FilerFlags, vcl::ffInherited);
  vcl::TComponent* frame = formtest::Find(*doc.Root, "Frame1");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->FilerFlags, vcl::ffInline | vcl::ffChildPos);
  ASSERT_EQ(frame->ComponentCount(), 1);
  EXPECT_EQ(frame->Components(0)->ClassName(), "TTimer");
  // The text names only a class, so the component name is empty rather than made up.
  EXPECT_EQ(frame->Components(0)->Name(), "");
  // Frame1 has position 2 and Schemora1 position 0, yet they must be written in the order read, or
  // the bytes would differ.
  EXPECT_EQ(vcl::SaveFormBytes(doc, vcl::TFormFormat::Binary), binary);
  std::string ours = vcl::SaveFormBytes(doc, vcl::TFormFormat::Text);
  EXPECT_NE(ours.find("  inline Frame1: TFrame1 [2]\r\n    object TTimer\r\n    end\r\n  end\r\n"), std::string::npos)
      << ours;
  EXPECT_EQ(vcl::ObjectTextToBinary(ours, 1252), binary);
}

}  // namespace
