// The program loads libpq, Graphviz and mdbtools only for the commands that
// use them, and a library that cannot be loaded fails that command with its
// name.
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

// An Access file of the fixtures, read through mdbtools.
std::string AccessFixture() {
  return (fs::path(SCHEMORA_SOURCE_DIR) / "tests" / "fixtures" / "access" / "testV1997.mdb").string();
}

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
// loads: SQLite work and the text outputs load none of the libraries, an
// SVG loads Graphviz and still not libpq, reading an Access file loads
// mdbtools (with glib) and neither of the others; writing one loads none
// (the writer is the program's own).
TEST_F(LazyLibrariesTest, EachCommandLoadsWhatItUses) {
  struct Case {
    std::vector<std::string> args;
    bool graphviz, mdbtools;
  };
  const std::string mdb = AccessFixture();
  const Case cases[] = {
      {{"--version"}, false, false},
      {{"create", "F.txt", "a.db"}, false, false},
      {{"new", "G.txt", "--text"}, false, false},
      {{"import", "G.txt", "a.db"}, false, false},
      {{"rebuild", "F.txt", "a.db", "--dry-run"}, false, false},
      {{"diagram", "F.txt", "d.dot"}, false, false},
      {{"report", "F.txt", "r.md"}, false, false},
      {{"diagram", "F.txt", "d.svg"}, true, false},
      {{"new", "H.txt", "--text"}, false, false},
      {{"import", "H.txt", mdb}, false, true},
      {{"transfer", mdb, "t.db"}, false, true},
      {{"create", "F.txt", "w.mdb"}, false, false},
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
    EXPECT_EQ(r.Err.find("libmdb.so") != std::string::npos, c.mdbtools) << "mdbtools loaded or not as it should be";
    if (!c.graphviz)  // Graphviz's plug-ins bring glib along too
      EXPECT_EQ(r.Err.find("libglib-2.0.so") != std::string::npos, c.mdbtools) << "glib loaded or not as it should be";
  }
  EXPECT_TRUE(fs::file_size(dir_ / "d.svg") > 0);
  EXPECT_TRUE(fs::file_size(dir_ / "t.db") > 0);
}

// A library that is there but cannot be loaded (here a file that is no
// library, found first through LD_LIBRARY_PATH): the command that needs it
// fails with one line naming it, and writes nothing; the others still run.
TEST_F(LazyLibrariesTest, UnloadableLibraryFailsOnlyTheCommandThatNeedsIt) {
  fs::create_directories(dir_ / "libs");
  for (const char* name : {"libpq.so.5", "libgvc.so.6", "libcgraph.so.6", "libmdb.so.3"})
    Write("libs/" + std::string(name), "not a library\n");
  ScopedEnv path("LD_LIBRARY_PATH", (dir_ / "libs").string());
  struct Case {
    std::vector<std::string> args;
    const char* library;
    const char* output;
  };
  const std::string mdb = AccessFixture();
  ASSERT_EQ(Run({"new", "H.txt", "--text"}).Status, 0);
  const std::string before = Read("H.txt");
  const Case cases[] = {
      {{"create", "F.txt", "postgresql:///shop?host=" + (dir_ / "no-server").string()}, "libpq.so.5", nullptr},
      {{"import", "H.txt", mdb}, "libmdb.so.3", nullptr},
      {{"transfer", mdb, "t.db"}, "libmdb.so.3", "t.db"},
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
    // Not taken for a damaged file: the words are the loader's.
    EXPECT_EQ(r.Err.find("damaged"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Read("H.txt"), before);
  Result made = Run({"create", "F.txt", "a.db"});
  EXPECT_EQ(made.Status, 0) << made.Err;
  Result dot = Run({"diagram", "F.txt", "d.dot"});
  EXPECT_EQ(dot.Status, 0) << dot.Err;
}

}  // namespace
