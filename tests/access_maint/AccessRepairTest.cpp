// Repair of real Access files: copies of files the writer made, with
// chosen pages damaged by hand (a data page overwritten, the later part of
// a table definition, a long-value page, pointers that run in a loop), are
// repaired and read back with mdbtools' mdb-export. Every row of the pages
// left whole comes back as the original gives it, the report counts
// exactly what was lost, and the damaged file is kept as FILE.bak.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli/CliSupport.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FileChecks.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;

constexpr size_t kPage = 4096;  // Jet 4

std::string Shell(const std::string& cmd) { return mdbexport::ShellWithErrors(cmd); }
std::string Quoted(const fs::path& p) { return mdbexport::Quoted(p.string()); }

// The pages of a Jet 4 file, as the tests damage them.
struct Jet4Bytes {
  std::string b;
  size_t Pages() const { return b.size() / kPage; }
  unsigned U8(size_t page, size_t at) const { return static_cast<unsigned char>(b[page * kPage + at]); }
  unsigned U16(size_t page, size_t at) const { return U8(page, at) | U8(page, at + 1) << 8; }
  uint32_t U32(size_t page, size_t at) const { return U16(page, at) | static_cast<uint32_t>(U16(page, at + 2)) << 16; }
  void Put16(size_t page, size_t at, unsigned v) {
    b[page * kPage + at] = static_cast<char>(v);
    b[page * kPage + at + 1] = static_cast<char>(v >> 8);
  }
  void Fill(size_t page, size_t from, size_t to, char c) { std::memset(b.data() + page * kPage + from, c, to - from); }
  // The table definition page naming a column `column` (UTF-16).
  uint32_t DefinitionNaming(const std::string& column) const {
    std::string wide;
    for (char c : column) wide += std::string{c, '\0'};
    for (size_t p = 0; p < Pages(); ++p)
      if (U8(p, 0) == 0x02 && b.substr(p * kPage, kPage).find(wide) != std::string::npos) return uint32_t(p);
    ADD_FAILURE() << "no table definition names " << column;
    return 0;
  }
  // The data pages of the table whose definition is on `tdef`.
  std::vector<size_t> DataPages(uint32_t tdef) const {
    std::vector<size_t> out;
    for (size_t p = 0; p < Pages(); ++p)
      if (U8(p, 0) == 0x01 && U32(p, 4) == tdef) out.push_back(p);
    return out;
  }
  // Pages holding long values.
  std::vector<size_t> LongValuePages() const {
    std::vector<size_t> out;
    for (size_t p = 0; p < Pages(); ++p)
      if (U8(p, 0) == 0x01 && b.compare(p * kPage + 4, 4, "LVAL") == 0) out.push_back(p);
    return out;
  }
  unsigned Rows(size_t page) const { return U16(page, 12); }
  unsigned Entry(size_t page, unsigned slot) const { return U16(page, 14 + 2 * slot); }
  size_t RowStart(size_t page, unsigned slot) const { return Entry(page, slot) & 0x1FFF; }
  // The first field of the row (the Long the tables below start with).
  uint32_t FirstLong(size_t page, unsigned slot) const { return U32(page, RowStart(page, slot) + 2); }
};

// A table of `rows` rows beside a small one, in a relation (Items holds
// Code, Qty, Price, Note; the ID its first fixed field), and a table of
// memos: 1,500 characters (one long-value page each), 5,000 (a chain of
// three pages), or short ones kept in the row.
const char* const kDescription = R"json({"tables": [
  {"name": "Parents", "fields": [
     {"name": "ID", "type": "Long", "attributes": ["autoIncrement"], "required": true},
     {"name": "Name", "type": "Text", "size": 40}],
   "indexes": [{"name": "PrimaryKey", "primary": true, "unique": true, "required": true, "fields": ["ID"]}]},
  {"name": "Items", "fields": [
     {"name": "ID", "type": "Long", "attributes": ["autoIncrement"], "required": true},
     {"name": "Code", "type": "Text", "size": 20},
     {"name": "Qty", "type": "Integer"},
     {"name": "Price", "type": "Double"},
     {"name": "Note", "type": "Text", "size": 50},
     {"name": "ParentID", "type": "Long"}],
   "indexes": [{"name": "PrimaryKey", "primary": true, "unique": true, "required": true, "fields": ["ID"]},
               {"name": "Code", "unique": true, "fields": ["Code"]}]},
  {"name": "Notes", "fields": [
     {"name": "NoteID", "type": "Long", "required": true},
     {"name": "Body", "type": "Memo"}],
   "indexes": [{"name": "PrimaryKey", "primary": true, "unique": true, "required": true, "fields": ["NoteID"]}]}],
 "relations": [{"name": "ParentsItems", "table": "Parents", "foreignTable": "Items",
                "fields": [{"name": "ID", "foreignName": "ParentID"}]}],
 "script": []})json";

