// The application interface (schemora/schemora.h) as an embedding program
// uses it: no set-up call (this program never registers the engines itself),
// forms from bytes with their component chosen by name, operations that
// leave files alone when they refuse, and a dry run that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MDao/ClassIds.h"
#include "cli/Json.h"
#include "component/Schemora.h"
#include "editor/ShellTools.h"
#include "engine/Backends.h"
#include "engine/Engines.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/ole/ClassRegistry.h"
#include "platform/vcl/FormFiles.h"
#include "schemora/schemora.h"
#include "support/QueryCommandForm.h"

namespace {

// SCHEMORA_SOURCE_DIR is not defined in this file and must be supplied from outside. The shop form
// is read straight from the source tree, while the databases the tests write go into a TempDir.
std::string ShopForm() { return std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt"; }

// A text form whose root holds the given components ("Name: TClass").
std::string TextForm(const std::vector<std::string>& components) {
  // For {"A: TSchemora"} the text is the root's object line, then "  object A: TSchemora", "  end"
  // and the closing "end", each ended by CR LF. An empty list gives a root with nothing in it.
  std::string text = "object DataModule1: TDataModule1\r\n";
  for (const std::string& c : components) text += "  object " + c + "\r\n  end\r\n";
  return text + "end\r\n";
}

// Turns a throw into a string that can be compared. A test that only needs some failure compares
// with "(no error)"; the others look for their text in the message. Something thrown that does not
// derive from std::exception passes straight through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ApiForm, ChoosesTheSchemaComponentOrSaysWhatTheFormHolds) {
  struct Case {
    std::vector<std::string> components;
    std::string name;
    std::string chosen;  // empty: an error containing `error`
    std::string error;
  };
  // With one TSchemora an empty name is enough; with two, the name decides and leaving it out is
  // an error. The messages list the candidates in the order the form holds them.
  const Case cases[] = {
      {{"A: TSchemora"}, "", "A", ""},
      {{"A: TSchemora", "B: TSchemora"}, "B", "B", ""},
      {{"A: TSchemora", "B: TSchemora"},
       "",
       "",
       "origin: the form holds several TSchemora components (A, B); name the one to use"},
      {{"A: TSchemora", "B: TSchemora"}, "C", "", "origin: no TSchemora component named C (schema components: A, B)"},
      {{"Other1: TOther"}, "", "", "origin: the form holds no TSchemora component"},
  };
  for (const Case& c : cases) {
    // The label avoids reading components[1] from a one-element list. The second case is traced as
    // "B: TSchemora / B".
    SCOPED_TRACE(c.components.size() > 1 ? c.components[1] + " / " + c.name : c.components[0]);
    schemora::LoadOptions options;
    options.Component = c.name;
    if (!c.chosen.empty()) {
      schemora::Form form = schemora::Form::FromBytes(TextForm(c.components), options, "origin");
      EXPECT_EQ(form.Schemora().Name(), c.chosen);
    } else {
      // The whole message is compared, so a change of wording in the loader has to be matched in
      // the table above. The word before the colon is the third argument of FromBytes.
      EXPECT_EQ(ErrorOf([&] { schemora::Form::FromBytes(TextForm(c.components), options, "origin"); }), c.error);
    }
  }
}

TEST(ApiForm, BadBytesAreNamedByTheirOrigin) {
  // The last entry breaks off right after a binary form's signature and its length-prefixed class
  // name (9 for the nine letters of TSchemora). The list holds C strings, so a new entry with a
  // zero byte in it would be cut there unless it is built with an explicit length.
  for (const std::string bytes : {"", "not a form", "TPF0\x09TSchemora"}) {
    const std::string error = ErrorOf([&] { schemora::Form::FromBytes(bytes, {}, "built-in form"); });
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(error.rfind("built-in form: ", 0), 0u) << error;
  }
  const std::string missing = "/nonexistent/form.dfm";
  EXPECT_NE(ErrorOf([&] { schemora::Form::Load(missing); }).find(missing), std::string::npos);
}

TEST(ApiForm, ADescriptionAloneMakesTheSameComponent) {
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string description = schemora::Description(shop.Schemora());
  schemora::Form bare = schemora::Form::FromDescription(description);
  // Comparing description with description shows that the round trip loses nothing the description
  // can express; the report is then compared as a second view of the same component.
  EXPECT_EQ(schemora::Description(bare.Schemora()), description);
  EXPECT_EQ(schemora::Report(bare.Schemora()), schemora::Report(shop.Schemora()));
  // The bare form is a form like any other: it saves and loads back.
  schemora::Form again = schemora::Form::FromBytes(bare.Bytes(schemora::FormFormat::Text));
  EXPECT_EQ(schemora::Description(again.Schemora()), description);
  // A damaged description is refused.
  EXPECT_NE(ErrorOf([&] { schemora::Form::FromDescription(description.substr(0, description.size() / 2)); }),
            "(no error)");
}

TEST(ApiDatabase, CreateWorksWithoutASetUpCallAndRefusesAnExistingFile) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string db = dir.File("shop.db");
  schemora::Create(shop.Schemora(), db);
  // The counts are rows, not just tables: Create also ran the script kept in the shop form. The
  // shell prints one result per line, so "ok", 3 customers and 5 order lines make three lines.
  EXPECT_EQ(Sqlite3(db, "PRAGMA integrity_check; SELECT count(*) FROM Customers; SELECT count(*) FROM OrderLines;"),
            "ok\n3\n5\n");

