// compact and repair never lose the database: a database left by a writer
// that crashed (hot journal) is rolled back before it is copied; a kill at
// any moment leaves the database readable under its own name with all its
// rows; errors move nothing; the files keep owner and permissions.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "cli/FileSafetySupport.h"

namespace {

using namespace clitest;

class CompactSafety : public CliTest {
 protected:
  // W.db with committed rows; their content as Content() shows it.
  std::string MakeDatabase(int rows = 3000) {
    MakeRows(dir_ / "W.db", rows);
    std::string content = Content(dir_ / "W.db");
    EXPECT_EQ(content.rfind("ok\n", 0), 0u) << content;
    return content;
  }
};

// The case the fault was measured on: the file and its hot journal. The
// compacted file and the backup both hold what was committed, and no
// journal is left to be applied to the wrong file.
TEST_F(CompactSafety, HotJournalIsRolledBackBeforeAnythingIsCopied) {
  const std::string committed = MakeDatabase();
  CrashWhileWriting(dir_ / "W.db");
  ASSERT_TRUE(fs::exists(dir_ / "W.db-journal")) << "the crash left no journal; the fixture proves nothing";
  Result r = Run({"compact", "W.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Content(dir_ / "W.db"), committed);
  EXPECT_EQ(Content(dir_ / "W.db.bak"), committed);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"W.db", "W.db.bak"}));
}

// A database in write-ahead-log mode whose last writer crashed after it
// committed: the committed rows are only in W.db-wal. They reach both the
// compacted file and the backup.
TEST_F(CompactSafety, CommittedRowsInAWriteAheadLogAreKept) {
  MakeDatabase();
  ASSERT_EQ(Sqlite3(dir_ / "W.db", "PRAGMA journal_mode=WAL;"), "wal");
  pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir_ / "W.db").c_str(), &db) != SQLITE_OK) _exit(1);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO t(v) VALUES ('only in the log');", nullptr, nullptr,
                 nullptr);
    ::raise(SIGKILL);
    _exit(2);
  }
  ::waitpid(pid, nullptr, 0);
  ASSERT_GT(fs::file_size(dir_ / "W.db-wal"), 0u);
  Result r = Run({"compact", "W.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* name : {"W.db", "W.db.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sqlite3(dir_ / name, "PRAGMA integrity_check; SELECT count(*) FROM t WHERE v = 'only in the log';"),
              "ok\n1");
  }
}

TEST_F(CompactSafety, RepairBackupIsConsistentAfterACrashedWriter) {
  const std::string committed = MakeDatabase();
  CrashWhileWriting(dir_ / "W.db");
  ASSERT_TRUE(fs::exists(dir_ / "W.db-journal"));
  Run({"repair", "W.db"});  // the repair itself is not what is tested here
  ASSERT_TRUE(fs::exists(dir_ / "W.db.bak"));
  EXPECT_EQ(Content(dir_ / "W.db.bak"), committed);
}

TEST_F(CompactSafety, SuccessKeepsUncompactedBackupAndCompactsInPlace) {
  const std::string committed = MakeDatabase();
  const auto before = fs::file_size(dir_ / "W.db");
  Result r = Run({"compact", "W.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Content(dir_ / "W.db"), committed);
  EXPECT_EQ(Content(dir_ / "W.db.bak"), committed);
  EXPECT_EQ(fs::file_size(dir_ / "W.db.bak"), before);
  EXPECT_LT(fs::file_size(dir_ / "W.db"), before);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"W.db", "W.db.bak"}));
}

TEST_F(CompactSafety, LeftoverBackupStopsTheRunBeforeAnythingMoves) {
  MakeDatabase();
  Write("W.db.bak", "an older backup");
  Snapshot db = Snap(dir_ / "W.db"), bak = Snap(dir_ / "W.db.bak");
  Result r = Run({"compact", "W.db"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(OneErrorLine(r));
  EXPECT_NE(r.Err.find("W.db.bak"), std::string::npos) << r.Err;
  EXPECT_TRUE(Snap(dir_ / "W.db") == db);
  EXPECT_TRUE(Snap(dir_ / "W.db.bak") == bak);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"W.db", "W.db.bak"}));
}

