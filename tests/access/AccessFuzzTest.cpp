// A short fuzzing run over the real fixtures: each round damages one copy
// in one of several ways (bytes overwritten, a page zeroed, a page copied
// over another, pages swapped, the file cut) and opens it. Every round must
// end in a schema that can be walked whole or in an error naming the file.
// The seed is fixed, so a failing round can be replayed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "access/AccessTestUtil.h"
#include "engine/access/AccessEngine.h"

using access_test::Fixture;
using access_test::ReadFile;
using access_test::ScratchDir;
using access_test::WriteFile;

namespace {

TEST(AccessFuzz, ShortRun) {
  const std::vector<std::string> fixtures = {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb",
                                             "testIndexPropertiesV2003.mdb", "testV2007.accdb"};
  std::vector<std::string> data;
  for (const auto& f : fixtures) data.push_back(ReadFile(Fixture(f)));
  ScratchDir dir;
  const auto saved = access_engine::GetReadTimeout();
  access_engine::SetReadTimeout(std::chrono::seconds(20));
  std::mt19937 rng(7);
  int opened = 0, refused = 0;
  const int rounds = 150;
  for (int round = 0; round < rounds; ++round) {
    const size_t which = rng() % data.size();
    std::string bytes = data[which];
    const size_t page = fixtures[which].find("1997") != std::string::npos ? 2048 : 4096;
    const size_t pages = bytes.size() / page;
    auto somePage = [&] { return 1 + rng() % (std::min<size_t>(pages, 24) - 1); };  // the catalogue's region
    std::string how;
    switch (rng() % 5) {
      case 0: {
        how = "overwrite";
        int n = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < n; ++k)
          bytes[page + rng() % (std::min(bytes.size(), 24 * page) - page)] = static_cast<char>(rng());
        break;
      }
      case 1: {
        how = "zero page";
        size_t p = somePage();
        std::fill(bytes.begin() + static_cast<long>(p * page), bytes.begin() + static_cast<long>((p + 1) * page), '\0');
        break;
      }
      case 2: {
        how = "copy page";
        size_t from = somePage(), to = somePage();
        bytes.replace(to * page, page, data[which], from * page, page);
        break;
      }
      case 3: {
        how = "swap pages";
        size_t a = somePage(), b = somePage();
        std::string pa = bytes.substr(a * page, page);
        bytes.replace(a * page, page, bytes, b * page, page);
        bytes.replace(b * page, page, pa);
        break;
      }
      default:
        how = "cut";
        bytes.resize(0x20 + rng() % bytes.size());
        break;
    }
    const std::string path = dir.File("round-" + std::to_string(round) + "-" + fixtures[which]);
    WriteFile(path, bytes);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + how + " of " + fixtures[which]);
    try {
      auto db = access_engine::OpenAccessDatabase(path);
      access_test::SchemaText(*db);
      ++opened;
    } catch (const ole::EOleException& e) {
      EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
      ++refused;
    }
    std::remove(path.c_str());
  }
  access_engine::SetReadTimeout(saved);
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a reader process was left behind";
  std::printf("[ fuzz     ] %d rounds: %d opened, %d refused with an error\n", rounds, opened, refused);
  EXPECT_EQ(opened + refused, rounds);
}

}  // namespace