  const std::string other = dir.File("other.db");
  vcl::WriteFileAtomically(other, "not ours to replace");
  EXPECT_NE(ErrorOf([&] { schemora::Create(shop.Schemora(), other); }), "(no error)");
  // An error alone would not be enough: the file could have been emptied before the refusal, so
  // its bytes are compared too.
  EXPECT_EQ(vcl::ReadFileBytes(other), "not ours to replace");
}

TEST(ApiDatabase, DryRunChangesNothingAndRebuildReportsProgress) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  TSchemora& schema = shop.Schemora();
  const std::string db = dir.File("shop.db");
  schemora::Create(schema, db);
  // The description has no Extra column, so the rebuild has a difference to report, and the value
  // in one row gives it data that would be dropped.
  Sqlite3(db, "ALTER TABLE Customers ADD COLUMN Extra TEXT; UPDATE Customers SET Extra = 'x' WHERE ID = 1;");
  // Taken after the ALTER and UPDATE, so that the later comparison covers the dry run and nothing
  // else.
  const std::string before = vcl::ReadFileBytes(db);

  schemora::RebuildOptions plan;
  plan.DryRun = true;
  const std::string text = schemora::Rebuild(schema, db, plan);
  EXPECT_NE(text.find("Customers.Extra"), std::string::npos) << text;
  EXPECT_EQ(vcl::ReadFileBytes(db), before);

  bool ownHandlerCalled = false;
  // The component already has a handler when the rebuild gets one through its options. The one in
  // the options must stand in for it during the call, and the component's own must be set again
  // afterwards.
  schema.OnProgress = [&](const TProgressEvent&) { ownHandlerCalled = true; };
  std::vector<std::string> steps;
  schemora::RebuildOptions options;
  options.Progress = [&](const schemora::ProgressEvent& e) {
    // A step about a table is recorded as "AlterTable:Customers"; a step without one is recorded
    // by its name alone.
    steps.push_back(e.Step + (e.Table.empty() ? "" : ":" + e.Table));
  };
  // A dry run returns the plan as text, while a rebuild that is carried out returns an empty
  // string.
  EXPECT_EQ(schemora::Rebuild(schema, db, options), "");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "AlterTable:Customers"), steps.end());
  EXPECT_FALSE(ownHandlerCalled);
  ASSERT_TRUE(schema.OnProgress);  // the component's own handler is back
  // Only two lines are expected from three statements, because foreign_key_check prints nothing
  // when no row breaks a relation. The 0 shows that Extra is gone, the 3 that no customer went
  // with it.
  EXPECT_EQ(Sqlite3(db,
                    "SELECT count(*) FROM pragma_table_info('Customers') WHERE name = 'Extra';"
                    "SELECT count(*) FROM Customers; PRAGMA foreign_key_check;"),
            "0\n3\n");
}

