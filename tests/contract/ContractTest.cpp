// One contract, every writable engine: the same cases run against a SQLite
// file, a PostgreSQL database on the test cluster (SCHEMORA_TEST_PG_HOST)
// and an Access file, through the schemora program and the public header,
// read back with each engine's own tool. What an engine does not do yet is
// listed in ContractEngines.h as refused, and the suite checks that it is
// refused with its reason and the database left as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MDao/MDao.h"
#include "cli/CliSupport.h"
#include "component/Schemora.h"
#include "contract/ContractEngines.h"
#include "editor/RandomDescription.h"
#include "engine/Engines.h"
#include "schemora/schemora.h"
#include "support/TempDir.h"

namespace {

using clitest::Result;
using contract::Engine;
using contract::Op;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kShop = std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt";
const std::vector<std::string> kShopTables = {"Customers", "Products", "Orders", "OrderLines"};
// The rows the shop's Script puts in each table.
const std::map<std::string, size_t> kShopRowCounts = {
    {"Customers", 3}, {"Products", 4}, {"Orders", 3}, {"OrderLines", 5}};
// The shop's Yes/No fields, by table.
const std::map<std::string, std::set<std::string>> kShopYesNo = {{"Products", {"Discontinued"}},
                                                                 {"Orders", {"Shipped"}}};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The notes an engine gives when the shop sample is created in it: what it
// did differently from the description.
std::vector<std::string> ShopNotes(const std::string& engine) {
  if (engine.rfind("Access", 0) == 0) return {"The collating order dbLangSpanish is not written"};
  // Each names the engine whose views it speaks of.
  return {"Query 'RaisePrices' has no view on " + engine + ": ",
          "Query 'PurgeDiscontinued' has no view on " + engine + ": "};
}

class Contract : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().name == "PostgreSQL") {
      ASSERT_FALSE(contract::PgHost().empty())
          << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    }
  }

  const Engine& E() const { return GetParam(); }
  contract::Expectation Expect(Op op) const { return E().ops.at(op); }
  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }
  void TearDown() override {
    for (auto& [engine, db] : made_) engine.drop(db);
  }
  // A new database name of this engine's kind, or of another's.
  std::string Target(const std::string& stem) { return TargetOf(E(), stem); }
  std::string TargetOf(const Engine& engine, const std::string& stem) {
    made_.emplace_back(engine, engine.target(dir_, stem));
    return made_.back().second;
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The description a form holds (tables, relations, queries), as this
  // engine gives it back.
  json Description(const std::string& form) {
    Result r = Run({"show", form});
    EXPECT_EQ(r.Status, 0) << r.Err;
    json all = json::parse(r.Out), d;
    for (const char* part : {"tables", "relations", "queries"}) d[part] = all[part];
    contract::NormaliseEveryEngine(d);
    E().normalise(d);
    return d;
  }
  // The description imported from db into a new form.
  json Imported(const std::string& db) {
    const std::string form = "imported" + std::to_string(++forms_) + ".txt";
    EXPECT_EQ(Run({"new", form, "--text"}).Status, 0);
    Result r = Run({"import", form, db});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return Description(form);
  }
  std::vector<std::string> Rows(const std::string& db, const std::string& table) {
    auto yesNo = kShopYesNo.find(table);
    return contract::Rows(E(), db, table, yesNo == kShopYesNo.end() ? std::set<std::string>{} : yesNo->second);
  }
  std::map<std::string, std::vector<std::string>> ShopRows(const std::string& db) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& t : kShopTables) out[t] = Rows(db, t);
    return out;
  }
  // What shows that a database was left alone: its bytes (a file) or its
  // rows and description (a server's database).
  std::string State(const std::string& db) {
    if (E().isFile) return vcl::ReadFileBytes(db);
    std::string s = Imported(db).dump();
    for (auto& [table, rows] : ShopRows(db))
      for (const std::string& row : rows) s += "\n" + table + ": " + row;
    return s;
  }
  // The operation is refused with its reason on one line, nothing changed;
  // a dry run of it says in its plan that it would fail, and why.
  void ExpectRefused(Op op, const std::vector<std::string>& args, const std::string& db) {
    SCOPED_TRACE(std::string("refused: ") + contract::OpName(op));
    const bool dryRun = std::find(args.begin(), args.end(), "--dry-run") != args.end();
    const std::string before = State(db);
    const std::vector<std::string> files = Entries();
    Result r = Run(args);
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_EQ(Entries(), files) << "nothing is left beside it";
    if (dryRun) {
      EXPECT_TRUE(Has(r.Out, "would fail")) << r.Out;
      EXPECT_TRUE(Has(r.Out, Expect(op).refusal)) << r.Out;
    } else {
      EXPECT_TRUE(clitest::OneErrorLine(r)) << r.Out;
      EXPECT_TRUE(Has(r.Err, Expect(op).refusal)) << r.Err;
    }
    EXPECT_TRUE(State(db) == before) << "the database is as it was";
  }
  // Creates the shop sample in a new database of the engine; its notes.
  std::string CreateShop(const std::string& db, const std::string& form = kShop) {
    Result r = Run({"create", form, db});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return r.Err;
  }

  TempDir tmp_{"contract"};
  fs::path dir_ = fs::path(tmp_.Path());
  int forms_ = 0;
  std::vector<std::pair<Engine, std::string>> made_;  // the databases Target made
};

