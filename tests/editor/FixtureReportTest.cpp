// The report of each sample form equals the report that came with it, byte
// for byte. A field whose type code is outside 1..15 reads "@@" in the
// sample; there the type column must hold that code's number instead.
#include <gtest/gtest.h>

#include <filesystem>

#include "component/Schemora.h"
#include "editor/Report.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Filer.h"

namespace {

namespace fs = std::filesystem;

// Walks a binary form and returns the "Metadata" value of the first
// TSchemora component in it.
bool FindMetadata(vcl::TReader& r, std::string& metadata) {
  // A high nibble of F marks an optional prefix byte. NextValue only peeks, so the byte is read
  // off here, and flag 2 means that an integer child position follows it. Left unread, either
  // would be taken for the class name.
  if ((static_cast<uint8_t>(r.NextValue()) & 0xF0) == 0xF0) {
    uint8_t prefix;
    r.Read(&prefix, 1);
    if (prefix & 2) r.ReadInteger();
  }
  std::string className = r.ReadStr();
  r.ReadStr();  // component name
  bool found = false;
  while (!r.EndOfList()) {
    std::string property = r.ReadStr();
    if (className == "TSchemora" && property == "Metadata") {
      metadata = r.ReadBinary();
      found = true;
    } else {
      // The value must be consumed even when it is not wanted, or the next ReadStr would start
      // inside it.
      r.SkipValue();
    }
  }
  r.ReadListEnd();
  // Children follow the properties as a second list. The recursive call stands first in the
  // condition so that it runs for each child even after a match; skipping it would leave the
  // reader in place and the loop without an end.
  while (!r.EndOfList())
    if (FindMetadata(r, metadata) && !found) found = true;
  r.ReadListEnd();
  return found;
}

// A final "\r\n" adds no empty last line: "a\r\n\r\nb\r\n" gives "a", "" and "b". Comparing the
// lines therefore cannot notice a missing last line break.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Trailing padding is cut first, and stoll must then use up the rest: "16" and "-2" pass, "15" is
// in range, "16x" stops after two characters, and a blank column or one without a number gives
// false.
bool IsOutOfRangeCode(const std::string& column) {
  size_t end = column.find_last_not_of(' ');
  if (end == std::string::npos) return false;
  try {
    size_t used = 0;
    long long code = std::stoll(column.substr(0, end + 1), &used);
    return used == end + 1 && (code < 1 || code > 15);
  } catch (...) {
    return false;
  }
}

// The last column of a field line: a number right-aligned in 5 or more.
bool IsSizeColumn(const std::string& s) {
  if (s.size() < 5) return false;
  size_t digits = s.find_first_not_of(' ');
  if (digits == std::string::npos) return false;
  // A minus sign needs a digit after it, so "   -1" passes and "    -" does not.
  if (s[digits] == '-') ++digits;
  return digits < s.size() && s.find_first_not_of("0123456789", digits) == std::string::npos;
}

TEST(FixtureReports, EachSampleFormGivesItsReport) {
  fs::path root = fs::path(SCHEMORA_FIXTURES) / "forms";
  int samples = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++samples;
    std::string form = vcl::ReadFileBytes((entry.path() / "form.dfm").string());
    vcl::TMemoryStream stream(form);
    std::string metadata;
    {
      vcl::TReader reader(stream);
      reader.ReadSignature();
      ASSERT_TRUE(FindMetadata(reader, metadata));
    }
    TSchemora schemora(nullptr);
    vcl::TMemoryStream metadataStream(metadata);
    schemora.LoadFromStream(metadataStream);

    std::string expected = vcl::ReadFileBytes((entry.path() / "report.txt").string());
    std::string actual = DescriptionReport(*schemora.DatabaseDesc);
    std::vector<std::string> want = SplitLines(expected), got = SplitLines(actual);
    // The loop below indexes both vectors with the same i, so a different line count has to end
    // the test here.
    ASSERT_EQ(got.size(), want.size());
    int placeholders = 0;
    // The marker is a separating space, the type column of 20 characters ("@@" and 18 spaces) and
    // another space, 22 in all. With a match at position at, the type column starts at at + 1, the
    // next separator is at at + 21 and the size column starts at at + 22.
    const std::string marker = " @@" + std::string(18, ' ') + " ";
    for (size_t i = 0; i < want.size(); ++i) {
      size_t at = want[i].rfind(marker);
      if (at != std::string::npos && IsSizeColumn(want[i].substr(at + marker.size()))) {
        ++placeholders;
        ASSERT_EQ(got[i].size(), want[i].size()) << "line " << i + 1 << ": " << got[i];
        EXPECT_EQ(got[i].substr(0, at + 1), want[i].substr(0, at + 1)) << "line " << i + 1;
        EXPECT_TRUE(IsOutOfRangeCode(got[i].substr(at + 1, 20))) << "line " << i + 1 << ": " << got[i];
        EXPECT_EQ(got[i].substr(at + 21), want[i].substr(at + 21)) << "line " << i + 1;
      } else {
        EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
      }
    }
    // Without placeholders the whole texts can be compared, which also covers the line breaks that
    // SplitLines drops.
    if (placeholders == 0) {
      EXPECT_EQ(actual, expected);
    }

    // The verb's counts message is the sample's info.txt.
    std::string info = vcl::ReadFileBytes((entry.path() / "info.txt").string());
    while (!info.empty() && (info.back() == '\n' || info.back() == '\r')) info.pop_back();
    const TDatabaseDesc& d = *schemora.DatabaseDesc;
    EXPECT_EQ(vcl::Format("%d tables, %d relations, %d queries", d.Tables.GetCount(), d.Relations.GetCount(),
                          d.Queries.GetCount()),
              info);
  }
  // Without a minimum, an empty fixture folder would pass, since the loop would check nothing.
  EXPECT_GE(samples, 5);
}

}  // namespace
