// Every sample form under fixtures/forms, through the component tree: the
// binary form comes back byte for byte, the text form loads to the same
// content, and our own text form converts back to the same binary form.
#include <gtest/gtest.h>

#include <cstdio>

#include "editor/SchemoraEditor.h"
#include "forms/FormSupport.h"
#include "platform/vcl/Designer.h"

namespace {

using formtest::Load;
using formtest::SampleFile;

class SampleForms : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleForms, BinaryFormComesBackByteForByte) {
  std::string dfm = SampleFile(GetParam(), "form.dfm");
  vcl::TFormDocument doc = Load(dfm);
  EXPECT_EQ(doc.Format, vcl::TFormFormat::Binary);
  EXPECT_EQ(vcl::SaveFormBytes(doc), dfm);
}

TEST_P(SampleForms, TextFormLoadsToTheSameContentAsTheBinaryForm) {
  vcl::TFormDocument doc = Load(SampleFile(GetParam(), "form.txt"));
  EXPECT_EQ(doc.Format, vcl::TFormFormat::Text);
  EXPECT_EQ(doc.Eol, "\n");  // the samples' line ends, kept for saving
  EXPECT_EQ(vcl::SaveFormBytes(doc, vcl::TFormFormat::Binary), SampleFile(GetParam(), "form.dfm"));
  // The same without the component classes: value for value.
  EXPECT_EQ(vcl::ObjectTextToBinary(SampleFile(GetParam(), "form.txt"), 1252), SampleFile(GetParam(), "form.dfm"));
}

TEST_P(SampleForms, OurTextFormConvertsBackToTheSameBinaryForm) {
  std::string dfm = SampleFile(GetParam(), "form.dfm");
  std::string text = vcl::SaveFormBytes(Load(dfm), vcl::TFormFormat::Text);
  EXPECT_EQ(text.find_first_not_of("\r\n\t !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                   "abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos)
      << "the text form is plain ASCII";
  vcl::TFormDocument again = Load(text);
  EXPECT_EQ(again.Eol, "\r\n");
  EXPECT_EQ(vcl::SaveFormBytes(again, vcl::TFormFormat::Binary), dfm);
  // Writing the text form again gives the same text.
  EXPECT_EQ(vcl::SaveFormBytes(again), text);
}

TEST_P(SampleForms, ComponentsAreMadeByClassAndUnknownClassesAreKept) {
  vcl::TFormDocument doc = Load(SampleFile(GetParam(), "form.dfm"));
  ASSERT_TRUE(doc.Root);
  EXPECT_EQ(doc.Root->ClassName(), "TRootForm");
  EXPECT_NE(dynamic_cast<vcl::TUnknownComponent*>(doc.Root.get()), nullptr);
  TSchemora* s = formtest::FindSchemora(doc);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->DesignLeft, 0);  // every sample places it
  // The counts match the sample's counts message.
  std::string info = SampleFile(GetParam(), "info.txt");
  int tables = -1, relations = -1, queries = -1;
  ASSERT_EQ(std::sscanf(info.c_str(), "%d tables, %d relations, %d queries", &tables, &relations, &queries), 3);
  EXPECT_EQ(s->DatabaseDesc->Tables.GetCount(), tables);
  EXPECT_EQ(s->DatabaseDesc->Relations.GetCount(), relations);
  EXPECT_EQ(s->DatabaseDesc->Queries.GetCount(), queries);
  if (vcl::TComponent* other = formtest::Find(*doc.Root, "Other1")) {
    EXPECT_EQ(other->ClassName(), "TOther");
    EXPECT_FALSE(other->UnknownProperties.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SampleForms, ::testing::ValuesIn(formtest::Samples()), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(FormRegistry, TheDesignersRegistryMakesTheSchemaComponent) {
  Register();
  vcl::TFormReadOptions options;  // no CreateComponent: the registry is asked
  vcl::TFormDocument doc = vcl::LoadFormBytes(SampleFile("random-1", "form.dfm"), options);
  EXPECT_NE(formtest::FindSchemora(doc), nullptr);
  EXPECT_EQ(formtest::Find(*doc.Root, "Other1")->ClassName(), "TOther");
}

}  // namespace
