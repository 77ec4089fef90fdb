// The engine registry: a backend registered by a program is chosen by its
// URI scheme, a file's content or a new path's extension, and the engine's
// create, open, compact and repair reach it; the built-in backends are
// chosen as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "component/Schemora.h"
#include "engine/Backends.h"
#include "engine/EngineTestSupport.h"

using namespace engine_test;

namespace {

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// A toy engine: "toy://NAME" is a SQLite file NAME.sqlite in a folder, made
// and opened through the SQLite backend. It records what reached it.
struct ToyEngine {
  std::string folder;
  std::vector<std::string> calls;

  std::string FileOf(const std::string& uri) const { return folder + "/" + uri.substr(6) + ".sqlite"; }
  engine::Backend Backend() {
    auto sqlite = engine::FindBackend("SQLite");
    engine::Backend b;
    b.name = "Toy";
    b.errorSource = "Schemora.Toy";
    b.schemes = {"toy://"};
    b.extensions = {".toy"};
    // A file of its own starts with "TOY!" (never opened: it only shows
    // the claim by content).
    b.ownsFile = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      char head[4] = {};
      return in.read(head, 4) && std::string(head, 4) == "TOY!";
    };
    b.create = [this, sqlite](const std::string& name, const std::string& locale, int32_t options) {
      calls.push_back("create " + name);
      return sqlite->create(name.rfind("toy://", 0) == 0 ? FileOf(name) : name, locale, options);
    };
    b.open = [this, sqlite](const std::string& name, bool exclusive, bool readOnly) {
      calls.push_back("open " + name);
      return sqlite->open(FileOf(name), exclusive, readOnly);
    };
    b.compact = [this](const std::string& source, const std::string& destination) {
      calls.push_back("compact " + source + " " + destination);
    };
    b.refusal = "a toy cannot be repaired.";
    b.displayName = [](const std::string& name) { return name.substr(0, name.find('?')); };
    return b;
  }
};

class BackendRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::RegisterBackend(toy_.Backend()); }
  void TearDown() override { engine::UnregisterBackend("Toy"); }
  ScratchDir dir_;
  ToyEngine toy_{dir_.Path(), {}};
};

TEST_F(BackendRegistryTest, CreateAndOpenReachTheBackendOfTheScheme) {
  auto ws = Workspace();
  {
    auto db = ws->CreateDatabase("toy://shop", kLocale, dao::dbVersion30);
    auto td = db->CreateTableDef("Items");
    td->GetFields()->Append(td->CreateField("Name", dao::dbText, 20));
    db->GetTableDefs()->Append(td);
    db->Close();
  }
  // A real file, made by the SQLite backend the toy hands the work to.
  ShellResult shell = Shell(toy_.FileOf("toy://shop"), "SELECT name FROM sqlite_schema WHERE name = 'Items';");
  EXPECT_EQ(shell.status, 0) << shell.out;
  EXPECT_EQ(shell.out, "Items\n");

  {
    // The toy's database joins the workspace's transactions: a table made
    // inside one is gone after its rollback.
    auto db = ws->OpenDatabase("toy://shop");
    EXPECT_EQ(db->GetTableDefs()->Item(std::string("Items"))->Name(), "Items");
    ws->BeginTrans();
    auto td = db->CreateTableDef("Later");
    td->GetFields()->Append(td->CreateField("X", dao::dbLong, 4));
    db->GetTableDefs()->Append(td);
    ws->Rollback();
    db->Close();
  }
  EXPECT_EQ(Shell(toy_.FileOf("toy://shop"), "SELECT count(*) FROM sqlite_schema WHERE name = 'Later';").out, "0\n");

  Engine()->CompactDatabase("toy://shop", "");
  EXPECT_EQ(toy_.calls, (std::vector<std::string>{"create toy://shop", "open toy://shop", "compact toy://shop "}));

  // What the toy cannot do is refused in its own words, naming the database
  // as the toy shows it.
  EXPECT_EQ(ErrorOf([&] { Engine()->RepairDatabase("toy://shop?secret=1"); }),
            "Cannot repair 'toy://shop': a toy cannot be repaired.");
  EXPECT_TRUE(dao::IsConnectionUri("toy://shop"));
  EXPECT_EQ(engine::DisplayName("toy://shop?secret=1"), "toy://shop");
}

