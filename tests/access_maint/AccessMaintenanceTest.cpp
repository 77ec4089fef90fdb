// Rebuild, script and compact on real Access files: each reads the file
// whole into a scratch SQLite database, works there with the SQLite
// engine's own code, and writes the file anew under a temporary name. The
// results are read back with mdbtools' programs (mdb-export, mdb-schema,
// mdb-ver) and with the project's own reader (import, transfer out to
// SQLite, checked with the stock sqlite3 shell); kills at many moments
// leave the old file or the new one, complete.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/CliSupport.h"
#include "engine/access/AccessEngine.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FileChecks.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using nlohmann::json;

std::string Shell(const std::string& cmd) { return mdbexport::ShellWithErrors(cmd); }

std::string Quoted(const fs::path& p) { return mdbexport::Quoted(p.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Bytes(const fs::path& p) { return vcl::ReadFileBytes(p.string()); }

// Two tables in a relation; Items carries `rows` rows, Parents 10.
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
               {"name": "Code", "unique": true, "fields": ["Code"]}]}],
 "relations": [{"name": "ParentsItems", "table": "Parents", "foreignTable": "Items",
                "fields": [{"name": "ID", "foreignName": "ParentID"}]}],
 "script": []})json";

class AccessMaintenance : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }

  void LoadJson(const std::string& form, const json& j) {
    std::ofstream(dir_ / "edit.json") << j.dump();
    Result r = Run({"load-json", form, "edit.json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  json Show(const std::string& form) {
    Result r = Run({"show", form});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return json::parse(r.Out);
  }

  // f.txt holding the description, and W.mdb (or `name`) made from it
  // with `rows` rows in Items (through a SQLite file the sqlite3 shell
  // fills).
  void MakeFile(int rows, const fs::path& where, const std::string& name = "W.mdb") {
    ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
    LoadJson("f.txt", json::parse(kDescription));
    Result r = Run({"create", "f.txt", "seed.db"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
        ") INSERT INTO Items (ID, Code, Qty, Price, Note, ParentID) SELECT i, 'C' || i, i % 30000, i * 0.25, "
        "CASE WHEN i % 7 = 0 THEN NULL ELSE 'note ' || i END, 1 + i % 10 FROM n;";
    EXPECT_EQ(Shell("sqlite3 " + Quoted(dir_ / "seed.db") +
                    " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) INSERT INTO "
                    "Parents (ID, Name) SELECT i, 'parent ' || i FROM n; " +
                    fill + "\""),
              "");
    r = Run({"transfer", "seed.db", (where / name).string(), "--form", "f.txt"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }

  // The rows of a table as mdb-export gives them, sorted (the file's order
  // is the writer's).
  std::vector<std::string> Export(const fs::path& mdb, const std::string& table) {
    std::istringstream in(Shell("mdb-export " + Quoted(mdb) + " " + table));
    std::vector<std::string> lines;
    std::string line;
    std::getline(in, line);
    lines.push_back(line);  // the header first
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    std::sort(rows.begin(), rows.end());
    lines.insert(lines.end(), rows.begin(), rows.end());
    return lines;
  }

  // Column `names` of every exported row (header first), so that rows of
  // two files with other columns can be compared.
  static std::vector<std::string> Columns(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& names) {
    auto split = [](const std::string& line) {
      std::vector<std::string> cells(1);
      bool quoted = false;
      for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
          cells.emplace_back();
        else
          cells.back().push_back(c);
      }
      return cells;
    };
    const std::vector<std::string> header = split(lines.front());
    std::vector<size_t> at;
    for (const std::string& n : names) at.push_back(std::find(header.begin(), header.end(), n) - header.begin());
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      const std::vector<std::string> cells = split(line);
      std::string row;
      for (size_t i : at) row += (i < cells.size() ? cells[i] : "<missing>") + "|";
      out.push_back(row);
    }
    std::sort(out.begin() + 1, out.end());
    return out;
  }

  TempDir tmp_{"access-maint"};
  fs::path dir_ = fs::path(tmp_.Path());
};

// The description changed every way a rebuild knows on a file of 100,000
// rows: refused while it would lose values (the file byte for byte as it
// was, and the dry run says why), then with --allow-loss every row kept,
// the fields, indexes and relation as described, the losses named.
TEST_F(AccessMaintenance, RebuildKeepsEveryRowThroughEveryKindOfChange) {
  const int rows = 100000;
  MakeFile(rows, dir_);
  const fs::path mdb = dir_ / "W.mdb";
  const std::vector<std::string> before = Export(mdb, "Items");
  ASSERT_EQ(before.size(), static_cast<size_t>(rows) + 1) << before.front();

  // Described as it stands: the rebuild keeps every table as it is, and
  // every row and value.
  const std::string made = Bytes(mdb);
  Result r = Run({"rebuild", "f.txt", "W.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Rebuilt: ")) << r.Err;
  EXPECT_TRUE(Bytes(mdb) == made) << "a rebuild that changes nothing rewrote the file";
  EXPECT_EQ(Export(mdb, "Items"), before);

  // Added, dropped, retyped, resized; an index dropped and one added; the
  // relation made to cascade deletes.
  json j = Show("f.txt");
  for (json& t : j["tables"]) {
    if (t["name"] != "Items") continue;
    json fields = json::array();
    for (json f : t["fields"]) {
      if (f["name"] == "Note") continue;  // dropped, with its values
      if (f["name"] == "Qty") f["type"] = "Long", f["size"] = 4;
      if (f["name"] == "Code") f["size"] = 30;
      fields.push_back(f);
    }
    fields.push_back({{"name", "Extra"}, {"type", "Text"}, {"size", 10}});
    t["fields"] = fields;
    json indexes = json::array();
    for (const json& ix : t["indexes"])
      if (ix["name"] != "Code") indexes.push_back(ix);
    indexes.push_back({{"name", "ByQty"}, {"fields", {"Qty"}}});
    t["indexes"] = indexes;
  }
  j["relations"][0]["attributes"] = {"deleteCascade"};
  LoadJson("f.txt", j);
  r = Run({"add-index", "f.txt", "Items", "CodeAndPrice", "--unique", "--", "Code", "-Price"});
  ASSERT_EQ(r.Status, 0) << r.Err;

  const std::string old = Bytes(mdb);
  r = Run({"rebuild", "f.txt", "W.mdb"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "Note")) << r.Err;
  EXPECT_TRUE(Bytes(mdb) == old) << "a refused rebuild changed the file";
  r = Run({"rebuild", "f.txt", "W.mdb", "--dry-run"});
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_TRUE(Has(r.Out, "What stops it: ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "The rebuild would fail.")) << r.Out;
  r = Run({"rebuild", "f.txt", "W.mdb", "--dry-run", "--allow-loss"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "Items")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "The rebuild would succeed.")) << r.Out;
  EXPECT_FALSE(Has(r.Out, ".build-")) << "the scratch database is named instead of the file:\n" << r.Out;
  EXPECT_TRUE(Bytes(mdb) == old) << "a dry run changed the file";
  r = Run({"rebuild", "f.txt", "W.mdb", "--dry-run", "--sql"});
  EXPECT_NE(r.Status, 0);
  EXPECT_TRUE(Has(r.Err, "--sql does not apply to an Access file")) << r.Err;

  r = Run({"rebuild", "f.txt", "W.mdb", "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Rebuilt: rewrote table 'Items', 100000 rows copied")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Lost: ")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Rebuilt W.mdb: ")) << r.Err;
  EXPECT_EQ(Shell("mdb-ver " + Quoted(mdb)), "JET4\n");

  const std::vector<std::string> after = Export(mdb, "Items");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front(), "ID,Code,Qty,Price,ParentID,Extra");
  const std::vector<std::string> kept = {"ID", "Code", "Qty", "Price", "ParentID"};
  EXPECT_EQ(Columns(after, kept), Columns(before, kept));
  EXPECT_EQ(Export(mdb, "Parents").size(), 11u);

  const std::string schema = Shell("mdb-schema --indexes --relations " + Quoted(mdb) + " postgres");
  for (const char* part : {"\"code\"\t\t\tVARCHAR (30)", "\"qty\"\t\t\tINTEGER", "CREATE INDEX \"items_byqty_idx\"",
                           "CREATE UNIQUE INDEX \"items_codeandprice_idx\"", "ON DELETE CASCADE"})
    EXPECT_TRUE(Has(schema, part)) << part << "\n" << schema;
  EXPECT_FALSE(Has(schema, "items_code_idx")) << schema;

  // The project's reader: the description it imports is the one rebuilt
  // to, and every row comes out into SQLite.
  ASSERT_EQ(Run({"new", "back.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "back.txt", "W.mdb"}).Status, 0);
  json back = Show("back.txt");
  for (const json& t : back["tables"]) {
    if (t["name"] != "Items") continue;
    std::vector<std::string> names, indexes;
    for (const json& f : t["fields"]) names.push_back(f["name"]);
    for (const json& ix : t["indexes"]) indexes.push_back(ix["name"]);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ID", "Code", "Qty", "Price", "ParentID", "Extra"}));
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "ByQty"), indexes.end());
    EXPECT_EQ(std::find(indexes.begin(), indexes.end(), "Code"), indexes.end());
  }
  r = Run({"transfer", "W.mdb", "out.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Shell("sqlite3 " + Quoted(dir_ / "out.db") +
                  " \"SELECT count(*), sum(Qty), sum(Price), count(Code) FROM Items\""),
            Shell("sqlite3 " + Quoted(dir_ / "seed.db") +
                  " \"SELECT count(*), sum(Qty), sum(Price), count(Code) FROM Items\""));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  for (const std::string& name : left) EXPECT_EQ(name.find(".W.mdb."), std::string::npos) << "left behind: " << name;
}

// A rebuild killed at many moments leaves W.mdb either as it was, byte for
// byte, or as the complete rebuild writes it; nothing but the rebuild's
// own temporary files beside it.
TEST_F(AccessMaintenance, RebuildKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  MakeFile(20000, dir_);
  json j = Show("f.txt");
  j["tables"][1]["fields"].push_back({{"name", "Extra"}, {"type", "Long"}});
  LoadJson("f.txt", j);
  ASSERT_EQ(Run({"add-index", "f.txt", "Items", "ByPrice", "--", "-Price"}).Status, 0);
  const std::string seed = Bytes(dir_ / "W.mdb");

  fs::path timing = dir_ / "timing";
  fs::create_directory(timing);
  vcl::WriteFileAtomically((timing / "W.mdb").string(), seed);
  fs::copy_file(dir_ / "f.txt", timing / "f.txt");
  auto t0 = std::chrono::steady_clock::now();
  Result r = clitest::Run({"rebuild", "f.txt", "W.mdb"}, timing);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto whole = std::chrono::steady_clock::now() - t0;
  const std::vector<std::string> rebuilt = Export(timing / "W.mdb", "Items");
  ASSERT_EQ(rebuilt.size(), 20001u);
  ASSERT_EQ(rebuilt.front(), "ID,Code,Qty,Price,Note,ParentID,Extra");

  const int moments = 10;
  int killed = 0, old = 0, fresh = 0;
  for (int k = 0; k < moments; ++k) {
    SCOPED_TRACE("moment " + std::to_string(k));
    fs::path run = dir_ / ("run" + std::to_string(k));
    fs::create_directory(run);
    vcl::WriteFileAtomically((run / "W.mdb").string(), seed);
    fs::copy_file(dir_ / "f.txt", run / "f.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(run.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string program = SCHEMORA_BINARY, cmd = "rebuild", form = "f.txt", arg = "W.mdb";
      char* argv[] = {program.data(), cmd.data(), form.data(), arg.data(), nullptr};
      ::execv(program.c_str(), argv);
      _exit(127);
    }
    std::this_thread::sleep_for(whole * (k * 1.1 / moments));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    if (Bytes(run / "W.mdb") == seed) {
      ++old;
    } else {
      ++fresh;
      EXPECT_EQ(Export(run / "W.mdb", "Items"), rebuilt);
    }
    for (const auto& e : fs::directory_iterator(run)) {
      const std::string name = e.path().filename().string();
      // A temporary file of the run's own (hidden, named after W.mdb) may
      // stay after a kill; nothing else.
      const bool temporary = name[0] == '.' && name.find("W.mdb.") != std::string::npos;
      EXPECT_TRUE(name == "W.mdb" || name == "f.txt" || temporary) << "left behind: " << name;
    }
    fs::remove_all(run);
  }
  EXPECT_GT(killed, moments / 2) << "too few runs were killed before they ended";
  EXPECT_GT(old, 0);
}

// Compact writes the file anew and keeps the old one as W.mdb.bak; a
// leftover backup refuses the next compact with nothing changed; killed at
// any moment, W.mdb holds every row.
TEST_F(AccessMaintenance, CompactKeepsABackupAndSurvivesAKillAtAnyMoment) {
  MakeFile(20000, dir_);
  const fs::path mdb = dir_ / "W.mdb";
  const std::vector<std::string> rows = Export(mdb, "Items");
  const std::string seed = Bytes(mdb);

  auto t0 = std::chrono::steady_clock::now();
  Result r = Run({"compact", "W.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto whole = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(Bytes(dir_ / "W.mdb.bak") == seed);
  EXPECT_EQ(Export(mdb, "Items"), rows);
  EXPECT_EQ(Shell("mdb-ver " + Quoted(mdb)), "JET4\n");
  const std::string compacted = Bytes(mdb);
  r = Run({"compact", "W.mdb"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "exists already")) << r.Err;
  EXPECT_TRUE(Bytes(mdb) == compacted);

  const int moments = 8;
  int killed = 0;
  for (int k = 0; k < moments; ++k) {
    SCOPED_TRACE("moment " + std::to_string(k));
    fs::path run = dir_ / ("run" + std::to_string(k));
    fs::create_directory(run);
    vcl::WriteFileAtomically((run / "W.mdb").string(), seed);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(run.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string program = SCHEMORA_BINARY, cmd = "compact", arg = "W.mdb";
      char* argv[] = {program.data(), cmd.data(), arg.data(), nullptr};
      ::execv(program.c_str(), argv);
      _exit(127);
    }
    std::this_thread::sleep_for(whole * (k * 1.1 / moments));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    EXPECT_EQ(Export(run / "W.mdb", "Items"), rows);
    if (fs::exists(run / "W.mdb.bak")) {
      EXPECT_TRUE(Bytes(run / "W.mdb.bak") == seed);
    }
    fs::remove_all(run);
  }
  EXPECT_GT(killed, moments / 2) << "too few runs were killed before they ended";
}

// The Script's Jet SQL against an existing file: inserts, updates and
// deletes land, every other row stays, the indexes are sound for mdbtools
// and the project's reader; a failing line leaves the file as it was.
TEST_F(AccessMaintenance, ScriptRunsAgainstAnExistingFile) {
  MakeFile(5000, dir_);
  const fs::path mdb = dir_ / "W.mdb";
  json j = Show("f.txt");
  j["script"] = {"INSERT INTO Parents (Name) VALUES ('eleventh')",
                 "UPDATE Items SET Qty = Qty + 1000, Note = 'changed' WHERE ID <= 10",
                 "DELETE FROM Items WHERE ID > 4990",
                 "INSERT INTO Items (Code, Qty, Price, ParentID) VALUES ('NEW', 1, 2.5, 11)"};
  LoadJson("f.txt", j);
  Result r = Run({"script", "f.txt", "W.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(Shell("sqlite3 " + Quoted(dir_ / "seed.db") +
                  " \"INSERT INTO Parents (Name) VALUES ('eleventh'); UPDATE Items SET Qty = Qty + 1000, Note = "
                  "'changed' WHERE ID <= 10; DELETE FROM Items WHERE ID > 4990; INSERT INTO Items (Code, Qty, "
                  "Price, ParentID) VALUES ('NEW', 1, 2.5, 11);\""),
            "");
  r = Run({"transfer", "W.mdb", "out.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string select = " \"SELECT ID, Code, Qty, Price, Note, ParentID FROM Items ORDER BY ID\"";
  EXPECT_EQ(Shell("sqlite3 -quote " + Quoted(dir_ / "out.db") + select),
            Shell("sqlite3 -quote " + Quoted(dir_ / "seed.db") + select));
  const std::vector<std::string> parents = Export(mdb, "Parents");
  EXPECT_NE(std::find(parents.begin(), parents.end(), "11,\"eleventh\""), parents.end());

  // A line the database refuses (a Code already taken) leaves the file.
  const std::string before = Bytes(mdb);
  j["script"] = {"DELETE FROM Items WHERE ID = 1", "INSERT INTO Items (Code) VALUES ('C2')"};
  LoadJson("f.txt", j);
  r = Run({"script", "f.txt", "W.mdb"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_TRUE(Bytes(mdb) == before);
}

// A copy of queryTestV2000.mdb with the text `was` of one of its queries
// replaced by `now` (padded with blanks to the same length) in place in its
// MSysQueries row, in UTF-16 as Access stored it.
void CopyPatched(const fs::path& to, const std::string& was, std::string now) {
  std::string file = Bytes(std::string(SCHEMORA_FIXTURES) + "/access/queryTestV2000.mdb");
  auto utf16 = [](const std::string& a) {
    std::string u;
    for (char c : a) u += std::string{c, '\0'};
    return u;
  };
  ASSERT_LE(now.size(), was.size());
  now.resize(was.size(), ' ');
  const size_t at = file.find(utf16(was));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(file.find(utf16(was), at + 1), std::string::npos);
  file.replace(at, utf16(was).size(), utf16(now));
  std::ofstream(to, std::ios::binary) << file;
}

// Its data-definition query holding a statement Jet 4 takes but the writer
// does not read (CREATE VIEW).
void CopyWithAViewStatement(const fs::path& to) {
  CopyPatched(to, "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);", "CREATE VIEW V5 AS SELECT col1 FROM Table1;");
}

// The queries of a form: name to the whole JSON entry (text, description).
std::map<std::string, json> QueriesOf(const json& shown) {
  std::map<std::string, json> out;
  for (const json& q : shown["queries"]) out[q["name"].get<std::string>()] = q;
  return out;
}

// Files Access made: queryTestV2000.mdb (every kind of query Access keeps,
// a pass-through and a data-definition one among them) is rebuilt,
// compacted, repaired and run a Script on, each query coming back with its
// kind and text, the pass-through one with its connect string (never
// printed); rows kept. What the writer still cannot write back (a
// data-definition statement it does not read) refuses each of them, the
// file untouched and the query named; rebuild --allow-loss goes ahead
// naming it as lost. An Access 97 file is refused by all four (written
// anew it would become Jet 4), with no backup left behind.
TEST_F(AccessMaintenance, FilesAccessMadeAreRefusedWhereTheyWouldLoseSomething) {
  const std::string fixtures = std::string(SCHEMORA_FIXTURES) + "/access/";
  ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
  struct Case {
    const char* fixture;  // empty: queryTestV2000.mdb with a CREATE VIEW query
    std::vector<std::string> args;
    const char* named;
  };
  const Case cases[] = {
      {"", {"rebuild", "f.txt", "Q.mdb"}, "Query 'DataDefinitionQuery' is not written"},
      {"", {"script", "f.txt", "Q.mdb"}, "Query 'DataDefinitionQuery' is not written"},
      {"", {"compact", "Q.mdb"}, "Query 'DataDefinitionQuery' is not written"},
      {"testV1997.mdb", {"rebuild", "f.txt", "Q.mdb"}, "Access 97 (Jet 3)"},
      {"testV1997.mdb", {"script", "f.txt", "Q.mdb"}, "Access 97 (Jet 3)"},
      {"testV1997.mdb", {"compact", "Q.mdb"}, "Access 97 (Jet 3)"},
      {"", {"repair", "Q.mdb"}, "Query 'DataDefinitionQuery' is not written"},
      {"testV1997.mdb", {"repair", "Q.mdb"}, "Access 97 (Jet 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.args[0]);
    fs::remove(dir_ / "Q.mdb");
    if (*c.fixture)
      fs::copy_file(fixtures + c.fixture, dir_ / "Q.mdb");
    else
      CopyWithAViewStatement(dir_ / "Q.mdb");
    ASSERT_EQ(Run({"clear", "f.txt"}).Status, 0);
    ASSERT_EQ(Run({"import", "f.txt", "Q.mdb"}).Status, 0);
    ASSERT_EQ(Run({"add-table", "f.txt", "Added"}).Status, 0);  // so that the rebuild changes something
    const std::string before = Bytes(dir_ / "Q.mdb");
    Result r = Run(c.args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.named)) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Nothing was changed.")) << r.Err;
    EXPECT_FALSE(Has(r.Err, ".Q.mdb.")) << "a temporary file is named instead of the file:\n" << r.Err;
    EXPECT_FALSE(Has(r.Err, "Query 'PassthroughQuery'")) << r.Err;
    EXPECT_TRUE(Bytes(dir_ / "Q.mdb") == before);
    EXPECT_FALSE(fs::exists(dir_ / "Q.mdb.bak"));
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name[0] != '.' || name.rfind(".std", 0) == 0 || name == ".stderr" || name == ".stdout")
          << "left behind: " << name;
    }
  }
  // Allowed, the query the writer does not read is named as lost and the
  // others are written, the pass-through one too.
  fs::remove(dir_ / "Q.mdb");
  CopyWithAViewStatement(dir_ / "Q.mdb");
  ASSERT_EQ(Run({"clear", "f.txt"}).Status, 0);
  ASSERT_EQ(Run({"import", "f.txt", "Q.mdb"}).Status, 0);
  ASSERT_EQ(Run({"add-table", "f.txt", "Added"}).Status, 0);
  Result r = Run({"rebuild", "f.txt", "Q.mdb", "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Lost: Query 'DataDefinitionQuery' is not written")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Query 'PassthroughQuery'")) << r.Err;
  EXPECT_EQ(
      Shell("mdb-queries -L " + Quoted(dir_ / "Q.mdb")),
      "SelectQuery UpdateQuery AppendQuery DeleteQuery MakeTableQuery CrosstabQuery UnionQuery PassthroughQuery \n");

  // A pass-through query's text is another database's: one that is no Jet
  // SQL is kept as it is, beside its connect string.
  fs::remove(dir_ / "Q.mdb");
  const std::string tsql = "EXEC dbo.Refresh @since = N'2026';";
  CopyPatched(dir_ / "Q.mdb", "ALTER TABLE Table4 DROP COLUMN col5;", tsql);
  ASSERT_EQ(Run({"clear", "f.txt"}).Status, 0);
  ASSERT_EQ(Run({"import", "f.txt", "Q.mdb"}).Status, 0);
  ASSERT_EQ(Run({"add-table", "f.txt", "Added"}).Status, 0);
  r = Run({"rebuild", "f.txt", "Q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  {
    auto pass = access_engine::OpenAccessDatabase((dir_ / "Q.mdb").string())->GetQueryDefs()->Item("PassthroughQuery");
    EXPECT_EQ(pass->SQL(), tsql + std::string(36 - tsql.size(), ' '));
    EXPECT_EQ(pass->GetProperties()->Item(std::string("Connect"))->Value().ToText(), "ODBC;");
  }

  fs::remove(dir_ / "Q.mdb");
  fs::copy_file(fixtures + "queryTestV2000.mdb", dir_ / "Q.mdb");
  ASSERT_EQ(Run({"clear", "f.txt"}).Status, 0);
  ASSERT_EQ(Run({"import", "f.txt", "Q.mdb"}).Status, 0);
  const std::map<std::string, json> imported = QueriesOf(Show("f.txt"));
  ASSERT_EQ(imported.size(), 9u);
  const std::string tables = Shell("mdb-tables -1 " + Quoted(dir_ / "Q.mdb"));
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream names(tables);
  for (std::string t; std::getline(names, t);) rows[t] = Export(dir_ / "Q.mdb", t);
  ASSERT_FALSE(rows.empty());
  // Described as it stands, nothing is written and nothing lost.
  const std::string before = Bytes(dir_ / "Q.mdb");
  r = Run({"rebuild", "f.txt", "Q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Lost: ")) << r.Err;
  EXPECT_TRUE(Bytes(dir_ / "Q.mdb") == before);
  ASSERT_EQ(Run({"add-table", "f.txt", "Added"}).Status, 0);
  // Each way of writing the file anew gives every query back: the same
  // text imported again, the kind Access gave it, the pass-through query's
  // connect string kept and never printed.
  const std::vector<std::vector<std::string>> ways = {
      {"rebuild", "f.txt", "Q.mdb"}, {"compact", "Q.mdb"}, {"script", "f.txt", "Q.mdb"}, {"repair", "Q.mdb"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way[0]);
    fs::remove(dir_ / "Q.mdb.bak");
    r = Run(way);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(Has(r.Err, "Lost: ")) << r.Err;
    EXPECT_FALSE(Has(r.Out + r.Err, "ODBC;")) << "the connect string is printed:\n" << r.Out << r.Err;
    EXPECT_EQ(Shell("mdb-ver " + Quoted(dir_ / "Q.mdb")), "JET4\n");
    EXPECT_EQ(Shell("mdb-queries -L " + Quoted(dir_ / "Q.mdb")),
              "SelectQuery UpdateQuery AppendQuery DeleteQuery MakeTableQuery CrosstabQuery UnionQuery "
              "PassthroughQuery DataDefinitionQuery \n");
    ASSERT_EQ(Run({"new", "g.txt", "--text", "--force"}).Status, 0);
    ASSERT_EQ(Run({"clear", "g.txt"}).Status, 0);
    ASSERT_EQ(Run({"import", "g.txt", "Q.mdb"}).Status, 0);
    const std::map<std::string, json> after = QueriesOf(Show("g.txt"));
    EXPECT_EQ(after, imported);
    auto db = access_engine::OpenAccessDatabase((dir_ / "Q.mdb").string());
    std::map<std::string, std::pair<int, std::string>> kinds;
    auto defs = db->GetQueryDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
      auto props = defs->Item(i)->GetProperties();
      kinds[defs->Item(i)->Name()] = {props->Item(std::string("Type"))->Value().ToInt(),
                                      props->Item(std::string("Connect"))->Value().ToText()};
    }
    EXPECT_EQ(kinds, (std::map<std::string, std::pair<int, std::string>>{{"AppendQuery", {64, ""}},
                                                                         {"CrosstabQuery", {16, ""}},
                                                                         {"DataDefinitionQuery", {96, ""}},
                                                                         {"DeleteQuery", {32, ""}},
                                                                         {"MakeTableQuery", {80, ""}},
                                                                         {"PassthroughQuery", {112, "ODBC;"}},
                                                                         {"SelectQuery", {0, ""}},
                                                                         {"UnionQuery", {128, ""}},
                                                                         {"UpdateQuery", {48, ""}}}));
    for (const auto& [table, kept] : rows) EXPECT_EQ(Export(dir_ / "Q.mdb", table), kept) << table;
  }
}

// The shop sample made an Access file and rebuilt to itself: every table
// kept as it is (the file gives back the fields, their marks and their
// properties as described), the rows as the Script left them, and the
// queries as written (their text and descriptions come back); to the
// description imported back, nothing changes and the file stays byte for
// byte.
TEST_F(AccessMaintenance, TheShopSampleRebuiltToItselfKeepsEveryTable) {
  const std::string sample = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  Result r = Run({"create", sample, "shop.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::string> products = Export(dir_ / "shop.mdb", "Products");
  const std::string created = Bytes(dir_ / "shop.mdb");
  r = Run({"rebuild", sample, "shop.mdb", "--dry-run"});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  for (const char* table : {"Customers", "Products", "Orders", "OrderLines"}) {
    const size_t at = r.Out.find("  " + std::string(table) + " ");
    ASSERT_NE(at, std::string::npos) << table << "\n" << r.Out;
    EXPECT_TRUE(Has(r.Out.substr(at, r.Out.find('\n', at) - at), "kept as it is")) << table << "\n" << r.Out;
  }
  r = Run({"rebuild", sample, "shop.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "Rebuilt: rewrote")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "in place")) << r.Err;
  EXPECT_EQ(Export(dir_ / "shop.mdb", "Products"), products);
  // The file holds the sample's action queries as well, so the rebuild
  // changed nothing and wrote nothing; nor does one to the description the
  // file gives back, which is the sample's.
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(Bytes(dir_ / "shop.mdb") == created) << "a rebuild that changes nothing rewrote the file";
  ASSERT_EQ(Run({"new", "back.txt", "--text"}).Status, 0);
  r = Run({"import", "back.txt", "shop.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* query : {"RaisePrices", "PurgeDiscontinued"})
    EXPECT_TRUE(Has(Run({"show", "back.txt"}).Out, std::string("\"name\": \"") + query + "\"")) << query;
  const std::string rebuilt = Bytes(dir_ / "shop.mdb");
  r = Run({"rebuild", "back.txt", "shop.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(Bytes(dir_ / "shop.mdb") == rebuilt) << "a rebuild that changes nothing rewrote the file";
  EXPECT_EQ(Export(dir_ / "shop.mdb", "Products"), products);
}

// What a description has no place for is kept when the file is written
// anew — by compact, by a rebuild that changes another table, by a script:
// an index's IgnoreNulls flag and the database's own properties
// (testIndexPropertiesV2003.mdb, made by Access 2003, has both: such
// indexes, AccessVersion 09.50 and the navigation pane's settings). An
// index the rebuild makes anew over other fields is what the description
// says.
TEST_F(AccessMaintenance, WhatADescriptionHasNoPlaceForIsKeptWhenTheFileIsWrittenAnew) {
  const std::string fixture = std::string(SCHEMORA_FIXTURES) + "/access/testIndexPropertiesV2003.mdb";
  auto ignoring = [&](const fs::path& file) {
    std::set<std::string> out;
    dao::Ref<dao::Database> db = access_engine::OpenAccessDatabase(file.string());
    dao::Ref<dao::TableDefs> tables = db->GetTableDefs();
    for (int32_t t = 0; t < tables->Count(); ++t) {
      dao::Ref<dao::TableDef> td = tables->Item(t);
      if (td->Attributes() & dao::dbSystemObject) continue;
      dao::Ref<dao::Indexes> indexes = td->GetIndexes();
      for (int32_t i = 0; i < indexes->Count(); ++i)
        if (indexes->Item(i)->IgnoreNulls()) out.insert(td->Name() + "." + indexes->Item(i)->Name());
    }
    db->Close();
    return out;
  };
  const std::set<std::string> original = ignoring(fixture);
  ASSERT_EQ(original.size(), 4u) << testing::PrintToString(original);
  const std::string properties = Shell("mdb-prop " + Quoted(fixture) + " MSysDb");
  ASSERT_TRUE(Has(properties, "AccessVersion: 09.50")) << properties;
  ASSERT_TRUE(Has(properties, "NavPane Width: 215")) << properties;
  ASSERT_EQ(Run({"new", "f.txt", "--text"}).Status, 0);
  fs::copy_file(fixture, dir_ / "Q.mdb");
  ASSERT_EQ(Run({"import", "f.txt", "Q.mdb"}).Status, 0);
  Result r = Run({"compact", "Q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ignoring(dir_ / "Q.mdb"), original);
  EXPECT_EQ(Shell("mdb-prop " + Quoted(dir_ / "Q.mdb") + " MSysDb"), properties);
  ASSERT_EQ(Run({"add-table", "f.txt", "Added"}).Status, 0);
  r = Run({"rebuild", "f.txt", "Q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Rebuilt: created table 'Added'")) << r.Err;
  EXPECT_EQ(ignoring(dir_ / "Q.mdb"), original);
  EXPECT_EQ(Shell("mdb-prop " + Quoted(dir_ / "Q.mdb") + " MSysDb"), properties);
  r = Run({"script", "f.txt", "Q.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ignoring(dir_ / "Q.mdb"), original);
  EXPECT_EQ(Shell("mdb-prop " + Quoted(dir_ / "Q.mdb") + " MSysDb"), properties);
  // Every row is still read through the catalogue (the property blob moved
  // to a new long-value row, the old one deleted).
  EXPECT_EQ(Export(dir_ / "Q.mdb", "TableIgnoreNulls1"), Export(fs::path(fixture), "TableIgnoreNulls1"));
  ASSERT_EQ(Run({"new", "g.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "g.txt", "Q.mdb"}).Status, 0);
  // A new file from the description has the properties of a new file.
  r = Run({"create", "f.txt", "New.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Shell("mdb-prop " + Quoted(dir_ / "New.mdb") + " MSysDb"),
            "name: (none)\n\tAccessVersion: 08.50\n\tBuild: 6620\n\n");
  // A description whose index of that name holds other fields: the index
  // it describes, without the flag.
  json d = json::parse(Run({"show", "f.txt"}).Out);
  std::string table, index;
  for (json& t : d["tables"])
    for (json& ix : t["indexes"])
      if (table.empty() && original.count(t["name"].get<std::string>() + "." + ix["name"].get<std::string>()) &&
          t["fields"].size() > 1) {
        for (const json& f : t["fields"])
          if (f["name"] != ix["fields"][0]) {
            ix["fields"] = json::array({f["name"]});
            break;
          }
        table = t["name"];
        index = ix["name"];
      }
  ASSERT_FALSE(table.empty());
  LoadJson("f.txt", d);
  r = Run({"rebuild", "f.txt", "Q.mdb", "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::set<std::string> expected = original;
  expected.erase(table + "." + index);
  EXPECT_EQ(ignoring(dir_ / "Q.mdb"), expected);
}

// A file written anew goes on numbering where the old one's counter stood,
// past rows deleted since (not after the highest number left), whether the
// table kept rows or lost them all.
TEST_F(AccessMaintenance, ARebuiltFileKeepsItsAutoNumberCounter) {
  ASSERT_EQ(Run({"new", "n.txt", "--text"}).Status, 0);
  json notes = json::parse(R"json({"tables": [
      {"name": "Notes", "fields": [{"name": "ID", "type": "Long", "attributes": ["autoIncrement"]},
                                   {"name": "Body", "type": "Text", "size": 40}],
       "indexes": [{"name": "PrimaryKey", "primary": true, "fields": ["ID"]}]},
      {"name": "Gone", "fields": [{"name": "ID", "type": "Long", "attributes": ["autoIncrement"]},
                                  {"name": "Body", "type": "Text", "size": 40}],
       "indexes": [{"name": "PrimaryKey", "primary": true, "fields": ["ID"]}]}],
    "script": ["INSERT INTO Notes (Body) VALUES ('first')", "INSERT INTO Notes (Body) VALUES ('second')",
               "INSERT INTO Notes (Body) VALUES ('third')", "DELETE FROM Notes WHERE Body = 'third'",
               "INSERT INTO Gone (Body) VALUES ('one')", "INSERT INTO Gone (Body) VALUES ('two')",
               "DELETE FROM Gone"]})json");
  LoadJson("n.txt", notes);
  Result r = Run({"create", "n.txt", "notes.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A field added to each table (the file is written anew), then a row
  // without a number in each.
  for (json& t : notes["tables"]) t["fields"].push_back({{"name", "Extra"}, {"type", "Long"}});
  notes["script"] = {"INSERT INTO Notes (Body) VALUES ('fourth')", "INSERT INTO Gone (Body) VALUES ('three')"};
  LoadJson("n.txt", notes);
  r = Run({"rebuild", "n.txt", "notes.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"script", "n.txt", "notes.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Export(dir_ / "notes.mdb", "Notes"),
            (std::vector<std::string>{"ID,Body,Extra", "1,\"first\",", "2,\"second\",", "4,\"fourth\","}));
  EXPECT_EQ(Export(dir_ / "notes.mdb", "Gone"), (std::vector<std::string>{"ID,Body,Extra", "3,\"three\","}));
}

// An Access 2007 file (.accdb) is kept up as one: rebuilt to itself it
// stays byte for byte; rebuilt with fields dropped, added and resized,
// run a Script on and compacted, it stays an ACE 12 file with every row.
// An Access 2013 or later file, which written anew would become an Access
// 2010 one, is refused by all three and left as it was.
TEST_F(AccessMaintenance, AnAccdbIsKeptUpAsAnAccess2007File) {
  const int rows = 100000;
  MakeFile(rows, dir_, "W.accdb");
  const fs::path accdb = dir_ / "W.accdb";
  ASSERT_EQ(Shell("mdb-ver " + Quoted(accdb)), "ACE12\n");
  const std::vector<std::string> before = Export(accdb, "Items");
  ASSERT_EQ(before.size(), static_cast<size_t>(rows) + 1);

  const std::string made = Bytes(accdb);
  Result r = Run({"rebuild", "f.txt", "W.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Bytes(accdb) == made) << "a rebuild that changes nothing rewrote the file";

  json j = Show("f.txt");
  for (json& t : j["tables"]) {
    if (t["name"] != "Items") continue;
    json fields = json::array();
    for (json f : t["fields"]) {
      if (f["name"] == "Note") continue;
      if (f["name"] == "Code") f["size"] = 30;
      fields.push_back(f);
    }
    fields.push_back({{"name", "Extra"}, {"type", "Memo"}});
    t["fields"] = fields;
  }
  LoadJson("f.txt", j);
  r = Run({"rebuild", "f.txt", "W.accdb"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Bytes(accdb) == made) << "a refused rebuild changed the file";
  r = Run({"rebuild", "f.txt", "W.accdb", "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Rebuilt: rewrote table 'Items', 100000 rows copied")) << r.Err;
  EXPECT_EQ(Shell("mdb-ver " + Quoted(accdb)), "ACE12\n");
  const std::vector<std::string> kept = {"ID", "Code", "Qty", "Price", "ParentID"};
  std::vector<std::string> after = Export(accdb, "Items");
  EXPECT_EQ(after.front(), "ID,Code,Qty,Price,ParentID,Extra");
  EXPECT_EQ(Columns(after, kept), Columns(before, kept));
  const std::string schema = Shell("mdb-schema --indexes --relations " + Quoted(accdb) + " postgres");
  for (const char* part : {"\"code\"\t\t\tVARCHAR (30)", "CREATE UNIQUE INDEX \"items_code_idx\"", "FOREIGN KEY"})
    EXPECT_TRUE(Has(schema, part)) << part << "\n" << schema;

  // A Script: an insert with a long memo and a delete.
  std::string memo;
  for (int i = 0; i < 5000; ++i) memo += "ü";
  j = Show("f.txt");
  j["script"] = {"INSERT INTO Items (Code, Qty, ParentID, Extra) VALUES ('new', 1, 3, '" + memo + "')",
                 "DELETE FROM Items WHERE ID <= 10"};
  LoadJson("f.txt", j);
  r = Run({"script", "f.txt", "W.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Shell("mdb-ver " + Quoted(accdb)), "ACE12\n");
  EXPECT_EQ(Shell("mdb-count " + Quoted(accdb) + " Items"), std::to_string(rows - 10 + 1) + "\n");
  r = Run({"transfer", "W.accdb", "out.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Shell("sqlite3 " + Quoted(dir_ / "out.db") +
                  " \"SELECT ID, length(Extra), substr(Extra, 1, 2) FROM Items WHERE Code = 'new'\""),
            std::to_string(rows + 1) + "|5000|üü\n");

  // Compact: the backup is the old file byte for byte, the new one an
  // Access 2007 file with every row.
  const std::vector<std::string> scripted = Export(accdb, "Items");
  const std::string old = Bytes(accdb);
  r = Run({"compact", "W.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Bytes(dir_ / "W.accdb.bak") == old);
  EXPECT_EQ(Shell("mdb-ver " + Quoted(accdb)), "ACE12\n");
  EXPECT_EQ(Export(accdb, "Items"), scripted);

  // Access 2013 and later: refused, the file untouched, nothing left.
  std::string newer = Bytes(accdb);
  newer[0x14] = 5;
  std::ofstream(dir_ / "N.accdb", std::ios::binary) << newer;
  ASSERT_EQ(Shell("mdb-ver " + Quoted(dir_ / "N.accdb")), "ACE16\n");
  const std::vector<std::vector<std::string>> refused = {
      {"rebuild", "f.txt", "N.accdb", "--allow-loss"}, {"script", "f.txt", "N.accdb"}, {"compact", "N.accdb"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0]);
    r = Run(args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Access 2013 or later")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Nothing was changed.")) << r.Err;
    EXPECT_TRUE(Bytes(dir_ / "N.accdb") == newer);
    EXPECT_FALSE(fs::exists(dir_ / "N.accdb.bak"));
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name[0] != '.' || name.rfind(".std", 0) == 0) << "left behind: " << name;
  }
}

// An Access 2010 file (ACE 14, text in Access 2010's General order) is kept
// up as one: the shop sample written into Access 2010's empty database,
// rebuilt with a field added and compacted, stays ACE14 with every row.
TEST_F(AccessMaintenance, AnAccess2010FileStaysOne) {
  const std::string sample = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
  const fs::path file = dir_ / "shop.accdb";
  fs::copy_file(std::string(SCHEMORA_SOURCE_DIR) + "/src/engine/access/writer/data/empty-ace14.accdb", file);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  Result r = Run({"create", sample, "shop.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(Shell("mdb-ver " + Quoted(file)), "ACE14\n");
  std::map<std::string, std::vector<std::string>> rows;
  for (const char* t : {"Customers", "Products", "Orders", "OrderLines"}) rows[t] = Export(file, t);
  ASSERT_EQ(Run({"new", "s.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "s.txt", "shop.accdb"}).Status, 0);
  json j = Show("s.txt");
  for (json& t : j["tables"])
    if (t["name"] == "Customers") t["fields"].push_back({{"name", "Phone"}, {"type", "Text"}, {"size", 30}});
  LoadJson("s.txt", j);
  r = Run({"rebuild", "s.txt", "shop.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Rebuilt: ")) << r.Err;
  EXPECT_EQ(Shell("mdb-ver " + Quoted(file)), "ACE14\n");
  r = Run({"compact", "shop.accdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Shell("mdb-ver " + Quoted(file)), "ACE14\n");
  EXPECT_EQ(Shell("mdb-ver " + Quoted(dir_ / "shop.accdb.bak")), "ACE14\n");
  const std::vector<std::string> kept = {"ID", "Name", "Email", "City", "CreditLimit", "Joined"};
  EXPECT_EQ(Columns(Export(file, "Customers"), kept), Columns(rows["Customers"], kept));
  for (const char* t : {"Products", "Orders", "OrderLines"}) EXPECT_EQ(Export(file, t), rows[t]) << t;
  EXPECT_TRUE(Has(Shell("mdb-schema " + Quoted(file)), "[Phone]"));
}

// A column only an ACE file holds (attachment or multi-value, type 0x12,
// made here by marking a Long column of a written .accdb so), whose values
// the reader does not read: rebuild, script, compact and a transfer into another
// Access file refuse it, naming the column, and leave the file as it was.
TEST_F(AccessMaintenance, AComplexColumnIsNamedNotDropped) {
  Shell("sqlite3 " + Quoted(dir_ / "c.db") +
        " \"CREATE TABLE T (ID INTEGER PRIMARY KEY, Att INTEGER); INSERT INTO T VALUES (1, 5), (2, 6);\"");
  ASSERT_EQ(Run({"transfer", "c.db", "C.accdb"}).Status, 0);
  std::string file = Bytes(dir_ / "C.accdb");
  uint32_t tdef = 0;
  std::istringstream rows(Shell("mdb-export -Q -d '|' " + Quoted(dir_ / "C.accdb") + " MSysObjects"));
  for (std::string line; std::getline(rows, line);) {
    const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    if (c != std::string::npos && line.substr(b + 1, c - b - 1) == "T") tdef = std::stoul(line.substr(0, a)) & 0xFFFFFF;
  }
  ASSERT_NE(tdef, 0u);
  auto u16 = [&](size_t at) {
    return static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8;
  };
  const size_t base = static_cast<size_t>(tdef) * 4096;
  const size_t cols = base + 63 + 12 * static_cast<size_t>(u16(base + 0x33));
  for (int i = 0; i < u16(base + 0x2D); ++i)
    if (u16(cols + 25 * i + 5) == 1) file[cols + 25 * i] = 0x12;  // column 1, Att
  std::ofstream(dir_ / "C.accdb", std::ios::binary | std::ios::trunc) << file;
  ASSERT_TRUE(Has(Shell("mdb-schema " + Quoted(dir_ / "C.accdb")), "[Att]\t\t\tUnknown_0012"));
  ASSERT_EQ(Run({"new", "c.txt", "--text"}).Status, 0);
  ASSERT_EQ(Run({"import", "c.txt", "C.accdb"}).Status, 0);
  ASSERT_EQ(Run({"add-table", "c.txt", "Added"}).Status, 0);
  const std::vector<std::vector<std::string>> cases = {{"rebuild", "c.txt", "C.accdb", "--allow-loss"},
                                                       {"rebuild", "c.txt", "C.accdb"},
                                                       {"script", "c.txt", "C.accdb"},
                                                       {"compact", "C.accdb"},
                                                       {"transfer", "C.accdb", "D.accdb"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, "'T.Att'")) << r.Err;
    // The refusal's words are the command's own: no option asked for it.
    EXPECT_FALSE(Has(r.Err, "--refuse-loss")) << r.Err;
    if (args[0] == "rebuild" && args.size() == 3) {
      EXPECT_TRUE(Has(r.Err, "use --allow-loss")) << r.Err;
    }
    EXPECT_TRUE(Bytes(dir_ / "C.accdb") == file);
    EXPECT_FALSE(fs::exists(dir_ / "C.accdb.bak"));
    EXPECT_FALSE(fs::exists(dir_ / "D.accdb"));
  }
}

}  // namespace
