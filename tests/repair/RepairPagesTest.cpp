// Repair of damaged SQLite files, page by page: a real database of several
// tables (multi-level b-trees, rows with overflow pages, an AUTOINCREMENT
// table, an index, a WITHOUT ROWID table) is damaged one way at a time;
// the repaired file must hold every row of every undamaged leaf, nothing
// that was not there, pass the stock shell's integrity check, and the
// report must say what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/sqlite/PageFile.h"
#include "engine/sqlite/SqliteEngine.h"
#include "support/TempDir.h"

namespace {

using sqlite_engine::RepairFile;
using sqlite_engine::RepairReport;
using sqlite_engine::RepairTableReport;
namespace pages = sqlite_engine::pages;

constexpr int kPageSize = 1024;
constexpr int64_t kItems = 4000, kLog = 2000, kTags = 800;
constexpr int64_t kOldSequence = kItems + 7;  // rows at the end were deleted

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The stock shell's answer to one statement.
std::string Shell(const std::string& file, const std::string& sql) {
  return RunCommand("sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1");
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(SQLITE_OK, rc) << message << "\n" << sql;
}

const char* kSchema =
    "PRAGMA page_size=1024; PRAGMA user_version=42; PRAGMA application_id=1234;"
    "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, qty INTEGER, note BLOB);"
    "CREATE TABLE log (at REAL, msg TEXT);"
    "CREATE TABLE tags (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
    "CREATE INDEX items_name ON items (name);"
    "CREATE VIEW big AS SELECT id FROM items WHERE qty > 10;";

void MakeDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  Exec(db, kSchema);
  Exec(db, "BEGIN");
  // Every 40th item has a note long enough for two or more overflow pages.
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kOldSequence) +
               ") INSERT INTO items (name, qty, note) SELECT printf('item %05d of the shop catalogue', i), i % 97, "
               "CASE WHEN i % 40 = 0 THEN zeroblob(2500 + i) || randomblob(8) ELSE randomblob(i % 9) END FROM n");
  Exec(db, "DELETE FROM items WHERE id > " + std::to_string(kItems));
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kLog) +
               ") INSERT INTO log SELECT i * 1.5, printf('event %d happened', i) FROM n");
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kTags) +
               ") INSERT INTO tags SELECT printf('tag-%04d', i), i * 3 FROM n");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Every row of a table as text, by key (the rowid, or the first column of
// a WITHOUT ROWID table).
using Rows = std::map<std::string, std::string>;
Rows ReadRows(const std::string& file, const std::string& table) {
  std::string sql = table == "items" ? "SELECT id, quote(name) || '|' || quote(qty) || '|' || quote(note) FROM items"
                    : table == "log" ? "SELECT rowid, quote(at) || '|' || quote(msg) FROM log"
                                     : "SELECT k, quote(v) FROM tags";
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW)
      rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Which page is what: from the shell's dbstat, with the keys on each leaf
// and the overflow pages of each key read with the page reader.
struct PageInfo {
  std::string table, type;  // type: internal, leaf, overflow
  std::vector<std::string> keys;
};
struct PageMap {
  std::map<uint32_t, PageInfo> pages;
  std::map<uint32_t, std::string> overflowOwner;  // overflow page -> key of its row
  std::vector<uint32_t> Of(const std::string& table, const std::string& type) const {
    std::vector<uint32_t> out;
    for (const auto& [n, p] : pages)
      if (p.table == table && p.type == type) out.push_back(n);
    return out;
  }
};

PageMap MapPages(const std::string& file) {
  PageMap map;
  std::istringstream in(Shell(file, "SELECT pageno, name, pagetype FROM dbstat ORDER BY pageno;"));
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('|'), b = line.rfind('|');
    map.pages[std::stoul(line.substr(0, a))] = {line.substr(a + 1, b - a - 1), line.substr(b + 1), {}};
  }
  pages::PageFile pf(file);
  pf.SetGeometry(kPageSize, 0, pages::TextEncoding::Utf8, false);
  for (auto& [n, info] : map.pages) {
    // Rows are on table leaves; a WITHOUT ROWID table keeps rows on its
    // interior pages too.
    bool rows = info.type == "leaf" || (info.type == "internal" && info.table == "tags");
    if (!rows || (info.table != "items" && info.table != "log" && info.table != "tags")) continue;
    auto page = pf.ReadBtreePage(n);
    EXPECT_TRUE(page) << n;
    if (!page) continue;
    for (size_t i = 0; i < page->cells.size(); ++i) {
      auto cell = pf.ReadCell(*page, i, [](uint32_t) { return false; });
      EXPECT_TRUE(cell) << n << " " << i;
      if (!cell) continue;
      std::string key = info.table == "tags" ? cell->record.values[0].bytes : std::to_string(cell->rowid);
      info.keys.push_back(key);
      for (uint32_t o : cell->overflowPages) map.overflowOwner[o] = key;
    }
  }
  return map;
}

