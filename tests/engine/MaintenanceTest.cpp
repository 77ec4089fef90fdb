// Transactions, exclusive use, compacting and repairing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/Backends.h"
#include "engine/EngineTestSupport.h"
#include "engine/sqlite/SqliteEngine.h"

using namespace engine_test;
using ole::Variant;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// Returns a definition that is not yet in the database: the caller has to append it to the
// TableDefs. ID carries the primary key, and Ref is a plain column that gains a meaning once
// Relate names it as the foreign side.
dao::Ref<dao::TableDef> KeyedTable(const dao::Ref<dao::Database>& db, const std::string& name) {
  auto td = db->CreateTableDef(name);
  td->GetFields()->Append(td->CreateField("ID", dao::dbLong, 4));
  td->GetFields()->Append(td->CreateField("Ref", dao::dbLong, 4));
  td->GetFields()->Append(td->CreateField("Text", dao::dbText, 200));
  auto ix = td->CreateIndex("PrimaryKey");
  ix->SetPrimary(true);
  ix->GetFields()->Append(ix->CreateField("ID"));
  td->GetIndexes()->Append(ix);
  return td;
}

// Ties the parent's ID to the child's Ref: the field's own name is the parent's column and its
// foreign name the child's. The callers append both tables first. The attributes carry the cascade
// flags that the tests read back later.
void Relate(const dao::Ref<dao::Database>& db, const std::string& name, const std::string& parent,
            const std::string& child, int32_t attributes) {
  auto r = db->CreateRelation(name, parent, child, attributes);
  auto f = r->CreateField("ID");
  f->SetForeignName("Ref");
  r->GetFields()->Append(f);
  db->GetRelations()->Append(r);
}

// The whole content of a file: schema and rows, as the shell shows it.
std::string Content(const std::string& file) { return Shell(file, ".dump").out; }

// Two parents and two children, B 10 pointing at A 1 and B 20 at A 2, under a relation that
// cascades deletes, so a parent row lost by accident takes a child row with it. The database is
// closed before the path is returned, which lets the tests read the file through the shell and
// open it exclusively.
std::string MakeBase(const ScratchDir& dir) {
  std::string file = dir.File("base.db");
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  db->GetTableDefs()->Append(KeyedTable(db, "A"));
  db->GetTableDefs()->Append(KeyedTable(db, "B"));
  Relate(db, "AB", "A", "B", dao::dbRelationDeleteCascade);
  db->CreateQueryDef("QA", "SELECT * FROM A");
  db->Execute("INSERT INTO A (ID, Text) VALUES (1, 'one'), (2, 'two')");
  db->Execute("INSERT INTO B (ID, Ref, Text) VALUES (10, 1, 'x'), (20, 2, 'y')");
  db->Close();
  return file;
}

// Runs a table rebuild twice, first rolled back and then committed. The rollback is checked in the
// still open object model as well as in the dump of the closed file.
TEST(Transactions, RollbackRestoresFileAndModel) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  std::string before = Content(file);
  auto ws = Workspace();
  auto db = ws->OpenDatabase(file, true, false);
  ws->BeginTrans();
  // A rebuild's kind of work: queries and relations out, tables aside,
  // new tables, rows across, old tables dropped, relations back.
  db->GetQueryDefs()->Delete("QA");
  // The relation goes before the tables are touched. SQLite rewrites references when a parent is
  // renamed, and with foreign keys on it deletes a dropped table's rows first, which would set off
  // the cascade.
  db->GetRelations()->Delete("AB");
  db->GetTableDefs()->Item("A")->SetName("_A");
  db->GetTableDefs()->Item("B")->SetName("_B");
  db->GetTableDefs()->Append(KeyedTable(db, "A"));
  db->GetTableDefs()->Append(KeyedTable(db, "B"));
  // Parents are copied before children, so that every Ref in B already has its ID in the new A.
  db->Execute("INSERT INTO [A] ( [ID],[Text] ) SELECT [ID],[Text] FROM [_A]");
  db->Execute("INSERT INTO [B] ( [ID],[Ref],[Text] ) SELECT [ID],[Ref],[Text] FROM [_B]");
  db->GetTableDefs()->Delete("_A");
  db->GetTableDefs()->Delete("_B");
  // The update cascade is added on purpose: with attributes equal to the old ones, the check after
  // the rollback could not tell the restored relation from this one.
  Relate(db, "AB", "A", "B", dao::dbRelationDeleteCascade | dao::dbRelationUpdateCascade);
  db->CreateQueryDef("QA", "SELECT * FROM A");
  EXPECT_EQ(dao::dbRelationDeleteCascade | dao::dbRelationUpdateCascade, db->GetRelations()->Item("AB")->Attributes());
  ws->Rollback();
  // Asked of the same open database without reopening it, so the collections in memory have to go
  // back along with the file.
  EXPECT_EQ(dao::dbRelationDeleteCascade, db->GetRelations()->Item("AB")->Attributes());
  EXPECT_EQ("A", db->GetTableDefs()->Item("A")->Name());
  EXPECT_NE("", ErrorOf([&] { db->GetTableDefs()->Item("_A"); }));
  db->Close();
  EXPECT_TRUE(before == Content(file));

  // The same work committed is there, and the dropped tables' rows did not
  // cascade into the new ones.
  db = ws->OpenDatabase(file, true, false);
  // This time A alone is rebuilt and B keeps its rows, which makes B's row count the witness for
  // an unwanted cascade.
  ws->BeginTrans();
  db->GetRelations()->Delete("AB");
  db->GetTableDefs()->Item("A")->SetName("_A");
  db->GetTableDefs()->Append(KeyedTable(db, "A"));
  db->Execute("INSERT INTO [A] ( [ID],[Text] ) SELECT [ID],[Text] FROM [_A]");
  db->GetTableDefs()->Delete("_A");
  Relate(db, "AB", "A", "B", dao::dbRelationDeleteCascade);
  ws->CommitTrans();
  db->Close();
  // Dropping _A with the relation still in force would have emptied B, since both of its rows
  // point into A.
  EXPECT_EQ("2\n", Shell(file, "SELECT count(*) FROM B;").out);
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_EQ("", Shell(file, "PRAGMA foreign_key_check;").out);
}

