// PostgreSQL targets when something goes wrong: `create` and `transfer`
// killed outright at moments spread over their run, and create, transfer
// and rebuild on a database whose tablespace is a small tmpfs left nearly
// full. The database is as it was before the command or complete, the
// failure is one clear line, and a rerun works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "postgres/PgSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mdbexport::Shell;
using pgtest::Psql;
using pgtest::Uri;

// Starts schemora with its output streams sent nowhere.
pid_t Start(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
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

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The server ends a killed client's session when it sees the connection
// gone; until then the session may still hold its locks. Waits for the
// database to have no session but the one asking.
void WaitForNoSessions(const std::string& db) {
  for (int tries = 0; tries < 200; ++tries) {
    if (Psql(db,
             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
             "pg_backend_pid()") == "0\n")
      return;
    ::usleep(50000);
  }
  ADD_FAILURE() << "a killed client's session on " << db << " did not end";
}

// What a database holds, as one line: its tables outside the server's own
// schemas with their row counts.
std::string State(const std::string& db) {
  return Psql(db,
              "SELECT coalesce(string_agg(n, ',' ORDER BY n), '') FROM (SELECT c.relnamespace::regnamespace || '.' "
              "|| c.relname || '=' || (xpath('/row/c/text()', query_to_xml(format('SELECT count(*) AS c FROM %s', "
              "c.oid::regclass), false, true, '')))[1]::text AS n FROM pg_class c WHERE c.relkind IN ('r', 'p') AND "
              "c.relnamespace::regnamespace::text NOT IN ('pg_catalog', 'information_schema', 'pg_toast')) t");
}

class PostgresFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pgtest::Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with "
                                            "scripts/pg-cluster.sh (the test script does) and name its socket folder";
    ASSERT_EQ("1\n", Psql("postgres", "SELECT 1")) << "no server answers at " << pgtest::Host();
    dir = fs::temp_directory_path() / ("schemora-pgfaults-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A description of 300 tables of three fields and an index each, and a
    // SQLite database of two tables holding 200,000 rows, by the stock shell.
    std::ofstream sql(Path("schema.sql"));
    sql << "BEGIN;";
    for (int i = 1; i <= 300; ++i)
      sql << "CREATE TABLE T" << i << " (Id INTEGER PRIMARY KEY, Name VARCHAR(50) NOT NULL, Amount DOUBLE);"
          << "CREATE INDEX T" << i << "Name ON T" << i << " (Name);";
    sql << "COMMIT;\n";
    sql.close();
    Shell("sqlite3 " + Path("schema.db") + " '.read " + Path("schema.sql") + "'");
    ASSERT_EQ("rc=0", Tool("new " + Path("form.txt") + " --text"));
    ASSERT_EQ("rc=0", Tool("import " + Path("form.txt") + " " + Path("schema.db")));
    std::ofstream(Path("rows.sql"))
        << "CREATE TABLE Customer (Id INTEGER PRIMARY KEY, Name VARCHAR(40) NOT NULL);\n"
           "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER REFERENCES Customer (Id), Note "
           "VARCHAR(60));\n"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)\n"
           "INSERT INTO Customer SELECT i, 'c' || i FROM n;\n"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 199000)\n"
           "INSERT INTO Orders SELECT i, 1 + i % 1000, printf('%050d', i) FROM n;\n";
    Shell("sqlite3 " + Path("rows.db") + " '.read " + Path("rows.sql") + "'");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // The program's output without its notes, then "rc=STATUS".
  static std::string Tool(const std::string& args) { return Run(args, " >/dev/null 2>&1; echo -n \"rc=$?\""); }
  // The program's standard error (its notes and error), then "rc=STATUS".
  static std::string Errors(const std::string& args) { return Run(args, " 2>&1 >/dev/null; echo \"rc=$?\""); }
  static std::string Run(const std::string& args, const char* tail) {
    std::string command = SCHEMORA_BINARY;
    command += " ";
    command += args;
    command += tail;
    return Shell(command);
  }
  fs::path dir;
};

TEST_F(PostgresFaults, KilledAtAnyMomentACreateOrTransferLeavesTheDatabaseAsBeforeOrComplete) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the database's URI goes last
  };
  const Case cases[] = {
      {"create of 300 tables", {"create", Path("form.txt")}},
      {"transfer of 200,000 rows", {"transfer", Path("rows.db")}},
  };
  const std::string db = "killed_target";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(Uri(db));
    pgtest::NewDatabase(db);
    const std::string before = State(db);
    auto start = Clock::now();
    ASSERT_EQ(Wait(Start(args)), 0);
    const auto length = Clock::now() - start;
    const std::string complete = State(db);
    ASSERT_NE(complete, before);
    const int kMoments = 16;
    int old = 0, made = 0;
    for (int k = 0; k < kMoments; ++k) {
      const auto delay = length * k * 6 / (kMoments * 5);
      SCOPED_TRACE("killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) + " ms");
      pgtest::NewDatabase(db);
      pid_t pid = Start(args);
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      const int status = Wait(pid);
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      WaitForNoSessions(db);
      const std::string now = State(db);
      EXPECT_TRUE(now == before || now == complete) << "left: " << now.substr(0, 300);
      if (now != before) {
        ++made;
        continue;
      }
      ++old;
      // Nothing of the killed run is in the way of the next.
      EXPECT_EQ(Wait(Start(args)), 0);
      EXPECT_EQ(State(db), complete);
    }
    std::printf("%s: %lld ms; kills left the database as before %d times, complete %d times\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()), old,
                made);
    EXPECT_GT(old, 0);
  }
  Psql("postgres", "DROP DATABASE IF EXISTS " + db);
}