class AccessRepair : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }

  void SetUp() override {
    ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
    std::ofstream(dir_ / "f.json") << kDescription;
    ASSERT_EQ(Run({"load-json", "f.txt", "f.json"}).Status, 0);
    ASSERT_EQ(Run({"create", "f.txt", "seed.db"}).Status, 0);
    ASSERT_EQ(Shell("sqlite3 " + Quoted(dir_ / "seed.db") +
                    " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) INSERT INTO "
                    "Parents (ID, Name) SELECT i, 'parent ' || i FROM n; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                    "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO Items (ID, Code, Qty, Price, Note, ParentID) "
                    "SELECT i, 'C' || i, i % 30000, i * 0.25, CASE WHEN i % 7 = 0 THEN NULL ELSE 'note ' || i END, "
                    "1 + i % 10 FROM n; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "40) INSERT INTO Notes (NoteID, Body) SELECT i, CASE WHEN i % 10 = 0 THEN printf('%.5000c', "
                    "char(65 + i % 26)) WHEN i % 3 = 0 THEN 'short ' || i ELSE printf('%.1500c', char(65 + i % 26)) "
                    "|| i END FROM n;\""),
              "");
    Result r = Run({"transfer", "seed.db", "W.mdb", "--form", "f.txt"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    original_ = {vcl::ReadFileBytes((dir_ / "W.mdb").string())};
    for (const char* t : {"Parents", "Items", "Notes"}) rows_[t] = Export(dir_ / "W.mdb", t);
  }

  // A table's rows as mdb-export gives them (header first), by their first
  // field.
  std::map<std::string, std::string> Export(const fs::path& mdb, const std::string& table) {
    std::istringstream in(Shell("mdb-export " + Quoted(mdb) + " " + table));
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) out[line.substr(0, line.find(','))] = line;
    return out;
  }

  // Every line mdb-export gives of a table (header first), the rows sorted.
  std::vector<std::string> Lines(const fs::path& mdb, const std::string& table) {
    std::istringstream in(Shell("mdb-export " + Quoted(mdb) + " " + table));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (!out.empty()) std::sort(out.begin() + 1, out.end());
    return out;
  }

  TempDir tmp_{"access-repair"};
  fs::path dir_ = fs::path(tmp_.Path());
  Jet4Bytes original_;
  std::map<std::string, std::map<std::string, std::string>> rows_;
};