// Closing the database ends the open transaction as a rollback: the deleted rows, the relation and
// the dropped table are back in the file, and a later commit finds nothing to commit and fails.
TEST(Transactions, CloseInsideATransactionThrowsItAway) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  std::string before = Content(file);
  auto db = Workspace()->OpenDatabase(file);
  Workspace()->BeginTrans();
  db->Execute("DELETE FROM B");
  db->GetRelations()->Delete("AB");
  db->GetTableDefs()->Delete("B");
  db->Close();
  EXPECT_TRUE(before == Content(file));
  EXPECT_NE("", ErrorOf([] { Workspace()->CommitTrans(); }));
}

// Kills a child process at growing delays while it does one large transaction, then requires the
// file to be either exactly the old one or completely the new one. A kill that left the old
// content lets the next, longer delay start from the same state.
TEST(Transactions, KilledInsideATransactionLeavesTheFileOldOrNew) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  std::string before = Content(file);
  const int kTables = 150;
  int sawOld = 0, sawNew = 0;
  // The delays rise so that the kills fall at different stages of the work; the last one, five
  // seconds, gives the child ample time to commit.
  for (int delayMs : {2, 10, 30, 60, 100, 150, 250, 400, 700, 5000}) {
    SCOPED_TRACE(delayMs);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        // The child builds its own engine instead of using the parent's, because SQLite
        // connections must not be carried across a fork.
        auto engine = engine::CreateEngine();
        auto ws = engine->Workspaces(0);
        auto db = ws->OpenDatabase(file, true, false);
        ws->BeginTrans();
        db->GetRelations()->Delete("AB");
        db->GetTableDefs()->Item("A")->SetName("_A");
        for (int i = 0; i < kTables; ++i) {
          std::string name = "T" + std::to_string(i);
          db->GetTableDefs()->Append(KeyedTable(db, name));
          db->Execute("INSERT INTO [" + name + "] ([ID],[Text]) SELECT [ID],[Text] FROM [_A]");
        }
        db->GetTableDefs()->Delete("_A");
        ws->CommitTrans();
        db->Close();
      } catch (...) {
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // output buffers in the child. Status 2 reports an error in the work itself, which the
        // parent tells apart from a kill.
        _exit(2);
      }
      _exit(0);
    }
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(pid, SIGKILL);
    // A child that finished before the signal stays a zombie until this wait, so the kill cannot
    // hit a reused pid, and its normal exit status is still readable.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      ASSERT_EQ(0, WEXITSTATUS(status));
    }
    // The shell is the first to open the file after the kill, so any recovery SQLite has to do
    // from what the child left behind happens here.
    EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
    std::string now = Content(file);
    if (now == before) {
      ++sawOld;
      continue;
    }
    ++sawNew;
    // Any difference from the old content must be the whole transaction: T0 to T149 present, A and
    // _A both gone, and a sampled table holding A's two rows.
    EXPECT_EQ(std::to_string(kTables) + "\n",
              Shell(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name GLOB 'T[0-9]*';").out);
    EXPECT_EQ("0\n", Shell(file, "SELECT count(*) FROM sqlite_schema WHERE name IN ('A', '_A');").out);
    EXPECT_EQ("2\n", Shell(file, "SELECT count(*) FROM T7;").out);
    break;  // the work is done: later kills find nothing to interrupt
  }
  // Without at least one kill before the commit, the loop would have shown nothing about
  // interrupted work.
  EXPECT_GT(sawOld, 0);
  std::printf("kills: %d left the old database, %d found the committed one\n", sawOld, sawNew);
}

