// The program loads libpq and Graphviz only for the commands that use them,
// and a library that cannot be loaded fails that command with its name.
#include <cstdlib>

#include "cli/CliSupport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
namespace fs = std::filesystem;

// Sets an environment variable for the programs a test runs, and removes it
// afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

class LazyLibrariesTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
#if !SCHEMORA_LAZY_LIBRARIES
    GTEST_SKIP() << "the program is linked with libpq and Graphviz (SCHEMORA_LAZY_LIBRARIES=OFF)";
#endif
    Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "F.txt");
  }
};

// The dynamic loader's own account (LD_DEBUG=libs) of what each command
// loads: SQLite work and the text outputs load neither library, an SVG
// loads Graphviz and still not libpq.
TEST_F(LazyLibrariesTest, EachCommandLoadsWhatItUses) {
  struct Case {
    std::vector<std::string> args;
    bool graphviz;
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"create", "F.txt", "a.db"}, false},
      {{"new", "G.txt", "--text"}, false},
      {{"import", "G.txt", "a.db"}, false},
      {{"rebuild", "F.txt", "a.db", "--dry-run"}, false},
      {{"diagram", "F.txt", "d.dot"}, false},
      {{"report", "F.txt", "r.md"}, false},
      {{"diagram", "F.txt", "d.svg"}, true},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& a : c.args) command += " " + a;
    SCOPED_TRACE(command);
    Result r;
    {
      ScopedEnv debug("LD_DEBUG", "libs");
      r = Run(c.args);
    }
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.find("libpq.so"), std::string::npos) << "libpq was loaded";
    EXPECT_EQ(r.Err.find("libgvc.so") != std::string::npos, c.graphviz) << "Graphviz loaded or not as it should be";
  }
  EXPECT_TRUE(fs::file_size(dir_ / "d.svg") > 0);
}

// A library that is there but cannot be loaded (here a file that is no
// library, found first through LD_LIBRARY_PATH): the command that needs it
// fails with one line naming it, and writes nothing; the others still run.
TEST_F(LazyLibrariesTest, UnloadableLibraryFailsOnlyTheCommandThatNeedsIt) {
  fs::create_directories(dir_ / "libs");
  for (const char* name : {"libpq.so.5", "libgvc.so.6", "libcgraph.so.6"})
    Write("libs/" + std::string(name), "not a library\n");
  ScopedEnv path("LD_LIBRARY_PATH", (dir_ / "libs").string());
  struct Case {
    std::vector<std::string> args;
    const char* library;
    const char* output;
  };
  const Case cases[] = {
      {{"create", "F.txt", "postgresql:///shop?host=" + (dir_ / "no-server").string()}, "libpq.so.5", nullptr},
      {{"diagram", "F.txt", "d.svg"}, "libcgraph.so.6", "d.svg"},
      {{"report", "F.txt", "r.html"}, "libcgraph.so.6", "r.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Result r = Run(c.args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(clitest::OneErrorLine(r));
    EXPECT_NE(r.Err.find("Cannot load "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.library), std::string::npos) << r.Err;
    if (c.output) {
      EXPECT_FALSE(fs::exists(dir_ / c.output));
    }
  }
  Result made = Run({"create", "F.txt", "a.db"});
  EXPECT_EQ(made.Status, 0) << made.Err;
  Result dot = Run({"diagram", "F.txt", "d.dot"});
  EXPECT_EQ(dot.Status, 0) << dot.Err;
}

}  // namespace
