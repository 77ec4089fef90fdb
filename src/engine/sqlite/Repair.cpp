// Repair of a damaged database file: a new file is built from the schema
// and from every row that SQLite can still read, then takes the damaged
// file's place.
//
// Rows are read table by table in rowid order. When a read fails (a damaged
// page), the scan resumes after the damage: the next readable rowid is found
// by probing seeks at growing distances and then narrowing down, so that
// the rows of every undamaged leaf page are kept. Indexes, views and
// triggers are made afresh from their SQL once the rows are in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "engine/sqlite/Sqlite.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteEngine.h"

namespace sqlite_engine {

namespace {

struct SchemaEntry {
  std::string type, name, tblName, sql;
};

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Whether a seek to the first rowid >= x can be read.
bool Probe(sqlite3* db, const std::string& table, int64_t x, std::optional<int64_t>* found = nullptr) {
  std::string sql = "SELECT rowid FROM " + Quote(table) + " WHERE rowid >= ? ORDER BY rowid LIMIT 1";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  sqlite3_bind_int64(s, 1, x);
  int rc = sqlite3_step(s);
  if (found) *found = rc == SQLITE_ROW ? std::optional<int64_t>(sqlite3_column_int64(s, 0)) : std::nullopt;
  sqlite3_finalize(s);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The smallest rowid above `bad` from which a scan can be read again, or
// nullopt when none is found.
std::optional<int64_t> NextReadable(sqlite3* db, const std::string& table, int64_t bad) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  int64_t step = 1;
  int64_t lo = bad;  // known (or assumed) unreadable
  while (true) {
    if (bad > max - step) return std::nullopt;
    int64_t probe = bad + step;
    if (Probe(db, table, probe)) {
      int64_t hi = probe;
      while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        if (Probe(db, table, mid))
          hi = mid;
        else
          lo = mid;
      }
      return hi;
    }
    lo = probe;
    if (step > max / 2) return std::nullopt;
    step *= 2;
  }
}

struct CopyResult {
  int64_t rows = 0;
  bool lossy = false;
};

// Copies the readable rows of one table from src into dst.
CopyResult CopyRows(sqlite3* src, sqlite3* dst, const std::string& table, bool withoutRowid) {
  CopyResult result;
  std::string cols;
  int ncol = 0;
  {
    Statement info(src, "SELECT name FROM pragma_table_info(?)");
    info.Bind(1, table);
    while (info.Step()) {
      cols += (ncol ? ", " : "") + Quote(info.Text(0));
      ++ncol;
    }
  }
  if (ncol == 0) return result;
  std::string placeholders;
  for (int i = 0; i < ncol + (withoutRowid ? 0 : 1); ++i) placeholders += i ? ", ?" : "?";
  std::string insertSql = "INSERT OR IGNORE INTO " + Quote(table) + " (" + (withoutRowid ? "" : "rowid, ") + cols +
                          ") VALUES (" + placeholders + ")";
  Statement insert(dst, insertSql);
  auto copyRow = [&](sqlite3_stmt* row) {
    int n = ncol + (withoutRowid ? 0 : 1);
    for (int i = 0; i < n; ++i) sqlite3_bind_value(insert.Get(), i + 1, sqlite3_column_value(row, i));
    int rc = sqlite3_step(insert.Get());
    sqlite3_reset(insert.Get());
    if (rc == SQLITE_DONE && sqlite3_changes(dst) > 0) ++result.rows;
    else result.lossy = true;
  };

  if (withoutRowid) {
    Statement scan(src, "SELECT " + cols + " FROM " + Quote(table));
    while (true) {
      int rc = sqlite3_step(scan.Get());
      if (rc == SQLITE_ROW) {
        copyRow(scan.Get());
        continue;
      }
      if (rc != SQLITE_DONE) result.lossy = true;
      break;
    }
    return result;
  }

  Statement scan(src, "SELECT rowid, " + cols + " FROM " + Quote(table) + " WHERE rowid >= ? ORDER BY rowid");
  int64_t next = std::numeric_limits<int64_t>::min();
  while (true) {
    sqlite3_reset(scan.Get());
    sqlite3_bind_int64(scan.Get(), 1, next);
    bool any = false;
    int64_t last = 0;
    int rc;
    while ((rc = sqlite3_step(scan.Get())) == SQLITE_ROW) {
      last = sqlite3_column_int64(scan.Get(), 0);
      any = true;
      copyRow(scan.Get());
    }
    if (rc == SQLITE_DONE) break;
    result.lossy = true;
    if (any && last == std::numeric_limits<int64_t>::max()) break;
    int64_t bad = any ? last + 1 : next;  // the first rowid not copied yet
    std::optional<int64_t> at;
    if (Probe(src, table, bad, &at)) {
      // The page is readable: only the row at *at is not (its payload).
      if (!at || *at == std::numeric_limits<int64_t>::max()) break;
      next = *at + 1;
      continue;
    }
    auto resume = NextReadable(src, table, bad);
    if (!resume) break;
    next = *resume;
  }
  return result;
}

std::vector<SchemaEntry> ReadSchema(sqlite3* src) {
  std::vector<SchemaEntry> out;
  auto read = [&]() {
    out.clear();
    Statement s(src, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid");
    while (s.Step()) out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
  };
  try {
    read();
  } catch (const ole::EOleException&) {
    // A schema that does not parse can still be read as rows.
    sqlite3_exec(src, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    read();
  }
  return out;
}

}  // namespace

RepairReport RepairFile(const std::string& fileName) {
  RepairReport report;
  std::string temp = fileName + ".repair-" + std::to_string(::getpid());
  if (Exists(temp)) ::unlink(temp.c_str());
  try {
    Connection src(fileName, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(src.Get(), 5000);
    src.Exec("PRAGMA cell_size_check=ON");
    std::vector<SchemaEntry> schema;
    try {
      schema = ReadSchema(src.Get());
    } catch (const ole::EOleException& e) {
      Fail("Cannot repair '" + fileName + "': its schema cannot be read (" + e.Message + ").", e.ErrorCode);
    }
    int64_t pageSize = 4096, autoVacuum = 0, userVersion = 0, appId = 0;
    try {
      pageSize = src.QueryInt("PRAGMA page_size");
      autoVacuum = src.QueryInt("PRAGMA auto_vacuum");
      userVersion = src.QueryInt("PRAGMA user_version");
      appId = src.QueryInt("PRAGMA application_id");
    } catch (const ole::EOleException&) {
    }

    {
      Connection dst(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE);
      dst.Exec("PRAGMA page_size=" + std::to_string(pageSize) + "; PRAGMA auto_vacuum=" + std::to_string(autoVacuum) +
               "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA foreign_keys=OFF");
      dst.Exec("PRAGMA user_version=" + std::to_string(userVersion) + "; PRAGMA application_id=" + std::to_string(appId));
      dst.Exec("BEGIN");
      std::vector<std::pair<std::string, bool>> tables;  // name, without rowid
      for (const auto& e : schema) {
        if (e.type != "table" || e.sql.empty()) continue;
        std::string lower = Lower(e.name);
        if (lower.rfind("sqlite_", 0) == 0) continue;
        if (sqlite3_exec(dst.Get(), e.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
          ++report.tablesWithLoss;
          continue;
        }
        tables.emplace_back(e.name, ParseCreateTable(e.sql).withoutRowid);
      }
      for (const auto& [name, withoutRowid] : tables) {
        CopyResult r = CopyRows(src.Get(), dst.Get(), name, withoutRowid);
        report.rowsRecovered += r.rows;
        if (r.lossy) ++report.tablesWithLoss;
      }
      // AUTOINCREMENT counters.
      bool hasSequence = false;
      for (const auto& e : schema) hasSequence = hasSequence || (e.type == "table" && e.name == "sqlite_sequence");
      if (hasSequence) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(src.Get(), "SELECT name, seq FROM sqlite_sequence", -1, &s, nullptr) == SQLITE_OK) {
          Statement ins(dst.Get(), "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
          bool haveTable = dst.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'") > 0;
          while (haveTable && sqlite3_step(s) == SQLITE_ROW) {
            sqlite3_bind_value(ins.Get(), 1, sqlite3_column_value(s, 0));
            sqlite3_bind_value(ins.Get(), 2, sqlite3_column_value(s, 1));
            sqlite3_step(ins.Get());
            sqlite3_reset(ins.Get());
          }
        }
        sqlite3_finalize(s);
      }
      // Indexes, views and triggers, made from their SQL now that the rows
      // are in.
      // They keep the order they had in the schema.
      for (const auto& e : schema)
        if ((e.type == "index" || e.type == "view" || e.type == "trigger") && !e.sql.empty())
          if (sqlite3_exec(dst.Get(), e.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++report.tablesWithLoss;
      dst.Exec("COMMIT");
      Statement check(dst.Get(), "PRAGMA integrity_check");
      if (!check.Step() || check.Text(0) != "ok")
        Fail("Cannot repair '" + fileName + "': the rebuilt file does not pass its integrity check.");
    }
    int fd = ::open(temp.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    src.Close();
    if (std::rename(temp.c_str(), fileName.c_str()) != 0)
      Fail("Cannot repair '" + fileName + "': the repaired file cannot take its place.");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return report;
}

}  // namespace sqlite_engine
