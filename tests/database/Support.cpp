/*
 * Runs the sqlite3 shell on temporary files, reads and writes whole files as bytes, and sets up
 * the globals DBEngine and ::Database for each test. SetUp saves the engine in realEngine_ and
 * TearDown puts it back, so a test may wrap it in between. RecordEngine and OpenRecorded both work
 * from that saved engine and so need SetUp to have run. The Add functions build description
 * objects straight into the list they are given.
 */
#include "database/Support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Engines.h"

namespace dbtest {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// symlink_status does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& file) { return fs::exists(fs::symlink_status(file)); }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Inside single quotes the shell takes each character literally except the quote itself, which has
// to close, escape and reopen: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

ShellResult Sqlite(const std::string& file, const std::string& sql) {
  TempDir io;
  // Passing the SQL as a file spares it any shell quoting; only the paths need ShellQuote.
  WriteBytes(io.File("in.sql"), sql);
  std::string command = "sqlite3 -batch " + ShellQuote(file) + " < " + ShellQuote(io.File("in.sql")) + " > " +
                        ShellQuote(io.File("out")) + " 2> " + ShellQuote(io.File("err"));
  int raw = std::system(command.c_str());
  ShellResult r;
  // A command that did not exit normally has no exit code and is reported as -1.
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.Output = ReadBytes(io.File("out"));
  r.Error = ReadBytes(io.File("err"));
  return r;
}

// Both checks are non-fatal, so the output is returned even after a failure. Text on standard
// error fails the test even when the status is 0.
std::string SqliteOk(const std::string& file, const std::string& sql) {
  ShellResult r = Sqlite(file, sql);
  EXPECT_EQ(r.Status, 0) << sql << "\n" << r.Error;
  EXPECT_EQ(r.Error, "") << sql;
  return r.Output;
}

void DatabaseTest::SetUp() {
  // SetUp runs before each test, but the engines are registered once per process.
  static bool registered = false;
  if (!registered) {
    RegisterEngines();
    registered = true;
  }
  OpenEngine();
  realEngine_ = DBEngine;
  ::Database.reset();
  schemora_ = std::make_unique<TSchemora>(nullptr);
  schemora_->SetName("Schemora1");
  // The handler holds its own reference to the log, so the log outlives any late message.
  oldHandler_ =
      vcl::SetShowMessageHandler([log = log_](const std::string& text) { log->Add("ShowMessage(" + text + ")"); });
}

void DatabaseTest::TearDown() {
  if (::Database) {
    // An exception from Close is dropped so that the globals and the message handler are still
    // restored.
    try {
      rec::Unwrap(::Database)->Close();
    } catch (...) {
    }
  }
  ::Database.reset();
  DBEngine = realEngine_;
  vcl::SetShowMessageHandler(std::move(oldHandler_));
  schemora_.reset();
}

void DatabaseTest::RecordEngine() {
  // Wrapping realEngine_ rather than DBEngine keeps a second call from nesting one recorder in
  // another.
  DBEngine = rec::WrapEngine(realEngine_, log_);
  log_->Clear();
}

void DatabaseTest::OpenRecorded(const std::string& file) {
  dao::Ref<dao::Database> db =
      realEngine_->Workspaces(0)->CreateDatabase(file, sDBLang[dbLangGeneral], dao::dbVersion30);
  ::Database = rec::WrapDatabase(db, log_);
  log_->Clear();
}

void DatabaseTest::CloseDatabase() {
  if (::Database) rec::Unwrap(::Database)->Close();
}

TFieldDesc* AddField(TTableDesc* table, const std::string& name, int32_t type, int32_t size, int32_t attributes,
                     bool required, const std::string& defaultValue, const std::string& validationRule,
                     const std::string& validationText, std::vector<TVariantRecord> props) {
  // The count is taken before props is moved from, so the announced count equals the number of
  // records held.
  auto* field = new TFieldDesc(&table->Fields, name, type, size, attributes, required, defaultValue, validationRule,
                               validationText, static_cast<int32_t>(props.size()));
  field->Props = std::move(props);
  return field;
}

TIndexDesc* AddIndex(TTableDesc* table, const std::string& name, bool primary, bool required, bool unique,
                     const std::vector<std::string>& fields) {
  auto* index = new TIndexDesc(&table->Indexes, name, primary, required, unique);
  for (const auto& f : fields) new TIndexField(&index->Fields, f);
  return index;
}

TRelationDesc* AddRelation(TDatabaseDesc* desc, const std::string& name, const std::string& table,
                           const std::string& foreignTable, int32_t attributes,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  auto* relation = new TRelationDesc(&desc->Relations, name, table, foreignTable, attributes);
  // The first name of a pair belongs to table, the second to foreignTable.
  for (const auto& [f, ff] : fields) new TRelationField(&relation->Fields, f, ff);
  return relation;
}

}  // namespace dbtest
