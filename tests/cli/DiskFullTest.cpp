// The writing commands on a full disk: a small tmpfs of our own, filled so
// that only a little room is left (none, a few pages, more), then create,
// rebuild, transfer, compact, repair and a form save run on it. Each either
// finishes with a whole result, or fails with one clear line that says the
// disk is full, and then leaves what was there byte for byte and nothing
// new in the folder: no half-written file under the real name, no
// temporary file. Mounting needs root; without it the test says so and is
// skipped.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "cli/FileSafetySupport.h"

namespace {

using namespace clitest;

// Names and bytes of the files in a folder.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = vcl::ReadFileBytes(e.path().string());
  return out;
}

class DiskFull : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    mnt_ = dir_ / "full";
    fs::create_directories(mnt_);
    if (::mount("tmpfs", mnt_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "): the disk-full cases need root";
    mounted_ = true;
    // A form of one table, one with an index over its text besides, and a
    // database of 20,000 rows made from the first (about 3 MB).
    ASSERT_EQ(0, Run({"new", "form.txt", "--text"}).Status);
    ASSERT_EQ(0, Run({"add-table", "form.txt", "T", "ID:Long", "V:Text:200"}).Status);
    ASSERT_EQ(0, Run({"add-index", "form.txt", "T", "PrimaryKey", "ID", "--primary"}).Status);
    fs::copy_file(dir_ / "form.txt", dir_ / "indexed.txt");
    ASSERT_EQ(0, Run({"add-index", "indexed.txt", "T", "ByV", "V"}).Status);
    ASSERT_EQ(0, Run({"create", "form.txt", "rows.db"}).Status);
    ASSERT_EQ("", Sqlite3(dir_ / "rows.db",
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                          "INSERT INTO T (ID, V) SELECT i, printf('%0120d', i) FROM n;"));
    // A description of 300 tables, for a form save that needs room.
    std::string json = "{\"tables\": [";
    for (int t = 0; t < 300; ++t)
      json += std::string(t ? "," : "") + "{\"name\": \"Table" + std::to_string(t) + "\", \"description\": \"" +
              std::string(200, 'd') +
              "\", \"fields\": [{\"name\": \"A\", \"type\": \"Long\"}, {\"name\": \"B\", \"type\": \"Memo\"}]}";
    Write("big.json", json + "]}");
  }
  void TearDown() override {
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    CliTest::TearDown();
  }

  // Empties the tmpfs, puts the files in, and fills it to leave `room` bytes.
  void Prepare(const std::vector<std::string>& files, size_t room) {
    for (const auto& e : fs::directory_iterator(mnt_)) fs::remove_all(e.path());
    for (const auto& f : files) fs::copy_file(dir_ / f, mnt_ / f);
    struct statvfs st;
    ASSERT_EQ(0, ::statvfs(mnt_.c_str(), &st));
    const off_t free = off_t(st.f_bavail) * off_t(st.f_frsize);
    int fd = ::open((mnt_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (free > off_t(room)) {
      ASSERT_EQ(0, ::posix_fallocate(fd, 0, free - off_t(room)));
    }
    ::close(fd);
  }

  fs::path mnt_;
  bool mounted_ = false;
};

TEST_F(DiskFull, EachWritingCommandFinishesWholeOrFailsClearlyLeavingWhatWasThere) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // put on the full disk first
    std::vector<std::string> args;   // paths on the full disk start with "full/"
    // What a run that succeeds must have left.
    std::function<void(const fs::path& mnt)> whole;
  };
  auto rows = [](const fs::path& db) {
    EXPECT_EQ("ok\n20000", Sqlite3(db, "PRAGMA integrity_check; SELECT count(*) FROM T;"));
  };
  const Case cases[] = {
      {"create",
       {},
       {"create", "form.txt", "full/new.db"},
       [](const fs::path& m) { EXPECT_EQ("ok", Sqlite3(m / "new.db", "PRAGMA integrity_check;")); }},
      {"rebuild adding an index",
       {"rows.db"},
       {"rebuild", "indexed.txt", "full/rows.db"},
       [&](const fs::path& m) {
         rows(m / "rows.db");
         EXPECT_EQ("1", Sqlite3(m / "rows.db",
                                "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql LIKE "
                                "'%\"V\"%';"));
       }},
      {"transfer",
       {},
       {"transfer", "rows.db", "full/copy.db", "--form", "form.txt"},
       [&](const fs::path& m) { rows(m / "copy.db"); }},
      {"compact", {"rows.db"}, {"compact", "full/rows.db"}, [&](const fs::path& m) { rows(m / "rows.db"); }},
      {"repair", {"rows.db"}, {"repair", "full/rows.db"}, [&](const fs::path& m) { rows(m / "rows.db"); }},
      {"form save",
       {"form.txt"},
       {"load-json", "full/form.txt", "big.json"},
       [&](const fs::path&) {
         EXPECT_EQ(0, Run({"info", "full/form.txt"}).Status);
       }},
  };
  for (const auto& c : cases) {
    int failed = 0;
    for (size_t room : {size_t(0), size_t(16) << 10, size_t(256) << 10, size_t(2) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(room) + " bytes free");
      Prepare(c.files, room);
      const auto before = Snapshot(mnt_);
      Result r = Run(c.args);
      if (r.Status == 0) {
        c.whole(mnt_);
        continue;
      }
      ++failed;
      EXPECT_EQ(1, r.Status) << r.Err;
      EXPECT_TRUE(OneErrorLine(r)) << r.Err;
      EXPECT_TRUE(r.Err.find("full") != std::string::npos || r.Err.find("No space left") != std::string::npos)
          << "the error does not say the disk is full: " << r.Err;
      // Everything as it was, nothing new.
      const auto after = Snapshot(mnt_);
      for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        ASSERT_TRUE(it != after.end()) << name << " is gone";
        EXPECT_TRUE(it->second == bytes) << name << " changed";
      }
      for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " was left behind";
    }
    // With no room at all every one of them fails.
    EXPECT_GE(failed, 1) << c.name;
  }
}

}  // namespace