TEST(ApiDatabase, ScriptImportAndReportWorkOnARealFile) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  // The description alone has no script: its database starts empty, and the
  // shop's script then fills it.
  schemora::Form bare = schemora::Form::FromDescription(schemora::Description(shop.Schemora()));
  const std::string db = dir.File("shop.db");
  schemora::Create(bare.Schemora(), db);
  EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Customers;"), "0\n");
  schemora::RunScript(shop.Schemora(), db);
  EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Customers; SELECT count(*) FROM OrderLines;"), "3\n5\n");

  // The length must be given: the literal holds zero bytes, and a conversion from a plain C string
  // would stop after the first character.
  schemora::Form empty = schemora::Form::FromDescription(std::string("\x02\x00\x02\x00\x02\x00", 6));
  schemora::Import(empty.Schemora(), db);
  // Both references reach into components held by the forms above, so the forms must stay in scope
  // while they are used. This one is taken after the import, so it sees the imported result.
  const TDatabaseDesc& imported = *empty.Schemora().DatabaseDesc;
  const TDatabaseDesc& described = *shop.Schemora().DatabaseDesc;
  // This has to be an ASSERT: the loop indexes the imported tables by the described count and
  // would run past their end if fewer came back. The loop also requires the same order, not only
  // the same names.
  ASSERT_EQ(imported.Tables.GetCount(), described.Tables.GetCount());
  for (int i = 0; i < described.Tables.GetCount(); ++i)
    EXPECT_EQ(imported.Tables.Items[i]->Name, described.Tables.Items[i]->Name);
  EXPECT_EQ(imported.Relations.GetCount(), described.Relations.GetCount());
  // Equal counts mean that the queries for which Create makes no view have to come back from the
  // file as well.
  EXPECT_EQ(imported.Queries.GetCount(), described.Queries.GetCount());
  schemora::WriteReport(empty.Schemora(), dir.File("report.txt"));
  EXPECT_EQ(vcl::ReadFileBytes(dir.File("report.txt")), schemora::Report(empty.Schemora()));
}

TEST(ApiNotes, NotesReachTheApplicationsHandlerAndACaptureTakesThisThreadsOnly) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  // The shop's two action queries cannot be views: each is a note of create.
  std::vector<std::string> global, captured;
  // The setter returns the handler it replaces. It is kept and put back on the last line, because
  // this handler refers to a local vector that ends with the test.
  schemora::NoteHandler before = schemora::SetNoteHandler([&](const std::string& n) { global.push_back(n); });
  schemora::Create(shop.Schemora(), dir.File("a.db"));
  ASSERT_EQ(global.size(), 2u);
  EXPECT_EQ(global[0].rfind("Query 'RaisePrices' has no view on SQLite: ", 0), 0u) << global[0];
  {
    schemora::NoteCapture capture([&](const std::string& n) { captured.push_back(n); });
    schemora::Create(shop.Schemora(), dir.File("b.db"));
  }
  // At this point global still holds just the two notes from a.db, so the second Create must give
  // the same notes, in the same order, for b.db.
  EXPECT_EQ(captured, std::vector<std::string>(global.begin(), global.end()));
  EXPECT_EQ(global.size(), 2u);  // the capture took them, not the process-wide handler
  schemora::Create(shop.Schemora(), dir.File("c.db"));
  EXPECT_EQ(global.size(), 4u);  // and is gone with its scope
  schemora::SetNoteHandler(before);
}

