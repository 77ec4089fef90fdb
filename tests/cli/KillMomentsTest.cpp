// Commands killed outright (SIGKILL) at moments spread over their whole run:
// `create` into SQLite and Access files, and every command that rewrites a
// form. What is left under the real name is the old state or the complete
// new one, and a rerun of the same command works and gives the new one.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "cli/FileSafetySupport.h"
#include "transfer/MdbExport.h"

namespace {

using clitest::Sqlite3;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts schemora in folder dir with its output streams sent nowhere.
pid_t Start(const fs::path& dir, const std::vector<std::string>& args) {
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

// Runs the command and kills it after the delay (when it is still running);
// true when the kill ended it, false when it had ended by itself (with
// success: a run that fails on its own is a fault here).
bool RunKilledAfter(const fs::path& dir, const std::vector<std::string>& args, Clock::duration delay) {
  pid_t pid = Start(dir, args);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

// How long a whole run takes, to spread the kills over it.
Clock::duration Duration(const fs::path& dir, const std::vector<std::string>& args) {
  auto start = Clock::now();
  pid_t pid = Start(dir, args);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a whole run failed";
  return Clock::now() - start;
}

// The delays of the kills: from at once to a little past the whole run's
// length (the last runs end by themselves).
std::vector<Clock::duration> Moments(Clock::duration whole, int count) {
  std::vector<Clock::duration> out;
  for (int k = 0; k < count; ++k) out.push_back(whole * k * 6 / (count * 5));
  return out;
}

// Names in the folder that are not hidden: a killed command may leave its
// hidden temporary file beside the target (its name is unique, so no rerun
// takes it for its own), never a file under another visible name.
std::set<std::string> Visible(const fs::path& dir) {
  std::set<std::string> out;
  for (const std::string& name : clitest::Names(dir))
    if (name[0] != '.') out.insert(name);
  return out;
}

// A SQLite database of `tables` tables of three fields and an index each,
// made by the shell, and a form holding its description.
void MakeSchema(const fs::path& dir, int tables) {
  std::string sql = "BEGIN;";
  for (int i = 1; i <= tables; ++i) {
    const std::string t = "T" + std::to_string(i);
    sql += "CREATE TABLE " + t + " (Id INTEGER PRIMARY KEY, Name VARCHAR(50) NOT NULL, Amount DOUBLE);";
    sql += "CREATE INDEX " + t + "Name ON " + t + " (Name);";
  }
  sql += "COMMIT;";
  vcl::WriteFileAtomically((dir / "schema.sql").string(), sql);
  Sqlite3(dir / "schema.db", ".read " + (dir / "schema.sql").string());
  fs::remove(dir / "schema.sql");
  ASSERT_EQ(clitest::Run({"new", "form.txt", "--text"}, dir).Status, 0);
  ASSERT_EQ(clitest::Run({"import", "form.txt", "schema.db"}, dir).Status, 0);
}

class KillMoments : public clitest::CliTest {};

// What a created database holds when it is whole: SQLite's integrity check
// and the count of tables, or mdbtools' list of the Access file's tables.
std::string Created(const fs::path& db) {
  if (db.extension() == ".mdb") {
    const std::string tables = mdbexport::Shell("mdb-tables -1 " + mdbexport::Quoted(db.string()) + " 2>&1");
    size_t lines = 0;
    for (char c : tables) lines += c == '\n';
    return "ok|" + std::to_string(lines);
  }
  std::string out = Sqlite3(
      db, "PRAGMA integrity_check; SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name LIKE 'T%';");
  std::replace(out.begin(), out.end(), '\n', '|');
  return out;
}

TEST_F(KillMoments, KilledAtAnyMomentACreateLeavesNoDatabaseOrAWholeOne) {
  const int kTables = 300;
  MakeSchema(dir_, kTables);
  const std::string whole = "ok|" + std::to_string(kTables);
  for (const std::string target : {"new.db", "new.mdb"}) {
    SCOPED_TRACE(target);
    const fs::path db = dir_ / target;
    const std::vector<std::string> create = {"create", "form.txt", target};
    const auto length = Duration(dir_, create);
    ASSERT_EQ(Created(db), whole);
    int none = 0, made = 0;
    for (auto delay : Moments(length, 24)) {
      SCOPED_TRACE("killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us");
      fs::remove(db);
      RunKilledAfter(dir_, create, delay);
      std::set<std::string> expected{"form.txt", "schema.db"};
      if (fs::exists(db)) expected.insert(target);
      EXPECT_EQ(Visible(dir_), expected);
      if (fs::exists(db)) {
        ++made;
        EXPECT_EQ(Created(db), whole);
        continue;
      }
      ++none;
      // Whatever the killed run left beside it, a rerun makes the database.
      clitest::Result rerun = Run(create);
      EXPECT_EQ(rerun.Status, 0) << rerun.Err;
      EXPECT_EQ(Created(db), whole);
    }
    std::printf("create %s: %lld us; kills left no database %d times, a whole one %d times\n", target.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(length).count()), none,
                made);
    EXPECT_GT(none, 0);
    fs::remove(db);
  }
}

// Replacing a database that holds rows (--force): the old file under the
// name, or the new one with the old kept as DATABASE.bak.
TEST_F(KillMoments, KilledAtAnyMomentACreateOverADatabaseLeavesTheOldOrTheNew) {
  const int kTables = 300;
  MakeSchema(dir_, kTables);
  const fs::path db = dir_ / "old.db", backup = dir_ / "old.db.bak";
  auto makeOld = [&] {
    fs::remove(db);
    fs::remove(backup);
    clitest::MakeRows(db, 3000);
  };
  makeOld();
  const std::string oldContent = clitest::Content(db);
  const std::vector<std::string> create = {"create", "form.txt", "old.db", "--force"};
  const auto length = Duration(dir_, create);
  int old = 0, made = 0;
  for (auto delay : Moments(length, 24)) {
    SCOPED_TRACE("killed after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us");
    makeOld();
    RunKilledAfter(dir_, create, delay);
    if (Sqlite3(db, "SELECT count(*) FROM sqlite_schema WHERE name = 't'") == "1") {
      ++old;
      EXPECT_EQ(clitest::Content(db), oldContent);
      // A rerun replaces it, also when the kill left a backup behind.
      clitest::Result rerun = Run(create);
      EXPECT_EQ(rerun.Status, 0) << rerun.Err;
      if (rerun.Status != 0) continue;
    } else {
      ++made;
    }
    EXPECT_EQ(Created(db), "ok|" + std::to_string(kTables));
    EXPECT_EQ(clitest::Content(backup), oldContent);
  }
  std::printf("create --force over a database: %lld us; kills left the old database %d times, the new one %d times\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(length).count()), old, made);
  EXPECT_GT(old, 0);
}

// Every command that rewrites a form, killed at moments over its run: the
// form is byte for byte the old one or the new one (never a half form), it
// opens, and the same command run again gives the new one.
TEST_F(KillMoments, KilledAtAnyMomentAFormSaveLeavesTheOldFormOrTheNew) {
  MakeSchema(dir_, 2000);
  ASSERT_EQ(Run({"show", "form.txt"}).Status, 0);
  Write("form.json", Run({"show", "form.txt"}).Out);
  const std::string imported = Read("form.txt");
  struct Case {
    const char* what;
    std::string before;  // the form's bytes before the command
    std::vector<std::string> args;
    std::string file;  // the file it writes
  };
  ASSERT_EQ(Run({"new", "empty.txt", "--text"}).Status, 0);
  const std::string empty = Read("empty.txt");
  ASSERT_EQ(Run({"convert", "empty.txt", "form.bin", "--binary"}).Status, 0);
  const std::string binary = Read("form.bin");
  const Case cases[] = {
      {"load-json into an empty form", empty, {"load-json", "edited.txt", "form.json"}, "edited.txt"},
      {"import into an empty form", empty, {"import", "edited.txt", "schema.db"}, "edited.txt"},
      {"convert over an older binary form", binary, {"convert", "edited.txt", "out.bin", "--binary"}, "out.bin"},
      {"an edit verb on a large form", imported, {"add-table", "edited.txt", "Extra", "Id:Long"}, "edited.txt"},
      {"clear of a large form", imported, {"clear", "edited.txt"}, "edited.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The form convert reads is the imported one; the others edit theirs.
    auto reset = [&] {
      Write("edited.txt", c.file == "edited.txt" ? c.before : imported);
      if (c.file != "edited.txt") Write(c.file, c.before);
    };
    reset();
    const auto length = Duration(dir_, c.args);
    const std::string after = Read(c.file);
    ASSERT_TRUE(after != c.before) << "the command changed nothing";
    int old = 0, made = 0;
    for (auto delay : Moments(length, 30)) {
      SCOPED_TRACE("killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us");
      reset();
      RunKilledAfter(dir_, c.args, delay);
      const std::string left = Read(c.file);
      EXPECT_TRUE(left == c.before || left == after) << "a form of " << left.size() << " bytes, neither old ("
                                                     << c.before.size() << ") nor new (" << after.size() << ")";
      (left == c.before ? old : made)++;
      EXPECT_EQ(Run({"info", c.file}).Status, 0);
      if (left == c.before) {
        clitest::Result rerun = Run(c.args);
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        EXPECT_EQ(Read(c.file), after);
      }
      const std::set<std::string> known{"edited.txt", "empty.txt", "form.bin", "form.json",
                                        "form.txt",   "out.bin",   "schema.db"};
      for (const std::string& name : Visible(dir_)) EXPECT_TRUE(known.count(name)) << "left: " << name;
    }
    std::printf("%s: %lld us; kills left the old form %d times, the new one %d times\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(length).count()), old,
                made);
    EXPECT_GT(old, 0);
  }
}

}  // namespace
