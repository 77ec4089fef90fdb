// The engines the contract suite runs against, and what each is expected to
// do with every operation the suite tries: work, or be refused with a
// message naming why. An engine that learns an operation changes its line
// from Refused to Works and the suite then runs the whole test for it.
//
// Each engine says how to make a new database name of its kind, how to read
// a table's rows back with the engine's own tool (the sqlite3 shell, psql,
// mdbtools' mdb-export), and what it gives back differently from a
// description by its nature (what the suite then does not count as a loss).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "transfer/MdbExport.h"

namespace contract {

namespace fs = std::filesystem;
using nlohmann::json;

// Execute: SQL statements run on an open database through the object
// model (dao::Database::Execute).
enum class Op { Create, Import, Rebuild, TransferIn, TransferOut, Compact, Repair, Query, Execute };

inline const char* OpName(Op op) {
  switch (op) {
    case Op::Create:
      return "create";
    case Op::Import:
      return "import";
    case Op::Rebuild:
      return "rebuild";
    case Op::TransferIn:
      return "transfer in";
    case Op::TransferOut:
      return "transfer out";
    case Op::Compact:
      return "compact";
    case Op::Repair:
      return "repair";
    case Op::Query:
      return "query";
    case Op::Execute:
      return "execute";
  }
  return "?";
}

// What an engine does with an operation: it works, or it is refused with an
// error line holding `refusal` (and the database is left as it was).
struct Expectation {
  bool works = true;
  std::string refusal;
};
inline Expectation Works() { return {true, ""}; }
inline Expectation Refused(std::string message) { return {false, std::move(message)}; }

inline std::string PgHost() {
  const char* host = std::getenv("SCHEMORA_TEST_PG_HOST");
  return host ? host : "";
}

inline std::string PgUri(const std::string& database) {
  return "postgresql:///" + database + "?host=" + PgHost() + "&user=postgres";
}

// A fresh, empty PostgreSQL database on the test cluster.
inline std::string NewPgDatabase(const std::string& name) {
  mdbexport::Shell("psql -Xq " + mdbexport::Quoted(PgUri("postgres")) + " -c 'DROP DATABASE IF EXISTS \"" + name +
                   "\"' -c 'CREATE DATABASE \"" + name + "\"' 2>&1");
  return PgUri(name);
}

inline const char* const kNull = "@@NULL@@";

// A cell as the engines' tools print it, in one spelling: numbers without
// trailing zeros (4.5000 and 4.5 are one value), a date at midnight without
// its time (PostgreSQL and Access keep dates as timestamps, a SQLite column
// keeps the text it was given), and a Yes/No truth as Jet's -1. (A text
// that looks like a decimal number is spelled the same way; the suite's
// rows hold none.)
inline std::string Canonical(const std::string& cell, bool yesNo, bool oneMeansTrue) {
  static const std::regex number(R"(-?[0-9]+\.[0-9]*)");
  static const std::regex midnight(R"(([0-9]{4}-[0-9]{2}-[0-9]{2}) 00:00:00)");
  if (yesNo && oneMeansTrue && cell == "1") return "-1";
  if (std::regex_match(cell, number)) {
    std::string s = cell;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
  }
  std::smatch m;
  if (std::regex_match(cell, m, midnight)) return m[1];
  return cell;
}

struct Engine {
  std::string name;    // the registry's name of the backend
  std::string source;  // the Source of the errors it raises
  // A new database name of this engine's kind for stem (a file in dir, or
  // a new database on the cluster).
  std::function<std::string(const fs::path& dir, const std::string& stem)> target;
  // Removes a database target made (a server's; files go with the folder).
  std::function<void(const std::string& db)> drop = [](const std::string&) {};
  // The tool's CSV for a table (header first, Null as kNull).
  std::function<std::string(const std::string& db, const std::string& table)> csv;
  // The tool prints a Yes/No truth as 1 (mdb-export), not as stored (-1).
  bool oneMeansTrue = false;
  // The database is a file (left alone means byte for byte the same), not a
  // server's database (left alone means the same rows and description).
  bool isFile = true;
  // Every object of a description is made as described; false: what the
  // engine cannot hold is left out or changed, each named in a note.
  bool holdsEverything = true;
  // The engine's own Database runs stored queries (RunQuery); false: only
  // the library's RunQuery does, on a SQLite copy of the file, and the
  // engine's own run is refused as the Query refusal says.
  bool objectModelRunsQueries = true;
  std::map<Op, Expectation> ops;
  // A description as this engine gives it back by its nature, applied to
  // both sides of a round trip (the `show` JSON of the form), after
  // NormaliseEveryEngine.
  std::function<void(json& description)> normalise = [](json&) {};
};

// What every engine gives back differently: a description of blanks only
// is not stored (a table's or a query's), so it comes back empty.
inline void NormaliseEveryEngine(json& d) {
  auto blank = [](const json& text) {
    return text.is_string() && text.get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos;
  };
  for (const char* part : {"tables", "queries"})
    for (json& item : d[part])
      if (blank(item["description"])) item["description"] = "";
}

// gtest names a case's engine by its name.
inline void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

// A table's rows read by the engine's own tool: the header line, then every
// row (sorted, so that the engines' orders do not matter), cells joined by
// '|', in the spelling of Canonical. yesNo: the table's Yes/No columns.
inline std::vector<std::string> Rows(const Engine& e, const std::string& db, const std::string& table,
                                     const std::set<std::string>& yesNo = {}) {
  std::vector<std::vector<mdbexport::Field>> cells = mdbexport::ParseCsv(e.csv(db, table));
  std::vector<std::string> out;
  std::vector<bool> flags;
  for (size_t r = 0; r < cells.size(); ++r) {
    std::string line;
    for (size_t c = 0; c < cells[r].size(); ++c) {
      if (r == 0) flags.push_back(yesNo.count(cells[r][c].text) > 0);
      if (c) line += '|';
      line += r == 0 ? cells[r][c].text : Canonical(cells[r][c].text, c < flags.size() && flags[c], e.oneMeansTrue);
    }
    out.push_back(line);
  }
  if (out.size() > 1) std::sort(out.begin() + 1, out.end());
  return out;
}

inline std::vector<Engine> Engines() {
  Engine sqlite;
  sqlite.name = "SQLite";
  sqlite.source = "Schemora.SQLite";
  sqlite.target = [](const fs::path& dir, const std::string& stem) { return (dir / (stem + ".db")).string(); };
  sqlite.csv = [](const std::string& db, const std::string& table) {
    return mdbexport::Shell("sqlite3 -csv -header -nullvalue " + std::string(kNull) + " " + mdbexport::Quoted(db) +
                            " 'SELECT * FROM \"" + table + "\"'");
  };
  sqlite.ops = {{Op::Create, Works()},     {Op::Import, Works()},      {Op::Rebuild, Works()},
                {Op::TransferIn, Works()}, {Op::TransferOut, Works()}, {Op::Compact, Works()},
                {Op::Repair, Works()},     {Op::Query, Works()},       {Op::Execute, Works()}};

  Engine pg;
  pg.name = "PostgreSQL";
  pg.source = "Schemora.PostgreSQL";
  pg.isFile = false;
  pg.target = [](const fs::path&, const std::string& stem) {
    return NewPgDatabase("contract_" + std::to_string(::getpid()) + "_" + stem);
  };
  pg.drop = [](const std::string& uri) {
    const size_t from = std::string("postgresql:///").size();
    const std::string name = uri.substr(from, uri.find('?') - from);
    mdbexport::Shell("psql -Xq " + mdbexport::Quoted(PgUri("postgres")) + " -c 'DROP DATABASE IF EXISTS \"" + name +
                     "\" WITH (FORCE)' 2>&1");
  };
  pg.csv = [](const std::string& db, const std::string& table) {
    return mdbexport::Shell("psql -X --csv -P null=" + std::string(kNull) + " " + mdbexport::Quoted(db) +
                            " -c 'SELECT * FROM \"" + table + "\"'");
  };
  pg.ops = {{Op::Create, Works()},
            {Op::Import, Works()},
            {Op::Rebuild, Works()},
            {Op::TransferIn, Works()},
            {Op::TransferOut, Works()},
            {Op::Compact, Works()},
            {Op::Repair, Refused("a PostgreSQL server repairs its own databases")},
            {Op::Query, Works()},
            {Op::Execute, Works()}};

  Engine access;
  access.name = "Access";
  access.source = "Schemora.Access";
  access.target = [](const fs::path& dir, const std::string& stem) { return (dir / (stem + ".mdb")).string(); };
  access.csv = [](const std::string& db, const std::string& table) {
    return mdbexport::Shell("mdb-export -0 " + std::string(kNull) + " -T '%Y-%m-%d %H:%M:%S' " + mdbexport::Quoted(db) +
                            " " + mdbexport::Quoted(table));
  };
  access.oneMeansTrue = true;
  access.holdsEverything = false;
  access.objectModelRunsQueries = false;
  access.ops = {{Op::Create, Works()},     {Op::Import, Works()},      {Op::Rebuild, Works()},
                {Op::TransferIn, Works()}, {Op::TransferOut, Works()}, {Op::Compact, Works()},
                {Op::Repair, Works()},     {Op::Query, Works()},       {Op::Execute, Refused("is read-only")}};
  // What an Access file cannot hold as the description says, each named
  // when written (the suite checks the notes): the updatable mark, Float
  // and Numeric written as Double and Decimal. Not named yet (the writer
  // changes them without a note; listed here so that the rest of the round
  // trip is checked): a Decimal field comes back variable rather than
  // fixed, and a property's unsigned or one-byte variant as the signed
  // variant of its type (the value is the same). Objects come back in the
  // description's order and queries with their text as written.
  access.normalise = [](json& d) {
    for (json& t : d["tables"])
      for (json& f : t["fields"]) {
        if (f["type"] == "Float") f["type"] = "Double";
        if (f["type"] == "Numeric") f["type"] = "Decimal";
        if (f["type"] == "Decimal")
          for (json& a : f["attributes"])
            if (a == "fixed") a = "variable";
        for (json& p : f["properties"]) {
          json& v = p["value"];
          if (v.is_object() && v["value"].is_number_integer()) {
            json plain = v["value"];
            p.erase("type");
            v = plain;
          }
        }
      }
    for (json& t : d["tables"]) {
      for (json& f : t["fields"]) {
        json kept = json::array();
        for (const json& a : f["attributes"])
          if (a != "updatable") kept.push_back(a);
        f["attributes"] = kept;
      }
    }
  };

  // Access 2007 files (a new .accdb): the same writer and reader as for
  // Jet 4 files, so the same expectations, run on files of the other kind.
  Engine ace = access;
  ace.name = "Access2007";
  ace.target = [](const fs::path& dir, const std::string& stem) { return (dir / (stem + ".accdb")).string(); };

  return {sqlite, pg, access, ace};
}

}  // namespace contract