TEST(ApiDatabase, PlanGivesTheStatementsAndTheDiagramAndReportsAreText) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string db = dir.File("shop.db");
  schemora::Create(shop.Schemora(), db);
  Sqlite3(db, "ALTER TABLE Customers ADD COLUMN Extra TEXT;");
  const std::string before = vcl::ReadFileBytes(db);
  schemora::RebuildPlan plan = schemora::PlanRebuild(shop.Schemora(), db);
  EXPECT_FALSE(plan.WouldFail) << plan.Text;
  EXPECT_EQ(vcl::ReadFileBytes(db), before);
  EXPECT_NE(plan.Sql.find("ALTER TABLE \"Customers\" DROP COLUMN \"Extra\";"), std::string::npos) << plan.Sql;
  // The script does to the file what the rebuild does.
  vcl::WriteFileAtomically(dir.File("script.sql"), plan.Sql);
  const std::string copy = dir.File("copy.db");
  vcl::WriteFileAtomically(copy, before);
  // The script runs on a copy with the bytes from before the rebuild. With -bail the shell stops
  // at the first failing statement instead of carrying on with the rest.
  RunCommand("sqlite3 -bail " + ShellQuote(copy) + " < " + ShellQuote(dir.File("script.sql")));
  schemora::Rebuild(shop.Schemora(), db);
  // The dumps compare schema and rows as SQL text, so the two files may differ in their page
  // layout and still count as equal.
  EXPECT_EQ(Sqlite3(copy, ".dump"), Sqlite3(db, ".dump"));

  // A refused rebuild: its reason, no statement.
  schemora::RebuildOptions refuse;
  refuse.RefuseLoss = true;
  // The rebuild above dropped Extra, so it can be added again. Filling it gives the plan a loss to
  // refuse, which PlanRebuild reports through WouldFail instead of throwing.
  Sqlite3(db, "ALTER TABLE Customers ADD COLUMN Extra TEXT; UPDATE Customers SET Extra = 'x';");
  schemora::RebuildPlan refused = schemora::PlanRebuild(shop.Schemora(), db, refuse);
  EXPECT_TRUE(refused.WouldFail);
  EXPECT_EQ(refused.Sql, "");

  // The last argument limits how many relations the diagram follows from the named tables. With 1,
  // Orders brings in Customers but does not reach Products.
  const std::string dot = schemora::Diagram(shop.Schemora(), schemora::DiagramFormat::Dot, {"Orders"}, 1);
  EXPECT_NE(dot.find("Customers"), std::string::npos);
  EXPECT_EQ(dot.find("Products"), std::string::npos);  // two relations away
  EXPECT_EQ(schemora::Diagram(shop.Schemora(), schemora::DiagramFormat::Mermaid).rfind("erDiagram", 0), 0u);
  EXPECT_NE(
      ErrorOf([&] { schemora::Diagram(shop.Schemora(), schemora::DiagramFormat::Dot, {"Nowhere"}); }).find("Nowhere"),
      std::string::npos);
  EXPECT_NE(schemora::MarkdownReport(shop.Schemora()).find("```mermaid"), std::string::npos);
}

TEST(ApiDatabase, TransferFillsANewDatabaseAndReplacesOneOnlyWhenAsked) {
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  const std::string source = dir.File("source.db"), target = dir.File("target.db");
  schemora::Create(shop.Schemora(), source);
  schemora::Transfer(shop.Schemora(), source, target);
  EXPECT_EQ(Sqlite3(target, "PRAGMA integrity_check; SELECT count(*) FROM OrderLines;"), "ok\n5\n");
  // An existing target is replaced only when asked.
  EXPECT_NE(ErrorOf([&] { schemora::Transfer(shop.Schemora(), source, target); }), "(no error)");
  schemora::TransferOptions replace;
  replace.Replace = true;
  schemora::Transfer(shop.Schemora(), source, target, replace);
  // The source holds 3 customers. A count of 6 would mean that the second transfer had added its
  // rows to the old ones instead of replacing them.
  EXPECT_EQ(Sqlite3(target, "SELECT count(*) FROM Customers;"), "3\n");
}