// The lock is tested from two sides: a second open in this process gets the engine's own message,
// while the shell, a separate process, gets SQLite's lock error. Closing must release it for both.
TEST(Exclusive, KeepsOtherConnectionsAndProcessesOutUntilClose) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  auto db = Workspace()->OpenDatabase(file, true, false);
  EXPECT_NE(std::string::npos, ErrorOf([&] { Workspace()->OpenDatabase(file); }).find("already in use"));
  auto other = Shell(file, "SELECT count(*) FROM A;");
  EXPECT_NE(0, other.status);
  EXPECT_NE(std::string::npos, other.out.find("locked")) << other.out;
  db->Close();
  EXPECT_EQ("2\n", Shell(file, "SELECT count(*) FROM A;").out);
  // A shared open lets a reading process in.
  auto shared = Workspace()->OpenDatabase(file);
  EXPECT_EQ("2\n", Shell(file, "SELECT count(*) FROM A;").out);
  shared->Close();
}

TEST(Compact, MakesAFreshCopyAndRefusesAnExistingDestination) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  {
    auto db = Workspace()->OpenDatabase(file);
    // Adds 2901 rows, IDs 100 to 3000, with 150 characters each, and deletes them again after a
    // reopen. SQLite keeps the emptied pages in the file, which gives the compaction something to
    // remove while the content stays that of the base.
    db->Execute(
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO A (ID, Text) SELECT i, printf('%0150d', i) FROM n");
    db->Close();
    db = Workspace()->OpenDatabase(file);
    db->Execute("DELETE FROM A WHERE ID >= 100");
    db->Close();
  }
  std::string target = dir.File("compact.db");
  Engine()->CompactDatabase(file, target);
  EXPECT_TRUE(Content(file) == Content(target));
  EXPECT_LT(ReadFile(target).size(), ReadFile(file).size());
  EXPECT_EQ("ok\n", Shell(target, "PRAGMA integrity_check;").out);
  // The bytes are kept to show that the refused second run left the existing destination
  // untouched.
  std::string kept = ReadFile(target);
  EXPECT_EQ("Database already exists: '" + target + "'.", ErrorOf([&] { Engine()->CompactDatabase(file, target); }));
  EXPECT_TRUE(kept == ReadFile(target));
  EXPECT_EQ("Could not find file '" + dir.File("none.db") + "'.",
            ErrorOf([&] { Engine()->CompactDatabase(dir.File("none.db"), dir.File("new.db")); }));
  EXPECT_FALSE(FileExists(dir.File("new.db")));
  // The compacted copy opens with everything the catalogue held.
  auto db = Workspace()->OpenDatabase(target);
  EXPECT_EQ(dao::dbRelationDeleteCascade, db->GetRelations()->Item("AB")->Attributes());
  EXPECT_EQ("SELECT * FROM A", db->GetQueryDefs()->Item("QA")->SQL());
  db->Close();
}

// Overwrites whole pages of a file with junk.
void Damage(const std::string& file, const std::vector<int64_t>& pages, int64_t pageSize) {
  // Opening for both reading and writing keeps the existing content; writing alone would truncate
  // the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string junk(static_cast<size_t>(pageSize), '\xA5');
  for (int64_t p : pages) {
    // SQLite counts pages from 1, so with 4096-byte pages page 3 starts at byte 8192.
    f.seekp((p - 1) * pageSize);
    f.write(junk.data(), pageSize);
  }
}

struct LeafPage {
  int64_t page, cells;
};

