// `schemora transfer` and `schemora import` read an Access file through a
// reader child. Killed outright (SIGKILL) at moments over their run, they
// leave no reader running. The reader is stopped first (SIGSTOP), so that
// it cannot end by itself when its pipe goes (a reader caught in a loop on
// a damaged file would not notice the pipe either); then the command is
// killed, the reader continued, and this test process collects it (as a
// subreaper): it must have ended by SIGKILL, the signal a reader gets when
// the command that started it is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The state letter of a process in /proc ('T' stopped, 'Z' ended), or 0.
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stoi(line.substr(5)) == pid) out.push_back(std::stoi(name));
        break;
      }
  }
  return out;
}

pid_t Start(const std::string& dir, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(SCHEMORA_BINARY)};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(SCHEMORA_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

TEST(ReaderChild, ACommandKilledAtAnyMomentLeavesNoReaderRunning) {
  struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  TempDir dir("reader-kill");
  const std::string folder = dir.Path();
  // An Access file of 300,000 rows, written by the program from a SQLite
  // database the stock shell made.
  std::ofstream(folder + "/rows.sql") << "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER, Note "
                                         "VARCHAR(60));\n"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                         "300000)\n"
                                         "INSERT INTO Orders SELECT i, i % 1000, printf('note %050d', i) FROM n;\n";
  mdbexport::Shell("sqlite3 " + folder + "/rows.db '.read " + folder + "/rows.sql'");
  // And one of 1,000 tables, whose schema takes the import's reader a while.
  {
    std::ofstream sql(folder + "/tables.sql");
    sql << "BEGIN;\n";
    for (int i = 1; i <= 1000; ++i)
      sql << "CREATE TABLE T" << i << " (Id INTEGER PRIMARY KEY, Name VARCHAR(50) NOT NULL, Amount DOUBLE);\n";
    sql << "COMMIT;\n";
  }
  mdbexport::Shell("sqlite3 " + folder + "/tables.db '.read " + folder + "/tables.sql'");
  int status = 0;
  ASSERT_EQ(::waitpid(Start(folder, {"transfer", "rows.db", "rows.mdb"}), &status, 0) > 0 && status == 0, true);
  ASSERT_EQ(::waitpid(Start(folder, {"transfer", "tables.db", "tables.mdb"}), &status, 0) > 0 && status == 0, true);
  ASSERT_EQ(::waitpid(Start(folder, {"new", "form.txt", "--text"}), &status, 0) > 0 && status == 0, true);
  const std::vector<std::vector<std::string>> commands = {{"transfer", "rows.mdb", "out.db"},
                                                          {"import", "form.txt", "tables.mdb"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    auto start = Clock::now();
    ASSERT_EQ(::waitpid(Start(folder, args), &status, 0) > 0 && status == 0, true);
    const auto length = Clock::now() - start;
    fs::remove(folder + "/out.db");
    const int kMoments = 12;
    int orphans = 0;
    for (int k = 1; k < kMoments; ++k) {
      const auto delay = length * k / kMoments;
      SCOPED_TRACE("killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) + " ms");
      pid_t pid = Start(folder, args);
      std::this_thread::sleep_for(delay);
      std::vector<pid_t> stopped;
      for (pid_t reader : ChildrenOf(pid)) {
        if (::kill(reader, SIGSTOP) != 0) continue;
        char state = StateOf(reader);
        for (int tries = 0; tries < 1000 && state != 'T' && state != 't' && state != 'Z' && state != 0; ++tries) {
          ::usleep(1000);
          state = StateOf(reader);
        }
        if (state == 'T' || state == 't') stopped.push_back(reader);
      }
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      for (pid_t reader : stopped) ::kill(reader, SIGCONT);
      // Every process the command left comes here now.
      for (pid_t orphan; (orphan = ::waitpid(-1, &status, 0)) > 0;) {
        const bool wasStopped = std::find(stopped.begin(), stopped.end(), orphan) != stopped.end();
        if (wasStopped) ++orphans;
        // One not stopped may also end as its pipe goes.
        const bool killed =
            WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || (!wasStopped && WTERMSIG(status) == SIGPIPE));
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "a reader outlived its command and ended with status " << status;
      }
      fs::remove(folder + "/out.db");
    }
    std::printf("%s: %lld ms; %d kills stopped a running reader, each ended with the command\n", args[0].c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()), orphans);
    EXPECT_GT(orphans, 0) << "no kill landed while the reader ran";
  }
}

}  // namespace