TEST(ApiQuery, RunsAStoredQueryWithItsParametersBoundAsValues) {
  TempDir dir("api");
  schemora::Form form = schemora::Form::FromDescription(std::string("\x02\x00\x02\x00\x02\x00", 6));
  cli::SchemoraFromJson(form.Schemora(), cli::ParseJson(querytest::kJson));
  const std::string db = dir.File("q.db");
  schemora::Create(form.Schemora(), db);

  // The query is asked for as "everyone" here and as "Everyone" from the Access file below; both
  // spellings must find the same stored query.
  schemora::QueryRows everyone = schemora::RunQuery(db, "everyone");
  EXPECT_EQ(everyone.Columns, (std::vector<std::string>{"ID", "Name", "Twice", "Member"}));
  ASSERT_EQ(everyone.Rows.size(), 3u);
  // The quotes, comma and apostrophe must arrive as they are, with no escaping left over from a
  // text format.
  EXPECT_EQ(everyone.Rows[2][1].bytes, "Chloe \"C\", O'Neill");
  EXPECT_EQ(everyone.Rows[0][0].kind, schemora::Value::Integer);

  schemora::QueryRows alice = schemora::RunQuery(db, "ByName", {{"Who", "ALICE"}});
  ASSERT_EQ(alice.Rows.size(), 1u);
  EXPECT_EQ(alice.Rows[0][1].bytes, "Alice");
  // A value is a value: it never becomes SQL.
  EXPECT_EQ(schemora::RunQuery(db, "ByName", {{"Who", "x' OR 'a'='a"}}).Rows.size(), 0u);
  // The cases are a parameter left out, one the query does not have, and one given twice. "Who"
  // and "who" are different keys to std::map, so both reach RunQuery, which has to see that they
  // name the same parameter.
  for (const auto& [parameters, named] : std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{}, "Who"}, {{{"Who", "a"}, {"Whom", "b"}}, "Whom"}, {{{"Who", "a"}, {"who", "b"}}, "twice"}}) {
    const std::string error = ErrorOf([&] { schemora::RunQuery(db, "ByName", parameters); });
    EXPECT_NE(error.find(named), std::string::npos) << error;
  }
  EXPECT_NE(ErrorOf([&] { schemora::RunQuery(db, "Nowhere"); }).find("Nowhere"), std::string::npos);

  // An Access file's query runs on a copy of the file: the same rows, the
  // file left byte for byte.
  const std::string mdb = dir.File("q.mdb");
  schemora::Create(form.Schemora(), mdb);
  const std::string before = vcl::ReadFileBytes(mdb);
  schemora::QueryRows fromMdb = schemora::RunQuery(mdb, "Everyone");
  EXPECT_EQ(fromMdb.Columns, everyone.Columns);
  // The loops index the SQLite rows by the Access row count, so the sizes must agree first.
  ASSERT_EQ(fromMdb.Rows.size(), everyone.Rows.size());
  for (size_t i = 0; i < fromMdb.Rows.size(); ++i)
    for (size_t c = 0; c < fromMdb.Rows[i].size(); ++c) {
      // Each member of a value is compared, whichever one its kind uses, and reals must match
      // exactly, without a tolerance.
      EXPECT_EQ(fromMdb.Rows[i][c].kind, everyone.Rows[i][c].kind) << i << "," << c;
      EXPECT_EQ(fromMdb.Rows[i][c].integer, everyone.Rows[i][c].integer) << i << "," << c;
      EXPECT_EQ(fromMdb.Rows[i][c].real, everyone.Rows[i][c].real) << i << "," << c;
      EXPECT_EQ(fromMdb.Rows[i][c].bytes, everyone.Rows[i][c].bytes) << i << "," << c;
    }
  const std::string missing = ErrorOf([&] { schemora::RunQuery(mdb, "Nowhere"); });
  EXPECT_NE(missing.find("Query 'Nowhere' is not a stored query"), std::string::npos) << missing;
  // Compared only now, so that it covers the failed query as well as the successful one.
  EXPECT_EQ(before, vcl::ReadFileBytes(mdb));
}

// An application's own engine class, registered before the first database
// is opened, is the one OpenEngine uses.
TEST(ApiEngine, AnEngineClassRegisteredFirstIsKept) {
  // An engine left open by an earlier test would be used again, and the factory below would never
  // be called.
  CloseEngine();
  int made = 0;
  auto& registry = ole::ClassRegistry::Instance();
  registry.Register(CLSID_DAO35_DBEngine, [&made](const std::string& iid) -> std::shared_ptr<void> {
    if (iid != IID_DAO35_DBEngine) return nullptr;
    ++made;
    // The pointer goes through shared_ptr<dao::Engine> before it becomes shared_ptr<void>, so the
    // untyped address is that of the dao::Engine the requested interface stands for.
    std::shared_ptr<dao::Engine> engine = engine::CreateEngine();
    return engine;
  });
  TempDir dir("api");
  schemora::Form shop = schemora::Form::Load(ShopForm());
  schemora::Create(shop.Schemora(), dir.File("shop.db"));
  // Zero would mean that the set-up done on first use had put the built-in class over this one;
  // more than one, that the engine was not shared within Create.
  EXPECT_EQ(made, 1);
  // Closes the engine this factory made, so that later tests do not go on using it. The factory
  // itself must go too, since it counts in a local variable of this test.
  CloseEngine();
  RegisterEngines();  // the built-in classes again, for the tests after this one
}

}  // namespace