void Damage(const std::string& file, const std::vector<uint32_t>& pageNumbers) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string junk(kPageSize, '\xA5');
  for (uint32_t p : pageNumbers) {
    f.seekp(std::streamoff(p - 1) * kPageSize);
    f.write(junk.data(), kPageSize);
  }
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const RepairTableReport* Find(const RepairReport& r, const std::string& table) {
  for (const auto& t : r.tables)
    if (t.name == table) return &t;
  return nullptr;
}

// The keys a table must get back whole, and those whose row may come back
// with its note cut short, when `damaged` pages are damaged.
struct Expected {
  std::set<std::string> whole, truncated;
};
Expected Expect(const PageMap& map, const std::string& table, const std::set<uint32_t>& damaged) {
  Expected e;
  for (const auto& [n, p] : map.pages)
    if (p.table == table && !damaged.count(n)) e.whole.insert(p.keys.begin(), p.keys.end());
  for (const auto& [o, key] : map.overflowOwner)
    if (damaged.count(o) && e.whole.erase(key)) e.truncated.insert(key);
  return e;
}

// Checks the repaired file against the original rows: every expected row
// back and equal, no row that was not there.
void CheckTable(const std::string& file, const std::string& table, const Rows& original, const Expected& e,
                bool strict) {
  SCOPED_TRACE(table);
  Rows now = ReadRows(file, table);
  for (const auto& key : e.whole) {
    auto it = now.find(key);
    ASSERT_TRUE(it != now.end()) << "row " << key << " of an undamaged leaf is missing";
    EXPECT_EQ(original.at(key), it->second) << key;
  }
  for (const auto& key : e.truncated) EXPECT_TRUE(now.count(key)) << "row " << key << " with a damaged overflow page";
  EXPECT_LE(now.size(), original.size());
  if (!strict) return;
  for (const auto& [key, value] : now) {
    auto it = original.find(key);
    ASSERT_TRUE(it != original.end()) << "row " << key << " was never there";
    if (e.truncated.count(key)) {
      // The name and qty are whole; the note is a prefix of the old one.
      std::string was = it->second, is = value;
      ASSERT_EQ(was.substr(0, was.rfind('|')), is.substr(0, is.rfind('|')));
      std::string oldNote = was.substr(was.rfind('|') + 1), newNote = is.substr(is.rfind('|') + 1);
      EXPECT_TRUE(newNote == "NULL" || oldNote.rfind(newNote.substr(0, newNote.size() - 1), 0) == 0) << key;
    } else {
      EXPECT_EQ(it->second, value) << key;
    }
  }
}

