// Forms that are cut short, garbled or of the wrong shape: a clear error
// that says what was expected and where, no crash; and saving that never
// leaves a half-written form behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "forms/FormSupport.h"

namespace {

namespace fs = std::filesystem;
using formtest::Load;

// Tries each proper prefix, from 0 bytes up to one byte short of the whole form. Only EReadError
// is caught, so any other exception type fails the test too.
TEST(BadBinaryForm, EveryTruncationIsAReadErrorWithAnOffset) {
  std::string dfm = formtest::SampleFile("random-1", "form.dfm");
  for (size_t n = 0; n < dfm.size(); ++n) {
    try {
      Load(dfm.substr(0, n));
      ADD_FAILURE() << "a form cut at " << n << " bytes was read";
    } catch (const vcl::EReadError& e) {
      // Below 4 bytes even the "TPF0" mark is incomplete and the data cannot be told to be a
      // binary form, so only the type of the error is checked.
      if (n >= 4) {
        EXPECT_NE(e.Message.find("byte"), std::string::npos) << n << ": " << e.Message;
      }
    }
  }
}

TEST(BadTextForm, EveryTruncationAtALineEndIsAReadErrorWithALine) {
  std::string txt = formtest::SampleFile("random-1", "form.txt");
  // The newline stays in the prefix, so each cut falls between two lines. The loop ends at a
  // newline that is the last byte, so the sample must end in one; npos + 1 would wrap to 0 and
  // start over.
  for (size_t at = txt.find('\n'); at + 1 < txt.size(); at = txt.find('\n', at + 1)) {
    try {
      Load(txt.substr(0, at + 1));
      ADD_FAILURE() << "a form cut at " << at << " was read";
    } catch (const vcl::EReadError& e) {
      EXPECT_NE(e.Message.find("line "), std::string::npos) << e.Message;
    }
  }
}

struct BadCase {
  const char* Name;
  // A std::string rather than a char pointer, because binary forms contain NUL bytes.
  std::string Bytes;
  std::string Message;  // part of the expected message
};

TEST(BadForm, GarbledFormsNameWhatWasExpected) {
  std::string good = vcl::ObjectTextToBinary("object A: TA\n  X = 1\nend\n", 1252);
  // BrokenMetadata replaces the last 13 bytes of this sample with 12: a block length of 5, five
  // data bytes whose first count is 3 and which stop after a lone kind byte 02, then three zero
  // terminators.
  std::string schemora = formtest::SampleFile("random-10", "form.dfm");
  // Each 0x01 of the value opens one more list, 100000 levels in all. The literals are split after
  // \x01 because the hex escape would otherwise take the following A as a digit.
  std::string deep =
      "TPF0\x02TA\x01"
      "A\x01X" +
      std::string(100000, '\x01');
  // Literals with NUL bytes carry an explicit length, which must be recounted when the bytes
  // change. Offset 20 in the Tag case is the value's kind byte: 4 for the mark, 1 + 9 for
  // TSchemora, 1 + 1 for S and 1 + 3 for Tag.
  const BadCase cases[] = {
      {"Empty", "", "expected a form, found an empty file"},
      {"NotAForm", "PK\x03\x04 zip", "expected a form (\"TPF0\", or a text form"},
      {"WrongWordFirst", "objects A: TA\nend\n", "expected a form"},
      {"TrailingBytes", good + "xyz", "expected the end of the form, found 3 more bytes at byte offset"},
      {"UnknownValueKind",
       std::string("TPF0\x02TA\x01"
                   "A\x01X\x7F\0\0",
                   14),
       "byte 0x7F"},
      {"AmbiguousKind21",
       std::string("TPF0\x02TA\x01"
                   "A\x01X\x15\0\0",
                   14),
       "Double or UTF-16 string"},
      {"HugeLength",
       std::string("TPF0\x02TA\x01"
                   "A\x01X\x0A\xFF\xFF\xFF\x7F\0\0",
                   18),
       "the remaining"},
      {"NegativeLength",
       std::string("TPF0\x02TA\x01"
                   "A\x01X\x0C\xFF\xFF\xFF\xFF\0\0",
                   18),
       "0 or more"},
      {"DeepNesting", deep, "nested at most"},
      {"ChildPositionNotAnInteger",
       std::string("TPF0\xF2\x06\x01x\x02TA\x01"
                   "A\0\0",
                   15),
       "child position"},
      {"KnownPropertyOfTheWrongKind", vcl::ObjectTextToBinary("object S: TSchemora\n  Tag = 'x'\nend\n", 1252),
       "property Tag of S: Invalid stream format: expected Integer, found String at byte offset 20"},
      {"BrokenMetadata",
       schemora.substr(0, schemora.size() - 13) + std::string("\x05\0\0\0\x02\x03\x02\0\x02\0\0\0", 12),
       "property Metadata of Schemora1: (data from byte offset"},
  };
  for (const BadCase& c : cases) {
    try {
      Load(c.Bytes);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const vcl::EReadError& e) {
      EXPECT_NE(e.Message.find(c.Message), std::string::npos) << c.Name << ": " << e.Message;
    }
  }
}

TEST(BadForm, ErrorsInATextFormPointAtTheTextNotAtTheConvertedBytes) {
  try {
    // The same wrong kind as in KnownPropertyOfTheWrongKind, but given as text. The opening quote
    // of 'x' follows four blanks, "Tag", a blank, "=" and a blank, hence column 11.
    Load("object Form1: TForm1\n  object S: TSchemora\n    Tag = 'x'\n  end\nend\n");
    FAIL() << "no error";
  } catch (const vcl::EReadError& e) {
    EXPECT_NE(e.Message.find("found String at line 3, column 11"), std::string::npos) << e.Message;
    EXPECT_EQ(e.Message.find("byte offset"), std::string::npos) << e.Message;
  }
}

// Gives each test an empty directory of its own, so that Files() shows exactly what a save left
// there, including any temporary file.
class SafeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; remove_all then clears
    // what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("schemora-safesave-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(SafeSave, AFormThatFailsToWriteLeavesTheFileAsItWas) {
  std::string path = (dir_ / "form.dfm").string();
  std::string dfm = formtest::SampleFile("random-1", "form.dfm");
  vcl::WriteFileAtomically(path, dfm);
  // Taken after the first write and before the failing save, so an equal time later shows that the
  // file was not even rewritten with the same bytes.
  auto before = fs::last_write_time(path);

