// A rebuild is all or nothing for other processes too: killed with SIGKILL
// at any moment, it leaves either the old database or the rebuilt one,
// never a mix; and a file that another process holds open is not rebuilt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "rebuild/RebuildSupport.h"

namespace {

constexpr int64_t kRows = 20000;

// The rebuild under test changes three tables (their rows are copied) and
// keeps two (they keep their storage), so old and rebuilt files differ.
void DescribeTarget(TSchemora& schema) {
  rb::DescribeShop(schema);
  delete rb::FindField(schema, "Customers", "Notes");
  rb::FindField(schema, "OrderLines", "Qty")->FieldType = dao::dbDouble;
  new TFieldDesc(&rb::FindTable(schema, "Orders")->Fields, "Priority", dao::dbInteger, 2, dao::dbFixedField, false, "",
                 "", "", 0);
}

// Runs the rebuild in a child process; the child kills itself at its
// `killAt`-th progress event (never when negative). Returns the child's id.
pid_t StartRebuild(const std::string& path, int killAt) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int exitCode = 0;
  {
    TSchemora schema(nullptr);
    DescribeTarget(schema);
    int seen = 0;
    schema.OnProgress = [&](const TProgressEvent&) {
      if (seen++ == killAt) ::raise(SIGKILL);
    };
    try {
      schema.RebuildDatabase(path);
    } catch (...) {
      exitCode = 3;
    }
  }
  ::_exit(exitCode);
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !rb::FileExists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(rb::FileExists(path)) << "the other process did not start";
}

class RebuildCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rb::UseEngine();
    folder_ = std::make_unique<rb::TempDir>();
    TSchemora schema(nullptr);
    rb::DescribeShop(schema);
    rb::CreateDatabase(schema, Base());
    rb::FillShop(Base(), kRows);
    oldPrint_ = rb::Fingerprint(Base());
    // The rebuilt file, from a rebuild that ran to its end in a process of
    // its own, and how long that took.
    const std::string done = folder_->File("done.db");
    rb::CopyFile(Base(), done);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartRebuild(done, -1)), 0);
    duration_ = std::chrono::steady_clock::now() - start;
    newPrint_ = rb::Fingerprint(done);
    ASSERT_NE(oldPrint_, newPrint_);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string Base() { return folder_->File("base.db"); }

  // The file opens through the engine, passes SQLite's check and is either
  // the old database or the rebuilt one. Returns true for the rebuilt one.
  static bool CheckWhole(const std::string& path) {
    EXPECT_NO_THROW({
      dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(path, true, false);
      db->GetTableDefs()->Count();
      db->Close();
    });
    {
      rb::Sqlite db(path);
      EXPECT_EQ(db.Rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    }
    const std::string print = rb::Fingerprint(path);
    EXPECT_TRUE(print == oldPrint_ || print == newPrint_) << "a mix of old and new:\n" << print;
    return print == newPrint_;
  }

  rb::TempDir dir;
  std::string path = dir.File("shop.db");
  static std::unique_ptr<rb::TempDir> folder_;
  static std::string oldPrint_, newPrint_;
  static std::chrono::steady_clock::duration duration_;
};
std::unique_ptr<rb::TempDir> RebuildCrashTest::folder_;
std::string RebuildCrashTest::oldPrint_, RebuildCrashTest::newPrint_;
std::chrono::steady_clock::duration RebuildCrashTest::duration_;

// Killed at each reported step and at each table copied: the transaction
// has not committed, so the old database is there.
TEST_F(RebuildCrashTest, KilledAtEveryStepLeavesTheOldDatabase) {
  for (int event = 0;; ++event) {
    SCOPED_TRACE("killed at progress event " + std::to_string(event));
    rb::CopyFile(Base(), path);
    int status = Wait(StartRebuild(path, event));
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(CheckWhole(path)) << "a rebuild that ran to its end left the old database";
      EXPECT_GT(event, 8) << "fewer progress events than steps";
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(CheckWhole(path));
  }
}

// Killed after delays spread over the whole run, so that kills land inside
// the engine's work and in the commit itself; a last run is let finish.
TEST_F(RebuildCrashTest, KilledAtAnyMomentLeavesOldOrRebuiltNeverAMix) {
  const int kSteps = 60;
  int old = 0, rebuilt = 0;
  for (int k = 0; k <= kSteps; ++k) {
    const bool kill = k < kSteps;
    auto delay = duration_ * k * 6 / (kSteps * 5);
    SCOPED_TRACE(kill ? "killed after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us"
                      : std::string("not killed"));
    rb::CopyFile(Base(), path);
    pid_t pid = StartRebuild(path, -1);
    if (kill) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    Wait(pid);
    const bool isRebuilt = CheckWhole(path);
    (isRebuilt ? rebuilt : old)++;
    if (!kill) {
      EXPECT_TRUE(isRebuilt);
    }
  }
  std::printf(
      "rebuild of %lld rows took %lld us; kills left %d old and %d rebuilt files\n", static_cast<long long>(kRows),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(duration_).count()), old, rebuilt);
  EXPECT_GT(old, 0);
}

// Another process has the file open: the rebuild is refused with an error
// naming the reason, and nothing changes.
TEST_F(RebuildCrashTest, AFileHeldOpenByAnotherProcessIsNotRebuilt) {
  rb::CopyFile(Base(), path);
  const std::string before = rb::Fingerprint(path);
  TSchemora schema(nullptr);
  DescribeTarget(schema);

  {
    SCOPED_TRACE("the stock shell reading in a transaction");
    const std::string ready = dir.File("shell-ready");
    FILE* shell = ::popen(("sqlite3 '" + path + "' > /dev/null").c_str(), "w");
    ASSERT_NE(shell, nullptr);
    std::fprintf(shell, "BEGIN;\nSELECT count(*) FROM Customers;\n.system touch '%s'\n", ready.c_str());
    std::fflush(shell);
    WaitForFile(ready);
    try {
      schema.RebuildDatabase(path);
      ADD_FAILURE() << "the rebuild ran while another process held the file";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()), "");
      std::printf("error shown: %s\n", e.what());
    }
    std::fprintf(shell, "COMMIT;\n.quit\n");
    ::pclose(shell);
    EXPECT_EQ(rb::Fingerprint(path), before);
  }
  {
    SCOPED_TRACE("another process that opened it for exclusive use");
    const std::string ready = dir.File("child-ready");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(path, true, false);
      db->GetTableDefs()->Count();
      std::fclose(std::fopen(ready.c_str(), "w"));
      ::pause();
      ::_exit(0);
    }
    WaitForFile(ready);
    EXPECT_ANY_THROW(schema.RebuildDatabase(path));
    ::kill(pid, SIGKILL);
    Wait(pid);
    EXPECT_EQ(rb::Fingerprint(path), before);
  }
}

}  // namespace