// Every difference between what was described and what came back is named
// in the notes the engine gave: a line of the description that changed
// names its object (a field as TABLE.FIELD, anything else by its name).
void ExpectEachDifferenceNamed(const json& described, const json& back, const std::string& notes) {
  auto named = [&](const std::string& who) { return Has(notes, "'" + who + "'"); };
  auto index = [](const json& list) {
    std::map<std::string, json> out;
    for (const json& item : list) out[item["name"]] = item;
    return out;
  };
  std::map<std::string, json> tables = index(back["tables"]);
  for (const json& t : described["tables"]) {
    const std::string name = t["name"];
    SCOPED_TRACE("table " + name);
    if (!tables.count(name)) {
      EXPECT_TRUE(named(name)) << "missing table, not named";
      continue;
    }
    const json& b = tables[name];
    for (const char* part : {"description"})
      if (t[part] != b[part]) {
        EXPECT_TRUE(named(name)) << part << ": " << t[part] << " came back as " << b[part];
      }
    std::map<std::string, json> fields = index(b["fields"]);
    ASSERT_EQ(b["fields"].size(), t["fields"].size()) << b["fields"].dump();
    for (size_t i = 0; i < t["fields"].size(); ++i) {
      const json& f = t["fields"][i];
      const std::string who = name + "." + f["name"].get<std::string>();
      EXPECT_EQ(b["fields"][i]["name"], f["name"]) << "the fields' order";
      if (b["fields"][i] != f) {
        EXPECT_TRUE(named(who)) << f.dump() << "\ncame back as\n" << b["fields"][i].dump() << "\nnotes:\n" << notes;
      }
    }
    std::map<std::string, json> indexes = index(b["indexes"]);
    for (const json& x : t["indexes"]) {
      const std::string who = x["name"];
      if (!indexes.count(who) || indexes[who] != x) {
        EXPECT_TRUE(named(who)) << x.dump() << "\ncame back as\n" << (indexes.count(who) ? indexes[who].dump() : "");
      }
    }
    EXPECT_EQ(b["indexes"].size(), t["indexes"].size()) << b["indexes"].dump();
  }
  EXPECT_EQ(back["tables"].size(), described["tables"].size());
  for (const char* part : {"relations", "queries"}) {
    std::map<std::string, json> items = index(back[part]);
    for (const json& x : described[part]) {
      const std::string who = x["name"];
      if (!items.count(who) || items[who] != x) {
        EXPECT_TRUE(named(who)) << part << " " << x.dump() << "\ncame back as\n"
                                << (items.count(who) ? items[who].dump() : "nothing");
      }
    }
    for (auto& [who, x] : items) {
      EXPECT_TRUE(
          std::any_of(described[part].begin(), described[part].end(), [&](const json& d) { return d["name"] == who; }))
          << "came back but was not described: " << x.dump();
    }
  }
}