// A tablespace on a tmpfs of 64 MB of our own (mounting needs root; the
// test is skipped otherwise), owned by the server's user; a database made
// in it, and the tmpfs filled to leave a little room.
class PostgresDiskFull : public PostgresFaults {
 protected:
  void SetUp() override {
    PostgresFaults::SetUp();
    if (HasFatalFailure()) return;
    space = dir / "space";
    fs::create_directories(space);
    if (::mount("tmpfs", space.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "): the disk-full cases need root";
    mounted = true;
    // The server runs as the owner of its socket folder.
    struct stat st {};
    ASSERT_EQ(::stat(pgtest::Host().c_str(), &st), 0);
    ASSERT_EQ(::chown(space.c_str(), st.st_uid, st.st_gid), 0);
    ::chmod(dir.c_str(), 0755);
    Psql("postgres", "DROP DATABASE IF EXISTS full_target");
    Psql("postgres", "DROP TABLESPACE IF EXISTS small_space");
    ASSERT_EQ("", Psql("postgres", "CREATE TABLESPACE small_space LOCATION '" + space.string() + "'"));
  }
  void TearDown() override {
    if (mounted) {
      Psql("postgres", "DROP DATABASE IF EXISTS full_target");
      Psql("postgres", "DROP TABLESPACE IF EXISTS small_space");
      ::umount2(space.c_str(), MNT_DETACH);
    }
    PostgresFaults::TearDown();
  }
  // A new database in the tablespace; then the tmpfs filled to leave
  // `room` bytes.
  void Prepare(const std::string& setup, off_t room) {
    fs::remove(space / "filler");
    Psql("postgres", "DROP DATABASE IF EXISTS full_target");
    ASSERT_EQ("", Psql("postgres", "CREATE DATABASE full_target TABLESPACE small_space"));
    if (!setup.empty()) Tool(setup);
    Psql("full_target", "CHECKPOINT");
    struct statvfs sv {};
    ASSERT_EQ(0, ::statvfs(space.c_str(), &sv));
    const off_t free = off_t(sv.f_bavail) * off_t(sv.f_frsize);
    int fd = ::open((space / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (free > room) {
      ASSERT_EQ(0, ::posix_fallocate(fd, 0, free - room));
    }
    ::close(fd);
  }
  fs::path space;
  bool mounted = false;
};

TEST_F(PostgresDiskFull, CreateTransferAndRebuildFailCleanlyAndLeaveTheDatabaseAsItWas) {
  // A description with an index over the text of every order: the rebuild
  // needs room for it.
  const std::string rows = Path("rows.txt"), indexed = Path("indexed.txt");
  ASSERT_EQ("rc=0", Tool("new " + rows + " --text"));
  ASSERT_EQ("rc=0", Tool("import " + rows + " " + Path("rows.db")));
  fs::copy_file(rows, indexed);
  ASSERT_EQ("rc=0", Tool("add-index " + indexed + " Orders ByNote Note"));
  const std::string uri = Uri("full_target");
  struct Case {
    const char* what;
    std::string setup;  // run before the disk is filled
    std::string args;
    off_t room;
  };
  const Case cases[] = {
      {"create", "", "create " + Path("form.txt") + " '" + uri + "'", 64 * 1024},
      {"transfer", "", "transfer " + Path("rows.db") + " '" + uri + "'", 1024 * 1024},
      {"rebuild", "transfer " + Path("rows.db") + " '" + uri + "'", "rebuild " + indexed + " '" + uri + "'",
       256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.setup, c.room);
    if (HasFatalFailure()) return;
    const std::string before = State("full_target");
    const std::string out = Errors(c.args);
    // The error is the last line before the status: it names the cause.
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out.substr(0, 2000);
    WaitForNoSessions("full_target");
    EXPECT_EQ(State("full_target"), before);
    // With the room back, the same command works.
    fs::remove(space / "filler");
    const std::string again = Errors(c.args);
    EXPECT_NE(again.find("rc=0"), std::string::npos) << again.substr(0, 2000);
  }
}

}  // namespace
