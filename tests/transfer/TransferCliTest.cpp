// `schemora transfer`: Access fixtures and SQLite databases into new SQLite
// files, checked value by value against mdbtools' exporter, against a copy
// rebuilt by hand, and for what a failure leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "engine/sqlite/Sqlite.h"
#include "transfer/MdbExport.h"

namespace {

using clitest::CliTest;
using clitest::Result;
using nlohmann::json;
using sqlite_engine::Connection;
using sqlite_engine::Statement;
namespace fs = std::filesystem;

// The test loop appends ".db" to each name, as in testV1997.mdb.db, so the targets can share one
// folder without clashing.
const char* const kFixtures[] = {"testV1997.mdb", "indexTestV1997.mdb", "queryTestV2000.mdb",
                                 "testIndexPropertiesV2003.mdb", "testV2007.accdb"};

// Runs SQL through the stock sqlite3 shell (given on its standard input);
// its output and errors.
std::string Sqlite(const fs::path& db, const std::string& sql) {
  // mkstemp overwrites the six X's in place, so this must be a writable array; afterwards it holds
  // the real path for the shell command and the unlink.
  char name[] = "/tmp/schemora-sql-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "cannot make a scratch file";
  // A short write counts as a failure too, since the shell would otherwise run a script cut off in
  // the middle.
  const bool written = write(fd, sql.data(), sql.size()) == static_cast<ssize_t>(sql.size());
  close(fd);
  // Errors are folded into the output, which lets a test look for a constraint message in the
  // returned text. A failure to run is also returned as text, so a comparison with the expected
  // output shows it.
  std::string out = written ? mdbexport::Shell("sqlite3 " + mdbexport::Quoted(db.string()) + " < " + name + " 2>&1")
                            : "cannot write a scratch file";
  unlink(name);
  return out;
}

// The rows of a table in insertion order, as cells.
std::vector<std::vector<mdbexport::Cell>> Rows(const fs::path& db, const std::string& table, size_t& columns) {
  Connection c(db.string(), SQLITE_OPEN_READONLY);
  // SQLite promises no row order without ORDER BY, and the caller pairs these rows with the
  // exporter's lines by position.
  Statement s(c.Get(), "SELECT * FROM " + sqlite_engine::Quote(table) + " ORDER BY rowid");
  std::vector<std::vector<mdbexport::Cell>> out;
  // Taken before the first step, so an empty table still reports its width.
  columns = static_cast<size_t>(s.ColumnCount());
  while (s.Step()) {
    std::vector<mdbexport::Cell> row(columns);
    for (size_t i = 0; i < columns; ++i) {
      const int at = static_cast<int>(i);
      // The storage class belongs to the value, not to the column: in SQLite one column can hold
      // an integer in one row and text in the next.
      switch (s.ColumnType(at)) {
        case SQLITE_INTEGER:
          row[i].kind = mdbexport::Cell::Integer;
          row[i].integer = s.Int(at);
          // Filling real as well means that it holds the number for Integer and Real cells alike.
          row[i].real = static_cast<double>(row[i].integer);
          break;
        case SQLITE_FLOAT:
          row[i].kind = mdbexport::Cell::Real;
          row[i].real = s.Double(at);
          break;
        case SQLITE_TEXT:
          row[i].kind = mdbexport::Cell::Text;
          row[i].bytes = s.Text(at);
          break;
        case SQLITE_BLOB:
          row[i].kind = mdbexport::Cell::Blob;
          row[i].bytes = s.Blob(at);
          break;
        // What remains is NULL, which leaves the cell as it was constructed.
        default:
          break;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Files in a folder other than the ones named: what a failed transfer must
// not leave behind.
std::vector<std::string> Others(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  // The listing does not descend into subfolders and has no fixed order. The callers compare the
  // result with an empty list, so order does not matter, and a stray journal or temporary file
  // shows up by name.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

// Most tests here follow one path: ImportedForm derives a description from the source, Edit
// changes it, and a transfer with --form has to reconcile the two. A relative target such as
// out.db is expected to appear in dir_, the folder that Others inspects.
class Transfer : public CliTest {
 protected:
  // A text form holding the schema imported from a database.
  fs::path ImportedForm(const std::string& name, const fs::path& database) {
    fs::path form = dir_ / name;
    // --force lets a test reuse a form name, as the loop over failure cases does with f.dfm. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Run({"new", form.string(), "--text", "--force"}).Status, 0);
    Result r = Run({"import", form.string(), database.string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return form;
  }
  // Edits a form's description through its JSON.
  void Edit(const fs::path& form, const std::function<void(json&)>& change) {
    Result shown = Run({"show", form.string()});
    // ASSERT leaves Edit but not the calling test, which goes on with the form unchanged and the
    // failure recorded.
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    json j = json::parse(shown.Out);
    change(j);
    // This file stays in the folder, which is why the lists given to Others name edit.json.
    fs::path file = Write("edit.json", j.dump());
    Result r = Run({"load-json", form.string(), file.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // Returns a reference into the document, so changes made through it reach the JSON that Edit
  // loads back. It must not be used after tables are added to or erased from the array.
  static json& Table(json& j, const std::string& name) {
    for (json& t : j["tables"])
      if (t["name"] == name) return t;
    // Throwing ends the test at once; a lookup that quietly gave nothing would let it pass without
    // the intended edit.
    throw std::runtime_error("no table " + name);
  }
};

TEST_F(Transfer, EveryAccessFixtureArrivesValueByValue) {
  for (const char* f : kFixtures) {
    SCOPED_TRACE(f);
    const std::string source = mdbexport::AccessFixture(f);
    fs::path target = dir_ / (std::string(f) + ".db");
    Result r = Run({"transfer", source, target.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // integrity_check prints ok, and foreign_key_check prints a row for each violation and
    // otherwise nothing, so this exact output covers both.
    EXPECT_EQ(Sqlite(target, "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");

    // The reader supplies the table names and column types; the expected values come from
    // mdb-export, a separate implementation, so a misreading in our own reader cannot confirm
    // itself.
    access_engine::RowReader reader(source, {}, false);
    std::string table;
    std::vector<access_engine::SourceColumn> columns;
    int64_t count = 0;
    int tables = 0;
    while (reader.NextTable(table, columns, count)) {
      ++tables;
      SCOPED_TRACE(table);
      auto csv = mdbexport::Export(source, table);
      size_t width = 0;
      auto rows = Rows(target, table, width);
      // The export starts with a header line, so target row 0 pairs with csv[1], and an empty
      // table gives 0 rows against 1 line. Both size checks are ASSERT because the loops below
      // index by these sizes.
      ASSERT_EQ(rows.size() + 1, csv.size());
      ASSERT_EQ(width, columns.size());
      for (size_t row = 0; row < rows.size(); ++row)
        for (size_t i = 0; i < columns.size(); ++i)
          EXPECT_EQ(mdbexport::Compare(columns[i], rows[row][i], csv[row + 1][i]), "")
              << "row " << row + 1 << " column " << columns[i].name << ": mdb-export gives [" << csv[row + 1][i].text
              << "]";
    }
    // Without this, a reader that found no tables would skip the loop and the fixture would pass
    // unchecked.
    EXPECT_GT(tables, 0);
    // The target holds no other user table.
    EXPECT_EQ(Sqlite(target,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'MSys%' AND "
                     "name NOT LIKE 'sqlite%'"),
              std::to_string(tables) + "\n");
  }
}

TEST_F(Transfer, ToADescriptionThatDropsAndAddsFieldsAsACopyRebuilt) {
  // A source made by the stock shell: a key, a relation, a trigger the
  // description does not mention, and rows.
  fs::path source = dir_ / "source.db";
  // 500 customers less the 10 deleted leave 490, while the AUTOINCREMENT counter stays at 500.
  // Orders point at 1 + i % 490, that is 1 to 490, so each one has its customer. The trigger
  // exists before the orders are inserted, so Log already holds 2000 rows.
  Sqlite(source,
         "CREATE TABLE Customer (Id INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(40) NOT NULL, Phone TEXT);"
         "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER REFERENCES Customer (Id), Total CURRENCY, "
         "Note TEXT);"
         "CREATE TABLE Log (At TEXT);"
         "CREATE TRIGGER OrderLog AFTER INSERT ON Orders BEGIN INSERT INTO Log VALUES ('x'); END;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO Customer (Name, Phone) SELECT 'Customer ' || i, '0171-' || i FROM n;"
         "DELETE FROM Customer WHERE Id > 490;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
         "INSERT INTO Orders (Customer, Total, Note) SELECT 1 + i % 490, i * 1.25, 'note ' || i FROM n;");
  fs::path form = ImportedForm("f.dfm", source);
  Edit(form, [](json& j) {
    json& customer = Table(j, "Customer");
    json& fields = customer["fields"];
    fields.erase(fields.begin() + 2);  // Phone dropped
    // After the erase, index 1 is still Name, and this is a full copy of it. Name is NOT NULL, so
    // required has to be cleared below: the existing rows have no value for Email.
    json added = fields[1];
    added["name"] = "Email";
    added["required"] = false;
    fields.push_back(added);  // Email added
  });
  fs::path target = dir_ / "target.db", copy = Copy(source.string(), "copy.db");
  Result t = Run({"transfer", source.string(), target.string(), "--form", form.string()});
  ASSERT_EQ(t.Status, 0) << t.Err;
  // Each of the 490 remaining customers has a phone, so the reported loss must be 490 and not the
  // 500 first inserted.
  EXPECT_NE((t.Out + t.Err).find("490 values of Customer.Phone"), std::string::npos) << t.Out << t.Err;
  // The second route to the same result: the copy is rebuilt in place from the same form. Dropping
  // Phone is allowed explicitly here, while the transfer above went through without a switch and
  // reported the loss.
  Result r = Run({"rebuild", form.string(), copy.string(), "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A dump holds the schema, the trigger, the rows and the sqlite_sequence contents, so a trigger
  // lost, or fired again by the transfer alone, would make the two differ.
  EXPECT_EQ(Sqlite(target, ".dump"), Sqlite(copy, ".dump"));
  // The sum is 1.25 * (2000 * 2001 / 2) = 2501250.0. The 500 is the counter, not the highest
  // remaining Id, which is 490.
  EXPECT_EQ(Sqlite(target, "SELECT count(*), sum(Total) FROM Orders; SELECT seq FROM sqlite_sequence"),
            "2000|2501250.0\n500\n");
  // The counter goes on after the highest number the source gave out.
  EXPECT_EQ(Sqlite(target, "INSERT INTO Customer (Name) VALUES ('new'); SELECT max(Id) FROM Customer"), "501\n");
  // The source is untouched.
  EXPECT_EQ(Sqlite(source, "SELECT count(*) FROM Customer WHERE Phone IS NOT NULL"), "490\n");
}

TEST_F(Transfer, DryRunNamesWhatGoesAndWhatDoesNot) {
  const std::string source = mdbexport::AccessFixture("testV1997.mdb");
  fs::path form = ImportedForm("f.dfm", source);
  Edit(form, [](json& j) {
    json& fields = Table(j, "Table1")["fields"];
    fields.erase(fields.begin() + 2);  // C
    fields[1]["type"] = 4;             // B: Text to Long
    json& tables = j["tables"];
    // Erased last, because removing an element shifts the later tables, and fields refers into
    // this same array.
    tables.erase(tables.begin() + 3);  // Table4
  });
  Result plan = Run({"transfer", source, "out.db", "--form", form.string(), "--dry-run"});
  EXPECT_EQ(plan.Status, 0) << plan.Err;
  EXPECT_NE(plan.Out.find("Table 'Table1': 2 rows from 'Table1'."), std::string::npos) << plan.Out;
  EXPECT_NE(plan.Out.find("Column 'Table1.C' is not carried"), std::string::npos) << plan.Out;
  EXPECT_NE(plan.Out.find("Table 'Table4' of the source (0 rows) is not carried"), std::string::npos) << plan.Out;
  EXPECT_NE(plan.Out.find("Field 'Table1.B': Text in the source, Long here: text that reads as a number"),
            std::string::npos)
      << plan.Out;
  EXPECT_FALSE(fs::exists(dir_ / "out.db"));

  Result refused = Run({"transfer", source, "out.db", "--form", form.string(), "--refuse-loss"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("Table1.C"), std::string::npos) << refused.Err;
  // Looking at the whole folder also catches a half-written file under some other name, which a
  // check for out.db would miss.
  EXPECT_EQ(Others(dir_, {"f.dfm", "edit.json"}), std::vector<std::string>{});

  EXPECT_NE(plan.Out.find("\nThe transfer would succeed.\n"), std::string::npos) << plan.Out;

  // With the same form but without --refuse-loss, the losses are reported and the transfer goes
  // ahead.
  Result done = Run({"transfer", source, "out.db", "--form", form.string()});
  ASSERT_EQ(done.Status, 0) << done.Err;
  EXPECT_NE((done.Out + done.Err).find("Table1.C"), std::string::npos);
  EXPECT_NE(done.Err.find("Transferred into out.db: "), std::string::npos) << done.Err;
  EXPECT_EQ(Sqlite(dir_ / "out.db", "SELECT A, D FROM Table1 ORDER BY rowid"), "a|0\nabcdefg|222\n");
}

TEST_F(Transfer, AFailureLeavesNoTarget) {
  const std::string source = mdbexport::AccessFixture("testV1997.mdb");
  struct Case {
    // Besides labelling the trace, this text selects the branch in the loop below, so the wording
    // must match there.
    const char* what;
    std::function<void(json&)> change;
    const char* error;
  } cases[] = {
      {"a value longer than its field", [](json& j) { Table(j, "Table1")["fields"][1]["size"] = 5; },
       "Table 'Table1', row 2"},
      {"a Null in a required field", [](json& j) { Table(j, "Table1")["fields"][6]["required"] = true; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The form is imported afresh for each case, so that one case's edit does not carry over into
    // the next.
    fs::path form = ImportedForm("f.dfm", source);
    Edit(form, c.change);
    Result r = Run({"transfer", source, "out.db", "--form", form.string()});
    if (std::string(c.what) == "a Null in a required field") {
      // The fixture has no Null there: the transfer succeeds; the target
      // then holds the constraint.
      ASSERT_EQ(r.Status, 0) << r.Err;
      EXPECT_NE(Sqlite(dir_ / "out.db", "INSERT INTO Table1 (A) VALUES ('z')").find("NOT NULL"), std::string::npos);
      // Removed so that the checks further down, which expect no out.db, do not find this one.
      fs::remove(dir_ / "out.db");
      continue;
    }
    EXPECT_EQ(r.Status, 1);
    // Table1 has two rows and the error names row 2, so the transfer fails after the first row has
    // been accepted, and a partly filled target has to be discarded.
    EXPECT_NE(r.Err.find(c.error), std::string::npos) << r.Err;
    EXPECT_EQ(Others(dir_, {"f.dfm", "edit.json"}), std::vector<std::string>{});
    // The dry run meets the same row and says so, and leaves nothing either.
    Result plan = Run({"transfer", source, "out.db", "--form", form.string(), "--dry-run"});
    EXPECT_EQ(plan.Status, 1) << plan.Out;
    EXPECT_NE(plan.Out.find("What stops it: "), std::string::npos) << plan.Out;
    EXPECT_NE(plan.Out.find(c.error), std::string::npos) << plan.Out;
    EXPECT_EQ(Others(dir_, {"f.dfm", "edit.json"}), std::vector<std::string>{});
  }

  // Rows that break a relation: nothing is put in place.
  fs::path db = dir_ / "orphans.db";
  // C row 2 points at P 7, which does not exist. The source declares no foreign key and so accepts
  // it; the relation is added in the form alone.
  Sqlite(db,
         "CREATE TABLE P (Id INTEGER PRIMARY KEY); CREATE TABLE C (Id INTEGER PRIMARY KEY, P INTEGER);"
         "INSERT INTO P VALUES (1); INSERT INTO C VALUES (1, 1), (2, 7);");
  fs::path form = ImportedForm("g.dfm", db);
  Edit(form, [](json& j) {
    j["relations"] = json::array({{{"name", "PC"},
                                   {"table", "P"},
                                   {"foreignTable", "C"},
                                   {"attributes", 0},
                                   {"fields", json::array({{{"name", "Id"}, {"foreignName", "P"}}})}}});
  });
  Result r = Run({"transfer", db.string(), "out.db", "--form", form.string()});
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_FALSE(fs::exists(dir_ / "out.db"));
  Result plan = Run({"transfer", db.string(), "out.db", "--form", form.string(), "--dry-run"});
  EXPECT_EQ(plan.Status, 1) << plan.Out;
  EXPECT_FALSE(fs::exists(dir_ / "out.db"));
  // "out.db: " is 8 characters long, so this takes the first 40 characters of the reason itself,
  // and the dry run must give the same reason as the real transfer.
  const std::string why = r.Err.substr(r.Err.find("out.db: ") + 8, 40);
  EXPECT_NE(plan.Out.find("What stops it: " + why), std::string::npos) << plan.Out << "\n" << r.Err;
  EXPECT_EQ(Others(dir_, {"f.dfm", "g.dfm", "edit.json", "orphans.db"}), std::vector<std::string>{});
}

TEST_F(Transfer, TheTargetIsNeverAFileThatIsNotOurs) {
  const std::string source = mdbexport::AccessFixture("indexTestV1997.mdb");
  fs::path notes = Write("notes.txt", "someone's notes\n");
  Result r = Run({"transfer", source, notes.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(vcl::ReadFileBytes(notes.string()), "someone's notes\n");
  // From here on notes.txt is a SQLite database, which is what lets the later transfer replace it
  // without --force.
  r = Run({"transfer", source, notes.string(), "--force"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Sqlite(notes, "SELECT count(*) FROM Table1"), "4\n");

  // A SQLite database is replaced, keeping its permissions; the source
  // itself never.
  ASSERT_EQ(chmod(notes.c_str(), 0640), 0);
  r = Run({"transfer", source, notes.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  struct stat st {};
  ASSERT_EQ(stat(notes.c_str(), &st), 0);
  // The mask drops the file type bits. 0640 differs from the 0644 that a new file gets under the
  // common umask of 022, so it shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The transfer onto itself uses a copy, so the fixture stays intact and serves as the reference
  // for the byte comparison.
  fs::path db = Copy(source, "copy.mdb");
  r = Run({"transfer", db.string(), db.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(vcl::ReadFileBytes(db.string()), vcl::ReadFileBytes(source));
  // A damaged Access file: a clear error, no target.
  std::string bytes = vcl::ReadFileBytes(source);
  // The first 4096 bytes stay as they were; after that, offsets 4096, 4103, 4110 and so on are
  // changed. XOR with a nonzero value alters each byte it touches.
  for (size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  fs::path damaged = Write("damaged.mdb", bytes);
  r = Run({"transfer", damaged.string(), "out.db"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_FALSE(r.Err.empty());
  EXPECT_FALSE(fs::exists(dir_ / "out.db"));
}

TEST_F(Transfer, AKilledTransferLeavesTheOldTargetOrTheNewOne) {
  fs::path source = dir_ / "big.db";
  Sqlite(source,
         "CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT, Amount DOUBLE);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
         "INSERT INTO T SELECT i, 'name ' || i, i * 0.5 FROM n;");
  fs::path target = dir_ / "target.db";
  Sqlite(target, "CREATE TABLE Old (x); INSERT INTO Old VALUES (1);");
  for (int delayMs : {5, 20, 60, 150}) {
    // Forked by hand rather than started through Run, because the test needs the process id while
    // the transfer is still running.
    pid_t pid = fork();
    if (pid == 0) {
      chdir(dir_.c_str());
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(SCHEMORA_BINARY, SCHEMORA_BINARY, "transfer", source.c_str(), target.c_str(), nullptr);
      // Reached when execl fails. _exit ends the child without running the parent's exit handlers
      // or going on with the test in a second process.
      _exit(127);
    }
    usleep(delayMs * 1000);
    // SIGKILL cannot be caught, so the transfer gets no chance to tidy up. If it has already
    // ended, its id stays reserved until waitpid, so no other process is hit.
    kill(pid, SIGKILL);
    int status;
    // Waiting makes sure that the process is gone before the target is read.
    waitpid(pid, &status, 0);
    const std::string tables = Sqlite(target,
                                      "SELECT group_concat(name) FROM sqlite_schema WHERE type = 'table' AND "
                                      "name NOT LIKE 'MSys%'");
    // How far each delay gets depends on the machine, so either outcome is accepted. Once a round
    // has put T in place, later rounds start from that target.
    if (tables == "Old\n") continue;  // killed before the end: the old target
    // group_concat joins names with commas, so a mixture such as Old,T matches neither accepted
    // result.
    EXPECT_EQ(tables, "T\n");
    EXPECT_EQ(Sqlite(target, "PRAGMA integrity_check; SELECT count(*) FROM T"), "ok\n200000\n");
  }
}

}  // namespace