// Each damage, the rows it costs (by first field; a long value lost keeps
// its row, its value empty in mdb-export; a table whose definition is lost
// is not in the new file, its relation neither) and the report's lines.
TEST_F(AccessRepair, WhatTheDamagedPagesHeldIsLostAndEveryOtherRowComesBack) {
  struct Case {
    const char* name;
    // Damages the bytes; returns the first fields of the rows lost
    // ("Items" or "Notes" by table).
    std::function<std::map<std::string, std::set<std::string>>(Jet4Bytes&)> damage;
    std::vector<std::string> report;
  };
  const uint32_t items = original_.DefinitionNaming("Price");
  const std::vector<size_t> itemPages = original_.DataPages(items);
  ASSERT_GT(itemPages.size(), 4u);
  auto idsOn = [](const Jet4Bytes& f, size_t page) {
    std::set<std::string> ids;
    for (unsigned s = 0; s < f.Rows(page); ++s)
      if (!(f.Entry(page, s) & 0xC000)) ids.insert(std::to_string(f.FirstLong(page, s)));
    return ids;
  };
  const size_t onThird = idsOn(original_, itemPages[2]).size();
  ASSERT_GT(onThird, 10u);
  const std::vector<size_t> longPages = original_.LongValuePages();
  // The page of a 1,500-character memo (one value, one page) and the first
  // page of a 5,000-character one (a chain), among the Notes' pages.
  size_t single = 0, chain = 0;
  for (size_t p : longPages) {
    if (original_.Rows(p) != 1) continue;
    const size_t len = kPage - original_.RowStart(p, 0);
    if (!single && len > 3000 && len < 3100) single = p;
    if (!chain && len == kPage - 0x14) chain = p;
  }
  ASSERT_TRUE(single && chain);
  const std::string total = "Total: ";
  const Case cases[] = {
      {"a data page overwritten",
       [&](Jet4Bytes& f) {
         std::map<std::string, std::set<std::string>> lost{{"Items", idsOn(f, itemPages[2])}};
         f.Fill(itemPages[2], 0, kPage, 'Z');
         return lost;
       },
       {"Table 'Items': " + std::to_string(2000 - onThird) + " rows recovered; 1 page unreadable (rows on them lost).",
        "Total: " + std::to_string(2050 - onThird) + " rows recovered in 3 tables; 1 table with losses."}},
      {"a data page's row offsets past its end",
       [&](Jet4Bytes& f) {
         std::map<std::string, std::set<std::string>> lost{{"Items", idsOn(f, itemPages[1])}};
         f.Put16(itemPages[1], 14, 0x1FFF);
         return lost;
       },
       {"Table 'Items': " + std::to_string(2000 - idsOn(original_, itemPages[1]).size()) +
            " rows recovered; 1 page unreadable (rows on them lost).",
        "Total: " + std::to_string(2050 - idsOn(original_, itemPages[1]).size()) +
            " rows recovered in 3 tables; 1 table with losses."}},
      {"a moved row's pointer leading back to itself",
       [&](Jet4Bytes& f) {
         const size_t page = itemPages[1];
         const unsigned slot = 3;
         std::map<std::string, std::set<std::string>> lost{{"Items", {std::to_string(f.FirstLong(page, slot))}}};
         const size_t at = f.RowStart(page, slot);
         f.Put16(page, 14 + 2 * slot, f.Entry(page, slot) | 0x4000);
         f.b[page * kPage + at] = char(slot);
         for (int k = 0; k < 3; ++k) f.b[page * kPage + at + 1 + k] = char(page >> (8 * k));
         return lost;
       },
       {"Table 'Items': 1999 rows recovered; 1 row lost (cells that do not decode).",
        "Total: 2049 rows recovered in 3 tables; 1 table with losses."}},
      {"the later part of a table definition (its indexes)",
       [&](Jet4Bytes& f) {
         const unsigned columns = f.U16(items, 45);
         const uint32_t real = f.U32(items, 51);
         size_t at = 63 + real * 12 + columns * 25;
         for (unsigned c = 0; c < columns; ++c) at += 2 + f.U16(items, at);
         f.Fill(items, at, std::min<size_t>(8 + f.U32(items, 8), kPage), '\xFF');
         return std::map<std::string, std::set<std::string>>{};
       },
       {"Table 'Items': 2000 rows recovered.",
        "Table 'Items': its definition is damaged after its columns (table definition: a field runs past the end "
        "of its data); its indexes are not in the new file.",
        "Total: 2050 rows recovered in 3 tables; 0 tables with losses."}},
      {"a table definition's column entries overwritten",
       [&](Jet4Bytes& f) {
         const unsigned columns = f.U16(items, 45);
         const size_t at = 63 + f.U32(items, 51) * 12;
         f.Fill(items, at, at + columns * 25, '\xFF');
         return std::map<std::string, std::set<std::string>>{{"Items", {"#table"}}};
       },
       {"Table 'Items' could not be made again (its definition is damaged: its columns do not make sense); its "
        "rows are not in the new file.",
        "The relation 'ParentsItems' could not be made again (its table 'Items' is lost).",
        "Total: 50 rows recovered in 2 tables; 1 table with losses."}},
      {"a long-value page overwritten",
       [&](Jet4Bytes& f) {
         f.Fill(single, 8, kPage, '3');
         return std::map<std::string, std::set<std::string>>{{"Notes", {"*"}}};
       },
       {"Table 'Notes': 40 rows recovered; 1 row kept with a long value lost (its page damaged; Null).",
        "Total: 2050 rows recovered in 3 tables; 1 table with losses."}},
      {"a long-value chain leading back to its start",
       [&](Jet4Bytes& f) {
         const size_t at = chain * kPage + 0x14;
         f.b[at] = 0;
         for (int k = 0; k < 3; ++k) f.b[at + 1 + k] = char(chain >> (8 * k));
         return std::map<std::string, std::set<std::string>>{{"Notes", {"*"}}};
       },
       {"Table 'Notes': 40 rows recovered; 1 row kept with a long value lost (its page damaged; Null).",
        "Total: 2050 rows recovered in 3 tables; 1 table with losses."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jet4Bytes damaged = original_;
    const std::map<std::string, std::set<std::string>> lost = c.damage(damaged);
    fs::remove(dir_ / "D.mdb");
    fs::remove(dir_ / "D.mdb.bak");
    vcl::WriteFileAtomically((dir_ / "D.mdb").string(), damaged.b);
    Result r = Run({"repair", "D.mdb"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const std::string& line : c.report) EXPECT_NE(r.Out.find(line + "\n"), std::string::npos) << r.Out;
    EXPECT_TRUE(vcl::ReadFileBytes((dir_ / "D.mdb.bak").string()) == damaged.b);
    EXPECT_EQ(Shell("mdb-ver " + Quoted(dir_ / "D.mdb")), "JET4\n");
    for (const auto& [table, before] : rows_) {
      SCOPED_TRACE(table);
      const std::map<std::string, std::string> after = Export(dir_ / "D.mdb", table);
      const auto it = lost.find(table);
      if (it == lost.end()) {
        EXPECT_TRUE(after == before) << "rows differ";
        if (table != "Items" && table != "Notes") continue;
        EXPECT_NE(r.Out.find("Table '" + table + "': " + std::to_string(before.size() - 1) + " rows recovered.\n"),
                  std::string::npos)
            << r.Out;
        continue;
      }
      if (it->second.count("#table")) {
        // The table is not in the new file.
        EXPECT_EQ(Shell("mdb-tables -1 " + Quoted(dir_ / "D.mdb")).find(table + "\n"), std::string::npos);
        continue;
      }
      if (it->second.count("*")) {
        // One long value lost: that row is kept with its value empty, every
        // other row as it was.
        size_t differ = 0;
        for (const auto& [key, line] : before) {
          ASSERT_TRUE(after.count(key)) << key;
          if (after.at(key) == line) continue;
          ++differ;
          EXPECT_EQ(after.at(key), key + ",") << key;
        }
        EXPECT_EQ(differ, 1u);
        continue;
      }
      std::map<std::string, std::string> expected = before;
      for (const std::string& key : it->second) EXPECT_EQ(expected.erase(key), 1u) << key;
      EXPECT_TRUE(after == expected) << after.size() << " rows where " << expected.size() << " belong";
    }
  }
}

// An undamaged file repaired: every row of every table, no loss reported,
// the file kept as FILE.bak byte for byte; a leftover backup refuses the
// next repair, the file untouched. So for a file Access made.
TEST_F(AccessRepair, AnUndamagedFileGivesEveryRowAndALeftoverBackupRefuses) {
  Result r = Run({"repair", "W.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Table 'Parents': 10 rows recovered.\n"
            "Table 'Items': 2000 rows recovered.\n"
            "Table 'Notes': 40 rows recovered.\n"
            "Total: 2050 rows recovered in 3 tables; 0 tables with losses.\n");
  EXPECT_TRUE(vcl::ReadFileBytes((dir_ / "W.mdb.bak").string()) == original_.b);
  for (const auto& [table, before] : rows_) EXPECT_TRUE(Export(dir_ / "W.mdb", table) == before) << table;
  const std::string repaired = vcl::ReadFileBytes((dir_ / "W.mdb").string());
  r = Run({"repair", "W.mdb"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("exists already"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(vcl::ReadFileBytes((dir_ / "W.mdb").string()) == repaired);
  EXPECT_TRUE(vcl::ReadFileBytes((dir_ / "W.mdb.bak").string()) == original_.b);

  // A file Access made: every row of every table, no loss.
  fs::copy_file(std::string(SCHEMORA_FIXTURES) + "/access/testIndexPropertiesV2003.mdb", dir_ / "A.mdb");
  std::map<std::string, std::vector<std::string>> before;
  std::istringstream names(Shell("mdb-tables -1 " + Quoted(dir_ / "A.mdb")));
  for (std::string t; std::getline(names, t);) before[t] = Lines(dir_ / "A.mdb", t);
  ASSERT_GT(before.size(), 3u);
  r = Run({"repair", "A.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("; 0 tables with losses.\n"), std::string::npos) << r.Out;
  for (const auto& [table, rows] : before) {
    EXPECT_TRUE(Lines(dir_ / "A.mdb", table) == rows) << table;
    EXPECT_NE(r.Out.find("Table '" + table + "': " + std::to_string(rows.size() - 1) + " row"), std::string::npos)
        << table << "\n"
        << r.Out;
  }
}

// Compact and repair killed at many moments leave hidden temporary files
// of their own beside the file. The next run clears them, but only when no
// other run of ours is live in the folder (here the test holds the
// folder's lock as a live run would: everything stays), and never a file
// that only looks like one: another file's, another name, a compacted file
// that is not an Access file.
TEST_F(AccessRepair, WhatKilledRunsLeftIsClearedByTheNextRunAndNothingElse) {
  auto start = [&](const fs::path& where, const std::string& command) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(where.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string program = SCHEMORA_BINARY, cmd = command, arg = "W.mdb";
      char* argv[] = {program.data(), cmd.data(), arg.data(), nullptr};
      ::execv(program.c_str(), argv);
      _exit(127);
    }
    return pid;
  };
  auto hidden = [](const fs::path& where) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(where)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.' && name.rfind(".std", 0) != 0) out.insert(name);
    }
    return out;
  };
  const std::set<std::string> lookalikes = {".W.mdb.notes", ".Other.mdb.build-ABCDEF", ".W.mdb.compact-ABCDEF",
                                            "W.mdb.build-ABCDEF"};
  auto t0 = std::chrono::steady_clock::now();
  fs::create_directory(dir_ / "timed");
  fs::copy_file(dir_ / "W.mdb", dir_ / "timed" / "W.mdb");
  int status = 0;
  ::waitpid(start(dir_ / "timed", "repair"), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - t0;

  const int moments = 8;
  std::vector<fs::path> runs;
  for (int k = 0; k < moments; ++k) {
    fs::path run = dir_ / ("run" + std::to_string(k));
    fs::create_directory(run);
    vcl::WriteFileAtomically((run / "W.mdb").string(), original_.b);
    for (const std::string& name : lookalikes) vcl::WriteFileAtomically((run / name).string(), "not ours");
    pid_t pid = start(run, k % 2 ? "compact" : "repair");
    std::this_thread::sleep_for(whole * ((k + 1) * 0.9 / moments));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    runs.push_back(run);
  }
  // The files a killed run left are older than any run started now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  size_t left = 0;
  for (const fs::path& run : runs) {
    SCOPED_TRACE(run.filename().string());
    std::set<std::string> before = hidden(run);
    for (const std::string& name : lookalikes) before.erase(name);
    left += before.size();
    fs::remove(run / "W.mdb.bak");
    {
      // A live run in the folder: nothing is cleared.
      vcl::TFileDescriptor folder(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(folder.Get(), LOCK_SH), 0);
      Result r = clitest::Run({"compact", "W.mdb"}, run);
      ASSERT_EQ(r.Status, 0) << r.Err;
      std::set<std::string> during = hidden(run);
      for (const std::string& name : before) EXPECT_TRUE(during.count(name)) << name << " was removed";
    }
    fs::remove(run / "W.mdb.bak");
    Result r = clitest::Run({"repair", "W.mdb"}, run);
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::set<std::string> after = hidden(run);
    for (const std::string& name : lookalikes) {
      if (name[0] == '.') {
        EXPECT_EQ(after.erase(name), 1u) << name << " was removed";
      }
    }
    EXPECT_TRUE(after.empty()) << "left: " << *after.begin();
    EXPECT_TRUE(fs::exists(run / "W.mdb.build-ABCDEF"));
    EXPECT_TRUE(Export(run / "W.mdb", "Items") == rows_["Items"]);
  }
  EXPECT_GT(left, 0u) << "no killed run left a temporary file: the kills came too late";
  std::printf("killed runs left %zu temporary files\n", left);
}

}  // namespace