// The shop sample: every table with the Script's rows, the notes the
// engine gives, and import gives the description back, but for what the
// notes name.
TEST_P(Contract, CreateTheShopSampleAndImportItBack) {
  const std::string db = Target("shop");
  const std::string notes = CreateShop(db);
  for (const std::string& note : ShopNotes(E().name)) EXPECT_TRUE(Has(notes, note)) << note << "\n" << notes;
  size_t lines = static_cast<size_t>(std::count(notes.begin(), notes.end(), '\n'));
  EXPECT_EQ(lines, ShopNotes(E().name).size()) << "no note but those expected:\n" << notes;

  // The rows, the same on every engine: the reference is the Script run on
  // a SQLite file.
  std::map<std::string, std::vector<std::string>> rows = ShopRows(db);
  for (auto& [table, n] : kShopRowCounts) EXPECT_EQ(rows[table].size(), n + 1) << table;
  const std::string reference = (dir_ / "reference.db").string();
  ASSERT_EQ(Run({"create", kShop, reference}).Status, 0);
  Engine sqlite = contract::Engines()[0];
  for (const std::string& t : kShopTables) {
    auto yesNo = kShopYesNo.count(t) ? kShopYesNo.at(t) : std::set<std::string>{};
    EXPECT_EQ(rows[t], contract::Rows(sqlite, reference, t, yesNo)) << t;
  }

  json back = Imported(db), described = Description(kShop);
  ExpectEachDifferenceNamed(described, back, notes);
  if (E().holdsEverything) {
    EXPECT_EQ(back, described) << "an engine that holds everything gives the description back whole";
  }
}

// Seeded descriptions (every field type, extra properties of every kind,
// indexes, relations, select and action queries) created and imported back:
// each is the description, but for what the engine named when it made it.
TEST_P(Contract, SeededDescriptionsComeBack) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TSchemora source(nullptr);
    RandomDescription(seed).Fill(*source.DatabaseDesc);
    const std::string form = "seed" + std::to_string(seed) + ".txt";
    schemora::Form::FromDescription(schemora::Description(source))
        .Save((dir_ / form).string(), schemora::FormFormat::Text);
    const std::string db = Target("seed" + std::to_string(seed));
    Result r = Run({"create", form, db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    ExpectEachDifferenceNamed(Description(form), Imported(db), r.Err);
  }
}

