// The editor's verbs through the schemora program: what it prints, its exit
// status, and whether it saves the form (only when the verb reports a
// modification). Also the round trip as `show` compares it.
#include <gtest/gtest.h>

#include "cli/Json.h"
#include "editor/RandomDescription.h"
#include "editor/ShellTools.h"

namespace {

// What one run of the program leaves behind: its status as RunCommand reports it, and its two
// output streams kept apart so that a test can check each alone.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
  // Pastes args into a shell command line as they are, so callers must quote each path, usually
  // with Q. Standard output comes back from RunCommand; standard error goes through stderr.txt in
  // the test's folder, which each run overwrites, so it must be read before the next run.
  CliRun Schemora(const std::string& args) {
    std::string errFile = dir.File("stderr.txt");
    CliRun r;
    r.out = RunCommand(std::string(SCHEMORA_BINARY) + " " + args + " 2>" + ShellQuote(errFile), &r.status);
    r.err = vcl::ReadFileBytes(errFile);
    return r;
  }
  std::string Q(const std::string& name) { return ShellQuote(dir.File(name)); }

  // GoogleTest builds a new fixture for each test, so files are shared between the runs of one
  // test but not between tests.
  TempDir dir{"cli"};
};

TEST_F(Cli, FailedImportPrintsTheErrorAndLeavesTheFormAsItWas) {
  ASSERT_EQ(Schemora("new " + Q("form.dfm")).status, 0);
  vcl::WriteFileAtomically(dir.File("notes.txt"), "just text\n");
  const std::string form = vcl::ReadFileBytes(dir.File("form.dfm"));
  // The first file is never created; the second exists but holds plain text. The two failures must
  // give different messages.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.mdb", "Could not find file"},
      {"notes.txt", "Unrecognized database format"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    CliRun r = Schemora("import " + Q("form.dfm") + " " + Q(file));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // no counts message
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.File(file)), std::string::npos) << r.err;
    EXPECT_EQ(vcl::ReadFileBytes(dir.File("form.dfm")), form);
  }
}

TEST_F(Cli, ImportSavesTheFormAndInfoDoesNot) {
  ASSERT_EQ(Schemora("new " + Q("form.dfm")).status, 0);
  // The view is what the import counts as a query, hence one table and one query below.
  Sqlite3(dir.File("shop.db"),
          "CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT);"
          "CREATE VIEW Everyone AS SELECT * FROM Customers;");
  const std::string empty = vcl::ReadFileBytes(dir.File("form.dfm"));
  CliRun r = Schemora("import " + Q("form.dfm") + " " + Q("shop.db"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 tables, 0 relations, 1 queries\n");
  const std::string imported = vcl::ReadFileBytes(dir.File("form.dfm"));
  EXPECT_NE(imported, empty);
  // A separate process reads the counts back, so they must come from the saved form.
  r = Schemora("info " + Q("form.dfm"));
  EXPECT_EQ(r.out, "1 tables, 0 relations, 1 queries\n");
  EXPECT_EQ(vcl::ReadFileBytes(dir.File("form.dfm")), imported);
}

TEST_F(Cli, ReportToAPathThatCannotBeCreatedFails) {
  ASSERT_EQ(Schemora("new " + Q("form.dfm")).status, 0);
  // The parent folder does not exist, and the failed report must not create it either.
  std::string bad = dir.File("no-such-folder/report.txt");
  CliRun r = Schemora("report " + Q("form.dfm") + " " + ShellQuote(bad));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("no-such-folder")));

  r = Schemora("report " + Q("form.dfm") + " " + Q("report"));  // the dialog adds .TXT
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vcl::ReadFileBytes(dir.File("report.TXT")),
            "Database have 0 tables, 0 relations and 0 queries\r\nTables:\r\nRelations:\r\nQueries:\r\n");
}

// create (a SQLite file), then import into a new form: `show` prints the same description.
TEST_F(Cli, CreateThenImportShowsTheSameDescription) {
  for (uint32_t seed : {7u, 21u, 99u}) {
    SCOPED_TRACE(seed);
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    // Descriptions of nothing but whitespace become empty before the source is written, so the
    // comparison does not depend on how blank text survives the database; "a " would stay as it
    // is.
    for (TTableDesc* t : source.DatabaseDesc->Tables.Items)
      if (vcl::Trim(t->Description).empty()) t->Description.clear();
    for (TQueryDesc* q : source.DatabaseDesc->Queries.Items)
      if (vcl::Trim(q->Description).empty()) q->Description.clear();
    vcl::WriteFileAtomically(dir.File("source.json"), cli::SchemoraToJson(source).dump());

    // The forms are named by seed (a7.dfm, b7.dfm), but source.json and db.sqlite are reused: from
    // the second seed on, create must replace the previous seed's database.
    const std::string a = Q("a" + std::to_string(seed) + ".dfm"), b = Q("b" + std::to_string(seed) + ".dfm");
    ASSERT_EQ(Schemora("new " + a).status, 0);
    ASSERT_EQ(Schemora("new --text " + b).status, 0);
    CliRun r = Schemora("load-json " + a + " " + Q("source.json"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Schemora("create " + a + " " + Q("db.sqlite"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Schemora("import " + b + " " + Q("db.sqlite"));
    ASSERT_EQ(r.status, 0) << r.err;

    cli::Json shownA = cli::ParseJson(Schemora("show " + a).out);
    cli::Json shownB = cli::ParseJson(Schemora("show " + b).out);
    // Only these three lists are compared, each under its own name in a failure.
    for (const char* list : {"tables", "relations", "queries"})
      EXPECT_EQ(shownA[list].dump(1), shownB[list].dump(1)) << list;
  }
}

}  // namespace