TEST_F(BackendRegistryTest, EachNameGoesToTheBackendThatClaimsIt) {
  const std::string sqliteFile = dir_.File("real.db");
  Workspace()->CreateDatabase(sqliteFile, kLocale, dao::dbVersion30)->Close();
  const std::string toyFile = dir_.File("mine.dat");
  std::ofstream(toyFile) << "TOY!and more";
  const std::string other = dir_.File("other.txt");
  std::ofstream(other) << "neither engine's";
  const std::string access = std::string(SCHEMORA_FIXTURES) + "/access/testV1997.mdb";

  struct Case {
    std::string name;
    std::string existing, fresh;  // the backend for opening it, for making it
  };
  const std::vector<Case> cases = {
      {"postgresql://u:pw@host/db", "PostgreSQL", "PostgreSQL"},
      {"postgres://host/db", "PostgreSQL", "PostgreSQL"},
      {"toy://x", "Toy", "Toy"},
      {sqliteFile, "SQLite", "SQLite"},         // by its header
      {toyFile, "Toy", "SQLite"},               // by its content; a new .dat is no toy's
      {access, "Access", "Access"},             // by its Jet header; a new .mdb is an Access file
      {other, "SQLite", "SQLite"},              // claimed by none: SQLite's open says what it is
      {dir_.File("new.toy"), "SQLite", "Toy"},  // a new path by its extension
      {dir_.File("NEW.TOY"), "SQLite", "Toy"},
      {dir_.File("new.db"), "SQLite", "SQLite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine::BackendForDatabase(c.name));
    EXPECT_EQ(engine::BackendForDatabase(c.name)->name, c.existing);
    EXPECT_EQ(engine::BackendForNew(c.name)->name, c.fresh);
  }
  // The Access backend writes its files whole from a SQLite scratch: a new
  // .mdb and an existing Access file are written so; an existing SQLite
  // file keeps its engine whatever its name.
  const std::string sqliteNamedMdb = dir_.File("sqlite.mdb");
  Workspace()->CreateDatabaseWith("SQLite", sqliteNamedMdb, kLocale, dao::dbVersion30)->Close();
  const std::string emptyMdb = dir_.File("empty.MDB");
  std::ofstream(emptyMdb).close();
  for (const auto& [name, writer] : std::vector<std::pair<std::string, std::string>>{{dir_.File("new.mdb"), "Access"},
                                                                                     {dir_.File("NEW.Accdb"), "Access"},
                                                                                     {emptyMdb, "Access"},
                                                                                     {access, "Access"},
                                                                                     {sqliteNamedMdb, ""},
                                                                                     {sqliteFile, ""},
                                                                                     {dir_.File("new.db"), ""},
                                                                                     {dir_.File("new.toy"), ""},
                                                                                     {"postgresql://host/x.mdb", ""}}) {
    SCOPED_TRACE(name);
    auto converting = engine::ConvertingBackendFor(name);
    EXPECT_EQ(converting ? converting->name : "", writer);
  }
  EXPECT_EQ(ErrorOf([&] { Workspace()->CreateDatabase(dir_.File("direct.mdb"), kLocale, dao::dbVersion30); }),
            "Cannot create '" + dir_.File("direct.mdb") +
                "': an Access file is written whole by the component's create or transfer, not built in place "
                "through the engine.");
  EXPECT_EQ(engine::DisplayName("postgresql://u:pw@host/db"), "postgresql://u:***@host/db");
  EXPECT_TRUE(engine::IsDatabaseFile(access));
  EXPECT_TRUE(engine::IsDatabaseFileOf(sqliteFile, "SQLite"));
  EXPECT_FALSE(engine::IsDatabaseFile(other));
  EXPECT_EQ(engine::SideFiles(sqliteFile), (std::vector<std::string>{"-journal", "-wal", "-shm"}));
  EXPECT_TRUE(engine::SideFiles("postgresql://host/db").empty());

  // A new .toy path is made by the toy; a caller may name the engine itself.
  Workspace()->CreateDatabase(dir_.File("made.toy"), kLocale, dao::dbVersion30)->Close();
  Workspace()->CreateDatabaseWith("Toy", dir_.File("chosen.db"), kLocale, dao::dbVersion30)->Close();
  EXPECT_EQ(toy_.calls,
            (std::vector<std::string>{"create " + dir_.File("made.toy"), "create " + dir_.File("chosen.db")}));
  EXPECT_EQ(ErrorOf([&] { Workspace()->CreateDatabaseWith("Nobody", dir_.File("n.db"), kLocale, 0); }),
            "No engine named 'Nobody' is registered.");

  // The toy gone, its scheme is no URI any more and its files are SQLite's to refuse.
  engine::UnregisterBackend("Toy");
  EXPECT_FALSE(dao::IsConnectionUri("toy://x"));
  EXPECT_EQ(engine::BackendForDatabase(toyFile)->name, "SQLite");
  engine::RegisterBackend(toy_.Backend());
}

// The component makes a new file under a temporary name beside it: the
// engine is the one the final name calls for, and what it made takes that
// name.
TEST_F(BackendRegistryTest, TheComponentCreatesANewPathWithTheEngineOfItsExtension) {
  TSchemora schema(nullptr);
  auto* table = new TTableDesc(&schema.DatabaseDesc->Tables, "Items", "");
  new TFieldDesc(&table->Fields, "Id", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", 0);
  const std::string target = dir_.File("stock.toy");
  schema.CreateDatabase(target, false);
  Database.reset();
  ASSERT_EQ(toy_.calls.size(), 1u);
  EXPECT_EQ(toy_.calls[0].rfind("create " + dir_.File(".stock.toy.create-"), 0), 0u) << toy_.calls[0];
  EXPECT_EQ(Shell(target, "SELECT name FROM sqlite_schema WHERE name = 'Items';").out, "Items\n");
  // Nothing but the database is left in the folder.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"stock.toy"});

  // A name no extension claims is made as before, by SQLite.
  schema.CreateDatabase(dir_.File("stock.db"), false);
  Database.reset();
  EXPECT_EQ(toy_.calls.size(), 1u);
}

}  // namespace