// The ways a rebuild takes, one after the other on one database made from
// the shop: nothing changed, a field added, a field dropped (refused, then
// allowed), a field retyped, an index added, a relation added. Each dry run
// leaves the database as it was; each rebuild keeps every row and leaves
// the description the database's.
TEST_P(Contract, RebuildWaysKeepEveryRow) {
  const fs::path form = dir_ / "shop.txt";
  fs::copy_file(kShop, form);
  ASSERT_EQ(Run({"drop-relation", "shop.txt", "ProductsOrderLines"}).Status, 0);
  const std::string db = Target("rebuild");
  const std::string notes = CreateShop(db, "shop.txt");
  if (!Expect(Op::Rebuild).works) {
    ExpectRefused(Op::Rebuild, {"rebuild", "shop.txt", db}, db);
    ExpectRefused(Op::Rebuild, {"rebuild", "shop.txt", db, "--dry-run"}, db);
    return;
  }
  std::map<std::string, std::vector<std::string>> expected = ShopRows(db);
  // The rows change only as a way says: a column appended (all Null) or
  // removed.
  auto appendColumn = [&](const std::string& table, const std::string& column) {
    auto& rows = expected[table];
    rows[0] += "|" + column;
    for (size_t i = 1; i < rows.size(); ++i) rows[i] += std::string("|") + contract::kNull;
  };
  auto removeColumn = [&](const std::string& table, const std::string& column) {
    auto& rows = expected[table];
    std::vector<std::string> header;
    std::stringstream h(rows[0]);
    for (std::string c; std::getline(h, c, '|');) header.push_back(c);
    const size_t at = static_cast<size_t>(std::find(header.begin(), header.end(), column) - header.begin());
    for (std::string& row : rows) {
      std::vector<std::string> cells;
      std::stringstream s(row);
      for (std::string c; std::getline(s, c, '|');) cells.push_back(c);
      if (row.back() == '|') cells.push_back("");
      cells.erase(cells.begin() + static_cast<long>(at));
      row.clear();
      for (size_t i = 0; i < cells.size(); ++i) row += (i ? "|" : "") + cells[i];
    }
    std::sort(rows.begin() + 1, rows.end());
  };
  struct Way {
    std::string name;
    std::function<void()> edit;
    std::vector<std::string> options;
    std::function<void()> rows;
    // Standard error, the database's name as DB; not checked when absent.
    std::optional<std::string> said;
  };
  const std::vector<Way> ways = {
      {"nothing changed", [] {}, {}, [] {}, ""},
      {"field added",
       [&] {
         ASSERT_EQ(Run({"add-field", "shop.txt", "Customers", "Phone", "--size", "30"}).Status, 0);
       },
       {},
       [&] { appendColumn("Customers", "Phone"); },
       "Rebuilt: changed table 'Customers' in place\n"
       "Rebuilt DB: 1 table changed, 0 rows copied, nothing lost.\n"},
      {"field dropped",
       [&] {
         ASSERT_EQ(Run({"drop-field", "shop.txt", "Customers", "City"}).Status, 0);
         // Refused first: the values would be lost.
         const std::string before = State(db);
         Result refused = Run({"rebuild", "shop.txt", db});
         EXPECT_EQ(refused.Status, 1) << refused.Err;
         EXPECT_TRUE(Has(refused.Err, "City")) << refused.Err;
         EXPECT_TRUE(Has(refused.Err, "--allow-loss")) << refused.Err;
         EXPECT_TRUE(State(db) == before);
       },
       {"--allow-loss"},
       [&] { removeColumn("Customers", "City"); },
       "Rebuilt: changed table 'Customers' in place\nLost: 3 values of Customers.City\n"
       "Rebuilt DB: 1 table changed, 0 rows copied, 1 loss allowed (named above).\n"},
      {"field retyped",
       [&] {
         Result shown = Run({"show", "shop.txt"});
         json j = json::parse(shown.Out);
         for (json& t : j["tables"])
           for (json& f : t["fields"])
             if (t["name"] == "OrderLines" && f["name"] == "Quantity") {
               f["type"] = "Long";
               f["size"] = 4;
             }
         std::ofstream((dir_ / "retyped.json").string()) << j.dump();
         Result loaded = Run({"load-json", "shop.txt", "retyped.json"});
         ASSERT_EQ(loaded.Status, 0) << loaded.Err;
       },
       {},
       [] {},
       "Rebuilt: rewrote table 'OrderLines', 5 rows copied\n"
       "Rebuilt DB: 1 table changed, 5 rows copied, nothing lost.\n"},
      {"index added",
       [&] {
         ASSERT_EQ(Run({"add-index", "shop.txt", "Products", "ProductName", "Name"}).Status, 0);
       },
       {},
       [] {},
       "Rebuilt: changed table 'Products' in place\n"
       "Rebuilt DB: 1 table changed, 0 rows copied, nothing lost.\n"},
      {"relation added",
       [&] {
         Result added =
             Run({"add-relation", "shop.txt", "ProductsOrderLines", "Products", "OrderLines", "ID=ProductID"});
         ASSERT_EQ(added.Status, 0) << added.Err;
       },
       {},
       [] {},
       // The rebuild says nothing yet of the relation it made.
       std::nullopt},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.edit();
    const std::string before = State(db);
    std::vector<std::string> dry = {"rebuild", "shop.txt", db, "--dry-run"};
    dry.insert(dry.end(), way.options.begin(), way.options.end());
    Result plan = Run(dry);
    EXPECT_EQ(plan.Status, 0) << plan.Out << plan.Err;
    EXPECT_TRUE(State(db) == before) << "a dry run changes nothing";
    std::vector<std::string> args = {"rebuild", "shop.txt", db};
    args.insert(args.end(), way.options.begin(), way.options.end());
    Result r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    // What it says beyond the notes the engine gave at create (what it
    // cannot hold, named again when the description is written again).
    std::string said;
    std::istringstream lines(r.Err);
    for (std::string line; std::getline(lines, line);)
      if (!Has(notes, line + "\n")) said += line + "\n";
    for (size_t at; (at = said.find(db)) != std::string::npos;) said.replace(at, db.size(), "DB");
    if (way.said) {
      EXPECT_EQ(said, *way.said) << "what the rebuild says, the same on every engine";
    }
    way.rows();
    EXPECT_EQ(ShopRows(db), expected);
    if (E().holdsEverything) {
      EXPECT_EQ(Imported(db), Description("shop.txt")) << "the database holds the description";
    } else {
      ExpectEachDifferenceNamed(Description("shop.txt"), Imported(db), notes + r.Err);
    }
  }
  // A database created from the final description is the one rebuilt to it:
  // the same description read back, the same definitions in the engine's
  // own words (the Script left out: its rows name the dropped field).
  Result shown = Run({"show", "shop.txt"});
  json j = json::parse(shown.Out);
  j["script"] = json::array();
  std::ofstream((dir_ / "final.json").string()) << j.dump();
  ASSERT_EQ(Run({"load-json", "shop.txt", "final.json"}).Status, 0);
  const std::string created = Target("created");
  CreateShop(created, "shop.txt");
  EXPECT_EQ(Imported(created), Imported(db));
  if (E().name == "SQLite") {
    // Statement for statement, in whatever order they were made.
    auto schema = [](const std::string& file) {
      return mdbexport::Shell("sqlite3 " + mdbexport::Quoted(file) +
                              " 'SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name'");
    };
    EXPECT_TRUE(Has(schema(db), "table|OrderLines|")) << schema(db);
    EXPECT_EQ(schema(created), schema(db));
  } else if (E().name == "PostgreSQL") {
    // pg_dump writes the objects in an order of its own (by kind and name);
    // the key of its \restrict lines is new at every run.
    auto schema = [](const std::string& uri) {
      return std::regex_replace(
          mdbexport::Shell("pg_dump --schema-only --no-owner " + mdbexport::Quoted(uri) + " 2>&1"),
          std::regex(R"(\\(un)?restrict [A-Za-z0-9]+)"), "");
    };
    EXPECT_TRUE(Has(schema(db), "CREATE TABLE")) << schema(db);
    EXPECT_EQ(schema(created), schema(db));
  }
}

