// Access files through the application interface: a new .mdb given to
// schemora::Create or schemora::Transfer is a real Jet 4 file, the same one
// the command line makes for the same name, with the same notes; what the
// writer cannot make is refused with nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "editor/ShellTools.h"
#include "schemora/schemora.h"

namespace {

std::string ShopForm() { return std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt"; }

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What mdbtools reads of an Access file: its version, tables, schema with
// indexes and relations, stored queries and every table's rows.
std::string AsMdbtoolsReadsIt(const std::string& mdb) {
  const std::string q = ShellQuote(mdb);
  std::string out = RunCommand("mdb-ver " + q) + RunCommand("mdb-tables -1 " + q);
  out += RunCommand("mdb-schema --indexes --relations " + q + " access");
  out += RunCommand("mdb-queries -1 " + q);
  for (const char* table : {"Customers", "Products", "Orders", "OrderLines"})
    out += std::string(table) + ":\n" + RunCommand("mdb-export " + q + " " + table);
  return out;
}

// The lines of a command's standard error.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(ApiAccess, CreateAndTransferOfANewMdbWriteTheFileTheCommandLineWrites) {
  TempDir dir("api-access");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  std::vector<std::string> notes;
  schemora::NoteCapture capture([&](const std::string& n) { notes.push_back(n); });

  // Create: the description, its queries and the Script's rows.
  const std::string made = dir.File("api.mdb");
  schemora::Create(shop.Schemora(), made);
  clitest::Result cli = clitest::Run({"create", ShopForm(), "cli.mdb"}, dir.Path());
  ASSERT_EQ(cli.Status, 0) << cli.Err;
  const std::string read = AsMdbtoolsReadsIt(made);
  EXPECT_EQ(read.rfind("JET4\nCustomers\nProducts\nOrders\nOrderLines\n", 0), 0u) << read;
  EXPECT_NE(read.find("OrderTotals"), std::string::npos) << "the select queries are stored";
  EXPECT_EQ(read, AsMdbtoolsReadsIt(dir.File("cli.mdb")));
  // The same differences from the description are named, in the same
  // words and order, none of them about the scratch file's views.
  EXPECT_EQ(notes, Lines(cli.Err));
  ASSERT_FALSE(notes.empty());
  for (const std::string& n : notes) EXPECT_EQ(n.find("has no view"), std::string::npos) << n;

  // Transfer: the rows of a SQLite database into a new .mdb.
  const std::string source = dir.File("source.db");
  schemora::Create(shop.Schemora(), source);
  notes.clear();
  const std::string moved = dir.File("moved.mdb");
  schemora::Transfer(shop.Schemora(), source, moved);
  cli = clitest::Run({"transfer", source, "cli-moved.mdb", "--form", ShopForm()}, dir.Path());
  ASSERT_EQ(cli.Status, 0) << cli.Err;
  EXPECT_EQ(AsMdbtoolsReadsIt(moved), AsMdbtoolsReadsIt(dir.File("cli-moved.mdb")));
  EXPECT_EQ(RunCommand("mdb-export " + ShellQuote(moved) + " OrderLines | wc -l"), "6\n");
  std::vector<std::string> cliNotes = Lines(cli.Err);
  ASSERT_FALSE(cliNotes.empty());
  cliNotes.pop_back();  // the program's summary line ("Transferred into ...")
  EXPECT_EQ(notes, cliNotes);

  // An existing file is replaced only when asked, and then by an Access
  // file again.
  EXPECT_NE(ErrorOf([&] { schemora::Transfer(shop.Schemora(), source, moved); }), "(no error)");
  schemora::TransferOptions replace;
  replace.Replace = true;
  schemora::Transfer(shop.Schemora(), source, moved, replace);
  EXPECT_EQ(RunCommand("mdb-ver " + ShellQuote(moved)), "JET4\n");
  EXPECT_NE(ErrorOf([&] { schemora::Create(shop.Schemora(), made); }), "(no error)");
  schemora::Create(shop.Schemora(), made, true);
  EXPECT_EQ(AsMdbtoolsReadsIt(made), read);
}

// Rebuild and script of an existing Access file through the library write
// the file the command line writes: a rebuild to a description with a
// table more, then a Script that inserts and updates. The dry run of one is
// the command line's: through the library it is refused, the file byte
// for byte.
TEST(ApiAccess, RebuildAndScriptOfAnMdbAreTheCommandLines) {
  TempDir dir("api-access-rebuilt");
  schemora::NoteCapture quiet([](const std::string&) {});
  const std::string form = dir.File("more.txt");
  ASSERT_EQ(clitest::Run({"convert", ShopForm(), form, "--text"}, dir.Path()).Status, 0);
  ASSERT_EQ(clitest::Run({"add-table", form, "Added", "Code:Text:10", "Qty:Long"}, dir.Path()).Status, 0);
  {
    clitest::Result shown = clitest::Run({"show", form}, dir.Path());
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    nlohmann::json j = nlohmann::json::parse(shown.Out);
    j["script"] = {"INSERT INTO Added (Code, Qty) VALUES ('a', 1)", "UPDATE Customers SET Name = 'Bo' WHERE ID = 1",
                   "INSERT INTO Customers (Name) VALUES ('Cy')"};
    vcl::WriteFileAtomically(dir.File("more.json"), j.dump());
    ASSERT_EQ(clitest::Run({"load-json", form, "more.json"}, dir.Path()).Status, 0);
  }
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::Form more = schemora::Form::Load(form);
  const std::string api = dir.File("api.mdb"), cli = dir.File("cli.mdb");
  schemora::Create(shop.Schemora(), api);
  vcl::WriteFileAtomically(cli, vcl::ReadFileBytes(api));
  const std::string bytes = vcl::ReadFileBytes(api);
  schemora::RebuildOptions plan;
  plan.DryRun = true;
  EXPECT_NE(ErrorOf([&] { schemora::Rebuild(more.Schemora(), api, plan); }).find("rebuild --dry-run"),
            std::string::npos);
  EXPECT_TRUE(vcl::ReadFileBytes(api) == bytes);

  schemora::Rebuild(more.Schemora(), api);
  clitest::Result r = clitest::Run({"rebuild", form, "cli.mdb"}, dir.Path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(RunCommand("mdb-tables -1 " + ShellQuote(api)).find("Added\n"), std::string::npos);
  EXPECT_EQ(RunCommand("mdb-schema " + ShellQuote(api) + " access"),
            RunCommand("mdb-schema " + ShellQuote(cli) + " access"));
  EXPECT_EQ(AsMdbtoolsReadsIt(api), AsMdbtoolsReadsIt(cli));

  schemora::RunScript(more.Schemora(), api);
  r = clitest::Run({"script", form, "cli.mdb"}, dir.Path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string read = AsMdbtoolsReadsIt(api);
  EXPECT_EQ(read, AsMdbtoolsReadsIt(cli));
  EXPECT_NE(read.find("Bo"), std::string::npos) << read;
  EXPECT_NE(read.find("Cy"), std::string::npos) << read;
  EXPECT_FALSE(Exists(api + ".bak"));
}

// Compact and repair of an existing Access file through the library write
// the file the command line writes, keep the same backup and give the
// same repair report; a leftover backup refuses both alike.
TEST(ApiAccess, CompactAndRepairOfAnMdbAreTheCommandLines) {
  TempDir dir("api-access-kept");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::NoteCapture quiet([](const std::string&) {});
  const std::string made = dir.File("made.mdb");
  schemora::Create(shop.Schemora(), made);
  const std::string bytes = vcl::ReadFileBytes(made);
  const std::string read = AsMdbtoolsReadsIt(made);
  const std::string api = dir.File("api.mdb"), cli = dir.File("cli.mdb");
  for (const char* command : {"compact", "repair"}) {
    SCOPED_TRACE(command);
    for (const std::string& f : {api, cli}) {
      vcl::WriteFileAtomically(f, bytes);
      ::unlink((f + ".bak").c_str());
    }
    const bool repair = std::string(command) == "repair";
    if (repair)
      schemora::Repair(api);
    else
      schemora::Compact(api);
    const std::string report = schemora::TakeRepairReport();
    clitest::Result r = clitest::Run({command, "cli.mdb"}, dir.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(report, r.Out);
    EXPECT_EQ(report.empty(), !repair) << report;
    EXPECT_EQ(AsMdbtoolsReadsIt(api), AsMdbtoolsReadsIt(cli));
    EXPECT_EQ(AsMdbtoolsReadsIt(api), read);
    EXPECT_TRUE(vcl::ReadFileBytes(api + ".bak") == bytes);
    EXPECT_TRUE(vcl::ReadFileBytes(cli + ".bak") == bytes);
    const std::string kept = vcl::ReadFileBytes(api);
    const std::string refused = ErrorOf([&] { repair ? schemora::Repair(api) : schemora::Compact(api); });
    r = clitest::Run({command, "cli.mdb"}, dir.Path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(refused.find("exists already"), std::string::npos) << refused;
    EXPECT_NE(r.Err.find(refused.substr(refused.find("exists already"))), std::string::npos) << r.Err;
    EXPECT_TRUE(vcl::ReadFileBytes(api) == kept);
  }
}

// A new .accdb (any case) is an Access 2007 file, by create and transfer
// alike, holding what the .mdb of the same description holds.
TEST(ApiAccess, CreateAndTransferOfANewAccdbWriteAnAccess2007File) {
  TempDir dir("api-access");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::NoteCapture quiet([](const std::string&) {});
  const std::string source = dir.File("source.db");
  schemora::Create(shop.Schemora(), source);
  schemora::Create(shop.Schemora(), dir.File("made.mdb"));
  std::string jet4 = AsMdbtoolsReadsIt(dir.File("made.mdb"));
  ASSERT_EQ(jet4.rfind("JET4\n", 0), 0u) << jet4;
  for (const std::string name : {"new.accdb", "NEW.ACCDB"}) {
    SCOPED_TRACE(name);
    const std::string made = dir.File("made-" + name), moved = dir.File("moved-" + name);
    schemora::Create(shop.Schemora(), made);
    schemora::Transfer(shop.Schemora(), source, moved);
    for (const std::string& path : {made, moved}) {
      const std::string read = AsMdbtoolsReadsIt(path);
      EXPECT_EQ(read.rfind("ACE12\n", 0), 0u) << read;
      EXPECT_EQ(read.substr(read.find('\n')), jet4.substr(jet4.find('\n')));
    }
  }
}

TEST(ApiAccess, WhatTheWriterCannotMakeIsRefusedLeavingNothing) {
  TempDir dir("api-access");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::NoteCapture quiet([](const std::string&) {});
  const std::string source = dir.File("source.db");
  schemora::Create(shop.Schemora(), source);
  // A value that does not fit its Access field (the length CHECK is the
  // SQLite file's own; set aside to let the value in): refused naming
  // table, row and field, and neither the file nor a scratch beside it is
  // left.
  Sqlite3(source,
          "PRAGMA ignore_check_constraints = 1; UPDATE Customers SET Name = printf('%.300c', 'x') WHERE ID = 1;");
  const std::string target = dir.File("long.mdb");
  const std::string error = ErrorOf([&] { schemora::Transfer(shop.Schemora(), source, target); });
  EXPECT_NE(error.find("table 'Customers', row 1, column 'Name'"), std::string::npos) << error;
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(dir.Path())), "source.db\n");
}

}  // namespace
