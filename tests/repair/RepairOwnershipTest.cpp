// Repair gives a page no walk could trust to a table only when the page can
// be that table's: its values fit the columns, its keys ascend and lie in
// the range the table's tree lost, and it does not read as an index's
// entries. A page copied from another table, or an index's entries, must
// never become rows of a table; they go to lost_and_found, the table whose
// page was overwritten is reported with its loss, and every row the file
// keeps is one that was there. The damaged files are made with the stock
// shell and byte edits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sqlite/PageFile.h"
#include "engine/sqlite/SqliteEngine.h"
#include "support/TempDir.h"

namespace {

using sqlite_engine::RepairFile;
using sqlite_engine::RepairReport;
using sqlite_engine::RepairTableReport;
namespace pages = sqlite_engine::pages;

constexpr uint32_t kPageSize = 1024;

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Runs a script through the stock shell; its output and errors.
std::string Shell(const TempDir& dir, const std::string& file, const std::string& sql) {
  std::string script = dir.File("script.sql");
  std::ofstream(script) << sql << "\n";
  return Run("sqlite3 -batch '" + file + "' < '" + script + "' 2>&1");
}

// key -> row as text, for a table given as "SELECT key, row-text FROM ...".
std::map<std::string, std::string> Rows(const TempDir& dir, const std::string& file, const std::string& select) {
  std::map<std::string, std::string> rows;
  std::istringstream in(Shell(dir, file, ".separator \"\\t\"\n" + select + ";"));
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return rows;
}

const char* kA = "SELECT rowid, quote(x) || '|' || quote(y) FROM a";
const char* kTags = "SELECT k, quote(v) FROM tags";

// The pages of a table or index, by kind, as the shell's dbstat sees them.
std::vector<uint32_t> PagesOf(const TempDir& dir, const std::string& file, const std::string& name,
                              const std::string& type) {
  std::vector<uint32_t> out;
  std::istringstream in(
      Shell(dir, file,
            "SELECT pageno FROM dbstat WHERE name = '" + name + "' AND pagetype = '" + type + "' ORDER BY pageno;"));
  std::string line;
  while (std::getline(in, line)) out.push_back(uint32_t(std::stoul(line)));
  return out;
}

uint32_t Root(const TempDir& dir, const std::string& file, const std::string& name) {
  return uint32_t(std::stoul(Shell(dir, file, "SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "';")));
}

// The keys (rowids, or first values) of the cells on a page.
std::set<std::string> KeysOn(const std::string& file, uint32_t page) {
  pages::PageFile pf(file);
  pf.SetGeometry(kPageSize, 0, pages::TextEncoding::Utf8, false);
  auto p = pf.ReadBtreePage(page);
  std::set<std::string> keys;
  for (size_t i = 0; p && i < p->cells.size(); ++i) {
    auto cell = pf.ReadCell(*p, i, [](uint32_t) { return false; });
    if (cell) keys.insert(p->IsTable() ? std::to_string(cell->rowid) : cell->record.values.at(0).bytes);
  }
  return keys;
}

std::string PageBytes(const std::string& file, uint32_t page) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(kPageSize, '\0');
  in.seekg(std::streamoff(page - 1) * kPageSize);
  in.read(bytes.data(), kPageSize);
  return bytes;
}

void WriteAt(const std::string& file, std::streamoff at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

const RepairTableReport* Find(const RepairReport& r, const std::string& table) {
  for (const auto& t : r.tables)
    if (t.name == table) return &t;
  return nullptr;
}

class RepairOwnership : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("two.db");
    // a and b have the same columns; b's rowids lie far above a's. people
    // has an index whose entries (TEXT, INTEGER) have the shape of tags'
    // rows.
    std::string out = Shell(dir_, file_,
                            "PRAGMA page_size=1024;"
                            "CREATE TABLE a (x INTEGER, y TEXT);"
                            "CREATE TABLE b (x INTEGER, y TEXT);"
                            "CREATE TABLE people (name TEXT, n INTEGER);"
                            "CREATE INDEX people_name ON people (name);"
                            "CREATE TABLE tags (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
                            "BEGIN;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO a (rowid, x, y) SELECT i, i, printf('a row %05d', i) FROM n;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO b (rowid, x, y) SELECT 5000 + i, i, printf('b row %05d', i) FROM n;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO people SELECT printf('person %05d', i), i FROM n;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO tags SELECT printf('tag-%05d', i), i * 3 FROM n;"
                            "COMMIT;");
    ASSERT_EQ("", out);
    a_ = Rows(dir_, file_, kA);
    tags_ = Rows(dir_, file_, kTags);
    ASSERT_EQ(2000u, a_.size());
    ASSERT_EQ(2000u, tags_.size());
  }

  // Every row of the repaired table is one the table had.
  void NothingForeign(const std::map<std::string, std::string>& now, const std::map<std::string, std::string>& was,
                      const char* table) {
    for (const auto& [key, row] : now) {
      auto it = was.find(key);
      ASSERT_TRUE(it != was.end()) << table << ": row " << key << " (" << row << ") was never there";
      EXPECT_EQ(it->second, row) << table << ": row " << key;
    }
  }

  TempDir dir_{"repair-owner"};
  std::string file_;
  std::map<std::string, std::string> a_, tags_;
};

TEST_F(RepairOwnership, APageThatCannotBeTheTablesGoesToLostAndFoundAndTheLossIsReported) {
  struct Case {
    const char* name;
    // Makes the page that is copied over a's third leaf; its page number.
    std::function<uint32_t(const TempDir&, const std::string& file, const std::set<std::string>& keysOfVictim)> source;
  };
  const std::string pristine = dir_.File("pristine.db");
  ASSERT_EQ("", Shell(dir_, file_, ".backup '" + pristine + "'"));
  const Case cases[] = {
      {"a leaf of a table of the same columns",
       [](const TempDir& dir, const std::string& file, const std::set<std::string>&) {
         return PagesOf(dir, file, "b", "leaf").at(2);
       }},
      {"a page under the lost page's keys whose values the columns cannot hold",
       [](const TempDir& dir, const std::string& file, const std::set<std::string>& keys) {
         // The same rowids as the page it replaces, x stored as text of
         // digits, which an INTEGER column would have made a number.
         std::string list;
         for (const auto& k : keys) list += (list.empty() ? "" : ",") + k;
         EXPECT_EQ("", Shell(dir, file,
                             "CREATE TABLE c (x TEXT, y TEXT); INSERT INTO c (rowid, x, y) SELECT rowid, CAST(x AS "
                             "TEXT), y FROM a WHERE rowid IN (" +
                                 list + ") LIMIT 20;"));
         return Root(dir, file, "c");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("", Shell(dir_, file_, ".restore '" + pristine + "'"));
    const uint32_t victim = PagesOf(dir_, file_, "a", "leaf").at(2);
    const std::set<std::string> lostKeys = KeysOn(file_, victim);
    const uint32_t from = c.source(dir_, file_, lostKeys);
    const size_t copied = KeysOn(file_, from).size();
    ASSERT_GT(copied, 0u);
    WriteAt(file_, std::streamoff(victim - 1) * kPageSize, PageBytes(file_, from));

    RepairReport report = RepairFile(file_);
    EXPECT_EQ("ok\n", Shell(dir_, file_, "PRAGMA integrity_check;"));
    auto now = Rows(dir_, file_, kA);
    NothingForeign(now, a_, "a");
    // Exactly the rows of the overwritten page are missing.
    EXPECT_EQ(a_.size() - lostKeys.size(), now.size());
    for (const auto& k : lostKeys) EXPECT_FALSE(now.count(k)) << k;
    const RepairTableReport* ra = Find(report, "a");
    ASSERT_TRUE(ra);
    EXPECT_TRUE(ra->HasLoss());
    EXPECT_EQ(0, ra->pagesAdopted);
    EXPECT_EQ(int64_t(now.size()), ra->rowsRecovered);
    EXPECT_GE(report.tablesWithLoss, 1);
    // The copied rows are kept, counted, where they are not taken for a's.
    EXPECT_EQ("lost_and_found", report.lostAndFoundTable);
    EXPECT_EQ(int64_t(copied), report.lostAndFoundRows);
    EXPECT_EQ(1, report.lostAndFoundPages);
    EXPECT_EQ(std::to_string(copied) + "\n", Shell(dir_, file_, "SELECT count(*) FROM lost_and_found;"));
    // The other tables are whole.
    EXPECT_EQ("2000|2000|2000\n",
              Shell(dir_, file_,
                    "SELECT (SELECT count(*) FROM b), (SELECT count(*) FROM people), (SELECT count(*) "
                    "FROM tags);"));
    std::string text = sqlite_engine::FormatRepairReport(report);
    EXPECT_NE(std::string::npos,
              text.find("Table 'a': " + std::to_string(now.size()) + " rows recovered; 1 page unreadable"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("0 tables with losses")) << text;
  }
}

TEST_F(RepairOwnership, AnIndexsEntriesNeverBecomeRowsOfAWithoutRowidTable) {
  const std::string pristine = dir_.File("pristine.db");
  ASSERT_EQ("", Shell(dir_, file_, ".backup '" + pristine + "'"));
  const uint32_t tagsRoot = Root(dir_, file_, "tags");
  const uint32_t indexRoot = Root(dir_, file_, "people_name");
  const std::string tagsRootPage = PageBytes(file_, tagsRoot);
  ASSERT_EQ(2, tagsRootPage[0]) << "tags' root must be an interior page";

  {
    SCOPED_TRACE("the first pointer of the table's root leads to the index's root");
    // The first cell's left child, at the offset the cell pointer array gives.
    const size_t cell = size_t(uint8_t(tagsRootPage[12])) << 8 | uint8_t(tagsRootPage[13]);
    const std::string be{char(indexRoot >> 24), char(indexRoot >> 16), char(indexRoot >> 8), char(indexRoot)};
    WriteAt(file_, std::streamoff(tagsRoot - 1) * kPageSize + std::streamoff(cell), be);
    RepairReport report = RepairFile(file_);
    EXPECT_EQ("ok\n", Shell(dir_, file_, "PRAGMA integrity_check;"));
    auto now = Rows(dir_, file_, kTags);
    NothingForeign(now, tags_, "tags");
    // The child the pointer lost is found by its keys and given back whole.
    EXPECT_EQ(tags_.size(), now.size());
    const RepairTableReport* rt = Find(report, "tags");
    ASSERT_TRUE(rt);
    EXPECT_EQ(1, rt->pagesDamaged);
    EXPECT_EQ(1, rt->pagesAdopted);
    EXPECT_EQ("", report.lostAndFoundTable);
    EXPECT_EQ("2000|ok\n", Shell(dir_, file_,
                                 "SELECT count(*), (SELECT 'ok' FROM sqlite_schema WHERE name = "
                                 "'people_name') FROM people INDEXED BY people_name;"));
  }
  {
    SCOPED_TRACE("the index's schema row is gone and the table's root is damaged");
    ASSERT_EQ("", Shell(dir_, file_, ".restore '" + pristine + "'"));
    const size_t indexPages = PagesOf(dir_, file_, "people_name", "leaf").size();
    ASSERT_EQ("", Shell(dir_, file_,
                        "PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name = 'people_name'; "
                        "PRAGMA writable_schema=OFF;"));
    WriteAt(file_, std::streamoff(tagsRoot - 1) * kPageSize, std::string(kPageSize, '\xA5'));
    RepairReport report = RepairFile(file_);
    EXPECT_EQ("ok\n", Shell(dir_, file_, "PRAGMA integrity_check;"));
    auto now = Rows(dir_, file_, kTags);
    NothingForeign(now, tags_, "tags");
    EXPECT_EQ(0u, now.count("person 00001"));
    // Its leaves come back (the root's own entries are lost with it).
    EXPECT_GT(now.size(), tags_.size() * 9 / 10);
    // The index's pages are kept where they can be seen, and counted.
    EXPECT_EQ("lost_and_found", report.lostAndFoundTable);
    EXPECT_GE(report.lostAndFoundPages, int64_t(indexPages));
    EXPECT_EQ("2000\n", Shell(dir_, file_, "SELECT count(*) FROM lost_and_found WHERE c0 LIKE 'person %';"));
    EXPECT_TRUE(Find(report, "tags")->HasLoss());
  }
}

}  // namespace

namespace {

// The key order is SQLite's own, collation and direction included: pages
// below a damaged interior page of a WITHOUT ROWID table keyed NOCASE
// (descending), or with a two-column key, lie where their parent said, and
// come back.
TEST(RepairKeyOrder, UnlinkedPagesOfAWithoutRowidTableComeBackUnderItsCollation) {
  const std::pair<const char*, const char*> cases[] = {
      {"k TEXT COLLATE NOCASE, v INTEGER, PRIMARY KEY (k DESC)",
       "printf('%s-%05d', CASE WHEN i % 2 THEN 'Key' ELSE 'kEY' END, i), i"},
      {"a INTEGER, b TEXT COLLATE RTRIM, v BLOB, PRIMARY KEY (a, b)", "i % 7, printf('b%05d  ', i), randomblob(20)"},
  };
  for (const auto& [columns, values] : cases) {
    SCOPED_TRACE(columns);
    TempDir dir("repair-order");
    const std::string file = dir.File("w.db");
    ASSERT_EQ("", Shell(dir, file,
                        std::string("PRAGMA page_size=1024; CREATE TABLE w (") + columns +
                            ") WITHOUT ROWID; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                            "6000) INSERT INTO w SELECT " +
                            values + " FROM n;"));
    const std::string dump = Shell(dir, file, "SELECT * FROM w ORDER BY 1, 2;");
    // An interior page below the root: its subtree is unlinked.
    std::vector<uint32_t> interior = PagesOf(dir, file, "w", "internal");
    const uint32_t root = Root(dir, file, "w");
    uint32_t hit = 0;
    for (uint32_t p : interior)
      if (p != root) hit = p;
    ASSERT_NE(0u, hit) << "the tree needs three levels";
    pages::PageFile pf(file);
    pf.SetGeometry(kPageSize, 0, pages::TextEncoding::Utf8, false);
    const size_t entries = pf.ReadBtreePage(hit)->cells.size();
    WriteAt(file, std::streamoff(hit - 1) * kPageSize, std::string(kPageSize, '\xA5'));
    RepairReport report = RepairFile(file);
    EXPECT_EQ("ok\n", Shell(dir, file, "PRAGMA integrity_check;"));
    const RepairTableReport* w = Find(report, "w");
    ASSERT_TRUE(w);
    EXPECT_GT(w->pagesAdopted, 0);
    EXPECT_EQ("", report.lostAndFoundTable) << "pages below the damaged one were not taken back";
    // All but the damaged interior page's own entries are back, as they were.
    EXPECT_EQ(int64_t(6000 - entries), w->rowsRecovered);
    std::string after = Shell(dir, file, "SELECT * FROM w ORDER BY 1, 2;");
    std::istringstream in(after);
    std::string line;
    while (std::getline(in, line)) EXPECT_NE(std::string::npos, dump.find(line + "\n")) << line << " was never there";
  }
}

}  // namespace
