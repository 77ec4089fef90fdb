// Helpers for the database tests: a temporary folder, the stock sqlite3
// shell, file bytes, and a fixture that gives each test a registered engine,
// a recording wrapper around it and a message-box recorder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "component/Schemora.h"
#include "database/Recording.h"
#include "platform/vcl/Dialogs.h"
#include "support/TempDir.h"

namespace dbtest {

using ::TempDir;

struct ShellResult {
  int Status = -1;     // exit status of the shell
  std::string Output;  // standard output
  std::string Error;   // standard error
};
// Runs the stock sqlite3 shell on file with sql as its input (batch mode).
ShellResult Sqlite(const std::string& file, const std::string& sql);
// Like Sqlite, but fails the test when the shell reports an error, and
// returns standard output.
std::string SqliteOk(const std::string& file, const std::string& sql);

std::string ReadBytes(const std::string& file);
void WriteBytes(const std::string& file, const std::string& bytes);
bool Exists(const std::string& file);
// The names in a folder, sorted (to see that nothing was left behind).
std::vector<std::string> FolderEntries(const std::string& folder);

// Each test starts with the engines registered, DBEngine made, Database
// empty and message boxes recorded into the call log as
// "ShowMessage(<text>)". The real engine is restored afterwards.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the recording wrapper around DBEngine and clears the log: what the
  // operations under test call from then on is logged (not the messages of
  // the set-up that made the file).
  void RecordEngine();
  // Creates an empty database file through the real engine, opens it into
  // ::Database behind the recording wrapper, and clears the log.
  void OpenRecorded(const std::string& file);
  // Closes ::Database (the real one underneath).
  void CloseDatabase();
  // The log's lines, for comparison with an expected list.
  const std::vector<std::string>& Calls() const { return log_->Calls; }

  TempDir dir_;
  rec::LogRef log_ = std::make_shared<rec::CallLog>();
  dao::Ref<dao::Engine> realEngine_;
  std::unique_ptr<TSchemora> schemora_;
  vcl::ShowMessageHandler oldHandler_;
};

// Adds a field with the given extra properties to table.
TFieldDesc* AddField(TTableDesc* table, const std::string& name, int32_t type, int32_t size, int32_t attributes = 0,
                     bool required = false, const std::string& defaultValue = "",
                     const std::string& validationRule = "", const std::string& validationText = "",
                     std::vector<TVariantRecord> props = {});
// Adds an index over fields to table.
TIndexDesc* AddIndex(TTableDesc* table, const std::string& name, bool primary, bool required, bool unique,
                     const std::vector<std::string>& fields);
// Adds a relation with (field, foreign field) pairs.
TRelationDesc* AddRelation(TDatabaseDesc* desc, const std::string& name, const std::string& table,
                           const std::string& foreignTable, int32_t attributes,
                           const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace dbtest