  vcl::TFormDocument doc = Load(dfm);
  // A value that cannot be written (an Int8 with two bytes) fails half-way.
  vcl::TComponent* other = formtest::Find(*doc.Root, "Other1");
  ASSERT_NE(other, nullptr);
  // Needs a sample whose Other1 holds at least one unknown property, as back() on an empty list is
  // undefined. The document is damaged only in memory; dfm keeps the good bytes for the
  // comparison.
  other->UnknownProperties.back().Property.Value.Type = vcl::TValueType::vaInt8;
  other->UnknownProperties.back().Property.Value.Data = "xx";
  EXPECT_THROW(vcl::SaveFormFile(doc, path), vcl::EFilerError);
  EXPECT_EQ(vcl::ReadFileBytes(path), dfm);
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"form.dfm"});
}

TEST_F(SafeSave, AWriteThatFailsOnTheDiskLeavesTheFileAsItWas) {
  std::string path = (dir_ / "form.txt").string();
  // The saved form has to be larger than 4096 bytes, or the limit set below is never reached and
  // the save succeeds.
  std::string txt = formtest::SampleFile("random-29", "form.txt");
  vcl::WriteFileAtomically(path, txt);
  vcl::TFormDocument doc = Load(txt);
  // Files of this process may not grow past 4 KB (as on a full disk; the
  // limit holds for root too): writing the form fails half-way.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write call fails
  // with an error instead, which the save can report.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without special rights.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  bool failed = false;
  try {
    vcl::SaveFormFile(doc, path);
  } catch (const vcl::EInOutError&) {
    failed = true;
  }
  // Limit and signal action belong to the whole process, so both are put back before the checks
  // and before later tests write files. The limit goes first, while the signal is still ignored.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(failed);
  EXPECT_EQ(vcl::ReadFileBytes(path), txt);
  EXPECT_EQ(Files(), std::vector<std::string>{"form.txt"});
}

TEST_F(SafeSave, ATextFormIsSavedAsTextWithItsOwnLineEnds) {
  std::string path = (dir_ / "form.txt").string();
  std::string txt = formtest::SampleFile("random-1", "form.txt");
  vcl::TFormDocument doc = Load(txt);
  vcl::SaveFormFile(doc, path);
  std::string saved = vcl::ReadFileBytes(path);
  EXPECT_EQ(saved.find('\r'), std::string::npos);
  // Compared through the binary form, because the writer's layout may differ from the sample's
  // text while the content is equal.
  EXPECT_EQ(formtest::AsBinary(saved), formtest::SampleFile("random-1", "form.dfm"));
}

}  // namespace