// Rows in from a SQLite file into a new database of the engine, and out of
// it again into a new SQLite file: every value as it was. A dry run leaves
// no target behind.
TEST_P(Contract, TransferInAndOut) {
  Engine sqlite = contract::Engines()[0];
  const std::string source = (dir_ / "source.db").string();
  CreateShop(source);
  const std::string target = Target("in");
  if (E().isFile) {
    Result dry = Run({"transfer", source, target, "--form", kShop, "--dry-run"});
    EXPECT_EQ(dry.Status, 0) << dry.Out << dry.Err;
    EXPECT_TRUE(Has(dry.Out, "The transfer would succeed.")) << dry.Out;
    EXPECT_FALSE(fs::exists(target));
  }
  if (!Expect(Op::TransferIn).works) {
    Result refused = Run({"transfer", source, target, "--form", kShop});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(Has(refused.Err, Expect(Op::TransferIn).refusal)) << refused.Err;
    if (E().isFile) {
      EXPECT_FALSE(fs::exists(target));
    }
    return;
  }
  Result in = Run({"transfer", source, target, "--form", kShop});
  ASSERT_EQ(in.Status, 0) << in.Err;
  EXPECT_TRUE(Has(in.Err, "Transferred into ")) << in.Err;
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& t : kShopTables) {
    auto yesNo = kShopYesNo.count(t) ? kShopYesNo.at(t) : std::set<std::string>{};
    rows[t] = contract::Rows(sqlite, source, t, yesNo);
    EXPECT_EQ(Rows(target, t), rows[t]) << "in: " << t;
  }
  const std::string out = (dir_ / "out.db").string();
  if (!Expect(Op::TransferOut).works) {
    Result refused = Run({"transfer", target, out});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(Has(refused.Err, Expect(Op::TransferOut).refusal)) << refused.Err;
    EXPECT_FALSE(fs::exists(out));
    return;
  }
  Result back = Run({"transfer", target, out});
  ASSERT_EQ(back.Status, 0) << back.Err;
  for (const std::string& t : kShopTables) {
    auto yesNo = kShopYesNo.count(t) ? kShopYesNo.at(t) : std::set<std::string>{};
    EXPECT_EQ(contract::Rows(sqlite, out, t, yesNo), rows[t]) << "out: " << t;
  }
}

