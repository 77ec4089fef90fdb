// Files that are not Access files, and Access files that are damaged:
// each gives a clear error naming the file, or a schema that can be walked
// whole; never a crash or a hang of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "access/AccessTestUtil.h"
#include "engine/access/AccessEngine.h"

using access_test::Fixture;
using access_test::ReadFile;
using access_test::SchemaText;
using access_test::ScratchDir;
using access_test::WriteFile;

namespace {

const std::vector<std::string> kFixtures = {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb",
                                            "testIndexPropertiesV2003.mdb", "testV2007.accdb"};

// Opens a file that may be damaged: either it opens and every object of its
// schema can be read, or it raises an error that names it.
enum class Outcome { Opened, Refused };
Outcome OpenHostile(const std::string& path) {
  try {
    auto db = access_engine::OpenAccessDatabase(path);
    SchemaText(*db);
    return Outcome::Opened;
  } catch (const ole::EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
    return Outcome::Refused;
  }
}

// No reader process is left behind, finished or not.
void ExpectNoChildren() {
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

std::string JetHeader(const char* signature, unsigned char version) {
  std::string h(4096, '\0');
  h[1] = 0x01;
  std::memcpy(&h[4], signature, std::strlen(signature));
  h[0x14] = static_cast<char>(version);
  return h;
}

TEST(AccessRecognition, ByContentNotByName) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool access;
  };
  const std::vector<Case> cases = {
      {"jet3-named.txt", ReadFile(Fixture("testV1997.mdb")), true},
      {"ace-no-extension", ReadFile(Fixture("testV2007.accdb")), true},
      {"empty.mdb", "", false},
      {"text.mdb", "Standard Jet DB, but only in words\n", false},
      {"sqlite.mdb", std::string("SQLite format 3\0", 16) + std::string(4080, '\0'), false},
      {"short.mdb", JetHeader("Standard Jet DB", 0).substr(0, 0x14), false},
      {"jet-version-2.mdb", JetHeader("Standard Jet DB", 2), false},
      {"ace-version-1.accdb", JetHeader("Standard ACE DB", 1), false},
      {"ace-version-6.accdb", JetHeader("Standard ACE DB", 6), true},
      {"bad-magic.mdb", "\x01" + JetHeader("Standard Jet DB", 1).substr(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFile(path, c.content);
    EXPECT_EQ(access_engine::IsAccessFile(path), c.access);
    if (!c.access) {
      try {
        access_engine::OpenAccessDatabase(path);
        ADD_FAILURE() << "opened";
      } catch (const ole::EOleException& e) {
        EXPECT_EQ(std::string(e.what()), "Unrecognized database format '" + path + "'.");
      }
    }
  }
  EXPECT_FALSE(access_engine::IsAccessFile(dir.File("missing.mdb")));
  try {
    access_engine::OpenAccessDatabase(dir.File("missing.mdb"));
    ADD_FAILURE();
  } catch (const ole::EOleException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not find file '" + dir.File("missing.mdb") + "'.");
  }
}

TEST(AccessRecognition, AHeaderAloneIsRefusedAsDamaged) {
  // A valid page 0 signature over nothing: recognised, then refused.
  ScratchDir dir;
  const std::string path = dir.File("header-only.mdb");
  WriteFile(path, JetHeader("Standard Jet DB", 1));
  ASSERT_TRUE(access_engine::IsAccessFile(path));
  try {
    access_engine::OpenAccessDatabase(path);
    ADD_FAILURE();
  } catch (const ole::EOleException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read Access file '" + path + "': ", 0), 0u) << e.what();
  }
  ExpectNoChildren();
}

TEST(AccessRecognition, AFifoIsNeitherReadNorWaitedOn) {
  ScratchDir dir;
  const std::string path = dir.File("pipe.mdb");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(access_engine::IsAccessFile(path));
  EXPECT_THROW(access_engine::OpenAccessDatabase(path), ole::EOleException);
}

TEST(AccessDamage, TruncatedCopiesGiveAnErrorOrASchema) {
  ScratchDir dir;
  for (const auto& name : kFixtures) {
    const std::string data = ReadFile(Fixture(name));
    const size_t page = name.find("1997") != std::string::npos ? 2048 : 4096;
    // Cuts inside page 0, at page boundaries around the catalogue, and
    // through the middle and end of the file.
    std::vector<size_t> cuts = {0x20,
                                page / 2,
                                page,
                                2 * page,
                                3 * page - 100,
                                4 * page,
                                data.size() / 3,
                                data.size() / 2,
                                data.size() - page,
                                data.size() - 1};
    int refused = 0;
    for (size_t cut : cuts) {
      SCOPED_TRACE(name + " cut at " + std::to_string(cut));
      const std::string path = dir.File("cut-" + std::to_string(cut) + "-" + name);
      WriteFile(path, data.substr(0, cut));
      if (OpenHostile(path) == Outcome::Refused) ++refused;
    }
    EXPECT_GE(refused, 3) << name << ": cuts through the catalogue pages must be refused";
  }
  ExpectNoChildren();
}

TEST(AccessDamage, CopiesWithFlippedBytesGiveAnErrorOrASchema) {
  ScratchDir dir;
  std::mt19937 rng(20240611);
  access_engine::SetReadTimeout(std::chrono::seconds(20));
  for (const auto& name : kFixtures) {
    const std::string data = ReadFile(Fixture(name));
    for (int copy = 0; copy < 6; ++copy) {
      std::string bytes = data;
      // Damage concentrated on the first pages, where page 0, the catalogue
      // and most table definitions live, plus a few anywhere.
      std::uniform_int_distribution<size_t> early(0x100, std::min<size_t>(bytes.size(), 64 * 1024) - 1);
      std::uniform_int_distribution<size_t> anywhere(0x100, bytes.size() - 1);
      std::uniform_int_distribution<int> value(0, 255);
      for (int k = 0; k < 40; ++k) bytes[early(rng)] = static_cast<char>(value(rng));
      for (int k = 0; k < 10; ++k) bytes[anywhere(rng)] = static_cast<char>(value(rng));
      const std::string path = dir.File("flip-" + std::to_string(copy) + "-" + name);
      WriteFile(path, bytes);
      SCOPED_TRACE(path);
      OpenHostile(path);
    }
  }
  access_engine::SetReadTimeout(std::chrono::seconds(30));
  ExpectNoChildren();
}

TEST(AccessDamage, AReaderThatDoesNotFinishInTimeIsStopped) {
  // No time at all: the deadline has passed before the reader can answer,
  // so the read is abandoned with a clear error and the child is killed and
  // collected, as it is for a reader that hangs on a damaged file.
  const auto saved = access_engine::GetReadTimeout();
  access_engine::SetReadTimeout(std::chrono::milliseconds(0));
  const std::string path = Fixture("testV2007.accdb");
  try {
    access_engine::OpenAccessDatabase(path);
    ADD_FAILURE() << "finished within no time";
  } catch (const ole::EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("did not finish within 0 ms"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
  access_engine::SetReadTimeout(saved);
  ExpectNoChildren();
  EXPECT_NO_THROW(access_engine::OpenAccessDatabase(path));
}

}  // namespace
