// What the command line tells a user who gets it wrong: a mistyped command
// or option with the closest known one suggested, FORM and DATABASE given
// the wrong way round, the help of every command taking a database, and
// which file a DATABASE path without an extension names.
#include <fstream>

#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace {

using namespace clitest;

class CommandLineHelp : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    Copy(std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt", "F.txt");
  }
  // Every file of the scratch folder with its bytes and time.
  std::map<std::string, Snapshot> Files() {
    std::map<std::string, Snapshot> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) out[e.path().filename().string()] = Snap(e.path());
    return out;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CommandLineHelp, MistypedCommandsAndOptionsGetTheClosestSuggested) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;  // empty: no suggestion is made
  };
  const Case cases[] = {
      {{"rebiuld", "F.txt", "d.db"}, "unknown command 'rebiuld' (did you mean 'rebuild'?)"},
      {{"daigram", "F.txt", "d.svg"}, "unknown command 'daigram' (did you mean 'diagram'?)"},
      {{"REPORT", "F.txt", "r.txt"}, "unknown command 'REPORT' (did you mean 'report'?)"},
      {{"loadjson", "F.txt", "f.json"}, "unknown command 'loadjson' (did you mean 'load-json'?)"},
      {{"frobnicate", "x"}, ""},
      {{"ab", "x"}, ""},  // too short to guess from
      {{"rebuild", "F.txt", "d.db", "--dryrun"}, "unknown option '--dryrun' for 'rebuild' (did you mean '--dry-run'?)"},
      {{"rebuild", "F.txt", "d.db", "--alow-loss"}, "(did you mean '--allow-loss'?)"},
      {{"diagram", "F.txt", "d.svg", "--neighbors", "1"}, "(did you mean '--neighbours'?)"},
      {{"create", "F.txt", "d.db", "--froce"}, "unknown option '--froce' for 'create' (did you mean '--force'?)"},
      {{"transfer", "a.db", "b.db", "--refuse-los"}, "(did you mean '--refuse-loss'?)"},
      {{"report", "F.txt", "r.txt", "--fromat=html"},
       "unknown option '--fromat' for 'report' (did you mean '--format'?)"},
      {{"--componnet", "X", "info", "F.txt"}, "(did you mean '--component'?)"},
      {{"info", "F.txt", "--bogus"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_TRUE(Has(r.Err, "--help")) << r.Err;
    EXPECT_EQ(r.Out, "");
    if (c.Message.empty())
      EXPECT_FALSE(Has(r.Err, "did you mean")) << r.Err;
    else
      EXPECT_TRUE(Has(r.Err, c.Message)) << r.Err;
  }
  // Nothing was written.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(CommandLineHelp, SwappedFormAndDatabaseAreNamed) {
  ASSERT_EQ(Run({"create", "F.txt", "shop.db"}).Status, 0);
  ASSERT_EQ(Run({"convert", "F.txt", "F.dfm"}).Status, 0);
  Copy(std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb", "access.mdb");
  Write("junk.bin", "not a database, not a form");
  // A SQLite database without an extension, found under its name with .MDB.
  fs::copy_file(dir_ / "shop.db", dir_ / "plain.MDB");
  const std::map<std::string, Snapshot> before = Files();
  struct Case {
    std::vector<std::string> Args;
    bool Swapped;
  };
  const Case cases[] = {
      {{"create", "shop.db", "F.txt"}, true},
      {{"create", "shop.db", "F.txt", "--force"}, true},
      {{"rebuild", "shop.db", "F.dfm", "--allow-loss"}, true},
      {{"import", "access.mdb", "F.txt"}, true},
      {{"script", "plain", "F.txt"}, true},
      {{"create", "postgresql://user:secret@/nowhere?host=/nonexistent", "F.txt"}, true},
      // Not a database, or not a form: the error stays what it was.
      {{"create", "junk.bin", "F.txt"}, false},
      {{"rebuild", "shop.db", "junk.bin"}, false},
      {{"import", "missing.db", "F.txt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    const std::string usage = "FORM comes first: schemora " + c.Args[0] + " FORM DATABASE";
    EXPECT_EQ(Has(r.Err, usage), c.Swapped) << r.Err;
    EXPECT_FALSE(Has(r.Err, "secret")) << r.Err;
    EXPECT_TRUE(Files() == before);
  }
}

TEST_F(CommandLineHelp, EveryDatabaseHelpNamesFilesAndUris) {
  struct Case {
    const char* Command;
    std::vector<std::string> Engines;
  };
  const Case cases[] = {
      {"import", {"Access file", "SQLite database file", "PostgreSQL URI (postgresql://"}},
      {"create", {"SQLite database file", "PostgreSQL URI (postgresql://"}},
      {"rebuild", {"SQLite database file", "PostgreSQL URI (postgresql://"}},
      {"script", {"SQLite database file", "PostgreSQL URI (postgresql://"}},
      {"compact", {"SQLite database file", "PostgreSQL URI (postgresql://"}},
      {"repair", {"SQLite database file", "PostgreSQL URI, postgresql://..., is refused"}},
      {"transfer", {"Access file", "SQLite database file", "PostgreSQL URI (postgresql://"}},
  };
  for (const Case& c : cases) {
    Result r = Run({c.Command, "--help"});
    ASSERT_EQ(r.Status, 0) << c.Command;
    for (const std::string& e : c.Engines) EXPECT_TRUE(Has(r.Out, e)) << c.Command << ": " << e << "\n" << r.Out;
    EXPECT_TRUE(Has(r.Out, "gets .MDB, unless the path as given is a file")) << c.Command;
  }
  // transfer's TARGET may be a server.
  std::string help = Run({"transfer", "--help"}).Out;
  size_t target = help.find("\n  TARGET ");
  ASSERT_NE(target, std::string::npos) << help;
  std::string line = help.substr(target + 1, help.find('\n', target + 1) - target - 1);
  EXPECT_TRUE(Has(line, "SQLite database file, or a PostgreSQL URI")) << line;
  EXPECT_FALSE(Has(help, "a new SQLite database)")) << help;
  EXPECT_TRUE(Has(Run({"--help"}).Out, "PostgreSQL connection")) << Run({"--help"}).Out;
}

// A path without an extension names the file given when that is a regular
// file and nothing is under the path with .MDB; else .MDB is added as the
// editor's dialogs always did.
TEST_F(CommandLineHelp, DatabaseWithoutAnExtension) {
  const std::string d = dir_.string() + "/";
  Write("given", "x");
  Write("both", "x");
  Write("both.MDB", "x");
  Write("mdbonly.MDB", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("given", dir_ / "link");
  struct Case {
    std::string Arg, Path;
  };
  const Case cases[] = {
      {d + "given", d + "given"},
      {d + "link", d + "link"},            // a link to a file is that file
      {d + "both", d + "both.MDB"},        // as it always was
      {d + "mdbonly", d + "mdbonly.MDB"},  // as it always was
      {d + "missing", d + "missing.MDB"},  // as it always was: create makes missing.MDB
      {d + "folder", d + "folder.MDB"},    // not a file
      {d + "given.db", d + "given.db"},    // an extension: as given
      {"postgresql:///x", "postgresql:///x"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::DatabasePath(c.Arg), c.Path) << c.Arg;

  // The commands and the editor's verbs agree: create writes into the empty
  // file given, compact keeps its backup beside it; where both names exist,
  // the .MDB one is used.
  fs::remove(dir_ / "given");
  Write("given", "");
  ASSERT_EQ(Run({"create", "F.txt", "given"}).Status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "given.MDB"));
  EXPECT_EQ(Read("given").rfind("SQLite format 3", 0), 0u);
  Result r = Run({"compact", "given"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / "given.bak"));
  ASSERT_EQ(Run({"create", "F.txt", "fresh"}).Status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "fresh.MDB"));
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
  // A second create finds fresh.MDB again (and refuses it: the shop's
  // script filled it).
  r = Run({"create", "F.txt", "fresh"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "Cannot create \"fresh.MDB\": the existing database holds rows")) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
  // fresh.MDB is a new .MDB, so an Access file.
  EXPECT_EQ(Read("fresh.MDB").substr(4, 15), "Standard Jet DB");
  Write("fresh", "not ours");
  r = Run({"create", "F.txt", "fresh", "--force"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / "fresh.MDB.bak"));
  EXPECT_FALSE(fs::exists(dir_ / "fresh.bak"));
  EXPECT_EQ(Read("fresh"), "not ours");
}

}  // namespace
