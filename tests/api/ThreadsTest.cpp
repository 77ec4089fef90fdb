// Independent work on separate threads at once, through the application
// interface only: each thread has its own form and its own database file and
// creates, rebuilds with a changed description, and imports that database,
// round after round. Every result is checked: the rows the script put in are
// all still there after each rebuild, the file's columns are the description's
// (read back with the stock sqlite3 shell), each dry run's plan is its own
// file's with only its own thread's notes, and the import gives back the
// description's tables, fields, relations and queries.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/Schemora.h"
#include "editor/ShellTools.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormFiles.h"
#include "schemora/schemora.h"

namespace {

std::string ShopForm() { return std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt"; }

// An empty description: no tables, relations or queries.
const std::string kEmptyDescription("\x02\x00\x02\x00\x02\x00", 6);

TTableDesc* FindTable(const TDatabaseDesc& desc, const std::string& name) {
  for (TTableDesc* t : desc.Tables.Items)
    if (t->Name == name) return t;
  return nullptr;
}

TFieldDesc* FindField(const TTableDesc& table, const std::string& name) {
  for (TFieldDesc* f : table.Fields.Items)
    if (f->Name == name) return f;
  return nullptr;
}

std::string FieldNames(const TTableDesc& table) {
  std::string out;
  for (const TFieldDesc* f : table.Fields.Items) out += f->Name + ",";
  return out;
}

// What a thread found wrong, one line each; empty when all was as expected.
class Findings {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::string Text() const {
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One thread's work: rounds of create, a dry run and the rebuild (a field
// added to Customers and the one the round before added dropped, so the
// table is rewritten) and import, all on the thread's own file.
void Work(const std::string& formBytes, const std::string& db, int rounds, const std::string& tag, Findings& found) {
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) found.Add(tag + ": " + what);
    return ok;
  };
  try {
    schemora::Form form = schemora::Form::FromBytes(formBytes);
    TDatabaseDesc& desc = *form.Schemora().DatabaseDesc;
    const std::string counts =
        "SELECT count(*) FROM Customers; SELECT count(*) FROM Products; SELECT count(*) FROM Orders;"
        "SELECT count(*) FROM OrderLines;";
    for (int round = 0; round < rounds; ++round) {
      const std::string at = " (round " + std::to_string(round) + ")";
      schemora::Create(form.Schemora(), db, true);
      const std::string rows = Sqlite3(db, counts);
      if (!check(rows == "3\n4\n3\n5\n", "rows after create: " + rows + at)) return;

      TTableDesc* customers = FindTable(desc, "Customers");
      if (!check(customers != nullptr, "no Customers table" + at)) return;
      if (TFieldDesc* old = FindField(*customers, "Extra" + std::to_string(round - 1))) delete old;
      const std::string added = "Extra" + std::to_string(round);
      new TFieldDesc(&customers->Fields, added, dao::dbText, 40, dao::dbVariableField | dao::dbUpdatableField, false,
                     "", "", "", 0);
      schemora::RebuildOptions dryRun;
      dryRun.DryRun = true;
      const std::string plan = schemora::Rebuild(form.Schemora(), db, dryRun);
      // The plan is this file's, and the trial behind it gathered only this
      // thread's notes: the rebuild itself has none to give, while the other
      // threads' creates give some all the time.
      check(plan.find("Customers." + added + " ") != std::string::npos &&
                plan.find("The rebuild would succeed.") != std::string::npos &&
                plan.find("Notes the rebuild would print") == std::string::npos,
            "plan: " + plan + at);
      schemora::Rebuild(form.Schemora(), db);

      check(Sqlite3(db, counts) == rows, "rows after rebuild differ" + at);
      const std::string columns = Sqlite3(db,
                                          "PRAGMA integrity_check; PRAGMA foreign_key_check;"
                                          "SELECT group_concat(name, ',') FROM pragma_table_info('Customers');");
      std::string expected = "ok\n";
      for (const TFieldDesc* f : customers->Fields.Items)
        expected += (f == customers->Fields.Items[0] ? "" : ",") + f->Name;
      check(columns == expected + "\n", "file after rebuild: " + columns + " expected " + expected + at);

      schemora::Form imported = schemora::Form::FromDescription(kEmptyDescription);
      schemora::Import(imported.Schemora(), db);
      const TDatabaseDesc& back = *imported.Schemora().DatabaseDesc;
      if (!check(back.Tables.GetCount() == desc.Tables.GetCount(), "imported table count" + at)) return;
      for (const TTableDesc* t : desc.Tables.Items) {
        const TTableDesc* b = FindTable(back, t->Name);
        if (!check(b != nullptr, "import lacks table " + t->Name + at)) continue;
        check(FieldNames(*b) == FieldNames(*t),
              "imported fields of " + t->Name + ": " + FieldNames(*b) + " expected " + FieldNames(*t) + at);
      }
      check(back.Relations.GetCount() == desc.Relations.GetCount(), "imported relation count" + at);
      check(back.Queries.GetCount() == desc.Queries.GetCount(), "imported query count" + at);
    }
  } catch (const std::exception& e) {
    found.Add(tag + ": " + e.what());
  }
}

class ApiThreads : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ApiThreads, IndependentWorkOnSeparateThreadsKeepsEveryResult) {
  const auto [threads, rounds] = GetParam();
  const std::string formBytes = vcl::ReadFileBytes(ShopForm());
  TempDir dir("threads");
  Findings found;
  // The shop's action queries have no view, which each create notes; the
  // notes of all threads reach this one handler.
  std::atomic<int> notes{0};
  vcl::ShowMessageHandler oldNotes = vcl::SetShowNoteHandler([&notes](const std::string&) { ++notes; });
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const std::string db = dir.File("shop" + std::to_string(t) + ".db");
    workers.emplace_back([&, db, t] { Work(formBytes, db, rounds, "thread " + std::to_string(t), found); });
  }
  for (std::thread& w : workers) w.join();
  vcl::SetShowNoteHandler(std::move(oldNotes));
  EXPECT_EQ(found.Text(), "");
  EXPECT_GT(notes.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, ApiThreads, ::testing::Values(std::make_pair(2, 12), std::make_pair(8, 4)),
                         [](const auto& info) { return std::to_string(info.param.first) + "Threads"; });

}  // namespace