// Rows between every two engines (an engine and itself too): a database
// of one made from the shop, its rows transferred into a new database of
// the other through the description, read back by the target's own tool.
// A pair with a server runs under the server's case (the sanitizer build,
// which starts no server, runs the others).
TEST_P(Contract, TransferBetweenEngines) {
  const std::vector<Engine> all = contract::Engines();
  std::vector<std::pair<const Engine*, const Engine*>> pairs;
  for (const Engine& other : all) {
    if (E().isFile && !other.isFile) continue;
    pairs.emplace_back(&E(), &other);
    if (!E().isFile && other.name != E().name) pairs.emplace_back(&other, &E());
  }
  for (auto [from, into] : pairs) {
    SCOPED_TRACE(from->name + " into " + into->name);
    // A refusal either way is checked in TransferInAndOut.
    if (!from->ops.at(Op::TransferOut).works || !into->ops.at(Op::TransferIn).works) continue;
    const std::string stem = from->name + "_to_" + into->name;
    const std::string source = TargetOf(*from, "from_" + stem);
    Result made = Run({"create", kShop, source});
    ASSERT_EQ(made.Status, 0) << made.Err;
    const std::string target = TargetOf(*into, "into_" + stem);
    Result r = Run({"transfer", source, target, "--form", kShop});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const std::string& t : kShopTables) {
      auto yesNo = kShopYesNo.count(t) ? kShopYesNo.at(t) : std::set<std::string>{};
      const std::vector<std::string> rows = contract::Rows(*from, source, t, yesNo);
      EXPECT_EQ(rows.size(), kShopRowCounts.at(t) + 1) << t;
      EXPECT_EQ(contract::Rows(*into, target, t, yesNo), rows) << t;
    }
  }
}

// Compact and repair: where they work, every row is kept; where they do
// not, the database is left as it was and the reason given.
TEST_P(Contract, CompactAndRepair) {
  const std::string db = Target("maintained");
  CreateShop(db);
  const std::map<std::string, std::vector<std::string>> rows = ShopRows(db);
  for (Op op : {Op::Compact, Op::Repair}) {
    SCOPED_TRACE(contract::OpName(op));
    const std::string command = op == Op::Compact ? "compact" : "repair";
    if (!Expect(op).works) {
      // An earlier backup is not touched either (repair replaces one when
      // it runs; compact refuses to start beside one).
      const bool earlier = E().isFile && op == Op::Repair;
      if (earlier) vcl::WriteFileAtomically(db + ".bak", "an earlier backup");
      ExpectRefused(op, {command, db}, db);
      if (earlier) {
        EXPECT_EQ(vcl::ReadFileBytes(db + ".bak"), "an earlier backup");
        fs::remove(db + ".bak");
      }
      continue;
    }
    Result r = Run({command, db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ShopRows(db), rows);
    if (E().isFile) {
      EXPECT_TRUE(fs::exists(db + ".bak"));
      fs::remove(db + ".bak");
    }
  }
}

// The same faults give the same portable kind on every engine, raised by
// that engine: a missing table or field in the object model, SQL naming a
// missing table, a broken key, a required field left Null (an engine that
// does not write refuses each change as read-only: Permission), a stored
// query or parameter that is not there (an engine that runs no stored
// query refuses each run: Other), and a file of the engine's kind cut
// short (IO, the file left as it was).
TEST_P(Contract, ErrorKinds) {
  const std::string db = Target("errors");
  CreateShop(db);
  RegisterEngines();
  CloseEngine();
  OpenEngine();
  struct Case {
    std::string name;
    std::function<void(dao::Database&)> run;
    ole::ErrorKind kind;
    bool writes;
    bool runsQuery = false;
  };
  const std::vector<Case> cases = {
      {"missing table", [](dao::Database& d) { d.GetTableDefs()->Item("Nowhere"); }, ole::ErrorKind::MissingObject,
       false},
      {"missing field", [](dao::Database& d) { d.GetTableDefs()->Item("Customers")->GetFields()->Item("Nowhere"); },
       ole::ErrorKind::MissingObject, false},
      {"SQL on a missing table", [](dao::Database& d) { d.Execute("DELETE FROM Nowhere"); },
       ole::ErrorKind::MissingObject, true},
      {"duplicate key",
       [](dao::Database& d) { d.Execute("INSERT INTO Products (ID, Code, Name, Price) VALUES (1, 'X', 'again', 1)"); },
       ole::ErrorKind::ConstraintViolation, true},
      {"required field left Null",
       [](dao::Database& d) { d.Execute("INSERT INTO Customers (ID, Name, CreditLimit) VALUES (9, NULL, 0)"); },
       ole::ErrorKind::ConstraintViolation, true},
      {"stored query not there", [](dao::Database& d) { d.RunQuery("NoSuchQuery", {}); }, ole::ErrorKind::MissingObject,
       false, true},
      {"value for no parameter",
       [](dao::Database& d) {
         d.RunQuery("OrderTotals", {{"NoSuchParameter", "1"}});
       },
       ole::ErrorKind::MissingObject, false, true},
  };
  const bool writable = Expect(Op::Execute).works;
  const bool runsQueries = Expect(Op::Query).works && E().objectModelRunsQueries;
  {
    dao::Ref<dao::Database> d = DBEngine->Workspaces(0)->OpenDatabase(db);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        c.run(*d);
        ADD_FAILURE() << "no error";
      } catch (const ole::EOleException& e) {
        // An engine that does not run statements refuses each as
        // read-only, whatever the statement; one that runs no stored
        // query refuses each run.
        const bool refused = (c.writes && !writable) || (c.runsQuery && !runsQueries);
        const ole::ErrorKind kind = !refused ? c.kind : c.writes ? ole::ErrorKind::Permission : ole::ErrorKind::Other;
        if (refused) {
          const std::string refusal = c.writes                  ? Expect(Op::Execute).refusal
                                      : Expect(Op::Query).works ? "Running a stored query is not supported"
                                                                : Expect(Op::Query).refusal;
          EXPECT_TRUE(Has(e.what(), refusal)) << e.what();
        }
        EXPECT_EQ(ole::ErrorKindName(static_cast<ole::ErrorKind>(schemora::KindOf(e))),
                  std::string(ole::ErrorKindName(kind)))
            << e.what();
        EXPECT_EQ(e.Source, E().source) << e.what();
      }
    }
    d->Close();
  }
  if (E().isFile) {
    const std::string cut = Target("cut");
    const std::string bytes = vcl::ReadFileBytes(db).substr(0, 8192);
    std::ofstream(cut, std::ios::binary) << bytes;
    try {
      DBEngine->Workspaces(0)->OpenDatabase(cut)->GetTableDefs()->Count();
      ADD_FAILURE() << "a file cut short opened";
    } catch (const ole::EOleException& e) {
      EXPECT_EQ(ole::ErrorKindName(static_cast<ole::ErrorKind>(schemora::KindOf(e))),
                std::string(ole::ErrorKindName(ole::ErrorKind::IO)))
          << e.what();
      EXPECT_EQ(e.Source, E().source) << e.what();
    }
    EXPECT_EQ(vcl::ReadFileBytes(cut), bytes);
  }
  CloseEngine();
  EXPECT_EQ(ShopRows(db).at("Products").size(), 5u) << "nothing was written";
}