class RepairPages : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("shop.db");
    MakeDatabase(file_);
    map_ = MapPages(file_);
    for (const char* t : {"items", "log", "tags"}) original_[t] = ReadRows(file_, t);
    ASSERT_EQ(size_t(kItems), original_["items"].size());
    ASSERT_GT(map_.Of("items", "internal").size(), 1u);  // at least two levels below the root
    ASSERT_FALSE(map_.overflowOwner.empty());
  }
  void TearDown() override {
    // No temporary file of a repair is left beside the database.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      EXPECT_EQ(std::string::npos, e.path().filename().string().find(".repair-")) << e.path();
  }
  uint32_t Root(const std::string& table) {
    return std::stoul(Shell(file_, "SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "';"));
  }

  TempDir dir_{"repair"};
  std::string file_;
  PageMap map_;
  std::map<std::string, Rows> original_;
};

struct DamageCase {
  const char* name;
  // The pages to damage, chosen from the page map.
  std::function<std::vector<uint32_t>(const PageMap&, uint32_t itemsRoot)> pick;
};

TEST_F(RepairPages, EveryRowOfAnUndamagedLeafComesBackAndNothingElse) {
  const std::string pristine = dir_.File("pristine.db");
  std::filesystem::copy_file(file_, pristine);
  const uint32_t itemsRoot = Root("items");
  const DamageCase cases[] = {
      {"first leaf of a table",
       [](const PageMap& m, uint32_t) { return std::vector<uint32_t>{m.Of("log", "leaf").front()}; }},
      {"middle leaves",
       [](const PageMap& m, uint32_t) {
         auto l = m.Of("items", "leaf");
         return std::vector<uint32_t>{l[l.size() / 2], l[l.size() / 2 + 1], m.Of("tags", "leaf")[2]};
       }},
      {"an interior page below the root",
       [](const PageMap& m, uint32_t root) {
         for (uint32_t p : m.Of("items", "internal"))
           if (p != root) return std::vector<uint32_t>{p};
         return std::vector<uint32_t>{};
       }},
      {"the root of a table", [](const PageMap&, uint32_t root) { return std::vector<uint32_t>{root}; }},
      {"the root of a WITHOUT ROWID table",
       [](const PageMap& m, uint32_t) { return std::vector<uint32_t>{m.Of("tags", "internal").front()}; }},
      {"an overflow page",
       [](const PageMap& m, uint32_t) { return std::vector<uint32_t>{m.overflowOwner.rbegin()->first}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(pristine, file_, std::filesystem::copy_options::overwrite_existing);
    std::vector<uint32_t> hit = c.pick(map_, itemsRoot);
    ASSERT_FALSE(hit.empty());
    std::set<uint32_t> damaged(hit.begin(), hit.end());
    Damage(file_, hit);

    RepairReport report = RepairFile(file_);
    EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
    for (const char* t : {"items", "log", "tags"}) CheckTable(file_, t, original_[t], Expect(map_, t, damaged), true);
    // The report counts what the file holds and what was lost.
    int64_t total = 0;
    for (const char* t : {"items", "log", "tags"}) {
      const RepairTableReport* r = Find(report, t);
      ASSERT_TRUE(r) << t;
      int64_t rows = int64_t(ReadRows(file_, t).size());
      EXPECT_EQ(rows, r->rowsRecovered) << t;
      total += rows;
      bool hitHere = false;
      for (uint32_t p : hit) hitHere = hitHere || map_.pages[p].table == t;
      EXPECT_EQ(hitHere, r->HasLoss()) << t;
      Expected e = Expect(map_, t, damaged);
      EXPECT_EQ(int64_t(e.truncated.size()), r->rowsTruncated) << t;
      EXPECT_EQ(int64_t(e.whole.size() + e.truncated.size()), rows) << t;
    }
    EXPECT_EQ(total, report.rowsRecovered);
    EXPECT_EQ("", report.lostAndFoundTable);
    // Pages below a damaged interior page are found and given back.
    for (const char* t : {"items", "log", "tags"}) {
      bool interiorHit = false;
      for (uint32_t p : hit)
        interiorHit = interiorHit || (map_.pages[p].table == t && map_.pages[p].type == "internal");
      if (interiorHit) {
        EXPECT_GT(Find(report, t)->pagesAdopted, 0) << t;
      } else {
        EXPECT_EQ(0, Find(report, t)->pagesAdopted) << t;
      }
    }
    // The rest of the schema, the header fields and the counter.
    EXPECT_EQ("1\n", Shell(file_, "SELECT count(*) FROM sqlite_schema WHERE name = 'items_name';"));
    EXPECT_EQ("42|1234|1024\n",
              Shell(file_, "SELECT * FROM pragma_user_version, pragma_application_id, pragma_page_size;"));
    EXPECT_EQ("items|" + std::to_string(kOldSequence) + "\n", Shell(file_, "SELECT name, seq FROM sqlite_sequence;"));
  }
}

TEST_F(RepairPages, LeavesThatFitNoSingleTableGoToLostAndFound) {
  // A twin of log: its leaves fit both tables, so when both lose their
  // roots the unlinked leaves cannot be told apart.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file_.c_str(), &db));
    Exec(db, "CREATE TABLE log2 (at REAL, msg TEXT); INSERT INTO log2 SELECT * FROM log;");
    sqlite3_close(db);
  }
  PageMap map = MapPages(file_);
  int64_t unlinked = int64_t(map.Of("log", "leaf").size() + map.Of("log2", "leaf").size());
  Damage(file_, {Root("log"), Root("log2")});
  RepairReport report = RepairFile(file_);
  EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
  EXPECT_EQ("lost_and_found", report.lostAndFoundTable);
  EXPECT_EQ(unlinked, report.lostAndFoundPages);
  EXPECT_EQ(2 * kLog, report.lostAndFoundRows);
  EXPECT_EQ(std::to_string(2 * kLog) + "|2\n",
            Shell(file_, "SELECT count(*), max(ncol) FROM lost_and_found WHERE c1 LIKE 'event %';"));
  EXPECT_EQ(0, Find(report, "log")->rowsRecovered);
  EXPECT_EQ(1, Find(report, "log")->pagesDamaged);
  // The other tables are whole.
  CheckTable(file_, "items", original_["items"], Expect(map_, "items", {}), true);
  std::string text = sqlite_engine::FormatRepairReport(report);
  EXPECT_NE(std::string::npos, text.find("Table 'lost_and_found': 4000 rows from")) << text;
}

TEST_F(RepairPages, AStaleCopyOfALeafDoesNotReplaceTheRowsAWalkReached) {
  // log loses a leaf, and a stale copy of another of its leaves lies
  // unlinked at the end of the file: the copy is taken as log's, but every
  // rowid on it is already recovered from the page the walk reached.
  auto leaves = map_.Of("log", "leaf");
  std::string copy = ReadFile(file_).substr(size_t(leaves[3] - 1) * kPageSize, kPageSize);
  {
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << copy;
  }
  Damage(file_, {leaves[1]});
  RepairReport report = RepairFile(file_);
  EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
  const RepairTableReport* log = Find(report, "log");
  ASSERT_TRUE(log);
  EXPECT_EQ(1, log->pagesAdopted);
  EXPECT_EQ(int64_t(map_.pages[leaves[3]].keys.size()), log->duplicatesSkipped);
  EXPECT_EQ(1, log->pagesDamaged);
  CheckTable(file_, "log", original_["log"], Expect(map_, "log", {leaves[1]}), true);
  EXPECT_EQ(int64_t(ReadRows(file_, "log").size()), log->rowsRecovered);
}

TEST_F(RepairPages, ADamagedFirstPageIsAClearErrorAndTheFileIsLeftAsItWas) {
  Damage(file_, {1});
  std::string before = ReadFile(file_);
  try {
    RepairFile(file_);
    ADD_FAILURE() << "repair of a file without page 1 succeeded";
  } catch (const ole::EOleException& e) {
    EXPECT_NE(std::string::npos, e.Message.find("first page is damaged")) << e.Message;
  }
  EXPECT_TRUE(before == ReadFile(file_));
}

TEST_F(RepairPages, ASchemaSpreadOverPagesComesBackFromTheLeavesLeft) {
  // Enough tables that the schema needs several pages: page 1 becomes its
  // root. With page 1 gone the header goes too; the page size is found
  // from the pages and the tables of the schema leaves left come back.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file_.c_str(), &db));
    Exec(db, "BEGIN");
    for (int i = 0; i < 60; ++i)
      Exec(db, "CREATE TABLE extra" + std::to_string(i) + " (id INTEGER PRIMARY KEY, a_rather_long_column_name_" +
                   std::to_string(i) + " TEXT); INSERT INTO extra" + std::to_string(i) + " VALUES (1, 'x');");
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  ASSERT_NE("0\n", Shell(file_, "SELECT count(*) FROM dbstat WHERE name = 'sqlite_schema' AND pagetype = 'internal';"));
  Damage(file_, {1});
  RepairReport report = RepairFile(file_);
  EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
  EXPECT_GT(std::stoi(Shell(file_, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'extra%';")), 10);
  EXPECT_FALSE(report.notes.empty());
  // Every table that came back has its rows, as they were.
  for (const auto& t : report.tables) {
    if (t.name.rfind("extra", 0) == 0) {
      EXPECT_EQ(1, t.rowsRecovered) << t.name;
    }
    if (t.name == "items") CheckTable(file_, "items", original_["items"], Expect(map_, "items", {}), true);
  }
}

TEST_F(RepairPages, RandomDamageNeverCrashesAndSparesUntouchedLeaves) {
  const std::string pristine = dir_.File("pristine.db");
  std::filesystem::copy_file(file_, pristine);
  const uint64_t size = std::filesystem::file_size(pristine);
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::filesystem::copy_file(pristine, file_, std::filesystem::copy_options::overwrite_existing);
    std::mt19937 rng(seed);
    std::set<uint32_t> damaged;
    {
      std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
      for (int i = 0; i < 40; ++i) {
        uint64_t at = kPageSize + rng() % (size - kPageSize);  // page 1 stays whole
        damaged.insert(uint32_t(at / kPageSize + 1));
        f.seekp(std::streamoff(at));
        char b = char(rng());
        f.write(&b, 1);
      }
    }
    try {
      RepairFile(file_);
    } catch (const ole::EOleException& e) {
      ADD_FAILURE() << e.Message;
      continue;
    }
    EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
    // A damaged interior page may hide which rows are whose; rows of
    // untouched leaves come back equal, and no table grows.
    for (const char* t : {"items", "log", "tags"}) {
      Expected e = Expect(map_, t, damaged);
      for (const auto& [n, p] : map_.pages)
        if (p.table == t && p.type == "internal" && damaged.count(n) && std::string(t) == "tags") e.whole.clear();
      CheckTable(file_, t, original_[t], e, false);
    }
    EXPECT_EQ("1\n", Shell(file_, "SELECT count(*) FROM sqlite_sequence WHERE name = 'items';"));
  }
}

TEST(PageReader, DamagedPagesAreReadWithinBounds) {
  // Whatever the bytes, every page and every cell reads or says it cannot:
  // run under the sanitizers this proves no read goes out of bounds.
  TempDir dir("pagefile");
  std::string file = dir.File("f.db");
  MakeDatabase(file);
  std::string pristine = ReadFile(file);
  for (unsigned seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    std::string bytes = pristine;
    int flips = 1 + int(rng() % 400);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = char(rng());
    if (seed % 3 == 0) bytes.resize(rng() % bytes.size());  // cut short, mid-page
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    pages::PageFile pf(file);
    auto prefix = pf.ReadPrefix(100);
    auto header = pages::ParseHeader(prefix.data(), prefix.size());
    pf.SetGeometry(header ? header->pageSize : kPageSize, header ? header->reserved : 0,
                   header ? header->encoding : pages::TextEncoding::Utf8, header && header->largestRoot);
    bool complete = false;
    pf.FreelistPages(header ? header->freelistTrunk : 0, &complete);
    for (uint32_t p = 1; p <= pf.PageCount(); ++p) {
      auto page = pf.ReadBtreePage(p);
      if (!page) continue;
      for (size_t i = 0; i < page->cells.size(); ++i) pf.ReadCell(*page, i, [](uint32_t) { return false; });
    }
    pf.GuessPageSize();
  }
}

// A writer killed before it finished: a rollback journal holds the old
// pages of an unfinished write (which the file already partly holds), or a
// WAL holds committed changes not yet copied into the file. Repair lets
// SQLite settle either before it reads a page.
TEST_F(RepairPages, WhatAKilledWriterLeftIsSettledBeforeThePagesAreRead) {
  const std::string pristine = dir_.File("pristine.db");
  std::filesystem::copy_file(file_, pristine);
  struct Case {
    const char* name;
    const char* writer;  // run by a process killed right after
    const char* leftover;
    bool fileChanged;  // the writer wrote into the database file itself
    int64_t logRows;   // rows of log afterwards
    const char* journalMode;
  } cases[] = {
      {"unfinished write with a rollback journal",
       "PRAGMA cache_size=2; BEGIN; UPDATE items SET qty = -1, note = NULL; DELETE FROM log;", "-journal", true, kLog,
       "delete"},
      {"committed write still in the WAL",
       "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; DELETE FROM log WHERE rowid > 1000;", "-wal", false, 1000,
       "wal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(pristine, file_, std::filesystem::copy_options::overwrite_existing);
    std::string before = ReadFile(file_);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sqlite3* db = nullptr;
      sqlite3_open(file_.c_str(), &db);
      sqlite3_exec(db, c.writer, nullptr, nullptr, nullptr);
      ::kill(::getpid(), SIGKILL);
      _exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_GT(std::filesystem::file_size(file_ + c.leftover), 0u);
    if (c.fileChanged) {
      ASSERT_FALSE(before == ReadFile(file_));
    }

    RepairFile(file_);
    EXPECT_FALSE(std::filesystem::exists(file_ + c.leftover));
    EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
    EXPECT_EQ(std::string(c.journalMode) + "\n", Shell(file_, "PRAGMA journal_mode;"));
    EXPECT_TRUE(original_["items"] == ReadRows(file_, "items"));
    EXPECT_TRUE(original_["tags"] == ReadRows(file_, "tags"));
    Rows log = ReadRows(file_, "log");
    EXPECT_EQ(size_t(c.logRows), log.size());
    for (const auto& [key, value] : log) EXPECT_EQ(original_["log"].at(key), value);
    std::filesystem::remove(file_ + "-wal");
    std::filesystem::remove(file_ + "-shm");
  }
}

TEST(RepairText, Utf16TextComesBackAndTheEncodingIsKept) {
  TempDir dir("repair16");
  for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
    SCOPED_TRACE(encoding);
    std::string file = dir.File(std::string(encoding) + ".db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    Exec(db, std::string("PRAGMA encoding='") + encoding +
                 "'; CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT);"
                 "INSERT INTO t (s) VALUES ('plain'), ('Grüße, 東京 🍣'), (replace(hex(zeroblob(1500)), '00', 'é'));");
    sqlite3_close(db);
    std::string before = Shell(file, "SELECT id, s FROM t;");
    RepairFile(file);
    EXPECT_EQ(before, Shell(file, "SELECT id, s FROM t;"));
    EXPECT_EQ(std::string(encoding) + "\n", Shell(file, "PRAGMA encoding;"));
  }
}

TEST_F(RepairPages, AKilledRepairLeavesTheDatabaseWholeAndNoPileOfFiles) {
  Damage(file_, {map_.Of("items", "leaf")[3]});
  int leftovers = 0;
  for (int delayUs : {0, 500, 2000, 5000, 10000, 20000, 40000, 80000}) {
    SCOPED_TRACE(delayUs);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        RepairFile(file_);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    ::usleep(useconds_t(delayUs));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    // Old or new, the file under its own name is a database with every row
    // of log (undamaged) and at most one temporary file beside it.
    EXPECT_EQ(std::to_string(kLog) + "\n", Shell(file_, "SELECT count(*) FROM log;"));
    int temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      temps += e.path().filename().string().find(".repair-") != std::string::npos;
    EXPECT_LE(temps, 1);
    leftovers += temps;
  }
  std::printf("killed repairs: %d of 8 left a temporary file behind\n", leftovers);
  // The next repair recognises a leftover as stale and removes it.
  RepairFile(file_);
  EXPECT_EQ("ok\n", Shell(file_, "PRAGMA integrity_check;"));
  CheckTable(file_, "items", original_["items"], Expect(map_, "items", {map_.Of("items", "leaf")[3]}), true);
}

TEST_F(RepairPages, ARunningRepairIsNotDisturbed) {
  // A temporary file another repair holds locked is not removed: this one stops.
  std::string temp = file_ + ".repair-tmp";
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      RepairFile(file_);
    } catch (const ole::EOleException& e) {
      _exit(e.Message.find("another repair") != std::string::npos ? 3 : 2);
    }
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_TRUE(std::filesystem::exists(temp));
  ::close(fd);
  ::unlink(temp.c_str());
}

TEST_F(RepairPages, TheNewFileKeepsTheModeOfTheOld) {
  ASSERT_EQ(0, ::chmod(file_.c_str(), 0604));
  RepairFile(file_);
  struct stat st;
  ASSERT_EQ(0, ::stat(file_.c_str(), &st));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_EQ(::getuid(), st.st_uid);
}

TEST_F(RepairPages, ANameThatIsALinkIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string&, const std::string&)> make;
  } cases[] = {
      {"symbolic link",
       [](const std::string& target, const std::string& link) { std::filesystem::create_symlink(target, link); }},
      {"hard link",
       [](const std::string& target, const std::string& link) { std::filesystem::create_hard_link(target, link); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = dir_.File("link.db");
    c.make(file_, link);
    std::string before = ReadFile(file_);
    try {
      RepairFile(link);
      ADD_FAILURE() << "repair through a link succeeded";
    } catch (const ole::EOleException& e) {
      EXPECT_NE(std::string::npos, e.Message.find("link")) << e.Message;
    }
    EXPECT_TRUE(before == ReadFile(file_));
    std::filesystem::remove(link);
  }
}

TEST_F(RepairPages, TheCommandLinePrintsALinePerTableAndATotal) {
  Damage(file_, {map_.Of("log", "leaf")[1]});
  std::string out = RunCommand(std::string(SCHEMORA_BINARY) + " repair '" + file_ + "' 2>&1");
  std::filesystem::remove(file_ + ".bak");
  EXPECT_NE(std::string::npos, out.find("Table 'items': 4000 rows recovered.")) << out;
  EXPECT_NE(std::string::npos, out.find("Table 'log': ")) << out;
  EXPECT_NE(std::string::npos, out.find("1 page unreadable")) << out;
  EXPECT_NE(std::string::npos, out.find("Total: ")) << out;
}

}  // namespace