// Each bad DATABASE: exit 1, one line naming the problem, nothing moved.
TEST_F(CompactSafety, ErrorsMoveNothing) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Make;  // makes DATABASE (and what else the case needs)
    const char* Message;
  };
  const Case cases[] = {
      {"NotADatabase", [](const fs::path& p) { vcl::WriteFileAtomically(p.string(), "just some text\n"); },
       "Unrecognized database format"},
      {"Empty", [](const fs::path& p) { vcl::WriteFileAtomically(p.string(), ""); }, "empty"},
      {"Folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
      {"Fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "FIFO"},
      {"AccessFile",
       [](const fs::path& p) {
         vcl::WriteFileAtomically(p.string(),
                                  vcl::ReadFileBytes(std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb"));
       },
       "Access"},
      {"ReadOnlyFile",
       [](const fs::path& p) {
         MakeRows(p, 100);
         ::chmod(p.c_str(), 0444);
       },
       "read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path sub = dir_ / c.Name;
    fs::create_directory(sub);
    c.Make(sub / "D.db");
    std::set<std::string> names = Names(sub);
    Result r = clitest::Run({"compact", "D.db"}, sub);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(Names(sub), names);
  }
}

// Another program holds the database locked: compact waits a moment, then
// says that the file is in use, and moves nothing.
TEST_F(CompactSafety, LockedDatabaseIsReportedAndNothingMoves) {
  const std::string committed = MakeDatabase();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "W.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE t SET v = v;", nullptr, nullptr, nullptr);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Result r = Run({"compact", "W.db"});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("in use"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "W.db.bak"));
  EXPECT_EQ(Content(dir_ / "W.db"), committed);
}

TEST_F(CompactSafety, ReadOnlyFolderIsReportedAndNothingMoves) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in a read-only folder";
  MakeDatabase();
  ::chmod(dir_.c_str(), 0555);
  Result r = Run({"compact", "W.db"});
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("not writable"), std::string::npos) << r.Err;
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"W.db"}));
}

TEST_F(CompactSafety, FilesKeepOwnerAndMode) {
  MakeDatabase();
  fs::path db = dir_ / "W.db";
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(db.c_str(), 1234, 2345), 0);
  }
  struct stat before = StatOf(db);
  Result r = Run({"compact", "W.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* name : {"W.db", "W.db.bak"}) {
    SCOPED_TRACE(name);
    struct stat after = StatOf(dir_ / name);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

TEST_F(CompactSafety, LinkIsFollowedAndStays) {
  const std::string committed = MakeDatabase();
  fs::create_symlink("W.db", dir_ / "L.db");
  Result r = Run({"compact", "L.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "L.db"));
  EXPECT_EQ(Content(dir_ / "L.db"), committed);
  EXPECT_EQ(Content(dir_ / "W.db.bak"), committed);
}

// Compact killed at many moments, from start-up to past the end: the
// database is always readable under its own name with all its rows; a
// backup, when there is one, too; nothing else is left but a temporary
// file of the compact's own; and a later compact succeeds once those are
// cleared away.
TEST_F(CompactSafety, KillAtAnyMomentLosesNothing) {
  MakeRows(dir_ / "seed.db", 30000);
  const std::string committed = Content(dir_ / "seed.db");
  ASSERT_EQ(committed.rfind("ok\n", 0), 0u) << committed;
  const std::string seed = vcl::ReadFileBytes((dir_ / "seed.db").string());

  // How long a whole run takes here, to spread the kills over it: the
  // fastest of three, so that a run slowed by a busy machine while it was
  // timed does not push the kills past the end of the later runs.
  fs::path timing = dir_ / "timing";
  fs::create_directory(timing);
  auto whole = std::chrono::steady_clock::duration::max();
  for (int t = 0; t < 3; ++t) {
    vcl::WriteFileAtomically((timing / "W.db").string(), seed);
    fs::remove(timing / "W.db.bak");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(clitest::Run({"compact", "W.db"}, timing).Status, 0);
    whole = std::min(whole, std::chrono::steady_clock::now() - t0);
  }

  const int moments = 24;
  int killedMidway = 0;
  for (int k = 0; k < moments; ++k) {
    SCOPED_TRACE("moment " + std::to_string(k));
    fs::path run = dir_ / ("run" + std::to_string(k));
    fs::create_directory(run);
    vcl::WriteFileAtomically((run / "W.db").string(), seed);
    if (k % 2) CrashWhileWriting(run / "W.db");  // half of them from a crashed writer's state

    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(run.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string program = SCHEMORA_BINARY;
      std::string cmd = "compact", arg = "W.db";
      char* argv[] = {program.data(), cmd.data(), arg.data(), nullptr};
      ::execv(program.c_str(), argv);
      _exit(127);
    }
    std::this_thread::sleep_for(whole * (k * 1.2 / moments));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killedMidway;

    EXPECT_EQ(Content(run / "W.db"), committed);
    if (fs::exists(run / "W.db.bak")) {
      EXPECT_EQ(Content(run / "W.db.bak"), committed);
    }
    for (const std::string& name : Names(run)) {
      const bool temporary = name.find(".W.db.compact-") != std::string::npos;
      const bool expected = name == "W.db" || name == "W.db.bak" || name == "W.db-journal" || temporary;
      EXPECT_TRUE(expected) << "left behind: " << name;
      if (temporary || name == "W.db.bak") fs::remove(run / name);
    }
    ASSERT_EQ(clitest::Run({"compact", "W.db"}, run).Status, 0);
    EXPECT_EQ(Content(run / "W.db"), committed);
    fs::remove_all(run);
  }
  EXPECT_GT(killedMidway, moments / 2) << "too few runs were killed before they ended";
}

}  // namespace