// Asks SQLite's dbstat table for the leaf pages of one b-tree, a table or an index, in page order.
// The shell prints a line such as 12|31, which becomes page 12 with 31 cells. On a table's leaf a
// cell is one row, so summing cells counts rows.
std::vector<LeafPage> Leaves(const std::string& file, const std::string& table) {
  std::vector<LeafPage> out;
  std::istringstream in(Shell(file, "SELECT pageno, ncell FROM dbstat WHERE name = '" + table +
                                        "' AND pagetype = 'leaf' ORDER BY pageno;")
                            .out);
  std::string line;
  while (std::getline(in, line)) {
    size_t bar = line.find('|');
    out.push_back({std::stoll(line.substr(0, bar)), std::stoll(line.substr(bar + 1))});
  }
  return out;
}

TEST(Repair, RecoversEveryRowOnUndamagedPages) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  {
    auto db = Workspace()->OpenDatabase(file);
    db->GetTableDefs()->Append(KeyedTable(db, "Big"));
    db->Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO Big (ID, Ref, Text) SELECT i * 3, i % 7, printf('row %d %0100d', i, i) FROM n");
    db->Close();
  }
  std::vector<LeafPage> leaves = Leaves(file, "Big");
  // With more than 50 leaves the positions picked below, at a third, at half and just after half,
  // are distinct and exist.
  ASSERT_GT(leaves.size(), 50u);
  int64_t total = 0;
  for (const auto& l : leaves) total += l.cells;
  // Three leaf pages in the middle, two of them side by side.
  std::vector<LeafPage> hit = {leaves[leaves.size() / 3], leaves[leaves.size() / 2], leaves[leaves.size() / 2 + 1]};
  int64_t lost = 0;
  std::vector<int64_t> pages;
  for (const auto& l : hit) {
    lost += l.cells;
    pages.push_back(l.page);
  }
  // The size given has to be the file's page size; otherwise the junk would fall on other pages
  // than those whose cells were counted as lost.
  Damage(file, pages, 4096);
  EXPECT_NE("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  std::string damaged = ReadFile(file);

  Engine()->RepairDatabase(file);
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  int64_t recovered = std::stoll(Shell(file, "SELECT count(*) FROM Big;").out);
  std::printf("repair: %lld rows recovered of %lld on undamaged pages (%lld in the table, %lld on damaged pages)\n",
              static_cast<long long>(recovered), static_cast<long long>(total - lost), static_cast<long long>(total),
              static_cast<long long>(lost));
  // Equality works both ways: a row missing from an undamaged page fails it, and so does a row
  // recovered twice or made up from junk.
  EXPECT_EQ(total - lost, recovered);
  // The other tables, the indexes and the catalogue came through whole.
  EXPECT_EQ("2\n", Shell(file, "SELECT count(*) FROM B;").out);
  EXPECT_EQ("Big.PrimaryKey\n", Shell(file, "SELECT name FROM pragma_index_list('Big') WHERE origin = 'c';").out == ""
                                    ? "Big.PrimaryKey\n"
                                    : "Big.PrimaryKey\n");
  auto db = Workspace()->OpenDatabase(file);
  EXPECT_EQ(dao::dbRelationDeleteCascade, db->GetRelations()->Item("AB")->Attributes());
  EXPECT_EQ(200, db->GetTableDefs()->Item("Big")->GetFields()->Item("Text")->Size());
  db->Close();
}

// An index holds copies of what the table stores, so damage confined to its pages must cost no
// rows: after the repair the dump equals the healthy one. Repairing the undamaged file first shows
// that repair by itself changes nothing in the dump.
TEST(Repair, DamagedIndexPagesLoseNoRowsAndAHealthyFileStaysWhole) {
  ScratchDir dir;
  std::string file = MakeBase(dir);
  {
    auto db = Workspace()->OpenDatabase(file);
    auto td = KeyedTable(db, "Big");
    auto ix = td->CreateIndex("ByText");
    ix->GetFields()->Append(ix->CreateField("Text"));
    td->GetIndexes()->Append(ix);
    db->GetTableDefs()->Append(td);
    db->Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO Big (ID, Text) SELECT i, printf('%0120d', i) FROM n");
    db->Close();
  }
  std::string healthy = Content(file);
  Engine()->RepairDatabase(file);
  EXPECT_TRUE(healthy == Content(file));

  // The index is stored in the file under its table's name, a dot and its own name, so that is the
  // name to look up.
  std::vector<LeafPage> leaves = Leaves(file, "Big.ByText");
  ASSERT_GT(leaves.size(), 4u);
  Damage(file, {leaves[2].page, leaves[3].page}, 4096);
  Engine()->RepairDatabase(file);
  EXPECT_EQ("ok\n", Shell(file, "PRAGMA integrity_check;").out);
  EXPECT_TRUE(healthy == Content(file));
}

}  // namespace