// A stored query answers the same on every engine that runs one: the
// sample's select queries, their rows compared with a SQLite file's; a
// query that is not there is a missing object, named.
TEST_P(Contract, StoredQueriesAnswerTheSame) {
  const std::string db = Target("queries");
  CreateShop(db);
  if (!Expect(Op::Query).works) {
    ExpectRefused(Op::Query, {"query", db, "OrderTotals"}, db);
    return;
  }
  const std::string reference = (dir_ / "reference.db").string();
  CreateShop(reference);
  Engine sqlite = contract::Engines()[0];
  for (const char* query : {"OrderTotals", "ProductsToReorder", "OpenOrders"}) {
    SCOPED_TRACE(query);
    auto rows = [&](const std::string& from) {
      Result r = Run({"query", from, query, "--format", "csv"});
      EXPECT_EQ(r.Status, 0) << r.Err;
      Engine reader = sqlite;
      reader.csv = [&](const std::string&, const std::string&) { return r.Out; };
      return contract::Rows(reader, from, query);
    };
    EXPECT_EQ(rows(db), rows(reference));
  }
  try {
    schemora::RunQuery(db, "NoSuchQuery");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(Has(e.what(), "NoSuchQuery")) << e.what();
    EXPECT_EQ(ole::ErrorKindName(static_cast<ole::ErrorKind>(schemora::KindOf(e))),
              std::string(ole::ErrorKindName(ole::ErrorKind::MissingObject)))
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Contract, ::testing::ValuesIn(contract::Engines()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
